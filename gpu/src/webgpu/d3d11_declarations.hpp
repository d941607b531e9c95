#pragma once
// Our own declarations of the few Direct3D 11 and DXGI COM interfaces the texture sharing calls:
// each interface is reached through its table of methods, called by the method's slot in that
// table (the order every interface's documentation gives, base interfaces first). Windows only.

#if defined(_WIN32)

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace vantorix::gpu::d3d {

// The slot of each method used, counted from the start of the interface's method table.
namespace slot {
inline constexpr std::size_t kQueryInterface = 0;
inline constexpr std::size_t kAddRef = 1;
inline constexpr std::size_t kRelease = 2;
inline constexpr std::size_t kTexture2DGetDesc = 10;             // IUnknown 3, ID3D11DeviceChild 4, ID3D11Resource 3
inline constexpr std::size_t kDeviceCreateTexture2D = 5;         // IUnknown 3, then CreateBuffer, CreateTexture1D
inline constexpr std::size_t kDevice5CreateFence = 68;           // ID3D11Device 40 methods, Device1 7, 2 4, 3 11, 4 2, OpenSharedFence
inline constexpr std::size_t kResource1CreateSharedHandle = 13;  // IDXGIObject 4, IDXGIDeviceSubObject 1, IDXGIResource 4, CreateSubresourceSurface
inline constexpr std::size_t kKeyedMutexAcquireSync = 8;
inline constexpr std::size_t kKeyedMutexReleaseSync = 9;
inline constexpr std::size_t kContextCopyResource = 47;
inline constexpr std::size_t kContext4Signal = 147;       // 7, ID3D11DeviceContext 108, Context1 19, Context2 10, Context3 3
inline constexpr std::size_t kFenceSetEventOnCompletion = 9;
}  // namespace slot

struct Texture2DDesc {
    UINT Width, Height, MipLevels, ArraySize;
    UINT Format;
    UINT SampleCount, SampleQuality;
    UINT Usage, BindFlags, CPUAccessFlags, MiscFlags;
};
static_assert(sizeof(Texture2DDesc) == 44);

inline constexpr UINT kMiscSharedKeyedMutex = 0x100;
inline constexpr UINT kMiscSharedNtHandle = 0x800;
inline constexpr DWORD kSharedResourceRead = 0x80000000u;
inline constexpr DWORD kSharedResourceWrite = 0x1u;

inline constexpr GUID kIidTexture2D = {0x6f15aaf2, 0xd208, 0x4e89, {0x9a, 0xb4, 0x48, 0x95, 0x35, 0xd3, 0x4f, 0x9c}};
inline constexpr GUID kIidDxgiResource1 = {0x30961379, 0x4609, 0x4a41, {0x99, 0x8e, 0x54, 0xfe, 0x56, 0x7e, 0xe0, 0xc1}};
inline constexpr GUID kIidKeyedMutex = {0x9d8e1289, 0xd7b3, 0x465f, {0x81, 0x26, 0x25, 0x0e, 0x34, 0x9a, 0xf8, 0x5d}};
inline constexpr GUID kIidDevice5 = {0x8ffde202, 0xa0e7, 0x45df, {0x9e, 0x01, 0xe8, 0x37, 0x80, 0x1b, 0x5e, 0xa0}};
inline constexpr GUID kIidContext4 = {0x917600da, 0xf58c, 0x4c33, {0x98, 0xd8, 0x3e, 0x15, 0xb3, 0x90, 0xfa, 0x24}};
inline constexpr GUID kIidFence = {0xaffde9d1, 0x1df7, 0x4bb7, {0x8a, 0x34, 0x0f, 0x46, 0x25, 0x1d, 0xab, 0x80}};

// OBJECT_ATTRIBUTES as the system's native interface lays it out (the metadata of an exported
// CUDA handle).
struct ObjectAttributes {
    ULONG Length;
    HANDLE RootDirectory;
    void* ObjectName;
    ULONG Attributes;
    void* SecurityDescriptor;
    void* SecurityQualityOfService;
};
static_assert(sizeof(ObjectAttributes) == 48);

// A COM object: a pointer to its method table.
struct Object {
    void** methods;
};

template <class Fn>
Fn method(void* object, std::size_t index) {
    return reinterpret_cast<Fn>(static_cast<Object*>(object)->methods[index]);
}

inline HRESULT query(void* object, const GUID& iid, void** out) {
    *out = nullptr;
    return method<HRESULT(STDMETHODCALLTYPE*)(void*, const GUID&, void**)>(object, slot::kQueryInterface)(object, iid, out);
}

inline void release(void* object) {
    if (object != nullptr) method<ULONG(STDMETHODCALLTYPE*)(void*)>(object, slot::kRelease)(object);
}

inline void get_desc(void* texture, Texture2DDesc* desc) {
    method<void(STDMETHODCALLTYPE*)(void*, Texture2DDesc*)>(texture, slot::kTexture2DGetDesc)(texture, desc);
}

inline HRESULT create_shared_handle(void* resource1, HANDLE* handle) {
    return method<HRESULT(STDMETHODCALLTYPE*)(void*, const SECURITY_ATTRIBUTES*, DWORD, LPCWSTR, HANDLE*)>(
        resource1, slot::kResource1CreateSharedHandle)(resource1, nullptr, kSharedResourceRead | kSharedResourceWrite,
                                                        nullptr, handle);
}

inline HRESULT create_texture_2d(void* device, const Texture2DDesc* desc, void** texture) {
    return method<HRESULT(STDMETHODCALLTYPE*)(void*, const Texture2DDesc*, const void*, void**)>(
        device, slot::kDeviceCreateTexture2D)(device, desc, nullptr, texture);
}

inline HRESULT create_fence(void* device5, void** fence) {
    return method<HRESULT(STDMETHODCALLTYPE*)(void*, UINT64, UINT, const GUID&, void**)>(
        device5, slot::kDevice5CreateFence)(device5, 0, 0, kIidFence, fence);
}

inline HRESULT acquire_sync(void* mutex, UINT64 key, DWORD milliseconds) {
    return method<HRESULT(STDMETHODCALLTYPE*)(void*, UINT64, DWORD)>(mutex, slot::kKeyedMutexAcquireSync)(mutex, key,
                                                                                                         milliseconds);
}

inline HRESULT release_sync(void* mutex, UINT64 key) {
    return method<HRESULT(STDMETHODCALLTYPE*)(void*, UINT64)>(mutex, slot::kKeyedMutexReleaseSync)(mutex, key);
}

inline void copy_resource(void* context, void* destination, void* source) {
    method<void(STDMETHODCALLTYPE*)(void*, void*, void*)>(context, slot::kContextCopyResource)(context, destination,
                                                                                              source);
}

inline HRESULT signal(void* context4, void* fence, UINT64 value) {
    return method<HRESULT(STDMETHODCALLTYPE*)(void*, void*, UINT64)>(context4, slot::kContext4Signal)(context4, fence,
                                                                                                     value);
}

inline HRESULT set_event_on_completion(void* fence, UINT64 value, HANDLE event) {
    return method<HRESULT(STDMETHODCALLTYPE*)(void*, UINT64, HANDLE)>(fence, slot::kFenceSetEventOnCompletion)(
        fence, value, event);
}

}  // namespace vantorix::gpu::d3d

#endif
