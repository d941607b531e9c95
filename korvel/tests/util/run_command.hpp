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

// The Python interpreter that has the distribution's packages (numpy, pandas): the system one
// when it exists, since a user-installed python3 earlier on PATH may lack them.
inline std::string python() {
    if (FILE* f = std::fopen("/usr/bin/python3", "rb")) {
        std::fclose(f);
        return "/usr/bin/python3";
    }
    return "python3";
}

}  // namespace korvel::testing
