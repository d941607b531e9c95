#pragma once
// The timed-metadata sample walk that the MP4-based camera readers share: the box tree read with
// the trimmed parse (falling back to a whole-file parse), the first metadata track with a
// timescale and a sample table, and each of its samples read in turn into one reused buffer.
//
//   auto tree = mp4::read_tree(stream, size);
//   DecodeBudget budget(size);
//   auto track = mp4::walk_metadata_samples(stream, size, *tree, budget, progress, cancel,
//       [&](const mp4::MetadataSample& s) { ... s.bytes ... });

#include "korvel/input/reader_types.hpp"
#include "korvel/mp4/mp4.hpp"
#include "korvel/util/decode_budget.hpp"
#include "korvel/util/io.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace korvel::mp4 {

// The box tree of the stream through `parse_mp4_with_trim`; when that fails, the whole stream
// parsed from byte 0. Returns the second attempt's error, as an I/O error, when both fail. The
// stream position afterwards is unspecified.
IoResult<Mp4File> read_tree(Stream& stream, std::uint64_t size);

// The stream's real length (a seek to its end), the position restored; for bounding reads by the
// bytes that exist even when a caller's size is wrong.
IoResult<std::uint64_t> stream_length(Stream& stream);

// The decode budget of the file behind `stream`: of its real length, or of `size` when that is
// smaller and not 0. Every sample walk of one file draws on the same budget.
IoResult<DecodeBudget> file_budget(Stream& stream, std::uint64_t size);

// One sample of the metadata track as the walk hands it over.
struct MetadataSample {
    // Samples of more than 4 bytes before this one in the track (the shorter ones are not counted).
    std::uint64_t index = 0;
    // The track's position in the file's track list, all kinds counted.
    std::uint64_t track_index = 0;
    // Composition times in whole microseconds, and in milliseconds (start_us / 1000, and
    // end_us / 1000 - start_us / 1000).
    std::int64_t start_us = 0;
    std::int64_t end_us = 0;
    double start_ms = 0.0;
    double duration_ms = 0.0;
    std::uint64_t offset = 0;  // of the first byte in the file
    // The sample's bytes; valid only during the visit (the buffer is reused for the next sample).
    std::span<const std::uint8_t> bytes;
};

using MetadataSampleVisitor = std::function<void(const MetadataSample&)>;

// The position of the first track whose kind is metadata, which has a media timescale and whose
// sample table can be built; none without one.
std::optional<std::size_t> first_metadata_track(const Mp4File& file);

// Visits, in order, every sample of more than 4 bytes of the first metadata track. Before each
// sample the cancel flag is read (set: the walk ends without error). Each sample's start and end
// times are converted with the track timescale first; a time that cannot be converted ends the
// walk with an InvalidData error. A sample whose byte range runs past the stream's real length
// is skipped (the count is logged) before anything is allocated, and the others are kept. Each
// sample read draws its bytes from `budget` (overlapping ranges count each time): once it is
// spent the walk ends without error, the samples visited kept, and the budget's one warning
// names the samples dropped; with the budget already spent nothing is read. A failed seek, or a
// read error other than a short read, ends it with that error. Progress is reported after each
// read when `size` is not 0 (the value is the fraction of the table walked). Returns the track's position, or none when the file has no such track.
IoResult<std::optional<std::size_t>> walk_metadata_samples(Stream& stream, std::uint64_t size, const Mp4File& file,
                                                           DecodeBudget& budget, const ProgressCallback& progress,
                                                           const CancelFlag& cancel, const MetadataSampleVisitor& visit);

// The positions of every track whose kind is metadata, which has a media timescale and whose
// sample table can be built, in file order (the CAMM and Blackmagic motion records may be spread
// over several such tracks).
std::vector<std::size_t> metadata_tracks(const Mp4File& file);

// The walk of `walk_track_samples` over every track of `metadata_tracks` in file order, all
// drawing on one budget: once it is spent the later tracks are not read. The first error ends it.
IoResult<void> walk_metadata_tracks(Stream& stream, std::uint64_t size, const Mp4File& file, DecodeBudget& budget,
                                    const ProgressCallback& progress, const CancelFlag& cancel,
                                    const MetadataSampleVisitor& visit);

// The walk of `walk_metadata_samples` over the track at `track_index` (any kind; the caller
// checked it has a timescale and a sample table, else nothing is visited). With `max_bytes` not
// 0 only the first `max_bytes` bytes of each sample are read (a video frame's leading metadata);
// the budget then counts the bytes read. Errors as there.
IoResult<void> walk_track_samples(Stream& stream, std::uint64_t size, const Mp4File& file, std::size_t track_index,
                                  DecodeBudget& budget, const ProgressCallback& progress, const CancelFlag& cancel,
                                  const MetadataSampleVisitor& visit, std::uint64_t max_bytes = 0);

}  // namespace korvel::mp4
