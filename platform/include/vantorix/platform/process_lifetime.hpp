#pragma once
// Objects that live until the process ends on purpose (a loader's handle, a table of entry
// points resolved once): LeakSanitizer is told so, since nothing points at them once the library
// that made them has been unloaded.

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace vantorix::platform {

// Returns `object` unchanged; under AddressSanitizer it is no longer reported as leaked.
template <class T>
T* keep_for_process(T* object) {
#if defined(__SANITIZE_ADDRESS__)
    if (object != nullptr) __lsan_ignore_object(object);
#endif
    return object;
}

}  // namespace vantorix::platform
