#pragma once
// How a WebGPU processor reaches the host's frame buffers: each of its two buffers
// (input and output) becomes a texture or buffer of the abstraction once, when the processor is
// set up (`import_host_resource`), and is kept with what ties it to the host's object in a
// `HostResource`. The abstraction is reached through the narrow `SharingDevice` interface, the
// Direct3D 11 side through `D3D11Sharing`, so the decisions run on fake devices in tests.

#include <vantorix/gpu/cuda.hpp>
#include "texture_format.hpp"
#include <vantorix/core/stabilization/frame_buffers.hpp>
#include <vantorix/gpu/engine_types.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace vantorix::gpu {

enum class GpuBackend : std::uint8_t { Vulkan, Direct3D12, Other };

// A Win32 HANDLE or a POSIX file descriptor, as the system's shareable handles are.
using NativeHandle = std::intptr_t;

// An import's failure. `cannot_share` marks a device that has no way to take outside memory of
// this kind (a WebGPU without the import): the frame then has to take the copy path or
// the next back end, nothing is wrong with the buffers.
struct ImportError {
    std::string message;
    bool cannot_share = false;
};

// What the entry does for a buffer kind on a back end.
enum class ImportPlan : std::uint8_t {
    NewTexture,               // a texture of the frame's description, filled by copies
    WrapHostImage,            // the host's Vulkan image used as the texture
    D3D11ToVulkan,            // checks, a shareable texture, imported into Vulkan
    D3D11ToDirect3D12,        // checks, a shareable texture, opened on Direct3D 12
    D3D11ChecksThenUnsupported,  // the checks run, then "Unsupported backend!"
    CudaExported,             // CUDA allocates and exports, the device imports (Vulkan)
    CudaImported,             // the device allocates and shares, CUDA imports (Direct3D 12)
    UnsupportedBackend,       // "Unsupported backend!"
    UnsupportedBuffer,        // "Unsupported buffer <the buffer>"
};

// The decision table: by the buffer's kind, its copy flag (read for Vulkan images only) and the
// back end.
ImportPlan plan_import(BufferKind kind, bool copied_per_frame, GpuBackend backend);

// The frame texture description: width x height x 1, one mip level, one sample, 2-D, `format`;
// usage copy destination + sampled for an input, copy source + render target for an output.
struct FrameTexture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    TextureFormat format = TextureFormat::Undefined;
    bool is_input = true;
};

// A Direct3D 11 texture's description (D3D11_TEXTURE2D_DESC's fields, in its order).
struct D3D11TextureDesc {
    std::uint32_t width = 0, height = 0, mip_levels = 0, array_size = 0;
    std::uint32_t format = 0;  // DXGI_FORMAT
    std::uint32_t sample_count = 0, sample_quality = 0;
    std::uint32_t usage = 0, bind_flags = 0, cpu_access_flags = 0, misc_flags = 0;
};

// The shareable twin of a host texture (with its keyed mutex, fence and event), made when the
// host's texture cannot be shared itself. Released when destroyed.
class SharedD3D11Texture {
public:
    virtual ~SharedD3D11Texture() = default;
    // The per-frame GPU copy under the keyed mutex: host texture -> twin when `to_shared`, twin ->
    // host texture otherwise, on the frame's device context, then waits for the fence (at most
    // 5000 ms). A keyed mutex not obtained within 500 ms fails the frame; the key is released on
    // every path once taken. Errors carry the failing call and its HRESULT.
    virtual std::expected<void, std::string> sync(void* device_context, void* host_texture, bool to_shared) = 0;
    // The value the fence was last signalled with (0 before the first sync).
    virtual std::uint64_t fence_value() const = 0;
};

// A shared NT handle of a host texture (or of its twin), and the twin when one was made.
struct SharedD3D11Handle {
    NativeHandle handle = 0;
    std::unique_ptr<SharedD3D11Texture> twin;
};

// The Direct3D 11 side of the import (Windows: the host's own device; tests: a fake).
class D3D11Sharing {
public:
    virtual ~D3D11Sharing() = default;
    virtual std::expected<D3D11TextureDesc, std::string> describe(void* texture) = 0;
    // The texture's own shared handle when it has one, else a twin's (see SharedD3D11Texture).
    virtual std::expected<SharedD3D11Handle, std::string> create_shared_texture(void* device, void* texture) = 0;
    virtual void close_handle(NativeHandle handle) = 0;
};

// The Direct3D 11 side of this system: Windows' real one, null elsewhere (a Direct3D 11 buffer is
// then "Unsupported backend!"). Lives as long as the process.
D3D11Sharing* system_d3d11_sharing();

using GpuTexture = void*;
using GpuBuffer = void*;

// A Direct3D 12 buffer resource made shareable on the device: the abstraction's buffer over it,
// its shared handle (the caller closes it) and its allocation size.
struct SharedDeviceBuffer {
    GpuBuffer buffer = nullptr;
    NativeHandle handle = 0;
    std::uint64_t allocation_size = 0;
};

