#pragma once
// The nine lens models: six lens models proper and three digital lenses (pixel-space remappings
// applied after the lens projection). Each exists three times with the same f32 arithmetic: the
// CPU functions below, and an OpenCL C and a WGSL text that the GPU back ends paste into their
// kernel sources in place of `LENS_MODEL_FUNCTIONS`.

#include <vantorix/core/lens/lens_profile.hpp>
#include <vantorix/core/stabilization/kernel_params.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vantorix::core::distortion_models {

struct Point2f {
    float x = 0.0f;
    float y = 0.0f;
    friend bool operator==(const Point2f&, const Point2f&) = default;
};

// The digital-lens index meaning "no digital lens".
inline constexpr std::uint8_t kNoDigitalLens = 9;

// Image point to ideal point. For a lens model (0..5) `p` is in normalised camera coordinates,
// ((pixel - c) / f), and so is the result; for a digital lens (6..8) both are pixels of the output
// frame. Absent when the model has no solution for `p`. Pure, allocation-free; an index outside
// 0..8 returns `p` unchanged. The opencv_standard model logs "icdist < 0" (Warn) per point it
// rejects.
std::optional<Point2f> undistort_point(DistortionModel model, Point2f p, const KernelParams& params);

// Ideal ray (x, y, z) to image point: normalised distorted coordinates for a lens model (the caller
// scales by `f` and adds `c`), a source-frame pixel for a digital lens (z ignored; pass 1). Never
// fails; an index outside 0..8 returns (x, y).
Point2f distort_point(DistortionModel model, float x, float y, float z, const KernelParams& params);

// The kernel texts of one language: entries 0..8 by model index, 9..17 the same nine addressed as
// 9 + digital-lens index, 18 the identity digital lens (digital-lens index 9). Lens-model texts
// define `undistort_point` and `distort_point`, digital-lens texts `digital_undistort_point` and
// `digital_distort_point`. The views are static data and live as long as the program.
inline constexpr std::size_t kKernelTextCount = 19;
const std::array<std::string_view, kKernelTextCount>& opencl_texts();
// The same layout in OpenCL C on eight points at once, in place on two `float8`, bit for bit what
// the functions above give per lane (but for the device's own tangent that ends the fisheye's
// undistortion): `undistort_point8(float8* x, float8* y, params)`,
// `distort_point8(float8* x, float8* y, float8 z, params)` and the digital lens's
// `digital_undistort_point8` and `digital_distort_point8(float8* u, float8* v, params)`. A lens
// model without a solution for a lane gives (0, 0) there.
const std::array<std::string_view, kKernelTextCount>& opencl_lane_texts();
const std::array<std::string_view, kKernelTextCount>& wgsl_texts();

}  // namespace vantorix::core::distortion_models
