// Child processes and dialogs with a real child: the fake program records its argv, prints what it
// is told to, floods a stream, hangs, or lists what it inherited. On Windows the same tests run
// under Wine, and the command line's quoting is checked against the system's own splitting.

#include "vantorix/platform/app_settings.hpp"
#include "vantorix/platform/dialog.hpp"
#include "vantorix/platform/file.hpp"
#include "vantorix/platform/process.hpp"
#include "vantorix/platform/system.hpp"
#include "vantorix/platform/testing/fake_program.hpp"
#include "vantorix/platform/testing/fixtures.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vantorix::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_fake_runs;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The fake program by this system's absolute path: under Wine the build's POSIX path gets a drive.
const std::string& fake() {
    static const std::string path = platform::testing::system_absolute_path(VANTORIX_FAKE_PROGRAM);
    return path;
}

// A program name as this system writes one.
std::string exe(const std::string& stem) { return posix_paths() ? stem : stem + ".exe"; }

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A scratch folder and the environment variables the fake program reads, all undone afterwards.
class ChildProcess : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("vx-process-" + std::to_string(process_id()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        record = dir / "record";
        set("VX_FAKE_RECORD", path_to_utf8(record));
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void set(const std::string& name, const std::optional<std::string>& value) { env.set(name, value); }
    std::string file(const std::string& name, const std::string& bytes) {
        const fs::path p = dir / path_from_utf8(name);
        std::ofstream(p, std::ios::binary) << bytes;
        return path_to_utf8(p);
    }
    std::string at(const std::string& relative) const { return path_to_utf8((dir / path_from_utf8(relative)).make_preferred()); }
    // A copy of the fake program at `relative` below the scratch folder.
    std::string install(const std::string& relative) { return platform::testing::install_fake_program(fake(), dir, relative); }
    fs::path dir;
    fs::path record;
    platform::testing::ScopedEnvironment env;
};

// ---- The command line a Windows program splits back into its arguments ----

struct QuoteCase {
    const char* what;
    std::string arg;
    std::string quoted;  // as it stands on the command line
};

const std::vector<QuoteCase>& quote_cases() {
    static const std::vector<QuoteCase> cases{
        {"plain", "abc", "abc"},
        {"empty", "", "\"\""},
        {"blank", "a b", "\"a b\""},
        {"tab", "a\tb", "\"a\tb\""},
        {"line feed", "line\nnext", "\"line\nnext\""},
        {"quote", "a\"b", "\"a\\\"b\""},
        {"a lone quote", "\"", "\"\\\"\""},
        {"backslash not before a quote", "a\\b", "a\\b"},
        {"backslash run before a quote", "a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
        {"trailing backslash, quoted", "dir one\\", "\"dir one\\\\\""},
        {"trailing backslashes, unquoted", "dir\\\\", "dir\\\\"},
        {"UNC path", "\\\\server\\share\\", "\\\\server\\share\\"},
        {"non-ASCII", "R\xc3\xa9solve \xe6\x97\xa5\xe6\x9c\xac", "\"R\xc3\xa9solve \xe6\x97\xa5\xe6\x9c\xac\""},
        {"semicolon", "a;b", "a;b"},
        {"command substitution", "$(touch x)", "\"$(touch x)\""},
        {"cmd.exe's characters", "%PATH%&^|<>", "%PATH%&^|<>"},
        {"leading dash", "-rf", "-rf"},
        {"quote, backslashes, blank and end", "say \"hi\\\"\\ \\", "\"say \\\"hi\\\\\\\"\\ \\\\\""},
    };
    return cases;
}

TEST(CommandLine, EachArgumentQuotedByTheRuntimeRules) {
    const std::string program = "C:\\Program Files\\App\\app.exe";
    EXPECT_EQ(windows_command_line(program, {}), "\"C:\\Program Files\\App\\app.exe\"");
    for (const auto& c : quote_cases()) {
        const std::vector<std::string> args{c.arg};
        EXPECT_EQ(windows_command_line(program, args), "\"" + program + "\" " + c.quoted) << c.what;
    }
}

#if defined(_WIN32)
// The system's own splitting reads every case back, alone and all on one line.
TEST(CommandLine, CommandLineToArgvWReadsEveryArgumentBack) {
    const std::string program = "C:\\Program Files\\App\\app.exe";
    auto split = [](const std::string& line) {
        int n = 0;
        wchar_t** wide = ::CommandLineToArgvW(path_from_utf8(line).c_str(), &n);
        std::vector<std::string> out;
        for (int i = 0; wide != nullptr && i < n; ++i) out.push_back(path_to_utf8(fs::path(wide[i])));
        ::LocalFree(wide);
        return out;
    };
    std::vector<std::string> all;
    for (const auto& c : quote_cases()) {
        const std::vector<std::string> args{c.arg};
        EXPECT_THAT(split(windows_command_line(program, args)), ElementsAre(program, c.arg)) << c.what;
        all.push_back(c.arg);
    }
    std::vector<std::string> expected{program};
    expected.insert(expected.end(), all.begin(), all.end());
    EXPECT_EQ(split(windows_command_line(program, all)), expected);
}
#endif

// The fake program gets every case byte for byte (on Windows through its C runtime's splitting,
// from exactly the command line built for it).
TEST_F(ChildProcess, EveryQuotingCaseArrivesByteForByte) {
    std::vector<std::string> args;
    for (const auto& c : quote_cases()) args.push_back(c.arg);
    set("VX_FAKE_COMMAND_LINE", at("command line"));
    auto run = run_process(fake(), args, {.timeout = 20s});
    ASSERT_TRUE(run) << run.error().message;
    const auto runs = read_fake_runs(record);
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_EQ(runs[0].size(), args.size() + 1);
    EXPECT_EQ(runs[0][0], fake());
    for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(runs[0][i + 1], args[i]) << quote_cases()[i].what;
    if (!posix_paths()) {
        EXPECT_EQ(slurp(dir / "command line"), windows_command_line(fake(), args));
    }
}

// ---- Running a child ----

TEST_F(ChildProcess, CapturesBothStreamsAndTheExitCode) {
    set("VX_FAKE_STDOUT_FILE", file("out", "25\n250\r\n"));
    set("VX_FAKE_STDERR_FILE", file("err", std::string("bad \xff\0 bytes", 12)));
    set("VX_FAKE_EXIT", "3");
    const std::vector<std::string> args{"-q", "-x", "print(1)"};
    auto run = run_process(fake(), args, {.timeout = 10s});
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->standard_output, "25\n250\r\n");
    EXPECT_EQ(run->standard_error, std::string("bad \xff\0 bytes", 12));
    EXPECT_EQ(run->exit_code, 3);
    EXPECT_FALSE(run->truncated);
    const auto runs = read_fake_runs(record);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_THAT(runs[0], ElementsAre(fake(), "-q", "-x", "print(1)"));

    set("VX_FAKE_EXIT", "0");
    set("VX_FAKE_STDOUT_FILE", std::nullopt);
    set("VX_FAKE_STDERR_FILE", std::nullopt);
    auto quiet = run_process(fake(), {}, {.timeout = 10s});
    ASSERT_TRUE(quiet) << quiet.error().message;
    EXPECT_EQ(quiet->exit_code, 0);
    EXPECT_EQ(quiet->standard_output, "");
    EXPECT_EQ(quiet->standard_error, "");
}

TEST_F(ChildProcess, ExitCodesAsTheChildGaveThem) {
    // POSIX keeps the low 8 bits of a status; Windows the whole 32-bit code.
    std::vector<std::pair<std::string, int>> cases{{"0", 0}, {"1", 1}, {"255", 255}};
    if (posix_paths()) cases.push_back({"256", 0});
    else cases.insert(cases.end(), {{"256", 256}, {"70000", 70000}, {"-1073741819", -1073741819}});
    for (const auto& [given, expected] : cases) {
        set("VX_FAKE_EXIT", given);
        auto run = run_process(fake(), {}, {.timeout = 10s});
        ASSERT_TRUE(run) << run.error().message;
        EXPECT_EQ(run->exit_code, expected) << given;
    }
}

TEST_F(ChildProcess, DrainsBothPipesTogether) {
    // 1 MiB on standard error before anything on standard output, far past a pipe's buffer: a
    // reader that waited for standard output alone would block the child on a full pipe forever.
    set("VX_FAKE_FLOOD", std::to_string(1 << 20));
    set("VX_FAKE_STDOUT_FILE", file("out", "done\n"));
    auto run = run_process(fake(), {}, {.timeout = 20s});
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->standard_error.size(), std::size_t{1} << 20);
    EXPECT_EQ(run->standard_error.find_first_not_of('e'), std::string::npos);
    EXPECT_EQ(run->standard_output, "done\n");
}

