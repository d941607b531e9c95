#pragma once
// The WebGPU warp engine of one processing key: a device of its own on the chosen
// adapter, the WGSL kernel specialised for the key, its buffers, pipeline and bind group, and the
// frame run that uploads a frame, draws (or dispatches) it and reads it back.

#include "host_resource.hpp"
#include <vantorix/core/stabilization/frame_buffers.hpp>
#include <vantorix/core/stabilization/frame_transform.hpp>
#include <vantorix/core/stabilization/stabilization.hpp>
#include "webgpu_api.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantorix::gpu::webgpu {

// ---- rules of the set-up and the frame run, kept pure so that tests can show them

// The texture format and the WGSL scalar type the kernel reads a pixel type with.
struct WgslPixelFormat {
    api::TextureFormat format;
    std::string_view scalar;  // "f32" or "u32"
};
WgslPixelFormat wgsl_pixel_format(PixelType type);

// The device limits asked for, from the adapter's: four follow the adapter (clamped to 6 storage
// buffers and 4 storage textures per stage, 2^31 + 4 bytes per storage binding, 2^31 - 1 per
// buffer), the others are fixed; limits the C API does not name stay undefined.
api::Limits requested_limits(const api::Limits& adapter);

// A device request's refusal of a limit, as Dawn words it ("Required limit (N) is greater than the
// supported limit (M). - While validating <member>").
struct LimitFailure {
    std::string name;  // the WGPULimits member, e.g. "maxStorageBuffersPerShaderStage"
    std::uint64_t requested = 0;
    std::uint64_t allowed = 0;
};
std::optional<LimitFailure> parse_limit_failure(std::string_view message);
// Lowers the named limit to the allowed value; false for a limit the retry does not handle (the
// request then fails) or a value that does not fit the limit's width.
bool apply_limit_failure(api::Limits& limits, const LimitFailure& failure);

// Rows of a read-back are this many bytes apart: the output stride rounded up to 256.
std::uint32_t padded_bytes_per_row(std::uint32_t stride);
// Workgroups along one axis of 8 invocations: size × 0.125 in single precision, rounded up,
// saturated to 32 bits.
std::uint32_t dispatch_count(std::uint64_t size);

// Copies `rows` rows of `stride` bytes (the last one may be shorter: `dst` ends where the host's
// buffer ends) from `src`, whose rows are `padded` bytes apart, into `dst`. One copy when the two
// agree, else rows in parallel on the process-wide pool.
void copy_rows(std::span<const std::byte> src, std::size_t padded, std::span<std::byte> dst, std::size_t stride,
               std::size_t rows);

// Whether the device (of these limits) can take the frame, on the render (texture) or compute
// (buffer) path; the reason when not. See `WgslProcessor::create`.
std::optional<std::string> check_frame(const KernelParams& params, const FrameBufferPair& buffers, PixelType type,
                                       bool compute, const api::Limits& limits);

// "Buffer size mismatch! {processor's} vs {frame's}".
std::string size_mismatch(std::uint64_t expected, std::uint64_t got);

// What ties a host GPU buffer to the device's object, once per frame: before the GPU work the
// input (a Direct3D 11 twin is filled from the host's texture; CUDA memory is copied into the
// shared memory), after it the output (the twin is copied back into the host's texture; the shared
// memory into the host's CUDA buffer). `desc` is the frame's buffer of that side. A failed
// Direct3D 11 copy is the frame's error (the text of the failing call); CUDA copies log their
// failures and never fail. Nothing to do for other resources (host memory among them).
std::expected<void, std::string> sync_input(const gpu::HostResource& input, const PixelBufferDesc& desc,
                                            const gpu::CudaFunctions* cuda);
std::expected<void, std::string> sync_output(const gpu::HostResource& output, const PixelBufferDesc& desc,
                                             const gpu::CudaFunctions* cuda);

// The sharing back end of a Dawn adapter: Direct3D 12 and Vulkan by name, everything else Other.
gpu::GpuBackend sharing_backend(api::BackendType backend);

// ---- the processor

