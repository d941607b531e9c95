#include "korvel/input/imu_builder.hpp"

#include "korvel/mp4/mp4.hpp"
#include "korvel/util/float_text.hpp"
#include "korvel/util/numeric.hpp"
#include "vantorix/platform/log.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <numeric>
#include <utility>

namespace korvel {

namespace {

constexpr std::string_view kTarget = "korvel::util";
constexpr std::uint32_t kTick = mp4::fourcc("TICK");

using Triple = std::array<double, 3>;

// The readings of one group as (time key, value) in insertion order, turned into a key-sorted
// series in which a later reading replaces an earlier one at the same key. Flat vectors instead
// of a node map: an hour of 8 kHz data is tens of millions of readings.
struct Series {
    std::vector<std::int64_t> keys;
    std::vector<Triple> values;

    void add(std::int64_t key, const Triple& v) {
        keys.push_back(key);
        values.push_back(v);
    }

    // Returns how many readings gave way to a later one at their time.
    std::size_t finish() {
        if (std::is_sorted(keys.begin(), keys.end()) &&
            std::adjacent_find(keys.begin(), keys.end()) == keys.end())
            return 0;
        const std::size_t before = keys.size();
        std::vector<std::size_t> order(keys.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
        std::vector<std::int64_t> k;
        std::vector<Triple> v;
        k.reserve(keys.size());
        v.reserve(keys.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            const std::size_t idx = order[i];
            if (!k.empty() && k.back() == keys[idx]) v.back() = values[idx];  // the later reading wins
            else {
                k.push_back(keys[idx]);
                v.push_back(values[idx]);
            }
        }
        keys = std::move(k);
        values = std::move(v);
        return before - keys.size();
    }

    std::optional<Triple> at(std::int64_t key) const {
        const auto it = std::lower_bound(keys.begin(), keys.end(), key);
        if (it != keys.end() && *it == key) return values[static_cast<std::size_t>(it - keys.begin())];
        if (it == keys.begin() || it == keys.end()) return std::nullopt;
        const std::size_t up = static_cast<std::size_t>(it - keys.begin());
        return blend(keys[up - 1], values[up - 1], keys[up], values[up], key);
    }

    static Triple blend(std::int64_t lo_key, const Triple& lo, std::int64_t up_key, const Triple& up, std::int64_t key) {
        // Saturated keys of hostile times can be far apart: take the differences without overflow.
        const double f = static_cast<double>(static_cast<__int128>(key) - lo_key) /
                         static_cast<double>(static_cast<__int128>(up_key) - lo_key);
        return {f * up[0] + (1.0 - f) * lo[0], f * up[1] + (1.0 - f) * lo[1], f * up[2] + (1.0 - f) * lo[2]};
    }
};

constexpr std::array<std::string_view, 3> kGroupNames = {"gyroscope", "accelerometer", "magnetometer"};

// Sorts a gathered series and says how many of its readings collapsed: a log whose rows share
// their times (a clock that did not run, a time column that was not found) keeps one reading per
// time, which must not pass silently.
void finish_series(Series& series, std::size_t group) {
    const std::size_t before = series.keys.size();
    if (const std::size_t dropped = series.finish(); dropped > 0)
        VX_WARN(kTarget, "{} of {} {} readings share their time with a later reading and were dropped", dropped, before,
                kGroupNames[group]);
}

std::string option_text(const std::optional<double>& v) {
    return v ? fmt::format("Some({})", format_f64_debug(*v)) : std::string("None");
}

double scale_of(const TagMap& tags) {
    if (const auto* v = tag_value_as<double>(tags, TagKey::Scale)) return *v;
    if (const auto* v = tag_value_as<float>(tags, TagKey::Scale)) return static_cast<double>(*v);
    if (const auto* v = tag_value_as<std::int16_t>(tags, TagKey::Scale)) return static_cast<double>(*v);
    return 1.0;
}

double unit_factor_of(const TagMap& tags) {
    if (const auto* u = tag_value_as<std::string>(tags, TagKey::Unit)) {
        if (*u == "g") return 9.80665;
        if (*u == "rad/s") return 57.29577951308232;
    }
    return 1.0;
}

bool valid_orientation(std::string_view o) {
    if (o.size() < 3) return false;
    for (std::size_t i = 0; i < 3; ++i)
        if (std::string_view("XYZxyz").find(o[i]) == std::string_view::npos) return false;
    return true;
}

constexpr std::array<TagGroup::Variant, 3> kGroups = {TagGroup::Gyroscope, TagGroup::Accelerometer,
                                                      TagGroup::Magnetometer};

// How the readings of one group of one sample become values: decided once per group, so the
// per-reading work is three divisions, three products and a fixed axis remap.
struct GroupPlan {
    const Vec_Vector3_i16* plain = nullptr;
    const Vec_TimeVector3_f64* timed = nullptr;
    double scale = 1.0;
    double unit = 1.0;
    std::array<std::uint8_t, 3> axis{};
    std::array<bool, 3> negate{};

