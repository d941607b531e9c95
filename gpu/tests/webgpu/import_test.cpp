// The import of a processor's host buffers: the decision table by buffer kind and back end, each
// arm on a fake device (textures, wrapped images, Direct3D 11 checks and twins, and devices that
// cannot share), and what a failed import leaves: nothing.

#include "fakes.hpp"
#include "vantorix/platform/log.hpp"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace {

using namespace vantorix::core;
using namespace vantorix::gpu;
using vantorix::gpu::testing::FakeD3D11;
using vantorix::gpu::testing::FakeDevice;

// Describes a full HD buffer by default, with a stride of 1920 x 4 = 7680 bytes. A caller that
// changes the width must pass a fitting stride too, as 1921 goes with 7684 below.
PixelBufferDesc buffer(PixelBufferRef ref, std::size_t w = 1920, std::size_t h = 1080, std::int64_t stride = 7680) {
    PixelBufferDesc d;
    d.data = std::move(ref);
    d.size = {w, h};
    d.stride = stride;
    return d;
}

// Spells out the expected plan for each combination, so a change to plan_import that alters one
// cell fails with that cell named.
TEST(ImportPlanTable, EveryKindCopyFlagAndBackEnd) {
    using P = ImportPlan;
    using B = GpuBackend;
    using K = BufferKind;
    struct Case {
        K kind;
        bool copied;
        B backend;
        P plan;
    };
    std::vector<Case> cases;
    for (bool copied : {false, true})
        for (B b : {B::Vulkan, B::Direct3D12, B::Other}) {
            cases.push_back({K::Cpu, copied, b, P::NewTexture});
            // These kinds are refused for the buffer's sake on each back end, so the message names
            // the buffer and not the back end.
            for (K k : {K::None, K::OpenCL, K::OpenGL}) cases.push_back({k, copied, b, P::UnsupportedBuffer});
            // The only kind whose plan depends on the copy flag, and only on the Vulkan back end:
            // copied gives a new texture, otherwise the host's image is wrapped.
            cases.push_back({K::Vulkan, copied, b,
                             b != B::Vulkan ? P::UnsupportedBackend : copied ? P::NewTexture : P::WrapHostImage});
            // The third back end still runs the description checks before it refuses, so a wrong
            // size or format is reported first.
            cases.push_back({K::DirectX11, copied, b,
                             b == B::Vulkan       ? P::D3D11ToVulkan
                             : b == B::Direct3D12 ? P::D3D11ToDirect3D12
                                                  : P::D3D11ChecksThenUnsupported});
            // CUDA memory takes opposite routes: the Vulkan plan exports it, the Direct3D 12 plan
            // imports it.
            cases.push_back({K::CUDABuffer, copied, b,
                             b == B::Vulkan       ? P::CudaExported
                             : b == B::Direct3D12 ? P::CudaImported
                                                  : P::UnsupportedBackend});
        }
    // Seven kinds, two copy flags and three back ends make 7 x 2 x 3 = 42; a kind left out of the
    // loops above would show here.
    ASSERT_EQ(cases.size(), 42u);
    for (const Case& c : cases)
        EXPECT_EQ(plan_import(c.kind, c.copied, c.backend), c.plan)
            << "kind " << int(c.kind) << " copied " << c.copied << " backend " << int(c.backend);
}

