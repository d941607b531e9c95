// The Direct3D 11 side of the texture sharing and the security of exported CUDA handles (Windows).
#if defined(_WIN32)

#include "d3d11_declarations.hpp"
#include "host_resource.hpp"
#include "vantorix/platform/log.hpp"

#include <fmt/format.h>
#include <sddl.h>

#include <atomic>
#include <memory>

namespace vantorix::gpu {

namespace {

// Names the log target for the one message this code logs; the other failures go back to the
// caller as text.
constexpr const char* kTarget = "vantorix_core::gpu";
constexpr DWORD kKeyedMutexTimeoutMs = 500;
constexpr DWORD kFenceTimeoutMs = 5000;

std::string hresult_error(const char* call, HRESULT hr) {
    // HRESULT is signed, so without the cast a failure such as 0x80070057 would print as
    // -0x7ff8ffa9. The width of 10 includes the 0x, so short codes are padded to eight digits.
    return fmt::format("{} failed: HRESULT {:#010x}", call, static_cast<std::uint32_t>(hr));
}

// Holds one COM reference and releases it.
struct Ref {
    void* p = nullptr;
    Ref() = default;
    // Takes over a reference the caller already owns; no AddRef is made.
    explicit Ref(void* object) : p(object) {}
    // Emptying the source keeps the release to one. Declaring the moves also removes copying,
    // which would release the same object twice.
    Ref(Ref&& o) noexcept : p(o.p) { o.p = nullptr; }
    Ref& operator=(Ref&& o) noexcept {
        if (this != &o) {
            d3d::release(p);
            p = o.p;
            o.p = nullptr;
        }
        return *this;
    }
    ~Ref() { d3d::release(p); }
    // Lets a COM call write its result straight into p. Use it on an empty Ref only: an object
    // already held would be overwritten without being released.
    void** out() { return &p; }
};

// A shareable copy of a host texture that cannot be shared itself. It owns the texture, the fence
// and the event; the shared NT handle belongs to whoever received the SharedD3D11Handle.
class Twin final : public SharedD3D11Texture {
public:
    Twin(Ref texture, Ref fence, HANDLE event) : texture_(std::move(texture)), fence_(std::move(fence)), event_(event) {}
    ~Twin() override {
        // The twin's reference first, then the event, then the fence.
        texture_ = Ref();
        CloseHandle(event_);
        // Assigning an empty Ref releases at once, which fixes the order. The member destructors
        // that follow find null and do nothing.
        fence_ = Ref();
    }

    // Copies host to twin when to_shared is true, twin to host otherwise, and returns success only
    // after the GPU has finished. The context must belong to the device that made the twin.
    std::expected<void, std::string> sync(void* device_context, void* host_texture, bool to_shared) override {
        Ref mutex;
        const HRESULT q = d3d::query(texture_.p, d3d::kIidKeyedMutex, mutex.out());
        if (FAILED(q)) return std::unexpected(hresult_error("QueryInterface(IDXGIKeyedMutex)", q));
        if (mutex.p == nullptr) return std::unexpected(std::string("Failed to query IDXGIKeyedMutex"));
        // Key 0 is used for both acquire and release, so any other user of the shared texture must
        // acquire and release with 0 too, or the next sync will time out.
        const HRESULT acquired = d3d::acquire_sync(mutex.p, 0, kKeyedMutexTimeoutMs);
        if (FAILED(acquired)) return std::unexpected(hresult_error("AcquireSync", acquired));
        // A timeout is a success code: the key was not obtained, so nothing may be copied.
        if (acquired == static_cast<HRESULT>(WAIT_TIMEOUT) || acquired == static_cast<HRESULT>(WAIT_ABANDONED))
            return std::unexpected(fmt::format("AcquireSync: the keyed mutex was not obtained within {} ms",
                                               kKeyedMutexTimeoutMs));
        // The wait for the GPU happens while the key is still held, so on success the other side
        // cannot obtain the texture before the copy is complete.
        auto result = copy_and_wait(device_context, host_texture, to_shared);
        // The key goes back on every path once it was taken.
        const HRESULT released = d3d::release_sync(mutex.p, 0);
        // An error from the copy takes precedence over one from ReleaseSync.
        if (!result) return result;
        if (FAILED(released)) return std::unexpected(hresult_error("ReleaseSync", released));
        return {};
    }

