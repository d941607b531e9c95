/*
 * Replaces orientations with ones built from three angles: the input map supplies the keys, and
 * its rotations do not shape the result. smooth() takes the roll, pitch and yaw fields, or their
 * keyframed values at each sample's time, to fixed_orientation(), which multiplies axis rotations
 * and hands the matrix to matrix_to_quat(). Input that can_smooth() refuses comes back unchanged.
 */
#include "vantorix/core/smoothing/fixed.hpp"

#include "checksum.hpp"
#include "common.hpp"

#include <vantorix/platform/log.hpp>

#include <cmath>

namespace vantorix::core {

namespace {

constexpr std::string_view kTarget = "vantorix_core::smoothing::fixed";
// Fields, descriptors and keyframes hold degrees; fixed_orientation() converts them, as the rot_
// functions take radians.
constexpr double kDegToRad = 0.017453292519943295;

// Acts on column vectors, with a in radians: a positive angle takes y towards z here, z towards x
// in rot_y() and x towards y in rot_z().
Mat3 rot_x(double a) {
    Mat3 m;
    m << 1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a);
    return m;
}
Mat3 rot_y(double a) {
    Mat3 m;
    m << std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a);
    return m;
}
Mat3 rot_z(double a) {
    Mat3 m;
    m << std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1;
    return m;
}

// Trace-based conversion; without a positive trace the branch of the largest diagonal entry,
// m00 only when it exceeds both others, m11 only when it exceeds m22.
Quat matrix_to_quat(const Mat3& m) {
    const double trace = m(0, 0) + m(1, 1) + m(2, 2);
    double w, x, y, z;
    if (trace > 0.0) {
        // A rotation's trace is 4*w*w - 1, so s is 4*w and above 2 here, which keeps the divisors
        // away from zero. The identity has trace 3, hence s = 4 and w = 1.
        const double s = std::sqrt(trace + 1.0) * 2.0;
        w = 0.25 * s;
        x = (m(2, 1) - m(1, 2)) / s;
        y = (m(0, 2) - m(2, 0)) / s;
        z = (m(1, 0) - m(0, 1)) / s;
    } else if (m(0, 0) > m(1, 1) && m(0, 0) > m(2, 2)) {
        const double s = std::sqrt(1.0 + m(0, 0) - m(1, 1) - m(2, 2)) * 2.0;
        w = (m(2, 1) - m(1, 2)) / s;
        x = 0.25 * s;
        y = (m(0, 1) + m(1, 0)) / s;
        z = (m(0, 2) + m(2, 0)) / s;
    } else if (m(1, 1) > m(2, 2)) {
        const double s = std::sqrt(1.0 + m(1, 1) - m(0, 0) - m(2, 2)) * 2.0;
        w = (m(0, 2) - m(2, 0)) / s;
        x = (m(0, 1) + m(1, 0)) / s;
        y = 0.25 * s;
        z = (m(1, 2) + m(2, 1)) / s;
    } else {
        // Ties end here too. With all angles zero the diagonal is -1, 0, 0, so s is about 2.83 and
        // the result is (0, 0, 0.707, 0.707) as w, x, y, z.
        const double s = std::sqrt(1.0 + m(2, 2) - m(0, 0) - m(1, 1)) * 2.0;
        w = (m(1, 0) - m(0, 1)) / s;
        x = (m(0, 2) + m(2, 0)) / s;
        y = (m(1, 2) + m(2, 1)) / s;
        z = 0.25 * s;
    }
    return Quat(w, x, y, z);
}

nlohmann::ordered_json angle_descriptor(const char* name, const char* description, int range, double value,
                                        const char* keyframe) {
    nlohmann::ordered_json d = nlohmann::ordered_json::object();
    d["name"] = name;
    d["description"] = description;
    d["type"] = "SliderWithField";
    d["from"] = -range;
    d["to"] = range;
    d["value"] = detail::descriptor_value(value);
    d["default"] = 0;
    d["unit"] = "\u00b0";
    d["keyframe"] = keyframe;
    return d;
}

}  // namespace

