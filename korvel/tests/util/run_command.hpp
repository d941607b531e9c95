#pragma once
// Runs a fixed shell command (an oracle such as python3) and returns what it printed on stdout;
// empty when it could not be started. Commands are built from test-made paths only.

#include <cstdio>
#include <string>

namespace korvel::testing {

inline std::string run_command(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

}  // namespace korvel::testing
