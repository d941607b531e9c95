/*
 * Turns a host frame buffer into a texture or buffer of the GPU device, keeps it together with
 * whatever shares its memory with the host, and releases both. The import first picks a route from
 * the buffer's kind, its copy flag and the back end, then runs that route while storing its
 * results in a HostResource, so an early return cleans up through the destructor. On the CUDA
 * routes the resource also records the shared memory's pointer, size and row alignment. The
 * per-frame copies read these to move rows between the host's CUDA buffer and the shared memory,
 * so they must run while the resource is alive.
 */
#include "host_resource.hpp"

#include "vantorix/platform/log.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace vantorix::gpu {

namespace {

constexpr const char* kTarget = "vantorix_core::gpu";
// Several exits of the import return this same text: the plan itself, a missing Direct3D 11 side,
// and the back end that is refused after the checks.
constexpr const char* kUnsupportedBackend = "Unsupported backend!";

#if defined(_WIN32)
// Zero stands for no handle here, so closing a handle that was never filled in does nothing.
constexpr NativeHandle kNoHandle = 0;
bool valid_handle(NativeHandle h) { return h > 0; }
void close_native_handle(NativeHandle h) {
    if (valid_handle(h)) CloseHandle(reinterpret_cast<HANDLE>(h));
}
#else
// Descriptor 0 is a valid one on POSIX, so absence has to be -1. A zero-initialised NativeHandle
// therefore counts as a real descriptor here and must not reach close_native_handle by accident.
constexpr NativeHandle kNoHandle = -1;
bool valid_handle(NativeHandle h) { return h >= 0; }
void close_native_handle(NativeHandle h) {
    if (valid_handle(h)) ::close(static_cast<int>(h));
}
#endif

// Integer division drops the remainder after the value was raised by alignment - 1. With 5000 and
// 256: 5255 / 256 = 20, times 256 = 5120; an exact multiple such as 7680 stays as it is. An
// alignment of 0 or 1 returns the value unchanged, which also avoids dividing by zero. The sum
// must fit in 64 bits.
std::uint64_t round_up(std::uint64_t value, std::uint64_t alignment) {
    if (alignment <= 1) return value;
    return (value + alignment - 1) / alignment * alignment;
}

// A negative stride counts by its magnitude: -7680 and 7680 both give 7680 bytes per row. Sizes
// and copy widths are built from this, so padding inside the stride is copied along with the
// pixels.
std::uint64_t row_bytes(const PixelBufferDesc& desc) {
    return static_cast<std::uint64_t>(desc.stride < 0 ? -desc.stride : desc.stride);
}

// Leaves cannot_share false, so these errors are told apart from a device that lacks the import.
// Errors coming from the device are passed on unchanged instead, to keep the flag it set.
ImportError failure(std::string message) { return ImportError{std::move(message), false}; }

// Logs and carries on: the caller's sequence is not interrupted, which lets cleanup reach its
// later calls after an earlier one failed.
void log_failed(const char* call, cuda::Result r) {
    if (r != 0) VX_ERROR(kTarget, "Call to {} failed: {}", call, cuda_error_name(r));
}

// Prefers the loader's own error; the general text is used when the library did load but no
// function table was handed to the import.
ImportError cuda_unavailable() {
    const auto& loaded = cuda_library();
    return failure(loaded ? std::string("CUDA is not available") : loaded.error());
}

// Gives 0 when the buffer is not a CUDA one, instead of throwing as std::get would.
cuda::DevicePtr host_cuda_pointer(const PixelBufferDesc& desc) {
    const auto* c = std::get_if<PixelBufferRef::CUDABuffer>(&desc.data.value);
    return c ? reinterpret_cast<cuda::DevicePtr>(c->buffer) : 0;
}

FrameTexture frame_texture(const PixelBufferDesc& desc, TextureFormat format, bool is_input) {
    return FrameTexture{static_cast<std::uint32_t>(desc.size.first), static_cast<std::uint32_t>(desc.size.second),
                        format, is_input};
}

}  // namespace