TEST(ImportHostResource, HostMemoryGetsAFrameTextureOnEveryBackEnd) {
    // Only 64 bytes back a description of 7 x 7684 = 53788, so the test relies on the import not
    // reading pixels; it needs just the size and format.
    std::vector<std::byte> pixels(64);
    for (GpuBackend b : {GpuBackend::Vulkan, GpuBackend::Direct3D12, GpuBackend::Other})
        for (bool input : {true, false}) {
            FakeDevice device(b);
            {
                // The odd width shows that the size is passed on unrounded. The stride is 4 bytes
                // a pixel while RGBA16Uint takes 8, so the frame texture's format is not tied to
                // the host buffer's layout.
                auto r = import_host_resource(device, buffer(PixelBufferRef{PixelBufferRef::Cpu{pixels}}, 1921, 7, 7684),
                                              TextureFormat::RGBA16Uint, input, nullptr, nullptr);
                ASSERT_TRUE(r) << r.error().message;
                EXPECT_EQ(r->interop(), HostResource::Interop::None);
                ASSERT_NE(r->texture(), nullptr);
                EXPECT_EQ(r->buffer(), nullptr);
                const FrameTexture& t = device.textures.at(r->texture());
                EXPECT_EQ(std::tie(t.width, t.height, t.format, t.is_input),
                          std::make_tuple(1921u, 7u, TextureFormat::RGBA16Uint, input));
                // Moving hands the texture over; it is released once.
                HostResource moved = std::move(*r);
                // A move that released the texture would leave 0 here, and one that made a second
                // texture would leave 2.
                EXPECT_EQ(device.live_textures.size(), 1u);
            }
            // The inner block has ended, so the resource is gone while the device it releases into
            // still exists.
            EXPECT_TRUE(device.live_textures.empty());
        }
}

TEST(ImportHostResource, VulkanImagesAreWrappedUnlessCopiedPerFrame) {
    // Only the address matters: the fake stores it and never reads through it.
    int image = 0;
    const PixelBufferRef vk{PixelBufferRef::Vulkan{&image, nullptr, nullptr, nullptr}};
    {
        FakeDevice device(GpuBackend::Vulkan);
        auto wrapped = import_host_resource(device, buffer(vk), TextureFormat::RGBA8Unorm, true, nullptr, nullptr);
        ASSERT_TRUE(wrapped);
        // Comparing the whole list also proves that no texture was created beside the wrapped
        // image.
        EXPECT_EQ(device.calls, std::vector<std::string>{"wrap_vulkan_image"});
        EXPECT_EQ(device.wrapped_image, &image);
        auto desc = buffer(vk);
        // The same image with only this flag changed now takes the path of host memory, which ends
        // in create_texture.
        desc.copied_per_frame = true;
        auto copied = import_host_resource(device, desc, TextureFormat::RGBA8Unorm, true, nullptr, nullptr);
        ASSERT_TRUE(copied);
        EXPECT_EQ(device.calls.back(), "create_texture");
    }
    for (GpuBackend b : {GpuBackend::Direct3D12, GpuBackend::Other}) {
        FakeDevice device(b);
        auto r = import_host_resource(device, buffer(vk), TextureFormat::RGBA8Unorm, true, nullptr, nullptr);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "Unsupported backend!");
        // The refusal comes from the plan, before the device is asked for anything.
        EXPECT_TRUE(device.calls.empty());
    }
}

TEST(ImportHostResource, BuffersNoBackEndTakes) {
    FakeDevice device(GpuBackend::Vulkan);
    struct Case {
        PixelBufferRef ref;
        std::string message;
    };
    // Gives the OpenCL case a queue address that is not null, so the message is checked with a
    // real pointer as well as with 0x0.
    int q = 0;
    const Case cases[] = {
        {PixelBufferRef{}, "Unsupported buffer None"},
        {PixelBufferRef{PixelBufferRef::OpenGL{3, nullptr}}, "Unsupported buffer OpenGL { texture: 3, context: 0x0 }"},
        {PixelBufferRef{PixelBufferRef::OpenCL{nullptr, &q}},
         fmt::format("Unsupported buffer OpenCL {{ texture: 0x0, queue: {:#x} }}", reinterpret_cast<std::uintptr_t>(&q))},
    };
    for (const Case& c : cases) {
        auto r = import_host_resource(device, buffer(c.ref), TextureFormat::RGBA8Unorm, true, nullptr, nullptr);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.message);
    }
    // One device serves all three cases, so this single check covers each of them.
    EXPECT_TRUE(device.calls.empty());
}

