// Child processes on POSIX systems: posix_spawn of an absolute path, pipes drained with poll.

#include "vantorix/platform/app_settings.hpp"
#include "vantorix/platform/background.hpp"
#include "vantorix/platform/file.hpp"
#include "vantorix/platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

// Starts child processes from absolute paths and collects their output and exit codes. run_process
// does it all in one call, start_process lets the child run and leaves reaping to a background
// thread, and InputProcess feeds a child's standard input: start, then any number of writes, then
// finish. They share checked_program for the path and arguments and SpawnSetup for what the child
// inherits. Both variants that capture output drain the pipes through poll while the child runs,
// because a full pipe would stop it, and both kill and reap it when the time limit passes.
extern char** environ;

namespace vantorix::platform {

namespace {

// Code 0 stands for a failure without an errno, and the text then stays as given; otherwise the
// system's wording follows after a colon.
ProcessError error(ProcessErrorKind kind, int code, std::string what) {
    if (code != 0) what += std::string(": ") + std::strerror(code);
    return ProcessError{kind, code, std::move(what)};
}

// Sole owner of one descriptor, with -1 for none. A reset Fd can still be handed to poll, which
// skips negative descriptors; InputProcess relies on this for closed outputs.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

ProcessResult<Pipe> make_pipe() {
    int fds[2];
    // Close-on-exec: only the ends dup'ed onto 0, 1 and 2 reach the child.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(error(ProcessErrorKind::StartFailed, errno, "pipe"));
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// Puts both ways of ending into one number, as shells do: exit(3) gives 3, death by SIGKILL (9)
// gives 137. A status that is neither gives -1.
int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Waits for `pid`, retrying on EINTR; the exit code as ProcessOutput describes it, or -1.
int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return exit_code_of(status);
}

// Waits for `pid` until `deadline`: its exit code (or -1 when it cannot be waited for), or none
// when it is still running then.
std::optional<int> reap_until(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    // The pause doubles from 1 ms up to a ceiling of 50 (1, 2, 4, 8, 16, 32, 50), so a child that
    // ends at once is noticed quickly and a slow one costs little.
    for (auto pause = std::chrono::milliseconds(1);; pause = std::min(pause * 2, std::chrono::milliseconds(50))) {
        int status = 0;
        // The status is asked for before the clock is read, so a child that has already ended is
        // collected even when the deadline has passed.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return exit_code_of(status);
        if (done < 0 && errno != EINTR) return -1;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return std::nullopt;
        // The last sleep is cut to the time left, so the wait does not overshoot the deadline by a
        // whole pause.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    }
}

// The spawn attributes and file actions every child gets: default signal handling and an empty
// signal mask (the host may block or ignore signals), standard input from the null device or
// inherited, and every descriptor above 2 closed.
class SpawnSetup {
public:
    // Each step runs only while ok_ still holds, so the first failure sticks, later steps are
    // skipped, and spawn reports it. Callers need not check in between.
    SpawnSetup() {
        ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
        ok_ = ok_ && ::posix_spawnattr_init(&attr_) == 0;
        sigset_t none;
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        ok_ = ok_ && ::posix_spawnattr_setsigmask(&attr_, &none) == 0;
        // A signal the host ignores would stay ignored across the exec, so each one is set back to
        // its default. Handlers need no such care, as exec drops them anyway.
        ok_ = ok_ && ::posix_spawnattr_setsigdefault(&attr_, &all) == 0;
        ok_ = ok_ && ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    void null_input() { ok_ = ok_ && ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0) == 0; }
    // The child runs the file actions in the order they were added, so the redirects must come
    // before close_others, which would otherwise close the pipe ends they copy from.
    void redirect(int fd, int target) { ok_ = ok_ && ::posix_spawn_file_actions_adddup2(&actions_, fd, target) == 0; }
    void close_others() { ok_ = ok_ && ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3) == 0; }

    // The arguments go to the program one by one without a shell, so spaces and quotes in them
    // need no escaping.
    ProcessResult<pid_t> spawn(const std::string& program, std::span<const std::string> arguments) {
        if (!ok_) return std::unexpected(error(ProcessErrorKind::StartFailed, 0, "cannot prepare the child process"));
        std::vector<char*> argv;
        // Room for the program name in front and the null pointer at the end: two arguments make
        // four entries. The entries point into the caller's strings, which outlive the call.
        argv.reserve(arguments.size() + 2);
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = 0;
        // posix_spawn, not posix_spawnp: the path is used as given, never searched for.
        const int rc = ::posix_spawn(&pid, program.c_str(), &actions_, &attr_, argv.data(), environ);
        // posix_spawn returns the error number itself and need not set errno, so rc is what gets
        // reported.
        if (rc != 0) return std::unexpected(error(ProcessErrorKind::StartFailed, rc, "cannot start " + program));
        return pid;
    }

private:
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attr_{};
    bool ok_ = false;
};

// Returns an owned copy because the view need not end in a NUL byte, which spawn needs for its
// c_str().
ProcessResult<std::string> checked_program(std::string_view program, std::span<const std::string> arguments) {
    if (!is_absolute_path(program))
        return std::unexpected(ProcessError{ProcessErrorKind::NotAbsolute, 0,
                                            "not an absolute program path: " + std::string(program)});
    // A byte 0 would cut the text short and start something else than was asked for.
    auto has_nul = [](std::string_view s) { return s.find('\0') != std::string_view::npos; };
    if (has_nul(program)) return std::unexpected(ProcessError{ProcessErrorKind::StartFailed, 0, "program path holds a NUL byte"});
    for (const auto& a : arguments)
        if (has_nul(a)) return std::unexpected(ProcessError{ProcessErrorKind::StartFailed, 0, "argument holds a NUL byte"});
    return std::string(program);
}

}  // namespace

// Blocks until the child has ended and both its output streams are closed, or until the time
// limit. A non-zero exit code is a normal result; the error side is for a child that could not be
// started, watched or waited for, or that ran out of time.
ProcessResult<ProcessOutput> run_process(std::string_view program_view, std::span<const std::string> arguments,
                                         const RunOptions& options) {
    auto program = checked_program(program_view, arguments);
    if (!program) return std::unexpected(program.error());
    auto out = make_pipe();
    if (!out) return std::unexpected(out.error());
    auto err = make_pipe();
    if (!err) return std::unexpected(err.error());

    SpawnSetup setup;
    setup.null_input();
    setup.redirect(out->write.get(), 1);
    setup.redirect(err->write.get(), 2);
    setup.close_others();
    auto pid = setup.spawn(*program, arguments);
    if (!pid) return std::unexpected(pid.error());
    // The parent's copies of the write ends must go now: as long as one is open, the read ends
    // never report the end of the stream and the loop below would not finish.
    out->write.reset();
    err->write.reset();

    using Clock = std::chrono::steady_clock;
    // A fixed point on the steady clock, so time spent in earlier rounds counts and a change of
    // the system time does not matter.
    const auto deadline = options.timeout ? std::optional(Clock::now() + *options.timeout) : std::nullopt;
    ProcessOutput result;
    std::array<pollfd, 2> fds{{{out->read.get(), POLLIN, 0}, {err->read.get(), POLLIN, 0}}};
    std::array<std::string*, 2> sinks{&result.standard_output, &result.standard_error};
    std::array<char, 65536> buffer;
    std::optional<ProcessError> failure;
    auto timed_out = [&] {
        return ProcessError{ProcessErrorKind::TimedOut, 0,
                            *program + " did not finish within " + std::to_string(options.timeout->count()) + " ms"};
    };
    int open_streams = 2;
    while (open_streams > 0) {
        // -1 lets poll wait without limit, which is what no timeout means.
        int wait_ms = -1;
        if (deadline) {
            // Rounded up, so 0.3 ms left becomes 1 ms. Rounding down would give 0 and count as
            // timed out too early.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) {
                failure = timed_out();
                break;
            }
            // poll takes an int. A longer wait is cut to 1 << 30 ms, after which poll returns 0
            // and the loop simply works out the rest again.
            wait_ms = static_cast<int>(std::min<long long>(left, 1 << 30));
        }
        const int ready = ::poll(fds.data(), fds.size(), wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            failure = error(ProcessErrorKind::Io, errno, "poll");
            break;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // Any event leads to a read, not just POLLIN: when the writer is gone poll may report
            // POLLHUP alone, and the read then returns the 0 that ends the stream.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                // End of the stream (or an error on it): stop watching it.
                fds[i].fd = -1;
                --open_streams;
                continue;
            }
            std::string& sink = *sinks[i];
            // With a limit of 10 and 8 bytes kept, a read of 5 leaves room for 2: 2 are appended
            // and the result is marked as truncated. Reading goes on past the limit, since the
            // child would otherwise hang on a full pipe. The inner min keeps the unsigned
            // subtraction from wrapping.
            const std::size_t room = options.output_limit - std::min(options.output_limit, sink.size());
            const std::size_t kept = std::min(room, static_cast<std::size_t>(n));
            sink.append(buffer.data(), kept);
            if (kept < static_cast<std::size_t>(n)) result.truncated = true;
        }
    }
    // Both streams are closed, which a child may do long before it ends: the time limit still
    // holds for the wait.
    std::optional<int> exit_code;
    if (!failure) {
        exit_code = deadline ? reap_until(*pid, *deadline) : std::optional(reap(*pid));
        if (!exit_code) failure = timed_out();
    }
    if (failure) {
        // Killed and reaped, whatever it was doing; its grandchildren may keep the pipes, which
        // are closed here, so nothing waits on them.
        ::kill(*pid, SIGKILL);
        reap(*pid);
        return std::unexpected(std::move(*failure));
    }
    result.exit_code = *exit_code;
    if (result.exit_code < 0) return std::unexpected(error(ProcessErrorKind::Io, errno, "waitpid"));
    return result;
}

