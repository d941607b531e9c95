// The replaced allocation functions behind heap_limit.hpp. Each block carries its size in a
// header of max_align_t's alignment, so delete knows what it returns. The whole ordinary family
// (plain, array, sized, nothrow) is replaced together so that no block crosses between ours and
// the runtime's.

#include "heap_limit.hpp"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Stepping malloc's pointer on by exactly this much keeps the result aligned for max_align_t.
constexpr std::size_t kHeader = alignof(std::max_align_t);

// Counts the bytes asked for, without headers. The atomics are constant-initialised, so
// allocations made before main find them ready.
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};
std::atomic<std::size_t> g_base{0};
std::atomic<std::size_t> g_limit{0};  // 0: not armed

void* allocate(std::size_t n) noexcept {
    const std::size_t limit = g_limit.load(std::memory_order_relaxed);
    if (limit != 0) {
        const std::size_t cap = g_base.load(std::memory_order_relaxed) + limit;
        const std::size_t now = g_live.load(std::memory_order_relaxed);
        // With a base of 1000 and a limit of 500 the cap is 1500: at 1400 live, 100 bytes pass and
        // 101 are refused. Testing now >= cap first keeps cap - now from wrapping, and n is never
        // added, so a huge n cannot overflow.
        if (now >= cap || n > cap - now) return nullptr;
    }
    // Otherwise n + kHeader could wrap and malloc would return a tiny block.
    if (n > static_cast<std::size_t>(-1) - kHeader) return nullptr;
    void* p = std::malloc(n + kHeader);
    if (!p) return nullptr;
    *static_cast<std::size_t*>(p) = n;
    const std::size_t live = g_live.fetch_add(n, std::memory_order_relaxed) + n;
    std::size_t peak = g_peak.load(std::memory_order_relaxed);
    // A failed exchange reloads peak, so the loop ends once the stored peak is at least live.
    while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
    return static_cast<char*>(p) + kHeader;
}

void release(void* p) noexcept {
    if (!p) return;
    void* base = static_cast<char*>(p) - kHeader;
    g_live.fetch_sub(*static_cast<std::size_t*>(base), std::memory_order_relaxed);
    std::free(base);
}

void* allocate_or_throw(std::size_t n) {
    void* p = allocate(n);
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

namespace heap_limit {

void arm(std::size_t limit_bytes) {
    const std::size_t live = g_live.load();
    g_base = live;
    g_peak = live;
    // Set last, once the base it is measured from is in place; 0 leaves allocations unlimited.
    g_limit = limit_bytes;
}

// Leaves peak and base as they are, so a Scope may call it again after an explicit call.
std::size_t disarm() {
    g_limit = 0;
    const std::size_t peak = g_peak.load(), base = g_base.load();
    return peak > base ? peak - base : 0;
}

}  // namespace heap_limit

void* operator new(std::size_t n) { return allocate_or_throw(n); }
void* operator new[](std::size_t n) { return allocate_or_throw(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
