// Dialogs on POSIX desktops through zenity, run as a child process by its absolute path with an
// argument vector.

#include "vantorix/platform/dialog.hpp"
#include "vantorix/platform/process.hpp"

namespace vantorix::platform {

namespace {

std::expected<std::string, DialogError> dialog_program() {
    if (auto zenity = find_on_search_path("zenity")) return *zenity;
    return std::unexpected(DialogError{DialogErrorKind::Unavailable, std::string(kNoDesktopDialog)});
}

// Runs the dialog program; waits as long as the user takes. Exit 1 is a cancel.
std::expected<std::optional<std::string>, DialogError> run_dialog(const std::vector<std::string>& arguments) {
    auto program = dialog_program();
    if (!program) return std::unexpected(program.error());
    auto run = run_process(*program, arguments, RunOptions{});
    if (!run) {
        const auto kind =
            run.error().kind == ProcessErrorKind::Unsupported ? DialogErrorKind::Unavailable : DialogErrorKind::Failed;
        return std::unexpected(DialogError{kind, run.error().message});
    }
    if (run->exit_code == 1) return std::optional<std::string>();
    if (run->exit_code != 0)
        return std::unexpected(DialogError{DialogErrorKind::Failed, "the dialog failed (exit " +
                                                                        std::to_string(run->exit_code) + ")"});
    std::string answer = std::move(run->standard_output);
    if (answer.ends_with('\n')) answer.pop_back();
    return std::optional<std::string>(std::move(answer));
}

}  // namespace

std::expected<std::optional<std::string>, DialogError> open_file_dialog(const OpenFileRequest& request) {
    std::vector<std::string> args{"--file-selection"};
    if (!request.title.empty()) args.push_back("--title=" + request.title);
    if (request.start_folder && !request.start_folder->empty()) {
        // A trailing separator makes the dialog open the folder rather than preselect it.
        std::string folder = *request.start_folder;
        if (!folder.ends_with('/')) folder += '/';
        args.push_back("--filename=" + folder);
    }
    for (const auto& filter : request.filters) {
        std::string patterns;
        for (const auto& ext : filter.extensions) patterns += (patterns.empty() ? "*." : " *.") + ext;
        args.push_back("--file-filter=" + filter.name + " | " + patterns);
    }
    auto picked = run_dialog(args);
    if (picked && *picked && (*picked)->empty()) return std::optional<std::string>();
    return picked;
}

std::expected<void, DialogError> show_desktop_message(MessageIcon icon, std::string_view title, std::string_view text) {
    const char* kind = icon == MessageIcon::Error ? "--error" : icon == MessageIcon::Warning ? "--warning" : "--info";
    auto shown = run_dialog({kind, "--no-markup", "--title=" + std::string(title), "--text=" + std::string(text)});
    if (!shown) return std::unexpected(shown.error());
    return {};
}

}  // namespace vantorix::platform
