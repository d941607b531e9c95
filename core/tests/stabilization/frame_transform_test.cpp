// The frame transform: per-row matrices against an independent numpy computation, the frame
// number, the zoom values, the extra rotation and the fallbacks.

#include <vantorix/core/stabilization/frame_transform.hpp>

#include "../zooming/oracle.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace vantorix::core {
namespace {

using platform::RwLocked;

// Orientation after t ms of a constant angular velocity w (rad/s): exp(w t / 2).
Quat spin(const Eigen::Vector3d& w, double t_ms) {
    // The rate is per second and t_ms is in milliseconds: a rate of 2 rad/s gives a full angle of
    // 2 rad at t_ms = 1000. AngleAxisd takes that full angle and does the halving itself.
    const double angle = w.norm() * t_ms / 1000.0;
    // A zero rate has no direction to normalize, so it gets the identity here, as does t_ms = 0.
    if (angle == 0.0) return quat_identity();
    const Eigen::Vector3d axis = w.normalized();
    return Quat(Eigen::AngleAxisd(angle, axis));
}

// Holds every input of a snapshot. Tests edit the fields and then call snapshot(); a snapshot
// taken earlier is not reused after an edit.
struct Clip {
    StabilizationParams params;
    LensProfile lens;
    KeyframeStore keyframes;
    SharedGyroSource gyro = std::make_shared<RwLocked<GyroSource>>();

