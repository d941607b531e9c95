/*
 * Designs a second-order low-pass section and runs it over a signal forward and then backward, so
 * the delay of the first pass is cancelled by the second.
 */
#include <vantorix/core/motion/filters.hpp>

#include <cmath>
#include <numbers>

namespace vantorix::core {

std::string_view filter_design_error_name(FilterDesignError e) {
    switch (e) {
        case FilterDesignError::OutsideNyquist: return "OutsideNyquist";
    }
    return "Unknown";
}

std::expected<Biquad, FilterDesignError> lowpass_biquad(double f0, double fs) {
    // A cutoff of exactly half the sample rate still passes; 600 Hz at 1000 Hz is refused.
    if (fs < 2.0 * f0) return std::unexpected(FilterDesignError::OutsideNyquist);
    const double omega = 2.0 * std::numbers::pi * f0 / fs;
    const double c = std::cos(omega);
    const double alpha = std::sin(omega) / 1.4142135623730951;
    const double a0 = 1.0 + alpha;
    Biquad q;
    q.b0 = (1.0 - c) / 2.0 / a0;
    q.b1 = (1.0 - c) / a0;
    q.b2 = q.b0;
    q.a1 = -2.0 * c / a0;
    q.a2 = (1.0 - alpha) / a0;
    return q;
}

std::expected<std::vector<double>, FilterDesignError> lowpass_forward_backward(std::span<const double> x, double f0,
                                                                               double fs) {
    auto forward = lowpass_biquad(f0, fs);
    if (!forward) return std::unexpected(forward.error());
    // Copied before the first pass runs, so the backward pass starts with no memory of the forward
    // one.
    Biquad backward = *forward;
    std::vector<double> y(x.begin(), x.end());
    for (double& v : y) v = forward->run(v);
    for (auto it = y.rbegin(); it != y.rend(); ++it) *it = backward.run(*it);
    return y;
}

}  // namespace vantorix::core
