#include "korvel/filesystem/filesystem.hpp"

#include "korvel/util/text.hpp"

#include <vantorix/platform/log.hpp>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvel {

namespace {
std::atomic<bool> g_imu_only{false};
}  // namespace

bool imu_only() { return g_imu_only.load(std::memory_order_relaxed); }
void set_imu_only(bool on) { g_imu_only.store(on, std::memory_order_relaxed); }

}  // namespace korvel

namespace korvel::filesystem {

namespace {

std::mutex g_install_mutex;
FilesystemFunctions g_functions;
std::atomic<const FilesystemFunctions*> g_installed{nullptr};

IoError os_error(int err, std::string_view what) {
    IoErrorKind kind = IoErrorKind::Other;
    switch (err) {
    case ENOENT: case ENOTDIR: kind = IoErrorKind::NotFound; break;
    case EACCES: case EPERM: kind = IoErrorKind::PermissionDenied; break;
    case EINTR: kind = IoErrorKind::Interrupted; break;
    case ENOMEM: kind = IoErrorKind::OutOfMemory; break;
    case EINVAL: kind = IoErrorKind::InvalidInput; break;
    default: break;
    }
    return IoError{kind, fmt::format("{}: {} (os error {})", what, std::strerror(err), err)};
}

// A file of the operating system, read through its descriptor.
class OsFileStream final : public Stream {
public:
    explicit OsFileStream(int fd) : fd_(fd) {}
    ~OsFileStream() override { ::close(fd_); }
    OsFileStream(const OsFileStream&) = delete;
    OsFileStream& operator=(const OsFileStream&) = delete;

    IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
        for (;;) {
            const ssize_t n = ::read(fd_, out.data(), out.size());
            if (n >= 0) return std::size_t(n);
            if (errno != EINTR) return std::unexpected(os_error(errno, "read"));
        }
    }

    IoResult<std::uint64_t> seek(std::int64_t offset, SeekFrom from) override {
        const int whence = from == SeekFrom::Start ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
        const off_t r = ::lseek(fd_, off_t(offset), whence);
        if (r < 0) return std::unexpected(os_error(errno, "seek"));
        return std::uint64_t(r);
    }

private:
    int fd_;
};

const char* address(const void* p) {
    thread_local char buf[32];
    std::snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string FilesystemFunctions::debug_text() const {
    auto addr = [](auto fn) { return std::string(address(reinterpret_cast<const void*>(fn))); };
    return fmt::format("FilesystemFunctions {{ get_filename: {}, get_folder: {}, list_folder: {}, open_file: {} }}",
                       addr(get_filename), addr(get_folder), addr(list_folder), addr(open_file));
}

std::expected<void, std::string> set_file_functions(FilesystemFunctions functions) {
    set_imu_only(true);
    std::lock_guard lock(g_install_mutex);
    if (g_installed.load(std::memory_order_acquire) != nullptr) return std::unexpected("Functions can be set only once");
    // An empty field would be called later and crash; refuse the record instead.
    if (!functions.get_filename || !functions.get_folder || !functions.list_folder || !functions.open_file)
        return std::unexpected("Every file function must be set");
    g_functions = functions;
    g_installed.store(&g_functions, std::memory_order_release);
    return {};
}

const FilesystemFunctions* installed_functions() { return g_installed.load(std::memory_order_acquire); }

std::string default_get_filename(std::string_view path) {
    if (auto s = path.rfind('/'); s != std::string_view::npos) return std::string(path.substr(s + 1));
    if (auto s = path.rfind('\\'); s != std::string_view::npos) return std::string(path.substr(s + 1));
    return std::string(path);
}

std::string default_get_folder(std::string_view path) {
    if (!path.empty() && (path.back() == '/' || path.back() == '\\')) return std::string(path);
    if (auto s = path.rfind('/'); s != std::string_view::npos) return std::string(path.substr(0, s));
    if (auto s = path.rfind('\\'); s != std::string_view::npos) return std::string(path.substr(0, s));
    return std::string(path);
}

std::vector<FolderEntry> default_list_folder(std::string_view folder) {
    std::vector<FolderEntry> out;
    const std::string dir(folder);
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    const bool has_sep = !dir.empty() && dir.back() == '/';
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        std::string full = has_sep ? dir + std::string(name) : dir + "/" + std::string(name);
        struct stat st {};
        if (::lstat(full.c_str(), &st) != 0) continue;  // vanished or unreadable: skipped
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;  // links, devices, FIFOs
        // Names that are not UTF-8 are shown with replacement characters.
        std::string shown = from_utf8_lossy(name);
        if (shown != name) full = (has_sep ? dir : dir + "/") + shown;
        out.emplace_back(std::move(shown), std::move(full));
    }
    ::closedir(d);
    return out;
}

IoResult<OpenedFile> default_open_file(std::string_view path) {
    const std::string p(path);
    int fd = -1;
    do {
        fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(os_error(errno, "open"));
    auto stream = std::make_unique<OsFileStream>(fd);  // closes the file on every path below
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(os_error(errno, "stat"));
    if (S_ISDIR(st.st_mode)) return std::unexpected(os_error(EISDIR, "open"));
    return OpenedFile{std::move(stream), std::uint64_t(st.st_size)};
}

std::string get_filename(std::string_view path) {
    if (auto f = installed_functions()) return f->get_filename(path);
    return default_get_filename(path);
}

std::string get_folder(std::string_view path) {
    if (auto f = installed_functions()) return f->get_folder(path);
    return default_get_folder(path);
}

std::vector<FolderEntry> list_folder(std::string_view folder) {
    if (auto f = installed_functions()) return f->list_folder(folder);
    return default_list_folder(folder);
}

IoResult<OpenedFile> open_file(std::string_view path) {
    if (auto f = installed_functions()) return f->open_file(path);
    return default_open_file(path);
}

std::string get_extension(std::string_view path) {
    const std::string name = get_filename(path);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return {};
    std::string ext = name.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext;
}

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
    if (dot != std::string_view::npos && (sep == std::string_view::npos || dot > sep)) {
        std::string candidate = with_ext(path.substr(0, dot));
        if (is_regular_file(candidate)) return candidate;
    }
    const std::string name = get_filename(path);
    const auto name_dot = name.rfind('.');
    if (name_dot == std::string::npos) return std::nullopt;
    const std::string wanted = with_ext(std::string_view(name).substr(0, name_dot));
    for (auto& [entry_name, full] : list_folder(get_folder(path))) {
        if (entry_name != wanted) continue;
        // A path the operating system knows must be a regular file (not a folder, FIFO or
        // device); paths it does not know (an installed file layer's URLs) are that layer's call.
        struct stat st {};
        if (::stat(full.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) continue;
        return full;
    }
    return std::nullopt;
}

IoResult<std::vector<std::uint8_t>> read_whole_file(std::string_view path, std::uint64_t limit) {
    auto opened = open_file(path);
    if (!opened) return std::unexpected(opened.error());
    if (!opened->stream) return std::unexpected(IoError::other("open_file returned no stream"));
    return read_to_end(*opened->stream, opened->size, limit);
}

}  // namespace korvel::filesystem
