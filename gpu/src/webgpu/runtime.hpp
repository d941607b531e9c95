#pragma once
// The process-wide entry into WebGPU (Dawn): the library the bundle
// carries, opened at run time from the plug-in's own folder and never linked; our own EGL display
// for Dawn's OpenGL ES back end where there is no GPU; the one instance; the list of adapters the
// program chooses from by index, and the chosen index.
//
// Dawn's GL device makes its context current on whichever thread works with it and never puts
// back what was there. Every action of this back end that touches a device therefore releases the
// context from its thread before it returns (`ThreadContextRelease`), so that a processor made on
// one thread can run frames on another and be released on a third.

#include "owned.hpp"
#include "webgpu_api.hpp"

#include <vantorix/gpu/webgpu.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace vantorix::gpu::webgpu {

inline constexpr const char* kLogTarget = "vantorix_core::gpu::wgpu";
// The library's file name, beside the plug-in binary.
#if defined(_WIN32)
inline constexpr const char* kLibraryName = "webgpu_wrapper.dll";
#else
inline constexpr const char* kLibraryName = "libwebgpu_wrapper.so";
#endif

// The loaded entry points, loading them on the first call: the library beside the binary that
// holds this code (or at the path `set_library_path` gave), every entry point resolved. The error
// says what is missing (no such file, a symbol, not supported on this system). On Linux the
// library stays loaded once loaded and the table lives until the process ends; on Windows
// `shutdown_webgpu` unloads it (a loaded DLL keeps the bundle's folder from being removed or
// replaced), which ends the table, and the next call loads it again.
std::expected<const api::Procs*, std::string> procs();

// An entry point of the loaded library outside the table (Dawn's own test hooks), or null when the
// library is not loaded or lacks it. Valid while the table `procs` gave is.
void* optional_entry_point(const char* symbol);

// Where the library is looked for instead of beside the binary (test programs, which are not in
// the bundle). Call before the first `procs()`; later calls have no effect once it is loaded.
void set_library_path(const std::filesystem::path& path);

// Releases the calling thread's EGL context binding (Dawn's GL context) when this object goes:
// put at the start of every action that makes Dawn work on the calling thread.
class ThreadContextRelease {
public:
    ThreadContextRelease() = default;
    ~ThreadContextRelease();
    ThreadContextRelease(const ThreadContextRelease&) = delete;
    ThreadContextRelease& operator=(const ThreadContextRelease&) = delete;
};

// For benchmarks: false leaves Dawn's context current on the thread after each action (only safe
// while every processor stays on one thread). Process-wide; true is the default. Returns the
// previous setting.
bool set_context_release(bool release);

// One usable adapter of the list: Dawn's handle (one reference held, released with the entry) and
// what it says of itself.
struct AdapterEntry {
    OwnedAdapter adapter;
    std::string name;  // the adapter information's `device`
    api::BackendType backend = api::BackendType::Undefined;
    api::AdapterType type = api::AdapterType::Unknown;
    std::uint32_t vendor_id = 0;
    std::uint32_t device_id = 0;
};

// The back end's name as the adapter texts print it: "Vulkan", "Dx12", "Dx11", "Gl", "Metal",
// "Null" (an unknown value gives "Unknown").
const char* backend_name(api::BackendType backend);

// The adapter as the adapter texts print it: "<name> (<back end>)".
std::string adapter_text(const AdapterEntry& e);

// The text of a string view of the library's (empty for a null one).
std::string view_text(api::StringView v);

// Why an adapter is left out of the list and of the adapter request, or empty when it is offered:
// Dawn's Null adapter and the "Microsoft Basic Render Driver" always; software rasterizers
// (llvmpipe, lavapipe, softpipe, SwiftShader by name, any case) and CPU adapters unless
// `offer_software` (BackendSwitches::webgpu_software_adapters). Without a GPU the CPU warp is
// faster than any of them.
std::optional<std::string> left_out_reason(const AdapterEntry& e, bool offer_software);

// Whether the Vulkan loader would find a driver manifest, with `env` as the environment: one named
// by VK_DRIVER_FILES, VK_ICD_FILENAMES or VK_ADD_DRIVER_FILES, or a ".json" file in a "vulkan/icd.d"
// folder of the roots the loader searches (XDG_CONFIG_HOME or ~/.config, XDG_CONFIG_DIRS or
// /etc/xdg, /etc, XDG_DATA_HOME or ~/.local/share, XDG_DATA_DIRS or /usr/local/share:/usr/share).
// On Linux the Vulkan back end is asked for adapters only when it would.
using EnvironmentLookup = std::function<std::optional<std::string>(const char*)>;
bool vulkan_driver_manifest_listed(const EnvironmentLookup& env);

// Asks for one high-performance adapter (Vulkan, then OpenGL ES), appends it to the list and makes
// it the chosen one; an adapter `left_out_reason` names is not taken (the next back end is asked).
// Returns its name and a description "[WebGPU] <name> (<back end>)"; empty when none was found or
// the one found is a CPU adapter that is not offered (the list and the index are then unchanged;
// later calls answer empty without asking, see `no_adapter_to_take`).
std::optional<std::pair<std::string, std::string>> init_gpu_adapter();

// Whether an adapter request found no adapter to take (with the software-adapter switch as it is
// now) since the adapters were last forgotten or shut down: `init_gpu_adapter` then answers at
// once, and the set-up skips this back end instead of asking Dawn again for every frame.
bool no_adapter_to_take();

// Releases every adapter of the list (after a device loss), so that the next set-up asks again.
void forget_adapters();

// The list (shared lock for readers, exclusive for `list_gpu_adapters` / `init_gpu_adapter`) and
// the chosen position in it; compare the index with the list's length before use.
struct AdapterList {
    std::shared_mutex lock;
    std::vector<AdapterEntry> entries;
};
AdapterList& gpu_adapters();
std::atomic<std::size_t>& selected_adapter_index();

// The instance, or null when the library or EGL cannot be loaded (logged once per attempt). The
// caller must not hold the instance beyond `shutdown_webgpu`.
api::Instance instance();

// Waits without limit for `future` on `inst` (from `instance()`); false when the wait fails. Takes
// no lock, so it may be called while the adapter list is locked (the instance's lock comes first).
bool wait(const api::Procs& p, api::Instance inst, api::Future future);

// Processors alive (each holds a device); `shutdown_webgpu` refuses while this is not 0.
std::atomic<std::size_t>& live_devices();

}  // namespace vantorix::gpu::webgpu
