#pragma once
// Desktop dialogs outside the host: an open-file dialog and a message box. Both block the calling
// thread until the user closes the dialog.
//
// On POSIX systems they are shown through the desktop's dialog program (zenity) where one is
// installed. Without one, every call fails with DialogErrorKind::Unavailable and a message saying
// so, which the caller shows or logs. On Windows they are the system's own: GetOpenFileNameW
// (comdlg32.dll, loaded from the system folder when first needed) and MessageBoxW, without an owner
// window. The open-file dialog leaves the working directory as it was.

#include <expected>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantorix::platform {

enum class DialogErrorKind : std::uint8_t {
    Unavailable,  // no dialog program is installed (or this build has no child processes)
    Failed,       // the dialog program failed
};

struct DialogError {
    DialogErrorKind kind = DialogErrorKind::Failed;
    std::string message;
};

struct FileFilter {
    std::string name;                     // "Video files"
    std::vector<std::string> extensions;  // without dots: "mp4", "mov"
};

struct OpenFileRequest {
    std::string title;                        // empty: the dialog program's own title
    std::optional<std::string> start_folder;  // none: wherever the dialog starts
    std::vector<FileFilter> filters;          // in the order shown; the first is selected
};

// The path the user picked, none when the dialog was cancelled, or the error.
std::expected<std::optional<std::string>, DialogError> open_file_dialog(const OpenFileRequest& request);

enum class MessageIcon : std::uint8_t { Info, Warning, Error };

// Shows `text` (plain text, no markup) under `title` with one OK button; returns once it is closed.
std::expected<void, DialogError> show_desktop_message(MessageIcon icon, std::string_view title, std::string_view text);

// The filter text of the Windows open-file dialog for `filters`, UTF-8: per filter its name, a NUL,
// its patterns ("*.mp4;*.mov"; "*.*" for a filter without extensions), a NUL; then one more NUL.
// An extension holding a ";" or a NUL, which the format cannot carry, is left out, as are NULs of
// a name.
std::string windows_file_filter(std::span<const FileFilter> filters);

// The message of DialogErrorKind::Unavailable.
inline constexpr std::string_view kNoDesktopDialog =
    "No desktop dialog is available: install zenity to use file dialogs and message boxes from the plug-in";

}  // namespace vantorix::platform
