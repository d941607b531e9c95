// The orientation integrators: synthetic motion with known answers, the shared contract (keys,
// time steps, skipped samples), and the Mahony/Madgwick updates against the npm package `ahrs`.

#include <vantorix/core/motion/imu_integration/integrators.hpp>
#include <vantorix/platform/system.hpp>

#include <vantorix/platform/log.hpp>

#include <vantorix/testing/oracle.hpp>

#include "../cbor/python_oracle.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <numbers>

namespace vantorix::core {
namespace {

using korvel::IMUData;
using Samples = std::vector<IMUData>;
using IntegrateFn = QuatMap (*)(std::span<const IMUData>, double);

struct Method {
    const char* name;
    IntegrateFn fn;
    bool uses_accl;
};

const Method kMethods[] = {
    {"BiasEstimating", BiasEstimatingIntegrator::integrate, true},
    {"Vqf", VqfIntegrator::integrate, true},
    {"GyroOnly", GyroOnlyIntegrator::integrate, false},
    {"AccelTilt", AccelTiltIntegrator::integrate, true},
    {"PiFeedback", PiFeedbackIntegrator::integrate, true},
    {"GradientDescent", GradientDescentIntegrator::integrate, true},
};

double angle_between(const Quat& a, const Quat& b) {
    const double d = std::fabs(a.coeffs().dot(b.coeffs()));
    return 2.0 * std::acos(std::min(1.0, d)) * 180.0 / std::numbers::pi;
}

Samples constant(std::size_t n, double rate_hz, std::optional<std::array<double, 3>> gyro,
                 std::optional<std::array<double, 3>> accl, double t0 = 0.0) {
    Samples s(n);
    for (std::size_t i = 0; i < n; ++i) {
        s[i].timestamp_ms = t0 + static_cast<double>(i) * 1000.0 / rate_hz;
        s[i].gyro = gyro;
        s[i].accl = accl;
    }
    return s;
}

// Filter axis y is the source's x axis, and the filters' start puts gravity on it: a turn about
// source x is a turn about the vertical, where no tilt correction interferes.
TEST(Integrators, ConstantNinetyDegreesPerSecondForOneSecondTurnsNinetyDegrees) {
    const Samples s = constant(1001, 1000.0, std::array<double, 3>{90.0, 0.0, 0.0}, std::nullopt);
    for (const auto& m : kMethods) {
        const QuatMap out = m.fn(s, 1001.0);
        ASSERT_EQ(out.size(), s.size()) << m.name;
        // 1000 steps of 1 ms from the first sample to the last.
        EXPECT_NEAR(angle_between(out.front().second, out.back().second), 90.0, 0.05) << m.name;
    }
}

TEST(Integrators, TiltedStillAccelerometerConvergesToTheTilt) {
    // 25 degrees of tilt in the source's x-z plane, gravity otherwise along source +x... as
    // filter axes: a = (-ay, ax, az).
    const double t = 25.0 * std::numbers::pi / 180.0;
    const std::array<double, 3> accl = {9.81 * std::cos(t), 0.0, 9.81 * std::sin(t)};
    const Samples s = constant(6000, 100.0, std::array<double, 3>{0.0, 0.0, 0.0}, accl);
    const Eigen::Vector3d a_filter(-accl[1], accl[0], accl[2]);
    for (const auto& m : kMethods) {
        if (!m.uses_accl) continue;
        const QuatMap out = m.fn(s, 60000.0);
        const Quat q = out.back().second;
        const Eigen::Vector3d up = Eigen::Quaterniond(q.w(), q.x(), q.y(), q.z()) * a_filter.normalized();
        EXPECT_NEAR(up.z(), 1.0, 1e-3) << m.name << " " << up.transpose();
    }
}

TEST(Integrators, AccelTiltGainDropsAfterFifteenSeconds) {
    // The accelerometer tilts by 20 degrees at time T; how far the orientation has followed half a
    // second later shows the gain in force: 10 before 15 s, 0.6 after.
    auto tilt_error_after_change = [](double change_ms) {
        const double t = 20.0 * std::numbers::pi / 180.0;
        Samples s = constant(2000, 100.0, std::array<double, 3>{0, 0, 0}, std::array<double, 3>{9.81, 0, 0});
        const std::array<double, 3> tilted = {9.81 * std::cos(t), 0.0, 9.81 * std::sin(t)};
        for (auto& e : s)
            if (e.timestamp_ms >= change_ms) e.accl = tilted;
        const QuatMap out = AccelTiltIntegrator::integrate(s, 20000.0);
        const Quat q = out.lower_bound(static_cast<std::int64_t>((change_ms + 500.0) * 1000.0))->second;
        const Eigen::Vector3d a(-tilted[1], tilted[0], tilted[2]);
        const Eigen::Vector3d up = Eigen::Quaterniond(q.w(), q.x(), q.y(), q.z()) * a.normalized();
        return std::acos(std::min(1.0, up.z())) * 180.0 / std::numbers::pi;
    };
    EXPECT_LT(tilt_error_after_change(10000.0), 0.1);
    EXPECT_GT(tilt_error_after_change(16000.0), 5.0);
}

TEST(Integrators, KeysAreTruncatedAndTheFirstStepIsTheMeanInterval) {
    Samples s = constant(3, 100.0, std::array<double, 3>{0.0, 0.0, 90.0}, std::nullopt);
    const QuatMap g = GyroOnlyIntegrator::integrate(s, 30.0);
    ASSERT_EQ(g.size(), 3u);
    EXPECT_EQ(g.items()[0].first, 0);
    EXPECT_EQ(g.items()[1].first, 10000);
    EXPECT_EQ(g.items()[2].first, 20000);
    const Quat start(0.7071067811865476, 0.7071067811865475, 0.0, 0.0);
    EXPECT_NEAR(angle_between(start, g.items()[0].second), 0.9, 1e-9);  // prev_ts = -10 ms

    for (const auto& m : kMethods) {
        Samples one = constant(2, 1.0, std::array<double, 3>{0, 0, 0}, std::nullopt);
        one[0].timestamp_ms = 1.0009;
        one[1].timestamp_ms = 1e17;
        const QuatMap out = m.fn(one, 10.0);
        ASSERT_EQ(out.size(), 2u) << m.name;
        EXPECT_EQ(out.items()[0].first, 1000) << m.name;
        EXPECT_EQ(out.items()[1].first, INT64_MAX) << m.name;
    }
}

TEST(Integrators, SamplesWithoutGyroAreSkippedExceptByVqf) {
    Samples none = constant(5, 100.0, std::nullopt, std::array<double, 3>{9.81, 0, 0});
    for (const auto& m : kMethods) {
        const QuatMap out = m.fn(none, 50.0);
        EXPECT_EQ(out.size(), std::string_view(m.name) == "Vqf" ? 5u : 0u) << m.name;
        EXPECT_TRUE(m.fn({}, 50.0).empty()) << m.name;
    }
    // The middle sample missing: the third integrates over the whole span from the first.
    Samples gap = constant(3, 100.0, std::array<double, 3>{0, 0, 90.0}, std::nullopt);
    gap[1].gyro.reset();
    const QuatMap with_gap = GyroOnlyIntegrator::integrate(gap, 30.0);
    ASSERT_EQ(with_gap.size(), 2u);
    EXPECT_NEAR(angle_between(with_gap.items()[0].second, with_gap.items()[1].second), 1.8, 1e-9);
}

TEST(Integrators, LaterSampleWithTheSameKeyWins) {
    Samples s = constant(2, 100.0, std::array<double, 3>{0, 0, 90.0}, std::nullopt);
    s[1].timestamp_ms = 0.0004;
    s[1].gyro = std::array<double, 3>{0, 0, 9000.0};
    for (const auto& m : kMethods) {
        const QuatMap out = m.fn(s, 20.0);
        ASSERT_EQ(out.size(), 1u) << m.name;
        Samples first_only(s.begin(), s.begin() + 1);
        EXPECT_NE(out.front().second.coeffs(), m.fn(first_only, 10.0).front().second.coeffs()) << m.name;
    }
}

TEST(Integrators, ZeroRatesWithGravityOnSourceXKeepMahonyStill) {
    const Samples s = constant(100, 100.0, std::array<double, 3>{0, 0, 0}, std::array<double, 3>{9.81, 0, 0});
    const Quat start(0.7071067811865476, 0.7071067811865475, 0.0, 0.0);
    for (const auto& [k, q] : PiFeedbackIntegrator::integrate(s, 1000.0)) EXPECT_EQ(q.coeffs(), start.coeffs());
    // Madgwick's normalised step has unit length even for a rounding-error residual.
    double dt = 0.01;
    Quat prev = start;
    for (const auto& [k, q] : GradientDescentIntegrator::integrate(s, 1000.0)) {
        EXPECT_LE(angle_between(prev, q) * std::numbers::pi / 180.0, 2.0 * 0.02 * dt + 1e-12);
        prev = q;
    }
}

TEST(Integrators, ZeroMagnetometerIsLoggedAndSkipped) {
    vantorix::log::CaptureSink sink;
    Samples s = constant(3, 100.0, std::array<double, 3>{0, 0, 10.0}, std::array<double, 3>{9.81, 0, 0});
    s[1].magn = std::array<double, 3>{0, 0, 0};
    for (IntegrateFn fn : {PiFeedbackIntegrator::integrate, GradientDescentIntegrator::integrate}) {
        sink.clear();
        const QuatMap out = fn(s, 30.0);
        EXPECT_EQ(out.size(), 2u);
        EXPECT_FALSE(out.contains(10000));
        const auto warns = sink.filter(vantorix::log::Level::Warn, "vantorix_core::imu_integration");
        ASSERT_EQ(warns.size(), 1u);
        EXPECT_TRUE(warns[0].message.starts_with("Invalid data! Magnetometer norm divided by zero. Gyro: ["))
            << warns[0].message;
        EXPECT_TRUE(warns[0].message.ends_with("Magn: [-0, 0, 0]")) << warns[0].message;
    }
    // The failed sample moved the time base: the third sample steps 10 ms from the failed one,
    // from the orientation after the first.
    std::array<double, 4> q = {0.7071067811865476, 0.7071067811865475, 0.0, 0.0};
    const Vec3 g{0.0, 0.0, 10.0 * 0.017453292519943295};
    const Vec3 a{-0.0, 9.81, 0.0};
    ASSERT_FALSE(pi_feedback_update(q, g, a, std::nullopt, 0.01));
    ASSERT_FALSE(pi_feedback_update(q, g, a, std::nullopt, 0.01));
    const Quat last = PiFeedbackIntegrator::integrate(s, 30.0).back().second;
    EXPECT_EQ(last.coeffs(), Quat(q[0], q[1], q[2], q[3]).coeffs());
}

TEST(Integrators, BiasEstimatingSurvivesGravityFlippingStraightDown) {
    // Gravity up, then 10 s later straight down: the low-passed gravity seen in world axes points
    // exactly down and the shortest rotation is undefined.
    Samples s = constant(2, 1.0, std::array<double, 3>{0, 0, 0}, std::array<double, 3>{0, 0, 9.81});
    s[1].timestamp_ms = 10000.0;
    s[1].accl = std::array<double, 3>{0, 0, -9.81};
    const QuatMap out = BiasEstimatingIntegrator::integrate(s, 20000.0);
    ASSERT_EQ(out.size(), 2u);
    for (const auto& [k, q] : out) {
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(std::isfinite(q.coeffs()[i])) << k;
        EXPECT_NEAR(q.norm(), 1.0, 1e-12);
    }
}

TEST(Integrators, DispatchTables) {
    const Samples s = constant(50, 100.0, std::array<double, 3>{1, 2, 3}, std::array<double, 3>{9.81, 0, 0});
    EXPECT_FALSE(integrate_by_method(0, s, 500.0));
    EXPECT_FALSE(integrate_by_method(7, s, 500.0));
    EXPECT_EQ(*integrate_by_method(3, s, 500.0), GyroOnlyIntegrator::integrate(s, 500.0));
    EXPECT_EQ(integrate_for_horizon_lock(0, s, 500.0), BiasEstimatingIntegrator::integrate(s, 500.0));
    EXPECT_EQ(integrate_for_horizon_lock(2, s, 500.0), AccelTiltIntegrator::integrate(s, 500.0));
    EXPECT_EQ(integrate_for_horizon_lock(99, s, 500.0), VqfIntegrator::integrate(s, 500.0));
    EXPECT_EQ(integrate_for_horizon_lock(-1, s, 500.0), VqfIntegrator::integrate(s, 500.0));
}

// ---- Mahony and Madgwick updates against the npm package `ahrs` (1.3.3), from identity.

#if VANTORIX_ORACLE_TESTS
std::filesystem::path ahrs_module() {
    return std::filesystem::path(VANTORIX_BINARY_DIR) / "node_oracles" / "node_modules" / "ahrs";
}

std::optional<std::string> run_node(const std::string& script) {
    const auto path = std::filesystem::temp_directory_path() / ("vx_ahrs_" + std::to_string(vantorix::platform::process_id()) + ".js");
    std::ofstream(path) << script;
    const std::string cmd = "node " + path.string();
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return std::nullopt;
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int rc = ::pclose(p);
    std::filesystem::remove(path);
    if (rc != 0) return std::nullopt;
    return out;
}

TEST(AhrsUpdates, MatchNpmAhrsFromIdentity) {
    VX_REQUIRE_ORACLE(std::filesystem::exists(ahrs_module()) && vantorix::testing::has_program("node"),
                      "node and the npm package ahrs@1.3.3 under " + ahrs_module().string() +
                          " (scripts/test installs it: npm install --prefix <build>/node_oracles ahrs@1.3.3)");
    // A wobbling sensor: varying rates, gravity with noise, a field with a dip.
    struct Step {
        Vec3 g, a, m;
    };
    std::vector<Step> steps;
    for (int i = 0; i < 400; ++i) {
        const double t = i * 0.01;
        steps.push_back({{0.3 * std::sin(t), -0.2 * std::cos(1.3 * t), 0.5 * std::sin(0.7 * t)},
                         // no zero component: the package skips its feedback then
                         {0.05 + 0.8 * std::sin(t), 0.3 + 0.1 * std::cos(2 * t), 9.7},
                         {22.0 + std::sin(t), -3.0, -41.0 + std::cos(t)}});
    }
    const double dt = 0.01;
    struct Variant {
        const char* algorithm;
        bool with_mag;
        decltype(&pi_feedback_update) update;
    };
    for (const Variant v : {Variant{"Mahony", false, &pi_feedback_update}, Variant{"Mahony", true, &pi_feedback_update},
                            Variant{"Madgwick", false, &gradient_descent_update}}) {
        std::ostringstream js;
        js.precision(17);
        js << "const AHRS = require(" << '"' << ahrs_module().string() << '"' << ");\n"
           << "const f = new AHRS({sampleInterval: 100, algorithm: '" << v.algorithm
           << "', kp: 0.5, ki: 0, beta: 0.02, doInitialisation: false});\nconst steps = [";
        for (const auto& s : steps)
            js << "[" << s.g[0] << "," << s.g[1] << "," << s.g[2] << "," << s.a[0] << "," << s.a[1] << "," << s.a[2]
               << "," << s.m[0] << "," << s.m[1] << "," << s.m[2] << "],";
        js << "];\nconst out = [];\nfor (const s of steps) {\n";
        if (v.with_mag)
            js << "  f.update(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], " << dt << ");\n";
        else
            js << "  f.update(s[0], s[1], s[2], s[3], s[4], s[5], undefined, undefined, undefined, " << dt << ");\n";
        js << "  const q = f.getQuaternion(); out.push(q.w.toPrecision(17) + ' ' + q.x.toPrecision(17) + ' ' + "
              "q.y.toPrecision(17) + ' ' + q.z.toPrecision(17));\n}\nconsole.log(out.join('\\n'));\n";
        auto out = run_node(js.str());
        ASSERT_TRUE(out) << v.algorithm;
        std::istringstream in(*out);
        std::array<double, 4> q = {1.0, 0.0, 0.0, 0.0};
        double worst = 0.0;
        for (const auto& s : steps) {
            ASSERT_FALSE(v.update(q, s.g, s.a, v.with_mag ? std::optional<Vec3>(s.m) : std::nullopt, dt));
            std::array<double, 4> e;
            in >> e[0] >> e[1] >> e[2] >> e[3];
            ASSERT_TRUE(in) << v.algorithm;
            for (int i = 0; i < 4; ++i) worst = std::max(worst, std::fabs(q[i] - e[i]));
        }
        EXPECT_LT(worst, 1e-12) << v.algorithm << (v.with_mag ? " with magnetometer" : "");
    }
}
#endif  // VANTORIX_ORACLE_TESTS

TEST(AhrsUpdates, MadgwickWithMagnetometerMatchesThePaperEquations) {
    // An independent transcription of Madgwick's MARG update (gradient of the six-row objective
    // written out by hand in the paper's notation, b = (0, bx, 0, bz)).
    auto reference = [](std::array<double, 4>& q, Vec3 g, Vec3 a, Vec3 m, double dt) {
        double q1 = q[0], q2 = q[1], q3 = q[2], q4 = q[3];
        const double an = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
        const double mn = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
        for (auto& c : a) c /= an;
        for (auto& c : m) c /= mn;
        // Reference direction of the field: h = q ⊗ m ⊗ q*.
        const Eigen::Quaterniond qq(q1, q2, q3, q4);
        const Eigen::Vector3d h = qq * Eigen::Vector3d(m[0], m[1], m[2]);
        const double bx = std::hypot(h.x(), h.y()), bz = h.z();
        Eigen::Matrix<double, 6, 1> f;
        f << 2 * (q2 * q4 - q1 * q3) - a[0], 2 * (q1 * q2 + q3 * q4) - a[1], 2 * (0.5 - q2 * q2 - q3 * q3) - a[2],
            2 * bx * (0.5 - q3 * q3 - q4 * q4) + 2 * bz * (q2 * q4 - q1 * q3) - m[0],
            2 * bx * (q2 * q3 - q1 * q4) + 2 * bz * (q1 * q2 + q3 * q4) - m[1],
            2 * bx * (q1 * q3 + q2 * q4) + 2 * bz * (0.5 - q2 * q2 - q3 * q3) - m[2];
        Eigen::Matrix<double, 6, 4> J;
        J << -2 * q3, 2 * q4, -2 * q1, 2 * q2,  //
            2 * q2, 2 * q1, 2 * q4, 2 * q3,     //
            0, -4 * q2, -4 * q3, 0,             //
            -2 * bz * q3, 2 * bz * q4, -4 * bx * q3 - 2 * bz * q1, -4 * bx * q4 + 2 * bz * q2,
            -2 * bx * q4 + 2 * bz * q2, 2 * bx * q3 + 2 * bz * q1, 2 * bx * q2 + 2 * bz * q4, -2 * bx * q1 + 2 * bz * q3,
            2 * bx * q3, 2 * bx * q4 - 4 * bz * q2, 2 * bx * q1 - 4 * bz * q3, 2 * bx * q2;
        Eigen::Vector4d step = J.transpose() * f;
        step.normalize();
        const Eigen::Quaterniond w(0, g[0], g[1], g[2]);
        const Eigen::Quaterniond rate = qq * w;
        Eigen::Vector4d qdot(0.5 * rate.w() - 0.02 * step[0], 0.5 * rate.x() - 0.02 * step[1],
                             0.5 * rate.y() - 0.02 * step[2], 0.5 * rate.z() - 0.02 * step[3]);
        Eigen::Vector4d next = Eigen::Vector4d(q1, q2, q3, q4) + dt * qdot;
        next.normalize();
        q = {next[0], next[1], next[2], next[3]};
    };
    std::array<double, 4> ours = {0.7071067811865476, 0.7071067811865475, 0.0, 0.0};
    std::array<double, 4> ref = ours;
    for (int i = 0; i < 300; ++i) {
        const double t = i * 0.01;
        const Vec3 g{0.2 * std::sin(t), 0.1, -0.3 * std::cos(t)};
        const Vec3 a{0.5 * std::sin(t), 9.6, 0.4};
        const Vec3 m{20.0, -5.0 * std::cos(t), -40.0};
        ASSERT_FALSE(gradient_descent_update(ours, g, a, m, 0.01));
        reference(ref, g, a, m, 0.01);
    }
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(ours[i], ref[i], 1e-12);
}

}  // namespace
}  // namespace vantorix::core

