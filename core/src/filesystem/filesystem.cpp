/*
 * Answers questions about files named by a URL or a plain path (their name, folder, existence,
 * listing and contents) and hands open files to korvel. Locations become native paths through
 * location_to_path, the platform layer is asked, and paths go back to URLs through
 * path_to_file_url. Lookups that return plain values mostly build a Result and pass it to settle,
 * which logs a failure and returns a fallback, so callers see an empty string or false.
 * read_to_string builds on read, and read on open_file, and these three return the error itself.
 * The only changing state this code keeps is the one-time registration in
 * install_telemetry_file_functions.
 */
#include <vantorix/core/filesystem/filesystem.hpp>

#include <vantorix/core/filesystem/url_mapping.hpp>

#include <korvel/filesystem/filesystem.hpp>
#include <korvel/util/text.hpp>

#include <vantorix/platform/log.hpp>
#include <vantorix/platform/utf8.hpp>

#include <fmt/format.h>

#include <exception>
#include <mutex>

namespace vantorix::core::filesystem {
namespace {

using FE = FilesystemError;
using log::Level;

constexpr std::string_view kTarget = "vantorix_core::filesystem";

template <typename T>
using Result = std::expected<T, FE>;

// Asked before outcome text is built, because quoting the strings costs time even when the
// finished line would be dropped.
bool tracing() { return log::enabled(Level::Debug, kTarget); }

std::string outcome_text(const std::string& v) { return korvel::debug_quoted(v); }
std::string outcome_text(bool v) { return v ? "true" : "false"; }
std::string outcome_text(const std::vector<std::pair<std::string, std::string>>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out += ", ";
        out += '(';
        korvel::append_debug_quoted(out, list[i].first);
        out += ", ";
        korvel::append_debug_quoted(out, list[i].second);
        out += ')';
    }
    out += ']';
    return out;
}

// Relies on the overloads above, so T must be a type that one of them takes. A true result reads
// Ok(true); a failure shows the error's debug text inside Err(...).
template <typename T>
std::string outcome_text(const Result<T>& r) {
    return r ? "Ok(" + outcome_text(*r) + ")" : "Err(" + r.error().debug() + ")";
}

// One trace line: the operation, its labelled arguments and, when given, the outcome.
void trace(std::string_view op, std::initializer_list<std::pair<std::string_view, std::string_view>> args,
           const std::string* outcome = nullptr) {
    if (!tracing()) return;
    std::string line(op);
    for (const auto& [label, value] : args) {
        line += " | ";
        line += label;
        line += ": ";
        line += value;
    }
    if (outcome) line += " -> " + *outcome;
    log::write(Level::Debug, kTarget, line);
}

// The never-failing form: trace the outcome, write a failure again at Error level, then fall back.
template <typename T>
T settle(std::string_view op, std::initializer_list<std::pair<std::string_view, std::string_view>> args,
         Result<T> r, T fallback) {
    // The outcome is rendered first because the return below moves the value out of r.
    if (tracing()) {
        const std::string outcome = outcome_text(r);
        trace(op, args, &outcome);
    }
    if (r) return std::move(*r);
    // Stands outside the tracing check, so a failure is reported even when Debug lines are off.
    VX_ERROR(kTarget, "{}", r.error().debug());
    return fallback;
}

const char* flag(bool b) { return b ? "true" : "false"; }

Result<std::string> parse_url(const std::string& url) { return location_to_path(url, native_path_style()); }

PathStyle style() { return native_path_style(); }

// There is no default label, so a compiler can point out an enumerator added later. IsADirectory
// ends up as Other; io_error_from still passes on the platform's message, which keeps the detail.
korvel::IoErrorKind kind_from(platform::OsErrorKind k) {
    switch (k) {
        case platform::OsErrorKind::NotFound: return korvel::IoErrorKind::NotFound;
        case platform::OsErrorKind::PermissionDenied: return korvel::IoErrorKind::PermissionDenied;
        case platform::OsErrorKind::Interrupted: return korvel::IoErrorKind::Interrupted;
        case platform::OsErrorKind::OutOfMemory: return korvel::IoErrorKind::OutOfMemory;
        case platform::OsErrorKind::InvalidInput: return korvel::IoErrorKind::InvalidInput;
        case platform::OsErrorKind::IsADirectory: case platform::OsErrorKind::Other: break;
    }
    return korvel::IoErrorKind::Other;
}

FE fs_io_error(const platform::OsError& e) { return FE(FE::IOError{io_error_from(e)}); }

// Expects a location that may need parsing; get_filename answers bare names before coming here. A
// path that does not exist is not a directory, so it still yields its last name.
Result<std::string> get_filename_impl(const std::string& url) {
    if (url.empty()) return std::string();
    auto path = parse_url(url);
    if (!path) return std::unexpected(path.error());
    // A directory has no file name, except one whose path ends in ".RDC" (upper case), which is
    // treated like a file and gives its own name.
    if (platform::file_type(*path) == platform::FileType::Directory && !path->ends_with(".RDC")) return std::string();
    const std::string_view name = last_name(*path, style());
    // Reached when the path is a root alone or ends in "..", where last_name finds nothing to
    // return.
    if (name.empty()) return std::unexpected(FE(FE::NotAFile{url}));
    return std::string(name);
}

Result<std::string> get_folder_impl(const std::string& url) {
    if (url.empty() || url.ends_with('/')) return url;
    auto path = parse_url(url);
    if (!path) return std::unexpected(path.error());
    std::string folder;
    if (platform::file_type(*path) == platform::FileType::Directory) {
        folder = path_to_url(*path);
    } else {
        auto parent = parent_path(*path, style());
        if (!parent) return std::unexpected(FE(FE::NoParent{url}));
        folder = path_to_url(*parent);
    }
    // The folder is empty when path_to_url failed or the location was a relative name without a
    // parent folder. Adding '/' then would turn "no folder" into the root.
    if (!folder.empty() && !folder.ends_with('/')) folder += '/';
    return folder;
}

}  // namespace