// Pure decision without side effects, so it can be checked without a device. For example, a Vulkan
// image on a Vulkan back end gives NewTexture when it is copied per frame and WrapHostImage when
// it is not; on Direct3D 12 it gives UnsupportedBackend either way, because the back end is tested
// first.
ImportPlan plan_import(BufferKind kind, bool copied_per_frame, GpuBackend backend) {
    switch (kind) {
        case BufferKind::Cpu: return ImportPlan::NewTexture;
        case BufferKind::Vulkan:
            if (backend != GpuBackend::Vulkan) return ImportPlan::UnsupportedBackend;
            return copied_per_frame ? ImportPlan::NewTexture : ImportPlan::WrapHostImage;
        case BufferKind::DirectX11:
            switch (backend) {
                case GpuBackend::Vulkan: return ImportPlan::D3D11ToVulkan;
                case GpuBackend::Direct3D12: return ImportPlan::D3D11ToDirect3D12;
                case GpuBackend::Other: return ImportPlan::D3D11ChecksThenUnsupported;
            }
            // Reached only if the back end holds a value outside its enumeration; it then ends in
            // UnsupportedBuffer below.
            break;
        case BufferKind::CUDABuffer:
            switch (backend) {
                case GpuBackend::Vulkan: return ImportPlan::CudaExported;
                case GpuBackend::Direct3D12: return ImportPlan::CudaImported;
                case GpuBackend::Other: return ImportPlan::UnsupportedBackend;
            }
            break;
        case BufferKind::None:
        case BufferKind::OpenCL:
        case BufferKind::OpenGL: return ImportPlan::UnsupportedBuffer;
    }
    return ImportPlan::UnsupportedBuffer;
}

// The text becomes part of an error message. Doubled braces in the format strings print as single
// ones, and a null pointer prints as 0x0.
std::string debug_form(const PixelBufferRef& ref) {
    auto ptr = [](const void* p) { return fmt::format("{:#x}", reinterpret_cast<std::uintptr_t>(p)); };
    struct Visitor {
        // A local struct cannot capture, so the lambda is handed in by reference; the visitor
        // lives only for the std::visit call, within the lambda's lifetime.
        decltype(ptr)& p;
        std::string operator()(const PixelBufferRef::None&) const { return "None"; }
        std::string operator()(const PixelBufferRef::Cpu& c) const { return fmt::format("Cpu {{ len: {} }}", c.buffer.size()); }
        std::string operator()(const PixelBufferRef::OpenCL& c) const {
            return fmt::format("OpenCL {{ texture: {}, queue: {} }}", p(c.texture), p(c.queue));
        }
        std::string operator()(const PixelBufferRef::DirectX11& c) const {
            return fmt::format("DirectX11 {{ texture: {}, device: {}, device_context: {} }}", p(c.texture), p(c.device),
                               p(c.device_context));
        }
        // The texture is a number here and prints in decimal, unlike the pointers, which print in
        // hexadecimal.
        std::string operator()(const PixelBufferRef::OpenGL& c) const {
            return fmt::format("OpenGL {{ texture: {}, context: {} }}", c.texture, p(c.context));
        }
        std::string operator()(const PixelBufferRef::Vulkan& c) const {
            return fmt::format("Vulkan {{ texture: {}, device: {}, physical_device: {}, instance: {} }}", p(c.texture),
                               p(c.device), p(c.physical_device), p(c.instance));
        }
        std::string operator()(const PixelBufferRef::CUDABuffer& c) const {
            return fmt::format("CUDABuffer {{ buffer: {} }}", p(c.buffer));
        }
    };
    return std::visit(Visitor{ptr}, ref.value);
}

