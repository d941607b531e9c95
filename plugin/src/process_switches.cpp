/*
 * Passes the OpenCL switch on to the engine's flag and gets uncaught failures into the log before
 * the process ends. install_panic_hook registers on_terminate, which extracts a message and hands
 * it to report_panic, the function other code can also call directly.
 */
#include "process_switches.hpp"

#include "vantorix/gpu/backends.hpp"

#include "vantorix/platform/file.hpp"
#include "vantorix/platform/log.hpp"
#include "vantorix/platform/thread_name.hpp"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>

namespace vantorix::plugin {

namespace {

std::atomic<bool> g_panic_hook{false};
constexpr std::string_view kNoMessage = "Box<dyn Any>";

[[noreturn]] void on_terminate() {
    std::string message(kNoMessage);
    // Null when std::terminate was called with no exception in flight; the placeholder text then
    // stays, as it does for a thrown type not derived from std::exception.
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            message = e.what();
        } catch (...) {
        }
    }
    // The location logged is this line, not the place of the throw.
    report_panic(message, std::source_location::current());
    // A terminate handler must not return.
    std::abort();
}

}  // namespace

bool opencl_disabled() { return gpu::BackendSwitches::opencl_off(); }
void disable_opencl() { gpu::BackendSwitches::set_opencl_off(true); }

void install_panic_hook() {
    std::set_terminate(&on_terminate);
    // Stored after the handler is set, so a thread that reads true also finds it installed.
    g_panic_hook.store(true, std::memory_order_release);
}

bool panic_hook_installed() { return g_panic_hook.load(std::memory_order_acquire); }

void report_panic(std::string_view message, const std::source_location& where) {
    const auto name = platform::current_thread_name();
    VX_ERROR("panic", "thread '{}' panicked at '{}': {}:{}", name ? *name : "<unnamed>",
             message.empty() ? kNoMessage : message, where.file_name(), where.line());
}

}  // namespace vantorix::plugin
