// Owner-only files on Windows: the per-user temporary folder and the profile are the user's own,
// so the file is created with the default (owner-inherited) security, never through a reparse
// point.

#include "vantorix/platform/private_file.hpp"
#include "wide.hpp"

#include <windows.h>

#include <utility>

namespace vantorix::platform {

OsResult<PrivateFile> PrivateFile::create(std::string_view path) {
    auto wide = win32::widen(path);
    if (!wide) return std::unexpected(win32::invalid_path("CreateFileW"));
    HANDLE h = ::CreateFileW(wide->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(win32::os_error(::GetLastError(), "CreateFileW"));
    PrivateFile file(reinterpret_cast<std::intptr_t>(h));
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
        (tag.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
        return std::unexpected(win32::os_error(ERROR_ACCESS_DENIED, "CreateFileW"));
    if (!::SetEndOfFile(h)) return std::unexpected(win32::os_error(::GetLastError(), "SetEndOfFile"));
    return file;
}

void PrivateFile::close() noexcept {
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
}

OsResult<void> PrivateFile::write_all(std::string_view bytes) {
    if (handle_ == -1) return std::unexpected(win32::os_error(ERROR_INVALID_HANDLE, "WriteFile"));
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!::WriteFile(reinterpret_cast<HANDLE>(handle_), bytes.data(), chunk, &written, nullptr))
            return std::unexpected(win32::os_error(::GetLastError(), "WriteFile"));
        bytes.remove_prefix(written);
    }
    return {};
}

std::string temporary_folder() {
    wchar_t buffer[MAX_PATH + 2];
    const DWORD n = ::GetTempPathW(MAX_PATH + 2, buffer);
    std::string folder = n == 0 || n > MAX_PATH + 1 ? std::string("C:\\Windows\\Temp") : win32::narrow({buffer, n});
    while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    return folder;
}

std::string user_file_tag() {
    wchar_t buffer[257];
    DWORD n = 257;
    std::string name = ::GetUserNameW(buffer, &n) && n > 1 ? win32::narrow({buffer, n - 1}) : std::string("user");
    for (char& c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) c = '_';
    return name;
}

}  // namespace vantorix::platform