// ---- The default integrator (method 1) against an independent numpy computation --------------

#include <numbers>

namespace vantorix::core {
namespace {

// A recording with a known answer: the true orientation (filter axes, body to world) is tilted
// 30 degrees at the start, turns in two moving phases and rests in between; the gyro carries a
// constant bias, the accelerometer a little deterministic noise, and the first accelerometer
// reading a jolt that starts the filter 17 degrees away from the truth.
struct Recording {
    Samples samples;
    std::vector<Eigen::Quaterniond> truth;  // per sample
    Eigen::Vector3d bias_rad;               // filter axes
    double duration_ms = 0;
};

Recording biased_recording() {
    constexpr double rate_hz = 500.0, seconds = 20.0;
    const std::size_t n = static_cast<std::size_t>(rate_hz * seconds);
    const double dt = 1.0 / rate_hz;
    const double deg = std::numbers::pi / 180.0;
    Recording r;
    r.duration_ms = seconds * 1000.0;
    r.bias_rad = Eigen::Vector3d(0.3, -0.2, 0.5) * deg;
    Eigen::Quaterniond R(Eigen::AngleAxisd(30.0 * deg, Eigen::Vector3d::UnitX()));
    std::uint64_t lcg = 12345;
    auto noise = [&] {
        lcg = lcg * 6364136223846793005ull + 1442695040888963407ull;
        return (static_cast<double>(lcg >> 11) / 9007199254740992.0 - 0.5) * 0.02;  // +-0.01
    };
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) * dt;
        // Moving 0-1 s (during the warm-up) and 8-11 s; still otherwise.
        Eigen::Vector3d omega = Eigen::Vector3d::Zero();
        if (t < 1.0) omega = Eigen::Vector3d(20.0, -10.0, 35.0) * deg * std::sin(std::numbers::pi * t);
        if (t >= 8.0 && t < 11.0) omega = Eigen::Vector3d(-15.0, 25.0, 10.0) * deg * std::sin(std::numbers::pi * (t - 8.0) / 3.0);
        if (i > 0) {
            const double angle = omega.norm() * dt;
            if (angle > 0) R = R * Eigen::Quaterniond(Eigen::AngleAxisd(angle, omega.normalized()));
            R.normalize();
        }
        r.truth.push_back(R);
        Eigen::Vector3d f = R.conjugate() * Eigen::Vector3d(0.0, 0.0, 9.81);  // specific force, body axes
        f += Eigen::Vector3d(noise(), noise(), noise());
        if (i == 0) f += Eigen::Vector3d(3.0, 0.0, 0.0);
        const Eigen::Vector3d g = (omega + r.bias_rad) / deg;  // deg/s
        IMUData s;
        s.timestamp_ms = t * 1000.0;
        // Filter axes (-y, x, z) back to the file's axes.
        s.gyro = std::array<double, 3>{g.y(), -g.x(), g.z()};
        s.accl = std::array<double, 3>{f.y(), -f.x(), f.z()};
        r.samples.push_back(s);
    }
    return r;
}

