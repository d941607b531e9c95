// The OpenCL C and WGSL twins of distortion_models.cpp, kept as data: the GPU back ends paste the
// lens model's text and then the digital lens's text into their kernel templates (the OpenCL
// kernel its eight-lane texts too). The arithmetic
// is the CPU's term for term; where the CPU reports no solution these return (0, 0).

#include <vantorix/core/stabilization/distortion_models/distortion_models.hpp>
#include <vantorix/core/stabilization/kernel_params.hpp>

namespace vantorix::core {

// Field order and sizes are the contract here: inserting or resizing a field moves every field
// after it. The order leaves no padding under OpenCL alignment: twelve ints fill 48 bytes, so
// background starts on a 16-byte boundary, k spans bytes 80 to 128, translation2d sits at 168,
// translation3d at 176, and the whole is 272 bytes, a multiple of 16. The WGSL declaration below
// has the same offsets, so a change has to be made in both.
std::string_view kernel_params_opencl_declaration() {
    // The raw literal begins with the line break after its opening delimiter and ends with one, so
    // texts pasted one after another never share a line.
    return R"CL(
typedef struct KernelParams {
    int width;
    int height;
    int stride;
    int output_width;
    int output_height;
    int output_stride;
    int matrix_count;
    int interpolation;
    int background_mode;
    int flags;
    int bytes_per_pixel;
    int pix_element_count;
    float4 background;
    float2 f;
    float2 c;
    float k[12];
    float fov;
    float r_limit;
    float lens_correction_amount;
    float input_vertical_stretch;
    float input_horizontal_stretch;
    float background_margin;
    float background_margin_feather;
    float canvas_scale;
    float input_rotation;
    float output_rotation;
    float2 translation2d;
    float4 translation3d;
    int4 source_rect;
    int4 output_rect;
    float4 digital_lens_params;
    float4 safe_area_rect;
    float max_pixel_value;
    int reserved1;
    int reserved2;
    float pixel_value_limit;
} KernelParams;
)CL";
}

// Same 272-byte layout as the OpenCL struct, with k[12] split into three vec4: k[0..3] is k1.xyzw,
// k[4..7] is k2.xyzw and k[8..11] is k3.xyzw. A uniform buffer requires a 16-byte stride for array
// elements, so an array of twelve f32 could not stay packed there; the vectors keep fov at byte
// 128 as in OpenCL.
std::string_view kernel_params_wgsl_declaration() {
    return R"WGSL(
struct KernelParams {
    width: i32,
    height: i32,
    stride: i32,
    output_width: i32,
    output_height: i32,
    output_stride: i32,
    matrix_count: i32,
    interpolation: i32,
    background_mode: i32,
    flags: i32,
    bytes_per_pixel: i32,
    pix_element_count: i32,
    background: vec4<f32>,
    f: vec2<f32>,
    c: vec2<f32>,
    k1: vec4<f32>,
    k2: vec4<f32>,
    k3: vec4<f32>,
    fov: f32,
    r_limit: f32,
    lens_correction_amount: f32,
    input_vertical_stretch: f32,
    input_horizontal_stretch: f32,
    background_margin: f32,
    background_margin_feather: f32,
    canvas_scale: f32,
    input_rotation: f32,
    output_rotation: f32,
    translation2d: vec2<f32>,
    translation3d: vec4<f32>,
    source_rect: vec4<i32>,
    output_rect: vec4<i32>,
    digital_lens_params: vec4<f32>,
    safe_area_rect: vec4<f32>,
    max_pixel_value: f32,
    reserved1: i32,
    reserved2: i32,
    pixel_value_limit: f32,
}
)WGSL";
}

namespace distortion_models {
namespace {

// ---------------------------------------------------------------- OpenCL C

constexpr std::string_view kClFisheye = R"CL(
float2 undistort_point(float2 pos, __global const KernelParams* params) {
    const float k0 = params->k[0], k1 = params->k[1], k2 = params->k[2], k3 = params->k[3];
    if (k0 == 0.0f && k1 == 0.0f && k2 == 0.0f && k3 == 0.0f) return pos;
    const float theta_d = clamp(sqrt(pos.x * pos.x + pos.y * pos.y), -1.5707963267948966f, 1.5707963267948966f);
    if (fabs(theta_d) <= 0.000001f) return (float2)(0.0f, 0.0f);
    float theta = theta_d;
    bool converged = false;
    for (int i = 0; i < 10; i++) {
        const float theta2 = theta * theta;
        const float theta4 = theta2 * theta2;
        const float theta6 = theta4 * theta2;
        const float theta8 = theta6 * theta2;
        const float k0_theta2 = k0 * theta2;
        const float k1_theta4 = k1 * theta4;
        const float k2_theta6 = k2 * theta6;
        const float k3_theta8 = k3 * theta8;
        const float fix = (theta * (1.0f + k0_theta2 + k1_theta4 + k2_theta6 + k3_theta8) - theta_d) /
                          (1.0f + 3.0f * k0_theta2 + 5.0f * k1_theta4 + 7.0f * k2_theta6 + 9.0f * k3_theta8);
        theta = theta - fix;
        if (fabs(fix) < 0.000001f) { converged = true; break; }
    }
    const bool flipped = (theta_d < 0.0f && theta > 0.0f) || (theta_d > 0.0f && theta < 0.0f);
    if (!converged || flipped) return (float2)(0.0f, 0.0f);
    return pos * (tan(theta) / theta_d);
}

float2 distort_point(float x, float y, float z, __global const KernelParams* params) {
    const float2 pos = (float2)(x / z, y / z);
    const float k0 = params->k[0], k1 = params->k[1], k2 = params->k[2], k3 = params->k[3];
    if (k0 == 0.0f && k1 == 0.0f && k2 == 0.0f && k3 == 0.0f) return pos;
    const float r = sqrt(pos.x * pos.x + pos.y * pos.y);
    const float theta = atan(r);
    const float theta2 = theta * theta;
    const float theta4 = theta2 * theta2;
    const float theta6 = theta4 * theta2;
    const float theta8 = theta4 * theta4;
    const float theta_d = theta * (1.0f + k0 * theta2 + k1 * theta4 + k2 * theta6 + k3 * theta8);
    const float scale = r == 0.0f ? 1.0f : theta_d / r;
    return pos * scale;
}
)CL";

// Rational radial model with tangential terms k[2], k[3] and thin-prism terms k[8..11]; k[0],
// k[1], k[4] form the numerator and k[5..7] the denominator. undistort_point has no closed form,
// so it repeats p = (pos - offset) * icdist, always starting from pos, for exactly 20 rounds
// without a convergence test. With only k[0] = 0.1 and pos = (0.5, 0), the first round gives 0.5 /
// 1.025 = 0.4878 and the next 0.4884. A negative ratio would turn the point to the other side of
// the centre and counts as no solution. distort_point divides by z, so z must not be 0.
constexpr std::string_view kClStandard = R"CL(
float2 undistort_point(float2 pos, __global const KernelParams* params) {
    __global const float* k = params->k;
    float2 p = pos;
    for (int i = 0; i < 20; i++) {
        const float r2 = p.x * p.x + p.y * p.y;
        const float icdist = (1.0f + ((k[7] * r2 + k[6]) * r2 + k[5]) * r2) / (1.0f + ((k[4] * r2 + k[1]) * r2 + k[0]) * r2);
        if (icdist < 0.0f) return (float2)(0.0f, 0.0f);
        const float dx = 2.0f * k[2] * p.x * p.y + k[3] * (r2 + 2.0f * p.x * p.x) + k[8] * r2 + k[9] * r2 * r2;
        const float dy = k[2] * (r2 + 2.0f * p.y * p.y) + 2.0f * k[3] * p.x * p.y + k[10] * r2 + k[11] * r2 * r2;
        p = (float2)((pos.x - dx) * icdist, (pos.y - dy) * icdist);
    }
    return p;
}

float2 distort_point(float x0, float y0, float z, __global const KernelParams* params) {
    __global const float* k = params->k;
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
    return (float2)(x * cdist * icdist2 + k[2] * a1 + k[3] * a2 + k[8] * r2 + k[9] * r4,
                    y * cdist * icdist2 + k[2] * a3 + k[3] * a1 + k[10] * r2 + k[11] * r4);
}
)CL";