TEST_F(ChildProcess, OutputBeyondTheLimitIsDroppedAndSaid) {
    set("VX_FAKE_FLOOD", "100000");
    set("VX_FAKE_STDOUT_FILE", file("out", "short\n"));
    auto run = run_process(fake(), {}, {.timeout = 20s, .output_limit = 1000});
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->standard_error.size(), 1000u);
    EXPECT_EQ(run->standard_output, "short\n");
    EXPECT_TRUE(run->truncated);
    EXPECT_EQ(run->exit_code, 0);
}

TEST_F(ChildProcess, AHangIsEndedByTheTimeoutAndReaped) {
    set("VX_FAKE_SLEEP_MS", "60000");
#if defined(_WIN32)
    // What the child started ends with it; Wine starts programs slowly, so the limit leaves time
    // for the grandchild to be started first.
    set("VX_FAKE_GRANDCHILD", at("grandchild"));
    const auto limit = 3000ms;
#else
    const auto limit = 300ms;
#endif
    const auto start = std::chrono::steady_clock::now();
    auto run = run_process(fake(), {}, {.timeout = limit});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().kind, ProcessErrorKind::TimedOut);
    EXPECT_THAT(run.error().message, HasSubstr("did not finish within " + std::to_string(limit.count()) + " ms"));
    EXPECT_GE(took, limit);
    EXPECT_LT(took, limit + 10s);