// Direct3D 11 textures: the description is checked against the request before the back end is
// looked at; then a shareable texture is opened itself, any other through its twin.
TEST(ImportHostResource, Direct3D11ChecksComeBeforeTheBackEnd) {
    int tex = 0, dev = 0;
    const PixelBufferRef dx{PixelBufferRef::DirectX11{&tex, &dev, nullptr}};
    // Width and DXGI format describe the host texture; requested is what the import is asked for.
    // The height stays at 1080 throughout.
    struct Case {
        const char* what;
        GpuBackend backend;
        std::uint32_t dxgi;
        std::uint32_t width;
        TextureFormat requested;
        std::string error;  // empty: imported
    };
    // The two cases on GpuBackend::Other fix the order of checks: with width 1921 the size error
    // wins, and only a matching texture gets as far as "Unsupported backend!". Of the two typeless
    // formats, 27 is accepted for RGBA8Unorm while 1 is refused outright.
    const Case cases[] = {
        {"bgra texture, rgba asked", GpuBackend::Direct3D12, 87, 1920, TextureFormat::RGBA8Unorm,
         "The texture's format bgra8unorm differs from the requested rgba8unorm"},
        {"bgra texture, bgra asked", GpuBackend::Direct3D12, 87, 1920, TextureFormat::BGRA8Unorm, ""},
        {"one pixel wider, on a back end without Direct3D 11", GpuBackend::Other, 28, 1921, TextureFormat::RGBA8Unorm,
         "The texture's size 1921 x 1080 differs from the buffer's 1920 x 1080"},
        {"matching, on a back end without Direct3D 11", GpuBackend::Other, 28, 1920, TextureFormat::RGBA8Unorm,
         "Unsupported backend!"},
        {"typeless float", GpuBackend::Vulkan, 1, 1920, TextureFormat::RGBA32Float,
         "Unsupported texture format: DXGI_FORMAT(1)"},
        {"typeless 8-bit", GpuBackend::Vulkan, 27, 1920, TextureFormat::RGBA8Unorm, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDevice device(c.backend);
        FakeD3D11 d3d11;
        d3d11.desc.format = c.dxgi;
        d3d11.desc.width = c.width;
        auto r = import_host_resource(device, buffer(dx), c.requested, true, &d3d11, nullptr);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error().message;
            // The fake's textures are not shareable by default, so each success here goes through
            // a twin and needs synchronising.
            EXPECT_EQ(r->interop(), HostResource::Interop::D3D11Shared);
            // The device is told the host's own format but creates its texture in the requested
            // one; for the typeless case these are 27 and RGBA8Unorm.
            EXPECT_EQ(device.opened_host.format, c.dxgi);
            EXPECT_EQ(device.textures.at(r->texture()).format, c.requested);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message, c.error);
            // A failed check must stop the import before the device is called.
            EXPECT_TRUE(device.calls.empty());
        }
        EXPECT_TRUE(d3d11.open_handles.empty());  // the shared handle lives only during the import
    }
}

