// OpenCL devices: the listing, the ranking choice, the sharing properties and the context slot.

#include <vantorix/gpu/opencl.hpp>

#include <vantorix/platform/library.hpp>
#include <vantorix/platform/log.hpp>
#include <vantorix/platform/process_lifetime.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <shared_mutex>

namespace vantorix::gpu {

namespace {

using namespace cl;

// The level test in choose_opencl_device and the log macros share this target, so the test answers
// for the same filter that the messages pass through.
constexpr const char* kLogTarget = "vantorix_core::gpu::opencl";
// Both listings drop an entry that contains this text, matched with its exact case.
constexpr std::string_view kBasicRender = "Microsoft Basic Render Driver";
// Room for device handles per platform in enumerate's stack array. A driver may report a larger
// count than it was given room for, so the count is clamped to this before the handles are copied.
constexpr cl_uint kMaxDevices = 64;
// Order is priority: choose_opencl_device tries each word on all devices before going on to the
// next. The words must be lower case, because they are searched in text that went through
// lower_ascii. The broad "graphics" stands last so that it decides only when no earlier word
// matched.
constexpr std::string_view kRankingWords[] = {
    "nvidia", "quadro", "radeon", "geforce", "firepro", "accelerated parallel processing", "graphics"};

// A text-valued info query (platform or device), read in two steps: its size, then its bytes.
template <class Handle, class Info>
std::expected<std::string, OpenClError> info_text(cl_int (*query)(Handle, Info, std::size_t, void*, std::size_t*),
                                                  const char* call, Handle h, Info what) {
    // A null buffer makes the query report just the byte count needed, which then sizes the
    // string.
    std::size_t size = 0;
    if (const cl_int e = query(h, what, 0, nullptr, &size); e != CL_SUCCESS) return std::unexpected(OpenClError::api(call, e));
    // The reported size counts the terminating NUL: "abc" reports 4, and the string holds a '\0'
    // at its end until the loop below strips it. Left in, it would end up in the middle of the
    // joined names and log lines.
    std::string s(size, '\0');
    if (const cl_int e = query(h, what, size, s.data(), nullptr); e != CL_SUCCESS)
        return std::unexpected(OpenClError::api(call, e));
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

// The query's name goes along with the function pointer so that an error can say which call
// failed.
std::expected<std::string, OpenClError> platform_text(const Api& api, cl_platform_id p, cl_platform_info what) {
    return info_text(api.clGetPlatformInfo, "clGetPlatformInfo", p, what);
}

std::expected<std::string, OpenClError> device_text(const Api& api, cl_device_id d, cl_device_info what) {
    return info_text(api.clGetDeviceInfo, "clGetDeviceInfo", d, what);
}

// "OpenCL 3.0 PoCL …" → "3.0"; absent when the text has no major.minor after "OpenCL ".
std::optional<std::string> parse_version(std::string_view v) {
    constexpr std::string_view prefix = "OpenCL ";
    // The match is exact, so "OpenCL C 1.2" passes the prefix but then fails at the 'C', where a
    // digit is needed.
    if (!v.starts_with(prefix)) return std::nullopt;
    v.remove_prefix(prefix.size());
    std::size_t i = 0;
    // Moves the shared index i over a run of digits and tells whether there was at least one. Both
    // number parts use it, so the order of the calls matters.
    auto digits = [&] {
        const std::size_t start = i;
        while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i]))) ++i;
        return i > start;
    };
    if (!digits() || i >= v.size() || v[i] != '.') return std::nullopt;
    // Keeps the position of the dot and steps over it in one go. For "3.0 PoCL", major_end is 1,
    // minor_start is 2 and i stops at 3, which gives "3" and "0".
    const std::size_t major_end = i++;
    const std::size_t minor_start = i;
    if (!digits()) return std::nullopt;
    return std::string(v.substr(0, major_end)) + "." + std::string(v.substr(minor_start, i - minor_start));
}

// A platform without matching devices stays in the list with an empty vector, so the debug log can
// still show it.
struct Enumerated {
    cl_platform_id platform;
    std::vector<cl_device_id> devices;
};

