#pragma once
// What the two WitMotion text layouts share: the columns of the five series, found by name in the
// header (the rightmost of equal names that the row reaches), and the series a row adds to.

#include "korvel/util/datetime.hpp"
#include "korvel/witmotion/witmotion.hpp"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::witmotion::rows {

// Column ids: accelerometer 0-2, gyroscope 3-5, angle 6-8, magnetometer 9-11, quaternion 12-15,
// then the layout's time columns from 16.
inline constexpr std::size_t kSeriesColumns = 16;

class Columns {
public:
    // `names` gives each id's column name; `header` the header row's names in order.
    template <typename Header>
    Columns(std::span<const std::string_view> names, const Header& header) : positions_(names.size()) {
        std::size_t i = 0;
        for (std::string_view h : header) {
            for (std::size_t id = 0; id < names.size(); ++id)
                if (h == names[id]) positions_[id].insert(positions_[id].begin(), i);
            ++i;
        }
    }
    // The index of the column `id` in a row of `fields` fields, or nothing.
    std::optional<std::size_t> find(std::size_t id, std::size_t fields) const {
        for (std::size_t p : positions_[id])
            if (p < fields) return p;
        return std::nullopt;
    }

private:
    std::vector<std::vector<std::size_t>> positions_;  // rightmost first
};

class Series {
public:
    // Adds the row's groups at time t; `value(id)` gives the field of a column or nothing.
    // Accelerometer, gyroscope and angle first; then `between()` runs; then magnetometer and
    // quaternion. A group is added only when every column of it is present and parses.
    template <typename Value, typename Between>
    void add_row(double t, const Value& value, const Between& between) {
        double v[4];
        if (decimals(value, 0, 3, v)) accl_.push_back({t, v[0], v[1], v[2]});
        if (decimals(value, 3, 3, v)) gyro_.push_back({t, v[0], v[1], v[2]});
        if (decimals(value, 6, 3, v)) angle_.push_back({t, v[0], v[1], v[2]});
        between();
        std::int64_t m[3];
        bool all = true;
        for (std::size_t k = 0; k < 3 && all; ++k) {
            const std::optional<std::string_view> f = value(9 + k);
            const auto parsed = f ? korvel::parse_i64(*f) : std::nullopt;
            all = parsed.has_value();
            if (all) m[k] = *parsed;
        }
        if (all) magn_.push_back({t, m[0], m[1], m[2]});
        if (decimals(value, 12, 4, v)) quat_.push_back({t, {v[0], v[1], v[2], v[3]}});
    }

    // The one sample: the tag set with quaternions as four-value arrays; times in seconds.
    std::vector<SampleInfo> finish(double first, double last);

private:
    static std::optional<double> decimal(std::string_view field, std::string& scratch);

    template <typename Value>
    bool decimals(const Value& value, std::size_t first_id, std::size_t n, double* out) {
        for (std::size_t k = 0; k < n; ++k) {
            const std::optional<std::string_view> f = value(first_id + k);
            if (!f) return false;
            const auto d = decimal(*f, scratch_);
            if (!d) return false;
            out[k] = *d;
        }
        return true;
    }

    Vec_TimeVector3_f64 accl_, gyro_, angle_;
    Vec_TimeVector3_i64f64 magn_;
    Vec_TimeArray4_f64 quat_;
    std::string scratch_;
};

}  // namespace korvel::witmotion::rows