    Triple value(double x, double y, double z) const {
        const Triple v{x / scale * unit, y / scale * unit, z / scale * unit};
        Triple out;
        for (std::size_t i = 0; i < 3; ++i) out[i] = negate[i] ? -v[axis[i]] : v[axis[i]];
        return out;
    }
};

struct PlanContext {
    std::optional<std::string_view> orientation;  // the caller's, over every group's own
    bool is_sony = false;
    bool is_blackbox = false;
};

enum class PlanResult { Ok, NoData, BadScale, BadOrientation };

PlanResult plan_group(const TagMap& tags, const PlanContext& context, GroupPlan& plan) {
    plan.scale = scale_of(tags);
    plan.unit = unit_factor_of(tags);
    std::string converted;
    std::string_view o;
    if (context.orientation) {
        o = *context.orientation;
    } else {
        const auto* own = tag_value_as<std::string>(tags, TagKey::Orientation);
        o = own ? std::string_view(*own) : std::string_view("XYZ");
        if (context.is_sony) {
            converted = sony::convert_imu_orientation(std::string(o));
            o = converted;
        }
        if (context.is_blackbox) o = "ZYx";
    }
    plan.plain = tag_value_as<Vec_Vector3_i16>(tags, TagKey::Data);
    plan.timed = plan.plain ? nullptr : tag_value_as<Vec_TimeVector3_f64>(tags, TagKey::Data);
    if (!plan.plain && !plan.timed) return PlanResult::NoData;
    if (plan.scale == 0.0 || !std::isfinite(plan.scale)) return PlanResult::BadScale;
    if (!valid_orientation(o)) return PlanResult::BadOrientation;
    for (std::size_t i = 0; i < 3; ++i) {
        const char c = o[i];
        plan.axis[i] = static_cast<std::uint8_t>(c == 'X' || c == 'x' ? 0 : c == 'Y' || c == 'y' ? 1 : 2);
        plan.negate[i] = c >= 'a';
    }
    return PlanResult::Ok;
}

// Calls `fn(group, tags)` for every group of every sample, in file order, but refused groups.
template <typename Fn>
void for_each_group(const std::vector<SampleInfo>& samples, const std::array<bool, 3>& refused, Fn&& fn) {
    for (const SampleInfo& s : samples) {
        if (!s.tag_map) continue;
        for (std::size_t g = 0; g < 3; ++g) {
            if (refused[g]) continue;
            const auto it = s.tag_map->find(kGroups[g]);
            if (it != s.tag_map->end()) fn(g, it->second);
        }
    }
}

// Walks every reading the first walk counted, in file order (samples, then groups), and hands
// each to `take(group, key, value)`. The clocks and the first stream time are the walk's own.
template <typename Take>
void walk_readings(const std::vector<SampleInfo>& samples, const PlanContext& context, const std::array<bool, 3>& refused,
                   const std::array<std::optional<double>, 3>& period, bool absolute_time, Take&& take) {
    std::array<double, 3> clock{};
    std::optional<double> first_time;
    for_each_group(samples, refused, [&](std::size_t g, const TagMap& tags) {
        GroupPlan plan;
        if (plan_group(tags, context, plan) != PlanResult::Ok) return;
        if (plan.plain) {
            if (!period[g]) return;
            const double step = *period[g];
            for (const auto& r : *plan.plain) {
                take(g, ms_to_us_key(clock[g]), plan.value(r.x, r.y, r.z));
                clock[g] += step;
            }
        } else {
            for (const auto& r : *plan.timed) {
                double ms = r.t * 1000.0;
                if (!absolute_time) {
                    if (!first_time) first_time = ms;
                    ms -= *first_time;
                }
                take(g, ms_to_us_key(ms), plan.value(r.x, r.y, r.z));
            }
        }
    });
}

// Fills the accelerometer or magnetometer slot of every sample from a finished series: the
// reading at the sample's time, else the blend of its neighbours, none outside the series.
void blend_onto(std::vector<IMUData>& out, const std::vector<std::int64_t>& gyro_keys, const Series& series,
                std::optional<Triple> IMUData::*slot) {
    const auto& keys = series.keys;
    std::size_t pos = 0;  // the first key not below the sample's; the sample keys ascend
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::int64_t key = gyro_keys[i];
        while (pos < keys.size() && keys[pos] < key) ++pos;
        if (pos < keys.size() && keys[pos] == key) out[i].*slot = series.values[pos];
        else if (pos > 0 && pos < keys.size())
            out[i].*slot = Series::blend(keys[pos - 1], series.values[pos - 1], keys[pos], series.values[pos], key);
    }
}

// The common case in one pass and without copies: the gyroscope's times ascend strictly, and a
// stream on the gyroscope's own clock (plain readings, the same period) is written straight into
// the samples, its i-th reading at the i-th sample. Other streams are gathered and blended.
// None when the times do not allow it; the general path then gives the same samples.
std::optional<std::vector<IMUData>> collect_on_gyro_clock(const std::vector<SampleInfo>& samples, const PlanContext& context,
                                                          const std::array<bool, 3>& refused,
                                                          const std::array<std::optional<double>, 3>& period,
                                                          const std::array<std::size_t, 3>& count,
                                                          const std::array<bool, 3>& has_timed, bool absolute_time) {
    std::array<bool, 3> aligned{};
    for (std::size_t g = 1; g < 3; ++g)
        aligned[g] = !has_timed[0] && !has_timed[g] && period[0] && period[g] && *period[g] == *period[0];
    constexpr std::array<std::optional<Triple> IMUData::*, 3> kSlot = {&IMUData::gyro, &IMUData::accl, &IMUData::magn};

    std::vector<IMUData> out;
    std::vector<std::int64_t> gyro_keys;
    out.resize(count[0]);
    gyro_keys.resize(count[0]);
    std::array<Series, 3> gathered;
    for (std::size_t g = 1; g < 3; ++g)
        if (!aligned[g]) {
            gathered[g].keys.reserve(count[g]);
            gathered[g].values.reserve(count[g]);
        }
    std::array<std::size_t, 3> taken{};
    std::array<std::int64_t, 3> last_key{};
    bool exact = true;
    walk_readings(samples, context, refused, period, absolute_time, [&](std::size_t g, std::int64_t key, const Triple& v) {
        const std::size_t i = taken[g]++;
        if (g == 0) {
            if (i > 0 && key <= gyro_keys[i - 1]) exact = false;
            gyro_keys[i] = key;
            out[i].timestamp_ms = static_cast<double>(key) / 1000.0;
            out[i].gyro = v;
        } else if (aligned[g]) {
            // Same clock, so the same keys; one more reading at the last sample's time would
            // replace its value.
            if (i < out.size()) out[i].*kSlot[g] = v;
            else if (i == out.size() && i > 0 && key == last_key[g]) exact = false;
            last_key[g] = key;
        } else {
            gathered[g].add(key, v);
        }
    });
    if (!exact) return std::nullopt;
    for (std::size_t g = 1; g < 3; ++g)
        if (!aligned[g]) {
            finish_series(gathered[g], g);
            blend_onto(out, gyro_keys, gathered[g], kSlot[g]);
        }
    return out;
}

// Any order of times: every stream gathered, sorted with the later reading winning at one key,
// then blended onto the gyroscope's times.
std::vector<IMUData> collect_general(const std::vector<SampleInfo>& samples, const PlanContext& context,
                                     const std::array<bool, 3>& refused, const std::array<std::optional<double>, 3>& period,
                                     const std::array<std::size_t, 3>& count, bool absolute_time) {
    std::array<Series, 3> series;
    for (std::size_t g = 0; g < 3; ++g) {
        series[g].keys.reserve(count[g]);
        series[g].values.reserve(count[g]);
    }
    walk_readings(samples, context, refused, period, absolute_time,
                  [&](std::size_t g, std::int64_t key, const Triple& v) { series[g].add(key, v); });
    for (std::size_t g = 0; g < 3; ++g) finish_series(series[g], g);

    std::vector<IMUData> out(series[0].keys.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i].timestamp_ms = static_cast<double>(series[0].keys[i]) / 1000.0;
        out[i].gyro = series[0].values[i];
    }
    blend_onto(out, series[0].keys, series[1], &IMUData::accl);
    blend_onto(out, series[0].keys, series[2], &IMUData::magn);
    return out;
}

}  // namespace

