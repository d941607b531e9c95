// Dynamic zoom filtering: the moving minimum and Gaussian against scipy, the envelope's
// properties, the window arithmetic and the per-frame time constants.

#include <vantorix/core/zooming/zoom_dynamic.hpp>

#include "oracle.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

namespace vantorix::core {
namespace {

// The fixed seed makes a run repeatable. The base wave stays within 0.75 to 0.95, noise adds up to
// 0.03 either way, and a one-frame dip of 0.2 falls on frames 13, 110, 207 and so on, so a clip of
// 13 frames or fewer has no dip.
std::vector<double> bumpy_fovs(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> noise(-0.03, 0.03);
    std::vector<double> f(n);
    for (std::size_t i = 0; i < n; ++i)
        f[i] = 0.85 + 0.1 * std::sin(static_cast<double>(i) * 0.07) + noise(rng) - (i % 97 == 13 ? 0.2 : 0.0);
    return f;
}

// Timestamps are in milliseconds, while the keyframes set further down are in microseconds: at 30
// fps frame 3 is at 100 ms, which is 100000 on the keyframe scale.
std::vector<double> times_of(std::size_t n, double fps) {
    std::vector<double> t(n);
    for (std::size_t i = 0; i < n; ++i) t[i] = static_cast<double>(i) * 1000.0 / fps;
    return t;
}

#if VANTORIX_ORACLE_TESTS  // the Windows build runs no oracle
TEST(ZoomDynamic, MethodZeroIsMinimumFilterThenEdgePaddedGaussian) {
    VX_REQUIRE_PYTHON("numpy scipy");
    // Padding by H on both sides before the 'valid' convolution gives back exactly one value per
    // input frame: n + 2H - (2H + 1) + 1 = n.
    const char* script = R"(
import sys, numpy as np
from scipy.ndimage import minimum_filter1d
L = int(sys.argv[1])
f = np.array([float(v) for v in sys.stdin.read().split()])
H = L // 2
m = minimum_filter1d(f, size=L, mode='nearest')
k = np.arange(-H, H + 1, dtype=float)
sigma = L / 6.0
g = np.exp(-k * k / (2 * sigma * sigma)); g /= g.sum()
q = np.pad(m, H, mode='edge')
out = np.convolve(q, g[::-1], mode='valid')
print(' '.join(repr(float(v)) for v in out))
)";
    // The 7-frame case asks for 120 frames, is clamped to 14 and then made 15, so its window is
    // wider than the clip and the edge handling decides much of the result.
    struct Case {
        std::size_t n;
        double fps, window;
    } cases[] = {{300, 30.0, 4.0}, {50, 29.97, 1.0}, {7, 60.0, 2.0}, {400, 25.0, 0.3}};
    for (const auto& c : cases) {
        const auto f = bumpy_fovs(c.n, static_cast<unsigned>(c.n));
        // Setting the lowest bit makes the size odd, so that the window has a centre frame: 120
        // becomes 121, while 5 stays 5.
        const std::uint64_t size = zoom_window_length(c.fps, c.window, c.n) | 1;
        const auto ours = filter_fovs_dynamic(f, times_of(c.n, c.fps), c.fps, c.window, 0, KeyframeStore{}, 1.0, true);
        // The values go through a file: popen has only one direction.
        const test::TempFile values("zoom_values.txt", test::join_numbers(f));
        // The prefix points sys.stdin at the file named by the second argument, so the script body
        // reads the values as if they were piped in; the window size stays the first argument.
        const auto text = test::run_python("import sys\nsys.stdin = open(sys.argv[2])\n" + std::string(script),
                                           std::to_string(size) + " " + values.path());
        ASSERT_TRUE(text);
        const auto expected = test::parse_numbers(*text);
        // The lengths must agree before the loop below indexes both lists.
        ASSERT_EQ(expected.size(), ours.size());
        for (std::size_t i = 0; i < ours.size(); ++i) ASSERT_NEAR(ours[i], expected[i], 1e-12) << c.n << " frame " << i;
    }
}
#endif  // VANTORIX_ORACLE_TESTS

TEST(ZoomDynamic, WindowArithmetic) {
    struct Case {
        double fps, window;
        std::size_t frames;
        std::uint64_t length;
    } cases[] = {
        {30.0, 4.0, 1000, 120},  // L = 121, sigma = 121 / 6
        {30.0, 0.01, 1000, 0},   // shorter than a frame
        {1.0, 4.0, 1000, 4},     // size 5, half 2
        {1.0, 5.0, 1000, 5},     // size 5, half 2 as well
        {30.0, -1.0, 1000, 0},
        {30.0, std::numeric_limits<double>::quiet_NaN(), 1000, 0},
        {30.0, 1e30, 1000, 2000},  // clamped to 2 x frames: size 2001
        {30.0, 4.0, 10, 20},
    };
    for (const auto& c : cases) EXPECT_EQ(zoom_window_length(c.fps, c.window, c.frames), c.length) << c.fps << " " << c.window;
    // Offsets run from -size / 2 to size / 2 in integer division, so an even size gains one
    // weight: 4 gives -2 to 2, five weights.
    EXPECT_EQ(gaussian_kernel(121, 121 / 6.0).size(), 121u);
    EXPECT_EQ(gaussian_kernel(1, 1 / 6.0), std::vector<double>{1.0});
    EXPECT_EQ(gaussian_kernel(4, 1.0).size(), 5u);
    EXPECT_TRUE(gaussian_kernel(-3, 1.0).empty());  // offsets 1 .. -1
}

// The length is clamped to twice the 4 frames, 8, and made 9. Its half, 4, reaches the whole clip
// from every frame, so each minimum is 0.7 and the Gaussian only averages equal values.
TEST(ZoomDynamic, AnOverlongWindowGivesTheClipMinimumWithoutAHugeAllocation) {
    const std::vector<double> f{0.9, 0.7, 0.95, 0.8};
    const auto out = filter_fovs_dynamic(f, times_of(4, 30.0), 30.0, 1e300, 0, KeyframeStore{}, 1.0, true);
    ASSERT_EQ(out.size(), 4u);
    for (double v : out) EXPECT_NEAR(v, 0.7, 1e-15);
}

// 0.01 s at 30 fps is 0.3 of a frame, so the window length is 0 and method 0 must return its input
// bit for bit. Method 1 works with time constants instead of a frame count, so it has no such
// cut-off.
TEST(ZoomDynamic, ShortWindowLeavesMethodZeroUnchangedAndMethodOneStillSmooths) {
    const auto f = bumpy_fovs(100, 3);
    const auto t = times_of(100, 30.0);
    EXPECT_EQ(filter_fovs_dynamic(f, t, 30.0, 0.01, 0, KeyframeStore{}, 1.0, true), f);
    const auto m1 = filter_fovs_dynamic(f, t, 30.0, 0.01, 1, KeyframeStore{}, 1.0, true);
    EXPECT_NE(m1, f);
}

// The backward half of a pass spreads the drop to earlier frames and the forward half to later
// ones. Clamping to the input at each step is what keeps 0.5 exact at frame 120.
TEST(ZoomDynamic, EnvelopeNeverExceedsItsInputAndLeadsADrop) {
    auto f = std::vector<double>(200, 1.0);
    f[120] = 0.5;
    const auto t = times_of(200, 30.0);
    const auto out = filter_fovs_dynamic(f, t, 30.0, 1.0, 1, KeyframeStore{}, 1.0, false);
    ASSERT_EQ(out.size(), 200u);
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_LE(out[i], f[i]) << i;
    EXPECT_DOUBLE_EQ(out[120], 0.5);
    EXPECT_LT(out[110], 0.9);  // zooms in ahead of the drop
    EXPECT_LT(out[130], 0.9);  // and recovers gradually
    EXPECT_LT(out[60], out[10]);
    EXPECT_LT(out[110], out[60]);
    // Constant input passes both methods unchanged up to rounding; one frame too.
    const std::vector<double> flat(50, 0.8);
    for (int method : {0, 1})
        for (double v : filter_fovs_dynamic(flat, times_of(50, 30.0), 30.0, 2.0, method, KeyframeStore{}, 1.0, true))
            EXPECT_NEAR(v, 0.8, 1e-12);
    for (int method : {0, 1})
        EXPECT_NEAR(filter_fovs_dynamic(std::vector<double>{0.6}, std::vector<double>{0.0}, 30.0, 2.0, method, KeyframeStore{}, 1.0, true)[0], 0.6, 1e-15);
}

TEST(ZoomDynamic, EnvelopeMatchesAHandComputation) {
    // With these numbers a is about 0.181 and b about 0.393. The first pass turns 1, 0.5, 1 into
    // about 0.591, 0.5, 0.591: each neighbour is 0.819 * 0.5 + 0.181.
    const std::vector<double> f{1.0, 0.5, 1.0};
    const double fps = 10.0, w = 0.5;
    const double a = 1.0 - std::exp((-1.0 / fps) / w);
    const double b = 1.0 - std::exp((-1.0 / fps) / 0.2);
    auto pass = [](std::vector<double> v, double k) {
        std::vector<double> back(v.size());
        double s = v.back();
        // The decrement sits in the condition so that the unsigned index visits 0 and then stops
        // without wrapping.
        for (std::size_t i = v.size(); i-- > 0;) back[i] = s = std::min((1 - k) * s + v[i] * k, v[i]);
        s = back[0];
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = s = std::min(s * (1 - k) + back[i] * k, back[i]);
        return v;
    };
    // The window's time constant goes first and the fixed 0.2 s one second; the clamping makes the
    // passes non-linear, so keep this order.
    const auto expected = pass(pass(f, a), b);
    const auto out = filter_fovs_dynamic(f, times_of(3, fps), fps, w, 1, KeyframeStore{}, 1.0, false);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(out[i], expected[i]);
}

TEST(ZoomDynamic, PerFrameTimeConstantsChangeOnlyTheEnvelope) {
    const auto f = bumpy_fovs(150, 9);
    const auto t = times_of(150, 30.0);
    KeyframeStore keyed;
    keyed.set(KeyframeKind::ZoomingSpeed, 0, 0.5);
    // The second key is at 5 s, just past the last frame at about 4967 ms, so the two keys span
    // the whole clip.
    keyed.set(KeyframeKind::ZoomingSpeed, 5000000, 3.0);
    for (int method : {0, 1}) {
        const auto plain = filter_fovs_dynamic(f, t, 30.0, 2.0, method, KeyframeStore{}, 1.0, true);
        const auto with = filter_fovs_dynamic(f, t, 30.0, 2.0, method, keyed, 1.0, true);
        if (method == 0)
            EXPECT_EQ(plain, with);
        else
            EXPECT_NE(plain, with);
    }
    // Video speed 2 without keyframes doubles the envelope's time constant.
    const auto doubled = filter_fovs_dynamic(f, t, 30.0, 1.0, 1, KeyframeStore{}, 2.0, true);
    const auto twice = filter_fovs_dynamic(f, t, 30.0, 2.0, 1, KeyframeStore{}, 1.0, true);
    for (std::size_t i = 0; i < f.size(); ++i) EXPECT_DOUBLE_EQ(doubled[i], twice[i]);
    // The last argument decides whether the video speed counts: with false, the same speed of 2
    // must not give the doubled curve.
    EXPECT_NE(filter_fovs_dynamic(f, t, 30.0, 1.0, 1, KeyframeStore{}, 2.0, false), doubled);
}

TEST(ZoomDynamic, NaNValuesArePassedOverByTheMinimum) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> f{0.9, nan, 0.8, 0.9, 0.9};
    // Method 0 with a three-frame window: every window holds a number.
    const auto out = filter_fovs_dynamic(f, times_of(5, 1.0), 1.0, 2.0, 0, KeyframeStore{}, 1.0, true);
    for (double v : out) EXPECT_FALSE(std::isnan(v));
    // The windows around frames 1, 2 and 3 all have the minimum 0.8, so the three-tap Gaussian
    // leaves frame 2 at 0.8.
    EXPECT_NEAR(out[2], 0.8, 0.05);
    EXPECT_EQ(pad_edges(std::vector<double>{}, 2, 1), (std::vector<double>{0.0, 0.0, 0.0}));
    EXPECT_EQ(pad_edges(std::vector<double>{1, 2}, 1, 2), (std::vector<double>{1, 1, 2, 2, 2}));
    EXPECT_TRUE(smooth_fov_dynamic(std::vector<double>{}, std::vector<double>{0.5}).empty());
    // The output is as long as the shorter list: three values with one entry in the second list
    // give one result.
    EXPECT_EQ(smooth_fov_dynamic(std::vector<double>{1, 2, 3}, std::vector<double>{0.5}).size(), 1u);
}

}  // namespace
}  // namespace vantorix::core
