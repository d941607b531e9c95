#pragma once
// The frame transform: everything a resampler needs for one frame at one time. Its `KernelParams`
// (the record every back end reads) and one 3x3 matrix per image row, or per column with a
// horizontal rolling shutter, so that each row is corrected with the camera orientation of the
// moment it was exposed.

#include <vantorix/core/stabilization/compute_snapshot.hpp>
#include <vantorix/core/stabilization/kernel_params.hpp>
#include <vantorix/core/stabilization/row_matrix.hpp>

#include <Eigen/Core>

#include <cstdint>
#include <optional>
#include <vector>

namespace vantorix::core {

struct FrameTransform {
    std::optional<double> focal_length;  // the lens's at the frame, mm
    KernelParams kernel_params;
    // `kernel_params.matrix_count` entries; entry i maps output pixel (x, y, 1) of row i (column i
    // with a horizontal rolling shutter) to a ray of the source camera.
    std::vector<MatrixEntry> matrices;
    double fov = 1.0;         // the frame's zoom without the output-size ratio
    double fitted_fov = 1.0;  // the frame's fit before the temporal filter; 1.0 without one
    // Whether the warp takes any output pixel from the source (`cpu_undistort::maps_into_source`);
    // set by the pixel-processing entry when it makes the transform.
    bool maps_source = true;

    // The time-dependent part of a frame at `timestamp_ms`, frame number `frame` (negative: no
    // per-frame entry applies). Reads the snapshot's keyframes on the calling thread, takes the
    // gyro source's shared lock for the row matrices (computed on the pool, isolated). Fills the
    // lens, zoom, background, translation and matrix fields of the record; leaves the buffer and
    // pixel-type fields 0. Never fails: missing values fall back, a degenerate or non-finite
    // matrix gives a zero entry (its pixels show the background).
    static FrameTransform at_timestamp(const ComputeSnapshot& snapshot, double timestamp_ms, std::int64_t frame);
};

// Frame number of a time: round(t_ms x fps / 1000), halves away from zero, NaN 0, clamped to the
// 32-bit range.
std::int32_t frame_number_at(double timestamp_ms, double fps);

// The extra rotation of three angles in degrees: first Y about the camera's x axis, then X about
// its y axis, then Z about the optical axis. Not the smoothing's Euler convention.
Quat additional_rotation_quat(double x_deg, double y_deg, double z_deg);

// The rotation matrix of a quaternion as the per-row matrices use it (not renormalised: a quaternion
// of norm n gives n^2 times a rotation).
Eigen::Matrix3d quat_rotation_matrix(const Quat& q);

// Moore-Penrose inverse through a singular value decomposition, singular values at most 1e-6
// counted as zero; a matrix with a non-finite element gives the zero matrix.
Eigen::Matrix3d pseudo_inverse(const Eigen::Matrix3d& m);

}  // namespace vantorix::core
