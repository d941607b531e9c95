#pragma once
// Independent oracles (ExifTool, ffprobe, Python with numpy/scipy/cbor2, npm packages) are tools
// nobody here wrote. A test that lacks its oracle cannot check anything: on a developer's machine
// it skips and says what to install; under CI (the environment variable CI set) it fails, so a
// missing tool never counts as a pass.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace vantorix::testing {

inline bool under_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0';
}

// True when `program` is found on the PATH.
inline bool has_program(const std::string& program) {
    const std::string cmd = "command -v '" + program + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

}  // namespace vantorix::testing

// Use at the top of a test body (it returns from the test when the oracle is missing).
#define VX_REQUIRE_ORACLE(available, what)                                                      \
    do {                                                                                         \
        if (!(available)) {                                                                      \
            if (::vantorix::testing::under_ci()) {                                               \
                FAIL() << "oracle missing under CI: " << (what) << " (scripts/install-deps)";   \
            } else {                                                                             \
                GTEST_SKIP() << "oracle missing: " << (what) << " (scripts/install-deps installs it)"; \
            }                                                                                    \
        }                                                                                        \
    } while (0)