#if defined(_WIN32)
    const std::string pid = slurp(dir / "grandchild");
    ASSERT_FALSE(pid.empty()) << "the child did not start its own child in time";
    HANDLE grandchild = ::OpenProcess(SYNCHRONIZE, FALSE, DWORD(std::stoul(pid)));
    if (grandchild != nullptr) {
        EXPECT_EQ(::WaitForSingleObject(grandchild, 10000), WAIT_OBJECT_0) << "the grandchild outlived the time-out";
        ::CloseHandle(grandchild);
    }
#else
    // Nothing is left to reap: the killed child was collected.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
#endif
}

TEST_F(ChildProcess, AChildThatClosedItsStreamsIsStillBoundByTheTimeout) {
    // Both streams end at once, but the child goes on: the time limit holds for the wait too.
    set("VX_FAKE_CLOSE_STREAMS", "1");
    set("VX_FAKE_SLEEP_MS", "60000");
    const auto limit = posix_paths() ? 300ms : 2000ms;
    const auto start = std::chrono::steady_clock::now();
    auto run = run_process(fake(), {}, {.timeout = limit});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().kind, ProcessErrorKind::TimedOut);
    EXPECT_LT(took, limit + 10s);
    EXPECT_EQ(read_fake_runs(record).size(), 1u);
#if !defined(_WIN32)
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
#endif
}

#if defined(_WIN32)
TEST_F(ChildProcess, OnlyThePipeEndsAreInherited) {
    // An inheritable handle, as a careless host might leave one: the write end of a pipe. Once we
    // close our copy, the read end sees the pipe broken unless the running child holds one too.
    set("VX_FAKE_SLEEP_MS", "3000");
    auto check = [&](auto launch, const char* what) {
        fs::remove(record);
        SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
        HANDLE r = nullptr;
        HANDLE w = nullptr;
        ASSERT_TRUE(::CreatePipe(&r, &w, &inherit, 0));
        std::thread child(launch);
        for (int i = 0; i < 1000 && read_fake_runs(record).empty(); ++i) std::this_thread::sleep_for(10ms);
        ::CloseHandle(w);
        const bool peeked = ::PeekNamedPipe(r, nullptr, 0, nullptr, nullptr, nullptr);
        const DWORD why = ::GetLastError();
        const bool started = read_fake_runs(record).size() == 1;
        child.join();
        ::CloseHandle(r);
        ASSERT_TRUE(started) << what;
        EXPECT_FALSE(peeked) << what << ": the child holds the host's inheritable handle";
        EXPECT_EQ(why, DWORD(ERROR_BROKEN_PIPE)) << what;
    };
    check([&] { EXPECT_TRUE(run_process(fake(), {}, {.timeout = 20s})); }, "run_process");
    check([&] {
        EXPECT_TRUE(start_process(fake(), {}));
        std::this_thread::sleep_for(1500ms);
    }, "start_process");
}
#else
TEST_F(ChildProcess, OnlyTheStandardStreamsAreInherited) {
    // A descriptor without close-on-exec, as a careless host might leave one.
    const int opened = ::open("/dev/null", O_RDONLY);
    const int leaked = ::fcntl(opened, F_DUPFD, 50);
    ::close(opened);
    ASSERT_GE(leaked, 50);
    set("VX_FAKE_FDS", (dir / "fds").string());
    auto run = run_process(fake(), {}, {.timeout = 10s});
    ::close(leaked);
    ASSERT_TRUE(run);
    std::ifstream in(dir / "fds");
    std::vector<int> fds;
    for (int fd; in >> fd;) fds.push_back(fd);
    // 0, 1, 2, the listing's own file and the folder it reads.
    EXPECT_LE(fds.size(), 5u);
    EXPECT_THAT(fds, ::testing::Not(::testing::Contains(leaked)));
}
#endif

