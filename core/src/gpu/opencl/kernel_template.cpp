// The OpenCL kernel `undistort_image` as a template, and its specialisation for one processor.
// Per pixel it computes what the CPU resampler computes, in the same f32 operations and order
// (contraction off), so that a frame looks the same whichever back end warped it.

#include <vantorix/core/gpu/opencl.hpp>

#include <vantorix/core/stabilization/cpu_undistort.hpp>
#include <vantorix/core/stabilization/distortion_models/distortion_models.hpp>

#include <fmt/format.h>

namespace vantorix::core::gpu {

namespace {

// Before the coefficient tables.
constexpr std::string_view kHead = R"CL(EXTENSIONS;
#pragma OPENCL FP_CONTRACT OFF

#define INTER_BITS 5
#define INTER_TAB_SIZE (1 << INTER_BITS)
)CL";

// After the tables: the helpers, the lens functions and the kernel.
constexpr std::string_view kBody = R"CL(
#define BG_MARKER -99999.0f

// Nearest integer, halves away from zero, saturated; NaN gives 0 (the CPU resampler's rounding).
int round_sat(float v) { return convert_int_sat_rtz(round(v)); }

DATA_TYPE draw_pixel(DATA_TYPE pixel, int x, int y, bool is_input, int width, __global const KernelParams* params,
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

float4 draw_safe_area(float4 pixel, float x, float y, __global const KernelParams* params) {
    const float4 r = params->safe_area_rect;
    const bool inside = x >= r.x && x <= r.z && y >= r.y && y <= r.w;
    if (!inside) {
        pixel = pixel * (float4)(0.5f, 0.5f, 0.5f, 1.0f);
        if (x >= r.x - 5.0f && x <= r.z + 5.0f && y >= r.y - 5.0f && y <= r.w + 5.0f)
            pixel = pixel * (float4)(0.5f, 0.5f, 0.5f, 1.0f);
    }
    return pixel;
}

// Limited range: the sampled colour is remapped once, on the format's own scale.
float4 remap_colorrange(float4 px, __global const KernelParams* params) {
    const float scale = PIXEL_BYTES == 1 ? 0.85882352f : 0.87843137f;
    return px * scale + (16.0f / 255.0f) * params->max_pixel_value;
}

float map_coord(float x, float in_min, float in_max, float out_min, float out_max) {
    return (x - in_min) * (out_max - out_min) / (in_max - in_min) + out_min;
}

// The CPU resampler's arc tangent: a built-in a few ulp away moves positions across a 1/32-pixel
// step, which shows on sharp edges.
float vx_atan(float x) {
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
LENS_MODEL_FUNCTIONS;
#undef atan

float2 rotate_point(float2 pos, float angle, float2 origin) {
    const float c = cos(angle), s = sin(angle);
    const float dx = pos.x - origin.x, dy = pos.y - origin.y;
    return (float2)(c * dx - s * dy + origin.x, s * dx + c * dy + origin.y);
}

// One source pixel, from image row 0 (the buffer's last row when the stride is negative).
float4 read_source(__global const uchar* srcptr, long row0, int x, int y, __global const KernelParams* params,
                   __global const uchar* drawing, uint drawing_len) {
    const long off = row0 + (long)y * (long)params->stride + (long)x * PIXEL_BYTES;
    DATA_TYPE p = *(__global const DATA_TYPE*)(srcptr + off);
    p = draw_pixel(p, x, y, true, max(params->width, params->output_width), params, drawing, drawing_len);
    return DATA_CONVERTF(p);
}

float4 sample_input_at(float2 uv, __global const uchar* srcptr, long row0, __global const KernelParams* params,
                       __global const uchar* drawing, uint drawing_len, float4 bg) {
    const float width = (float)params->width, height = (float)params->height;
    if (params->input_rotation != 0.0f) {
        const float angle = params->input_rotation * 0.017453292f;
        uv = rotate_point(uv, angle, (float2)(width / 2.0f, height / 2.0f));
    }
    const int4 q = params->source_rect;
    const float xs = (float)q.x + uv.x * (float)q.z / width;
    const float ys = (float)q.y + uv.y * (float)q.w / height;
    const int x32 = round_sat((xs - S_OFFSET) * 32.0f);
    const int y32 = round_sat((ys - S_OFFSET) * 32.0f);
    const int sx = x32 >> 5, sy = y32 >> 5;
    __constant const float* cx = coeffs + (x32 & 31) * INTERPOLATION;
    __constant const float* cy = coeffs + (y32 & 31) * INTERPOLATION;
    // an empty rectangle reads nothing
    const long qx = q.x, qy = q.y, qw = q.z > 0 && q.w > 0 ? q.z : 0, qh = q.z > 0 && q.w > 0 ? q.w : 0;
    float4 sum = (float4)(0.0f);
    for (int yp = 0; yp < INTERPOLATION; ++yp) {
        const long ty = (long)sy + yp;
        if (ty >= qy && ty < qy + qh) {
            float4 xsum = (float4)(0.0f);
            for (int xp = 0; xp < INTERPOLATION; ++xp) {
                const long tx = (long)sx + xp;
                const float4 px = tx >= qx && tx < qx + qw
                                      ? read_source(srcptr, row0, (int)tx, (int)ty, params, drawing, drawing_len)
                                      : bg;
                xsum = xsum + cx[xp] * px;
            }
            sum = sum + cy[yp] * xsum;
        } else {
            sum = sum + cy[yp] * bg;
        }
    }
    const float limit = params->pixel_value_limit;
    // (the comparison form keeps a NaN sum at the limit, as the CPU resampler does)
    return (float4)(sum.x < limit ? sum.x : limit, sum.y < limit ? sum.y : limit, sum.z < limit ? sum.z : limit,
                    sum.w < limit ? sum.w : limit);
}

// The source position of output point `pos` through the matrix at `idx`, or the marker.
float2 rotate_and_distort(float2 pos, int idx, __global const KernelParams* params, __global const float* matrices) {
    __global const float* m = matrices + idx;
    const float w = pos.x * m[6] + pos.y * m[7] + m[8] + params->translation3d.z;
    if (!(w > 0.0f)) return (float2)(BG_MARKER, BG_MARKER);
    const float x = pos.x * m[0] + pos.y * m[1] + m[2] + params->translation3d.x;
    const float y = pos.x * m[3] + pos.y * m[4] + m[5] + params->translation3d.y;
    if (params->r_limit > 0.0f) {
        const float nx = x / w, ny = y / w;
        if (sqrt(nx * nx + ny * ny) > params->r_limit) return (float2)(BG_MARKER, BG_MARKER);
    }
    const float2 d = distort_point(x, y, w, params);
    float2 uv = (float2)(d.x * params->f.x + params->c.x, d.y * params->f.y + params->c.y);
    if (params->flags & 2) uv = digital_distort_point(uv, params);
    if (params->input_horizontal_stretch > 0.001f && params->input_horizontal_stretch != 1.0f)
        uv.x = uv.x / params->input_horizontal_stretch;
    if (params->input_vertical_stretch > 0.001f && params->input_vertical_stretch != 1.0f)
        uv.y = uv.y / params->input_vertical_stretch;
    if (!isfinite(uv.x) || !isfinite(uv.y)) return (float2)(BG_MARKER, BG_MARKER);
    return uv;
}

float clamp_nan_zero(float v, float hi) {
    if (!(v > 0.0f)) return 0.0f;
    return v < hi ? v : hi;
}

float mirror_coord(float v, float size) {
    const long r = round_sat(v);
    const long s3 = (long)size - 3;
    if (r > s3) v = (float)(s3 - (r - s3));
    if (r < 3) v = (float)((long)size + 3 - (s3 + r));
    return v;
}

__kernel void undistort_image(__global const uchar* srcptr, __global uchar* dstptr, __global const void* params_buf,
                              __global const float* matrices, __global const uchar* drawing, uint drawing_len) {
    __global const KernelParams* params = (__global const KernelParams*)params_buf;
    const int buf_x = get_global_id(0);
    const int buf_y = get_global_id(1);
    const float out_w = (float)params->output_width, out_h = (float)params->output_height;
    const int4 orect = params->output_rect;
    const float x = ((float)buf_x - (float)orect.x) * out_w / (float)orect.z;
    const float y = ((float)buf_y - (float)orect.y) * out_h / (float)orect.w;
    const float4 bg = params->background * params->max_pixel_value;
    if (matrices == 0 || params->width < 1) return;
    if (!(x >= 0.0f) || x >= out_w || !(y >= 0.0f) || y >= out_h) return;
    const long out_row0 = params->output_stride < 0 ? (long)(params->output_height - 1) * -(long)params->output_stride : 0;
    const long in_row0 = params->stride < 0 ? (long)(params->height - 1) * -(long)params->stride : 0;
    __global DATA_TYPE* out = (__global DATA_TYPE*)(dstptr + out_row0 + (long)buf_y * (long)params->output_stride +
                                                    (long)buf_x * PIXEL_BYTES);
    if (params->flags & 4) {
        *out = DATA_CONVERT_rte(bg);
        return;
    }
    const float width = (float)params->width, height = (float)params->height;
    float2 out_pos = (float2)(x + params->translation2d.x, y + params->translation2d.y);
    if (params->lens_correction_amount < 1.0f) {
        const float a = params->lens_correction_amount;
        const float keep = max(1.0f - a, 0.001f);
        const float2 centre = (float2)(out_w / 2.0f, out_h / 2.0f);
        const float2 g = (float2)(params->f.x / params->fov / keep, params->f.y / params->fov / keep);
        float2 q = out_pos;
        if (params->flags & 2) q = digital_undistort_point(q, params);
        const float2 u = undistort_point((float2)((q.x - centre.x) / g.x, (q.y - centre.y) / g.y), params);
        out_pos = (float2)(out_pos.x * a + (centre.x + g.x * u.x) * (1.0f - a),
                           out_pos.y * a + (centre.y + g.y * u.y) * (1.0f - a));
    }
    const bool horizontal = (params->flags & 16) != 0;
    const long limit = horizontal ? params->width : params->height;
    long sy = clamp((long)round_sat(horizontal ? out_pos.x : out_pos.y), 0L, limit);
    if (params->matrix_count > 1) {
        const float2 mid = rotate_and_distort(out_pos, (params->matrix_count / 2) * 12, params, matrices);
        if (mid.x > -99998.0f) sy = clamp((long)round_sat(horizontal ? mid.x : mid.y), 0L, limit);
    }
    const int idx = (int)min(sy, (long)params->matrix_count - 1) * 12;
    float2 uv = rotate_and_distort(out_pos, idx, params, matrices);
    float4 pixel;
    if (uv.x <= -99998.0f) {
        pixel = bg;
    } else {
        const int mode = params->background_mode;
        if (mode == 1) {
            uv = (float2)(clamp_nan_zero(uv.x, width - 1.0f), clamp_nan_zero(uv.y, height - 1.0f));
            pixel = sample_input_at(uv, srcptr, in_row0, params, drawing, drawing_len, bg);
        } else if (mode == 2) {
            uv = (float2)(mirror_coord(uv.x, width), mirror_coord(uv.y, height));
            pixel = sample_input_at(uv, srcptr, in_row0, params, drawing, drawing_len, bg);
        } else if (mode == 3) {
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
                const float2 pt2 = (float2)(((uv.x / width - 0.5f) * k + 0.5f) * width,
                                            ((uv.y / height - 0.5f) * k + 0.5f) * height);
                const float4 s1 = sample_input_at(uv, srcptr, in_row0, params, drawing, drawing_len, bg);
                const float4 s2 = sample_input_at(pt2, srcptr, in_row0, params, drawing, drawing_len, bg);
                pixel = alpha * s1 + (1.0f - alpha) * s2;
            } else {
                pixel = sample_input_at(uv, srcptr, in_row0, params, drawing, drawing_len, bg);
            }
        } else {
            pixel = sample_input_at(uv, srcptr, in_row0, params, drawing, drawing_len, bg);
        }
    }
    if (params->flags & 1) pixel = remap_colorrange(pixel, params);
    pixel = draw_safe_area(pixel, x, y, params);
    DATA_TYPE result = DATA_CONVERT_rte(pixel);
    result = draw_pixel(result, (int)x, (int)y, false, max(params->width, params->output_width), params, drawing,
                        drawing_len);
    *out = result;
}
)CL";

// The half-precision conversions (lines ending in LF), for devices with cl_khr_fp16.
constexpr std::string_view kHalfBlock =
    "#pragma OPENCL EXTENSION cl_khr_fp16 : enable\n"
    "half4 convert_half4(float4 v) { half4 h; vstore_half4_rte(v, 0, (half*)&h); return h; }\n"
    "float4 convert_half4_to_float4(half4 v) { return vload_half4(0, (const half*)&v); }\n"
    "#define convert_half4_rte convert_half4\n";

// Swaps occurrences of `from` in `s` by plain substring search, with no notion of token
// boundaries. A placeholder that is the beginning of a longer one therefore also matches inside
// it, and callers must order their replacements with that in mind. `from` must not be empty, since
// an empty pattern is found at each position and the loop would not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        // The search resumes after the inserted text, so a replacement that itself contains `from`
        // is not expanded again. It also means that placeholders brought in by one call are
        // resolved by later calls with other patterns, which opencl_program_text relies on.
        pos += to.size();
    }
}

