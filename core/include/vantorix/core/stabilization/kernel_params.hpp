#pragma once
// The per-frame record every resampler reads: the CPU warp and the OpenCL C and WGSL kernels,
// whose sources declare the same fields in the same order. A GPU back end uploads these 272
// bytes unchanged, so the layout is fixed here and checked at compile time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace vantorix::core {

// Bits of `KernelParams::flags`.
namespace kernel_flags {
inline constexpr std::int32_t kLimitedRange = 1;    // remap full range to 16..235/240
inline constexpr std::int32_t kDigitalLens = 2;     // digital_lens_params and the digital lens apply
inline constexpr std::int32_t kFillBackground = 4;  // the whole output becomes the background
inline constexpr std::int32_t kDrawOverlay = 8;     // the GPU kernels blend the overlay canvas
inline constexpr std::int32_t kHorizontalRs = 16;   // per-row matrices are indexed by column
}  // namespace kernel_flags

// The factors of the limited-range remap (`kernel_flags::kLimitedRange`): full range onto the 219
// steps of 16..235 for luma-only (single-channel) data, onto the 224 steps of 16..240 otherwise.
inline constexpr float kLimitedRangeLumaScale = 219.0f / 255.0f;
inline constexpr float kLimitedRangeChromaScale = 224.0f / 255.0f;

// Little-endian, no padding; integers are 32-bit signed, reals 32-bit IEEE.
struct KernelParams {
    std::int32_t width = 0;  // input frame size in pixels
    std::int32_t height = 0;
    std::int32_t stride = 0;  // input row length in bytes
    std::int32_t output_width = 0;
    std::int32_t output_height = 0;
    std::int32_t output_stride = 0;
    std::int32_t matrix_count = 0;     // per-row matrices; 1: one for the whole frame
    std::int32_t interpolation = 0;    // tap count: 2 bilinear, 4 bicubic, 8 Lanczos-4
    std::int32_t background_mode = 0;  // 0 plain, 1 edge repeat, 2 edge mirror, 3 margin with feather
    std::int32_t flags = 0;            // kernel_flags bits
    std::int32_t bytes_per_pixel = 0;
    std::int32_t pix_element_count = 0;
    std::array<float, 4> background{};  // RGBA in 0..1, scaled by max_pixel_value when used
    std::array<float, 2> f{};           // focal length (fx, fy), input pixels
    std::array<float, 2> c{};           // lens centre (cx, cy), input pixels
    std::array<float, 12> k{};          // distortion coefficients
    float fov = 0.0f;
    float r_limit = 0.0f;  // 0: the lens has no radial limit
    float lens_correction_amount = 0.0f;
    float input_vertical_stretch = 0.0f;
    float input_horizontal_stretch = 0.0f;
    float background_margin = 0.0f;
    float background_margin_feather = 0.0f;
    float canvas_scale = 0.0f;
    float input_rotation = 0.0f;  // degrees
    float output_rotation = 0.0f;
    std::array<float, 2> translation2d{};
    std::array<float, 4> translation3d{};    // w is not read
    std::array<std::int32_t, 4> source_rect{};  // x, y, w, h inside the input buffer
    std::array<std::int32_t, 4> output_rect{};  // x, y, w, h inside the output buffer
    std::array<float, 4> digital_lens_params{};
    std::array<float, 4> safe_area_rect{};  // left, top, right, bottom
    float max_pixel_value = 0.0f;
    // Both hold the integer 1 (not the float 1.0); no kernel reads them.
    std::int32_t reserved1 = 1;
    std::int32_t reserved2 = 1;
    float pixel_value_limit = 0.0f;
};

static_assert(std::is_trivially_copyable_v<KernelParams> && std::is_standard_layout_v<KernelParams>);
static_assert(sizeof(float) == 4 && sizeof(KernelParams) == 272);
static_assert(offsetof(KernelParams, width) == 0);
static_assert(offsetof(KernelParams, height) == 4);
static_assert(offsetof(KernelParams, stride) == 8);
static_assert(offsetof(KernelParams, output_width) == 12);
static_assert(offsetof(KernelParams, output_height) == 16);
static_assert(offsetof(KernelParams, output_stride) == 20);
static_assert(offsetof(KernelParams, matrix_count) == 24);
static_assert(offsetof(KernelParams, interpolation) == 28);
static_assert(offsetof(KernelParams, background_mode) == 32);
static_assert(offsetof(KernelParams, flags) == 36);
static_assert(offsetof(KernelParams, bytes_per_pixel) == 40);
static_assert(offsetof(KernelParams, pix_element_count) == 44);
static_assert(offsetof(KernelParams, background) == 48);
static_assert(offsetof(KernelParams, f) == 64);
static_assert(offsetof(KernelParams, c) == 72);
static_assert(offsetof(KernelParams, k) == 80);
static_assert(offsetof(KernelParams, fov) == 128);
static_assert(offsetof(KernelParams, r_limit) == 132);
static_assert(offsetof(KernelParams, lens_correction_amount) == 136);
static_assert(offsetof(KernelParams, input_vertical_stretch) == 140);
static_assert(offsetof(KernelParams, input_horizontal_stretch) == 144);
static_assert(offsetof(KernelParams, background_margin) == 148);
static_assert(offsetof(KernelParams, background_margin_feather) == 152);
static_assert(offsetof(KernelParams, canvas_scale) == 156);
static_assert(offsetof(KernelParams, input_rotation) == 160);
static_assert(offsetof(KernelParams, output_rotation) == 164);
static_assert(offsetof(KernelParams, translation2d) == 168);
static_assert(offsetof(KernelParams, translation3d) == 176);
static_assert(offsetof(KernelParams, source_rect) == 192);
static_assert(offsetof(KernelParams, output_rect) == 208);
static_assert(offsetof(KernelParams, digital_lens_params) == 224);
static_assert(offsetof(KernelParams, safe_area_rect) == 240);
static_assert(offsetof(KernelParams, max_pixel_value) == 256);
static_assert(offsetof(KernelParams, reserved1) == 260);
static_assert(offsetof(KernelParams, reserved2) == 264);
static_assert(offsetof(KernelParams, pixel_value_limit) == 268);

// The same record as the kernel sources declare it: an OpenCL C `typedef struct KernelParams`
// and a WGSL `struct KernelParams`. The views live as long as the program.
std::string_view kernel_params_opencl_declaration();
std::string_view kernel_params_wgsl_declaration();

}  // namespace vantorix::core
