// Mahony's and Madgwick's attitude filters (methods 5 and 6), sharing one sample loop.

#include <vantorix/core/motion/imu_integration/integrators.hpp>

#include <vantorix/platform/log.hpp>

#include "quat_math.hpp"

#include <cmath>
#include <optional>
#include <string_view>

namespace vantorix::core {
using namespace qmath;

namespace {

// Fuses gyro, accelerometer and optional magnetometer readings into a quaternion, one sample at a
// time. run_ahrs converts a sample to filter axes, passes it with the step length in seconds to an
// update function, and stores the new orientation under the sample's timestamp. The two update
// functions keep no state of their own: what carries over between samples is the quaternion they
// change in place, so samples must come in time order. The exported single-step functions run the
// same updates on a caller's array through update_wxyz.
constexpr std::string_view kTarget = "vantorix_core::imu_integration";

// An empty failure means that q was advanced. The view points at a string literal, so it stays
// valid after the update returns.
struct Update {
    std::optional<std::string_view> failure;  // the message when the sample cannot be used
};

Update mahony(Q& q, const V3& g, V3 a, const std::optional<V3>& mag, double dt) {
    const double an = norm(a);
    // Written as a negated comparison so that a NaN norm is refused along with zero. Nothing has
    // been written to q yet, so a refused sample leaves the orientation as it was.
    if (!(an > 0.0)) return {"Accelerometer norm divided by zero."};
    a = {a[0] / an, a[1] / an, a[2] / an};
    V3 m{};
    if (mag) {
        const double mn = norm(*mag);
        if (!(mn > 0.0)) return {"Magnetometer norm divided by zero."};
        m = {(*mag)[0] / mn, (*mag)[1] / mn, (*mag)[2] / mn};
    }
    const double w = q.w, x = q.x, y = q.y, z = q.z;
    // World up in body axes, the third row of q's rotation matrix. Its cross product with the
    // measured direction vanishes when the two agree; otherwise it gives the axis of the tilt
    // error, with the sine of the angle as its length.
    const V3 v = {2.0 * (x * z - w * y), 2.0 * (w * x + y * z), w * w - x * x - y * y + z * z};
    V3 e = cross(a, v);
    if (mag) {
        const V3 h = rotate_by_product(q, m);
        const double bx = std::sqrt(h[0] * h[0] + h[1] * h[1]);
        const double bz = h[2];
        // The reference field keeps only its horizontal strength bx and vertical part bz, so it
        // lies in the world x-z plane. u is that reference turned back into body axes, and its
        // mismatch with m is what corrects the heading.
        const V3 u = {2.0 * bx * (0.5 - y * y - z * z) + 2.0 * bz * (x * z - w * y),
                      2.0 * bx * (x * y - w * z) + 2.0 * bz * (w * x + y * z),
                      2.0 * bx * (w * y + x * z) + 2.0 * bz * (0.5 - x * x - y * y)};
        const V3 em = cross(m, u);
        for (int i = 0; i < 3; ++i) e[i] = e[i] + em[i];
    }
    // The error acts as an extra turn rate with gain 0.5: an error of 0.1 adds 0.05 rad/s. It is
    // purely proportional, as no sum of past errors is kept.
    const Q gp{0.0, g[0] + 0.5 * e[0], g[1] + 0.5 * e[1], g[2] + 0.5 * e[2]};
    const Q qd = mul(q, gp);
    const Q next{q.w + dt * 0.5 * qd.w, q.x + dt * 0.5 * qd.x, q.y + dt * 0.5 * qd.y, q.z + dt * 0.5 * qd.z};
    q = normalized_if_usable(next);
    return {};
}

Update madgwick(Q& q, const V3& g, V3 a, const std::optional<V3>& mag, double dt) {
    const double an = norm(a);
    if (!(an > 0.0)) return {mag ? "Accelerometer norm divided by zero." : "Accelerator norm divided by zero."};
    a = {a[0] / an, a[1] / an, a[2] / an};
    const double w = q.w, x = q.x, y = q.y, z = q.z;
    // s = J^T f over the rows in use.
    double s[4] = {0.0, 0.0, 0.0, 0.0};
    // Adds one residual f, weighted by its derivatives with respect to w, x, y and z, so the
    // Jacobian never has to be stored.
    auto add_row = [&](double f, double j0, double j1, double j2, double j3) {
        s[0] += j0 * f;
        s[1] += j1 * f;
        s[2] += j2 * f;
        s[3] += j3 * f;
    };
    if (mag) {
        const double mn = norm(*mag);
        if (!(mn > 0.0)) return {"Magnetometer norm divided by zero."};
        const V3 m = {(*mag)[0] / mn, (*mag)[1] / mn, (*mag)[2] / mn};
        const V3 h = rotate_by_product(q, m);
        const double bx = std::sqrt(h[0] * h[0] + h[1] * h[1]);
        const double bz = h[2];
        add_row(2.0 * (x * z - w * y) - a[0], -2.0 * y, 2.0 * z, -2.0 * w, 2.0 * x);
        add_row(2.0 * (w * x + y * z) - a[1], 2.0 * x, 2.0 * w, 2.0 * z, 2.0 * y);
        add_row(2.0 * (0.5 - x * x - y * y) - a[2], 0.0, -4.0 * x, -4.0 * y, 0.0);
        add_row(2.0 * bx * (0.5 - y * y - z * z) + 2.0 * bz * (x * z - w * y) - m[0], -2.0 * bz * y, 2.0 * bz * z,
                -4.0 * bx * y - 2.0 * bz * w, -4.0 * bx * z + 2.0 * bz * x);
        add_row(2.0 * bx * (x * y - w * z) + 2.0 * bz * (w * x + y * z) - m[1], -2.0 * bx * z + 2.0 * bz * x,
                2.0 * bx * y + 2.0 * bz * w, 2.0 * bx * x + 2.0 * bz * z, -2.0 * bx * w + 2.0 * bz * y);
        add_row(2.0 * bx * (w * y + x * z) + 2.0 * bz * (0.5 - x * x - y * y) - m[2], 2.0 * bx * y,
                2.0 * bx * z - 4.0 * bz * x, 2.0 * bx * w - 4.0 * bz * y, 2.0 * bx * x);
    } else {
        add_row(2.0 * (x * z - w * y) - a[0], -2.0 * y, 2.0 * z, -2.0 * w, 2.0 * x);
        add_row(2.0 * (w * x + y * z) - a[1], 2.0 * x, 2.0 * w, 2.0 * z, 2.0 * y);
        add_row(2.0 * (0.5 - x * x - y * y) - a[2], 0.0, -4.0 * x, -4.0 * y, 0.0);
    }
    const Q rate = mul(q, Q{0.0, g[0], g[1], g[2]});
    Q qdot{0.5 * rate.w, 0.5 * rate.x, 0.5 * rate.y, 0.5 * rate.z};
    const double sn = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2] + s[3] * s[3]);
    // A residual of exactly zero has no direction: leave the gradient term out.
    if (sn > 0.0) {
        // Dividing by sn leaves only the gradient's direction, so the correction has a fixed size
        // of 0.02 per second however large the residual is. With dt = 0.005 it shifts q by 0.0001
        // before normalising.
        qdot.w = qdot.w - 0.02 * (s[0] / sn);
        qdot.x = qdot.x - 0.02 * (s[1] / sn);
        qdot.y = qdot.y - 0.02 * (s[2] / sn);
        qdot.z = qdot.z - 0.02 * (s[3] / sn);
    }
    const Q next{q.w + dt * qdot.w, q.x + dt * qdot.x, q.y + dt * qdot.y, q.z + dt * qdot.z};
    q = normalized_if_usable(next);
    return {};
}

