/*
 * Wraps the telemetry parser with the clip's fixed frame size and rate, turning a failed parse
 * into an empty optional.
 */
#include "gopro_clip.hpp"

#include <vantorix/core/motion/telemetry_file.hpp>

namespace vantorix::core::test_clip {

std::optional<FileMetadata> gopro_max_metadata(const std::string& path) {
    auto md = parse_telemetry_file(path, std::nullopt, 848, 480, 30000.0 / 1001.0, nullptr, nullptr);
    if (!md) return std::nullopt;
    return std::move(*md);
}

}  // namespace vantorix::core::test_clip
