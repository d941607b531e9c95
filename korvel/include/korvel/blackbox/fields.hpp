#pragma once
// Blackbox field grouping and value import, shared by the CSV export and the binary log: the field
// names of a log become one tag accumulator per array (gyroADC[0..2] → the gyroscope's data) or per
// single field, and each logged value is added to its accumulator with its time.

#include "korvel/tags/tag_map.hpp"
#include "korvel/util/repeat_limit.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::blackbox {

// One tag being filled, and whether the sample it is filling lost its element 0.
struct BlackboxAccumulator {
    enum class Kind : std::uint8_t { Scalar, Vector3, Array2, Array4, Array8 };
    Kind kind = Kind::Scalar;
    TagDescription description;
    bool sample_rejected = false;  // gyroscope/accelerometer: drop the rest of a rejected sample
};

struct BlackboxColumn {
    // The accumulator this column feeds; null for a column that changes nothing (a component
    // without its base, or beyond the width of its base's type).
    std::shared_ptr<BlackboxAccumulator> accumulator;
    std::uint8_t element = 0;
};

struct BlackboxFields {
    std::vector<BlackboxColumn> columns;                             // one per field name
    std::vector<std::shared_ptr<BlackboxAccumulator>> descriptions;  // in creation order
};

// The "Rejecting gyro" and "Rejecting accl" warnings of one read, each limited to its first
// occurrences; `flush` writes the counts of the rest.
struct BlackboxWarnings {
    RepeatLimit gyro, accel;
    void flush();
};

// Groups field names, in field order. A name base[N] (N all the digits after "[") is component N
// of base: component 0 creates the accumulator, later ones join the last accumulator of the same
// base; a component without its base, or beyond the width of its type, feeds nothing. A name
// without "[" followed by a digit is a single field (a list of integers). "gyroADC" and
// "accSmooth" feed the gyroscope's and accelerometer's data; any other name a custom group.
BlackboxFields group_blackbox_fields(std::span<const std::string> names);
BlackboxFields group_blackbox_fields(std::span<const std::string_view> names);

// Adds one value at time t (seconds) to the accumulator as component `element`. Gyroscope values
// beyond ±3600 and accelerometer values beyond ±100000 are dropped with a warning (and, when it
// is element 0, the rest of that sample with it); with `imu_only` every other accumulator is left
// unchanged. Single fields store the value truncated to an integer (saturating, NaN as 0).
void import_blackbox_samples(BlackboxAccumulator& accumulator, double t, double value, std::uint8_t element,
                             bool imu_only, BlackboxWarnings& warnings);

// Moves every accumulator's description, in creation order, into the tag map and empties `fields`.
void insert_blackbox_tags(BlackboxFields& fields, GroupedTagMap& map);

}  // namespace korvel::blackbox
