#pragma once
// The picture size, frame rate, duration and rotation of a video file, read from its container
// without decoding any picture.

#include <vantorix/core/error/core_error.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

namespace vantorix::core {

struct VideoMetadata {
    std::size_t width = 0;   // pixels
    std::size_t height = 0;  // pixels
    double fps = 0.0;        // frames per second
    double duration_s = 0.0;
    std::int32_t rotation = 0;  // display rotation in degrees: 0, 90, 180 or 270
    friend bool operator==(const VideoMetadata&, const VideoMetadata&) = default;
};

// Reads the metadata of the video at `url` (a file URL or a path). The file name's ending (A-Z
// lower-cased; "mp4", "mov", "insv", "360" or "mxf", no dot needed) admits the file; its first
// four bytes choose the reader: 06 0E 2B 34 is walked as MXF KLV triplets up to the first CDCI or
// RGBA picture descriptor (rotation 0; the frame rate from its sample rate, else from the real-time
// metadata of an ANC element before it, else 25; its duration held to the frames the file's bytes
// can carry, one 16-byte KLV key each, with a Warning), anything else is read as an MP4/QuickTime
// box tree. An MP4 track's frame rate comes from the samples its sample-size table holds (a table
// of sizes: as many as it lists; one size for all: as many as the file's bytes can hold; none
// without the table); a time-to-sample table that claims another count is logged at Warning and
// not believed. Fails with
// - `UnsupportedFormat` (the file name) for an empty name or another ending, decided before the
//   file is opened;
// - `FilesystemError` when the file does not open;
// - `IOError` for read failures and damaged box trees, for a file without a video track that has
//   a track header, and for an MXF length that is not representable, or a descriptor or ANC value
//   that runs past the end of the file (refused before anything is allocated);
// - `InvalidData` when the video gives no usable frame rate (0, infinite or NaN; an MP4 track
//   without backed samples among them), and for an MXF stream that ends before a picture
//   descriptor.
std::expected<VideoMetadata, CoreError> get_video_metadata(const std::string& url);

// The number of frames of a clip `duration_s` seconds long at `fps`: their product rounded up,
// except that a product within floating-point error (1e-9 relative) of a whole number is that
// number: a track of 945945 ticks at 1/90000 s with 315 samples gives 10.5105 s x 29.97002997...
// = 315.00000000000006, which is 315 frames, not 316. Saturates at the largest value; a negative
// or NaN product gives 0.
std::uint64_t frame_count_of(double duration_s, double fps);

// The display rotation encoded in a track header matrix (a, b, u, c, d, v, x, y, w; a b c d in
// 16.16 fixed point): 90, 180 or 270 for the three exact quarter turns, 0 for anything else.
std::int32_t rotation_from_matrix(const std::array<std::int32_t, 9>& matrix);

}  // namespace vantorix::core