// The flag must match how the memory was made, since the two kinds are undone by different calls.
// In both branches the order matters: the mapping goes first, then what lies under it, the
// external memory object or the reserved address range. The exported branch needs the same aligned
// size that was reserved and mapped.
void free_cuda_interop_buffer(const CudaFunctions* cuda, bool imported, const CudaSharedMemory& memory) {
    if (cuda == nullptr) return;
    if (imported) {
        VX_DEBUG(kTarget, "Freeing CUDA pointer: 0x{:x}", memory.device_ptr);
        log_failed("cuMemFree", cuda->cuMemFree(memory.device_ptr));
        log_failed("cuDestroyExternalMemory", cuda->cuDestroyExternalMemory(memory.external_memory));
    } else {
        VX_DEBUG(kTarget, "Freeing CUDA address: 0x{:x}", memory.device_ptr);
        log_failed("cuMemUnmap", cuda->cuMemUnmap(memory.device_ptr, memory.size));
        log_failed("cuMemAddressFree", cuda->cuMemAddressFree(memory.device_ptr, memory.size));
    }
}

// The member initialisers have already made this object empty, so the release inside the
// assignment finds nothing to free.
HostResource::HostResource(HostResource&& other) noexcept { *this = std::move(other); }

// Frees what this object held before taking over, so nothing leaks. The exchanges leave the source
// with null pointers and Interop::None, so its destructor does not release the same objects again.
// Without the self check, a self-move would release the resource.
HostResource& HostResource::operator=(HostResource&& other) noexcept {
    if (this != &other) {
        release();
        device_ = std::exchange(other.device_, nullptr);
        cuda_ = std::exchange(other.cuda_, nullptr);
        interop_ = std::exchange(other.interop_, Interop::None);
        texture_ = std::exchange(other.texture_, nullptr);
        buffer_ = std::exchange(other.buffer_, nullptr);
        twin_ = std::move(other.twin_);
        cuda_memory_ = std::exchange(other.cuda_memory_, CudaSharedMemory{});
    }
    return *this;
}

// The CUDA memory and the twin go before the texture and buffer made over them. Everything is
// reset afterwards, so a second call, or the destructor after an explicit call, does nothing more.
void HostResource::release() noexcept {
    if (interop_ == Interop::CudaExported || interop_ == Interop::CudaImported)
        free_cuda_interop_buffer(cuda_, interop_ == Interop::CudaImported, cuda_memory_);
    twin_.reset();
    interop_ = Interop::None;
    // A default-constructed or moved-from resource has no device, and there is nothing to hand
    // back.
    if (device_ != nullptr) {
        if (texture_ != nullptr) device_->release_texture(texture_);
        if (buffer_ != nullptr) device_->release_buffer(buffer_);
    }
    texture_ = buffer_ = nullptr;
    cuda_memory_ = {};
}

namespace {

// The CUDA allocation's handle type and the metadata of its exported handle.
#if defined(_WIN32)
constexpr int kExportHandleType = cuda::kHandleWin32;
#else
constexpr int kExportHandleType = cuda::kHandlePosixFileDescriptor;
#endif

}  // namespace

