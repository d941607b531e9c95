/*
 * Gives callers the coefficient table as a read-only reference, not a copy.
 */
#include "coefficients.hpp"

namespace vantorix::core::cpu_undistort {

const std::array<float, kCoefficientCount>& coefficient_block() { return kCoefficients; }

}  // namespace vantorix::core::cpu_undistort
