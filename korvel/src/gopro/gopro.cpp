/*
 * Recognises GoPro footage from a window of bytes and turns its GPMF telemetry into a list of
 * samples. detect searches the window for byte markers and records the model, readout time and
 * settings it finds in a GoProState. parse takes that state, puts the settings first in the list,
 * then decodes the DEVC payloads of the MP4 metadata samples through parse_gpmf. The finished list
 * goes through the timing step. The model stored by detect feeds the orientation step and decides
 * whether a HERO5 pass adds tags to the first sample.
 */
#include "korvel/gopro/gopro.hpp"

#include "korvel/gopro/klv.hpp"
#include "korvel/mp4/helpers.hpp"
#include "korvel/mp4/mp4.hpp"
#include "korvel/mp4/sample_walk.hpp"
#include "korvel/util/byte_cursor.hpp"
#include "korvel/util/hex.hpp"
#include "korvel/util/search.hpp"
#include "korvel/util/text.hpp"
#include "vantorix/platform/log.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>

namespace korvel::gopro {

namespace {

constexpr std::string_view kTarget = "korvel::gopro";

constexpr std::uint32_t kMinf = mp4::fourcc("MINF");
constexpr std::uint32_t kSrot = mp4::fourcc("SROT");
constexpr std::uint32_t kEisa = mp4::fourcc("EISA");
constexpr std::uint32_t kVfov = mp4::fourcc("VFOV");

// No FourCC is given, since the value comes from a SETT box and not from a GPMF item.
TagDescription string_tag(TagGroup group, TagKey key, std::string description, std::string value) {
    return TagDescription{std::move(group), std::move(key), std::nullopt, std::move(description),
                          TagValue::decoded<std::string>(format_string, std::move(value))};
}

// No value for an unlisted byte makes the caller log the payload instead of adding a tag.
std::optional<std::string> eisa_of(std::uint8_t b) {
    switch (b) {
        case 0x10: return "Y";
        case 0x02: case 0x00: return "N";
        default: return std::nullopt;
    }
}

std::optional<std::string> vfov_of(std::uint8_t b) {
    switch (b) {
        case 0x00: case 0x40: return "W";
        case 0x41: return "M";
        case 0x42: return "N";
        case 0x44: return "L";
        case 0x63: return "S";
        default: return std::nullopt;
    }
}

// The frame rate of the first video track: its sample count over its media duration. A rate that
// is not finite or not above 0 is no rate.
std::optional<double> video_frame_rate(const mp4::Mp4File& file) {
    for (const mp4::Track& track : file.tracks) {
        if (track.kind != mp4::TrackKind::Video) continue;
        const auto timescale = track.timescale();
        const auto duration = track.duration();
        // The first video track settles the answer: when it lacks sample counts or timing, later
        // video tracks are not tried.
        if (!track.stts || track.stts->empty() || !timescale || !duration) return std::nullopt;
        std::uint32_t n = 0;
        for (const auto& e : *track.stts) n += e.sample_count;  // wraps, as the count is stored
        // Microseconds per sample, turned into samples per second: 300 samples over a duration of
        // 10010 at timescale 1000 give 10,010,000 / 300 = 33,366.7, so about 29.97. A zero count,
        // duration or timescale ends up as 0, infinity or NaN, which the check below rejects.
        const double rate =
            1'000'000.0 / ((static_cast<double>(*duration) * 1'000'000.0 / static_cast<double>(*timescale)) /
                           static_cast<double>(n));
        if (!std::isfinite(rate) || !(rate > 0.0)) return std::nullopt;
        return rate;
    }
    return std::nullopt;
}

// HERO5 cameras keep the stabilization and lens settings in a SETT box inside moov/udta. The walk
// enters moov and udta and skips every other box by its size; a box whose size is smaller than
// its header or runs past the end of the file ends the walk, so it can neither loop nor read
// beyond the data.
IoResult<void> read_hero5_settings(Stream& stream, std::uint64_t length, std::vector<SampleInfo>& samples) {
    // With no telemetry there is no front sample to hold the tags, so one with an empty map is
    // added. Nothing is appended later, which keeps the reference `first` valid.
    if (samples.empty()) samples.push_back(SampleInfo{GroupedTagMap{}, 0, 0, 0.0, 0.0});
    if (!samples.front().tag_map) return {};
    GroupedTagMap& first = *samples.front().tag_map;
    if (!stream.seek(0, SeekFrom::Start)) return {};
    std::vector<std::uint8_t> payload;
    for (;;) {
        auto header = read_mp4_box_header(stream);
        if (!header || header->type == 0 || header->size == 0) break;
        auto pos = stream.position();
        if (!pos) return std::unexpected(pos.error());
        std::uint64_t box_end = 0;
        // Ruling out a size below header_len keeps the subtraction for len from wrapping, and the
        // bound on box_end caps the buffer allocated for SETT.
        if (header->size < header->header_len || __builtin_add_overflow(header->start, header->size, &box_end) ||
            box_end > length)
            break;
        // Continuing without a seek leaves the stream at the first child, so children are read as
        // the next boxes of this one loop.
        if (header->type == mp4::fourcc("moov") || header->type == mp4::fourcc("udta")) continue;
        const std::uint64_t len = header->size - header->header_len;
        if (header->type == mp4::fourcc("SETT")) {
            payload.resize(static_cast<std::size_t>(len));
            if (auto r = stream.read_exact(payload); !r) return std::unexpected(r.error());
            if (payload.size() >= 9) {
                if (auto v = eisa_of(payload[5]))
                    insert_tag(first, string_tag(TagGroup::Default, TagKey::unknown(kEisa), "EISA", *v));
                else
                    VX_DEBUG(kTarget, "Unknown stab byte {}", to_hex(payload));
                if (auto v = vfov_of(payload[7]))
                    insert_tag(first, string_tag(TagGroup::Default, TagKey::unknown(kVfov), "VFOV", *v));
                else
                    VX_DEBUG(kTarget, "Unknown lens byte {}", to_hex(payload));
            }
        }
        // Counted from the position behind the header, so it holds whether or not the payload was
        // read: a box at 100 with size 24 and an 8-byte header gives 108 + 16 = 124.
        if (auto r = stream.seek(static_cast<std::int64_t>(*pos + len), SeekFrom::Start); !r)
            return std::unexpected(r.error());
    }
    return {};
}

}  // namespace

std::optional<GoProState> detect(std::span<const std::uint8_t> window) {
    const std::size_t length = window.size();
    std::optional<GoProState> state;

    // The settings box: size, "GPMF", then a DEVC item whose items run to the end of the box.
    if (auto p = find_bytes(window, "GPMFDEVC"); p && *p >= 4) {
        // The match starts at the type field, 4 bytes into the box. For a match at 40 the box
        // starts at 36, the DEVC header at 44 and its items at 52, which is box + 16.
        const std::size_t box = *p - 4;
        const std::uint64_t box_size = *ByteCursor(window.subspan(box, 4)).read_u32_be();
        if (box_size >= 16 && box_size <= length - box) {
            // Set before the settings are parsed, so a box whose items fail to parse still counts
            // as a detection.
            state.emplace();
            auto settings = parse_gpmf(window.subspan(box + 16, static_cast<std::size_t>(box_size) - 16),
                                       TagGroup::Default, true);
            if (settings) {
                for (const auto& [group, tags] : *settings) {
                    if (const auto* model = tag_value_as<std::string>(tags, TagKey::unknown(kMinf)))
                        state->model = *model;
                    if (const auto* srot = tag_value_as<float>(tags, TagKey::unknown(kSrot)))
                        state->frame_readout_time = static_cast<double>(*srot);
                    if (state->model && state->frame_readout_time) break;
                }
                // Moved only after the loop, which reads the model and readout time out of these
                // maps.
                state->settings = std::move(*settings);
            }
        }
    }
    if (!state && find_bytes(window, "GoPro MET")) state.emplace();

    if (!state || !state->model) {
        if (auto q = find_bytes(window, "GPRO")) {
            const auto record = window.subspan(*q, std::min<std::size_t>(1024, length - *q));
            if (auto model = find_between(record, "HERO", 0x00, -4)) {
                if (!state) state.emplace();
                state->model = std::move(*model);
            }
        }
    }
    return state;
}

IoResult<std::vector<SampleInfo>> parse(GoProState& state, Stream& stream, std::uint64_t size,
                                        const ProgressCallback& progress, const CancelFlag& cancel) {
    std::vector<SampleInfo> samples;
    if (state.settings) samples.push_back(SampleInfo{*state.settings, 0, 0, 0.0, 0.0});

    auto length = mp4::stream_length(stream);
    if (!length) return std::unexpected(length.error());
    // A size of 0 leaves the stream's own length as the bound; otherwise the smaller of the two
    // counts.
    const std::uint64_t file_length = size != 0 ? std::min(size, *length) : *length;

    auto tree = mp4::read_tree(stream, size);
    if (!tree) return std::unexpected(tree.error());
    const mp4::Mp4File& file = *tree;

    DecodeBudget budget(file_length);
    auto walked = mp4::walk_metadata_samples(stream, size, file, budget, progress, cancel, [&](const mp4::MetadataSample& s) {
        // Nine bytes are the DEVC header plus at least one byte of items. The header is cut off,
        // so items directly inside DEVC get the Default group, while nested containers are grouped
        // by their last child.
        if (s.bytes.size() >= 9 && std::memcmp(s.bytes.data(), "DEVC", 4) == 0) {
            auto map = parse_gpmf(s.bytes.subspan(8), TagGroup::Default, false);
            if (map) {
                parse_gopro_orientation(state.model, *map);
                samples.push_back(SampleInfo{std::move(*map), s.index, s.track_index, s.start_ms, s.duration_ms});
            } else if (map.error().kind != IoErrorKind::UnexpectedEof) {
                // Overruns were logged where the item header was read; say why any other sample
                // is dropped.
                VX_WARN(kTarget, "Metadata sample {} at {} ms is skipped: {}", s.index, s.start_ms,
                        escape_for_log(map.error().debug_text()));
            }
        }
    });
    if (!walked) return std::unexpected(walked.error());

    gopro_sample_timing(state, samples, video_frame_rate(file));

    // Runs after the timing step, so a sample it has to create for an empty list keeps its zero
    // times.
    if (state.model && state.model->find("HERO5") != std::string::npos) {
        if (auto r = read_hero5_settings(stream, file_length, samples); !r) return std::unexpected(r.error());
    }
    return samples;
}

}  // namespace korvel::gopro
