// A child fed through its standard input on Windows: our end of its input pipe is written with
// overlapped I/O, and while a write waits for the child to read, its output and error are read in
// the same wait (child.cpp). A child that ended or closed its input breaks the pipe, which fails
// the write; Windows raises no signal for it.

#include "vantorix/platform/process.hpp"

#include "child.hpp"

#include <windows.h>

#include <algorithm>

namespace vantorix::platform {

struct InputProcess::State {
    std::unique_ptr<win32::Child> child;
    win32::Handle input;  // our end of its standard input; none once finish closed it
    win32::Handle written;  // the event of the write in progress
    bool finished = false;

    // The error of a failed write: the child let go of its input, or the system failed.
    ProcessError write_error(DWORD code) const {
        if (code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA || code == ERROR_PIPE_NOT_CONNECTED)
            return ProcessError{ProcessErrorKind::Io, int(code), child->program() + " stopped reading its input"};
        return win32::process_error(ProcessErrorKind::Io, code, "writing to " + child->program());
    }
};

InputProcess::InputProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
InputProcess::InputProcess(InputProcess&&) noexcept = default;
InputProcess& InputProcess::operator=(InputProcess&&) noexcept = default;
InputProcess::~InputProcess() = default;

ProcessResult<InputProcess> InputProcess::start(std::string_view program, std::span<const std::string> arguments,
                                                const RunOptions& options) {
    auto prepared = win32::prepare(program, arguments);
    if (!prepared) return std::unexpected(prepared.error());
    auto in = win32::make_pipe(win32::PipeDirection::ToChild);
    if (!in) return std::unexpected(in.error());
    auto state = std::make_unique<State>();
    state->written = win32::Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!state->written) return std::unexpected(win32::last_process_error(ProcessErrorKind::StartFailed, "CreateEventW"));
    auto child = win32::Child::start(*prepared, in->child.get(), options);
    if (!child) return std::unexpected(child.error());
    // Only the child holds the reading end now: when it ends, the pipe breaks.
    in->child.reset();
    state->child = std::move(*child);
    state->input = std::move(in->ours);
    return InputProcess(std::move(state));
}

ProcessResult<void> InputProcess::write(std::span<const std::byte> bytes) {
    State* s = state_.get();
    if (s == nullptr || s->finished || !s->input)
        return std::unexpected(ProcessError{ProcessErrorKind::Io, 0, "the child's input is closed"});
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A write of a size a DWORD holds; the pipe takes what the child reads, then completes it.
        const DWORD size = DWORD(std::min<std::size_t>(bytes.size() - done, std::size_t{1} << 24));
        OVERLAPPED overlapped{};
        overlapped.hEvent = s->written.get();
        ::ResetEvent(overlapped.hEvent);
        if (!::WriteFile(s->input.get(), bytes.data() + done, size, nullptr, &overlapped)) {
            const DWORD code = ::GetLastError();
            if (code != ERROR_IO_PENDING) return std::unexpected(s->write_error(code));
        }
        if (auto failure = s->child->drain(overlapped.hEvent)) {
            // The child is dead; the write is ended before its buffer goes back to the caller.
            DWORD ignored = 0;
            ::CancelIoEx(s->input.get(), &overlapped);
            ::GetOverlappedResult(s->input.get(), &overlapped, &ignored, TRUE);
            s->finished = true;
            return std::unexpected(std::move(*failure));
        }
        DWORD n = 0;
        if (!::GetOverlappedResult(s->input.get(), &overlapped, &n, FALSE))
            return std::unexpected(s->write_error(::GetLastError()));
        done += n;
    }
    return {};
}

ProcessResult<ProcessOutput> InputProcess::finish() {
    State* s = state_.get();
    if (s == nullptr || s->finished) return std::unexpected(ProcessError{ProcessErrorKind::Io, 0, "already finished"});
    s->finished = true;
    s->input.reset();
    return s->child->collect();
}

}  // namespace vantorix::platform
