#include "vantorix/core/smoothing/default_algo.hpp"

#include "checksum.hpp"
#include "common.hpp"
#include "exact_recurrence.hpp"
#include "slerp_step.hpp"

#include <vantorix/core/smoothing/trim_range.hpp>
#include <vantorix/platform/log.hpp>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <cmath>
#include <expected>
#include <type_traits>

namespace vantorix::core {

namespace {

constexpr std::string_view kTarget = "vantorix_core::smoothing::default_algo";
constexpr double kRadToDeg = 57.29577951308232;

// Checking "Per axis" swaps the single smoothness slider for the three per-axis ones.
constexpr const char* kPerAxisQml = R"(Connections {
    function onCheckedChanged() {
        const checked = root.getParamElement('per_axis').checked;
        root.getParamElement('smoothness-label').visible = !checked;
        root.getParamElement('smoothness_pitch-label').visible = checked;
        root.getParamElement('smoothness_yaw-label').visible = checked;
        root.getParamElement('smoothness_roll-label').visible = checked;
    }
})";

Quat conj(const Quat& q) { return q.conjugate(); }

Vec3 abs_euler(const Quat& r) {
    const Vec3 e = quat_to_euler(r);
    return {std::abs(e[0]), std::abs(e[1]), std::abs(e[2])};
}

double slow_at(const BlendFactors& a, std::size_t i) { return a.slow.empty() ? a.slow_default : a.slow[i]; }
double fast_at(const BlendFactors& a, std::size_t i) { return a.fast.empty() ? a.fast_default : a.fast[i]; }

// f(i) for every i in [0, n), on the worker threads: for loops whose steps are independent.
template <typename F>
void for_each_index(std::size_t n, F&& f) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4096), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) f(i);
    });
}

// A pass's blend factor at sample i: one for the SLERP step, one per axis for the Euler step.
// Per axis alpha = min(1, w * fast + (1 - w) * slow), where the weight w is the velocity, times the
// deviation when `deviation` is not empty. Taken inside the pass, where it does not wait for the
// pass's state: a series of them made beforehand only costs memory.
template <bool PerAxis>
auto blend_factor(std::span<const Vec3> velocity, std::span<const Vec3> deviation, const BlendFactors& factors,
                  std::size_t i) {
    const double slow = slow_at(factors, i), fast = fast_at(factors, i);
    auto alpha = [&](int a) {
        const double w = deviation.empty() ? velocity[i][a] : velocity[i][a] * deviation[i][a];
        return detail::cap_at_one(w * fast + (1.0 - w) * slow);
    };
    if constexpr (PerAxis)
        return Vec3{alpha(0), alpha(1), alpha(2)};
    else
        return alpha(0);
}

// The state after one step toward q: a SLERP by alpha, or an Euler step by alpha per axis.
Quat blend_step(const Quat& state, const Quat& q, double alpha) {
    Quat s = state;
    detail::slerp_step(s, q, alpha);
    return s;
}
Quat blend_step(const Quat& state, const Quat& q, const Vec3& alpha) {
    const Vec3 e = quat_to_euler(conj(state) * q);
    return state * euler_to_quat(alpha[0] * e[0], alpha[1] * e[1], alpha[2] * e[2]);
}

// Steps an exponential filter with the factor b runs before its state is expected to carry
// nothing of where it started: 50 e-folds (2^-53 is 37 of them). 0 (run on one thread) when b is
// not in (0, 1), where the filter need not forget at all.
std::size_t warmup_for(double b) {
    if (!(b > 0.0 && b < 1.0)) return 0;
    const double steps = std::ceil(50.0 / b);
    return steps < 1e12 ? static_cast<std::size_t>(steps) : 0;
}

// One pass: the state starts at the first input (forward) or the last (backward) and steps toward
// every input in turn; out(i) is the state after input i (it may be in(i) itself: a step reads its
// input before it writes). Sequential: unlike the series filters, two SLERP runs from different
// states draw together only to within a few units in the last place and then keep apart by their
// own rounding (measured: an hour at 1 kHz in blocks of 450 000 samples warmed up over 50 e-folds
// almost never met), so blocks run as in `run_exact_recurrence` would each be run twice.
template <bool PerAxis, typename In, typename Out>
void run_pass(std::span<const Vec3> velocity, std::span<const Vec3> deviation, const BlendFactors& factors, In&& in,
              Out&& out, bool ascending) {
    const std::size_t n = velocity.size();
    if (n == 0) return;
    Quat s = in(ascending ? 0 : n - 1);
    auto step = [&](std::size_t i) {
        s = blend_step(s, in(i), blend_factor<PerAxis>(velocity, deviation, factors, i));
        out(i) = s;
    };
    if (ascending)
        for (std::size_t i = 0; i < n; ++i) step(i);
    else
        for (std::size_t i = n; i-- > 0;) step(i);
}

