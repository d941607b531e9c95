// The OpenCL kernel `undistort_image` as a template, and its specialisation for one processor.
// Per pixel it computes what the CPU resampler computes, in the same f32 operations and order
// (contraction off), so that a frame looks the same whichever back end warped it.

#include <vantorix/gpu/opencl.hpp>

#include <vantorix/core/stabilization/cpu_undistort.hpp>
#include <vantorix/core/stabilization/distortion_models/distortion_models.hpp>

#include <fmt/format.h>

namespace vantorix::gpu {

namespace {

// Before the coefficient tables.
constexpr std::string_view kHead = R"CL(EXTENSIONS;
FEATURES;
#pragma OPENCL FP_CONTRACT OFF

#define INTER_BITS 5
#define INTER_TAB_SIZE (1 << INTER_BITS)
)CL";

// After the tables: the helpers, the lens functions and the kernel. The features a processor is
// built for come as constants (FEATURES below), so the per-pixel code tests none of them.
constexpr std::string_view kBody = R"CL(
// Everything a pixel calls is inlined into the kernel: a call stops the vectoriser.
#define VX_INLINE __attribute__((always_inline)) inline

// Byte offsets: 32-bit where every frame buffer of the processor fits, else 64-bit.
#if INDEX_32
typedef int index_t;
#else
typedef long index_t;
#endif

// Nearest integer, halves away from zero, saturated; NaN gives 0 (the CPU resampler's rounding).
VX_INLINE int round_sat(float v) { return convert_int_sat_rtz(round(v)); }

VX_INLINE DATA_TYPE draw_pixel(DATA_TYPE pixel, int x, int y, bool is_input, int width, __global const KernelParams* params,
                            __global const uchar* drawing, uint drawing_len) {
    if (!(params->flags & 8)) return pixel;
    const float scale = params->canvas_scale;
    if (!(scale > 0.0f)) return pixel;
    const int idx = (int)round(floor((float)y / scale) * ((float)width / scale) + floor((float)x / scale));
    if (idx < 0 || (uint)idx >= drawing_len) return pixel;
    const uchar d = drawing[idx];
    if (d == 0) return pixel;
    const uint colour = (d & 0xF8) >> 3;
    const uint alpha_index = (d & 0x06) >> 1;
    const uint stage = d & 1;
    if (((stage == 0 && is_input) || (stage == 1 && !is_input)) && colour < 9 && alpha_index < 4) {
        const float alpha = alphas[alpha_index];
        const float4 c = colors[colour] * (params->max_pixel_value / 255.0f);
        return DATA_CONVERT(c * alpha + DATA_CONVERTF(pixel) * (1.0f - alpha));
    }
    return pixel;
}

// The output pixel of a colour: rounded to nearest even and saturated. For the integer formats the
// rounding and the clamp are written out: PoCL's saturating conversion costs as much as the rest
// of the pixel. (fmax takes 0 over a NaN, as the conversion does.)
VX_INLINE DATA_TYPE to_pixel(float4 v) {
#ifdef PIXEL_INTEGER_MAX
    return PIXEL_INTEGER_CONVERT(fmin(fmax(rint(v), 0.0f), PIXEL_INTEGER_MAX));
#else
    return DATA_CONVERT_rte(v);
#endif
}

VX_INLINE float4 draw_safe_area(float4 pixel, float x, float y, __global const KernelParams* params) {
    const float4 r = params->safe_area_rect;
    const bool inside = x >= r.x && x <= r.z && y >= r.y && y <= r.w;
    if (!inside) {
        pixel = pixel * (float4)(0.5f, 0.5f, 0.5f, 1.0f);
        if (x >= r.x - 5.0f && x <= r.z + 5.0f && y >= r.y - 5.0f && y <= r.w + 5.0f)
            pixel = pixel * (float4)(0.5f, 0.5f, 0.5f, 1.0f);
    }
    return pixel;
}

// Limited range: the sampled colour is remapped once, on the format's own scale (219/255 for one
// byte a pixel, else 224/255: the engine's kLimitedRangeLumaScale and kLimitedRangeChromaScale).
VX_INLINE float4 remap_colorrange(float4 px, __global const KernelParams* params) {
    const float scale = PIXEL_BYTES == 1 ? 0.85882352f : 0.87843137f;
    return px * scale + (16.0f / 255.0f) * params->max_pixel_value;
}

VX_INLINE float map_coord(float x, float in_min, float in_max, float out_min, float out_max) {
    return (x - in_min) * (out_max - out_min) / (in_max - in_min) + out_min;
}

// The CPU resampler's arc tangent: a built-in a few ulp away moves positions across a 1/32-pixel
// step, which shows on sharp edges.
VX_INLINE float vx_atan(float x) {
    const float a = fabs(x);
    const bool big = a > 2.41421356f;
    const bool mid = a > 0.414213562f;
    const float num = big ? -1.0f : mid ? a - 1.0f : a;
    const float den = big ? a : mid ? a + 1.0f : 1.0f;
    const float t = num / den;
    const float base = big ? 1.5707963267948966f : mid ? 0.78539816339744831f : 0.0f;
    const float base_lo = big ? -4.37113883e-08f : mid ? -2.18556941e-08f : 0.0f;
    const float z = t * t;
    const float poly = (((8.05374449538e-2f * z - 1.38776856032e-1f) * z + 1.99777106478e-1f) * z - 3.33329491539e-1f) * z * t + t;
    return copysign(base + (base_lo + poly), x);
}
#ifdef atan
#undef atan
#endif
#define atan(x) vx_atan(x)
// The lens's one-point texts (what the lens texts' own tests run) and its eight-lane texts, which
// the kernel calls; the compiler drops the uncalled.
VX_INLINE float2 undistort_point(float2 pos, __global const KernelParams* params);
VX_INLINE float2 distort_point(float x, float y, float z, __global const KernelParams* params);
VX_INLINE float2 digital_undistort_point(float2 uv, __global const KernelParams* params);
VX_INLINE float2 digital_distort_point(float2 uv, __global const KernelParams* params);
LENS_MODEL_FUNCTIONS;
#undef atan
VX_INLINE void undistort_point8(float8* x, float8* y, __global const KernelParams* params);
VX_INLINE void distort_point8(float8* x, float8* y, float8 z, __global const KernelParams* params);
VX_INLINE void digital_undistort_point8(float8* u, float8* v, __global const KernelParams* params);
VX_INLINE void digital_distort_point8(float8* u, float8* v, __global const KernelParams* params);
LENS_LANE_FUNCTIONS;

VX_INLINE float2 rotate_point(float2 pos, float angle, float2 origin) {
    const float c = cos(angle), s = sin(angle);
    const float dx = pos.x - origin.x, dy = pos.y - origin.y;
    return (float2)(c * dx - s * dy + origin.x, s * dx + c * dy + origin.y);
}

// A tap's colour as floats. One byte a component is widened by integer operations and one
// subtraction (the float whose bits are those of 2^23 with n in its low bits, less 2^23, is n
// exactly): PoCL's built-in conversion from bytes handles one component at a time.
#if PIXEL_BYTES == 4 && defined(PIXEL_INTEGER_MAX)
VX_INLINE float4 tap4(__global const DATA_TYPE* p) {
    const uint4 w = ((uint4)(*(__global const uint*)p) >> (uint4)(0, 8, 16, 24)) & 0xffu;
    return as_float4(w | 0x4B000000u) - 8388608.0f;
}
VX_INLINE float8 tap8(__global const DATA_TYPE* a, __global const DATA_TYPE* b) {
    const uint8 w = (uint8)((uint4)(*(__global const uint*)a), (uint4)(*(__global const uint*)b));
    return as_float8(((w >> (uint8)(0, 8, 16, 24, 0, 8, 16, 24)) & 0xffu) | 0x4B000000u) - 8388608.0f;
}
#else
VX_INLINE float4 tap4(__global const DATA_TYPE* p) { return DATA_CONVERTF(*p); }
VX_INLINE float8 tap8(__global const DATA_TYPE* a, __global const DATA_TYPE* b) {
    return (float8)(DATA_CONVERTF(*a), DATA_CONVERTF(*b));
}
#endif

// The kernel-weighted source colour from the fixed-point position of the first tap (1/32 pixel).
// A footprint wholly inside the source rectangle takes the fast path (no per-tap test); one that
// reaches past it weighs the background for the taps outside.
VX_INLINE float4 sample_fixed(int x32, int y32, __global const uchar* restrict srcptr, index_t row0,
                              __global const KernelParams* params, __global const uchar* drawing, uint drawing_len,
                              float4 bg) {
    const int4 q = params->source_rect;
    const int sx = x32 >> 5, sy = y32 >> 5;
    __constant const float* cx = coeffs + (x32 & 31) * INTERPOLATION;
    __constant const float* cy = coeffs + (y32 & 31) * INTERPOLATION;
    const int stride = params->stride;
    const int draw_width = max(params->width, params->output_width);
    float4 sum = (float4)(0.0f);
    // (an empty rectangle has no inside: every footprint takes the edge path and reads nothing)
    if (sx >= q.x && sx <= q.x + q.z - INTERPOLATION && sy >= q.y && sy <= q.y + q.w - INTERPOLATION) {
        __global const uchar* row = srcptr + row0 + (index_t)sy * (index_t)stride + (index_t)sx * PIXEL_BYTES;
        // The rows' sums side by side, tap by tap: each row's additions stay in their order, and
        // the rows' chains of additions overlap instead of waiting on each other.
        float4 xsum[INTERPOLATION];
#pragma unroll
        for (int yp = 0; yp < INTERPOLATION; ++yp) xsum[yp] = (float4)(0.0f);
#pragma unroll
        for (int xp = 0; xp < INTERPOLATION; ++xp) {
#pragma unroll
            for (int yp = 0; yp < INTERPOLATION; ++yp) {
                __global const DATA_TYPE* tap = (__global const DATA_TYPE*)(row + yp * stride) + xp;
                const float4 p = (params->flags & 8) ? DATA_CONVERTF(draw_pixel(*tap, sx + xp, sy + yp, true, draw_width,
                                                                                params, drawing, drawing_len))
                                                     : tap4(tap);
                xsum[yp] = xsum[yp] + cx[xp] * p;
            }
        }
#pragma unroll
        for (int yp = 0; yp < INTERPOLATION; ++yp) sum = sum + cy[yp] * xsum[yp];
    } else {
        const int qx = q.x, qy = q.y, qw = q.z > 0 && q.w > 0 ? q.z : 0, qh = q.z > 0 && q.w > 0 ? q.w : 0;
        for (int yp = 0; yp < INTERPOLATION; ++yp) {
            const int ty = sy + yp;
            if (ty >= qy && ty - qy < qh) {
                __global const DATA_TYPE* taps =
                    (__global const DATA_TYPE*)(srcptr + row0 + (index_t)ty * (index_t)stride);
                float4 xsum = (float4)(0.0f);
                for (int xp = 0; xp < INTERPOLATION; ++xp) {
                    const int tx = sx + xp;
                    const float4 px = tx >= qx && tx - qx < qw
                                          ? DATA_CONVERTF(draw_pixel(taps[tx], tx, ty, true, draw_width, params, drawing,
                                                                     drawing_len))
                                          : bg;
                    xsum = xsum + cx[xp] * px;
                }
                sum = sum + cy[yp] * xsum;
            } else {
                sum = sum + cy[yp] * bg;
            }
        }
    }
    const float limit = params->pixel_value_limit;
    // (the comparison form keeps a NaN sum at the limit, as the CPU resampler does)
    return (float4)(sum.x < limit ? sum.x : limit, sum.y < limit ? sum.y : limit, sum.z < limit ? sum.z : limit,
                    sum.w < limit ? sum.w : limit);
}

// sample_fixed's fast path for two footprints wholly inside the source rectangle, pixel A in the
// low half of each float8 and pixel B in the high half: every component gets the one-pixel
// operations in their order, on twice the width.
VX_INLINE float8 sample_pair(int ax32, int ay32, int bx32, int by32, __global const uchar* restrict srcptr, index_t row0,
                             __global const KernelParams* params) {
    const int stride = params->stride;
    __global const uchar* a = srcptr + row0 + (index_t)(ay32 >> 5) * (index_t)stride + (index_t)(ax32 >> 5) * PIXEL_BYTES;
    __global const uchar* b = srcptr + row0 + (index_t)(by32 >> 5) * (index_t)stride + (index_t)(bx32 >> 5) * PIXEL_BYTES;
    __constant const float* cxa = coeffs + (ax32 & 31) * INTERPOLATION;
    __constant const float* cxb = coeffs + (bx32 & 31) * INTERPOLATION;
    __constant const float* cya = coeffs + (ay32 & 31) * INTERPOLATION;
    __constant const float* cyb = coeffs + (by32 & 31) * INTERPOLATION;
    float8 xsum[INTERPOLATION];
#pragma unroll
    for (int yp = 0; yp < INTERPOLATION; ++yp) xsum[yp] = (float8)(0.0f);
#pragma unroll
    for (int xp = 0; xp < INTERPOLATION; ++xp) {
        const float8 w = (float8)((float4)(cxa[xp]), (float4)(cxb[xp]));
#pragma unroll
        for (int yp = 0; yp < INTERPOLATION; ++yp)
            xsum[yp] = xsum[yp] + w * tap8((__global const DATA_TYPE*)(a + yp * stride) + xp,
                                           (__global const DATA_TYPE*)(b + yp * stride) + xp);
    }
    float8 sum = (float8)(0.0f);
#pragma unroll
    for (int yp = 0; yp < INTERPOLATION; ++yp) sum = sum + (float8)((float4)(cya[yp]), (float4)(cyb[yp])) * xsum[yp];
    // (a NaN sum gives the limit, as in sample_fixed)
    return select((float8)(params->pixel_value_limit), sum, sum < params->pixel_value_limit);
}

// The kernel-weighted source colour at uv, through the source rotation and rectangle.
VX_INLINE float4 sample_input_at(float2 uv, __global const uchar* restrict srcptr, index_t row0,
                              __global const KernelParams* params, __global const uchar* drawing, uint drawing_len,
                              float4 bg) {
    const float width = (float)params->width, height = (float)params->height;
#if INPUT_ROTATION
    const float angle = params->input_rotation * 0.017453292f;
    uv = rotate_point(uv, angle, (float2)(width / 2.0f, height / 2.0f));
#endif
    const int4 q = params->source_rect;
    const float xs = (float)q.x + uv.x * (float)q.z / width;
    const float ys = (float)q.y + uv.y * (float)q.w / height;
    return sample_fixed(round_sat((xs - S_OFFSET) * 32.0f), round_sat((ys - S_OFFSET) * 32.0f), srcptr, row0, params,
                        drawing, drawing_len, bg);
}

// round_sat on eight lanes, its saturation written out (PoCL's saturating conversion is slow): in
// range first, as a conversion out of range is undefined.
VX_INLINE int8 round_sat8(float8 v) {
    const float8 r = round(v);
    const int8 i = convert_int8(fmin(fmax(r, -2147483648.0f), 2147483520.0f));
    return select(select(i, (int8)(INT_MAX), r >= 2147483648.0f), (int8)(0), isnan(r));
}

// The nine matrix entries of each lane's row (`idx` in floats): one load for all eight when they
// share the row, as neighbouring pixels mostly do, two when each lane has the first lane's row or
// the last one's, else one per lane.
VX_INLINE void load_matrices8(__global const float* restrict matrices, int8 idx, float8* m) {
    const int8 first = idx == (int8)(idx.s0);
    if (all(first)) {
        __global const float* e = matrices + idx.s0;
        for (int j = 0; j < 9; ++j) m[j] = (float8)(e[j]);
        return;
    }
    const int8 last = idx == (int8)(idx.s7);
    if (all(first | last)) {
        __global const float* a = matrices + idx.s0;
        __global const float* z = matrices + idx.s7;
        for (int j = 0; j < 9; ++j) m[j] = select((float8)(a[j]), (float8)(z[j]), last);
        return;
    }
    for (int j = 0; j < 9; ++j)
        m[j] = (float8)(matrices[idx.s0 + j], matrices[idx.s1 + j], matrices[idx.s2 + j], matrices[idx.s3 + j],
                        matrices[idx.s4 + j], matrices[idx.s5 + j], matrices[idx.s6 + j], matrices[idx.s7 + j]);
}

// The source positions (*u, *v) of eight output points through their matrices `m`; all bits set
// in the lanes where one exists. (The lens runs for a rejected lane too, and is masked after.)
VX_INLINE int8 rotate_and_distort8(float8 px, float8 py, const float8* m, __global const KernelParams* params,
                                   float8* u, float8* v) {
    const float8 w = px * m[6] + py * m[7] + m[8] + params->translation3d.z;
    float8 x = px * m[0] + py * m[1] + m[2] + params->translation3d.x;
    float8 y = px * m[3] + py * m[4] + m[5] + params->translation3d.y;
    int8 ok = w > 0.0f;
    if (params->r_limit > 0.0f) {
        const float8 nx = x / w, ny = y / w;
        ok = ok & ~(sqrt(nx * nx + ny * ny) > params->r_limit);
    }
    distort_point8(&x, &y, w, params);
    float8 uu = x * params->f.x + params->c.x, vv = y * params->f.y + params->c.y;
    if (params->flags & 2) digital_distort_point8(&uu, &vv, params);
    if (params->input_horizontal_stretch > 0.001f && params->input_horizontal_stretch != 1.0f)
        uu = uu / params->input_horizontal_stretch;
    if (params->input_vertical_stretch > 0.001f && params->input_vertical_stretch != 1.0f)
        vv = vv / params->input_vertical_stretch;
    *u = uu;
    *v = vv;
    return ok & isfinite(uu) & isfinite(vv);
}

// The source positions (*u, *v) of eight output points (px, py) after the translation, and where
// they exist.
VX_INLINE int8 source_positions8(float8 px, float8 py, __global const KernelParams* params,
                                 __global const float* restrict matrices, float8* u, float8* v) {
#if LENS_BLEND
    {
        const float out_w = (float)params->output_width, out_h = (float)params->output_height;
        const float a = params->lens_correction_amount;
        const float keep = max(1.0f - a, 0.001f);
        const float cx = out_w / 2.0f, cy = out_h / 2.0f;
        const float gx = params->f.x / params->fov / keep, gy = params->f.y / params->fov / keep;
        float8 qx = px, qy = py;
        if (params->flags & 2) digital_undistort_point8(&qx, &qy, params);
        float8 nx = (qx - cx) / gx, ny = (qy - cy) / gy;
        undistort_point8(&nx, &ny, params);
        px = px * a + (cx + gx * nx) * (1.0f - a);
        py = py * a + (cy + gy * ny) * (1.0f - a);
    }
#endif
    const bool horizontal = (params->flags & 16) != 0;
    const int limit = horizontal ? params->width : params->height;
    int8 row = clamp(round_sat8(horizontal ? px : py), 0, limit);
    float8 m[9];
    if (params->matrix_count > 1) {
        load_matrices8(matrices, (int8)((params->matrix_count / 2) * 12), m);
        float8 mu, mv;
        const int8 found = rotate_and_distort8(px, py, m, params, &mu, &mv);
        row = select(row, clamp(round_sat8(horizontal ? mu : mv), 0, limit), found);
    }
    load_matrices8(matrices, min(row, params->matrix_count - 1) * 12, m);
    return rotate_and_distort8(px, py, m, params, u, v);
}

#if BACKGROUND_MODE != 3
// What the background modes but the feathered margin and sample_input_at do up to the tap loop, on
// eight lanes: the mode's clamp or mirror, the source rotation and rectangle, the first taps in
// 1/32 pixel.
VX_INLINE void fixed_positions8(float8 u, float8 v, __global const KernelParams* params, int8* x32, int8* y32) {
    const float width = (float)params->width, height = (float)params->height;
#if BACKGROUND_MODE == 1
    u = select((float8)(0.0f), select((float8)(width - 1.0f), u, u < width - 1.0f), u > 0.0f);
    v = select((float8)(0.0f), select((float8)(height - 1.0f), v, v < height - 1.0f), v > 0.0f);
#elif BACKGROUND_MODE == 2
    {
        // (64-bit sums: a saturated rounding must not wrap)
        const long8 ru = convert_long8(round_sat8(u)), rv = convert_long8(round_sat8(v));
        const long w3 = (long)width - 3, h3 = (long)height - 3;
        u = select(u, convert_float8(w3 - (ru - w3)), convert_int8(ru > w3));
        u = select(u, convert_float8((long)width + 3 - (w3 + ru)), convert_int8(ru < 3));
        v = select(v, convert_float8(h3 - (rv - h3)), convert_int8(rv > h3));
        v = select(v, convert_float8((long)height + 3 - (h3 + rv)), convert_int8(rv < 3));
    }
#endif
#if INPUT_ROTATION
    {
        const float angle = params->input_rotation * 0.017453292f;
        const float c = cos(angle), s = sin(angle);
        const float ox = width / 2.0f, oy = height / 2.0f;
        const float8 dx = u - ox, dy = v - oy;
        u = c * dx - s * dy + ox;
        v = s * dx + c * dy + oy;
    }
#endif
    const int4 q = params->source_rect;
    const float8 xs = (float)q.x + u * (float)q.z / width;
    const float8 ys = (float)q.y + v * (float)q.w / height;
    *x32 = round_sat8((xs - S_OFFSET) * 32.0f);
    *y32 = round_sat8((ys - S_OFFSET) * 32.0f);
}
#endif

#if BACKGROUND_MODE == 3
// The colour at source position uv (one that exists) with the feathered margin: near the frame
// edge the sample is blended with one pulled towards the centre.
VX_INLINE float4 colour_at(float2 uv, __global const uchar* restrict srcptr, index_t row0,
                        __global const KernelParams* params, __global const uchar* drawing, uint drawing_len,
                        float4 bg) {
    const float width = (float)params->width, height = (float)params->height;
    const float wf = width - 1.0f, hf = height - 1.0f;
    const float feather = max(params->background_margin_feather * hf, 0.0001f);
    if (uv.x > wf - feather || uv.x < feather || uv.y > hf - feather || uv.y < feather) {
        float m = wf - uv.x;
        m = hf - uv.y < m ? hf - uv.y : m;
        m = uv.x < m ? uv.x : m;
        m = uv.y < m ? uv.y : m;
        float alpha = m / feather;
        alpha = alpha < 0.0f ? 0.0f : (alpha > 1.0f ? 1.0f : alpha);
        const float k = 1.0f - params->background_margin;
        const float2 pt2 =
            (float2)(((uv.x / width - 0.5f) * k + 0.5f) * width, ((uv.y / height - 0.5f) * k + 0.5f) * height);
        const float4 s1 = sample_input_at(uv, srcptr, row0, params, drawing, drawing_len, bg);
        const float4 s2 = sample_input_at(pt2, srcptr, row0, params, drawing, drawing_len, bg);
        return alpha * s1 + (1.0f - alpha) * s2;
    }
    return sample_input_at(uv, srcptr, row0, params, drawing, drawing_len, bg);
}
#endif

// An output pixel from its sample: the limited range, the safe area, the rounding, the overlay.
VX_INLINE DATA_TYPE finish_pixel(float4 pixel, float x, float y, __global const KernelParams* params,
                                 __global const uchar* drawing, uint drawing_len) {
    if (params->flags & 1) pixel = remap_colorrange(pixel, params);
    pixel = draw_safe_area(pixel, x, y, params);
    const DATA_TYPE result = to_pixel(pixel);
    return draw_pixel(result, (int)x, (int)y, false, max(params->width, params->output_width), params, drawing,
                      drawing_len);
}

// One work-item warps eight neighbouring pixels of an output row: their source positions first,
// as eight-lane vectors, then their samples, two at a time where both footprints lie inside. Every pixel of the output buffer is
// written, those outside the output area with the background.
__kernel void undistort_image(__global const uchar* restrict srcptr, __global uchar* restrict dstptr,
                              __global const KernelParams* restrict params, __global const float* restrict matrices,
                              __global const uchar* restrict drawing, uint drawing_len, int columns) {
    const int x0 = (int)get_global_id(0) * LANES;
    const int buf_y = (int)get_global_id(1);
    const int lanes = min(LANES, columns - x0);
    const float out_w = (float)params->output_width, out_h = (float)params->output_height;
    const int4 orect = params->output_rect;
    const float4 bg = params->background * params->max_pixel_value;
    const index_t out_row0 = params->output_stride < 0 ? (index_t)(params->output_height - 1) * -(index_t)params->output_stride : 0;
    const index_t in_row0 = params->stride < 0 ? (index_t)(params->height - 1) * -(index_t)params->stride : 0;
    __global DATA_TYPE* out =
        (__global DATA_TYPE*)(dstptr + out_row0 + (index_t)buf_y * (index_t)params->output_stride) + x0;
    const float y = ((float)buf_y - (float)orect.y) * out_h / (float)orect.w;
    const float8 x = (convert_float8(x0 + (int8)(0, 1, 2, 3, 4, 5, 6, 7)) - (float)orect.x) * out_w / (float)orect.z;
    const int8 inside = (x >= 0.0f) & (x < out_w);
    const bool in_area = any(inside) && y >= 0.0f && y < out_h && params->width >= 1;
    // the fill flag and the pixels outside the output area take the background as it is
    const DATA_TYPE plain_bg = DATA_CONVERT_rte(bg);
    if ((params->flags & 4) || !in_area) {
        for (int l = 0; l < LANES; ++l)
            if (l < lanes) out[l] = plain_bg;
        return;
    }
    float8 u, v;
    const int8 found = source_positions8(x + params->translation2d.x, (float8)(y + params->translation2d.y), params,
                                         matrices, &u, &v);
    float xs[LANES];
    int use[LANES], exists[LANES];
    vstore8(x, 0, xs);
    vstore8(inside, 0, use);
    vstore8(found, 0, exists);
#if BACKGROUND_MODE == 3
    float us[LANES], vs[LANES];
    vstore8(u, 0, us);
    vstore8(v, 0, vs);
#else
    int8 x32, y32;
    fixed_positions8(u, v, params, &x32, &y32);
    int xf[LANES], yf[LANES], held[LANES];
    vstore8(x32, 0, xf);
    vstore8(y32, 0, yf);
    {
        // the lanes whose footprint lies wholly inside the source rectangle
        const int4 q = params->source_rect;
        const int8 sx = x32 >> 5, sy = y32 >> 5;
        vstore8(inside & found & (sx >= q.x) & (sx <= q.x + q.z - INTERPOLATION) & (sy >= q.y) &
                    (sy <= q.y + q.w - INTERPOLATION),
                0, held);
    }
#endif
    // two lanes at a time where both footprints are inside, else one by one
    for (int l = 0; l < LANES; l += 2) {
        if (l >= lanes) break;
#if BACKGROUND_MODE != 3
        if (!(params->flags & 8) && l + 1 < lanes && held[l] && held[l + 1]) {
            const float8 pair = sample_pair(xf[l], yf[l], xf[l + 1], yf[l + 1], srcptr, in_row0, params);
            out[l] = finish_pixel(pair.lo, xs[l], y, params, drawing, drawing_len);
            out[l + 1] = finish_pixel(pair.hi, xs[l + 1], y, params, drawing, drawing_len);
            continue;
        }
#endif
        for (int k = l; k < l + 2 && k < lanes; ++k) {
            if (!use[k]) {
                out[k] = plain_bg;
                continue;
            }
#if BACKGROUND_MODE == 3
            const float4 pixel =
                exists[k] ? colour_at((float2)(us[k], vs[k]), srcptr, in_row0, params, drawing, drawing_len, bg) : bg;
#else
            const float4 pixel = exists[k] ? sample_fixed(xf[k], yf[k], srcptr, in_row0, params, drawing, drawing_len, bg) : bg;
#endif
            out[k] = finish_pixel(pixel, xs[k], y, params, drawing, drawing_len);
        }
    }
}
)CL";

