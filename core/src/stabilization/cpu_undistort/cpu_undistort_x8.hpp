#pragma once
// The resampler's eight-lane steps and its rows built for AVX2 (the processor's features are asked
// at run time, so the rest of the engine stays buildable for any x86-64). Included by one file per
// pixel type (cpu_undistort_x8_*.cpp), so that the rows of the four types compile side by side.
//
// Each function below repeats a scalar function of warp_rows.hpp (or of the lens models)
// operation for operation: the same IEEE operations in the same order, no fused multiply-add,
// selects where the scalar code branches, so every lane gets the bits the scalar code would.

#include "warp_rows.hpp"

#include <vantorix/platform/log.hpp>

#if VX_WARP_AVX2
#include <immintrin.h>

#include "lens_lanes.hpp"

#include <limits>
#include <type_traits>

namespace vantorix::core::cpu_undistort::warp {
namespace {

namespace avx2 {

using F = __m256;
using I = __m256i;

[[gnu::target("avx2,f16c")]] inline F set(float v) { return _mm256_set1_ps(v); }
[[gnu::target("avx2,f16c")]] inline F add(F a, F b) { return _mm256_add_ps(a, b); }
[[gnu::target("avx2,f16c")]] inline F sub(F a, F b) { return _mm256_sub_ps(a, b); }
[[gnu::target("avx2,f16c")]] inline F mul(F a, F b) { return _mm256_mul_ps(a, b); }
[[gnu::target("avx2,f16c")]] inline F div(F a, F b) { return _mm256_div_ps(a, b); }
// mask ? b : a
[[gnu::target("avx2,f16c")]] inline F select(F mask, F a, F b) { return _mm256_blendv_ps(a, b, mask); }
[[gnu::target("avx2,f16c")]] inline F gt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
[[gnu::target("avx2,f16c")]] inline F lt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
[[gnu::target("avx2,f16c")]] inline F sign_bits() { return _mm256_castsi256_ps(_mm256_set1_epi32(std::int32_t(0x80000000u))); }

// distortion_models::detail::atan_f32
[[gnu::target("avx2,f16c")]] inline F atan(F x) {
    const F a = _mm256_andnot_ps(sign_bits(), x);
    const F big = gt(a, set(2.41421356f));
    const F mid = gt(a, set(0.414213562f));
    const F one = set(1.0f);
    const F num = select(big, select(mid, a, sub(a, one)), set(-1.0f));
    const F den = select(big, select(mid, one, add(a, one)), a);
    const F t = div(num, den);
    const F base = select(big, select(mid, set(0.0f), set(distortion_models::detail::kQuarterPi)),
                          set(distortion_models::detail::kHalfPi));
    const F base_lo = select(big, select(mid, set(0.0f), set(-2.18556941e-08f)), set(-4.37113883e-08f));
    const F z = mul(t, t);
    F poly = sub(mul(set(8.05374449538e-2f), z), set(1.38776856032e-1f));
    poly = add(mul(poly, z), set(1.99777106478e-1f));
    poly = sub(mul(poly, z), set(3.33329491539e-1f));
    poly = add(mul(mul(poly, z), t), t);
    const F r = add(base, add(base_lo, poly));
    return _mm256_or_ps(_mm256_andnot_ps(sign_bits(), r), _mm256_and_ps(sign_bits(), x));
}

// round_saturate
[[gnu::target("avx2,f16c")]] inline I round(F v) {
    F c = select(gt(v, set(-2147483648.0f)), set(-2147483648.0f), v);
    c = select(lt(c, set(2147483520.0f)), set(2147483520.0f), c);
    I t = _mm256_cvttps_epi32(c);
    const F frac = sub(c, _mm256_cvtepi32_ps(t));
    t = _mm256_sub_epi32(t, _mm256_castps_si256(_mm256_cmp_ps(frac, set(0.5f), _CMP_GE_OQ)));   // + 1
    t = _mm256_add_epi32(t, _mm256_castps_si256(_mm256_cmp_ps(frac, set(-0.5f), _CMP_LE_OQ)));  // - 1
    t = _mm256_blendv_epi8(t, _mm256_set1_epi32(2147483647), _mm256_castps_si256(_mm256_cmp_ps(v, set(2147483648.0f), _CMP_GE_OQ)));
    return _mm256_and_si256(t, _mm256_castps_si256(_mm256_cmp_ps(v, v, _CMP_ORD_Q)));
}

// rotate_and_distort for every lens model and digital lens the lanes know (`lanes_know`): the
// source positions and an all-bits mask where they exist.
struct Projected {
    F x, y, ok;
};
// G groups of eight side by side, each step over all of them before the next: the groups' long
// chains of divisions and square roots then overlap in the processor. `m` holds each group's
// matrix entries (one array of nine for all groups when `shared`).
template <std::size_t G, bool shared>
[[gnu::target("avx2,f16c")]] inline void project(const Frame& fr, const F (&px)[G], const F (&py)[G],
                                                 const F (*m)[9], Projected (&out)[G]) {
    using lanes::Lanes;
    const KernelParams& kp = *fr.kp;
    auto entry = [&](std::size_t g, std::size_t j) -> const F& { return m[shared ? 0 : g][j]; };
    Lanes<G> w, ok, X, Y, dx{}, dy{};
    // insta360 takes the ray itself; the others (and the radial limit) its normalised form
    const bool normalised = fr.lens != DistortionModel::Insta360 || kp.r_limit > 0.0f;
    for (std::size_t g = 0; g < G; ++g) {
        w.v[g] = add(add(add(mul(px[g], entry(g, 6)), mul(py[g], entry(g, 7))), entry(g, 8)), set(kp.translation3d[2]));
        ok.v[g] = gt(w.v[g], set(0.0f));
        X.v[g] = add(add(add(mul(px[g], entry(g, 0)), mul(py[g], entry(g, 1))), entry(g, 2)), set(kp.translation3d[0]));
        Y.v[g] = add(add(add(mul(px[g], entry(g, 3)), mul(py[g], entry(g, 4))), entry(g, 5)), set(kp.translation3d[1]));
        if (normalised) {
            dx.v[g] = div(X.v[g], w.v[g]);
            dy.v[g] = div(Y.v[g], w.v[g]);
        }
    }
    if (kp.r_limit > 0.0f) {
        for (std::size_t g = 0; g < G; ++g) {
            const F len = _mm256_sqrt_ps(add(mul(dx.v[g], dx.v[g]), mul(dy.v[g], dy.v[g])));
            ok.v[g] = _mm256_andnot_ps(gt(len, set(kp.r_limit)), ok.v[g]);
        }
    }
    const auto& k = kp.k;
    switch (fr.lens) {
        case DistortionModel::OpenCVFisheye:
            // distortion_models::detail::fisheye_distort
            if (!(k[0] == 0.0f && k[1] == 0.0f && k[2] == 0.0f && k[3] == 0.0f)) {
                F r[G], theta[G];
                for (std::size_t g = 0; g < G; ++g) r[g] = _mm256_sqrt_ps(add(mul(dx.v[g], dx.v[g]), mul(dy.v[g], dy.v[g])));
                for (std::size_t g = 0; g < G; ++g) theta[g] = atan(r[g]);
                for (std::size_t g = 0; g < G; ++g) {
                    const F theta2 = mul(theta[g], theta[g]);
                    const F theta4 = mul(theta2, theta2);
                    const F theta6 = mul(theta4, theta2);
                    const F theta8 = mul(theta4, theta4);
                    F poly = add(set(1.0f), mul(set(k[0]), theta2));
                    poly = add(poly, mul(set(k[1]), theta4));
                    poly = add(poly, mul(set(k[2]), theta6));
                    poly = add(poly, mul(set(k[3]), theta8));
                    const F theta_d = mul(theta[g], poly);
                    const F scale = select(_mm256_cmp_ps(r[g], set(0.0f), _CMP_EQ_OQ), div(theta_d, r[g]), set(1.0f));
                    dx.v[g] = mul(dx.v[g], scale);
                    dy.v[g] = mul(dy.v[g], scale);
                }
            }
            break;
        case DistortionModel::OpenCVStandard: {
            const auto d = lanes::standard_distort(dx, dy, kp);
            dx = d.x;
            dy = d.y;
            break;
        }
        case DistortionModel::Poly3:
        case DistortionModel::Poly5:
        case DistortionModel::PtLens: {
            const auto d = lanes::radial_distort(fr.lens, dx, dy, kp);
            dx = d.x;
            dy = d.y;
            break;
        }
        default: {  // insta360
            const auto d = lanes::insta360_distort(X, Y, w, kp);
            dx = d.x;
            dy = d.y;
            break;
        }
    }
    lanes::Point<G> uv{dx * kp.f[0] + kp.c[0], dy * kp.f[1] + kp.c[1]};
    if (fr.digital) uv = lanes::digital_distort(*fr.digital, uv, kp);
    if (fr.stretch_x) uv.x = uv.x / kp.input_horizontal_stretch;
    if (fr.stretch_y) uv.y = uv.y / kp.input_vertical_stretch;
    const F largest = set(std::numeric_limits<float>::max());
    for (std::size_t g = 0; g < G; ++g) {
        const F ux = uv.x.v[g], uy = uv.y.v[g];
        const F finite = _mm256_and_ps(_mm256_cmp_ps(_mm256_andnot_ps(sign_bits(), ux), largest, _CMP_LE_OQ),
                                       _mm256_cmp_ps(_mm256_andnot_ps(sign_bits(), uy), largest, _CMP_LE_OQ));
        out[g] = {ux, uy, _mm256_and_ps(ok.v[g], finite)};
    }
}

// matrix_index's clamped rounding
[[gnu::target("avx2,f16c")]] inline I pick(F v, I limit) {
    return _mm256_max_epi32(_mm256_min_epi32(round(v), limit), _mm256_setzero_si256());
}

// Pixel reading and writing (the pixel types' rules) with four components in one register.
template <class Px>
[[gnu::target("avx2,f16c")]] inline __m128 load_pixel(const std::byte* p) {
    if constexpr (std::is_same_v<Px, PixelU8>) {
        std::int32_t v;
        std::memcpy(&v, p, 4);
        return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(v)));
    } else if constexpr (std::is_same_v<Px, PixelU16>) {
        return _mm_cvtepi32_ps(_mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
    } else if constexpr (std::is_same_v<Px, PixelF16>) {
        return _mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    } else {
        return _mm_loadu_ps(reinterpret_cast<const float*>(p));
    }
}

template <class Px>
[[gnu::target("avx2,f16c")]] inline void store_pixel(std::byte* p, __m128 v) {
    if constexpr (std::is_same_v<Px, PixelU8> || std::is_same_v<Px, PixelU16>) {
        constexpr float kMax = std::is_same_v<Px, PixelU8> ? 255.0f : 65535.0f;
        const __m128 x = _mm_min_ps(_mm_and_ps(v, _mm_cmpgt_ps(v, _mm_setzero_ps())), _mm_set1_ps(kMax));
        const __m128i words = _mm_packus_epi32(_mm_cvtps_epi32(x), _mm_setzero_si128());  // to nearest
        if constexpr (std::is_same_v<Px, PixelU8>) {
            const std::int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, _mm_setzero_si128()));
            std::memcpy(p, &bytes, 4);
        } else {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(p), words);
        }
    } else if constexpr (std::is_same_v<Px, PixelF16>) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_cvtps_ph(v, _MM_FROUND_TO_NEAREST_INT));
    } else {
        _mm_storeu_ps(reinterpret_cast<float*>(p), v);
    }
}