template <typename UpdateFn>
QuatMap run_ahrs(std::span<const korvel::IMUData> samples, double duration_ms, UpdateFn update) {
    QuatMap out;
    if (samples.empty()) return out;
    out.reserve(samples.size());
    // Starts one average interval before the first sample so that it gets a step too: 200 samples
    // over 1000 ms put this 5 ms earlier, which makes the first dt 0.005 s.
    double prev_ts = samples[0].timestamp_ms - duration_ms / static_cast<double>(samples.size());
    Q q{0.7071067811865476, 0.7071067811865475, 0.0, 0.0};
    for (const auto& s : samples) {
        // Skipping before prev_ts moves makes the next usable sample's dt span the gap.
        if (!s.gyro) continue;
        const double dt = (s.timestamp_ms - prev_ts) / 1000.0;
        prev_ts = s.timestamp_ms;
        const V3 g = gyro_to_filter(*s.gyro);
        std::array<double, 3> src = s.accl ? *s.accl : std::array<double, 3>{0.0, 0.0, 0.0};
        // Lets a missing or all-zero reading pass the norm check. The 1e-7 on source x lands on
        // filter y and is normalised to (0, 1, 0) in the update.
        if (src[0] == 0.0 && src[1] == 0.0 && src[2] == 0.0) src[0] = src[0] + 1e-7;
        const V3 a = to_filter_axes(src);
        const std::optional<V3> m = s.magn ? std::optional<V3>(to_filter_axes(*s.magn)) : std::nullopt;
        const Update r = update(q, g, a, m, dt);
        if (r.failure) {
            // The logged values are in filter axes, with the gyro in rad/s, so they differ from
            // the raw sample.
            if (m)
                VX_WARN(kTarget, "Invalid data! {} Gyro: [{}, {}, {}] Accel: [{}, {}, {}] Magn: [{}, {}, {}]",
                        *r.failure, g[0], g[1], g[2], a[0], a[1], a[2], (*m)[0], (*m)[1], (*m)[2]);
            else
                VX_WARN(kTarget, "Invalid data! {} Gyro: [{}, {}, {}] Accel: [{}, {}, {}]", *r.failure, g[0], g[1],
                        g[2], a[0], a[1], a[2]);
            // prev_ts has already moved, so the refused sample's interval is not made up later,
            // and the map gets no entry for it.
            continue;
        }
        out.insert_or_assign(key_truncated(s.timestamp_ms), to_quat(q));
    }
    return out;
}

