// Child processes on Windows: CreateProcessW of an absolute path with a command line quoted for
// the C runtime (never cmd.exe), only the pipe ends inherited, both pipes read with overlapped I/O
// in one loop, and a job object so that a time-out ends the child with everything it started.

#include "vantorix/platform/app_settings.hpp"
#include "vantorix/platform/file.hpp"
#include "vantorix/platform/process.hpp"

#include "wide.hpp"

#include <windows.h>

#include <array>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

namespace vantorix::platform {

namespace {

ProcessError error(ProcessErrorKind kind, DWORD code, std::string what) {
    if (code != 0) what += ": " + win32::error_text(code);
    return ProcessError{kind, int(code), std::move(what)};
}

ProcessError last_error(ProcessErrorKind kind, std::string what) { return error(kind, ::GetLastError(), std::move(what)); }

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = std::exchange(o.h_, nullptr);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    void reset() {
        if (h_ != nullptr) ::CloseHandle(h_);
        h_ = nullptr;
    }

private:
    HANDLE h_ = nullptr;
};

// A handle the child may inherit; only those named in its handle list reach it.
SECURITY_ATTRIBUTES inheritable() { return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE}; }

// Our end reads with overlapped I/O, which an anonymous pipe does not offer: a named pipe of a
// unique name, opened once by the child's end and never again (FILE_FLAG_FIRST_PIPE_INSTANCE,
// one instance, remote clients refused).
struct Pipe {
    Handle read;   // ours, overlapped
    Handle write;  // the child's, inheritable
};

ProcessResult<Pipe> make_pipe() {
    static std::atomic<unsigned long> counter{0};
    const std::wstring name = L"\\\\.\\pipe\\vantorix-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(counter.fetch_add(1)) + L"-" + std::to_wstring(::GetTickCount64());
    Pipe pipe;
    pipe.read = Handle(::CreateNamedPipeW(name.c_str(),
                                          PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                          PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                          1, 65536, 65536, 0, nullptr));
    if (!pipe.read) return std::unexpected(last_error(ProcessErrorKind::StartFailed, "CreateNamedPipeW"));
    SECURITY_ATTRIBUTES sa = inheritable();
    pipe.write = Handle(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &sa, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!pipe.write) return std::unexpected(last_error(ProcessErrorKind::StartFailed, "CreateFileW of the pipe"));
    return pipe;
}

// Windows runs a batch file through cmd.exe, whatever the arguments hold. The system ignores
// trailing dots and blanks of a name, so "x.bat. " is a batch file too.
bool is_batch_file(std::string_view program) {
    while (!program.empty() && (program.back() == '.' || program.back() == ' ')) program.remove_suffix(1);
    auto ends_with = [&](std::string_view ext) {
        if (program.size() < ext.size()) return false;
        for (std::size_t i = 0; i < ext.size(); ++i)
            if ((program[program.size() - ext.size() + i] | 0x20) != ext[i]) return false;
        return true;
    };
    return ends_with(".bat") || ends_with(".cmd");
}

struct Prepared {
    std::string program;
    std::wstring application;   // the path CreateProcessW runs, never searched for
    std::wstring command_line;  // writable: CreateProcessW may change it
};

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
    auto application = win32::widen(program);
    auto command_line = win32::widen(windows_command_line(program, arguments));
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

