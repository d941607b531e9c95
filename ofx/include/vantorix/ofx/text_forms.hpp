#pragma once
// The text forms of the binding's traces; the test host's event log quotes names by them too.

#include <string>
#include <string_view>

namespace vantorix::ofx {

// Shortest round-trip form with a fractional part; exponent form at >= 1e16 or < 1e-4 (not 0).
std::string format_double(double value);
// Quoted, with bytes outside printable ASCII as \xNN and quote and backslash escaped.
std::string quote_c_string(std::string_view bytes);
// Quoted, with quotes, backslashes and control characters escaped.
std::string quote_text(std::string_view text);
// "0x" and lowercase hex digits.
std::string format_pointer(const void* address);

}  // namespace vantorix::ofx
