// The adaptive zoom of a clip.

#include <vantorix/core/zooming/dynamic_zoom.hpp>
#include <vantorix/core/zooming/fov_iterative.hpp>
#include <vantorix/core/zooming/zoom_dynamic.hpp>

#include <korvel/util/numeric.hpp>
#include <vantorix/platform/log.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace vantorix::core {

namespace {

constexpr const char* kLogTarget = "vantorix_core::zooming";

// NaN entries are skipped, because a NaN taken as the first best would never be replaced. The
// result is empty when no number is left.
std::optional<double> fold(const std::vector<double>& values, bool largest) {
    std::optional<double> best;
    for (double v : values) {
        if (std::isnan(v)) continue;
        if (!best || (largest ? v > *best : v < *best)) best = v;
    }
    return best;
}

}  // namespace

void apply_trim_ranges(std::vector<double>& fits, const std::vector<std::pair<double, double>>& ranges) {
    if (ranges.empty() || fits.empty()) return;
    // Taken over all frames before any is overwritten. Frames outside the ranges get this largest
    // value, so they never force a tighter zoom than the kept ones.
    const double top = fold(fits, true).value_or(std::numeric_limits<double>::quiet_NaN());
    const double last = static_cast<double>(fits.size() - 1);
    std::vector<char> inside(fits.size(), 0);
    for (const auto& [s, e] : ranges) {
        // Ranges are fractions of the clip, rounded outwards. With 101 frames, 0.255 to 0.5 marks
        // frames 25 to 50, both included; the loop's size test stops an end beyond the last frame.
        const auto from = korvel::saturating_cast<std::uint64_t>(std::floor(s * last));
        const auto to = korvel::saturating_cast<std::uint64_t>(std::ceil(e * last));
        for (std::uint64_t i = from; i <= to && i < fits.size(); ++i) inside[i] = 1;
    }
    for (std::size_t i = 0; i < fits.size(); ++i)
        if (!inside[i]) fits[i] = top;
}

void compute_dynamic_zoom(platform::RwLocked<StabilizationParams>& params,
                          const platform::RwLocked<KeyframeStore>& keyframes, const ComputeSnapshot& snapshot) {
    const double lens_fov = snapshot.lens.optimal_fov.value_or(1.0);
    double fps = 0.0;
    std::uint64_t n = 0;
    std::int32_t method = 0;
    {
        // The parameters are copied out and unlocked, so the long computation below does not block
        // their other users.
        auto p = params.read();
        fps = p->fps * p->fps_scale.value_or(1.0);
        n = p->frame_count;
        method = p->adaptive_zoom_method;
    }
    if (method != 0 && method != 1) {
        VX_ERROR(kLogTarget, "Invalid zooming method: {}", method);
        method = 0;
    }

    std::vector<double> result;
    std::vector<double> fitted;
    {
        auto keys = keyframes.read();
        // Tested before any vector is sized from the count. A refused clip goes on as an empty
        // one: both curves end up empty and the minimum is 1.0.
        if (n > kMaxZoomFrames) {
            VX_ERROR(kLogTarget, "Too many frames for the adaptive zoom: {}", n);
            n = 0;
        }
        if (n > 0) {
            std::vector<double> timestamps(n);
            for (std::uint64_t i = 0; i < n; ++i) timestamps[i] = static_cast<double>(i) * 1000.0 / fps;
            const FovIterative fitter(snapshot);
            const auto polygon = fitter.frame_edge_polygon();
            std::vector<double> fits = fitter.compute(polygon, fitter.centre(), timestamps);
            apply_trim_ranges(fits, snapshot.trim_ranges);

            const double w = snapshot.adaptive_zoom_window;
            // Kept after trimming but before smoothing, so the raw fits stay available beside the
            // final curve.
            fitted = fits;
            // The window picks the mode: below -0.9 one constant zoom, the smallest fit; otherwise
            // up to 0.0001, or NaN, no zoom (1.0); above that a curve smoothed over the window.
            if (w < -0.9) {
                result.assign(n, fold(fits, false).value_or(std::numeric_limits<double>::quiet_NaN()));
            } else if (!(w > 0.0001)) {
                result.assign(n, 1.0);
            } else {
                result = filter_fovs_dynamic(fits, timestamps, fps, w, method, *keys, snapshot.video_speed,
                                             snapshot.video_speed_affects_zooming);
            }
        }
    }

    // The keyframe lock has been released by now, so it is never held together with this write
    // lock.
    auto p = params.write();
    if (result.empty()) {
        p->min_fov = 1.0;
    } else {
        const double smallest = fold(result, false).value_or(std::numeric_limits<double>::quiet_NaN());
        const double ratio = static_cast<double>(p->video_size.first) /
                             static_cast<double>(std::max<std::uint64_t>(p->requested_output_size.first, 1));
        // Converts from video width to output width: a smallest value of 0.8 with 3840 video and
        // 1920 output pixels gives 1.6, and a lens value of 0.8 raises that to 2.0. Near-zero lens
        // values are replaced by 1.0 to keep the division finite.
        p->min_fov = smallest * ratio / (lens_fov > 0.0001 ? lens_fov : 1.0);
    }
    p->fovs = std::move(result);
    p->fitted_fovs = std::move(fitted);
}

}  // namespace vantorix::core
