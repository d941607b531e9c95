/*
 * Smooths orientations with an exponential filter run forward and then backward, so that the lag
 * of the first pass is countered by the second. smooth() first lets fill_outside_trim_ranges()
 * replace samples outside the trim ranges if asked, then picks one blend factor for all samples or
 * one for each, and filters a copy in place.
 */
#include "vantorix/core/smoothing/plain.hpp"

#include "checksum.hpp"
#include "common.hpp"

#include <vantorix/core/smoothing/trim_range.hpp>
#include <vantorix/platform/log.hpp>

namespace vantorix::core {

namespace {

constexpr std::string_view kTarget = "vantorix_core::smoothing::plain";

}  // namespace

std::unique_ptr<SmoothingMethod> Plain3d::clone_boxed() const { return std::make_unique<Plain3d>(*this); }
std::string Plain3d::get_name() const { return "Plain 3D"; }

nlohmann::ordered_json Plain3d::get_parameters_json() const {
    using J = nlohmann::ordered_json;
    J out = J::array();
    J tc = J::object();
    tc["name"] = "time_constant";
    tc["description"] = "Smoothness";
    tc["type"] = "SliderWithField";
    tc["from"] = 0.01;
    tc["to"] = 10.0;
    tc["value"] = detail::descriptor_value(time_constant);
    tc["default"] = 0.25;
    tc["unit"] = "s";
    tc["keyframe"] = "SmoothingParamTimeConstant";
    out.push_back(std::move(tc));
    out.push_back(detail::checkbox_descriptor("trim_range_only", "Only within trim range", trim_range_only));
    return out;
}

nlohmann::ordered_json Plain3d::get_status_json() const { return nlohmann::ordered_json::array(); }

void Plain3d::set_parameter(std::string_view name, double value) {
    if (name == "time_constant")
        time_constant = value;
    else if (name == "trim_range_only")
        trim_range_only = value > 0.1;
    else
        VX_ERROR(kTarget, "Invalid parameter name: {}", name);
}

double Plain3d::get_parameter(std::string_view name) const {
    if (name == "time_constant") return time_constant;
    if (name == "trim_range_only") return trim_range_only ? 1.0 : 0.0;
    return 0.0;
}

std::uint64_t Plain3d::get_checksum() const {
    detail::ChecksumBytes bytes;
    bytes.add(time_constant);
    return bytes.hash();
}

QuatMap Plain3d::smooth(const QuatMap& quaternions, double duration_ms, const StabilizationParams& params,
                        const KeyframeStore& keyframes) const {
    if (!detail::can_smooth(quaternions, duration_ms, get_name())) return quaternions;
    const auto n = quaternions.size();
    const double rate = static_cast<double>(n) / (duration_ms / 1000.0);
    // The blend factor is 1 - exp(-dt / tau), with dt = 1 / rate seconds. For 4000 samples in 4000
    // ms the rate is 1000, and a time constant of 0.25 gives about 0.004. A constant of zero or
    // less gives 1, so the output follows the input.
    const double alpha0 = time_constant > 0.0 ? 1.0 - std::exp(-1.0 / rate / time_constant) : 1.0;

    QuatMap filled;
    // m may refer to filled, which must therefore live as long as m does. Either way m has n
    // entries.
    const QuatMap& m = fill_outside_trim_ranges(quaternions, duration_ms, trim_range_only, params.trim_ranges, filled);

    // Per-sample blend factors only when the time constant can differ between samples.
    std::vector<double> alpha;
    if (detail::param_varies(keyframes, params, KeyframeKind::SmoothingParamTimeConstant)) {
        alpha.reserve(n);
        for (const auto& [k, q] : m) {
            const double t = detail::video_time_of_key(keyframes, k);
            double tau = keyframes.value_at_timestamp(KeyframeKind::SmoothingParamTimeConstant, t).value_or(time_constant);
            // Scaling by speed keeps the smoothing in step with playback: at speed 2, a constant
            // of 0.25 s becomes 0.5 s.
            if (params.video_speed_affects_smoothing)
                tau *= keyframes.value_at_timestamp(KeyframeKind::VideoSpeed, t).value_or(params.video_speed);
            alpha.push_back(1.0 - std::exp(-1.0 / rate / tau));
        }
    }
    auto alpha_at = [&](std::size_t i) { return alpha.empty() ? alpha0 : alpha[i]; };

    // Both passes in place on one copy: forward, then backward over the forward result.
    QuatMap out = m;
    auto items = out.begin();
    // Starting from the first sample avoids a pull from an arbitrary state; this needs a non-empty
    // map.
    Quat s = items[0].second;
    for (std::size_t i = 0; i < n; ++i) {
        slerp_toward(s, items[static_cast<std::ptrdiff_t>(i)].second, alpha_at(i));
        items[static_cast<std::ptrdiff_t>(i)].second = s;
    }
    // The backward pass starts from the last forward result, which is already in out.
    s = out.back().second;
    // The test decrements after comparing, so i runs from n - 1 down to 0 and the unsigned counter
    // is not used after it wraps.
    for (std::size_t i = n; i-- > 0;) {
        slerp_toward(s, items[static_cast<std::ptrdiff_t>(i)].second, alpha_at(i));
        items[static_cast<std::ptrdiff_t>(i)].second = s;
    }
    return out;
}

}  // namespace vantorix::core