    Clip(std::uint64_t w = 3840, std::uint64_t h = 2160) {
        // With equal sizes the input-to-output ratio is 1, so a test that wants a ratio in the
        // zoom must change output_size itself.
        params.size = params.output_size = params.requested_output_size = params.video_size = {w, h};
        params.fps = 30.0;
        lens.calib_dimension = {w, h};
        // The centre entries stay 0, while the numpy reference puts the centre at half the frame
        // size. The focal lengths do not follow w and h.
        lens.fisheye_params.camera_matrix = {{2000.0, 0.0, 0.0}, {0.0, 2100.0, 0.0}, {0.0, 0.0, 1.0}};
        lens.fisheye_params.distortion_coeffs = {0.01, 0.02, 0.0, 0.0};
    }
    // Orientation samples every millisecond over 0..3 s and a constant correction.
    void spin_at(const Eigen::Vector3d& w, const Quat& correction) {
        // The write lock is held until the function returns, so both maps are filled under one
        // lock and it is free again before snapshot() runs.
        auto g = gyro->write();
        g->duration_ms = 10000.0;
        for (int t = 0; t <= 3000; ++t) {
            // Keys are microseconds: t = 3000 becomes 3,000,000. Both maps get the same keys.
            g->quaternions.insert_or_assign(std::int64_t{t} * 1000, spin(w, t));
            g->correction_quaternions.insert_or_assign(std::int64_t{t} * 1000, correction);
        }
    }
    ComputeSnapshot snapshot() const { return ComputeSnapshot::from_values(params, lens, keyframes, gyro); }
};

#if VANTORIX_ORACLE_TESTS  // the Windows build runs no oracle
// Compares each row's matrix with one that numpy builds from the same motion. The script evaluates
// the spin exactly at each row's time, while the clip has samples on whole milliseconds only; with
// a 30 ms readout over 2160 rows the step is about 0.014 ms, so most rows fall between two
// samples.
TEST(FrameTransform, RowMatricesEqualAnIndependentReference) {
    VX_REQUIRE_PYTHON("numpy");
    // Only time, readout, the two flags and the video rotation arrive as arguments. The spin rate,
    // correction, extra rotation, focal lengths and frame size are written out in the script and
    // must change together with the C++ values below.
    const char* script = R"(
import sys, numpy as np
t, readout, inverted, hrs, rho = [float(v) for v in sys.argv[1:6]]
W, H, fx, fy = 3840.0, 2160.0, 2000.0, 2100.0
w = np.array([0.3, -0.5, 0.8]); add = [2.0, -3.0, 5.0]; corr = np.array([0.9, 0.1, -0.2, 0.3])
corr = corr / np.linalg.norm(corr)
def mul(a, b):
    a0, a1, a2, a3 = a; b0, b1, b2, b3 = b
    return np.array([a0*b0 - a1*b1 - a2*b2 - a3*b3, a0*b1 + a1*b0 + a2*b3 - a3*b2,
                     a0*b2 - a1*b3 + a2*b0 + a3*b1, a0*b3 + a1*b2 - a2*b1 + a3*b0])
def axis(ax, deg):
    h = np.radians(deg) / 2; q = np.zeros(4); q[0] = np.cos(h); q[1 + ax] = np.sin(h); return q
def spin(ms):
    a = np.linalg.norm(w) * ms / 1000.0; n = w / np.linalg.norm(w)
    return np.concatenate([[np.cos(a / 2)], np.sin(a / 2) * n])
def rot(q):
    q = q / np.linalg.norm(q); a, b, c, d = q
    return np.array([[1 - 2*(c*c + d*d), 2*(b*c - a*d), 2*(b*d + a*c)],
                     [2*(b*c + a*d), 1 - 2*(b*b + d*d), 2*(c*d - a*b)],
                     [2*(b*d - a*c), 2*(c*d + a*b), 1 - 2*(b*b + c*c)]])
conj = lambda q: q * np.array([1, -1, -1, -1])
q_add = mul(mul(axis(2, add[2]), axis(1, add[0])), axis(0, add[1]))
r = -readout if (inverted and not hrs) else readout
dim = W if hrs else H
rows = int(dim) if r != 0 else 1
K = np.array([[fx, 0, W / 2], [0, fy, H / 2], [0, 0, 1.0]])
Rv = np.array([[np.cos(np.radians(rho)), -np.sin(np.radians(rho)), 0], [np.sin(np.radians(rho)), np.cos(np.radians(rho)), 0], [0, 0, 1]])
D = np.diag([1.0, 1.0, -1.0]) if inverted else np.diag([-1.0, 1.0, 1.0])
base = mul(mul(q_add, corr), conj(spin(t)))
out = []
for i in range(rows):
    ti = t - r / 2 + i * r / dim if r != 0 else t
    M = K @ (D @ (Rv @ rot(mul(base, spin(ti)))) @ D)
    out.extend(np.linalg.pinv(M).reshape(-1))
print(' '.join(repr(float(v)) for v in out))
)";
    struct Case {
        double t, readout;
        bool inverted, horizontal;
        double rho;
    } cases[] = {
        {1001.0, 30.0, false, false, 0.0},
        {1500.0, 30.0, true, false, 7.0},
        {800.0, 20.0, true, true, -3.0},
        {1200.0, 0.0, false, false, 90.0},
    };
    // In the first case row 0 lies at 1001 - 15 = 986 ms and the last row just before 1016 ms. The
    // second is inverted with vertical readout, so its rows run backwards from 1515 ms; the third
    // has one matrix per column, and the fourth, without readout, a single one.
    for (const auto& c : cases) {
        Clip clip;
        // The same rotation as the script's corr, which lists w first: 0.9, 0.1, -0.2, 0.3.
        const Quat corr(Eigen::Vector4d(0.1, -0.2, 0.3, 0.9).normalized());  // x y z w
        clip.spin_at({0.3, -0.5, 0.8}, corr);
        clip.params.frame_readout_time = c.readout;
        clip.params.framebuffer_inverted = c.inverted;
        clip.params.horizontal_rs = c.horizontal;
        clip.params.video_rotation = c.rho;
        clip.params.additional_rotation = {2.0, -3.0, 5.0};
        const auto snap = clip.snapshot();
        const auto ft = FrameTransform::at_timestamp(snap, c.t, frame_number_at(c.t, snap.fps));
        const auto text = test::run_python(script, fmt::format("{} {} {} {} {}", c.t, c.readout, c.inverted ? 1 : 0,
                                                               c.horizontal ? 1 : 0, c.rho));
        ASSERT_TRUE(text);
        const auto ref = test::parse_numbers(*text);
        const std::size_t rows = c.readout != 0.0 ? (c.horizontal ? 3840u : 2160u) : 1u;
        ASSERT_EQ(ft.matrices.size(), rows);
        ASSERT_EQ(ft.kernel_params.matrix_count, static_cast<std::int32_t>(rows));
        // The count must hold before the loop below indexes nine reference numbers per row.
        ASSERT_EQ(ref.size(), rows * 9);
        double worst = 0.0;
        for (std::size_t i = 0; i < rows; ++i)
            for (std::size_t e = 0; e < 9; ++e) worst = std::max(worst, std::abs(ft.matrices[i].v[e] - ref[9 * i + e]));
        EXPECT_LT(worst, 1e-5) << "t " << c.t << " readout " << c.readout << " inverted " << c.inverted;
        // The reference covers nine elements per matrix, row by row; the three after them must be
        // exactly zero.
        for (std::size_t i = 0; i < rows; ++i)
            for (std::size_t e = 9; e < 12; ++e) ASSERT_EQ(ft.matrices[i].v[e], 0.0f);
    }
}
#endif  // VANTORIX_ORACLE_TESTS

