/*
 * Collects gyroscope readings from the `meta` tracks of an MP4 file and returns them as one
 * sample. The track tables are read first; then each sample's byte range is checked against the
 * file length, charged to the shared budget and only after that read. Readings of several tracks
 * land in one list, in track order. A cancel or a spent budget stops the walk without an error, so
 * the caller still gets what was gathered up to that point.
 */
#include "korvel/phone_apps/phone_apps.hpp"

#include "columns.hpp"
#include "korvel/mp4/sample_walk.hpp"
#include "korvel/util/byte_cursor.hpp"
#include "korvel/util/decode_budget.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace korvel::phone_apps {

IoResult<std::vector<SampleInfo>> read_film_it(Stream& stream, std::uint64_t size, const ProgressCallback& progress,
                                               const CancelFlag& cancel) {
    auto tree = mp4::read_tree(stream, size);
    if (!tree) return std::unexpected(tree.error());
    auto length = mp4::stream_length(stream);
    if (!length) return std::unexpected(length.error());
    // A range is checked against the bytes that exist before anything is read.
    const std::uint64_t file_length = size != 0 ? std::min(size, *length) : *length;

    // Many tracks may point at the same samples: every read draws on the file's one budget.
    DecodeBudget budget(file_length);
    Vec_TimeVector3_f64 gyroscope;
    std::array<std::uint8_t, 12> payload;
    for (std::size_t k = 0; k < tree->tracks.size() && !budget.exhausted(); ++k) {
        const mp4::Track& track = tree->tracks[k];
        if (is_cancelled(cancel)) break;
        const auto timescale = track.timescale();
        if (track.handler_type != mp4::fourcc("meta") || !timescale) continue;
        const auto table = tree->sample_table(track);
        if (!table) continue;
        for (std::size_t i = 0; i < table->size(); ++i) {
            if (is_cancelled(cancel)) break;
            const mp4::Sample& s = (*table)[i];
            auto start_us = mp4::track_time_to_us(s.start_time, *timescale);
            if (!start_us) return std::unexpected(IoError::other(start_us.error().text()));
            // The end time goes into no reading, but one that cannot be converted still fails the
            // whole file.
            if (auto end_us = mp4::track_time_to_us(s.end_time, *timescale); !end_us)
                return std::unexpected(IoError::other(end_us.error().text()));
            // Samples of four bytes or fewer are dropped before the range check below, so such an
            // entry past the end of the file is no error.
            if (s.end_offset <= s.start_offset || s.end_offset - s.start_offset <= 4) continue;
            if (s.end_offset > file_length)
                return std::unexpected(IoError::unexpected_eof("Film it sample beyond the end of the file"));
            // Only the three floats are used, so only they are read.
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(s.end_offset - s.start_offset, 12));
            if (!budget.draw(n)) {
                budget.report("korvel::phone_apps", fmt::format("{} of {} samples of track {} and all that follows them",
                                                                table->size() - i, table->size(), k));
                break;
            }
            if (auto r = stream.seek(static_cast<std::int64_t>(s.start_offset), SeekFrom::Start); !r)
                return std::unexpected(r.error());
            if (auto r = stream.read_exact(std::span(payload.data(), n)); !r) return std::unexpected(r.error());
            // The fraction counts the samples of this track alone, so it starts again with the
            // next track.
            if (size != 0 && progress) progress(static_cast<double>(i + 1) / static_cast<double>(table->size()));
            // `payload` may still hold bytes of the sample before, so a short one must not be
            // decoded: 8 bytes are charged and read but add nothing.
            if (n < 12) continue;
            ByteCursor c(payload);
            // Declarators are initialised left to right, so x, y and z take bytes 0–3, 4–7 and
            // 8–11.
            const float x = *c.read_be<float>(), y = *c.read_be<float>(), z = *c.read_be<float>();
            // Microseconds to seconds: 2,500,000 gives 2.5.
            const double t = (static_cast<double>(*start_us) / 1000.0) / 1000.0;
            gyroscope.push_back({t, x, y, z});
        }
    }
    GroupedTagMap map;
    detail::insert_motion_tags(map, std::nullopt, std::move(gyroscope), std::nullopt, false);
    return detail::one_sample(std::move(map), 0.0, 0.0);
}

}  // namespace korvel::phone_apps
