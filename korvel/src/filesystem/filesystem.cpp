/*
 * Sends file access either to a set of functions installed once or to the operating system. Name,
 * folder, listing and open calls each ask for the installed set first, and the helpers for
 * extensions, sidecar files and whole-file reads are built on them. The installed set is published
 * through an atomic pointer, so lookups take no lock. While a listing scope is alive on a thread,
 * that thread's folder listings are remembered and reused.
 */
#include "korvel/filesystem/filesystem.hpp"

#include "korvel/util/text.hpp"

#include <vantorix/platform/file.hpp>
#include <vantorix/platform/log.hpp>

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

namespace korvel {

namespace {
std::atomic<bool> g_imu_only{false};
}  // namespace

// Relaxed order is enough, as the flag stands alone and publishes no other data.
bool imu_only() { return g_imu_only.load(std::memory_order_relaxed); }
void set_imu_only(bool on) { g_imu_only.store(on, std::memory_order_relaxed); }

}  // namespace korvel

namespace korvel::filesystem {

namespace {

std::mutex g_install_mutex;
// Written once under the mutex before g_installed points to it, and not changed after that, so
// readers need no lock.
FilesystemFunctions g_functions;
std::atomic<const FilesystemFunctions*> g_installed{nullptr};

namespace os = vantorix::platform;

IoError io_error(os::OsError e) {
    IoErrorKind kind = IoErrorKind::Other;
    switch (e.kind) {
    case os::OsErrorKind::NotFound: kind = IoErrorKind::NotFound; break;
    case os::OsErrorKind::PermissionDenied: kind = IoErrorKind::PermissionDenied; break;
    case os::OsErrorKind::Interrupted: kind = IoErrorKind::Interrupted; break;
    case os::OsErrorKind::OutOfMemory: kind = IoErrorKind::OutOfMemory; break;
    case os::OsErrorKind::InvalidInput: kind = IoErrorKind::InvalidInput; break;
    case os::OsErrorKind::IsADirectory: case os::OsErrorKind::Other: break;
    }
    return IoError{kind, std::move(e.message)};
}

// A file of the operating system.
class OsFileStream final : public Stream {
public:
    explicit OsFileStream(os::File file) : file_(std::move(file)) {}

    IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
        auto n = file_.read(out);
        if (!n) return std::unexpected(io_error(std::move(n.error())));
        return *n;
    }

    IoResult<std::uint64_t> seek(std::int64_t offset, SeekFrom from) override {
        const os::SeekOrigin origin = from == SeekFrom::Start     ? os::SeekOrigin::Start
                                      : from == SeekFrom::Current ? os::SeekOrigin::Current
                                                                  : os::SeekOrigin::End;
        auto r = file_.seek(offset, origin);
        if (!r) return std::unexpected(io_error(std::move(r.error())));
        return *r;
    }

private:
    os::File file_;
};

// The same text on every system (printf's %p differs between C runtimes).
std::string address(const void* p) { return fmt::format("{:#x}", reinterpret_cast<std::uintptr_t>(p)); }

// Asks the operating system directly, past the installed functions.
bool is_regular_file(const std::string& path) { return os::file_type(path) == os::FileType::Regular; }

}  // namespace

std::string FilesystemFunctions::debug_text() const {
    auto addr = [](auto fn) { return address(reinterpret_cast<const void*>(fn)); };
    return fmt::format("FilesystemFunctions {{ get_filename: {}, get_folder: {}, list_folder: {}, open_file: {} }}",
                       addr(get_filename), addr(get_folder), addr(list_folder), addr(open_file));
}

// Succeeds at most once per process. The IMU-only flag is switched on before the checks, so it
// stays on after a refused call too.
std::expected<void, std::string> set_file_functions(FilesystemFunctions functions) {
    set_imu_only(true);
    std::lock_guard lock(g_install_mutex);
    // Checked under the mutex, or two calls at once could both find the pointer null.
    if (g_installed.load(std::memory_order_acquire) != nullptr) return std::unexpected("Functions can be set only once");
    // An empty field would be called later and crash; refuse the record instead.
    if (!functions.get_filename || !functions.get_folder || !functions.list_folder || !functions.open_file)
        return std::unexpected("Every file function must be set");
    g_functions = functions;
    // The release store comes after the copy and pairs with the acquire load in
    // installed_functions, so a thread that sees the pointer also sees the filled fields.
    g_installed.store(&g_functions, std::memory_order_release);
    return {};
}

const FilesystemFunctions* installed_functions() { return g_installed.load(std::memory_order_acquire); }

namespace {

// Where a path's last folder ends: on Windows either separator, whichever comes last (a folder
// listing joins names with '\\' onto a path that may hold '/'); elsewhere '/', else '\\'.
std::size_t last_separator(std::string_view path) {
    if (os::is_path_separator('\\')) return path.find_last_of("/\\");
    if (auto s = path.rfind('/'); s != std::string_view::npos) return s;
    return path.rfind('\\');
}

}  // namespace

// A path that ends in a separator gives an empty name; one without a separator is returned whole.
std::string default_get_filename(std::string_view path) {
    if (auto s = last_separator(path); s != std::string_view::npos) return std::string(path.substr(s + 1));
    return std::string(path);
}

std::string default_get_folder(std::string_view path) {
    if (!path.empty() && (path.back() == '/' || path.back() == '\\')) return std::string(path);
    if (auto s = last_separator(path); s != std::string_view::npos) return std::string(path.substr(0, s));
    return std::string(path);
}

