#pragma once
// Frames of a video file for the host's clips, decoded by ffmpeg run as a child process.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace vantorix::host {

// Frame `frame` (counted from 0) of `video`, scaled to width x height, as top-down rows of RGBA:
// 8 bits per component, or 16 (little-endian) when `sixteen_bits`. The error says what failed.
std::expected<std::vector<std::uint8_t>, std::string> decode_video_frame(const std::string& video, long frame,
                                                                         int width, int height, bool sixteen_bits);

}  // namespace vantorix::host
