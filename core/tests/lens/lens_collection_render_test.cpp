// A lens of the compiled-in collection used by the per-frame warp: the frame it renders samples
// the source where the lens's coefficients put each ray, compared with the same lens without
// distortion.

#include <vantorix/core/lens/lens_profile_database.hpp>
#include <vantorix/core/stabilization/compute_snapshot.hpp>
#include <vantorix/core/stabilization/distortion_models/distortion_models.hpp>
#include <vantorix/core/stabilization/process_pixels.hpp>
#include <vantorix/testing/oracle.hpp>

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <cstring>

namespace vantorix::core {
namespace {

using platform::RwLocked;

// The collection's lenses are calibrated on 4:3, 3:2 or 16:9 frames; this one is 4:3 and scales
// uniformly to the frame below.
constexpr std::string_view kLens = "lensdb:GoPro/GoPro Hero3+ black & compatibles/crop 5.42";
constexpr std::size_t kW = 640, kH = 480;

// A still camera (every correction the identity), the lens given, no rolling shutter.
class StillHost final : public FrameHost {
public:
    RwLocked<StabilizationParams> params_;
    RwLocked<LensProfile> lens;
    RwLocked<KeyframeStore> keyframes;
    SharedGyroSource gyro = std::make_shared<RwLocked<GyroSource>>();
    RwLocked<Stabilization> stab;
    PendingWork pending_;

    explicit StillHost(const LensProfile& profile) {
        {
            auto p = params_.write();
            p->size = p->output_size = p->requested_output_size = p->video_size = {kW, kH};
            p->fps = 30.0;
            p->frame_count = 30;
            p->frame_readout_time = 0.0;
        }
        *lens.write() = profile;
        {
            auto g = gyro->write();
            g->duration_ms = 1000.0;
            for (int t = 0; t <= 1000; t += 10) {
                g->quaternions.insert_or_assign(std::int64_t{t} * 1000, Quat::Identity());
                g->correction_quaternions.insert_or_assign(std::int64_t{t} * 1000, Quat::Identity());
            }
        }
        auto s = stab.write();
        s->size = s->output_size = {kW, kH};
        s->interpolation = Interpolation::Bilinear;
    }
    const RwLocked<StabilizationParams>& params() const override { return params_; }
    RwLocked<Stabilization>& stabilization() override { return stab; }
    PendingWork& pending() override { return pending_; }
    void recompute_smoothing() override {}
    void compute_dynamic_zoom() override {}
    void draw_frame_overlays(OverlayCanvas& canvas, std::int64_t) override { canvas.clear(); }
    void update_compute_params() override {
        stab.write()->install(ComputeSnapshot::from_members(params_, lens, keyframes, gyro));
    }
};

// An f32 RGBA frame whose red and green hold each pixel's own coordinates: bilinear sampling of
// it returns the position it sampled.
std::vector<float> coordinate_frame() {
    std::vector<float> f(kW * kH * 4);
    for (std::size_t y = 0; y < kH; ++y)
        for (std::size_t x = 0; x < kW; ++x) {
            float* p = &f[(y * kW + x) * 4];
            p[0] = float(x) / kW;
            p[1] = float(y) / kH;
            p[2] = p[3] = 1.0f;
        }
    return f;
}

std::vector<float> render(const LensProfile& profile, std::vector<float>& src) {
    StillHost host(profile);
    host.update_compute_params();
    std::vector<float> out(kW * kH * 4, -1.0f);
    auto desc = [](std::vector<float>& v) {
        PixelBufferDesc d;
        d.data.value = PixelBufferRef::Cpu{std::as_writable_bytes(std::span(v))};
        d.size = {kW, kH};
        d.stride = std::int64_t(kW * 16);
        return d;
    };
    auto done = process_pixels(host, 500'000, {desc(src), desc(out)}, PixelType::RgbaF32);
    EXPECT_TRUE(done) << (done ? "" : done.error().debug());
    return out;
}

TEST(LensCollection, ALensOfTheCollectionWarpsTheFrameAsItsCoefficientsSay) {
    VX_REQUIRE_ORACLE(VANTORIX_LENS_COLLECTION, "the lens database (liblensfun-data-v1, liblensfun-dev)");
    LensProfileDatabase db;
    db.load_all();
    const LensProfile* lens = db.get_by_id(kLens);
    ASSERT_NE(lens, nullptr);
    ASSERT_EQ(lens->calib_dimension.w * kH, lens->calib_dimension.h * kW);  // uniform scaling
    LensProfile pinhole = *lens;
    std::fill(pinhole.fisheye_params.distortion_coeffs.begin(), pinhole.fisheye_params.distortion_coeffs.end(), 0.0);

    auto src = coordinate_frame();
    const auto with_lens = render(*lens, src);
    const auto without = render(pinhole, src);

    // The same output camera in both: the undistorted render gives each output pixel's ray as
    // the pinhole point it sampled; the lens must have sampled that ray's distorted point.
    const double scale = double(kW) / double(lens->calib_dimension.w);
    const double f = lens->fisheye_params.camera_matrix[0][0] * scale;
    const double cx = kW / 2.0, cy = kH / 2.0;
    KernelParams kp;
    for (std::size_t i = 0; i < lens->fisheye_params.distortion_coeffs.size(); ++i)
        kp.k[i] = float(lens->fisheye_params.distortion_coeffs[i]);
    const DistortionModel model = distortion_model_from_name(*lens->distortion_model);
    ASSERT_EQ(model, DistortionModel::PtLens);
    double worst = 0.0, largest_shift = 0.0;
    int compared = 0;
    for (std::size_t y = 8; y < kH - 8; y += 4)
        for (std::size_t x = 8; x < kW - 8; x += 4) {
            const float* a = &with_lens[(y * kW + x) * 4];
            const float* b = &without[(y * kW + x) * 4];
            const double px = a[0] * double(kW), py = a[1] * double(kH);
            const double qx = b[0] * double(kW), qy = b[1] * double(kH);
            // Only where both renders sampled inside the source (alpha 1, not the background).
            if (a[3] < 0.999f || b[3] < 0.999f || px < 1 || py < 1 || px > kW - 2 || py > kH - 2 || qx < 1 || qy < 1 ||
                qx > kW - 2 || qy > kH - 2)
                continue;
            // Sampled positions are in the frame's pixel coordinates; the lens centre is the
            // frame's centre in the same coordinates, whatever the sampler's pixel-centre
            // convention, since both renders share it.
            const auto d = distortion_models::distort_point(model, float((qx - cx) / f), float((qy - cy) / f), 1.0f, kp);
            const double ex = d.x * f + cx, ey = d.y * f + cy;
            worst = std::max(worst, std::hypot(px - ex, py - ey));
            largest_shift = std::max(largest_shift, std::hypot(px - qx, py - qy));
            ++compared;
        }
    EXPECT_GT(compared, 5000);
    EXPECT_GT(largest_shift, 10.0);  // the lens does bend the picture
    // The resampler positions its taps to a few hundredths of a pixel (0.022 px at most here).
    EXPECT_LT(worst, 0.05);
    std::printf("lens moves samples by up to %.2f px; off its coefficients by %.4f px at most\n", largest_shift, worst);
}

}  // namespace
}  // namespace vantorix::core
