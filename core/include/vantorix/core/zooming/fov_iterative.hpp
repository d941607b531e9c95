#pragma once
// The per-frame field of view: the width of the largest centred rectangle of the output's aspect
// that shows nothing from outside the source frame once the frame is stabilized, relative to the
// video width (1.0: no zoom needed; 0.8: the frame must be enlarged by 1 / 0.8).

#include <vantorix/core/stabilization/compute_snapshot.hpp>
#include <vantorix/core/stabilization/zoom_undistort.hpp>

#include <span>
#include <vector>

namespace vantorix::core {

// The zoom-centre offsets (fractions of the video width and height) and the lens-correction amount
// of one frame.
struct ZoomInputs {
    double center_x = 0.0;
    double center_y = 0.0;
    double lens_correction_amount = 1.0;
};

// One frame's fit: the inputs, then the keyframed values of the mapping (both gathered on the
// calling thread before the fits run on the pool).
struct FovFrameInputs {
    ZoomInputs zoom;
    ZoomFrameValues mapping;
};

// The fitter, built once per recomputation and then only read (by every worker at once).
class FovIterative {
public:
    // A copy of `snapshot` at unit field of view, without per-frame zoom lists, and with the
    // processing and output sizes replaced by the video size.
    explicit FovIterative(const ComputeSnapshot& snapshot);

    const ComputeSnapshot& snapshot() const { return snapshot_; }
    float input_width = 0.0f, input_height = 0.0f;
    float reference_width = 0.0f, reference_height = 0.0f;
    float aspect = 0.0f;  // reference height / reference width

    // The frame border inset by 2 pixels: 30 points per edge, clockwise (y down) from (2, 2).
    std::vector<Point2f> frame_edge_polygon() const;
    Point2f centre() const { return {input_width * 0.5f, input_height * 0.5f}; }

    // The inputs of every timestamp: the snapshot's values, or per frame the keyframed
    // `ZoomingCenterX`, `ZoomingCenterY` and `LensCorrectionStrength` when any of the three is
    // keyframed or provided. Keyframe lookups: call on the calling thread only.
    std::vector<FovFrameInputs> frame_inputs(std::span<const double> timestamps_ms) const;

    // One value per timestamp, in timestamp order, the fits run in parallel on the pool (isolated,
    // so the caller may hold member locks). Frames without any mappable edge point get 1.0; one
    // Warn line says how many there were.
    std::vector<double> compute(std::span<const Point2f> polygon, Point2f centre, std::span<const double> timestamps_ms) const;

private:
    ComputeSnapshot snapshot_;
};

// The field of view of one frame (see FovIterative). `mappable`, when given, is set to whether
// any polygon point could be mapped; a frame with none gets 1.0.
double fov_iterative_at_timestamp(const FovIterative& fitter, std::span<const Point2f> polygon, double timestamp_ms,
                                  Point2f centre, const FovFrameInputs& inputs, bool* mappable = nullptr);

}  // namespace vantorix::core
