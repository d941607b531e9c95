// Files and folders on POSIX systems.

#include "vantorix/platform/file.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantorix::platform {

namespace {

OsError os_error(int err, std::string_view what) {
    OsErrorKind kind = OsErrorKind::Other;
    switch (err) {
    case ENOENT: case ENOTDIR: kind = OsErrorKind::NotFound; break;
    case EACCES: case EPERM: kind = OsErrorKind::PermissionDenied; break;
    case EINTR: kind = OsErrorKind::Interrupted; break;
    case ENOMEM: kind = OsErrorKind::OutOfMemory; break;
    case EINVAL: kind = OsErrorKind::InvalidInput; break;
    case EISDIR: kind = OsErrorKind::IsADirectory; break;
    default: break;
    }
    return OsError{kind, err, fmt::format("{}: {} (os error {})", what, std::strerror(err), err)};
}

FileType type_of(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return FileType::Regular;
    if (S_ISDIR(st.st_mode)) return FileType::Directory;
    return FileType::Other;
}

}  // namespace

FileType file_type(std::string_view path) {
    struct stat st {};
    if (::stat(std::string(path).c_str(), &st) != 0) return FileType::Missing;
    return type_of(st);
}

char preferred_separator() { return '/'; }

bool is_path_separator(char c) { return c == '/'; }

OsResult<std::vector<DirectoryEntry>> list_directory(std::string_view folder) {
    const std::string dir(folder);
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return std::unexpected(os_error(errno, "opendir"));
    const std::string prefix = !dir.empty() && dir.back() == '/' ? dir : dir + "/";
    std::vector<DirectoryEntry> out;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::lstat((prefix + std::string(name)).c_str(), &st) != 0) continue;  // vanished meanwhile
        out.push_back({std::string(name), type_of(st)});
    }
    ::closedir(d);
    return out;
}

OsResult<ReadOnlyFile> ReadOnlyFile::open(std::string_view path) {
    const std::string p(path);
    int fd = -1;
    do {
        fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(os_error(errno, "open"));
    ReadOnlyFile file(fd);  // closes the descriptor on every path below
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(os_error(errno, "stat"));
    if (S_ISDIR(st.st_mode)) return std::unexpected(os_error(EISDIR, "open"));
    return file;
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

ReadOnlyFile::~ReadOnlyFile() { close(); }

void ReadOnlyFile::close() noexcept {
    if (handle_ >= 0) ::close(int(handle_));
    handle_ = -1;
}

OsResult<std::size_t> ReadOnlyFile::read(std::span<std::uint8_t> out) {
    for (;;) {
        const ssize_t n = ::read(int(handle_), out.data(), out.size());
        if (n >= 0) return std::size_t(n);
        if (errno != EINTR) return std::unexpected(os_error(errno, "read"));
    }
}

OsResult<std::uint64_t> ReadOnlyFile::seek(std::int64_t offset, SeekOrigin from) {
    static_assert(sizeof(off_t) == 8, "64-bit file offsets");
    const int whence = from == SeekOrigin::Start ? SEEK_SET : from == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
    const off_t r = ::lseek(int(handle_), off_t(offset), whence);
    if (r < 0) return std::unexpected(os_error(errno, "seek"));
    return std::uint64_t(r);
}

OsResult<std::uint64_t> ReadOnlyFile::size() const {
    struct stat st {};
    if (::fstat(int(handle_), &st) != 0) return std::unexpected(os_error(errno, "stat"));
    return std::uint64_t(st.st_size);
}

}  // namespace vantorix::platform
