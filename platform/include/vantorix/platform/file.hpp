#pragma once
// The operating system's files and folders, behind one small interface so the engine's file access
// and settings lookup stay free of system calls. Paths are UTF-8 texts in the system's own form.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantorix::platform {

// The broad reason of a failed system call, for callers that map it onto their own error kinds.
enum class OsErrorKind : std::uint8_t { NotFound, PermissionDenied, Interrupted, OutOfMemory, InvalidInput, Other };

// A failed system call: its error code and the system's message for it.
struct OsError {
    int code = 0;
    OsErrorKind kind = OsErrorKind::Other;
    std::string message;  // e.g. "No such file or directory (os error 2)"
};

template <typename T>
using OsResult = std::expected<T, OsError>;

enum class OsSeek : std::uint8_t { Start, Current, End };

// An open file, owned by one holder; closed when released.
class NativeFile {
public:
    NativeFile() = default;
    ~NativeFile();
    NativeFile(NativeFile&& other) noexcept;
    NativeFile& operator=(NativeFile&& other) noexcept;
    NativeFile(const NativeFile&) = delete;
    NativeFile& operator=(const NativeFile&) = delete;

    // Opens `path` for reading (writing false) or for writing, created when missing and truncated
    // (writing true). A folder cannot be opened and fails. Returns the open file or the OS error.
    static OsResult<NativeFile> open(const std::string& path, bool writing);

    bool is_open() const;
    // Reads up to out.size() bytes at the current position; 0 at the end.
    OsResult<std::size_t> read(std::span<std::uint8_t> out);
    // Writes all of `bytes` or fails.
    OsResult<void> write_all(std::span<const std::uint8_t> bytes);
    // Moves the position; returns the new offset from the start.
    OsResult<std::uint64_t> seek(std::int64_t offset, OsSeek from);
    // The file's size in bytes, from the open handle.
    OsResult<std::uint64_t> size() const;

private:
    explicit NativeFile(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_ = -1;
};

enum class PathKind : std::uint8_t { Missing, File, Folder, Link, Other };

// What is at `path`; links are followed when `follow_links` is true (a dangling link then reads
// as Missing). An unreadable path is Missing.
PathKind path_kind(const std::string& path, bool follow_links = true);

// True when `path` is a regular file (links followed) that the current user may execute.
bool is_executable_file(const std::string& path);

struct FolderEntry {
    std::string name;  // as the system gives it (not checked to be UTF-8)
    PathKind kind;     // of the entry itself, links not followed
};

// The entries of a folder in the order the system lists them, without "." and "..". Entries whose
// kind cannot be read are left out. None when the folder cannot be listed.
std::optional<std::vector<FolderEntry>> list_folder(const std::string& path);

// True when paths of this system are POSIX paths ("/" separated, rooted at "/").
constexpr bool posix_paths() {
#if defined(_WIN32)
    return false;
#else
    return true;
#endif
}

// The value of an environment variable; none when it is unset.
std::optional<std::string> environment(const char* name);

}  // namespace vantorix::platform
