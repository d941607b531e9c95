#pragma once
// The Stabilizer that matches an instance's current inputs (file, pixel depth, sizes, stretch
// switch, instance id): found in the process-wide and the instance's caches, or built and loaded
// from the chosen video or project file (or the project embedded in the host project).

#include "instance.hpp"

#include "vantorix/ofx/properties.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace vantorix::plugin {

// (x, y, width, height) in pixels.
struct PixelRect {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::uint64_t w = 0;
    std::uint64_t h = 0;
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// The largest centred rectangle of aspect `target` (width / height) inside width x height; the
// whole frame when its own aspect is within 0.1 of the target. Never fails: a zero or non-finite
// aspect gives a rectangle with zero or saturated sides, never a fault.
PixelRect fit_aspect_rect(std::uint64_t width, std::uint64_t height, double target);

// Width and height; signed, as the host's integer bounds give them.
using SignedSize = std::pair<std::int64_t, std::int64_t>;

// The cache key: path, depth name, "(w, h)" of the source and of the output, "true"/"false" of
// the stretch switch and the instance id, with nothing between them. Equal exactly when the six
// pieces are.
std::string stabilizer_cache_key(std::string_view path, ofx::PixelDepth depth, SignedSize source, SignedSize output,
                                 bool disable_stretch, std::string_view instance_id);

// The instance's Stabilizer for a source frame of `source` pixels (the size of the Source image
// the render warps) and an output image of `depth` with the integer bounds `output`.
// A hit in either cache returns the cached one (installing this instance's keyframe provider in
// it); a miss loads a new one and caches it in both. `open_app_on_failure` starts the desktop
// application on the file when it cannot be loaded or a video lacks accurate timestamps.
// Fails with the host call's BindingError, or UnknownError when no file is chosen or it cannot be
// loaded (the Status parameter and the log say why). Nothing half loaded is cached. Safe to call
// from several render threads at once, also for one instance: one load runs per key, and the
// threads that miss the cache meanwhile wait for its result (as long as it takes, saying so in
// the log every 30 s, until `aborted` says the host gave the render up: UnknownError) and share
// its outcome; the Status parameter is written by the loading thread only. Every Stabilizer
// shares the process's one lens-profile database, which is loaded once.
ofx::Result<SharedStabilizer> stabilizer_for_instance(InstanceData& record, ofx::PixelDepth depth, SignedSize source,
                                                      const OfxRectI& output, bool open_app_on_failure,
                                                      const std::function<bool()>& aborted = {});

// How long a render waits for another thread's load of its key before it says so in the log
// again and asks whether the host aborted it.
inline constexpr std::chrono::seconds kLoadWaitReport{30};

}  // namespace vantorix::plugin