// What the samplers read of a frame, copied into locals of the batch loop: the compiler then
// keeps them in registers across the loop's byte stores, which could otherwise alias the frame.
struct SourceView {
    const std::byte* row0;
    std::int64_t stride;
    std::int64_t x0, y0, x1, y1;  // `source_rect` as [x0, x1) × [y0, y1)
    float limit;                  // pixel_value_limit
    template <std::size_t N>
    bool holds(std::int64_t sx, std::int64_t sy) const {  // the whole N × N footprint
        return sx >= x0 && sx + std::int64_t(N) <= x1 && sy >= y0 && sy + std::int64_t(N) <= y1;
    }
};

// sample_fixed with four components in one register (footprints across the edge of
// `source_rect` go to the per-pixel sampler).
template <class Px, class K>
[[gnu::target("avx2,f16c")]] inline __m128 sample_fixed(const Frame& fr, const SourceView& sv, std::int32_t x32,
                                                        std::int32_t y32) {
    constexpr std::size_t N = K::kTaps;
    const std::int64_t sx = x32 >> 5, sy = y32 >> 5;
    if (!sv.holds<N>(sx, sy)) {
        const Rgba edge = warp::sample_fixed<Px, K>(fr, x32, y32);
        return _mm_loadu_ps(edge.data());
    }
    const float* cx = K::row(x32 & 31);
    const float* cy = K::row(y32 & 31);
    const std::byte* row = sv.row0 + sy * sv.stride + sx * std::int64_t(Px::kSize);
    __m128 sum = _mm_setzero_ps();
    for (std::size_t j = 0; j < N; ++j, row += sv.stride) {
        __m128 xsum = _mm_setzero_ps();
        for (std::size_t i = 0; i < N; ++i)
            xsum = _mm_add_ps(xsum, _mm_mul_ps(_mm_set1_ps(cx[i]), load_pixel<Px>(row + i * Px::kSize)));
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(cy[j]), xsum));
    }
    return _mm_min_ps(sum, _mm_set1_ps(sv.limit));  // NaN gives the limit
}