// The attribute list that limits what the child inherits to `handles`.
class HandleList {
public:
    explicit HandleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_ = std::make_unique<unsigned char[]>(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
        if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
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

struct Child {
    Handle process;
    Handle thread;  // its first thread: run_process starts it suspended until it is in its job
};

// Starts the child with `flags`. With `streams` the three handles become its standard streams and
// the only handles it inherits; without, it inherits none and keeps our console, if we have one.
ProcessResult<Child> create(Prepared& p, const std::array<HANDLE, 3>* streams, DWORD flags) {
    STARTUPINFOEXW info{};
    info.StartupInfo.cb = sizeof(STARTUPINFOW);
    std::optional<HandleList> list;
    if (streams != nullptr) {
        info.StartupInfo.cb = sizeof(info);
        info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        info.StartupInfo.hStdInput = (*streams)[0];
        info.StartupInfo.hStdOutput = (*streams)[1];
        info.StartupInfo.hStdError = (*streams)[2];
        list.emplace(std::vector<HANDLE>(streams->begin(), streams->end()));
        if (!list->ok()) return std::unexpected(last_error(ProcessErrorKind::StartFailed, "cannot prepare the child process"));
        info.lpAttributeList = list->get();
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(p.application.c_str(), p.command_line.data(), nullptr, nullptr, streams != nullptr, flags,
                          nullptr, nullptr, &info.StartupInfo, &pi))
        return std::unexpected(last_error(ProcessErrorKind::StartFailed, "cannot start " + p.program));
    return Child{Handle(pi.hProcess), Handle(pi.hThread)};
}

// A job that ends the child and whatever it starts when it is terminated. None where the system
// refuses one (a host inside a job that allows no nested jobs): then only the child is killed.
Handle make_job(HANDLE process) {
    Handle job(::CreateJobObjectW(nullptr, nullptr));
    if (job && !::AssignProcessToJobObject(job.get(), process)) job.reset();
    return job;
}

// One pipe read with overlapped I/O into a sink capped at the output limit.
class Reader {
public:
    Reader(Handle pipe, std::string& sink) : pipe_(std::move(pipe)), sink_(sink) {
        event_ = Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        overlapped_.hEvent = event_.get();
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader() { cancel(); }

    bool open() const { return open_; }
    HANDLE event() const { return event_.get(); }

    // Asks for the next chunk; false once the stream is over (or failed: it is given up like an end).
    bool start() {
        if (!event_) return open_ = false;
        ::ResetEvent(event_.get());
        if (!::ReadFile(pipe_.get(), buffer_.data(), DWORD(buffer_.size()), nullptr, &overlapped_) &&
            ::GetLastError() != ERROR_IO_PENDING)
            return open_ = false;
        pending_ = true;
        return true;
    }

    // Takes the finished read (its event is set) and asks for the next one; false once the stream is over.
    bool finish(std::size_t limit, bool& truncated) {
        DWORD n = 0;
        pending_ = false;
        if (!::GetOverlappedResult(pipe_.get(), &overlapped_, &n, FALSE)) return open_ = false;
        const std::size_t room = limit - std::min(limit, sink_.size());
        const std::size_t kept = std::min<std::size_t>(room, n);
        sink_.append(buffer_.data(), kept);
        if (kept < n) truncated = true;
        return start();
    }

    // Ends a read in progress; the buffer stays ours until the system says it is done with it.
    void cancel() {
        if (!pending_) return;
        DWORD n = 0;
        ::CancelIoEx(pipe_.get(), &overlapped_);
        ::GetOverlappedResult(pipe_.get(), &overlapped_, &n, TRUE);
        pending_ = false;
        open_ = false;
    }

private:
    Handle pipe_;
    Handle event_;
    std::string& sink_;
    OVERLAPPED overlapped_{};
    std::array<char, 65536> buffer_{};
    bool pending_ = false;
    bool open_ = true;
};

using Clock = std::chrono::steady_clock;

// No limit is the farthest time there is.
DWORD milliseconds_left(Clock::time_point deadline) {
    if (deadline == Clock::time_point::max()) return INFINITE;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return DWORD(std::min<long long>(left, INFINITE - 1));
}

}  // namespace

ProcessResult<ProcessOutput> run_process(std::string_view program_view, std::span<const std::string> arguments,
                                         const RunOptions& options) {
    auto prepared = prepare(program_view, arguments);
    if (!prepared) return std::unexpected(prepared.error());
    auto out = make_pipe();
    if (!out) return std::unexpected(out.error());
    auto err = make_pipe();
    if (!err) return std::unexpected(err.error());
    SECURITY_ATTRIBUTES sa = inheritable();
    Handle null_input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!null_input) return std::unexpected(last_error(ProcessErrorKind::StartFailed, "cannot open the null device"));

    const std::array<HANDLE, 3> streams{null_input.get(), out->write.get(), err->write.get()};
    // No console window of its own: its output comes to us.
    auto child = create(*prepared, &streams, CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT);
    if (!child) return std::unexpected(child.error());
    // In its job before it runs, so that nothing it starts escapes a time-out.
    const Handle job = make_job(child->process.get());
    if (::ResumeThread(child->thread.get()) == DWORD(-1)) {
        const DWORD code = ::GetLastError();
        ::TerminateProcess(child->process.get(), 1);
        ::WaitForSingleObject(child->process.get(), INFINITE);
        return std::unexpected(error(ProcessErrorKind::StartFailed, code, "cannot start " + prepared->program));
    }
    child->thread.reset();
    null_input.reset();
    out->write.reset();
    err->write.reset();

    const auto deadline = options.timeout ? Clock::now() + *options.timeout : Clock::time_point::max();
    ProcessOutput result;
    Reader readers[2] = {{std::move(out->read), result.standard_output}, {std::move(err->read), result.standard_error}};
    for (auto& r : readers) r.start();
    std::optional<ProcessError> failure;
    auto timed_out = [&] {
        return ProcessError{ProcessErrorKind::TimedOut, 0,
                            prepared->program + " did not finish within " + std::to_string(options.timeout->count()) + " ms"};
    };
    while (readers[0].open() || readers[1].open()) {
        std::array<HANDLE, 2> events{};
        std::array<Reader*, 2> which{};
        DWORD count = 0;
        for (auto& r : readers)
            if (r.open()) {
                events[count] = r.event();
                which[count++] = &r;
            }
        const DWORD wait = ::WaitForMultipleObjects(count, events.data(), FALSE, milliseconds_left(deadline));
        if (wait == WAIT_TIMEOUT) {
            failure = timed_out();
            break;
        }
        if (wait >= WAIT_OBJECT_0 + count) {
            failure = last_error(ProcessErrorKind::Io, "WaitForMultipleObjects");
            break;
        }
        which[wait - WAIT_OBJECT_0]->finish(options.output_limit, result.truncated);
    }
    // Both streams are closed: the child has let go of them, and ends soon, unless it closed them
    // early and kept running; the time limit still holds for that.
    if (!failure) {
        const DWORD wait = ::WaitForSingleObject(child->process.get(), milliseconds_left(deadline));
        if (wait == WAIT_TIMEOUT) failure = timed_out();
        else if (wait != WAIT_OBJECT_0) failure = last_error(ProcessErrorKind::Io, "WaitForSingleObject");
    }
    if (failure) {
        // Killed with what it started, whatever it was doing, and waited for. A process that left
        // the job may still hold our pipes: the reads are cancelled, so nothing waits on them.
        if (!job || !::TerminateJobObject(job.get(), 1)) ::TerminateProcess(child->process.get(), 1);
        for (auto& r : readers) r.cancel();
        ::WaitForSingleObject(child->process.get(), INFINITE);
        return std::unexpected(std::move(*failure));
    }
    DWORD code = 0;
    if (!::GetExitCodeProcess(child->process.get(), &code))
        return std::unexpected(last_error(ProcessErrorKind::Io, "GetExitCodeProcess"));
    result.exit_code = static_cast<int>(code);
    return result;
}

ProcessResult<void> start_process(std::string_view program_view, std::span<const std::string> arguments) {
    auto prepared = prepare(program_view, arguments);
    if (!prepared) return std::unexpected(prepared.error());
    // A console program shares our console when we have one, as it shares our streams on POSIX;
    // started from a host without one (a GUI editor) it gets no window flashing up.
    const DWORD flags = CREATE_UNICODE_ENVIRONMENT | (::GetConsoleWindow() == nullptr ? CREATE_NO_WINDOW : 0);
    auto child = create(*prepared, nullptr, flags);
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
