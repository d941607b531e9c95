/*
 * Parses an MP4 file into a tree, then reads the payloads of its metadata tracks one sample at a
 * time and hands each to a visitor. A tree must exist before a walk, since the track list and
 * sample tables come from it. The two wider walks choose tracks and leave the reading to
 * walk_track_samples. They all draw on the caller's DecodeBudget, so bytes spent on one track are
 * gone for the next. A size of 0 means the caller gave none, and the measured stream length is
 * used instead.
 */
#include "korvel/mp4/sample_walk.hpp"

#include "korvel/mp4/helpers.hpp"
#include "vantorix/platform/log.hpp"

#include <algorithm>
#include <vector>

namespace korvel::mp4 {

namespace {
constexpr std::string_view kTarget = "korvel::mp4";
}  // namespace

// Measures by seeking to the end and then going back, so on success the caller's position is
// unchanged. After an error the position may have moved.
IoResult<std::uint64_t> stream_length(Stream& stream) {
    auto here = stream.position();
    if (!here) return std::unexpected(here.error());
    auto end = stream.seek(0, SeekFrom::End);
    if (!end) return std::unexpected(end.error());
    if (auto r = stream.seek(static_cast<std::int64_t>(*here), SeekFrom::Start); !r) return std::unexpected(r.error());
    return *end;
}

IoResult<DecodeBudget> file_budget(Stream& stream, std::uint64_t size) {
    auto length = stream_length(stream);
    if (!length) return std::unexpected(length.error());
    // The smaller value wins, so a stated size cannot raise the budget above what the stream
    // holds: size 500 on a 300-byte stream gives 300.
    return DecodeBudget(size != 0 ? std::min(size, *length) : *length);
}

// A failure of the trimmed parse is only logged. The error a caller sees comes from the second
// parse or from the seek before it.
IoResult<Mp4File> read_tree(Stream& stream, std::uint64_t size) {
    auto tree = parse_mp4_with_trim(stream, size);
    if (tree) return std::move(*tree);
    VX_DEBUG(kTarget, "Trimmed MP4 parse failed ({}), parsing the whole file", tree.error());
    // The first attempt may have left the stream anywhere; the tree starts at byte 0.
    if (auto r = stream.seek(0, SeekFrom::Start); !r) return std::unexpected(r.error());
    auto whole = parse(stream);
    if (!whole) return std::unexpected(whole.error().to_io_error());
    return std::move(*whole);
}

std::optional<std::size_t> first_metadata_track(const Mp4File& file) {
    for (std::size_t i = 0; i < file.tracks.size(); ++i) {
        const Track& t = file.tracks[i];
        if (t.kind != TrackKind::Metadata || !t.timescale()) continue;
        // The table is built here just to prove that it can be, then dropped; walk_track_samples
        // builds it again.
        if (file.sample_table(t)) return i;
    }
    return std::nullopt;
}

std::vector<std::size_t> metadata_tracks(const Mp4File& file) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < file.tracks.size(); ++i) {
        const Track& t = file.tracks[i];
        if (t.kind != TrackKind::Metadata || !t.timescale()) continue;
        if (file.sample_table(t)) out.push_back(i);
    }
    return out;
}

// Returns the index of the track walked, even if none of its samples reached the visitor, and an
// empty optional when no track qualifies.
IoResult<std::optional<std::size_t>> walk_metadata_samples(Stream& stream, std::uint64_t size, const Mp4File& file,
                                                           DecodeBudget& budget, const ProgressCallback& progress,
                                                           const CancelFlag& cancel, const MetadataSampleVisitor& visit) {
    const auto track_index = first_metadata_track(file);
    if (!track_index) return std::optional<std::size_t>{};
    if (auto r = walk_track_samples(stream, size, file, *track_index, budget, progress, cancel, visit); !r)
        return std::unexpected(r.error());
    return track_index;
}

// The first error ends the walk and later tracks are not tried. Sample indices and progress start
// afresh with each track, so a visitor needs track_index to tell samples apart.
IoResult<void> walk_metadata_tracks(Stream& stream, std::uint64_t size, const Mp4File& file, DecodeBudget& budget,
                                    const ProgressCallback& progress, const CancelFlag& cancel,
                                    const MetadataSampleVisitor& visit) {
    for (std::size_t i = 0; i < file.tracks.size() && !budget.exhausted(); ++i) {
        const Track& t = file.tracks[i];
        // The table is built once, by the walk (a file may have a thousand tracks).
        if (t.kind != TrackKind::Metadata || !t.timescale()) continue;
        if (auto r = walk_track_samples(stream, size, file, i, budget, progress, cancel, visit); !r) return r;
    }
    return {};
}

