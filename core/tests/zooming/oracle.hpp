#pragma once
// The system Python (numpy, scipy) as an oracle of the zoom and frame tests, on top of the
// stabilization tests' oracle helpers (a missing oracle skips, or fails under CI).

#include "../cbor/python_oracle.hpp"
#include "../stabilization/oracle.hpp"

#include <sstream>
#include <string>
#include <vector>

#define VX_REQUIRE_PYTHON(modules) VX_REQUIRE_ORACLE(::vantorix::test::python_has(modules), "python3 with " modules)

namespace vantorix::test {

// Numbers as one line of text, in round-trip precision.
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