// The half-precision conversions (lines ending in LF), for devices with cl_khr_fp16.
constexpr std::string_view kHalfBlock =
    "#pragma OPENCL EXTENSION cl_khr_fp16 : enable\n"
    "half4 convert_half4(float4 v) { half4 h; vstore_half4_rte(v, 0, (half*)&h); return h; }\n"
    "float4 convert_half4_to_float4(half4 v) { return vload_half4(0, (const half*)&v); }\n"
    "#define convert_half4_rte convert_half4\n";

// Replaces each occurrence in place, from left to right. It matches bare text without regard to
// word boundaries, so a marker that begins another marker must be replaced after the longer one;
// opencl_program_text orders its calls by this. The marker must not be empty, and neither view may
// point into s, whose storage moves as it grows.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        // Goes on behind the inserted text, so a replacement that contains its own marker is not
        // expanded again and the loop ends.
        pos += to.size();
    }
}

// Puts a CR before each LF. It must run once on text with bare LF endings, since a line that
// already ended in CRLF would come out with two CRs. The markers hold no line break, so they are
// still found afterwards.
std::string with_crlf(std::string_view text) {
    std::string out;
    // Room for one extra byte per 20 characters, a guess at the line length. Shorter lines merely
    // cost another allocation.
    out.reserve(text.size() + text.size() / 20);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Writes the constants of the CPU resampler as OpenCL source: three coefficient tables, the
// overlay colours and the overlay opacities. Because both back ends draw on the same block, a
// change to the block reaches the kernel without an edit here, as long as the offsets and sizes
// stay the same.
std::string tables() {
    const auto& block = core::cpu_undistort::coefficient_block();
    std::string out;
    // Emits one table for a filter of the given number of taps. The start value becomes S_OFFSET,
    // the distance from the first tap to the pixel that holds the sample position: 0, 1 and 3 for
    // 2, 4 and 8 taps, which is taps / 2 - 1. The kernel subtracts it before it turns a position
    // into 1/32 pixel steps.
    auto table = [&](int taps, float start, std::size_t offset) {
        // All three tables have the same name, and the #if lets just one through. INTERPOLATION is
        // replaced as text later, so with 4 taps the lines read #if 4 == 2, #if 4 == 4 and #if 4
        // == 8. A tap count other than 2, 4 or 8 would leave the kernel without coeffs and
        // S_OFFSET, and it would not build.
        out += fmt::format("#if INTERPOLATION == {}\n#define S_OFFSET {:.1f}f\n__constant float coeffs[{}] = {{\n", taps,
                           start, 32 * taps);
        // One row for each 1/32 pixel step, matching INTER_BITS in the head. The kernel finds its
        // row at (x32 & 31) * INTERPOLATION, so the rows must follow each other by step with the
        // taps of a row side by side.
        for (int r = 0; r < 32; ++r) {
            out += "    ";
            // The literals need their decimal point, since "1f" is not valid in OpenCL C; a fixed
            // precision guarantees it. The format does not use the locale either, so a decimal
            // comma can't get into the source. The kernel works with the six decimals printed
            // here.
            for (int i = 0; i < taps; ++i)
                out += fmt::format("{:.6f}f{}", block[offset + std::size_t(r * taps + i)], r == 31 && i == taps - 1 ? "" : ", ");
            out += "\n";
        }
        out += "};\n#endif\n";
    };
    // Two taps, for example: position 10.25 becomes 10.25 * 32 = 328, the first tap is 328 >> 5 =
    // 10 and the row is 328 & 31 = 8, so the weights start at coeffs[16].
    table(2, 0.0f, core::cpu_undistort::kBilinearOffset);
    // Four taps begin one pixel earlier: (10.25 - 1) * 32 = 296 gives first tap 9 and row 8 again,
    // so pixels 9 to 12 are weighed with the weights from coeffs[32] on.
    table(4, 1.0f, core::cpu_undistort::kBicubicOffset);
    // Eight taps begin three pixels earlier: (10.25 - 3) * 32 = 232 gives first tap 7 and row 8,
    // so pixels 7 to 14 are read. The fraction, and with it the row, is the same for all three
    // filters because S_OFFSET is a whole number.
    table(8, 3.0f, core::cpu_undistort::kLanczosOffset);
    // Nine entries, which is the bound draw_pixel tests with colour < 9. The colour field of an
    // overlay byte is five bits wide and could reach 31, so the table size and that test must
    // change together.
    out += "__constant float4 colors[9] = {\n";
    for (int c = 0; c < 9; ++c) {
        // Four floats per colour lie next to each other in the block, so colour 2 begins 8 floats
        // after the offset.
        const std::size_t o = core::cpu_undistort::kOverlayColourOffset + std::size_t(c) * 4;
        out += fmt::format("    (float4)({:.1f}f, {:.1f}f, {:.1f}f, {:.1f}f){}\n", block[o], block[o + 1], block[o + 2],
                           block[o + 3], c == 8 ? "" : ",");
    }
    // Four opacities, one for each value of the two alpha bits. An overlay byte of 0x0B reads as
    // colour 1, alpha index 1 and stage 1, which draws on the output; with the lowest bit clear,
    // 0x0A draws the same on the input instead.
    out += "};\n__constant float alphas[4] = {";
    for (int a = 0; a < 4; ++a)
        out += fmt::format("{:.2f}f{}", block[core::cpu_undistort::kOverlayAlphaOffset + std::size_t(a)], a == 3 ? "" : ", ");
    out += "};\n";
    return out;
}

}  // namespace

