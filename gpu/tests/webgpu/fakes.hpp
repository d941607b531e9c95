/*
 * Stands in for the GPU device and the Direct3D 11 side of an import and records what was asked of
 * them. Textures are bare numbers with a stored description, while buffers outside Windows are
 * real shared mappings, so bytes written through one mapping show in another of the same memory. A
 * test sets the switches first, runs the import, then reads the call list and the sets of live
 * objects. The fakes must outlive what the import returns, because releasing a resource calls back
 * into them. On Windows both buffer calls only refuse.
 */
#pragma once
// Fakes for the sharing tests: a GPU device whose imports can be switched off (a device without
// outside-memory imports answers "cannot share"), a Direct3D 11 side, and the controls of the fake
// CUDA driver (built by CMake over host memory, found on the loader's search path).

#include "host_resource.hpp"

#include <map>
#include <set>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace vantorix::gpu::testing {

class FakeDevice final : public SharingDevice {
public:
    explicit FakeDevice(GpuBackend b) : backend_(b) {}
    // Out of line because the buffer mappings need a different body on Windows and elsewhere.
    ~FakeDevice() override;

    GpuBackend backend() const override { return backend_; }

    std::expected<GpuTexture, ImportError> create_texture(const FrameTexture& desc) override {
        // The call is recorded before the failure switch is read, so a refused request still shows
        // in the list.
        calls.push_back("create_texture");
        if (fail_create_texture) return std::unexpected(ImportError{"texture refused"});
        return new_object(desc);
    }
    std::expected<GpuTexture, ImportError> wrap_vulkan_image(void* image, const FrameTexture& desc) override {
        calls.push_back("wrap_vulkan_image");
        wrapped_image = image;
        return new_object(desc);
    }
    std::expected<GpuTexture, ImportError> open_d3d11_texture(NativeHandle handle, const D3D11TextureDesc& host,
                                                              const FrameTexture& desc) override {
        calls.push_back("open_d3d11_texture");
        opened_handle = handle;
        opened_host = host;
        // The handle and host description are stored before this refusal, so a test can inspect
        // them even when the import fails. The second member, true, marks the error as "cannot
        // share", unlike a plain failure such as "texture refused".
        if (!shares) return std::unexpected(ImportError{"this device imports no Direct3D 11 texture", true});
        return new_object(desc);
    }
    std::expected<GpuBuffer, ImportError> import_cuda_memory(NativeHandle handle, std::uint64_t allocation_size,
                                                             std::uint64_t size, bool is_input) override;
    std::expected<SharedDeviceBuffer, ImportError> create_shared_buffer(std::uint64_t size) override;
    void release_texture(GpuTexture t) noexcept override { live_textures.erase(t); }
    void release_buffer(GpuBuffer b) noexcept override;

    GpuBackend backend_;
    bool shares = true;  // false: every import answers "cannot share"
    bool fail_create_texture = false;
    // Creating, wrapping, opening and importing calls in the order they came, refused ones
    // included; releases are not listed. An empty list proves that an import gave up before it
    // reached the device.
    std::vector<std::string> calls;
    // Descriptions stay here after a release, while live_textures drops the id, so the two differ
    // once a texture is gone.
    std::map<GpuTexture, FrameTexture> textures;
    std::set<GpuTexture> live_textures;
    void* wrapped_image = nullptr;
    NativeHandle opened_handle = 0;
    D3D11TextureDesc opened_host;
    // Buffers: the memory the device sees (mapped from the shared handle).
    struct Buffer {
        unsigned char* memory = nullptr;
        // Length of the whole mapping, which munmap needs; for imported CUDA memory it can exceed
        // size, the part the buffer covers.
        std::size_t mapped = 0;
        std::uint64_t size = 0;
        bool is_input = false;
    };
    std::map<GpuBuffer, Buffer> buffers;

private:
    GpuTexture new_object(const FrameTexture& desc) {
        // The id is a counter value cast to a pointer, the first being 0x1001, and must never be
        // dereferenced. Buffers draw from the same counter, so a texture and a buffer of one
        // device never get equal ids.
        auto* t = reinterpret_cast<GpuTexture>(++next_);
        textures[t] = desc;
        live_textures.insert(t);
        return t;
    }
    std::uintptr_t next_ = 0x1000;
};