// Collects the platforms and their devices of the wanted types, in the order the loader and
// drivers report them. That order settles ties in choose_opencl_device. Only a failure to list the
// platforms is an error here.
std::expected<std::vector<Enumerated>, OpenClError> enumerate(const Api& api, std::uint64_t types) {
    cl_uint n = 0;
    cl_int e = api.clGetPlatformIDs(0, nullptr, &n);
    // the ICD loader's "no platform" is an empty machine, not a failure
    if (e == CL_PLATFORM_NOT_FOUND_KHR) return std::vector<Enumerated>{};
    if (e != CL_SUCCESS) return std::unexpected(OpenClError::api("clGetPlatformIDs", e));
    std::vector<cl_platform_id> platforms(n);
    // With no platforms the second call is skipped, since asking for zero entries is an error in
    // OpenCL.
    if (n > 0 && (e = api.clGetPlatformIDs(n, platforms.data(), &n)) != CL_SUCCESS)
        return std::unexpected(OpenClError::api("clGetPlatformIDs", e));
    // The second call writes n again, and the number may have changed in between. If 3 became 2,
    // the unfilled last entry is dropped; if 3 became 5, the vector stays at the 3 it has room
    // for.
    platforms.resize(std::min<std::size_t>(n, platforms.size()));
    std::vector<Enumerated> out;
    for (cl_platform_id p : platforms) {
        cl_device_id ids[kMaxDevices];
        cl_uint count = 0;
        Enumerated en{p, {}};
        // A platform that has no device of these types answers with an error code, so a failure
        // here means an empty list for this platform and the search goes on with the next.
        if (api.clGetDeviceIDs(p, types, kMaxDevices, ids, &count) == CL_SUCCESS)
            en.devices.assign(ids, ids + std::min(count, kMaxDevices));
        out.push_back(std::move(en));
    }
    return out;
}

// Changes only A to Z and leaves other bytes alone, so UTF-8 names survive and the locale has no
// say.
std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Looks for a whole word in a space-separated list. A plain find would also accept a longer name
// that merely begins with the wanted one, such as "cl_khr_gl_sharing_x".
bool has_extension(std::string_view list, std::string_view name) {
    std::size_t pos = 0;
    while ((pos = list.find(name, pos)) != std::string_view::npos) {
        const bool start = pos == 0 || list[pos - 1] == ' ';
        const bool end = pos + name.size() == list.size() || list[pos + name.size()] == ' ';
        if (start && end) return true;
        // Stepping over the whole rejected match loses nothing: an extension name holds no space,
        // so no valid match can begin inside it.
        pos += name.size();
    }
    return false;
}

// ---- a device search that found nothing

// Remembered until the devices are listed again: the search is asked again for every frame's
// set-up, and what it finds cannot change between frames (WebGPU's adapter request is kept alike).
struct FailedSearch {
    // Guards the two fields below as a pair, so a reader can't combine one search's table with
    // another's types.
    std::mutex lock;
    const Api* api = nullptr;  // null: nothing remembered
    std::uint64_t device_types = 0;
};
// Created on first use; C++ makes the initialisation of a local static thread-safe, so all callers
// lock the same mutex.
FailedSearch& failed_search() {
    static FailedSearch* f = platform::keep_for_process(new FailedSearch);
    return *f;
}
bool search_failed(const Api& api, std::uint64_t device_types) {
    FailedSearch& f = failed_search();
    std::lock_guard g(f.lock);
    // The address of the table identifies the search together with the type mask. A search with
    // other types is not covered by the remembered one, and a cleared record can't match because
    // &api is not null.
    return f.api == &api && f.device_types == device_types;
}
// Holds one search at a time: a new failure replaces the last one, and a null api clears it.
void remember_failed_search(const Api* api, std::uint64_t device_types) {
    FailedSearch& f = failed_search();
    std::lock_guard g(f.lock);
    f.api = api;
    f.device_types = device_types;
}

// ---- the slot

struct Slot {
    // Shared for copying the record out, exclusive for replacing it or for working on it through
    // detail::slot_record.
    std::shared_mutex lock;
    // Empty until choose_opencl_device has created a context.
    std::optional<OpenClContextRecord> record;
};
Slot& slot() {
    static Slot* s = platform::keep_for_process(new Slot);
    return *s;
}

// ---- the current OpenGL context

template <class F>
F gl_symbol(const char* library, const char* name) {
    // The GL libraries are looked up by name at run time, so a machine without them still runs and
    // merely gets a null function.
    const auto handle = platform::DynamicLibrary::load_system_for_process(library);
    return handle ? reinterpret_cast<F>(platform::DynamicLibrary::system_symbol(*handle, name)) : nullptr;
}