IoResult<void> walk_track_samples(Stream& stream, std::uint64_t size, const Mp4File& file, std::size_t track_index,
                                  DecodeBudget& budget, const ProgressCallback& progress, const CancelFlag& cancel,
                                  const MetadataSampleVisitor& visit, std::uint64_t max_bytes) {
    if (track_index >= file.tracks.size() || budget.exhausted()) return {};
    const Track& track = file.tracks[track_index];
    const auto timescale_field = track.timescale();
    auto table_opt = file.sample_table(track);
    // A track that cannot be walked counts as success with no visits, as do a bad index and a
    // spent budget above.
    if (!timescale_field || !table_opt) return {};
    const std::vector<Sample> table = std::move(*table_opt);
    const std::uint64_t timescale = *timescale_field;

    auto length = stream_length(stream);
    if (!length) return std::unexpected(length.error());
    const std::uint64_t file_length = size != 0 ? std::min(size, *length) : *length;

    std::vector<std::uint8_t> buffer;
    std::uint64_t counter = 0;
    std::size_t beyond_the_end = 0;
    const double total = static_cast<double>(table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        // Cancelling also returns success, so a caller that must know has to look at the flag
        // itself.
        if (is_cancelled(cancel)) break;
        const Sample& s = table[i];
        // Times are converted before the size checks, so a time that cannot be converted fails the
        // whole walk even on a sample that would have been skipped.
        auto start_us = track_time_to_us(s.start_time, timescale);
        if (!start_us) return std::unexpected(IoError::invalid_data(start_us.error().text()));
        auto end_us = track_time_to_us(s.end_time, timescale);
        if (!end_us) return std::unexpected(IoError::invalid_data(end_us.error().text()));

        // The first test keeps the unsigned subtraction from wrapping. Offsets 100 to 104 are
        // skipped as too short, 100 to 105 are read.
        if (s.end_offset <= s.start_offset || s.end_offset - s.start_offset <= 4) continue;
        std::uint64_t sample_size = s.end_offset - s.start_offset;
        // Only the capped part is read, charged to the budget and required to lie within the file:
        // a 1000-byte sample with max_bytes 64 costs 64. A cap of 0 means no limit.
        if (max_bytes != 0) sample_size = std::min(sample_size, max_bytes);
        // Cannot overflow, because sample_size is at most end_offset minus start_offset.
        const std::uint64_t read_end = s.start_offset + sample_size;
        // A sample beyond the end (a damaged table, a cut file) is skipped and the others kept;
        // the buffer is never sized beyond the bytes the file holds.
        if (read_end > file_length) {
            ++beyond_the_end;
            continue;
        }
        // Byte ranges may overlap (a hostile table can point every sample, in every track, at one
        // payload): the file's budget counts each read.
        if (!budget.draw(sample_size)) {
            // The refused sample is part of the count: stopping at i = 7 of 10 reports 3 of 10.
            budget.report(kTarget, fmt::format("{} of {} samples of track {} and all that follows them",
                                               table.size() - i, table.size(), track_index));
            break;
        }
        buffer.resize(static_cast<std::size_t>(sample_size));
        if (auto r = stream.seek(static_cast<std::int64_t>(s.start_offset), SeekFrom::Start); !r)
            return std::unexpected(r.error());
        if (auto r = stream.read_exact(buffer); !r) {
            if (r.error().kind != IoErrorKind::UnexpectedEof) return std::unexpected(r.error());
            ++beyond_the_end;  // the stream holds less than its size said
            continue;
        }
        // Runs just before the visit and not for skipped samples, so the last value reported can
        // be below 1.
        if (size != 0 && progress) progress(static_cast<double>(i + 1) / total);

        MetadataSample sample;
        // Numbers the visited samples, not the table rows: if the second of three rows is skipped,
        // the third gets index 1.
        sample.index = counter;
        sample.track_index = track_index;
        sample.start_us = *start_us;
        sample.end_us = *end_us;
        sample.start_ms = static_cast<double>(*start_us) / 1000.0;
        // Both ends are taken from microseconds: 1500 to 4000 gives a start of 1.5 ms and a
        // duration of 2.5 ms.
        sample.duration_ms = static_cast<double>(*end_us) / 1000.0 - sample.start_ms;
        sample.offset = s.start_offset;
        sample.bytes = buffer;
        visit(sample);
        ++counter;
    }
    if (beyond_the_end != 0)
        VX_WARN(kTarget, "{} of {} metadata samples lie beyond the end of the file ({} bytes) and are skipped",
                beyond_the_end, table.size(), file_length);
    return {};
}

}  // namespace korvel::mp4
