// The Resolve query: the output table, the project search, the scripts, and real runs of a fake
// fuscript that records its arguments.

#include "resolve_query.hpp"
#include "vantorix/platform/log.hpp"
#include "vantorix/platform/system.hpp"
#include "vantorix/platform/testing/fake_program.hpp"
#include "vantorix/platform/testing/fixtures.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace vantorix::plugin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One row of the table: the text on each stream, the outcome it must lead to and the fields it
// must give. Rows that expect Failed leave info as {}, since nothing of it is compared. The
// project path is not compared for any row.
struct OutputCase {
    const char* what;
    std::string out;
    std::string err;
    QueryOutcome outcome;
    CurrentFileInfo info;  // checked when Stored or Silent
};

// Pins how the six lines become fields. Duration is the clock part plus frames divided by the
// rate: "00:00:10;15" at 29.97 gives 10 + 15/29.97, about 10.5 s. A field that can't be read
// becomes zero by itself and leaves its neighbours intact, so a rate of "fast" still yields a
// duration of 10.0 from "00:00:10:00". Whether such a zero also turns the outcome to Silent
// depends on the field: a bad rate, count or duration does, while "1920 x 1080" gives 0 by 0 and
// is still Stored.
TEST(ResolveQuery, OutputTable) {
    const std::string path = "/clips/A001.mov";
    // The streams differ on bad UTF-8: in standard output it fails the query, in standard error it
    // counts as no text, so the row is Stored. The oversized frame count is 2^64, one more than an
    // unsigned 64-bit integer can hold, and must read as 0 rather than wrap or clamp.
    const OutputCase cases[] = {
        {"six-line example", "25\n250\n00:00:10:00\n1.0\n1920x1080\n" + path + "\n", "", QueryOutcome::Stored,
         {path, std::nullopt, 25.0, 10.0, 250, 1920, 1080, "1.0"}},
        {"drop-frame timecode", "29.97\n300\n00:00:10;15\n1.0\n1920x1080\n" + path, "", QueryOutcome::Stored,
         {path, std::nullopt, 29.97, 10.0 + 15.0 / 29.97, 300, 1920, 1080, "1.0"}},
        {"blanks around the x", "25\n250\n00:00:10:00\n1.0\n1920 x 1080\n" + path, "", QueryOutcome::Stored,
         {path, std::nullopt, 25.0, 10.0, 250, 0, 0, "1.0"}},
        {"CR LF line ends and outer blanks", "  25\r\n+250\r\n00:00:10:00\r\nsquare\r\n3840x2160x1\r\n" + path + " \r\n",
         "", QueryOutcome::Stored, {path, std::nullopt, 25.0, 10.0, 250, 3840, 2160, "square"}},
        {"a seventh line", "25\n250\n00:00:10:00\n1.0\n1920x1080\n" + path + "\nextra\n", "", QueryOutcome::Failed, {}},
        {"five lines", "25\n250\n00:00:10:00\n1.0\n1920x1080\n", "", QueryOutcome::Failed, {}},
        {"text on standard error", "25\n250\n00:00:10:00\n1.0\n1920x1080\n" + path, "Traceback: nil\n",
         QueryOutcome::Failed, {}},
        {"blank standard error counts as none", "25\n250\n00:00:10:00\n1.0\n1920x1080\n" + path, " \n\t",
         QueryOutcome::Stored, {path, std::nullopt, 25.0, 10.0, 250, 1920, 1080, "1.0"}},
        {"standard output not UTF-8", "25\n250\n00:00:10:00\n1.0\n1920x1080\n/clips/\xff.mov", "", QueryOutcome::Failed,
         {}},
        {"standard error not UTF-8 reads as empty", "25\n250\n00:00:10:00\n1.0\n1920x1080\n" + path, "\xfe\xff",
         QueryOutcome::Stored, {path, std::nullopt, 25.0, 10.0, 250, 1920, 1080, "1.0"}},
        {"three duration fields", "25\n250\n00:10:00\n1.0\n1920x1080\n" + path, "", QueryOutcome::Silent,
         {path, std::nullopt, 25.0, 0.0, 250, 1920, 1080, "1.0"}},
        {"negative frame count", "25\n-250\n00:00:10:00\n1.0\n1920x1080\n" + path, "", QueryOutcome::Silent,
         {path, std::nullopt, 25.0, 10.0, 0, 1920, 1080, "1.0"}},
        {"frame count beyond 64 bits", "25\n18446744073709551616\n00:00:10:00\n1.0\n1x1\n" + path, "",
         QueryOutcome::Silent, {path, std::nullopt, 25.0, 10.0, 0, 1, 1, "1.0"}},
        {"unreadable frame rate", "fast\n250\n00:00:10:00\n1.0\n1920x1080\n" + path, "", QueryOutcome::Silent,
         {path, std::nullopt, 0.0, 10.0, 250, 1920, 1080, "1.0"}},
    };
    for (const auto& c : cases) {
        // Names the row in each failure message, because the checks below share the same source
        // lines for the whole table.
        SCOPED_TRACE(c.what);
        const ParsedQuery parsed = parse_query_output(c.out, c.err);
        EXPECT_EQ(parsed.outcome, c.outcome);
        if (c.outcome == QueryOutcome::Failed) continue;
        EXPECT_EQ(parsed.info.file_path, c.info.file_path);
        // Allows a few units in the last place, as the drop-frame duration comes from a division
        // that has no exact binary result.
        EXPECT_DOUBLE_EQ(parsed.info.fps, c.info.fps);
        EXPECT_DOUBLE_EQ(parsed.info.duration_s, c.info.duration_s);
        EXPECT_EQ(parsed.info.frame_count, c.info.frame_count);
        EXPECT_EQ(parsed.info.width, c.info.width);
        EXPECT_EQ(parsed.info.height, c.info.height);
        EXPECT_EQ(parsed.info.pixel_aspect_ratio, c.info.pixel_aspect_ratio);
    }
}