// distort_point scales the radius by 1 + k0 * r^2; undistort_point inverts this with Newton steps
// on ru^3 + ru / k0 - rd / k0. Dividing by k0 is why k0 == 0 returns first. With k0 = 0.1 and rd =
// 1, q is 10, the first fix is 1 / 13 and ru becomes 0.9231, then 0.9217. The tolerance, 2^-20, is
// relative to the updated ru; a negative or NaN ru fails the comparison and so cannot settle. The
// rd == 0 exit protects the final ru / rd.
constexpr std::string_view kClPoly3 = R"CL(
float2 undistort_point(float2 pos, __global const KernelParams* params) {
    const float k0 = params->k[0];
    if (k0 == 0.0f) return pos;
    const float rd = sqrt(pos.x * pos.x + pos.y * pos.y);
    if (rd == 0.0f) return (float2)(0.0f, 0.0f);
    const float q = 1.0f / k0;
    float ru = rd;
    int settled = 0;
    for (int i = 0; i < 20 && !settled; i++) {
        const float ru2 = ru * ru;
        const float fv = ru2 * ru + ru * q - rd * q;
        const float fix = fv / (3.0f * ru2 + q);
        ru = ru - fix;
        settled = fabs(fix) <= 9.5367431640625e-7f * ru;
    }
    if (!settled || ru < 0.0f) return (float2)(0.0f, 0.0f);
    return pos * (ru / rd);
}

float2 distort_point(float x, float y, float z, __global const KernelParams* params) {
    const float2 pos = (float2)(x / z, y / z);
    const float r2 = pos.x * pos.x + pos.y * pos.y;
    return pos * (params->k[0] * r2 + 1.0f);
}
)CL";

constexpr std::string_view kClPoly5 = R"CL(
float2 undistort_point(float2 pos, __global const KernelParams* params) {
    const float k0 = params->k[0], k1 = params->k[1];
    const float rd = sqrt(pos.x * pos.x + pos.y * pos.y);
    if (rd == 0.0f) return (float2)(0.0f, 0.0f);
    float ru = rd;
    int settled = 0;
    for (int i = 0; i < 20 && !settled; i++) {
        const float ru2 = ru * ru;
        const float fv = ru * (1.0f + k0 * ru2 + k1 * ru2 * ru2) - rd;
        const float fix = fv / (1.0f + 3.0f * k0 * ru2 + 5.0f * k1 * ru2 * ru2);
        ru = ru - fix;
        settled = fabs(fix) <= 9.5367431640625e-7f * ru;
    }
    if (!settled || ru < 0.0f) return (float2)(0.0f, 0.0f);
    return pos * (ru / rd);
}

float2 distort_point(float x, float y, float z, __global const KernelParams* params) {
    const float2 pos = (float2)(x / z, y / z);
    const float r2 = pos.x * pos.x + pos.y * pos.y;
    return pos * (1.0f + params->k[0] * r2 + params->k[1] * r2 * r2);
}
)CL";

// The scale holds odd powers of the radius here, so distort_point needs the square root that the
// two polynomials above avoid. Coefficients run from the highest power down: k0 goes with r^3, k1
// with r^2, k2 with r, and the constant is fixed at 1, so the centre keeps its scale. With only k2
// = 0.1 and rd = 1, the first fix is 0.1 / 1.2 and ru becomes 0.9167.
constexpr std::string_view kClPtLens = R"CL(
float2 undistort_point(float2 pos, __global const KernelParams* params) {
    const float k0 = params->k[0], k1 = params->k[1], k2 = params->k[2];
    const float rd = sqrt(pos.x * pos.x + pos.y * pos.y);
    if (rd == 0.0f) return (float2)(0.0f, 0.0f);
    float ru = rd;
    int settled = 0;
    for (int i = 0; i < 20 && !settled; i++) {
        const float ru2 = ru * ru;
        const float fv = ru * (k0 * ru2 * ru + k1 * ru2 + k2 * ru + 1.0f) - rd;
        const float fix = fv / (4.0f * k0 * ru2 * ru + 3.0f * k1 * ru2 + 2.0f * k2 * ru + 1.0f);
        ru = ru - fix;
        settled = fabs(fix) <= 9.5367431640625e-7f * ru;
    }
    if (!settled || ru < 0.0f) return (float2)(0.0f, 0.0f);
    return pos * (ru / rd);
}

float2 distort_point(float x, float y, float z, __global const KernelParams* params) {
    const float2 pos = (float2)(x / z, y / z);
    const float r2 = pos.x * pos.x + pos.y * pos.y;
    const float r = sqrt(r2);
    return pos * (params->k[0] * r2 * r + params->k[1] * r2 + params->k[2] * r + 1.0f);
}
)CL";

// distort_point projects the ray onto the unit sphere, moves it by xi = k[5] along z and divides:
// (3, 0, 4) gives 0.6 / 0.8 = 0.75 with xi = 0, but 0.6 / 1.8 = 0.333 with xi = 1. Radial terms
// k[0..2] and tangential k[3], k[4] follow. It comes first because undistort_point calls it and
// OpenCL C needs the declaration before the call. The inverse subtracts the remaining error 200
// times with no early stop or rejection; near the centre with xi = 1 and no other terms, each
// round halves the error.
constexpr std::string_view kClInsta360 = R"CL(
float2 distort_point(float x, float y, float z, __global const KernelParams* params) {
    __global const float* k = params->k;
    const float n = sqrt(x * x + y * y + z * z);
    const float px = x / n, py = y / n, pz = z / n;
    const float xi = k[5];
    const float xu = px / (pz + xi);
    const float yu = py / (pz + xi);
    const float r2 = xu * xu + yu * yu;
    const float radial = 1.0f + k[0] * r2 + k[1] * r2 * r2 + k[2] * r2 * r2 * r2;
    const float p1 = k[3], p2 = k[4];
    return (float2)(xu * radial + 2.0f * p1 * xu * yu + p2 * (r2 + 2.0f * xu * xu),
                    yu * radial + 2.0f * p2 * xu * yu + p1 * (r2 + 2.0f * yu * yu));
}