TEST(ImportHostResource, Direct3D11SharingArms) {
    int tex = 0, dev = 0;
    const PixelBufferRef dx{PixelBufferRef::DirectX11{&tex, &dev, nullptr}};
    {
        // A texture that is shareable itself: no twin, nothing to synchronise.
        FakeDevice device(GpuBackend::Direct3D12);
        FakeD3D11 d3d11;
        // Makes the fake return a handle without a twin.
        d3d11.host_shareable = true;
        auto r = import_host_resource(device, buffer(dx), TextureFormat::RGBA8Unorm, false, &d3d11, nullptr);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->interop(), HostResource::Interop::None);
        EXPECT_EQ(r->d3d11(), nullptr);
        EXPECT_EQ(d3d11.live_twins, 0);
    }
    {
        // A twin is kept with the resource and released with it; its syncs count the fence up.
        FakeDevice device(GpuBackend::Vulkan);
        // Declared outside the inner block because the twin's destructor writes to it when the
        // resource goes.
        FakeD3D11 d3d11;
        {
            auto r = import_host_resource(device, buffer(dx), TextureFormat::RGBA8Unorm, false, &d3d11, nullptr);
            ASSERT_TRUE(r);
            ASSERT_NE(r->d3d11(), nullptr);
            EXPECT_EQ(d3d11.live_twins, 1);
            for (std::uint64_t i = 1; i <= 3; ++i) {
                // The fake ignores the null context; what counts is that the resource hands out
                // the same twin each time, so the fence runs 1, 2, 3.
                ASSERT_TRUE(r->d3d11()->sync(nullptr, &tex, true));
                EXPECT_EQ(r->d3d11()->fence_value(), i);
            }
        }
        EXPECT_EQ(d3d11.live_twins, 0);
        EXPECT_TRUE(device.live_textures.empty());
    }
    // The first three flags set up the failure; cannot_share is the expected mark on the error,
    // which sets a device that lacks the feature apart from an import that merely failed.
    struct Failing {
        const char* what;
        bool missing_device;
        bool fail_share;
        bool device_shares;
        bool cannot_share;
    };
    for (const Failing& f : {Failing{"no device", true, false, true, false},
                             Failing{"twin refused", false, true, true, false},
                             Failing{"device without Direct3D 11 imports", false, false, false, true}}) {
        SCOPED_TRACE(f.what);
        FakeDevice device(GpuBackend::Direct3D12);
        device.shares = f.device_shares;
        FakeD3D11 d3d11;
        d3d11.fail_share = f.fail_share;
        // The fake never looks at its device argument, so in the "no device" case the refusal has
        // to come from the import itself.
        const PixelBufferRef ref{PixelBufferRef::DirectX11{&tex, f.missing_device ? nullptr : &dev, nullptr}};
        auto r = import_host_resource(device, buffer(ref), TextureFormat::RGBA8Unorm, true, &d3d11, nullptr);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().cannot_share, f.cannot_share) << r.error().message;
        // The last case matters most here: the twin and its handle already exist when the device
        // refuses, so the import must undo both. In "twin refused" neither was ever made.
        EXPECT_EQ(d3d11.live_twins, 0);
        EXPECT_TRUE(d3d11.open_handles.empty());
        EXPECT_TRUE(device.live_textures.empty());
    }
}

TEST(ImportHostResource, WithoutDirect3D11EveryBackEndRefusesItsTextures) {
    int tex = 0, dev = 0;
    for (GpuBackend b : {GpuBackend::Vulkan, GpuBackend::Direct3D12, GpuBackend::Other}) {
        FakeDevice device(b);
        // The first null stands where the other tests pass their Direct3D 11 side. Even back ends
        // that could open such a texture must then refuse it and not use the null pointer.
        auto r = import_host_resource(device, buffer(PixelBufferRef{PixelBufferRef::DirectX11{&tex, &dev, nullptr}}),
                                      TextureFormat::RGBA8Unorm, true, nullptr, nullptr);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "Unsupported backend!");
    }
#if !defined(_WIN32)
    EXPECT_EQ(system_d3d11_sharing(), nullptr);
#endif
}

TEST(ImportHostResource, CudaOnAnOtherBackEndTouchesNoCuda) {
    FakeDevice device(GpuBackend::Other);
    // An ordinary int, not CUDA memory, so the import has to refuse by back end before it does
    // anything with the pointer.
    int memory = 0;
    auto r = import_host_resource(device, buffer(PixelBufferRef{PixelBufferRef::CUDABuffer{&memory}}),
                                  TextureFormat::RGBA8Unorm, true, nullptr, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Unsupported backend!");
    EXPECT_TRUE(device.calls.empty());
}

TEST(SharedHandleSecurity, OnlyTheCurrentUser) {
    // A made-up user identifier, so the text can be compared exactly on systems without Windows
    // accounts.
    const std::string sddl = shared_handle_sddl("S-1-5-21-1-2-3-1001");
    // "P" keeps inherited entries out, and the single "A" entry grants all access (GA) to that one
    // identifier. With no other entry, everyone else is denied.
    EXPECT_EQ(sddl, "D:P(A;;GA;;;S-1-5-21-1-2-3-1001)");
    EXPECT_EQ(sddl.find(";WD)"), std::string::npos);  // never Everyone
}

}  // namespace