// Puts a CR before each LF without looking at the byte before it, so the input has to use bare LF:
// "a\nb" becomes "a\r\nb", while text already in CRLF form would end up with two CRs per line.
std::string with_crlf(std::string_view text) {
    std::string out;
    // The extra twentieth leaves room for one CR per 20 bytes of text. Shorter lines on average
    // merely cause another allocation, as the string still grows on demand.
    out.reserve(text.size() + text.size() / 20);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Prints the lookup tables as OpenCL source, taking the values from the coefficient block of the
// CPU resampler so that both back ends work from one set of numbers. The names written here
// (`S_OFFSET`, `coeffs`, `colors`, `alphas`) are the ones the kernel body refers to and must
// change together with it.
std::string tables() {
    const auto& block = cpu_undistort::coefficient_block();
    std::string out;
    // Emits one filter table with `taps` weights for each of 32 sub-pixel phases. `start` becomes
    // S_OFFSET, the distance from the first tap to the tap at or left of the sample. With 4 taps
    // and start 1, a source x of 10.25 gives (10.25 - 1) * 32 = 296, so the first tap is 296 >> 5
    // = 9, the taps cover 9 to 12, and the phase is 296 & 31 = 8.
    auto table = [&](int taps, float start, std::size_t offset) {
        // The guard stays in the text and is settled when the OpenCL compiler runs: after
        // INTERPOLATION has been replaced by, say, 4, it reads `#if 4 == 4` for one table and is
        // false for the other two. All three can then share the names S_OFFSET and coeffs. An
        // interpolation other than 2, 4 or 8 would leave both undefined.
        out += fmt::format("#if INTERPOLATION == {}\n#define S_OFFSET {:.1f}f\n__constant float coeffs[{}] = {{\n", taps,
                           start, 32 * taps);
        for (int r = 0; r < 32; ++r) {
            out += "    ";
            // Weights are stored phase by phase, so weight i of phase r is at r * taps + i; phase
            // 8 of the 4-tap table starts at index 32. The kernel computes the same index from the
            // low five bits of its fixed-point position. Six decimals are printed, which makes the
            // printed value, not the one in memory, what the kernel multiplies with.
            for (int i = 0; i < taps; ++i)
                out += fmt::format("{:.6f}f{}", block[offset + std::size_t(r * taps + i)], r == 31 && i == taps - 1 ? "" : ", ");
            out += "\n";
        }
        out += "};\n#endif\n";
    };
    // The start value is taps / 2 - 1 in each call: 0 for 2 taps, 1 for 4 and 3 for 8. That places
    // the sample between the two middle taps; another value would shift the whole picture by full
    // pixels.
    table(2, 0.0f, cpu_undistort::kBilinearOffset);
    table(4, 1.0f, cpu_undistort::kBicubicOffset);
    table(8, 3.0f, cpu_undistort::kLanczosOffset);
    // draw_pixel indexes this table with the upper five bits of an overlay byte, which can reach
    // 31, and so checks for an index below 9 first. The array length here and that check have to
    // agree. The components are on a 0 to 255 scale, because the kernel multiplies them by
    // max_pixel_value / 255.
    out += "__constant float4 colors[9] = {\n";
    for (int c = 0; c < 9; ++c) {
        // Each colour takes four consecutive floats of the block, so colour 2 begins 8 floats
        // after the colour offset.
        const std::size_t o = cpu_undistort::kOverlayColourOffset + std::size_t(c) * 4;
        out += fmt::format("    (float4)({:.1f}f, {:.1f}f, {:.1f}f, {:.1f}f){}\n", block[o], block[o + 1], block[o + 2],
                           block[o + 3], c == 8 ? "" : ",");
    }
    // Four entries suffice because the alpha index is a two-bit field of the overlay byte. The
    // byte 0x0D, for example, splits into colour 1 (0x0D >> 3), alpha index 2 ((0x0D & 0x06) >> 1)
    // and stage 1 (the lowest bit).
    out += "};\n__constant float alphas[4] = {";
    for (int a = 0; a < 4; ++a)
        out += fmt::format("{:.2f}f{}", block[cpu_undistort::kOverlayAlphaOffset + std::size_t(a)], a == 3 ? "" : ", ");
    out += "};\n";
    return out;
}

}  // namespace

