#pragma once
// The SLERP of the smoothing methods and the fill of the orientation map outside the trim ranges.

#include <vantorix/core/motion/types.hpp>

#include <optional>
#include <utility>
#include <vector>

namespace vantorix::core {

// Spherical interpolation of two unit quaternions as four-vectors, not renormalised: `a` when
// their dot product is >= 1, nothing when sqrt(1 - dot^2) is not above the double epsilon (the
// ambiguous case, which callers avoid by negating `b` when the dot product is negative).
std::optional<Quat> smoothing_slerp(const Quat& a, const Quat& b, double t);

// One step toward q: SLERP(state, ±q, alpha) with q negated when its dot product with the state
// is negative. A step that meets the ambiguous case (non-unit or non-finite input) keeps the state.
void slerp_toward(Quat& state, const Quat& q, double alpha);

// With `trim_range_only` and at least one range, a new map with the keys of `q` in which samples
// outside the ranges hold (or interpolate between) the orientations at the ranges' edges; the
// ranges are (start, end) fractions of `duration_ms`. Otherwise `q` itself. `storage` holds the
// new map when one is made.
const QuatMap& fill_outside_trim_ranges(const QuatMap& q, double duration_ms, bool trim_range_only,
                                        const std::vector<std::pair<double, double>>& trim_ranges,
                                        QuatMap& storage);

}  // namespace vantorix::core
