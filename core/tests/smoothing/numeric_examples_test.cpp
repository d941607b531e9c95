// The numeric examples that the smoothing methods must reproduce, as one table.
#include "test_paths.hpp"

#include <vantorix/core/motion/gyro_source.hpp>
#include <vantorix/core/smoothing/smoothing.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>

using namespace vantorix::core;
using namespace vantorix::core::testing;

namespace {

using Number = std::variant<double, std::uint64_t>;

// One row of the table. The value is computed by a callable when the test runs, and the type held
// in `expected` decides how the two are compared.
struct Example {
    std::string what;
    std::function<Number()> actual;
    Number expected;
    // Zero demands the exact value; checksums ignore this field.
    double tolerance = 0.0;  // for doubles
};

std::unique_ptr<SmoothingMethod> plain(double tc) {
    auto p = std::make_unique<Plain3d>();
    p->time_constant = tc;
    return p;
}
std::unique_ptr<SmoothingMethod> default_algo(bool per_axis) {
    auto d = std::make_unique<DefaultAlgo>();
    d->per_axis = per_axis;
    return d;
}

// Rotation about Z (degrees) of sample i after smoothing the five-sample path: 0, 2, 6, 4 and 5
// degrees 10 ms apart, 50 ms long (100 samples per second).
double five_sample_result(const SmoothingMethod& m, std::size_t i) {
    // Static, so the path is built once and shared by all the rows. Keys are in microseconds:
    // 10'000 is 10 ms.
    static const QuatMap input = z_path({0, 2, 6, 4, 5}, 10'000);
    // The whole path is smoothed again for each sample asked for, since a smoothed sample can
    // depend on those before and after it.
    const QuatMap out = m.smooth(input, 50.0, StabilizationParams{}, KeyframeStore{});
    EXPECT_EQ(out.size(), input.size());
    return z_angle(out.items().at(i).second);
}

// Reads a curve that runs from 0 to 10 within one second. The keys are in microseconds but the
// lookup is in milliseconds, so at_ms 500 is the middle.
double eased(Easing prev, Easing next, double at_ms) {
    KeyframeStore s;
    s.keyframes[KeyframeKind::Fov] = {{0, {0.0, prev}}, {1'000'000, {10.0, next}}};
    // The fallback of -1 lies outside the curve's range, so a missing value cannot pass for a real
    // one.
    return s.value_at_timestamp(KeyframeKind::Fov, at_ms).value_or(-1.0);
}

// |dot| of two quaternions as four-vectors: 1 when they are the same rotation.
double alignment(const Quat& q, double x, double y, double z, double w) {
    // q and -q describe the same rotation, so the sign of the dot product is dropped.
    return std::abs(q.x() * x + q.y() * y + q.z() * z + q.w() * w);
}

// Builds the rows as callables, so nothing is smoothed or hashed until the test goes through the
// table.
std::vector<Example> examples() {
    std::vector<Example> v;
    // Takes a factory rather than a method: std::function needs a copyable callable, and a
    // captured unique_ptr would not be one. Each row thus builds its own new method.
    auto path_rows = [&](const std::string& what, std::function<std::unique_ptr<SmoothingMethod>()> make,
                         std::vector<double> expected) {
        // `i` is captured by value in the row's callable, which outlives this loop.
        for (std::size_t i = 0; i < expected.size(); ++i)
            v.push_back({what + " sample " + std::to_string(i), [make, i] { return Number(five_sample_result(*make(), i)); },
                         expected[i], 5e-7});
    };
    // A time constant much longer than the 50 ms path flattens it: input between 0 and 6 degrees
    // comes out between about 0.57 and 0.63.
    path_rows("Plain 3D 0.25 s", [] { return plain(0.25); }, {0.569841, 0.593097, 0.614101, 0.626487, 0.633474});
    // Here the time constant equals the 10 ms sample spacing, so the result still follows the
    // input, with its peak of 6 lowered to about 4.3.
    path_rows("Plain 3D 0.01 s", [] { return plain(0.01); }, {0.872590, 2.371945, 4.275294, 4.305332, 4.667012});
    // Zero and negative time constants both give the path back unchanged.
    path_rows("Plain 3D 0 s", [] { return plain(0.0); }, {0, 2, 6, 4, 5});
    path_rows("Plain 3D -1 s", [] { return plain(-1.0); }, {0, 2, 6, 4, 5});
    path_rows("No smoothing", [] { return std::make_unique<NoSmoothing>(); }, {0, 2, 6, 4, 5});
    path_rows("Default", [] { return default_algo(false); }, {0.806609, 0.807396, 0.808211, 0.808893, 0.809277});
    // The same numbers as the row above: the path turns about one axis only, and the per-axis
    // smoothness values start at the same 0.5 as the common one.
    path_rows("Default per axis", [] { return default_algo(true); }, {0.806609, 0.807396, 0.808211, 0.808893, 0.809277});
    path_rows("Default smoothness 0",
              [] {
                  auto d = std::make_unique<DefaultAlgo>();
                  d->smoothness = 0.0;
                  return d;
              },
              {0, 2, 6, 4, 5});

    struct Fixed {
        double roll, pitch, yaw, x, y, z, w;
    };
    // Four orientations whose expected quaternions can be worked out by hand. The expected value
    // is an alignment of 1, so the overall sign of these components does not matter.
    for (const Fixed& f : {Fixed{0, 0, 0, 0, 0.7071067811865476, 0.7071067811865475, 0},
                           Fixed{90, 0, 0, 0.5, 0.5, 0.5, -0.5}, Fixed{0, 0, 90, -0.5, 0.5, 0.5, -0.5},
                           Fixed{0, 90, 0, 0, 0, 1, 0}})
        v.push_back({"fixed camera " + std::to_string(f.roll) + " " + std::to_string(f.pitch) + " " + std::to_string(f.yaw),
                     [f] { return Number(alignment(fixed_orientation(f.roll, f.pitch, f.yaw), f.x, f.y, f.z, f.w)); }, 1.0,
                     1e-15});

    struct Ease {
        // `prev` is the easing of the earlier keyframe and `next` that of the later one; the curve
        // between them depends on both.
        Easing prev, next;
        double at, expected;
    };
    // The values follow quarter and half cosine waves. EaseOut alone at the middle gives 10 * (1 -
    // cos 45°) = 2.9289, and EaseIn alone gives 10 * sin 45° = 7.0711. EaseInOut on both sides at
    // a quarter gives 10 * (1 - cos 45°) / 2 = 1.4645.
    const Ease eases[] = {
        {Easing::NoEasing, Easing::NoEasing, 250, 2.5},     {Easing::NoEasing, Easing::NoEasing, 500, 5.0},
        {Easing::NoEasing, Easing::NoEasing, 750, 7.5},     {Easing::EaseOut, Easing::NoEasing, 500, 2.9289},
        {Easing::NoEasing, Easing::EaseIn, 500, 7.0711},    {Easing::EaseInOut, Easing::EaseInOut, 250, 1.4645},
        {Easing::EaseInOut, Easing::EaseInOut, 500, 5.0},   {Easing::EaseInOut, Easing::EaseInOut, 750, 8.5355},
        {Easing::EaseInOut, Easing::EaseInOut, 0, 0.0},     {Easing::EaseInOut, Easing::EaseInOut, 1000, 10.0},
    };
    for (const Ease& e : eases)
        v.push_back({std::string("easing ") + std::string(easing_name(e.prev)) + "/" + std::string(easing_name(e.next)) +
                         " at " + std::to_string(e.at),
                     [e] { return Number(eased(e.prev, e.next, e.at)); }, e.expected, 5e-5});

    // Checksums are pinned to the last bit, so a change to how they are formed fails here even if
    // equal settings still give equal checksums.
    v.push_back({"checksum new Default", [] { return Number(DefaultAlgo{}.get_checksum()); }, std::uint64_t{0x082fc0098dfde79a}});
    v.push_back({"checksum new Plain 3D", [] { return Number(Plain3d{}.get_checksum()); }, std::uint64_t{0x69b93fe830d62a14}});
    v.push_back({"checksum new Fixed camera", [] { return Number(FixedCamera{}.get_checksum()); }, std::uint64_t{0xf9003207cf9e4d4c}});
    v.push_back({"checksum Plain 3D 1.0 trim only",
                 [] {
                     Plain3d p;
                     p.time_constant = 1.0;
                     p.trim_range_only = true;
                     return Number(p.get_checksum());
                 },
                 std::uint64_t{0xbffa9617e1a39336}});

    // Matches 1 - exp(-1 / (rate * time constant)): 1000 * 0.25 = 250 samples, and 1 - exp(-0.004)
    // = 0.003992. The tolerances of these rows follow the number of digits given.
    v.push_back({"alpha of 0.25 s at 1000/s", [] { return Number(time_constant_to_alpha(1000, 0.25)); }, 0.003992, 5e-7});
    v.push_back({"A0 of the defaults at 1000/s", [] { return Number(time_constant_to_alpha(1000, 1.0)); }, 0.0009995, 5e-8});
    v.push_back({"B0 of the defaults at 1000/s", [] { return Number(time_constant_to_alpha(1000, 0.1)); }, 0.00995, 5e-6});
    v.push_back({"alpha of 0.01 s at 100/s", [] { return Number(time_constant_to_alpha(100, 0.01)); }, 0.632, 5e-4});
    // With a time constant or a rate of zero that formula would divide by zero; the factor is
    // exactly 1 instead, which means no smoothing.
    v.push_back({"alpha of 0 s", [] { return Number(time_constant_to_alpha(100, 0.0)); }, 1.0, 0.0});
    v.push_back({"alpha at rate 0", [] { return Number(time_constant_to_alpha(0.0, 1.0)); }, 1.0, 0.0});
    return v;
}

}  // namespace

// Every numeric example the smoothing and keyframe behaviour must reproduce.
TEST(SmoothingExamples, KnownValuesOfSmoothingAndKeyframes) {
    for (const Example& e : examples()) {
        const Number got = e.actual();
        // The expected side picks the comparison: integers must be equal, doubles may differ by
        // the row's tolerance.
        if (std::holds_alternative<std::uint64_t>(e.expected)) {
            // ASSERT, because std::get on the wrong alternative would throw and hide which example
            // failed.
            ASSERT_TRUE(std::holds_alternative<std::uint64_t>(got)) << e.what;
            EXPECT_EQ(std::get<std::uint64_t>(got), std::get<std::uint64_t>(e.expected)) << e.what;
        } else {
            ASSERT_TRUE(std::holds_alternative<double>(got)) << e.what;
            EXPECT_NEAR(std::get<double>(got), std::get<double>(e.expected), e.tolerance) << e.what;
        }
    }
}

// Expected quaternions (x, y, z, w) from scipy.spatial.transform.Rotation.from_matrix of
// Rz(yaw) Rx(pitch) Ry(roll) C; equal up to sign.
TEST(SmoothingExamples, FixedCameraOrientations) {
    struct Case {
        double roll, pitch, yaw;
        double x, y, z, w;
    };
    // The fourth row has a y of about 3e-17 where exact arithmetic gives 0. It is the rounding
    // left by a 90 degree angle in floating point, far below the tolerance.
    const Case cases[] = {
        {0, 0, 0, 0.0, 0.7071067811865475, 0.7071067811865475, 0.0},
        {90, 0, 0, 0.5, 0.5, 0.5, -0.5},
        {0, 0, 90, -0.5, 0.5, 0.5, -0.5},
        {0, 90, 0, 0.0, 3.061616997868383e-17, 1.0, 0.0},
        {12.5, -33, 170, 0.8619308882653232, -0.1714487135025069, 0.010409163498297088, 0.4770452093960826},
        {-180, 45, -75.25, -0.3030942109887392, 0.23362471759606243, -0.564019961725998, 0.7317341548457866},
    };
    for (const auto& c : cases) {
        const Quat q = fixed_orientation(c.roll, c.pitch, c.yaw);
        // A negative dot product means that q came out as the opposite quaternion of the same
        // rotation. Flipping it once lets the four components be compared one by one, which is
        // stricter than comparing an alignment.
        const double sign = (q.x() * c.x + q.y() * c.y + q.z() * c.z + q.w() * c.w) < 0 ? -1.0 : 1.0;
        EXPECT_NEAR(sign * q.x(), c.x, 1e-15) << c.roll << " " << c.pitch << " " << c.yaw;
        EXPECT_NEAR(sign * q.y(), c.y, 1e-15) << c.roll << " " << c.pitch << " " << c.yaw;
        EXPECT_NEAR(sign * q.z(), c.z, 1e-15) << c.roll << " " << c.pitch << " " << c.yaw;
        EXPECT_NEAR(sign * q.w(), c.w, 1e-15) << c.roll << " " << c.pitch << " " << c.yaw;
    }
}

// Against scipy's from_euler('ZYX', [c, b, a]), the same Rz(c) Ry(b) Rx(a).
TEST(SmoothingExamples, EulerToQuaternion) {
    struct Case {
        double a, b, c;
        double x, y, z, w;
    };
    // Angles are in radians. The middle angle stays inside ±π/2, with 1.5 close to that limit, and
    // the others inside ±π, so the way back to angles has one answer.
    const Case cases[] = {
        {0.1, -0.2, 0.3, 0.06407134770607116, -0.09115754934299071, 0.1534393020242226, 0.981856172866081},
        {1.2, 0.4, -2.5, 0.3300993042183613, -0.47345290430314674, -0.8029902956102754, 0.1486047843011516},
        {-0.7, 1.5, 0.05, -0.26682226227620376, 0.6338410544693787, 0.2508408227871441, 0.681271076478683},
    };
    for (const auto& c : cases) {
        // Compared without a sign flip, so this also fixes which of the two equal quaternions is
        // returned: w is positive in each row.
        const Quat q = euler_to_quat(c.a, c.b, c.c);
        EXPECT_NEAR(q.x(), c.x, 1e-15);
        EXPECT_NEAR(q.y(), c.y, 1e-15);
        EXPECT_NEAR(q.z(), c.z, 1e-15);
        EXPECT_NEAR(q.w(), c.w, 1e-15);
        // And quat_to_euler takes it back.
        const Vec3 e = quat_to_euler(q);
        // A looser bound than for the quaternion, since inverse trigonometry magnifies rounding
        // errors when the middle angle is near π/2.
        EXPECT_NEAR(e[0], c.a, 1e-12);
        EXPECT_NEAR(e[1], c.b, 1e-12);
        EXPECT_NEAR(e[2], c.c, 1e-12);
    }
}
