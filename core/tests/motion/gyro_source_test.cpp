// The gyro source: loading, the processing chain, method 0, the timestamp queries and the sync
// offsets.

#include <vantorix/core/motion/gyro_source.hpp>
#include <vantorix/core/motion/imu_integration/integrators.hpp>

#include <vantorix/platform/log.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <numbers>

namespace vantorix::core {
namespace {

using vantorix::log::CaptureSink;
using vantorix::log::Level;
// Drives a gyro source from raw samples or camera orientations to a map of quaternions keyed by
// microseconds, and checks the helpers on that path. Loading takes a metadata record, corrects the
// clip duration, processes the samples and integrates them; later tests change a setting and rerun
// process_raw_imu or just integrate. The duration must be set before loading, because an invalid
// one makes the load stop early. Log lines are part of the checked behaviour, so a CaptureSink has
// to exist before the call that writes them. The last tests cover the ordered map that holds the
// results.
constexpr const char* kTarget = "vantorix_core::gyro_source";

// The axis may have any non-zero length, as it is normalised here. Quat is constructed with w
// first, whereas coeffs() is ordered x, y, z, w, which matters wherever a test builds a vector to
// compare with it.
Quat axis_angle(double deg, Eigen::Vector3d axis) {
    const Eigen::Quaterniond q(Eigen::AngleAxisd(deg * std::numbers::pi / 180.0, axis.normalized()));
    return Quat(q.w(), q.x(), q.y(), q.z());
}

// Timestamps start at 0, so the last one is one interval short of n / rate: 50 samples at 100 Hz
// end at 490 ms. The duration and sample rate tests depend on that gap.
std::vector<korvel::IMUData> samples(std::size_t n, double rate_hz, std::array<double, 3> gyro,
                                     std::array<double, 3> accl = {9.81, 0.0, 0.0}) {
    std::vector<korvel::IMUData> s(n);
    for (std::size_t i = 0; i < n; ++i) {
        s[i].timestamp_ms = static_cast<double>(i) * 1000.0 / rate_hz;
        s[i].gyro = gyro;
        s[i].accl = accl;
    }
    return s;
}

// ---- timestamp queries

TEST(QuatAtTimestamp, InterpolatesClampsAndRounds) {
    GyroSource src;
    // A query needs a positive duration even though the map alone would suffice to interpolate;
    // without it the result is the identity.
    src.duration_ms = 1000.0;
    QuatMap map;
    const Quat q0 = axis_angle(10, {0, 0, 1});
    const Quat q1 = axis_angle(50, {0, 1, 1});
    map.insert_or_assign(0, q0);
    map.insert_or_assign(1000, q1);
    // Queries are in milliseconds and keys in microseconds, so 0.5 ms is key 500, halfway between
    // 0 and 1000.
    const Eigen::Quaterniond half = Eigen::Quaterniond(q0).slerp(0.5, Eigen::Quaterniond(q1));
    const Quat mid = quat_at_timestamp(src, map, 0.5);
    EXPECT_NEAR(mid.w(), half.w(), 1e-12);
    EXPECT_NEAR(mid.x(), half.x(), 1e-12);
    EXPECT_NEAR(mid.y(), half.y(), 1e-12);
    EXPECT_NEAR(mid.z(), half.z(), 1e-12);
    // Outside the keys the end entries come back bit for bit, with no extrapolation: -5 ms gives
    // the first, and 2 ms, which is key 2000, the last.
    EXPECT_EQ(quat_at_timestamp(src, map, -5.0).coeffs(), q0.coeffs());
    EXPECT_EQ(quat_at_timestamp(src, map, 2.0).coeffs(), q1.coeffs());

    // Keys go to the nearest microsecond, halves away from zero; offsets shift the time first.
    QuatMap three;
    three.insert_or_assign(0, q0);
    three.insert_or_assign(1, q1);
    three.insert_or_assign(2, q0);
    // 0.0005 ms is 0.5 microseconds and rounds up to key 1, while 0.49 rounds down to key 0.
    EXPECT_EQ(quat_at_timestamp(src, three, 0.0005).coeffs(), q1.coeffs());
    EXPECT_EQ(quat_at_timestamp(src, three, 0.00049).coeffs(), q0.coeffs());
    // The offset is subtracted: 0.251 - 0.25 = 0.001 ms, which is key 1. Adding it would reach key
    // 501 and clamp to the last entry, q0.
    src.offsets_adjusted.insert_or_assign(0, 0.25);
    EXPECT_EQ(quat_at_timestamp(src, three, 0.251).coeffs(), q1.coeffs());
}

TEST(QuatAtTimestamp, DegenerateCasesGiveIdentity) {
    GyroSource src;
    QuatMap map;
    map.insert_or_assign(0, axis_angle(10, {1, 0, 0}));
    map.insert_or_assign(1000, axis_angle(20, {1, 0, 0}));
    // NaN is listed because a check written as d <= 0 is false for it and would let it through.
    for (double d : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        src.duration_ms = d;
        EXPECT_EQ(quat_at_timestamp(src, map, 0.5).coeffs(), quat_identity().coeffs()) << d;
    }
    src.duration_ms = 10.0;
    // Interpolation needs two entries. With one, even a query exactly on its key gives the
    // identity and not the stored 10 degree turn.
    QuatMap one;
    one.insert_or_assign(0, axis_angle(10, {1, 0, 0}));
    EXPECT_EQ(quat_at_timestamp(src, one, 0.0).coeffs(), quat_identity().coeffs());
    EXPECT_EQ(quat_at_timestamp(src, QuatMap{}, 0.0).coeffs(), quat_identity().coeffs());
}

TEST(QuatAtTimestamp, OppositeSignNeighboursInterpolateWithoutAJump) {
    GyroSource src;
    src.duration_ms = 1000.0;
    QuatMap map;
    const Quat a = axis_angle(30, {0, 0, 1});
    Quat b = axis_angle(32, {0, 0, 1});
    // Negating all four components leaves the rotation unchanged but makes the dot product with a
    // negative. Interpolating without aligning the signs would go the long way round instead of
    // passing through 31 degrees.
    b.coeffs() = -b.coeffs();
    map.insert_or_assign(0, a);
    map.insert_or_assign(1000, b);
    const Quat mid = quat_at_timestamp(src, map, 0.5);
    EXPECT_NEAR(std::fabs(mid.coeffs().dot(axis_angle(31, {0, 0, 1}).coeffs())), 1.0, 1e-12);
}

// The time is in milliseconds and the offset map's keys are in microseconds, so 0.5 is evaluated
// at key 500.
struct OffsetCase {
    double t_ms;
    double expected;
};

TEST(OffsetAtTimestamp, InterpolatesExtrapolatesAndTruncates) {
    OffsetMap m;
    m.insert_or_assign(0, 10.0);
    m.insert_or_assign(1000, 20.0);
    // The line through the two points rises by 10 over 1000 microseconds and continues past both
    // ends: -0.5 ms gives 10 - 5 = 5 and 1.5 ms gives 25. Unlike the orientation query this one
    // drops the fraction, so 0.0009 ms is key 0 and gives 10, where rounding to key 1 would give
    // 10.01.
    for (const OffsetCase c : {OffsetCase{0.5, 15.0}, {-0.5, 5.0}, {1.5, 25.0}, {0.0, 10.0}, {1.0, 20.0},
                               {0.0009, 10.0}, {0.0001, 10.0}})
        EXPECT_DOUBLE_EQ(offset_at_timestamp(m, c.t_ms), c.expected) << c.t_ms;
    OffsetMap one;
    // A single offset holds for all times, however far from its key, and an empty map means no
    // offset.
    one.insert_or_assign(500, 7.0);
    for (double t : {-1e9, 0.0, 0.5, 1e9}) EXPECT_EQ(offset_at_timestamp(one, t), 7.0);
    EXPECT_EQ(offset_at_timestamp(OffsetMap{}, 3.0), 0.0);
    // Truncation toward zero: -0.0009 ms is key 0 as well, not -1.
    OffsetMap fine;
    fine.insert_or_assign(-1, -100.0);
    fine.insert_or_assign(0, 0.0);
    fine.insert_or_assign(1, 100.0);
    // Both floor and rounding to nearest would turn -0.9 into key -1 and return -100.
    EXPECT_EQ(offset_at_timestamp(fine, -0.0009), 0.0);
}

TEST(SyncOffsets, AdjustedKeysMoveByTheirOwnOffset) {
    struct Case {
        std::vector<std::pair<std::int64_t, double>> in;
        std::vector<std::pair<std::int64_t, double>> adjusted;
    };
    // The new key is the old one plus the offset in microseconds: 1000000 + 20 * 1000 = 1020000.
    // In the collision case key 0 moves by 1000 onto key 1000, whose own offset is zero, and the
    // entry from source key 1000 replaces it. A NaN offset moves its key by nothing but is kept as
    // the value.
    const Case cases[] = {
        {{}, {}},
        {{{1000000, 20.0}}, {{1020000, 20.0}}},
        {{{1000000, -20.0}}, {{980000, -20.0}}},
        {{{0, 0.0025}}, {{3, 0.0025}}},    // halves away from zero, not to even
        {{{0, -0.0005}}, {{-1, -0.0005}}},
        {{{0, 1.0}, {1000, 0.0}}, {{1000, 0.0}}},  // the larger source key wins
        {{{0, std::numeric_limits<double>::quiet_NaN()}}, {{0, std::numeric_limits<double>::quiet_NaN()}}},
    };
    for (const auto& c : cases) {
        GyroSource src;
        // A leftover entry must disappear on each analysis, including the one with empty input, or
        // the size check below fails.
        src.offsets_adjusted.insert_or_assign(42, 1.0);
        OffsetMap in;
        for (auto [k, v] : c.in) in.insert_or_assign(k, v);
        analyse_sync_offsets(src, in);
        EXPECT_EQ(src.offsets.size(), c.in.size());
        ASSERT_EQ(src.offsets_adjusted.size(), c.adjusted.size());
        for (std::size_t i = 0; i < c.adjusted.size(); ++i) {
            EXPECT_EQ(src.offsets_adjusted.items()[i].first, c.adjusted[i].first);
            const double v = src.offsets_adjusted.items()[i].second;
            // NaN never compares equal to itself, so it needs its own check.
            if (std::isnan(c.adjusted[i].second))
                EXPECT_TRUE(std::isnan(v));
            else
                EXPECT_EQ(v, c.adjusted[i].second);
        }
    }
    GyroSource skip;
    // With the flag set the raw offsets are still stored, but the adjusted map is neither cleared
    // nor rebuilt, so key 42 survives.
    skip.skip_offset_analysis = true;
    skip.offsets_adjusted.insert_or_assign(42, 1.0);
    OffsetMap in;
    in.insert_or_assign(1000000, 20.0);
    analyse_sync_offsets(skip, in);
    EXPECT_EQ(skip.offsets.size(), 1u);
    ASSERT_EQ(skip.offsets_adjusted.size(), 1u);
    EXPECT_EQ(skip.offsets_adjusted.front().first, 42);
}

// ---- angles and axes

TEST(QuatToEuler, MatchesEigenForRandomRotationsAndTheGimbalCases) {
    EXPECT_EQ(quat_to_euler(quat_identity()), (Vec3{0.0, 0.0, 0.0}));
    // At 90 degrees of pitch, roll and yaw turn about the same axis and cannot be told apart. The
    // conversion settles this by setting yaw to exactly zero, and pitch to exactly pi / 2, hence
    // the comparisons without tolerance.
    const Vec3 y90 = quat_to_euler(Quat(0.7071067811865476, 0.0, 0.7071067811865475, 0.0));
    EXPECT_NEAR(y90[0], 0.0, 1e-12);
    EXPECT_EQ(y90[1], std::numbers::pi / 2.0);
    EXPECT_EQ(y90[2], 0.0);
    // Pitch -90: the third branch; the composed rotation must be the input.
    const Quat ym90(0.7071067811865476, 0.1e-17, -0.7071067811865476, 0.0);
    const Vec3 e = quat_to_euler(ym90);
    EXPECT_EQ(e[1], -std::numbers::pi / 2.0);
    const Eigen::Quaterniond back = Eigen::AngleAxisd(e[2], Eigen::Vector3d::UnitZ()) *
                                    Eigen::AngleAxisd(e[1], Eigen::Vector3d::UnitY()) *
                                    Eigen::AngleAxisd(e[0], Eigen::Vector3d::UnitX());
    EXPECT_NEAR(std::fabs(back.coeffs().dot(Eigen::Vector4d(ym90.x(), ym90.y(), ym90.z(), ym90.w()))), 1.0, 1e-12);

    std::mt19937_64 rng(7);
    // Pitch stays inside pi / 2 and roll and yaw inside pi, so each rotation has one set of angles
    // and can be compared directly with the ones it was built from.
    std::uniform_real_distribution<double> d(-3.0, 3.0), p(-1.5, 1.5);
    for (int i = 0; i < 200; ++i) {
        const double roll = d(rng), pitch = p(rng), yaw = d(rng);
        const Eigen::Quaterniond q = Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()) *
                                     Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitY()) *
                                     Eigen::AngleAxisd(roll, Eigen::Vector3d::UnitX());
        const Vec3 r = quat_to_euler(Quat(q.w(), q.x(), q.y(), q.z()));
        EXPECT_NEAR(r[0], roll, 1e-9);
        EXPECT_NEAR(r[1], pitch, 1e-9);
        EXPECT_NEAR(r[2], yaw, 1e-9);
    }
}

