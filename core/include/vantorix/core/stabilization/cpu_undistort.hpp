#pragma once
// The CPU resampler: warps one RGBA frame in host memory through the frame's per-row matrices and
// lens model, with a bilinear, bicubic or Lanczos-4 kernel from the same 5-bit weight tables the
// GPU kernels use. Rows are spread over the process-wide oneTBB pool; the call waits for them.

#include <vantorix/core/lens/lens_profile.hpp>
#include <vantorix/core/stabilization/kernel_params.hpp>
#include <vantorix/core/stabilization/row_matrix.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

namespace vantorix::core::cpu_undistort {

// Components in memory order R, G, B, A, little-endian.
enum class PixelType : std::uint8_t { RgbaU8, RgbaU16, RgbaF16, RgbaF32 };

// Bytes per pixel: 4, 8, 8, 16.
std::size_t pixel_size(PixelType type);

// One frame buffer in host memory. `stride` is the distance in bytes from one image row to the
// next; a negative stride means the rows are stored bottom-up, so `bytes` starts at the last image
// row. The buffer must hold |stride| × (height − 1) + width × pixel size bytes.
struct SourceImage {
    std::span<const std::byte> bytes;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::int64_t stride = 0;
};
struct TargetImage {
    std::span<std::byte> bytes;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::int64_t stride = 0;
};

enum class WarpError : std::uint8_t {
    ZeroOutputStride,       // logged as "buffers.output_size: (w, h, 0)"
    InputTooShort,          // fewer bytes than the input's rows need
    OutputTooShort,         // fewer bytes than the output's rows need
    OutputRowsOverlap,      // |output stride| below one row of pixels, or not a whole number of pixels
    PixelSizeMismatch,      // `bytes_per_pixel` is not the pixel type's size
    MatrixCountMismatch,    // `matrix_count` below 1 or not the number of matrices given
    SourceRectOutsideInput  // `source_rect` reaches outside the input image
};
std::string_view to_string(WarpError error);

// Warps `input` into `output` (written in place; only pixels of the output image that fall inside
// `output_rect` are changed). The kernel follows `params.interpolation`: 2 bilinear, 4 bicubic,
// any other value Lanczos-4. `digital_lens` is absent when the frame has none. Every refusal is
// made before any pixel is touched, and nothing outside the two images is read or written.
std::expected<void, WarpError> warp_frame_cpu(PixelType type, const SourceImage& input, const TargetImage& output,
                                              const KernelParams& params, DistortionModel lens,
                                              std::optional<DistortionModel> digital_lens,
                                              std::span<const MatrixEntry> matrices);

// Whether the warp of `params` takes any output pixel from the source image (or, in the edge
// background modes, from the source's edges): a grid of 48 x 48 output positions, the frame's
// edges included, is mapped as the warp maps them. False means the frame would show nothing but
// background, as a lens that maps nothing gives. Frames the warp refuses, or fills with the
// background on purpose, count as mapped. Pure; no image is read.
bool maps_into_source(const KernelParams& params, DistortionModel lens, std::optional<DistortionModel> digital_lens,
                      std::span<const MatrixEntry> matrices);

// Turns the resampler's AVX2 paths off (false) or back on (true, the default; used only where the
// processor has AVX2 and F16C) for the whole process. Both paths give the same bytes; tests and
// benchmarks compare them with this. Returns the previous setting.
bool set_simd_enabled(bool enabled);

// For benchmarks: false makes `warp_frame_cpu` compute every source position as usual but sample
// and write nothing (the output keeps its bytes), so the positions' share of a warp can be timed.
// Process-wide; true is the default. Returns the previous setting.
bool set_sampling_enabled(bool enabled);

// Half precision: round to nearest, ties to even; overflow to infinity; NaN stays a quiet NaN
// with its sign and top mantissa bits. Uses the processor's F16C instructions when present.
std::array<std::uint16_t, 4> f32x4_to_f16x4(std::array<float, 4> v);
std::array<float, 4> f16x4_to_f32x4(std::array<std::uint16_t, 4> h);
// The software conversions behind them (the same results), and whether F16C is used.
std::uint16_t f32_to_f16_software(float v);
float f16_to_f32_software(std::uint16_t h);
bool uses_f16c();

// The constant block the kernels share: weights (bilinear 32×2 from 0, bicubic 32×4 from 64,
// Lanczos-4 32×8 from 192), the nine overlay colours (RGBA, 0..255, from 448) and the four overlay
// alphas (from 484). Lives as long as the program.
inline constexpr std::size_t kCoefficientCount = 488;
inline constexpr std::size_t kBilinearOffset = 0;
inline constexpr std::size_t kBicubicOffset = 64;
inline constexpr std::size_t kLanczosOffset = 192;
inline constexpr std::size_t kOverlayColourOffset = 448;
inline constexpr std::size_t kOverlayAlphaOffset = 484;
const std::array<float, kCoefficientCount>& coefficient_block();

// Nearest integer, halves away from zero, saturated to 32 bits; NaN gives 0. Branch-free (the
// resampler evaluates the same steps eight lanes at a time): below 2^23 the truncated value is
// corrected by the exact fraction; above it every float is whole already.
inline std::int32_t round_saturate(float v) {
    float c = v > -2147483648.0f ? v : -2147483648.0f;  // NaN too; it gives 0 below
    c = c < 2147483520.0f ? c : 2147483520.0f;          // the largest float below 2^31
    std::int32_t t = static_cast<std::int32_t>(c);     // toward zero
    const float frac = c - static_cast<float>(t);       // exact below 2^23, else 0
    t += (frac >= 0.5f ? 1 : 0) - (frac <= -0.5f ? 1 : 0);
    t = v >= 2147483648.0f ? 2147483647 : t;
    return v == v ? t : 0;
}

}  // namespace vantorix::core::cpu_undistort
