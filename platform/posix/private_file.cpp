// Owner-only files on POSIX systems.

#include "vantorix/platform/private_file.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantorix::platform {

namespace {

// Creates files that only their owner can read and write, and writes to them. PrivateFile::create
// opens without truncating, checks type and owner on the open descriptor, narrows the permissions
// and empties the file last; that order keeps a refused file's content intact. The descriptor
// lives in the handle, where -1 means closed, and write_all and close both rely on that. Two
// helpers supply a temporary folder and a tag made from the effective user id, the same id create
// compares the owner with.
OsError error(int err, std::string_view what, std::string_view path) {
    const OsErrorKind kind = err == ENOENT || err == ENOTDIR ? OsErrorKind::NotFound
                             : err == EACCES || err == EPERM ? OsErrorKind::PermissionDenied
                             : err == EISDIR                 ? OsErrorKind::IsADirectory
                                                             : OsErrorKind::Other;
    return OsError{kind, err, fmt::format("{} {}: {} (os error {})", what, path, std::strerror(err), err)};
}

}  // namespace

OsResult<PrivateFile> PrivateFile::create(std::string_view path_view) {
    const std::string path(path_view);
    if (path.find('\0') != std::string::npos) return std::unexpected(error(EINVAL, "open", "(NUL in path)"));
    // Not truncated yet: a file of another user (planted in a shared folder) must stay untouched.
    int fd;
    do {
        // O_NOFOLLOW refuses a symbolic link as the last part of the path, so the open cannot be
        // led to a file elsewhere.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, S_IRUSR | S_IWUSR);
    } while (fd < 0 && errno == EINTR);
    // A refused link shows up as ELOOP; it is reported as EPERM so that callers see
    // PermissionDenied.
    if (fd < 0) return std::unexpected(error(errno == ELOOP ? EPERM : errno, "open", path));
    PrivateFile file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(error(errno, "stat", path));
    if (!S_ISREG(st.st_mode)) return std::unexpected(error(EPERM, "not a regular file:", path));
    if (st.st_uid != ::geteuid()) return std::unexpected(error(EPERM, "owned by another user:", path));
    // The mode given to open applies to new files only. An existing one with 0644 is brought to
    // 0600 here, before any new content goes in.
    if ((st.st_mode & 0777) != (S_IRUSR | S_IWUSR) && ::fchmod(fd, S_IRUSR | S_IWUSR) != 0)
        return std::unexpected(error(errno, "chmod", path));
    if (::ftruncate(fd, 0) != 0) return std::unexpected(error(errno, "truncate", path));
    return file;
}

void PrivateFile::close() noexcept {
    if (handle_ != -1) ::close(static_cast<int>(handle_));
    handle_ = -1;
}

// A write may take only part of the bytes, so the view is cut from the front by what was taken
// until nothing is left.
OsResult<void> PrivateFile::write_all(std::string_view bytes) {
    if (handle_ == -1) return std::unexpected(error(EBADF, "write", "(closed file)"));
    while (!bytes.empty()) {
        const ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(error(errno, "write", "log file"));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::string temporary_folder() {
    std::string folder = "/tmp";
    // A relative TMPDIR is ignored, since it would mean a different folder after each change of
    // the working directory. Slashes at the end go below, so "/var/tmp//" gives "/var/tmp", while
    // a lone "/" stays.
    if (auto dir = environment("TMPDIR"); dir && !dir->empty() && dir->front() == '/') folder = *dir;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

std::string user_file_tag() { return std::to_string(::geteuid()); }

}  // namespace vantorix::platform
