// What run_process and InputProcess share on Windows (see child.hpp).

#include "child.hpp"

#include "vantorix/platform/app_settings.hpp"

#include "wide.hpp"

#include <algorithm>
#include <atomic>
#include <vector>

namespace vantorix::platform::win32 {

// A code of 0 means that the system reported nothing, so the message stays as given.
ProcessError process_error(ProcessErrorKind kind, DWORD code, std::string what) {
    if (code != 0) what += ": " + error_text(code);
    return ProcessError{kind, int(code), std::move(what)};
}

// Call it before another Windows call can replace the thread's last error.
ProcessError last_process_error(ProcessErrorKind kind, std::string what) {
    return process_error(kind, ::GetLastError(), std::move(what));
}

SECURITY_ATTRIBUTES inheritable() { return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE}; }

// Uses a named pipe because anonymous ones do not support overlapped reads. Process id, counter
// and tick count keep the name distinct, and creation fails if a pipe of that name already exists.
// Our end is overlapped and not inheritable; the child's end is inheritable and opened for plain
// blocking use, as ordinary programs expect of their standard streams.
ProcessResult<Pipe> make_pipe(PipeDirection direction) {
    static std::atomic<unsigned long> counter{0};
    const std::wstring name = L"\\\\.\\pipe\\vantorix-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(counter.fetch_add(1)) + L"-" + std::to_wstring(::GetTickCount64());
    const bool to_us = direction == PipeDirection::ToUs;
    Pipe pipe;
    pipe.ours = Handle(::CreateNamedPipeW(
        name.c_str(), (to_us ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_OUTBOUND) | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536, 65536, 0, nullptr));
    if (!pipe.ours) return std::unexpected(last_process_error(ProcessErrorKind::StartFailed, "CreateNamedPipeW"));
    SECURITY_ATTRIBUTES sa = inheritable();
    pipe.child = Handle(::CreateFileW(name.c_str(), to_us ? GENERIC_WRITE : GENERIC_READ, 0, &sa, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!pipe.child) return std::unexpected(last_process_error(ProcessErrorKind::StartFailed, "CreateFileW of the pipe"));
    return pipe;
}

namespace {

// Windows runs a batch file through cmd.exe, whatever the arguments hold. The system ignores
// trailing dots and blanks of a name, so "x.bat. " is a batch file too.
bool is_batch_file(std::string_view program) {
    while (!program.empty() && (program.back() == '.' || program.back() == ' ')) program.remove_suffix(1);
    // Setting bit 0x20 lowers an ASCII letter, 'B' 0x42 to 'b' 0x62, and leaves the dot 0x2E as it
    // is, so "X.BAT" matches ".bat".
    auto ends_with = [&](std::string_view ext) {
        if (program.size() < ext.size()) return false;
        for (std::size_t i = 0; i < ext.size(); ++i)
            if ((program[program.size() - ext.size() + i] | 0x20) != ext[i]) return false;
        return true;
    };
    return ends_with(".bat") || ends_with(".cmd");
}

// The attribute list that limits what the child inherits to `handles`.
class HandleList {
public:
    // The first call has no buffer and fails by design: it only reports the size to allocate.
    // Check `ok()` before using the list.
    explicit HandleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_ = std::make_unique<unsigned char[]>(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
        if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
        // Recorded apart from `ok_`, because a list that was initialized must be deleted even when
        // setting its attribute fails.
        initialized_ = true;
        ok_ = ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                          handles_.size() * sizeof(HANDLE), nullptr, nullptr) != 0;
    }
    HandleList(const HandleList&) = delete;
    HandleList& operator=(const HandleList&) = delete;
    ~HandleList() {
        if (initialized_) ::DeleteProcThreadAttributeList(get());
    }
    bool ok() const { return ok_; }
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get()); }

private:
    std::vector<HANDLE> handles_;  // must outlive the list, which points at it
    std::unique_ptr<unsigned char[]> storage_;
    bool initialized_ = false;
    bool ok_ = false;
};