float2 undistort_point(float2 pos, __global const KernelParams* params) {
    float2 q = pos;
    for (int i = 0; i < 200; i++) {
        const float2 d = distort_point(q.x, q.y, 1.0f, params);
        q = (float2)(q.x - (d.x - pos.x), q.y - (d.y - pos.y));
    }
    return q;
}
)CL";

constexpr std::string_view kClSuperview = R"CL(
float2 digital_undistort_point(float2 uv, __global const KernelParams* params) {
    const float sx = (float)params->output_width, sy = (float)params->output_height;
    float u = uv.x / sx - 0.5f, v = uv.y / sy - 0.5f;
    u = u * (1.0f - 0.45f * fabs(u));
    u = u * 0.168827f * (5.53572f + fabs(u));
    v = v * 0.130841f * (7.14285f + fabs(v));
    return (float2)((u + 0.5f) * sx, (v + 0.5f) * sy);
}

float2 digital_distort_point(float2 uv, __global const KernelParams* params) {
    const float sx = (float)params->width, sy = (float)params->height;
    const float u = uv.x / sx - 0.5f, v = uv.y / sy - 0.5f;
    const float su = u < 0.0f ? -1.0f : 1.0f, sv = v < 0.0f ? -1.0f : 1.0f;
    const float v2 = sv * 3.57143f * (sqrt(0.5992f * fabs(v) + 1.0f) - 1.0f);
    const float u1 = su * 3.57143f * (0.880341f * sqrt(0.5992f * fabs(u) + 0.775f) - 0.775f);
    const float u2 = su * -1.11111f * (sqrt(1.0f - 1.8f * fabs(u1)) - 1.0f);
    return (float2)((u2 + 0.5f) * sx, (v2 + 0.5f) * sy);
}
)CL";

// Built like the superview text, with a stronger horizontal squeeze: at 1000 wide, x = 1000 goes
// to u = 0.5 * 0.68 = 0.34, or 840, and distort returns it to 1000. In the inverse, 2.56 is 4 *
// 0.64 and 0.78125 is 1 / (2 * 0.64), so changing 0.64 means changing both. The final root has a
// real result only up to |u1| = 0.390625.
constexpr std::string_view kClHyperview = R"CL(
float2 digital_undistort_point(float2 uv, __global const KernelParams* params) {
    const float sx = (float)params->output_width, sy = (float)params->output_height;
    float u = uv.x / sx - 0.5f, v = uv.y / sy - 0.5f;
    u = u * (1.0f - 0.64f * fabs(u));
    u = u * 1.0101f * (1.0f - 0.0294118f * fabs(u));
    v = v * 1.0101f * (1.0f - 0.02f * fabs(v));
    return (float2)((u + 0.5f) * sx, (v + 0.5f) * sy);
}

float2 digital_distort_point(float2 uv, __global const KernelParams* params) {
    const float sx = (float)params->width, sy = (float)params->height;
    const float u = uv.x / sx - 0.5f, v = uv.y / sy - 0.5f;
    const float su = u < 0.0f ? -1.0f : 1.0f, sv = v < 0.0f ? -1.0f : 1.0f;
    const float v2 = sv * -25.0f * (sqrt(1.0f - 0.0792f * fabs(v)) - 1.0f);
    const float u1 = su * -25.0f * (0.824621f * sqrt(0.68f - 0.0792f * fabs(u)) - 0.68f);
    const float u2 = su * -0.78125f * (sqrt(1.0f - 2.56f * fabs(u1)) - 1.0f);
    return (float2)((u2 + 0.5f) * sx, (v2 + 0.5f) * sy);
}
)CL";

// Scales pixel coordinates from the origin, not from the frame centre, so no frame size is
// involved. With x = 1.25, undistort takes 1000 to 800 and distort takes 800 back to 1000. Both
// factors must be nonzero, because undistort divides by them without a check.
constexpr std::string_view kClStretch = R"CL(
float2 digital_undistort_point(float2 uv, __global const KernelParams* params) {
    return (float2)(uv.x / params->digital_lens_params.x, uv.y / params->digital_lens_params.y);
}

float2 digital_distort_point(float2 uv, __global const KernelParams* params) {
    return (float2)(uv.x * params->digital_lens_params.x, uv.y * params->digital_lens_params.y);
}
)CL";

// Identity versions under the same names, so a template that calls the digital functions still
// compiles when there is no digital lens, and positions pass through unchanged.
constexpr std::string_view kClNoDigitalLens = R"CL(
float2 digital_undistort_point(float2 uv, __global const KernelParams* params) { return uv; }
float2 digital_distort_point(float2 uv, __global const KernelParams* params) { return uv; }
)CL";

// ---------------------------------------------------------------- OpenCL C, eight lanes
//
// The same formulas on eight points at once, in place on (*x, *y): the same operations in the
// same order as the texts above and the CPU functions, selects where those branch. A search that
// stops early stops per lane (a finished lane keeps its value while the others go on); the
// fixed-count ones run their count in every lane. Lanes without a solution give (0, 0).

constexpr std::string_view kCl8Fisheye = R"CL(
// The CPU's arc tangent (atan_f32) on eight lanes: a built-in a few ulp away moves positions
// across a 1/32-pixel step.
float8 fisheye_atan8(float8 x) {
    const float8 a = fabs(x);
    const int8 big = a > 2.41421356f;
    const int8 mid = a > 0.414213562f;
    const float8 num = select(select(a, a - 1.0f, mid), (float8)(-1.0f), big);
    const float8 den = select(select((float8)(1.0f), a + 1.0f, mid), a, big);
    const float8 t = num / den;
    const float8 base = select(select((float8)(0.0f), (float8)(0.78539816339744831f), mid), (float8)(1.5707963267948966f), big);
    const float8 base_lo = select(select((float8)(0.0f), (float8)(-2.18556941e-08f), mid), (float8)(-4.37113883e-08f), big);
    const float8 z = t * t;
    const float8 poly = (((8.05374449538e-2f * z - 1.38776856032e-1f) * z + 1.99777106478e-1f) * z - 3.33329491539e-1f) * z * t + t;
    return copysign(base + (base_lo + poly), x);
}