// Changing a single space in these literals breaks the sizes, so an edit to a script or to the
// message has to update the numbers here as well.
TEST(ResolveQuery, ScriptsAndMessageAreExact) {
    EXPECT_EQ(kQueryScript.size(), 282u);
    EXPECT_EQ(kRefreshScript.size(), 186u);
    EXPECT_EQ(kQueryFailedText.size(), 403u);
    // The 33 characters are the first newline, the 30 spaces of indentation and "pr", which shows
    // that the indentation is part of the script text.
    EXPECT_EQ(kQueryScript.substr(kQueryScript.find('\n'), 33), "\n" + std::string(30, ' ') + "pr");
    EXPECT_THAT(std::string(kQueryFailedText), ::testing::HasSubstr("\"Local\".\n\n\nIt must"));
}

// The form is compared character by character: backslashes come out doubled, whole doubles keep
// their ".0", and a present project path is spread over three lines with a trailing comma, while
// an absent one stays on a single line as None.
TEST(ResolveQuery, DebugForm) {
    const CurrentFileInfo info{"D:\\clips\\A001.mov", "D:\\clips\\A001.vantorix", 25.0, 10.0, 250, 1920, 1080, "1.0"};
    EXPECT_EQ(current_file_info_debug(info),
              "CurrentFileInfo {\n    file_path: \"D:\\\\clips\\\\A001.mov\",\n    project_path: Some(\n"
              "        \"D:\\\\clips\\\\A001.vantorix\",\n    ),\n    fps: 25.0,\n    duration_s: 10.0,\n"
              "    frame_count: 250,\n    width: 1920,\n    height: 1080,\n    pixel_aspect_ratio: \"1.0\",\n}");
    CurrentFileInfo none = info;
    none.project_path.reset();
    EXPECT_THAT(current_file_info_debug(none), ::testing::HasSubstr("    project_path: None,\n"));
}

// Gives each test an empty folder of its own. The process id in the name keeps test processes that
// run at the same time apart, and the test name separates the tests within one process.
class Folder : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("vx-plugin-" + std::to_string(platform::process_id()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id may have left. A folder that doesn't
        // exist is no error here.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload doesn't throw, so a file that can't be deleted yet doesn't turn
        // a passed test into a failed one.
        fs::remove_all(dir, ec);
    }
    // Replaces the file if it exists. Binary mode keeps "\n" and "\r\n" as given on Windows too,
    // and the temporary stream closes at the end of its statement, so the text is written before
    // the path is returned.
    std::string touch(const std::string& name, const std::string& text = "") {
        std::ofstream(dir / name, std::ios::binary) << text;
        return (dir / name).string();
    }
    fs::path dir;
};

