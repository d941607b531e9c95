#pragma once
// The orientation integrators of the gyro source. Each is a pure function of (samples, duration):
// no state survives a call. Input axes: gyro in deg/s, accelerometer in m/s^2 (as the file
// delivers it), magnetometer in any consistent unit; a source vector (x, y, z) enters the filters
// as (-y, x, z). Output: key = timestamp_ms * 1000 truncated toward zero -> unit quaternion, a
// later sample with the same key replacing the earlier one.

#include <korvel/imu/imu_data.hpp>
#include <vantorix/core/motion/types.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vantorix::core {

// Method 1: quaternion integration with gyro-bias estimation at rest and a gravity correction
// whose gain adapts to how still the camera is.
struct BiasEstimatingIntegrator {
    static QuatMap integrate(std::span<const korvel::IMUData> samples, double duration_ms);
};

// Method 3: gyroscope only, from a quarter turn about the first axis.
struct GyroOnlyIntegrator {
    static QuatMap integrate(std::span<const korvel::IMUData> samples, double duration_ms);
};

// Method 4: as method 3 with a proportional tilt correction from the accelerometer.
struct AccelTiltIntegrator {
    static QuatMap integrate(std::span<const korvel::IMUData> samples, double duration_ms);
};

// Method 5: Mahony's complementary filter, Kp = 0.5, no integral term.
struct PiFeedbackIntegrator {
    static QuatMap integrate(std::span<const korvel::IMUData> samples, double duration_ms);
};

// Method 6: Madgwick's gradient-descent filter, beta = 0.02.
struct GradientDescentIntegrator {
    static QuatMap integrate(std::span<const korvel::IMUData> samples, double duration_ms);
};

// One update step of methods 5 and 6 on q = (w, x, y, z), with vectors already in filter axes
// (gyro in rad/s). Gives the failure message when the sample cannot be used; q is then unchanged.
std::optional<std::string_view> pi_feedback_update(std::array<double, 4>& q, const Vec3& gyro, const Vec3& accl,
                                                   const std::optional<Vec3>& magn, double dt);
std::optional<std::string_view> gradient_descent_update(std::array<double, 4>& q, const Vec3& gyro, const Vec3& accl,
                                                        const std::optional<Vec3>& magn, double dt);

// Method 2: offline VQF (see vqf.hpp).
struct VqfIntegrator {
    static QuatMap integrate(std::span<const korvel::IMUData> samples, double duration_ms);
};

// The integrator of `integration_method` 1..6; none for 0 or an unknown index.
std::optional<QuatMap> integrate_by_method(std::uint64_t method, std::span<const korvel::IMUData> samples,
                                           double duration_ms);

// The sub-integrator of `horizon_lock_integration_method`: 0 bias-estimating, 1 VQF, 2 accel-tilt,
// 3 PI feedback, 4 gradient descent, anything else VQF.
QuatMap integrate_for_horizon_lock(std::int32_t index, std::span<const korvel::IMUData> samples, double duration_ms);

// Slowly pulls camera-supplied orientations toward the integrator's view of the horizon: the
// first entry takes the full correction, later ones follow it by 0.005 per entry.
QuatMap correct_builtin_orientation(std::int32_t index, const QuatMap& camera, const QuatMap* image,
                                    std::span<const korvel::IMUData> samples, double duration_ms);

}  // namespace vantorix::core
