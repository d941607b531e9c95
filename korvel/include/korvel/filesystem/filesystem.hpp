#pragma once
// File access of the telemetry library. Every reader names, lists and opens files through these
// operations; a host program may replace the four basic ones once per process so the library
// follows its notion of a file (the engine passes file URLs).

#include "korvel/util/io.hpp"

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel::filesystem {

// An open file: a readable, seekable stream and the file's size in bytes.
struct OpenedFile {
    std::unique_ptr<Stream> stream;
    std::uint64_t size = 0;
};

// (file name, full path) of one folder entry.
using FolderEntry = std::pair<std::string, std::string>;

using GetFilenameFn = std::string (*)(std::string_view path);
using GetFolderFn = std::string (*)(std::string_view path);
using ListFolderFn = std::vector<FolderEntry> (*)(std::string_view folder);
using OpenFileFn = IoResult<OpenedFile> (*)(std::string_view path);

struct FilesystemFunctions {
    GetFilenameFn get_filename = nullptr;
    GetFolderFn get_folder = nullptr;
    ListFolderFn list_folder = nullptr;
    OpenFileFn open_file = nullptr;

    // "FilesystemFunctions { get_filename: 0x..., get_folder: 0x..., list_folder: 0x..., open_file: 0x... }"
    std::string debug_text() const;
};

// The one-time installation: turns the process-wide `imu_only` switch on, then fills the slot.
// A second call is refused with "Functions can be set only once" and the first functions stay.
// Every field must be set; a record with an empty field is refused and nothing changes.
std::expected<void, std::string> set_file_functions(FilesystemFunctions functions);

// The installed functions, or none.
const FilesystemFunctions* installed_functions();

// Each goes to the installed function when there is one, else to the operating system. The
// defaults split a path at its last '/', else at its last '\\'; on Windows at the last of either.
std::string get_filename(std::string_view path);
std::string get_folder(std::string_view path);
std::vector<FolderEntry> list_folder(std::string_view folder);
IoResult<OpenedFile> open_file(std::string_view path);

// While one lives on a thread, `list_folder` on that thread lists each folder once and hands out
// that listing again: the probes of one load look into the same folder many times, and a camera
// card's folder holds thousands of files. A scope made inside another is part of the outer one.
// The listings are released with the outermost scope.
class FolderListingScope {
public:
    using Listings = std::map<std::string, std::vector<FolderEntry>, std::less<>>;
    FolderListingScope();
    ~FolderListingScope();
    FolderListingScope(const FolderListingScope&) = delete;
    FolderListingScope& operator=(const FolderListingScope&) = delete;

private:
    Listings listings_;
    bool outermost_ = false;
};

// The text after the last "." of the file name, A-Z lower-cased; empty without a ".".
std::string get_extension(std::string_view path);

// A file beside `path` with the same stem and the extension `extension` (without the dot;
// empty: the bare stem). Only regular files are accepted.
std::optional<std::string> find_sidecar_file(std::string_view path, std::string_view extension);

// The whole file through open_file.
// More than `limit` bytes is an InvalidData error.
IoResult<std::vector<std::uint8_t>> read_whole_file(std::string_view path, std::uint64_t limit = UINT64_MAX);

// The operating system's own operations (the defaults above), for hosts that wrap them.
std::string default_get_filename(std::string_view path);
std::string default_get_folder(std::string_view path);
std::vector<FolderEntry> default_list_folder(std::string_view folder);
IoResult<OpenedFile> default_open_file(std::string_view path);

}  // namespace korvel::filesystem

namespace korvel {

// The process-wide IMU-only switch: readers keep only motion-sensor data when it is on.
// set_file_functions turns it on; set_imu_only exists for tests and tools.
bool imu_only();
void set_imu_only(bool on);

}  // namespace korvel