// Shared by FileWrapper and fs_io_error, so a platform error looks the same to korvel whichever
// way it arrives.
korvel::IoError io_error_from(const platform::OsError& e) { return korvel::IoError{kind_from(e.kind), e.message}; }

// Takes over the open file. The size is the one measured at opening and is not updated if the file
// grows later.
FileWrapper::FileWrapper(platform::File file, std::string url, std::uint64_t size)
    : file_(std::move(file)), url_(std::move(url)), size_(size) {}

// Logs the drop only while the file is open, so a wrapper that no longer holds one goes quietly.
FileWrapper::~FileWrapper() {
    if (file_.is_open()) VX_DEBUG(kTarget, "FileWrapper::drop {}", url_);
}

// A count of 0 is what read() below takes as the end of the file, so it must not be used to report
// a failure.
korvel::IoResult<std::size_t> FileWrapper::read(std::span<std::uint8_t> out) {
    if (!file_.is_open()) return std::unexpected(korvel::IoError::other("file is not open"));
    auto n = file_.read(out);
    if (!n) return std::unexpected(io_error_from(n.error()));
    return *n;
}

korvel::IoResult<std::uint64_t> FileWrapper::seek(std::int64_t offset, korvel::SeekFrom from) {
    if (!file_.is_open()) return std::unexpected(korvel::IoError::other("file is not open"));
    // Any origin besides Start and Current is passed on as End.
    const platform::SeekOrigin whence = from == korvel::SeekFrom::Start     ? platform::SeekOrigin::Start
                                    : from == korvel::SeekFrom::Current ? platform::SeekOrigin::Current
                                                                        : platform::SeekOrigin::End;
    auto r = file_.seek(offset, whence);
    if (!r) return std::unexpected(io_error_from(r.error()));
    return *r;
}

// Empty input is a valid empty answer and logs no error. A malformed or non-file URL also gives an
// empty string, but settle writes that failure to the log.
std::string url_to_path(const std::string& url) {
    Result<std::string> r = url.empty() ? Result<std::string>(std::string()) : parse_url(url);
    return settle<std::string>("url_to_path", {{"url", url}}, std::move(r), {});
}

// Fails, and so returns an empty string, for a relative path, since a file URL needs an absolute
// one.
std::string path_to_url(const std::string& path) {
    Result<std::string> r = path.empty() ? Result<std::string>(std::string()) : path_to_file_url(path, style());
    return settle<std::string>("path_to_url", {{"path", path}}, std::move(r), {});
}

std::string get_filename(const std::string& url) {
    // A bare name needs neither conversion nor the file system.
    const bool bare = url.find("://") == std::string::npos && url.find_first_of("/\\") == std::string::npos;
    // The bare name comes back exactly as given, with no percent-decoding and no check whether it
    // is a directory.
    Result<std::string> r = bare ? Result<std::string>(url) : get_filename_impl(url);
    return settle<std::string>("get_filename", {{"url", url}}, std::move(r), {});
}