// The text is put together on the first call and kept in a static, so the returned view stays
// valid for later callers and the work is done once. It is not a program yet: the markers and
// placeholder names are still in it, and opencl_program_text fills them in on a copy.
std::string_view opencl_kernel_template() {
    // The order of the parts matters, since OpenCL C needs a name declared before its use. The
    // head carries the extension and feature markers, then comes the KernelParams struct, then the
    // tables, and last the functions that use all of these.
    static const std::string text = with_crlf(std::string(kHead) + std::string(core::kernel_params_opencl_declaration()) +
                                              tables() + std::string(kBody));
    return text;
}

// Gives the four names that the template's placeholders stand for: the pixel type, the conversion
// into it, the float type and the conversion to floats. The kernel computes in float4 for each
// format, so the formats differ only in how a pixel is read and written.
OpenClPixelTypes opencl_pixel_types(PixelType type) {
    switch (type) {
        // The _sat form clamps values out of range instead of leaving them undefined. The template
        // also writes DATA_CONVERT_rte, which becomes convert_uchar4_sat_rte here, so the name
        // must end where OpenCL expects the rounding suffix.
        case PixelType::RgbaU8: return {"uchar4", "convert_uchar4_sat", "float4", "convert_float4"};
        case PixelType::RgbaU16: return {"ushort4", "convert_ushort4_sat", "float4", "convert_float4"};
        // Both conversions are functions that the half-precision block defines, not built-ins.
        // opencl_program_text looks for the name convert_half4 to decide whether to insert that
        // block, so renaming it here alone would leave the functions undefined.
        case PixelType::RgbaF16: return {"half4", "convert_half4", "float4", "convert_half4_to_float4"};
        case PixelType::RgbaF32: break;
    }
    // Float pixels arrive here through the break, as does a value outside the enum. Nothing is
    // clamped to a range in this format.
    return {"float4", "convert_float4", "float4", "convert_float4"};
}

