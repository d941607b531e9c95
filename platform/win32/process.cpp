// Child processes on Windows: CreateProcessW of an absolute path with a command line quoted for
// the C runtime (never cmd.exe), only the pipe ends inherited, both pipes read with overlapped I/O
// in one loop, and a job object so that a time-out ends the child with everything it started
// (the pieces are in child.cpp, shared with the child fed through its input).

#include "vantorix/platform/app_settings.hpp"
#include "vantorix/platform/file.hpp"
#include "vantorix/platform/process.hpp"

#include "child.hpp"
#include "wide.hpp"

#include <windows.h>

namespace vantorix::platform {

ProcessResult<ProcessOutput> run_process(std::string_view program_view, std::span<const std::string> arguments,
                                         const RunOptions& options) {
    auto prepared = win32::prepare(program_view, arguments);
    if (!prepared) return std::unexpected(prepared.error());
    SECURITY_ATTRIBUTES sa = win32::inheritable();
    win32::Handle null_input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!null_input)
        return std::unexpected(win32::last_process_error(ProcessErrorKind::StartFailed, "cannot open the null device"));
    auto child = win32::Child::start(*prepared, null_input.get(), options);
    if (!child) return std::unexpected(child.error());
    null_input.reset();
    return (*child)->collect();
}

ProcessResult<void> start_process(std::string_view program_view, std::span<const std::string> arguments) {
    auto prepared = win32::prepare(program_view, arguments);
    if (!prepared) return std::unexpected(prepared.error());
    // A console program shares our console when we have one, as it shares our streams on POSIX;
    // started from a host without one (a GUI editor) it gets no window flashing up.
    const DWORD flags = CREATE_UNICODE_ENVIRONMENT | (::GetConsoleWindow() == nullptr ? CREATE_NO_WINDOW : 0);
    auto child = win32::create(*prepared, nullptr, flags);
    if (!child) return std::unexpected(child.error());
    // Nobody waits for it; Windows keeps no zombie, so its handles are all there is to release.
    return {};
}

std::optional<std::string> find_in_working_directory(std::string_view name) {
    const DWORD needed = ::GetCurrentDirectoryW(0, nullptr);
    if (needed == 0) return std::nullopt;
    std::wstring cwd(needed, L'\0');
    const DWORD got = ::GetCurrentDirectoryW(needed, cwd.data());
    if (got == 0 || got >= needed) return std::nullopt;
    cwd.resize(got);
    std::string path = win32::narrow(cwd);
    if (!is_absolute_path(path) || name.empty()) return std::nullopt;
    if (path.back() != '\\' && path.back() != '/') path += '\\';
    path += name;
    const auto wide = win32::widen(path);
    if (!wide || ::GetFileAttributesW(wide->c_str()) == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    return path;
}

std::optional<std::string> find_on_search_path(std::string_view name) {
    const auto search = environment("PATH");
    if (!search || name.empty() || name.find_first_of("/\\:") != std::string_view::npos) return std::nullopt;
    std::string_view rest = *search;
    while (true) {
        const auto semicolon = rest.find(';');
        std::string_view dir = rest.substr(0, semicolon);
        // An entry may be put in quotes, as installers write them.
        if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') dir = dir.substr(1, dir.size() - 2);
        if (is_absolute_path(dir)) {
            std::string path(dir);
            if (path.back() != '\\' && path.back() != '/') path += '\\';
            path += name;
            if (is_executable_file(path)) return path;
            // "ffmpeg" is "ffmpeg.exe" on Windows; the other endings of PATHEXT are batch files
            // and the like, which are not started.
            if (name.find('.') == std::string_view::npos && is_executable_file(path + ".exe")) return path + ".exe";
        }
        if (semicolon == std::string_view::npos) break;
        rest.remove_prefix(semicolon + 1);
    }
    return std::nullopt;
}

}  // namespace vantorix::platform
