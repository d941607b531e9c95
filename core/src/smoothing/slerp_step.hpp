#pragma once
// The SLERP step of the smoothing filters, inline: the passes spend their time in it.

#include "common.hpp"

#include <vantorix/core/motion/types.hpp>

#include <cmath>
#include <limits>
#include <optional>

namespace vantorix::core::detail {

// `smoothing_slerp(a, b, t)` with c = dot4(a, b) already taken.
inline std::optional<Quat> slerp_with_dot(const Quat& a, const Quat& b, double c, double t) {
    if (c >= 1.0) return a;
    const double theta = std::acos(c);
    const double sigma = std::sqrt(1.0 - c * c);
    if (sigma == 0.0 || !(sigma > std::numeric_limits<double>::epsilon())) return std::nullopt;
    const double wa = std::sin((1.0 - t) * theta) / sigma;
    const double wb = std::sin(t * theta) / sigma;
    return Quat(wa * a.w() + wb * b.w(), wa * a.x() + wb * b.x(), wa * a.y() + wb * b.y(), wa * a.z() + wb * b.z());
}

// `slerp_toward(state, q, alpha)`. The dot product with -q is exactly minus the one with q (every
// product and sum only changes sign), so it is taken once.
inline void slerp_step(Quat& state, const Quat& q, double alpha) {
    const double d = dot4(state, q);
    const auto r = d < 0.0 ? slerp_with_dot(state, Quat(-q.w(), -q.x(), -q.y(), -q.z()), -d, alpha)
                           : slerp_with_dot(state, q, d, alpha);
    if (r) state = *r;
}

}  // namespace vantorix::core::detail
