#include "thread_pool.hpp"

#include "vantorix/platform/library.hpp"
#include "vantorix/platform/log.hpp"

#include <oneapi/tbb/task_arena.h>

#include <mutex>

namespace vantorix::plugin {

void pin_thread_pool() {
    static std::once_flag once;
    std::call_once(once, [] {
        // A function of the pool's own code: its address lies in the binary that holds the pool.
        const auto* inside = reinterpret_cast<const void*>(&tbb::detail::r1::max_concurrency);
        if (!platform::DynamicLibrary::pin_library_of(inside))
            VX_WARN("vantorix_ofx::vantorix", "Could not keep the thread pool's library loaded; unloading the plug-in may crash the host");
    });
}

}  // namespace vantorix::plugin
