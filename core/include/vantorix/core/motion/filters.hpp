#pragma once
// The biquad low-pass of the gyro source (audio-EQ cookbook, Q = 1/sqrt(2), i.e. a second-order
// Butterworth) and its zero-phase use: one pass forward, a fresh section backward.

#include <expected>
#include <span>
#include <string_view>
#include <vector>

namespace vantorix::core {

enum class FilterDesignError : unsigned char { OutsideNyquist };
// "OutsideNyquist".
std::string_view filter_design_error_name(FilterDesignError e);

// One section in direct form II transposed; the state starts at rest.
struct Biquad {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double s1 = 0.0, s2 = 0.0;

    double run(double x) {
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }
    void reset() { s1 = s2 = 0.0; }
};

// A low-pass section for cut-off f0 at sample rate fs (callers guarantee both > 0); fails with
// OutsideNyquist when fs < 2 * f0.
std::expected<Biquad, FilterDesignError> lowpass_biquad(double f0, double fs);

// The zero-phase low-pass of one signal: forward through one section, then backward through a
// fresh one.
std::expected<std::vector<double>, FilterDesignError> lowpass_forward_backward(std::span<const double> x, double f0,
                                                                               double fs);

}  // namespace vantorix::core
