// Child processes and dialogs with a real child: the fake program records its argv, prints what it
// is told to, floods a stream, hangs, or lists its open descriptors.

#include "vantorix/platform/dialog.hpp"
#include "vantorix/platform/process.hpp"
#include "vantorix/platform/system.hpp"
#include "vantorix/platform/testing/fake_program.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vantorix::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_fake_runs;

#if defined(_WIN32)

TEST(Process, WindowsBuildSaysChildProcessesAreMissing) {
    auto run = run_process("C:\\Windows\\System32\\cmd.exe", {});
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().kind, ProcessErrorKind::Unsupported);
    EXPECT_FALSE(start_process("C:\\x.exe", {}));
    auto dialog = open_file_dialog({});
    ASSERT_FALSE(dialog);
    EXPECT_EQ(dialog.error().kind, DialogErrorKind::Unavailable);
}

#else

// A scratch folder and the environment variables the fake program reads, all undone afterwards.
class ChildProcess : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("vx-process-" + std::to_string(process_id()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        record = dir / "record";
        set("VX_FAKE_RECORD", record.string());
    }
    void TearDown() override {
        for (const auto& name : names) ::unsetenv(name.c_str());
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void set(const std::string& name, const std::string& value) {
        ::setenv(name.c_str(), value.c_str(), 1);
        names.push_back(name);
    }
    std::string file(const std::string& name, const std::string& bytes) {
        const fs::path p = dir / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    // A copy of the fake program at `relative` below the scratch folder.
    std::string install(const std::string& relative) {
        return platform::testing::install_fake_program(VANTORIX_FAKE_PROGRAM, dir, relative);
    }
    fs::path dir;
    fs::path record;
    std::vector<std::string> names;
};

TEST_F(ChildProcess, CapturesBothStreamsAndTheExitCode) {
    set("VX_FAKE_STDOUT_FILE", file("out", "25\n250\n"));
    set("VX_FAKE_STDERR_FILE", file("err", std::string("bad \xff\0 bytes", 12)));
    set("VX_FAKE_EXIT", "3");
    const std::vector<std::string> args{"-q", "-x", "print(1)"};
    auto run = run_process(VANTORIX_FAKE_PROGRAM, args, {.timeout = 10s});
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->standard_output, "25\n250\n");
    EXPECT_EQ(run->standard_error, std::string("bad \xff\0 bytes", 12));
    EXPECT_EQ(run->exit_code, 3);
    EXPECT_FALSE(run->truncated);
    const auto runs = read_fake_runs(record);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_THAT(runs[0], ::testing::ElementsAre(VANTORIX_FAKE_PROGRAM, "-q", "-x", "print(1)"));
}

TEST_F(ChildProcess, DrainsBothPipesTogether) {
    // 1 MiB on standard error before anything on standard output: a reader that waited for
    // standard output alone would block the child on a full pipe forever.
    set("VX_FAKE_FLOOD", std::to_string(1 << 20));
    set("VX_FAKE_STDOUT_FILE", file("out", "done\n"));
    auto run = run_process(VANTORIX_FAKE_PROGRAM, {}, {.timeout = 20s});
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->standard_error.size(), std::size_t{1} << 20);
    EXPECT_EQ(run->standard_output, "done\n");
}

TEST_F(ChildProcess, OutputBeyondTheLimitIsDroppedAndSaid) {
    set("VX_FAKE_FLOOD", "100000");
    auto run = run_process(VANTORIX_FAKE_PROGRAM, {}, {.timeout = 20s, .output_limit = 1000});
    ASSERT_TRUE(run);
    EXPECT_EQ(run->standard_error.size(), 1000u);
    EXPECT_TRUE(run->truncated);
}

