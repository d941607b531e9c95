// The POSIX side of the platform's file access.
#if !defined(_WIN32)

#include "vantorix/platform/file.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantorix::platform {
namespace {

OsError os_error(int code) {
    OsErrorKind kind = OsErrorKind::Other;
    switch (code) {
        case ENOENT: case ENOTDIR: kind = OsErrorKind::NotFound; break;
        case EACCES: case EPERM: kind = OsErrorKind::PermissionDenied; break;
        case EINTR: kind = OsErrorKind::Interrupted; break;
        case ENOMEM: kind = OsErrorKind::OutOfMemory; break;
        case EINVAL: kind = OsErrorKind::InvalidInput; break;
        default: break;
    }
    return OsError{code, kind, fmt::format("{} (os error {})", std::strerror(code), code)};
}

std::unexpected<OsError> last_error() { return std::unexpected(os_error(errno)); }

PathKind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return PathKind::File;
    if (S_ISDIR(mode)) return PathKind::Folder;
    if (S_ISLNK(mode)) return PathKind::Link;
    return PathKind::Other;
}

}  // namespace

NativeFile::~NativeFile() {
    if (handle_ >= 0) ::close(int(handle_));
}

NativeFile::NativeFile(NativeFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

NativeFile& NativeFile::operator=(NativeFile&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(int(handle_));
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

OsResult<NativeFile> NativeFile::open(const std::string& path, bool writing) {
    // A path with an inner NUL would name a different file than the one asked for.
    if (path.find('\0') != std::string::npos) return std::unexpected(os_error(EINVAL));
    const int flags = O_CLOEXEC | (writing ? (O_WRONLY | O_CREAT | O_TRUNC) : O_RDONLY);
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return last_error();
    NativeFile file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return last_error();
    if (S_ISDIR(st.st_mode)) return std::unexpected(os_error(EISDIR));
    return file;
}

bool NativeFile::is_open() const { return handle_ >= 0; }

OsResult<std::size_t> NativeFile::read(std::span<std::uint8_t> out) {
    if (handle_ < 0) return std::unexpected(os_error(EBADF));
    for (;;) {
        const ssize_t n = ::read(int(handle_), out.data(), out.size());
        if (n >= 0) return std::size_t(n);
        if (errno != EINTR) return last_error();
    }
}

OsResult<void> NativeFile::write_all(std::span<const std::uint8_t> bytes) {
    if (handle_ < 0) return std::unexpected(os_error(EBADF));
    while (!bytes.empty()) {
        const ssize_t n = ::write(int(handle_), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        bytes = bytes.subspan(std::size_t(n));
    }
    return {};
}

OsResult<std::uint64_t> NativeFile::seek(std::int64_t offset, OsSeek from) {
    if (handle_ < 0) return std::unexpected(os_error(EBADF));
    const int whence = from == OsSeek::Start ? SEEK_SET : from == OsSeek::Current ? SEEK_CUR : SEEK_END;
    const off_t r = ::lseek(int(handle_), off_t(offset), whence);
    if (r < 0) return last_error();
    return std::uint64_t(r);
}

OsResult<std::uint64_t> NativeFile::size() const {
    if (handle_ < 0) return std::unexpected(os_error(EBADF));
    struct stat st {};
    if (::fstat(int(handle_), &st) != 0) return last_error();
    return std::uint64_t(st.st_size);
}

PathKind path_kind(const std::string& path, bool follow_links) {
    if (path.empty() || path.find('\0') != std::string::npos) return PathKind::Missing;
    struct stat st {};
    const int r = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (r != 0) return PathKind::Missing;
    return kind_of(st.st_mode);
}

bool is_executable_file(const std::string& path) {
    return path_kind(path) == PathKind::File && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::vector<FolderEntry>> list_folder(const std::string& path) {
    if (path.find('\0') != std::string::npos) return std::nullopt;
    DIR* d = ::opendir(path.empty() ? "." : path.c_str());
    if (!d) return std::nullopt;
    const int dfd = ::dirfd(d);
    std::vector<FolderEntry> out;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished or unreadable
        out.push_back(FolderEntry{std::string(name), kind_of(st.st_mode)});
    }
    ::closedir(d);
    return out;
}

std::optional<std::string> environment(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

}  // namespace vantorix::platform

#endif