std::string get_folder(const std::string& url) {
    return settle<std::string>("get_folder", {{"url", url}}, get_folder_impl(url), {});
}

// True for anything the platform finds, directories included. An empty location is false without
// an error, while one that cannot be parsed is false with an error in the log.
bool exists(const std::string& url) {
    Result<bool> r = false;
    if (!url.empty()) {
        auto path = parse_url(url);
        r = path ? Result<bool>(platform::file_type(*path) != platform::FileType::Missing)
                 : Result<bool>(std::unexpected(path.error()));
    }
    return settle<bool>("exists", {{"url", url}}, std::move(r), false);
}

bool exists_in_folder(const std::string& folder_url, const std::string& filename) {
    // The empty checks come first: an empty filename would otherwise build the folder's own URL
    // and report the folder as found.
    const bool found = !folder_url.empty() && !filename.empty() && exists(get_file_url(folder_url, filename, false));
    if (tracing()) {
        const std::string outcome = outcome_text(found);
        trace("exists_in_folder", {{"folder_url", folder_url}, {"filename", filename}}, &outcome);
    }
    return found;
}

std::string get_file_url(const std::string& folder_url, const std::string& filename, bool can_create) {
    Result<std::string> r = std::string();
    if (!folder_url.empty()) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        std::string url = folder_url;
        if (!url.ends_with('/') && !url.ends_with('\\')) url += '/';
        for (char ch : filename) {
            // The cast matters where char is signed: a byte such as 0xC3 must index kHex as 12 and
            // 3, giving %C3, and not as a negative number.
            const auto b = std::uint8_t(ch);
            // This set is narrower than the one path_to_file_url uses: "a(1).mov" becomes
            // a%281%29.mov here and stays a(1).mov there. Both decode to the same name, so compare
            // locations as paths, not as URL text.
            const bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                              b == '.' || b == '_' || b == '~';
            if (keep) {
                url.push_back(ch);
            } else {
                url.push_back('%');
                url.push_back(kHex[b >> 4]);
                url.push_back(kHex[b & 15]);
            }
        }
        r = std::move(url);
    }
    return settle<std::string>("get_file_url",
                               {{"folder_url", folder_url}, {"filename", filename}, {"can_create", flag(can_create)}},
                               std::move(r), {});
}

std::vector<std::pair<std::string, std::string>> list_folder(const std::string& folder_url) {
    std::vector<std::pair<std::string, std::string>> out;
    const std::string folder = url_to_path(folder_url);
    // An empty path would list the process's current folder, which no caller means.
    if (!folder.empty()) {
        if (auto entries = platform::list_directory(folder)) {
            for (const auto& e : *entries) {
                // Sockets, devices and other special entries are left out of the listing.
                if (e.type != platform::FileType::Regular && e.type != platform::FileType::Directory) continue;
                // Not through path_to_url: its trace line per entry would make a log line per file.
                auto url = path_to_file_url(join_path(folder, e.name, style()), style());
                // The name is made valid UTF-8 for display, while the URL is built from the
                // original bytes. If no URL can be made, as for a name that is not UTF-8, the
                // entry stays in the list with an empty URL.
                out.emplace_back(korvel::from_utf8_lossy(e.name), url ? std::move(*url) : std::string());
            }
        }
    }
    // A camera card's folder holds thousands of files: the Debug line gives their count, and the
    // entries themselves are written only at Trace.
    if (tracing()) {
        const std::string outcome = fmt::format("Ok({} entries)", out.size());
        trace("list_folder", {{"folder_url", folder_url}}, &outcome);
    }
    // Checked separately so that the long text with all the entries is not built unless Trace is
    // on.
    if (log::enabled(Level::Trace, kTarget))
        log::write(Level::Trace, kTarget, "list_folder | folder_url: " + folder_url + " -> Ok(" + outcome_text(out) + ")");
    return out;
}

bool can_open_file(const std::string& url) {
    trace("can_open_file", {{"url", url}});
    // Answers for an empty or missing location before an open is tried.
    if (!exists(url)) return false;
    // Opens for reading, so the test does not create the file. The temporary wrapper closes again
    // at the end of this statement.
    return open_file(url, false).has_value();
}