IoResult<std::array<double, 3>> apply_imu_orientation(std::array<double, 3> v, std::string_view orientation) {
    std::array<double, 3> out{};
    for (std::size_t i = 0; i < 3; ++i) {
        if (i >= orientation.size())
            return std::unexpected(IoError::invalid_data("Invalid orientation "));
        const char c = orientation[i];
        switch (c) {
            case 'X': out[i] = v[0]; break;
            case 'Y': out[i] = v[1]; break;
            case 'Z': out[i] = v[2]; break;
            case 'x': out[i] = -v[0]; break;
            case 'y': out[i] = -v[1]; break;
            case 'z': out[i] = -v[2]; break;
            default: {
                const unsigned char b = static_cast<unsigned char>(c);
                const std::string shown = b >= 0x20 && b < 0x7F ? std::string(1, c) : fmt::format("\\x{:02x}", b);
                return std::unexpected(IoError::invalid_data(fmt::format("Invalid orientation {}", shown)));
            }
        }
    }
    return out;
}

std::optional<std::array<double, 3>> vector_at_timestamp(const std::map<std::int64_t, std::array<double, 3>>& map,
                                                         std::int64_t key) {
    const auto it = map.lower_bound(key);
    if (it != map.end() && it->first == key) return it->second;
    if (it == map.begin() || it == map.end()) return std::nullopt;
    const auto lo = std::prev(it);
    return Series::blend(lo->first, lo->second, it->first, it->second, key);
}