#ifdef _WIN32
void* wgl_context() {
    // The lookup happens once and its result is kept, even a null one. The function itself is
    // called each time, because the current context belongs to the calling thread and can change.
    static auto f = gl_symbol<void* (*)()>("opengl32.dll", "wglGetCurrentContext");
    return f ? f() : nullptr;
}
void* wgl_dc() {
    static auto f = gl_symbol<void* (*)()>("opengl32.dll", "wglGetCurrentDC");
    return f ? f() : nullptr;
}
#else
void* egl_context() {
    static auto f = gl_symbol<void* (*)()>("libEGL.so.1", "eglGetCurrentContext");
    return f ? f() : nullptr;
}
void* egl_display() {
    static auto f = gl_symbol<void* (*)()>("libEGL.so.1", "eglGetCurrentDisplay");
    return f ? f() : nullptr;
}
// Null when no GLX context is current on this thread or when the library or symbol was not found.
void* glx_context() {
    static auto f = gl_symbol<void* (*)()>("libGL.so.1", "glXGetCurrentContext");
    return f ? f() : nullptr;
}
void* glx_display() {
    static auto f = gl_symbol<void* (*)()>("libGL.so.1", "glXGetCurrentDisplay");
    return f ? f() : nullptr;
}
#endif

}  // namespace

std::string OpenClError::debug() const {
    switch (kind) {
        case Kind::Api: {
            std::string s = fmt::format("Api {{ call: \"{}\", status: {} ({})", call, status, cl::error_name(status));
            // The {:?} format quotes and escapes the log, so a build log of many lines stays on
            // one line.
            if (!build_log.empty()) s += fmt::format(", log: {:?}", build_log);
            return s + " }";
        }
        case Kind::NoDevice: return "NoDevice";
        case Kind::Unavailable: return fmt::format("Unavailable({:?})", text);
        case Kind::UnsupportedBuffer: return fmt::format("UnsupportedBuffer({:?})", text);
    }
    return "Api";
}

GlCurrent system_gl_current() {
#ifdef _WIN32
    // Each display getter is paired with the property key of its own window system; mixing them
    // would hand the driver a handle of the wrong kind.
    return {&wgl_context, &wgl_dc, CL_WGL_HDC_KHR};
#else
    // EGL when the thread has an EGL context current, else GLX.
    if (egl_context()) return {&egl_context, &egl_display, CL_EGL_DISPLAY_KHR};
    // Also the answer when nothing is current at all; the getters then return null.
    return {&glx_context, &glx_display, CL_GLX_DISPLAY_KHR};
#endif
}

std::vector<std::string> list_opencl_devices(const Api& api, std::uint64_t device_types) {
    // Cleared before the listing starts, so that the next choose_opencl_device searches again even
    // if this listing fails.
    remember_failed_search(nullptr, 0);
    std::vector<std::string> out;
    auto all = enumerate(api, device_types);
    if (!all) {
        VX_ERROR(kLogTarget, "Failed to initialize OpenCL {}", all.error().debug());
        return out;
    }
    for (const auto& en : *all)
        for (cl_device_id d : en.devices) {
            const auto platform = platform_text(api, en.platform, CL_PLATFORM_NAME);
            const auto name = device_text(api, d, CL_DEVICE_NAME);
            const auto version = device_text(api, d, CL_DEVICE_VERSION);
            // One unreadable text leaves out this device alone, not the rest of the list.
            if (!platform || !name || !version) continue;
            const auto v = parse_version(*version);
            if (!v) continue;
            std::string entry = fmt::format("{} {}: {}", *platform, *name, *v);
            // Tested on the finished entry, so the text is caught in the platform name as well as
            // in the device name.
            if (entry.find(kBasicRender) != std::string::npos) continue;
            out.push_back(std::move(entry));
        }
    return out;
}

std::vector<std::string> list_opencl_devices() {
    const Api* api = cl::loaded_api();
    if (!api) return {};
    return list_opencl_devices(*api, BackendSwitches::opencl_device_types());
}

// Unlike list_opencl_devices, this leaves the remembered search alone, returns bare device names
// and gives an empty list on an error without logging it.
std::vector<std::string> list_gl_sharing_devices(const Api& api, std::uint64_t device_types) {
    std::vector<std::string> out;
    auto all = enumerate(api, device_types);
    if (!all) return out;
    for (const auto& en : *all)
        for (cl_device_id d : en.devices) {
            const auto name = device_text(api, d, CL_DEVICE_NAME);
            const auto ext = device_text(api, d, CL_DEVICE_EXTENSIONS);
            if (name && ext && has_extension(*ext, "cl_khr_gl_sharing") && name->find(kBasicRender) == std::string::npos)
                out.push_back(*name);
        }
    return out;
}

