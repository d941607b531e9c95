#include <vantorix/core/video/video_metadata.hpp>

#include <vantorix/core/filesystem/filesystem.hpp>

#include <korvel/blackmagic/blackmagic.hpp>
#include <korvel/mp4/helpers.hpp>
#include <korvel/mp4/mp4.hpp>
#include <korvel/sony/mxf.hpp>
#include <korvel/sony/rtmd.hpp>
#include <korvel/util/buffered_reader.hpp>
#include <korvel/util/hex.hpp>
#include <korvel/util/numeric.hpp>
#include <korvel/util/search.hpp>
#include <vantorix/platform/log.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace vantorix::core {
namespace {

std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

bool accepted_ending(const std::string& name) {
    const std::string lower = lower_ascii(name);
    for (std::string_view ending : {"mp4", "mov", "insv", "360", "braw", "mxf"})
        if (lower.ends_with(ending)) return true;
    return false;
}

std::unexpected<CoreError> io_failure(korvel::IoError e) { return std::unexpected(CoreError(std::move(e))); }

// A rate that is zero, infinite or NaN would divide every later frame-time computation.
bool usable_rate(double fps) { return fps > 0.0 && std::isfinite(fps); }

std::uint64_t non_negative_integer(const korvel::sony::MxfPropertyMap& set, korvel::sony::MxfProperty key) {
    auto it = set.find(key);
    if (it == set.end() || !it->second.is_number_integer()) return 0;
    if (it->second.is_number_unsigned()) return it->second.get<std::uint64_t>();
    const auto v = it->second.get<std::int64_t>();
    return v < 0 ? 0 : std::uint64_t(v);
}

// Walks the KLV triplets up to the first picture descriptor, which gives the result; ANC elements
// before it may set the frame rate from their real-time metadata.
std::expected<VideoMetadata, CoreError> read_mxf(korvel::Stream& file, std::uint64_t size) {
    using korvel::sony::MxfProperty;
    korvel::BufferedReader reader(file, 128 * 1024);
    using namespace korvel::sony;
    double fps = 25.0;
    std::array<std::uint8_t, 16> key{};
    std::vector<std::uint8_t> value;
    for (;;) {
        if (!reader.read_exact(key)) break;
        if (std::memcmp(key.data(), kMxfLabelPrefix.data(), kMxfLabelPrefix.size()) != 0) {
            auto here = reader.position();
            if (!here) return io_failure(std::move(here.error()));
            std::string id = korvel::to_hex(key);  // "06 0e ..."; the message gives the 32 digits alone
            std::erase(id, ' ');
            VX_WARN("korvel::sony::mxf", "Unknown ID {} at 0x{:08x}", id, *here - 16);
            auto found = resynchronise_mxf(reader);
            if (!found) return io_failure(std::move(found.error()));
            if (!*found) break;
            continue;
        }
        auto len = read_mxf_ber_length(reader);
        if (!len) return io_failure(std::move(len.error()));
        auto here = reader.position();
        if (!here) return io_failure(std::move(here.error()));
        const std::uint64_t left = size > *here ? size - *here : 0;

        const bool descriptor = key == kMxfCdciDescriptor || key == kMxfRgbaDescriptor;
        if (!descriptor && key != kMxfAncElement) {
            // A skip past the end leaves nothing to read; the walk ends as at the end of the file.
            if (*len > left) break;
            if (auto r = reader.seek_relative(std::int64_t(*len)); !r) return io_failure(std::move(r.error()));
            continue;
        }
        // Checked against the bytes that exist before the buffer is sized from it.
        if (*len > left) return io_failure(korvel::IoError::unexpected_eof());
        value.resize(std::size_t(*len));
        if (auto r = reader.read_exact(value); !r) return io_failure(std::move(r.error()));
        if (key == kMxfAncElement) {
            auto payload = korvel::sony::read_mxf_anc_payload(value);
            if (!payload) return io_failure(std::move(payload.error()));
            if (auto tags = korvel::sony::parse_rtmd(*payload))
                if (auto rate = mxf_frame_rate_tag(*tags)) fps = *rate;
            continue;
        }
        auto set = korvel::sony::read_mxf_local_set(value);
        if (!set) continue;
        if (auto rate = set->find(MxfProperty::SampleRate); rate != set->end() && rate->second.is_number())
            fps = rate->second.get<double>();
        std::uint64_t duration = set->contains(MxfProperty::ContainerDuration)
                                     ? non_negative_integer(*set, MxfProperty::ContainerDuration)
                                     : non_negative_integer(*set, MxfProperty::Duration);
        // Every frame's essence takes at least a KLV key of the file's bytes: a longer duration is
        // only a number, and the clip's per-frame steps are sized from it.
        if (const std::uint64_t most = size / 16; duration > most) {
            VX_WARN("vantorix_core", "The MXF picture descriptor claims {} frames, the file's {} bytes hold at most {}; "
                    "using {}", duration, size, most, most);
            duration = most;
        }
        if (!usable_rate(fps)) return std::unexpected(CoreError::InvalidData{});
        VideoMetadata md;
        md.width = std::size_t(non_negative_integer(*set, MxfProperty::DisplayWidth));
        md.height = std::size_t(non_negative_integer(*set, MxfProperty::DisplayHeight));
        md.fps = fps;
        md.duration_s = double(duration) / fps;
        return md;
    }
    // No picture descriptor: nothing here describes a picture, which is not a video's metadata.
    return std::unexpected(CoreError::InvalidData{});
}

constexpr std::uint64_t kTailBytes = 16384;

// A Blackmagic RAW clip's cropped picture size from its clip metadata: "crop_size" as exactly two
// numbers. None when the metadata cannot be read or has another shape. The stream is left at its
// start.
std::optional<std::array<std::size_t, 2>> braw_crop_size(korvel::Stream& file, std::uint64_t size) {
    std::optional<double> readout;
    auto metadata = korvel::blackmagic::read_braw_metadata(readout, file, size);
    if (!file.seek(0, korvel::SeekFrom::Start) || !metadata || !metadata->is_object()) return std::nullopt;
    auto crop = metadata->find("crop_size");
    if (crop == metadata->end() || !crop->is_array() || crop->size() != 2) return std::nullopt;
    if (!(*crop)[0].is_number() || !(*crop)[1].is_number()) return std::nullopt;
    return std::array<std::size_t, 2>{korvel::saturating_cast<std::size_t>((*crop)[0].get<double>()),
                                      korvel::saturating_cast<std::size_t>((*crop)[1].get<double>())};
}

// The number of samples the track's time-to-sample table claims, as far as its sample-size table
// backs it: every frame-long structure of a clip is sized from this count, and the claimed sum
// (2^32 - 16 in a file of a kilobyte) is only a number. A table of sizes holds as many samples as
// it lists; one size for all holds as many as the file's bytes can; no sample-size table holds
// none. A disagreement is logged and the backed count used.
std::uint64_t backed_sample_count(const korvel::mp4::Track& track, std::uint64_t source_size) {
    std::uint64_t claimed = 0;
    for (const auto& e : *track.stts) claimed += e.sample_count;
    std::uint64_t held = 0;
    if (track.stsz) {
        const auto& table = *track.stsz;
        held = table.sample_size == 0 ? table.sizes.size()
                                      : std::min<std::uint64_t>(table.sample_count, source_size / table.sample_size);
    }
    if (claimed != held)
        VX_WARN("vantorix_core", "The video track's time-to-sample table counts {} samples, its sample table holds {}; "
                "using {}", claimed, held, held);
    return held;
}

}  // namespace

