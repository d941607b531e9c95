#pragma once
// Tags whose value the reader already holds (no raw bytes, no native id), as the log readers
// insert them: a time-stamped series, a text, a number, a JSON value.

#include "korvel/tags/format.hpp"
#include "korvel/tags/tag_map.hpp"

#include <string>
#include <utility>

namespace korvel {

template <typename T>
TagDescription parsed_tag(TagGroup group, TagKey key, std::string description, T value) {
    TagValue v;
    if constexpr (std::same_as<T, std::string>) v = TagValue::decoded<T>(format_string, std::move(value));
    else if constexpr (std::same_as<T, double>) v = TagValue::decoded<T>(format_display<double>, value);
    else if constexpr (std::same_as<T, Json>) v = TagValue::decoded<T>(format_json, std::move(value));
    else v = TagValue::decoded<T>(format_debug<T>, std::move(value));
    return {std::move(group), std::move(key), std::nullopt, std::move(description), std::move(v)};
}

// The data and unit tags of an accelerometer and a gyroscope series, in this order: accelerometer
// data, gyroscope data, accelerometer unit, gyroscope unit.
inline void insert_imu_series(GroupedTagMap& map, Vec_TimeVector3_f64 accel, Vec_TimeVector3_f64 gyro,
                              std::string accel_unit, std::string gyro_unit) {
    insert_tag(map, parsed_tag(TagGroup::Accelerometer, TagKey::Data, "Accelerometer data", std::move(accel)));
    insert_tag(map, parsed_tag(TagGroup::Gyroscope, TagKey::Data, "Gyroscope data", std::move(gyro)));
    insert_tag(map, parsed_tag(TagGroup::Accelerometer, TagKey::Unit, "Accelerometer unit", std::move(accel_unit)));
    insert_tag(map, parsed_tag(TagGroup::Gyroscope, TagKey::Unit, "Gyroscope unit", std::move(gyro_unit)));
}

// The "IMU orientation" tag of both groups, gyroscope first when `gyro_first`.
inline void insert_imu_orientation(GroupedTagMap& map, const std::string& orientation, bool gyro_first) {
    const auto tag = [&](TagGroup g) { return parsed_tag(g, TagKey::Orientation, "IMU orientation", orientation); };
    insert_tag(map, tag(gyro_first ? TagGroup::Gyroscope : TagGroup::Accelerometer));
    insert_tag(map, tag(gyro_first ? TagGroup::Accelerometer : TagGroup::Gyroscope));
}

}  // namespace korvel