// The number is time times rate, rounded: 1001 ms at 29.97 fps is 29.99997, hence 30. NaN gives 0
// and huge times saturate, since converting a double outside the int32 range is undefined in C++.
TEST(FrameTransform, FrameNumbers) {
    struct Case {
        double t_ms, fps;
        std::int32_t frame;
    } cases[] = {
        {1001.0, 29.97, 30},  // 1,001,000 us
        {-40.0, 25.0, -1},
        {std::numeric_limits<double>::quiet_NaN(), 30.0, 0},
        {1e300, 30.0, std::numeric_limits<std::int32_t>::max()},
        {-1e300, 30.0, std::numeric_limits<std::int32_t>::min()},
        {20.0, 25.0, 1},  // 0.5 rounds away from zero
    };
    for (const auto& c : cases) EXPECT_EQ(frame_number_at(c.t_ms, c.fps), c.frame) << c.t_ms;
}

TEST(FrameTransform, ExtraRotationTurnsAboutTheDocumentedAxes) {
    struct Case {
        double x, y, z;
        Eigen::Vector3d axis;
    } cases[] = {{0, 0, 90, {0, 0, 1}}, {90, 0, 0, {0, 1, 0}}, {0, 90, 0, {1, 0, 0}}};
    for (const auto& c : cases) {
        // One angle at a time is non-zero, so the order of the three turns does not show here; the
        // numpy comparison covers it with 2, -3 and 5 degrees.
        const Quat q = additional_rotation_quat(c.x, c.y, c.z);
        // Eigen returns a non-negative angle, so a turn in the wrong sense would show up as a
        // reversed axis.
        const Eigen::AngleAxisd aa{Eigen::Quaterniond(q)};
        EXPECT_NEAR(aa.angle(), std::numbers::pi / 2, 1e-12);
        EXPECT_NEAR((aa.axis() - c.axis).norm(), 0.0, 1e-12);
    }
}