// Returns the program text with its placeholders still in place, the same for all pixel formats
// and lenses. The text is assembled on the first call and kept in a function-local static, whose
// initialisation C++ guarantees to happen once even with several threads, so the returned view
// stays valid until the program shuts down.
std::string_view opencl_kernel_template() {
    static const std::string text = with_crlf(std::string(kHead) + std::string(kernel_params_opencl_declaration()) +
                                              tables() + std::string(kBody));
    return text;
}

// Names the pixel type, the conversion from float to it, the working type and the conversion back.
// The integer conversions carry `_sat` so that a filter overshoot, such as 260 in an 8-bit
// channel, is clamped to 255. The names also have to work with a suffix: the final write in the
// kernel appends `_rte` to round to nearest even, whereas draw_pixel uses the bare name, which
// truncates for integer types.
OpenClPixelTypes opencl_pixel_types(PixelType type) {
    switch (type) {
        case PixelType::RgbaU8: return {"uchar4", "convert_uchar4_sat", "float4", "convert_float4"};
        case PixelType::RgbaU16: return {"ushort4", "convert_ushort4_sat", "float4", "convert_float4"};
        // OpenCL has no built-in conversions for half vectors without an extension, so these two
        // names refer to helpers defined in kHalfBlock. The string "convert_half4" is also what
        // opencl_program_text compares against to decide whether to insert that block.
        case PixelType::RgbaF16: return {"half4", "convert_half4", "float4", "convert_half4_to_float4"};
        case PixelType::RgbaF32: break;
    }
    // 32-bit float pixels, and any value outside the enumeration, pass through unchanged:
    // convert_float4 applied to a float4 is the identity.
    return {"float4", "convert_float4", "float4", "convert_float4"};
}

