/*
 * Turns floating-point numbers into text and back. The writers deal with special values, sign and
 * zero first, then take the shortest round-trip digits and lay them out plainly or with an
 * exponent. Debug, display and JSON output share those steps and differ in when an exponent is
 * used, whether a whole number gets ".0", and how NaN and infinity appear. The parser checks the
 * grammar itself before handing the text to std::from_chars, and uses what it counted on the way
 * to settle results outside the type's range.
 */
#include "korvel/util/float_text.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

namespace korvel {
namespace {

// The shortest round-trip digits of a finite, non-zero magnitude: value = d.ddd x 10^exp10.
struct Digits {
    char buf[32];
    int len = 0;
    int exp10 = 0;
};

// Formats in scientific notation and takes the text apart: 1234.5 prints as 1.2345e+03, giving the
// digits 12345 and exp10 3.
template <typename F>
Digits shortest_digits(F magnitude) {
    char sci[64];
    auto [end, ec] = std::to_chars(sci, sci + sizeof sci, magnitude, std::chars_format::scientific);
    (void)ec;  // 64 bytes always suffice for one float
    Digits d;
    const char* p = sci;
    for (; p < end && *p != 'e'; ++p) {
        if (*p != '.') d.buf[d.len++] = *p;
    }
    // p now at 'e'; the exponent follows with its sign.
    int e = 0;
    // std::from_chars does not accept a leading '+', so that sign is stepped over; a '-' is left
    // for it to read.
    if (p < end) std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, e);
    d.exp10 = e;
    return d;
}

// Places the point by padding with zeros. Digits 123 with exp10 -3 give 0.00123, digits 12 with
// exp10 3 give 1200, and digits 125 with exp10 1 give 12.5. `force_fraction` matters just for
// whole numbers, where it turns 1200 into 1200.0.
void append_plain(std::string& out, const Digits& d, bool force_fraction) {
    const int point = d.exp10 + 1;  // digits before the point
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out.append(d.buf, static_cast<std::size_t>(d.len));
    } else if (point >= d.len) {
        out.append(d.buf, static_cast<std::size_t>(d.len));
        out.append(static_cast<std::size_t>(point - d.len), '0');
        if (force_fraction) out += ".0";
    } else {
        out.append(d.buf, static_cast<std::size_t>(point));
        out += '.';
        out.append(d.buf + point, static_cast<std::size_t>(d.len - point));
    }
}

// The exponent has no plus sign or padding, and a single digit gets no point: 1e16, 1.5e-7.
void append_exponent(std::string& out, const Digits& d) {
    out += d.buf[0];
    if (d.len > 1) {
        out += '.';
        out.append(d.buf + 1, static_cast<std::size_t>(d.len - 1));
    }
    out += 'e';
    fmt::format_to(std::back_inserter(out), "{}", d.exp10);
}

// Returns true when the value was NaN or infinite and has been written.
template <typename F>
bool append_special(std::string& out, F x) {
    // The sign of a NaN is dropped, as this runs before the callers look at the sign bit.
    if (std::isnan(x)) {
        out += "NaN";
        return true;
    }
    if (std::isinf(x)) {
        out += x < 0 ? "-inf" : "inf";
        return true;
    }
    return false;
}

template <typename F>
void append_debug_impl(std::string& out, F x) {
    if (append_special(out, x)) return;
    // signbit rather than x < 0, so that negative zero keeps its sign and prints as -0.0.
    if (std::signbit(x)) out += '-';
    const F a = std::fabs(x);
    // Zero must leave here: Digits is meant for non-zero values, and zero would also pass the a <
    // 1e-4 test below and get an exponent.
    if (a == F(0)) {
        out += "0.0";
        return;
    }
    const Digits d = shortest_digits(a);
    // 1e16 gets an exponent while 0.0001 stays plain. The bounds are rounded to F, so the float
    // nearest 0.0001 is plain as well.
    if (a >= F(1e16) || a < F(1e-4)) append_exponent(out, d);
    else append_plain(out, d, true);
}

// Uses no exponent whatever the size, so 1e300 is written as a 1 followed by 300 zeros.
template <typename F>
void append_display_impl(std::string& out, F x) {
    if (append_special(out, x)) return;
    if (std::signbit(x)) out += '-';
    const F a = std::fabs(x);
    if (a == F(0)) {
        out += '0';
        return;
    }
    append_plain(out, shortest_digits(a), false);
}