TEST(RemapByOrientation, Letters) {
    const Vec3 v{1.0, 2.0, 3.0};
    EXPECT_EQ(remap_by_orientation(v, "XYZ"), v);
    // Each letter picks the component for its output slot, and lower case negates it: "xzY" on (1,
    // 2, 3) gives (-1, -3, 2). Letters after the third are ignored, while a string that is too
    // short or has an unknown letter returns the vector unchanged.
    EXPECT_EQ(remap_by_orientation(v, "xyz"), (Vec3{-1.0, -2.0, -3.0}));
    EXPECT_EQ(remap_by_orientation(v, "xzY"), (Vec3{-1.0, -3.0, 2.0}));
    EXPECT_EQ(remap_by_orientation(v, "ZYxQQ"), (Vec3{3.0, 2.0, -1.0}));
    EXPECT_EQ(remap_by_orientation(v, "XY"), v);
    EXPECT_EQ(remap_by_orientation(v, "XYW"), v);
}

TEST(RotationMatrices, FromDegreesAndBackToQuaternion) {
    // The second angle turns about z, so 90 there takes the x axis to y.
    const Mat3 r = rotation_from_degrees({0.0, 90.0, 0.0});
    const Vec3 x{1.0, 0.0, 0.0};
    const Eigen::Vector3d turned = r * Eigen::Vector3d(x[0], x[1], x[2]);
    EXPECT_NEAR(turned.x(), 0.0, 1e-15);
    EXPECT_NEAR(turned.y(), 1.0, 1e-15);
    // R = Rz(a1) Ry(a0) Rx(a2) against Eigen, and the trace-method quaternion of it.
    const Vec3 a{20.0, -35.0, 110.0};
    const Mat3 m = rotation_from_degrees(a);
    const double k = std::numbers::pi / 180.0;
    const Eigen::Matrix3d e = (Eigen::AngleAxisd(a[1] * k, Eigen::Vector3d::UnitZ()) *
                               Eigen::AngleAxisd(a[0] * k, Eigen::Vector3d::UnitY()) *
                               Eigen::AngleAxisd(a[2] * k, Eigen::Vector3d::UnitX()))
                                  .toRotationMatrix();
    EXPECT_LT((m - e).cwiseAbs().maxCoeff(), 1e-15);
    // The half turn and the two 179 degree turns have a trace near -1, where w is almost zero and
    // cannot serve as the divisor. Their largest diagonal elements are z, y and x in that order.
    // Matrices are compared because a quaternion could come back with either sign.
    for (const Vec3 angles : {Vec3{20, -35, 110}, Vec3{0, 180, 0}, Vec3{179, 1, 0}, Vec3{0, 0, 179}, Vec3{90, 90, 90}}) {
        const Mat3 rm = rotation_from_degrees(angles);
        const Quat q = quat_from_rotation_matrix(rm);
        EXPECT_LT((Eigen::Quaterniond(q.w(), q.x(), q.y(), q.z()).toRotationMatrix() - rm).cwiseAbs().maxCoeff(), 1e-12);
    }
}

