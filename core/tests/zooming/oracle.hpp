#pragma once
// The system Python (numpy, scipy) as an oracle of the zoom tests. With CI set, a missing oracle
// fails the test instead of skipping it.

#include "../cbor/python_oracle.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace vantorix::test {

inline bool under_ci() {
    const char* ci = std::getenv("CI");
    return ci && *ci;
}

#define VX_REQUIRE_PYTHON(modules)                                                  \
    do {                                                                            \
        if (!::vantorix::test::python_has(modules)) {                               \
            if (::vantorix::test::under_ci()) FAIL() << "python3 with " modules " is required under CI"; \
            GTEST_SKIP() << "python3 with " modules " not available";               \
        }                                                                           \
    } while (0)

// Numbers as one line of text, shortest round-trip form.
inline std::string join_numbers(const std::vector<double>& values) {
    std::ostringstream out;
    out.precision(17);
    for (std::size_t i = 0; i < values.size(); ++i) out << (i ? " " : "") << values[i];
    return out.str();
}

inline std::vector<double> parse_numbers(const std::string& text) {
    std::istringstream in(text);
    std::vector<double> out;
    std::string tok;
    while (in >> tok) out.push_back(std::stod(tok));
    return out;
}

}  // namespace vantorix::test
