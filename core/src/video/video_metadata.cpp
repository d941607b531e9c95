#include <vantorix/core/video/video_metadata.hpp>

#include <vantorix/core/filesystem/filesystem.hpp>

#include <korvel/mp4/helpers.hpp>
#include <korvel/mp4/mp4.hpp>

#include <array>
#include <cmath>

namespace vantorix::core {
namespace {

std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// The endings read as MP4/QuickTime box trees. MXF and Blackmagic RAW join when their readers do.
bool accepted_ending(const std::string& name) {
    const std::string lower = lower_ascii(name);
    for (std::string_view ending : {"mp4", "mov", "insv", "360"})
        if (lower.ends_with(ending)) return true;
    return false;
}

std::unexpected<CoreError> io_failure(korvel::IoError e) { return std::unexpected(CoreError(std::move(e))); }

}  // namespace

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
    std::array<std::uint8_t, 4> magic{};
    if (file->size() >= 4)
        if (auto r = file->read_exact(magic); !r) return io_failure(std::move(r.error()));
    if (auto r = file->seek(0, korvel::SeekFrom::Start); !r) return io_failure(std::move(r.error()));
    // An MXF stream under an MP4 name: not a file type this reader knows yet.
    if (magic == std::array<std::uint8_t, 4>{0x06, 0x0E, 0x2B, 0x34})
        return std::unexpected(CoreError::UnsupportedFormat{name});

    auto mp4 = korvel::parse_mp4_with_trim(*file, file->size());
    if (!mp4) return io_failure(mp4.error().to_io_error());

    for (const auto& track : mp4->tracks) {
        if (track.kind != korvel::mp4::TrackKind::Video || !track.tkhd) continue;
        VideoMetadata md;
        const auto timescale = track.timescale();
        const auto duration = track.duration();
        if (timescale && duration) md.duration_s = double(*duration) / double(*timescale);
        md.width = track.tkhd->width >> 16;
        md.height = track.tkhd->height >> 16;
        if (track.stts && !track.stts->empty() && timescale && duration) {
            std::uint32_t n = 0;  // wraps as the sample counts are 32-bit
            for (const auto& e : *track.stts) n += e.sample_count;
            md.fps = 1000000.0 / (((double(*duration) * 1000000.0) / double(*timescale)) / double(n));
        }
        md.rotation = rotation_from_matrix(track.tkhd->matrix);
        // A rate that is zero, infinite or NaN would divide every later frame-time computation.
        if (!(md.fps > 0.0) || !std::isfinite(md.fps)) return std::unexpected(CoreError::InvalidData{});
        return md;
    }
    return io_failure(korvel::IoError{korvel::IoErrorKind::Other, {}});
}

}  // namespace vantorix::core