#if !defined(_WIN32)
inline FakeDevice::~FakeDevice() {
    // Unmaps only what was not released before, since release_buffer takes its entry out of the
    // map.
    for (auto& [b, buffer] : buffers) munmap(buffer.memory, buffer.mapped);
}

inline std::expected<GpuBuffer, ImportError> FakeDevice::import_cuda_memory(NativeHandle handle, std::uint64_t allocation_size,
                                                                            std::uint64_t size, bool is_input) {
    calls.push_back("import_cuda_memory");
    if (!shares) return std::unexpected(ImportError{"this device imports no CUDA memory", true});
    // A real import fails on a handle that is not one.
    if (handle < 0 || fcntl(static_cast<int>(handle), F_GETFD) < 0)
        return std::unexpected(ImportError{"invalid external handle"});
    // Maps the whole allocation rather than just size bytes. MAP_SHARED makes writes visible to
    // the other holder of the memory, and the mapping stays valid after the descriptor is closed,
    // so the fake keeps no copy of the handle.
    void* p = mmap(nullptr, allocation_size, PROT_READ | PROT_WRITE, MAP_SHARED, static_cast<int>(handle), 0);
    if (p == MAP_FAILED) return std::unexpected(ImportError{"mapping refused"});
    auto* b = reinterpret_cast<GpuBuffer>(++next_);
    buffers[b] = Buffer{static_cast<unsigned char*>(p), allocation_size, size, is_input};
    return b;
}

inline std::expected<SharedDeviceBuffer, ImportError> FakeDevice::create_shared_buffer(std::uint64_t size) {
    calls.push_back("create_shared_buffer");
    if (!shares) return std::unexpected(ImportError{"this device shares no buffer", true});
    // Rounds up to the next multiple of 65536: a 1920 x 1080 buffer of 4 bytes a pixel needs
    // 8294400 bytes and gets 127 blocks, 8323072 bytes. An exact multiple stays as it is.
    const std::uint64_t allocation = (size + 65535) / 65536 * 65536;  // a heap's placement granularity
    const int fd = memfd_create("fake-device-buffer", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, off_t(allocation)) != 0) return std::unexpected(ImportError{"no memory"});
    void* p = mmap(nullptr, allocation, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    auto* b = reinterpret_cast<GpuBuffer>(++next_);
    // The recorded size is the rounded allocation, not the size asked for, and the caller gets the
    // same figure.
    buffers[b] = Buffer{static_cast<unsigned char*>(p), allocation, allocation, false};
    // The descriptor goes out to the caller; the device keeps only its own mapping and does not
    // close it.
    return SharedDeviceBuffer{b, fd, allocation};
}

inline void FakeDevice::release_buffer(GpuBuffer b) noexcept {
    auto it = buffers.find(b);
    // An unknown or already released buffer is ignored, so nothing is unmapped twice.
    if (it == buffers.end()) return;
    munmap(it->second.memory, it->second.mapped);
    buffers.erase(it);
}
#else
inline FakeDevice::~FakeDevice() = default;
// Refuses whatever shares says, but still records the call.
inline std::expected<GpuBuffer, ImportError> FakeDevice::import_cuda_memory(NativeHandle, std::uint64_t, std::uint64_t, bool) {
    calls.push_back("import_cuda_memory");
    return std::unexpected(ImportError{"this device imports no CUDA memory", true});
}
inline std::expected<SharedDeviceBuffer, ImportError> FakeDevice::create_shared_buffer(std::uint64_t) {
    calls.push_back("create_shared_buffer");
    return std::unexpected(ImportError{"this device shares no buffer", true});
}
inline void FakeDevice::release_buffer(GpuBuffer b) noexcept { buffers.erase(b); }
#endif

