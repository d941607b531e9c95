#pragma once
// KanDao cameras' binary IMU files: ASCII section markers ("NARWAL_DEVICE_ID=",
// "KANDAO_IMU_DATA=", "GYROACC=", "MAG=", "EXPO=") found in 17-byte windows, each followed by
// little-endian full scales, a count and fixed-size records. One sample per device block.

#include "korvel/input/reader_types.hpp"
#include "korvel/tags/tag_map.hpp"
#include "korvel/util/io.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvel::kandao {

// The reader's state, kept by the telemetry input; nothing fills it.
struct KandaoReader {
    std::optional<std::string> model;
};

// A state when the window holds both "KANDAO_IMU_DATA" and "GYROACC" (anywhere); none otherwise.
std::optional<KandaoReader> detect(std::span<const std::uint8_t> window);

// Reads the file from the stream's start: per device block the device number, the gyroscope
// (deg/s) and accelerometer (g) lists scaled by their full scales, the raw magnetometer list and
// their "xYz" orientation; timestamp and duration from the block's first and last record (ms).
// A section cut short (a count beyond the records that follow) fails with UnexpectedEof; a set
// cancel flag ends the reading with success.
IoResult<std::vector<SampleInfo>> parse(Stream& stream, std::uint64_t size, const ProgressCallback& progress,
                                        const CancelFlag& cancel);

}  // namespace korvel::kandao