// ---- two pixels at once
//
// Pixel A in the low 128 bits, pixel B in the high 128 bits: each tap of a footprint row is one
// register [A's tap | B's tap] with four components each, and each tap's weights one register
// [A's weight × 4 | B's weight × 4], taken from the two table rows once per pixel pair.

// Byte shuffles that widen pixel p of a 16-byte chunk to four 32-bit components (zero bytes
// where the shuffle index has its top bit set), the same for both halves.
template <class Px>
constexpr auto widen_masks() {
    constexpr std::size_t kSize = Px::kSize, kWidth = kSize / 4, kPerChunk = 16 / kSize;
    std::array<std::array<std::int8_t, 32>, kPerChunk> masks{};
    for (std::size_t p = 0; p < kPerChunk; ++p)
        for (std::size_t i = 0; i < 32; ++i) {
            const std::size_t ch = (i % 16) / 4, byte = i % 4;
            masks[p][i] = byte < kWidth ? std::int8_t(p * kSize + ch * kWidth + byte) : std::int8_t(-1);
        }
    return masks;
}
template <class Px>
alignas(32) inline constexpr auto kWiden = widen_masks<Px>();

// The taps of one footprint row of A (at `a`) and of B (at `b`) as [A tap i | B tap i] floats.
template <class Px, std::size_t N>
[[gnu::target("avx2,f16c")]] inline void load_taps(const std::byte* a, const std::byte* b, __m256 (&taps)[N]) {
    if constexpr (std::is_same_v<Px, PixelF32>) {
        for (std::size_t i = 0; i < N; ++i)
            taps[i] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(reinterpret_cast<const float*>(a + 16 * i))),
                                           _mm_loadu_ps(reinterpret_cast<const float*>(b + 16 * i)), 1);
    } else if constexpr (std::is_same_v<Px, PixelF16>) {
        for (std::size_t i = 0; i < N; ++i) {
            const __m128d lo = _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + 8 * i)));
            taps[i] = _mm256_cvtph_ps(_mm_castpd_si128(_mm_loadh_pd(lo, reinterpret_cast<const double*>(b + 8 * i))));
        }
    } else {
        // 16-byte chunks of each row in both halves, then one byte shuffle per tap widens its
        // components to 32 bits (rows are whole chunks: the 8-bit bilinear sample runs in integers).
        constexpr std::size_t kSize = Px::kSize, kRow = N * kSize, kPerChunk = 16 / kSize;
        static_assert(kRow % 16 == 0, "a footprint row is read in whole 16-byte chunks");
        for (std::size_t c = 0; c < kRow / 16; ++c) {
            const __m256i chunk = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16 * c))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * c)), 1);
            for (std::size_t p = 0; p < kPerChunk; ++p) {
                const __m256i wide = _mm256_shuffle_epi8(chunk, _mm256_load_si256(reinterpret_cast<const __m256i*>(kWiden<Px>[p].data())));
                taps[c * kPerChunk + p] = _mm256_cvtepi32_ps(wide);
            }
        }
    }
}

