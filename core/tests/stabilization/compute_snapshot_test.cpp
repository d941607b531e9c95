// The compute snapshot: what it copies, what it shares, and the lens lookup through it.

#include <vantorix/core/stabilization/compute_snapshot.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vantorix::core {
namespace {

using platform::RwLocked;

// Each test fills the four lockable sources of a snapshot through write guards, takes the snapshot
// and checks what it holds. Parameters and stored keyframes must keep the values they had at that
// moment, while the gyro source is one object behind a shared pointer, so later writes to it must
// show through. The last test passes a snapshot on to the lens lookup, which combines the copied
// profile and video size with the per-timestamp lens records in the shared gyro source.
struct Members {
    RwLocked<StabilizationParams> params;
    RwLocked<LensProfile> lens;
    RwLocked<KeyframeStore> keyframes;
    SharedGyroSource gyro = std::make_shared<RwLocked<GyroSource>>();
    ComputeSnapshot take() { return ComputeSnapshot::from_members(params, lens, keyframes, gyro); }
};

TEST(ComputeSnapshot, DefaultHasUnitSizesAndAGyroSourceOfItsOwn) {
    const ComputeSnapshot a, b;
    EXPECT_EQ(a.size, (ComputeSnapshot::Size{1, 1}));
    EXPECT_EQ(a.output_size, (ComputeSnapshot::Size{1, 1}));
    EXPECT_EQ(a.requested_output_size, (ComputeSnapshot::Size{1, 1}));
    EXPECT_EQ(a.video_size, (ComputeSnapshot::Size{1, 1}));
    EXPECT_EQ(a.lens_model, DistortionModel::OpenCVFisheye);
    EXPECT_FALSE(a.digital_lens);
    EXPECT_FALSE(a.from_clip);
    ASSERT_TRUE(a.gyro);
    // Were the default source one shared object, a write through one default snapshot would show
    // in every other.
    EXPECT_NE(a.gyro, b.gyro);
    EXPECT_TRUE(a.gyro->read()->quaternions.empty());
}

TEST(ComputeSnapshot, CopiesTheParametersAndRaisesSizes) {
    Members m;
    {
        // The guard lives only in this block, because take() waits for writers and would never
        // return if this thread still held the lock.
        auto p = m.params.write();
        p->size = {0, 0};
        // Each side is raised on its own: 3840 stays and only the 0 becomes 1.
        p->output_size = {3840, 0};
        // 2^40 does not fit in 32 bits and must saturate; plain truncation would keep its low 32
        // bits, which are all 0.
        p->video_size = {1ull << 40, 2160};
        p->fps = 25.0;
        // The scale multiplies the rate, 25 × 2 = 50; once it is reset below, the plain 25 comes
        // through.
        p->fps_scale = 2.0;
        p->fov = 1.5;
        p->fovs = {0.9, 0.8};
        p->trim_ranges = {{0.1, 0.2}};
        p->frame_readout_time = -12.5;
        p->framebuffer_inverted = true;
        p->background_mode = 3;
    }
    auto s = m.take();
    EXPECT_TRUE(s.from_clip);
    EXPECT_EQ(s.size, (ComputeSnapshot::Size{1, 1}));
    EXPECT_EQ(s.output_size, (ComputeSnapshot::Size{3840, 1}));
    EXPECT_EQ(s.video_size, (ComputeSnapshot::Size{0xffffffffu, 2160}));
    EXPECT_EQ(s.fps, 50.0);
    EXPECT_EQ(s.fov, 1.5);
    EXPECT_EQ(s.fovs, (std::vector<double>{0.9, 0.8}));
    EXPECT_EQ(s.trim_ranges.size(), 1u);
    EXPECT_EQ(s.frame_readout_time, -12.5);
    EXPECT_TRUE(s.framebuffer_inverted);
    EXPECT_EQ(s.background_mode, 3);
    m.params.write()->fps_scale.reset();
    EXPECT_EQ(m.take().fps, 25.0);
    // Later changes of the parameters do not reach a snapshot taken before.
    m.params.write()->fov = 3.0;
    EXPECT_EQ(s.fov, 1.5);
}

TEST(ComputeSnapshot, LensModelNamesFallBackToFisheye) {
    struct Case {
        std::optional<std::string> model, digital;
        DistortionModel expect_model;
        // An absent digital lens stays absent, but an unknown name still yields a lens, the
        // fisheye.
        std::optional<DistortionModel> expect_digital;
    } cases[] = {
        {std::nullopt, std::nullopt, DistortionModel::OpenCVFisheye, std::nullopt},
        {"poly5", "gopro_superview", DistortionModel::Poly5, DistortionModel::GoProSuperview},
        {"no such model", "nor this", DistortionModel::OpenCVFisheye, DistortionModel::OpenCVFisheye},
    };
    for (const auto& c : cases) {
        Members m;
        m.lens.write()->distortion_model = c.model;
        m.lens.write()->digital_lens = c.digital;
        m.lens.write()->digital_lens_params = std::vector<double>{1, 2, 3, 4, 5};
        const auto s = m.take();
        EXPECT_EQ(s.lens_model, c.expect_model);
        EXPECT_EQ(s.digital_lens, c.expect_digital);
        EXPECT_EQ(s.digital_lens_params->size(), 5u);
    }
}

TEST(ComputeSnapshot, SharesMotionDataAndTheKeyframeProvider) {
    Members m;
    std::atomic<double> host_value{1.0};
    // The provider captures host_value by reference, so the snapshot's copy of it reads the value
    // current at lookup, 2.5 and not 1.0. Returning nullopt for other kinds leaves them to the
    // stored keyframes.
    m.keyframes.write()->set_custom_provider([&](const KeyframeStore&, KeyframeKind kind, double) -> std::optional<double> {
        if (kind == KeyframeKind::Fov) return host_value.load();
        return std::nullopt;
    });
    m.keyframes.write()->set(KeyframeKind::VideoRotation, 0, 10.0);
    const auto s = m.take();
    EXPECT_EQ(s.gyro, m.gyro);
    m.gyro->write()->quaternions.insert_or_assign(0, quat_identity());
    EXPECT_EQ(s.gyro->read()->quaternions.size(), 1u);
    host_value = 2.5;
    EXPECT_EQ(s.keyframes.value_at_timestamp(KeyframeKind::Fov, 0.0), 2.5);
    m.keyframes.write()->set(KeyframeKind::VideoRotation, 0, 20.0);
    EXPECT_EQ(s.keyframes.value_at_timestamp(KeyframeKind::VideoRotation, 0.0), 10.0);
}

TEST(ComputeSnapshot, WaitsForAWriterOfAnyMember) {
    Members m;
    auto lens_writer = m.lens.write();
    std::atomic<bool> done{false};
    std::thread taker([&] {
        m.take();
        done = true;
    });
    // A taker that starts late also leaves done false, so a slow machine cannot make the next
    // check fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done);
    // The lock must be released before the join, or both threads would wait for each other.
    lens_writer.unlock();
    taker.join();
    EXPECT_TRUE(done);
}

TEST(ComputeSnapshot, LensAtATimestampReadsTheSharedMotionRecord) {
    Members m;
    {
        auto l = m.lens.write();
        l->calib_dimension = {1920, 1080};
        l->fisheye_params.camera_matrix = {{1000.0, 0.0, 960.0}, {0.0, 1000.0, 540.0}, {0.0, 0.0, 1.0}};
        l->fisheye_params.distortion_coeffs = {0.1};
    }
    // The video is twice the calibration size, so the focal length 1000 becomes 2000 and the
    // centre 960 becomes 1920.
    m.params.write()->video_size = {3840, 2160};
    LensParams frame;
    frame.pixel_focal_length = 1500.0f;
    // The key is in microseconds and the lookup takes milliseconds: 40000 is the entry found at
    // 40.0.
    m.gyro->write()->file_metadata.lens_params.insert_or_assign(40000, frame);
    const auto s = m.take();
    // Away from the entry: the profile, scaled from its calibration to the video.
    auto at0 = lens_profile_at_timestamp(s, -200.0);
    EXPECT_DOUBLE_EQ(at0.camera_matrix[0][0], 2000.0);
    EXPECT_DOUBLE_EQ(at0.camera_matrix[0][2], 1920.0);
    // At the entry: the file's pixel focal length, centred, unscaled.
    auto at40 = lens_profile_at_timestamp(s, 40.0);
    EXPECT_DOUBLE_EQ(at40.camera_matrix[0][0], 1500.0);
    // The vertical centre is half the video height, 2160 / 2.
    EXPECT_DOUBLE_EQ(at40.camera_matrix[1][2], 1080.0);
}

}  // namespace
}  // namespace vantorix::core
