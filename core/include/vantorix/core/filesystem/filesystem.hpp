#pragma once
// The engine's file access by URL. Every file the engine reads or names is addressed by one text:
// a file URL (file:///C:/clips/a.mp4, file:///home/me/a.mp4) or a plain path of the system. A text
// that holds "://" is a URL, any other text a path.
//
// Every operation writes a Debug trace line (target "vantorix_core::filesystem"). The operations
// with a text or flag result never fail: on a failure they write the error at Error level and give
// the empty text or false. `open_file`, `read` and `read_to_string` give their error to the caller.
// All of them may run on any thread at once.

#include <vantorix/core/error/filesystem_error.hpp>

#include <vantorix/platform/file.hpp>

#include <korvel/util/io.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace vantorix::core::filesystem {

// An open file: a readable, seekable stream with the size the file had when it was opened. Owned by
// one holder at a time (movable, not copyable); used by one thread at a time.
class FileWrapper final : public korvel::Stream {
public:
    FileWrapper(platform::File file, std::string url, std::uint64_t size);
    ~FileWrapper() override;
    FileWrapper(FileWrapper&&) noexcept = default;
    FileWrapper& operator=(FileWrapper&&) noexcept = default;

    // Reads up to out.size() bytes; 0 at the end. A wrapper without a file fails (kind Other).
    korvel::IoResult<std::size_t> read(std::span<std::uint8_t> out) override;
    // Returns the new offset from the start.
    korvel::IoResult<std::uint64_t> seek(std::int64_t offset, korvel::SeekFrom from) override;

    // The URL exactly as it was passed to `open_file`.
    const std::string& url() const { return url_; }
    std::uint64_t size() const { return size_; }

private:
    platform::File file_;
    std::string url_;
    std::uint64_t size_ = 0;
};

// The system path of a URL or path; the empty text for the empty text or when it does not convert.
std::string url_to_path(const std::string& url);
// The file URL of an absolute path (a text holding "://" unchanged); empty when it does not convert.
std::string path_to_url(const std::string& path);
// The file name of a URL or path; empty for a folder (except a camera clip folder ending ".RDC"),
// for a root, or when the text does not convert. A bare name is returned without file access.
std::string get_filename(const std::string& url);
// The URL of the folder holding the file (or of the folder itself), ending in "/"; empty when it
// does not convert. A text ending in "/" is returned unchanged.
std::string get_folder(const std::string& url);
// True when something exists at the location.
bool exists(const std::string& url);
// True when `filename` exists in the folder.
bool exists_in_folder(const std::string& folder_url, const std::string& filename);
// The folder URL joined with the percent-encoded file name. `can_create` only appears in the trace.
std::string get_file_url(const std::string& folder_url, const std::string& filename, bool can_create);
// (file name, URL) of each file and folder in the folder, in the system's order; symbolic links are
// left out; empty when the folder cannot be listed or the URL does not convert. The trace line at
// Debug gives the number of entries; the entries themselves are written at Trace only.
std::vector<std::pair<std::string, std::string>> list_folder(const std::string& folder_url);
// True when the file exists and opens for reading.
bool can_open_file(const std::string& url);
// Opens the file for reading (writing false) or for writing, created or truncated (writing true).
// A folder fails with `IOError`.
std::expected<FileWrapper, FilesystemError> open_file(const std::string& url, bool writing);
// The whole file.
std::expected<std::vector<std::uint8_t>, FilesystemError> read(const std::string& url);
// The whole file as UTF-8 text; invalid UTF-8 gives `Utf8Error`.
std::expected<std::string, FilesystemError> read_to_string(const std::string& url);

// The I/O error of a failed system call.
korvel::IoError io_error_from(const platform::OsError& e);

// Hands get_filename, get_folder, list_folder and an open function built on `open_file` to the
// telemetry library, once per process (later calls do nothing). This also switches the library to
// reading motion data only. Returns false when the library refused the installation (another set
// of functions came first).
bool install_telemetry_file_functions();

}  // namespace vantorix::core::filesystem
