// Host GPU buffers on the WebGPU processor: each frame's tie to the host (the Direct3D 11 twin
// copied before the GPU work on the input and after it on the output, the CUDA copies) on fake
// devices, and on the real device the set-up that imports the input and then the output, where
// every buffer this device cannot take ends the set-up with the import's text, nothing is kept,
// and through `process_pixels` the frame goes on to the next back end.

#include "fakes.hpp"
#include "vantorix/testing/test_host.hpp"
#include "webgpu_fixture.hpp"

#include <vantorix/gpu/webgpu.hpp>
#include <vantorix/platform/log.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace vantorix::gpu::webgpu::test {
namespace {

namespace fakes = gpu::testing;
using gpu::GpuBackend;
using gpu::HostResource;

// A Direct3D 11 side whose twin records every copy (device context, host texture, direction) and
// can be made to fail it.
class RecordingD3D11 final : public gpu::D3D11Sharing {
public:
    // The defaulted comparison lets a test check context, texture and direction in a single step.
    struct Copy {
        void* context;
        void* texture;
        bool to_shared;
        bool operator==(const Copy&) const = default;
    };
    // Keeps a reference to the RecordingD3D11 that made it, so that object must outlive every
    // imported resource holding a twin. The test below declares it first for that reason: locals
    // are destroyed in reverse order.
    class Twin final : public gpu::SharedD3D11Texture {
    public:
        explicit Twin(RecordingD3D11& owner) : owner_(owner) {}
        std::expected<void, std::string> sync(void* context, void* texture, bool to_shared) override {
            // Recorded before the failure is reported, so an attempted copy counts even when it
            // fails. The "copy fails" row relies on this and expects one copy per side.
            owner_.copies.push_back({context, texture, to_shared});
            if (owner_.fail) return std::unexpected(std::string("AcquireSync timed out (HRESULT 0x00000102)"));
            return {};
        }
        // Grows by one with each recorded copy, as a fence value has to rise from one copy to the
        // next.
        std::uint64_t fence_value() const override { return owner_.copies.size(); }

    private:
        RecordingD3D11& owner_;
    };

    std::expected<gpu::D3D11TextureDesc, std::string> describe(void*) override { return desc; }
    // The two outcomes differ in the second member: without a twin the host's texture is shared
    // directly and there is nothing to copy, with one every frame goes through Twin::sync. The
    // handle 7 is a bare number, and close_handle does nothing with it.
    std::expected<gpu::SharedD3D11Handle, std::string> create_shared_texture(void*, void*) override {
        if (shareable) return gpu::SharedD3D11Handle{7, nullptr};
        return gpu::SharedD3D11Handle{7, std::make_unique<Twin>(*this)};
    }
    void close_handle(gpu::NativeHandle) override {}

