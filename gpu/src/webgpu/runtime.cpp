// Loading the WebGPU library and EGL, the instance, and the adapter list.

#include "runtime.hpp"

#include <vantorix/platform/file.hpp>
#include <vantorix/platform/library.hpp>
#include <vantorix/platform/log.hpp>
#include <vantorix/platform/process_lifetime.hpp>
#include <vantorix/platform/system.hpp>

#include <vantorix/gpu/setup.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string_view>

#if defined(__linux__)
#include <link.h>
#endif

namespace vantorix::gpu::webgpu {

namespace {

// ---- the library

struct Library {
    std::mutex lock;
    bool tried = false;
    std::filesystem::path path_override;
    std::string error;
    api::Procs procs;
    platform::DynamicLibrary handle;
};

Library& library() {
    static Library* l = platform::keep_for_process(new Library);
    return *l;
}

// How the library is opened: by full path, its calls to its own exported functions (Abseil, Tint,
// libstdc++ templates) bound to its own definitions, never to a same-named one of the host's. On
// Linux it stays resident once loaded, as the graphics stack does (see pin_graphics_libraries);
// on Windows it is unloaded at shut-down, so the bundle can be removed or updated while the host
// runs.
platform::LibraryOptions library_options() {
    platform::LibraryOptions o;
    o.own_symbols_first = true;
#if defined(__linux__)
    o.keep_mapped = true;
#endif
    return o;
}

// The folder of the library that holds this code (the bundle's Contents/Linux-x86-64 or Win64).
std::filesystem::path own_folder() {
    return platform::DynamicLibrary::path_of(reinterpret_cast<const void*>(&own_folder)).parent_path();
}

#if defined(__linux__)
// A system library by bare name, resident for the rest of the process.
std::expected<void*, platform::LibraryError> open_resident(const char* name) {
    platform::LibraryOptions o;
    o.lookup = platform::LibraryLookup::SystemSearch;
    o.keep_mapped = true;
    auto library = platform::DynamicLibrary::open(name, o);
    if (!library) return std::unexpected(std::move(library.error()));
    return library->release();
}

// Keeps the graphics libraries that EGL and Dawn loaded resident. Mesa's EGL and the Vulkan
// loader Dawn probes allocate memory they still reach through their globals; unloaded with the
// plug-in they would leave it behind as "leaks" of an unknown module, and loading them again on
// the next Load only repeats the work.
int pin_one(struct dl_phdr_info* info, size_t, void*) {
    const std::string_view name = info->dlpi_name ? info->dlpi_name : "";
    const std::string_view file = name.substr(name.find_last_of('/') == std::string_view::npos ? 0 : name.find_last_of('/') + 1);
    const bool graphics = file.starts_with("libEGL") || file.starts_with("libvulkan") || file.starts_with("libGLX") ||
                          file.starts_with("libgallium") || file.ends_with("_dri.so") || file.starts_with("libglapi") ||
                          file.starts_with("libgbm");
    if (graphics && !name.empty()) {
        platform::LibraryOptions o;
        o.keep_mapped = true;
        o.only_if_loaded = true;
        (void)platform::DynamicLibrary::open(std::string(name), o);  // the mark stays when its reference goes
    }
    return 0;
}
void pin_graphics_libraries() { dl_iterate_phdr(pin_one, nullptr); }
#endif

// ---- EGL: our own surfaceless display for Dawn's GL back ends

using EglDisplay = void*;
struct Egl {
    void* lib = nullptr;
    api::GetGlProc get_proc_address = nullptr;
    EglDisplay (*get_platform_display)(unsigned platform, void* native, const std::intptr_t* attributes) = nullptr;
    unsigned (*terminate)(EglDisplay) = nullptr;
    unsigned (*release_thread)() = nullptr;
    EglDisplay display = nullptr;
};
constexpr unsigned kEglPlatformSurfacelessMesa = 0x31DD;

Egl& egl() {
    static Egl* e = platform::keep_for_process(new Egl);
    return *e;
}
std::atomic<unsigned (*)()> g_release_thread{nullptr};

// Loads libEGL once; makes the display when there is none (after a shutdown, again). False when
// EGL is not there; the GL back end is then not asked for.
bool ensure_egl_display() {
#if defined(__linux__)
    Egl& e = egl();
    if (!e.lib) {
        const auto lib = open_resident("libEGL.so.1");
        if (!lib) {
            VX_INFO(kLogTarget, "No EGL ({}): the OpenGL ES back end is not used", lib.error().reason);
            return false;
        }
        e.lib = *lib;
        auto entry = [&](const char* symbol) { return platform::DynamicLibrary::symbol_of(e.lib, symbol); };
        e.get_proc_address = reinterpret_cast<api::GetGlProc>(entry("eglGetProcAddress"));
        e.get_platform_display = reinterpret_cast<decltype(e.get_platform_display)>(entry("eglGetPlatformDisplay"));
        e.terminate = reinterpret_cast<decltype(e.terminate)>(entry("eglTerminate"));
        e.release_thread = reinterpret_cast<decltype(e.release_thread)>(entry("eglReleaseThread"));
        if (!e.get_proc_address || !e.get_platform_display || !e.terminate || !e.release_thread) {
            VX_WARN(kLogTarget, "libEGL.so.1 lacks EGL 1.5's entry points: the OpenGL ES back end is not used");
            e.get_platform_display = nullptr;
            return false;
        }
        g_release_thread.store(e.release_thread);
    }
    if (!e.get_platform_display) return false;
    if (!e.display) {
        e.display = e.get_platform_display(kEglPlatformSurfacelessMesa, nullptr, nullptr);
        if (!e.display) VX_WARN(kLogTarget, "No surfaceless EGL display: the OpenGL ES back end is not used");
    }
    return e.display != nullptr;
#else
    return false;
#endif
}

// ---- instance and adapters

struct InstanceSlot {
    std::mutex lock;
    api::Instance instance = nullptr;
};
InstanceSlot& instance_slot() {
    static InstanceSlot* s = platform::keep_for_process(new InstanceSlot);
    return *s;
}

api::Instance instance_locked(const api::Procs& p, InstanceSlot& slot) {
    if (slot.instance) return slot.instance;
    api::InstanceDescriptor d{};
    d.capabilities.timedWaitAnyEnable = 1;  // else every wait with a timeout fails
    slot.instance = p.CreateInstance(&d);
    if (!slot.instance) VX_ERROR(kLogTarget, "WebGPU failed to initialise: no instance");
    return slot.instance;
}


bool wait_on(const api::Procs& p, api::Instance inst, api::Future future) {
    api::FutureWaitInfo w{future, 0};
    const api::WaitStatus s = p.InstanceWaitAny(inst, 1, &w, api::kLimitU64Undefined);
    return s == api::WaitStatus::Success && w.completed;
}

struct AdapterReply {
    api::RequestAdapterStatus status{};
    api::Adapter adapter = nullptr;
    std::string message;
};

#if defined(__linux__)
bool vulkan_runtime_present();
#endif

// One adapter request on one back end; null when there is none.
api::Adapter request_adapter(const api::Procs& p, api::Instance inst, api::BackendType backend,
                             api::PowerPreference power) {
    api::RequestAdapterOptions o{};
    api::RequestAdapterOptionsGetGLProc gl{};
    o.powerPreference = power;
    o.backendType = backend;  // never Undefined: that gives Dawn's Null adapter, which runs nothing
#if defined(__linux__)
    if (backend == api::BackendType::Vulkan && !vulkan_runtime_present()) return nullptr;
#endif
    if (backend == api::BackendType::OpenGLES || backend == api::BackendType::OpenGL) {
        if (!ensure_egl_display()) return nullptr;
        gl.getProc = egl().get_proc_address;
        gl.display = egl().display;
        o.nextInChain = &gl.chain;
        o.featureLevel = api::FeatureLevel::Compatibility;  // Dawn's GL adapters exist only there
    } else {
        o.featureLevel = api::FeatureLevel::Core;
    }
    AdapterReply reply;
    api::RequestAdapterCallbackInfo cb{};
    cb.mode = api::CallbackMode::WaitAnyOnly;
    cb.callback = [](api::RequestAdapterStatus status, api::Adapter adapter, api::StringView message, void* u1, void*) {
        auto* r = static_cast<AdapterReply*>(u1);
        r->status = status;
        r->adapter = adapter;
        r->message = view_text(message);
    };
    cb.userdata1 = &reply;
    const api::Future f = p.InstanceRequestAdapter(inst, &o, cb);
    if (!wait_on(p, inst, f)) return nullptr;
#if defined(__linux__)
    pin_graphics_libraries();
#endif
    if (reply.status != api::RequestAdapterStatus::Success || !reply.adapter) {
        VX_DEBUG(kLogTarget, "No WebGPU adapter on {}: {}", backend_name(backend), reply.message);
        return nullptr;
    }
    return reply.adapter;
}

// The entry takes over the adapter's reference (released here when it gives no information).
std::optional<AdapterEntry> describe(const api::Procs& p, api::Adapter adapter) {
    OwnedAdapter owned{p, adapter};
    api::AdapterInfo info{};
    if (p.AdapterGetInfo(adapter, &info) != api::Status::Success) return std::nullopt;
    AdapterEntry e;
    e.adapter = std::move(owned);
    e.name = view_text(info.device);
    e.backend = info.backendType;
    e.type = info.adapterType;
    e.vendor_id = info.vendorID;
    e.device_id = info.deviceID;
    VX_DEBUG(kLogTarget, "WebGPU adapter: AdapterInfo {{ name: \"{}\", description: \"{}\", backend: {}, type: {}, vendor: {}, device: {} }}",
             e.name, view_text(info.description), backend_name(e.backend), static_cast<unsigned>(e.type), e.vendor_id,
             e.device_id);
    p.AdapterInfoFreeMembers(info);
    return e;
}

// Whether `name` holds `word`, ignoring ASCII case.
bool contains_word(std::string_view name, std::string_view word) {
    return std::search(name.begin(), name.end(), word.begin(), word.end(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           }) != name.end();
}

// The first time a request meets a back end it skips, it says so.
#if defined(__linux__)
// Whether the Vulkan loader would find a driver: a manifest named by its variables, or a ".json"
// manifest in one of the folders it searches. Without one, asking Dawn for a Vulkan adapter only
// makes the loader print "Found no drivers!" to the host's standard error.
bool vulkan_runtime_present() {
    static const bool present = [] {
        const EnvironmentLookup env = [](const char* name) { return platform::environment(name); };
        if (!vulkan_driver_manifest_listed(env)) {
            VX_INFO(kLogTarget, "No Vulkan driver manifest: the Vulkan back end is not asked for an adapter");
            return false;
        }
        if (const auto loader = open_resident("libvulkan.so.1"); !loader) {
            VX_INFO(kLogTarget, "No Vulkan loader ({}): the Vulkan back end is not asked for an adapter",
                    loader.error().reason);
            return false;
        }
        return true;
    }();
    return present;
}
#endif

// The back ends asked for, in list order (Vulkan, Direct3D 12, OpenGL ES).
constexpr api::BackendType kBackends[] = {
#if defined(_WIN32)
    api::BackendType::Vulkan, api::BackendType::D3D12,
#else
    api::BackendType::Vulkan, api::BackendType::OpenGLES,
#endif
};

// The software-adapter switch (0 or 1) under which an adapter request last found nothing to take;
// -1 when none did since the adapters were last forgotten (or a listing found some).
std::atomic<int> g_none_to_take{-1};

}  // namespace

// ---- public

std::optional<std::string> left_out_reason(const AdapterEntry& e, bool offer_software) {
    if (e.backend == api::BackendType::Null) return "Dawn's Null back end renders nothing";
    if (e.name.find("Microsoft Basic Render Driver") != std::string::npos) return "the system's basic render driver";
    if (offer_software) return std::nullopt;
    constexpr std::string_view kRasterizers[] = {"llvmpipe", "lavapipe", "softpipe", "swiftshader"};
    for (std::string_view word : kRasterizers)
        if (contains_word(e.name, word))
            return fmt::format("a software rasterizer ({}), slower than the CPU warp; VANTORIX_WGPU_ADAPTERS=all offers it",
                               word);
    if (e.type == api::AdapterType::CPU)
        return "a CPU adapter, slower than the CPU warp; VANTORIX_WGPU_ADAPTERS=all offers it";
    return std::nullopt;
}

bool vulkan_driver_manifest_listed(const EnvironmentLookup& env) {
    auto set = [&](const char* name) {
        const auto v = env(name);
        return v && !v->empty();
    };
    // Named drivers: the loader takes those (and only those, for the first two); it decides.
    if (set("VK_DRIVER_FILES") || set("VK_ICD_FILENAMES") || set("VK_ADD_DRIVER_FILES")) return true;
    const auto home = env("HOME");
    auto value_or = [&](const char* name, std::string fallback) {
        const auto v = env(name);
        return v && !v->empty() ? *v : fallback;
    };
    const std::string home_dir = home && !home->empty() ? *home : std::string();
    std::vector<std::string> roots;
    auto add_list = [&](const std::string& list) {
        for (std::size_t start = 0; start <= list.size();) {
            const std::size_t colon = std::min(list.find(':', start), list.size());
            if (colon > start) roots.push_back(list.substr(start, colon - start));
            start = colon + 1;
        }
    };
    if (const std::string config = value_or("XDG_CONFIG_HOME", home_dir.empty() ? "" : home_dir + "/.config"); !config.empty())
        roots.push_back(config);
    add_list(value_or("XDG_CONFIG_DIRS", "/etc/xdg"));
    roots.push_back("/etc");
    if (const std::string data = value_or("XDG_DATA_HOME", home_dir.empty() ? "" : home_dir + "/.local/share"); !data.empty())
        roots.push_back(data);
    add_list(value_or("XDG_DATA_DIRS", "/usr/local/share:/usr/share"));
    for (const std::string& root : roots) {
        std::error_code ec;
        std::filesystem::directory_iterator it(std::filesystem::path(root) / "vulkan" / "icd.d", ec);
        for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
            if (it->path().extension() == ".json" && !it->is_directory(ec)) return true;
    }
    return false;
}

void set_library_path(const std::filesystem::path& path) {
    Library& l = library();
    std::lock_guard g(l.lock);
    if (!l.handle.loaded()) {
        l.path_override = path;
        l.tried = false;
    }
}

std::expected<const api::Procs*, std::string> procs() {
    Library& l = library();
    std::lock_guard g(l.lock);
    if (l.handle.loaded()) return &l.procs;
    if (l.tried) return std::unexpected(l.error);
    l.tried = true;
#if defined(__linux__) || defined(_WIN32)
    const std::filesystem::path path = l.path_override.empty() ? own_folder() / kLibraryName : l.path_override;
    auto opened = platform::DynamicLibrary::open(path, library_options());
    if (!opened) {
#if defined(_WIN32)
        std::string reason = opened.error().reason;
        while (!reason.empty() && reason.back() == '.') reason.pop_back();
        l.error = "cannot load " + platform::path_to_utf8(path) + ": " + reason + " (" + std::to_string(opened.error().code) + ")";
#else
        l.error = opened.error().message;
#endif
        return std::unexpected(l.error);
    }
    api::Procs table;
    for (const auto& entry : api::kProcEntries) {
        void* a = opened->symbol(entry.symbol);
        if (!a) {
            l.error = platform::path_to_utf8(path) + " has no " + entry.symbol;
            return std::unexpected(l.error);  // unloaded again (resident on Linux, but unused)
        }
        entry.assign(table, a);
    }
    l.procs = table;
    l.handle = std::move(*opened);
    return &l.procs;
#else
    l.error = "the WebGPU back end is not built for this system";
    return std::unexpected(l.error);
#endif
}

void* optional_entry_point(const char* symbol) {
    Library& l = library();
    std::lock_guard g(l.lock);
    return l.handle.symbol(symbol);
}

std::atomic<bool> g_context_release{true};

bool set_context_release(bool release) { return g_context_release.exchange(release); }

ThreadContextRelease::~ThreadContextRelease() {
    if (!g_context_release.load(std::memory_order_relaxed)) return;
    if (auto release = g_release_thread.load()) release();
}

const char* backend_name(api::BackendType backend) {
    switch (backend) {
        case api::BackendType::Vulkan: return "Vulkan";
        case api::BackendType::D3D12: return "Dx12";
        case api::BackendType::D3D11: return "Dx11";
        case api::BackendType::OpenGL:
        case api::BackendType::OpenGLES: return "Gl";
        case api::BackendType::Metal: return "Metal";
        case api::BackendType::Null: return "Null";
        case api::BackendType::WebGPU: return "WebGPU";
        case api::BackendType::Undefined: break;
    }
    return "Unknown";
}

std::string view_text(api::StringView v) {
    if (!v.data) return {};
    return v.length == api::kStrlen ? std::string(v.data) : std::string(v.data, v.length);
}

std::string adapter_text(const AdapterEntry& e) { return e.name + " (" + backend_name(e.backend) + ")"; }

AdapterList& gpu_adapters() {
    static AdapterList* l = platform::keep_for_process(new AdapterList);
    return *l;
}

std::atomic<std::size_t>& selected_adapter_index() {
    static std::atomic<std::size_t> index{0};
    return index;
}

std::atomic<std::size_t>& live_devices() {
    static std::atomic<std::size_t> count{0};
    return count;
}

api::Instance instance() {
    auto p = procs();
    if (!p) return nullptr;
    InstanceSlot& slot = instance_slot();
    std::lock_guard g(slot.lock);
    return instance_locked(**p, slot);
}

bool wait(const api::Procs& p, api::Instance inst, api::Future future) {
    return inst && wait_on(p, inst, future);
}

std::vector<std::string> list_gpu_adapters() {
    ThreadContextRelease release;
    AdapterList& list = gpu_adapters();
    bool empty;
    {
        std::shared_lock g(list.lock);
        empty = list.entries.empty();
    }
    if (empty) {
        auto p = procs();
        if (!p) {
            VX_ERROR(kLogTarget, "WebGPU failed to initialise: {}", p.error());
        } else {
            const bool offer_software = gpu::BackendSwitches::webgpu_software_adapters();
            std::vector<AdapterEntry> kept, left_out;
            auto same = [](const AdapterEntry& a, const AdapterEntry& b) {
                return a.backend == b.backend && a.vendor_id == b.vendor_id && a.device_id == b.device_id && a.name == b.name;
            };
            {
                InstanceSlot& slot = instance_slot();
                std::lock_guard g(slot.lock);
                if (api::Instance inst = instance_locked(**p, slot)) {
                    for (api::BackendType backend : kBackends) {
                        for (api::PowerPreference power : {api::PowerPreference::HighPerformance, api::PowerPreference::LowPower}) {
                            api::Adapter a = request_adapter(**p, inst, backend, power);
                            if (!a) continue;
                            auto e = describe(**p, a);
                            auto seen = [&](const std::vector<AdapterEntry>& v) {
                                return std::any_of(v.begin(), v.end(), [&](const AdapterEntry& k) { return same(k, *e); });
                            };
                            if (e && !seen(kept) && !seen(left_out)) {
                                if (const auto why = left_out_reason(*e, offer_software)) {
                                    // Said once per adapter (both power preferences may return it).
                                    VX_INFO(kLogTarget, "WebGPU adapter {} left out: {}", adapter_text(*e), *why);
                                    e->adapter.reset();  // kept to be recognised, not held
                                    left_out.push_back(std::move(*e));
                                } else {
                                    kept.push_back(std::move(*e));
                                }
                            }
                        }
                    }
                }
            }
            std::unique_lock g(list.lock);
            if (!kept.empty()) g_none_to_take.store(-1);  // the set-up takes one of these
            list.entries = std::move(kept);
        }
    }
    std::shared_lock g(list.lock);
    std::vector<std::string> texts;
    for (const auto& e : list.entries) texts.push_back(adapter_text(e));
    return texts;
}

namespace {
int software_switch() { return gpu::BackendSwitches::webgpu_software_adapters() ? 1 : 0; }

// Remembers that the request found nothing, saying so once.
void none_to_take() {
    if (g_none_to_take.exchange(software_switch()) != software_switch())
        VX_INFO(kLogTarget, "No WebGPU adapter to take: frames go to the other back ends, finally the CPU warp");
}
}  // namespace

bool no_adapter_to_take() { return g_none_to_take.load() == software_switch(); }

std::optional<std::pair<std::string, std::string>> init_gpu_adapter() {
    ThreadContextRelease release;
    auto p = procs();
    if (!p) return std::nullopt;
    InstanceSlot& slot = instance_slot();
    std::lock_guard g(slot.lock);
    // Asked on every frame's set-up while there is no adapter: Dawn's probe (a software
    // rasterizer's context among it) runs once, not per frame.
    if (no_adapter_to_take()) return std::nullopt;
    api::Instance inst = instance_locked(**p, slot);
    if (!inst) return std::nullopt;
    for (api::BackendType backend : kBackends) {
        api::Adapter a = request_adapter(**p, inst, backend, api::PowerPreference::HighPerformance);
        if (!a) continue;
        auto e = describe(**p, a);
        const auto why = e ? left_out_reason(*e, gpu::BackendSwitches::webgpu_software_adapters())
                           : std::optional<std::string>("no adapter information");
        if (why) {
            // (once: after a request that found nothing, the next ones do not ask)
            VX_INFO(kLogTarget, "WebGPU adapter {} left out: {}", e ? adapter_text(*e) : std::string("?"), *why);
            if (e && e->type == api::AdapterType::CPU) {
                none_to_take();
                return std::nullopt;
            }
            continue;
        }
        std::pair<std::string, std::string> result{e->name, "[WebGPU] " + adapter_text(*e)};
        AdapterList& list = gpu_adapters();
        std::unique_lock lg(list.lock);
        list.entries.push_back(std::move(*e));
        selected_adapter_index().exchange(list.entries.size() - 1);
        return result;
    }
    none_to_take();
    return std::nullopt;
}

void forget_adapters() {
    auto p = procs();
    if (!p) return;
    AdapterList& list = gpu_adapters();
    std::unique_lock g(list.lock);
    list.entries.clear();
    selected_adapter_index().store(0);
    g_none_to_take.store(-1);
}

bool shutdown_webgpu() {
    ThreadContextRelease release;
    if (const std::size_t live = live_devices().load(); live != 0) {
        VX_WARN(kLogTarget, "WebGPU is not shut down: {} processor(s) still hold a device", live);
        return false;
    }
    auto p = procs();
    if (p) {
        AdapterList& list = gpu_adapters();
        {
            std::unique_lock g(list.lock);
            list.entries.clear();
        }
        selected_adapter_index().store(0);
        g_none_to_take.store(-1);
        InstanceSlot& slot = instance_slot();
        std::lock_guard g(slot.lock);
        if (slot.instance) {
            (*p)->InstanceProcessEvents(slot.instance);
            (*p)->InstanceRelease(slot.instance);
            slot.instance = nullptr;
        }
    }
#if defined(_WIN32)
    // Nothing of Dawn's is left (no device, adapter or instance): the DLL goes, so the bundle can be
    // removed or updated while the host runs; the next use loads it again.
    Library& l = library();
    {
        std::lock_guard g(l.lock);
        if (l.handle.loaded()) {
            l.handle.unload();
            l.procs = {};
        }
        l.tried = false;
        l.error.clear();
    }
#endif
#if defined(__linux__)
    Egl& e = egl();
    if (e.display) {
        e.terminate(e.display);  // stops llvmpipe's threads; Dawn never terminates a display
        e.display = nullptr;
    }
#endif
    return true;
}

}  // namespace vantorix::gpu::webgpu
