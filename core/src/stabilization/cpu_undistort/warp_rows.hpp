#pragma once
// One generic row warp, instantiated per pixel type and kernel. The inner loops run over the four
// channels of a pixel with fixed trip counts so the compiler keeps a pixel in one vector register;
// each channel's sums are taken in the same order as the GPU kernels, so results are exact.
//
// What the resampler's two builds share: the pixel types, the kernels, a frame's record, the
// per-pixel steps and the row in batches of pixels. cpu_undistort.cpp runs the rows as they are
// here; cpu_undistort_x8.cpp holds the eight-lane steps and runs the same rows compiled for AVX2.
// (A named namespace rather than an unnamed one: both files must share one `PixelF16::table`.)

#include <vantorix/core/stabilization/cpu_undistort.hpp>
#include <vantorix/core/stabilization/distortion_models/distortion_models.hpp>

#include "coefficients.hpp"
#include "distortion_models/models.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VX_WARP_AVX2 1
#define VX_LANE_STEP [[gnu::target("avx2,f16c")]]
#else
#define VX_WARP_AVX2 0
#define VX_LANE_STEP
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace vantorix::core::cpu_undistort::warp {

static_assert(std::endian::native == std::endian::little, "pixel components are read as little-endian");

using Rgba = std::array<float, 4>;
using distortion_models::Point2f;

// ---- pixel types: reading and writing one pixel

// Unsigned components: read as they are, written clamped to [0, max] and rounded to the nearest
// integer, ties to even as the vector store's conversion does (NaN gives 0). Truncating would
// turn a weighted sum of 255s that lands a hair under 255 into 254: opaque would not stay opaque.
template <class T, int Max>
struct PixelUnsigned {
    static constexpr std::size_t kSize = 4 * sizeof(T);
    static Rgba read(const std::byte* p) {
        T v[4];
        std::memcpy(v, p, kSize);
        // widened to 32-bit lanes first: the compiler converts those four at once
        std::int32_t w[4];
        for (std::size_t c = 0; c < 4; ++c) w[c] = v[c];
        Rgba out;
        for (std::size_t c = 0; c < 4; ++c) out[c] = static_cast<float>(w[c]);
        return out;
    }
    static void write(std::byte* p, const Rgba& in) {
        T v[4];
        for (std::size_t c = 0; c < 4; ++c) {
            float x = in[c] > 0.0f ? in[c] : 0.0f;
            x = x < float(Max) ? x : float(Max);
            // Below 2^23 adding and taking away 2^23 rounds to an integer in the rounding mode
            // (to nearest, ties to even), exactly.
            const float rounded = (x + 8388608.0f) - 8388608.0f;
            v[c] = static_cast<T>(static_cast<std::int32_t>(rounded));
        }
        std::memcpy(p, v, kSize);
    }
};
using PixelU8 = PixelUnsigned<std::uint8_t, 255>;
using PixelU16 = PixelUnsigned<std::uint16_t, 65535>;

struct PixelF16 {
    static constexpr std::size_t kSize = 8;
    // Set (always to the same table) before any row runs; atomic since frames warp concurrently.
    static inline std::atomic<const float*> table{nullptr};
    static Rgba read(const std::byte* p) {
        std::uint16_t v[4];
        std::memcpy(v, p, 8);
        const float* t = table.load(std::memory_order_relaxed);
        return {t[v[0]], t[v[1]], t[v[2]], t[v[3]]};
    }
    static void write(std::byte* p, const Rgba& in) {
        const auto v = f32x4_to_f16x4(in);
        std::memcpy(p, v.data(), 8);
    }
};

struct PixelF32 {
    static constexpr std::size_t kSize = 16;
    static Rgba read(const std::byte* p) {
        Rgba out;
        std::memcpy(out.data(), p, 16);
        return out;
    }
    static void write(std::byte* p, const Rgba& in) { std::memcpy(p, in.data(), 16); }
};

// ---- kernels: tap count, start offset and weight table

template <std::size_t N, std::size_t S0, std::size_t Offset>
struct Kernel {
    static constexpr std::size_t kTaps = N;
    static constexpr float kStart = float(S0);
    static const float* row(std::int32_t i) { return kCoefficients.data() + Offset + std::size_t(i) * N; }
};
using Bilinear = Kernel<2, 0, kBilinearOffset>;
using Bicubic = Kernel<4, 1, kBicubicOffset>;
using Lanczos4 = Kernel<8, 3, kLanczosOffset>;

// ---- what every row shares

struct Frame {
    const KernelParams* kp;
    const std::byte* src_row0;  // image row 0 of the input (the buffer's last row with a negative stride)
    std::int64_t src_stride;
    std::byte* dst_row0;
    std::int64_t dst_stride;
    std::uint64_t dst_width;
    std::span<const MatrixEntry> matrices;
    DistortionModel lens;
    std::optional<DistortionModel> digital;  // only when flag 2 is set and the frame has one
    Rgba background;                         // background × max_pixel_value
    Point2f centre;                          // output centre
    Point2f g;                               // focal length of the lens-correction blend
    float width, height, out_width, out_height;
    std::int64_t qx, qy, qw, qh;  // source_rect
    float fqx, fqy, fqw, fqh;
    float ux, uy, uw, uh;  // output_rect
    float rot_cos, rot_sin;
    bool rotate;
    bool stretch_x, stretch_y;
    bool fill;
    bool limited_range;
    float range_scale;
    float range_offset;
    // Per output column (padded to whole batches): the output position x after the translation,
    // and whether the column lies in the output area. Every row shares them.
    const float* column_x;
    const bool* column_inside;
    bool avx2;  // the processor has AVX2 and F16C: rows run in their AVX2 build
    bool simd;  // and the lanes know the lens and the digital lens: source positions eight at a time
    bool simd_blend;  // and the lens-correction blend eight at a time
    bool sample;  // false: positions only (set_sampling_enabled)
};

inline std::optional<Point2f> rotate_and_distort(const Frame& fr, Point2f p, const std::array<float, 12>& m) {
    const KernelParams& kp = *fr.kp;
    const float w = p.x * m[6] + p.y * m[7] + m[8] + kp.translation3d[2];
    if (!(w > 0.0f)) return std::nullopt;  // behind the camera
    const float x = p.x * m[0] + p.y * m[1] + m[2] + kp.translation3d[0];
    const float y = p.x * m[3] + p.y * m[4] + m[5] + kp.translation3d[1];
    if (kp.r_limit > 0.0f) {
        const float nx = x / w, ny = y / w;
        if (std::sqrt(nx * nx + ny * ny) > kp.r_limit) return std::nullopt;
    }
    const Point2f d = distortion_models::detail::distort(fr.lens, x, y, w, kp);
    Point2f uv{d.x * kp.f[0] + kp.c[0], d.y * kp.f[1] + kp.c[1]};
    if (fr.digital) uv = distortion_models::detail::distort(*fr.digital, uv.x, uv.y, 1.0f, kp);
    // (a division by 1 changes nothing, and the unstretched frame is the common one)
    if (fr.stretch_x) uv.x = uv.x / kp.input_horizontal_stretch;
    if (fr.stretch_y) uv.y = uv.y / kp.input_vertical_stretch;
    // A position a lens cannot map (a digital lens outside its domain) shows the background, as
    // OpenCV's remap does, rather than the top-left pixel its 5-bit position would round to.
    if (!std::isfinite(uv.x) || !std::isfinite(uv.y)) return std::nullopt;
    return uv;
}

template <class Px, class K>
Rgba sample_fixed(const Frame& fr, std::int32_t x32, std::int32_t y32);

// The kernel-weighted source colour at (x, y); taps outside `source_rect` weigh the background.
template <class Px, class K>
Rgba sample_source_at(const Frame& fr, float x, float y) {
    if (fr.rotate) {
        const float dx = x - fr.width / 2.0f, dy = y - fr.height / 2.0f;
        x = fr.rot_cos * dx - fr.rot_sin * dy + fr.width / 2.0f;
        y = fr.rot_sin * dx + fr.rot_cos * dy + fr.height / 2.0f;
    }
    const float xs = fr.fqx + x * fr.fqw / fr.width;
    const float ys = fr.fqy + y * fr.fqh / fr.height;
    return sample_fixed<Px, K>(fr, round_saturate((xs - K::kStart) * 32.0f), round_saturate((ys - K::kStart) * 32.0f));
}

// The kernel-weighted source colour from the fixed-point position of the first tap (1/32 pixel).
template <class Px, class K>
Rgba sample_fixed(const Frame& fr, std::int32_t x32, std::int32_t y32) {
    constexpr std::size_t N = K::kTaps;
    const std::int64_t sx = x32 >> 5, sy = y32 >> 5;
    const float* cx = K::row(x32 & 31);
    const float* cy = K::row(y32 & 31);

    Rgba sum{0.0f, 0.0f, 0.0f, 0.0f};
    const bool inside = sx >= fr.qx && sx + std::int64_t(N) <= fr.qx + fr.qw && sy >= fr.qy &&
                        sy + std::int64_t(N) <= fr.qy + fr.qh;
    if (inside) {
        const std::byte* row = fr.src_row0 + sy * fr.src_stride + sx * std::int64_t(Px::kSize);
        for (std::size_t j = 0; j < N; ++j, row += fr.src_stride) {
            Rgba xsum{0.0f, 0.0f, 0.0f, 0.0f};
            for (std::size_t i = 0; i < N; ++i) {
                const Rgba px = Px::read(row + i * Px::kSize);
                for (std::size_t c = 0; c < 4; ++c) xsum[c] = xsum[c] + cx[i] * px[c];
            }
            for (std::size_t c = 0; c < 4; ++c) sum[c] = sum[c] + cy[j] * xsum[c];
        }
    } else {
        for (std::size_t j = 0; j < N; ++j) {
            const std::int64_t ty = sy + std::int64_t(j);
            if (ty >= fr.qy && ty < fr.qy + fr.qh) {
                const std::byte* row = fr.src_row0 + ty * fr.src_stride;
                Rgba xsum{0.0f, 0.0f, 0.0f, 0.0f};
                for (std::size_t i = 0; i < N; ++i) {
                    const std::int64_t tx = sx + std::int64_t(i);
                    const Rgba px = tx >= fr.qx && tx < fr.qx + fr.qw ? Px::read(row + tx * std::int64_t(Px::kSize))
                                                                      : fr.background;
                    for (std::size_t c = 0; c < 4; ++c) xsum[c] = xsum[c] + cx[i] * px[c];
                }
                for (std::size_t c = 0; c < 4; ++c) sum[c] = sum[c] + cy[j] * xsum[c];
            } else {
                for (std::size_t c = 0; c < 4; ++c) sum[c] = sum[c] + cy[j] * fr.background[c];
            }
        }
    }
    const float limit = fr.kp->pixel_value_limit;
    for (std::size_t c = 0; c < 4; ++c) sum[c] = sum[c] < limit ? sum[c] : limit;  // NaN gives the limit
    return sum;
}

inline float clamp_nan_zero(float v, float hi) {
    if (!(v > 0.0f)) return 0.0f;  // also NaN
    return v < hi ? v : hi;
}

// Mirrors a coordinate at the frame edge: a position within 3 pixels of either edge is folded back
// inside, from its rounded value.
inline float mirror(float v, float size) {
    const std::int64_t r = round_saturate(v);
    const std::int64_t s3 = std::int64_t(size) - 3;
    if (r > s3) v = float(s3 - (r - s3));
    if (r < 3) v = float(std::int64_t(size) + 3 - (s3 + r));
    return v;
}

// Rolling shutter: the row (or column) the point lands on picks its matrix; the middle matrix's
// projection gives a better guess of that row than the output position does.
inline std::size_t matrix_index(const Frame& fr, Point2f p) {
    const KernelParams& kp = *fr.kp;
    const std::size_t count = fr.matrices.size();
    const bool horizontal = (kp.flags & kernel_flags::kHorizontalRs) != 0;
    const std::int64_t limit = std::int64_t(horizontal ? fr.width : fr.height);
    auto pick = [&](float v) { return std::clamp<std::int64_t>(round_saturate(v), 0, limit); };
    std::int64_t s = pick(horizontal ? p.x : p.y);
    if (count > 1) {
        if (const auto m = rotate_and_distort(fr, p, fr.matrices[count / 2].v)) s = pick(horizontal ? m->x : m->y);
    }
    return std::min<std::size_t>(std::size_t(s), count - 1);
}

// The colour at source position `r` (absent: the background), after the background mode.
template <class Px, class K>
Rgba colour_at(const Frame& fr, const std::optional<Point2f>& r) {
    const KernelParams& kp = *fr.kp;
    if (!r) return fr.background;
    Point2f q = *r;
    switch (kp.background_mode) {
        case 1:
            q.x = clamp_nan_zero(q.x, fr.width - 1.0f);
            q.y = clamp_nan_zero(q.y, fr.height - 1.0f);
            break;
        case 2:
            q.x = mirror(q.x, fr.width);
            q.y = mirror(q.y, fr.height);
            break;
        case 3: {
            const float wf = fr.width - 1.0f, hf = fr.height - 1.0f;
            const float feather = std::max(kp.background_margin_feather * hf, 0.0001f);
            if (q.x > wf - feather || q.x < feather || q.y > hf - feather || q.y < feather) {
                float alpha = std::min({wf - q.x, hf - q.y, q.x, q.y}) / feather;
                alpha = std::clamp(alpha, 0.0f, 1.0f);
                const float m = 1.0f - kp.background_margin;
                const Point2f q2{((q.x / fr.width - 0.5f) * m + 0.5f) * fr.width,
                                 ((q.y / fr.height - 0.5f) * m + 0.5f) * fr.height};
                const Rgba a = sample_source_at<Px, K>(fr, q.x, q.y);
                const Rgba b = sample_source_at<Px, K>(fr, q2.x, q2.y);
                Rgba out;
                for (std::size_t c = 0; c < 4; ++c) out[c] = alpha * a[c] + (1.0f - alpha) * b[c];
                return out;
            }
            break;
        }
        default: break;
    }
    return sample_source_at<Px, K>(fr, q.x, q.y);
}

// ---- a row, in batches of pixels
//
// A row is warped in batches of 64 pixels held as separate arrays per quantity (output and
// source positions, fixed-point positions), each step run over the whole batch before the next: the
// per-pixel chains (matrix, lens, matrix again, lens again) are long and serial, and independent
// pixels side by side let the processor overlap them, or run them eight at a time (AVX2, cpu_undistort_x8.cpp).
// Each pixel's arithmetic is the same whichever way it runs.
constexpr std::size_t kBatch = 64;

struct alignas(32) Batch {
    float px[kBatch], py[kBatch];  // output positions after the translation and the lens blend
    float sx[kBatch], sy[kBatch];  // source positions
    std::int32_t ok[kBatch];       // all bits set where the source position exists
    std::int32_t x32[kBatch], y32[kBatch];  // first taps, 1/32 pixel
    bool inside[kBatch];           // the pixel lies in the output area
};

// The eight-lane steps (cpu_undistort_x8.cpp), called only by the rows built for AVX2. Inline:
// the rows there take them into their own bodies, which the library's position-independent code
// allows only for a function no other module may replace.
VX_LANE_STEP inline void positions_avx2(const Frame& fr, Batch& b);
VX_LANE_STEP inline void blend_avx2(const Frame& fr, Batch& b);
VX_LANE_STEP inline void fixed_positions_avx2(const Frame& fr, Batch& b, float start);
template <class Px, class K>
VX_LANE_STEP void colours_avx2(const Frame& fr, const Batch& b, std::byte* out, std::size_t lanes);

// The source positions of a batch, one pixel at a time (0 where there is none, so that the
// eight-lane steps after it read only set values).
inline void positions_scalar(const Frame& fr, Batch& b) {
    for (std::size_t k = 0; k < kBatch; ++k) {
        const Point2f p{b.px[k], b.py[k]};
        const auto r = b.inside[k] ? rotate_and_distort(fr, p, fr.matrices[matrix_index(fr, p)].v) : std::nullopt;
        b.ok[k] = r ? -1 : 0;
        b.sx[k] = r ? r->x : 0.0f;
        b.sy[k] = r ? r->y : 0.0f;
    }
}

// The lens-correction blend (amount below 1) of a batch's output positions, one pixel at a time.
inline void blend_scalar(const Frame& fr, Batch& b, std::size_t lanes) {
    const KernelParams& kp = *fr.kp;
    const float a = kp.lens_correction_amount;
    for (std::size_t k = 0; k < lanes; ++k) {
        if (!b.inside[k]) continue;
        const Point2f p{b.px[k], b.py[k]};
        Point2f q = p;
        if (fr.digital) {
            if (const auto d = distortion_models::detail::undistort(*fr.digital, q, kp)) q = *d;
        }
        const Point2f u = distortion_models::detail::undistort(
                              fr.lens, {(q.x - fr.centre.x) / fr.g.x, (q.y - fr.centre.y) / fr.g.y}, kp)
                              .value_or(Point2f{0.0f, 0.0f});
        b.px[k] = p.x * a + (fr.centre.x + fr.g.x * u.x) * (1.0f - a);
        b.py[k] = p.y * a + (fr.centre.y + fr.g.y * u.y) * (1.0f - a);
    }
}

// What a row's batches share.
struct RowState {
    std::byte* row;    // the output row
    float py;          // its output position y after the translation
    bool fixed_simd;   // the batch's fixed-point positions and colours run eight lanes wide
};

// Everything of a batch up to its sampling: output and source positions and, on the eight-lane
// path, the fixed-point positions. Fill-flag pixels are written here. False when the batch has
// nothing left to sample.
template <class Px, class K, bool kLanes>
bool prepare_batch(const Frame& fr, const RowState& rs, Batch& b, std::uint64_t n0, std::size_t lanes) {
    const KernelParams& kp = *fr.kp;
    std::memcpy(b.px, fr.column_x + n0, sizeof b.px);
    std::memcpy(b.inside, fr.column_inside + n0, sizeof b.inside);
    std::fill_n(b.py, kBatch, rs.py);
    if (std::none_of(b.inside, b.inside + lanes, [](bool in) { return in; })) return false;
    if (fr.fill) {
        for (std::size_t k = 0; k < lanes; ++k)  // the packed background, never range-remapped
            if (b.inside[k]) Px::write(rs.row + (n0 + k) * Px::kSize, fr.background);
        return false;
    }
    if (kp.lens_correction_amount < 1.0f) {
        if constexpr (kLanes) {
            if (fr.simd_blend) blend_avx2(fr, b);
            else blend_scalar(fr, b, lanes);
        } else {
            blend_scalar(fr, b, lanes);
        }
    }
    if constexpr (kLanes) {
        if (fr.simd) positions_avx2(fr, b);
        else positions_scalar(fr, b);
        if (rs.fixed_simd) fixed_positions_avx2(fr, b, K::kStart);
    } else {
        positions_scalar(fr, b);
    }
    return true;
}

// The colours of a prepared batch, written into the row.
template <class Px, class K, bool kLanes>
void sample_batch(const Frame& fr, const RowState& rs, const Batch& b, std::uint64_t n0, std::size_t lanes) {
    if constexpr (kLanes) {
        if (rs.fixed_simd) return colours_avx2<Px, K>(fr, b, rs.row + n0 * Px::kSize, lanes);
    }
    for (std::size_t k = 0; k < lanes; ++k) {
        if (!b.inside[k]) continue;
        Rgba colour = colour_at<Px, K>(fr, b.ok[k] ? std::optional<Point2f>(Point2f{b.sx[k], b.sy[k]}) : std::nullopt);
        if (fr.limited_range) {
            for (std::size_t c = 0; c < 4; ++c) colour[c] = colour[c] * fr.range_scale + fr.range_offset;
        }
        Px::write(rs.row + (n0 + k) * Px::kSize, colour);
    }
}

// Output row y. `kLanes`: the row built for AVX2, whose batches take the eight-lane steps where
// the frame allows them.
template <class Px, class K, bool kLanes>
void warp_row_cpu(const Frame& fr, std::uint64_t y) {
    const KernelParams& kp = *fr.kp;
    const float yo = (float(y) - fr.uy) * fr.out_height / fr.uh;
    if (!(yo >= 0.0f) || yo >= fr.out_height) return;
    // The eight-lane steps cover the plain background modes without a source rotation; the others
    // sample per pixel through `colour_at`.
    const RowState rs{fr.dst_row0 + std::int64_t(y) * fr.dst_stride, yo + kp.translation2d[1],
                      kLanes && fr.avx2 && (kp.background_mode == 0 || kp.background_mode == 1) && !fr.rotate};
    Batch b;
    for (std::uint64_t n0 = 0; n0 < fr.dst_width; n0 += kBatch) {
        const std::size_t lanes = std::size_t(std::min<std::uint64_t>(kBatch, fr.dst_width - n0));
        if (prepare_batch<Px, K, kLanes>(fr, rs, b, n0, lanes) && fr.sample)
            sample_batch<Px, K, kLanes>(fr, rs, b, n0, lanes);
    }
}

// One output row of a frame; a build of the row per pixel type and kernel.
using RowFn = void (*)(const Frame&, std::uint64_t);

// `Row<Px, K>::run` for the pixel type and the kernel's tap count (2 bilinear, 4 bicubic, any
// other Lanczos-4); nothing for a pixel type outside the enumeration.
template <template <class, class> class Row>
RowFn row_for(PixelType type, std::int32_t taps) {
    const auto by_kernel = [taps]<class Px>() -> RowFn {
        switch (taps) {
            case 2: return &Row<Px, Bilinear>::run;
            case 4: return &Row<Px, Bicubic>::run;
            default: return &Row<Px, Lanczos4>::run;
        }
    };
    switch (type) {
        case PixelType::RgbaU8: return by_kernel.template operator()<PixelU8>();
        case PixelType::RgbaU16: return by_kernel.template operator()<PixelU16>();
        case PixelType::RgbaF16: return by_kernel.template operator()<PixelF16>();
        case PixelType::RgbaF32: return by_kernel.template operator()<PixelF32>();
    }
    return nullptr;
}

#if VX_WARP_AVX2
// The rows built for AVX2 (cpu_undistort_x8.cpp).
RowFn lanes_row(PixelType type, std::int32_t taps);
#endif

}  // namespace vantorix::core::cpu_undistort::warp