Quat fixed_orientation(double roll, double pitch, double yaw) {
    Mat3 c;
    c << -1, 0, 0, 0, 0, 1, 0, 1, 0;
    // Applied right to left: c negates x and swaps y with z (determinant 1, so still a rotation),
    // then roll turns about y, pitch about x and yaw about z. The products do not commute, so
    // reordering them changes the result for the same angles.
    const Mat3 m = rot_z(yaw * kDegToRad) * rot_x(pitch * kDegToRad) * rot_y(roll * kDegToRad) * c;
    return matrix_to_quat(m);
}

std::unique_ptr<SmoothingMethod> FixedCamera::clone_boxed() const { return std::make_unique<FixedCamera>(*this); }
std::string FixedCamera::get_name() const { return "Fixed camera"; }

nlohmann::ordered_json FixedCamera::get_parameters_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    // The names must match those set_parameter() accepts, because saved settings bring each name
    // and value back through it.
    out.push_back(angle_descriptor("roll", "Roll angle", 180, roll, "SmoothingParamRoll"));
    out.push_back(angle_descriptor("pitch", "Pitch angle", 90, pitch, "SmoothingParamPitch"));
    out.push_back(angle_descriptor("yaw", "Yaw angle", 180, yaw, "SmoothingParamYaw"));
    return out;
}

nlohmann::ordered_json FixedCamera::get_status_json() const { return nlohmann::ordered_json::array(); }

// Stores degrees as given, without clamping to the slider range; an unknown name is logged and
// changes nothing.
void FixedCamera::set_parameter(std::string_view name, double value) {
    if (name == "roll")
        roll = value;
    else if (name == "pitch")
        pitch = value;
    else if (name == "yaw")
        yaw = value;
    else
        VX_ERROR(kTarget, "Invalid parameter name: {}", name);
}

double FixedCamera::get_parameter(std::string_view name) const {
    if (name == "roll") return roll;
    if (name == "pitch") return pitch;
    if (name == "yaw") return yaw;
    return 0.0;
}

std::uint64_t FixedCamera::get_checksum() const {
    detail::ChecksumBytes bytes;
    bytes.add(roll);
    bytes.add(pitch);
    bytes.add(yaw);
    return bytes.hash();
}

QuatMap FixedCamera::smooth(const QuatMap& quaternions, double duration_ms, const StabilizationParams&,
                            const KeyframeStore& keyframes) const {
    if (!detail::can_smooth(quaternions, duration_ms, get_name())) return quaternions;
    const Quat q0 = fixed_orientation(roll, pitch, yaw);
    // One animated angle is enough to compute every sample separately; otherwise q0, built once,
    // serves them all.
    const bool animated = keyframes.is_keyframed_or_provided(KeyframeKind::SmoothingParamRoll) ||
                          keyframes.is_keyframed_or_provided(KeyframeKind::SmoothingParamPitch) ||
                          keyframes.is_keyframed_or_provided(KeyframeKind::SmoothingParamYaw);
    QuatMap out;
    out.reserve(quaternions.size());
    for (const auto& [k, q] : quaternions) {
        if (!animated) {
            out.insert_or_assign(k, q0);
            continue;
        }
        const double t = detail::video_time_of_key(keyframes, k);
        // An angle without a keyframed value at this time falls back to its field, so animated and
        // constant angles mix.
        const double r = keyframes.value_at_timestamp(KeyframeKind::SmoothingParamRoll, t).value_or(roll);
        const double p = keyframes.value_at_timestamp(KeyframeKind::SmoothingParamPitch, t).value_or(pitch);
        const double y = keyframes.value_at_timestamp(KeyframeKind::SmoothingParamYaw, t).value_or(yaw);
        out.insert_or_assign(k, fixed_orientation(r, p, y));
    }
    return out;
}

}  // namespace vantorix::core