    // The leading 64 and 16 have to agree with the size that d3d11_buffer gives its buffers.
    gpu::D3D11TextureDesc desc{64, 16, 1, 1, 28, 1, 0, 0, 0x28, 0, 0};
    bool shareable = false;
    bool fail = false;
    std::vector<Copy> copies;
};

// Makes a recognisable pointer out of a number. There is no object behind it, so it can be passed
// on and compared but must not be dereferenced.
void* tag(std::uintptr_t n) { return reinterpret_cast<void*>(n); }

// A 64 x 16 buffer with tight rows, 64 * 4 = 256 bytes. Texture and context are parameters so that
// a test can tell its two sides apart.
PixelBufferDesc d3d11_buffer(void* texture, void* context) {
    PixelBufferDesc d;
    d.data.value = PixelBufferRef::DirectX11{texture, tag(0xD11), context};
    d.size = {64, 16};
    d.stride = 256;
    return d;
}

TEST(HostSync, TheDirect3D11TwinIsFilledBeforeOnTheInputAndCopiedBackAfterOnTheOutput) {
    struct Case {
        const char* name;
        bool shareable, fail;
        // Counts attempts, not successes: a failing twin still has 1, a directly shared texture
        // has 0.
        std::size_t copies;  // per side
    };
    const Case cases[] = {
        {"a twin", false, false, 1},
        {"a twin whose copy fails", false, true, 1},
        {"a host texture shared itself", true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingD3D11 d3d11;
        d3d11.shareable = c.shareable;
        d3d11.fail = c.fail;
        fakes::FakeDevice device(GpuBackend::Direct3D12);
        // The two sides use different contexts and textures, so a copy made with the other side's
        // pointers would not match the expected record.
        const PixelBufferDesc in_desc = d3d11_buffer(tag(0x100), tag(0xC0));
        const PixelBufferDesc out_desc = d3d11_buffer(tag(0x200), tag(0xC1));
        auto in = gpu::import_host_resource(device, in_desc, gpu::TextureFormat::RGBA8Unorm, true, &d3d11, nullptr);
        auto out = gpu::import_host_resource(device, out_desc, gpu::TextureFormat::RGBA8Unorm, false, &d3d11, nullptr);
        ASSERT_TRUE(in && out);
        // The kind of sharing follows from whether a twin was returned: a texture shared itself is
        // not reported as D3D11Shared.
        EXPECT_EQ(in->interop() == HostResource::Interop::D3D11Shared, !c.shareable);

        const auto before = sync_input(*in, in_desc, nullptr);
        // Checked before sync_output runs. The count also includes whatever the two imports did,
        // so this shows that importing copies nothing by itself.
        ASSERT_EQ(d3d11.copies.size(), c.copies);
        if (c.copies) {
            // On the input the copy goes from the host's texture to the shared one (true). The
            // output check below expects the opposite direction, with the output's own context and
            // texture.
            EXPECT_EQ(d3d11.copies.back(), (RecordingD3D11::Copy{tag(0xC0), tag(0x100), true}));
        }
        const auto after = sync_output(*out, out_desc, nullptr);
        ASSERT_EQ(d3d11.copies.size(), 2 * c.copies);
        if (c.copies) {
            EXPECT_EQ(d3d11.copies.back(), (RecordingD3D11::Copy{tag(0xC1), tag(0x200), false}));
        }

        // A failed copy is the frame's error, with the failing call's text.
        EXPECT_EQ(before.has_value(), !c.fail);
        EXPECT_EQ(after.has_value(), !c.fail);
        if (c.fail) {
            EXPECT_EQ(before.error(), "AcquireSync timed out (HRESULT 0x00000102)");
        }
    }
}

// Both the Direct3D 11 side and the CUDA functions are null here. Syncing host memory has to
// succeed without either of them.
TEST(HostSync, HostMemoryHasNothingToSync) {
    fakes::FakeDevice device(GpuBackend::Other);
    std::vector<std::byte> bytes(256 * 16);
    PixelBufferDesc d;
    d.data.value = PixelBufferRef::Cpu{bytes};
    d.size = {64, 16};
    d.stride = 256;
    auto r = gpu::import_host_resource(device, d, gpu::TextureFormat::RGBA8Unorm, true, nullptr, nullptr);
    ASSERT_TRUE(r);
    EXPECT_TRUE(sync_input(*r, d, nullptr));
    EXPECT_TRUE(sync_output(*r, d, nullptr));
}

#if !defined(_WIN32)
PixelBufferDesc cuda_buffer(void* memory, std::size_t w, std::size_t h, std::int64_t stride) {
    PixelBufferDesc d;
    d.data.value = PixelBufferRef::CUDABuffer{memory};
    d.size = {w, h};
    d.stride = stride;
    return d;
}

// The order of the checks matters: getenv may return null, and cuda_functions() is not called
// unless the search path mentions the fake library, so a machine with a real CUDA installation
// does not get it loaded through this check.
bool fake_cuda_on_search_path() {
    const char* path = std::getenv("LD_LIBRARY_PATH");
    return path != nullptr && std::strstr(path, "fake-cuda") != nullptr && gpu::cuda_functions() != nullptr &&
           fakes::FakeCuda::get().ready();
}
#define VX_REQUIRE_FAKE_CUDA() \
    VX_REQUIRE_ORACLE(fake_cuda_on_search_path(), "the fake CUDA library's folder on LD_LIBRARY_PATH (run through ctest)")

// CUDA memory shared with a device (Vulkan: CUDA exports, the device imports): the frame's input
// reaches the shared memory before the GPU work, the shared output the host's buffer after it.
TEST(HostSync, CudaFramesMoveThroughTheSharedMemory) {
    VX_REQUIRE_FAKE_CUDA();
    const gpu::CudaFunctions* cuda = gpu::cuda_functions();
    fakes::FakeCuda::get().reset();
    // A row holds 64 * 4 = 256 bytes of pixels plus 16 bytes of tail, so a copy that assumed tight
    // rows would drift by 16 bytes with every row.
    const std::size_t w = 64, h = 16, stride = 272;  // rows not a multiple of 256
    std::vector<unsigned char> host_in(stride * h), host_out(stride * h, 0);
    // Counts up from 1 and wraps as unsigned char, which makes the first byte 1. The last check of
    // the block relies on that value.
    std::iota(host_in.begin(), host_in.end(), 1);
    {
        // The inner block ends the imports and then the device before the live count is read.
        // Locals go in reverse order, so the resources are released while their device still
        // exists.
        fakes::FakeDevice device(GpuBackend::Vulkan);
        const PixelBufferDesc in_desc = cuda_buffer(host_in.data(), w, h, stride);
        const PixelBufferDesc out_desc = cuda_buffer(host_out.data(), w, h, stride);
        auto in = gpu::import_host_resource(device, in_desc, gpu::TextureFormat::RGBA8Unorm, true, nullptr, cuda);
        auto out = gpu::import_host_resource(device, out_desc, gpu::TextureFormat::RGBA8Unorm, false, nullptr, cuda);
        ASSERT_TRUE(in && out) << (in ? out.error().message : in.error().message);
        // The fake device keeps the memory behind each buffer it imported, looked up by the buffer
        // handle. This is what the GPU would read.
        const auto& seen = device.buffers.at(in->buffer());
        ASSERT_TRUE(sync_input(*in, in_desc, cuda));
        EXPECT_EQ(std::memcmp(seen.memory, host_in.data(), host_in.size()), 0);

        auto& drawn = device.buffers.at(out->buffer());
        // Stands in for the GPU's drawing. The values run from 250 down to 10 and are never 0, so
        // the zero-filled host buffer can be told from the drawn one in every byte.
        for (std::size_t i = 0; i < host_out.size(); ++i) drawn.memory[i] = static_cast<unsigned char>(250 - i % 241);
        // Still all zero: the drawing must not reach the host's buffer before sync_output.
        EXPECT_EQ(std::count(host_out.begin(), host_out.end(), 0), std::ptrdiff_t(host_out.size()));
        ASSERT_TRUE(sync_output(*out, out_desc, cuda));
        // Compares all 272 * 16 bytes, so the 16 bytes at the end of each row have to arrive as
        // well.
        EXPECT_EQ(std::memcmp(host_out.data(), drawn.memory, host_out.size()), 0);
        // Each side goes one way only: the input is not written back, the output not read.
        EXPECT_EQ(host_in[0], 1);
    }
    // Nothing the imports took from CUDA may outlive them.
    EXPECT_EQ(fakes::FakeCuda::get().live(), 0);
}
#endif

TEST(SharingBackend, ByTheAdaptersBackEnd) {
    // Only Direct3D 12 and Vulkan have a sharing path. Direct3D 11 as the adapter's own back end
    // counts as Other too, although the host's Direct3D 11 buffers are a kind of their own
    // elsewhere in these tests.
    const std::pair<api::BackendType, GpuBackend> cases[] = {
        {api::BackendType::D3D12, GpuBackend::Direct3D12}, {api::BackendType::Vulkan, GpuBackend::Vulkan},
        {api::BackendType::OpenGLES, GpuBackend::Other},   {api::BackendType::OpenGL, GpuBackend::Other},
        {api::BackendType::D3D11, GpuBackend::Other},      {api::BackendType::Metal, GpuBackend::Other},
        {api::BackendType::Null, GpuBackend::Other},
    };
    for (const auto& [dawn, sharing] : cases) EXPECT_EQ(sharing_backend(dawn), sharing) << int(dawn);
}

// ---- on the real device

struct BackendPretence {
    explicit BackendPretence(std::optional<GpuBackend> b) { pretend_sharing_backend(b); }
    ~BackendPretence() { pretend_sharing_backend(std::nullopt); }
};

constexpr std::size_t kW = 64, kH = 16, kStride = kW * 4;

TEST(SharingOnDawn, TheSetUpEndsWithTheImportsTextForWhatThisDeviceCannotTake) {
    VX_REQUIRE_WGPU_ADAPTER();
    std::vector<std::byte> in_bytes = make_source(PixelType::RgbaU8, kW, kH, kStride), out_bytes(kStride * kH);
    std::vector<unsigned char> cuda_memory(kStride * kH);
    const Scene scene = make_scene(PixelType::RgbaU8, kW, kH, kStride, kStride, DistortionModel::OpenCVFisheye,
                                   std::nullopt, 2, 0, false, false);
    const FrameBufferPair host = host_buffers(in_bytes, kW, kH, kStride, out_bytes, kStride);
    // Takes the description by value and swaps the memory reference, so size and stride stay those
    // of the host buffer and `host` itself is unchanged for the last check of the test.
    auto with = [](PixelBufferDesc d, PixelBufferRef ref, bool copied = false) {
        d.data = ref;
        d.copied_per_frame = copied;
        return d;
    };
    // These pointers are tags with no object behind them, so the set-up has to refuse such a
    // buffer before anything dereferences it.
    const PixelBufferRef dx{PixelBufferRef::DirectX11{tag(0x100), tag(0xD11), tag(0xC0)}};
    const PixelBufferRef cuda{PixelBufferRef::CUDABuffer{cuda_memory.data()}};
    const PixelBufferRef vk{PixelBufferRef::Vulkan{tag(0x300), tag(0x301), tag(0x302), tag(0x303)}};
    const PixelBufferRef gl{PixelBufferRef::OpenGL{3, nullptr}};
    struct Case {
        const char* name;
        std::optional<GpuBackend> backend;  // none: the adapter's (OpenGL ES here: Other)
        FrameBufferPair buffers;
        bool needs_cuda;
        GpuInitError::Kind kind;
        std::string text;
    };
    // The text shows how far the import got. On the adapter's own back end most buffers stop at
    // "Unsupported backend!"; with a pretended Vulkan or Direct3D 12 device, CUDA memory and
    // Vulkan images get further and fail with a message of their own. Setting copied_per_frame
    // does not change the answer for a Vulkan image.
    const Case cases[] = {
        {"Direct3D 11 input", {}, {with(host.input, dx), host.output}, false, GpuInitError::Kind::Setup,
         "Unsupported backend!"},
        {"Direct3D 11 output", {}, {host.input, with(host.output, dx)}, false, GpuInitError::Kind::Setup,
         "Unsupported backend!"},
        {"Direct3D 11 input, Direct3D 12 device", GpuBackend::Direct3D12, {with(host.input, dx), host.output}, false,
         GpuInitError::Kind::Setup, "Unsupported backend!"},
        {"CUDA input", {}, {with(host.input, cuda), host.output}, false, GpuInitError::Kind::Setup, "Unsupported backend!"},
        {"CUDA output", {}, {host.input, with(host.output, cuda)}, false, GpuInitError::Kind::Setup, "Unsupported backend!"},
        {"CUDA input, Vulkan device", GpuBackend::Vulkan, {with(host.input, cuda), host.output}, true,
         GpuInitError::Kind::Setup, "This WebGPU device imports no outside memory as a buffer"},
        {"CUDA output, Direct3D 12 device", GpuBackend::Direct3D12, {host.input, with(host.output, cuda)}, true,
         GpuInitError::Kind::Setup, "This WebGPU device shares no buffer (its Direct3D 12 device is out of reach)"},
        {"Vulkan image", {}, {with(host.input, vk), host.output}, false, GpuInitError::Kind::Setup, "Unsupported backend!"},
        {"Vulkan image, Vulkan device", GpuBackend::Vulkan, {with(host.input, vk), host.output}, false,
         GpuInitError::Kind::Setup, "This WebGPU library cannot wrap a host Vulkan image"},
        {"Vulkan image copied per frame, Vulkan device", GpuBackend::Vulkan, {with(host.input, vk, true), host.output},
         false, GpuInitError::Kind::Setup, "This WebGPU library cannot wrap a host Vulkan image"},
        {"Vulkan output copied per frame, Vulkan device", GpuBackend::Vulkan, {host.input, with(host.output, vk, true)},
         false, GpuInitError::Kind::Setup, "This WebGPU library cannot wrap a host Vulkan image"},
        {"OpenGL texture", {}, {with(host.input, gl), host.output}, false, GpuInitError::Kind::Setup,
         "Unsupported buffer OpenGL { texture: 3, context: 0x0 }"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
#if !defined(_WIN32)
        // The two CUDA rows with a pretended device need the library, as their import gets
        // further. The CUDA rows on the adapter's own back end expect the general refusal and do
        // not ask for it.
        if (c.needs_cuda) {
            VX_REQUIRE_FAKE_CUDA();
            fakes::FakeCuda::get().reset();
        }
#endif
        // Lives for one round of the loop, so the create call after the loop sees the adapter's
        // own back end again.
        BackendPretence pretence(c.backend);
        const std::size_t live = live_devices().load();
        auto p = WgslProcessor::create(scene.params, PixelType::RgbaU8, DistortionModel::OpenCVFisheye, std::nullopt,
                                       c.buffers, 0);
        ASSERT_FALSE(p.has_value());
        EXPECT_EQ(p.error().kind, c.kind);
        EXPECT_EQ(p.error().message, c.text);
        EXPECT_EQ(live_devices().load(), live);  // the device went with the failed set-up
#if !defined(_WIN32)
        if (c.needs_cuda) {
            EXPECT_EQ(fakes::FakeCuda::get().live(), 0);  // and the CUDA side
        }
#endif
    }
    // Host memory on both sides still makes a processor, on the render path.
    auto p = WgslProcessor::create(scene.params, PixelType::RgbaU8, DistortionModel::OpenCVFisheye, std::nullopt, host, 0);
    ASSERT_TRUE(p.has_value()) << p.error().debug();
    EXPECT_EQ((*p)->pipeline(), WgslPipeline::Render);
}

#if !defined(_WIN32)
// A CUDA frame runs on the adapter of the thread's current CUDA device: device 1 with one adapter
// finds none.
TEST(SharingOnDawn, ACudaFrameTakesTheAdapterOfTheCurrentCudaDevice) {
    VX_REQUIRE_WGPU_ADAPTER();
    VX_REQUIRE_FAKE_CUDA();
    {
        // The lock is held for this check alone and is released before any create call. Exactly
        // one adapter is required, because device 1 must have none to match.
        std::shared_lock g(gpu_adapters().lock);
        ASSERT_EQ(gpu_adapters().entries.size(), 1u);
    }
    std::vector<std::byte> in_bytes(kStride * kH), out_bytes(kStride * kH);
    std::vector<unsigned char> cuda_memory(kStride * kH);
    const Scene scene = make_scene(PixelType::RgbaU8, kW, kH, kStride, kStride, DistortionModel::OpenCVFisheye,
                                   std::nullopt, 2, 0, false, false);
    FrameBufferPair b = host_buffers(in_bytes, kW, kH, kStride, out_bytes, kStride);
    // Only the input is CUDA memory. One such side is enough to tie the frame to the CUDA device's
    // adapter.
    b.input.data.value = PixelBufferRef::CUDABuffer{cuda_memory.data()};
    // Device 1 fails while looking for an adapter. Device 0 finds the one there is and fails
    // later, at the import, which shows that the adapter is chosen before the buffers are
    // imported.
    for (const auto& [device, kind] : {std::pair{1, GpuInitError::Kind::NoAvailableAdapter},
                                       std::pair{0, GpuInitError::Kind::Setup}}) {
        SCOPED_TRACE(device);
        fakes::FakeCuda::get().set_device(device);
        auto p = WgslProcessor::create(scene.params, PixelType::RgbaU8, DistortionModel::OpenCVFisheye, std::nullopt, b, 0);
        ASSERT_FALSE(p.has_value());
        EXPECT_EQ(p.error().kind, kind) << p.error().debug();
    }
    fakes::FakeCuda::get().set_device(0);
}
#endif

// Through `process_pixels` with the arm in the shared set-up: a frame whose buffers this device
// cannot take is not WebGPU's. The CPU warp, next and last, cannot reach a host GPU object either,
// so the frame ends as its clean error and the host's memory stays as it was; host-memory frames
// on the same stabilizer still render through WebGPU.
class SharingThroughProcessPixels : public ::testing::Test {
protected:
    void SetUp() override {
        VX_REQUIRE_WGPU_ADAPTER();
        // The list holds WebGPU's arm alone, so no other arm from this list can take the frame.
        gpu::install_gpu_arms({make_webgpu_arm()});
        // Saved before it is overwritten, so that TearDown can put back the setting it found.
        opencl_was_off_ = gpu::BackendSwitches::opencl_off();
        gpu::BackendSwitches::set_opencl_off(true);  // OpenCL takes Direct3D 11 too: the frame is WebGPU's
        host_.update_compute_params();
        auto s = host_.stab.write();
        // With the cache on, a processor stays with the thread between frames. The live-device
        // check in the test depends on this.
        s->use_thread_cache = true;
        gpu::add_gpu_backend(*s);
    }
    void TearDown() override {
        gpu::BackendSwitches::set_opencl_off(opencl_was_off_);
        // A cached processor would otherwise keep its device alive on this thread after the test
        // has ended.
        gpu::release_thread_caches();
    }
    core::test_host::TestHost host_;
    bool opencl_was_off_ = false;
};

TEST_F(SharingThroughProcessPixels, AFrameThisDeviceCannotTakeGoesOnAndLeavesTheHostsMemory) {
    core::test_host::Frame in(PixelType::RgbaU8, core::test_host::kW, core::test_host::kH), out(PixelType::RgbaU8, core::test_host::kW, core::test_host::kH);
    std::iota(reinterpret_cast<unsigned char*>(in.bytes.data()), reinterpret_cast<unsigned char*>(in.bytes.data()) + in.bytes.size(),
              0);
    // The fill value makes any write visible. In the CUDA cases this is the memory at risk, as the
    // output then no longer refers to `out`.
    std::vector<unsigned char> cuda_memory(out.bytes.size(), 0x33);
    const PixelBufferRef dx{PixelBufferRef::DirectX11{tag(0x100), tag(0xD11), tag(0xC0)}};
    const PixelBufferRef cuda{PixelBufferRef::CUDABuffer{cuda_memory.data()}};
    struct Case {
        const char* name;
        std::optional<GpuBackend> backend;
        bool dx_input, cuda_output;
        std::string logged;
    };
    const Case cases[] = {
        {"Direct3D 11 input", {}, true, false, "Unsupported backend!"},
        {"CUDA output", {}, false, true, "Unsupported backend!"},
        {"CUDA output, Vulkan device", GpuBackend::Vulkan, false, true,
         "This WebGPU device imports no outside memory as a buffer"},
    };
    // Every frame gets a time of its own: 1'000'000 for the first refused frame, 1'000'001 for the
    // host frame after it, then 1'033'333 and so on.
    std::int64_t t = 1'000'000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
#if !defined(_WIN32)
        if (c.backend) {
            VX_REQUIRE_FAKE_CUDA();
            fakes::FakeCuda::get().reset();
        }
#endif
        // Lasts to the end of the round, so the host-memory frame further down is also rendered
        // under the pretended back end.
        BackendPretence pretence(c.backend);
        FrameBufferPair b{in.desc(), out.desc()};
        if (c.dx_input) b.input.data = dx;
        if (c.cuda_output) b.output.data = cuda;
        // Filled again each time, because the host-memory frame of the previous round has drawn
        // into this output.
        std::fill(out.bytes.begin(), out.bytes.end(), std::byte{0x5A});
        const auto out_before = out.bytes;
        const auto cuda_before = cuda_memory;
        // From the second round on this includes the processor that the previous host frame left
        // in the cache. The failed set-up may drop it, so the check below allows the count to fall
        // but not to rise.
        const std::size_t live = live_devices().load();
        // A new sink per round, so a line logged by an earlier case cannot satisfy the check.
        log::CaptureSink log;
        const auto frame = process_pixels(host_, t, b, PixelType::RgbaU8);
        EXPECT_FALSE(frame.has_value()) << frame->backend;
        // The import's text is looked for in the log, since the frame goes on to the CPU warp
        // after WebGPU has refused it.
        EXPECT_TRUE(log.contains("WebGPU error init_backends: Setup(" + c.logged + ")"));
        EXPECT_EQ(out.bytes, out_before);
        EXPECT_EQ(cuda_memory, cuda_before);
        EXPECT_LE(live_devices().load(), live);  // no processor kept for it (a failed set-up empties the cache)
#if !defined(_WIN32)
        if (c.backend) {
            EXPECT_EQ(fakes::FakeCuda::get().live(), 0);
        }
#endif
        // Host memory on the same stabilizer: WebGPU's, as before.
        FrameBufferPair host{in.desc(), out.desc()};
        const auto rendered = process_pixels(host_, t + 1, host, PixelType::RgbaU8);
        ASSERT_TRUE(rendered.has_value());
        // Naming the back end matters here: the CPU warp could render this frame too, so success
        // alone would not show that the stabilizer still uses WebGPU after the refusal.
        EXPECT_EQ(rendered->backend, "WebGPU");
        t += 33'333;
    }
}

}  // namespace
}  // namespace vantorix::gpu::webgpu::test