template <typename F>
std::optional<std::string_view> update_wxyz(F f, std::array<double, 4>& q4, const Vec3& g, const Vec3& a,
                                            const std::optional<Vec3>& m, double dt) {
    // The array is ordered w, x, y, z. The filter works on a copy, which is written back only on
    // success.
    Q q{q4[0], q4[1], q4[2], q4[3]};
    const Update r = f(q, g, a, m, dt);
    if (!r.failure) q4 = {q.w, q.x, q.y, q.z};
    return r.failure;
}

}  // namespace

std::optional<std::string_view> pi_feedback_update(std::array<double, 4>& q, const Vec3& gyro, const Vec3& accl,
                                                   const std::optional<Vec3>& magn, double dt) {
    return update_wxyz(mahony, q, gyro, accl, magn, dt);
}

std::optional<std::string_view> gradient_descent_update(std::array<double, 4>& q, const Vec3& gyro, const Vec3& accl,
                                                        const std::optional<Vec3>& magn, double dt) {
    return update_wxyz(madgwick, q, gyro, accl, magn, dt);
}

QuatMap PiFeedbackIntegrator::integrate(std::span<const korvel::IMUData> samples, double duration_ms) {
    return run_ahrs(samples, duration_ms, mahony);
}

QuatMap GradientDescentIntegrator::integrate(std::span<const korvel::IMUData> samples, double duration_ms) {
    return run_ahrs(samples, duration_ms, madgwick);
}

}  // namespace vantorix::core
