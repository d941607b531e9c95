#pragma once
// Synthetic camera paths for the smoothing tests.

#include <vantorix/core/motion/types.hpp>

#include <Eigen/Geometry>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace vantorix::core::testing {

inline double deg(double rad) { return rad * 180.0 / std::numbers::pi; }
inline double rad(double d) { return d * std::numbers::pi / 180.0; }

inline Quat about_z(double degrees) {
    return Quat(Eigen::AngleAxisd(rad(degrees), Eigen::Vector3d::UnitZ()));
}

// Rotations about Z by the given angles at keys 0, step, 2 step ...
inline QuatMap z_path(const std::vector<double>& degrees, std::int64_t step_us) {
    QuatMap m;
    for (std::size_t i = 0; i < degrees.size(); ++i)
        m.insert_or_assign(static_cast<std::int64_t>(i) * step_us, about_z(degrees[i]));
    return m;
}

// Signed angle about Z of a rotation about Z, in degrees (either sign of the quaternion).
inline double z_angle(const Quat& q) {
    const double s = q.w() < 0 ? -1.0 : 1.0;
    return deg(2.0 * std::atan2(s * q.z(), s * q.w()));
}

inline bool same_rotation(const Quat& a, const Quat& b, double tol) {
    const double d = std::abs(a.x() * b.x() + a.y() * b.y() + a.z() * b.z() + a.w() * b.w());
    return std::abs(1.0 - d) < tol;
}

// A slow pan plus tilt with high-frequency shake of every axis, `n` samples at `rate` Hz.
inline QuatMap shaky_path(std::size_t n, double rate, unsigned seed = 7) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> noise(0.0, 0.6);  // degrees
    QuatMap m;
    m.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double yaw = 20.0 * t + 3.0 * std::sin(2 * std::numbers::pi * 15.0 * t) + noise(gen);
        const double pitch = 5.0 * std::sin(0.5 * t) + 2.0 * std::sin(2 * std::numbers::pi * 23.0 * t) + noise(gen);
        const double roll = 1.5 * std::sin(2 * std::numbers::pi * 31.0 * t) + noise(gen);
        Quat q = Quat(Eigen::AngleAxisd(rad(yaw), Eigen::Vector3d::UnitY())) *
                 Quat(Eigen::AngleAxisd(rad(pitch), Eigen::Vector3d::UnitX())) *
                 Quat(Eigen::AngleAxisd(rad(roll), Eigen::Vector3d::UnitZ()));
        m.insert_or_assign(static_cast<std::int64_t>(std::llround(t * 1e6)), q);
    }
    return m;
}

// Mean squared angle (rad^2) of the second difference of the path: its high-frequency content.
inline double high_frequency_energy(const QuatMap& m) {
    const auto& it = m.items();
    double sum = 0.0;
    for (std::size_t i = 1; i + 1 < it.size(); ++i) {
        const Quat a = it[i - 1].second.conjugate() * it[i].second;
        const Quat b = it[i].second.conjugate() * it[i + 1].second;
        const Quat d = a.conjugate() * b;
        const double ang = 2.0 * std::atan2(d.vec().norm(), std::abs(d.w()));
        sum += ang * ang;
    }
    return sum / static_cast<double>(it.size());
}

}  // namespace vantorix::core::testing
