// Shared libraries through the Windows loader, by wide path.

#include "vantorix/platform/library.hpp"
#include "vantorix/platform/system.hpp"

#include "wide.hpp"

#include <windows.h>

#include <system_error>

namespace vantorix::platform {

namespace {

LibraryError failure(const std::string& what, std::string reason, unsigned long code) {
    std::string message = "cannot load " + what + ": " + reason;
    if (code != 0) message += " (os error " + std::to_string(code) + ")";
    return LibraryError{std::move(message), std::move(reason), code};
}

// The wide form of the path, from the bytes as given (library names are ASCII, paths UTF-8).
std::filesystem::path wide_path(const std::filesystem::path& name, LibraryLookup lookup) {
    if (lookup != LibraryLookup::Path) return name;
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(name, ec);
    return ec ? name : full;
}

}  // namespace

std::expected<DynamicLibrary, LibraryError> DynamicLibrary::open(const std::filesystem::path& name,
                                                                 const LibraryOptions& options) {
    const std::filesystem::path target = wide_path(name, options.lookup);
    const std::string what = path_to_utf8(target) + (options.lookup == LibraryLookup::SystemFolder ? " from the system folder" : "");
    if (name.empty()) return std::unexpected(failure(what, "no name given", 0));
    HMODULE handle = nullptr;
    if (options.only_if_loaded) {
        // A reference of its own (dropped by unload), pinned when asked.
        const DWORD flags = options.keep_mapped ? GET_MODULE_HANDLE_EX_FLAG_PIN : 0;
        if (::GetModuleHandleExW(flags, target.c_str(), &handle) == 0 || handle == nullptr)
            return std::unexpected(failure(what, "not loaded", 0));
        return DynamicLibrary(reinterpret_cast<void*>(handle));
    }
    DWORD flags = 0;
    // A full path has its own folder searched first for what it imports: a plug-in never depends on
    // the host's search path. The system folder alone for system libraries.
    if (options.lookup == LibraryLookup::Path) flags = LOAD_WITH_ALTERED_SEARCH_PATH;
    if (options.lookup == LibraryLookup::SystemFolder) flags = LOAD_LIBRARY_SEARCH_SYSTEM32;
    DWORD previous = 0;
    // No dialog for a missing or broken DLL while names are probed along the search order.
    const bool quiet = options.lookup == LibraryLookup::SystemSearch;
    if (quiet) ::SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previous);
    handle = ::LoadLibraryExW(target.c_str(), nullptr, flags);
    const DWORD err = ::GetLastError();
    if (quiet) ::SetThreadErrorMode(previous, nullptr);
    if (handle == nullptr) return std::unexpected(failure(what, win32::error_text(err), err));
    if (options.keep_mapped) {
        HMODULE pinned = nullptr;
        ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                             reinterpret_cast<LPCWSTR>(handle), &pinned);
    }
    return DynamicLibrary(reinterpret_cast<void*>(handle));
}

void* DynamicLibrary::symbol_of(void* handle, const char* name) {
    if (handle == nullptr) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle), name));
}

void DynamicLibrary::unload() noexcept {
    if (handle_ != nullptr) ::FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = nullptr;
}

std::filesystem::path DynamicLibrary::path_of(const void* address) {
    HMODULE module = nullptr;
    if (address == nullptr ||
        ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             static_cast<LPCWSTR>(address), &module) == 0)
        return {};
    return std::filesystem::path(win32::module_file_name(module));
}

}  // namespace vantorix::platform
