// Per-frame field of view.

#include <vantorix/core/zooming/fov_iterative.hpp>

#include <vantorix/core/stabilization/parallel.hpp>
#include <vantorix/platform/log.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace vantorix::core {

namespace {

constexpr const char* kLogTarget = "vantorix_core::zooming::fov_iterative";
constexpr std::size_t kEdgePoints = 30;

// Half extents of a rectangle around the search centre; scan keeps their ratio at the requested
// aspect.
struct Rect {
    float half_w;
    float half_h;
};

// Shrinks the rectangle to every point strictly inside it; returns the index of the last one
// that shrank it, or -1.
long scan(std::span<const Point2f> points, Point2f centre, float aspect, Rect& rect) {
    long last = -1;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const float dx = std::abs(points[i].x - centre.x);
        const float dy = std::abs(points[i].y - centre.y);
        // A point on the border does not count, so of equally limiting points the first one's
        // index is kept. NaN coordinates fail the test and are passed over.
        if (!(dx < rect.half_w && dy < rect.half_h)) continue;
        // The side the point would reach first gets moved onto it, and the other follows by the
        // aspect. With aspect 0.5, a point at (100, 80) gives half sizes 160 x 80, and one at
        // (100, 20) gives 100 x 50.
        if (dy > dx * aspect) {
            rect.half_h = dy;
            rect.half_w = dy / aspect;
        } else {
            rect.half_w = dx;
            rect.half_h = dx * aspect;
        }
        last = static_cast<long>(i);
    }
    return last;
}

void shift(std::vector<Point2f>& points, float ox, float oy) {
    for (auto& p : points) p = {p.x - ox, p.y - oy};
}

}  // namespace

// Works on its own copy of the snapshot with earlier zoom results removed and both sizes set to
// the video's, so the fit does not build on a previous zoom.
FovIterative::FovIterative(const ComputeSnapshot& snapshot) : snapshot_(snapshot) {
    snapshot_.fov = 1.0;
    snapshot_.fovs.clear();
    snapshot_.fitted_fovs.clear();
    snapshot_.size = snapshot_.video_size;
    snapshot_.output_size = snapshot_.video_size;
    input_width = static_cast<float>(snapshot_.video_size.first);
    input_height = static_cast<float>(snapshot_.video_size.second);
    const float requested_w = static_cast<float>(std::max<std::uint32_t>(snapshot_.requested_output_size.first, 1));
    const float requested_h = static_cast<float>(snapshot_.requested_output_size.second);
    // Scales the requested output to the video's width. A 3840 x 2160 video with a 1920 x 800
    // output gives scale 2, a 3840 x 1600 reference and an aspect of about 0.417.
    const float scale = input_width / requested_w;
    reference_width = scale * requested_w;
    reference_height = scale * requested_h;
    aspect = reference_height / reference_width;
}

std::vector<Point2f> FovIterative::frame_edge_polygon() const {
    // The outline lies 2 pixels inside the frame on every side; the offset is added at the end.
    const float w = input_width - 4.0f, h = input_height - 4.0f;
    const float sx = w / 30.0f, sy = h / 30.0f;
    std::vector<Point2f> p;
    p.reserve(4 * kEdgePoints);
    // Each side leaves out its end corner, which the next side starts with, so the points form a
    // closed ring without doubles. The refinement step relies on this neighbour order. For a width
    // of 3004 the top runs from x = 2 to 2902 in steps of 100, and the right side begins at 3002.
    for (std::size_t i = 0; i < kEdgePoints; ++i) p.push_back({static_cast<float>(i) * sx, 0.0f});
    for (std::size_t i = 0; i < kEdgePoints; ++i) p.push_back({w, static_cast<float>(i) * sy});
    for (std::size_t i = 0; i < kEdgePoints; ++i) p.push_back({static_cast<float>(30 - i) * sx, h});
    for (std::size_t i = 0; i < kEdgePoints; ++i) p.push_back({0.0f, static_cast<float>(30 - i) * sy});
    for (auto& q : p) q = {q.x + 2.0f, q.y + 2.0f};
    return p;
}

std::vector<FovFrameInputs> FovIterative::frame_inputs(std::span<const double> timestamps) const {
    const auto& keys = snapshot_.keyframes;
    const ZoomInputs fixed{snapshot_.adaptive_zoom_center_offset.first, snapshot_.adaptive_zoom_center_offset.second,
                           snapshot_.lens_correction_amount};
    // Asked once for the whole clip, so without keyframes the lookups per frame are skipped. With
    // them, each value falls back to its fixed setting on its own.
    const bool keyed = keys.is_keyframed_or_provided(KeyframeKind::ZoomingCenterX) ||
                       keys.is_keyframed_or_provided(KeyframeKind::ZoomingCenterY) ||
                       keys.is_keyframed_or_provided(KeyframeKind::LensCorrectionStrength);
    std::vector<FovFrameInputs> out;
    out.reserve(timestamps.size());
    for (double t : timestamps) {
        ZoomInputs z = fixed;
        if (keyed) {
            z.center_x = keys.value_at_timestamp(KeyframeKind::ZoomingCenterX, t).value_or(fixed.center_x);
            z.center_y = keys.value_at_timestamp(KeyframeKind::ZoomingCenterY, t).value_or(fixed.center_y);
            z.lens_correction_amount =
                keys.value_at_timestamp(KeyframeKind::LensCorrectionStrength, t).value_or(fixed.lens_correction_amount);
        }
        out.push_back({z, zoom_frame_values(snapshot_, t)});
    }
    return out;
}

