#include "vantorix/platform/thread_name.hpp"

#include <pthread.h>

namespace vantorix::platform {

std::optional<std::string> current_thread_name() {
    char name[64] = {};
    if (::pthread_getname_np(::pthread_self(), name, sizeof name) != 0 || name[0] == '\0') return std::nullopt;
    return std::string(name);
}

}  // namespace vantorix::platform