// ---- loading and processing

TEST(GyroSource, DefaultsAndClearKeepSettings) {
    GyroSource src;
    EXPECT_EQ(src.integration_method, 1u);
    EXPECT_EQ(src.horizon_lock_integration_method, 0);
    EXPECT_TRUE(src.file_metadata.additional_data.is_null());
    src.imu_rotation_angles = Vec3{1, 2, 3};
    src.imu_rotation = rotation_from_degrees({1, 2, 3});
    src.lpf = 5.0;
    src.duration_ms = 77.0;
    src.quaternions.insert_or_assign(0, quat_identity());
    src.offsets.insert_or_assign(0, 1.0);
    // Clearing drops the loaded data, the filter cutoff and the rotation matrix, but keeps the
    // angles that process_raw_imu can rebuild the matrix from, as well as the duration.
    src.clear();
    EXPECT_TRUE(src.quaternions.empty());
    EXPECT_TRUE(src.offsets.empty());
    EXPECT_FALSE(src.imu_rotation);
    EXPECT_TRUE(src.imu_rotation_angles);
    EXPECT_EQ(src.lpf, 0.0);
    EXPECT_EQ(src.duration_ms, 77.0);
}

TEST(GyroSource, RefusesDurationsThatAreNotFinitePositive) {
    for (double d : {0.0, -5.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        CaptureSink sink;
        GyroSource src;
        src.duration_ms = d;
        // This entry stands for an earlier result and shows that a refused load leaves it in
        // place.
        src.quaternions.insert_or_assign(5, quat_identity());
        FileMetadata m;
        m.raw_imu = samples(10, 100.0, {1, 2, 3});
        src.init_from_metadata(m);
        EXPECT_TRUE(sink.contains("Invalid duration_ms")) << d;
        EXPECT_TRUE(src.file_metadata.raw_imu.empty()) << d;
        EXPECT_EQ(src.quaternions.size(), 1u) << d;  // previous state kept
    }
}

TEST(GyroSource, CorrectsTheDurationFromTheSampleSpan) {
    // A span that falls well short of the clip is a warning (its last frames have no motion); the
    // small differences of every recording, and a log that runs on past the video, are not.
    struct Case {
        double rate_hz;
        double span_ms;
        Level level;
        const char* line;
    };
    // The span is the last timestamp scaled by (n + 1) / n, which adds about one missing interval.
    // For 100 samples at 1000 Hz that is 99 * 101 / 100 = 99.99 ms, and at 100 Hz it is 990 * 1.01
    // = 999.9 ms.
    const Case cases[] = {
        {1000.0, 99.99, Level::Warn, "IMU duration 99.99 is different than video duration (1000)"},
        {100.0, 999.9, Level::Info, "IMU duration 999.9 is different than video duration (1000)"},
        {50.0, 1999.8, Level::Info, "IMU duration 1999.8 is different than video duration (1000)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        CaptureSink sink;
        GyroSource src;
        src.duration_ms = 1000.0;
        FileMetadata m;
        m.raw_imu = samples(100, c.rate_hz, {0, 0, 0});
        src.init_from_metadata(m);
        EXPECT_NEAR(src.duration_ms, c.span_ms, 1e-9);
        std::vector<CaptureSink::Entry> lines;
        for (const auto& e : sink.entries())
            if (e.message.starts_with("IMU duration")) lines.push_back(e);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, c.level);
        EXPECT_EQ(lines[0].message, c.line);
        EXPECT_EQ(src.quaternions.size(), 100u);  // integrated with the default method
    }
}

TEST(GyroSource, MethodZeroWithoutCameraOrientationsIntegratesWithMethodOne) {
    CaptureSink sink;
    GyroSource src;
    src.duration_ms = 500.0;
    src.integration_method = 0;
    FileMetadata m;
    m.raw_imu = samples(50, 100.0, {5, 0, 0});
    src.init_from_metadata(m);
    // The comparison uses the source's own samples and duration after loading, since the load has
    // already changed the duration from 500 to 499.8 ms and the integrator takes it as input.
    EXPECT_EQ(src.quaternions, BiasEstimatingIntegrator::integrate(src.raw_imu, src.duration_ms));
    EXPECT_TRUE(sink.contains("integrating the IMU samples with method 1"));
    EXPECT_EQ(src.integration_method, 0u);  // the setting itself is the user's
}

TEST(GyroSource, DropsNonFiniteSamplesWithOneWarning) {
    CaptureSink sink;
    GyroSource src;
    src.duration_ms = 500.0;
    FileMetadata m;
    m.raw_imu = samples(50, 100.0, {5, 0, 0});
    // A bad gyro or accelerometer value drops the whole sample, whereas a bad magnetometer value
    // does not, so 50 samples become 48.
    m.raw_imu[10].gyro->at(1) = std::numeric_limits<double>::quiet_NaN();
    m.raw_imu[20].accl->at(2) = std::numeric_limits<double>::infinity();
    m.raw_imu[30].magn = std::array<double, 3>{std::numeric_limits<double>::quiet_NaN(), 0, 0};  // not used
    src.init_from_metadata(m);
    EXPECT_EQ(src.raw_imu.size(), 48u);
    const auto warns = sink.filter(Level::Warn, kTarget);
    ASSERT_EQ(warns.size(), 1u);  // one for the samples (the span's 499.8 ms of 500 is said at Info)
    EXPECT_NE(warns[0].message.find("Dropped 2 IMU samples"), std::string::npos) << warns[0].message;
    // Each orientation builds on the one before, so a single NaN would spread to all later ones.
    for (const auto& [k, q] : src.quaternions)
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(std::isfinite(q.coeffs()[i]));
}

TEST(GyroSource, ProcessingChainBiasOrientationRotation) {
    GyroSource src;
    src.duration_ms = 30.0;
    src.integration_method = 3;
    FileMetadata m;
    m.raw_imu = samples(3, 100.0, {1.0, 0.0, 0.0}, {0.0, 0.0, 2.0});
    m.imu_orientation = "xzY";
    src.init_from_metadata(m);
    // "xzY" turns gyro (1, 0, 0) into (-1, -0, 0), and negative zero compares equal to zero.
    EXPECT_EQ(*src.raw_imu[0].gyro, (std::array<double, 3>{-1.0, 0.0, 0.0}));
    EXPECT_EQ(*src.raw_imu[0].accl, (std::array<double, 3>{-0.0, -2.0, 0.0}));

    src.imu_orientation.reset();
    src.gyro_bias = Vec3{1.0, 0.0, 0.0};
    src.imu_rotation_angles = Vec3{0.0, 90.0, 0.0};
    // Processing starts again from the loaded samples, not from its last result. The bias is added
    // first, 1 + 1 = 2 on x, and the 90 degree turn then moves it to y. Rotating before adding the
    // bias would give (1, 1, 0).
    src.process_raw_imu();
    ASSERT_TRUE(src.imu_rotation);
    EXPECT_NEAR((*src.raw_imu[0].gyro)[0], 0.0, 1e-15);
    EXPECT_NEAR((*src.raw_imu[0].gyro)[1], 2.0, 1e-15);
    src.acc_rotation_angles = Vec3{0.0, 0.0, 0.0};
    // All-zero angles remove the matrix instead of building an identity, so the gyro keeps just
    // its bias and equals 2 exactly.
    src.imu_rotation_angles = Vec3{0.0, 0.0, 0.0};
    src.process_raw_imu();
    EXPECT_FALSE(src.imu_rotation);
    EXPECT_FALSE(src.acc_rotation);
    EXPECT_EQ(*src.raw_imu[0].gyro, (std::array<double, 3>{2.0, 0.0, 0.0}));

    CaptureSink sink;
    // The unknown letter is logged and the samples pass through as if no orientation were set.
    src.imu_orientation = "XQ";
    src.process_raw_imu();
    EXPECT_TRUE(sink.contains("Invalid orientation Q"));
    EXPECT_EQ(*src.raw_imu[0].gyro, (std::array<double, 3>{2.0, 0.0, 0.0}));
}

TEST(GyroSource, LowPassOfSamplesAndItsDesignError) {
    GyroSource src;
    src.duration_ms = 1000.0;
    FileMetadata m;
    m.raw_imu = samples(100, 100.0, {0, 0, 0});
    // A sign change on each sample at 100 Hz is a 50 Hz oscillation, which a 5 Hz low-pass nearly
    // removes.
    for (std::size_t i = 0; i < 100; ++i) (*m.raw_imu[i].gyro)[2] = (i % 2) ? 50.0 : -50.0;
    m.raw_imu[5].gyro.reset();
    src.init_from_metadata(m);
    const auto unfiltered = src.quaternions;

    CaptureSink sink;
    src.lpf = 100.0;  // fs = 100 Hz < 2 * lpf
    src.process_raw_imu();
    EXPECT_TRUE(sink.contains("Filter error OutsideNyquist"));
    // A refused filter design does not stop processing; the orientations equal those of the
    // unfiltered run.
    EXPECT_EQ(src.quaternions, unfiltered);

    src.lpf = 5.0;
    src.process_raw_imu();
    // The alternating rate is far above 5 Hz: it is nearly gone; a sample without gyro keeps none.
    EXPECT_LT(std::fabs((*src.raw_imu[50].gyro)[2]), 5.0);
    EXPECT_FALSE(src.raw_imu[5].gyro);
    EXPECT_NEAR((*src.raw_imu[50].accl)[0], 9.81, 1e-3);  // a constant passes, once settled
}

// ---- method 0

FileMetadata camera_record(const char* source, bool gravity) {
    FileMetadata m;
    m.detected_source = source;
    for (int i = 0; i < 100; ++i) m.quaternions.insert_or_assign(i * 10000, axis_angle(i * 0.5, {0.2, 1, 0.1}));
    m.raw_imu = samples(100, 100.0, {0, 1, 0});
    if (gravity) {
        m.gravity_vectors.emplace();
        for (const auto& [k, q] : m.quaternions) m.gravity_vectors->insert_or_assign(k, Vec3{0, 0, 1});
    }
    return m;
}

TEST(GyroSource, MethodZeroCopiesOrCorrectsCameraOrientations) {
    {
        GyroSource src;
        src.duration_ms = 1010.0;
        CaptureSink sink;
        src.init_from_metadata(camera_record("Sony a7", false));
        // The default method is 1, so loading a record with camera orientations switches the
        // source to method 0.
        EXPECT_EQ(src.integration_method, 0u);
        EXPECT_EQ(src.quaternions, src.file_metadata.quaternions);
        EXPECT_FALSE(sink.contains("No gravity vectors"));
    }
    {
        GyroSource src;
        src.duration_ms = 1010.0;
        src.use_gravity_vectors = true;
        src.init_from_metadata(camera_record("GoPro MAX", true));
        EXPECT_EQ(src.quaternions, src.file_metadata.quaternions);
    }
    {
        GyroSource src;
        src.duration_ms = 1010.0;
        CaptureSink sink;
        // The same record as above, but with use_gravity_vectors left off: its gravity vectors are
        // ignored and the orientations are corrected from the accelerometer.
        src.init_from_metadata(camera_record("GoPro MAX", true));
        EXPECT_TRUE(sink.contains("No gravity vectors - using accelerometer"));
        ASSERT_EQ(src.quaternions.size(), 100u);
        EXPECT_NE(src.quaternions, src.file_metadata.quaternions);
        const QuatMap expected =
            correct_builtin_orientation(0, src.file_metadata.quaternions, nullptr, src.raw_imu, src.duration_ms);
        EXPECT_EQ(src.quaternions, expected);
    }
    {
        // A camera record without samples keeps its orientations unfiltered.
        GyroSource src;
        src.duration_ms = 1010.0;
        FileMetadata m = camera_record("GoPro MAX", false);
        m.raw_imu.clear();
        src.init_from_metadata(m);
        EXPECT_EQ(src.quaternions, src.file_metadata.quaternions);
    }
}

TEST(GyroSource, UnknownIntegratorKeepsTheOrientations) {
    GyroSource src;
    src.duration_ms = 500.0;
    FileMetadata m;
    m.raw_imu = samples(50, 100.0, {5, 0, 0});
    src.init_from_metadata(m);
    const QuatMap before = src.quaternions;
    CaptureSink sink;
    // integrate_by_method has no integrator for 7, so the result of the default method stays
    // instead of being replaced by an empty map.
    src.integration_method = 7;
    src.integrate();
    EXPECT_TRUE(sink.contains("Unknown integrator"));
    EXPECT_EQ(src.quaternions, before);
}

TEST(GyroSource, MethodZeroLowPassFollowsSignFlipsAndRotates) {
    GyroSource src;
    src.duration_ms = 2000.0;
    FileMetadata m;
    m.detected_source = "Insta360 X3";
    const Quat q = axis_angle(40, {1, 1, 0});
    for (int i = 0; i < 200; ++i) {
        // Filtering the components as stored would average q and -q towards zero, so signs have to
        // be aligned before the low-pass.
        Quat e = q;
        if (i % 2) e.coeffs() = -e.coeffs();  // the same rotation with the other sign
        m.quaternions.insert_or_assign(i * 10000, e);
    }
    src.init_from_metadata(m);
    src.lpf = 10.0;
    src.integrate();
    ASSERT_EQ(src.quaternions.size(), 200u);
    for (const auto& [k, r] : src.quaternions) EXPECT_NEAR(std::fabs(r.coeffs().dot(q.coeffs())), 1.0, 1e-9) << k;

    // The IMU rotation is applied on the left, not renormalised.
    src.lpf = 0.0;
    src.imu_rotation = rotation_from_degrees({0.0, 90.0, 0.0});
    src.integrate();
    const Quat r = quat_from_rotation_matrix(*src.imu_rotation);
    const Eigen::Quaterniond expect = Eigen::Quaterniond(r.w(), r.x(), r.y(), r.z()) *
                                      Eigen::Quaterniond(q.w(), q.x(), q.y(), q.z());
    // No fabs here, so the sign counts too: the first entry was stored as +q and must come out as
    // +(r ⊗ q). The two turns have different axes, so the reverse product would fail.
    EXPECT_NEAR(src.quaternions.front().second.coeffs().dot(Eigen::Vector4d(expect.x(), expect.y(), expect.z(), expect.w())),
                1.0, 1e-12);
}

TEST(CorrectBuiltinOrientation, FirstEntryTakesTheFullCorrectionAndKeysAreKept) {
    QuatMap camera, image;
    // Camera keys are 7, 1007 and so on, off the sample keys 0, 1000 and so on, which shows that
    // the output takes its keys from the camera.
    for (int i = 0; i < 20; ++i) camera.insert_or_assign(i * 1000 + 7, axis_angle(i, {0, 0, 1}));
    // The only image key lies before 7. Were this 3 degree turn used anyway, the dot product at
    // the end would be cos(1.5°), about 0.99966.
    image.insert_or_assign(0, axis_angle(3, {1, 0, 0}));
    const auto s = samples(20, 1000.0, {0, 0, 0});
    const QuatMap integrated = BiasEstimatingIntegrator::integrate(s, 20.0);
    const QuatMap out = correct_builtin_orientation(0, camera, &image, s, 20.0);
    ASSERT_EQ(out.size(), camera.size());
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out.items()[i].first, camera.items()[i].first);
    // First entry: corr = i ⊗ m ⊗ c*, so corr ⊗ c = i ⊗ m (image orientation from its first key
    // at or after 7: none, so the identity).
    const Quat i0 = integrated.lower_bound(7)->second;
    EXPECT_NEAR(std::fabs(out.front().second.coeffs().dot(i0.coeffs())), 1.0, 1e-12);
}

