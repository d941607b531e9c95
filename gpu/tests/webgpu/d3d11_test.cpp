// The Direct3D 11 side on Windows: our own method slots and interface identifiers against the
// MinGW-w64 toolchain's declarations (nobody here wrote them; they are only read by this test),
// the security of exported handles, and the sharing on whatever device the system's Direct3D 11
// offers (under a headless Wine: none, and the test says so).

#if defined(_WIN32)

#define CINTERFACE
#define INITGUID
#include <windows.h>
#include <d3d11_4.h>
#include <dxgi1_2.h>
#include <sddl.h>

#include "d3d11_declarations.hpp"
#include "host_resource.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>

namespace {

namespace d3d = vantorix::gpu::d3d;
using namespace vantorix::gpu;

constexpr std::size_t slot_of(std::size_t offset) { return offset / sizeof(void*); }

TEST(D3D11Declarations, MethodSlotsAndIdentifiersMatchTheToolchain) {
    EXPECT_EQ(d3d::slot::kTexture2DGetDesc, slot_of(offsetof(ID3D11Texture2DVtbl, GetDesc)));
    EXPECT_EQ(d3d::slot::kDeviceCreateTexture2D, slot_of(offsetof(ID3D11DeviceVtbl, CreateTexture2D)));
    EXPECT_EQ(d3d::slot::kDevice5CreateFence, slot_of(offsetof(ID3D11Device5Vtbl, CreateFence)));
    EXPECT_EQ(d3d::slot::kResource1CreateSharedHandle, slot_of(offsetof(IDXGIResource1Vtbl, CreateSharedHandle)));
    EXPECT_EQ(d3d::slot::kKeyedMutexAcquireSync, slot_of(offsetof(IDXGIKeyedMutexVtbl, AcquireSync)));
    EXPECT_EQ(d3d::slot::kKeyedMutexReleaseSync, slot_of(offsetof(IDXGIKeyedMutexVtbl, ReleaseSync)));
    EXPECT_EQ(d3d::slot::kContextCopyResource, slot_of(offsetof(ID3D11DeviceContextVtbl, CopyResource)));
    EXPECT_EQ(d3d::slot::kContext4Signal, slot_of(offsetof(ID3D11DeviceContext4Vtbl, Signal)));
    EXPECT_EQ(d3d::slot::kFenceSetEventOnCompletion, slot_of(offsetof(ID3D11FenceVtbl, SetEventOnCompletion)));
    EXPECT_EQ(d3d::slot::kRelease, slot_of(offsetof(IUnknownVtbl, Release)));
    EXPECT_TRUE(IsEqualGUID(d3d::kIidTexture2D, IID_ID3D11Texture2D));
    EXPECT_TRUE(IsEqualGUID(d3d::kIidDxgiResource1, IID_IDXGIResource1));
    EXPECT_TRUE(IsEqualGUID(d3d::kIidKeyedMutex, IID_IDXGIKeyedMutex));
    EXPECT_TRUE(IsEqualGUID(d3d::kIidDevice5, IID_ID3D11Device5));
    EXPECT_TRUE(IsEqualGUID(d3d::kIidContext4, IID_ID3D11DeviceContext4));
    EXPECT_TRUE(IsEqualGUID(d3d::kIidFence, IID_ID3D11Fence));
    EXPECT_EQ(sizeof(d3d::Texture2DDesc), sizeof(D3D11_TEXTURE2D_DESC));
    EXPECT_EQ(offsetof(d3d::Texture2DDesc, MiscFlags), offsetof(D3D11_TEXTURE2D_DESC, MiscFlags));
    EXPECT_EQ(d3d::kMiscSharedKeyedMutex | d3d::kMiscSharedNtHandle,
              UINT(D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX | D3D11_RESOURCE_MISC_SHARED_NTHANDLE));
    EXPECT_EQ(d3d::kSharedResourceRead | d3d::kSharedResourceWrite, 0x80000001u);
}

// Exported handles carry a descriptor that lets the current user in and nobody else.
TEST(D3D11Sharing, ExportedHandlesAreTheCurrentUsersOnly) {
    const auto* a = static_cast<const d3d::ObjectAttributes*>(shared_handle_security_attributes());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Length, 48u);
    EXPECT_EQ(a, shared_handle_security_attributes());  // built once for the thread
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(a->SecurityDescriptor, &present, &dacl, &defaulted));
    ASSERT_TRUE(present);
    ASSERT_NE(dacl, nullptr);
    ASSERT_EQ(dacl->AceCount, 1);
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    PSID sid = &allowed->SidStart;
    EXPECT_FALSE(IsWellKnownSid(sid, WinWorldSid));
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    unsigned char buffer[256];
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size));
    CloseHandle(token);
    EXPECT_TRUE(EqualSid(sid, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid));
}

using CreateDevice = HRESULT(WINAPI*)(void*, int, HMODULE, UINT, const int*, UINT, UINT, void**, int*, void**);

// What this system's Direct3D 11 offers: a device's textures are checked and shared (a twin with
// its fence) when the device can; without a device there is nothing to run.
TEST(D3D11Sharing, OnTheSystemsDevice) {
    HMODULE d3d11 = LoadLibraryW(L"d3d11.dll");
    if (d3d11 == nullptr) GTEST_SKIP() << "no d3d11.dll";
    auto create = reinterpret_cast<CreateDevice>(reinterpret_cast<void*>(GetProcAddress(d3d11, "D3D11CreateDevice")));
    ASSERT_NE(create, nullptr);
    void* device = nullptr;
    void* context = nullptr;
    int level = 0;
    HRESULT hr = E_FAIL;
    for (int driver : {1 /* hardware */, 5 /* WARP */}) {
        hr = create(nullptr, driver, nullptr, 0, nullptr, 0, 7 /* SDK version */, &device, &level, &context);
        if (SUCCEEDED(hr)) break;
    }
    if (FAILED(hr) || device == nullptr)
        GTEST_SKIP() << "Direct3D 11 offers no device here (D3D11CreateDevice: " << std::hex << hr << ")";
    RecordProperty("feature_level", level);
    d3d::Texture2DDesc desc{64, 32, 1, 1, 28, 1, 0, 0, 0x28 /* shader resource | render target */, 0, 0};
    void* texture = nullptr;
    ASSERT_TRUE(SUCCEEDED(d3d::create_texture_2d(device, &desc, &texture)));
    D3D11Sharing* sharing = system_d3d11_sharing();
    auto described = sharing->describe(texture);
    ASSERT_TRUE(described);
    EXPECT_EQ(described->width, 64u);
    EXPECT_EQ(described->format, 28u);
    auto shared = sharing->create_shared_texture(device, texture);
    if (shared) {
        ASSERT_NE(shared->twin, nullptr);  // a plain texture is shared through its twin
        sharing->close_handle(shared->handle);
        auto synced = shared->twin->sync(context, texture, true);
        if (synced) {
            EXPECT_EQ(shared->twin->fence_value(), 1u);
        }
        std::printf("Direct3D 11 feature level %#x: twin made, sync %s\n", level,
                    synced ? "done" : synced.error().c_str());
    } else {
        std::printf("Direct3D 11 feature level %#x: no shareable twin (%s)\n", level, shared.error().c_str());
    }
    d3d::release(texture);
    d3d::release(context);
    d3d::release(device);
}

}  // namespace

#endif