std::vector<std::string> list_gl_sharing_devices() {
    const Api* api = cl::loaded_api();
    if (!api) return {};
    return list_gl_sharing_devices(*api, BackendSwitches::opencl_device_types());
}

// Builds key and value pairs from the input buffer's kind alone. The list has no closing 0 yet:
// choose_opencl_device appends the platform and the terminator. Buffers other than DirectX 11 and
// OpenGL, or none, give an empty list and so a context without sharing.
std::vector<cl_context_properties> opencl_context_properties(const std::optional<FrameBufferPair>& buffers,
                                                             const GlCurrent& gl) {
    std::vector<cl_context_properties> out;
    if (!buffers) return out;
    if (const auto* dx = std::get_if<PixelBufferRef::DirectX11>(&buffers->input.data.value)) {
        out = {CL_CONTEXT_D3D11_DEVICE_KHR, reinterpret_cast<cl_context_properties>(dx->device)};
    } else if (std::holds_alternative<PixelBufferRef::OpenGL>(buffers->input.data.value)) {
        out = {CL_GL_CONTEXT_KHR, reinterpret_cast<cl_context_properties>(gl.context ? gl.context() : nullptr),
               gl.display_property, reinterpret_cast<cl_context_properties>(gl.display ? gl.display() : nullptr)};
    }
    return out;
}

std::vector<cl_context_properties> opencl_context_properties(const std::optional<FrameBufferPair>& buffers) {
    // The system's GL functions are consulted only for an OpenGL input, so other inputs don't
    // touch the GL libraries.
    if (buffers && std::holds_alternative<PixelBufferRef::OpenGL>(buffers->input.data.value))
        return opencl_context_properties(buffers, system_gl_current());
    return opencl_context_properties(buffers, GlCurrent{});
}