// A job that ends the child and whatever it starts when it is terminated. None where the system
// refuses one (a host inside a job that allows no nested jobs): then only the child is killed.
Handle make_job(HANDLE process) {
    Handle job(::CreateJobObjectW(nullptr, nullptr));
    // An empty job tells `Child::kill` to end the process alone.
    if (job && !::AssignProcessToJobObject(job.get(), process)) job.reset();
    return job;
}

// No limit is the farthest time there is.
DWORD milliseconds_left(Clock::time_point deadline) {
    if (deadline == Clock::time_point::max()) return INFINITE;
    // Rounded up, so that 0.4 ms left waits 1 ms instead of timing out early. A long finite wait
    // is capped one below INFINITE, which would otherwise mean no limit.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return DWORD(std::min<long long>(left, INFINITE - 1));
}

}  // namespace

// Checks what can be known before a process exists and builds the two wide texts that `create`
// hands to CreateProcessW. NUL bytes are refused because the system reads both texts only up to
// the first NUL, which would silently cut a path or drop arguments.
ProcessResult<Prepared> prepare(std::string_view program, std::span<const std::string> arguments) {
    if (!is_absolute_path(program))
        return std::unexpected(ProcessError{ProcessErrorKind::NotAbsolute, 0,
                                            "not an absolute program path: " + std::string(program)});
    auto has_nul = [](std::string_view s) { return s.find('\0') != std::string_view::npos; };
    if (has_nul(program)) return std::unexpected(ProcessError{ProcessErrorKind::StartFailed, 0, "program path holds a NUL byte"});
    for (const auto& a : arguments)
        if (has_nul(a)) return std::unexpected(ProcessError{ProcessErrorKind::StartFailed, 0, "argument holds a NUL byte"});
    Prepared p{std::string(program), {}, {}};
    // No Windows file name holds a quote, and argv[0] could not carry one.
    if (program.find('"') != std::string_view::npos)
        return std::unexpected(ProcessError{ProcessErrorKind::StartFailed, 0, "cannot start " + p.program +
                                                                                   ": the path holds a quote"});
    if (is_batch_file(program))
        return std::unexpected(ProcessError{ProcessErrorKind::StartFailed, 0,
                                            "cannot start " + p.program +
                                                ": batch files run through cmd.exe, which would read the arguments"});
    auto application = widen(program);
    auto command_line = widen(windows_command_line(program, arguments));
    if (!application || !command_line)
        return std::unexpected(ProcessError{ProcessErrorKind::StartFailed, 0, "cannot start " + p.program +
                                                                                   ": a text is not valid UTF-8"});
    // The longest command line CreateProcessW takes, its NUL included.
    if (command_line->size() >= 32767)
        return std::unexpected(ProcessError{ProcessErrorKind::StartFailed, 0,
                                            "cannot start " + p.program +
                                                ": the arguments are longer than a Windows command line may be"});
    p.application = std::move(*application);
    p.command_line = std::move(*command_line);
    return p;
}