// Folds ASCII capitals in `a` alone, so `b` must be given in lower case.
bool ieq(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Accepts an optional sign, then inf, infinity or nan in any letter case, or a decimal number
// filling the whole text. Both "5." and ".5" pass; "." and "1e" do not.
template <typename F>
std::optional<F> parse_impl(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        // The sign is removed here because std::from_chars rejects '+'. A second sign fails the
        // scan below, which expects a digit or a point.
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (ieq(text, "inf") || ieq(text, "infinity")) {
        F inf = std::numeric_limits<F>::infinity();
        return negative ? -inf : inf;
    }
    if (ieq(text, "nan")) {
        F nan = std::numeric_limits<F>::quiet_NaN();
        return negative ? -nan : nan;
    }
    // digits [. digits] [e [sign] digits], at least one mantissa digit.
    std::size_t i = 0, n = text.size();
    std::size_t mantissa_digits = 0;
    long long leading = 0;  // digits before the point, after leading zeros
    bool seen_nonzero = false;
    long long zeros_after_point = 0;
    while (i < n && is_digit(text[i])) {
        if (text[i] != '0') seen_nonzero = true;
        if (seen_nonzero) ++leading;
        ++i;
        ++mantissa_digits;
    }
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && is_digit(text[i])) {
            if (!seen_nonzero) {
                if (text[i] != '0') seen_nonzero = true;
                else ++zeros_after_point;
            }
            ++i;
            ++mantissa_digits;
        }
    }
    if (mantissa_digits == 0) return std::nullopt;
    long long exponent = 0;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < n && (text[i] == '+' || text[i] == '-')) {
            exp_negative = text[i] == '-';
            ++i;
        }
        if (i >= n || !is_digit(text[i])) return std::nullopt;
        while (i < n && is_digit(text[i])) {
            // Stops growing once past a billion, so a long run of exponent digits cannot overflow;
            // the remaining digits are still consumed.
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
            ++i;
        }
        if (exp_negative) exponent = -exponent;
    }
    if (i != n) return std::nullopt;

    F value{};
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + n, value, std::chars_format::general);
    // std::from_chars reports overflow and underflow with the same code and leaves `value` unset,
    // so the counts decide. For 1e400 the magnitude is 1 + 400, giving infinity; for 0.001e-400 it
    // is -2 - 400, giving zero.
    if (ec == std::errc::result_out_of_range) {
        // Beyond the range: the sign of the decimal magnitude decides between infinity and zero.
        const long long magnitude = seen_nonzero ? (leading > 0 ? leading : -zeros_after_point) + exponent : -1;
        value = magnitude > 0 ? std::numeric_limits<F>::infinity() : F(0);
    } else if (ec != std::errc() || ptr != text.data() + n) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

}  // namespace

void append_f64_debug(std::string& out, double x) { append_debug_impl(out, x); }
void append_f32_debug(std::string& out, float x) { append_debug_impl(out, x); }
void append_f64_display(std::string& out, double x) { append_display_impl(out, x); }
void append_f32_display(std::string& out, float x) { append_display_impl(out, x); }

// JSON has no NaN or infinity, so both become null.
void append_f64_json(std::string& out, double x) {
    if (!std::isfinite(x)) {
        out += "null";
        return;
    }
    if (std::signbit(x)) out += '-';
    const double a = std::fabs(x);
    if (a == 0.0) {
        out += "0.0";
        return;
    }
    const Digits d = shortest_digits(a);
    const int point = d.exp10 + 1;
    // Plain from 1e-5 up to but not including 1e16, so 0.00001 stays plain here while the debug
    // form writes 1e-5.
    if (point > -5 && point <= 16) append_plain(out, d, true);
    else append_exponent(out, d);
}

std::string format_f64_debug(double x) {
    std::string s;
    append_f64_debug(s, x);
    return s;
}
std::string format_f32_debug(float x) {
    std::string s;
    append_f32_debug(s, x);
    return s;
}
std::string format_f64_display(double x) {
    std::string s;
    append_f64_display(s, x);
    return s;
}
std::string format_f32_display(float x) {
    std::string s;
    append_f32_display(s, x);
    return s;
}
std::string format_f64_json(double x) {
    std::string s;
    append_f64_json(s, x);
    return s;
}

// Handles NaN and infinity first so that their spelling matches the other writers. A negative
// `decimals` counts as 0, and 2.5 with two decimals gives 2.50.
std::string format_fixed(double x, int decimals) {
    std::string s;
    if (append_special(s, x)) return s;
    if (decimals < 0) decimals = 0;
    return fmt::format("{:.{}f}", x, decimals);
}

std::optional<double> parse_f64(std::string_view text) { return parse_impl<double>(text); }
std::optional<float> parse_f32(std::string_view text) { return parse_impl<float>(text); }

}  // namespace korvel
