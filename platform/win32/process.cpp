// Child processes are not built for Windows yet: every call says so, so that a caller shows a
// clear error instead of starting something through a shell.

#include "vantorix/platform/process.hpp"

namespace vantorix::platform {

namespace {
ProcessError unsupported() {
    return ProcessError{ProcessErrorKind::Unsupported, 0, "child processes are not supported in the Windows build yet"};
}
}  // namespace

ProcessResult<ProcessOutput> run_process(std::string_view, std::span<const std::string>, const RunOptions&) {
    return std::unexpected(unsupported());
}

ProcessResult<void> start_process(std::string_view, std::span<const std::string>) {
    return std::unexpected(unsupported());
}

std::optional<std::string> find_in_working_directory(std::string_view) { return std::nullopt; }

std::optional<std::string> find_on_search_path(std::string_view) { return std::nullopt; }

}  // namespace vantorix::platform
