#pragma once
// Temporal filtering of the per-frame field of view: the curve the adaptive zoom follows. No
// output value exceeds its own frame's input, and the zoom starts to move ahead of the frames that
// need it. Method 0 takes a moving minimum and then a Gaussian average; method 1 runs a backward
// and a forward exponential envelope, twice (the second time with a fixed 0.2 s time constant).

#include <vantorix/core/keyframes/keyframe_store.hpp>

#include <cstdint>
#include <span>
#include <vector>

namespace vantorix::core {

// Normalised Gaussian weights for the offsets -m/2 .. m/2 (truncating divisions): m/2 - (-m/2) + 1
// weights, none when m is negative and odd. Weight k is exp(-k^2 / (2 sigma^2)) before the
// normalisation (summed in order of k).
std::vector<double> gaussian_kernel(std::int64_t m, double sigma);

// `front` copies of the first value, the values, `back` copies of the last value (0.0 stands in
// for both ends of an empty sequence).
std::vector<double> pad_edges(std::span<const double> values, std::size_t front, std::size_t back);

// A backward, then a forward exponential pass; each step keeps the smaller of the smoothed value
// and the input (a NaN loses against a number). min(|values|, |alpha|) results; alpha are the
// per-frame smoothing factors in 0..1.
std::vector<double> smooth_fov_dynamic(std::span<const double> values, std::span<const double> alpha);

// The filter window of one frame when the time constant varies per frame. The Gaussian is the
// same for every frame, so the records view one kernel owned by the filtering call.
struct ZoomFrameWindow {
    std::span<const double> kernel;
    double fps = 0.0;
    double window = 0.0;  // time constant T in seconds
    std::uint64_t size = 1;
    std::uint64_t half = 0;
};

// Window length of `window_s` seconds at `fps` in frames: floor(fps x window) saturated to
// unsigned (NaN and negative give 0), at most 2 x frame_count, so that `size` = length | 1 never
// exceeds 2 x frame_count + 1 (a longer window gives the same result).
std::uint64_t zoom_window_length(double fps, double window_s, std::size_t frame_count);

// The filtered sequence, one value per input value. `timestamps_ms` holds the frame times (one per
// value) at which per-frame time constants are read: keyframed `ZoomingSpeed`, multiplied by the
// video speed (keyframed `VideoSpeed` or `video_speed`) when `video_speed_affects_zooming`; they
// change method 1 only. Any method other than 1 is method 0. Keyframe lookups run on the calling
// thread.
std::vector<double> filter_fovs_dynamic(std::span<const double> fovs, std::span<const double> timestamps_ms,
                                        double fps, double window_s, int method, const KeyframeStore& keyframes,
                                        double video_speed, bool video_speed_affects_zooming);

}  // namespace vantorix::core
