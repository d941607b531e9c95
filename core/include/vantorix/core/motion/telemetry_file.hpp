#pragma once
// The motion record of one video or log file: opens it, lets the telemetry input recognise and
// read it, and converts the per-sample tags into a `FileMetadata`.

#include <vantorix/core/error/core_error.hpp>
#include <vantorix/core/motion/file_metadata.hpp>

#include <korvel/input/reader_types.hpp>
#include <korvel/input/telemetry_input.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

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

// The widest step between consecutive IMU samples when it is far beyond their own spacing (more
// than ten times the median step): where it starts (from the first sample) and how long it lasts,
// in milliseconds, with the median step and the samples' whole span. A
// phone's clock can jump by hours in a log of seconds; the engine's rate rule (the sample count
// over the span) then no longer describes the samples. None for evenly spaced samples and for
// fewer than three samples.
struct SampleGap {
    double start_ms = 0.0;
    double length_ms = 0.0;
    double median_step_ms = 0.0;
    double span_ms = 0.0;
};
std::optional<SampleGap> find_sample_gap(const std::vector<korvel::IMUData>& samples);

}  // namespace vantorix::core