    std::uint64_t fence_value() const override { return fence_value_.load(); }
    void* texture() const { return texture_.p; }

private:
    std::expected<void, std::string> copy_and_wait(void* context, void* host_texture, bool to_shared) {
        // CopyResource takes the destination first, so the two branches differ only in argument
        // order.
        if (to_shared)
            d3d::copy_resource(context, texture_.p, host_texture);
        else
            d3d::copy_resource(context, host_texture, texture_.p);
        Ref context4;
        const HRESULT q = d3d::query(context, d3d::kIidContext4, context4.out());
        if (FAILED(q) || context4.p == nullptr) return std::unexpected(hresult_error("QueryInterface(ID3D11DeviceContext4)", q));
        // The fence starts at 0 and fetch_add returns the old value, so the first sync waits for
        // 1, the second for 2. Waiting for a value already reached would return before the copy
        // was done.
        const std::uint64_t value = fence_value_.fetch_add(1) + 1;
        // The signal is queued on the same context behind the copy, so the fence reaches the value
        // only once the copy has executed.
        const HRESULT signalled = d3d::signal(context4.p, fence_.p, value);
        if (FAILED(signalled)) return std::unexpected(hresult_error("Signal", signalled));
        const HRESULT armed = d3d::set_event_on_completion(fence_.p, value, event_);
        if (FAILED(armed)) return std::unexpected(hresult_error("SetEventOnCompletion", armed));
        const DWORD waited = WaitForSingleObject(event_, kFenceTimeoutMs);
        if (waited != WAIT_OBJECT_0)
            return std::unexpected(fmt::format("The copy's fence did not reach {} within {} ms", value, kFenceTimeoutMs));
        return {};
    }

    Ref texture_;
    Ref fence_;
    HANDLE event_;
    std::atomic<std::uint64_t> fence_value_{0};
};

// The handle of a texture that can be shared itself; 0 when it cannot (none of these is an error).
HANDLE own_shared_handle(void* texture) {
    Ref resource1;
    // A failure here or below just yields null, which makes create_shared_texture build a twin
    // instead.
    if (FAILED(d3d::query(texture, d3d::kIidDxgiResource1, resource1.out())) || resource1.p == nullptr) return nullptr;
    HANDLE handle = nullptr;
    if (FAILED(d3d::create_shared_handle(resource1.p, &handle))) return nullptr;
    // Compared as a signed number, this rejects both null and INVALID_HANDLE_VALUE (-1).
    if (reinterpret_cast<std::intptr_t>(handle) <= 0) return nullptr;
    return handle;
}

class SystemD3D11 final : public D3D11Sharing {
public:
    std::expected<D3D11TextureDesc, std::string> describe(void* texture) override {
        d3d::Texture2DDesc d{};
        d3d::get_desc(texture, &d);
        // The fields are filled by position, so this order must match the declaration of
        // D3D11TextureDesc.
        return D3D11TextureDesc{d.Width,       d.Height,        d.MipLevels, d.ArraySize,      d.Format,   d.SampleCount,
                                d.SampleQuality, d.Usage,       d.BindFlags, d.CPUAccessFlags, d.MiscFlags};
    }

