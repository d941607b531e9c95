#pragma once
// Video files for the test host, through ffmpeg and ffprobe run as child processes: what a video
// holds, its frames for the source clip, and the frames a render wrote, encoded into a new video.

#include "vantorix/host/host.hpp"
#include "vantorix/platform/process.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace vantorix::host {

struct VideoInfo {
    int width = 0;
    int height = 0;
    double fps = 0;   // the stream's frame rate (r_frame_rate)
    long frames = 0;  // frames counted by decoding
    std::string pixel_format;
};

// What ffprobe says of the first video stream of `path`; the error says what failed (no ffprobe,
// no video stream, a size or rate that is not positive).
std::expected<VideoInfo, std::string> probe_video(const std::string& path);

// Frame `frame` (counted from 0) of `video`, scaled to width x height, as top-down rows of RGBA:
// 8 bits per component, or 16 (little-endian) when `sixteen_bits`. The error says what failed.
// Frames are decoded in runs of a few at a time (fewer for large frames) and kept in a process-wide
// cache of bounded size
// with its own lock (never the host's), so renders on several threads decode at once and a run of
// frames costs one ffmpeg start, not one per frame. The frame stays valid while it is held.
std::expected<std::shared_ptr<const std::vector<std::uint8_t>>, std::string> decode_video_frame(
    const std::string& video, long frame, int width, int height, bool sixteen_bits);

// Empties that cache.
void clear_frame_cache();

// Whether a video (or a numbered image sequence such as "%04d.png") can be written at `path`
// before any frame is rendered: its folder exists, a file can be made there, the path is no
// folder and an existing file there can be written. The error says which, with the system's
// reason. Leaves nothing behind.
std::expected<void, std::string> check_output_path(const std::string& path);

// Rendered images encoded into a video by ffmpeg, fed frame by frame through its standard input:
// 8-bit images as rgba, 16-bit ones as rgba64le, float ones clamped to 0..1 and rounded to 16
// bits (no common video codec keeps floats). Rows go top-down into the file, so an OFX image's
// bottom row is the video's last. The codec follows the file name: ".mkv" and ".avi" get lossless
// FFV1 (bgra or gbrap16le), ".png" patterns ("%04d.png") PNG, anything else what ffmpeg picks for it.
class VideoWriter {
public:
    // `depth` is the OFX pixel depth of the images that will be written.
    static std::expected<VideoWriter, std::string> open(const std::string& path, int width, int height,
                                                        const std::string& depth, double fps);
    // Appends one frame; its size and depth must be the writer's.
    std::expected<void, std::string> write(const RenderedImage& image);
    // Ends the file; ffmpeg's complaint when it failed.
    std::expected<void, std::string> finish();
    long frames_written() const { return frames_; }

private:
    VideoWriter(platform::InputProcess process, int width, int height, std::string depth);
    platform::InputProcess process_;
    int width_;
    int height_;
    std::string depth_;
    long frames_ = 0;
    std::vector<std::byte> row_buffer_;
};

}  // namespace vantorix::host
