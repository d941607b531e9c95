#pragma once
// Scalar quaternion arithmetic for the integrators, written out so that the operation order (and
// so every rounding) is the one the filters were tuned with.

#include <vantorix/core/motion/types.hpp>

#include <array>
#include <cmath>

namespace vantorix::core::qmath {

struct Q {
    double w = 1.0, x = 0.0, y = 0.0, z = 0.0;
};
using V3 = std::array<double, 3>;

inline Q mul(const Q& a, const Q& b) {
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}
inline Q conj(const Q& q) { return {q.w, -q.x, -q.y, -q.z}; }
inline double norm(const Q& q) { return std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z); }
inline Q scale(const Q& q, double s) { return {q.w * s, q.x * s, q.y * s, q.z * s}; }
inline Q div(const Q& q, double s) { return {q.w / s, q.x / s, q.y / s, q.z / s}; }
// Divided by its length when that is non-zero and finite.
inline Q normalized_if_usable(const Q& q) {
    const double n = norm(q);
    return (n > 0.0 && std::isfinite(n)) ? div(q, n) : q;
}
inline double norm(const V3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
inline V3 cross(const V3& a, const V3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// The vector part of q ⊗ (v, 0) ⊗ q*.
inline V3 rotate_by_product(const Q& q, const V3& v) {
    const Q r = mul(mul(q, Q{0.0, v[0], v[1], v[2]}), conj(q));
    return {r.x, r.y, r.z};
}
// The map's value: divided by its length.
inline Quat to_quat_normalized(const Q& q) {
    const double n = norm(q);
    return Quat(q.w / n, q.x / n, q.y / n, q.z / n);
}
inline Q from_quat(const Quat& q) { return {q.w(), q.x(), q.y(), q.z()}; }
inline Quat to_quat(const Q& q) { return Quat(q.w, q.x, q.y, q.z); }

inline constexpr double deg_to_rad = 0.017453292519943295;

// Source axes into filter axes: (x, y, z) -> (-y, x, z).
inline V3 to_filter_axes(const std::array<double, 3>& v) { return {-v[1], v[0], v[2]}; }
inline V3 gyro_to_filter(const std::array<double, 3>& g) {
    return {-g[1] * deg_to_rad, g[0] * deg_to_rad, g[2] * deg_to_rad};
}

}  // namespace vantorix::core::qmath