// The N weights of table rows `a` (pixel A) and `b` (pixel B) as [a[i] × 4 | b[i] × 4].
template <std::size_t N>
[[gnu::target("avx2,f16c")]] inline void pair_weights(const float* a, const float* b, __m256 (&w)[N]) {
    for (std::size_t c = 0; c < (N + 3) / 4; ++c) {
        __m256 both;
        if constexpr (N >= 4) {
            both = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(a + 4 * c)), _mm_loadu_ps(b + 4 * c), 1);
        } else {  // two weights a row
            both = _mm256_insertf128_ps(
                _mm256_castps128_ps256(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(a)))),
                _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(b))), 1);
        }
        if (4 * c + 0 < N) w[4 * c + 0] = _mm256_permute_ps(both, 0x00);
        if (4 * c + 1 < N) w[4 * c + 1] = _mm256_permute_ps(both, 0x55);
        if constexpr (N >= 4) {
            w[4 * c + 2] = _mm256_permute_ps(both, 0xaa);
            w[4 * c + 3] = _mm256_permute_ps(both, 0xff);
        }
    }
}

// sample_fixed for two pixels whose footprints both lie inside `source_rect`, in one register
// (A low, B high). Every component gets the scalar sampler's operations in its order, except that
// the sums start from their first term rather than from +0: the two differ only in the sign of a
// zero (x + ±0 is x for every other x), and the scalar sum, started from +0, is never -0, so
// adding +0 once at the end gives its bits.
template <class Px, class K>
[[gnu::target("avx2,f16c")]] inline __m256 sample_pair(const SourceView& sv, std::int32_t ax32, std::int32_t ay32,
                                                       std::int32_t bx32, std::int32_t by32) {
    constexpr std::size_t N = K::kTaps;
    const std::byte* a = sv.row0 + std::int64_t(ay32 >> 5) * sv.stride + std::int64_t(ax32 >> 5) * std::int64_t(Px::kSize);
    const std::byte* b = sv.row0 + std::int64_t(by32 >> 5) * sv.stride + std::int64_t(bx32 >> 5) * std::int64_t(Px::kSize);
    __m256 wx[N], wy[N];
    pair_weights<N>(K::row(ax32 & 31), K::row(bx32 & 31), wx);
    pair_weights<N>(K::row(ay32 & 31), K::row(by32 & 31), wy);
    __m256 sum = _mm256_setzero_ps();
    for (std::size_t j = 0; j < N; ++j, a += sv.stride, b += sv.stride) {
        __m256 taps[N];
        load_taps<Px, N>(a, b, taps);
        __m256 xsum = _mm256_mul_ps(wx[0], taps[0]);
        for (std::size_t i = 1; i < N; ++i) xsum = _mm256_add_ps(xsum, _mm256_mul_ps(wx[i], taps[i]));
        const __m256 term = _mm256_mul_ps(wy[j], xsum);
        sum = j == 0 ? term : _mm256_add_ps(sum, term);
    }
    sum = _mm256_add_ps(sum, _mm256_setzero_ps());
    return _mm256_min_ps(sum, _mm256_set1_ps(sv.limit));  // NaN gives the limit
}

