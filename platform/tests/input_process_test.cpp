// A child fed through its standard input, with the fake program (on Windows under Wine) and the
// system's own programs on the other end: every byte arrives, a child that stops reading gives an
// error and not a SIGPIPE or a hang, a child that never reads is ended by the timeout, and one
// that writes much while we feed it does not stall.

#include "vantorix/platform/process.hpp"
#include "vantorix/platform/system.hpp"
#include "vantorix/platform/testing/fixtures.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace vantorix::platform {
namespace {

using namespace std::chrono_literals;

std::vector<std::byte> pattern(std::size_t size) {
    std::vector<std::byte> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = std::byte(i * 131 % 251);
    return bytes;
}

// ---- With the fake program, on every system (under Wine on Windows) ----

// The fake program by this system's absolute path: under Wine the build's POSIX path gets a drive.
const std::string& fake() {
    static const std::string path = testing::system_absolute_path(VANTORIX_FAKE_PROGRAM);
    return path;
}

// What the fake program prints for the bytes it read: their count and FNV-1a hash.
std::string digest(std::span<const std::byte> bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const std::byte b : bytes) hash = (hash ^ std::to_integer<std::uint64_t>(b)) * 0x100000001b3ULL;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return std::to_string(bytes.size()) + " " + hex + "\n";
}

// The environment the fake program reads, undone afterwards.
class FedChild : public ::testing::Test {
protected:
    testing::ScopedEnvironment env;
};

