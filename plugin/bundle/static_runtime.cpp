// What the C++ runtime linked into the plug-in needs from the binary around it: its own
// definitions of the two C library functions that glibc has only since 2.35 and 2.36 (see
// glibc_compat.hpp), hidden like everything else, so they bind only the runtime's calls inside this
// binary and never anything of the host; and the release of the runtime's emergency exception
// arena when the binary is unloaded, which the runtime itself never frees (a host that loads and
// unloads the plug-in again and again would lose it each time).

#include "glibc_compat.hpp"

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>

namespace __gnu_cxx {
void __freeres() noexcept;  // the runtime's own, not declared in its headers
}

namespace {

using FindObject = int (*)(void*, dl_find_object*);
using Arc4random = std::uint32_t (*)();

// Looked up once while the binary is loaded, so that no lookup runs inside an unwind. The C
// library's functions, where it has them; ours are hidden, so the lookup never finds them.
const FindObject c_library_find_object = reinterpret_cast<FindObject>(dlsym(RTLD_DEFAULT, "_dl_find_object"));
const Arc4random c_library_arc4random = reinterpret_cast<Arc4random>(dlsym(RTLD_DEFAULT, "arc4random"));

struct ReleaseArena {
    ~ReleaseArena() { __gnu_cxx::__freeres(); }
} release_arena;

}  // namespace

extern "C" int _dl_find_object(void* address, dl_find_object* result) noexcept {
    if (c_library_find_object) return c_library_find_object(address, result);
    return vantorix::plugin::glibc_compat::find_object_by_program_headers(address, result);
}

extern "C" std::uint32_t arc4random() noexcept {
    if (c_library_arc4random) return c_library_arc4random();
    std::uint32_t value;
    // As the C library's own: there is no way to report a failure, and no random value is no answer.
    if (!vantorix::plugin::glibc_compat::fill_random(&value, sizeof value)) std::abort();
    return value;
}
