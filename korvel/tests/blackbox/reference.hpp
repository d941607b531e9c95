#pragma once
// Shared helpers of the blackbox tests: the recordings and their reference decodes.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace korvel::blackbox::testing {

inline std::string data_path(const std::string& name) {
    return std::string(VANTORIX_TEST_DATA_DIR) + "/blackbox/" + name;
}

// The file's bytes; empty when missing (a test then fails or, outside CI, skips).
inline std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

#define VX_REQUIRE_FILE(bytes, path)                                              \
    do {                                                                          \
        if ((bytes).empty()) {                                                    \
            if (std::getenv("CI")) FAIL() << "missing test recording " << (path); \
            GTEST_SKIP() << "missing test recording " << (path);                  \
        }                                                                         \
    } while (0)

inline std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    std::istringstream in(s);
    while (std::getline(in, cur, sep)) out.push_back(cur);
    if (!s.empty() && s.back() == sep) out.emplace_back();
    return out;
}

// The columns the reference decodes hold, in their order after the log number.
inline const std::vector<std::string> kReferenceFields = {
    "loopIteration", "time",         "gyroADC[0]",   "gyroADC[1]", "gyroADC[2]", "accSmooth[0]",
    "accSmooth[1]",  "accSmooth[2]", "motor[0]",     "motor[1]",   "motor[2]",   "motor[3]"};

// Rows of a `*.decoded.csv`, grouped per log: each row the values of `kReferenceFields`.
inline std::vector<std::vector<std::vector<std::int64_t>>> read_reference(const std::string& path) {
    std::vector<std::vector<std::vector<std::int64_t>>> logs;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);  // column names
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const auto cells = split(line, ',');
        const auto log = static_cast<std::size_t>(std::stoul(cells.at(0)));
        if (logs.size() <= log) logs.resize(log + 1);
        std::vector<std::int64_t> row;
        for (std::size_t i = 1; i < cells.size(); ++i) row.push_back(std::stoll(cells[i]));
        logs[log].push_back(std::move(row));
    }
    return logs;
}

}  // namespace korvel::blackbox::testing
