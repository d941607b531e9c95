#pragma once
// A file that only the current user may read or write, for logs that may hold paths and names.
// It is opened without following a symbolic link at its last component, must be a regular file
// owned by the current user, and is emptied once opened; other processes of the user may still
// read, write and delete it while it is open.

#include "vantorix/platform/file.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace vantorix::platform {

class PrivateFile {
public:
    // Opens `path` for writing as described above (created with access for the owner only;
    // an existing file's access is narrowed to the owner). Refused: a symbolic link, anything but
    // a regular file, a file of another user.
    static OsResult<PrivateFile> create(std::string_view path);

    PrivateFile() = default;
    PrivateFile(PrivateFile&& other) noexcept;
    PrivateFile& operator=(PrivateFile&& other) noexcept;
    PrivateFile(const PrivateFile&) = delete;
    PrivateFile& operator=(const PrivateFile&) = delete;
    ~PrivateFile();

    bool is_open() const { return handle_ != -1; }
    // Writes all of `bytes` straight to the file (no buffering of its own), or fails.
    OsResult<void> write_all(std::string_view bytes);

private:
    explicit PrivateFile(std::intptr_t handle) : handle_(handle) {}
    void close() noexcept;
    std::intptr_t handle_ = -1;
};

// The temporary folder the system gives the current user: $TMPDIR when it is an absolute path,
// else /tmp; GetTempPath on Windows. UTF-8, without a trailing separator unless it is the root.
std::string temporary_folder();

// A short text naming the current user in file names: the numeric user id on POSIX, the user
// name on Windows (characters other than letters, digits, '-' and '_' as '_').
std::string user_file_tag();

}  // namespace vantorix::platform