std::string write_samples(const Samples& samples) {
    const auto path = std::filesystem::temp_directory_path() / ("vx_bias_" + std::to_string(::getpid()) + ".txt");
    std::ofstream out(path);
    out.precision(17);
    for (const auto& s : samples)
        out << s.timestamp_ms << ' ' << (*s.gyro)[0] << ' ' << (*s.gyro)[1] << ' ' << (*s.gyro)[2] << ' '
            << (*s.accl)[0] << ' ' << (*s.accl)[1] << ' ' << (*s.accl)[2] << '\n';
    return path.string();
}

double angle_deg(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b) {
    return a.angularDistance(b) * 180.0 / std::numbers::pi;
}

Eigen::Quaterniond as_eigen(const Quat& q) { return Eigen::Quaterniond(q.w(), q.x(), q.y(), q.z()); }

#if VANTORIX_ORACLE_TESTS  // the Windows build runs no oracle
TEST(BiasEstimatingIntegrator, MatchesAnIndependentNumpyComputation) {
    VX_REQUIRE_ORACLE(test::python_has("numpy"), "python3 with numpy");
    const Recording r = biased_recording();
    const QuatMap ours = BiasEstimatingIntegrator::integrate(r.samples, r.duration_ms);
    ASSERT_EQ(ours.size(), r.samples.size());

    const std::string input = write_samples(r.samples);
    std::ifstream script_file(std::string(VANTORIX_SOURCE_DIR) + "/core/tests/motion/bias_estimating_reference.py");
    const std::string script((std::istreambuf_iterator<char>(script_file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(script.empty());
    const auto output = test::run_python(script, input + " " + std::to_string(r.duration_ms));
    std::filesystem::remove(input);
    ASSERT_TRUE(output) << "the numpy computation failed";
    std::istringstream lines(*output);
    std::size_t i = 0;
    double worst = 0.0;
    std::int64_t key;
    double w, x, y, z;
    while (lines >> key >> w >> x >> y >> z) {
        ASSERT_LT(i, ours.size());
        const auto& [k, q] = ours.items()[i];
        ASSERT_EQ(k, key) << i;
        worst = std::max(worst, angle_deg(as_eigen(q), Eigen::Quaterniond(w, x, y, z)));
        ++i;
    }
    EXPECT_EQ(i, ours.size());
    EXPECT_LT(worst, 1e-9) << "degrees";
}
#endif  // VANTORIX_ORACLE_TESTS

TEST(BiasEstimatingIntegrator, ConvergesFromAwayAndLearnsTheGyroBias) {
    const Recording r = biased_recording();
    const QuatMap ours = BiasEstimatingIntegrator::integrate(r.samples, r.duration_ms);
    const QuatMap gyro_only = GyroOnlyIntegrator::integrate(r.samples, r.duration_ms);
    ASSERT_EQ(ours.size(), r.samples.size());
    auto at = [&](const QuatMap& m, double seconds) { return as_eigen(m.items()[static_cast<std::size_t>(seconds * 500.0)].second); };
    auto tilt_error = [&](double seconds) {
        // The angle between the filter's idea of up and the true up, both in body axes.
        const std::size_t i = static_cast<std::size_t>(seconds * 500.0);
        const Eigen::Vector3d up_true = r.truth[i].conjugate() * Eigen::Vector3d::UnitZ();
        const Eigen::Vector3d up_est = at(ours, seconds).conjugate() * Eigen::Vector3d::UnitZ();
        return std::acos(std::clamp(up_true.dot(up_est), -1.0, 1.0)) * 180.0 / std::numbers::pi;
    };
    // The jolt starts the filter well away from the truth; the correction brings it back while
    // the camera rests, and again after the second move.
    EXPECT_GT(tilt_error(0.0), 10.0);
    EXPECT_LT(tilt_error(7.9), 1.0);
    EXPECT_LT(tilt_error(19.9), 0.5);
    // Resting with a biased gyro: the learned bias stops the drift that plain integration shows
    // (0.62 degrees per second here).
    const double drift_ours = angle_deg(at(ours, 15.0), at(ours, 19.9));
    const double drift_plain = angle_deg(at(gyro_only, 15.0), at(gyro_only, 19.9));
    EXPECT_GT(drift_plain, 2.5);
    EXPECT_LT(drift_ours, 0.15 * drift_plain) << drift_ours;
}

}  // namespace
}  // namespace vantorix::core
