#pragma once
// Pieces shared by the smoothing methods.

#include <vantorix/core/keyframes/keyframe_store.hpp>
#include <vantorix/core/motion/gyro_source.hpp>
#include <vantorix/core/motion/types.hpp>
#include <vantorix/core/stabilization/stabilization_params.hpp>

#include <vantorix/platform/log.hpp>

#include <nlohmann/json.hpp>

#include <cmath>
#include <string_view>

namespace vantorix::core::detail {

// A descriptor's "value": a number, or null when it is not finite.
inline nlohmann::ordered_json descriptor_value(double v) {
    if (std::isfinite(v)) return v;
    return nullptr;
}

// A "CheckBox" descriptor of an advanced boolean parameter.
inline nlohmann::ordered_json checkbox_descriptor(const char* name, const char* description, bool value) {
    nlohmann::ordered_json d = nlohmann::ordered_json::object();
    d["name"] = name;
    d["description"] = description;
    d["advanced"] = true;
    d["type"] = "CheckBox";
    d["default"] = value;
    d["value"] = value ? 1.0 : 0.0;
    return d;
}

// Whether a method's `smooth` has work to do. An empty map or a duration of 0 or less gives a
// copy of the input, as always. A duration that is not a finite number is a fault in the caller's
// data, which would turn every orientation into NaN: it is logged and the input is kept.
inline bool can_smooth(const QuatMap& quaternions, double duration_ms, std::string_view method) {
    if (!std::isfinite(duration_ms)) {
        VX_ERROR("vantorix_core::smoothing", "{}: the motion data's duration is {} ms; the orientations are left unsmoothed",
                 method, duration_ms);
        return false;
    }
    return duration_ms > 0.0 && !quaternions.empty();
}

// min(1, x), where a NaN gives 1.
inline double cap_at_one(double x) { return x < 1.0 ? x : 1.0; }

// The video time of a motion key: k / 1000 ms plus the sync offset the store's copy gives for it.
inline double video_time_of_key(const KeyframeStore& keyframes, std::int64_t key) {
    const double t = static_cast<double>(key) / 1000.0;
    return t + offset_at_timestamp(keyframes.gyro_offsets, t);
}

// Whether a smoothing parameter can differ between samples: it is keyframed or provided, or the
// video speed scales it. Asked in this order: a provider may count its calls.
inline bool param_varies(const KeyframeStore& keyframes, const StabilizationParams& params, KeyframeKind kind) {
    if (keyframes.is_keyframed_or_provided(kind)) return true;
    return params.video_speed_affects_smoothing &&
           (params.video_speed != 1.0 || keyframes.is_keyframed_or_provided(KeyframeKind::VideoSpeed));
}

inline double dot4(const Quat& a, const Quat& b) {
    return a.x() * b.x() + a.y() * b.y() + a.z() * b.z() + a.w() * b.w();
}

// Rotation angle of r, in [0, pi].
inline double rotation_angle(const Quat& r) {
    return 2.0 * std::atan2(std::sqrt(r.x() * r.x() + r.y() * r.y() + r.z() * r.z()), std::abs(r.w()));
}

}  // namespace vantorix::core::detail
