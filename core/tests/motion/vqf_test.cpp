// The VQF integrator against the orientations the VQF authors' reference gives for a real
// recording, and the filter's own behaviour on synthetic stillness.

#include <vantorix/core/motion/imu_integration/integrators.hpp>
#include <vantorix/core/motion/imu_integration/vqf.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vantorix::core {
namespace {

std::vector<std::vector<double>> read_csv(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::vector<double>> rows;
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::vector<double> row;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, ',')) row.push_back(std::stod(cell));
        rows.push_back(std::move(row));
    }
    return rows;
}

// The first 24.5 s, and the whole 47.25 s recording: only the whole one runs past the filter's
// 40 s time constants, where its averaging phases end and the later paths of the filter start.
TEST(VqfIntegrator, MatchesReferenceOnRealRecording) {
    struct Case {
        const char* input;
        const char* expected;
        std::size_t rows;
        double duration_ms;
    } cases[] = {
        {"vqf_input_7000.csv", "vqf_expected_7000.csv", 7000, 24500.0},
        {"vqf_input_13500.csv", "vqf_expected_13500.csv", 13500, 47250.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto input = read_csv(std::string(VANTORIX_TEST_DATA_DIR) + "/vqf/" + c.input);
        const auto expected = read_csv(std::string(VANTORIX_TEST_DATA_DIR) + "/vqf/" + c.expected);
        ASSERT_EQ(input.size(), c.rows);
        ASSERT_EQ(expected.size(), c.rows);
        std::vector<korvel::IMUData> samples;
        for (const auto& r : input) {
            korvel::IMUData s;
            s.timestamp_ms = r[0];
            s.gyro = std::array<double, 3>{r[1], r[2], r[3]};
            s.accl = std::array<double, 3>{r[4], r[5], r[6]};
            samples.push_back(s);
        }
        const QuatMap out = VqfIntegrator::integrate(samples, c.duration_ms);
        ASSERT_EQ(out.size(), expected.size());
        double worst = 0.0;
        std::size_t i = 0;
        for (const auto& [key, q] : out) {
            const auto& e = expected[i++];
            ASSERT_EQ(key, static_cast<std::int64_t>(e[0]));
            worst = std::max({worst, std::fabs(q.w() - e[1]), std::fabs(q.x() - e[2]), std::fabs(q.y() - e[3]),
                              std::fabs(q.z() - e[4])});
        }
        EXPECT_LT(worst, 1e-9);
        RecordProperty(std::string("worst_component_error_") + std::to_string(c.rows), std::to_string(worst));
        std::printf("%s: worst component error %.3g\n", c.input, worst);
    }
}

std::vector<korvel::IMUData> still_samples(std::size_t n, double rate_hz, std::array<double, 3> gyro,
                                           std::array<double, 3> accl) {
    std::vector<korvel::IMUData> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i].timestamp_ms = static_cast<double>(i) * 1000.0 / rate_hz;
        out[i].gyro = gyro;
        out[i].accl = accl;
    }
    return out;
}

TEST(VqfIntegrator, EmptyAndDegenerateInput) {
    EXPECT_TRUE(VqfIntegrator::integrate({}, 1000.0).empty());
    const auto s = still_samples(10, 100.0, {0, 0, 0}, {0, 0, 9.81});
    EXPECT_TRUE(VqfIntegrator::integrate(s, 0.0).empty());
    EXPECT_TRUE(VqfIntegrator::integrate(s, NAN).empty());
}

TEST(VqfIntegrator, EverySampleGetsAnEntryTimestampsOnlyGiveKeys) {
    auto s = still_samples(4, 100.0, {0, 0, 0}, {0, 0, 9.81});
    s[1].gyro.reset();  // still gets an entry, with zero rates
    s[3].gyro = std::array<double, 3>{0, 0, 500};
    const QuatMap spaced = VqfIntegrator::integrate(s, 40.0);
    ASSERT_EQ(spaced.size(), 4u);
    EXPECT_TRUE(spaced.contains(10000));
    // The same samples with the last one moved onto sample 2's key: the filter runs on a uniform
    // step, so the later sample's orientation replaces sample 2's and nothing else changes.
    s[3].timestamp_ms = s[2].timestamp_ms + 0.0004;
    const QuatMap collided = VqfIntegrator::integrate(s, 40.0);
    ASSERT_EQ(collided.size(), 3u);
    EXPECT_EQ(collided.find(20000)->second.coeffs(), spaced.find(30000)->second.coeffs());
    EXPECT_EQ(collided.find(10000)->second.coeffs(), spaced.find(10000)->second.coeffs());
    EXPECT_NE(spaced.find(20000)->second.coeffs(), spaced.find(30000)->second.coeffs());
}

