// Process services on Windows, through the wide API.

#include "vantorix/platform/library.hpp"
#include "vantorix/platform/system.hpp"

#include "wide.hpp"

#include <windows.h>

namespace vantorix::platform {

std::string executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) return win32::narrow(std::wstring_view(buffer.data(), n));
        if (buffer.size() >= 32768) return {};  // the longest path Windows has
        buffer.resize(buffer.size() * 2);
    }
}

std::uint64_t process_id() { return ::GetCurrentProcessId(); }

std::tm utc_time(std::time_t seconds) {
    std::tm utc{};
    if (::gmtime_s(&utc, &seconds) != 0) return std::tm{};
    return utc;
}

std::optional<std::tm> local_time(std::time_t seconds) {
    std::tm local{};
    if (::localtime_s(&local, &seconds) != 0) return std::nullopt;
    return local;
}

std::expected<DynamicLibrary, std::string> DynamicLibrary::load(const std::filesystem::path& path) {
    // A full path, with the DLL's own folder searched first for what it imports: a plug-in never
    // depends on the host's search path.
    const std::filesystem::path full = std::filesystem::absolute(path);
    HMODULE handle = ::LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (handle == nullptr) {
        const DWORD err = ::GetLastError();
        return std::unexpected("cannot load " + path_to_utf8(full) + ": " + win32::error_text(err) +
                               " (os error " + std::to_string(err) + ")");
    }
    return DynamicLibrary(reinterpret_cast<void*>(handle));
}

void* DynamicLibrary::symbol(const char* name) const {
    if (handle_ == nullptr) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

void DynamicLibrary::unload() noexcept {
    if (handle_ != nullptr) ::FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = nullptr;
}

bool DynamicLibrary::is_loaded(const std::filesystem::path& path) {
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(path, ec);
    return ::GetModuleHandleW((ec ? path : full).c_str()) != nullptr;
}

std::expected<void*, std::string> DynamicLibrary::load_system_for_process(const char* name) {
    const std::string utf8(name);
    const std::wstring wide(utf8.begin(), utf8.end());  // system library names are ASCII
    // The system folder only: never a DLL of that name planted beside the host or in its folder.
    HMODULE handle = ::LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (handle == nullptr) {
        const DWORD err = ::GetLastError();
        return std::unexpected("cannot load " + utf8 + " from the system folder: " + win32::error_text(err) +
                               " (os error " + std::to_string(err) + ")");
    }
    HMODULE pinned = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                         reinterpret_cast<LPCWSTR>(handle), &pinned);
    return reinterpret_cast<void*>(handle);
}

void* DynamicLibrary::system_symbol(void* handle, const char* name) {
    if (handle == nullptr) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle), name));
}

bool DynamicLibrary::pin_library_of(const void* address) {
    if (address == nullptr) return false;
    HMODULE module = nullptr;
    // Pinned: FreeLibrary no longer unloads it, however many references are dropped.
    return ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                                static_cast<LPCWSTR>(address), &module) != 0;
}

}  // namespace vantorix::platform