// A pass on a copy of `m`; a series of another length than `m` is an error.
template <bool Second>
std::expected<QuatMap, CoreError> pass_on_copy(const QuatMap& m, std::span<const Vec3> velocity,
                                               std::span<const Vec3> deviation, const BlendFactors& alphas,
                                               bool per_axis, bool ascending) {
    const std::size_t n = m.size();
    if (velocity.size() != n || (Second && deviation.size() != n) ||
        (!alphas.slow.empty() && alphas.slow.size() != n) || (!alphas.fast.empty() && alphas.fast.size() != n)) {
        VX_ERROR(kTarget, "A smoothing pass over {} orientations was given a series of another length", m.size());
        return std::unexpected(CoreError(CoreError::InvalidData{}));
    }
    QuatMap out = m;
    const auto& items = m.items();
    auto in = [&](std::size_t i) -> const Quat& { return items[i].second; };
    auto to = [&, it = out.begin()](std::size_t i) -> Quat& { return it[static_cast<std::ptrdiff_t>(i)].second; };
    const std::span<const Vec3> weights = Second ? deviation : std::span<const Vec3>{};
    if (per_axis)
        run_pass<true>(velocity, weights, alphas, in, to, ascending);
    else
        run_pass<false>(velocity, weights, alphas, in, to, ascending);
    return out;
}

// Forward then backward exponential filter of the first `axes` components with the constant
// factor b; the backward sweep continues with the forward state and skips the last sample. The
// components do not mix, so each runs on its own thread, and each sweep in blocks on several with
// the one-thread bits. Measured on an hour: the blocks meet within their warm-up, but where a
// series stays at zero, which keeps a subnormal remainder of the exact run alive; such a block is
// run again, which this cheap step affords.
void smooth_series(std::vector<Vec3>& v, double b, int axes) {
    const std::size_t n = v.size();
    if (n == 0) return;
    const std::size_t warmup = warmup_for(b);
    tbb::parallel_for(0, axes, [&](int a) {
        std::vector<double> forward(n);
        forward[0] = v[0][a];
        detail::run_exact_recurrence(
            detail::Sweep{1, n - 1, true}, v[0][a],
            [&](double u, std::size_t i) { return u * (1.0 - b) + v[i][a] * b; },
            [&](std::size_t i) { return v[i][a]; }, [&](std::size_t i) -> double& { return forward[i]; }, warmup);
        v[n - 1][a] = forward[n - 1];
        if (n < 2) return;
        detail::run_exact_recurrence(
            detail::Sweep{n - 2, n - 1, false}, forward[n - 1],
            [&](double u, std::size_t i) { return u * (1.0 - b) + forward[i] * b; },
            [&](std::size_t i) { return forward[i]; }, [&](std::size_t i) -> double& { return v[i][a]; }, warmup);
    });
}

// Largest value of each component, from 0; a NaN never replaces it.
Vec3 component_max(const std::vector<Vec3>& v) {
    Vec3 m{0.0, 0.0, 0.0};
    for (const auto& e : v)
        for (int a = 0; a < 3; ++a)
            if (e[a] > m[a]) m[a] = e[a];
    return m;
}

nlohmann::ordered_json smoothness_descriptor(const char* name, const char* description, double value,
                                             const char* keyframe) {
    nlohmann::ordered_json d = nlohmann::ordered_json::object();
    d["name"] = name;
    d["description"] = description;
    d["type"] = "SliderWithField";
    d["from"] = 0.001;
    d["to"] = 1.0;
    d["value"] = detail::descriptor_value(value);
    d["default"] = 0.5;
    d["unit"] = "";
    d["precision"] = 3;
    d["keyframe"] = keyframe;
    return d;
}

