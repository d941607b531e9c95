#pragma once
// The GoPro MAX clip's telemetry for the end-to-end warp test. Read in a file of its own:
// telemetry_file.hpp and lens_profile.hpp both declare `merge_json` in vantorix::core and cannot
// share a translation unit.

#include <vantorix/core/motion/file_metadata.hpp>

#include <optional>
#include <string>

namespace vantorix::core::test_clip {

// The clip's record as the telemetry input reads it (848 x 480 at 30000/1001 fps); absent when it
// cannot be read.
std::optional<FileMetadata> gopro_max_metadata(const std::string& path);

}  // namespace vantorix::core::test_clip
