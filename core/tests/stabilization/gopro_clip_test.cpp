// A real clip stabilized end to end on the CPU: the GoPro MAX clip's telemetry (the GoPro reader,
// the motion integration, a smoothing method, the lens profile the database holds for the camera)
// gives the frame transform that warps frames ffmpeg decodes from the same clip. The results are
// checked against the decoded frames themselves, with OpenCV's phase correlation measuring how far
// the picture moves between two frames. A before/after picture goes into the build folder.

#include "oracle.hpp"

#include <vantorix/core/lens/lens_profile_database.hpp>
#include <vantorix/core/motion/gyro_source.hpp>
#include <vantorix/core/motion/telemetry_file.hpp>
#include <vantorix/core/smoothing/fixed.hpp>
#include <vantorix/core/smoothing/smoothing.hpp>
#include <vantorix/core/stabilization/stabilization.hpp>

#include <gtest/gtest.h>

#if VANTORIX_ORACLE_TESTS
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <expected>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>
#endif

namespace vantorix::core {
namespace {

#if VANTORIX_ORACLE_TESTS

constexpr std::uint64_t kW = 848, kH = 480;
constexpr double kFps = 30000.0 / 1001.0;
constexpr double kDurationMs = 10510.5;  // ffprobe's stream duration
const std::string kClip = std::string(VANTORIX_TEST_DATA_DIR) + "/gopro/max-heromode.mp4";

using Rgba8 = std::vector<std::byte>;

// Frames `first` .. `last` of the clip as RGBA u8, decoded by ffmpeg; empty when it fails.
std::vector<Rgba8> decode_frames(int first, int last) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              (std::to_string(::getpid()) + "_gopro_frames.rgba")).string();
    const auto r = test::run_command("ffmpeg -v error -nostdin -i '" + kClip + "' -vf \"select=between(n\\," +
                                     std::to_string(first) + "\\," + std::to_string(last) +
                                     ")\" -vsync 0 -f rawvideo -pix_fmt rgba -y '" + path + "'");
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    std::filesystem::remove(path);
    const std::size_t frame = kW * kH * 4;
    if (!r || !r->ok || bytes.size() != frame * std::size_t(last - first + 1)) return {};
    std::vector<Rgba8> frames;
    for (std::size_t i = 0; i * frame < bytes.size(); ++i) {
        frames.emplace_back(frame);
        std::memcpy(frames.back().data(), bytes.data() + i * frame, frame);
    }
    return frames;
}

// Writes RGBA u8 pictures side by side as a PNG (through ffmpeg).
bool write_png(const std::string& png, const std::vector<const Rgba8*>& pictures) {
    const std::string raw = png + ".rgba";
    {
        std::ofstream out(raw, std::ios::binary);
        for (std::uint64_t y = 0; y < kH; ++y)
            for (const Rgba8* p : pictures) out.write(reinterpret_cast<const char*>(p->data()) + y * kW * 4, kW * 4);
    }
    const auto r = test::run_command("ffmpeg -v error -nostdin -f rawvideo -pix_fmt rgba -s " +
                                     std::to_string(kW * pictures.size()) + "x" + std::to_string(kH) + " -i '" + raw +
                                     "' -y '" + png + "'");
    std::filesystem::remove(raw);
    return r && r->ok;
}

// The clip's motion and lens, loaded the way a stabilizer loads them.
struct Clip {
    StabilizationParams params;
    LensProfile lens;
    KeyframeStore keyframes;
    SharedGyroSource gyro = std::make_shared<platform::RwLocked<GyroSource>>();
    std::string lens_id;
};

// A fisheye lens of focal length `f` pixels centred on the frame; without coefficients a pinhole.
LensProfile pinhole(double f, std::vector<double> fisheye = {0.0, 0.0, 0.0, 0.0}) {
    LensProfile l;
    l.calib_dimension = {kW, kH};
    l.fisheye_params.camera_matrix = {{f, 0.0, kW / 2.0}, {0.0, f, kH / 2.0}, {0.0, 0.0, 1.0}};
    l.fisheye_params.distortion_coeffs = std::move(fisheye);
    return l;
}

