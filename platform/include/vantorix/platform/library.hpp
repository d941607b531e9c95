#pragma once
// Shared libraries (a .so, a DLL) loaded at run time: the one place of the project that opens,
// looks into, pins or asks about a loaded library.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

namespace vantorix::platform {

// Where a library's name is looked for.
enum class LibraryLookup {
    // A path: a relative one is made absolute against the current folder first, so the system's
    // search is never asked. On Windows the library's own folder is searched first for what it
    // imports.
    Path,
    // A bare file name through the system's search: LD_LIBRARY_PATH, the loader's cache and the
    // system folders on Linux; Windows' DLL search order, with the system's error dialogs off
    // while the name is probed.
    SystemSearch,
    // A bare file name from the system folder only on Windows (never a DLL of that name planted
    // beside the host or in its folder); the system's search elsewhere.
    SystemFolder,
};

// How a library is opened; the default loads a path and unloads it with its handle.
struct LibraryOptions {
    LibraryLookup lookup = LibraryLookup::Path;
    // The library stays mapped for the rest of the process once loaded here, however often it is
    // unloaded afterwards (RTLD_NODELETE; pinned on Windows): for libraries whose allocations or
    // threads outlive their handle.
    bool keep_mapped = false;
    // Never loads: succeeds only when the library is loaded in this process already (and then
    // takes a reference of its own); otherwise the error's reason is "not loaded".
    bool only_if_loaded = false;
    // The library's calls to its own exported functions bind to its own definitions before a
    // same-named one of the host's (RTLD_DEEPBIND). Linux only, and ignored under AddressSanitizer,
    // which refuses it.
    bool own_symbols_first = false;
};

// Why a library did not open.
struct LibraryError {
    std::string message;  // "cannot load <name>: <reason>" (Windows adds " (os error <code>)")
    std::string reason;   // the system's own words alone, or "not loaded"
    unsigned long code = 0;  // the system's error number on Windows; 0 elsewhere
};

// Move-only; unloads the library when destroyed or when unload() is called, so that the file
// can be removed afterwards (Windows refuses to delete a loaded DLL) unless it was kept mapped.
class DynamicLibrary {
public:
    // Opens `name` as `options` say. Never throws; an empty name, a missing file or one that is
    // no library gives the error (nothing stays loaded then).
    static std::expected<DynamicLibrary, LibraryError> open(const std::filesystem::path& name,
                                                            const LibraryOptions& options);

    // Loads the library at `path` with the default options. The error text names the path and the
    // system's reason.
    static std::expected<DynamicLibrary, std::string> load(const std::filesystem::path& path);

    DynamicLibrary() = default;
    DynamicLibrary(DynamicLibrary&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;
    ~DynamicLibrary() { unload(); }

    // The address of the exported `name`, or nullptr when the library does not export it (or none
    // is loaded). Valid until unload() (for the life of the process when kept mapped).
    void* symbol(const char* name) const { return symbol_of(handle_, name); }
    bool loaded() const { return handle_ != nullptr; }
    void unload() noexcept;

    // Hands the system's handle over to a table that outlives this object (the library then stays
    // loaded until adopt() takes it back); `adopt` makes an owner of such a handle again.
    void* release() noexcept;
    static DynamicLibrary adopt(void* handle) noexcept { return DynamicLibrary(handle); }
    // The address of `name` in the library of a released `handle`; nullptr when absent.
    static void* symbol_of(void* handle, const char* name);

    // Whether the library at `path` is loaded in this process; never loads it.
    static bool is_loaded(const std::filesystem::path& path);

    // Loads a system library by its bare file name (from the system folder only on Windows) and
    // keeps it mapped for the rest of the process: for libraries that load vendor drivers (an
    // OpenCL ICD loader, EGL), which cannot be unloaded safely while their allocations and threads
    // live. Returns the library's handle for `system_symbol`, or a text naming the library and the
    // system's reason.
    static std::expected<void*, std::string> load_system_for_process(const char* name);
    // The address of `name` in a library loaded by `load_system_for_process`; nullptr when absent.
    static void* system_symbol(void* handle, const char* name) { return symbol_of(handle, name); }

    // The file of the library whose code or data holds `address` (a shared object, a DLL, or the
    // program itself); empty when the system knows none. Takes no reference.
    static std::filesystem::path path_of(const void* address);

    // Keeps the library whose code or data holds `address` mapped for the rest of the process,
    // however often it is unloaded afterwards: for code that threads which cannot be stopped (a
    // thread pool's sleeping workers) still run. False when the system knows no library at that
    // address or refuses; nothing changes then.
    static bool pin_library_of(const void* address);

private:
    explicit DynamicLibrary(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;
};

// A search path of names: tries `names` in order with `open` (a name to something that tests
// true when it opened, as DynamicLibrary::open's result or a handle does) and returns the first that
// opened with the index of its name. Later names are never tried; none when no name opened.
template <class Open>
auto open_first(std::span<const char* const> names, Open&& open) {
    using Opened = std::remove_cvref_t<std::invoke_result_t<Open&, const char*>>;
    struct Found {
        Opened library;
        std::size_t index;
    };
    for (std::size_t i = 0; i < names.size(); ++i)
        if (Opened library = open(names[i])) return std::optional<Found>(Found{std::move(library), i});
    return std::optional<Found>();
}

}  // namespace vantorix::platform