std::uint64_t frame_count_of(double duration_s, double fps) {
    const double frames = duration_s * fps;
    const double nearest = std::round(frames);
    if (std::abs(frames - nearest) <= 1e-9 * std::max(1.0, std::abs(nearest)))
        return korvel::saturating_cast<std::uint64_t>(nearest);
    return korvel::saturating_cast<std::uint64_t>(std::ceil(frames));
}

std::int32_t rotation_from_matrix(const std::array<std::int32_t, 9>& m) {
    const std::int32_t a = m[0], b = m[1], c = m[3], d = m[4];
    const std::int32_t ai = a >> 16, bi = b >> 16, ci = c >> 16;
    const auto u = [](std::int32_t v) { return std::uint32_t(v); };
    if (ai == -1) return (u(d) >= 0xFFFF0000u && u(b) < 0x10000u && u(c) < 0x10000u) ? 180 : 0;
    if (ai != 0) return 0;
    if (bi == -1) return (u(d) < 0x10000u && ci == 1) ? 270 : 0;
    if (bi == 1) return (u(d) < 0x10000u && ci == -1) ? 90 : 0;
    return 0;
}

std::expected<VideoMetadata, CoreError> get_video_metadata(const std::string& url) {
    const std::string name = filesystem::get_filename(url);
    if (name.empty() || !accepted_ending(name)) return std::unexpected(CoreError::UnsupportedFormat{name});

    auto file = filesystem::open_file(url, false);
    if (!file) return std::unexpected(CoreError(std::move(file.error())));
    const std::uint64_t size = file->size();
    std::array<std::uint8_t, 4> magic{};
    if (size >= 4)
        if (auto r = file->read_exact(magic); !r) return io_failure(std::move(r.error()));
    std::vector<std::uint8_t> tail(kTailBytes, 0);
    if (size > kTailBytes) {
        if (auto r = file->seek(std::int64_t(size - kTailBytes), korvel::SeekFrom::Start); !r)
            return io_failure(std::move(r.error()));
        if (auto r = file->read_exact(tail); !r) return io_failure(std::move(r.error()));
    }
    if (auto r = file->seek(0, korvel::SeekFrom::Start); !r) return io_failure(std::move(r.error()));
    // The content decides over the name: an MXF stream under an MP4 name is read as MXF.
    if (magic == korvel::sony::kMxfLabelPrefix) return read_mxf(*file, size);

    // A Blackmagic RAW clip names its maker in the clip metadata at its end; its picture is the crop.
    std::optional<std::array<std::size_t, 2>> crop;
    if (korvel::contains_bytes(tail, "Blackmagic Design")) crop = braw_crop_size(*file, size);

    auto mp4 = korvel::parse_mp4_with_trim(*file, size);
    if (!mp4) return io_failure(mp4.error().to_io_error());

    for (const auto& track : mp4->tracks) {
        if (track.kind != korvel::mp4::TrackKind::Video || !track.tkhd) continue;
        VideoMetadata md;
        const auto timescale = track.timescale();
        const auto duration = track.duration();
        if (timescale && duration) md.duration_s = double(*duration) / double(*timescale);
        md.width = track.tkhd->width >> 16;
        md.height = track.tkhd->height >> 16;
        if (crop) {
            md.width = (*crop)[0];
            md.height = (*crop)[1];
        }
        if (track.stts && !track.stts->empty() && timescale && duration) {
            const std::uint64_t n = backed_sample_count(track, mp4->source_size);
            md.fps = 1000000.0 / (((double(*duration) * 1000000.0) / double(*timescale)) / double(n));
        }
        md.rotation = rotation_from_matrix(track.tkhd->matrix);
        if (!usable_rate(md.fps)) return std::unexpected(CoreError::InvalidData{});
        return md;
    }
    return io_failure(korvel::IoError{korvel::IoErrorKind::Other, {}});
}

}  // namespace vantorix::core
