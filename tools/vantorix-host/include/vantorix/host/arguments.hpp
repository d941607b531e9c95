#pragma once
// Numbers on the command lines of the test host and the demo tools: the whole argument is the
// number, with nothing before or after it.

#include <charconv>
#include <string_view>

namespace vantorix::host {

// True, with `out` set, when all of `text` is a decimal integer that fits; false otherwise.
inline bool parse_int(std::string_view text, int& out) {
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && ptr == text.data() + text.size();
}

// True, with `out` set, when all of `text` (not empty) is a number; false otherwise.
inline bool parse_double(std::string_view text, double& out) {
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && ptr == text.data() + text.size() && !text.empty();
}

}  // namespace vantorix::host
