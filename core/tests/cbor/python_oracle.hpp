#pragma once
// Runs a script under the system Python (the one with numpy, scipy and cbor2) as an independent
// oracle. Tests skip when it is missing. Only builds that run outside programs have it (see
// VANTORIX_ORACLE_TESTS); the hex helpers are everywhere.

#include <vantorix/platform/system.hpp>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace vantorix::test {

#if VANTORIX_ORACLE_TESTS
inline constexpr const char* kSystemPython = "/usr/bin/python3";

// True when the system Python can import every module in `modules` (space separated).
inline bool python_has(const std::string& modules) {
    if (!std::filesystem::exists(kSystemPython)) return false;
    std::string imports;
    for (std::size_t s = 0, e; s < modules.size(); s = e + 1) {
        e = modules.find(' ', s);
        if (e == std::string::npos) e = modules.size();
        imports += "import " + modules.substr(s, e - s) + ";";
    }
    const std::string cmd = std::string(kSystemPython) + " -c \"" + imports + "\" 2>/dev/null";
    return std::system(cmd.c_str()) == 0;
}

// Writes `script` to a temporary file, runs it with `args`, returns its standard output (none when
// it exits non-zero).
inline std::optional<std::string> run_python(const std::string& script, const std::string& args = {}) {
    const auto dir = std::filesystem::temp_directory_path();
    const auto path = dir / ("vx_oracle_" + std::to_string(vantorix::platform::process_id()) + "_" +
                             std::to_string(reinterpret_cast<std::uintptr_t>(&script)) + ".py");
    {
        std::ofstream out(path);
        out << script;
    }
    const std::string cmd = std::string(kSystemPython) + " " + path.string() + " " + args;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return std::nullopt;
    std::string output;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) output.append(buf.data(), n);
    const int rc = ::pclose(p);
    std::filesystem::remove(path);
    if (rc != 0) return std::nullopt;
    return output;
}
#endif  // VANTORIX_ORACLE_TESTS

inline std::string to_hex(const std::vector<std::uint8_t>& bytes) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (auto b : bytes) {
        s += d[b >> 4];
        s += d[b & 15];
    }
    return s;
}

inline std::vector<std::uint8_t> from_hex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace vantorix::test
