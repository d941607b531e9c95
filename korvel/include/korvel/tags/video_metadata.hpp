#pragma once
// The basic properties of a video, as the engine's video loading fills and logs them.

#include <cstdint>
#include <string>

namespace korvel {

struct VideoMetadata {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    double fps = 0.0;
    double duration_s = 0.0;
    std::int32_t rotation = 0;

    // "VideoMetadata { width: 1920, height: 1080, fps: 29.97, duration_s: 10.0, rotation: 0 }"
    std::string debug_text() const;
    friend bool operator==(const VideoMetadata&, const VideoMetadata&) = default;
};

}  // namespace korvel