void undistort_point8(float8* px, float8* py, __global const KernelParams* params) {
    const float k0 = params->k[0], k1 = params->k[1], k2 = params->k[2], k3 = params->k[3];
    if (k0 == 0.0f && k1 == 0.0f && k2 == 0.0f && k3 == 0.0f) return;
    const float8 x = *px, y = *py;
    const float8 len = sqrt(x * x + y * y);
    // (the comparison form of the clamp: a NaN stays NaN)
    const float8 theta_d = select(select(len, (float8)(1.5707963267948966f), 1.5707963267948966f < len),
                                  (float8)(-1.5707963267948966f), len < -1.5707963267948966f);
    const int8 small = fabs(theta_d) <= 0.000001f;
    float8 theta = theta_d;
    int8 converged = (int8)(0);
    for (int i = 0; i < 10; i++) {
        const float8 theta2 = theta * theta;
        const float8 theta4 = theta2 * theta2;
        const float8 theta6 = theta4 * theta2;
        const float8 theta8 = theta6 * theta2;
        const float8 k0_theta2 = k0 * theta2;
        const float8 k1_theta4 = k1 * theta4;
        const float8 k2_theta6 = k2 * theta6;
        const float8 k3_theta8 = k3 * theta8;
        const float8 fix = (theta * (1.0f + k0_theta2 + k1_theta4 + k2_theta6 + k3_theta8) - theta_d) /
                           (1.0f + 3.0f * k0_theta2 + 5.0f * k1_theta4 + 7.0f * k2_theta6 + 9.0f * k3_theta8);
        theta = select(theta - fix, theta, converged);
        converged = converged | (fabs(fix) < 0.000001f);
        if (all(converged | small)) break;
    }
    const int8 flipped = (theta_d < 0.0f & theta > 0.0f) | (theta_d > 0.0f & theta < 0.0f);
    const int8 ok = converged & ~flipped & ~small;
    const float8 scale = tan(theta) / theta_d;
    *px = select((float8)(0.0f), x * scale, ok);
    *py = select((float8)(0.0f), y * scale, ok);
}

void distort_point8(float8* px, float8* py, float8 z, __global const KernelParams* params) {
    const float8 x = *px / z, y = *py / z;
    *px = x;
    *py = y;
    const float k0 = params->k[0], k1 = params->k[1], k2 = params->k[2], k3 = params->k[3];
    if (k0 == 0.0f && k1 == 0.0f && k2 == 0.0f && k3 == 0.0f) return;
    const float8 r = sqrt(x * x + y * y);
    const float8 theta = fisheye_atan8(r);
    const float8 theta2 = theta * theta;
    const float8 theta4 = theta2 * theta2;
    const float8 theta6 = theta4 * theta2;
    const float8 theta8 = theta4 * theta4;
    const float8 theta_d = theta * (1.0f + k0 * theta2 + k1 * theta4 + k2 * theta6 + k3 * theta8);
    const float8 scale = select(theta_d / r, (float8)(1.0f), r == 0.0f);
    *px = x * scale;
    *py = y * scale;
}
)CL";

// The scalar return inside the loop becomes a sticky mask here. A rejected lane goes on computing
// meaningless values, which is harmless: rejected is only ever OR-ed into, and the final select
// puts 0 over that lane. The loop breaks early only when all eight lanes are rejected, since every
// other lane must run its 20 rounds to match the scalar text. z is a vector because each point has
// its own depth.
constexpr std::string_view kCl8Standard = R"CL(
void undistort_point8(float8* px, float8* py, __global const KernelParams* params) {
    __global const float* k = params->k;
    const float8 x0 = *px, y0 = *py;
    float8 x = x0, y = y0;
    int8 rejected = (int8)(0);
    for (int i = 0; i < 20; i++) {
        const float8 r2 = x * x + y * y;
        const float8 icdist = (1.0f + ((k[7] * r2 + k[6]) * r2 + k[5]) * r2) / (1.0f + ((k[4] * r2 + k[1]) * r2 + k[0]) * r2);
        rejected = rejected | (icdist < 0.0f);
        if (all(rejected)) break;
        const float8 dx = 2.0f * k[2] * x * y + k[3] * (r2 + 2.0f * x * x) + k[8] * r2 + k[9] * r2 * r2;
        const float8 dy = k[2] * (r2 + 2.0f * y * y) + 2.0f * k[3] * x * y + k[10] * r2 + k[11] * r2 * r2;
        x = (x0 - dx) * icdist;
        y = (y0 - dy) * icdist;
    }
    *px = select(x, (float8)(0.0f), rejected);
    *py = select(y, (float8)(0.0f), rejected);
}

void distort_point8(float8* px, float8* py, float8 z, __global const KernelParams* params) {
    __global const float* k = params->k;
    const float8 x = *px / z;
    const float8 y = *py / z;
    const float8 r2 = x * x + y * y;
    const float8 r4 = r2 * r2;
    const float8 r6 = r4 * r2;
    const float8 cdist = 1.0f + k[0] * r2 + k[1] * r4 + k[4] * r6;
    const float8 icdist2 = 1.0f / (1.0f + k[5] * r2 + k[6] * r4 + k[7] * r6);
    const float8 a1 = 2.0f * x * y;
    const float8 a2 = r2 + 2.0f * x * x;
    const float8 a3 = r2 + 2.0f * y * y;
    *px = x * cdist * icdist2 + k[2] * a1 + k[3] * a2 + k[8] * r2 + k[9] * r4;
    *py = y * cdist * icdist2 + k[2] * a3 + k[3] * a1 + k[10] * r2 + k[11] * r4;
}
)CL";

// The order inside the loop matters: ru is updated under the mask of the previous round, and only
// then is done extended. A lane therefore still receives the correction with which it settles, as
// in the scalar loop, and stays frozen afterwards. Lanes at the centre start as done so they do
// not hold up the others; their ru / rd is 0 / 0, which the select by absent throws away. Lanes
// still not done after 20 rounds become absent too. The k0 == 0 return leaves the caller's values
// as they were.
constexpr std::string_view kCl8Poly3 = R"CL(
void undistort_point8(float8* px, float8* py, __global const KernelParams* params) {
    const float k0 = params->k[0];
    if (k0 == 0.0f) return;
    const float8 x = *px, y = *py;
    const float8 rd = sqrt(x * x + y * y);
    int8 absent = rd == 0.0f;
    int8 done = absent;
    const float q = 1.0f / k0;
    float8 ru = rd;
    for (int i = 0; i < 20 && !all(done); i++) {
        const float8 ru2 = ru * ru;
        const float8 fv = ru2 * ru + ru * q - rd * q;
        const float8 fix = fv / (3.0f * ru2 + q);
        ru = select(ru - fix, ru, done);
        done = done | (fabs(fix) <= 9.5367431640625e-7f * ru);
    }
    absent = absent | ~done | (ru < 0.0f);
    const float8 s = ru / rd;
    *px = select(x * s, (float8)(0.0f), absent);
    *py = select(y * s, (float8)(0.0f), absent);
}

void distort_point8(float8* px, float8* py, float8 z, __global const KernelParams* params) {
    const float8 x = *px / z, y = *py / z;
    const float8 r2 = x * x + y * y;
    const float8 s = params->k[0] * r2 + 1.0f;
    *px = x * s;
    *py = y * s;
}
)CL";

