// Video-speed time remap.

#include <vantorix/core/stabilization/stabilization_params.hpp>

#include <korvel/util/numeric.hpp>

#include <algorithm>
#include <iterator>
#include <limits>

namespace vantorix::core {

namespace {

std::int64_t nearest(double x) { return korvel::round_saturating<std::int64_t>(x); }

// a - b as f64, exact whenever the difference fits in 64 bits, never overflowing when it does not.
double difference(std::int64_t a, std::int64_t b) {
    std::int64_t d;
    if (!__builtin_sub_overflow(a, b, &d)) return static_cast<double>(d);
    return static_cast<double>(a) - static_cast<double>(b);
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return r;
}

}  // namespace

void build_speed_remap(StabilizationParams& params, const KeyframeStore& keyframes, bool invert_speed,
                       bool keyed_by_source_time) {
    const bool animated = keyframes.is_keyframed_or_provided(KeyframeKind::VideoSpeed);
    const double s0 = params.video_speed;
    if (!animated && s0 == 1.0) return;

    // Frame numbers are 32-bit signed in the time formula, as the project files assume.
    const auto time_of = [&](std::uint64_t i) {
        return static_cast<double>(static_cast<std::int32_t>(static_cast<std::uint32_t>(i))) * 1000.0 / params.fps;
    };
    const auto speed_at = [&](double t) {
        const double s = animated ? keyframes.value_at_timestamp(KeyframeKind::VideoSpeed, t).value_or(s0) : s0;
        return invert_speed ? 1.0 / s : s;
    };
    const std::uint64_t n = std::min(params.frame_count, kMaxFrameCount);
    // A speed of 1 everywhere maps every time to itself: no map, and no node per frame for it.
    bool identity = true;
    for (std::uint64_t i = 0; i < n && identity; ++i) identity = speed_at(time_of(i)) == 1.0;
    if (identity && n > 0) {
        params.speed_remap.reset();
        return;
    }

    std::map<std::int64_t, std::int64_t> remap;
    double sum = 0.0;
    double prev = 0.0;
    for (std::uint64_t i = 0; i < n; ++i) {
        const double t = time_of(i);
        const double s = speed_at(t);
        sum += (t - prev) / s;
        const std::int64_t source_us = nearest(t * 1000.0);
        const std::int64_t output_us = nearest(sum * 1000.0);
        if (keyed_by_source_time)
            remap.insert_or_assign(source_us, output_us);
        else
            remap.insert_or_assign(output_us, source_us);
        prev = t;
    }
    params.speed_remap = std::move(remap);
}

std::int64_t remap_timestamp(const StabilizationParams& params, std::int64_t timestamp_us) {
    if (!params.speed_remap || params.speed_remap->empty()) return timestamp_us;
    const auto& map = *params.speed_remap;
    if (map.size() == 1) return map.begin()->second;
    const std::int64_t first = map.begin()->first;
    const std::int64_t last = map.rbegin()->first;
    std::int64_t lookup = std::min(timestamp_us, saturating_add(last, -1));
    lookup = std::max(lookup, saturating_add(first, 1));
    auto hi = map.lower_bound(lookup);
    if (hi != map.end() && hi->first == lookup) return hi->second;
    // With at least two keys and lookup strictly inside (first, last], both neighbours exist.
    auto lo = std::prev(hi);
    const double f = difference(timestamp_us, lo->first) / difference(hi->first, lo->first);
    const double va = static_cast<double>(lo->second);
    const double vb = static_cast<double>(hi->second);
    return nearest((vb - va) * f + va);
}

}  // namespace vantorix::core