// The bilinear 8-bit sample in integers, for footprints inside `source_rect`: 1024 times the f32
// sum, exactly. Every bilinear weight is a multiple of 1/32 and every component at most 255, so
// each product and partial sum of the f32 sampler (at most 255 × 1024 in units of 1/1024) is a
// float without rounding: the f32 sum is S / 1024 for S = Σ wy (Σ wx p) with the weights in
// 32nds, and writing it rounds S / 1024 to the nearest integer, ties to even. The taps go
// through byte multiply-adds (2 × 32 × 255 fits 16 bits) and then word multiply-adds.
[[gnu::target("avx2,f16c")]] inline __m128i bilinear_u8_sum(const SourceView& sv, std::int32_t x32, std::int32_t y32) {
    const std::int64_t sx = x32 >> 5, sy = y32 >> 5;
    const std::int32_t fx = x32 & 31, fy = y32 & 31;
    const std::byte* top = sv.row0 + sy * sv.stride + sx * 4;
    const __m128i taps = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(top)),
                                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(top + sv.stride)));
    // each row's two pixels channel by channel: R0 R1 G0 G1 B0 B1 A0 A1
    const __m128i pairs = _mm_shuffle_epi8(taps, _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15));
    const __m128i across = _mm_maddubs_epi16(pairs, _mm_set1_epi16(std::int16_t((32 - fx) | (fx << 8))));
    const __m128i rows = _mm_unpacklo_epi16(across, _mm_srli_si128(across, 8));
    return _mm_madd_epi16(rows, _mm_set1_epi32((32 - fy) | (fy << 16)));
}

}  // namespace avx2

}  // namespace

