#pragma once
// The one call through which a host frame is stabilized, and what it needs of the clip's
// Stabilizer (which implements `FrameHost`).

#include <vantorix/core/error/core_error.hpp>
#include <vantorix/core/stabilization/stabilization.hpp>
#include <vantorix/core/stabilization/stabilization_params.hpp>
#include <vantorix/platform/rw_lock.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>

namespace vantorix::core {

// Recomputations a frame runs before it is computed, requested by setting a flag. A request made
// while its recomputation runs is kept for the next frame: the flag is exchanged for false first,
// then the work runs.
struct PendingWork {
    std::atomic<bool> smoothing{false};
    std::atomic<bool> zoom{false};
    std::atomic<bool> compute_params{false};
};

// The members and operations of a Stabilizer that the per-frame path uses.
class FrameHost {
public:
    virtual ~FrameHost() = default;
    virtual const platform::RwLocked<StabilizationParams>& params() const = 0;
    virtual platform::RwLocked<Stabilization>& stabilization() = 0;
    virtual PendingWork& pending() = 0;
    virtual void recompute_smoothing() = 0;
    virtual void compute_dynamic_zoom() = 0;
    virtual void update_compute_params() = 0;
    // Clears the canvas and draws the frame's overlays into it (under the exclusive lock of
    // `stabilization`). Without overlays of its own a host only clears it.
    virtual void draw_frame_overlays(OverlayCanvas& canvas, std::int64_t /*timestamp_us*/) { canvas.clear(); }
    // Called between the frame's exclusive and shared sections of `stabilization`, holding
    // neither: another thread's exclusive work (a new snapshot) may run here at any time, and a
    // test host makes it run here. Hosts do nothing.
    virtual void between_frame_locks(std::int64_t /*timestamp_us*/) {}
};

// How often a frame that waits for the `stabilization` lock says so in the log.
inline constexpr std::chrono::seconds kStabilizationLockTimeout{30};

// How a frame waits for the `stabilization` lock while another thread (a load, a recompute) holds
// it: as long as that takes, writing an Info line every `report_every` that says what it waits
// for, until `aborted` (asked at each of those moments) says that the host gave the render up.
struct FrameWait {
    std::chrono::steady_clock::duration report_every = kStabilizationLockTimeout;
    std::function<bool()> aborted;  // none: the frame is never given up
};

// Stabilizes one frame: `timestamp_us` is the video time in microseconds (divided by the clip's fps
// scale here), `type` the pixel type of both buffers. The output buffer is written in place; the
// input is only read. Errors, all before any pixel is written unless a back end ran:
// InputBufferEmpty / OutputBufferEmpty (an empty host-memory span), BufferTooSmall (a host-memory
// span shorter than its rows), NoStabilizationData (no clip snapshot installed yet), Unknown (the
// host aborted the render while it waited for a lock, or no back end took the frame), SizeTooSmall
// (a buffer below 4 rows), SizeMismatch and InvalidStride (the cached transform does not fit the
// state), InvalidData naming why when the frame's transform could give no picture (a non-finite
// lens, zoom, position offset, input or output rotation or lens-correction amount, or no row with
// a finite camera orientation; logged at Warn). A frame is warped with the snapshot and transform it took in its exclusive section, also
// when another thread installs a new snapshot before the warp. Safe to call from several threads
// at once.
std::expected<ProcessedFrame, CoreError> process_pixels(FrameHost& stabilizer, std::int64_t timestamp_us,
                                                        const FrameBufferPair& buffers, PixelType type,
                                                        const FrameWait& wait = {});

}  // namespace vantorix::core