TEST_F(FedChild, EveryByteArrivesInOrder) {
    // Pieces of odd sizes, one far past what a pipe holds; and no input at all.
    env.set("VX_FAKE_STDIN", "hash");
    env.set("VX_FAKE_EXIT", "3");
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{5'000'003}}) {
        SCOPED_TRACE(size);
        auto child = InputProcess::start(fake(), {}, {.timeout = 60s});
        ASSERT_TRUE(child) << child.error().message;
        const auto bytes = pattern(size);
        for (std::size_t at = 0; at < bytes.size(); at += 70'001)
            ASSERT_TRUE(child->write(std::span(bytes).subspan(at, std::min<std::size_t>(70'001, bytes.size() - at))));
        ASSERT_TRUE(child->write(std::span(bytes).first(0)));
        auto done = child->finish();
        ASSERT_TRUE(done) << done.error().message;
        EXPECT_EQ(done->exit_code, 3);
        EXPECT_EQ(done->standard_output, digest(bytes));
        EXPECT_FALSE(done->truncated);
        // Only once.
        auto again = child->finish();
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().kind, ProcessErrorKind::Io);
        EXPECT_FALSE(child->write(std::span(bytes).first(std::min<std::size_t>(1, size))));
    }
}

TEST_F(FedChild, AChildThatEndsEarlyFailsTheWriteAtOnce) {
    // It reads 10 bytes and exits: the writes fail with Io long before the time limit, and what
    // it printed and its status still come back.
    env.set("VX_FAKE_STDIN", "hash");
    env.set("VX_FAKE_STDIN_LIMIT", "10");
    auto child = InputProcess::start(fake(), {}, {.timeout = 60s});
    ASSERT_TRUE(child) << child.error().message;
    const auto started = std::chrono::steady_clock::now();
    const auto bytes = pattern(1 << 20);
    ProcessResult<void> wrote;
    for (int i = 0; i < 64 && wrote; ++i) wrote = child->write(bytes);
    ASSERT_FALSE(wrote);
    EXPECT_EQ(wrote.error().kind, ProcessErrorKind::Io);
    EXPECT_THAT(wrote.error().message, ::testing::HasSubstr(fake()));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    auto done = child->finish();
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(done->exit_code, 0);
    EXPECT_EQ(done->standard_output, digest(std::span(bytes).first(10)));
}

TEST_F(FedChild, OutputIsDrainedWhileFeeding) {
    // Each child fills a pipe of its own before or while it reads: without draining, both sides
    // would wait on each other. The output limit keeps the first part and says it dropped some.
    const auto bytes = pattern(8 << 20);
    {
        SCOPED_TRACE("standard error flooded before reading");
        env.set("VX_FAKE_FLOOD", std::to_string(8 << 20));
        env.set("VX_FAKE_STDIN", "hash");
        auto child = InputProcess::start(fake(), {}, {.timeout = 60s, .output_limit = 1000});
        ASSERT_TRUE(child) << child.error().message;
        ASSERT_TRUE(child->write(bytes));
        auto done = child->finish();
        ASSERT_TRUE(done) << done.error().message;
        EXPECT_EQ(done->standard_error, std::string(1000, 'e'));
        EXPECT_EQ(done->standard_output, digest(bytes));
        EXPECT_TRUE(done->truncated);
    }
    {
        SCOPED_TRACE("every byte read echoed");
        env.set("VX_FAKE_FLOOD", std::nullopt);
        env.set("VX_FAKE_STDIN", "echo");
        auto child = InputProcess::start(fake(), {}, {.timeout = 60s, .output_limit = 1000});
        ASSERT_TRUE(child) << child.error().message;
        ASSERT_TRUE(child->write(bytes));
        auto done = child->finish();
        ASSERT_TRUE(done) << done.error().message;
        ASSERT_EQ(done->standard_output.size(), 1000u);
        EXPECT_TRUE(std::equal(done->standard_output.begin(), done->standard_output.end(), bytes.begin(),
                               [](char c, std::byte b) { return std::byte(c) == b; }));
        EXPECT_TRUE(done->truncated);
    }
}

TEST_F(FedChild, AChildThatNeverReadsIsEndedByTheTimeout) {
    env.set("VX_FAKE_SLEEP_MS", "30000");
    for (const bool finishing : {false, true}) {
        SCOPED_TRACE(finishing ? "in finish" : "in write");
        auto child = InputProcess::start(fake(), {}, {.timeout = 500ms});
        ASSERT_TRUE(child) << child.error().message;
        const auto started = std::chrono::steady_clock::now();
        ProcessError error;
        if (finishing) {
            auto done = child->finish();
            ASSERT_FALSE(done);
            error = done.error();
        } else {
            auto wrote = child->write(pattern(4 << 20));  // far more than a pipe holds
            ASSERT_FALSE(wrote);
            error = wrote.error();
        }
        EXPECT_EQ(error.kind, ProcessErrorKind::TimedOut);
        EXPECT_EQ(error.message, fake() + " did not finish within 500 ms");
        EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
        // It is gone: nothing more is asked of it.
        EXPECT_FALSE(child->finish());
        EXPECT_FALSE(child->write(pattern(1)));
    }
}

TEST_F(FedChild, DestroyingAnUnfinishedChildEndsIt) {
    // It would mark its end after a second and a half; killed, it never gets there.
    const auto scratch = std::filesystem::temp_directory_path() /
                         ("vx-input-process-" + std::to_string(process_id()) + "-destroyed");
    std::filesystem::remove_all(scratch);
    std::filesystem::create_directories(scratch);
    const auto record = scratch / "record";
    const auto done = scratch / "done";
    env.set("VX_FAKE_RECORD", path_to_utf8(record));
    env.set("VX_FAKE_DONE", path_to_utf8(done));
    env.set("VX_FAKE_SLEEP_MS", "1500");
    {
        auto child = InputProcess::start(fake(), {}, {.timeout = 60s});
        ASSERT_TRUE(child) << child.error().message;
        ASSERT_TRUE(child->write(pattern(100)));
        // Moved, it is still the one child, ended once.
        InputProcess moved = std::move(*child);
        for (int i = 0; i < 500 && !std::filesystem::exists(record); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(std::filesystem::exists(record)) << "the child never started";
    }
    std::this_thread::sleep_for(2500ms);
    EXPECT_FALSE(std::filesystem::exists(done));
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
}

TEST(InputProcess, ProgramsThatCannotStartAreRefused) {
    const std::string missing = testing::system_absolute_path(
        path_to_utf8(std::filesystem::temp_directory_path() / "vx-no-such-program" / "encoder.exe"));
    auto absent = InputProcess::start(missing, {});
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().kind, ProcessErrorKind::StartFailed);
    EXPECT_THAT(absent.error().message, ::testing::HasSubstr("cannot start " + missing));
    for (const char* relative : {"cat", "bin/cat", ""}) {
        auto child = InputProcess::start(relative, {});
        ASSERT_FALSE(child) << relative;
        EXPECT_EQ(child.error().kind, ProcessErrorKind::NotAbsolute) << relative;
    }
    const std::vector<std::string> nul{std::string("a\0b", 3)};
    EXPECT_FALSE(InputProcess::start(fake(), nul));
}

// ---- With the system's own programs ----

#if !defined(_WIN32)

std::string program(const char* name) {
    auto path = find_on_search_path(name);
    EXPECT_TRUE(path) << name << " is not installed";
    return path.value_or("/nonexistent");
}

TEST(InputProcess, EveryByteArrivesInOrder) {
    // sha256sum sees the bytes as written, in pieces of odd sizes; python's hashlib says what it
    // must print.
    const std::vector<std::string> args;
    auto child = InputProcess::start(program("sha256sum"), args, {.timeout = 30s});
    ASSERT_TRUE(child) << child.error().message;
    const auto bytes = pattern(5'000'003);
    for (std::size_t at = 0; at < bytes.size(); at += 70'001)
        ASSERT_TRUE(child->write(std::span(bytes).subspan(at, std::min<std::size_t>(70'001, bytes.size() - at))));
    auto done = child->finish();
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(done->exit_code, 0);

    const std::vector<std::string> py{"-c",
                                      "import hashlib;print(hashlib.sha256(bytes(i*131%251 for i in range(5000003)))"
                                      ".hexdigest()+'  -')"};
    auto expected = run_process(program("python3"), py, {.timeout = 60s});
    ASSERT_TRUE(expected && expected->exit_code == 0);
    EXPECT_EQ(done->standard_output, expected->standard_output);
    // Only once.
    EXPECT_FALSE(child->finish());
    EXPECT_FALSE(child->write(std::span(bytes).first(1)));
}

TEST(InputProcess, AChildThatStopsReadingGivesAnErrorNotASignal) {
    const std::vector<std::string> args{"-c", "10"};
    auto child = InputProcess::start(program("head"), args, {.timeout = 30s});
    ASSERT_TRUE(child);
    const auto bytes = pattern(1 << 20);
    ProcessResult<void> wrote;
    for (int i = 0; i < 64 && wrote; ++i) wrote = child->write(bytes);
    ASSERT_FALSE(wrote);  // we are still here: no SIGPIPE ended the test
    EXPECT_EQ(wrote.error().kind, ProcessErrorKind::Io);
    auto done = child->finish();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->exit_code, 0);
    EXPECT_EQ(done->standard_output.size(), 10u);
    // Nothing is left pending for the thread either.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_NE(sigismember(&pending, SIGPIPE), 1);
}

TEST(InputProcess, AChildThatNeverReadsIsEndedByTheTimeout) {
    const std::vector<std::string> args{"30"};
    auto child = InputProcess::start(program("sleep"), args, {.timeout = 300ms});
    ASSERT_TRUE(child);
    const auto started = std::chrono::steady_clock::now();
    const auto bytes = pattern(4 << 20);  // far more than a pipe holds
    auto wrote = child->write(bytes);
    ASSERT_FALSE(wrote);
    EXPECT_EQ(wrote.error().kind, ProcessErrorKind::TimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(InputProcess, OutputIsDrainedWhileFeeding) {
    // cat answers every byte with one, far past what a pipe holds: without draining, both sides
    // would wait on each other. The output limit keeps the first part and says it dropped some.
    const std::vector<std::string> args;
    auto child = InputProcess::start(program("cat"), args, {.timeout = 30s, .output_limit = 1000});
    ASSERT_TRUE(child);
    const auto bytes = pattern(8 << 20);
    ASSERT_TRUE(child->write(bytes));
    auto done = child->finish();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->standard_output.size(), 1000u);
    EXPECT_TRUE(done->truncated);
    EXPECT_EQ(std::byte(done->standard_output[999]), bytes[999]);
}

#endif

}  // namespace
}  // namespace vantorix::platform