double fov_iterative_at_timestamp(const FovIterative& f, std::span<const Point2f> polygon, double t, Point2f centre,
                                  const FovFrameInputs& inputs, bool* mappable) {
    const auto& snapshot = f.snapshot();
    const double amount = inputs.zoom.lens_correction_amount;
    const float ox = f.input_width * static_cast<float>(inputs.zoom.center_x);
    const float oy = f.input_height * static_cast<float>(inputs.zoom.center_y);

    std::vector<Point2f> points = undistort_points_for_zoom(polygon, t, snapshot, amount, inputs.mapping);
    // A point counts as unmapped only when both coordinates hold the marker value.
    const bool any = std::any_of(points.begin(), points.end(), [](const Point2f& p) {
        return !(p.x == kUnmappedCoordinate && p.y == kUnmappedCoordinate);
    });
    if (mappable) *mappable = any;
    // No edge point maps at all: nothing constrains the zoom, and the search's start rectangle is
    // no answer; show the frame unzoomed.
    if (!any) return 1.0;
    // Moving the points by the negative offset has the same effect as moving the centre by the
    // offset.
    shift(points, ox, oy);

    // Starts far larger than a frame but already at the right aspect, so ordinary points can only
    // shrink it.
    Rect rect{1000000.0f, f.aspect * 1000000.0f};
    const long q = scan(points, centre, f.aspect, rect);
    if (q >= 0 && !polygon.empty()) {
        // One refinement along the two polygon edges that meet at the limiting vertex.
        const std::size_t n = polygon.size();
        // The index found among the mapped points is used on the source polygon, so the mapping
        // must return one point per input in the same order.
        const std::size_t cur = static_cast<std::size_t>(q);
        // Adding n before the subtraction keeps the unsigned index from wrapping below zero: in a
        // ring of 120, vertex 0 has 119 as its predecessor.
        const Point2f prev = polygon[(cur + n - 1) % n], here = polygon[cur], next = polygon[(cur + 1) % n];
        std::vector<Point2f> samples;
        samples.reserve(63);
        // Samples 0 to 30 run from prev towards here, 31 to 61 from here towards next, and 62 is
        // next itself. They are taken in the source and mapped afresh, because a straight edge may
        // bend between its mapped ends.
        for (std::size_t j = 0; j < 63; ++j) {
            const float s = static_cast<float>(j % 31) / 31.0f;
            const Point2f a = j < 31 ? prev : (j < 62 ? here : next);
            const Point2f b = j < 31 ? here : next;
            samples.push_back({a.x + s * (b.x - a.x), a.y + s * (b.y - a.y)});
        }
        std::vector<Point2f> mapped = undistort_points_for_zoom(samples, t, snapshot, amount, inputs.mapping);
        shift(mapped, ox, oy);
        // Continues with the rectangle already found, so the refinement can tighten the result but
        // never widen it.
        scan(mapped, centre, f.aspect, rect);
    }
    // Full width over the reference width: a half width of 1440 against 3840 gives 0.75, and
    // smaller values mean a tighter crop.
    return static_cast<double>((rect.half_w + rect.half_w) / f.reference_width);
}

std::vector<double> FovIterative::compute(std::span<const Point2f> polygon, Point2f centre,
                                          std::span<const double> timestamps) const {
    std::vector<double> out(timestamps.size());
    if (timestamps.empty()) return out;
    // Evaluated before the parallel part, so the workers only read their own entry and write their
    // own slot of the result.
    const std::vector<FovFrameInputs> inputs = frame_inputs(timestamps);
    std::atomic<std::size_t> unmappable{0};
    // Starts one past the last index, which is not a valid frame; it is used as an index only
    // after the count shows that some frame has lowered it.
    std::atomic<std::size_t> first_unmappable{timestamps.size()};
    parallel_for_isolated(timestamps.size(), 8, [&](std::size_t i) {
        bool mappable = true;
        out[i] = fov_iterative_at_timestamp(*this, polygon, timestamps[i], centre, inputs[i], &mappable);
        if (!mappable) {
            unmappable.fetch_add(1, std::memory_order_relaxed);
            std::size_t cur = first_unmappable.load(std::memory_order_relaxed);
            // Frames may finish in any order, so the lowest index is kept: with 40 stored, 12
            // replaces it and 50 does not. A failed exchange reloads cur, and the comparison is
            // made again.
            while (i < cur && !first_unmappable.compare_exchange_weak(cur, i, std::memory_order_relaxed)) {
            }
        }
    });
    if (const std::size_t count = unmappable.load())
        VX_WARN(kLogTarget, "{} of {} frames have no mappable edge point; their field of view is 1.0 (first at {} ms)",
                count, timestamps.size(), timestamps[first_unmappable.load()]);
    return out;
}

}  // namespace vantorix::core
