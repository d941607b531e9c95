#pragma once
// The Node oracle of the project tests: scripts run with the build's npm packages (node-base91)
// on their search path.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace vantorix::core::project {

inline std::filesystem::path node_modules() { return std::filesystem::path(VANTORIX_BINARY_DIR) / "node_oracles" / "node_modules"; }

inline bool have_base91_oracle() {
    return std::filesystem::exists(node_modules() / "node-base91") && std::system("node --version >/dev/null 2>&1") == 0;
}

#define REQUIRE_ORACLE(available, what)                                   \
    if (!(available)) {                                                   \
        if (std::getenv("CI")) FAIL() << what << " is not available";    \
        GTEST_SKIP() << what << " not available";                         \
    }

inline std::string temp_file(const std::string& stem) {
    return (std::filesystem::temp_directory_path() / (stem + std::to_string(::getpid()))).string();
}

// Runs a Node script with node_modules of the build on its search path; its standard output.
inline std::optional<std::string> run_node(const std::string& script, const std::string& args) {
    const std::string js = temp_file("vx_b91_") + ".js";
    std::ofstream(js) << script;
    const std::string cmd = "NODE_PATH=" + node_modules().string() + " node " + js + " " + args;
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[65536];
    for (std::size_t n; p && (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int rc = p ? ::pclose(p) : -1;
    std::filesystem::remove(js);
    if (rc != 0) return std::nullopt;
    return out;
}

// Decodes the basE91 text in the file `text_path` with the npm codec into the file `bytes_path`.
inline bool node_base91_decode(const std::string& text_path, const std::string& bytes_path) {
    return run_node("const b=require('node-base91');const fs=require('fs');"
                    "fs.writeFileSync(process.argv[3], b.decode(fs.readFileSync(process.argv[2],'latin1')));",
                    text_path + " " + bytes_path)
        .has_value();
}

}  // namespace vantorix::core::project