// The lanes share one loop, so a group takes as many rounds as its slowest lane. A NaN lane never
// passes the tolerance test; it keeps the loop going for all 20 rounds, then counts as absent and
// gives 0 without affecting its neighbours.
constexpr std::string_view kCl8Poly5 = R"CL(
void undistort_point8(float8* px, float8* py, __global const KernelParams* params) {
    const float k0 = params->k[0], k1 = params->k[1];
    const float8 x = *px, y = *py;
    const float8 rd = sqrt(x * x + y * y);
    int8 absent = rd == 0.0f;
    int8 done = absent;
    float8 ru = rd;
    for (int i = 0; i < 20 && !all(done); i++) {
        const float8 ru2 = ru * ru;
        const float8 fv = ru * (1.0f + k0 * ru2 + k1 * ru2 * ru2) - rd;
        const float8 fix = fv / (1.0f + 3.0f * k0 * ru2 + 5.0f * k1 * ru2 * ru2);
        ru = select(ru - fix, ru, done);
        done = done | (fabs(fix) <= 9.5367431640625e-7f * ru);
    }
    absent = absent | ~done | (ru < 0.0f);
    const float8 s = ru / rd;
    *px = select(x * s, (float8)(0.0f), absent);
    *py = select(y * s, (float8)(0.0f), absent);
}

void distort_point8(float8* px, float8* py, float8 z, __global const KernelParams* params) {
    const float8 x = *px / z, y = *py / z;
    const float8 r2 = x * x + y * y;
    const float8 s = 1.0f + params->k[0] * r2 + params->k[1] * r2 * r2;
    *px = x * s;
    *py = y * s;
}
)CL";

// Masks and order are those of the two searches above; only the polynomial and its derivative
// differ. distort_point8 needs no select at the centre, because it multiplies by a scale that is 1
// at r = 0 and never divides by r.
constexpr std::string_view kCl8PtLens = R"CL(
void undistort_point8(float8* px, float8* py, __global const KernelParams* params) {
    const float k0 = params->k[0], k1 = params->k[1], k2 = params->k[2];
    const float8 x = *px, y = *py;
    const float8 rd = sqrt(x * x + y * y);
    int8 absent = rd == 0.0f;
    int8 done = absent;
    float8 ru = rd;
    for (int i = 0; i < 20 && !all(done); i++) {
        const float8 ru2 = ru * ru;
        const float8 fv = ru * (k0 * ru2 * ru + k1 * ru2 + k2 * ru + 1.0f) - rd;
        const float8 fix = fv / (4.0f * k0 * ru2 * ru + 3.0f * k1 * ru2 + 2.0f * k2 * ru + 1.0f);
        ru = select(ru - fix, ru, done);
        done = done | (fabs(fix) <= 9.5367431640625e-7f * ru);
    }
    absent = absent | ~done | (ru < 0.0f);
    const float8 s = ru / rd;
    *px = select(x * s, (float8)(0.0f), absent);
    *py = select(y * s, (float8)(0.0f), absent);
}

void distort_point8(float8* px, float8* py, float8 z, __global const KernelParams* params) {
    const float8 x = *px / z, y = *py / z;
    const float8 r2 = x * x + y * y;
    const float8 r = sqrt(r2);
    const float8 s = params->k[0] * r2 * r + params->k[1] * r2 + params->k[2] * r + 1.0f;
    *px = x * s;
    *py = y * s;
}
)CL";

// distort_point8 overwrites its arguments, so undistort_point8 passes copies dx, dy; handing it
// &qx and &qy would destroy the estimate being corrected. Inside distort_point8 both inputs are
// read before either output is stored. No masks are needed, since every lane runs the same 200
// rounds and none is rejected.
constexpr std::string_view kCl8Insta360 = R"CL(
void distort_point8(float8* px, float8* py, float8 z, __global const KernelParams* params) {
    __global const float* k = params->k;
    const float8 x = *px, y = *py;
    const float8 n = sqrt(x * x + y * y + z * z);
    const float8 nx = x / n, ny = y / n, nz = z / n;
    const float xi = k[5];
    const float8 xu = nx / (nz + xi);
    const float8 yu = ny / (nz + xi);
    const float8 r2 = xu * xu + yu * yu;
    const float8 radial = 1.0f + k[0] * r2 + k[1] * r2 * r2 + k[2] * r2 * r2 * r2;
    const float p1 = k[3], p2 = k[4];
    *px = xu * radial + 2.0f * p1 * xu * yu + p2 * (r2 + 2.0f * xu * xu);
    *py = yu * radial + 2.0f * p2 * xu * yu + p1 * (r2 + 2.0f * yu * yu);
}

void undistort_point8(float8* px, float8* py, __global const KernelParams* params) {
    const float8 x = *px, y = *py;
    float8 qx = x, qy = y;
    for (int i = 0; i < 200; i++) {
        float8 dx = qx, dy = qy;
        distort_point8(&dx, &dy, (float8)(1.0f), params);
        qx = qx - (dx - x);
        qy = qy - (dy - y);
    }
    *px = qx;
    *py = qy;
}
)CL";

// Both coordinates are loaded into u and v before anything is stored back. Frame sizes stay scalar
// because the eight points belong to one frame. The sign select gives 1 for a lane at exactly 0,
// the same as the scalar conditional.
constexpr std::string_view kCl8Superview = R"CL(
void digital_undistort_point8(float8* pu, float8* pv, __global const KernelParams* params) {
    const float sx = (float)params->output_width, sy = (float)params->output_height;
    float8 u = *pu / sx - 0.5f, v = *pv / sy - 0.5f;
    u = u * (1.0f - 0.45f * fabs(u));
    u = u * 0.168827f * (5.53572f + fabs(u));
    v = v * 0.130841f * (7.14285f + fabs(v));
    *pu = (u + 0.5f) * sx;
    *pv = (v + 0.5f) * sy;
}

void digital_distort_point8(float8* pu, float8* pv, __global const KernelParams* params) {
    const float sx = (float)params->width, sy = (float)params->height;
    const float8 u = *pu / sx - 0.5f, v = *pv / sy - 0.5f;
    const float8 su = select((float8)(1.0f), (float8)(-1.0f), u < 0.0f), sv = select((float8)(1.0f), (float8)(-1.0f), v < 0.0f);
    const float8 v2 = sv * 3.57143f * (sqrt(0.5992f * fabs(v) + 1.0f) - 1.0f);
    const float8 u1 = su * 3.57143f * (0.880341f * sqrt(0.5992f * fabs(u) + 0.775f) - 0.775f);
    const float8 u2 = su * -1.11111f * (sqrt(1.0f - 1.8f * fabs(u1)) - 1.0f);
    *pu = (u2 + 0.5f) * sx;
    *pv = (v2 + 0.5f) * sy;
}
)CL";

// Constants and order of operations have to stay equal to those of the scalar hyperview text: a
// product regrouped in only one of them can round differently and move a position across a
// sampling step.
constexpr std::string_view kCl8Hyperview = R"CL(
void digital_undistort_point8(float8* pu, float8* pv, __global const KernelParams* params) {
    const float sx = (float)params->output_width, sy = (float)params->output_height;
    float8 u = *pu / sx - 0.5f, v = *pv / sy - 0.5f;
    u = u * (1.0f - 0.64f * fabs(u));
    u = u * 1.0101f * (1.0f - 0.0294118f * fabs(u));
    v = v * 1.0101f * (1.0f - 0.02f * fabs(v));
    *pu = (u + 0.5f) * sx;
    *pv = (v + 0.5f) * sy;
}

