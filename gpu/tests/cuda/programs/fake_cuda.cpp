// A stand-in for the CUDA driver library in tests, over host memory: "device memory" is memory of
// this process, so device pointers are host addresses. Virtual-memory calls work as the driver's
// do: an address range is reserved, an allocation (a memfd) is mapped into it, exported as a file
// descriptor, and memory imported from a file descriptor is mapped. Every call is recorded; a
// call named by vx_fake_cuda_fail (or by the environment variable VX_FAKE_CUDA_FAIL, read at each
// call) fails with the given code (CUDA_ERROR_INVALID_VALUE from the environment).

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

// C linkage keeps the exported names unmangled, so a caller can find them by the same plain names
// as in the driver library. Default visibility exports them even in a build that hides symbols.
#define VX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The caller fills this struct and passes its address, so field order and types must match the
// driver's 2D copy descriptor. Reordering a field would make cuMemcpy2D_v2 read the wrong bytes.
struct Memcpy2D {
    std::size_t srcXInBytes, srcY;
    int srcMemoryType;
    const void* srcHost;
    std::uint64_t srcDevice;
    void* srcArray;
    std::size_t srcPitch;
    std::size_t dstXInBytes, dstY;
    int dstMemoryType;
    void* dstHost;
    std::uint64_t dstDevice;
    void* dstArray;
    std::size_t dstPitch;
    std::size_t WidthInBytes, Height;
};

struct Location {
    int type, id;
};
struct AllocationProp {
    int type, requestedHandleTypes;
    Location location;
    void* win32HandleMetaData;
    unsigned char flags[8];
};
struct ExternalMemoryHandleDesc {
    int type;
    union {
        int fd;
        struct {
            void* handle;
            const void* name;
        } win32;
    } handle;
    unsigned long long size;
    unsigned flags;
    unsigned reserved[16];
};
struct ExternalMemoryBufferDesc {
    unsigned long long offset, size;
    unsigned flags;
    unsigned reserved[16];
};

// Its address is the handle the caller receives. It owns the descriptor until
// cuDestroyExternalMemory or a reset closes it, and its size bounds the buffers mapped from it.
struct External {
    int fd;
    unsigned long long size;
};

struct State {
    std::mutex mutex;
    std::string calls;
    std::string failing;
    int failing_code = 0;
    std::size_t granularity = 2097152;
    int last_location = -1;
    int last_handle_types = -1;
    bool last_metadata = false;
    // Start address to size. Lookups need the exact start, so an address inside a range is not
    // found.
    std::map<std::uintptr_t, std::size_t> reservations;
    std::map<std::uint64_t, std::pair<int, std::size_t>> allocations;  // handle -> memfd, size
    // Starts at 1, so the first handle is not 0. A reset leaves it running, so a handle from
    // before the reset does not match a later allocation.
    std::uint64_t next_handle = 1;
    // Used as a set: only the keys matter, and each value is true.
    std::map<External*, bool> externals;
    std::map<std::uintptr_t, std::size_t> mapped_buffers;
    int synchronizations = 0;
};

State& state() {
    static State* s = new State;  // lives as long as the process, like a driver's state
    return *s;
}

// Records the call; its failure code when it is the one made to fail.
int enter(const char* name) {
    State& s = state();
    s.calls += name;
    s.calls += ' ';
    // The programmed failure comes before the environment. With code 0 the named call goes ahead
    // even if the environment names it too.
    if (s.failing == name) return s.failing_code;
    if (const char* env = std::getenv("VX_FAKE_CUDA_FAIL"); env != nullptr && std::strcmp(env, name) == 0) return 1;
    return 0;
}

// Expands to a lock in the enclosing scope, held until the function returns, then an early return
// before any output is written. It must stand first in a function body, and no entry point may
// call another, because the mutex is not recursive.
#define ENTER(name)                      \
    std::lock_guard lock(state().mutex); \
    if (int failed = enter(name)) return failed

}  // namespace

VX_EXPORT void vx_fake_cuda_fail(const char* name, int code) {
    std::lock_guard lock(state().mutex);
    // A null name clears the forced failure. A set name fails each matching call until it is
    // replaced or reset, and must match in full, including a suffix such as _v2.
    state().failing = name != nullptr ? name : "";
    state().failing_code = code;
}

VX_EXPORT void vx_fake_cuda_set_granularity(std::size_t granularity) {
    std::lock_guard lock(state().mutex);
    state().granularity = granularity;
}

// The calls since the last reset, each name followed by a blank. The text lives until the next
// call into the library.
VX_EXPORT const char* vx_fake_cuda_calls() {
    static std::string copy;
    std::lock_guard lock(state().mutex);
    // Copied to a separate string because later calls append to the recorded text and may move its
    // storage.
    copy = state().calls;
    return copy.c_str();
}

VX_EXPORT int vx_fake_cuda_last_location() { return state().last_location; }
VX_EXPORT int vx_fake_cuda_last_handle_types() { return state().last_handle_types; }
VX_EXPORT int vx_fake_cuda_synchronizations() { return state().synchronizations; }