// Turns the template into the source for one processor by replacing text, step by step. The lens
// functions go in first so that the later steps reach placeholders and flag tests inside them as
// well. What is written in as a constant here is fixed for the built program: a change to the
// interpolation, the pixel size, the flags or the features needs a new text and a new build, while
// the other parameters are still read from the KernelParams buffer.
std::string opencl_program_text(const OpenClPixelTypes& types, DistortionModel lens,
                                std::optional<DistortionModel> digital_lens, const KernelParams& params, bool index_32) {
    // The table holds the main lens texts at 0 to 8, the digital lens texts at 9 to 17 and the
    // text for no digital lens at 18. The lane texts follow the same layout, which lets both
    // lookups share the two indices.
    const auto& texts = core::distortion_models::opencl_texts();
    // A lens value above 8 is taken as 8, so the index can't run into the digital half of the
    // table.
    const std::size_t lens_index = std::min<std::size_t>(static_cast<std::size_t>(lens), 8);
    // A digital lens with the value 2 gives 9 + 2 = 11, and one with the value 12 is held at 9 + 8
    // = 17. Without the clamp, 9 would land on 18 and read as no digital lens.
    const std::size_t digital_index =
        digital_lens ? 9 + std::min<std::size_t>(static_cast<std::size_t>(*digital_lens), 8) : 18;
    // A copy, because the template is shared by all callers and must keep its markers.
    std::string s(opencl_kernel_template());
    // The marker includes its semicolon, so no stray one is left behind. These one-point functions
    // land between the template's #define and #undef of atan, so their arc tangents go to vx_atan
    // and agree with the CPU resampler.
    replace_all(s, "LENS_MODEL_FUNCTIONS;", std::string(texts[lens_index]) + std::string(texts[digital_index]));
    const auto& lane_texts = core::distortion_models::opencl_lane_texts();
    // The eight-lane functions land after the #undef, so the atan macro does not apply to them.
    // They are the ones the kernel calls, through distort_point8 and its companions, whose
    // prototypes stand just before the marker.
    replace_all(s, "LENS_LANE_FUNCTIONS;", std::string(lane_texts[lens_index]) + std::string(lane_texts[digital_index]));
    // Other formats get an empty text, which removes the marker; left in place it would not
    // compile. For half pixels the block comes at the very top, since the extension must be
    // enabled and the conversions declared before the kernel uses half4.
    replace_all(s, "EXTENSIONS;", types.data_convert == "convert_half4" ? kHalfBlock : std::string_view());
    std::string features = opencl_features_text(params, index_32);
    // Having PIXEL_INTEGER_MAX defined switches to_pixel to its written-out clamp: 254.5 rounds to
    // the even 254, 300 is held at 255 and -3 at 0. The plain convert_uchar4 is enough after that,
    // as the value is already whole and in range. Together with a pixel size of 4 bytes it also
    // selects the integer path of tap4 and tap8, which reads a pixel as one 32-bit word.
    if (types.data_type == "uchar4") features += "#define PIXEL_INTEGER_MAX 255.0f\n#define PIXEL_INTEGER_CONVERT convert_uchar4\n";
    if (types.data_type == "ushort4")
        features += "#define PIXEL_INTEGER_MAX 65535.0f\n#define PIXEL_INTEGER_CONVERT convert_ushort4\n";
    // The marker sits near the top, before the first #if that tests one of these names. That
    // matters because the preprocessor takes an undefined name in an #if as 0 and says nothing.
    replace_all(s, "FEATURES;", features);
    // Must come before DATA_CONVERT, which is the beginning of this name. In the other order
    // DATA_CONVERTF(*p) would turn into convert_uchar4_satF(*p), a function that does not exist.
    // The same holds for DATA_TYPEF and DATA_TYPE below.
    replace_all(s, "DATA_CONVERTF", types.data_convert_f);
    replace_all(s, "DATA_TYPEF", types.data_type_f);
    // Also covers DATA_CONVERT_rte, where only the first part is replaced and the suffix stays.
    // For half pixels that gives convert_half4_rte, which the inserted block maps to
    // convert_half4, already rounding to nearest even.
    replace_all(s, "DATA_CONVERT", types.data_convert);
    replace_all(s, "DATA_TYPE", types.data_type);
    // The number must equal the size of the chosen pixel type: 4 for uchar4, 8 for ushort4 and
    // half4, 16 for float4. The kernel's fast path finds the first tap with sx * PIXEL_BYTES and
    // then steps by DATA_TYPE, so with two different sizes it would read from the wrong place.
    // Being a literal, it also works in the #if that selects tap4.
    replace_all(s, "PIXEL_BYTES", std::to_string(params.bytes_per_pixel));
    // This reaches the #if lines around the tables, the size of the xsum arrays and the bounds of
    // the tap loops. As literals they let the compiler pick one table and unroll the loops
    // completely.
    replace_all(s, "INTERPOLATION", std::to_string(params.interpolation));
    // Without the overlay each test becomes false, so draw_pixel hands its pixel straight back and
    // the two-pixel path in sample_pair stays open. With the overlay on, the tests stay in the
    // text and read the flag from the buffer, and pixels are sampled one at a time. The
    // parentheses around the tests in the kernel keep !(false) correct.
    if ((params.flags & kernel_flags::kDrawOverlay) == 0) replace_all(s, "params->flags & 8", "false");
    // The other flags are the processor's too: constants (the longer number first, 16 holds 1).
    for (const std::int32_t bit : {kernel_flags::kHorizontalRs, kernel_flags::kFillBackground, kernel_flags::kDigitalLens,
                                    kernel_flags::kLimitedRange})
        replace_all(s, fmt::format("params->flags & {}", bit), (params.flags & bit) != 0 ? "true" : "false");
    // The flag tests were matched as exact text, with the mask in decimal and these very spaces.
    // The kernel and lens texts must therefore keep writing params->flags & 2 in this form: a
    // differently spaced test would be left as a run-time test, and a changed constant no longer
    // agrees with the number in the text.
    return s;
}