// Returns as soon as the child is started. There are no redirects here, so it shares the host's
// standard input, output and error, and how it ends is not reported to the caller.
ProcessResult<void> start_process(std::string_view program_view, std::span<const std::string> arguments) {
    auto program = checked_program(program_view, arguments);
    if (!program) return std::unexpected(program.error());
    SpawnSetup setup;
    setup.close_others();
    auto pid = setup.spawn(*program, arguments);
    if (!pid) return std::unexpected(pid.error());
    // Nobody waits for the program, but its exit status must still be collected: a background
    // thread looks now and then, and gives up when the library is unloaded (the child then stays
    // unreaped until the host process ends; the program itself runs on).
    (void)start_background_thread([child = *pid](std::stop_token stop) {
        // The mutex guards no data; the condition variable just needs a lock to wait with. Nothing
        // notifies it, so each wait ends after 200 ms or on a stop request.
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        for (;;) {
            int status = 0;
            const pid_t done = ::waitpid(child, &status, WNOHANG);
            // Finished once the child is reaped, or when waitpid says it cannot be waited for, for
            // instance because the host collected it elsewhere.
            if (done == child || (done < 0 && errno != EINTR)) return;
            (void)wake.wait_for(lock, stop, std::chrono::milliseconds(200), [] { return false; });
            if (stop.stop_requested()) return;
        }
    });
    return {};
}