// Reservations, allocations, external memories and mapped buffers still held.
VX_EXPORT int vx_fake_cuda_live() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Memory mapped into a reservation has no entry of its own: reserve, create and map count 2,
    // release brings that to 1, and freeing the range to 0.
    return int(s.reservations.size() + s.allocations.size() + s.externals.size() + s.mapped_buffers.size());
}

// Frees whatever is still held (what a forced failure left) and forgets the calls and failures.
VX_EXPORT void vx_fake_cuda_reset() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    for (auto& [address, size] : s.mapped_buffers) munmap(reinterpret_cast<void*>(address), size);
    // Unmapping the whole range also removes any allocation still mapped inside it.
    for (auto& [address, size] : s.reservations) munmap(reinterpret_cast<void*>(address), size);
    for (auto& [handle, allocation] : s.allocations) close(allocation.first);
    for (auto& [external, live] : s.externals) {
        close(external->fd);
        delete external;
    }
    s.mapped_buffers.clear();
    s.reservations.clear();
    s.allocations.clear();
    s.externals.clear();
    s.calls.clear();
    s.failing.clear();
    s.granularity = 2097152;
    s.last_location = s.last_handle_types = -1;
    s.synchronizations = 0;
}

VX_EXPORT int cuMemGetAllocationGranularity(std::size_t* granularity, const AllocationProp*, int) {
    ENTER("cuMemGetAllocationGranularity");
    *granularity = state().granularity;
    return 0;
}

VX_EXPORT int cuMemAddressReserve(std::uint64_t* ptr, std::size_t size, std::size_t, std::uint64_t, unsigned long long) {
    ENTER("cuMemAddressReserve");
    // PROT_NONE holds the addresses without access, so touching them before cuMemMap faults.
    void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return 2;
    state().reservations[reinterpret_cast<std::uintptr_t>(p)] = size;
    *ptr = reinterpret_cast<std::uintptr_t>(p);
    return 0;
}

VX_EXPORT int cuMemCreate(std::uint64_t* handle, std::size_t size, const AllocationProp* prop, unsigned long long) {
    ENTER("cuMemCreate");
    State& s = state();
    // Stored before the memory is created, so the request can be inspected even when creation
    // returns 2. A forced failure leaves the earlier values.
    s.last_location = prop->location.id;
    s.last_handle_types = prop->requestedHandleTypes;
    s.last_metadata = prop->win32HandleMetaData != nullptr;
    const int fd = memfd_create("fake-cuda", MFD_CLOEXEC);
    if (fd < 0) return 2;
    // A new memfd is empty. Without this size, touching a mapping of it would raise SIGBUS.
    if (ftruncate(fd, off_t(size)) != 0) {
        close(fd);
        return 2;
    }
    *handle = s.next_handle++;
    s.allocations[*handle] = {fd, size};
    return 0;
}

// The caller gets a duplicate descriptor that it owns, so cuMemRelease can close the original
// while the exported one still reaches the same memory.
VX_EXPORT int cuMemExportToShareableHandle(void* out, std::uint64_t handle, int type, unsigned long long) {
    ENTER("cuMemExportToShareableHandle");
    auto it = state().allocations.find(handle);
    if (it == state().allocations.end() || type != 1) return 1;
    *static_cast<int*>(out) = dup(it->second.first);
    return 0;
}

VX_EXPORT int cuMemMap(std::uint64_t ptr, std::size_t size, std::size_t offset, std::uint64_t handle, unsigned long long) {
    ENTER("cuMemMap");
    auto it = state().allocations.find(handle);
    if (it == state().allocations.end() || !state().reservations.contains(ptr)) return 1;
    // MAP_FIXED replaces the reserved pages in place, so the address stays the same. MAP_SHARED
    // makes writes visible to mappings made from the exported descriptor.
    void* p = mmap(reinterpret_cast<void*>(ptr), size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, it->second.first,
                   off_t(offset));
    return p == MAP_FAILED ? 205 : 0;
}

VX_EXPORT int cuMemRelease(std::uint64_t handle) {
    ENTER("cuMemRelease");
    auto it = state().allocations.find(handle);
    if (it == state().allocations.end()) return 1;
    close(it->second.first);  // a mapping keeps the memory
    state().allocations.erase(it);
    return 0;
}

VX_EXPORT int cuMemSetAccess(std::uint64_t ptr, std::size_t, const void*, std::size_t count) {
    ENTER("cuMemSetAccess");
    // Only checks the arguments. cuMemMap has already made the pages readable and writable.
    return state().reservations.contains(ptr) && count == 1 ? 0 : 1;
}

VX_EXPORT int cuMemUnmap(std::uint64_t ptr, std::size_t size) {
    ENTER("cuMemUnmap");
    if (!state().reservations.contains(ptr)) return 1;
    // Maps inaccessible pages over the range instead of calling munmap, so the addresses stay
    // reserved and can be mapped again.
    void* p = mmap(reinterpret_cast<void*>(ptr), size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE,
                   -1, 0);
    return p == MAP_FAILED ? 206 : 0;
}

