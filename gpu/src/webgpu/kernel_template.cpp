// The WGSL warp kernel: one template compiled into the library, specialised per processor. Its
// per-pixel steps repeat the CPU warp's (cpu_undistort.cpp) operation for operation: the same
// output-area test, lens-correction blend, rolling-shutter row, projection, background modes,
// 5-bit sampling positions (rounded halves away from zero), tap order and sums, limit, and the
// limited-range remap applied once to the sampled colour, so that a frame the GPU could not take
// and the CPU renders instead looks the same. What a processor fixes (the processing key's kernel
// size, channels and flags; the frame's lens blend, rotation and background mode) is a literal in
// its text, so the compiler drops the unused steps and no pixel tests them; taps run without
// branches.

#include "kernel_template.hpp"

#include <vantorix/core/stabilization/distortion_models/distortion_models.hpp>

#include <fmt/format.h>

namespace vantorix::gpu::webgpu {

namespace {

// Keeps the warp shader as text and turns it into the source of one kernel by plain string
// replacement. kernel_template joins the parameter declaration, the bindings and the body;
// specialise_kernel fills in the lens functions and the pixel scalar, then overwrites parameter
// tests with literals. One kind of section must still be removed before compiling, since both
// kinds declare binding 5. In the shader, an entry point calls undistort, which finds the source
// position through rotate_and_distort and passes it to colour_at for sampling. Patterns must match
// the body character for character: an unmatched one leaves the run-time test in place without an
// error.
constexpr std::string_view kBindings = R"WGSL(
@group(0) @binding(0) var<uniform> params: KernelParams;
@group(0) @binding(1) var<storage, read> matrices: array<f32>;
@group(0) @binding(2) var<storage, read> coeffs: array<f32>;
@group(0) @binding(3) var<storage, read> lens_data: array<f32>;
@group(0) @binding(4) var<storage, read> drawing: array<u32>;
// {texture_input}
@group(0) @binding(5) var input_texture: texture_2d<SCALAR>;
// {/texture_input}
// {buffer_input}
@group(0) @binding(5) var<storage, read> input_buffer: array<SCALAR>;
@group(0) @binding(6) var<storage, read_write> output_buffer: array<SCALAR>;
// {/buffer_input}

LENS_MODEL_FUNCTIONS;
)WGSL";

// The weights in `coeffs` lie back to back: 32 positions of 2 taps fill 0 to 63, of 4 taps 64 to
// 191, of 8 taps 192 to 447; nine overlay colours start at 448 and the opacities at 484. With 4
// taps, x = 10.25 becomes (10.25 - 1) * 32 = 296, so the first tap is 296 >> 5 = 9 and its weights
// start at 64 + (296 & 31) * 4 = 96. matrix_row projects through the middle matrix first, because
// the row whose matrix applies is known only once the point's place in the source is.
constexpr std::string_view kBody = R"WGSL(
const INTER_BITS: u32 = 5u;
const INTER_TAB_SIZE: i32 = 32;

// Halves away from zero, saturated to 32 bits, NaN to 0: the CPU warp's rounding of positions
// (the built-in round() takes halves to even).
fn round_saturate(v: f32) -> i32 {
    var c = select(-2147483648.0, v, v > -2147483648.0);
    c = select(2147483520.0, c, c < 2147483520.0);
    var t = i32(c);
    let frac = c - f32(t);
    t = t + select(0, 1, frac >= 0.5) - select(0, 1, frac <= -0.5);
    t = select(t, 2147483647, v >= 2147483648.0);
    return select(0, t, v == v);
}

// Overlay cell of the canvas at pixel (x, y), blended into `pixel` when its stage matches.
fn draw_pixel(pixel: vec4<f32>, x: f32, y: f32, is_input: bool) -> vec4<f32> {
    if (!bool(params.flags & 8)) { return pixel; }
    let width = f32(max(params.width, params.output_width));
    let scale = params.canvas_scale;
    let index = u32(round(floor(y / scale) * (width / scale) + floor(x / scale)));
    if (index / 4u >= arrayLength(&drawing)) { return pixel; }
    let byte = (drawing[index / 4u] >> (8u * (index % 4u))) & 0xFFu;
    if (byte == 0u) { return pixel; }
    let colour = byte >> 3u;
    let opacity = (byte >> 1u) & 3u;
    let stage = byte & 1u;
    if (((stage == 0u && is_input) || (stage == 1u && !is_input)) && colour < 9u) {
        let base = 448u + 4u * colour;
        let c = vec4<f32>(coeffs[base], coeffs[base + 1u], coeffs[base + 2u], coeffs[base + 3u]) * params.max_pixel_value;
        let a = coeffs[484u + opacity];
        var out = c * a + pixel * (1.0 - a);
        out.w = c.w;
        return out;
    }
    return pixel;
}

// Darkens outside the safe area, twice in a 5-pixel band just outside it.
fn draw_safe_area(pixel: vec4<f32>, x: f32, y: f32) -> vec4<f32> {
    let r = params.safe_area_rect;
    if (x >= r.x && x <= r.z && y >= r.y && y <= r.w) { return pixel; }
    var out = vec4<f32>(pixel.xyz * 0.5, pixel.w);
    if (x > r.x - 5.0 && x < r.z + 5.0 && y > r.y - 5.0 && y < r.w + 5.0) { out = vec4<f32>(out.xyz * 0.5, out.w); }
    return out;
}

// Limited range: 224/255 (the engine's kLimitedRangeChromaScale) plus 16/255 of the format's scale.
fn remap_colorrange(px: vec4<f32>) -> vec4<f32> {
    return px * 0.87843137 + (16.0 / 255.0) * params.max_pixel_value;
}

fn map_coord(x: f32, in_min: f32, in_max: f32, out_min: f32, out_max: f32) -> f32 {
    return (x - in_min) * (out_max - out_min) / (in_max - in_min) + out_min;
}

// The source pixel at integer (x, y), as four floats.
fn read_input_at(x: i32, y: i32) -> vec4<f32> {
    // {texture_input}
    return vec4<f32>(textureLoad(input_texture, vec2<i32>(x, y), 0));
    // {/texture_input}
    // {buffer_input}
    let row = params.stride / (params.bytes_per_pixel / params.pix_element_count);
    let i = u32(y * row + x * params.pix_element_count);
    var px = vec4<f32>(0.0, 0.0, 0.0, 0.0);
    if (params.pix_element_count >= 1) { px.x = f32(input_buffer[i]); }
    if (params.pix_element_count >= 2) { px.y = f32(input_buffer[i + 1u]); }
    if (params.pix_element_count >= 3) { px.z = f32(input_buffer[i + 2u]); }
    if (params.pix_element_count >= 4) { px.w = f32(input_buffer[i + 3u]); }
    return px;
    // {/buffer_input}
}

fn rotate_point(pos: vec2<f32>, c: f32, s: f32, origin: vec2<f32>) -> vec2<f32> {
    let d = pos - origin;
    return vec2<f32>(c * d.x - s * d.y + origin.x, s * d.x + c * d.y + origin.y);
}

fn background_value() -> vec4<f32> {
    return params.background * params.max_pixel_value;
}

// Kernel-weighted source colour from the first tap's position in 1/32 pixel; taps outside
// source_rect weigh the background. Rows are weighted after their columns. Every tap reads a pixel
// inside source_rect (its position clamped there) and selects the background when it lies outside,
// so the taps run without branches; the sums are the same as weighing only the inside taps' reads.
fn sample_fixed(x32: i32, y32: i32) -> vec4<f32> {
    let n = params.interpolation;
    var offset = 0u;
    if (n == 4u) { offset = 64u; }
    if (n == 8u) { offset = 192u; }
    let sx = x32 >> 5u;
    let sy = y32 >> 5u;
    let cx = offset + u32(x32 & 31) * n;
    let cy = offset + u32(y32 & 31) * n;
    let q = params.source_rect;
    let empty = q.z <= 0 || q.w <= 0;
    let qw = select(q.z, 0, empty);
    let qh = select(q.w, 0, empty);
    let x_last = q.x + max(qw, 1) - 1;
    let y_last = q.y + max(qh, 1) - 1;
    let bg = background_value();
    // Lanczos-4's eight rows share their columns' weights, read positions and tests: made once
    // (for two and four taps the arrays cost more than they save).
    let shared_columns = params.interpolation == 8u;
    var wx: array<f32, 8>;
    var rx: array<i32, 8>;
    var column_inside: array<bool, 8>;
    if (shared_columns) {
        for (var i = 0u; i < 8u; i = i + 1u) {
            let tx = sx + i32(i);
            wx[i] = coeffs[cx + i];
            rx[i] = clamp(tx, q.x, x_last);
            column_inside[i] = tx >= q.x && tx < q.x + qw;
        }
    }
    var sum = vec4<f32>(0.0, 0.0, 0.0, 0.0);
    for (var j = 0u; j < params.interpolation; j = j + 1u) {
        let ty = sy + i32(j);
        let wy = coeffs[cy + j];
        let row_inside = ty >= q.y && ty < q.y + qh;
        let ry = clamp(ty, q.y, y_last);
        var xsum = vec4<f32>(0.0, 0.0, 0.0, 0.0);
        for (var i = 0u; i < params.interpolation; i = i + 1u) {
            let tx = sx + i32(i);
            var w = 0.0;
            var read_x = 0;
            var inside = false;
            if (shared_columns) {
                w = wx[i];
                read_x = rx[i];
                inside = column_inside[i];
            } else {
                w = coeffs[cx + i];
                read_x = clamp(tx, q.x, x_last);
                inside = tx >= q.x && tx < q.x + qw;
            }
            let px = draw_pixel(read_input_at(read_x, ry), f32(tx), f32(ty), true);
            xsum = xsum + w * select(bg, px, inside);
        }
        sum = sum + wy * select(bg, xsum, row_inside);
    }
    let limit = params.pixel_value_limit;
    return select(vec4<f32>(limit), sum, sum < vec4<f32>(limit));
}

fn sample_input_at(pos: vec2<f32>) -> vec4<f32> {
    let width = f32(params.width);
    let height = f32(params.height);
    var p = pos;
    if (params.input_rotation != 0.0) {
        let angle = params.input_rotation * 0.017453292;
        p = rotate_point(p, cos(angle), sin(angle), vec2<f32>(width / 2.0, height / 2.0));
    }
    let q = vec4<f32>(params.source_rect);
    let xs = q.x + p.x * q.z / width;
    let ys = q.y + p.y * q.w / height;
    var start = 0.0;
    if (params.interpolation == 4u) { start = 1.0; }
    if (params.interpolation == 8u) { start = 3.0; }
    return sample_fixed(round_saturate((xs - start) * 32.0), round_saturate((ys - start) * 32.0));
}

// Through the row's matrix and the lens into the source frame; x below -99998 when there is no
// source position (behind the camera, beyond the lens's radius, not finite).
fn rotate_and_distort(pos: vec2<f32>, idx: u32) -> vec2<f32> {
    let m = idx * 12u;
    let t = params.translation3d;
    let w = pos.x * matrices[m + 6u] + pos.y * matrices[m + 7u] + matrices[m + 8u] + t.z;
    if (!(w > 0.0)) { return vec2<f32>(-99999.0, -99999.0); }
    let x = pos.x * matrices[m] + pos.y * matrices[m + 1u] + matrices[m + 2u] + t.x;
    let y = pos.x * matrices[m + 3u] + pos.y * matrices[m + 4u] + matrices[m + 5u] + t.y;
    if (params.r_limit > 0.0) {
        let nx = x / w;
        let ny = y / w;
        if (sqrt(nx * nx + ny * ny) > params.r_limit) { return vec2<f32>(-99999.0, -99999.0); }
    }
    let d = distort_point(x, y, w);
    var uv = vec2<f32>(d.x * params.f.x + params.c.x, d.y * params.f.y + params.c.y);
    if (bool(params.flags & 2)) { uv = digital_distort_point(uv); }
    let hs = params.input_horizontal_stretch;
    let vs = params.input_vertical_stretch;
    if (hs > 0.001 && hs != 1.0) { uv.x = uv.x / hs; }
    if (vs > 0.001 && vs != 1.0) { uv.y = uv.y / vs; }
    if (!(abs(uv.x) <= 0x1.fffffep+127f) || !(abs(uv.y) <= 0x1.fffffep+127f)) { return vec2<f32>(-99999.0, -99999.0); }
    return uv;
}

fn matrix_row(p: vec2<f32>) -> u32 {
    let horizontal = (params.flags & 16) != 0;
    let limit = select(params.height, params.width, horizontal);
    var s = clamp(round_saturate(select(p.y, p.x, horizontal)), 0, limit);
    let count = u32(params.matrix_count);
    if (count > 1u) {
        let m = rotate_and_distort(p, count / 2u);
        if (m.x > -99998.0) { s = clamp(round_saturate(select(m.y, m.x, horizontal)), 0, limit); }
    }
    return min(u32(s), count - 1u);
}

fn clamp_nan_zero(v: f32, hi: f32) -> f32 {
    if (!(v > 0.0)) { return 0.0; }
    return select(hi, v, v < hi);
}

fn mirror(v: f32, size: f32) -> f32 {
    let r = round_saturate(v);
    let s3 = i32(size) - 3;
    var out = v;
    if (r > s3) { out = f32(s3 - (r - s3)); }
    if (r < 3) { out = f32(i32(size) + 3 - (s3 + r)); }
    return out;
}

fn colour_at(r: vec2<f32>) -> vec4<f32> {
    if (!(r.x > -99998.0)) { return background_value(); }
    let width = f32(params.width);
    let height = f32(params.height);
    var q = r;
    if (params.background_mode == 1) {
        q = vec2<f32>(clamp_nan_zero(q.x, width - 1.0), clamp_nan_zero(q.y, height - 1.0));
    } else if (params.background_mode == 2) {
        q = vec2<f32>(mirror(q.x, width), mirror(q.y, height));
    } else if (params.background_mode == 3) {
        let wf = width - 1.0;
        let hf = height - 1.0;
        let feather = max(params.background_margin_feather * hf, 0.0001);
        if (q.x > wf - feather || q.x < feather || q.y > hf - feather || q.y < feather) {
            let alpha = clamp(min(min(wf - q.x, hf - q.y), min(q.x, q.y)) / feather, 0.0, 1.0);
            let m = 1.0 - params.background_margin;
            let q2 = vec2<f32>(((q.x / width - 0.5) * m + 0.5) * width, ((q.y / height - 0.5) * m + 0.5) * height);
            let a = sample_input_at(q);
            let b = sample_input_at(q2);
            return alpha * a + (1.0 - alpha) * b;
        }
    }
    return sample_input_at(q);
}

// The output pixel at buffer position (bx, by).
fn undistort(bx: f32, by: f32) -> vec4<f32> {
    let bg = background_value();
    let out_w = f32(params.output_width);
    let out_h = f32(params.output_height);
    let u = vec4<f32>(params.output_rect);
    let x = (bx - u.x) * out_w / u.z;
    let y = (by - u.y) * out_h / u.w;
    if (!(x >= 0.0) || x >= out_w || !(y >= 0.0) || y >= out_h) { return bg; }
    if ((params.flags & 4) != 0) { return bg; }
    var p = vec2<f32>(x + params.translation2d.x, y + params.translation2d.y);
    if (params.lens_correction_amount < 1.0) {
        let amount = params.lens_correction_amount;
        let keep = max(1.0 - amount, 0.001);
        let g = vec2<f32>(params.f.x / params.fov / keep, params.f.y / params.fov / keep);
        let centre = vec2<f32>(out_w / 2.0, out_h / 2.0);
        var q = p;
        if (bool(params.flags & 2)) { q = digital_undistort_point(q); }
        let un = undistort_point(vec2<f32>((q.x - centre.x) / g.x, (q.y - centre.y) / g.y));
        p = vec2<f32>(p.x * amount + (centre.x + g.x * un.x) * (1.0 - amount),
                      p.y * amount + (centre.y + g.y * un.y) * (1.0 - amount));
    }
    let r = rotate_and_distort(p, matrix_row(p));
    var colour = colour_at(r);
    if (bool(params.flags & 1)) { colour = remap_colorrange(colour); }
    colour = draw_pixel(colour, x, y, false);
    return draw_safe_area(colour, x, y);
}

// Integer targets get the value rounded to nearest (halves to even), as the CPU warp stores it.
fn to_output(c: vec4<f32>) -> vec4<SCALAR> {
    let integral = f32(SCALAR(f32(0.5))) == 0.0;
    let rounded = round(clamp(c, vec4<f32>(0.0), vec4<f32>(params.max_pixel_value)));
    return vec4<SCALAR>(select(c, rounded, integral));
}

// {texture_input}
@vertex
fn undistort_vertex(@builtin(vertex_index) index: u32) -> @builtin(position) @invariant vec4<f32> {
    var corners = array<vec2<f32>, 6>(vec2<f32>(-1.0, -1.0), vec2<f32>(1.0, -1.0), vec2<f32>(1.0, 1.0),
                                      vec2<f32>(1.0, 1.0), vec2<f32>(-1.0, 1.0), vec2<f32>(-1.0, -1.0));
    return vec4<f32>(corners[index], 0.0, 1.0);
}

// The fragment's pixel is sampled at its integer position, as the other back ends sample it.
@fragment
fn undistort_fragment(@builtin(position) position: vec4<f32>) -> @location(0) vec4<SCALAR> {
    return to_output(undistort(floor(position.x), floor(position.y)));
}
// {/texture_input}

// {buffer_input}
@compute @workgroup_size(8, 8, 1)
fn undistort_compute(@builtin(global_invocation_id) id: vec3<u32>) {
    let elements = params.output_stride / (params.bytes_per_pixel / params.pix_element_count);
    let row_pixels = u32(elements / params.pix_element_count);
    let rows = arrayLength(&output_buffer) / u32(elements);
    if (id.x >= row_pixels || id.x >= u32(params.output_width) || id.y >= rows) { return; }
    let c = to_output(undistort(f32(id.x), f32(id.y)));
    let i = id.y * u32(elements) + id.x * u32(params.pix_element_count);
    if (params.pix_element_count >= 1) { output_buffer[i] = c.x; }
    if (params.pix_element_count >= 2) { output_buffer[i + 1u] = c.y; }
    if (params.pix_element_count >= 3) { output_buffer[i + 2u] = c.z; }
    if (params.pix_element_count >= 4) { output_buffer[i + 3u] = c.w; }
}
// {/buffer_input}
)WGSL";