nlohmann::ordered_json time_constant_descriptor(const char* name, const char* description, double from, double to,
                                                double value, double def, const char* keyframe) {
    nlohmann::ordered_json d = nlohmann::ordered_json::object();
    d["name"] = name;
    d["description"] = description;
    d["advanced"] = true;
    d["type"] = "SliderWithField";
    d["from"] = from;
    d["to"] = to;
    d["value"] = detail::descriptor_value(value);
    d["default"] = def;
    d["precision"] = 3;
    d["unit"] = "s";
    d["keyframe"] = keyframe;
    return d;
}

}  // namespace

double time_constant_to_alpha(double rate, double time_constant) { return 1.0 - std::exp(-1.0 / rate / time_constant); }

Quat euler_to_quat(double a, double b, double c) {
    const double sa = std::sin(a / 2.0), ca = std::cos(a / 2.0);
    const double sb = std::sin(b / 2.0), cb = std::cos(b / 2.0);
    const double sc = std::sin(c / 2.0), cc = std::cos(c / 2.0);
    return Quat(ca * cb * cc + sa * sb * sc,  // w
                sa * cb * cc - ca * sb * sc,  // x
                ca * sb * cc + sa * cb * sc,  // y
                ca * cb * sc - sa * sb * cc);  // z
}

double param_value_at_sample(std::int64_t key, KeyframeKind kind, double constant, const KeyframeStore& keyframes,
                             const StabilizationParams& params, const std::function<double(double)>& transform) {
    const double t = detail::video_time_of_key(keyframes, key);
    double v = keyframes.value_at_timestamp(kind, t).value_or(constant);
    if (params.video_speed_affects_smoothing) {
        double s = keyframes.value_at_timestamp(KeyframeKind::VideoSpeed, t).value_or(params.video_speed);
        if (kind == KeyframeKind::SmoothingParamTimeConstant || kind == KeyframeKind::SmoothingParamTimeConstant2)
            s = (s - 1.0) * 0.5 + 1.0;
        v *= s;
    }
    return transform(v);
}

std::vector<double> sample_param_map(const QuatMap& m, const KeyframeStore& keyframes,
                                     const StabilizationParams& params, KeyframeKind kind, double constant,
                                     const std::function<double(double)>& transform) {
    std::vector<double> out;
    if (!detail::param_varies(keyframes, params, kind)) return out;
    out.reserve(m.size());
    for (const auto& [k, q] : m) out.push_back(param_value_at_sample(k, kind, constant, keyframes, params, transform));
    return out;
}

std::expected<QuatMap, CoreError> adaptive_slerp_forward(const QuatMap& m, std::span<const Vec3> velocity,
                                                         const BlendFactors& alphas, bool per_axis) {
    return pass_on_copy<false>(m, velocity, {}, alphas, per_axis, true);
}
std::expected<QuatMap, CoreError> adaptive_slerp_backward(const QuatMap& m, std::span<const Vec3> velocity,
                                                          const BlendFactors& alphas, bool per_axis) {
    return pass_on_copy<false>(m, velocity, {}, alphas, per_axis, false);
}
std::expected<QuatMap, CoreError> weighted_slerp_forward(const QuatMap& m, std::span<const Vec3> velocity,
                                                         std::span<const Vec3> deviation, const BlendFactors& alphas,
                                                         bool per_axis) {
    return pass_on_copy<true>(m, velocity, deviation, alphas, per_axis, true);
}
std::expected<QuatMap, CoreError> weighted_slerp_backward(const QuatMap& m, std::span<const Vec3> velocity,
                                                          std::span<const Vec3> deviation, const BlendFactors& alphas,
                                                          bool per_axis) {
    return pass_on_copy<true>(m, velocity, deviation, alphas, per_axis, false);
}

std::unique_ptr<SmoothingMethod> DefaultAlgo::clone_boxed() const { return std::make_unique<DefaultAlgo>(*this); }
std::string DefaultAlgo::get_name() const { return "Default"; }