// Collects the values of the parameters that shape the program rather than just feed it.
// opencl_features_text prints its defines from this result, so the rules for when a feature counts
// as on stand in one place. The lenses, the pixel format, the pixel size and the index width also
// shape the text but are not part of it.
OpenClFeatures opencl_features(const KernelParams& k) {
    OpenClFeatures f;
    // The whole word is kept, because opencl_program_text writes single flags into the source as
    // true or false.
    f.flags = k.flags;
    f.interpolation = k.interpolation;
    // Modes outside 1 to 3 fold into 0, so 7 and -1 both mean the plain case, where taps outside
    // the source take the background colour. In the kernel 1 clamps the position to the frame, 2
    // mirrors it at the edges and 3 blends a feathered margin; the last has its own sampling code
    // and uses neither fixed_positions8 nor sample_pair.
    f.background_mode = k.background_mode >= 1 && k.background_mode <= 3 ? k.background_mode : 0;
    // At full correction the blend would weigh the position by 1 and the uncorrected one by 0, so
    // leaving the block out gives the same position and saves running the lens backwards. A
    // program built that way ignores a smaller amount set later in the buffer.
    f.lens_blend = k.lens_correction_amount < 1.0f;
    // Turning by 0 degrees leaves a point where it was, so the rotation is compiled only for
    // another angle. The angle itself is still read from the buffer.
    f.input_rotation = k.input_rotation != 0.0f;
    return f;
}

// Writes the feature values as #define lines for the top of the program. Pass index_32 as true
// only if each byte offset into the processor's frame buffers fits a signed 32-bit int: 32768 rows
// of 65536 bytes already reach 2147483648, one more than fits, and the kernel's offsets would
// overflow.
std::string opencl_features_text(const KernelParams& params, bool index_32) {
    const OpenClFeatures f = opencl_features(params);
    // Flags are printed as 1 or 0 because the kernel tests them with #if. LANES is fixed at 8
    // since the kernel is written with float8 and int8 vectors. One work-item covers 8 columns:
    // 1920 columns take 240 work-items in a row, while 1925 take 241, the last starting at column
    // 1920 and writing 5 pixels.
    return fmt::format("#define LANES 8\n#define INDEX_32 {}\n#define BACKGROUND_MODE {}\n#define LENS_BLEND {}\n"
                       "#define INPUT_ROTATION {}\n",
                       index_32 ? 1 : 0, f.background_mode, f.lens_blend ? 1 : 0, f.input_rotation ? 1 : 0);
}

}  // namespace vantorix::gpu
