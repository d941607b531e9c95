/*
 * Brings text to the user through the host's message box or the log, and wraps the desktop's
 * dialog, settings and process start. remember_host fills one mutex-guarded record with a thread
 * id and the suites, and show_message_box reads it on each call. pick_file and open_in_desktop_app
 * report through show_message_box, so their notices take the same route.
 */
#include "messages.hpp"

#include "vantorix/platform/app_settings.hpp"
#include "vantorix/platform/log.hpp"
#include "vantorix/platform/process.hpp"

#include <mutex>
#include <thread>

namespace vantorix::plugin {

namespace {

constexpr const char* kTarget = "vantorix_ofx::vantorix";

struct HostMessages {
    std::mutex mutex;
    std::optional<std::thread::id> main_thread;
    std::shared_ptr<const ofx::HostSuites> suites;
};

HostMessages& host_messages() {
    static HostMessages messages;
    return messages;
}

}  // namespace

void remember_host(const std::shared_ptr<const ofx::HostSuites>& suites) {
    HostMessages& m = host_messages();
    std::lock_guard lock(m.mutex);
    // A later call replaces both fields under one lock, so a reader never pairs one call's thread
    // with another call's suites.
    m.main_thread = std::this_thread::get_id();
    m.suites = suites;
}

void show_message_box(MessageKind kind, std::string_view title, std::string_view text) {
    HostMessages& m = host_messages();
    std::shared_ptr<const ofx::HostSuites> suites;
    {
        // The copy keeps the suites alive once the lock is released, so the lock is not held while
        // the host shows its box. On another thread, or before remember_host has run, the ids
        // differ, `suites` stays null and the text goes to the log.
        std::lock_guard lock(m.mutex);
        if (m.main_thread == std::this_thread::get_id()) suites = m.suites;
    }
    const std::string body = title.empty() ? std::string(text) : std::string(title) + "\n\n" + std::string(text);
    const bool warning = kind == MessageKind::Warning;
    // Only status 0 ends the function here; after any other status the text falls through to the
    // log.
    if (suites && suites->message && suites->message->message != nullptr) {
        const char* type = warning ? "OfxMessageWarning" : "OfxMessageMessage";
        // The text goes in as an argument: a '%' in a path must not be read as a format.
        if (suites->message->message(nullptr, type, "vantorix", "%s", body.c_str()) == 0) return;
    }
    const std::string line = title.empty() ? std::string(text) : fmt::format("{}: {}", title, text);
    if (warning)
        VX_WARN(kTarget, "{}", line);
    else
        VX_INFO(kTarget, "{}", line);
}

std::optional<std::string> pick_file(const platform::OpenFileRequest& request) {
    auto picked = platform::open_file_dialog(request);
    if (picked) return *picked;
    show_message_box(MessageKind::Warning, "No file dialog", picked.error().message);
    return std::nullopt;
}

std::optional<std::string> desktop_app_setting(std::string_view name) { return platform::read_app_setting(name); }
std::optional<std::string> desktop_app_executable() { return platform::app_executable_location(); }

void open_in_desktop_app(const ofx::StringParamHandle& path_param) {
    const auto exe = desktop_app_executable();
    if (!exe) {
        show_message_box(MessageKind::Information, "", kAppNotFound);
        return;
    }
    // A failed read starts nothing, while an empty path still starts the application.
    auto path = ofx::param_get_value(path_param);
    if (!path) return;
    std::vector<std::string> args;
    if (!path->empty()) args = {"--open", *path};
    (void)platform::start_process(*exe, args);
}

}  // namespace vantorix::plugin