// The Direct3D 11 side: one host texture's description; a host texture marked shareable gives its
// own handle, any other a twin. Handles are numbers; the fake counts those still open.
class FakeD3D11 final : public D3D11Sharing {
public:
    // Counts itself in and out of the owner's live_twins, so a test can see whether a twin leaked.
    // It holds a plain reference, so the FakeD3D11 must outlive each twin.
    class Twin final : public SharedD3D11Texture {
    public:
        explicit Twin(FakeD3D11& owner) : owner_(owner) { ++owner_.live_twins; }
        ~Twin() override { --owner_.live_twins; }
        std::expected<void, std::string> sync(void*, void*, bool) override {
            // Succeeds without looking at its arguments; each sync raises the fence value by one,
            // starting from 0.
            ++value_;
            return {};
        }
        std::uint64_t fence_value() const override { return value_; }

    private:
        FakeD3D11& owner_;
        std::uint64_t value_ = 0;
    };

    std::expected<D3D11TextureDesc, std::string> describe(void*) override { return desc; }
    std::expected<SharedD3D11Handle, std::string> create_shared_texture(void*, void*) override {
        // Fails before a handle is taken, so a refused share leaves open_handles as it was.
        if (fail_share) return std::unexpected(std::string("CreateTexture2D failed: HRESULT 0x80070057"));
        const NativeHandle h = next_handle++;
        open_handles.insert(h);
        // A null twin tells the importer that the handle belongs to the host texture itself.
        if (host_shareable) return SharedD3D11Handle{h, nullptr};
        return SharedD3D11Handle{h, std::make_unique<Twin>(*this)};
    }
    void close_handle(NativeHandle h) override { open_handles.erase(h); }

    // Matches the default size of the import tests' buffer() helper, so a test changes only the
    // field it wants to be wrong.
    D3D11TextureDesc desc{1920, 1080, 1, 1, 28, 1, 0, 0, 0x28, 0, 0};
    bool host_shareable = false;
    bool fail_share = false;
    int live_twins = 0;
    std::set<NativeHandle> open_handles;
    NativeHandle next_handle = 100;
};

#if !defined(_WIN32)
// The fake CUDA driver's and runtime's controls, resolved from the libraries the process loaded.
struct FakeCuda {
    void (*fail)(const char*, int) = nullptr;
    void (*set_granularity)(std::size_t) = nullptr;
    const char* (*calls)() = nullptr;
    int (*last_location)() = nullptr;
    int (*last_handle_types)() = nullptr;
    int (*synchronizations)() = nullptr;
    int (*live)() = nullptr;
    void (*reset)() = nullptr;
    void (*set_device)(int) = nullptr;

    // Checks one symbol from each library: reset comes from the driver and set_device from the
    // runtime. Libraries without these symbols leave the pointers null and this false.
    bool ready() const { return reset != nullptr && set_device != nullptr; }

    static FakeCuda& get() {
        // Resolved once per process and then shared by reference; if cuda_functions() gives null
        // on that first call, the pointers stay null for good.
        static FakeCuda f = [] {
            FakeCuda c;
            const CudaFunctions* cuda = cuda_functions();
            if (cuda == nullptr) return c;
            auto sym = [&](void* lib, const char* name) { return dlsym(lib, name); };
            c.fail = reinterpret_cast<void (*)(const char*, int)>(sym(cuda->driver, "vx_fake_cuda_fail"));
            c.set_granularity = reinterpret_cast<void (*)(std::size_t)>(sym(cuda->driver, "vx_fake_cuda_set_granularity"));
            c.calls = reinterpret_cast<const char* (*)()>(sym(cuda->driver, "vx_fake_cuda_calls"));
            c.last_location = reinterpret_cast<int (*)()>(sym(cuda->driver, "vx_fake_cuda_last_location"));
            c.last_handle_types = reinterpret_cast<int (*)()>(sym(cuda->driver, "vx_fake_cuda_last_handle_types"));
            c.synchronizations = reinterpret_cast<int (*)()>(sym(cuda->driver, "vx_fake_cuda_synchronizations"));
            c.live = reinterpret_cast<int (*)()>(sym(cuda->driver, "vx_fake_cuda_live"));
            c.reset = reinterpret_cast<void (*)()>(sym(cuda->driver, "vx_fake_cuda_reset"));
            c.set_device = reinterpret_cast<void (*)(int)>(sym(cuda->runtime, "vx_fake_cudart_set_device"));
            return c;
        }();
        return f;
    }
};
#endif

}  // namespace vantorix::gpu::testing
