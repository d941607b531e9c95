#pragma once
// What the telemetry-input fuzz targets do with whatever a reader or the telemetry input makes
// of hostile bytes: every tag value decoded (values are parsed lazily, on first use), and the IMU
// samples collected from them as a caller of the input would.

#include "korvel/input/imu_builder.hpp"
#include "korvel/input/telemetry_input.hpp"
#include "korvel/util/memory_stream.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel::fuzzing {

inline void decode_values(const std::vector<SampleInfo>& samples) {
    for (const auto& s : samples)
        if (s.tag_map)
            for (const auto& [group, tags] : *s.tag_map)
                for (const auto& [key, tag] : tags) (void)tag.value.formatted_value();
}

// A reader's own samples, held as the telemetry input holds them under `format` (the reader's
// format with its state): every value decoded, then the IMU samples collected.
inline void use_reader_samples(DetectedFormat format, std::vector<SampleInfo> samples) {
    decode_values(samples);
    (void)collect_imu_samples(TelemetryInput{std::move(format), std::move(samples), std::nullopt}, std::nullopt);
}

// The telemetry input over a copy of `bytes` as the file `name` (its extension gates the probes):
// detection, the reader, every value decoded, the IMU samples collected.
inline void read_as_input(std::span<const std::uint8_t> bytes, std::string_view name) {
    MemoryStream stream(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    auto input = TelemetryInput::parse_telemetry_stream(stream, bytes.size(), name, nullptr, nullptr);
    if (input && input->samples) {
        decode_values(*input->samples);
        (void)collect_imu_samples(*input, std::nullopt);
    }
}

}  // namespace korvel::fuzzing