struct GpuInitError {
    enum class Kind { RequestDevice, ParamCheck, NoAvailableAdapter, Setup };
    Kind kind;
    std::string message;
    // "RequestDevice(…)", "ParamCheck(…)", "NoAvailableAdapter", "Setup(…)".
    std::string debug() const;
};

enum class WgslPipeline { Render, Compute };

// Where the buffers go on the device. On the render path both buffers become the device's objects
// through `import_host_resource` (host memory: a texture of the frame's description); the buffer
// path (a storage buffer each) serves host memory of 4-byte components when asked for.
struct HostResourceChoice {
    bool buffers = false;  // the compute path
};

class WgslProcessor {
public:
    // Builds the processor for this frame (its KernelParams, pixel type, lenses, buffers and
    // canvas length): checks the frame against the device's limits (ParamCheck), takes the chosen
    // adapter (adding one when the index names none: NoAvailableAdapter when there is none), asks
    // for a device with the limits above (retried on a refused limit), compiles the specialised
    // kernel, imports the input and then the output buffer (`import_host_resource`: its error,
    // "Unsupported backend!" or a device that cannot share among them, fails the set-up as Setup
    // with its text) and makes buffers, pipeline and bind group. Any error the device reports
    // meanwhile fails it (Setup). Nothing is kept on failure. Runs on the calling thread and releases Dawn's
    // context from it before returning.
    static std::expected<std::unique_ptr<WgslProcessor>, GpuInitError> create(
        const KernelParams& params, PixelType type, DistortionModel lens, std::optional<DistortionModel> digital_lens,
        const FrameBufferPair& buffers, std::size_t drawing_size, HostResourceChoice choice = {});
    ~WgslProcessor();
    WgslProcessor(const WgslProcessor&) = delete;
    WgslProcessor& operator=(const WgslProcessor&) = delete;

    // Warps one frame into the host's output buffer. A frame whose lens blend, input rotation or
    // background mode the processor has no kernel for yet gets one first (kept for later frames).
    // An error (a size that does not fit the
    // processor, a device error or loss, a failed read-back) leaves the output untouched and is
    // returned, so that the frame goes to the next back end; a processor that failed a frame
    // should not be used again. One thread at a time.
    std::expected<void, std::string> process_frame(const FrameBufferPair& buffers, const FrameTransform& transform,
                                                   std::span<const std::uint8_t> drawing);

    // For benchmarks: the pass of the last frame alone (no upload, no read-back), waited for.
    // False when the device failed it.
    bool run_pass_only();
    // For benchmarks: everything a frame moves between host and device (parameters, matrices,
    // input upload, read-back into the host's output) without the pass, waited for.
    bool run_transfers_only(const FrameBufferPair& buffers, const FrameTransform& transform);

    WgslPipeline pipeline() const;
    std::string_view adapter_name() const;
    // The kernel text of the last frame's settings (of the set-up's before the first frame).
    const std::string& kernel_text() const;
    // Whether the device reported an error or was lost since it was made.
    bool broken() const;

    struct State;

private:
    explicit WgslProcessor(std::unique_ptr<State> state);
    std::expected<void, std::string> run_frame(const FrameBufferPair& buffers, const FrameTransform& transform,
                                               std::span<const std::uint8_t> drawing, bool with_pass);
    std::unique_ptr<State> state_;
};

// For tests: the next `frames` frames run by any processor find their device destroyed first, as
// after a device loss (the frame then fails and the next back end renders it).
void destroy_devices_of_next_frames(int frames);

// For tests: the next `frames` frames run by any processor find their device lost as a GPU reset
// or driver failure loses it (Dawn's own `wgpuDeviceForceLoss`, reason Unknown): the frame fails,
// and the next set-up lists the adapters again. False (nothing armed) when the library lacks that
// entry point.
bool lose_devices_of_next_frames(int frames);

// For tests: the sharing back end the set-ups that start afterwards report for their device
// instead of the adapter's (none: the adapter's), so that the imports of another back end run on
// this machine's device. Process-wide.
void pretend_sharing_backend(std::optional<gpu::GpuBackend> backend);

// The short name of the WebGPU back end, as `ProcessedFrame::backend` gives it.
inline constexpr std::string_view kBackendName = "WebGPU";

}  // namespace vantorix::gpu::webgpu
