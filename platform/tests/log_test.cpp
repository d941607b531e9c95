/*
 * Checks the logging macros, the text form of a record and the thread numbers. Messages go through
 * a CaptureSink, whose lifetime sets what is logged: the level is Off without one and returns to
 * Off when it is destroyed. The line tests build a Record by hand and pass it straight to
 * format_line, so they need no sink.
 */
#include "vantorix/platform/log.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace vantorix::log;

namespace {

int g_formatted = 0;
struct CountsFormatting {};

}  // namespace

template <>
struct fmt::formatter<CountsFormatting> : fmt::formatter<std::string_view> {
    // Counts in a global because this method is const; parsing the "{}" is inherited from the
    // string_view formatter.
    auto format(CountsFormatting, fmt::format_context& ctx) const {
        ++g_formatted;
        return fmt::formatter<std::string_view>::format("x", ctx);
    }
};

TEST(Log, DisabledLevelsAreNotFormatted) {
    // The count below means nothing if a sink is already active, so stop here.
    ASSERT_EQ(max_level(), Level::Off);
    g_formatted = 0;
    VX_DEBUG("vantorix_core::gyro_source", "{}", CountsFormatting{});
    EXPECT_EQ(g_formatted, 0);
    {
        CaptureSink capture;
        VX_DEBUG("vantorix_core::gyro_source", "{}", CountsFormatting{});
        EXPECT_EQ(g_formatted, 1);
        ASSERT_EQ(capture.entries().size(), 1u);
        EXPECT_EQ(capture.entries()[0].target, "vantorix_core::gyro_source");
    }
    EXPECT_EQ(max_level(), Level::Off);
}

TEST(Log, LineForm) {
    using namespace std::chrono;
    const auto t = sys_days{year{2026} / 12 / 28} + hours{9} + minutes{41} + seconds{7};
    struct Case {
        Level level;
        std::string expected;
    } cases[] = {
        {Level::Error, "09:41:07 [ERROR] message\n"},
        {Level::Warn, "09:41:07 [WARN] message\n"},
        {Level::Info, "09:41:07 [INFO] message\n"},
        {Level::Debug, "09:41:07 [DEBUG] (3) vantorix_core::gpu::opencl: message\n"},
        {Level::Trace, "09:41:07 [TRACE] (3) vantorix_core::gpu::opencl: message\n"},
    };
    for (const auto& c : cases) {
        // The 3 is the thread number, expected as "(3)" with the target at Debug and Trace but
        // absent from Error to Info.
        const Record r{c.level, "vantorix_core::gpu::opencl", "message", t, 3};
        EXPECT_EQ(format_line(r), c.expected);
    }
}

TEST(Log, ControlBytesCannotForgeALine) {
    struct Case {
        std::string message, expected;
    } cases[] = {
        {"path /tmp/a\n12:00:00 [ERROR] forged", "00:00:00 [INFO] path /tmp/a\\n12:00:00 [ERROR] forged\n"},
        {std::string("nul\0byte", 8), "00:00:00 [INFO] nul\\x00byte\n"},
        {"cr\rand esc\x1b[31m del\x7f", "00:00:00 [INFO] cr\\rand esc\\x1b[31m del\\x7f\n"},
        {"tab\tstays, UTF-8 stays: \xc3\xa9", "00:00:00 [INFO] tab\tstays, UTF-8 stays: \xc3\xa9\n"},
    };
    for (const auto& c : cases) {
        // A default time point is the epoch, hence the 00:00:00 prefix.
        const Record r{Level::Info, "t", c.message, std::chrono::system_clock::time_point{}, 1};
        EXPECT_EQ(format_line(r), c.expected);
    }
}

TEST(Log, ThreadNumbersAreUniquePerThread) {
    const auto mine = thread_number();
    EXPECT_EQ(thread_number(), mine);
    std::uint64_t other = 0;
    // join() ends the thread before `other` is read; its initial 0 would fail the last check.
    std::thread([&] { other = thread_number(); }).join();
    EXPECT_NE(other, mine);
    EXPECT_GE(other, 1u);
}

TEST(Log, NestedCaptureTakesOverAndRestores) {
    CaptureSink outer;
    {
        CaptureSink inner;
        VX_WARN("t", "inner");
        EXPECT_TRUE(inner.contains("inner"));
    }
    VX_WARN("t", "outer");
    // The inner sink took its message without passing it on.
    EXPECT_FALSE(outer.contains("inner"));
    EXPECT_TRUE(outer.contains("outer"));
    EXPECT_EQ(outer.filter(Level::Warn, "t").size(), 1u);
}