TEST(ImuSampleRate, FromSamplesOrCameraOrientations) {
    FileMetadata m;
    EXPECT_EQ(imu_sample_rate(m), 0.0);
    m.raw_imu = samples(100, 200.0, {0, 0, 0});
    // The rate is the sample count over the scaled span in seconds: 100 / (1.01 * 0.495) is about
    // 200.02, not exactly 200.
    EXPECT_NEAR(imu_sample_rate(m), 100.0 / (101.0 / 100.0 * 495.0 / 1000.0), 1e-9);
    // Two samples are too few for a rate. Once three camera orientations exist they are used
    // instead, giving 3 / (4 / 3 * 0.02) = 112.5.
    m.raw_imu.resize(2);
    EXPECT_EQ(imu_sample_rate(m), 0.0);
    for (int i = 0; i < 3; ++i) m.quaternions.insert_or_assign(i * 10000, quat_identity());
    EXPECT_NEAR(imu_sample_rate(m), 3.0 / (4.0 / 3.0 * 20.0 / 1000.0), 1e-9);
}

}  // namespace
}  // namespace vantorix::core

namespace vantorix::core {
namespace {

TEST(TimestampMap, OrderedMapBehaviour) {
    QuatMap m;
    EXPECT_EQ(m[5].coeffs(), quat_identity().coeffs());  // inserted as the identity, not garbage
    m.insert_or_assign(10, Quat(0, 1, 0, 0));
    m.insert_or_assign(-3, Quat(0, 0, 1, 0));
    m.insert_or_assign(7, Quat(0, 0, 0, 1));
    m.insert_or_assign(7, Quat(0, 1, 0, 0));  // replaces
    ASSERT_EQ(m.size(), 4u);
    std::vector<std::int64_t> keys;
    for (const auto& [k, q] : m) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::int64_t>{-3, 5, 7, 10}));
    EXPECT_EQ(m.find(7)->second.x(), 1.0);
    // floor finds the last key at or before its argument, so -4, which lies below the smallest
    // key, has none. lower_bound includes the key itself and upper_bound does not.
    EXPECT_EQ(m.floor(6)->first, 5);
    EXPECT_EQ(m.floor(-4), m.end());
    EXPECT_EQ(m.lower_bound(8)->first, 10);
    EXPECT_EQ(m.upper_bound(10), m.end());
    EXPECT_TRUE(m.erase(5));
    EXPECT_FALSE(m.contains(5));
    OffsetMap o;
    EXPECT_EQ(o[3], 0.0);
}

