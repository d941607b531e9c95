/*
 * Recognises Sony footage from a metadata string, extracts its telemetry samples and completes
 * their tag maps. detect creates the SonyState that parse later updates. parse chooses the MXF or
 * MP4 reader from the first four bytes, and both readers end in parse_rtmd. The samples then pass
 * through post_process_samples, which also copies the frame readout time back into the state.
 */
#include "korvel/sony/sony.hpp"

#include "korvel/mp4/helpers.hpp"
#include "korvel/mp4/sample_walk.hpp"
#include "korvel/sony/mxf.hpp"
#include "korvel/sony/rtmd.hpp"
#include "korvel/sony/rtmd_values.hpp"
#include "korvel/tags/format.hpp"
#include "korvel/util/search.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace korvel::sony {

namespace {

constexpr std::size_t kModelSearch = 1024;
constexpr std::size_t kRtmdHeader = 28;

IoResult<std::vector<SampleInfo>> parse_mp4(Stream& stream, std::uint64_t size, const ProgressCallback& progress,
                                            const CancelFlag& cancel) {
    auto tree = mp4::read_tree(stream, size);
    if (!tree) return std::unexpected(tree.error());
    auto budget = mp4::file_budget(stream, size);
    if (!budget) return std::unexpected(budget.error());
    std::vector<SampleInfo> samples;
    auto walked = mp4::walk_metadata_samples(stream, size, *tree, *budget, progress, cancel, [&](const mp4::MetadataSample& s) {
        // The first two bytes are a big-endian header length, 0x001C = 28, matching kRtmdHeader. A
        // sample of exactly 28 bytes has no tags and is skipped. Returning here drops one sample,
        // not the walk.
        if (s.bytes.size() <= kRtmdHeader || s.bytes[0] != 0x00 || s.bytes[1] != 0x1C) return;
        auto tags = parse_rtmd(s.bytes.subspan(kRtmdHeader));
        if (!tags) return;
        samples.push_back(SampleInfo{std::move(*tags), s.index, s.track_index, s.start_ms, s.duration_ms});
    });
    if (!walked) return std::unexpected(walked.error());
    return samples;
}

}  // namespace

std::optional<SonyState> detect(std::span<const std::uint8_t> window) {
    const auto at = find_bytes(window, "manufacturer=\"Sony\"");
    if (!at) return std::nullopt;
    // The search runs forward from the manufacturer match, so a model name placed before it is not
    // found. The min keeps the region inside a window that ends early.
    const auto region = window.subspan(*at, std::min(kModelSearch, window.size() - *at));
    SonyState state;
    state.model = find_between(region, "modelName=\"", '"', 0);
    return state;
}

IoResult<std::vector<SampleInfo>> parse(SonyState& state, Stream& stream, std::uint64_t size,
                                        const ProgressCallback& progress, const CancelFlag& cancel) {
    std::array<std::uint8_t, 4> head{};
    if (auto r = stream.read_exact(head); !r) return std::unexpected(r.error());
    // The probe consumed four bytes, and the MXF reader starts at the current position, so it
    // would miss its first key without this rewind.
    if (auto r = stream.seek(0, SeekFrom::Start); !r) return std::unexpected(r.error());
    const bool is_mxf = head == std::array<std::uint8_t, 4>{0x06, 0x0E, 0x2B, 0x34};
    auto samples = is_mxf ? mxf::parse(stream, size, progress, cancel) : parse_mp4(stream, size, progress, cancel);
    if (!samples) return samples;
    post_process_samples(*samples, state.frame_readout_time);
    return samples;
}

void post_process_samples(std::vector<SampleInfo>& samples, std::optional<double>& frame_readout_time) {
    for (SampleInfo& sample : samples) {
        if (!sample.tag_map) continue;
        GroupedTagMap& map = *sample.tag_map;
        if (map.contains(TagGroup::Accelerometer))
            insert_tag(map, TagDescription{TagGroup::Accelerometer, TagKey::Unit, std::nullopt, "Accelerometer unit",
                                           TagValue::decoded<std::string>(format_string, "g")});
        if (auto imager = map.find(TagGroup::Imager); imager != map.end()) {
            if (auto tag = imager->second.find(TagKey::FrameReadoutTime); tag != imager->second.end()) {
                if (const auto* lazy = tag->second.value.lazy_as<double>()) {
                    const double v = lazy->get();
                    // A later sample with a readable value replaces an earlier one, while a failed
                    // decode leaves the previous value in place.
                    if (!lazy->parse_failed()) frame_readout_time = v;
                }
            }
        }
        if (auto cooke = map.find(TagGroup::Cooke); cooke != map.end()) {
            TagMap& tags = cooke->second;
            std::vector<std::uint8_t> joined;
            // The order of the ids fixes the order of the joined bytes: the 0xE208 piece comes
            // first, then 0xE209. Either piece may be absent.
            for (std::uint32_t id : {0xE208u, 0xE209u}) {
                auto it = tags.find(TagKey::unknown(id));
                if (it != tags.end() && it->second.value.is_unknown()) {
                    const auto raw = it->second.value.raw_bytes();
                    joined.insert(joined.end(), raw.begin(), raw.end());
                }
            }
            // With nothing to join, the Cooke group stays untouched, so a second pass does not
            // overwrite Data2 with an empty value.
            if (!joined.empty()) {
                tags.erase(TagKey::unknown(0xE208));
                tags.erase(TagKey::unknown(0xE209));
                tags.insert_or_assign(TagKey::Data2,
                                      TagDescription{TagGroup::Cooke, TagKey::Data2, std::nullopt, "BinaryMetadata2",
                                                     TagValue::raw<Json>(format_json, rtmd::read_cooke_metadata,
                                                                         std::move(joined))});
            }
        }
    }
}

// Swaps the first two axis letters and flips the case of the third, so "XYZ" becomes "YXz". Text
// that is not exactly three ASCII characters comes back unchanged, which keeps multi-byte
// characters from being split.
std::string convert_imu_orientation(std::string orientation) {
    if (orientation.size() != 3 ||
        std::any_of(orientation.begin(), orientation.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return orientation;
    std::swap(orientation[0], orientation[1]);
    char& third = orientation[2];
    if (third >= 'a' && third <= 'z') third = static_cast<char>(third - 'a' + 'A');
    else if (third >= 'A' && third <= 'Z') third = static_cast<char>(third - 'A' + 'a');
    return orientation;
}

}  // namespace korvel::sony
