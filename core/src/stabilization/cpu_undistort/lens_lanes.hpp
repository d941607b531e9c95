#pragma once
// The lens models of distortion_models/models.hpp eight pixels at a time, for the resampler's AVX2
// path (cpu_undistort_x8.cpp includes this only where it builds that path). Each function repeats the
// scalar function of the same name operation for operation: the same IEEE operations in the same
// order (no fused multiply-add, no library call), selects where the scalar code branches, so every
// lane gets the scalar function's bits. A search that stops early stops per lane: a lane that has
// finished keeps its value while the others go on; one that iterates a fixed number of times
// iterates that often in every lane.
//
// `Lanes<G>` is G registers of eight lanes side by side; every operation runs over all G before the
// next one, so the groups' long chains of divisions and square roots overlap in the processor.

#include <vantorix/core/stabilization/distortion_models/distortion_models.hpp>
#include <vantorix/core/stabilization/kernel_params.hpp>

#include "distortion_models/models.hpp"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#define VX_LANES [[gnu::target("avx2,f16c"), gnu::always_inline]] inline

namespace vantorix::core::cpu_undistort::lanes {

template <std::size_t G>
struct Lanes {
    __m256 v[G];
};

// The register of group g of the result is `expr` (a loop, not a lambda: a lambda would not
// carry the functions' target).
#define VX_EACH(expr)                                   \
    Lanes<G> r_;                                        \
    for (std::size_t g = 0; g < G; ++g) r_.v[g] = expr; \
    return r_

template <std::size_t G>
VX_LANES Lanes<G> splat(float s) {
    VX_EACH(_mm256_set1_ps(s));
}

#define VX_LANES_OP(sym, intrinsic)                                                                          \
    template <std::size_t G>                                                                                 \
    VX_LANES Lanes<G> operator sym(const Lanes<G>& a, const Lanes<G>& b) {                                  \
        VX_EACH(intrinsic(a.v[g], b.v[g]));                           \
    }                                                                                                        \
    template <std::size_t G>                                                                                 \
    VX_LANES Lanes<G> operator sym(float a, const Lanes<G>& b) {                                            \
        VX_EACH(intrinsic(_mm256_set1_ps(a), b.v[g]));                \
    }                                                                                                        \
    template <std::size_t G>                                                                                 \
    VX_LANES Lanes<G> operator sym(const Lanes<G>& a, float b) {                                            \
        VX_EACH(intrinsic(a.v[g], _mm256_set1_ps(b)));                \
    }
VX_LANES_OP(+, _mm256_add_ps)
VX_LANES_OP(-, _mm256_sub_ps)
VX_LANES_OP(*, _mm256_mul_ps)
VX_LANES_OP(/, _mm256_div_ps)
#undef VX_LANES_OP

// Masks are lanes with all bits set (true) or none.
template <std::size_t G>
using Mask = Lanes<G>;

template <int Cmp, std::size_t G>
VX_LANES Mask<G> cmp(const Lanes<G>& a, const Lanes<G>& b) {
    VX_EACH(_mm256_cmp_ps(a.v[g], b.v[g], Cmp));
}
template <int Cmp, std::size_t G>
VX_LANES Mask<G> cmp(const Lanes<G>& a, float b) {
    return cmp<Cmp>(a, splat<G>(b));
}
template <std::size_t G>
VX_LANES Mask<G> operator&(const Mask<G>& a, const Mask<G>& b) {
    VX_EACH(_mm256_and_ps(a.v[g], b.v[g]));
}
template <std::size_t G>
VX_LANES Mask<G> operator|(const Mask<G>& a, const Mask<G>& b) {
    VX_EACH(_mm256_or_ps(a.v[g], b.v[g]));
}
// a and not b
template <std::size_t G>
VX_LANES Mask<G> but_not(const Mask<G>& a, const Mask<G>& b) {
    VX_EACH(_mm256_andnot_ps(b.v[g], a.v[g]));
}
// mask ? yes : no, per lane
template <std::size_t G>
VX_LANES Lanes<G> select(const Mask<G>& mask, const Lanes<G>& yes, const Lanes<G>& no) {
    VX_EACH(_mm256_blendv_ps(no.v[g], yes.v[g], mask.v[g]));
}
template <std::size_t G>
VX_LANES bool all(const Mask<G>& m) {
    int bits = 0xff;
    for (std::size_t g = 0; g < G; ++g) bits &= _mm256_movemask_ps(m.v[g]);
    return bits == 0xff;
}
template <std::size_t G>
VX_LANES bool none(const Mask<G>& m) {
    int bits = 0;
    for (std::size_t g = 0; g < G; ++g) bits |= _mm256_movemask_ps(m.v[g]);
    return bits == 0;
}
template <std::size_t G>
VX_LANES Lanes<G> sqrt(const Lanes<G>& a) {
    VX_EACH(_mm256_sqrt_ps(a.v[g]));
}
// std::abs: the sign bit cleared
template <std::size_t G>
VX_LANES Lanes<G> abs(const Lanes<G>& a) {
    const __m256 sign = _mm256_castsi256_ps(_mm256_set1_epi32(std::int32_t(0x80000000u)));
    VX_EACH(_mm256_andnot_ps(sign, a.v[g]));
}
template <std::size_t G>
VX_LANES Mask<G> all_lanes() {
    VX_EACH(_mm256_castsi256_ps(_mm256_set1_epi32(-1)));
}
template <std::size_t G>
VX_LANES Mask<G> no_lanes() {
    return splat<G>(0.0f);
}
template <std::size_t G>
VX_LANES unsigned count(const Mask<G>& m) {
    unsigned n = 0;
    for (std::size_t g = 0; g < G; ++g) n += unsigned(__builtin_popcount(unsigned(_mm256_movemask_ps(m.v[g]))));
    return n;
}

template <std::size_t G>
struct Point {
    Lanes<G> x, y;
};
// A point per lane and whether it exists.
template <std::size_t G>
struct MaybePoint {
    Point<G> p;
    Mask<G> ok;
};

// ---- lens models, distortion: the normalised ray (x / z, y / z) given, except for insta360

template <std::size_t G>
VX_LANES Point<G> standard_distort(const Lanes<G>& x, const Lanes<G>& y, const KernelParams& kp) {
    const auto& k = kp.k;
    const Lanes<G> r2 = x * x + y * y;
    const Lanes<G> r4 = r2 * r2;
    const Lanes<G> r6 = r4 * r2;
    const Lanes<G> cdist = 1.0f + k[0] * r2 + k[1] * r4 + k[4] * r6;
    const Lanes<G> icdist2 = 1.0f / (1.0f + k[5] * r2 + k[6] * r4 + k[7] * r6);
    const Lanes<G> a1 = 2.0f * x * y;
    const Lanes<G> a2 = r2 + 2.0f * x * x;
    const Lanes<G> a3 = r2 + 2.0f * y * y;
    return {x * cdist * icdist2 + k[2] * a1 + k[3] * a2 + k[8] * r2 + k[9] * r4,
            y * cdist * icdist2 + k[2] * a3 + k[3] * a1 + k[10] * r2 + k[11] * r4};
}

// poly3, poly5 and ptlens: one routine, the scale polynomial per model.
template <std::size_t G>
VX_LANES Lanes<G> radial_scale(DistortionModel model, const Lanes<G>& r2, const KernelParams& kp) {
    const auto& k = kp.k;
    switch (model) {
        case DistortionModel::Poly3: return k[0] * r2 + 1.0f;
        case DistortionModel::Poly5: return 1.0f + k[0] * r2 + k[1] * r2 * r2;
        default: {
            const Lanes<G> r = sqrt(r2);
            return k[0] * r2 * r + k[1] * r2 + k[2] * r + 1.0f;
        }
    }
}

template <std::size_t G>
VX_LANES Point<G> radial_distort(DistortionModel model, const Lanes<G>& x, const Lanes<G>& y, const KernelParams& kp) {
    const Lanes<G> s = radial_scale(model, x * x + y * y, kp);
    return {x * s, y * s};
}

template <std::size_t G>
VX_LANES Point<G> insta360_distort(const Lanes<G>& x, const Lanes<G>& y, const Lanes<G>& z, const KernelParams& kp) {
    const auto& k = kp.k;
    const Lanes<G> n = sqrt(x * x + y * y + z * z);
    const Lanes<G> px = x / n, py = y / n, pz = z / n;
    const float xi = k[5];
    const Lanes<G> xu = px / (pz + xi);
    const Lanes<G> yu = py / (pz + xi);
    const Lanes<G> r2 = xu * xu + yu * yu;
    const Lanes<G> radial = 1.0f + k[0] * r2 + k[1] * r2 * r2 + k[2] * r2 * r2 * r2;
    const float p1 = k[3], p2 = k[4];
    return {xu * radial + 2.0f * p1 * xu * yu + p2 * (r2 + 2.0f * xu * xu),
            yu * radial + 2.0f * p2 * xu * yu + p1 * (r2 + 2.0f * yu * yu)};
}

// ---- lens models, undistortion (the lens-correction blend)

// Exactly 20 iterations in every lane; a lane whose icdist turns negative is rejected and stays
// so. `rejected` gathers the lanes rejected (the caller logs one warning per pixel, as the scalar
// function does).
template <std::size_t G>
VX_LANES MaybePoint<G> standard_undistort(const Point<G>& p0, const KernelParams& kp, Mask<G>& rejected) {
    const auto& k = kp.k;
    Point<G> p = p0;
    rejected = no_lanes<G>();
    for (int i = 0; i < 20; ++i) {
        const Lanes<G> r2 = p.x * p.x + p.y * p.y;
        const Lanes<G> icdist = (1.0f + ((k[7] * r2 + k[6]) * r2 + k[5]) * r2) / (1.0f + ((k[4] * r2 + k[1]) * r2 + k[0]) * r2);
        rejected = rejected | cmp<_CMP_LT_OQ>(icdist, 0.0f);
        if (all(rejected)) break;  // nothing left to compute
        const Lanes<G> dx = 2.0f * k[2] * p.x * p.y + k[3] * (r2 + 2.0f * p.x * p.x) + k[8] * r2 + k[9] * r2 * r2;
        const Lanes<G> dy = k[2] * (r2 + 2.0f * p.y * p.y) + 2.0f * k[3] * p.x * p.y + k[10] * r2 + k[11] * r2 * r2;
        p = {(p0.x - dx) * icdist, (p0.y - dy) * icdist};
    }
    return {p, but_not(all_lanes<G>(), rejected)};
}

// Newton's method on the radius, as the one-point form (distortion_models/models.hpp): per lane,
// until a correction is below kRadialStep of the radius, at most kRadialSteps corrections; a lane
// that has settled keeps its radius while the others go on.
template <std::size_t G>
VX_LANES MaybePoint<G> radial_undistort(DistortionModel model, const Point<G>& p, const KernelParams& kp) {
    using distortion_models::detail::kRadialStep;
    using distortion_models::detail::kRadialSteps;
    const auto& k = kp.k;
    if (model == DistortionModel::Poly3 && k[0] == 0.0f) return {p, all_lanes<G>()};
    const Lanes<G> rd = sqrt(p.x * p.x + p.y * p.y);
    const Mask<G> absent = cmp<_CMP_EQ_OQ>(rd, 0.0f);
    Mask<G> done = absent;
    const float q = model == DistortionModel::Poly3 ? 1.0f / k[0] : 0.0f;
    Lanes<G> ru = rd;
    for (int i = 0; i < kRadialSteps && !all(done); ++i) {
        Lanes<G> fv, fd;
        const Lanes<G> ru2 = ru * ru;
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
        const Lanes<G> fix = fv / fd;
        ru = select(done, ru, ru - fix);
        done = done | cmp<_CMP_LE_OQ>(abs(fix), kRadialStep * ru);
    }
    const Mask<G> missing = absent | but_not(all_lanes<G>(), done) | cmp<_CMP_LT_OQ>(ru, 0.0f);
    const Lanes<G> s = ru / rd;
    return {{p.x * s, p.y * s}, but_not(all_lanes<G>(), missing)};
}

// Exactly 200 iterations in every lane.
template <std::size_t G>
VX_LANES Point<G> insta360_undistort(const Point<G>& p, const KernelParams& kp) {
    Point<G> q = p;
    const Lanes<G> one = splat<G>(1.0f);
    for (int i = 0; i < 200; ++i) {
        const Point<G> d = insta360_distort(q.x, q.y, one, kp);
        q = {q.x - (d.x - p.x), q.y - (d.y - p.y)};
    }
    return q;
}

// The fisheye's Newton search on the angle (at most ten steps, stopping per lane) up to the final
// tangent, which has no eight-lane form with the library's bits: the caller takes it per lane.
// Returns the angle per lane; `scale` is set where the result is (0, 0) or p itself.
template <std::size_t G>
struct FisheyeAngle {
    Lanes<G> theta, theta_d;
    Mask<G> ok;     // the search converged without a sign flip
    Mask<G> small;  // |theta_d| <= 1e-6: the result is (0, 0)
};
template <std::size_t G>
VX_LANES FisheyeAngle<G> fisheye_undistort_angle(const Point<G>& p, const KernelParams& kp) {
    const auto& k = kp.k;
    constexpr float kHalfPi = 1.5707963267948966f;
    const Lanes<G> len = sqrt(p.x * p.x + p.y * p.y);
    // std::clamp(len, -pi/2, pi/2): len < lo ? lo : hi < len ? hi : len
    const Lanes<G> theta_d =
        select(cmp<_CMP_LT_OQ>(len, -kHalfPi), splat<G>(-kHalfPi),
               select(cmp<_CMP_LT_OQ>(splat<G>(kHalfPi), len), splat<G>(kHalfPi), len));
    const Mask<G> small = cmp<_CMP_LE_OQ>(abs(theta_d), 0.000001f);
    Lanes<G> theta = theta_d;
    Mask<G> converged = no_lanes<G>();
    for (int i = 0; i < 10; ++i) {
        const Lanes<G> theta2 = theta * theta;
        const Lanes<G> theta4 = theta2 * theta2;
        const Lanes<G> theta6 = theta4 * theta2;
        const Lanes<G> theta8 = theta6 * theta2;
        const Lanes<G> k0_theta2 = k[0] * theta2;
        const Lanes<G> k1_theta4 = k[1] * theta4;
        const Lanes<G> k2_theta6 = k[2] * theta6;
        const Lanes<G> k3_theta8 = k[3] * theta8;
        const Lanes<G> fix = (theta * (1.0f + k0_theta2 + k1_theta4 + k2_theta6 + k3_theta8) - theta_d) /
                             (1.0f + 3.0f * k0_theta2 + 5.0f * k1_theta4 + 7.0f * k2_theta6 + 9.0f * k3_theta8);
        theta = select(converged, theta, theta - fix);
        converged = converged | cmp<_CMP_LT_OQ>(abs(fix), 0.000001f);
        if (all(converged | small)) break;
    }
    const Mask<G> flipped = (cmp<_CMP_LT_OQ>(theta_d, 0.0f) & cmp<_CMP_GT_OQ>(theta, 0.0f)) |
                            (cmp<_CMP_GT_OQ>(theta_d, 0.0f) & cmp<_CMP_LT_OQ>(theta, 0.0f));
    return {theta, theta_d, but_not(converged, flipped), small};
}

// ---- digital lenses, in pixels

// The two GoPro lenses share their arithmetic; a table of constants tells them apart. Their
// scalar forms' `1 - c·|u|` is `(-c)·|u| + 1` here and `b + |u|` is `b + 1·|u|`: IEEE addition is
// commutative, negation and a product by 1 are exact, so both give the scalar bits.
struct GoProConstants {
    // distortion: v' = σ·a (√(b|v| + 1) − 1); u₁ = σ·a (c √(b|u| + d) − d); u' = σ·e (√(1 − f|u₁|) − 1)
    float a, b, c, d, e, f;
    // undistortion: u = u (1 − g|u|); u = u·h (i + j|u|); v = v·l (m + n|v|)
    float g, h, i, j, l, m, n;
};
inline constexpr GoProConstants kSuperview{3.57143f, 0.5992f, 0.880341f, 0.775f, -1.11111f, 1.8f,
                                           0.45f, 0.168827f, 5.53572f, 1.0f, 0.130841f, 7.14285f, 1.0f};
inline constexpr GoProConstants kHyperview{-25.0f, -0.0792f, 0.824621f, 0.68f, -0.78125f, 2.56f,
                                           0.64f, 1.0101f, 1.0f, -0.0294118f, 1.0101f, 1.0f, -0.02f};

// sign_of: -1 below 0, else 1 (NaN too)
template <std::size_t G>
VX_LANES Lanes<G> sign_of(const Lanes<G>& v) {
    return select(cmp<_CMP_LT_OQ>(v, 0.0f), splat<G>(-1.0f), splat<G>(1.0f));
}

template <std::size_t G>
VX_LANES Point<G> gopro_distort(const GoProConstants& c, const Point<G>& px, const KernelParams& kp) {
    const float sx = float(kp.width), sy = float(kp.height);
    const Lanes<G> u = px.x / sx - 0.5f, v = px.y / sy - 0.5f;
    const Lanes<G> su = sign_of(u), sv = sign_of(v);
    const Lanes<G> v2 = sv * c.a * (sqrt(c.b * abs(v) + 1.0f) - 1.0f);
    const Lanes<G> u1 = su * c.a * (c.c * sqrt(c.b * abs(u) + c.d) - c.d);
    const Lanes<G> u2 = su * c.e * (sqrt(1.0f - c.f * abs(u1)) - 1.0f);
    return {(u2 + 0.5f) * sx, (v2 + 0.5f) * sy};
}

template <std::size_t G>
VX_LANES Point<G> gopro_undistort(const GoProConstants& c, const Point<G>& px, const KernelParams& kp) {
    const float sx = float(kp.output_width), sy = float(kp.output_height);
    Lanes<G> u = px.x / sx - 0.5f, v = px.y / sy - 0.5f;
    u = u * (1.0f - c.g * abs(u));
    u = u * c.h * (c.i + c.j * abs(u));
    v = v * c.l * (c.m + c.n * abs(v));
    return {(u + 0.5f) * sx, (v + 0.5f) * sy};
}

// The digital lens's distortion (a source pixel) for indexes 6..8.
template <std::size_t G>
VX_LANES Point<G> digital_distort(DistortionModel model, const Point<G>& p, const KernelParams& kp) {
    switch (model) {
        case DistortionModel::GoProSuperview: return gopro_distort(kSuperview, p, kp);
        case DistortionModel::GoProHyperview: return gopro_distort(kHyperview, p, kp);
        default: return {p.x * kp.digital_lens_params[0], p.y * kp.digital_lens_params[1]};
    }
}

// The digital lens's undistortion (never absent) for indexes 6..8.
template <std::size_t G>
VX_LANES Point<G> digital_undistort(DistortionModel model, const Point<G>& p, const KernelParams& kp) {
    switch (model) {
        case DistortionModel::GoProSuperview: return gopro_undistort(kSuperview, p, kp);
        case DistortionModel::GoProHyperview: return gopro_undistort(kHyperview, p, kp);
        default: return {p.x / kp.digital_lens_params[0], p.y / kp.digital_lens_params[1]};
    }
}

}  // namespace vantorix::core::cpu_undistort::lanes

#undef VX_EACH
#undef VX_LANES