void digital_distort_point8(float8* pu, float8* pv, __global const KernelParams* params) {
    const float sx = (float)params->width, sy = (float)params->height;
    const float8 u = *pu / sx - 0.5f, v = *pv / sy - 0.5f;
    const float8 su = select((float8)(1.0f), (float8)(-1.0f), u < 0.0f), sv = select((float8)(1.0f), (float8)(-1.0f), v < 0.0f);
    const float8 v2 = sv * -25.0f * (sqrt(1.0f - 0.0792f * fabs(v)) - 1.0f);
    const float8 u1 = su * -25.0f * (0.824621f * sqrt(0.68f - 0.0792f * fabs(u)) - 0.68f);
    const float8 u2 = su * -0.78125f * (sqrt(1.0f - 2.56f * fabs(u1)) - 1.0f);
    *pu = (u2 + 0.5f) * sx;
    *pv = (v2 + 0.5f) * sy;
}
)CL";

// The two factors apply to all lanes alike; as in the scalar text, they must be nonzero for the
// undistort direction.
constexpr std::string_view kCl8Stretch = R"CL(
void digital_undistort_point8(float8* pu, float8* pv, __global const KernelParams* params) {
    *pu = *pu / params->digital_lens_params.x;
    *pv = *pv / params->digital_lens_params.y;
}

void digital_distort_point8(float8* pu, float8* pv, __global const KernelParams* params) {
    *pu = *pu * params->digital_lens_params.x;
    *pv = *pv * params->digital_lens_params.y;
}
)CL";

// Empty bodies are the identity here, because these functions work in place: the caller's vectors
// simply keep their values.
constexpr std::string_view kCl8NoDigitalLens = R"CL(
void digital_undistort_point8(float8* pu, float8* pv, __global const KernelParams* params) {}
void digital_distort_point8(float8* pu, float8* pv, __global const KernelParams* params) {}
)CL";

// ---------------------------------------------------------------- WGSL

constexpr std::string_view kWgslFisheye = R"WGSL(
fn undistort_point(pos: vec2<f32>) -> vec2<f32> {
    let k0 = params.k1.x; let k1 = params.k1.y; let k2 = params.k1.z; let k3 = params.k1.w;
    if (k0 == 0.0 && k1 == 0.0 && k2 == 0.0 && k3 == 0.0) { return pos; }
    let theta_d = clamp(sqrt(pos.x * pos.x + pos.y * pos.y), -1.5707963267948966, 1.5707963267948966);
    if (abs(theta_d) <= 0.000001) { return vec2<f32>(0.0, 0.0); }
    var theta = theta_d;
    var converged = false;
    for (var i: i32 = 0; i < 10; i = i + 1) {
        let theta2 = theta * theta;
        let theta4 = theta2 * theta2;
        let theta6 = theta4 * theta2;
        let theta8 = theta6 * theta2;
        let k0_theta2 = k0 * theta2;
        let k1_theta4 = k1 * theta4;
        let k2_theta6 = k2 * theta6;
        let k3_theta8 = k3 * theta8;
        let fix = (theta * (1.0 + k0_theta2 + k1_theta4 + k2_theta6 + k3_theta8) - theta_d) /
                  (1.0 + 3.0 * k0_theta2 + 5.0 * k1_theta4 + 7.0 * k2_theta6 + 9.0 * k3_theta8);
        theta = theta - fix;
        if (abs(fix) < 0.000001) { converged = true; break; }
    }
    let flipped = (theta_d < 0.0 && theta > 0.0) || (theta_d > 0.0 && theta < 0.0);
    if (!converged || flipped) { return vec2<f32>(0.0, 0.0); }
    return pos * (tan(theta) / theta_d);
}

// The CPU's arc tangent (atan_f32), operation for operation: the built-in is a few ulp off, which
// moves sampling positions across a 1/32-pixel step.
fn fisheye_atan(x: f32) -> f32 {
    let a = abs(x);
    let big = a > 2.41421356;
    let mid = a > 0.414213562;
    let num = select(select(a, a - 1.0, mid), -1.0, big);
    let den = select(select(1.0, a + 1.0, mid), a, big);
    let t = num / den;
    let base = select(select(0.0, 0.78539816339744831, mid), 1.5707963267948966, big);
    let base_lo = select(select(0.0, -2.18556941e-08, mid), -4.37113883e-08, big);
    let z = t * t;
    let poly = (((8.05374449538e-2 * z - 1.38776856032e-1) * z + 1.99777106478e-1) * z - 3.33329491539e-1) * z * t + t;
    let v = base + (base_lo + poly);
    return select(v, -v, x < 0.0);
}

fn distort_point(x: f32, y: f32, z: f32) -> vec2<f32> {
    let pos = vec2<f32>(x / z, y / z);
    let k0 = params.k1.x; let k1 = params.k1.y; let k2 = params.k1.z; let k3 = params.k1.w;
    if (k0 == 0.0 && k1 == 0.0 && k2 == 0.0 && k3 == 0.0) { return pos; }
    let r = sqrt(pos.x * pos.x + pos.y * pos.y);
    let theta = fisheye_atan(r);
    let theta2 = theta * theta;
    let theta4 = theta2 * theta2;
    let theta6 = theta4 * theta2;
    let theta8 = theta4 * theta4;
    let theta_d = theta * (1.0 + k0 * theta2 + k1 * theta4 + k2 * theta6 + k3 * theta8);
    let scale = select(theta_d / r, 1.0, r == 0.0);
    return pos * scale;
}
)WGSL";

// The coefficient names shift against OpenCL: k1, k2 and k3 are whole vectors here, so k[0], k[1]
// are k1.x, k1.y, the tangential k[2], k[3] are k1.z, k1.w, k[4] is k2.x, the denominator k[5..7]
// is k2.y, k2.z, k2.w, and the prism terms k[8..11] are k3.xyzw. Like the other WGSL texts it
// takes no parameter pointer but reads a module-level variable named params, which must be in
// scope where the text is pasted.
constexpr std::string_view kWgslStandard = R"WGSL(
fn undistort_point(pos: vec2<f32>) -> vec2<f32> {
    let k1 = params.k1; let k2 = params.k2; let k3 = params.k3;
    var p = pos;
    for (var i: i32 = 0; i < 20; i = i + 1) {
        let r2 = p.x * p.x + p.y * p.y;
        let icdist = (1.0 + ((k2.w * r2 + k2.z) * r2 + k2.y) * r2) / (1.0 + ((k2.x * r2 + k1.y) * r2 + k1.x) * r2);
        if (icdist < 0.0) { return vec2<f32>(0.0, 0.0); }
        let dx = 2.0 * k1.z * p.x * p.y + k1.w * (r2 + 2.0 * p.x * p.x) + k3.x * r2 + k3.y * r2 * r2;
        let dy = k1.z * (r2 + 2.0 * p.y * p.y) + 2.0 * k1.w * p.x * p.y + k3.z * r2 + k3.w * r2 * r2;
        p = vec2<f32>((pos.x - dx) * icdist, (pos.y - dy) * icdist);
    }
    return p;
}

