#pragma once
// The motion record of one video or log file: opens it, lets the telemetry input recognise and
// read it, and converts the per-sample tags into a `FileMetadata`.

#include <vantorix/core/error/core_error.hpp>
#include <vantorix/core/json/json.hpp>
#include <vantorix/core/motion/file_metadata.hpp>

#include <korvel/input/reader_types.hpp>
#include <korvel/input/telemetry_input.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace vantorix::core {

// Opens `url` (path or file URL), parses it and builds the record. `log_index` keeps only that log
// of a multi-log blackbox file. Fails with `FilesystemError` when the file cannot be opened and
// with `IOError` when the telemetry input refuses it; every later step degrades instead.
std::expected<FileMetadata, CoreError> parse_telemetry_file(std::string_view url, std::optional<std::uint64_t> log_index,
                                                            std::uint64_t video_width, std::uint64_t video_height,
                                                            double fps, korvel::ProgressCallback progress,
                                                            korvel::CancelFlag cancel);

// The conversion alone, on an already parsed input (which it may edit: a chosen blackbox log
// removes the other logs' samples).
FileMetadata file_metadata_from_telemetry(korvel::TelemetryInput& input, std::optional<std::uint64_t> log_index,
                                          std::uint64_t video_width, std::uint64_t video_height, double fps);

// The JSON merge of the metadata model (arrays append, objects merge member by member).
using json::merge_json;

}  // namespace vantorix::core