nlohmann::ordered_json DefaultAlgo::get_parameters_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    out.push_back(smoothness_descriptor("smoothness", "Smoothness", smoothness, "SmoothingParamSmoothness"));
    out.push_back(smoothness_descriptor("smoothness_pitch", "Pitch smoothness", smoothness_pitch, "SmoothingParamPitch"));
    out.push_back(smoothness_descriptor("smoothness_yaw", "Yaw smoothness", smoothness_yaw, "SmoothingParamYaw"));
    out.push_back(smoothness_descriptor("smoothness_roll", "Roll smoothness", smoothness_roll, "SmoothingParamRoll"));
    auto per_axis_d = detail::checkbox_descriptor("per_axis", "Per axis", per_axis);
    per_axis_d["custom_qml"] = kPerAxisQml;
    out.push_back(std::move(per_axis_d));
    out.push_back(detail::checkbox_descriptor("trim_range_only", "Only within trim range", trim_range_only));
    out.push_back(time_constant_descriptor("max_smoothness", "Max smoothness", 0.1, 5.0, max_smoothness, 1.0,
                                           "SmoothingParamTimeConstant"));
    out.push_back(time_constant_descriptor("alpha_0_1s", "Max smoothness at high velocity", 0.01, 1.0, alpha_0_1s, 0.1,
                                           "SmoothingParamTimeConstant2"));
    return out;
}

nlohmann::ordered_json DefaultAlgo::get_status_json() const { return nlohmann::ordered_json::array(); }

void DefaultAlgo::set_parameter(std::string_view name, double value) {
    if (name == "smoothness") smoothness = value;
    else if (name == "smoothness_pitch") smoothness_pitch = value;
    else if (name == "smoothness_yaw") smoothness_yaw = value;
    else if (name == "smoothness_roll") smoothness_roll = value;
    else if (name == "per_axis") per_axis = value > 0.1;
    else if (name == "trim_range_only") trim_range_only = value > 0.1;
    else if (name == "max_smoothness") max_smoothness = value;
    else if (name == "alpha_0_1s") alpha_0_1s = value;
    else VX_ERROR(kTarget, "Invalid parameter name: {}", name);
}

double DefaultAlgo::get_parameter(std::string_view name) const {
    if (name == "smoothness") return smoothness;
    if (name == "smoothness_pitch") return smoothness_pitch;
    if (name == "smoothness_yaw") return smoothness_yaw;
    if (name == "smoothness_roll") return smoothness_roll;
    if (name == "per_axis") return per_axis ? 1.0 : 0.0;
    if (name == "trim_range_only") return trim_range_only ? 1.0 : 0.0;
    if (name == "max_smoothness") return max_smoothness;
    if (name == "alpha_0_1s") return alpha_0_1s;
    return 0.0;
}

std::uint64_t DefaultAlgo::get_checksum() const {
    detail::ChecksumBytes bytes;
    bytes.add(smoothness);
    bytes.add(smoothness_pitch);
    bytes.add(smoothness_yaw);
    bytes.add(smoothness_roll);
    bytes.add(max_smoothness);
    bytes.add(alpha_0_1s);
    bytes.add(per_axis);
    bytes.add(second_pass);
    return bytes.hash();
}

namespace {

// The two passes of `DefaultAlgo::smooth` over `m`, from the normalised velocity.
template <bool PerAxis>
QuatMap smooth_passes(const QuatMap& m, std::span<const Vec3> velocity, const BlendFactors& alphas, double b0,
                      bool second_pass) {
    constexpr int axes = PerAxis ? 3 : 1;
    const std::size_t n = m.size();
    const auto& items = m.items();
    // The passes run on one working copy: the first forward from `m` into it and backward in place
    // (S1); after the deviation weights are taken from S1, the second pass forward and backward
    // in place.
    QuatMap work = m;
    auto raw = [&](std::size_t i) -> const Quat& { return items[i].second; };
    auto at_work = [&, it = work.begin()](std::size_t i) -> Quat& { return it[static_cast<std::ptrdiff_t>(i)].second; };
    run_pass<PerAxis>(velocity, {}, alphas, raw, at_work, true);
    run_pass<PerAxis>(velocity, {}, alphas, at_work, at_work, false);
    if (!second_pass) return work;

    // How far the first pass strayed from the camera path, relative to the clip's largest stray.
    std::vector<Vec3> deviation(n);
    for_each_index(n, [&](std::size_t i) {
        const Quat r = conj(items[i].second) * at_work(i);
        if constexpr (PerAxis) {
            deviation[i] = abs_euler(r);
        } else {
            const double a = detail::rotation_angle(r);
            deviation[i] = {a, a, a};
        }
    });
    const Vec3 largest = component_max(deviation);
    for_each_index(n, [&](std::size_t i) {
        for (int a = 0; a < axes; ++a) {
            double& d = deviation[i][a];
            d /= largest[a];
            if (d < 0.5) d = 0.0;  // a NaN (0 / 0) stays and later gives the factor 1
        }
    });
    smooth_series(deviation, b0, axes);
    const Vec3 peak = component_max(deviation);
    for_each_index(n, [&](std::size_t i) {
        for (int a = 0; a < axes; ++a) deviation[i][a] = (deviation[i][a] / peak[a] + 1.0) * 0.5;
    });

    run_pass<PerAxis>(velocity, deviation, alphas, at_work, at_work, true);
    run_pass<PerAxis>(velocity, deviation, alphas, at_work, at_work, false);
    return work;
}

}  // namespace