    std::expected<SharedD3D11Handle, std::string> create_shared_texture(void* device, void* texture) override {
        // The null second member means there is no twin, hence nothing to sync: the handle refers
        // to the host's texture directly.
        if (HANDLE own = own_shared_handle(texture)) return SharedD3D11Handle{reinterpret_cast<NativeHandle>(own), nullptr};
        d3d::Texture2DDesc desc{};
        d3d::get_desc(texture, &desc);
        // The rest of the description stays as the host's, because CopyResource needs matching
        // sizes and compatible formats. MiscFlags of 0 becomes 0x900.
        desc.MiscFlags |= d3d::kMiscSharedKeyedMutex | d3d::kMiscSharedNtHandle;
        Ref twin;
        const HRESULT created = d3d::create_texture_2d(device, &desc, twin.out());
        if (FAILED(created)) return std::unexpected(hresult_error("CreateTexture2D", created));
        if (twin.p == nullptr) return std::unexpected(std::string("Call to CreateTexture2D failed"));
        Ref resource1;
        const HRESULT q = d3d::query(twin.p, d3d::kIidDxgiResource1, resource1.out());
        if (FAILED(q) || resource1.p == nullptr) return std::unexpected(hresult_error("QueryInterface(IDXGIResource1)", q));
        HANDLE handle = nullptr;
        const HRESULT shared = d3d::create_shared_handle(resource1.p, &handle);
        if (FAILED(shared)) return std::unexpected(hresult_error("CreateSharedHandle", shared));
        if (reinterpret_cast<std::intptr_t>(handle) <= 0)
            return std::unexpected(std::string("CreateSharedHandle gave no handle"));
        // From here on an early return must also close the NT handle, which no Ref owns; the COM
        // objects release themselves.
        auto fail = [&](std::string message) {
            CloseHandle(handle);
            return std::unexpected(std::move(message));
        };
        Ref device5;
        const HRESULT q5 = d3d::query(device, d3d::kIidDevice5, device5.out());
        if (FAILED(q5) || device5.p == nullptr) return fail(hresult_error("QueryInterface(ID3D11Device5)", q5));
        Ref fence;
        const HRESULT f = d3d::create_fence(device5.p, fence.out());
        if (FAILED(f)) return fail(hresult_error("CreateFence", f));
        if (fence.p == nullptr) return fail("Failed to create fence");
        // Auto-reset and initially unsignalled: each successful wait in copy_and_wait clears it
        // for the next sync.
        HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        if (event == nullptr)
            return fail(hresult_error("CreateEventA", HRESULT_FROM_WIN32(GetLastError())));
        return SharedD3D11Handle{reinterpret_cast<NativeHandle>(handle),
                                 std::make_unique<Twin>(std::move(twin), std::move(fence), event)};
    }

    void close_handle(NativeHandle handle) override {
        if (handle > 0) CloseHandle(reinterpret_cast<HANDLE>(handle));
    }
};

// The current user's SID as text ("S-1-5-21-…"), empty when the token cannot be read.
std::string current_user_sid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    // Called without a buffer, this fails by design and only reports the size needed, since a SID
    // varies in length.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string sid;
    if (size > 0) {
        auto buffer = std::make_unique<unsigned char[]>(size);
        if (GetTokenInformation(token, TokenUser, buffer.get(), size, &size)) {
            char* text = nullptr;
            if (ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &text)) {
                // The SID lies inside buffer and the text is a separate system allocation, so the
                // text is copied before LocalFree.
                sid = text;
                LocalFree(text);
            }
        }
    }
    CloseHandle(token);
    return sid;
}

struct ThreadSecurity {
    // Failed is final: a thread tries once and logs once, then keeps getting null.
    enum class State { NotBuilt, Built, Failed } state = State::NotBuilt;
    d3d::ObjectAttributes attributes{};
    // Owned here and freed at thread exit; attributes only points to it.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ~ThreadSecurity() {
        if (descriptor != nullptr) LocalFree(descriptor);
    }
};

}  // namespace

D3D11Sharing* system_d3d11_sharing() {
    static SystemD3D11 sharing;
    return &sharing;
}

// Builds the attributes on a thread's first call and reuses them afterwards. The result points
// into thread-local storage, so it must not be freed or used after that thread ends; null means
// they could not be built.
void* shared_handle_security_attributes() {
    thread_local ThreadSecurity security;
    if (security.state == ThreadSecurity::State::NotBuilt) {
        const std::string sid = current_user_sid();
        const std::string sddl = sid.empty() ? std::string() : shared_handle_sddl(sid);
        if (!sddl.empty() &&
            ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &security.descriptor, nullptr)) {
            security.attributes = d3d::ObjectAttributes{sizeof(d3d::ObjectAttributes), nullptr, nullptr, 0, security.descriptor, nullptr};
            security.state = ThreadSecurity::State::Built;
        } else {
            VX_ERROR(kTarget, "IPC failure: ConvertStringSecurityDescriptorToSecurityDescriptor failed! {}", GetLastError());
            security.state = ThreadSecurity::State::Failed;
        }
    }
    return security.state == ThreadSecurity::State::Built ? &security.attributes : nullptr;
}

}  // namespace vantorix::gpu

#endif