// The colours of a batch from its fixed-point positions, and their writing (warp_row_cpu's last
// step): footprints inside `source_rect` two pixels at a time (the 8-bit bilinear one in
// integers, one at a time), the others through the per-pixel sampler.
template <class Px, class K>
[[gnu::target("avx2,f16c")]] void colours_avx2(const Frame& fr, const Batch& b, std::byte* out, std::size_t lanes) {
    constexpr std::size_t N = K::kTaps;
    const __m128 background = _mm_loadu_ps(fr.background.data());
    const __m128 scale = _mm_set1_ps(fr.range_scale), offset = _mm_set1_ps(fr.range_offset);
    const avx2::SourceView sv{fr.src_row0, fr.src_stride, fr.qx, fr.qy, fr.qx + fr.qw, fr.qy + fr.qh,
                              fr.kp->pixel_value_limit};
    const bool limited_range = fr.limited_range;
    auto finish = [&](std::size_t k, __m128 colour) {
        if (limited_range) colour = _mm_add_ps(_mm_mul_ps(colour, scale), offset);
        avx2::store_pixel<Px>(out + k * Px::kSize, colour);
    };
    // One bit per pixel: in the output area at all, and with its whole footprint inside
    // `source_rect` (SourceView::holds, eight at a time).
    const std::uint64_t lanes_mask = lanes == kBatch ? ~std::uint64_t(0) : (std::uint64_t(1) << lanes) - 1;
    std::uint64_t inside = 0, held = 0;
    {
        using avx2::I;
        // x >= x0 and x + N <= x1 as x > x0 - 1 and x1 - N + 1 > x (x is at most 2^26 in size)
        auto bound = [](std::int64_t v) { return std::int32_t(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); };
        const I x_lo = _mm256_set1_epi32(bound(sv.x0 - 1)), x_hi = _mm256_set1_epi32(bound(sv.x1 - std::int64_t(N) + 1));
        const I y_lo = _mm256_set1_epi32(bound(sv.y0 - 1)), y_hi = _mm256_set1_epi32(bound(sv.y1 - std::int64_t(N) + 1));
        for (std::size_t k = 0; k < kBatch; k += 8) {
            std::int64_t flags;
            std::memcpy(&flags, b.inside + k, 8);
            const I in = _mm256_cmpgt_epi32(_mm256_cvtepu8_epi32(_mm_cvtsi64_si128(flags)), _mm256_setzero_si256());
            const I x = _mm256_srai_epi32(_mm256_load_si256(reinterpret_cast<const I*>(b.x32 + k)), 5);
            const I y = _mm256_srai_epi32(_mm256_load_si256(reinterpret_cast<const I*>(b.y32 + k)), 5);
            I ok = _mm256_and_si256(in, _mm256_load_si256(reinterpret_cast<const I*>(b.ok + k)));
            ok = _mm256_and_si256(ok, _mm256_and_si256(_mm256_cmpgt_epi32(x, x_lo), _mm256_cmpgt_epi32(x_hi, x)));
            ok = _mm256_and_si256(ok, _mm256_and_si256(_mm256_cmpgt_epi32(y, y_lo), _mm256_cmpgt_epi32(y_hi, y)));
            inside |= std::uint64_t(unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(in)))) << k;
            held |= std::uint64_t(unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(ok)))) << k;
        }
        inside &= lanes_mask;
        held &= lanes_mask;
    }
    // The rest one at a time: footprints across the edge go to the per-pixel sampler.
    for (std::uint64_t rest = inside & ~held; rest != 0; rest &= rest - 1) {
        const std::size_t k = std::size_t(std::countr_zero(rest));
        finish(k, b.ok[k] ? avx2::sample_fixed<Px, K>(fr, sv, b.x32[k], b.y32[k]) : background);
    }
    if constexpr (!(std::is_same_v<Px, PixelU8> && N == 2)) {
        // two at a time, the last one of an odd count alone
        while (held != 0) {
            const std::size_t k0 = std::size_t(std::countr_zero(held));
            held &= held - 1;
            if (held == 0) {
                finish(k0, avx2::sample_fixed<Px, K>(fr, sv, b.x32[k0], b.y32[k0]));
                break;
            }
            const std::size_t k1 = std::size_t(std::countr_zero(held));
            held &= held - 1;
            const __m256 pair = avx2::sample_pair<Px, K>(sv, b.x32[k0], b.y32[k0], b.x32[k1], b.y32[k1]);
            finish(k0, _mm256_castps256_ps128(pair));
            finish(k1, _mm256_extractf128_ps(pair, 1));
        }
    } else {  // the 8-bit bilinear sample, in integers
        for (; held != 0; held &= held - 1) {
            const std::size_t k = std::size_t(std::countr_zero(held));
            const __m128i sum = avx2::bilinear_u8_sum(sv, b.x32[k], b.y32[k]);
            if (limited_range) {  // from the f32 sum, which S / 1024 is exactly
                const __m128 colour = _mm_mul_ps(_mm_cvtepi32_ps(sum), _mm_set1_ps(1.0f / 1024.0f));
                avx2::store_pixel<Px>(out + k * Px::kSize, _mm_add_ps(_mm_mul_ps(colour, scale), offset));
            } else {
                // (S + 511 + the quotient's lowest bit) >> 10: to nearest, ties to even, as the
                // f32 store rounds S / 1024.
                const __m128i odd = _mm_and_si128(_mm_srli_epi32(sum, 10), _mm_set1_epi32(1));
                const __m128i near = _mm_add_epi32(sum, _mm_add_epi32(odd, _mm_set1_epi32(511)));
                const __m128i words = _mm_packus_epi32(_mm_srli_epi32(near, 10), _mm_setzero_si128());
                const std::int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, _mm_setzero_si128()));
                std::memcpy(out + k * Px::kSize, &bytes, 4);
            }
        }
    }
}