// Turns the template into a complete program for one combination of pixel type, lenses,
// interpolation and pixel size. Those choices, and an overlay that is switched off, become
// constants in the text; the other parameters are read from the buffer at run time. A program must
// therefore not be reused for parameters that differ in the fixed ones. `types` and
// `params.bytes_per_pixel` have to describe the same format, for instance uchar4 with 4 bytes or
// float4 with 16.
std::string opencl_program_text(const OpenClPixelTypes& types, DistortionModel lens,
                                std::optional<DistortionModel> digital_lens, const KernelParams& params) {
    const auto& texts = distortion_models::opencl_texts();
    // The lens texts are indexed as 0 to 8 for the main lens, 9 to 17 for the digital lens and 18
    // for no digital lens. A main lens of 2 with a digital lens of 3 picks entries 2 and 12. The
    // limit of 8 keeps a larger enum value from running into the next group.
    const std::size_t lens_index = std::min<std::size_t>(static_cast<std::size_t>(lens), 8);
    // The kernel body names the digital lens functions even when flag 2 is clear, because that
    // flag is tested at run time. An entry is therefore appended in the no-lens case as well.
    const std::size_t digital_index =
        digital_lens ? 9 + std::min<std::size_t>(static_cast<std::size_t>(*digital_lens), 8) : 18;
    // Works on a copy, as the template is shared between calls.
    std::string s(opencl_kernel_template());
    // The lens functions go in first so that any placeholders in their own text are filled by the
    // replacements that follow.
    replace_all(s, "LENS_MODEL_FUNCTIONS;", std::string(texts[lens_index]) + std::string(texts[digital_index]));
    // For the other formats the placeholder is simply removed. Left in, `EXTENSIONS;` would be a
    // syntax error at the top of the program.
    replace_all(s, "EXTENSIONS;", types.data_convert == "convert_half4" ? kHalfBlock : std::string_view());
    // The names ending in F must be handled before their shorter forms. If DATA_CONVERT went
    // first, `DATA_CONVERTF(p)` would become `convert_uchar4_satF(p)`, a function that does not
    // exist; DATA_TYPEF has the same relation to DATA_TYPE.
    replace_all(s, "DATA_CONVERTF", types.data_convert_f);
    replace_all(s, "DATA_TYPEF", types.data_type_f);
    // This also rewrites `DATA_CONVERT_rte`, which turns into `convert_uchar4_sat_rte` for 8-bit
    // pixels and into `convert_half4_rte`, a macro in kHalfBlock, for half floats.
    replace_all(s, "DATA_CONVERT", types.data_convert);
    replace_all(s, "DATA_TYPE", types.data_type);
    replace_all(s, "PIXEL_BYTES", std::to_string(params.bytes_per_pixel));
    // Fills the table guards and the loop bounds of the sampler alike, so the selected table and
    // the number of taps read from it cannot differ.
    replace_all(s, "INTERPOLATION", std::to_string(params.interpolation));
    // With the overlay off, draw_pixel begins with `if (!(false)) return pixel;`, which lets the
    // OpenCL compiler drop the rest of the function from the per-pixel path. The match is literal,
    // so the test in the kernel text must keep exactly this spelling and spacing.
    if ((params.flags & kernel_flags::kDrawOverlay) == 0) replace_all(s, "params->flags & 8", "false");
    return s;
}

}  // namespace vantorix::core::gpu
