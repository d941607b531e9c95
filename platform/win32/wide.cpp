/*
 * Converts strings between UTF-8 and UTF-16 and turns Windows error codes into OsError values.
 * Both converters call the system twice, first for the length and then to fill a string of exactly
 * that length. widen reports input it cannot convert as nullopt, while narrow falls back to an
 * empty string. os_error builds its message from error_text, which passes the system's UTF-16 text
 * through narrow.
 */
#include "wide.hpp"

#include <fmt/format.h>

#include <windows.h>

#include <climits>

namespace vantorix::platform::win32 {

std::optional<std::wstring> widen(std::string_view text) {
    // The system call treats a length of zero as an error, so empty text is answered here as a
    // valid empty result.
    if (text.empty()) return std::wstring();
    if (text.size() > std::size_t(INT_MAX)) return std::nullopt;
    const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring out(std::size_t(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view text) {
    if (text.empty() || text.size() > std::size_t(INT_MAX)) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(std::size_t(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring module_file_name(void* module) {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(static_cast<HMODULE>(module), name.data(), DWORD(name.size()));
        if (n == 0) return {};
        // A name that fills the whole buffer was cut short, so only an n below the size is
        // complete. The buffer doubles from 260 to 520 and so on up to 33280, where another full
        // result ends the search.
        if (n < name.size()) return name.substr(0, n);
        if (name.size() >= 32768) return {};  // the longest path Windows has
        name.resize(name.size() * 2);
    }
}

std::string error_text(unsigned long code) {
    wchar_t* buffer = nullptr;
    // The system allocates the buffer and stores its address in `buffer`, hence the cast;
    // LocalFree may run only after narrow has copied the text. Placeholders such as %1 are left as
    // they are, since no arguments are passed.
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                     reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = n > 0 && buffer != nullptr ? narrow(std::wstring_view(buffer, n)) : std::string();
    if (buffer != nullptr) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text.empty() ? "unknown error" : text;
}

OsError os_error(unsigned long code, std::string_view what) {
    // A code not listed below stays Other, but the OsError still carries its number.
    OsErrorKind kind = OsErrorKind::Other;
    switch (code) {
    case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: case ERROR_INVALID_DRIVE: case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: case ERROR_DIRECTORY: kind = OsErrorKind::NotFound; break;
    case ERROR_ACCESS_DENIED: case ERROR_SHARING_VIOLATION: case ERROR_LOCK_VIOLATION:
        kind = OsErrorKind::PermissionDenied; break;
    case ERROR_OPERATION_ABORTED: kind = OsErrorKind::Interrupted; break;
    case ERROR_NOT_ENOUGH_MEMORY: case ERROR_OUTOFMEMORY: kind = OsErrorKind::OutOfMemory; break;
    case ERROR_INVALID_PARAMETER: case ERROR_NEGATIVE_SEEK: case ERROR_INVALID_NAME:
        kind = OsErrorKind::InvalidInput; break;
    default: break;
    }
    return OsError{kind, int(code), fmt::format("{}: {} (os error {})", what, error_text(code), code)};
}

OsError invalid_path(std::string_view what) {
    return OsError{OsErrorKind::InvalidInput, int(ERROR_INVALID_NAME),
                   fmt::format("{}: the path is not valid UTF-8 (os error {})", what, ERROR_INVALID_NAME)};
}

}  // namespace vantorix::platform::win32