TEST_F(ChildProcess, HostileTextsArriveByteForByteAndRunNothing) {
    // Every character a shell would act on that a folder name of this system may hold.
    const std::string pwned = path_to_utf8(dir / "pwned");
    const std::string weird_dir = posix_paths()
                                      ? "we ird \"dq\" 'sq' ; $(touch " + pwned + ") `id`\nnext"
                                      : "we ird 'sq' ; $(touch pwned) %PATH% ^& R\xc3\xa9solve \xe6\x97\xa5\xe6\x9c\xac";
    const std::string program = install(weird_dir + "/" + exe("-app"));
    const std::vector<std::string> args{"--open", "-rf", weird_dir + "/clip $(touch x).mp4", "", "a;b|c&d>e",
                                        "\"quoted\\\" \\", "& echo pwned > " + pwned, "line\nfeed"};
    auto run = run_process(program, args, {.timeout = 10s});
    ASSERT_TRUE(run) << run.error().message;
    ASSERT_TRUE(start_process(program, args));
    for (int i = 0; i < 500 && read_fake_runs(record).size() < 2; ++i) std::this_thread::sleep_for(10ms);
    const auto runs = read_fake_runs(record);
    ASSERT_EQ(runs.size(), 2u);
    for (const auto& argv : runs) {
        ASSERT_EQ(argv.size(), args.size() + 1);
        EXPECT_EQ(argv[0], program);
        EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()), args);
    }
    EXPECT_FALSE(fs::exists(dir / "pwned"));
    EXPECT_FALSE(fs::exists("x"));
}

TEST_F(ChildProcess, RelativeMissingAndBatchProgramsAreRefused) {
    std::vector<std::string> relative{"fake_program", "./fake_program", "bin/fake_program"};
    if (!posix_paths()) relative.insert(relative.end(), {"C:fake.exe", "\\fake.exe", "bin\\fake.exe", ""});
    for (const auto& program : relative) {
        auto run = run_process(program, {});
        ASSERT_FALSE(run) << program;
        EXPECT_EQ(run.error().kind, ProcessErrorKind::NotAbsolute) << program;
        EXPECT_EQ(start_process(program, {}).error().kind, ProcessErrorKind::NotAbsolute) << program;
    }
    auto missing = run_process(at(exe("none")), {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ProcessErrorKind::StartFailed);
    EXPECT_THAT(missing.error().message, HasSubstr("cannot start " + at(exe("none")) + ": "));
    EXPECT_NE(missing.error().code, 0);
    EXPECT_EQ(start_process(at(exe("none")), {}).error().kind, ProcessErrorKind::StartFailed);
    const std::vector<std::string> nul{std::string("a\0b", 3)};
    EXPECT_FALSE(run_process(fake(), nul));
    EXPECT_FALSE(start_process(fake(), nul));
#if defined(_WIN32)
    // Past the longest command line Windows takes: refused with a reason, nothing started.
    const std::vector<std::string> long_args{std::string(40000, 'a')};
    auto too_long = run_process(fake(), long_args);
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().kind, ProcessErrorKind::StartFailed);
    EXPECT_THAT(too_long.error().message, HasSubstr("longer than a Windows command line may be"));
    // Windows would run these through cmd.exe, which reads "&" and "%...%" in the arguments.
    const std::vector<std::string> hostile{"& echo pwned > " + path_to_utf8(dir / "pwned")};
    for (const char* name : {"x.bat", "X.CMD", "x.bat. .", "x.Cmd "}) {
        const std::string batch = file(name, "@echo pwned > pwned\r\n");
        auto run = run_process(batch, hostile);
        ASSERT_FALSE(run) << name;
        EXPECT_EQ(run.error().kind, ProcessErrorKind::StartFailed) << name;
        EXPECT_THAT(run.error().message, HasSubstr("batch files run through cmd.exe")) << name;
        EXPECT_FALSE(start_process(batch, hostile)) << name;
    }
    EXPECT_FALSE(fs::exists(dir / "pwned"));
#endif
    EXPECT_TRUE(read_fake_runs(record).empty());
}

