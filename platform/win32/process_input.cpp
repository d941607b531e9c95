// A child fed through its standard input: not built for Windows yet, so every start says so.

#include "vantorix/platform/process.hpp"

namespace vantorix::platform {

struct InputProcess::State {};

InputProcess::InputProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
InputProcess::InputProcess(InputProcess&&) noexcept = default;
InputProcess& InputProcess::operator=(InputProcess&&) noexcept = default;
InputProcess::~InputProcess() = default;

ProcessResult<InputProcess> InputProcess::start(std::string_view, std::span<const std::string>, const RunOptions&) {
    return std::unexpected(ProcessError{ProcessErrorKind::Unsupported, 0,
                                        "feeding a child process's input is not supported in the Windows build yet"});
}

ProcessResult<void> InputProcess::write(std::span<const std::byte>) {
    return std::unexpected(ProcessError{ProcessErrorKind::Unsupported, 0, "no child process"});
}

ProcessResult<ProcessOutput> InputProcess::finish() {
    return std::unexpected(ProcessError{ProcessErrorKind::Unsupported, 0, "no child process"});
}

}  // namespace vantorix::platform
