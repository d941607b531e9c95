#include "log_file.hpp"

#include "vantorix/ofx/properties.hpp"
#include "vantorix/platform/file.hpp"
#include "vantorix/platform/system.hpp"

#include <atomic>
#include <filesystem>
#include <memory>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace vantorix::plugin {

namespace {

// The logger outlives the library on purpose (records may come from any thread until the process
// ends), but its file must not: Windows keeps an open file, and so its folder, from being removed,
// so a host could not delete or replace the unloaded bundle. When the library is unloaded no code
// of it can log any more, so the file is closed then.
struct CloseAtUnload {
    std::atomic<FileLogger*> logger{nullptr};
    ~CloseAtUnload() {
        if (FileLogger* l = logger.exchange(nullptr)) (void)l->close();
    }
};
CloseAtUnload g_close_at_unload;

bool ignored(log::Level level, std::string_view target) {
    for (const IgnoredTarget& t : kIgnoredTargets)
        if (target.starts_with(t.prefix)) return t.kept == log::Level::Off || level > t.kept;
    return false;
}

}  // namespace

bool FileLogger::enabled(log::Level level, std::string_view target) const {
    return level != log::Level::Off && level <= log::Level::Debug && !ignored(level, target);
}

void FileLogger::log(const log::Record& record) {
    if (record.level == log::Level::Off || record.level > log::Level::Debug) return;
    std::lock_guard lock(mutex_);
    if (ignored(record.level, record.target)) return;
    // A failed write loses this record only.
    (void)file_.write_all(log::format_line(record));
}

bool FileLogger::close() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock) return false;
    file_ = platform::PrivateFile{};
    return true;
}

std::string log_path_beside(std::string_view plugin_path) {
    std::filesystem::path path = platform::path_from_utf8(plugin_path);
    path.replace_extension("log");
    return platform::path_to_utf8(path);
}

std::string fallback_log_path() {
    std::string folder = platform::temporary_folder();
    if (folder.empty() || !platform::is_path_separator(folder.back())) folder += platform::preferred_separator();
    return folder + "vantorix-ofx-" + platform::user_file_tag() + ".log";
}

bool install_log_file(const ofx::PropertySetHandle& descriptor) {
    const std::string fallback = fallback_log_path();
    auto plugin_path = ofx::get_plugin_file_path(descriptor);
    const std::string primary = plugin_path && !plugin_path->empty() ? log_path_beside(*plugin_path) : fallback;
    auto file = platform::PrivateFile::create(primary);
    if (!file && primary != fallback) file = platform::PrivateFile::create(fallback);
    if (!file) return false;
    log::set_max_level(log::Level::Debug);
    auto logger = std::make_unique<FileLogger>(std::move(*file));
    FileLogger* installed = logger.get();
    // A logger installed earlier (by us or anything else in the process) stays; ours is dropped.
    if (log::set_logger(std::move(logger))) {
        g_close_at_unload.logger.store(installed);
#if defined(__SANITIZE_ADDRESS__)
        // Kept for the life of the process on purpose (records come from any thread until it
        // ends); when the library is unloaded first, its last reference goes with it.
        __lsan_ignore_object(installed);
#endif
    }
    return true;
}

}  // namespace vantorix::plugin
