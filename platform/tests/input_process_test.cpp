// A child fed through its standard input, with real system programs on the other end: every byte
// arrives, a child that stops reading gives an error and not a SIGPIPE, a child that never reads
// is ended by the timeout, and one that writes much while we feed it does not stall.

#include "vantorix/platform/process.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace vantorix::platform {
namespace {

using namespace std::chrono_literals;

#if defined(_WIN32)

TEST(InputProcess, WindowsBuildSaysItIsMissing) {
    auto child = InputProcess::start("C:\\Windows\\System32\\sort.exe", {});
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().kind, ProcessErrorKind::Unsupported);
}

#else

std::string program(const char* name) {
    auto path = find_on_search_path(name);
    EXPECT_TRUE(path) << name << " is not installed";
    return path.value_or("/nonexistent");
}

std::vector<std::byte> pattern(std::size_t size) {
    std::vector<std::byte> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = std::byte(i * 131 % 251);
    return bytes;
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

TEST(InputProcess, RelativeProgramsAreRefused) {
    auto child = InputProcess::start("cat", {});
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().kind, ProcessErrorKind::NotAbsolute);
}

#endif

}  // namespace
}  // namespace vantorix::platform
