#pragma once
// Turns the motion tags of a parsed file into one time-ordered list of IMU samples: scales and
// units applied, axes remapped, every reading timed, and the accelerometer and magnetometer
// streams blended onto the gyroscope's time line.

#include "korvel/imu/imu_data.hpp"
#include "korvel/input/telemetry_input.hpp"
#include "korvel/tags/tags.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// `orientation`, when given, replaces every group's own orientation. Never fails.
std::vector<IMUData> collect_imu_samples(const TelemetryInput& input, std::optional<std::string> orientation);

// Output axis i takes the source axis named by character i (X Y Z, or x y z for its negation).
// Fails with "Invalid orientation {c}" for another character or a text shorter than three.
IoResult<std::array<double, 3>> apply_imu_orientation(std::array<double, 3> v, std::string_view orientation);

// Milliseconds per reading of a GoPro sensor stream, from its stream timestamps where it has them.
std::optional<double> gopro_sensor_period(const std::vector<SampleInfo>& samples, const TagGroup& group);

// The triple at `key`, else the linear blend of its two neighbours; none outside the keys.
std::optional<std::array<double, 3>> vector_at_timestamp(const std::map<std::int64_t, std::array<double, 3>>& map,
                                                         std::int64_t key);

}  // namespace korvel