// positions_scalar, eight pixels at a time.
[[gnu::target("avx2,f16c")]] inline void positions_avx2(const Frame& fr, Batch& b) {
    using namespace avx2;
    const KernelParams& kp = *fr.kp;
    const std::size_t count = fr.matrices.size();
    const bool horizontal = (kp.flags & kernel_flags::kHorizontalRs) != 0;
    const std::int64_t limit64 = std::int64_t(horizontal ? fr.width : fr.height);
    const I limit = _mm256_set1_epi32(std::int32_t(std::min<std::int64_t>(limit64, 2147483647)));
    const I last = _mm256_set1_epi32(std::int32_t(count - 1));
    F middle[9];
    for (std::size_t j = 0; j < 9; ++j) middle[j] = set(fr.matrices[count / 2].v[j]);
    const float* base = fr.matrices.data()->v.data();
    // Two passes over the batch, the row guesses first: each pass's groups of eight are
    // independent, and a shorter loop body lets the processor overlap more of their long chains.
    constexpr std::size_t G = 4;
    alignas(32) std::int32_t guess[kBatch];
    for (std::size_t k = 0; k < kBatch; k += 8 * G) {
        F px[G], py[G];
        for (std::size_t g = 0; g < G; ++g) {
            px[g] = _mm256_load_ps(b.px + k + 8 * g);
            py[g] = _mm256_load_ps(b.py + k + 8 * g);
        }
        Projected mid[G] = {};
        if (count > 1) project<G, true>(fr, px, py, &middle, mid);
        for (std::size_t g = 0; g < G; ++g) {
            I s = pick(horizontal ? px[g] : py[g], limit);
            if (count > 1)
                s = _mm256_blendv_epi8(s, pick(horizontal ? mid[g].x : mid[g].y, limit), _mm256_castps_si256(mid[g].ok));
            _mm256_store_si256(reinterpret_cast<__m256i*>(guess + k + 8 * g), _mm256_min_epi32(s, last));
        }
    }
    for (std::size_t k = 0; k < kBatch; k += 8 * G) {
        F px[G], py[G], m[G][9];
        for (std::size_t g = 0; g < G; ++g) {
            px[g] = _mm256_load_ps(b.px + k + 8 * g);
            py[g] = _mm256_load_ps(b.py + k + 8 * g);
            const I index = _mm256_load_si256(reinterpret_cast<const __m256i*>(guess + k + 8 * g));
            // Neighbouring pixels mostly land on the same row, or on two: one matrix for all
            // eight is loaded once, or the first and last lanes' two are blended, else each
            // lane's is gathered.
            const I first = _mm256_permutevar8x32_epi32(index, _mm256_setzero_si256());
            const I last_lane = _mm256_permutevar8x32_epi32(index, _mm256_set1_epi32(7));
            const I is_first = _mm256_cmpeq_epi32(index, first), is_last = _mm256_cmpeq_epi32(index, last_lane);
            if (_mm256_movemask_epi8(is_first) == -1) {
                const float* entry = base + 12 * std::size_t(_mm256_cvtsi256_si32(index));
                for (std::size_t j = 0; j < 9; ++j) m[g][j] = _mm256_broadcast_ss(entry + j);
            } else if (_mm256_movemask_epi8(_mm256_or_si256(is_first, is_last)) == -1) {
                const float* a = base + 12 * std::size_t(_mm256_cvtsi256_si32(first));
                const float* z = base + 12 * std::size_t(_mm256_cvtsi256_si32(last_lane));
                for (std::size_t j = 0; j < 9; ++j)
                    m[g][j] = _mm256_blendv_ps(_mm256_broadcast_ss(a + j), _mm256_broadcast_ss(z + j),
                                               _mm256_castsi256_ps(is_last));
            } else {
                const I offset = _mm256_mullo_epi32(index, _mm256_set1_epi32(12));  // floats per entry
                for (std::size_t j = 0; j < 9; ++j) m[g][j] = _mm256_i32gather_ps(base + j, offset, 4);
            }
        }
        Projected r[G];
        project<G, false>(fr, px, py, m, r);
        for (std::size_t g = 0; g < G; ++g) {
            _mm256_store_ps(b.sx + k + 8 * g, r[g].x);
            _mm256_store_ps(b.sy + k + 8 * g, r[g].y);
            _mm256_store_si256(reinterpret_cast<__m256i*>(b.ok + k + 8 * g), _mm256_castps_si256(r[g].ok));
        }
    }
}