QuatMap DefaultAlgo::smooth(const QuatMap& quaternions, double duration_ms, const StabilizationParams& params,
                            const KeyframeStore& keyframes) const {
    if (!detail::can_smooth(quaternions, duration_ms, get_name())) return quaternions;
    const std::size_t n = quaternions.size();
    const double rate = static_cast<double>(n) / (duration_ms / 1000.0);

    QuatMap filled;
    const QuatMap& m = fill_outside_trim_ranges(quaternions, duration_ms, trim_range_only, params.trim_ranges, filled);
    const auto& items = m.items();

    const std::function<double(double)> to_alpha = [&rate](double x) { return time_constant_to_alpha(rate, x); };
    const std::function<double(double)> identity = [](double x) { return x; };
    const auto a_map = sample_param_map(m, keyframes, params, KeyframeKind::SmoothingParamTimeConstant, max_smoothness, to_alpha);
    const auto b_map = sample_param_map(m, keyframes, params, KeyframeKind::SmoothingParamTimeConstant2, alpha_0_1s, to_alpha);
    const auto s_map = sample_param_map(m, keyframes, params, KeyframeKind::SmoothingParamSmoothness, smoothness, identity);
    const auto p_map = sample_param_map(m, keyframes, params, KeyframeKind::SmoothingParamPitch, smoothness_pitch, identity);
    const auto y_map = sample_param_map(m, keyframes, params, KeyframeKind::SmoothingParamYaw, smoothness_yaw, identity);
    const auto r_map = sample_param_map(m, keyframes, params, KeyframeKind::SmoothingParamRoll, smoothness_roll, identity);
    const double a0 = time_constant_to_alpha(rate, max_smoothness);
    const double b0 = time_constant_to_alpha(rate, alpha_0_1s);
    auto at = [](const std::vector<double>& series, std::size_t i, double fallback) {
        return series.empty() ? fallback : series[i];
    };
    const BlendFactors alphas{a_map, a0, b_map, b0};

    // Angular speed between neighbouring samples, degrees per second.
    std::vector<Vec3> velocity(n, Vec3{0.0, 0.0, 0.0});
    for_each_index(n, [&](std::size_t i) {
        if (i == 0) return;
        const Quat r = conj(items[i - 1].second) * items[i].second;
        if (per_axis) {
            const Vec3 e = abs_euler(r);
            for (int a = 0; a < 3; ++a) velocity[i][a] = e[a] * rate * kRadToDeg;
        } else {
            const double a = detail::rotation_angle(r) * rate * kRadToDeg;
            velocity[i] = {a, a, a};
        }
    });
    const int axes = per_axis ? 3 : 1;  // without per_axis only the first component is used
    smooth_series(velocity, b0, axes);

    // A normalised velocity of 1 is 500 degrees per second times the smoothness (half of it with
    // the second pass).
    const double half = second_pass ? 0.5 : 1.0;
    for_each_index(n, [&](std::size_t i) {
        if (per_axis) {
            velocity[i][0] /= at(p_map, i, smoothness_pitch) * 500.0 * half;
            velocity[i][1] /= at(y_map, i, smoothness_yaw) * 500.0 * half;
            velocity[i][2] /= at(r_map, i, smoothness_roll) * 500.0 * half;
        } else {
            velocity[i][0] /= at(s_map, i, smoothness) * 500.0 * half;
        }
    });
    if (per_axis) return smooth_passes<true>(m, velocity, alphas, b0, second_pass);
    return smooth_passes<false>(m, velocity, alphas, b0, second_pass);
}

}  // namespace vantorix::core
