#pragma once
// The per-frame state of one clip: the compute snapshot frames are computed from, the frame sizes,
// kernel flags and resampling kernel, the cache of frame transforms, and the back ends that warp
// frames, tried in order. A Stabilizer holds one behind its reader-writer lock.

#include <vantorix/core/error/core_error.hpp>
#include <vantorix/core/stabilization/compute_snapshot.hpp>
#include <vantorix/core/stabilization/cpu_undistort.hpp>
#include <vantorix/core/stabilization/drawing.hpp>
#include <vantorix/core/stabilization/frame_buffers.hpp>
#include <vantorix/core/stabilization/frame_transform.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vantorix::core {

using cpu_undistort::PixelType;

// The resampling kernel as its taps per axis; any other stored value reads as Lanczos4.
enum class Interpolation : std::uint8_t { Bilinear = 2, Bicubic = 4, Lanczos4 = 8 };

// Which GPU back end the set-up prepared, with the processing key it was prepared for.
enum class BackendKind : std::uint8_t { None, OpenCL, Wgsl };

// Transforms by timestamp (microseconds), least recently used first out. Bounded, so that scrubbing
// an hour of 4K (about 100 KB of row matrices per frame) does not grow memory without limit.
// Entries are shared: a frame being warped keeps its transform even if it is evicted meanwhile.
class FrameTransformCache {
public:
    static constexpr std::size_t kCapacity = 64;

    // The entry of `timestamp_us`, made the most recently used; null when there is none.
    std::shared_ptr<const FrameTransform> find(std::int64_t timestamp_us);
    // The entry without touching the recency order (safe under a shared lock).
    std::shared_ptr<const FrameTransform> peek(std::int64_t timestamp_us) const;
    // Stores (or replaces) the entry, evicting the least recently used one when full.
    void insert(std::int64_t timestamp_us, std::shared_ptr<const FrameTransform> transform);
    // Empties the cache; `generation()` changes, so a frame holding an entry learns it is stale.
    void clear();
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    std::uint64_t generation() const { return generation_; }

private:
    struct Entry {
        std::int64_t timestamp;
        std::uint64_t last_used;
        std::shared_ptr<const FrameTransform> transform;
    };
    std::vector<Entry> entries_;
    std::uint64_t clock_ = 0;
    std::uint64_t generation_ = 0;
};

struct Stabilization;

// What a warped frame reports: the lens's focal length at the frame, the back end that warped it
// ("OpenCL", "CPU", or the GPU abstraction's short name), the frame's zoom and its fitted zoom.
struct ProcessedFrame {
    std::optional<double> focal_length;
    std::string backend;
    double fov = 1.0;
    double fitted_fov = 1.0;
};

// One way of warping a frame. `process_pixels` offers each frame to the back ends of the
// `Stabilization` in order (the GPU back ends go in front of the CPU resampler) until one takes it.
class FrameBackend {
public:
    virtual ~FrameBackend() = default;
    // Under the Stabilization's exclusive lock, before the frame's transform is looked up: set up
    // or keep what this back end needs for the frame's buffers and settings.
    virtual void prepare(Stabilization& /*stabilization*/, std::int64_t /*timestamp_us*/,
                         const FrameBufferPair& /*buffers*/, PixelType /*type*/) {}
    // Under the shared lock: warps the frame into the output buffer and gives the frame's result,
    // or gives nothing so that the next back end is tried. `frame` carries the frame's values
    // with the back-end name still empty.
    struct Frame {
        const FrameTransform& transform;
        std::span<const std::uint8_t> drawing;  // overlay cells; empty when there is nothing new
        // The lens models of the snapshot the transform was computed from (a newer snapshot may
        // have been installed since).
        DistortionModel lens_model = DistortionModel::OpenCVFisheye;
        std::optional<DistortionModel> digital_lens;
    };
    virtual std::optional<std::expected<ProcessedFrame, CoreError>> process(const Stabilization& stabilization,
                                                                           const FrameBufferPair& buffers,
                                                                           PixelType type, const Frame& frame,
                                                                           ProcessedFrame result) = 0;
};

// The CPU resampler as the last back end: takes every frame whose buffers are in host memory.
std::shared_ptr<FrameBackend> make_cpu_backend();

struct Stabilization {
    using Size = std::pair<std::uint32_t, std::uint32_t>;  // width, height

    ComputeSnapshot compute;  // the default snapshot until the clip installs its first
    Size size{0, 0};
    Size output_size{0, 0};
    std::int32_t kernel_flags = 0;
    Interpolation interpolation = Interpolation::Bilinear;
    OverlayCanvas canvas;  // allocated only while overlay drawing is on
    FrameTransformCache frame_transforms;
    std::pair<BackendKind, std::uint32_t> backend{BackendKind::None, 0};
    bool use_thread_cache = false;
    // Tried in order; the CPU resampler last.
    std::vector<std::shared_ptr<FrameBackend>> backends{make_cpu_backend()};

    // Installs a new snapshot and empties the transform cache: the only way changed settings reach
    // frames.
    void install(ComputeSnapshot snapshot) {
        compute = std::move(snapshot);
        frame_transforms.clear();
    }
};

// Per-pixel-type values of the kernel record: bytes per pixel, components, full intensity and the
// upper bound of a resampled component.
struct PixelTypeValues {
    std::int32_t bytes_per_pixel;
    std::int32_t pix_element_count;
    float max_pixel_value;
    float pixel_value_limit;
};
PixelTypeValues pixel_type_values(PixelType type);

// The record as a back end of `kind` reads it. The GPU abstraction samples 8-bit textures as 0..1,
// so it reads RGBA u8 frames with full intensity 1.0; every other back end takes the cached values
// (255). Applied when the frame is warped, never stored in a cached transform.
KernelParams kernel_params_for_backend(const KernelParams& params, PixelType type, BackendKind kind);

// The frame's transform for these buffers and pixel type: `FrameTransform::at_timestamp` at the
// frame's time and number, completed with the sizes, strides, kernel, background, pixel-type
// values, flags, rotations, rectangles and safe area. Rewrites bits 2 (digital lens) and 16
// (horizontal rolling shutter) of `kernel_flags` from the snapshot and keeps the others. Never fails.
FrameTransform frame_kernel_params(Stabilization& stabilization, std::int64_t timestamp_us,
                                   const FrameBufferPair& buffers, PixelType type);

}  // namespace vantorix::core
