#pragma once
// A shared library (a .so, a DLL) loaded at run time from a full path, never looked up on the
// system's search path.

#include <expected>
#include <filesystem>
#include <string>

namespace vantorix::platform {

// Move-only; unloads the library when destroyed or when unload() is called, so that the file
// can be removed afterwards (Windows refuses to delete a loaded DLL).
class DynamicLibrary {
public:
    // Loads `path` (its own dependencies are looked up beside it first on Windows). The error
    // text names the path and the system's reason.
    static std::expected<DynamicLibrary, std::string> load(const std::filesystem::path& path);

    DynamicLibrary() = default;
    DynamicLibrary(DynamicLibrary&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;
    ~DynamicLibrary() { unload(); }

    // The address of the exported `name`, or nullptr when the library does not export it (or none
    // is loaded). Valid until unload().
    void* symbol(const char* name) const;
    bool loaded() const { return handle_ != nullptr; }
    void unload() noexcept;

    // Whether the library at `path` is loaded in this process; never loads it.
    static bool is_loaded(const std::filesystem::path& path);

    // Loads a system library by its bare file name and keeps it loaded for the rest of the
    // process (never unloaded, also when it was loaded before): for libraries that load vendor
    // drivers (an OpenCL ICD loader, EGL), which cannot be unloaded safely while their allocations
    // and threads live. On Windows the name is looked up in the system folder only; elsewhere
    // through the dynamic loader's usual search. Returns the library's handle for `system_symbol`,
    // or a text naming the library and the system's reason.
    static std::expected<void*, std::string> load_system_for_process(const char* name);
    // The address of `name` in a library loaded by `load_system_for_process`; nullptr when absent.
    static void* system_symbol(void* handle, const char* name);

    // Keeps the library whose code or data holds `address` (a shared object, a DLL, or the program
    // itself) mapped for the rest of the process, however often it is unloaded afterwards: for
    // code that threads which cannot be stopped (a thread pool's sleeping workers) still run.
    // False when the system knows no library at that address or refuses; nothing changes then.
    static bool pin_library_of(const void* address);

private:
    explicit DynamicLibrary(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;
};

}  // namespace vantorix::platform