// Over several blocks of samples: keys out of order (the output then cannot hold the samples in
// order) change nothing but the entry of the moved sample.
TEST(VqfIntegrator, KeysOutOfOrderChangeOnlyTheirOwnEntries) {
    const auto input = read_csv(std::string(VANTORIX_TEST_DATA_DIR) + "/vqf/vqf_input_13500.csv");
    ASSERT_EQ(input.size(), 13500u);
    std::vector<korvel::IMUData> samples(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        samples[i].timestamp_ms = input[i][0];
        samples[i].gyro = std::array<double, 3>{input[i][1], input[i][2], input[i][3]};
        samples[i].accl = std::array<double, 3>{input[i][4], input[i][5], input[i][6]};
    }
    const QuatMap ordered = VqfIntegrator::integrate(samples, 47250.0);
    ASSERT_EQ(ordered.size(), samples.size());
    const std::size_t moved = 9000;
    const double gap = samples[1].timestamp_ms - samples[0].timestamp_ms;
    samples[moved].timestamp_ms = samples[0].timestamp_ms - gap;  // before every other sample
    const QuatMap shuffled = VqfIntegrator::integrate(samples, 47250.0);
    ASSERT_EQ(shuffled.size(), samples.size());
    EXPECT_EQ(shuffled.front().second.coeffs(), ordered.items()[moved].second.coeffs());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (i == moved) continue;
        const auto it = shuffled.find(ordered.items()[i].first);
        ASSERT_NE(it, shuffled.end());
        ASSERT_EQ(it->second.coeffs(), ordered.items()[i].second.coeffs()) << "sample " << i;
    }
}

TEST(Vqf, DetectsRestAndConvergesToGyroOffset) {
    // Filter axes directly: 0.5 deg/s offset on the first axis, gravity up.
    const double k = 0.017453292519943295;
    Vqf f(VqfParams{}, 0.01);
    for (int i = 0; i < 1000; ++i) f.update({0.5 * k, 0.0, 0.0}, {0.0, 0.0, 9.81}, {0.0, 0.0, 0.0});
    EXPECT_TRUE(f.rest_detected());
    EXPECT_NEAR(f.bias()[0], 0.5 * k, 0.02 * k);
    EXPECT_NEAR(f.bias()[1], 0.0, 0.02 * k);
}

TEST(Vqf, OffsetAboveClipIsNeverRestAndBiasStaysClipped) {
    const double k = 0.017453292519943295;
    Vqf f(VqfParams{}, 0.01);
    for (int i = 0; i < 3000; ++i) {
        f.update({3.0 * k, 0.0, 0.0}, {0.0, 0.0, 9.81}, {0.0, 0.0, 0.0});
        ASSERT_FALSE(f.rest_detected());
        for (double b : f.bias()) ASSERT_LE(std::fabs(b), 2.0 * k + 1e-15);
    }
}

TEST(Vqf, FilterHelpersMatchClosedForms) {
    std::array<double, 3> b;
    std::array<double, 2> a;
    Vqf::filter_coeffs(40.0, 0.01, b, a);
    // Unity gain at DC.
    EXPECT_NEAR((b[0] + b[1] + b[2]) / (1.0 + a[0] + a[1]), 1.0, 1e-6);  // 1 + a0 + a1 cancels
    double s0, s1;
    Vqf::filter_initial_state(3.0, b, a, s0, s1);
    EXPECT_NEAR(Vqf::filter_step(3.0, b, a, s0, s1), 3.0, 1e-12);
    EXPECT_EQ(Vqf::gain_from_tau(-1.0, 0.01), 0.0);
    EXPECT_EQ(Vqf::gain_from_tau(0.0, 0.01), 1.0);
    const Vqf9 sing{1, 2, 3, 2, 4, 6, 0, 0, 1};
    for (double v : Vqf::inverse(sing)) EXPECT_EQ(v, 0.0);
    const Vqf9 m{2, 0, 0, 0, 4, 0, 0, 0, 8};
    const Vqf9 inv = Vqf::inverse(m);
    EXPECT_DOUBLE_EQ(inv[0], 0.5);
    EXPECT_DOUBLE_EQ(inv[4], 0.25);
    EXPECT_DOUBLE_EQ(inv[8], 0.125);
}

TEST(VqfIntegrator, UpsideDownCorrectsInclinationByHalfTurn) {
    // Source axes: gravity along source -z -> filter -z.
    const auto s = still_samples(500, 100.0, {0, 0, 0}, {0, 0, -9.81});
    const QuatMap out = VqfIntegrator::integrate(s, 5000.0);
    const Quat q = out.back().second;
    // R(q) maps body -z to world +z: the third column's z component is -1.
    const Eigen::Matrix3d r = Eigen::Quaterniond(q.w(), q.x(), q.y(), q.z()).toRotationMatrix();
    EXPECT_NEAR(r(2, 2), -1.0, 1e-9);
    EXPECT_NEAR(std::fabs(q.z()), 0.0, 1e-9);  // no heading added
}

}  // namespace
}  // namespace vantorix::core
