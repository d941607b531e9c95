#pragma once
// The adaptive zoom of a whole clip: one field-of-view fit per frame, the trim rule, the temporal
// filter, and the results stored in the clip's parameters.

#include <vantorix/core/keyframes/keyframe_store.hpp>
#include <vantorix/core/stabilization/compute_snapshot.hpp>
#include <vantorix/core/stabilization/stabilization_params.hpp>
#include <vantorix/platform/rw_lock.hpp>

namespace vantorix::core {

// Clips longer than the engine's frame limit get no adaptive zoom (an Error line): a frame count
// read from a file must not size the per-frame lists unchecked.
inline constexpr std::uint64_t kMaxZoomFrames = kMaxFrameCount;

// Replaces `fovs`, `fitted_fovs` and `min_fov` of `params`. `snapshot` is the clip's compute
// snapshot taken just before. Takes `params` shared (frame rate, count, method), `keyframes` shared
// for the whole run, and `params` exclusive at the end, after `keyframes` is released. The fits run
// on the pool while the caller waits; keyframe lookups stay on the calling thread. Never fails: an
// unknown method logs "Invalid zooming method: {}" and uses method 0.
void compute_dynamic_zoom(platform::RwLocked<StabilizationParams>& params,
                          const platform::RwLocked<KeyframeStore>& keyframes, const ComputeSnapshot& snapshot);

// Frames outside every trim range take the largest fit (NaN ignored). Frame i is inside (s, e)
// when floor(s (n - 1)) <= i <= ceil(e (n - 1)).
void apply_trim_ranges(std::vector<double>& fits, const std::vector<std::pair<double, double>>& trim_ranges);

}  // namespace vantorix::core
