#pragma once
// What the CSV and the binary path of the blackbox reader share.

#include "korvel/tags/tag_map.hpp"
#include "korvel/util/io.hpp"
#include "korvel/util/json.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace korvel::blackbox {

// The bytes left in the stream from where it stands (0 when it cannot tell); the stream is left
// where it was.
IoResult<std::uint64_t> bytes_left(Stream& stream);

// A scale header's value as a number: 1.0 when absent, and 1.0 with a warning when not a number.
double header_scale(std::optional<std::string> text, std::string_view name);

// A log's tag map with its four fixed tags: "Extra metadata", the gyroscope and accelerometer
// scales and the accelerometer unit "g", in this order.
GroupedTagMap fixed_tags(Json metadata, double gyro_scale, double acc_1g);

}  // namespace korvel::blackbox
