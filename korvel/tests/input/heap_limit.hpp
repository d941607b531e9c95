#pragma once
// Heap accounting for the memory bounds of the input tests: this test program replaces the
// global operator new and delete, counting the bytes live through them. While a limit is armed,
// an allocation that would take the live bytes past it throws std::bad_alloc, so a reader that
// amplifies a small file fails its test at once instead of taking the machine's memory.

#include <cstddef>

namespace heap_limit {

// Starts counting the peak from the bytes live now; allocations beyond `limit_bytes` more than
// that throw.
void arm(std::size_t limit_bytes);
// Stops refusing allocations; returns the peak bytes above the level at `arm`.
std::size_t disarm();

// Arms for the lifetime of the object.
class Scope {
public:
    explicit Scope(std::size_t limit_bytes) { arm(limit_bytes); }
    ~Scope() { disarm(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

}  // namespace heap_limit