// ---- A child fed through its standard input ----

struct InputProcess::State {
    std::string program;
    pid_t pid = -1;
    // The write end of the child's standard input. finish resets it, and write refuses to run once
    // it is gone.
    Fd input;
    std::array<Fd, 2> outputs;  // standard output, standard error
    ProcessOutput result;
    // Applies to each output stream separately, not to their sum.
    std::size_t output_limit = 0;
    // Set once in start, so all writes and finish together share a single time limit.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    std::optional<std::chrono::milliseconds> timeout;
    // True once the child has been reaped, or is about to be. Its pid may then belong to another
    // process, so nothing may signal it any more.
    bool finished = false;

    // An InputProcess dropped before finish takes its child with it: killed, then reaped so that
    // no zombie stays behind.
    ~State() {
        if (pid > 0 && !finished) {
            ::kill(pid, SIGKILL);
            reap(pid);
        }
    }

    // Milliseconds poll may wait: -1 without a deadline, none once it has passed.
    std::optional<int> wait_ms() const {
        if (!deadline) return -1;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return std::nullopt;
        return static_cast<int>(std::min<long long>(left, 1 << 30));
    }

    // Ends the child as well as building the error. With finished set, the destructor does not
    // signal the pid again, and later calls of write or finish are refused.
    ProcessError timed_out() {
        ::kill(pid, SIGKILL);
        reap(pid);
        finished = true;
        return ProcessError{ProcessErrorKind::TimedOut, 0,
                            program + " did not finish within " + std::to_string(timeout->count()) + " ms"};
    }

