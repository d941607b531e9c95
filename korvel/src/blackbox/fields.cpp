/*
 * Turns blackbox column names into typed sample lists, fills those lists one value at a time and
 * hands them over as tags. Grouping creates an accumulator for each plain name and for each name
 * with index 0, and shares it between the column table and the description list. Importing writes
 * through a column's accumulator and element number: element 0 opens an entry and higher elements
 * complete the last one, so element 0 must be fed first for each time. Insertion moves the
 * descriptions out and empties both lists, so it has to come last.
 */
#include "korvel/blackbox/fields.hpp"

#include "korvel/tags/format.hpp"
#include "korvel/util/float_text.hpp"
#include "korvel/util/numeric.hpp"

#include <vantorix/platform/log.hpp>

#include <algorithm>
#include <cmath>
#include <map>

namespace korvel::blackbox {
namespace {

constexpr std::string_view kTarget = "korvel::blackbox";
// Both limits apply to the magnitude and are inclusive: a gyro value of exactly 3600 or -3600 is
// kept.
constexpr double kGyroLimit = 3600.0;
constexpr double kAccelLimit = 100000.0;

using Kind = BlackboxAccumulator::Kind;

// Value type by array base; every other base holds three axes.
struct ArrayType {
    std::string_view base;
    Kind kind;
};
constexpr ArrayType kArrayTypes[] = {
    {"motor", Kind::Array8},    {"debug", Kind::Array8},     {"setpoint", Kind::Array4},
    {"rcCommand", Kind::Array4}, {"rcCommands", Kind::Array4}, {"GPS_coord", Kind::Array2},
    {"GPS_home", Kind::Array2},
};

// The number of components in one entry. group() uses it as the exclusive upper bound for an
// index, so it must agree with the list type that make_accumulator() picks for the same kind.
std::size_t width(Kind kind) {
    switch (kind) {
        case Kind::Scalar: return 1;
        case Kind::Vector3: return 3;
        case Kind::Array2: return 2;
        case Kind::Array4: return 4;
        case Kind::Array8: return 8;
    }
    return 1;
}

std::shared_ptr<BlackboxAccumulator> make_accumulator(std::string_view name, Kind kind) {
    auto acc = std::make_shared<BlackboxAccumulator>();
    acc->kind = kind;
    auto& d = acc->description;
    if (name == "gyroADC") {
        d.group = TagGroup::Gyroscope;
        d.id = TagKey::Data;
    } else if (name == "accSmooth") {
        d.group = TagGroup::Accelerometer;
        d.id = TagKey::Data;
    } else {
        // Any other field gets a custom group and a custom id, both carrying the field's own name.
        d.group = TagGroup::custom(std::string(name));
        d.id = TagKey::custom(std::string(name));
    }
    d.description = std::string(name);
    // The list type chosen here must match the one import_blackbox_samples() asks list_of() for
    // under the same kind, since list_of() dereferences the result unchecked.
    switch (kind) {
        case Kind::Scalar: d.value = TagValue::decoded<Vec_TimeScalar_i64>(format_debug<Vec_TimeScalar_i64>, {}); break;
        case Kind::Vector3: d.value = TagValue::decoded<Vec_TimeVector3_f64>(format_debug<Vec_TimeVector3_f64>, {}); break;
        case Kind::Array2: d.value = TagValue::decoded<Vec_TimeArray2_f64>(format_debug<Vec_TimeArray2_f64>, {}); break;
        case Kind::Array4: d.value = TagValue::decoded<Vec_TimeArray4_f64>(format_debug<Vec_TimeArray4_f64>, {}); break;
        case Kind::Array8: d.value = TagValue::decoded<Vec_TimeArray8_f64>(format_debug<Vec_TimeArray8_f64>, {}); break;
    }
    return acc;
}

template <typename Name>
BlackboxFields group(std::span<const Name> names) {
    BlackboxFields out;
    // Maps a base name to its latest accumulator. The transparent comparator lets find() take a
    // string_view without building a string.
    std::map<std::string, std::shared_ptr<BlackboxAccumulator>, std::less<>> by_base;
    for (const auto& name_ref : names) {
        const std::string_view name(name_ref);
        const auto bracket = name.find('[');
        std::size_t digits_end = bracket == std::string_view::npos ? bracket : bracket + 1;
        if (bracket != std::string_view::npos) {
            while (digits_end < name.size() && name[digits_end] >= '0' && name[digits_end] <= '9') ++digits_end;
        }
        // A name without a bracket, or with no digit right after it, becomes a scalar under its
        // full, uncut name.
        if (bracket == std::string_view::npos || digits_end == bracket + 1) {
            auto acc = make_accumulator(name, Kind::Scalar);
            out.columns.push_back({acc, 0});
            out.descriptions.push_back(std::move(acc));
            continue;
        }
        const std::string_view base = name.substr(0, bracket);
        // Every digit counts: motor[12] is component 12, not 1.
        std::size_t index = 0;
        // Stopping at 256 keeps a long run of digits from overflowing, and such an index is still
        // beyond every width. For motor[12] the index goes 1, then 12, which is not below 8, so
        // the column gets no accumulator.
        for (std::size_t i = bracket + 1; i < digits_end && index < 256; ++i) index = index * 10 + static_cast<std::size_t>(name[i] - '0');
        if (index == 0) {
            const auto type = std::ranges::find(kArrayTypes, base, &ArrayType::base);
            auto acc = make_accumulator(base, type == std::end(kArrayTypes) ? Kind::Vector3 : type->kind);
            // A repeated index 0 starts a new accumulator, and later components of that base go to
            // the new one.
            by_base.insert_or_assign(std::string(base), acc);
            out.columns.push_back({acc, 0});
            out.descriptions.push_back(std::move(acc));
            continue;
        }
        const auto it = by_base.find(base);
        if (it == by_base.end() || index >= width(it->second->kind)) {
            // A component seen before its index 0, or out of range, still takes a slot with a null
            // accumulator, so columns stay parallel to the names.
            out.columns.push_back({nullptr, 0});
        } else {
            out.columns.push_back({it->second, static_cast<std::uint8_t>(index)});
        }
    }
    return out;
}

template <typename List>
List& list_of(BlackboxAccumulator& acc) {
    return *acc.description.value.get_as<List>();
}

template <std::size_t N>
void put_array(std::vector<TimeArray<N>>& list, double t, double value, std::uint8_t element) {
    if (element == 0) {
        TimeArray<N> e;
        e.t = t;
        e.v[0] = value;
        list.push_back(e);
    } else if (!list.empty() && element < N) {
        // The time argument is not used here: the entry keeps the time given with element 0.
        list.back().v[element] = value;
    }
}

}  // namespace

void BlackboxWarnings::flush() {
    gyro.flush(vantorix::log::Level::Warn, kTarget, "Rejecting gyro");
    accel.flush(vantorix::log::Level::Warn, kTarget, "Rejecting accl");
}

BlackboxFields group_blackbox_fields(std::span<const std::string> names) { return group(names); }
BlackboxFields group_blackbox_fields(std::span<const std::string_view> names) { return group(names); }

void import_blackbox_samples(BlackboxAccumulator& acc, double t, double value, std::uint8_t element, bool imu_only,
                             BlackboxWarnings& warnings) {
    const auto group = acc.description.group.variant();
    const bool imu = group == TagGroup::Gyroscope || group == TagGroup::Accelerometer;
    if (imu) {
        const bool gyro = group == TagGroup::Gyroscope;
        if (std::abs(value) > (gyro ? kGyroLimit : kAccelLimit)) {
            // admit() decides only whether this rejection gets its own log line; the value is
            // dropped either way.
            if ((gyro ? warnings.gyro : warnings.accel).admit()) {
                VX_WARN(kTarget, "{} {}", gyro ? "Rejecting gyro" : "Rejecting accl", format_f64_display(value));
            }
            // Rejecting element 0 means no entry was opened, so the flag makes the later elements
            // drop out too. Without it they would overwrite components of the previous sample.
            if (element == 0) acc.sample_rejected = true;
            return;
        }
        if (element == 0) acc.sample_rejected = false;
        else if (acc.sample_rejected) return;
    } else if (imu_only) {
        return;
    }
    switch (acc.kind) {
        // Scalars are stored as 64-bit integers, so a fractional part is not kept.
        case Kind::Scalar: list_of<Vec_TimeScalar_i64>(acc).push_back({t, saturating_cast<std::int64_t>(value)}); break;
        case Kind::Vector3: {
            auto& list = list_of<Vec_TimeVector3_f64>(acc);
            // The other axes start at 0.0 and keep that value if their own value is rejected or
            // missing: x 10, y 5000, z 20 on a gyro is stored as 10, 0, 20.
            if (element == 0) list.push_back({t, value, 0.0, 0.0});
            else if (!list.empty() && element == 1) list.back().y = value;
            else if (!list.empty() && element == 2) list.back().z = value;
            break;
        }
        case Kind::Array2: put_array(list_of<Vec_TimeArray2_f64>(acc), t, value, element); break;
        case Kind::Array4: put_array(list_of<Vec_TimeArray4_f64>(acc), t, value, element); break;
        case Kind::Array8: put_array(list_of<Vec_TimeArray8_f64>(acc), t, value, element); break;
    }
}

void insert_blackbox_tags(BlackboxFields& fields, GroupedTagMap& map) {
    // Columns share the accumulators whose descriptions are moved out next, so they are dropped
    // first and no column is left pointing at an emptied one.
    fields.columns.clear();
    for (auto& acc : fields.descriptions) insert_tag(map, std::move(acc->description));
    fields.descriptions.clear();
}

}  // namespace korvel::blackbox