// The wrapper keeps the URL as the caller wrote it, for its closing log line, and the size
// measured here. A failed size query fails the whole call, and the local file handle is then
// released on return.
std::expected<FileWrapper, FilesystemError> open_file(const std::string& url, bool writing) {
    trace("open_file", {{"url", url}, {"writing", flag(writing)}});
    const std::string path = url_to_path(url);
    auto file = writing ? platform::File::create(path) : platform::File::open(path);
    if (!file) return std::unexpected(fs_io_error(file.error()));
    auto size = file->size();
    if (!size) return std::unexpected(fs_io_error(size.error()));
    return FileWrapper(std::move(*file), url, *size);
}

std::expected<std::vector<std::uint8_t>, FilesystemError> read(const std::string& url) {
    trace("read", {{"url", url}});
    auto file = open_file(url, false);
    if (!file) return std::unexpected(file.error());
    std::vector<std::uint8_t> bytes;
    std::size_t filled = 0;
    try {
        // The size comes from the open handle, not from file content; the loop still reads to the
        // end in case the file grew.
        bytes.resize(std::size_t(file->size()));
        for (;;) {
            // The buffer must have room before the read, because a read into an empty span could
            // return 0 and look like the end. A file of 100 bytes fills its 100, grows by 65536,
            // and the next read returns 0 and stops the loop.
            if (filled == bytes.size()) bytes.resize(bytes.size() + 65536);
            auto n = file->read(std::span(bytes).subspan(filled));
            // FileWrapper::read has already converted the platform error, so it is wrapped
            // directly and not through fs_io_error.
            if (!n) return std::unexpected(FE(FE::IOError{n.error()}));
            if (*n == 0) break;
            filled += *n;
        }
    } catch (const std::exception&) {  // only the allocation throws: bad_alloc or length_error
        // A file larger than memory (a video named where a text file was meant) is an error, not a crash.
        return std::unexpected(
            FE(FE::IOError{korvel::IoError{korvel::IoErrorKind::OutOfMemory, "file too large to read whole"}}));
    }
    // Cuts off the unused tail, which is up to 65536 bytes of zeros, or more if the file shrank
    // after opening.
    bytes.resize(filled);
    return bytes;
}

// Invalid UTF-8 is an error and is not repaired; the error carries the offset up to which the text
// was valid. An empty file gives an empty string.
std::expected<std::string, FilesystemError> read_to_string(const std::string& url) {
    trace("read_to_string", {{"url", url}});
    auto bytes = read(url);
    if (!bytes) return std::unexpected(bytes.error());
    std::string text(bytes->begin(), bytes->end());
    if (auto bad = platform::first_utf8_break(text))
        return std::unexpected(FE(FE::Utf8Error{{bad->valid_up_to, bad->error_len}}));
    return text;
}

bool install_telemetry_file_functions() {
    static std::once_flag once;
    static bool installed = false;
    // Concurrent callers wait here until the first has finished, so they read a settled value of
    // installed. Later calls return that first result, and a refused registration is not tried
    // again.
    std::call_once(once, [] {
        korvel::filesystem::FilesystemFunctions f;
        f.get_filename = [](std::string_view p) { return get_filename(std::string(p)); };
        f.get_folder = [](std::string_view p) { return get_folder(std::string(p)); };
        f.list_folder = [](std::string_view p) {
            std::vector<korvel::filesystem::FolderEntry> entries;
            for (auto& e : list_folder(std::string(p))) entries.emplace_back(std::move(e.first), std::move(e.second));
            return entries;
        };
        f.open_file = [](std::string_view p) -> korvel::IoResult<korvel::filesystem::OpenedFile> {
            auto file = open_file(std::string(p), false);
            if (!file) {
                VX_ERROR("vantorix_core::util", "Failed to open file: {}", file.error().debug());
                // The caller receives a general error with the display text; the kind of the
                // failure remains visible only in the log line above.
                return std::unexpected(korvel::IoError::other(file.error().display()));
            }
            // Taken before the move, since a braced list is evaluated left to right and the file
            // would be moved from by the time the size is read.
            const std::uint64_t size = file->size();
            return korvel::filesystem::OpenedFile{std::make_unique<FileWrapper>(std::move(*file)), size};
        };
        installed = korvel::filesystem::set_file_functions(f).has_value();
    });
    return installed;
}

}  // namespace vantorix::core::filesystem
