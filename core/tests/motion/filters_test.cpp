// The biquad low-pass against scipy.signal: the cookbook section with Q = 1/sqrt(2) is the
// second-order Butterworth, and the forward-backward pass equals lfilter forward, then lfilter on
// the reversed output.

#include <vantorix/core/motion/filters.hpp>
#include <vantorix/platform/system.hpp>

#include "../cbor/python_oracle.hpp"

#include <vantorix/testing/oracle.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vantorix::core {
namespace {

// Compares the low-pass design and its forward-backward pass with SciPy run in a Python
// subprocess. test_signal feeds the filter a slow sine, a fast sine and seeded noise in [-0.5,
// 0.5), so the input repeats on each run. One test passes input and result to the script through a
// temporary file, another compares coefficients, and the Nyquist test needs no Python and stays
// outside the oracle guard.
std::vector<double> test_signal(std::size_t n) {
    std::vector<double> x(n);
    std::uint64_t s = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        const double noise = static_cast<double>(s >> 11) / 9007199254740992.0 - 0.5;
        x[i] = std::sin(0.01 * static_cast<double>(i)) * 3.0 + 0.7 * std::sin(0.9 * static_cast<double>(i)) + noise;
    }
    return x;
}

#if VANTORIX_ORACLE_TESTS
TEST(Biquad, ForwardBackwardMatchesScipyLfilter) {
    VX_REQUIRE_ORACLE(test::python_has("numpy scipy"), "python3 with numpy and scipy");
    struct Case {
        double f0, fs;
    };
    // As fractions of the Nyquist rate the cutoffs are 0.02, 0.98 and 0.005, which puts both ends
    // of the design range under test.
    for (const Case c : {Case{10.0, 1000.0}, Case{49.0, 100.0}, Case{0.5, 200.0}}) {
        const auto x = test_signal(10000);
        auto ours = lowpass_forward_backward(x, c.f0, c.fs);
        ASSERT_TRUE(ours);
        const auto path = std::filesystem::temp_directory_path() / ("vx_biquad_" + std::to_string(vantorix::platform::process_id()));
        {
            // The inner scope closes and flushes the file before Python opens it.
            std::ofstream out(path);
            // Seventeen significant digits carry a double through text unchanged; fewer would
            // swamp the 1e-12 limit.
            out.precision(17);
            for (std::size_t i = 0; i < x.size(); ++i) out << x[i] << ' ' << (*ours)[i] << '\n';
        }
        const std::string script = R"PY(
import sys, numpy as np
from scipy import signal
d = np.loadtxt(sys.argv[1])
f0, fs = float(sys.argv[2]), float(sys.argv[3])
b, a = signal.butter(2, f0 / (fs / 2))
y = signal.lfilter(b, a, d[:, 0])
y = signal.lfilter(b, a, y[::-1])[::-1]
print("%.3e" % np.max(np.abs(y - d[:, 1])))
)PY";
        std::ostringstream args;
        args.precision(17);
        args << path.string() << ' ' << c.f0 << ' ' << c.fs;
        auto out = test::run_python(script, args.str());
        // Removed ahead of the assertion, so a failed script leaves no file behind.
        std::filesystem::remove(path);
        ASSERT_TRUE(out);
        EXPECT_LT(std::stod(*out), 1e-12) << "f0 " << c.f0 << " fs " << c.fs;
    }
}

TEST(Biquad, CoefficientsMatchScipyButter) {
    VX_REQUIRE_ORACLE(test::python_has("numpy scipy"), "python3 with numpy and scipy");
    auto q = lowpass_biquad(12.5, 240.0);
    ASSERT_TRUE(q);
    // SciPy takes the cutoff relative to Nyquist, 240 / 2 = 120, and a[0] is 1, so it is not
    // printed.
    auto out = test::run_python(R"PY(
from scipy import signal
b, a = signal.butter(2, 12.5 / 120.0)
print(" ".join("%.17g" % v for v in list(b) + list(a[1:])))
)PY");
    ASSERT_TRUE(out);
    std::istringstream in(*out);
    double b0, b1, b2, a1, a2;
    in >> b0 >> b1 >> b2 >> a1 >> a2;
    EXPECT_NEAR(q->b0, b0, 1e-15);
    EXPECT_NEAR(q->b1, b1, 1e-15);
    EXPECT_NEAR(q->b2, b2, 1e-15);
    EXPECT_NEAR(q->a1, a1, 1e-15);
    EXPECT_NEAR(q->a2, a2, 1e-15);
}
#endif  // VANTORIX_ORACLE_TESTS

TEST(Biquad, DesignFailsBelowNyquist) {
    // Twice the cutoff is 200, so 199.9 is refused while exactly 200 is still accepted.
    auto q = lowpass_biquad(100.0, 199.9);
    ASSERT_FALSE(q);
    EXPECT_EQ(filter_design_error_name(q.error()), "OutsideNyquist");
    EXPECT_TRUE(lowpass_biquad(100.0, 200.0));
}

}  // namespace
}  // namespace vantorix::core