// Replaces in place, from left to right. `from` must not be empty: an empty pattern is found at
// every position and the loop would not end. A pattern that does not occur leaves the text as it
// was, and the caller is not told.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        // Continues behind the inserted text, so a replacement that contains the pattern itself is
        // not replaced again without end.
        at += to.size();
    }
}

}  // namespace

// Builds a fresh string on each call, which the caller may then edit. The declaration put in front
// describes binding 0, and the frame run writes the C++ struct's bytes there unchanged, so both
// must lay out their fields alike. The result does not compile yet: the lens placeholder and
// SCALAR are still in it.
std::string kernel_template() {
    std::string t(core::kernel_params_wgsl_declaration());
    t += kBindings;
    t += kBody;
    return t;
}

// Call it for the kind the pipeline does not use. The markers stand in WGSL comments, so the
// sections that stay need no clean-up: their marker lines remain comments. Sections may cut
// through a function, as in read_input_at, where each kind holds its own way of reading a pixel.
void remove_sections(std::string& text, SectionKind kind) {
    const std::string_view start = kind == SectionKind::Texture ? "{texture_input}" : "{buffer_input}";
    const std::string_view end = kind == SectionKind::Texture ? "{/texture_input}" : "{/buffer_input}";
    // Searches from the beginning again after each removal, as the erase has moved the text behind
    // it. The loop ends because each round takes away one start marker. The start marker is no
    // part of the end marker, whose slash follows the brace, so the search cannot stop at an end
    // marker.
    for (std::size_t at; (at = text.find(start)) != std::string::npos;) {
        const std::size_t stop = text.find(end);
        if (stop == std::string::npos || stop < at) break;  // unbalanced: leave the rest for the compiler to refuse
        // Erases both markers and what lies between. For "// {texture_input}", a declaration and
        // "// {/texture_input}", only the first "// " is left, followed by the line break after
        // the end marker, so the next line of code is not drawn into the comment.
        text.erase(at, stop + end.size() - at);
    }
}

