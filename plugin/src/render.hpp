#pragma once
// The Render action: one host frame through the instance's Stabilizer into the output image.

#include "stabilizer_for_instance.hpp"

#include "vantorix/core/stabilization/stabilization_params.hpp"
#include "vantorix/ofx/action.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantorix::plugin {

// The factor by which the project's clip is longer than the host's: 1.0 unless the host's range
// span (its last frame less its first) is above 0 and differs by more than two frames from the
// project's last frame number, then (frame_count - 1) / span rounded to hundredths. `range_span`
// is none when the host gave no range.
double clip_length_ratio(std::uint64_t frame_count, std::optional<double> range_span);

// Where a host frame time lands in the project: the engine timestamp (microseconds) and the host
// time of the source frame to fetch (the render time itself unless the video-speed map moves it).
struct FrameTime {
    std::int64_t timestamp_us = 0;
    double source_time = 0.0;
};
// `time` counts host frames; `first_frame` is the clip's first one (the start of its frame range),
// which is the project's frame 0. `params` is held under its shared lock by the caller; it
// supplies the speed map.
FrameTime frame_time(double time, double first_frame, double clip_fps, double project_fps, double ratio,
                     const core::StabilizationParams& params);

// Whether an image of `bounds` came at the render `scale` rather than at full size: the scale is
// not 1 and its size is, within a pixel (hosts round either way), the scaled size of the clip's
// full region `full`, not the full size itself.
bool at_render_scale(const OfxRectI& bounds, const OfxRectD& full, OfxPointD scale);

// What the Status parameter shows for the clip against the project.
enum class SyncStatus : std::uint8_t { Ok, FpsMismatch, NotSynced };
SyncStatus sync_status(double clip_fps, double project_fps, bool accurate_timestamps, std::size_t sync_offsets);
// The Status parameter's label and hint for a status. The hint leads with the load's notices
// (Stabilizer::load_notices: what the user must act on), one after another, then the status's own
// hint; the "OK" status's own hint ("OK") is left out when there are notices.
const char* status_label(SyncStatus status);
std::string status_hint(SyncStatus status, const std::vector<std::string>& notices);

// The part of the source that holds the video (its aspect, centred) and the part of the output that
// is drawn: none (all of it), the source part at the output's aspect when drawing stays inside the
// source, or the bottom-left part that a render scale other than 1 covers when the images are
// full-size (CPU buffers only; images that came at the render scale are drawn whole).
struct RenderRects {
    PixelRect source;
    std::optional<PixelRect> output;
};
RenderRects render_rects(std::uint64_t source_width, std::uint64_t source_height, double video_aspect,
                         std::uint64_t output_width, std::uint64_t output_height, bool dont_draw_outside,
                         OfxPointD render_scale, bool images_at_scale, bool opengl);

// The Render action. kOfxStatOK after a processed frame; kOfxStatErrImageFormat, with the output
// untouched and a Warn record naming both formats, when the Source is not RGBA of the output's
// depth or the output not RGBA; kOfxStatFailed when the host aborted, asked for Metal, gave an
// image of depth None or the warp failed (logged at Warn); a BindingError when a host call failed
// or no Stabilizer could be found or loaded. The Source is fetched once, at its own time, and its
// bounds size the Stabilizer. Every fetched image is released on every path.
ofx::ActionResult render(const ofx::action::Render& action);

}  // namespace vantorix::plugin
