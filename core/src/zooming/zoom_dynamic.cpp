// Dynamic zoom filtering.

#include <vantorix/core/zooming/zoom_dynamic.hpp>

#include <korvel/util/numeric.hpp>

#include <algorithm>
#include <cmath>

namespace vantorix::core {

namespace {

// The smaller of two values; a NaN loses against a number.
double nan_min(double a, double b) {
    // With one NaN the other value comes back, so a bad sample is passed over; with two the result
    // is still NaN, since b is returned unchecked.
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return b < a ? b : a;
}

}  // namespace

// Weights run from -m/2 to m/2 inclusive, so the count is 2 * (m / 2) + 1: five for m = 4 and also
// five for m = 5. A caller that needs exactly m weights must pass an odd m.
std::vector<double> gaussian_kernel(std::int64_t m, double sigma) {
    const std::int64_t d = m / 2;
    const std::int64_t c = -(m / 2);
    std::vector<double> w;
    // Only m of -2 or below gets here; m = 0 still yields one weight at k = 0.
    if (d < c) return w;
    w.reserve(static_cast<std::size_t>(d - c + 1));
    double sum = 0.0;
    for (std::int64_t k = c; k <= d; ++k) {
        const double v = std::exp(-static_cast<double>(k * k) / ((sigma * sigma) * 2.0));
        w.push_back(v);
        sum += v;
    }
    // Scaling to a sum of 1 makes a run of equal values come out of the filter at the same level.
    for (double& v : w) v /= sum;
    return w;
}

// Repeats the first and last value outwards, so a window centred near either end still finds a
// full set of values. Empty input has no edge to repeat and is padded with zeros.
std::vector<double> pad_edges(std::span<const double> values, std::size_t front, std::size_t back) {
    const double first = values.empty() ? 0.0 : values.front();
    const double last = values.empty() ? 0.0 : values.back();
    std::vector<double> out;
    out.reserve(front + values.size() + back);
    out.insert(out.end(), front, first);
    out.insert(out.end(), values.begin(), values.end());
    out.insert(out.end(), back, last);
    return out;
}

// Exponential smoothing backwards and then forwards, so a dip is approached gradually from both
// sides. Clamping to the input at each step means a fall is taken at once and only a rise is
// slowed. With values 1, 0.5, 1 and alpha 0.5, the backward pass gives 0.75, 0.5, 1 and the
// forward pass 0.75, 0.5, 0.75.
std::vector<double> smooth_fov_dynamic(std::span<const double> values, std::span<const double> alpha) {
    const std::size_t m = std::min(values.size(), alpha.size());
    std::vector<double> out(m);
    if (m == 0) return out;
    double s = values.back();
    // The test decrements after comparing, so the unsigned index visits m - 1 down to 0 without
    // wrapping.
    for (std::size_t i = m; i-- > 0;) {
        s = nan_min((1.0 - alpha[i]) * s + values[i] * alpha[i], values[i]);
        out[i] = s;
    }
    s = out[0];
    for (std::size_t i = 0; i < m; ++i) {
        s = nan_min(s * (1.0 - alpha[i]) + out[i] * alpha[i], out[i]);
        out[i] = s;
    }
    return out;
}

std::uint64_t zoom_window_length(double fps, double window_s, std::size_t frame_count) {
    const auto n = korvel::saturating_cast<std::uint64_t>(std::floor(fps * window_s));
    // Twice the frame count bounds the padding and the kernel size: 30 fps over 2 s asks for 60,
    // but 20 frames cap it at 40. The comparison comes first because the doubling could wrap.
    const std::uint64_t cap = frame_count > (UINT64_MAX - 1) / 2 ? UINT64_MAX - 1 : 2 * static_cast<std::uint64_t>(frame_count);
    return std::min(n, cap);
}

std::vector<double> filter_fovs_dynamic(std::span<const double> fovs, std::span<const double> timestamps_ms,
                                        double fps, double window_s, int method, const KeyframeStore& keyframes,
                                        double video_speed, bool video_speed_affects_zooming) {
    const std::size_t n = fovs.size();
    const std::uint64_t length = zoom_window_length(fps, window_s, n);
    const std::uint64_t half = length / 2;
    // Forcing the length odd gives size = 2 * half + 1, for 60 as for 61: half 30, size 61. The
    // padded reads and the kernel length below rely on this equality.
    const std::uint64_t size = length | 1;

    // A fixed speed of exactly 1.0 would multiply every window by 1, so it does not call for a
    // per-frame alpha.
    const bool per_frame = keyframes.is_keyframed_or_provided(KeyframeKind::ZoomingSpeed) ||
                           (video_speed_affects_zooming &&
                            (video_speed != 1.0 || keyframes.is_keyframed_or_provided(KeyframeKind::VideoSpeed)));

    if (method == 1) {
        std::vector<double> alpha(n);
        if (per_frame) {
            const std::vector<double> kernel = gaussian_kernel(static_cast<std::int64_t>(size), static_cast<double>(size) / 6.0);
            std::vector<ZoomFrameWindow> windows;
            windows.reserve(n);
            for (std::size_t i = 0; i < n; ++i) {
                const double t = i < timestamps_ms.size() ? timestamps_ms[i] : 0.0;
                double window = keyframes.value_at_timestamp(KeyframeKind::ZoomingSpeed, t).value_or(window_s);
                if (video_speed_affects_zooming)
                    window *= keyframes.value_at_timestamp(KeyframeKind::VideoSpeed, t).value_or(video_speed);
                windows.push_back({kernel, fps, window, size, half});
            }
            // Alpha is the share of the new value taken per frame; a longer window makes it
            // smaller. At 30 fps a window of 1 s gives about 0.033.
            for (std::size_t i = 0; i < n; ++i) alpha[i] = 1.0 - std::exp((-1.0 / fps) / windows[i].window);
        } else {
            std::fill(alpha.begin(), alpha.end(), 1.0 - std::exp((-1.0 / fps) / window_s));
        }
        const std::vector<double> first = smooth_fov_dynamic(fovs, alpha);
        // A second, shorter smoothing softens the corners left by the first, with alpha about 0.15
        // at 30 fps. It is clamped to the first result, so it cannot rise above that either.
        std::fill(alpha.begin(), alpha.end(), 1.0 - std::exp((-1.0 / fps) / 0.2));
        return smooth_fov_dynamic(first, alpha);
    }

    // Method 0: the time constants play no part; every frame has the same window and kernel.
    const std::vector<double> padded = pad_edges(fovs, half, half);
    std::vector<double> minima(n);
    // The padding shifts indices by half, so padded[i] to padded[i + size - 1] is the window
    // centred on frame i.
    for (std::size_t i = 0; i < n; ++i) {
        double m = padded[i];
        for (std::uint64_t j = 1; j < size; ++j) m = nan_min(m, padded[i + j]);
        minima[i] = m;
    }
    // Averaging comes after the minimum for a reason: each minimum weighted for frame i was taken
    // over a window that contains frame i. Apart from rounding and NaN, the average therefore
    // stays at or below the input there.
    const std::vector<double> q = pad_edges(minima, half, half);
    const std::vector<double> kernel = gaussian_kernel(static_cast<std::int64_t>(size), static_cast<double>(size) / 6.0);
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        double sum = 0.0;
        for (std::uint64_t j = 0; j < size; ++j) sum += kernel[j] * q[i + j];
        out[i] = sum;
    }
    return out;
}

}  // namespace vantorix::core