std::vector<FolderEntry> default_list_folder(std::string_view folder) {
    std::vector<FolderEntry> out;
    const std::string dir(folder);
    auto entries = os::list_directory(dir);
    // A folder that cannot be read looks the same to the caller as an empty one.
    if (!entries) return out;
    const std::string prefix =
        !dir.empty() && os::is_path_separator(dir.back()) ? dir : dir + os::preferred_separator();
    for (auto& e : *entries) {
        if (e.type != os::FileType::Regular && e.type != os::FileType::Directory) continue;  // links, devices, FIFOs
        // Names that are not UTF-8 are shown with replacement characters.
        std::string shown = from_utf8_lossy(e.name);
        std::string full = prefix + shown;
        out.emplace_back(std::move(shown), std::move(full));
    }
    return out;
}

IoResult<OpenedFile> default_open_file(std::string_view path) {
    auto file = os::File::open(path);
    if (!file) return std::unexpected(io_error(std::move(file.error())));
    // The size is taken before the file is moved into the stream.
    auto size = file->size();
    if (!size) return std::unexpected(io_error(std::move(size.error())));
    return OpenedFile{std::make_unique<OsFileStream>(std::move(*file)), *size};
}

std::string get_filename(std::string_view path) {
    if (auto f = installed_functions()) return f->get_filename(path);
    return default_get_filename(path);
}

std::string get_folder(std::string_view path) {
    if (auto f = installed_functions()) return f->get_folder(path);
    return default_get_folder(path);
}

namespace {

// The listings of the thread's outermost FolderListingScope, by folder; none outside a scope.
thread_local FolderListingScope::Listings* t_listings = nullptr;

std::vector<FolderEntry> list_folder_now(std::string_view folder) {
    if (auto f = installed_functions()) return f->list_folder(folder);
    return default_list_folder(folder);
}

}  // namespace

// Only the outermost scope on a thread sets the pointer, and nested ones share its listings. The
// pointer leads into this object, so it must stay in place and be destroyed on the thread that
// made it.
FolderListingScope::FolderListingScope() : outermost_(t_listings == nullptr) {
    if (outermost_) t_listings = &listings_;
}

// An inner scope leaves the pointer alone, so the outer one's listings stay in use after it ends.
FolderListingScope::~FolderListingScope() {
    if (outermost_) t_listings = nullptr;
}

// Returns a copy, so callers may change it. Within a scope a folder is listed once, an empty
// result included, so files added later do not show until the scope ends.
std::vector<FolderEntry> list_folder(std::string_view folder) {
    if (!t_listings) return list_folder_now(folder);
    if (auto it = t_listings->find(folder); it != t_listings->end()) return it->second;
    return t_listings->emplace(std::string(folder), list_folder_now(folder)).first->second;
}

IoResult<OpenedFile> open_file(std::string_view path) {
    if (auto f = installed_functions()) return f->open_file(path);
    return default_open_file(path);
}

// CLIP.MP4 gives mp4, and a name without a dot gives an empty string. Only ASCII letters are
// lowered, whatever the locale.
std::string get_extension(std::string_view path) {
    const std::string name = get_filename(path);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return {};
    std::string ext = name.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext;
}

// For /v/clip.mp4 and json, first tries /v/clip.json with the operating system, then looks for
// clip.json in the folder listing, which also reaches an installed file layer. An empty extension
// looks for the bare stem.
std::optional<std::string> find_sidecar_file(std::string_view path, std::string_view extension) {
    auto with_ext = [&](std::string_view stem) {
        std::string s(stem);
        if (!extension.empty()) {
            s.push_back('.');
            s.append(extension);
        }
        return s;
    };
    // The stem comes from the file-name part only: a dot in a folder name is not an extension.
    const auto dot = path.rfind('.');
    const auto sep = path.find_last_of("/\\");
    // In /v.1/clip the last dot is at 2 and the last separator at 4, so there is no extension to
    // replace.
    if (dot != std::string_view::npos && (sep == std::string_view::npos || dot > sep)) {
        std::string candidate = with_ext(path.substr(0, dot));
        if (is_regular_file(candidate)) return candidate;
    }
    const std::string name = get_filename(path);
    const auto name_dot = name.rfind('.');
    if (name_dot == std::string::npos) return std::nullopt;
    const std::string wanted = with_ext(std::string_view(name).substr(0, name_dot));
    for (auto& [entry_name, full] : list_folder(get_folder(path))) {
        // The match is exact, upper and lower case included.
        if (entry_name != wanted) continue;
        // A path the operating system knows must be a regular file (not a folder, FIFO or
        // device); paths it does not know (an installed file layer's URLs) are that layer's call.
        if (const auto t = os::file_type(full); t != os::FileType::Missing && t != os::FileType::Regular) continue;
        return full;
    }
    return std::nullopt;
}

IoResult<std::vector<std::uint8_t>> read_whole_file(std::string_view path, std::uint64_t limit) {
    auto opened = open_file(path);
    if (!opened) return std::unexpected(opened.error());
    // An installed function can report success with no stream, and the next line dereferences it.
    if (!opened->stream) return std::unexpected(IoError::other("open_file returned no stream"));
    return read_to_end(*opened->stream, opened->size, limit);
}

}  // namespace korvel::filesystem