TEST_F(ChildProcess, LookupsGiveAbsolutePathsOnly) {
    install("bin/" + exe("fuscript"));
    const fs::path before = fs::current_path();
    fs::current_path(dir / "bin");
    const auto found = find_in_working_directory(exe("fuscript"));
    const auto absent = find_in_working_directory(exe("fuscript") + ".old");
    fs::current_path(before);
    ASSERT_TRUE(found);
    EXPECT_TRUE(is_absolute_path(*found)) << *found;
    EXPECT_TRUE(fs::equivalent(path_from_utf8(*found), dir / "bin" / exe("fuscript"))) << *found;
    EXPECT_FALSE(absent);

    install("bin/" + exe("tool"));
    // Relative and empty entries are skipped even when they would find the program.
    const std::string bin = at("bin");
    set("PATH", posix_paths() ? "bin::relative/:" + bin : "bin;;relative\\;\"" + bin + "\"");
    fs::current_path(dir);
    const auto tool = find_on_search_path(exe("tool"));
    const auto not_a_name = find_on_search_path("bin/" + exe("tool"));
    fs::current_path(before);
    ASSERT_TRUE(tool);
    EXPECT_EQ(*tool, at("bin/" + exe("tool")));
    EXPECT_FALSE(not_a_name);
    if (!posix_paths()) {
        // A name without its ending finds the program as "tool.exe".
        const auto bare = find_on_search_path("tool");
        ASSERT_TRUE(bare);
        EXPECT_EQ(*bare, at("bin/tool.exe"));
    }
    set("PATH", "bin");
    EXPECT_FALSE(find_on_search_path(exe("tool")));
}

// ---- Dialogs ----

TEST(FileDialogFilter, NamesAndPatternsEachEndedByANul) {
    using namespace std::string_literals;
    const std::vector<FileFilter> filters{{"Vantorix project files", {"vantorix"}},
                                          {"Video files", {"mp4", "mov"}},
                                          {"Everything", {}},
                                          {"Odd \xc3\xa9", {"a;b", std::string("c\0d", 3), "ok"}}};
    EXPECT_EQ(windows_file_filter(filters),
              "Vantorix project files\0*.vantorix\0Video files\0*.mp4;*.mov\0Everything\0*.*\0Odd \xc3\xa9\0*.ok\0\0"s);
    EXPECT_EQ(windows_file_filter({}), "\0"s);
}

#if defined(_WIN32)
// The open-file dialog and the message box are modal windows of the system: under Wine's headless
// run nobody could close them, so they are not opened here. Their filter text is checked above.
#else
TEST_F(ChildProcess, FileDialogAndMessageThroughZenity) {
    install("bin/zenity");
    set("PATH", (dir / "bin").string());
    set("VX_FAKE_STDOUT_FILE", file("picked", "/media/clip one.mp4\n"));
    auto picked = open_file_dialog({.title = "",
                                    .start_folder = "/media/in put",
                                    .filters = {{"Vantorix project files", {"vantorix"}},
                                                {"Video files", {"mp4", "mov"}}}});
    ASSERT_TRUE(picked) << picked.error().message;
    EXPECT_EQ(picked->value_or("none"), "/media/clip one.mp4");

    set("VX_FAKE_EXIT", "1");
    auto cancelled = open_file_dialog({});
    ASSERT_TRUE(cancelled);
    EXPECT_FALSE(cancelled->has_value());

    set("VX_FAKE_EXIT", "0");
    ASSERT_TRUE(show_desktop_message(MessageIcon::Warning, "Title", "Line \"1\"\n\n<b>2</b>"));
    const auto runs = read_fake_runs(record);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_THAT(runs[0], ElementsAre(::testing::_, "--file-selection", "--filename=/media/in put/",
                                     "--file-filter=Vantorix project files | *.vantorix",
                                     "--file-filter=Video files | *.mp4 *.mov"));
    EXPECT_THAT(runs[2], ElementsAre(::testing::_, "--warning", "--no-markup", "--title=Title",
                                     "--text=Line \"1\"\n\n<b>2</b>"));
}

TEST_F(ChildProcess, WithoutZenityDialogsSaySoClearly) {
    set("PATH", (dir / "empty").string());
    auto dialog = open_file_dialog({});
    ASSERT_FALSE(dialog);
    EXPECT_EQ(dialog.error().kind, DialogErrorKind::Unavailable);
    EXPECT_EQ(dialog.error().message, kNoDesktopDialog);
    EXPECT_EQ(show_desktop_message(MessageIcon::Info, "t", "x").error().kind, DialogErrorKind::Unavailable);
}
#endif

}  // namespace
}  // namespace vantorix::platform
