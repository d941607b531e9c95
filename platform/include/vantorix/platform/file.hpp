#pragma once
// Read access to the operating system's files and folders. Paths are UTF-8 text on every system;
// on Windows they are converted to UTF-16 for the wide API, so every name a volume can hold is
// reachable. Offsets and sizes are 64-bit everywhere.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantorix::platform {

// What went wrong, in the same kinds on every system.
enum class OsErrorKind : std::uint8_t {
    NotFound,
    PermissionDenied,
    Interrupted,
    OutOfMemory,
    InvalidInput,
    IsADirectory,
    Other,
};

struct OsError {
    OsErrorKind kind = OsErrorKind::Other;
    int code = 0;  // errno, or GetLastError() on Windows
    // "<operation>: <the system's text> (os error <code>)"
    std::string message;
};

template <typename T>
using OsResult = std::expected<T, OsError>;

enum class FileType : std::uint8_t {
    Missing,    // nothing there, or it cannot be examined
    Regular,
    Directory,
    Other,      // a symbolic link (when not followed), device, FIFO, socket
};

// What `path` names, following symbolic links.
FileType file_type(std::string_view path);

// True for the characters that separate folder names in a path: '/' everywhere, '\' on Windows too.
bool is_path_separator(char c);
// The separator the system writes between folder names: '/', or '\' on Windows.
char preferred_separator();

struct DirectoryEntry {
    std::string name;  // the system's bytes on POSIX; UTF-8 on Windows (unpaired surrogates: U+FFFD)
    FileType type;     // not following links: a link is Other
};

// The entries of `folder` except "." and "..", in the system's order. An entry that vanishes
// while the folder is read is left out. Fails when the folder cannot be opened.
OsResult<std::vector<DirectoryEntry>> list_directory(std::string_view folder);

enum class SeekOrigin : std::uint8_t { Start, Current, End };

// An open file, in binary mode, owned by one holder; closed when destroyed. Move-only; a
// default-constructed or moved-from File is not open and its calls fail with InvalidInput.
class File {
public:
    // Opens `path` for reading, without ever waiting. Only a regular file opens: a folder is
    // refused with IsADirectory, a named pipe, a device or a socket with Other; the message then
    // names the path and what it is ("open: /a/b is a named pipe, not a regular file"). Other
    // processes may go on writing, renaming or deleting the file meanwhile.
    static OsResult<File> open(std::string_view path);
    // Opens `path` for writing: created when missing, emptied when it exists. Refuses what is not
    // a regular file as `open` does.
    static OsResult<File> create(std::string_view path);

    File() = default;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    bool is_open() const { return handle_ != -1; }
    // Reads up to out.size() bytes at the position; 0 at the end. Interrupted reads are retried.
    OsResult<std::size_t> read(std::span<std::uint8_t> out);
    // Writes all of `bytes` at the position, or fails. Interrupted writes are retried.
    OsResult<void> write_all(std::span<const std::uint8_t> bytes);
    // Moves the position and returns it; a position before the start is InvalidInput.
    OsResult<std::uint64_t> seek(std::int64_t offset, SeekOrigin from);
    // The file's size now.
    OsResult<std::uint64_t> size() const;

private:
    explicit File(std::intptr_t handle) : handle_(handle) {}
    static OsResult<File> open_as(std::string_view path, bool writing);
    void close() noexcept;
    std::intptr_t handle_ = -1;  // a descriptor, or a HANDLE (INVALID_HANDLE_VALUE is -1 too)
};

// True when `path` is a regular file (links followed) that the current user may run. Windows keeps
// no execute bit: there every regular file counts, and one that is no program fails when started.
bool is_executable_file(std::string_view path);

// True when paths of this system are POSIX paths ("/" separated, rooted at "/").
constexpr bool posix_paths() {
#if defined(_WIN32)
    return false;
#else
    return true;
#endif
}

// The value of the environment variable `name`, as UTF-8; none when it is unset.
std::optional<std::string> environment(const char* name);

}  // namespace vantorix::platform
