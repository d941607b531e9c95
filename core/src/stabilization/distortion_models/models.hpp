#pragma once
// The CPU lens formulas, inline so the resampler's pixel loop calls them without a call per pixel.
// Every formula here has an OpenCL C and a WGSL twin in kernel_texts.cpp (the OpenCL one also on
// eight lanes), and the resampler's eight-lane twin in cpu_undistort/lens_lanes.hpp (operation for
// operation, the same bits); a change to one is a change to all, term for term, so the back ends
// and the CPU give the same f32 results (the GPU texts carry a copy of `atan_f32`; only their
// built-in `tan` may be a few ulp off the C library's).

#include <vantorix/core/stabilization/distortion_models/distortion_models.hpp>
#include <vantorix/platform/log.hpp>

#include <algorithm>
#include <cmath>

namespace vantorix::core::distortion_models::detail {

inline constexpr float kHalfPi = 1.5707963267948966f;
inline constexpr float kQuarterPi = 0.78539816339744831f;

// The arc tangent in f32 without a library call: the argument is reduced to |t| <= tan(pi/8) and a
// degree-9 odd polynomial is added to pi/2 or pi/4, whose float roundings are carried as a low
// part. Within 2.3 ulp of the exact value (the library's atanf within 0.84; 99% of floats give the
// same bits). It is branch-free, so the resampler evaluates it eight lanes at a time with the same
// operations in the same order and gets the same bits as here (see cpu_undistort_x8.cpp).
inline float atan_f32(float x) {
    const float a = std::abs(x);
    const bool big = a > 2.41421356f;  // tan(3 pi / 8)
    const bool mid = a > 0.414213562f;  // tan(pi / 8)
    const float num = big ? -1.0f : mid ? a - 1.0f : a;
    const float den = big ? a : mid ? a + 1.0f : 1.0f;
    const float t = num / den;
    const float base = big ? kHalfPi : mid ? kQuarterPi : 0.0f;
    const float base_lo = big ? -4.37113883e-08f : mid ? -2.18556941e-08f : 0.0f;
    const float z = t * t;
    const float poly = (((8.05374449538e-2f * z - 1.38776856032e-1f) * z + 1.99777106478e-1f) * z - 3.33329491539e-1f) * z * t + t;
    return std::copysign(base + (base_lo + poly), x);
}

inline Point2f div(float x, float y, float z) { return {x / z, y / z}; }
inline float length(Point2f p) { return std::sqrt(p.x * p.x + p.y * p.y); }
inline Point2f scaled(Point2f p, float s) { return {p.x * s, p.y * s}; }

// ---- opencv_fisheye ----

inline Point2f fisheye_distort(float x, float y, float z, const KernelParams& kp) {
    const auto& k = kp.k;
    const Point2f p = div(x, y, z);
    if (k[0] == 0.0f && k[1] == 0.0f && k[2] == 0.0f && k[3] == 0.0f) return p;
    const float r = length(p);
    const float theta = atan_f32(r);
    const float theta2 = theta * theta;
    const float theta4 = theta2 * theta2;
    const float theta6 = theta4 * theta2;
    const float theta8 = theta4 * theta4;
    const float theta_d = theta * (1.0f + k[0] * theta2 + k[1] * theta4 + k[2] * theta6 + k[3] * theta8);
    const float scale = r == 0.0f ? 1.0f : theta_d / r;
    return scaled(p, scale);
}

// Newton's method on the angle polynomial, started at the distorted angle, as the kernels and
// OpenCV's fisheye undistortion do (the range is clamped to a quarter turn either way).
inline std::optional<Point2f> fisheye_undistort(Point2f p, const KernelParams& kp) {
    const auto& k = kp.k;
    if (k[0] == 0.0f && k[1] == 0.0f && k[2] == 0.0f && k[3] == 0.0f) return p;
    const float theta_d = std::clamp(length(p), -kHalfPi, kHalfPi);
    if (std::abs(theta_d) <= 0.000001f) return Point2f{0.0f, 0.0f};
    float theta = theta_d;
    bool converged = false;
    for (int i = 0; i < 10; ++i) {
        const float theta2 = theta * theta;
        const float theta4 = theta2 * theta2;
        const float theta6 = theta4 * theta2;
        const float theta8 = theta6 * theta2;
        const float k0_theta2 = k[0] * theta2;
        const float k1_theta4 = k[1] * theta4;
        const float k2_theta6 = k[2] * theta6;
        const float k3_theta8 = k[3] * theta8;
        const float fix = (theta * (1.0f + k0_theta2 + k1_theta4 + k2_theta6 + k3_theta8) - theta_d) /
                          (1.0f + 3.0f * k0_theta2 + 5.0f * k1_theta4 + 7.0f * k2_theta6 + 9.0f * k3_theta8);
        theta = theta - fix;
        if (std::abs(fix) < 0.000001f) {
            converged = true;
            break;
        }
    }
    const bool flipped = (theta_d < 0.0f && theta > 0.0f) || (theta_d > 0.0f && theta < 0.0f);
    if (!converged || flipped) return std::nullopt;
    return scaled(p, std::tan(theta) / theta_d);
}

// ---- opencv_standard ----

inline Point2f standard_distort(float x0, float y0, float z, const KernelParams& kp) {
    const auto& k = kp.k;
    const float x = x0 / z;
    const float y = y0 / z;
    const float r2 = x * x + y * y;
    const float r4 = r2 * r2;
    const float r6 = r4 * r2;
    const float cdist = 1.0f + k[0] * r2 + k[1] * r4 + k[4] * r6;
    const float icdist2 = 1.0f / (1.0f + k[5] * r2 + k[6] * r4 + k[7] * r6);
    const float a1 = 2.0f * x * y;
    const float a2 = r2 + 2.0f * x * x;
    const float a3 = r2 + 2.0f * y * y;
    return {x * cdist * icdist2 + k[2] * a1 + k[3] * a2 + k[8] * r2 + k[9] * r4,
            y * cdist * icdist2 + k[2] * a3 + k[3] * a1 + k[10] * r2 + k[11] * r4};
}

inline std::optional<Point2f> standard_undistort(Point2f p0, const KernelParams& kp) {
    const auto& k = kp.k;
    Point2f p = p0;
    for (int i = 0; i < 20; ++i) {
        const float r2 = p.x * p.x + p.y * p.y;
        const float icdist = (1.0f + ((k[7] * r2 + k[6]) * r2 + k[5]) * r2) / (1.0f + ((k[4] * r2 + k[1]) * r2 + k[0]) * r2);
        if (icdist < 0.0f) {
            VX_WARN("vantorix_core::stabilization::distortion_models::opencv_standard", "icdist < 0");
            return std::nullopt;
        }
        const float dx = 2.0f * k[2] * p.x * p.y + k[3] * (r2 + 2.0f * p.x * p.x) + k[8] * r2 + k[9] * r2 * r2;
        const float dy = k[2] * (r2 + 2.0f * p.y * p.y) + 2.0f * k[3] * p.x * p.y + k[10] * r2 + k[11] * r2 * r2;
        p = {(p0.x - dx) * icdist, (p0.y - dy) * icdist};
    }
    return p;
}

// ---- poly3, poly5, ptlens: radial polynomials ----

inline float radial_scale(DistortionModel model, float r2, const KernelParams& kp) {
    const auto& k = kp.k;
    switch (model) {
        case DistortionModel::Poly3: return k[0] * r2 + 1.0f;
        case DistortionModel::Poly5: return 1.0f + k[0] * r2 + k[1] * r2 * r2;
        default: {
            const float r = std::sqrt(r2);
            return k[0] * r2 * r + k[1] * r2 + k[2] * r + 1.0f;
        }
    }
}

inline Point2f radial_distort(DistortionModel model, float x, float y, float z, const KernelParams& kp) {
    const Point2f p = div(x, y, z);
    return scaled(p, radial_scale(model, p.x * p.x + p.y * p.y, kp));
}

// Newton's method on the radius, from the distorted radius. It stops once a correction is below
// kRadialStep of the radius (Newton's next one would be below float precision), wherever the
// radius lies: an absolute tolerance is far too loose for short rays and long lenses, whose
// pixels are a tiny fraction of a unit ray. A radius that has not settled after kRadialSteps
// corrections, or a negative one, has no inverse.
inline constexpr float kRadialStep = 9.5367431640625e-7f;  // 2^-20
inline constexpr int kRadialSteps = 20;

inline std::optional<Point2f> radial_undistort(DistortionModel model, Point2f p, const KernelParams& kp) {
    const auto& k = kp.k;
    // A zero cubic term is the identity lens (the search below would divide by it).
    if (model == DistortionModel::Poly3 && k[0] == 0.0f) return p;
    const float rd = length(p);
    if (rd == 0.0f) return std::nullopt;
    const float q = model == DistortionModel::Poly3 ? 1.0f / k[0] : 0.0f;
    float ru = rd;
    bool settled = false;
    for (int i = 0; i < kRadialSteps && !settled; ++i) {
        float fv = 0.0f, fd = 0.0f;
        const float ru2 = ru * ru;
        switch (model) {
            case DistortionModel::Poly3:
                fv = ru2 * ru + ru * q - rd * q;
                fd = 3.0f * ru2 + q;
                break;
            case DistortionModel::Poly5:
                fv = ru * (1.0f + k[0] * ru2 + k[1] * ru2 * ru2) - rd;
                fd = 1.0f + 3.0f * k[0] * ru2 + 5.0f * k[1] * ru2 * ru2;
                break;
            default:
                fv = ru * (k[0] * ru2 * ru + k[1] * ru2 + k[2] * ru + 1.0f) - rd;
                fd = 4.0f * k[0] * ru2 * ru + 3.0f * k[1] * ru2 + 2.0f * k[2] * ru + 1.0f;
                break;
        }
        const float fix = fv / fd;
        ru = ru - fix;
        settled = std::abs(fix) <= kRadialStep * ru;
    }
    if (!settled || ru < 0.0f) return std::nullopt;
    return scaled(p, ru / rd);
}

// ---- insta360: unified omnidirectional model with radial and tangential terms ----

inline Point2f insta360_distort(float x, float y, float z, const KernelParams& kp) {
    const auto& k = kp.k;
    const float n = std::sqrt(x * x + y * y + z * z);
    const float px = x / n, py = y / n, pz = z / n;
    const float xi = k[5];
    const float xu = px / (pz + xi);
    const float yu = py / (pz + xi);
    const float r2 = xu * xu + yu * yu;
    const float radial = 1.0f + k[0] * r2 + k[1] * r2 * r2 + k[2] * r2 * r2 * r2;
    const float p1 = k[3], p2 = k[4];
    return {xu * radial + 2.0f * p1 * xu * yu + p2 * (r2 + 2.0f * xu * xu),
            yu * radial + 2.0f * p2 * xu * yu + p1 * (r2 + 2.0f * yu * yu)};
}

inline Point2f insta360_undistort(Point2f p, const KernelParams& kp) {
    Point2f q = p;
    for (int i = 0; i < 200; ++i) {
        const Point2f d = insta360_distort(q.x, q.y, 1.0f, kp);
        q = {q.x - (d.x - p.x), q.y - (d.y - p.y)};
    }
    return q;
}

// ---- digital lenses, in pixels ----

inline float sign_of(float v) { return v < 0.0f ? -1.0f : 1.0f; }

inline Point2f superview_undistort(Point2f px, const KernelParams& kp) {
    const float sx = float(kp.output_width), sy = float(kp.output_height);
    float u = px.x / sx - 0.5f, v = px.y / sy - 0.5f;
    u = u * (1.0f - 0.45f * std::abs(u));
    u = u * 0.168827f * (5.53572f + std::abs(u));
    v = v * 0.130841f * (7.14285f + std::abs(v));
    return {(u + 0.5f) * sx, (v + 0.5f) * sy};
}

inline Point2f superview_distort(Point2f px, const KernelParams& kp) {
    const float sx = float(kp.width), sy = float(kp.height);
    const float u = px.x / sx - 0.5f, v = px.y / sy - 0.5f;
    const float su = sign_of(u), sv = sign_of(v);
    const float v2 = sv * 3.57143f * (std::sqrt(0.5992f * std::abs(v) + 1.0f) - 1.0f);
    const float u1 = su * 3.57143f * (0.880341f * std::sqrt(0.5992f * std::abs(u) + 0.775f) - 0.775f);
    const float u2 = su * -1.11111f * (std::sqrt(1.0f - 1.8f * std::abs(u1)) - 1.0f);
    return {(u2 + 0.5f) * sx, (v2 + 0.5f) * sy};
}

inline Point2f hyperview_undistort(Point2f px, const KernelParams& kp) {
    const float sx = float(kp.output_width), sy = float(kp.output_height);
    float u = px.x / sx - 0.5f, v = px.y / sy - 0.5f;
    u = u * (1.0f - 0.64f * std::abs(u));
    u = u * 1.0101f * (1.0f - 0.0294118f * std::abs(u));
    v = v * 1.0101f * (1.0f - 0.02f * std::abs(v));
    return {(u + 0.5f) * sx, (v + 0.5f) * sy};
}

inline Point2f hyperview_distort(Point2f px, const KernelParams& kp) {
    const float sx = float(kp.width), sy = float(kp.height);
    const float u = px.x / sx - 0.5f, v = px.y / sy - 0.5f;
    const float su = sign_of(u), sv = sign_of(v);
    const float v2 = sv * -25.0f * (std::sqrt(1.0f - 0.0792f * std::abs(v)) - 1.0f);
    const float u1 = su * -25.0f * (0.824621f * std::sqrt(0.68f - 0.0792f * std::abs(u)) - 0.68f);
    const float u2 = su * -0.78125f * (std::sqrt(1.0f - 2.56f * std::abs(u1)) - 1.0f);
    return {(u2 + 0.5f) * sx, (v2 + 0.5f) * sy};
}


inline std::optional<Point2f> undistort(DistortionModel model, Point2f p, const KernelParams& params) {
    switch (model) {
        case DistortionModel::OpenCVFisheye: return fisheye_undistort(p, params);
        case DistortionModel::OpenCVStandard: return standard_undistort(p, params);
        case DistortionModel::Poly3:
        case DistortionModel::Poly5:
        case DistortionModel::PtLens: return radial_undistort(model, p, params);
        case DistortionModel::Insta360: return insta360_undistort(p, params);
        case DistortionModel::GoProSuperview: return superview_undistort(p, params);
        case DistortionModel::GoProHyperview: return hyperview_undistort(p, params);
        case DistortionModel::DigitalStretch:
            return Point2f{p.x / params.digital_lens_params[0], p.y / params.digital_lens_params[1]};
    }
    return p;
}

inline Point2f distort(DistortionModel model, float x, float y, float z, const KernelParams& params) {
    switch (model) {
        case DistortionModel::OpenCVFisheye: return fisheye_distort(x, y, z, params);
        case DistortionModel::OpenCVStandard: return standard_distort(x, y, z, params);
        case DistortionModel::Poly3:
        case DistortionModel::Poly5:
        case DistortionModel::PtLens: return radial_distort(model, x, y, z, params);
        case DistortionModel::Insta360: return insta360_distort(x, y, z, params);
        case DistortionModel::GoProSuperview: return superview_distort({x, y}, params);
        case DistortionModel::GoProHyperview: return hyperview_distort({x, y}, params);
        case DistortionModel::DigitalStretch:
            return {x * params.digital_lens_params[0], y * params.digital_lens_params[1]};
    }
    return {x, y};
}

}  // namespace vantorix::core::distortion_models::detail