TEST(FrameTransform, ReadoutTimesAndTheirSign) {
    // A rotation about the optical axis only: the in-plane angle of each row's matrix tells its time.
    struct Case {
        bool inverted, horizontal;
        double expected_first_row_offset_ms;  // time of entry 0 relative to the frame time
        std::size_t rows;
        float first_row_sign;  // of entry 0's element (0, 1): the turn's direction after the axis flips
    } cases[] = {{false, false, -15.0, 1000, 1.0f}, {true, false, 15.0, 1000, 1.0f}, {true, true, -15.0, 1200, -1.0f}};
    for (const auto& c : cases) {
        Clip clip(1200, 1000);
        // Equal focal lengths cancel in the ratio of the two elements that angle() takes; unequal
        // ones would skew the angle.
        clip.lens.fisheye_params.camera_matrix = {{1000.0, 0.0, 0.0}, {0.0, 1000.0, 0.0}, {0.0, 0.0, 1.0}};
        clip.spin_at({0.0, 0.0, 2.0}, quat_identity());
        clip.params.frame_readout_time = 30.0;
        clip.params.framebuffer_inverted = c.inverted;
        clip.params.horizontal_rs = c.horizontal;
        const auto ft = FrameTransform::at_timestamp(clip.snapshot(), 1000.0, 30);
        ASSERT_EQ(ft.matrices.size(), c.rows);
        // entry = G^T K^-1: the top-left 2x2 block is the in-plane rotation by 2 rad/s x dt.
        auto angle = [&](std::size_t i) {
            const auto& m = ft.matrices[i];
            // The absolute values drop the axis flips, so this gives only the size of the turn;
            // its direction is checked separately below.
            return std::atan2(std::abs(m(0, 1)), std::abs(m(0, 0)));
        };
        // 15 ms at 2 rad/s is 0.03 rad.
        EXPECT_NEAR(angle(0), std::abs(c.expected_first_row_offset_ms) * 2.0 / 1000.0, 1e-5);
        // Entry rows / 2 falls exactly on the frame time: -15 + 500 * 30 / 1000 = 0.
        EXPECT_NEAR(angle(c.rows / 2), 0.0, 1e-5);
        // The sign of the off-diagonal element flips between the two halves of the frame.
        EXPECT_LT(ft.matrices[0](0, 1) * ft.matrices[c.rows - 1](0, 1), 0.0f);
        // Inverting a vertical readout reverses both the row times and the effect of the axis
        // flip, so the sign stays positive. With horizontal readout the times keep their order and
        // only the flip changes, hence -1.
        EXPECT_GT(ft.matrices[0](0, 1) * c.first_row_sign, 0.0f);
    }
}

TEST(FrameTransform, ZoomValuesAndFallbacks) {
    Clip clip(1920, 1080);
    // Half the input size, which brings the factor 1920 / 960 = 2 into the kernel's zoom.
    clip.params.output_size = {960, 540};
    clip.params.fovs = {0.5, 0.8};
    clip.params.fitted_fovs = {0.4, 0.7};
    clip.params.fov = 1.0;
    clip.lens.optimal_fov = 1.25;
    auto ft = FrameTransform::at_timestamp(clip.snapshot(), 33.3, 1);
    EXPECT_FLOAT_EQ(ft.kernel_params.fov, 0.8f * 2.0f);     // not multiplied by optimal_fov
    EXPECT_DOUBLE_EQ(ft.fov, 0.8 / 1.25);                   // divided by it
    EXPECT_DOUBLE_EQ(ft.fitted_fov, 0.7);
    EXPECT_FLOAT_EQ(ft.kernel_params.f[0], 2000.0f);
    EXPECT_EQ(ft.kernel_params.reserved1, 1);
    EXPECT_EQ(ft.kernel_params.reserved2, 1);
    EXPECT_EQ(ft.kernel_params.matrix_count, 1);
    // A negative frame number and a frame beyond the lists fall back.
    for (std::int64_t n : {std::int64_t{-1}, std::int64_t{5}}) {
        // Both lists have two entries, so -1 and 5 find none and the zoom becomes 1. The division
        // by optimal_fov remains, because it depends on the zoom list being non-empty, not on the
        // frame being in it.
        ft = FrameTransform::at_timestamp(clip.snapshot(), 0.0, n);
        EXPECT_DOUBLE_EQ(ft.fitted_fov, 1.0);
        EXPECT_DOUBLE_EQ(ft.fov, 1.0 / 1.25);
    }
    // With no zoom list, optimal_fov moves to the other side: it multiplies the kernel's zoom and
    // no longer divides the reported one.
    clip.params.fovs.clear();
    clip.params.show_overview = true;
    ft = FrameTransform::at_timestamp(clip.snapshot(), 0.0, 0);
    EXPECT_FLOAT_EQ(ft.kernel_params.fov, 2.0f * 2.0f * 1.25f);  // overview doubles, optimal_fov multiplies
    EXPECT_DOUBLE_EQ(ft.fov, 1.0);
    // A zero zoom is clamped, not divided by.
    clip.params.fov = 0.0;
    clip.params.show_overview = false;
    ft = FrameTransform::at_timestamp(clip.snapshot(), 0.0, 0);
    EXPECT_FLOAT_EQ(ft.kernel_params.fov, 0.001f * 2.0f * 1.25f);
    EXPECT_DOUBLE_EQ(ft.fov, 0.001);
}