// On success the caller gets the only owner of the imported objects. On each route a created
// object is stored in the result as soon as it exists, so that a later error return releases it;
// new steps should keep to that.
std::expected<HostResource, ImportError> import_host_resource(SharingDevice& device, const PixelBufferDesc& desc,
                                                              TextureFormat format, bool is_input, D3D11Sharing* d3d11,
                                                              const CudaFunctions* cuda) {
    HostResource out;
    // Kept as a raw pointer for the later release, so the device must outlive the resource. The
    // same holds for the CUDA function table.
    out.device_ = &device;
    out.cuda_ = cuda;
    const FrameTexture texture_desc = frame_texture(desc, format, is_input);
    const ImportPlan plan = plan_import(kind_of(desc.data), desc.copied_per_frame, device.backend());
    switch (plan) {
        case ImportPlan::UnsupportedBuffer: return std::unexpected(failure("Unsupported buffer " + debug_form(desc.data)));
        case ImportPlan::UnsupportedBackend: return std::unexpected(failure(kUnsupportedBackend));
        case ImportPlan::NewTexture: {
            auto t = device.create_texture(texture_desc);
            if (!t) return std::unexpected(t.error());
            out.texture_ = *t;
            return out;
        }
        case ImportPlan::WrapHostImage: {
            const auto& vk = std::get<PixelBufferRef::Vulkan>(desc.data.value);
            auto t = device.wrap_vulkan_image(vk.texture, texture_desc);
            if (!t) return std::unexpected(t.error());
            out.texture_ = *t;
            return out;
        }
        case ImportPlan::D3D11ToVulkan:
        case ImportPlan::D3D11ToDirect3D12:
        // The three plans share their checks, so a wrong format or size is reported with its own
        // message even on a back end that would be refused afterwards.
        case ImportPlan::D3D11ChecksThenUnsupported: {
            // Without Direct3D 11 on this system no back end takes its textures.
            if (d3d11 == nullptr) return std::unexpected(failure(kUnsupportedBackend));
            const auto& dx = std::get<PixelBufferRef::DirectX11>(desc.data.value);
            if (dx.device == nullptr || dx.texture == nullptr)
                return std::unexpected(failure("A Direct3D 11 buffer needs both its device and its texture"));
            auto host = d3d11->describe(dx.texture);
            if (!host) return std::unexpected(failure(host.error()));
            // The DXGI number is mapped first because the comparison is made between the
            // abstraction's formats; a number without a mapping ends the import here.
            auto mapped = dxgi_to_texture_format(host->format);
            if (!mapped) return std::unexpected(failure(mapped.error()));
            if (*mapped != format)
                return std::unexpected(failure(fmt::format("The texture's format {} differs from the requested {}",
                                                           texture_format_name(*mapped), texture_format_name(format))));
            // The match must be exact: a 1920 x 1088 texture is refused for a 1920 x 1080 buffer.
            if (host->width != desc.size.first || host->height != desc.size.second)
                return std::unexpected(failure(fmt::format("The texture's size {} x {} differs from the buffer's {} x {}",
                                                           host->width, host->height, desc.size.first, desc.size.second)));
            if (plan == ImportPlan::D3D11ChecksThenUnsupported) return std::unexpected(failure(kUnsupportedBackend));
            auto shared = d3d11->create_shared_texture(dx.device, dx.texture);
            if (!shared) return std::unexpected(failure(shared.error()));
            auto opened = device.open_d3d11_texture(shared->handle, *host, texture_desc);
            // Closed before the result is looked at, so the handle does not leak when opening
            // fails.
            d3d11->close_handle(shared->handle);
            if (!opened) return std::unexpected(opened.error());  // the twin goes with `shared`
            out.texture_ = *opened;
            // Without a twin the host's own texture was shared, so interop_ stays None and d3d11()
            // returns null: there is no second texture to synchronise per frame.
            if (shared->twin) {
                out.twin_ = std::move(shared->twin);
                out.interop_ = HostResource::Interop::D3D11Shared;
            }
            return out;
        }
        case ImportPlan::CudaExported: {
            if (cuda == nullptr) return std::unexpected(cuda_unavailable());
            const std::uint64_t size = row_bytes(desc) * desc.size.second;
            const int cuda_device = cuda_current_device(cuda);
            cuda::AllocationProp prop{};
            prop.type = cuda::kAllocationPinned;
            prop.requestedHandleTypes = kExportHandleType;
            prop.location = {cuda::kLocationDevice, cuda_device};
            // Must be the calling thread's attributes on Windows; elsewhere this is null.
            prop.win32HandleMetaData = shared_handle_security_attributes();
            std::size_t granularity = 0;
            const cuda::Result g = cuda->cuMemGetAllocationGranularity(&granularity, &prop, cuda::kGranularityMinimum);
            log_failed("cuMemGetAllocationGranularity", g);
            // Nothing has been reserved yet and interop_ is still None, so returning here leaves
            // no CUDA memory to free.
            if (granularity == 0)
                return std::unexpected(failure("Call to cuMemGetAllocationGranularity failed: " + cuda_error_name(g)));
            // CUDA reserves and maps whole granules. A stride of 7680 and a height of 1080 need
            // 8294400 bytes; with a granularity of 2097152 this becomes four granules, 8388608
            // bytes.
            const std::uint64_t aligned = round_up(size, granularity);
            CudaSharedMemory& mem = out.cuda_memory_;
            mem.size = aligned;
            // Only the total is rounded up here, not the rows, so they lie exactly one stride
            // apart.
            mem.row_alignment = 1;
            // Set explicitly because the field's default of 0 would be a valid descriptor on
            // POSIX.
            mem.exported_handle = kNoHandle;
            log_failed("cuMemAddressReserve", cuda->cuMemAddressReserve(&mem.device_ptr, aligned, granularity, 0, 0));
            cuda::AllocationHandle allocation = 0;
            log_failed("cuMemCreate", cuda->cuMemCreate(&allocation, aligned, &prop, 0));
#if defined(_WIN32)
            void* exported = nullptr;
            log_failed("cuMemExportToShareableHandle",
                       cuda->cuMemExportToShareableHandle(&exported, allocation, kExportHandleType, 0));
            if (exported != nullptr) mem.exported_handle = reinterpret_cast<NativeHandle>(exported);
#else
            int exported = -1;
            log_failed("cuMemExportToShareableHandle",
                       cuda->cuMemExportToShareableHandle(&exported, allocation, kExportHandleType, 0));
            mem.exported_handle = exported;
#endif
            VX_DEBUG(kTarget, "Creating CUDA memory 0x{:08x} (device {}) | size: {}, aligned size: {}", mem.device_ptr,
                     cuda_device, size, aligned);
            log_failed("cuMemMap", cuda->cuMemMap(mem.device_ptr, aligned, 0, allocation, 0));
            // Drops only the allocation handle; the mapping keeps the memory alive until it is
            // unmapped in free_cuda_interop_buffer. It therefore has to follow the map call.
            log_failed("cuMemRelease", cuda->cuMemRelease(allocation));
            const cuda::AccessDesc access{{cuda::kLocationDevice, cuda_device}, cuda::kAccessReadWrite};
            log_failed("cuMemSetAccess", cuda->cuMemSetAccess(mem.device_ptr, aligned, &access, 1));
            out.interop_ = HostResource::Interop::CudaExported;  // from here a failure frees the CUDA side
            // Both sizes are needed: the import covers the whole aligned allocation, while the
            // buffer spans just the frame's bytes.
            auto buffer = device.import_cuda_memory(mem.exported_handle, aligned, size, is_input);
            // The device does not take over the handle it was given, so it is closed here whether
            // the import worked or not.
            close_native_handle(mem.exported_handle);
            if (!buffer) return std::unexpected(buffer.error());
            out.buffer_ = *buffer;
            return out;
        }
        case ImportPlan::CudaImported: {
            // Here each row is padded, so the frame may need more than stride times height: a
            // stride of 5000 becomes 5120, and 100 rows take 512000 bytes. The row alignment
            // stored below must stay equal to this value, or the copies would place rows at the
            // wrong offsets.
            const std::uint64_t aligned_stride = round_up(row_bytes(desc), 256);
            auto shared = device.create_shared_buffer(aligned_stride * desc.size.second);
            if (!shared) return std::unexpected(shared.error());
            // Stored before the CUDA check so that the return below releases the buffer; the
            // handle is not part of the resource and has to be closed by hand.
            out.buffer_ = shared->buffer;
            if (cuda == nullptr) {
                close_native_handle(shared->handle);
                return std::unexpected(cuda_unavailable());
            }
            CudaSharedMemory& mem = out.cuda_memory_;
            // The device's allocation may be larger than the bytes asked for, and CUDA is told the
            // allocation's size for both the import and the mapping.
            mem.size = shared->allocation_size;
            mem.row_alignment = 256;
            cuda::ExternalMemoryHandleDesc handle_desc{};
#if defined(_WIN32)
            handle_desc.type = cuda::kExternalD3D12Resource;
            handle_desc.handle.win32.handle = reinterpret_cast<void*>(shared->handle);
#else
            handle_desc.type = cuda::kExternalOpaqueFd;
            handle_desc.handle.fd = static_cast<int>(shared->handle);
#endif
            handle_desc.size = shared->allocation_size;
            handle_desc.flags = cuda::kExternalDedicated;
            const cuda::Result imported = cuda->cuImportExternalMemory(&mem.external_memory, &handle_desc);
            log_failed("cuImportExternalMemory", imported);
            cuda::ExternalMemoryBufferDesc buffer_desc{};
            buffer_desc.size = shared->allocation_size;
            log_failed("cuExternalMemoryGetMappedBuffer",
                       cuda->cuExternalMemoryGetMappedBuffer(&mem.device_ptr, mem.external_memory, &buffer_desc));
#if defined(_WIN32)
            close_native_handle(shared->handle);
#else
            // A file descriptor belongs to CUDA once imported.
            if (imported != 0) close_native_handle(shared->handle);
#endif
            out.interop_ = HostResource::Interop::CudaImported;
            // This route ends with both a buffer and a texture, unlike the exported one, which has
            // only a buffer. If the texture fails, the resource frees the CUDA side and the
            // buffer.
            auto t = device.create_texture(texture_desc);
            if (!t) return std::unexpected(t.error());
            out.texture_ = *t;
            return out;
        }
    }
    // Each plan returns from its own case, so this is reached only by a value outside the
    // enumeration.
    return std::unexpected(failure(kUnsupportedBackend));
}