// The clip, or why it did not load.
// `hold_ms`: for "Fixed camera", the time whose camera orientation the path keeps.
std::expected<Clip, std::string> load_clip(std::string_view smoothing, std::optional<LensProfile> lens = std::nullopt,
                                           double hold_ms = 0.0) {
    auto md = parse_telemetry_file(kClip, std::nullopt, 848, 480, 30000.0 / 1001.0, nullptr, nullptr);
    if (!md) return std::unexpected("the telemetry input did not read the clip");
    if (!md->camera_identifier) return std::unexpected("the clip names no camera");
    Clip clip;
    LensProfileDatabase db;
    db.load_all();
    clip.lens_id = md->camera_identifier->identifier;
    const LensProfile* profile = db.get_by_id(clip.lens_id);
    if (!profile && !lens) return std::unexpected("no lens profile for \"" + clip.lens_id + "\"");
    clip.lens = lens ? *lens : *profile;
    auto& p = clip.params;
    p.size = p.output_size = p.requested_output_size = p.video_size = {kW, kH};
    p.fps = kFps;
    p.frame_count = 315;
    p.duration_ms = kDurationMs;
    p.frame_readout_time = clip.lens.frame_readout_time.value_or(0.0);
    auto g = clip.gyro->write();
    g->duration_ms = kDurationMs;
    g->init_from_metadata(std::move(*md));
    // The smoothing recompute: the method's path, and per key the turn from it to the camera.
    Smoothing methods;
    methods.select_by_name(smoothing);
    if (methods.current().get_name() != smoothing) return std::unexpected("no smoothing method " + std::string(smoothing));
    if (smoothing == "Fixed camera") {
        // The method's orientation is Rz(yaw) Rx(pitch) Ry(roll) C, C taking (x, y, z) to (-x, z, y)
        // (C is its own inverse): the angles of the camera's orientation at `hold_ms` times C.
        Mat3 c = Mat3::Zero();
        c(0, 0) = -1.0;
        c(1, 2) = c(2, 1) = 1.0;
        const Mat3 held = quat_at_timestamp(*g, g->quaternions, hold_ms).toRotationMatrix() * c;
        const Eigen::Vector3d zxy = held.eulerAngles(2, 0, 1) * (180.0 / std::numbers::pi);
        methods.current().set_parameter("yaw", zxy[0]);
        methods.current().set_parameter("pitch", zxy[1]);
        methods.current().set_parameter("roll", zxy[2]);
        const Quat q = fixed_orientation(zxy[2], zxy[1], zxy[0]);
        if (q.angularDistance(quat_at_timestamp(*g, g->quaternions, hold_ms)) > 1e-9)
            return std::unexpected("the held orientation is not the camera's");
    }
    g->smoothed_quaternions = methods.current().smooth(g->quaternions, g->duration_ms, p, clip.keyframes);
    QuatMap::container corrections;
    for (std::size_t i = 0; i < g->smoothed_quaternions.size(); ++i) {
        const auto& [t, smoothed] = g->smoothed_quaternions.items()[i];
        corrections.emplace_back(t, Quat(smoothed.conjugate() * g->quaternions.items()[i].second));
    }
    g->correction_quaternions = QuatMap(std::move(corrections));
    return clip;
}

PixelBufferDesc host_buffer(std::span<std::byte> bytes) {
    PixelBufferDesc d;
    d.data.value = PixelBufferRef::Cpu{bytes};
    d.size = {kW, kH};
    d.stride = std::int64_t(kW * 4);
    return d;
}

// Frame `n` (decoded) warped with the clip's transform at its time.
Rgba8 stabilize(const Clip& clip, Rgba8 frame, int n) {
    Stabilization st;
    st.size = st.output_size = {std::uint32_t(kW), std::uint32_t(kH)};
    st.install(ComputeSnapshot::from_values(clip.params, clip.lens, clip.keyframes, clip.gyro));
    Rgba8 out(frame.size());
    const FrameBufferPair buffers{host_buffer(frame), host_buffer(out)};
    const std::int64_t t_us = std::llround(n * 1'000'000.0 / kFps);
    const FrameTransform ft = frame_kernel_params(st, t_us, buffers, PixelType::RgbaU8);
    const auto warped = cpu_undistort::warp_frame_cpu(PixelType::RgbaU8, {frame, kW, kH, std::int64_t(kW * 4)},
                                                      {out, kW, kH, std::int64_t(kW * 4)}, ft.kernel_params,
                                                      st.compute.lens_model, st.compute.digital_lens, ft.matrices);
    EXPECT_TRUE(warped) << "frame " << n;
    return out;
}

// The centre of a frame (half its size) as grey f32.
cv::Mat centre_grey(const Rgba8& f) {
    const cv::Mat rgba(int(kH), int(kW), CV_8UC4, const_cast<std::byte*>(f.data()));
    cv::Mat grey, wide;
    cv::cvtColor(rgba, grey, cv::COLOR_RGBA2GRAY);
    grey(cv::Rect(int(kW) / 4, int(kH) / 4, int(kW) / 2, int(kH) / 2)).convertTo(wide, CV_32F);
    return wide;
}

// How far the picture moves from `a` to `b` (phase correlation over the centre), in pixels.
double shift(const Rgba8& a, const Rgba8& b) {
    const cv::Mat ga = centre_grey(a), gb = centre_grey(b);
    cv::Mat window;
    cv::createHanningWindow(window, ga.size(), CV_32F);
    const cv::Point2d d = cv::phaseCorrelate(ga, gb, window);
    return std::hypot(d.x, d.y);
}

class GoProClip : public ::testing::Test {
protected:
    void SetUp() override { VX_REQUIRE_ORACLE(test::have_program("ffmpeg"), "ffmpeg"); }
};

// Frames 165 and 180, half a second apart, the camera held at the orientation of the first.
constexpr int kHeldFrom = 165, kHeldTo = 180;

