#pragma once
// Tools nobody here wrote, for checking the Sony reader: ExifTool, ffprobe and ffmpeg. Under CI a
// missing tool fails the test instead of skipping it.

#include "../util/run_command.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace korvel::sony::testing {

inline bool have_tool(const std::string& name) {
    return !korvel::testing::run_command("command -v " + name + " 2>/dev/null").empty();
}

// Skips (or, with CI set, fails) the calling test when the tool is missing.
#define SONY_REQUIRE_TOOL(name)                                                   \
    do {                                                                          \
        if (!::korvel::sony::testing::have_tool(name)) {                          \
            if (std::getenv("CI")) FAIL() << name << " is missing";               \
            GTEST_SKIP() << name << " is missing";                                \
        }                                                                         \
    } while (0)

inline std::string run(const std::string& command) { return korvel::testing::run_command(command); }

}  // namespace korvel::sony::testing