TEST_F(ChildProcess, AHangIsEndedByTheTimeoutAndReaped) {
    set("VX_FAKE_SLEEP_MS", "60000");
    const auto start = std::chrono::steady_clock::now();
    auto run = run_process(VANTORIX_FAKE_PROGRAM, {}, {.timeout = 300ms});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().kind, ProcessErrorKind::TimedOut);
    EXPECT_LT(took, 10s);
    // Nothing is left to reap: the killed child was collected.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(ChildProcess, OnlyTheStandardStreamsAreInherited) {
    // A descriptor without close-on-exec, as a careless host might leave one.
    const int opened = ::open("/dev/null", O_RDONLY);
    const int leaked = ::fcntl(opened, F_DUPFD, 50);
    ::close(opened);
    ASSERT_GE(leaked, 50);
    set("VX_FAKE_FDS", (dir / "fds").string());
    auto run = run_process(VANTORIX_FAKE_PROGRAM, {}, {.timeout = 10s});
    ::close(leaked);
    ASSERT_TRUE(run);
    std::ifstream in(dir / "fds");
    std::vector<int> fds;
    for (int fd; in >> fd;) fds.push_back(fd);
    // 0, 1, 2, the listing's own file and the folder it reads.
    EXPECT_LE(fds.size(), 5u);
    EXPECT_THAT(fds, ::testing::Not(::testing::Contains(leaked)));
}

TEST_F(ChildProcess, HostileTextsArriveByteForByteAndRunNothing) {
    const std::string weird_dir = "we ird \"dq\" 'sq' ; $(touch " + (dir / "pwned").string() + ") `id`\nnext";
    const std::string program = install(weird_dir + "/-app");
    const std::vector<std::string> args{"--open", "-rf", weird_dir + "/clip $(touch x).mp4", "", "a;b|c&d>e"};
    auto run = run_process(program, args, {.timeout = 10s});
    ASSERT_TRUE(run) << run.error().message;
    ASSERT_TRUE(start_process(program, args));
    for (int i = 0; i < 200 && read_fake_runs(record).size() < 2; ++i) std::this_thread::sleep_for(10ms);
    const auto runs = read_fake_runs(record);
    ASSERT_EQ(runs.size(), 2u);
    for (const auto& argv : runs) {
        ASSERT_EQ(argv.size(), 6u);
        EXPECT_EQ(argv[0], program);
        EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()), args);
    }
    EXPECT_FALSE(fs::exists(dir / "pwned"));
    EXPECT_FALSE(fs::exists("x"));
}

TEST_F(ChildProcess, RelativeAndMissingProgramsAreRefused) {
    auto relative = run_process("fake_program", {});
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error().kind, ProcessErrorKind::NotAbsolute);
    EXPECT_EQ(start_process("./fake_program", {}).error().kind, ProcessErrorKind::NotAbsolute);
    auto missing = run_process((dir / "none").string(), {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ProcessErrorKind::StartFailed);
    EXPECT_THAT(missing.error().message, ::testing::HasSubstr("cannot start"));
    const std::vector<std::string> nul{std::string("a\0b", 3)};
    EXPECT_FALSE(run_process(VANTORIX_FAKE_PROGRAM, nul));
    EXPECT_TRUE(read_fake_runs(record).empty());
}

TEST_F(ChildProcess, LookupsGiveAbsolutePathsOnly) {
    install("bin/fuscript");
    const fs::path before = fs::current_path();
    fs::current_path(dir / "bin");
    const auto found = find_in_working_directory("fuscript");
    const auto absent = find_in_working_directory("fuscript.exe");
    fs::current_path(before);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (dir / "bin" / "fuscript").string());
    EXPECT_FALSE(absent);

    install("bin/zenity");
    // Relative and empty entries are skipped even when they would find the program.
    set("PATH", "bin::relative/" + std::string(":") + (dir / "bin").string());
    fs::current_path(dir);
    const auto zenity = find_on_search_path("zenity");
    fs::current_path(before);
    ASSERT_TRUE(zenity);
    EXPECT_EQ(*zenity, (dir / "bin" / "zenity").string());
    set("PATH", "bin");
    EXPECT_FALSE(find_on_search_path("zenity"));
}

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
    EXPECT_THAT(runs[0], ::testing::ElementsAre(::testing::_, "--file-selection", "--filename=/media/in put/",
                                                "--file-filter=Vantorix project files | *.vantorix",
                                                "--file-filter=Video files | *.mp4 *.mov"));
    EXPECT_THAT(runs[2], ::testing::ElementsAre(::testing::_, "--warning", "--no-markup", "--title=Title",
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