TEST(FrameTransform, KeyframesAndTranslation) {
    Clip clip(1000, 500);
    clip.keyframes.set(KeyframeKind::ZoomingCenterX, 0, 0.1);
    clip.keyframes.set(KeyframeKind::ZoomingCenterY, 0, 0.2);
    clip.keyframes.set(KeyframeKind::BackgroundMargin, 0, 0.3);
    clip.keyframes.set(KeyframeKind::LensCorrectionStrength, 0, 0.4);
    clip.lens.digital_lens_params = std::vector<double>{1, 2, 3, 4, 5};
    auto ft = FrameTransform::at_timestamp(clip.snapshot(), 0.0, 0);
    // The centre offsets are fractions of the frame: 0.1 * 1000 and 0.2 * 500 both give 100
    // pixels.
    EXPECT_FLOAT_EQ(ft.kernel_params.translation2d[0], 100.0f);
    EXPECT_FLOAT_EQ(ft.kernel_params.translation2d[1], 100.0f);
    EXPECT_FLOAT_EQ(ft.kernel_params.background_margin, 0.3f);
    EXPECT_FLOAT_EQ(ft.kernel_params.lens_correction_amount, 0.4f);
    // The lens has five values; the kernel takes the first four.
    EXPECT_EQ(ft.kernel_params.digital_lens_params, (std::array<float, 4>{1, 2, 3, 4}));
    clip.params.framebuffer_inverted = true;
    ft = FrameTransform::at_timestamp(clip.snapshot(), 0.0, 0);
    // An inverted framebuffer negates the vertical offset.
    EXPECT_FLOAT_EQ(ft.kernel_params.translation2d[1], -100.0f);
}

TEST(FrameTransform, DegenerateInputGivesFiniteOrZeroEntries) {
    // A lens with zero focal length: the pseudo-inverse drops the singular directions.
    Clip flat(800, 600);
    // This matrix is singular, so a plain inverse would divide by zero.
    flat.lens.fisheye_params.camera_matrix = {{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 1.0}};
    auto ft = FrameTransform::at_timestamp(flat.snapshot(), 0.0, 0);
    for (float v : ft.matrices[0].v) EXPECT_TRUE(std::isfinite(v));
    // Non-finite motion data: zero entries (their pixels show the background).
    Clip broken(800, 600);
    broken.spin_at({0.1, 0.0, 0.0}, quat_identity());
    // Replaces the sample at 1,000,000 us, exactly the time asked for below, so it must follow
    // spin_at, which writes that key too. The temporary lock ends with the statement.
    broken.gyro->write()->quaternions.insert_or_assign(1000000, Quat(std::nan(""), 0.0, 0.0, 0.0));
    ft = FrameTransform::at_timestamp(broken.snapshot(), 1000.0, 30);
    for (float v : ft.matrices[0].v) EXPECT_EQ(v, 0.0f);
    EXPECT_TRUE(pseudo_inverse(Eigen::Matrix3d::Constant(std::numeric_limits<double>::infinity())).isZero());
    Eigen::Matrix3d m;
    m << 2, 0, 0, 0, 3, 0, 0, 0, 1e-9;
    const Eigen::Matrix3d p = pseudo_inverse(m);
    EXPECT_DOUBLE_EQ(p(0, 0), 0.5);
    // The singular value 1e-9 counts as zero; a true inverse would hold 1e9 here.
    EXPECT_DOUBLE_EQ(p(2, 2), 0.0);
}

}  // namespace
}  // namespace vantorix::core
