// Recurrences run in blocks on several threads give the bits of the one-thread loop, whether the
// blocks' warm-ups meet the exact state, meet it later inside the block, or never do.
#include "../../src/smoothing/exact_recurrence.hpp"

#include <vantorix/core/smoothing/default_algo.hpp>

#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace vantorix::core;

namespace {

struct Case {
    std::string what;
    std::function<double(double, double)> step;  // (state, input) -> state
    std::size_t warmup;
};

std::vector<double> inputs(std::size_t n) {
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = std::sin(0.001 * static_cast<double>(i)) * 50.0 + std::cos(0.37 * static_cast<double>(i));
    // A long run of zeros: a filter started from another state keeps a subnormal remainder there.
    for (std::size_t i = n / 3; i < n / 3 + n / 10; ++i) x[i] = 0.0;
    return x;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(ExactRecurrence, BlocksGiveTheSequentialBits) {
    const Case cases[] = {
        {"exponential filter, warm-up long enough", [](double s, double x) { return s * 0.99 + x * 0.01; }, 5000},
        {"exponential filter, warm-up too short: blocks meet inside", [](double s, double x) { return s * 0.9 + x * 0.1; }, 2},
        {"running sum: never forgets", [](double s, double x) { return s + x; }, 500},
        {"no warm-up: one thread", [](double s, double x) { return s * 0.5 + x; }, 0},
    };
    const std::size_t n = 200'000;
    const std::vector<double> x = inputs(n);
    const tbb::global_control threads(tbb::global_control::max_allowed_parallelism, 8);
    for (const Case& c : cases) {
        for (const bool ascending : {true, false}) {
            SCOPED_TRACE(c.what + (ascending ? ", ascending" : ", descending"));
            const detail::Sweep sweep{ascending ? 1 : n - 2, n - 1, ascending};
            std::vector<double> expected(n, 0.0), actual(n, 0.0);
            const double start = ascending ? x.front() : x.back();
            double s = start;
            for (std::size_t p = 0; p < sweep.count; ++p) {
                s = c.step(s, x[sweep.index(p)]);
                expected[sweep.index(p)] = s;
            }
            detail::run_exact_recurrence(
                sweep, start, [&](double u, std::size_t i) { return c.step(u, x[i]); },
                [&](std::size_t i) { return x[i] * 3.0 + 1.0; },  // a poor guess on purpose
                [&](std::size_t i) -> double& { return actual[i]; }, c.warmup);
            EXPECT_TRUE(same_bits(expected, actual));
        }
    }
}

// An hour's worth of structure at a smaller scale: the whole Default smoothing on eight threads
// equals the one on one thread, bit for bit, with and without per-axis smoothing.
TEST(ExactRecurrence, DefaultSmoothingIsTheSameOnOneAndEightThreads) {
    QuatMap path;
    const std::size_t n = 300'000;
    path.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / 1000.0;
        const double yaw = 0.3 * t + 0.2 * std::sin(0.7 * t) + 0.002 * std::sin(917.0 * t);
        const double pitch = 0.1 * std::sin(0.05 * t) + 0.05 * std::sin(40.0 * t);
        const double roll = i > n / 2 ? 0.0 : 0.01 * std::sin(3.0 * t);  // still for its second half
        path.insert_or_assign(static_cast<std::int64_t>(i) * 1000, euler_to_quat(pitch, yaw, roll));
    }
    for (const bool per_axis : {false, true}) {
        SCOPED_TRACE(per_axis ? "per axis" : "one smoothness");
        DefaultAlgo algo;
        algo.per_axis = per_axis;
        QuatMap one, eight;
        {
            const tbb::global_control threads(tbb::global_control::max_allowed_parallelism, 1);
            one = algo.smooth(path, static_cast<double>(n), StabilizationParams{}, KeyframeStore{});
        }
        {
            const tbb::global_control threads(tbb::global_control::max_allowed_parallelism, 8);
            eight = algo.smooth(path, static_cast<double>(n), StabilizationParams{}, KeyframeStore{});
        }
        ASSERT_EQ(one.size(), n);
        ASSERT_EQ(eight.size(), n);
        EXPECT_EQ(std::memcmp(one.items().data(), eight.items().data(), n * sizeof(QuatMap::value_type)), 0);
        EXPECT_NE(one.items()[n / 2].second.coeffs(), path.items()[n / 2].second.coeffs());  // it did smooth
    }
}

}  // namespace
