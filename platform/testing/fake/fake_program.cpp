// A stand-in for the programs the plug-in starts (fuscript, the desktop application, zenity).
// It records its arguments byte for byte (as UTF-8 on Windows, where they arrive as UTF-16 through
// the C runtime's own splitting of the command line), then behaves as the environment asks:
//   VX_FAKE_RECORD       file to append the record to: "argc N\n", then per argument "LEN:BYTES\n"
//   VX_FAKE_STDOUT_FILE  file whose bytes are written to standard output
//   VX_FAKE_STDERR_FILE  file whose bytes are written to standard error
//   VX_FAKE_FLOOD        that many bytes written to standard error before anything else
//   VX_FAKE_STDIN        "hash": standard input read, then "<byte count> <FNV-1a 64 in hex>\n"
//                        written to standard output; "echo": standard input copied to standard
//                        output as it comes
//   VX_FAKE_STDIN_LIMIT  at most that many bytes of standard input read (then it is left unread)
//   VX_FAKE_CLOSE_STREAMS standard output and error closed before the sleep
//   VX_FAKE_SLEEP_MS     milliseconds to sleep before exiting
//   VX_FAKE_EXIT         exit status
//   VX_FAKE_DONE         file created just before exiting (checks that a killed child did not go on)
//   VX_FAKE_FDS          POSIX: file to write the numbers of the open descriptors to (checks inheritance)
//   VX_FAKE_COMMAND_LINE Windows: file to write the command line to, as UTF-8, as the system gave it
//   VX_FAKE_GRANDCHILD   Windows: file to write the process id of a copy of this program to, which
//                        is started first and sleeps for VX_FAKE_SLEEP_MS too (checks that a
//                        time-out ends what the child started)

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace {

#if defined(_WIN32)
std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(n > 0 ? n : 0), '\0');
    if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::optional<std::wstring> wide_env(const wchar_t* name) {
    const DWORD needed = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (needed == 0) return std::nullopt;
    std::wstring value(needed, L'\0');
    value.resize(::GetEnvironmentVariableW(name, value.data(), needed));
    return value;
}

std::optional<std::filesystem::path> env_path(const char* name) {
    const std::wstring wide(name, name + std::char_traits<char>::length(name));
    if (auto v = wide_env(wide.c_str())) return std::filesystem::path(*v);
    return std::nullopt;
}

// A copy of this program that sleeps like its parent; its id goes to `pid_file`.
void start_grandchild(const std::filesystem::path& pid_file) {
    ::SetEnvironmentVariableW(L"VX_FAKE_GRANDCHILD", nullptr);
    ::SetEnvironmentVariableW(L"VX_FAKE_RECORD", nullptr);
    std::wstring self(32768, L'\0');
    self.resize(::GetModuleFileNameW(nullptr, self.data(), DWORD(self.size())));
    std::wstring command = L"\"" + self + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(self.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                          &si, &pi))
        return;
    std::ofstream(pid_file, std::ios::binary) << pi.dwProcessId;
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
}
#else
std::optional<std::filesystem::path> env_path(const char* name) {
    if (const char* v = std::getenv(name)) return std::filesystem::path(v);
    return std::nullopt;
}
#endif

std::optional<std::string> env(const char* name) {
    if (const char* v = std::getenv(name)) return std::string(v);
    return std::nullopt;
}

// Reads standard input to its end or `limit` bytes, handing each piece to `take`.
template <class Take>
std::uint64_t read_input(std::uint64_t limit, Take take) {
    std::array<char, 65536> buffer;
    std::uint64_t total = 0;
    while (total < limit) {
        const std::size_t want = std::size_t(std::min<std::uint64_t>(buffer.size(), limit - total));
        const std::size_t n = std::fread(buffer.data(), 1, want, stdin);
        if (n == 0) break;
        take(buffer.data(), n);
        total += n;
    }
    return total;
}

void consume_input(const std::string& mode, std::uint64_t limit) {
    if (mode == "echo") {
        read_input(limit, [](const char* bytes, std::size_t n) {
            std::fwrite(bytes, 1, n, stdout);
            std::fflush(stdout);
        });
        return;
    }
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    const std::uint64_t count = read_input(limit, [&](const char* bytes, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) hash = (hash ^ static_cast<unsigned char>(bytes[i])) * 0x100000001b3ULL;
    });
    std::fprintf(stdout, "%llu %016llx\n", static_cast<unsigned long long>(count), static_cast<unsigned long long>(hash));
    std::fflush(stdout);
}

void copy_file_to(const std::filesystem::path& path, std::FILE* out) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fflush(out);
}

int run(const std::vector<std::string>& argv) {
    if (const auto record = env_path("VX_FAKE_RECORD")) {
        std::ofstream out(*record, std::ios::binary | std::ios::app);
        std::string text = "argc " + std::to_string(argv.size()) + "\n";
        for (const auto& arg : argv) text += std::to_string(arg.size()) + ":" + arg + "\n";
        // One write, so that runs in parallel do not interleave their records.
        out << text;
    }
#if defined(_WIN32)
    if (const auto path = env_path("VX_FAKE_COMMAND_LINE"))
        std::ofstream(*path, std::ios::binary) << narrow(::GetCommandLineW());
    if (const auto path = env_path("VX_FAKE_GRANDCHILD")) start_grandchild(*path);
    // Binary streams: the bytes asked for, without CR before LF.
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    ::_setmode(::_fileno(stdin), _O_BINARY);
#else
    if (const auto fds = env_path("VX_FAKE_FDS")) {
        std::ofstream out(*fds, std::ios::binary);
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec))
            out << entry.path().filename().string() << "\n";
    }
#endif
    if (const auto flood = env("VX_FAKE_FLOOD")) {
        const std::string chunk(4096, 'e');
        for (long left = std::atol(flood->c_str()); left > 0; left -= static_cast<long>(chunk.size()))
            std::fwrite(chunk.data(), 1, std::min<long>(left, static_cast<long>(chunk.size())), stderr);
        std::fflush(stderr);
    }
    if (const auto mode = env("VX_FAKE_STDIN")) {
        const auto limit = env("VX_FAKE_STDIN_LIMIT");
        consume_input(*mode, limit ? std::strtoull(limit->c_str(), nullptr, 10) : UINT64_MAX);
    }
    if (const auto path = env_path("VX_FAKE_STDOUT_FILE")) copy_file_to(*path, stdout);
    if (const auto path = env_path("VX_FAKE_STDERR_FILE")) copy_file_to(*path, stderr);
    if (env("VX_FAKE_CLOSE_STREAMS")) {
#if defined(_WIN32)
        // The system's handles themselves, not only the C runtime's streams over them.
        std::fflush(stdout);
        std::fflush(stderr);
        ::CloseHandle(::GetStdHandle(STD_OUTPUT_HANDLE));
        ::CloseHandle(::GetStdHandle(STD_ERROR_HANDLE));
#else
        std::fclose(stdout);
        std::fclose(stderr);
#endif
    }
    if (const auto ms = env("VX_FAKE_SLEEP_MS")) std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(ms->c_str())));
    if (const auto done = env_path("VX_FAKE_DONE")) std::ofstream(*done, std::ios::binary) << "done\n";
    const auto exit = env("VX_FAKE_EXIT");
    return exit ? std::atoi(exit->c_str()) : 0;
}

}  // namespace

#if defined(_WIN32)
// The wide entry point (linked with -municode): argv as the C runtime splits the command line.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(narrow(argv[i]));
    return run(args);
}
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv, argv + argc)); }
#endif