fn distort_point(x0: f32, y0: f32, z: f32) -> vec2<f32> {
    let k1 = params.k1; let k2 = params.k2; let k3 = params.k3;
    let x = x0 / z;
    let y = y0 / z;
    let r2 = x * x + y * y;
    let r4 = r2 * r2;
    let r6 = r4 * r2;
    let cdist = 1.0 + k1.x * r2 + k1.y * r4 + k2.x * r6;
    let icdist2 = 1.0 / (1.0 + k2.y * r2 + k2.z * r4 + k2.w * r6);
    let a1 = 2.0 * x * y;
    let a2 = r2 + 2.0 * x * x;
    let a3 = r2 + 2.0 * y * y;
    return vec2<f32>(x * cdist * icdist2 + k1.z * a1 + k1.w * a2 + k3.x * r2 + k3.y * r4,
                     y * cdist * icdist2 + k1.z * a3 + k1.w * a1 + k3.z * r2 + k3.w * r4);
}
)WGSL";

// The stop flag is a bool here, where the OpenCL text uses an int, but the test is the same: it is
// taken after ru has moved and against the new ru. A result that has not settled within 20 rounds
// is dropped rather than returned half converged.
constexpr std::string_view kWgslPoly3 = R"WGSL(
fn undistort_point(pos: vec2<f32>) -> vec2<f32> {
    let k0 = params.k1.x;
    if (k0 == 0.0) { return pos; }
    let rd = sqrt(pos.x * pos.x + pos.y * pos.y);
    if (rd == 0.0) { return vec2<f32>(0.0, 0.0); }
    let q = 1.0 / k0;
    var ru = rd;
    var settled = false;
    for (var i: i32 = 0; i < 20 && !settled; i = i + 1) {
        let ru2 = ru * ru;
        let fv = ru2 * ru + ru * q - rd * q;
        let fix = fv / (3.0 * ru2 + q);
        ru = ru - fix;
        settled = abs(fix) <= 9.5367431640625e-7 * ru;
    }
    if (!settled || ru < 0.0) { return vec2<f32>(0.0, 0.0); }
    return pos * (ru / rd);
}

fn distort_point(x: f32, y: f32, z: f32) -> vec2<f32> {
    let pos = vec2<f32>(x / z, y / z);
    let r2 = pos.x * pos.x + pos.y * pos.y;
    return pos * (params.k1.x * r2 + 1.0);
}
)WGSL";

// The local k1 is a single number, the second coefficient from params.k1.y, and not the vector
// params.k1 it shares a name with.
constexpr std::string_view kWgslPoly5 = R"WGSL(
fn undistort_point(pos: vec2<f32>) -> vec2<f32> {
    let k0 = params.k1.x; let k1 = params.k1.y;
    let rd = sqrt(pos.x * pos.x + pos.y * pos.y);
    if (rd == 0.0) { return vec2<f32>(0.0, 0.0); }
    var ru = rd;
    var settled = false;
    for (var i: i32 = 0; i < 20 && !settled; i = i + 1) {
        let ru2 = ru * ru;
        let fv = ru * (1.0 + k0 * ru2 + k1 * ru2 * ru2) - rd;
        let fix = fv / (1.0 + 3.0 * k0 * ru2 + 5.0 * k1 * ru2 * ru2);
        ru = ru - fix;
        settled = abs(fix) <= 9.5367431640625e-7 * ru;
    }
    if (!settled || ru < 0.0) { return vec2<f32>(0.0, 0.0); }
    return pos * (ru / rd);
}

fn distort_point(x: f32, y: f32, z: f32) -> vec2<f32> {
    let pos = vec2<f32>(x / z, y / z);
    let r2 = pos.x * pos.x + pos.y * pos.y;
    return pos * (1.0 + params.k1.x * r2 + params.k1.y * r2 * r2);
}
)WGSL";

// All three coefficients lie in params.k1: x goes with the cubic term of the scale, y with the
// square and z with the linear one. The 4, 3, 2 in the divisor belong to that order.
constexpr std::string_view kWgslPtLens = R"WGSL(
fn undistort_point(pos: vec2<f32>) -> vec2<f32> {
    let k0 = params.k1.x; let k1 = params.k1.y; let k2 = params.k1.z;
    let rd = sqrt(pos.x * pos.x + pos.y * pos.y);
    if (rd == 0.0) { return vec2<f32>(0.0, 0.0); }
    var ru = rd;
    var settled = false;
    for (var i: i32 = 0; i < 20 && !settled; i = i + 1) {
        let ru2 = ru * ru;
        let fv = ru * (k0 * ru2 * ru + k1 * ru2 + k2 * ru + 1.0) - rd;
        let fix = fv / (4.0 * k0 * ru2 * ru + 3.0 * k1 * ru2 + 2.0 * k2 * ru + 1.0);
        ru = ru - fix;
        settled = abs(fix) <= 9.5367431640625e-7 * ru;
    }
    if (!settled || ru < 0.0) { return vec2<f32>(0.0, 0.0); }
    return pos * (ru / rd);
}

fn distort_point(x: f32, y: f32, z: f32) -> vec2<f32> {
    let pos = vec2<f32>(x / z, y / z);
    let r2 = pos.x * pos.x + pos.y * pos.y;
    let r = sqrt(r2);
    return pos * (params.k1.x * r2 * r + params.k1.y * r2 + params.k1.z * r + 1.0);
}
)WGSL";

// The six coefficients cross a vector boundary: the radial ones are k1.x, k1.y, k1.z, the
// tangential pair is k1.w and k2.x, and xi is k2.y. The inverse passes z = 1 each round, so the
// estimate q is a point on the plane at depth 1.
constexpr std::string_view kWgslInsta360 = R"WGSL(
fn distort_point(x: f32, y: f32, z: f32) -> vec2<f32> {
    let n = sqrt(x * x + y * y + z * z);
    let px = x / n; let py = y / n; let pz = z / n;
    let xi = params.k2.y;
    let xu = px / (pz + xi);
    let yu = py / (pz + xi);
    let r2 = xu * xu + yu * yu;
    let radial = 1.0 + params.k1.x * r2 + params.k1.y * r2 * r2 + params.k1.z * r2 * r2 * r2;
    let p1 = params.k1.w; let p2 = params.k2.x;
    return vec2<f32>(xu * radial + 2.0 * p1 * xu * yu + p2 * (r2 + 2.0 * xu * xu),
                     yu * radial + 2.0 * p2 * xu * yu + p1 * (r2 + 2.0 * yu * yu));
}

fn undistort_point(pos: vec2<f32>) -> vec2<f32> {
    var q = pos;
    for (var i: i32 = 0; i < 200; i = i + 1) {
        let d = distort_point(q.x, q.y, 1.0);
        q = vec2<f32>(q.x - (d.x - pos.x), q.y - (d.y - pos.y));
    }
    return q;
}
)WGSL";