// Works by successive replacements on one copy of the template, and their order matters: the lens
// text goes in first, so that the later replacements reach it too. Values that are not replaced,
// such as the lens-correction amount, the matrices or the source rectangle, are still read from
// the uniform buffer, so they may change from frame to frame without a new kernel.
std::string specialise_kernel(const KernelParams& params, std::string_view scalar, DistortionModel lens,
                              std::optional<DistortionModel> digital_lens) {
    const auto& texts = core::distortion_models::wgsl_texts();
    const auto lens_index = static_cast<std::size_t>(lens);
    // Digital lenses are looked up nine entries after their enumerator's value, and entry 18
    // stands for no digital lens. A lens with value 6, for example, takes entry 15.
    const std::size_t digital_index = digital_lens ? 9 + static_cast<std::size_t>(*digital_lens) : 18;
    std::string lens_text = lens_index < 6 ? std::string(texts[lens_index]) : std::string();
    // An index past the table falls back to entry 18. Some text is needed even without a digital
    // lens: the body names digital_distort_point and digital_undistort_point inside `if` blocks,
    // and WGSL resolves names in a block whose condition is false as well.
    lens_text += digital_index < texts.size() ? texts[digital_index] : texts[18];

    std::string t = kernel_template();
    // The pattern includes the semicolon, so the placeholder statement disappears whole and no
    // stray semicolon follows the lens functions.
    replace_all(t, "LENS_MODEL_FUNCTIONS;", lens_text);
    replace_all(t, "SCALAR", scalar);
    // The suffix makes the literal a u32, which the loop counters and the weight offsets are
    // computed in. With 4 taps, `params.interpolation == 8u` turns into `4u == 8u`, a constant the
    // compiler can fold, and the loops get a fixed length. The struct's own field is not touched,
    // as its declaration lacks the "params." prefix.
    replace_all(t, "params.interpolation", fmt::format("{}u", static_cast<std::uint32_t>(params.interpolation)));
    // Turns only the comparisons into literals. With 3 channels the tests for 1, 2 and 3 become
    // true and the one for 4 false, so the fourth element is neither read nor written. The
    // strides' arithmetic still reads the count from the uniform.
    for (int n = 1; n <= 4; ++n)
        replace_all(t, fmt::format("params.pix_element_count >= {}", n), params.pix_element_count >= n ? "true" : "false");
    auto literal = [](bool b) { return b ? "true" : "false"; };
    // Gives the literal for one bit of the flags. The body tests the flags in two spellings,
    // bool(...) and (...) != 0, and the replacements below follow the spelling that is used for
    // each bit.
    auto flag = [&](int bit) { return literal((params.flags & bit) != 0); };
    replace_all(t, "bool(params.flags & 1)", flag(1));
    replace_all(t, "bool(params.flags & 2)", flag(2));
    replace_all(t, "bool(params.flags & 8)", flag(8));
    // What the key and the variant fix besides: no pixel tests them.
    replace_all(t, "(params.flags & 4) != 0", flag(4));
    // In matrix_row this makes `horizontal` a constant, which decides whether the matrix is chosen
    // by the pixel's column or by its row.
    replace_all(t, "(params.flags & 16) != 0", flag(16));
    const KernelVariant v = kernel_variant(params);
    // Only the test is fixed, not the amount: frames with amounts 0.5 and 0.7 share one kernel and
    // differ in the uniform alone, while a frame with 1.0 needs the kernel without the blend.
    replace_all(t, "params.lens_correction_amount < 1.0", literal(v.lens_blend));
    replace_all(t, "params.input_rotation != 0.0", literal(v.input_rotation));
    // At most one of the three tests becomes true. For mode 0 all three are false, and colour_at
    // samples the position as it is.
    for (int mode = 1; mode <= 3; ++mode)
        replace_all(t, fmt::format("params.background_mode == {}", mode), literal(v.background_mode == mode));
    return t;
}

// Reduces a frame's parameters to what its kernel's text depends on. Two parameter sets with equal
// results here can share a kernel, provided the fields behind the processing key are equal too. A
// test that specialise_kernel newly fixes from per-frame values has to be added here as well, or a
// kept kernel would be used for frames it does not fit.
KernelVariant kernel_variant(const KernelParams& params) {
    KernelVariant v;
    // the kernel's own comparisons, so that NaN lands where the kernel would have put it
    v.lens_blend = params.lens_correction_amount < 1.0f;
    // A NaN angle counts as a rotation, since NaN differs from 0, whereas a NaN lens-correction
    // amount is not below 1 and turns the blend off.
    v.input_rotation = params.input_rotation != 0.0f;
    // Folds modes outside 1 to 3 into 0, so that modes 0 and 7, say, share a kernel. That leaves 2
    // * 2 * 4 = 16 different variants in all.
    v.background_mode = params.background_mode >= 1 && params.background_mode <= 3 ? params.background_mode : 0;
    return v;
}

}  // namespace vantorix::gpu::webgpu