    // Reads what one output stream has ready; closes it at its end.
    void drain(std::size_t i) {
        std::array<char, 65536> buffer;
        // One read per call; what is left makes the next poll report the stream again. The callers
        // ask poll first, so this does not block.
        const ssize_t n = ::read(outputs[i].get(), buffer.data(), buffer.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        if (n <= 0) {
            // From now on get() gives -1, which poll skips and which finish takes as the sign that
            // this stream is done.
            outputs[i].reset();
            return;
        }
        std::string& sink = i == 0 ? result.standard_output : result.standard_error;
        const std::size_t room = output_limit - std::min(output_limit, sink.size());
        const std::size_t kept = std::min(room, static_cast<std::size_t>(n));
        sink.append(buffer.data(), kept);
        if (kept < static_cast<std::size_t>(n)) result.truncated = true;
    }
};

// SIGPIPE is held back on this thread while it writes, and one raised by the write is taken
// before it is let through again, so a child that ended early gives EPIPE and not our death.
class SigpipeGuard {
public:
    SigpipeGuard() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        // A SIGPIPE that was already pending belongs to someone else. Pending signals of this kind
        // do not queue up, so ours would merge with it and must not be taken away in the
        // destructor.
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        ::pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~SigpipeGuard() {
        if (raised_ && !was_pending_) {
            const timespec zero{0, 0};
            // The zero timeout makes this a look and not a wait: with no SIGPIPE pending, the call
            // fails with EAGAIN and the loop ends. It has to run before the old mask returns, or
            // the signal would be delivered then.
            while (::sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    void raised() { raised_ = true; }

private:
    sigset_t pipe_{};
    sigset_t old_{};
    bool was_pending_ = false;
    bool raised_ = false;
};

InputProcess::InputProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
InputProcess::InputProcess(InputProcess&&) noexcept = default;
// The State held before is destroyed, so assigning over an unfinished process kills its child.
InputProcess& InputProcess::operator=(InputProcess&&) noexcept = default;
InputProcess::~InputProcess() = default;

// Returns with the child running and its time limit already counting. The parent's copies of the
// child's pipe ends close when the three local pipes go out of scope, so the end of a stream and a
// vanished reader can be noticed later.
ProcessResult<InputProcess> InputProcess::start(std::string_view program_view, std::span<const std::string> arguments,
                                                const RunOptions& options) {
    auto program = checked_program(program_view, arguments);
    if (!program) return std::unexpected(program.error());
    auto in = make_pipe();
    if (!in) return std::unexpected(in.error());
    auto out = make_pipe();
    if (!out) return std::unexpected(out.error());
    auto err = make_pipe();
    if (!err) return std::unexpected(err.error());

    SpawnSetup setup;
    setup.redirect(in->read.get(), 0);
    setup.redirect(out->write.get(), 1);
    setup.redirect(err->write.get(), 2);
    setup.close_others();
    auto pid = setup.spawn(*program, arguments);
    if (!pid) return std::unexpected(pid.error());
    // From here the State owns the child, so the error return below kills and reaps it.
    auto state = std::make_unique<State>();
    state->program = *program;
    state->pid = *pid;
    state->input = std::move(in->write);
    state->outputs = {std::move(out->read), std::move(err->read)};
    state->output_limit = options.output_limit;
    state->timeout = options.timeout;
    if (options.timeout) state->deadline = std::chrono::steady_clock::now() + *options.timeout;
    // Writes wait in poll, never in write, so the outputs are read meanwhile.
    const int flags = ::fcntl(state->input.get(), F_GETFL);
    if (flags < 0 || ::fcntl(state->input.get(), F_SETFL, flags | O_NONBLOCK) < 0)
        return std::unexpected(error(ProcessErrorKind::Io, errno, "fcntl"));
    return InputProcess(std::move(state));
}

// Success means the pipe has taken all bytes, not that the child has read them. The outputs are
// drained in the same loop: a child stuck on a full output pipe would stop reading its input, and
// both sides would wait for each other.
ProcessResult<void> InputProcess::write(std::span<const std::byte> bytes) {
    State* s = state_.get();
    if (s == nullptr || s->finished || s->input.get() < 0)
        return std::unexpected(ProcessError{ProcessErrorKind::Io, 0, "the child's input is closed"});
    SigpipeGuard guard;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto wait = s->wait_ms();
        if (!wait) return std::unexpected(s->timed_out());
        std::array<pollfd, 3> fds{{{s->input.get(), POLLOUT, 0},
                                   {s->outputs[0].get(), POLLIN, 0},
                                   {s->outputs[1].get(), POLLIN, 0}}};
        const int ready = ::poll(fds.data(), fds.size(), *wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(error(ProcessErrorKind::Io, errno, "poll"));
        }
        // Outputs come before the check of the input, so what a child printed just before it quit
        // is still read.
        for (std::size_t i = 0; i < 2; ++i)
            if (fds[i + 1].fd >= 0 && fds[i + 1].revents != 0) s->drain(i);
        // On the write end of a pipe this means that no reader is left, so the bytes that remain
        // cannot be delivered.
        if (fds[0].revents & (POLLERR | POLLHUP)) {
            guard.raised();
            return std::unexpected(ProcessError{ProcessErrorKind::Io, EPIPE, s->program + " stopped reading its input"});
        }
        if ((fds[0].revents & POLLOUT) == 0) continue;
        // The descriptor does not block, so a large write is taken in pieces: of 100000 bytes the
        // pipe may take 65536, and the next round offers the remaining 34464.
        const ssize_t n = ::write(s->input.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            if (errno == EPIPE) guard.raised();
            return std::unexpected(error(ProcessErrorKind::Io, errno, "writing to " + s->program));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// Works once per process: the result is moved out, and a second call gets an error.
ProcessResult<ProcessOutput> InputProcess::finish() {
    State* s = state_.get();
    if (s == nullptr || s->finished) return std::unexpected(ProcessError{ProcessErrorKind::Io, 0, "already finished"});
    // Closing the input is how the child learns that nothing more comes. A program that reads to
    // the end of its input would otherwise keep running, and the loop below would wait for it.
    s->input.reset();
    while (s->outputs[0].get() >= 0 || s->outputs[1].get() >= 0) {
        const auto wait = s->wait_ms();
        if (!wait) return std::unexpected(s->timed_out());
        std::array<pollfd, 2> fds{{{s->outputs[0].get(), POLLIN, 0}, {s->outputs[1].get(), POLLIN, 0}}};
        const int ready = ::poll(fds.data(), fds.size(), *wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(error(ProcessErrorKind::Io, errno, "poll"));
        }
        for (std::size_t i = 0; i < 2; ++i)
            if (fds[i].fd >= 0 && fds[i].revents != 0) s->drain(i);
    }
    // Set before reaping, so the destructor leaves the pid alone even when waitpid fails.
    s->finished = true;
    s->result.exit_code = reap(s->pid);
    if (s->result.exit_code < 0) return std::unexpected(error(ProcessErrorKind::Io, errno, "waitpid"));
    return std::move(s->result);
}

// Tells whether the name exists there, not whether it can be run. Since lstat does not follow
// links, a link that points nowhere is found too.
std::optional<std::string> find_in_working_directory(std::string_view name) {
    std::array<char, 4096> cwd;
    // Linux can return a path that does not start with a slash when the folder lies outside the
    // current root; such a text is no usable absolute path.
    if (::getcwd(cwd.data(), cwd.size()) == nullptr || cwd[0] != '/') return std::nullopt;
    std::string path = cwd.data();
    if (path.back() != '/') path += '/';
    path += name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return path;
}

// Returns the first match in PATH order. A name with a slash is a path already and is not searched
// for, and an empty name finds nothing.
std::optional<std::string> find_on_search_path(std::string_view name) {
    const auto search = environment("PATH");
    if (!search || name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    std::string_view rest = *search;
    while (true) {
        const auto colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        // Empty and relative entries, which shells take as relative to the working directory, are
        // skipped: in "/usr/bin::bin:/opt" just "/usr/bin" and "/opt" are looked at. The result is
        // therefore absolute, as checked_program demands.
        if (!dir.empty() && dir.front() == '/') {
            std::string path(dir);
            if (path.back() != '/') path += '/';
            path += name;
            if (is_executable_file(path)) return path;
        }
        // Without another colon, substr has already taken the whole rest, so this was the last
        // entry.
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

}  // namespace vantorix::platform
