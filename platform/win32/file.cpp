// Files and folders on Windows, through the wide API.

#include "vantorix/platform/file.hpp"

#include "wide.hpp"

#include <windows.h>

#include <algorithm>

namespace vantorix::platform {

using win32::os_error;
using win32::widen;

namespace {

// ERROR_DIRECTORY_NOT_SUPPORTED, which mingw-w64's headers lack.
constexpr DWORD kDirectoryNotSupported = 336;

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// Opens without asking for data access, following links; folders too (backup semantics).
HANDLE open_for_attributes(const std::wstring& path) {
    return ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

FileType type_of_handle(HANDLE h) {
    if (::GetFileType(h) != FILE_TYPE_DISK) return FileType::Other;  // console, pipe, device
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) return FileType::Missing;
    return info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? FileType::Directory : FileType::Regular;
}

}  // namespace

FileType file_type(std::string_view path) {
    const auto wide = widen(path);
    if (!wide || wide->empty()) return FileType::Missing;
    const HANDLE h = open_for_attributes(*wide);
    if (h == INVALID_HANDLE_VALUE) return FileType::Missing;
    const FileType t = type_of_handle(h);
    ::CloseHandle(h);
    return t;
}

char preferred_separator() { return '\\'; }

bool is_path_separator(char c) { return c == '/' || c == '\\'; }

OsResult<std::vector<DirectoryEntry>> list_directory(std::string_view folder) {
    auto wide = widen(folder);
    if (!wide) return std::unexpected(win32::invalid_path("FindFirstFileExW"));
    if (!wide->empty() && wide->back() != L'/' && wide->back() != L'\\') wide->push_back(L'\\');
    wide->push_back(L'*');
    WIN32_FIND_DATAW data{};
    const HANDLE h = ::FindFirstFileExW(wide->c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                        FIND_FIRST_EX_LARGE_FETCH);
    std::vector<DirectoryEntry> out;
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_FILE_NOT_FOUND) return out;  // a folder without even "." (a drive root)
        return std::unexpected(os_error(err, "FindFirstFileExW"));
    }
    do {
        const std::wstring_view name(data.cFileName);
        if (name == L"." || name == L"..") continue;
        const DWORD a = data.dwFileAttributes;
        const FileType type = a & FILE_ATTRIBUTE_REPARSE_POINT ? FileType::Other
                              : a & FILE_ATTRIBUTE_DIRECTORY   ? FileType::Directory
                              : a & FILE_ATTRIBUTE_DEVICE      ? FileType::Other
                                                               : FileType::Regular;
        out.push_back({win32::narrow(name), type});
    } while (::FindNextFileW(h, &data));
    const DWORD err = ::GetLastError();
    ::FindClose(h);
    if (err != ERROR_NO_MORE_FILES) return std::unexpected(os_error(err, "FindNextFileW"));
    return out;
}

OsResult<File> File::open(std::string_view path) { return open_as(path, false); }

OsResult<File> File::create(std::string_view path) { return open_as(path, true); }

OsResult<File> File::open_as(std::string_view path, bool writing) {
    const auto wide = widen(path);
    if (!wide) return std::unexpected(win32::invalid_path("open"));
    if (wide->empty()) return std::unexpected(os_error(ERROR_PATH_NOT_FOUND, "open"));
    // Backup semantics let a folder be opened too, so it can be told apart from a denied file.
    const HANDLE h = ::CreateFileW(wide->c_str(), writing ? GENERIC_WRITE : GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   writing ? CREATE_ALWAYS : OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(os_error(::GetLastError(), "open"));
    File file(reinterpret_cast<std::intptr_t>(h));  // closes the handle on every path below
    // Only a regular file is kept: a pipe, a console or another device would be read without end
    // (or wait for its writer), and a folder has no bytes.
    const DWORD type = ::GetFileType(h);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool described = type == FILE_TYPE_DISK && ::GetFileInformationByHandle(h, &info);
    const char* what = nullptr;
    if (type == FILE_TYPE_PIPE)
        what = "a named pipe";
    else if (type != FILE_TYPE_DISK)
        what = "a device";
    else if (!described)
        return std::unexpected(os_error(::GetLastError(), "stat"));
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return std::unexpected(OsError{OsErrorKind::IsADirectory, int(kDirectoryNotSupported),
                                       std::string("open: ") + std::string(path) +
                                           " is a folder, not a regular file (os error " +
                                           std::to_string(kDirectoryNotSupported) + ")"});
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)
        what = "a device";
    if (what)
        return std::unexpected(
            OsError{OsErrorKind::Other, 0, std::string("open: ") + std::string(path) + " is " + what + ", not a regular file"});
    return file;
}

File::File(File&& other) noexcept : handle_(other.handle_) {
    other.handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
    }
    return *this;
}

File::~File() { close(); }

void File::close() noexcept {
    if (as_handle(handle_) != INVALID_HANDLE_VALUE) ::CloseHandle(as_handle(handle_));
    handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
}

OsResult<std::size_t> File::read(std::span<std::uint8_t> out) {
    // One call reads at most 4 GiB - 1; a shorter count is a valid answer to the caller anyway.
    const DWORD want = DWORD(std::min<std::size_t>(out.size(), 1u << 30));
    DWORD got = 0;
    for (;;) {
        if (::ReadFile(as_handle(handle_), out.data(), want, &got, nullptr)) return std::size_t(got);
        const DWORD err = ::GetLastError();
        if (err == ERROR_HANDLE_EOF || err == ERROR_BROKEN_PIPE) return std::size_t(0);
        if (err != ERROR_OPERATION_ABORTED) return std::unexpected(os_error(err, "read"));
    }
}

OsResult<void> File::write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const DWORD want = DWORD(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD put = 0;
        if (!::WriteFile(as_handle(handle_), bytes.data(), want, &put, nullptr)) {
            const DWORD err = ::GetLastError();
            if (err == ERROR_OPERATION_ABORTED) continue;
            return std::unexpected(os_error(err, "write"));
        }
        bytes = bytes.subspan(put);
    }
    return {};
}

OsResult<std::uint64_t> File::seek(std::int64_t offset, SeekOrigin from) {
    const DWORD method = from == SeekOrigin::Start ? FILE_BEGIN : from == SeekOrigin::Current ? FILE_CURRENT : FILE_END;
    LARGE_INTEGER distance{};
    distance.QuadPart = offset;
    LARGE_INTEGER position{};
    if (!::SetFilePointerEx(as_handle(handle_), distance, &position, method))
        return std::unexpected(os_error(::GetLastError(), "seek"));
    return std::uint64_t(position.QuadPart);
}

OsResult<std::uint64_t> File::size() const {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(as_handle(handle_), &size)) return std::unexpected(os_error(::GetLastError(), "stat"));
    return std::uint64_t(size.QuadPart);
}

// Windows has no execute permission bit: a regular file the user can reach is one it may run.
bool is_executable_file(std::string_view path) { return file_type(path) == FileType::Regular; }

std::optional<std::string> environment(const char* name) {
    const auto wide = widen(name);
    if (!wide) return std::nullopt;
    const DWORD needed = ::GetEnvironmentVariableW(wide->c_str(), nullptr, 0);
    if (needed == 0) return std::nullopt;
    std::wstring value(needed, L'\0');
    const DWORD got = ::GetEnvironmentVariableW(wide->c_str(), value.data(), needed);
    if (got >= needed) return std::nullopt;  // changed meanwhile
    value.resize(got);
    return win32::narrow(value);
}

}  // namespace vantorix::platform
