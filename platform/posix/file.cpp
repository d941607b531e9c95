// Files and folders on POSIX systems.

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

// Maps files and folders onto POSIX calls and turns each reported errno into an OsError with a
// kind, the raw number and a text. File::open and File::create both go through open_as, which
// keeps a descriptor only once fstat has shown a regular file. The File then owns that descriptor:
// a handle of -1 means closed, moves hand it over, and read, write_all, seek and size refuse to
// work without it. The free functions work on paths instead, and file_type folds its failures into
// Missing rather than returning an error.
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
    // An errno without a case above keeps kind Other, but its number and text survive: a full disk
    // on Linux gives "write: No space left on device (os error 28)".
    return OsError{kind, err, fmt::format("{}: {} (os error {})", what, std::strerror(err), err)};
}

// Whether a symbolic link is seen depends on the caller: stat has already followed it, while lstat
// describes the link itself, which comes out as Other.
FileType type_of(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return FileType::Regular;
    if (S_ISDIR(st.st_mode)) return FileType::Directory;
    return FileType::Other;
}

}  // namespace

// Follows symbolic links, so a link to a folder is a Directory. Each failure of stat counts as
// Missing, also a path that exists behind a folder the user may not search.
FileType file_type(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return FileType::Missing;  // would name another file
    struct stat st {};
    if (::stat(std::string(path).c_str(), &st) != 0) return FileType::Missing;
    return type_of(st);
}

char preferred_separator() { return '/'; }

bool is_path_separator(char c) { return c == '/'; }

// Entries come in the order readdir gives them, unsorted. A symbolic link is listed as Other
// whatever it points to, because lstat is used here and not stat as in file_type.
OsResult<std::vector<DirectoryEntry>> list_directory(std::string_view folder) {
    const std::string dir(folder);
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return std::unexpected(os_error(errno, "opendir"));
    // Names from readdir are bare, so lstat needs the folder in front: "a" gives "a/", while "/"
    // stays "/" and does not become "//". An empty folder name has already failed in opendir.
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

OsResult<File> File::open(std::string_view path) { return open_as(path, false); }

OsResult<File> File::create(std::string_view path) { return open_as(path, true); }

namespace {

// What a path names that is not a regular file, in the words a message to the user takes.
std::string_view what_it_is(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return "a folder";
    if (S_ISFIFO(st.st_mode)) return "a named pipe";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    return "not a file";
}

// A folder carries EISDIR, so callers can tell it by its kind. The other types have no errno that
// fits, hence code 0 and a text without an error number.
OsError not_regular(const std::string& path, const struct stat& st) {
    const std::string_view what = what_it_is(st);
    if (S_ISDIR(st.st_mode))
        return OsError{OsErrorKind::IsADirectory, EISDIR,
                       fmt::format("open: {} is {}, not a regular file (os error {})", path, what, EISDIR)};
    return OsError{OsErrorKind::Other, 0, fmt::format("open: {} is {}, not a regular file", path, what)};
}

}  // namespace

// Opens first and examines the descriptor afterwards, so the type that is checked belongs to the
// very file that is kept, even if the path is replaced in between. With writing set, an existing
// regular file is already emptied by the open itself.
OsResult<File> File::open_as(std::string_view path, bool writing) {
    const std::string p(path);
    // A path with an inner NUL would name a different file than the one asked for.
    if (p.find('\0') != std::string::npos) return std::unexpected(os_error(EINVAL, "open"));
    // Without a writer a named pipe blocks open() forever, and a device would be read without end:
    // the open never waits, and only a regular file is kept.
    const int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (writing ? (O_WRONLY | O_CREAT | O_TRUNC) : O_RDONLY);
    int fd = -1;
    do {
        // The mode matters only when O_CREAT makes a new file, and the process umask still takes
        // bits away: 0666 with umask 022 gives 0644.
        fd = ::open(p.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // The stat below may overwrite errno, so the reason open gave is kept for the case that
        // the path turns out to be a regular file or cannot be examined.
        const int err = errno;
        // A pipe without a reader refuses a writer (ENXIO), a folder a writer (EISDIR): say what it is.
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return std::unexpected(not_regular(p, st));
        return std::unexpected(os_error(err, "open"));
    }
    File file(fd);  // closes the descriptor on every path below
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(os_error(errno, "stat"));
    // Opening a folder for reading succeeds, so it is refused here and not above; the same goes
    // for a device or a pipe opened for reading.
    if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular(p, st));
    // Reads of a regular file never wait anyway; the flag goes so that the descriptor is plain.
    if (const int fl = ::fcntl(fd, F_GETFL); fl >= 0) (void)::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return file;
}

// The source is left at -1, so its destructor does not close the descriptor that now belongs here.
File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

File& File::operator=(File&& other) noexcept {
    // Moving a file onto itself would otherwise close the descriptor and then lose it.
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

File::~File() { close(); }

// Setting -1 makes a second call do nothing; without it the destructor could close a number the
// system has since given to another file. Being noexcept, it has no way to report a failed close.
void File::close() noexcept {
    if (handle_ >= 0) ::close(int(handle_));
    handle_ = -1;
}

// May return fewer bytes than asked for, so callers loop until they get 0, which for a non-empty
// buffer means the end of the file. A signal before the first byte just repeats the call.
OsResult<std::size_t> File::read(std::span<std::uint8_t> out) {
    if (!is_open()) return std::unexpected(os_error(EINVAL, "read"));
    for (;;) {
        const ssize_t n = ::read(int(handle_), out.data(), out.size());
        if (n >= 0) return std::size_t(n);
        if (errno != EINTR) return std::unexpected(os_error(errno, "read"));
    }
}

// Repeats until everything is handed to the system, since one write may take only part: of 10
// bytes with 4 taken, the span shrinks to the last 6. After an error some of the bytes may already
// be in the file.
OsResult<void> File::write_all(std::span<const std::uint8_t> bytes) {
    if (!is_open()) return std::unexpected(os_error(EINVAL, "write"));
    while (!bytes.empty()) {
        const ssize_t n = ::write(int(handle_), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno, "write"));
        }
        bytes = bytes.subspan(std::size_t(n));
    }
    return {};
}