// With `streams`, given as input, output and error, the child inherits just these three handles,
// and each must be inheritable for the list to be accepted. Without them nothing is inherited and
// the plain startup structure is passed.
ProcessResult<Created> create(Prepared& p, const std::array<HANDLE, 3>* streams, DWORD flags) {
    STARTUPINFOEXW info{};
    info.StartupInfo.cb = sizeof(STARTUPINFOW);
    // Declared outside the branch because the attribute list must stay alive until CreateProcessW
    // has returned.
    std::optional<HandleList> list;
    if (streams != nullptr) {
        info.StartupInfo.cb = sizeof(info);
        info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        info.StartupInfo.hStdInput = (*streams)[0];
        info.StartupInfo.hStdOutput = (*streams)[1];
        info.StartupInfo.hStdError = (*streams)[2];
        list.emplace(std::vector<HANDLE>(streams->begin(), streams->end()));
        if (!list->ok())
            return std::unexpected(last_process_error(ProcessErrorKind::StartFailed, "cannot prepare the child process"));
        info.lpAttributeList = list->get();
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, so it needs the mutable buffer of `p`.
    if (!::CreateProcessW(p.application.c_str(), p.command_line.data(), nullptr, nullptr, streams != nullptr, flags,
                          nullptr, nullptr, &info.StartupInfo, &pi))
        return std::unexpected(last_process_error(ProcessErrorKind::StartFailed, "cannot start " + p.program));
    return Created{Handle(pi.hProcess), Handle(pi.hThread)};
}

// ---- Reader ----

Reader::Reader(Handle pipe, std::string& sink) : pipe_(std::move(pipe)), sink_(sink) {
    // A manual-reset event stays signalled after a wait, until `start` resets it for the next
    // read.
    event_ = Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    overlapped_.hEvent = event_.get();
}

bool Reader::start() {
    if (!event_) return open_ = false;
    ::ResetEvent(event_.get());
    if (!::ReadFile(pipe_.get(), buffer_.data(), DWORD(buffer_.size()), nullptr, &overlapped_) &&
        ::GetLastError() != ERROR_IO_PENDING)
        return open_ = false;
    // Set also when ReadFile completed at once: the event is signalled then too, so `finish`
    // collects the bytes the same way in both cases.
    pending_ = true;
    return true;
}

// Call it only once the event is signalled: the result is fetched without waiting, and a read
// still under way would be taken for the end of the stream. With a limit of 10, 8 bytes stored and
// 5 read, room is 2, so 2 are kept and `truncated` is set. Reading goes on past the limit, since a
// child facing a full pipe would block.
bool Reader::finish(std::size_t limit, bool& truncated) {
    DWORD n = 0;
    pending_ = false;
    if (!::GetOverlappedResult(pipe_.get(), &overlapped_, &n, FALSE)) return open_ = false;
    const std::size_t room = limit - std::min(limit, sink_.size());
    const std::size_t kept = std::min<std::size_t>(room, n);
    sink_.append(buffer_.data(), kept);
    if (kept < n) truncated = true;
    return start();
}

// Waits until the system has let go of the buffer and the overlapped structure, which must not be
// freed or reused while a read can still write to them. Bytes that arrive meanwhile are dropped.
void Reader::cancel() {
    if (!pending_) return;
    DWORD n = 0;
    ::CancelIoEx(pipe_.get(), &overlapped_);
    ::GetOverlappedResult(pipe_.get(), &overlapped_, &n, TRUE);
    pending_ = false;
    open_ = false;
}

// ---- Child ----

ProcessResult<std::unique_ptr<Child>> Child::start(Prepared& p, HANDLE input, const RunOptions& options) {
    // Starts the child suspended, puts it in its job, lets it run and only then begins reading its
    // two output streams.
    auto out = make_pipe(PipeDirection::ToUs);
    if (!out) return std::unexpected(out.error());
    auto err = make_pipe(PipeDirection::ToUs);
    if (!err) return std::unexpected(err.error());
    const std::array<HANDLE, 3> streams{input, out->child.get(), err->child.get()};
    // No console window of its own: its output comes to us.
    auto created = create(p, &streams, CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT);
    if (!created) return std::unexpected(created.error());
    // In its job before it runs, so that nothing it starts escapes a kill.
    Handle job = make_job(created->process.get());
    if (::ResumeThread(created->thread.get()) == DWORD(-1)) {
        // Saved first, because the cleanup calls below may replace it. The suspended process must
        // be ended here, as it would otherwise stay forever without running.
        const DWORD code = ::GetLastError();
        ::TerminateProcess(created->process.get(), 1);
        ::WaitForSingleObject(created->process.get(), INFINITE);
        return std::unexpected(process_error(ProcessErrorKind::StartFailed, code, "cannot start " + p.program));
    }
    // The child's ends are its own now: each stream ends when the child (and what it started) lets go.
    out->child.reset();
    err->child.reset();
    return std::unique_ptr<Child>(new Child(p.program, std::move(created->process), std::move(job),
                                            std::move(out->ours), std::move(err->ours), options));
}

// The time limit counts from here, when the child is already running. A read that cannot start
// marks its reader closed, and `drain` then passes over it.
Child::Child(std::string program, Handle process, Handle job, Handle out, Handle err, const RunOptions& options)
    : program_(std::move(program)),
      process_(std::move(process)),
      job_(std::move(job)),
      timeout_(options.timeout),
      deadline_(options.timeout ? Clock::now() + *options.timeout : Clock::time_point::max()),
      output_limit_(options.output_limit),
      readers_{{std::move(out), result_.standard_output}, {std::move(err), result_.standard_error}} {
    for (auto& r : readers_) r.start();
}

Child::~Child() {
    // A child dropped before `collect` saw it end is killed, so no read outlives the buffers.
    if (!ended_) kill({});
}

// Only for a child with a time limit: `timeout_` is read unchecked, which holds because a wait
// without a limit cannot time out.
ProcessError Child::timed_out() const {
    return ProcessError{ProcessErrorKind::TimedOut, 0,
                        program_ + " did not finish within " + std::to_string(timeout_->count()) + " ms"};
}

ProcessError Child::kill(ProcessError why) {
    // Killed with what it started, whatever it was doing, and waited for. A process that left
    // the job may still hold our pipes: the reads are cancelled, so nothing waits on them.
    if (!job_ || !::TerminateJobObject(job_.get(), 1)) ::TerminateProcess(process_.get(), 1);
    for (auto& r : readers_) r.cancel();
    ::WaitForSingleObject(process_.get(), INFINITE);
    ended_ = true;
    return why;
}

// Moves output into the result until `until` is signalled or both streams have closed, and returns
// nothing in either case. On a timeout or a failed wait it returns the error, with the child
// already killed. Both streams are read together, since a child blocked on a full error pipe would
// never close its output.
std::optional<ProcessError> Child::drain(HANDLE until) {
    while (true) {
        std::array<HANDLE, 3> events{};
        std::array<Reader*, 3> which{};
        DWORD count = 0;
        // Placed first because the wait reports the lowest signalled index, so `until` wins over
        // pending output. Its slot in `which` stays null, which is how it is told apart from a
        // reader below.
        if (until != nullptr) events[count++] = until;
        for (auto& r : readers_)
            if (r.open()) {
                events[count] = r.event();
                which[count++] = &r;
            }
        if (count == 0) return std::nullopt;
        const DWORD wait = ::WaitForMultipleObjects(count, events.data(), FALSE, milliseconds_left(deadline_));
        if (wait == WAIT_TIMEOUT) return kill(timed_out());
        // The error is built before `kill` runs, so it holds the code of the wait and not of a
        // cleanup call.
        if (wait >= WAIT_OBJECT_0 + count) return kill(last_process_error(ProcessErrorKind::Io, "WaitForMultipleObjects"));
        Reader* reader = which[wait - WAIT_OBJECT_0];
        if (reader == nullptr) return std::nullopt;  // `until`, which comes first
        reader->finish(output_limit_, result_.truncated);
    }
}

// Reads to the end before waiting for the process, because a child with unread output could block
// and never exit. The result is moved out, so call this once.
ProcessResult<ProcessOutput> Child::collect() {
    if (auto failure = drain(nullptr)) return std::unexpected(std::move(*failure));
    // Both streams are closed: the child has let go of them, and ends soon, unless it closed them
    // early and kept running; the time limit still holds for that.
    const DWORD wait = ::WaitForSingleObject(process_.get(), milliseconds_left(deadline_));
    if (wait == WAIT_TIMEOUT) return std::unexpected(kill(timed_out()));
    if (wait != WAIT_OBJECT_0) return std::unexpected(kill(last_process_error(ProcessErrorKind::Io, "WaitForSingleObject")));
    // From here the destructor has nothing left to kill, even if the exit code cannot be read.
    ended_ = true;
    DWORD code = 0;
    if (!::GetExitCodeProcess(process_.get(), &code))
        return std::unexpected(last_process_error(ProcessErrorKind::Io, "GetExitCodeProcess"));
    result_.exit_code = static_cast<int>(code);
    return std::move(result_);
}

}  // namespace vantorix::platform::win32