using ProjectSearch = Folder;

TEST_F(ProjectSearch, ExactNameFirstThenASeparatedLongerName) {
    const std::string clip = (dir / "A001.mov").string();
    // The clip itself is never created in this test: the search works from its path and the
    // folder's other files.
    EXPECT_FALSE(find_project_for(clip));
    touch("A001.mov.bak");
    touch("A0010.vantorix");       // another clip's project: no separator after the stem
    touch("A001x.vantorix");
    EXPECT_FALSE(find_project_for(clip));
    touch("A001_graded.vantorix");
    touch("A001 - b.vantorix");
    // Sorted, whatever order the folder lists them in: " " (0x20) before "_".
    EXPECT_EQ(find_project_for(clip), (dir / "A001 - b.vantorix").string());
    // The exact name has to be tried before the sorted list. By sorting alone "A001 - b.vantorix"
    // would still win, because a space (0x20) comes before a dot (0x2E).
    touch("A001.vantorix");
    EXPECT_EQ(find_project_for(clip), (dir / "A001.vantorix").string());
    // A clip without an extension looks for its name with ".vantorix" first.
    EXPECT_EQ(find_project_for((dir / "A001").string()), (dir / "A001.vantorix").string());
    // A folder that doesn't exist gives an empty result, not an exception.
    EXPECT_FALSE(find_project_for((dir / "missing" / "A001.mov").string()));
}

