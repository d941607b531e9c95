#pragma once
// What run_process and InputProcess share on Windows: the checked command line, pipes our end of
// which does overlapped I/O, CreateProcessW with only the standard streams inherited, the job
// object, and a started child whose standard output and error are drained in one wait loop.

#include "vantorix/platform/process.hpp"

#include <windows.h>

#include <array>
#include <cstdint>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace vantorix::platform::win32 {

// `what`, with the system's text for `code` after it when there is one.
ProcessError process_error(ProcessErrorKind kind, DWORD code, std::string what);
// The same with GetLastError's code.
ProcessError last_process_error(ProcessErrorKind kind, std::string what);

// Owns one handle; INVALID_HANDLE_VALUE reads as none.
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
SECURITY_ATTRIBUTES inheritable();

// One pipe between us and a child. Our end does overlapped I/O, which an anonymous pipe does not
// offer: it is a named pipe of a unique name, opened once by the child's end and never again
// (FILE_FLAG_FIRST_PIPE_INSTANCE, one instance, remote clients refused).
struct Pipe {
    Handle ours;   // overlapped
    Handle child;  // inheritable
};
enum class PipeDirection : std::uint8_t { ToUs, ToChild };
// Fails with StartFailed.
ProcessResult<Pipe> make_pipe(PipeDirection direction);

// A program and its arguments made ready for CreateProcessW.
struct Prepared {
    std::string program;
    std::wstring application;   // the path CreateProcessW runs, never searched for
    std::wstring command_line;  // writable: CreateProcessW may change it
};

// Refuses (NotAbsolute) a relative path and (StartFailed) a NUL in any text, a quote in the path,
// a batch file, text that is not UTF-8 and a command line longer than Windows takes.
ProcessResult<Prepared> prepare(std::string_view program, std::span<const std::string> arguments);

struct Created {
    Handle process;
    Handle thread;  // its first thread: suspended when CREATE_SUSPENDED was asked for
};

// Starts the child with `flags`. With `streams` the three handles become its standard streams and
// the only handles it inherits; without, it inherits none and keeps our console, if we have one.
ProcessResult<Created> create(Prepared& p, const std::array<HANDLE, 3>* streams, DWORD flags);

using Clock = std::chrono::steady_clock;

// One pipe read with overlapped I/O into a sink capped at an output limit.
class Reader {
public:
    Reader(Handle pipe, std::string& sink);
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader() { cancel(); }

    bool open() const { return open_; }
    HANDLE event() const { return event_.get(); }

    // Asks for the next chunk; false once the stream is over (or failed: it is given up like an end).
    bool start();
    // Takes the finished read (its event is set) and asks for the next one; false once the stream
    // is over. What passes `limit` is dropped and sets `truncated`.
    bool finish(std::size_t limit, bool& truncated);
    // Ends a read in progress; the buffer stays ours until the system says it is done with it.
    void cancel();

private:
    Handle pipe_;
    Handle event_;
    std::string& sink_;
    OVERLAPPED overlapped_{};
    std::array<char, 65536> buffer_{};
    bool pending_ = false;
    bool open_ = true;
};

// A running child, its standard output and error read into a ProcessOutput as they come. It is in
// a job of its own where the system allows one, so that killing it ends what it started too. A
// child neither collected nor killed is killed and waited for on destruction.
class Child {
public:
    // Starts `p` with `input` (inheritable) as its standard input and no console window, both
    // output streams piped to us; the time limit of `options` counts from here.
    static ProcessResult<std::unique_ptr<Child>> start(Prepared& p, HANDLE input, const RunOptions& options);
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    // Reads the outputs until `until` is signalled, or, when it is null, until both streams are
    // over. On failure the child is killed: TimedOut past the time limit, Io when waiting failed.
    std::optional<ProcessError> drain(HANDLE until);
    // Drains both streams to their end and waits for the child to end (within the time limit):
    // its exit code and output. On failure the child is killed.
    ProcessResult<ProcessOutput> collect();
    // Kills the child with whatever it started, cancels the reads and waits for it; returns `why`.
    ProcessError kill(ProcessError why);

    const std::string& program() const { return program_; }
    // Killed or collected: there is nothing more to wait for.
    bool ended() const { return ended_; }

private:
    Child(std::string program, Handle process, Handle job, Handle out, Handle err, const RunOptions& options);
    ProcessError timed_out() const;

    std::string program_;
    Handle process_;
    Handle job_;
    std::optional<std::chrono::milliseconds> timeout_;
    Clock::time_point deadline_;
    std::size_t output_limit_;
    ProcessOutput result_;
    Reader readers_[2];  // into result_'s standard output and error
    bool ended_ = false;
};

}  // namespace vantorix::platform::win32
