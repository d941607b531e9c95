#pragma once
// Text forms of floating-point numbers, all with the shortest digits that read back to the same
// value (f32 values get the digits of an f32, not of its widened double).
//
//   debug:   always a fraction or an exponent: 1.0, 0.25, -3.5; exponent form when the magnitude is
//            1e16 or more, or below 1e-4 and not zero: 1e16, 1.5e-7; NaN, inf, -inf; -0.0.
//   display: never an exponent, no fraction for whole numbers: 1, 0.25, 100000000000000000000,
//            0.0000001; NaN, inf, -inf; -0.
//   json:    plain from 1e-5 up to below 1e16 with ".0" for whole numbers, else exponent form
//            (1e16, 1.25e-7, no '+'); a non-finite value gives null.
//
// The accepted float text: an optional sign, then digits with an optional point and fraction (at
// least one digit in all) and an optional exponent (e or E, optional sign, digits), or one of
// "inf", "infinity", "nan" in any letter case. Nothing else: no blanks, no hex, no "nan(...)".
// Overflow gives an infinity, underflow a zero, as the nearest-rounding rule says.

#include <optional>
#include <string>
#include <string_view>

namespace korvel {

std::string format_f64_debug(double x);
std::string format_f32_debug(float x);
std::string format_f64_display(double x);
std::string format_f32_display(float x);
std::string format_f64_json(double x);

// Appending forms, for building longer texts without temporaries.
void append_f64_debug(std::string& out, double x);
void append_f32_debug(std::string& out, float x);
void append_f64_display(std::string& out, double x);
void append_f32_display(std::string& out, float x);
void append_f64_json(std::string& out, double x);

// Fixed-point with exactly `decimals` digits after the point, rounded to nearest (ties to even on
// the exact binary value, as printf does). NaN and infinities as in the debug form.
std::string format_fixed(double x, int decimals);

std::optional<double> parse_f64(std::string_view text);
std::optional<float> parse_f32(std::string_view text);

}  // namespace korvel