// blend_scalar, eight pixels at a time. The fisheye's undistortion ends in a tangent, which has no
// eight-lane form with the library's bits: its angle search runs in the lanes, the tangent per lane.
[[gnu::target("avx2,f16c")]] inline void blend_avx2(const Frame& fr, Batch& b) {
    using namespace lanes;
    constexpr std::size_t G = 4;
    const KernelParams& kp = *fr.kp;
    const float a = kp.lens_correction_amount;
    const auto& k = kp.k;
    unsigned rejected_count = 0;
    for (std::size_t k0 = 0; k0 < kBatch; k0 += 8 * G) {
        Point<G> p;
        Mask<G> inside;
        for (std::size_t g = 0; g < G; ++g) {
            p.x.v[g] = _mm256_load_ps(b.px + k0 + 8 * g);
            p.y.v[g] = _mm256_load_ps(b.py + k0 + 8 * g);
            std::int64_t flags;
            std::memcpy(&flags, b.inside + k0 + 8 * g, 8);
            inside.v[g] = _mm256_castsi256_ps(
                _mm256_cmpgt_epi32(_mm256_cvtepu8_epi32(_mm_cvtsi64_si128(flags)), _mm256_setzero_si256()));
        }
        if (none(inside)) continue;
        Point<G> q = p;
        if (fr.digital) q = digital_undistort(*fr.digital, q, kp);
        const Point<G> n{(q.x - fr.centre.x) / fr.g.x, (q.y - fr.centre.y) / fr.g.y};
        MaybePoint<G> u{n, all_lanes<G>()};
        switch (fr.lens) {
            case DistortionModel::OpenCVFisheye: {
                if (k[0] == 0.0f && k[1] == 0.0f && k[2] == 0.0f && k[3] == 0.0f) break;
                const FisheyeAngle<G> angle = fisheye_undistort_angle(n, kp);
                alignas(32) float theta[8 * G], theta_d[8 * G], scale[8 * G];
                for (std::size_t g = 0; g < G; ++g) {
                    _mm256_store_ps(theta + 8 * g, angle.theta.v[g]);
                    _mm256_store_ps(theta_d + 8 * g, angle.theta_d.v[g]);
                }
                const Mask<G> wanted = but_not(angle.ok & inside, angle.small);
                for (std::size_t g = 0; g < G; ++g) {
                    const unsigned bits = unsigned(_mm256_movemask_ps(wanted.v[g]));
                    for (std::size_t l = 0; l < 8; ++l) {
                        const std::size_t i = 8 * g + l;
                        scale[i] = (bits >> l) & 1 ? std::tan(theta[i]) / theta_d[i] : 0.0f;
                    }
                }
                Lanes<G> s;
                for (std::size_t g = 0; g < G; ++g) s.v[g] = _mm256_load_ps(scale + 8 * g);
                u.p = {select(angle.small, splat<G>(0.0f), n.x * s), select(angle.small, splat<G>(0.0f), n.y * s)};
                u.ok = angle.ok | angle.small;
                break;
            }
            case DistortionModel::OpenCVStandard: {
                Mask<G> rejected;
                u = standard_undistort(n, kp, rejected);
                rejected_count += count(rejected & inside);
                break;
            }
            case DistortionModel::Poly3:
            case DistortionModel::Poly5:
            case DistortionModel::PtLens: u = radial_undistort(fr.lens, n, kp); break;
            default: u.p = insta360_undistort(n, kp); break;
        }
        const Lanes<G> ux = select(u.ok, u.p.x, splat<G>(0.0f)), uy = select(u.ok, u.p.y, splat<G>(0.0f));
        const Lanes<G> bx = p.x * a + (fr.centre.x + fr.g.x * ux) * (1.0f - a);
        const Lanes<G> by = p.y * a + (fr.centre.y + fr.g.y * uy) * (1.0f - a);
        for (std::size_t g = 0; g < G; ++g) {
            _mm256_store_ps(b.px + k0 + 8 * g, _mm256_blendv_ps(p.x.v[g], bx.v[g], inside.v[g]));
            _mm256_store_ps(b.py + k0 + 8 * g, _mm256_blendv_ps(p.y.v[g], by.v[g], inside.v[g]));
        }
    }
    // one warning per pixel the standard lens rejected, as its scalar undistortion writes
    for (unsigned i = 0; i < rejected_count; ++i)
        VX_WARN("vantorix_core::stabilization::distortion_models::opencv_standard", "icdist < 0");
}

// colour_at's background modes 0 and 1 and sample_source_at's fixed-point position (no source
// rotation), eight pixels at a time.
[[gnu::target("avx2,f16c")]] inline void fixed_positions_avx2(const Frame& fr, Batch& b, float start) {
    using namespace avx2;
    const bool repeat = fr.kp->background_mode == 1;
    for (std::size_t k = 0; k < kBatch; k += 8) {
        F x = _mm256_load_ps(b.sx + k), y = _mm256_load_ps(b.sy + k);
        if (repeat) {  // clamp_nan_zero
            x = _mm256_and_ps(select(lt(x, set(fr.width - 1.0f)), set(fr.width - 1.0f), x), gt(x, set(0.0f)));
            y = _mm256_and_ps(select(lt(y, set(fr.height - 1.0f)), set(fr.height - 1.0f), y), gt(y, set(0.0f)));
        }
        const F xs = add(set(fr.fqx), div(mul(x, set(fr.fqw)), set(fr.width)));
        const F ys = add(set(fr.fqy), div(mul(y, set(fr.fqh)), set(fr.height)));
        _mm256_store_si256(reinterpret_cast<__m256i*>(b.x32 + k), round(mul(sub(xs, set(start)), set(32.0f))));
        _mm256_store_si256(reinterpret_cast<__m256i*>(b.y32 + k), round(mul(sub(ys, set(start)), set(32.0f))));
    }
}

namespace {

// The same row compiled for AVX2 (the sampler's channel loops then use its wider conversions).
template <class Px, class K>
struct LaneRow {
    [[gnu::target("avx2,f16c"), gnu::flatten]] static void run(const Frame& fr, std::uint64_t y) {
        warp_row_cpu<Px, K, true>(fr, y);
    }
};

}  // namespace


// The AVX2 rows of one pixel type, by kernel size (as `row_for` picks them).
template <class Px>
RowFn lanes_row_for(std::int32_t taps) {
    switch (taps) {
        case 2: return &LaneRow<Px, Bilinear>::run;
        case 4: return &LaneRow<Px, Bicubic>::run;
        default: return &LaneRow<Px, Lanczos4>::run;
    }
}

RowFn lanes_row_u8(std::int32_t taps);
RowFn lanes_row_u16(std::int32_t taps);
RowFn lanes_row_f16(std::int32_t taps);
RowFn lanes_row_f32(std::int32_t taps);

}  // namespace vantorix::core::cpu_undistort::warp
#endif