// The signs are formed by division instead of a conditional: -0.2 / max(0.000001, 0.2) is -1, and
// from 0.000001 upward the result is plus or minus 1. Below that it shrinks towards 0, and at
// exactly 0 it is 0 where the OpenCL text has 1; the terms it multiplies are themselves about 0
// there, so the centre stays at the centre.
constexpr std::string_view kWgslSuperview = R"WGSL(
fn digital_undistort_point(uv: vec2<f32>) -> vec2<f32> {
    let sx = f32(params.output_width); let sy = f32(params.output_height);
    var u = uv.x / sx - 0.5; var v = uv.y / sy - 0.5;
    u = u * (1.0 - 0.45 * abs(u));
    u = u * 0.168827 * (5.53572 + abs(u));
    v = v * 0.130841 * (7.14285 + abs(v));
    return vec2<f32>((u + 0.5) * sx, (v + 0.5) * sy);
}

fn digital_distort_point(uv: vec2<f32>) -> vec2<f32> {
    let sx = f32(params.width); let sy = f32(params.height);
    let u = uv.x / sx - 0.5; let v = uv.y / sy - 0.5;
    let su = u / max(0.000001, abs(u)); let sv = v / max(0.000001, abs(v));
    let v2 = sv * 3.57143 * (sqrt(0.5992 * abs(v) + 1.0) - 1.0);
    let u1 = su * 3.57143 * (0.880341 * sqrt(0.5992 * abs(u) + 0.775) - 0.775);
    let u2 = su * -1.11111 * (sqrt(1.0 - 1.8 * abs(u1)) - 1.0);
    return vec2<f32>((u2 + 0.5) * sx, (v2 + 0.5) * sy);
}
)WGSL";

// Takes its signs by the same guarded division as the superview text. The output size is used in
// one direction and the input size in the other, so the two functions undo each other in pixels
// only when both sizes are equal.
constexpr std::string_view kWgslHyperview = R"WGSL(
fn digital_undistort_point(uv: vec2<f32>) -> vec2<f32> {
    let sx = f32(params.output_width); let sy = f32(params.output_height);
    var u = uv.x / sx - 0.5; var v = uv.y / sy - 0.5;
    u = u * (1.0 - 0.64 * abs(u));
    u = u * 1.0101 * (1.0 - 0.0294118 * abs(u));
    v = v * 1.0101 * (1.0 - 0.02 * abs(v));
    return vec2<f32>((u + 0.5) * sx, (v + 0.5) * sy);
}

fn digital_distort_point(uv: vec2<f32>) -> vec2<f32> {
    let sx = f32(params.width); let sy = f32(params.height);
    let u = uv.x / sx - 0.5; let v = uv.y / sy - 0.5;
    let su = u / max(0.000001, abs(u)); let sv = v / max(0.000001, abs(v));
    let v2 = sv * -25.0 * (sqrt(1.0 - 0.0792 * abs(v)) - 1.0);
    let u1 = su * -25.0 * (0.824621 * sqrt(0.68 - 0.0792 * abs(u)) - 0.68);
    let u2 = su * -0.78125 * (sqrt(1.0 - 2.56 * abs(u1)) - 1.0);
    return vec2<f32>((u2 + 0.5) * sx, (v2 + 0.5) * sy);
}
)WGSL";

// Only the x and y parts of digital_lens_params are read.
constexpr std::string_view kWgslStretch = R"WGSL(
fn digital_undistort_point(uv: vec2<f32>) -> vec2<f32> {
    return vec2<f32>(uv.x / params.digital_lens_params.x, uv.y / params.digital_lens_params.y);
}

fn digital_distort_point(uv: vec2<f32>) -> vec2<f32> {
    return vec2<f32>(uv.x * params.digital_lens_params.x, uv.y * params.digital_lens_params.y);
}
)WGSL";

// Keeps both digital names defined for a template that calls them, at no change to the position.
constexpr std::string_view kWgslNoDigitalLens = R"WGSL(
fn digital_undistort_point(uv: vec2<f32>) -> vec2<f32> { return uv; }
fn digital_distort_point(uv: vec2<f32>) -> vec2<f32> { return uv; }
)WGSL";

// Lays the texts out by index: 0 to 8 and again 9 to 17 hold the nine lenses in the order given,
// and 18 holds the identity. The third entry, for example, is found at 2 and at 11. Only views are
// copied, and as the tables below are constexpr, this runs during compilation.
template <std::size_t N>
constexpr std::array<std::string_view, kKernelTextCount> table(const std::array<std::string_view, N>& nine,
                                                               std::string_view identity) {
    // N is deduced from the list passed in, so a text left out or added stops the build here
    // instead of shifting the indices.
    static_assert(N == 9);
    // Value-initialised, so a slot the code below does not fill would be an empty view. The
    // constant evaluation also rejects a count too small to contain index 18.
    std::array<std::string_view, kKernelTextCount> t{};
    // The chained assignment writes slot 9 + i first and then copies it to slot i, so both halves
    // refer to the same characters.
    for (std::size_t i = 0; i < 9; ++i) t[i] = t[9 + i] = nine[i];
    // The slot after the two runs of nine: 9 + 9 = 18.
    t[18] = identity;
    return t;
}

// The order of this list is the index order, and the two lists below repeat it; moving a lens in
// one means moving it in all three. The first six texts define undistort_point and distort_point,
// the last three the digital_ pair, so one of each kind can stand in the same program, while two
// of the same kind would define a function twice.
constexpr auto kOpenCl = table(std::array{kClFisheye, kClStandard, kClPoly3, kClPoly5, kClPtLens, kClInsta360,
                                          kClSuperview, kClHyperview, kClStretch},
                               kClNoDigitalLens);
// Eight-lane names end in 8, so the text at some index here can be pasted next to the one at the
// same index in kOpenCl without a clash.
constexpr auto kOpenCl8 = table(std::array{kCl8Fisheye, kCl8Standard, kCl8Poly3, kCl8Poly5, kCl8PtLens, kCl8Insta360,
                                           kCl8Superview, kCl8Hyperview, kCl8Stretch},
                                kCl8NoDigitalLens);
// The WGSL list has no eight-lane partner; these functions work on one point per call.
constexpr auto kWgsl = table(std::array{kWgslFisheye, kWgslStandard, kWgslPoly3, kWgslPoly5, kWgslPtLens,
                                        kWgslInsta360, kWgslSuperview, kWgslHyperview, kWgslStretch},
                             kWgslNoDigitalLens);

}  // namespace

// The table and the literals behind its views have static storage, so the reference and the views
// stay valid for the whole run and can be read from several threads.
const std::array<std::string_view, kKernelTextCount>& opencl_texts() { return kOpenCl; }
// Use the same index here as in opencl_texts, so that the single-point and the eight-lane
// functions describe the same lens.
const std::array<std::string_view, kKernelTextCount>& opencl_lane_texts() { return kOpenCl8; }
// Indexed like the OpenCL tables, so one index picks the same lens for either language.
const std::array<std::string_view, kKernelTextCount>& wgsl_texts() { return kWgsl; }

}  // namespace distortion_models
}  // namespace vantorix::core
