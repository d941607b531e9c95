#pragma once
// Talking to the user outside a render: message boxes through the host's message suite (only on
// the host's main thread, where hosts accept them; on other threads the text goes to the log),
// the desktop's open-file dialog, and starting the desktop application.

#include "vantorix/ofx/suites.hpp"
#include "vantorix/platform/dialog.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vantorix::plugin {

// Remembers the calling thread as the host's main thread and the host's message suites. Called
// by Load, which hosts run on their main thread.
void remember_host(const std::shared_ptr<const ofx::HostSuites>& suites);

// What a message box tells: information (a load that went on without a part) or a warning.
enum class MessageKind { Information, Warning };

// A message box with one OK button: the host's message suite on the main thread (the text is
// passed as an argument, never as the format; a title, when not empty, is its first paragraph);
// elsewhere, or when the host has no such suite, the log (Info for information, Warn for a
// warning).
void show_message_box(MessageKind kind, std::string_view title, std::string_view text);

// The desktop's open-file dialog. None when the user cancelled; when no dialog can be shown the
// user is told through show_message_box and none is returned.
std::optional<std::string> pick_file(const platform::OpenFileRequest& request);

// Starts the desktop application named by its "exeLocation" setting (which must name an existing
// executable by an absolute path): "--open" and `path` when the path is not empty, no arguments
// otherwise. Does not wait; a failure to start is ignored. Without the setting the user is told.
void open_in_desktop_app(const ofx::StringParamHandle& path_param);

// The desktop application's stored setting `name` ("exeLocation", "lastProject"), and its
// executable (an absolute path to an existing executable only).
std::optional<std::string> desktop_app_setting(std::string_view name);
std::optional<std::string> desktop_app_executable();

inline constexpr std::string_view kAppNotFound =
    "Unable to find Vantorix app path. Make sure to run Vantorix app at least once and that version is at least "
    "v1.4.3";

}  // namespace vantorix::plugin
