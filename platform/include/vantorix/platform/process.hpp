#pragma once
// Child processes. A program is always named by an absolute path and gets its arguments as a
// vector: no shell ever reads them, so no character in a path or argument (blanks, quotes, ";",
// "$(...)", line feeds, a leading "-") changes what runs. The child gets no descriptor of ours but
// its three standard streams, and every child is waited for, so none is left as a zombie.
//
// On Windows the program gets one command line, which its C runtime splits back into argv: it is
// built by windows_command_line below and passed to CreateProcessW with the program's path, never
// to cmd.exe. Batch files (.bat, .cmd), which Windows would run through cmd.exe, are refused. A
// timed-out child is ended with everything it started (a job object).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantorix::platform {

enum class ProcessErrorKind : std::uint8_t {
    NotAbsolute,  // the program was not named by an absolute path; nothing was started
    StartFailed,  // the system refused to start it (missing, not executable, out of resources)
    Io,           // its output could not be read or it could not be waited for
    TimedOut,     // it ran past the time limit and was killed
    Unsupported,  // this build has no child processes
};

struct ProcessError {
    ProcessErrorKind kind = ProcessErrorKind::StartFailed;
    int code = 0;         // errno (GetLastError on Windows) where the system gave one
    std::string message;  // e.g. "cannot start /opt/x/fuscript: No such file or directory"
};

template <class T>
using ProcessResult = std::expected<T, ProcessError>;

struct ProcessOutput {
    // The exit status, or 128 + the signal number when a signal ended the process. On Windows the
    // exit code as the process gave it (an NTSTATUS such as 0xC0000005 reads as a negative number).
    int exit_code = 0;
    std::string standard_output;  // raw bytes, at most `output_limit`
    std::string standard_error;   // raw bytes, at most `output_limit`
    bool truncated = false;       // a stream wrote more than `output_limit`; the rest was read and dropped
};

struct RunOptions {
    // How long the process may run, counted from its start, whether or not its streams are still
    // open. None waits as long as it takes (a dialog waiting for the user). On time-out the
    // process is killed and reaped.
    std::optional<std::chrono::milliseconds> timeout;
    std::size_t output_limit = std::size_t{16} << 20;
};

// Runs `program` with `arguments` (argv[1] on; argv[0] is the program's path), with standard input
// read from the null device and both output streams captured. Both pipes are drained together, so
// a child that fills one while we wait on the other cannot stall. Returns when the process has
// ended and been reaped, or the error; never throws.
ProcessResult<ProcessOutput> run_process(std::string_view program, std::span<const std::string> arguments,
                                         const RunOptions& options = {});

// Starts `program` with `arguments` and returns at once, without capturing anything: the child
// shares this process's standard streams. It is reaped in the background when it ends. On Windows
// it inherits no handle; a console program shares our console, and gets no window of its own
// when we have none (a host without a console).
ProcessResult<void> start_process(std::string_view program, std::span<const std::string> arguments);

// A child whose standard input this process writes as it goes (an encoder fed frame after frame).
// Its standard output and error are captured up to the options' `output_limit` each, and drained
// while writing, so a child that fills them cannot stall a write. The timeout counts from start.
// Moving keeps the child; destroying one that was not finished kills and reaps it.
//
// On Windows the program is started as run_process starts it (same refusals, no console window,
// in a job that a time-out or the destructor ends with whatever it started).
class InputProcess {
public:
    // Starts `program` (an absolute path) with `arguments`, its standard input a pipe from us.
    static ProcessResult<InputProcess> start(std::string_view program, std::span<const std::string> arguments,
                                             const RunOptions& options = {});
    InputProcess(InputProcess&&) noexcept;
    InputProcess& operator=(InputProcess&&) noexcept;
    ~InputProcess();

    // Writes all of `bytes`; fails with Io when the child stopped reading (it ended: `finish`
    // says how), with TimedOut past the timeout (the child is then killed and reaped). No signal
    // reaches this process for a closed pipe.
    ProcessResult<void> write(std::span<const std::byte> bytes);
    // Closes the child's standard input and waits for it to end (within the timeout); its exit
    // code and captured output. Only once; afterwards every call fails with Io.
    ProcessResult<ProcessOutput> finish();

    struct State;

private:
    explicit InputProcess(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The absolute path of `name` in the current working directory, when an entry of that name
// exists there (any type; the system's metadata query succeeding); none otherwise, or when the
// working directory is unknown.
std::optional<std::string> find_in_working_directory(std::string_view name);

// The first absolute path "<dir>/<name>" naming an executable regular file, for the folders of the
// PATH variable in order. Relative and empty entries of PATH are skipped (they would depend on the
// working directory). None when there is no such file. On Windows the entries are separated by ";"
// (an entry may stand in quotes), and a `name` without an extension is also looked for with
// ".exe"; no other ending of PATHEXT is tried.
std::optional<std::string> find_on_search_path(std::string_view name);

// The command line from which the Microsoft C runtime (and CommandLineToArgvW) read back exactly
// `program` as argv[0] and `arguments` as argv[1] on, all UTF-8. The program is put in quotes (it
// is read up to the next quote, without escapes); an argument is left as it is unless it is empty
// or holds a blank, tab, line feed, vertical tab or quote, in which case it is put in quotes with
// a backslash before each quote and the backslashes before a quote or the closing quote doubled.
// Callers refuse a program holding a quote or a NUL, and arguments holding a NUL: neither can be
// passed.
std::string windows_command_line(std::string_view program, std::span<const std::string> arguments);

}  // namespace vantorix::platform