std::optional<double> gopro_sensor_period(const std::vector<SampleInfo>& samples, const TagGroup& group) {
    double sum = 0.0;
    std::uint64_t count = 0;
    std::uint64_t last_length = 0;
    std::optional<std::uint64_t> first_time, last_time;
    for (const SampleInfo& s : samples) {
        sum += s.duration_ms;
        if (!s.tag_map) continue;
        const auto it = s.tag_map->find(group);
        if (it == s.tag_map->end()) continue;
        const TagMap& tags = it->second;
        std::optional<std::uint64_t> time;
        if (const auto* us = tag_value_as<std::uint64_t>(tags, TagKey::TimestampUs)) time = *us;
        else if (const auto* ms = tag_value_as<std::uint64_t>(tags, TagKey::TimestampMs)) time = *ms * 1000;
        else if (const auto* tick = tag_value_as<std::uint32_t>(tags, TagKey::unknown(kTick))) time = std::uint64_t(*tick) * 1000;
        if (time) {
            if (!first_time) first_time = time;
            last_time = time;
        }
        std::optional<std::uint64_t> n;
        if (const auto* v = tag_value_as<Vec_Vector3_i16>(tags, TagKey::Data)) n = v->size();
        else if (const auto* q = tag_value_as<Vec_Quaternioni16>(tags, TagKey::Data)) n = q->size();
        if (n) {
            count += *n;
            last_length = *n;
        }
    }
    if (first_time && count > 0) {
        const std::uint64_t divisor = count - last_length >= 2 ? count - last_length : 1;
        return (static_cast<double>(static_cast<std::int64_t>(*last_time)) -
                static_cast<double>(static_cast<std::int64_t>(*first_time))) /
               static_cast<double>(divisor) / 1000.0;
    }
    if (count > 0) return sum / static_cast<double>(count);
    return std::nullopt;
}