VX_EXPORT int cuMemAddressFree(std::uint64_t ptr, std::size_t size) {
    ENTER("cuMemAddressFree");
    auto it = state().reservations.find(ptr);
    // Only a whole range can be freed: with 4194304 bytes reserved, passing 2097152 returns 1 and
    // changes nothing.
    if (it == state().reservations.end() || it->second != size) return 1;
    munmap(reinterpret_cast<void*>(ptr), size);
    state().reservations.erase(it);
    return 0;
}

VX_EXPORT int cuImportExternalMemory(External** out, const ExternalMemoryHandleDesc* desc) {
    ENTER("cuImportExternalMemory");
    // On this failure the descriptor stays with the caller. After success the caller must not
    // close it.
    if (desc->type != 1 || desc->handle.fd < 0) return 1;
    auto* external = new External{desc->handle.fd, desc->size};  // the descriptor is the driver's now
    state().externals[external] = true;
    *out = external;
    return 0;
}

VX_EXPORT int cuExternalMemoryGetMappedBuffer(std::uint64_t* ptr, External* external, const ExternalMemoryBufferDesc* desc) {
    ENTER("cuExternalMemoryGetMappedBuffer");
    // Membership is tested first, so an unknown pointer is never dereferenced.
    if (!state().externals.contains(external) || desc->offset + desc->size > external->size) return 1;
    // The offset must be a multiple of the page size, or mmap fails and 2 is returned. The mapping
    // outlives the descriptor, so the external memory may be destroyed before cuMemFree.
    void* p = mmap(nullptr, desc->size, PROT_READ | PROT_WRITE, MAP_SHARED, external->fd, off_t(desc->offset));
    if (p == MAP_FAILED) return 2;
    state().mapped_buffers[reinterpret_cast<std::uintptr_t>(p)] = desc->size;
    *ptr = reinterpret_cast<std::uintptr_t>(p);
    return 0;
}

VX_EXPORT int cuMemFree(std::uint64_t ptr) {
    ENTER("cuMemFree");
    auto it = state().mapped_buffers.find(ptr);
    if (it == state().mapped_buffers.end()) return 1;
    munmap(reinterpret_cast<void*>(ptr), it->second);
    state().mapped_buffers.erase(it);
    return 0;
}

VX_EXPORT int cuDestroyExternalMemory(External* external) {
    ENTER("cuDestroyExternalMemory");
    auto it = state().externals.find(external);
    // The lookup compares the pointer without following it, so destroying the same handle twice
    // returns 400.
    if (it == state().externals.end()) return 400;
    close(external->fd);
    delete external;
    state().externals.erase(it);
    return 0;
}

VX_EXPORT int cuMemcpy(std::uint64_t dst, std::uint64_t src, std::size_t bytes) {
    ENTER("cuMemcpy");
    // Both addresses are host addresses, and memmove allows the ranges to overlap.
    std::memmove(reinterpret_cast<void*>(dst), reinterpret_cast<const void*>(src), bytes);
    return 0;
}

VX_EXPORT int cuMemcpy2D_v2(const Memcpy2D* c) {
    ENTER("cuMemcpy2D_v2");
    // Chooses the base pointer by memory type: 1 is host, 2 is device. Another type gives null,
    // which the check below turns into error 1.
    auto side = [](int type, const void* host, std::uint64_t device) -> const unsigned char* {
        if (type == 1) return static_cast<const unsigned char*>(host);
        if (type == 2) return reinterpret_cast<const unsigned char*>(device);
        return nullptr;
    };
    const unsigned char* src = side(c->srcMemoryType, c->srcHost, c->srcDevice);
    auto* dst = const_cast<unsigned char*>(side(c->dstMemoryType, c->dstHost, c->dstDevice));
    // Offset plus width must fit in the pitch, or a row would run into the next one.
    if (src == nullptr || dst == nullptr || c->srcPitch < c->WidthInBytes + c->srcXInBytes ||
        c->dstPitch < c->WidthInBytes + c->dstXInBytes)
        return 1;
    // Copies row by row, leaving the padding between rows untouched. With dstPitch 256, dstY 2 and
    // dstXInBytes 16, row 1 starts at byte 3 * 256 + 16 = 784.
    for (std::size_t row = 0; row < c->Height; ++row)
        std::memcpy(dst + (c->dstY + row) * c->dstPitch + c->dstXInBytes, src + (c->srcY + row) * c->srcPitch + c->srcXInBytes,
                    c->WidthInBytes);
    return 0;
}

VX_EXPORT int cuCtxSynchronize() {
    ENTER("cuCtxSynchronize");
    // Counts only calls that succeed. One forced to fail is recorded by name but not counted here.
    ++state().synchronizations;
    return 0;
}

VX_EXPORT int cuMemGetAddressRange_v2(std::uint64_t*, std::size_t*, std::uint64_t) {
    ENTER("cuMemGetAddressRange_v2");
    return 0;
}