// Real runs of the fake fuscript: what it is given, and what each output leads to.
class FakeFuscript : public Folder {
protected:
    // The base SetUp must come first, since the program is installed into the folder it creates
    // and the record is kept there too.
    void SetUp() override {
        Folder::SetUp();
        // The fake program by this system's absolute path: under Wine the build's path gets a drive.
        fuscript = platform::testing::install_fake_program(
            platform::testing::system_absolute_path(VANTORIX_FAKE_PROGRAM), dir, std::string(fuscript_name()));
        set("VX_FAKE_RECORD", platform::path_to_utf8(dir / "record"));
    }
    void set(const std::string& name, const std::string& value) { env.set(name, value); }
    // Sets what the fake prints from its next run on. The setting stays until the next call, so a
    // refresh run gets the same output as the query before it.
    void prints(const std::string& out, const std::string& err = "") {
        set("VX_FAKE_STDOUT_FILE", touch("out.txt", out));
        set("VX_FAKE_STDERR_FILE", touch("err.txt", err));
    }
    // Static, so that it can be passed as a plain function pointer. That leaves no object to store
    // into, hence the static list below.
    static void record_failure(std::string_view title, std::string_view text) {
        failures().push_back(std::string(title) + "|" + std::string(text));
    }
    // Shared by all tests in the process, so a test that checks the list clears it first.
    static std::vector<std::string>& failures() {
        static std::vector<std::string> seen;
        return seen;
    }
    // Returns the argument lists recorded so far, which may be fewer than expected once the wait
    // runs out. Callers therefore check the size before they index.
    std::vector<std::vector<std::string>> runs(std::size_t expected) {
        // The refresh runs on a thread of its own; a process start under Wine on a loaded machine
        // can take seconds, so wait up to 30 s (the loop ends as soon as the runs are there).
        for (int i = 0; i < 3000 && platform::testing::read_fake_runs(dir / "record").size() < expected; ++i)
            std::this_thread::sleep_for(10ms);
        return platform::testing::read_fake_runs(dir / "record");
    }
    std::string fuscript;
    platform::testing::ScopedEnvironment env;
    std::shared_ptr<QuerySlot> slot = std::make_shared<QuerySlot>();
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

// The query runs on the calling thread here, so the result can be checked as soon as the call
// returns. Only the refresh needs waiting for.
TEST_F(FakeFuscript, SixLinesAreStoredThenTheClipIsRefreshed) {
    const std::string clip = (dir / "A001.mov").string();
    // Must exist before the query: the program's output holds no project path, so the stored one
    // comes from the search beside the clip.
    touch("A001.vantorix");
    prints("25\n250\n00:00:10:00\n1.0\n1920x1080\n" + clip + "\n");
    log::CaptureSink capture;
    query_current_file(fuscript, slot, done, &record_failure);
    EXPECT_TRUE(done->load());
    ASSERT_TRUE(slot->value);
    EXPECT_EQ(slot->value->project_path, (dir / "A001.vantorix").string());
    EXPECT_EQ(slot->value->frame_count, 250u);
    const auto debug = capture.filter(log::Level::Debug, "vantorix_ofx::fuscript");
    ASSERT_EQ(debug.size(), 1u);
    EXPECT_THAT(debug[0].message, ::testing::StartsWith("CurrentFileInfo {\n"));
    const auto argv = runs(2);
    ASSERT_EQ(argv.size(), 2u);
    EXPECT_THAT(argv[0], ::testing::ElementsAre(fuscript, "-q", "-x", std::string(kQueryScript)));
    // The refresh passes the query script again, ahead of its own, in one command line.
    EXPECT_THAT(argv[1], ::testing::ElementsAre(fuscript, "-q", "-x", std::string(kQueryScript), "-x",
                                                std::string(kRefreshScript)));
}

TEST_F(FakeFuscript, FailuresShowTheMessageAndStoreNothing) {
    struct Case {
        const char* what;
        std::string out, err;
    };
    const Case cases[] = {{"extra lines", "25\n250\n00:00:10:00\n1.0\n1920x1080\n/a.mov\nmore\n", ""},
                          {"standard error", "25\n250\n00:00:10:00\n1.0\n1920x1080\n/a.mov\n", "Error: nil value"},
                          {"invalid UTF-8", "25\n250\n00:00:10:00\n1.0\n1920x1080\n/\xff\xfe.mov\n", ""},
                          {"nothing", "", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, the count of one message below would include those of earlier rows.
        failures().clear();
        prints(c.out, c.err);
        log::CaptureSink capture;
        query_current_file(fuscript, slot, done, &record_failure);
        EXPECT_FALSE(done->load());
        EXPECT_FALSE(slot->value);
        ASSERT_EQ(failures().size(), 1u);
        EXPECT_EQ(failures()[0], std::string(kQueryFailedTitle) + "|" + std::string(kQueryFailedText));
        const auto debug = capture.filter(log::Level::Debug, "vantorix_ofx::fuscript");
        // Both streams are logged on failure even when they are empty, as in the last row. The
        // sink is new for each row, so two is the count for this run alone.
        ASSERT_EQ(debug.size(), 2u);
        EXPECT_THAT(debug[0].message, ::testing::StartsWith("fuscript stdout: "));
        EXPECT_THAT(debug[1].message, ::testing::StartsWith("fuscript stderr: "));
    }
    EXPECT_EQ(runs(4).size(), 4u);  // no second run after a failure
}

TEST_F(FakeFuscript, AHangIsEndedByTheTimeoutWithoutAnyEffect) {
    // The output is valid, so nothing but the timeout can keep it from being stored.
    prints("25\n250\n00:00:10:00\n1.0\n1920x1080\n/a.mov\n");
    set("VX_FAKE_SLEEP_MS", "60000");
    failures().clear();
    const auto start = std::chrono::steady_clock::now();
    query_current_file(fuscript, slot, done, &record_failure, 300ms);
    // Far above the 300 ms timeout to allow for a slow machine, yet far below the fake's 60 s
    // sleep, so passing means the wait was cut short.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_FALSE(done->load());
    EXPECT_FALSE(slot->value);
    // Unlike a failed query, a timeout shows no message.
    EXPECT_TRUE(failures().empty());
}

TEST_F(FakeFuscript, TheQueryRunsOnItsOwnThread) {
    prints("25\n250\n00:00:10:00\n1.0\n1920x1080\n/a.mov\n");
    ASSERT_TRUE(start_resolve_query(fuscript, slot, done, &record_failure));
    // Waits up to 5 s (500 times 10 ms) for the flag, which is set once the result is stored.
    for (int i = 0; i < 500 && !done->load(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(done->load());
    // The value was written by another thread, so it is read under the slot's mutex. The check of
    // the flag above comes first because the next line dereferences the value.
    std::lock_guard lock(slot->mutex);
    EXPECT_EQ(slot->value->file_path, "/a.mov");
    EXPECT_FALSE(slot->value->project_path);
    runs(2);  // the refresh run has ended before the folder goes
}

}  // namespace
}  // namespace vantorix::plugin
