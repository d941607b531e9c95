/*
 * Replaces orientations outside the trim ranges with ones derived from the samples at the range
 * edges, and supplies the slerp helpers used for that. Samples before the first range hold its
 * first sample, gaps are interpolated, and samples after the last range hold its last one.
 */
#include "vantorix/core/smoothing/trim_range.hpp"

#include "common.hpp"
#include "slerp_step.hpp"

#include <korvel/util/numeric.hpp>

#include <cmath>
#include <limits>

namespace vantorix::core {

namespace {

// (a - b) as a double without signed overflow.
double key_difference(std::int64_t a, std::int64_t b) {
    // Widening before subtracting matters when the keys lie near opposite ends of the 64-bit
    // range.
    return static_cast<double>(static_cast<__int128>(a) - static_cast<__int128>(b));
}

}  // namespace

// Returns nothing when the inputs are opposite (dot product about -1), as the arc then has no
// unique direction. Unlike slerp_toward(), it does not flip b to take the shorter way.
std::optional<Quat> smoothing_slerp(const Quat& a, const Quat& b, double t) {
    return detail::slerp_with_dot(a, b, detail::dot4(a, b), t);
}

void slerp_toward(Quat& state, const Quat& q, double alpha) { detail::slerp_step(state, q, alpha); }

const QuatMap& fill_outside_trim_ranges(const QuatMap& q, double duration_ms, bool trim_range_only,
                                        const std::vector<std::pair<double, double>>& trim_ranges,
                                        QuatMap& storage) {
    // The result refers to either q or storage, so both must outlive its use.
    if (!trim_range_only || trim_ranges.empty()) return q;

    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    ranges.reserve(trim_ranges.size());
    // Ranges are fractions of the duration and keys are microseconds: 0.25 of 8000 ms becomes
    // 2000000. The scan below only moves forward, so ranges must be in ascending order.
    for (const auto& [start, end] : trim_ranges)
        ranges.emplace_back(korvel::round_saturating<std::int64_t>(start * duration_ms * 1000.0),
                            korvel::round_saturating<std::int64_t>(end * duration_ms * 1000.0));

    storage = q;
    using It = QuatMap::const_iterator;
    const It none = q.end();
    // First sample of q at or after key; last sample strictly before key.
    auto first_at_or_after = [&](std::int64_t key) { return q.lower_bound(key); };
    auto last_before = [&](std::int64_t key) {
        auto it = q.lower_bound(key);
        return it == q.begin() ? none : std::prev(it);
    };

    std::size_t current = 0;
    std::int64_t s = ranges[0].first, e = ranges[0].second;
    // With prev equal to next, samples before the first range take a single held orientation.
    It prev = first_at_or_after(s), next = prev;
    bool advancing = true;

    auto src = q.begin();
    for (auto& [k, orientation] : storage) {
        // A loop, because one step between samples can pass a whole range that contains none.
        while (advancing && k > e) {
            if (current + 1 < ranges.size()) {
                ++current;
                s = ranges[current].first;
                e = ranges[current].second;
                // Iterators point into q, not storage, so replaced orientations never feed later
                // ones.
                prev = src;  // this entry, as it is in q
                next = first_at_or_after(s);
            } else {
                prev = next = last_before(ranges.back().second);
                s = e = std::numeric_limits<std::int64_t>::max();
                advancing = false;
            }
        }
        if (!(s <= k && k <= e) && prev != none && next != none) {
            // With prev at 100, next at 300 and k at 150, f is 0.25.
            const double f = key_difference(k, prev->first) / key_difference(next->first, prev->first);
            if (next->first == prev->first || f == 0.0) {
                orientation = prev->second;
            } else {
                orientation = prev->second;
                slerp_toward(orientation, next->second, f);
            }
        }
        ++src;
    }
    return storage;
}

}  // namespace vantorix::core
