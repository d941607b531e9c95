// The WGSL processor: set-up and frame run.

#include "processor.hpp"

#include "bounded_cache.hpp"
#include "kernel_template.hpp"
#include "owned.hpp"

#include <vantorix/core/stabilization/cpu_undistort.hpp>
#include "runtime.hpp"
#include <vantorix/platform/log.hpp>

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <regex>
#include <shared_mutex>
#include <vector>

namespace vantorix::gpu::webgpu {

// ---------------------------------------------------------------- rules

WgslPixelFormat wgsl_pixel_format(PixelType type) {
    // Format and scalar must go together: a Uint texture can be declared only as texture_2d<u32>,
    // while Unorm and Float formats load as f32. The scalar also decides the rounding in the
    // shader's to_output, where u32(0.5) gives 0 and marks an integer target.
    switch (type) {
        case PixelType::RgbaU8: return {api::TextureFormat::RGBA8Unorm, "f32"};
        case PixelType::RgbaU16: return {api::TextureFormat::RGBA16Uint, "u32"};
        case PixelType::RgbaF16: return {api::TextureFormat::RGBA16Float, "f32"};
        case PixelType::RgbaF32: break;
    }
    // Reached by RgbaF32, which leaves the switch, and by a value outside the enumeration.
    return {api::TextureFormat::RGBA32Float, "f32"};
}

// `a` holds the adapter's limits. Only four requests depend on them, the storage buffer and
// texture counts and the two buffer sizes, each the smaller of the adapter's value and a fixed
// cap. The same four can be lowered by apply_limit_failure; the others are asked for as they
// stand, and a refusal of one of them ends the set-up.
api::Limits requested_limits(const api::Limits& a) {
    api::Limits l{};
    l.maxTextureDimension1D = 8192;
    // Also bounds the frame: check_frame compares both sides of the input and of the output with
    // the device's value.
    l.maxTextureDimension2D = 8192;
    l.maxTextureDimension3D = 2048;
    l.maxTextureArrayLayers = 256;
    l.maxBindGroups = 4;
    l.maxBindingsPerBindGroup = 1000;
    l.maxDynamicUniformBuffersPerPipelineLayout = 8;
    l.maxDynamicStorageBuffersPerPipelineLayout = 4;
    l.maxSampledTexturesPerShaderStage = 16;
    l.maxSamplersPerShaderStage = 16;
    // Six is what the buffer path binds: matrices, coefficients, lens data, overlay, input and
    // output. The render path needs four, since its input is a texture.
    l.maxStorageBuffersPerShaderStage = std::min<std::uint32_t>(a.maxStorageBuffersPerShaderStage, 6);
    l.maxStorageTexturesPerShaderStage = std::min<std::uint32_t>(a.maxStorageTexturesPerShaderStage, 4);
    l.maxUniformBuffersPerShaderStage = 12;
    l.maxUniformBufferBindingSize = 65536;
    l.maxStorageBufferBindingSize = std::min<std::uint64_t>(a.maxStorageBufferBindingSize, 2147483652ull);
    l.maxVertexBuffers = 8;
    l.maxBufferSize = std::min<std::uint64_t>(a.maxBufferSize, 2147483647ull);
    l.maxVertexAttributes = 16;
    l.maxVertexBufferArrayStride = 2048;
    l.minUniformBufferOffsetAlignment = 256;
    l.minStorageBufferOffsetAlignment = 256;
    l.maxComputeWorkgroupStorageSize = 16384;
    l.maxComputeInvocationsPerWorkgroup = 256;
    l.maxComputeWorkgroupSizeX = 256;
    l.maxComputeWorkgroupSizeY = 256;
    l.maxComputeWorkgroupSizeZ = 64;
    l.maxComputeWorkgroupsPerDimension = 65535;
    l.maxImmediateSize = 0;
    return l;
}

// Reads the limit's name and both numbers out of the error text of a refused device request, for
// instance requested 2147483647, allowed 268435456, name maxBufferSize. A text of another form
// gives nullopt, and open_device then reports the failure instead of asking again.
std::optional<LimitFailure> parse_limit_failure(std::string_view message) {
    // Compiled once, on the first call; C++ guards the initialisation of a local static when
    // several threads arrive together.
    static const std::regex re(
        R"(Required limit \((\d+)\) is greater than the supported limit \((\d+)\)\.\s*\n - While validating (\w+))");
    std::match_results<std::string_view::const_iterator> m;
    if (!std::regex_search(message.begin(), message.end(), m, re)) return std::nullopt;
    LimitFailure f;
    f.name = m[3].str();
    // Accepts a number only when from_chars used up all its digits without an error. The pattern
    // admits digits alone, so what fails here is a number too large for 64 bits.
    auto number = [](const auto& sub, std::uint64_t& out) {
        const auto r = std::from_chars(&*sub.first, &*sub.first + sub.length(), out);
        return r.ec == std::errc() && r.ptr == &*sub.first + sub.length();
    };
    if (!number(m[1], f.requested) || !number(m[2], f.allowed)) return std::nullopt;
    return f;
}

// Writes the allowed value into the limits for the next request. False means that the request
// cannot be repeated, because the limit is not one of the four handled here or the value does not
// fit, and the limits are then unchanged.
bool apply_limit_failure(api::Limits& limits, const LimitFailure& f) {
    // Refuses a value above 32 bits instead of cutting it: 4294967296 would otherwise turn into 0.
    auto u32 = [&](std::uint32_t& member) {
        if (f.allowed > std::numeric_limits<std::uint32_t>::max()) return false;
        member = static_cast<std::uint32_t>(f.allowed);
        return true;
    };
    if (f.name == "maxBufferSize") {
        limits.maxBufferSize = f.allowed;
        return true;
    }
    if (f.name == "maxStorageBufferBindingSize") {
        // a 32-bit limit in the table the retry follows
        if (f.allowed > std::numeric_limits<std::uint32_t>::max()) return false;
        limits.maxStorageBufferBindingSize = f.allowed;
        return true;
    }
    if (f.name == "maxStorageBuffersPerShaderStage") return u32(limits.maxStorageBuffersPerShaderStage);
    if (f.name == "maxStorageTexturesPerShaderStage") return u32(limits.maxStorageTexturesPerShaderStage);
    return false;
}

// Rounds up to the multiple of 256 that WebGPU demands for a row when a texture is copied to a
// buffer. A row of 1000 RGBA8 pixels has 4000 bytes and takes 4096; 7680 bytes are 30 * 256
// already and stay. The sum is made in 64 bits, so that adding 255 cannot wrap.
std::uint32_t padded_bytes_per_row(std::uint32_t stride) {
    return static_cast<std::uint32_t>((std::uint64_t(stride) + 255) / 256 * 256);
}

// The number of workgroups of 8 that cover `size` pixels, rounded up: 1920 gives 240, and 1921
// gives 240.125 and so 241. The surplus invocations of the last group leave the kernel through its
// bounds test. Must agree with the kernel's workgroup size of 8 by 8.
std::uint32_t dispatch_count(std::uint64_t size) {
    const float groups = std::ceil(static_cast<float>(size) * 0.125f);
    if (!(groups >= 0.0f)) return 0;
    // Saturates, because converting a float beyond the range of the target type is undefined in
    // C++.
    if (groups >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(groups);
}

// Copies rows that lie `padded` bytes apart in `src` to rows `stride` bytes apart in `dst`,
// leaving the padding behind. Neither span is overrun when it is shorter than rows * stride: the
// copy is cut to what both hold.
void copy_rows(std::span<const std::byte> src, std::size_t padded, std::span<std::byte> dst, std::size_t stride,
               std::size_t rows) {
    if (rows == 0 || stride == 0) return;
    // Without padding the rows are contiguous on both sides, so a single copy does.
    if (padded == stride) {
        std::memcpy(dst.data(), src.data(), std::min({src.size(), dst.size(), rows * stride}));
        return;
    }
    // The rows can run in parallel because each writes at most `stride` bytes from its own offset,
    // so no two of them touch the same bytes.
    tbb::parallel_for(std::size_t(0), rows, [&](std::size_t r) {
        const std::size_t at = r * stride;
        // Has to come before the subtractions below, which are unsigned and would wrap for a row
        // that begins past the end of either span.
        if (at >= dst.size() || r * padded >= src.size()) return;
        const std::size_t n = std::min({stride, dst.size() - at, src.size() - r * padded});
        std::memcpy(dst.data() + at, src.data() + r * padded, n);
    });
}

std::string size_mismatch(std::uint64_t expected, std::uint64_t got) {
    return fmt::format("Buffer size mismatch! {} vs {}", expected, got);
}

// Returns the reason why a frame cannot run, or nullopt when it can. The set-up calls it twice:
// with open limits before a device exists, and with the device's own limits afterwards. The first
// failed test decides the text.
std::optional<std::string> check_frame(const KernelParams& k, const FrameBufferPair& b, PixelType type, bool compute,
                                       const api::Limits& limits) {
    if (k.height < 4) return fmt::format("height {} is below 4", k.height);
    if (k.output_height < 4) return fmt::format("output height {} is below 4", k.output_height);
    if (b.input.size.first < 16 || b.input.stride < 16) return "the input is narrower than 16 pixels or 16 bytes";
    if (b.output.size.first < 16 || b.output.stride < 16) return "the output is narrower than 16 pixels or 16 bytes";
    if (k.width > 16384) return fmt::format("width {} is above 16384", k.width);
    if (k.output_width > 16384) return fmt::format("output width {} is above 16384", k.output_width);
    const std::uint64_t pixel = core::cpu_undistort::pixel_size(type);
    for (const PixelBufferDesc* d : {&b.input, &b.output}) {
        const auto [w, h] = d->size;
        if (d->stride < 0) return "a bottom-up buffer (negative stride)";
        // Widened to 64 bits before comparing. A 1920-pixel RgbaF32 row, at 16 bytes a pixel,
        // needs a stride of at least 30720.
        if (std::uint64_t(d->stride) < w * pixel) return fmt::format("stride {} is below {} pixels", d->stride, w);
        if (d->stride > std::int64_t(std::numeric_limits<std::int32_t>::max())) return "stride above 2^31";
        if (w > limits.maxTextureDimension2D || h > limits.maxTextureDimension2D)
            return fmt::format("{}x{} is above the device's texture size {}", w, h, limits.maxTextureDimension2D);
        // Counts the padding at the end of each row too, as the device buffers are made with the
        // full stride. The product needs 64 bits, since 32 would overflow for large frames.
        const std::uint64_t bytes = std::uint64_t(d->stride) * h;
        if (bytes > limits.maxBufferSize) return fmt::format("{} bytes are above the device's buffer size {}", bytes, limits.maxBufferSize);
        // The buffer path binds input and output whole as storage buffers, so besides the buffer
        // size the smaller binding limit can apply.
        if (compute && bytes > limits.maxStorageBufferBindingSize)
            return fmt::format("{} bytes are above the device's storage binding size {}", bytes,
                               limits.maxStorageBufferBindingSize);
        if (compute && std::uint64_t(d->stride) % 4 != 0) return "a stride that is not a whole number of 4-byte elements";
    }
    // The buffer path addresses pixels as 4-byte elements (array<f32> / array<u32>).
    if (compute && type != PixelType::RgbaF32) return "the buffer path takes 4-byte components only";
    // The coefficient table holds weights for these three tap counts only, and the kernel picks
    // its offset in the table by them.
    if (k.interpolation != 2 && k.interpolation != 4 && k.interpolation != 8)
        return fmt::format("interpolation {} is not 2, 4 or 8", k.interpolation);
    return std::nullopt;
}

namespace {

// One side's tie to the host: `input` before the GPU work, the output after it.
std::expected<void, std::string> sync_host_side(const gpu::HostResource& r, const PixelBufferDesc& desc,
                                                const gpu::CudaFunctions* cuda, bool input) {
    using Interop = gpu::HostResource::Interop;
    // Runs on the caller's thread for each frame. For host memory there is nothing to do here: the
    // frame run uploads and reads back through the queue instead.
    switch (r.interop()) {
        case Interop::D3D11Shared: {
            // Taken from the current frame's description, not from the set-up's, so a frame that
            // brings another kind of buffer is refused here instead of being read as a Direct3D 11
            // texture.
            const auto* dx = std::get_if<PixelBufferRef::DirectX11>(&desc.data.value);
            if (!dx || !r.d3d11())
                return std::unexpected(fmt::format("The frame's {} is not a shared Direct3D 11 texture", input ? "input" : "output"));
            return r.d3d11()->sync(dx->device_context, dx->texture, input);
        }
        case Interop::CudaExported:
        case Interop::CudaImported:
            // The direction decides the copy: the input goes from the host to the device's twin,
            // the output from the twin back to the host.
            if (input) gpu::cuda_copy_input(cuda, r, desc);
            else gpu::cuda_copy_output(cuda, r, desc);
            break;
        case Interop::None: break;
    }
    return {};
}

}  // namespace

std::expected<void, std::string> sync_input(const gpu::HostResource& input, const PixelBufferDesc& desc,
                                            const gpu::CudaFunctions* cuda) {
    return sync_host_side(input, desc, cuda, true);
}

std::expected<void, std::string> sync_output(const gpu::HostResource& output, const PixelBufferDesc& desc,
                                             const gpu::CudaFunctions* cuda) {
    return sync_host_side(output, desc, cuda, false);
}

// Names the graphics interface beneath the adapter for the import code, which goes by it when it
// chooses how to share. Backends besides Direct3D 12 and Vulkan all count as Other.
gpu::GpuBackend sharing_backend(api::BackendType backend) {
    switch (backend) {
        case api::BackendType::D3D12: return gpu::GpuBackend::Direct3D12;
        case api::BackendType::Vulkan: return gpu::GpuBackend::Vulkan;
        default: return gpu::GpuBackend::Other;
    }
}

// NoAvailableAdapter prints without its message, so a text given with that kind is not seen here.
// Setup is handled after the switch, which also covers a value outside the enumeration.
std::string GpuInitError::debug() const {
    switch (kind) {
        case Kind::RequestDevice: return "RequestDevice(" + message + ")";
        case Kind::ParamCheck: return "ParamCheck(" + message + ")";
        case Kind::NoAvailableAdapter: return "NoAvailableAdapter";
        case Kind::Setup: break;
    }
    return "Setup(" + message + ")";
}

// ---------------------------------------------------------------- the processor

namespace {

// Borrows the characters without copying, so the string must outlive the WebGPU call that gets the
// view.
api::StringView sv(std::string_view s) { return {s.data(), s.size()}; }

// The device as the import of host buffers sees it. Textures of the frame's description are made
// here. This library offers no import that reaches a host object: no Vulkan image is wrapped (no
// WrapVulkanImage export), no outside memory becomes a buffer, the native Direct3D 12 device is out
// of reach, and a Direct3D 11 texture's shared handle would need shared texture memory, which a
// device asked for no optional feature never has. Those imports answer "cannot share".
class WebGpuSharingDevice final : public gpu::SharingDevice {
public:
    // Keeps a reference and a bare handle and owns neither: the processor's state has to hold the
    // device longer than this object.
    WebGpuSharingDevice(const api::Procs& p, api::Device device, gpu::GpuBackend backend)
        : p_(p), device_(device), backend_(backend) {}

    gpu::GpuBackend backend() const override { return backend_; }

    // Makes a texture that the caller owns and gives back through release_texture. A null handle
    // turns into an error; a description the device rejects may also show up only as a reported
    // device error, which the set-up's error count catches.
    std::expected<gpu::GpuTexture, gpu::ImportError> create_texture(const gpu::FrameTexture& desc) override {
        namespace tu = api::texture_usage;
        api::TextureDescriptor d{};
        // An input is written by the queue and read by the shader; an output is drawn into and
        // copied to the staging buffer. WebGPU refuses uses that were not named at creation.
        d.usage = desc.is_input ? (tu::CopyDst | tu::TextureBinding) : (tu::CopySrc | tu::RenderAttachment);
        d.dimension = api::TextureDimension::D2;
        d.size = {desc.width, desc.height, 1};
        // Carries the number over unchanged, so both enumerations must give a format the same
        // value. import_host_buffers makes the opposite conversion.
        d.format = static_cast<api::TextureFormat>(static_cast<std::uint32_t>(desc.format));
        api::Texture t = p_.DeviceCreateTexture(device_, &d);
        if (!t) return std::unexpected(gpu::ImportError{"The WebGPU device made no texture"});
        return t;
    }
    std::expected<gpu::GpuTexture, gpu::ImportError> wrap_vulkan_image(void*, const gpu::FrameTexture&) override {
        return std::unexpected(gpu::ImportError{"This WebGPU library cannot wrap a host Vulkan image", true});
    }
    std::expected<gpu::GpuTexture, gpu::ImportError> open_d3d11_texture(gpu::NativeHandle, const gpu::D3D11TextureDesc&,
                                                                         const gpu::FrameTexture&) override {
        // Both ways end in an error, and the test only picks the text: whether the device lacks
        // the feature or this class does not use it.
        if (!p_.DeviceHasFeature(device_, api::FeatureName::SharedTextureMemoryDXGISharedHandle))
            return std::unexpected(gpu::ImportError{"This WebGPU device has no shared texture memory for DXGI handles", true});
        return std::unexpected(gpu::ImportError{"This WebGPU back end imports no shared texture memory", true});
    }
    std::expected<gpu::GpuBuffer, gpu::ImportError> import_cuda_memory(gpu::NativeHandle, std::uint64_t, std::uint64_t,
                                                                       bool) override {
        return std::unexpected(gpu::ImportError{"This WebGPU device imports no outside memory as a buffer", true});
    }
    std::expected<gpu::SharedDeviceBuffer, gpu::ImportError> create_shared_buffer(std::uint64_t) override {
        return std::unexpected(gpu::ImportError{"This WebGPU device shares no buffer (its Direct3D 12 device is out of reach)", true});
    }
    void release_texture(gpu::GpuTexture texture) noexcept override {
        // Destroys the texture before releasing the reference, so its memory goes at once even if
        // a bind group still refers to it.
        OwnedTexture::release_handle(p_, static_cast<api::Texture>(texture));
    }
    void release_buffer(gpu::GpuBuffer buffer) noexcept override {
        OwnedBuffer::release_handle(p_, static_cast<api::Buffer>(buffer));
    }

private:
    const api::Procs& p_;
    api::Device device_;
    gpu::GpuBackend backend_;
};

// The CUDA functions a buffer's copies need: CUDA is loaded for CUDA buffers only.
const gpu::CudaFunctions* cuda_for(const PixelBufferDesc& desc) {
    return kind_of(desc.data) == BufferKind::CUDABuffer ? gpu::cuda_functions() : nullptr;
}

// What Dawn's callbacks of one device report; lives as long as the device can call back.
struct DeviceEvents {
    // Written from Dawn's callbacks, which may run on another thread than the one that reads, so
    // the count and the flag are atomic and the text has a lock. The count never goes back: code
    // that asks about its own work compares it before and after.
    std::atomic<std::uint64_t> errors{0};
    std::atomic<bool> lost{false};
    std::mutex lock;
    std::string last_error;
};

// Counts a processor among the live devices while it holds one (`shutdown_webgpu` waits for them).
struct LiveDevice {
    // Stays false in a state whose set-up failed before it got a device, so that the destructor
    // does not take away a count that was never added.
    bool counted = false;
    LiveDevice() = default;
    LiveDevice(const LiveDevice&) = delete;
    LiveDevice& operator=(const LiveDevice&) = delete;
    ~LiveDevice() {
        if (counted) live_devices().fetch_sub(1);
    }
    void count() {
        live_devices().fetch_add(1);
        counted = true;
    }
};

}  // namespace

// The members go in the reverse of their order here: the bind group and pipelines first, the host
// buffers' objects before the sharing device that made them, the buffers, the queue and the device
// (whose destruction runs its lost callback here, spontaneous mode, so `events` goes after it), the
// live-device count, and last Dawn's context released from the thread. No ProcessEvents: it would
// tick every device of the instance, also those that other threads use or release at the same
// moment.
struct WgslProcessor::State {
    ThreadContextRelease context_release;
    const api::Procs* p = nullptr;
    api::Instance instance = nullptr;  // lives while any device does (`shutdown_webgpu` waits for them)
    LiveDevice live;
    // An instance exists from the start, so that errors() and last_error() have something to read
    // before open_device puts the device's own in its place.
    std::unique_ptr<DeviceEvents> events = std::make_unique<DeviceEvents>();
    OwnedDevice device;
    OwnedQueue queue;
    WgslPipeline pipeline = WgslPipeline::Render;
    // Made on the buffer path only; on the render path they stay empty and the two host resources
    // below take their place.
    OwnedBuffer input_buffer, output_buffer;
    // The staging buffer receives the finished frame for reading back on both paths.
    OwnedBuffer staging_buffer, matrices_buffer, params_buffer, drawing_buffer, lens_data_buffer;
    // The render path's host buffers as the device's objects (the textures the pass reads and
    // draws); the compute path binds storage buffers of its own.
    std::unique_ptr<WebGpuSharingDevice> sharing;
    gpu::HostResource input_resource, output_resource;
    bool input_host = true, output_host = true;  // the buffers are host memory
    // What another variant's kernel is made from: the processor's parameters (as the key fixes
    // them), scalar and lenses, and the layouts every variant's pipeline shares.
    KernelParams kernel_params;
    // A view is enough, as it refers to the string literals in wgsl_pixel_format.
    std::string_view scalar;
    DistortionModel lens{};
    std::optional<DistortionModel> digital_lens;
    OwnedBindGroupLayout group_layout;
    OwnedPipelineLayout pipeline_layout;
    // One compiled kernel. Only the pipeline of the processor's path is set and the other stays
    // empty; the text is kept for kernel_text.
    struct Variant {
        OwnedRenderPipeline render;
        OwnedComputePipeline compute;
        std::string kernel;
    };
    // Every variant there is (lens blend, input rotation, four background modes) fits: none goes.
    BoundedCache<KernelVariant, Variant, 16> variants;
    KernelVariant current;
    // The pipeline of the current frame's variant, held by `variants`.
    api::RenderPipeline render = nullptr;
    // Borrowed like `render`: the variant kept in `variants` owns the pipeline, and the handle
    // must not be released through this member.
    api::ComputePipeline compute = nullptr;
    OwnedBindGroup bind_group;
    // The sizes the device's buffers were made with. A frame must match the input and output sizes
    // exactly, while matrices and overlay may be smaller.
    std::uint64_t input_size = 0, output_size = 0, matrices_size = 0, drawing_size = 0;
    // On the buffer path the output's own stride, on the render path the stride rounded up to 256.
    std::uint32_t padded_bytes_per_row = 0;
    api::TextureFormat texture_format{};
    PixelType type{};
    float max_pixel_value = 0.0f;  // the frame's (before the u8 scale of this back end)
    std::int32_t bytes_per_pixel = 0;
    std::string adapter_name;

    std::uint64_t errors() const { return events->errors.load(); }
    std::string last_error() const {
        std::lock_guard g(events->lock);
        return events->last_error;
    }

    // Returns a handle that nobody owns yet; the caller wraps it, either in an owner that destroys
    // the buffer or in one that only drops its reference.
    api::Buffer make_buffer(api::Flags usage, std::uint64_t size, bool mapped = false) const {
        api::BufferDescriptor d{};
        d.usage = usage;
        d.size = size;
        d.mappedAtCreation = mapped ? 1 : 0;
        return p->DeviceCreateBuffer(device.get(), &d);
    }
    OwnedBuffer owned_buffer(api::Flags usage, std::uint64_t size) const { return {*p, make_buffer(usage, size)}; }
    api::Texture input_texture() const { return static_cast<api::Texture>(input_resource.texture()); }
    api::Texture output_texture() const { return static_cast<api::Texture>(output_resource.texture()); }
};

namespace {

// Each of the two counters is the number of coming frames whose device is to be destroyed or lost.
// run_frame takes one off per frame, whichever processor runs it.
std::atomic<int> g_destroy_next{0};
std::atomic<int> g_lose_next{0};
using ForceLoss = void (*)(api::Device device, api::DeviceLostReason reason, api::StringView message);
std::atomic<ForceLoss> g_force_loss{nullptr};
// Raised by the lost callback and taken down by the next set-up. The callback only leaves this
// mark because it may run on any thread and at any time, while listing the adapters needs locks.
std::atomic<bool> g_relist{false};
// A sharing backend as a number, or -1 for none, in which case the adapter's real backend counts.
std::atomic<int> g_pretend_backend{-1};

struct DeviceReply {
    api::RequestDeviceStatus status{};
    api::Device device = nullptr;
    std::string message;
};

// `u1` is the DeviceEvents that request_device registered, so it has to live as long as the device
// can report. Creating an invalid object or submitting invalid commands ends up here and not in a
// return value.
void on_uncaptured_device_error(const api::Device*, api::ErrorType type, api::StringView message, void* u1, void*) {
    auto* e = static_cast<DeviceEvents*>(u1);
    const std::string text = view_text(message);
    VX_ERROR(kLogTarget, "Uncaptured device error: {}", text);
    {
        std::lock_guard g(e->lock);
        if (e->last_error.empty()) e->last_error = text;  // the first says most: later ones follow from it
    }
    (void)type;
    // Counted after the text is stored, so whoever sees the higher count also finds a text.
    e->errors.fetch_add(1);
}

void on_device_lost(const api::Device*, api::DeviceLostReason reason, api::StringView message, void* u1, void*) {
    auto* e = static_cast<DeviceEvents*>(u1);
    // Set for every reason, including a wanted destruction: the device is of no more use either
    // way. Only the unexpected reasons below are logged and make the adapters be listed again.
    e->lost.store(true);
    if (reason != api::DeviceLostReason::Destroyed && reason != api::DeviceLostReason::CallbackCancelled &&
        reason != api::DeviceLostReason::FailedCreation) {
        VX_ERROR(kLogTarget, "WebGPU device lost: {}", view_text(message));
        g_relist.store(true);  // the adapter may be gone too: the next set-up lists them again
    }
}

// Asks the adapter for a device with `limits`; the reply carries the failure's text.
DeviceReply request_device(const api::Procs& p, api::Instance inst, api::Adapter adapter, const api::Limits& limits,
                           DeviceEvents& events) {
    // Blocks until the adapter has answered. `limits` and `events` are passed by address; `limits`
    // is needed for the request only, `events` for the device's whole life.
    api::DeviceDescriptor d{};
    d.requiredLimits = &limits;
    // Lets Dawn report the loss from any thread without being polled, which is why the events are
    // atomic or locked.
    d.deviceLostCallbackInfo.mode = api::CallbackMode::AllowSpontaneous;
    d.deviceLostCallbackInfo.callback = on_device_lost;
    d.deviceLostCallbackInfo.userdata1 = &events;
    d.uncapturedErrorCallbackInfo.callback = on_uncaptured_device_error;
    d.uncapturedErrorCallbackInfo.userdata1 = &events;
    DeviceReply reply;
    api::RequestDeviceCallbackInfo cb{};
    // The reply's callback runs inside the wait below, while the local `reply` it writes to still
    // exists.
    cb.mode = api::CallbackMode::WaitAnyOnly;
    cb.callback = [](api::RequestDeviceStatus status, api::Device device, api::StringView message, void* u1, void*) {
        auto* r = static_cast<DeviceReply*>(u1);
        r->status = status;
        r->device = device;
        r->message = view_text(message);
    };
    cb.userdata1 = &reply;
    const api::Future f = p.AdapterRequestDevice(adapter, &d, cb);
    // Without an answer `device` stays null, so open_device treats this as a failure, and the text
    // names no limit, so it is not tried again.
    if (!wait(p, inst, f)) reply.message = "the wait for the device failed";
    return reply;
}

// The minimum size makes WebGPU check the buffer once, when the bind group is made, instead of at
// each dispatch or draw.
api::BindGroupLayoutEntry buffer_entry(std::uint32_t binding, api::Flags stage, api::BufferBindingType type,
                                       std::uint64_t min_size) {
    api::BindGroupLayoutEntry e{};
    e.binding = binding;
    e.visibility = stage;
    e.buffer.type = type;
    e.buffer.minBindingSize = min_size;
    return e;
}

api::BindGroupEntry bind_buffer(std::uint32_t binding, api::Buffer buffer) {
    api::BindGroupEntry e{};
    e.binding = binding;
    e.buffer = buffer;
    return e;
}

// 5 becomes 8, and 8 stays 8. Queue writes to a buffer must be whole multiples of 4 bytes.
std::uint64_t round_up4(std::uint64_t n) { return (n + 3) / 4 * 4; }

// Waits until the work submitted on `queue` so far has finished; false when it did not succeed.
bool submitted_work_done(const api::Procs& p, api::Instance inst, api::Queue queue) {
    bool done = false;
    api::QueueWorkDoneCallbackInfo cb{};
    cb.mode = api::CallbackMode::WaitAnyOnly;
    cb.callback = [](api::QueueWorkDoneStatus status, api::StringView, void* u1, void*) {
        *static_cast<bool*>(u1) = status == api::QueueWorkDoneStatus::Success;
    };
    cb.userdata1 = &done;
    // The order matters: `done` is written by the callback during the wait and may be read only
    // after it. A wait that fails gives false without looking at it.
    return wait(p, inst, p.QueueOnSubmittedWorkDone(queue, cb)) && done;
}

// The render path's pass: one quad over the output texture, cleared first.
void encode_render_pass(const api::Procs& p, const WgslProcessor::State& s, api::CommandEncoder encoder) {
    // A fresh view for each pass, released on return; the recorded commands hold their own
    // references to what they use.
    const OwnedTextureView view{p, p.TextureCreateView(s.output_texture(), nullptr)};
    api::RenderPassColorAttachment colour{};
    colour.view = view.get();
    // The clear spares loading the old contents, and the quad then covers the whole target.
    colour.loadOp = api::LoadOp::Clear;
    colour.storeOp = api::StoreOp::Store;
    colour.clearValue = {0.0, 0.0, 0.0, 1.0};
    api::RenderPassDescriptor rp{};
    rp.colorAttachmentCount = 1;
    rp.colorAttachments = &colour;
    const OwnedRenderPass pass{p, p.CommandEncoderBeginRenderPass(encoder, &rp)};
    p.RenderPassEncoderSetPipeline(pass.get(), s.render);
    p.RenderPassEncoderSetBindGroup(pass.get(), 0, s.bind_group.get(), 0, nullptr);
    // Six vertices A B C C D A drawn as a strip: the triangles are ABC, BCC, CCD and CDA. The
    // middle two have no area, and the outer two together fill the target.
    p.RenderPassEncoderDraw(pass.get(), 6, 1, 0, 0);
    // The pass must be ended before the encoder may record a copy or be finished.
    p.RenderPassEncoderEnd(pass.get());
}

// The compute path's pass over `x` × `y` workgroups.
void encode_compute_pass(const api::Procs& p, const WgslProcessor::State& s, api::CommandEncoder encoder,
                         std::uint32_t x, std::uint32_t y) {
    // Binds the same group for each variant, as their pipelines share one layout. The third count
    // is 1 because the kernel works on a flat grid of pixels.
    const OwnedComputePass pass{p, p.CommandEncoderBeginComputePass(encoder, nullptr)};
    p.ComputePassEncoderSetPipeline(pass.get(), s.compute);
    p.ComputePassEncoderSetBindGroup(pass.get(), 0, s.bind_group.get(), 0, nullptr);
    p.ComputePassEncoderDispatchWorkgroups(pass.get(), x, y, 1);
    p.ComputePassEncoderEnd(pass.get());
}

// Finishes the encoder's commands and submits them on the processor's queue.
void submit(const api::Procs& p, const WgslProcessor::State& s, OwnedCommandEncoder encoder) {
    // Takes the encoder over, since it cannot record any more once finished. Encoder and command
    // buffer are released on return; the queue keeps what it needs until the work is done.
    const OwnedCommandBuffer commands{p, p.CommandEncoderFinish(encoder.get(), nullptr)};
    const api::CommandBuffer submitted = commands.get();
    p.QueueSubmit(s.queue.get(), 1, &submitted);
}

// Compiles the kernel of `params`' variant (the processor's parameters otherwise) and makes its
// pipeline on the processor's layout; it becomes the current one. The error text, and nothing
// kept, when the device made none or reported an error meanwhile.
std::optional<std::string> add_variant(WgslProcessor::State& s, const KernelParams& params) {
    // Called at set-up for the first kernel and by use_variant for later ones. Needs the device,
    // the layouts, the lenses, the scalar and, on the render path, the texture format in the
    // state.
    const api::Procs& p = *s.p;
    const std::uint64_t errors_before = s.errors();
    WgslProcessor::State::Variant v;
    v.kernel = specialise_kernel(params, s.scalar, s.lens, s.digital_lens);
    // Removes the sections of the path that is not used, which leaves one declaration of binding 5
    // and the entry points named below.
    remove_sections(v.kernel, s.pipeline == WgslPipeline::Compute ? SectionKind::Texture : SectionKind::Buffer);
    api::ShaderSourceWGSL wgsl{};
    // Points into v.kernel, which must therefore stay where it is until the module has been
    // created.
    wgsl.code = sv(v.kernel);
    api::ShaderModuleDescriptor md{};
    md.nextInChain = &wgsl.chain;
    const OwnedShaderModule module{p, p.DeviceCreateShaderModule(s.device.get(), &md)};
    if (s.pipeline == WgslPipeline::Compute) {
        api::ComputePipelineDescriptor cd{};
        cd.layout = s.pipeline_layout.get();
        cd.compute.module = module.get();
        cd.compute.entryPoint = sv("undistort_compute");
        v.compute = {p, p.DeviceCreateComputePipeline(s.device.get(), &cd)};
    } else {
        api::ColorTargetState target{};
        target.format = s.texture_format;
        api::FragmentState fs{};
        fs.module = module.get();
        fs.entryPoint = sv("undistort_fragment");
        fs.targetCount = 1;
        fs.targets = &target;
        api::RenderPipelineDescriptor rd{};
        rd.layout = s.pipeline_layout.get();
        rd.vertex.module = module.get();
        rd.vertex.entryPoint = sv("undistort_vertex");
        // The vertex shader's six corners are written as two triangles but cover the target as a
        // strip as well, with two empty triangles between them.
        rd.primitive.topology = api::PrimitiveTopology::TriangleStrip;
        rd.primitive.frontFace = api::FrontFace::CCW;
        rd.primitive.cullMode = api::CullMode::None;
        rd.fragment = &fs;
        v.render = {p, p.DeviceCreateRenderPipeline(s.device.get(), &rd)};
    }
    // A non-null handle is not enough: WebGPU hands out a handle for an invalid pipeline too and
    // reports the error to the device's callback. On this way out `v` releases its pipeline, and
    // the state still points to the previous variant.
    if (s.errors() != errors_before || (!v.render && !v.compute))
        return s.last_error().empty() ? "the device made no pipeline" : s.last_error();
    s.current = kernel_variant(params);
    // The bare handles are read before the move below, which empties the owners in `v`.
    s.render = v.render.get();
    s.compute = v.compute.get();
    s.variants.add(s.current, std::move(v));
    return std::nullopt;
}

// Makes the pipeline of the frame's variant the current one, building it when it is new.
std::optional<std::string> use_variant(WgslProcessor::State& s, const KernelParams& frame) {
    // Does the cheapest thing that serves: nothing when the variant is unchanged, a lookup when it
    // was met before, and a compilation only for a new one. The first frame with a new background
    // mode, for example, takes longer than those after it.
    const KernelVariant wanted = kernel_variant(frame);
    if (s.current == wanted) return std::nullopt;
    if (const auto* v = s.variants.find(wanted)) {
        s.current = wanted;
        s.render = v->render.get();
        s.compute = v->compute.get();
        return std::nullopt;
    }
    // Starts from the set-up's parameters and takes over just the three fields a variant depends
    // on, so that a frame cannot change what the processing key has fixed, such as the flags or
    // the tap count.
    KernelParams k = s.kernel_params;
    k.lens_correction_amount = frame.lens_correction_amount;
    k.input_rotation = frame.input_rotation;
    k.background_mode = frame.background_mode;
    return add_variant(s, k);
}

}  // namespace

// Runs the pass alone on whatever the device's buffers hold from before: nothing is uploaded and
// nothing read back. True when the work finished and no new device error came up.
bool WgslProcessor::run_pass_only() {
    State& s = *state_;
    const api::Procs& p = *s.p;
    ThreadContextRelease release;
    const std::uint64_t errors_before = s.errors();
    OwnedCommandEncoder encoder{p, p.DeviceCreateCommandEncoder(s.device.get(), nullptr)};
    if (s.pipeline == WgslPipeline::Render) {
        encode_render_pass(p, s, encoder.get());
    } else {
        // The path's output has no padding, so its size over its stride gives the rows. With a
        // stride of 30720 bytes and 16 bytes a pixel, 1920 pixels give 240 groups across, and 1080
        // rows give 135 down. The maximum avoids a division by zero.
        const std::uint64_t rows = s.output_size / std::max<std::uint64_t>(s.padded_bytes_per_row, 1);
        encode_compute_pass(p, s, encoder.get(), dispatch_count(s.padded_bytes_per_row / 16), dispatch_count(rows));
    }
    submit(p, s, std::move(encoder));
    return submitted_work_done(p, s.instance, s.queue.get()) && s.errors() == errors_before;
}

void destroy_devices_of_next_frames(int frames) { g_destroy_next.store(frames); }

bool lose_devices_of_next_frames(int frames) {
    // Loads the library first, as the entry point below is looked up in it.
    if (!procs()) return false;
    auto force = reinterpret_cast<ForceLoss>(optional_entry_point("wgpuDeviceForceLoss"));
    if (!force) return false;
    // Stored before the counter, so that a frame which sees the counter raised also finds the
    // function.
    g_force_loss.store(force);
    g_lose_next.store(frames);
    return true;
}

void pretend_sharing_backend(std::optional<gpu::GpuBackend> backend) {
    g_pretend_backend.store(backend ? static_cast<int>(*backend) : -1);
}

WgslProcessor::WgslProcessor(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here, where State is a complete type, as the unique_ptr needs it to destroy one.
WgslProcessor::~WgslProcessor() = default;
WgslPipeline WgslProcessor::pipeline() const { return state_->pipeline; }
std::string_view WgslProcessor::adapter_name() const { return state_->adapter_name; }
// Relies on the current variant being in the cache. add_variant puts it there before a processor
// is handed out, and the cache has room for all 16 variants.
const std::string& WgslProcessor::kernel_text() const { return state_->variants.find(state_->current)->kernel; }
// Stays true once set: neither the error count nor the lost flag is ever reset, so a broken
// processor has to be replaced by a new one.
bool WgslProcessor::broken() const { return state_->errors() != 0 || state_->events->lost.load(); }

// ---- the set-up's steps

namespace {

using Kind = GpuInitError::Kind;
using State = WgslProcessor::State;

std::unexpected<GpuInitError> init_error(Kind kind, std::string message) {
    return std::unexpected(GpuInitError{kind, std::move(message)});
}

// What the frame alone decides, before any device is asked for: its sizes (against no device's
// limits), its lenses, and host memory on the buffer path.
std::expected<void, GpuInitError> check_request(const KernelParams& params, PixelType type, DistortionModel lens,
                                                std::optional<DistortionModel> digital_lens,
                                                const FrameBufferPair& buffers, bool compute) {
    // Stands in for the device's limits, which are not known yet. The undefined value is the
    // largest 64-bit number, so the byte tests cannot fail on it. A frame refused here costs
    // neither loading the library nor opening a device.
    api::Limits unlimited{};
    unlimited.maxTextureDimension2D = 16384;
    unlimited.maxBufferSize = api::kLimitU64Undefined;
    unlimited.maxStorageBufferBindingSize = api::kLimitU64Undefined;
    if (auto why = check_frame(params, buffers, type, compute, unlimited)) return init_error(Kind::ParamCheck, *why);
    // Relies on the order of the enumeration: lens models up to Insta360, digital lenses from
    // GoProSuperview on.
    if (static_cast<unsigned>(lens) > static_cast<unsigned>(DistortionModel::Insta360))
        return init_error(Kind::ParamCheck, "a digital lens is no lens model");
    if (digital_lens && static_cast<unsigned>(*digital_lens) < static_cast<unsigned>(DistortionModel::GoProSuperview))
        return init_error(Kind::ParamCheck, "a lens model is no digital lens");
    if (compute && (buffers.input.cpu() == nullptr || buffers.output.cpu() == nullptr))
        return init_error(Kind::Setup, "the buffer path takes host memory only");
    return {};
}

// The adapter of the set-up, with the list's lock that keeps the list as it is until the set-up
// ends. The instance is taken before the lock: the adapter set-up takes them in that order.
struct ChosenAdapter {
    std::shared_lock<std::shared_mutex> lock;
    const AdapterEntry* entry = nullptr;
};

std::expected<ChosenAdapter, GpuInitError> choose_adapter(const FrameBufferPair& buffers) {
    AdapterList& list = gpu_adapters();
    // The exchange takes the mark down, so of several set-ups after one loss a single one drops
    // the list.
    if (g_relist.exchange(false)) forget_adapters();
    {
        std::size_t length;
        {
            // Held just for reading the length, so that init_gpu_adapter runs without a lock of
            // this function.
            std::shared_lock g(list.lock);
            length = list.entries.size();
        }
        // Also true for an empty list, where index 0 is not below length 0. The result may be
        // dropped, because the index is tested again below under the lock that is kept.
        if (selected_adapter_index().load() >= length) (void)init_gpu_adapter();
    }
    // The list may have changed since its length was read, hence the second test of the index. The
    // lock travels in the result, and `entry` points into the list, so it is valid only as long as
    // that lock is held.
    ChosenAdapter chosen{std::shared_lock(list.lock)};
    // A CUDA frame runs on the adapter of the thread's current CUDA device (0 without CUDA).
    const std::size_t index = kind_of(buffers.input.data) == BufferKind::CUDABuffer
                                  ? static_cast<std::size_t>(std::max(gpu::cuda_current_device(gpu::cuda_functions()), 0))
                                  : selected_adapter_index().load();
    if (index >= list.entries.size()) return init_error(Kind::NoAvailableAdapter, {});
    chosen.entry = &list.entries[index];
    VX_DEBUG(kLogTarget, "Initializing WebGPU adapter {}", index);
    return chosen;
}

// Asks the adapter for a device with the requested limits, lowering a limit the adapter refuses
// (at most four requests); the device, its queue and its events go into `s`, and the device counts
// among the live ones.
std::expected<void, GpuInitError> open_device(State& s, const AdapterEntry& adapter) {
    // Each refusal names one limit, so several rounds may be needed. If 2147483647 bytes for
    // maxBufferSize are refused with 268435456 allowed, the next request asks for 268435456 and
    // leaves the other limits as they were.
    const api::Procs& p = *s.p;
    api::Limits adapter_limits{};
    if (p.AdapterGetLimits(adapter.adapter.get(), &adapter_limits) != api::Status::Success)
        return init_error(Kind::RequestDevice, "the adapter gives no limits");
    api::Limits limits = requested_limits(adapter_limits);
    for (int attempt = 0; attempt < 4; ++attempt) {
        // New for each attempt, so that what a refused request reports is not counted against the
        // device that is granted in the end.
        auto events = std::make_unique<DeviceEvents>();
        const DeviceReply reply = request_device(p, s.instance, adapter.adapter.get(), limits, *events);
        // Both are asked for, since a failed wait leaves the device null.
        if (reply.status == api::RequestDeviceStatus::Success && reply.device) {
            s.device = {p, reply.device};
            // Moving the owner does not move the object, so the address the device's callbacks
            // were given stays right.
            s.events = std::move(events);
            // Counted at once, so that a later failure of the set-up takes the count away again
            // together with the state.
            s.live.count();
            s.queue = {p, p.DeviceGetQueue(s.device.get())};
            return {};
        }
        const auto refused = parse_limit_failure(reply.message);
        // The refusal was not about a limit, and asking again would bring the same answer.
        if (!refused) return init_error(Kind::RequestDevice, reply.message);
        VX_DEBUG(kLogTarget, "Handling a WebGPU limit error: {}", reply.message);
        if (!apply_limit_failure(limits, *refused)) return init_error(Kind::RequestDevice, reply.message);
    }
    return init_error(Kind::NoAvailableAdapter, {});
}

// The sizes of the frame's buffers on the device.
void size_buffers(State& s, const KernelParams& params, const FrameBufferPair& buffers, std::size_t canvas_len,
                  bool compute) {
    // Fills in the sizes that make_buffers, make_layouts and each frame's checks go by, so it has
    // to run before them.
    s.input_size = std::uint64_t(buffers.input.stride) * buffers.input.size.second;
    s.output_size = std::uint64_t(buffers.output.stride) * buffers.output.size.second;
    const bool horizontal = (params.flags & kernel_flags::kHorizontalRs) != 0;
    // 48 bytes are the 12 floats the kernel steps by for each matrix. One matrix per row, or per
    // column with a horizontal shutter: 1080 rows take 51840 bytes. At least one, so that the
    // buffer is never empty.
    s.matrices_size = std::uint64_t(std::max(horizontal ? params.width : params.height, 1)) * 48;
    // At least 16 bytes and a whole number of 4-byte words (the kernel reads it as array<u32>).
    const std::uint64_t drawing = (params.flags & kernel_flags::kDrawOverlay) != 0 ? canvas_len : 16;
    // A canvas of 10 bytes rounds to 12 and then takes the minimum of 16; one of 1001 bytes takes
    // 1004. Without an overlay the buffer is still needed, because the layout has a binding for
    // it.
    s.drawing_size = std::max<std::uint64_t>(16, round_up4(drawing));
    // Copies between buffers need no row alignment, so only the render path pads its rows.
    s.padded_bytes_per_row = compute ? static_cast<std::uint32_t>(buffers.output.stride)
                                     : padded_bytes_per_row(static_cast<std::uint32_t>(buffers.output.stride));
}

// The render path: the host's buffers as the device's objects, the input, then the output.
std::expected<void, GpuInitError> import_host_buffers(State& s, const FrameBufferPair& buffers,
                                                      api::BackendType adapter_backend) {
    const int pretended = g_pretend_backend.load();
    // Made before the resources and kept in the state, as they go back to it when they are
    // released. It needs the open device.
    s.sharing = std::make_unique<WebGpuSharingDevice>(
        *s.p, s.device.get(), pretended >= 0 ? static_cast<gpu::GpuBackend>(pretended) : sharing_backend(adapter_backend));
    const auto texture_format = static_cast<gpu::TextureFormat>(static_cast<std::uint32_t>(s.texture_format));
    for (const bool is_input : {true, false}) {
        const PixelBufferDesc& desc = is_input ? buffers.input : buffers.output;
        // Which way is taken, a new texture for host memory or a shared object, depends on the
        // kind of buffer and on the backend reported above. CUDA is looked up per buffer, so input
        // and output may be of different kinds.
        auto imported = gpu::import_host_resource(*s.sharing, desc, texture_format, is_input,
                                                  gpu::system_d3d11_sharing(), cuda_for(desc));
        if (!imported) return init_error(Kind::Setup, imported.error().message);
        (is_input ? s.input_resource : s.output_resource) = std::move(*imported);
        // A host Vulkan image copied per frame would be wrapped for each frame's copy.
        if (kind_of(desc.data) == BufferKind::Vulkan && desc.copied_per_frame) {
            const auto& vk = std::get<PixelBufferRef::Vulkan>(desc.data.value);
            const gpu::FrameTexture wrap{std::uint32_t(desc.size.first), std::uint32_t(desc.size.second),
                                         texture_format, is_input};
            auto wrapped = s.sharing->wrap_vulkan_image(vk.texture, wrap);
            if (!wrapped) return init_error(Kind::Setup, wrapped.error().message);
            s.sharing->release_texture(*wrapped);
            return init_error(Kind::Setup, "the per-frame copy of a host Vulkan image is not served");
        }
    }
    // The pass reads the input texture and draws into the output texture; buffers beside them
    // (CUDA memory copied to and from a texture) are not served by the frame run.
    if (!s.input_resource.texture() || !s.output_resource.texture() || s.input_resource.buffer() ||
        s.output_resource.buffer())
        return init_error(Kind::Setup, "the render path takes textures only");
    // run_frame compares each frame with these two, because a texture that is a host object's twin
    // is filled and emptied in another way than one for host memory.
    s.input_host = buffers.input.cpu() != nullptr;
    s.output_host = buffers.output.cpu() != nullptr;
    return {};
}

// The buffers the kernel binds and the read-back's of `output_rows` rows. The coefficient table is
// filled at creation and only read; its buffer is handed back, to live on in the bind group.
BufferReference make_buffers(State& s, std::uint64_t output_rows, bool compute) {
    using namespace api::buffer_usage;
    // Needs the sizes from size_buffers. Errors do not show here: the caller compares the device's
    // error count after the later steps.
    const api::Procs& p = *s.p;
    // A buffer of its own, because WebGPU lets a mappable one combine MapRead with CopyDst only,
    // so the kernel's output cannot be mapped directly.
    s.staging_buffer = s.owned_buffer(MapRead | CopyDst, std::uint64_t(s.padded_bytes_per_row) * output_rows);
    s.matrices_buffer = s.owned_buffer(Storage | CopyDst, s.matrices_size);
    s.params_buffer = s.owned_buffer(Uniform | CopyDst, sizeof(KernelParams));
    s.drawing_buffer = s.owned_buffer(Storage | CopyDst, s.drawing_size);
    const auto& table = core::cpu_undistort::coefficient_block();
    // Held by a reference that does not destroy: the caller drops it after the set-up, and
    // destroying the buffer then would make each later submission with the bind group fail. Mapped
    // at creation, it needs no CopyDst and no queue write.
    BufferReference coeffs{p, s.make_buffer(Storage, sizeof(table), true)};
    if (void* m = p.BufferGetMappedRange(coeffs.get(), 0, sizeof(table))) std::memcpy(m, table.data(), sizeof(table));
    // A buffer cannot be used by submitted work while it is mapped.
    p.BufferUnmap(coeffs.get());
    s.lens_data_buffer = s.owned_buffer(Storage | CopyDst, 16);
    if (compute) {
        // The input is filled by queue writes. The output is written by the kernel and copied to
        // the staging buffer, which has the same size here because the buffer path's rows are not
        // padded.
        s.input_buffer = s.owned_buffer(Storage | CopyDst, s.input_size);
        s.output_buffer = s.owned_buffer(Storage | CopySrc, s.output_size);
    }
    return coeffs;
}

// The bind group's layout and the pipeline layout over it, which every variant's pipeline shares.
void make_layouts(State& s, bool compute) {
    // Written out instead of derived from a shader, so that one bind group fits the pipelines of
    // all variants. The numbers and types must match the @binding lines of the template, and the
    // sizes those of the buffers made before.
    const api::Procs& p = *s.p;
    // The render path's bindings are visible to the fragment stage alone: the vertex shader reads
    // none of them.
    const api::Flags stage = compute ? api::shader_stage::Compute : api::shader_stage::Fragment;
    std::vector<api::BindGroupLayoutEntry> layout{
        buffer_entry(0, stage, api::BufferBindingType::Uniform, sizeof(KernelParams)),
        buffer_entry(1, stage, api::BufferBindingType::ReadOnlyStorage, s.matrices_size),
        buffer_entry(2, stage, api::BufferBindingType::ReadOnlyStorage, sizeof(core::cpu_undistort::coefficient_block())),
        buffer_entry(3, stage, api::BufferBindingType::ReadOnlyStorage, 16),
        buffer_entry(4, stage, api::BufferBindingType::ReadOnlyStorage, s.drawing_size),
    };
    if (compute) {
        layout.push_back(buffer_entry(5, stage, api::BufferBindingType::ReadOnlyStorage, s.input_size));
        // The one binding the kernel writes, hence Storage and not ReadOnlyStorage.
        layout.push_back(buffer_entry(6, stage, api::BufferBindingType::Storage, s.output_size));
    } else {
        api::BindGroupLayoutEntry t{};
        t.binding = 5;
        t.visibility = stage;
        // Float32 textures are not filterable here: the kernel reads texels itself (textureLoad).
        t.texture.sampleType = s.scalar == "u32" ? api::TextureSampleType::Uint : api::TextureSampleType::UnfilterableFloat;
        t.texture.viewDimension = api::TextureViewDimension::D2;
        layout.push_back(t);
    }
    api::BindGroupLayoutDescriptor ld{};
    ld.entryCount = layout.size();
    ld.entries = layout.data();
    s.group_layout = {p, p.DeviceCreateBindGroupLayout(s.device.get(), &ld)};
    // A named copy, as the descriptor wants the address of a handle.
    const api::BindGroupLayout group_layout = s.group_layout.get();
    api::PipelineLayoutDescriptor pld{};
    pld.bindGroupLayoutCount = 1;
    pld.bindGroupLayouts = &group_layout;
    s.pipeline_layout = {p, p.DeviceCreatePipelineLayout(s.device.get(), &pld)};
}

// The bind group of the buffers (and, on the render path, a view of the input texture).
void make_bind_group(State& s, api::Buffer coeffs, bool compute) {
    // Made once and used by every frame: later frames change the contents of the buffers and of
    // the input texture, not the objects. It keeps a reference to each of them, among them the
    // coefficient buffer.
    const api::Procs& p = *s.p;
    std::vector<api::BindGroupEntry> entries{bind_buffer(0, s.params_buffer.get()), bind_buffer(1, s.matrices_buffer.get()),
                                             bind_buffer(2, coeffs), bind_buffer(3, s.lens_data_buffer.get()),
                                             bind_buffer(4, s.drawing_buffer.get())};
    OwnedTextureView view;
    if (compute) {
        entries.push_back(bind_buffer(5, s.input_buffer.get()));
        entries.push_back(bind_buffer(6, s.output_buffer.get()));
    } else {
        // The view can go at the end of this function, since the bind group holds its own
        // reference.
        if (s.input_texture()) view = {p, p.TextureCreateView(s.input_texture(), nullptr)};
        api::BindGroupEntry e{};
        e.binding = 5;
        e.textureView = view.get();
        entries.push_back(e);
    }
    api::BindGroupDescriptor bd{};
    bd.layout = s.group_layout.get();
    bd.entryCount = entries.size();
    bd.entries = entries.data();
    s.bind_group = {p, p.DeviceCreateBindGroup(s.device.get(), &bd)};
}

}  // namespace

std::expected<std::unique_ptr<WgslProcessor>, GpuInitError> WgslProcessor::create(
    const KernelParams& frame_params, PixelType type, DistortionModel lens, std::optional<DistortionModel> digital_lens,
    const FrameBufferPair& buffers, std::size_t canvas_len, HostResourceChoice choice) {
    ThreadContextRelease release;
    // Used for the checks and the kernel, while the untouched `frame_params` supply the values
    // that later frames are compared with.
    const KernelParams params = kernel_params_for_backend(frame_params, type, BackendKind::Wgsl);
    const bool compute = choice.buffers;
    // Comes first, so that a frame which can never run is refused before the library is loaded or
    // an adapter chosen.
    if (auto checked = check_request(params, type, lens, digital_lens, buffers, compute); !checked)
        return std::unexpected(checked.error());

    auto loaded = procs();
    if (!loaded) return init_error(Kind::NoAvailableAdapter, loaded.error());
    const api::Procs& p = **loaded;
    const api::Instance inst = instance();
    if (!inst) return init_error(Kind::NoAvailableAdapter, "no WebGPU instance");
    // Keeps the adapter list locked for reading until this function returns, because the entry is
    // used again when the host's buffers are imported.
    auto adapter = choose_adapter(buffers);
    if (!adapter) return std::unexpected(adapter.error());

    auto s = std::make_unique<State>();
    s->p = &p;
    s->instance = inst;
    s->type = type;
    // The frame's own value and not the converted one: run_frame compares it with the parameters
    // as the caller gives them, before their conversion.
    s->max_pixel_value = frame_params.max_pixel_value;
    s->bytes_per_pixel = frame_params.bytes_per_pixel;
    s->adapter_name = adapter_text(*adapter->entry);
    const WgslPixelFormat format = wgsl_pixel_format(type);
    s->texture_format = format.format;
    // The kernel's specialisation: the render path reads a texture, the compute path a buffer.
    s->pipeline = compute ? WgslPipeline::Compute : WgslPipeline::Render;
    s->kernel_params = params;
    s->scalar = format.scalar;
    s->lens = lens;
    s->digital_lens = digital_lens;

    // From here on each early return destroys the state, which gives back whatever was already
    // made.
    if (auto opened = open_device(*s, *adapter->entry); !opened) return std::unexpected(opened.error());
    api::Limits device_limits{};
    p.DeviceGetLimits(s->device.get(), &device_limits);
    // The same checks again, now with what the device grants. A frame 10000 pixels wide passes the
    // first time under the open 16384 and is refused here by a device granted 8192.
    if (auto why = check_frame(params, buffers, type, compute, device_limits)) return init_error(Kind::ParamCheck, *why);
    size_buffers(*s, params, buffers, canvas_len, compute);

    // The textures, buffers, layouts and the bind group made below report their errors to the
    // device only; comparing this count afterwards catches them all at once.
    const std::uint64_t errors_before = s->errors();
    if (!compute) {
        if (auto imported = import_host_buffers(*s, buffers, adapter->entry->backend); !imported)
            return std::unexpected(imported.error());
    }
    // Lives until the end of this function, which is long enough for make_bind_group to take its
    // own reference.
    const BufferReference coeffs = make_buffers(*s, buffers.output.size.second, compute);
    make_layouts(*s, compute);
    // The order is fixed: the pipeline needs the pipeline layout, and the layouts need the sizes.
    if (auto no_pipeline = add_variant(*s, params)) return init_error(Kind::Setup, *no_pipeline);
    make_bind_group(*s, coeffs.get(), compute);
    if (s->errors() != errors_before || !s->bind_group)
        return init_error(Kind::Setup, s->last_error().empty() ? "the device made no pipeline" : s->last_error());
    VX_INFO(kLogTarget, "WebGPU processor on {}, {} path", s->adapter_name, compute ? "compute" : "render");
    return std::unique_ptr<WgslProcessor>(new WgslProcessor(std::move(s)));
}

std::expected<void, std::string> WgslProcessor::process_frame(const FrameBufferPair& b, const FrameTransform& transform,
                                                              std::span<const std::uint8_t> drawing) {
    return run_frame(b, transform, drawing, true);
}

bool WgslProcessor::run_transfers_only(const FrameBufferPair& b, const FrameTransform& transform) {
    // Uploads and reads back as a frame does but leaves the kernel out, so the output gets what
    // the device's output object held before. The overlay buffer is not written either, as the
    // drawing is empty.
    return run_frame(b, transform, {}, false).has_value();
}

std::expected<void, std::string> WgslProcessor::run_frame(const FrameBufferPair& b, const FrameTransform& transform,
                                                          std::span<const std::uint8_t> drawing, bool with_pass) {
    // Checks the frame, uploads, records the pass and the copy, submits, and waits for the result.
    // All checks come before the first upload, so a refused frame leaves the device's contents
    // alone. The staging buffer and the bind group are shared by all frames, so one processor must
    // not run two frames at the same time.
    State& s = *state_;
    const api::Procs& p = *s.p;
    ThreadContextRelease release;
    auto fail = [](std::string text) {
        VX_ERROR(kLogTarget, "{}", text);
        return std::unexpected(std::move(text));
    };
    // The first test keeps ordinary frames from counting down below zero. The second looks at the
    // value before the subtraction, so of two threads that both saw 1 only one destroys its
    // device.
    if (g_destroy_next.load() > 0 && g_destroy_next.fetch_sub(1) > 0) p.DeviceDestroy(s.device.get());
    if (g_lose_next.load() > 0 && g_lose_next.fetch_sub(1) > 0) {
        static constexpr std::string_view kWhy = "lost on purpose by a test";
        g_force_loss.load()(s.device.get(), api::DeviceLostReason::Unknown, api::StringView{kWhy.data(), kWhy.size()});
        (void)submitted_work_done(p, s.instance, s.queue.get());  // lets the lost callback run
    }
    if (s.events->lost.load()) return fail("The WebGPU device is lost");
    // u16 and f16 frames of one size share every buffer size: only these tell them apart.
    if (transform.kernel_params.max_pixel_value != s.max_pixel_value || transform.kernel_params.bytes_per_pixel != s.bytes_per_pixel)
        return fail("The frame's pixel type is not the one this WebGPU processor was made for");
    const std::uint64_t in_size = b.input.size.second * std::uint64_t(b.input.stride);
    const std::uint64_t out_size = b.output.size.second * std::uint64_t(b.output.stride);
    // The sign is tested first, because a negative stride becomes a huge number in the unsigned
    // product. Sizes must be equal, not just fit, since the layouts and copies were made for
    // exactly these.
    if (b.input.stride < 0 || in_size != s.input_size) return fail(size_mismatch(s.input_size, in_size));
    if (b.output.stride < 0 || out_size != s.output_size) return fail(size_mismatch(s.output_size, out_size));
    const auto* in = b.input.cpu();
    const auto* out = b.output.cpu();
    // A frame that switches between host memory and a GPU object would skip an upload or a
    // read-back. The buffer path needs both pointers, as it uses them below without another test.
    if ((in != nullptr) != s.input_host || (out != nullptr) != s.output_host || (s.pipeline == WgslPipeline::Compute && (!in || !out)))
        return fail("The frame's buffers are not of the kinds this WebGPU processor was made for");
    const std::uint64_t matrices = std::uint64_t(transform.matrices.size()) * 48;
    // Fewer matrices than the set-up allowed for are accepted; the kernel takes their number from
    // the frame's parameters.
    if (matrices > s.matrices_size) return fail(size_mismatch(s.matrices_size, matrices));
    if (!drawing.empty() && drawing.size() > s.drawing_size) return fail(size_mismatch(s.drawing_size, drawing.size()));
    if (auto why = use_variant(s, transform.kernel_params)) return fail(fmt::format("The WebGPU kernel of the frame's settings failed: {}", *why));

    // Taken after the variant is in place, so that just this frame's uploads, pass and copies are
    // measured.
    const std::uint64_t errors_before = s.errors();
    const auto [in_w, in_h] = b.input.size;
    const auto [out_w, out_h] = b.output.size;
    // The host's GPU input reaches the device's object before any GPU work.
    if (auto synced = sync_input(s.input_resource, b.input, cuda_for(b.input)); !synced) return fail(synced.error());
    // The queue writes below need no encoder and still come first: WebGPU carries them out before
    // the commands that are submitted after them.
    OwnedCommandEncoder encoder{p, p.DeviceCreateCommandEncoder(s.device.get(), nullptr)};

    if (s.pipeline == WgslPipeline::Render) {
        if (in) {
            api::TexelCopyTextureInfo dst{};
            dst.texture = s.input_texture();
            api::TexelCopyBufferLayout layout{};
            // The host's stride as it is: the multiple of 256 is demanded of copies recorded in an
            // encoder, not of queue writes.
            layout.bytesPerRow = static_cast<std::uint32_t>(b.input.stride);
            const api::Extent3D extent{std::uint32_t(in_w), std::uint32_t(in_h), 1};
            p.QueueWriteTexture(s.queue.get(), &dst, in->data(), in->size(), &layout, &extent);
        }
    } else {
        // Whole 4-byte words: a short last row is padded with zeros.
        if (in->size() % 4 == 0) {
            p.QueueWriteBuffer(s.queue.get(), s.input_buffer.get(), 0, in->data(), in->size());
        } else {
            // The vector starts out as zeros, so 10 bytes are sent as 12 with two zeros at the
            // end. The queue copies the data during the call, so the vector may go right after it.
            std::vector<std::byte> padded(round_up4(in->size()));
            std::memcpy(padded.data(), in->data(), in->size());
            p.QueueWriteBuffer(s.queue.get(), s.input_buffer.get(), 0, padded.data(), padded.size());
        }
    }
    if (matrices) p.QueueWriteBuffer(s.queue.get(), s.matrices_buffer.get(), 0, transform.matrices.data(), matrices);
    // Converted in the same way as at set-up, so the uniform fits the kernel's literals. The three
    // variant fields may differ from the set-up's and have been matched by use_variant.
    const KernelParams params = kernel_params_for_backend(transform.kernel_params, s.type, BackendKind::Wgsl);
    p.QueueWriteBuffer(s.queue.get(), s.params_buffer.get(), 0, &params, sizeof params);
    if (!drawing.empty()) {
        // The rounded length still fits, because the overlay buffer's size is itself a multiple of
        // 4 and not below the drawing's. With an empty drawing nothing is written and the buffer
        // keeps its earlier contents.
        std::vector<std::uint8_t> words(round_up4(drawing.size()), 0);
        std::memcpy(words.data(), drawing.data(), drawing.size());
        p.QueueWriteBuffer(s.queue.get(), s.drawing_buffer.get(), 0, words.data(), words.size());
    }

    if (s.pipeline == WgslPipeline::Render) {
        if (with_pass) encode_render_pass(p, s, encoder.get());

        // Only host memory is read back through the staging buffer; another output stays in its
        // texture. The copy is recorded after the pass, so it takes the new picture.
        if (out) {
            api::TexelCopyTextureInfo src{};
            src.texture = s.output_texture();
            api::TexelCopyBufferInfo dst{};
            dst.buffer = s.staging_buffer.get();
            dst.layout.bytesPerRow = s.padded_bytes_per_row;
            const api::Extent3D extent{std::uint32_t(out_w), std::uint32_t(out_h), 1};
            p.CommandEncoderCopyTextureToBuffer(encoder.get(), &src, &dst, &extent);
        }
    } else {
        // Covers the output's visible size; pixels in the stride's padding are not dispatched
        // beyond the last group.
        if (with_pass) encode_compute_pass(p, s, encoder.get(), dispatch_count(out_w), dispatch_count(out_h));
        p.CommandEncoderCopyBufferToBuffer(encoder.get(), s.output_buffer.get(), 0, s.staging_buffer.get(), 0, s.output_size);
    }
    submit(p, s, std::move(encoder));

    if (!out) {
        // The pass drew into the host's GPU object (or its twin): this frame's work is waited for,
        // then the output reaches the host's object.
        if (!submitted_work_done(p, s.instance, s.queue.get()) || s.errors() != errors_before || s.events->lost.load())
            return fail(fmt::format("The run on WebGPU failed: {}", s.events->lost.load() ? "the device was lost" : s.last_error()));
        // After the wait, so that the host's object is not filled before the drawing has ended.
        if (auto synced = sync_output(s.output_resource, b.output, cuda_for(b.output)); !synced) return fail(synced.error());
        return {};
    }

    // Read-back: the map's completion (which follows the submitted work) is waited for here, and
    // its callback runs on this thread.
    struct MapReply {
        bool arrived = false;
        api::MapAsyncStatus status{};
        std::string message;
    } reply;
    api::BufferMapCallbackInfo cb{};
    cb.mode = api::CallbackMode::WaitAnyOnly;
    cb.callback = [](api::MapAsyncStatus status, api::StringView message, void* u1, void*) {
        auto* r = static_cast<MapReply*>(u1);
        r->arrived = true;
        r->status = status;
        r->message = view_text(message);
    };
    cb.userdata1 = &reply;
    const std::size_t staging = std::size_t(s.padded_bytes_per_row) * out_h;
    // Maps the whole staging buffer, padding included. The request goes in after the submission,
    // so it completes only when the copy into the buffer has.
    const api::Future f = p.BufferMapAsync(s.staging_buffer.get(), api::map_mode::Read, 0, staging, cb);
    // Three ways to fail: the wait itself, a callback that never ran, and a mapping that was
    // refused. Only in the last case is there a text from the library.
    if (!wait(p, s.instance, f) || !reply.arrived || reply.status != api::MapAsyncStatus::Success)
        return fail(fmt::format("The compute run on WebGPU failed: {}", reply.arrived ? reply.message : "no mapping result"));
    const void* mapped = p.BufferGetConstMappedRange(s.staging_buffer.get(), 0, staging);
    // A mapping can succeed although the submission was invalid and never ran; the buffer would
    // then hold an earlier frame, so the error count is compared before anything is copied.
    if (!mapped || s.errors() != errors_before || s.events->lost.load()) {
        // Left mapped, the buffer would make the next frame's submission fail.
        if (mapped) p.BufferUnmap(s.staging_buffer.get());
        return fail(fmt::format("The compute run on WebGPU failed: {}",
                                mapped ? (s.events->lost.load() ? "the device was lost" : s.last_error())
                                       : "the mapping gave no memory"));
    }
    // Leaves out the rows' padding: with rows of 4096 bytes and a stride of 4000, the last 96
    // bytes of each are skipped.
    copy_rows({static_cast<const std::byte*>(mapped), staging}, s.padded_bytes_per_row, *out,
              std::size_t(b.output.stride), out_h);
    // Only after the copy, because the mapped pointer is no longer valid from here on.
    p.BufferUnmap(s.staging_buffer.get());
    return {};
}

}  // namespace vantorix::gpu::webgpu