// Ranks the devices, creates a context on the winner and puts it into the slot; the caller gets
// only the names. The slot keeps the address of api, so the table must outlive the record. For an
// OpenGL input, call it on the thread where that GL context is current.
std::expected<ChosenDevice, OpenClError> choose_opencl_device(const Api& api, std::uint64_t device_types,
                                                              std::uint64_t fallback_type,
                                                              const std::optional<FrameBufferPair>& buffers,
                                                              const GlCurrent& gl) {
    if (search_failed(api, device_types)) return std::unexpected(OpenClError::no_device());
    auto all = enumerate(api, device_types);
    if (!all) return std::unexpected(all.error());
    // The names cost driver queries, so they are read only if the message will be printed.
    if (log::enabled(log::Level::Debug, kLogTarget)) {
        for (const auto& en : *all) {
            std::string names;
            for (cl_device_id d : en.devices) {
                const auto n = device_text(api, d, CL_DEVICE_NAME);
                if (!n) continue;
                names += fmt::format("{}{:?}", names.empty() ? "" : ", ", *n);
            }
            VX_DEBUG(kLogTarget, "OpenCL devices: {} {} [{}]", platform_text(api, en.platform, CL_PLATFORM_NAME).value_or(""),
                     platform_text(api, en.platform, CL_PLATFORM_VERSION).value_or(""), names);
        }
    }
    cl_platform_id platform = nullptr;
    cl_device_id device = nullptr;
    // The word is the outermost loop, so a device matching an early word on the second platform
    // beats one matching a late word on the first.
    for (std::string_view word : kRankingWords) {
        for (const auto& en : *all) {
            const std::string pname = platform_text(api, en.platform, CL_PLATFORM_NAME).value_or("");
            for (cl_device_id d : en.devices) {
                // Platform and device name are joined so that a word can match in either. An
                // unreadable name counts as empty here and does not end the search.
                const std::string full = lower_ascii(pname + " " + device_text(api, d, CL_DEVICE_NAME).value_or(""));
                if (full.find(word) != std::string::npos) {
                    platform = en.platform;
                    device = d;
                    break;
                }
            }
            if (device) break;
        }
        if (device) break;
    }
    if (!device) {
        for (const auto& en : *all) {
            for (cl_device_id d : en.devices) {
                cl_device_type type = 0;
                if (api.clGetDeviceInfo(d, CL_DEVICE_TYPE, sizeof type, &type, nullptr) != CL_SUCCESS) continue;
                // The type is a bit field: a default GPU reports 1 | 4 = 5, and 5 & 4 is not zero,
                // where a test for equality would miss it.
                if ((type & fallback_type) != 0) {  // a GPU that is also the default device counts
                    platform = en.platform;
                    device = d;
                    break;
                }
            }
            if (device) break;
        }
    }
    if (!device) {
        // Only a search that ran and matched nothing is remembered. A failed enumeration or
        // context creation is tried again next time.
        remember_failed_search(&api, device_types);
        return std::unexpected(OpenClError::no_device());
    }

    // From here on an unreadable text is an error, returned before there is a context to release.
    const auto pname = platform_text(api, platform, CL_PLATFORM_NAME);
    if (!pname) return std::unexpected(pname.error());
    const auto pext = platform_text(api, platform, CL_PLATFORM_EXTENSIONS);
    if (!pext) return std::unexpected(pext.error());
    const auto vendor = device_text(api, device, CL_DEVICE_VENDOR);
    if (!vendor) return std::unexpected(vendor.error());
    const auto dname = device_text(api, device, CL_DEVICE_NAME);
    if (!dname) return std::unexpected(dname.error());
    VX_INFO(kLogTarget, "OpenCL Platform: {}, ext: {} Device: {} {}", *pname, *pext, *vendor, *dname);

    std::vector<cl_context_properties> props = opencl_context_properties(buffers, gl);
    // For a DirectX 11 input the finished list has five entries: the device key and pointer, the
    // platform key and handle, and the closing 0 that OpenCL needs to find the end.
    props.push_back(CL_CONTEXT_PLATFORM);
    props.push_back(reinterpret_cast<cl_context_properties>(platform));
    props.push_back(0);
    cl_int e = CL_SUCCESS;
    cl_context context = api.clCreateContext(props.data(), 1, &device, nullptr, nullptr, &e);
    if (e != CL_SUCCESS || !context) return std::unexpected(OpenClError::api("clCreateContext", e));

    ChosenDevice chosen{fmt::format("{} {}", *vendor, *dname), fmt::format("[OpenCL] {} {}", *pname, *dname)};
    // Declared outside the locked block so that the old context is released after the lock is
    // dropped, and readers don't wait for the driver.
    std::optional<OpenClContextRecord> old;
    {
        std::unique_lock g(slot().lock);
        old = std::exchange(slot().record, OpenClContextRecord{&api, device, context, platform,
                                                               buffers ? buffers_key(*buffers) : 0u});
    }
    // Released through the table that created it, which may differ from the one in use now.
    if (old && old->context) old->api->clReleaseContext(old->context);
    return chosen;
}

std::expected<ChosenDevice, OpenClError> choose_opencl_device(const std::optional<FrameBufferPair>& buffers) {
    const Api* api = cl::loaded_api();
    if (!api) return std::unexpected(OpenClError::unavailable(cl::loader_error()));
    // The getters are chosen here, on the calling thread, and called later when the properties are
    // built.
    const GlCurrent gl = buffers && std::holds_alternative<PixelBufferRef::OpenGL>(buffers->input.data.value)
                             ? system_gl_current()
                             : GlCurrent{};
    return choose_opencl_device(*api, BackendSwitches::opencl_device_types(), BackendSwitches::opencl_fallback_type(),
                                buffers, gl);
}

bool opencl_device_search_failed(const Api& api, std::uint64_t device_types) { return search_failed(api, device_types); }

bool opencl_device_search_failed() {
    const Api* api = cl::loaded_api();
    // Without a loaded library the answer is false: nothing was searched, so no failure is
    // remembered.
    return api && search_failed(*api, BackendSwitches::opencl_device_types());
}

std::optional<OpenClContextRecord> opencl_context_slot() {
    std::shared_lock g(slot().lock);
    return slot().record;
}

namespace detail {

// For the processor's set-up: the slot's lock and record, held exclusively.
std::unique_lock<std::shared_mutex> lock_slot_exclusive() { return std::unique_lock(slot().lock); }
// Use the reference only while holding the lock from lock_slot_exclusive. The mutex is not
// recursive, so the holder must not call opencl_context_slot or choose_opencl_device on the same
// thread.
std::optional<OpenClContextRecord>& slot_record() { return slot().record; }

}  // namespace detail

}  // namespace vantorix::gpu
