#pragma once
// Where points of the input frame appear in the stabilized output frame at a time: the lens
// distortion removed (digital lens first, then the lens model), the stabilizing rotation of the
// point's own row applied, projected by the output camera and, below full lens correction, blended
// toward the re-distorted position the output shows. The adaptive zoom fits its rectangle to the
// frame edges mapped this way.

#include <vantorix/core/stabilization/compute_snapshot.hpp>
#include <vantorix/core/stabilization/distortion_models/distortion_models.hpp>

#include <array>
#include <span>
#include <vector>

namespace vantorix::core {

using distortion_models::Point2f;

// What a point that cannot be undistorted maps to; never inside any fitted rectangle.
inline constexpr float kUnmappedCoordinate = -1000000.0f;

// The keyframed values the mapping needs at one time. They go through the keyframe store (and its
// host provider, whose lock is exclusive per call), so they are looked up on the calling thread and
// handed to the mapping, which may then run on pool workers.
struct ZoomFrameValues {
    double video_rotation_deg = 0.0;
    std::array<double, 3> additional_rotation_deg{};  // X, Y, Z
};
ZoomFrameValues zoom_frame_values(const ComputeSnapshot& snapshot, double timestamp_ms);

// The output-frame positions of `points` (pixels of the snapshot's `size`) at `timestamp_ms`, one
// per point in order; a point without a solution gives (kUnmappedCoordinate, kUnmappedCoordinate).
// Takes the gyro source's shared lock for the quaternion lookups only. Reads no keyframes.
// An empty list gives an empty list without reading anything.
std::vector<Point2f> undistort_points_for_zoom(std::span<const Point2f> points, double timestamp_ms,
                                               const ComputeSnapshot& snapshot, double lens_correction_amount,
                                               const ZoomFrameValues& values);

// The same with the keyframed values looked up first (calling thread).
std::vector<Point2f> undistort_points_for_zoom(std::span<const Point2f> points, double timestamp_ms,
                                               const ComputeSnapshot& snapshot, double lens_correction_amount);

}  // namespace vantorix::core
