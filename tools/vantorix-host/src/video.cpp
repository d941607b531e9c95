#include "video.hpp"

#include "vantorix/platform/process.hpp"

#include <fmt/format.h>

#include <chrono>

namespace vantorix::host {

std::expected<std::vector<std::uint8_t>, std::string> decode_video_frame(const std::string& video, long frame,
                                                                         int width, int height, bool sixteen_bits) {
    if (width <= 0 || height <= 0 || frame < 0) return std::unexpected("no such frame or size");
    const auto ffmpeg = platform::find_on_search_path("ffmpeg");
    if (!ffmpeg) return std::unexpected("ffmpeg is not installed");
    const std::size_t bytes = std::size_t(width) * std::size_t(height) * (sixteen_bits ? 8 : 4);
    const std::vector<std::string> args{"-v", "error", "-nostdin", "-i", video, "-vf",
                                        fmt::format("select=eq(n\\,{}),scale={}:{}", frame, width, height),
                                        "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", sixteen_bits ? "rgba64le" : "rgba",
                                        "-"};
    auto run = platform::run_process(*ffmpeg, args, {.timeout = std::chrono::seconds(120), .output_limit = bytes + 1});
    if (!run) return std::unexpected(run.error().message);
    if (run->exit_code != 0 || run->standard_output.size() != bytes)
        return std::unexpected(fmt::format("ffmpeg gave {} bytes (exit {}) for frame {} of {}: {}",
                                           run->standard_output.size(), run->exit_code, frame, video,
                                           run->standard_error.substr(0, 200)));
    return std::vector<std::uint8_t>(run->standard_output.begin(), run->standard_output.end());
}

}  // namespace vantorix::host
