#pragma once
// What the statically linked C++ runtime and unwinder would otherwise ask of a newer C library
// than the bundle's stated floor: GCC 12's unwinder finds a frame's unwind table through
// _dl_find_object (glibc 2.35) and its std::random_device calls arc4random (glibc 2.36). The
// binary defines both itself (static_runtime.cpp); each uses the C library's own function
// where the running one has it, else the fallback below.

#include <dlfcn.h>

#include <cstddef>

namespace vantorix::plugin::glibc_compat {

// _dl_find_object from the loaded objects' program headers (dl_iterate_phdr), as the unwinder
// found its tables before glibc had it: 0 with the mapping and the unwind table (PT_GNU_EH_FRAME,
// or null when the object has none) of the object that holds `address`, -1 when none does. The
// link map is left null; the unwinder does not read it.
int find_object_by_program_headers(void* address, dl_find_object* result) noexcept;

// `size` bytes from the kernel's random source (getrandom, glibc 2.25); false when it fails.
bool fill_random(void* out, std::size_t size) noexcept;

}  // namespace vantorix::plugin::glibc_compat
