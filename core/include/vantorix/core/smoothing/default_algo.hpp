#pragma once
// "Default": a bidirectional exponential SLERP filter whose blend factor follows the camera's
// smoothed angular velocity (slow: `max_smoothness`, fast: `alpha_0_1s`), followed by a second
// pass weighted by how far the first strayed from the camera path.
//
// The working series are flat vectors indexed by the position of a key in the orientation map:
// every series holds exactly the keys of that map.

#include <vantorix/core/error/core_error.hpp>
#include <vantorix/core/smoothing/smoothing_method.hpp>

#include <expected>
#include <functional>
#include <span>
#include <vector>

namespace vantorix::core {

// 1 - exp(-1 / rate / x): the per-sample blend factor of a time constant x in seconds.
double time_constant_to_alpha(double rate, double time_constant);

// The value of one smoothing parameter at motion key k: the kind's keyframed value at the video
// time k / 1000 + sync offset (the store's `gyro_offsets`), or `constant`; scaled by the video speed
// when that affects smoothing (half the speed change for the two time constants); then `transform`.
double param_value_at_sample(std::int64_t key, KeyframeKind kind, double constant, const KeyframeStore& keyframes,
                             const StabilizationParams& params, const std::function<double(double)>& transform);

// The parameter at every key of `m`, or an empty series when it is the same at every sample
// (not keyframed or provided, and the video speed cannot change it).
std::vector<double> sample_param_map(const QuatMap& m, const KeyframeStore& keyframes,
                                     const StabilizationParams& params, KeyframeKind kind, double constant,
                                     const std::function<double(double)>& transform);

// Blend factors of the passes: a series per key (empty: the default at every key).
struct BlendFactors {
    std::span<const double> slow;  // from `max_smoothness`
    double slow_default = 1.0;
    std::span<const double> fast;  // from `alpha_0_1s`
    double fast_default = 1.0;
};

// First pass: per axis alpha_i = min(1, v_i * fast + (1 - v_i) * slow) (NaN gives 1); without
// `per_axis` a SLERP step with alpha_x, with it a per-axis Euler step. Forward starts at the first
// orientation, backward at the last. `velocity` (and each non-empty series of `alphas`) has one
// entry per key of `m`; any other length is CoreError::InvalidData, logged.
std::expected<QuatMap, CoreError> adaptive_slerp_forward(const QuatMap& m, std::span<const Vec3> velocity,
                                                         const BlendFactors& alphas, bool per_axis);
std::expected<QuatMap, CoreError> adaptive_slerp_backward(const QuatMap& m, std::span<const Vec3> velocity,
                                                          const BlendFactors& alphas, bool per_axis);
// Second pass: as the first with the weight v_i * d_i; `deviation` has one entry per key too.
std::expected<QuatMap, CoreError> weighted_slerp_forward(const QuatMap& m, std::span<const Vec3> velocity,
                                                         std::span<const Vec3> deviation, const BlendFactors& alphas,
                                                         bool per_axis);
std::expected<QuatMap, CoreError> weighted_slerp_backward(const QuatMap& m, std::span<const Vec3> velocity,
                                                          std::span<const Vec3> deviation, const BlendFactors& alphas,
                                                          bool per_axis);

// Unit quaternion of Rz(c) * Ry(b) * Rx(a).
Quat euler_to_quat(double a, double b, double c);

class DefaultAlgo final : public SmoothingMethod {
public:
    double smoothness = 0.5;
    double smoothness_pitch = 0.5;
    double smoothness_yaw = 0.5;
    double smoothness_roll = 0.5;
    double max_smoothness = 1.0;  // seconds
    double alpha_0_1s = 0.1;      // seconds
    bool per_axis = false;
    // No parameter name: always true. Halves the velocity normaliser and runs the second pass.
    bool second_pass = true;
    bool trim_range_only = false;

    std::unique_ptr<SmoothingMethod> clone_boxed() const override;
    std::string get_name() const override;
    nlohmann::ordered_json get_parameters_json() const override;
    nlohmann::ordered_json get_status_json() const override;
    void set_parameter(std::string_view name, double value) override;
    double get_parameter(std::string_view name) const override;
    std::uint64_t get_checksum() const override;
    QuatMap smooth(const QuatMap& quaternions, double duration_ms, const StabilizationParams& params,
                   const KeyframeStore& keyframes) const override;
};

}  // namespace vantorix::core
