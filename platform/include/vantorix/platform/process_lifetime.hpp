#pragma once
// Objects made once and kept until the process ends on purpose (a library's call table, a
// registry that threads still reach while the process exits). They are never freed, so the leak
// checker of a sanitizer build is told that they are meant to stay.

#if defined(__SANITIZE_ADDRESS__)
#define VX_PROCESS_LIFETIME_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VX_PROCESS_LIFETIME_LSAN 1
#endif
#endif

#if defined(VX_PROCESS_LIFETIME_LSAN) && !defined(_WIN32)
#include <sanitizer/lsan_interface.h>
#endif

namespace vantorix::platform {

// Returns `object` unchanged after telling LeakSanitizer (in a sanitizer build) that the heap
// block it points to, and what that block points to, is kept for the rest of the process. In other
// builds it does nothing. `object` must be the start of a heap block (what `new` returned) or null.
template <class T>
T* keep_for_process(T* object) {
#if defined(VX_PROCESS_LIFETIME_LSAN) && !defined(_WIN32)
    if (object) __lsan_ignore_object(static_cast<const void*>(object));
#endif
    return object;
}

}  // namespace vantorix::platform