std::vector<IMUData> collect_imu_samples(const TelemetryInput& input, std::optional<std::string> orientation) {
    const bool absolute_time = input.has_accurate_timestamps();
    if (!input.samples) return {};
    const std::vector<SampleInfo>& samples = *input.samples;
    const bool is_sony = std::holds_alternative<format::Sony>(input.format);
    const bool is_blackbox = std::holds_alternative<format::BlackBox>(input.format);

    std::array<std::optional<double>, 3> period;
    if (input.camera_brand() == "GoPro") {
        for (std::size_t g = 0; g < 3; ++g) period[g] = gopro_sensor_period(samples, kGroups[g]);
    } else {
        double sum = 0.0;
        std::array<std::uint64_t, 3> count{};
        for (const SampleInfo& s : samples) {
            sum += s.duration_ms;
            if (!s.tag_map) continue;
            for (std::size_t g = 0; g < 3; ++g) {
                const auto it = s.tag_map->find(kGroups[g]);
                if (it == s.tag_map->end()) continue;
                if (const auto* v = tag_value_as<Vec_Vector3_i16>(it->second, TagKey::Data)) count[g] += v->size();
            }
        }
        for (std::size_t g = 0; g < 3; ++g)
            if (count[g] > 0) period[g] = sum / static_cast<double>(count[g]);
    }
    VX_DEBUG(kTarget, "Reading duration: ({}, {}, {})", option_text(period[0]), option_text(period[1]),
             option_text(period[2]));

    // A period that is not finite would put infinities or NaN into the times, a negative one would
    // run the clock backwards. A zero period is a stream of one sample (its first and last time
    // are one): its readings stand at the clock's start.
    std::array<bool, 3> refused{};
    for (std::size_t g = 0; g < 3; ++g) {
        if (period[g] && !(std::isfinite(*period[g]) && *period[g] >= 0.0)) {
            VX_WARN(kTarget, "Skipping the {} readings: sample period {} is negative or not a finite number",
                    kGroupNames[g], format_f64_debug(*period[g]));
            refused[g] = true;
            period[g].reset();
        }
    }

    // Streams within 0.1 ms of the gyroscope share one period (the largest), so they stay on the
    // gyroscope's clock.
    if (period[0]) {
        const double g = *period[0];
        double shared = g;
        std::array<bool, 3> joins{true, false, false};
        for (std::size_t k = 1; k < 3; ++k) {
            if (period[k] && std::fabs(g - *period[k]) < 0.1) {
                joins[k] = true;
                shared = std::max(shared, *period[k]);
            }
        }
        for (std::size_t k = 0; k < 3; ++k)
            if (joins[k]) period[k] = shared;
    }

    const PlanContext context{orientation ? std::optional<std::string_view>(*orientation) : std::nullopt, is_sony,
                              is_blackbox};

    // First walk: the exact number of readings each group gives, and the refusals, said once per
    // group in file order.
    std::array<std::size_t, 3> count{};
    std::array<bool, 3> has_timed{};
    std::array<bool, 3> warned_scale{}, warned_orientation{};
    for_each_group(samples, refused, [&](std::size_t g, const TagMap& tags) {
        GroupPlan plan;
        switch (plan_group(tags, context, plan)) {
            case PlanResult::NoData: return;
            case PlanResult::BadScale:
                if (!warned_scale[g])
                    VX_WARN(kTarget, "Skipping {} readings with the scale {}", kGroupNames[g], format_f64_debug(plan.scale));
                warned_scale[g] = true;
                return;
            case PlanResult::BadOrientation:
                if (!warned_orientation[g]) VX_WARN(kTarget, "Skipping {} readings: invalid orientation", kGroupNames[g]);
                warned_orientation[g] = true;
                return;
            case PlanResult::Ok: break;
        }
        if (plan.plain) {
            if (period[g]) count[g] += plan.plain->size();
        } else {
            count[g] += plan.timed->size();
            has_timed[g] = true;
        }
    });

    if (auto fast = collect_on_gyro_clock(samples, context, refused, period, count, has_timed, absolute_time))
        return std::move(*fast);
    return collect_general(samples, context, refused, period, count, absolute_time);
}

}  // namespace korvel