// Returns the new position counted from the start, whatever the origin: in a file of 100 bytes,
// -10 from the end gives 90. A target before the start fails as InvalidInput.
OsResult<std::uint64_t> File::seek(std::int64_t offset, SeekOrigin from) {
    if (!is_open()) return std::unexpected(os_error(EINVAL, "seek"));
    static_assert(sizeof(off_t) == 8, "64-bit file offsets");
    const int whence = from == SeekOrigin::Start ? SEEK_SET : from == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
    const off_t r = ::lseek(int(handle_), off_t(offset), whence);
    if (r < 0) return std::unexpected(os_error(errno, "seek"));
    return std::uint64_t(r);
}

// Asks the descriptor and not the path, so the read position stays put and a renamed file still
// gives its own size.
OsResult<std::uint64_t> File::size() const {
    if (!is_open()) return std::unexpected(os_error(EINVAL, "stat"));
    struct stat st {};
    if (::fstat(int(handle_), &st) != 0) return std::unexpected(os_error(errno, "stat"));
    return std::uint64_t(st.st_size);
}

// The type test comes along because access with X_OK also succeeds for a folder that may be
// searched. Links are followed, so a link to an executable counts.
bool is_executable_file(std::string_view path) {
    const std::string p(path);
    return p.find('\0') == std::string::npos && file_type(p) == FileType::Regular && ::access(p.c_str(), X_OK) == 0;
}

// A variable that is set but empty gives an empty string, which is distinct from none for an unset
// one. The text is copied because a later change of the environment may invalidate the pointer.
std::optional<std::string> environment(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

}  // namespace vantorix::platform
