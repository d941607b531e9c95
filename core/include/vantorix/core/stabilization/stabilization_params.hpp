#pragma once
// The numeric settings of one clip: video size, frame rate, length and rotation, processing and
// output sizes, field of view and adaptive-zoom settings with their per-frame results, rolling
// shutter, background and lens-correction settings, video speed and trim ranges.
// Guarded by the owning Stabilizer's reader-writer lock; the record itself holds no lock.

#include <vantorix/core/keyframes/keyframe_store.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace vantorix::core {

// The most frames any clip of the engine has: more than 39 hours at 240 fps, which no recording
// reaches. Frame counts read from files (a container's sample count, a project's "num_frames") are
// held to it, and the per-frame steps (the adaptive zoom's fit, the speed remap) refuse more.
inline constexpr std::uint64_t kMaxFrameCount = std::uint64_t{1} << 25;

struct StabilizationParams {
    using Size = std::pair<std::uint64_t, std::uint64_t>;  // width, height

    // Motion file frame rate over the video's `fps`; the keyframe store's timestamp scale follows it.
    std::optional<double> fps_scale;
    // Video-speed time remap, microseconds -> microseconds.
    std::optional<std::map<std::int64_t, std::int64_t>> speed_remap;
    std::vector<double> fovs;
    std::vector<double> fitted_fovs;
    // Used parts of the clip as (start, end) fractions of its length.
    std::vector<std::pair<double, double>> trim_ranges;
    Size size{0, 0};
    Size output_size{0, 0};
    Size video_size{0, 0};
    Size requested_output_size{0, 0};
    std::array<float, 4> background_color{0.0f, 0.0f, 0.0f, 0.0f};
    double frame_readout_time = 0.0;  // ms; negative: rows read bottom to top
    double adaptive_zoom_window = 4.0;  // s
    std::pair<double, double> adaptive_zoom_center_offset{0.0, 0.0};
    std::array<double, 3> additional_rotation{0.0, 0.0, 0.0};  // degrees
    std::array<double, 3> additional_translation{0.0, 0.0, 0.0};
    double fov = 1.0;
    double min_fov = 1.0;
    double fps = 0.0;
    double video_speed = 1.0;
    std::uint64_t frame_count = 0;
    double duration_ms = 0.0;
    double video_rotation = 0.0;  // degrees
    double lens_correction_amount = 1.0;
    double background_margin = 0.0;
    double background_margin_feather = 0.0;
    std::int32_t adaptive_zoom_method = 0;
    bool show_overview = false;
    bool show_safe_area = false;
    bool video_speed_affects_smoothing = true;
    bool video_speed_affects_zooming = true;
    bool horizontal_rs = false;
    bool framebuffer_inverted = false;
    std::uint8_t background_mode = 0;  // 0 colour, 1 repeat edge, 2 mirror edge, 3 margin blend
};

// Rebuilds `params.speed_remap` from the video speed (the constant `video_speed`, or the
// `VideoSpeed` keyframes when they animate it): frame i at source time i x 1000 / fps ms maps to
// the output time accumulated at 1 / speed. `invert_speed` uses 1 / speed; `keyed_by_source_time`
// keys the map by source time (else by output time). Without animation and at speed exactly 1.0
// the map is left as it is; with animation that gives speed exactly 1.0 at every frame (the host's
// speed parameter at its default) the map is removed, as it would be the identity. A zero fps or
// speed saturates the times instead of failing.
// The caller holds `params` exclusively and `keyframes` shared.
void build_speed_remap(StabilizationParams& params, const KeyframeStore& keyframes, bool invert_speed,
                       bool keyed_by_source_time);

// The remapped time of `timestamp_us`: unchanged without a map, the single value of a one-entry
// map, else interpolated linearly along the segment of the map around it (extrapolated along the
// first or last segment outside the map), rounded half away from zero and saturated. Never fails
// and never overflows, whatever the timestamp.
std::int64_t remap_timestamp(const StabilizationParams& params, std::int64_t timestamp_us);

}  // namespace vantorix::core