// The shared memory is the destination, so its row alignment comes first and the host's 1 second.
// With a stride of 5000 on the imported route, rows start 5000 bytes apart in the host's buffer
// and 5120 apart in the shared one.
void cuda_copy_input(const CudaFunctions* cuda, const HostResource& resource, const PixelBufferDesc& desc) {
    const CudaSharedMemory* mem = resource.cuda();
    if (mem == nullptr) return;
    cuda_synchronize(cuda);
    cuda_copy_2d(cuda, desc.size.second, row_bytes(desc), mem->device_ptr, host_cuda_pointer(desc), mem->row_alignment, 1);
    // Waits for the copy to finish, so the GPU work that follows reads the new frame.
    cuda_synchronize(cuda);
}

// Mirrors the input copy with source and destination, and their alignments, swapped. Call it after
// the GPU work is done, since it waits only for CUDA's own work.
void cuda_copy_output(const CudaFunctions* cuda, const HostResource& resource, const PixelBufferDesc& desc) {
    const CudaSharedMemory* mem = resource.cuda();
    if (mem == nullptr) return;
    cuda_copy_2d(cuda, desc.size.second, row_bytes(desc), host_cuda_pointer(desc), mem->device_ptr, 1, mem->row_alignment);
    cuda_synchronize(cuda);
}

// The SID is inserted as given, without validation: S-1-5-18 yields D:P(A;;GA;;;S-1-5-18).
std::string shared_handle_sddl(std::string_view user_sid) { return fmt::format("D:P(A;;GA;;;{})", user_sid); }

#if !defined(_WIN32)
void* shared_handle_security_attributes() { return nullptr; }
D3D11Sharing* system_d3d11_sharing() { return nullptr; }
#endif

}  // namespace vantorix::gpu
