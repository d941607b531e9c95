#pragma once
// Outside programs the warp and lens tests compare against (clang's OpenCL front end, node with
// npm packages). Without one a test skips, except under CI, where a missing oracle fails.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace vantorix::test {

inline bool under_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0';
}

// Standard output of `command` (run by the shell) and whether it exited with 0.
struct CommandResult {
    std::string output;
    bool ok = false;
};
inline std::optional<CommandResult> run_command(const std::string& command) {
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return std::nullopt;
    CommandResult r;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
    r.ok = ::pclose(p) == 0;
    return r;
}

// A file under the temporary folder, removed when the object goes.
class TempFile {
public:
    TempFile(const std::string& name, const std::string& content)
        : path_(std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "_" + name)) {
        std::ofstream(path_, std::ios::binary) << content;
    }
    ~TempFile() { std::filesystem::remove(path_); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

inline bool have_program(const std::string& name) {
    auto r = run_command("command -v " + name + " >/dev/null");
    return r && r->ok;
}

// The npm WGSL parser (wgsl_reflect@1.6.0), installed by scripts/test under <build>/node_oracles.
inline std::string wgsl_reflect_module() {
    return std::string(VANTORIX_BINARY_DIR) + "/node_oracles/node_modules/wgsl_reflect/wgsl_reflect.module.js";
}

}  // namespace vantorix::test

// Skips the test when an oracle is missing, fails it under CI.
#define VX_REQUIRE_ORACLE(available, what)                                          \
    do {                                                                            \
        if (!(available)) {                                                         \
            if (::vantorix::test::under_ci()) FAIL() << "oracle missing: " << what; \
            GTEST_SKIP() << "oracle missing: " << what;                             \
        }                                                                           \
    } while (0)

#define VX_REQUIRE_WGSL_PARSER()                                                                         \
    VX_REQUIRE_ORACLE(std::filesystem::exists(::vantorix::test::wgsl_reflect_module()) &&              \
                          ::vantorix::test::have_program("node"),                                       \
                      "npm wgsl_reflect@1.6.0 under <build>/node_oracles")
#define VX_REQUIRE_OPENCL_FRONT_END() \
    VX_REQUIRE_ORACLE(::vantorix::test::have_program("clang-16"), "clang-16 (OpenCL C front end)")