TEST(TimestampMap, BuiltFromUnsortedEntriesSortsOnceAndTheLastEntryWins) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::int64_t, double>> entries;
        std::vector<std::pair<std::int64_t, double>> expected;
    };
    const Case cases[] = {
        {"empty", {}, {}},
        {"ascending", {{1, 1.0}, {2, 2.0}, {3, 3.0}}, {{1, 1.0}, {2, 2.0}, {3, 3.0}}},
        {"descending", {{3, 3.0}, {2, 2.0}, {-1, 1.0}}, {{-1, 1.0}, {2, 2.0}, {3, 3.0}}},
        // Repeats of a key, apart and together: the one given last stays.
        {"repeats", {{5, 1.0}, {2, 2.0}, {5, 3.0}, {2, 4.0}, {2, 5.0}, {9, 6.0}, {5, 7.0}},
         {{2, 5.0}, {5, 7.0}, {9, 6.0}}},
        {"all one key", {{4, 1.0}, {4, 2.0}, {4, 3.0}}, {{4, 3.0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sorting must keep entries with equal keys in their given order, or the last one could no
        // longer be identified. In "repeats" key 5 arrives with 1, 3 and 7, and 7 stays.
        const OffsetMap m(OffsetMap::container(c.entries.begin(), c.entries.end()));
        EXPECT_EQ(m.items(), OffsetMap::container(c.expected.begin(), c.expected.end()));
        // The same as one insert_or_assign per entry in the given order.
        OffsetMap edits;
        for (const auto& [k, v] : c.entries) edits.insert_or_assign(k, v);
        EXPECT_EQ(m, edits);
    }
}

}  // namespace
}  // namespace vantorix::core