// How far two frames of a clip held still move apart once stabilized.
double held_residual(Clip& clip, const std::vector<Rgba8>& frames, int first, int last) {
    return shift(stabilize(clip, frames.front(), first), stabilize(clip, frames.back(), last));
}

// The lens: the database's profile for the camera when it has one. The shipped database has none
// for the GoPro MAX in HERO mode, so the test then takes the pinhole whose focal length (a 25 px
// grid from 300 to 700) best holds frames 120 and 135 still, and checks it on other frames.
std::expected<Clip, std::string> clip_held_at(int frame, const std::vector<Rgba8>& fit_frames, bool& fitted) {
    auto clip = load_clip("Fixed camera", std::nullopt, frame * 1000.0 / kFps);
    fitted = false;
    if (clip) return clip;
    clip = load_clip("Fixed camera", pinhole(450.0), 120 * 1000.0 / kFps);
    if (!clip) return clip;
    double best = 1e9, best_f = 0.0;
    for (double f = 300.0; f <= 700.0; f += 25.0) {
        clip->lens = pinhole(f);
        const double r = held_residual(*clip, fit_frames, 120, 135);
        if (r < best) best = r, best_f = f;
    }
    fitted = true;
    auto held = load_clip("Fixed camera", pinhole(best_f), frame * 1000.0 / kFps);
    std::printf("no lens profile in the database for %s: a pinhole of f = %.0f px (%.1f degrees across) "
                "holds frames 120 and 135 within %.2f px\n",
                held ? held->lens_id.c_str() : "?", best_f, 2.0 * std::atan(kW / 2.0 / best_f) * 180.0 / std::numbers::pi, best);
    return held;
}

// Warped with no correction, no rolling-shutter turn and the lens kept (lens correction 0), a
// frame comes out as it went in: the lens's undistortion and distortion meet, and the matrices of
// the frame transform are the identity in pixels.
TEST_F(GoProClip, WithoutCorrectionAFrameIsReproduced) {
    auto clip = load_clip("No smoothing", pinhole(450.0, {0.05, -0.01, 0.002, 0.0}));
    ASSERT_TRUE(clip) << clip.error();
    clip->params.frame_readout_time = 0.0;
    clip->params.lens_correction_amount = 0.0;
    const auto frames = decode_frames(150, 150);
    ASSERT_EQ(frames.size(), 1u);
    const Rgba8 out = stabilize(*clip, frames[0], 150);
    std::size_t close = 0, count = 0;
    double sum = 0.0;
    for (std::uint64_t y = 8; y < kH - 8; ++y)
        for (std::uint64_t x = 8; x < kW - 8; ++x)
            for (std::uint64_t c = 0; c < 3; ++c) {
                const std::size_t i = (y * kW + x) * 4 + c;
                const int d = std::abs(std::to_integer<int>(out[i]) - std::to_integer<int>(frames[0][i]));
                close += d <= 1;
                sum += d;
                ++count;
            }
    EXPECT_GT(double(close) / double(count), 0.99);
    EXPECT_LT(sum / double(count), 0.25);
    EXPECT_LT(shift(frames[0], out), 0.05);
}

// With the camera held at the orientation of one frame, that frame and one half a second later
// show the scene in the same place (up to the parallax of walking on); as decoded, they are many
// pixels apart.
TEST_F(GoProClip, ACameraHeldStillHoldsTheScene) {
    const auto fit_frames = decode_frames(120, 135);
    const auto frames = decode_frames(kHeldFrom, kHeldTo);
    ASSERT_EQ(fit_frames.size(), 16u);
    ASSERT_EQ(frames.size(), std::size_t(kHeldTo - kHeldFrom + 1));
    bool fitted = false;
    auto clip = clip_held_at(kHeldFrom, fit_frames, fitted);
    ASSERT_TRUE(clip) << clip.error();
    EXPECT_EQ(clip->lens_id, "GoPro-Max-Wide-848x480@29970-HSHLevel");
    const Rgba8 sa = stabilize(*clip, frames.front(), kHeldFrom);
    const Rgba8 sb = stabilize(*clip, frames.back(), kHeldTo);
    const double before = shift(frames.front(), frames.back());
    const double after = shift(sa, sb);
    std::printf("frames %d and %d move %.2f px apart as decoded, %.2f px stabilized\n", kHeldFrom, kHeldTo, before, after);
    EXPECT_GT(before, 5.0);
    EXPECT_LT(after, before / 4.0);
    // Held at the later frame's orientation instead, the first frame lands where the later one
    // shows the scene as decoded.
    auto other = load_clip("Fixed camera", clip->lens, kHeldTo * 1000.0 / kFps);
    ASSERT_TRUE(other) << other.error();
    EXPECT_LT(shift(stabilize(*other, frames.front(), kHeldFrom), frames.back()), before / 4.0);
    EXPECT_TRUE(write_png(std::string(VANTORIX_BINARY_DIR) + "/gopro_frame_stabilized.png",
                          {&frames.front(), &frames.back(), &sa, &sb}));
}

#endif

}  // namespace
}  // namespace vantorix::core