// What the import needs of WebGPU's device. Each import answers an ImportError with
// `cannot_share` when the device has no such import. Handles passed in stay the caller's: a
// device that must own one (a Vulkan import of a file descriptor) duplicates it.
class SharingDevice {
public:
    virtual ~SharingDevice() = default;
    virtual GpuBackend backend() const = 0;
    virtual std::expected<GpuTexture, ImportError> create_texture(const FrameTexture& desc) = 0;
    // The host's Vulkan image as a texture; the host keeps it.
    virtual std::expected<GpuTexture, ImportError> wrap_vulkan_image(void* image, const FrameTexture& desc) = 0;
    // A Direct3D 11 texture's shared NT handle opened on the device (Direct3D 12: the resource;
    // Vulkan: memory of the handle's texture under an image of `host`'s extent, owned by the
    // returned texture).
    virtual std::expected<GpuTexture, ImportError> open_d3d11_texture(NativeHandle handle, const D3D11TextureDesc& host,
                                                                      const FrameTexture& desc) = 0;
    // CUDA memory exported as `handle` (allocation_size bytes), imported as a storage buffer of
    // `size` bytes (usage storage + copy source for an input, storage + copy destination for an
    // output); the buffer owns the imported memory.
    virtual std::expected<GpuBuffer, ImportError> import_cuda_memory(NativeHandle handle, std::uint64_t allocation_size,
                                                                     std::uint64_t size, bool is_input) = 0;
    // A buffer of `size` bytes that the device shares (Direct3D 12).
    virtual std::expected<SharedDeviceBuffer, ImportError> create_shared_buffer(std::uint64_t size) = 0;
    virtual void release_texture(GpuTexture texture) noexcept = 0;
    virtual void release_buffer(GpuBuffer buffer) noexcept = 0;
};

// The CUDA side of a buffer shared with the device.
struct CudaSharedMemory {
    cuda::ExternalMemory external_memory = nullptr;  // imported memory only
    cuda::DevicePtr device_ptr = 0;
    NativeHandle exported_handle = 0;  // exported memory only; closed after the import
    std::uint64_t size = 0;            // reserved and mapped (exported) or allocation (imported) size
    std::uint32_t row_alignment = 1;   // rows lie at the stride rounded up to this
};

// Frees the CUDA side: imported memory is freed and its external memory destroyed, exported
// memory unmapped and its address range freed, each failing call logged and the next one made.
// Does nothing without CUDA.
void free_cuda_interop_buffer(const CudaFunctions* cuda, bool imported, const CudaSharedMemory& memory);

// One of a processor's two host buffers as the abstraction sees it. Move-only; releases, in this
// order, what ties it to the host (the twin with its fence and event, or the CUDA memory), its
// texture, its buffer.
class HostResource {
public:
    enum class Interop : std::uint8_t { None, D3D11Shared, CudaExported, CudaImported };

    HostResource() = default;
    HostResource(HostResource&& other) noexcept;
    HostResource& operator=(HostResource&& other) noexcept;
    HostResource(const HostResource&) = delete;
    HostResource& operator=(const HostResource&) = delete;
    ~HostResource() { release(); }

    Interop interop() const { return interop_; }
    GpuTexture texture() const { return texture_; }  // null on the CUDA path of Vulkan
    GpuBuffer buffer() const { return buffer_; }     // the CUDA paths only
    SharedD3D11Texture* d3d11() const { return twin_.get(); }
    const CudaSharedMemory* cuda() const {
        return interop_ == Interop::CudaExported || interop_ == Interop::CudaImported ? &cuda_memory_ : nullptr;
    }
    void release() noexcept;

private:
    friend std::expected<HostResource, ImportError> import_host_resource(SharingDevice&, const PixelBufferDesc&,
                                                                          TextureFormat, bool, D3D11Sharing*,
                                                                          const CudaFunctions*);
    SharingDevice* device_ = nullptr;
    const CudaFunctions* cuda_ = nullptr;
    Interop interop_ = Interop::None;
    GpuTexture texture_ = nullptr;
    GpuBuffer buffer_ = nullptr;
    std::unique_ptr<SharedD3D11Texture> twin_;
    CudaSharedMemory cuda_memory_;
};

// Turns one of the frame's buffers into the device's object, by `plan_import`. `format` is the
// processor's texture format, `is_input` true for the source. `d3d11` and `cuda` default to the
// system's. Errors: "Unsupported backend!", "Unsupported buffer <the buffer>", a Direct3D 11
// texture without device or texture, its format outside the map, a format or size unlike the
// request ("… <texture's> differs from <requested>"), the device's import failures, the CUDA
// loader's error. Nothing of a failed import is left: what it made is released.
std::expected<HostResource, ImportError> import_host_resource(SharingDevice& device, const PixelBufferDesc& desc,
                                                              TextureFormat format, bool is_input,
                                                              D3D11Sharing* d3d11 = system_d3d11_sharing(),
                                                              const CudaFunctions* cuda = cuda_functions());

// The per-frame CUDA copies of a buffer shared with the device: the host's CUDA input into the
// shared memory before the GPU work (synchronised before and after), and the shared output back
// into the host's CUDA buffer after it. Rows of |stride| bytes; failures are logged, never
// fatal. Do nothing for other resources.
void cuda_copy_input(const CudaFunctions* cuda, const HostResource& resource, const PixelBufferDesc& desc);
void cuda_copy_output(const CudaFunctions* cuda, const HostResource& resource, const PixelBufferDesc& desc);

// The security descriptor, in SDDL, that exported CUDA memory handles get: generic access for the
// one user `user_sid` names (the current user), nobody else, inheritance blocked.
std::string shared_handle_sddl(std::string_view user_sid);

// The calling thread's OBJECT_ATTRIBUTES for exported handles (Windows; built once per thread
// from the current user's SID). Null elsewhere, and after the building failed (logged once).
void* shared_handle_security_attributes();

// The debug form of a buffer reference, as the error of an unsupported buffer shows it:
// "None", "Cpu { len: 64 }", "OpenGL { texture: 3, context: 0x0 }", …
std::string debug_form(const PixelBufferRef& ref);

}  // namespace vantorix::gpu
