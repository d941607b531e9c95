// A GoPro clip loaded as a video file, end to end: telemetry, orientations, smoothing, zoom,
// snapshot, and frames processed on the CPU, also while another clip loads on another thread.

#include <vantorix/core/stabilizer/stabilizer.hpp>

#include <vantorix/core/filesystem/filesystem.hpp>
#include <vantorix/platform/log.hpp>

#include <vantorix/platform/testing/fixtures.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

namespace vantorix::core {
namespace {

// Absolute by this system's rules: on Windows the recordings' folder gets its drive.
const std::string kClip = platform::testing::system_absolute_path(std::string(VANTORIX_TEST_DATA_DIR) + "/gopro/max-heromode.mp4");

// An RGBA 8-bit frame: a checkerboard with a gradient, so a warp visibly moves content.
std::vector<std::byte> synthetic_frame(std::size_t w, std::size_t h) {
    std::vector<std::byte> f(w * h * 4);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            std::byte* p = f.data() + (y * w + x) * 4;
            const bool on = ((x / 32) + (y / 32)) % 2 == 0;
            p[0] = static_cast<std::byte>(on ? 230 : 20);
            p[1] = static_cast<std::byte>(x * 255 / w);
            p[2] = static_cast<std::byte>(y * 255 / h);
            p[3] = std::byte{255};
        }
    return f;
}

#if VANTORIX_ORACLE_TESTS  // the Windows build runs no child processes
// The clip's frame `index` decoded by ffmpeg, or empty when ffmpeg is missing.
std::vector<std::byte> decoded_frame(std::size_t w, std::size_t h, int index) {
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -i '" + kClip + "' -vf 'select=eq(n\\," +
                            std::to_string(index) + ")' -frames:v 1 -f rawvideo -pix_fmt rgba - 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return {};
    std::vector<std::byte> out(w * h * 4);
    const std::size_t n = std::fread(out.data(), 1, out.size(), p);
    if (::pclose(p) != 0 || n != out.size()) return {};
    return out;
}
#endif

struct Buffers {
    std::vector<std::byte> in, out;
    std::size_t w, h;
    FrameBufferPair pair() {
        FrameBufferPair b;
        b.input.data.value = PixelBufferRef::Cpu{in};
        b.input.size = {w, h};
        b.input.stride = static_cast<std::int64_t>(w * 4);
        b.output.data.value = PixelBufferRef::Cpu{out};
        b.output.size = {w, h};
        b.output.stride = static_cast<std::int64_t>(w * 4);
        return b;
    }
};

std::shared_ptr<Stabilizer> load_clip() {
    auto s = std::make_shared<Stabilizer>();
    std::optional<VideoMetadata> md;
    auto r = s->load_video_file(filesystem::path_to_url(kClip), md);
    EXPECT_TRUE(r) << (r ? "" : r.error().debug());
    s->recompute_all();
    return s;
}

TEST(VideoFileTest, GoProClipEndToEnd) {
    log::CaptureSink logs;
    auto s = std::make_shared<Stabilizer>();
    std::optional<VideoMetadata> md;
    auto r = s->load_video_file(filesystem::path_to_url(kClip), md);
    ASSERT_TRUE(r) << r.error().debug();
    ASSERT_TRUE(md);
    EXPECT_EQ(md->width, 848u);
    EXPECT_EQ(md->height, 480u);
    EXPECT_NEAR(md->fps, 29.97, 0.01);
    EXPECT_TRUE(logs.contains("Loading video file: VideoMetadata { width: 848, height: 480, fps: "));
    {
        const auto p = s->params().read();
        EXPECT_EQ(p->video_size, (StabilizationParams::Size{848, 480}));
        EXPECT_EQ(p->size, (StabilizationParams::Size{848, 480}));
        EXPECT_EQ(p->frame_count, 315u);  // as ffprobe counts the clip's frames
        EXPECT_DOUBLE_EQ(p->duration_ms, md->duration_s * 1000.0);
        EXPECT_FALSE(p->fps_scale);  // the telemetry's rate is the video's
    }
    {
        const auto g = s->gyro().read();
        EXPECT_GT(g->raw_imu.size(), 1000u);  // about 200 Hz over 10 s
        EXPECT_GE(g->quaternions.size(), 300u);  // the camera's own orientation, one per frame
        EXPECT_TRUE(g->file_metadata.detected_source && g->file_metadata.detected_source->starts_with("GoPro "));
        EXPECT_EQ(g->filepath, filesystem::path_to_url(kClip));
    }
    EXPECT_EQ(s->input_file().read()->url, filesystem::path_to_url(kClip));
    EXPECT_TRUE(s->camera_id().read()->has_value());
    EXPECT_NE(s->compute_id(), 0u);

    s->recompute_all();
    {
        const auto g = s->gyro().read();
        EXPECT_EQ(g->smoothed_quaternions.size(), g->quaternions.size());
        EXPECT_EQ(g->correction_quaternions.size(), g->quaternions.size());
        // A hand-held clip: the smoothing corrects something, and not everything away.
        double largest = 0.0;
        for (const auto& [k, q] : g->correction_quaternions) largest = std::max(largest, 2.0 * std::acos(std::min(1.0, std::fabs(q.w()))));
        EXPECT_GT(largest, 0.001);
        EXPECT_LT(largest, 0.5);
    }
    {
        const auto p = s->params().read();
        ASSERT_EQ(p->fovs.size(), p->frame_count);
        for (double f : p->fovs) EXPECT_TRUE(std::isfinite(f) && f > 0.0);
    }
    {
        const auto st = s->stabilization().read();
        EXPECT_TRUE(st->compute.from_clip);
        EXPECT_EQ(st->compute.gyro, s->gyro_handle());
        EXPECT_EQ(st->compute.video_size, (ComputeSnapshot::Size{848, 480}));
    }

    Buffers b{synthetic_frame(848, 480), std::vector<std::byte>(848 * 480 * 4), 848, 480};
#if VANTORIX_ORACLE_TESTS
    if (auto decoded = decoded_frame(848, 480, 150); !decoded.empty())
        b.in = std::move(decoded);
    else if (std::getenv("CI"))
        FAIL() << "ffmpeg (the frame decoder) is not available";
#endif
    const auto frame = process_pixels(*s, 5'005'000, b.pair(), PixelType::RgbaU8);
    ASSERT_TRUE(frame) << frame.error().debug();
    EXPECT_EQ(frame->backend, "CPU");
    EXPECT_GT(frame->fov, 0.0);
    // The frame is written, and moved: the output is neither empty nor the input.
    std::size_t differing = 0, opaque = 0;
    for (std::size_t i = 0; i < b.out.size(); i += 4) {
        differing += std::memcmp(&b.in[i], &b.out[i], 3) != 0;
        opaque += b.out[i + 3] == std::byte{255};
    }
    EXPECT_GT(differing, b.out.size() / 4 / 10);
    EXPECT_GT(opaque, b.out.size() / 4 / 2);
}

TEST(VideoFileTest, PendingZoomRunsOnlyTheZoom) {
    auto s = load_clip();
    s->params().write()->fovs.clear();
    s->gyro().write()->smoothed_quaternions.clear();
    s->pending().zoom = true;
    Buffers b{synthetic_frame(848, 480), std::vector<std::byte>(848 * 480 * 4), 848, 480};
    ASSERT_TRUE(process_pixels(*s, 1'000'000, b.pair(), PixelType::RgbaU8));
    EXPECT_FALSE(s->pending().zoom.load());
    EXPECT_FALSE(s->params().read()->fovs.empty());
    EXPECT_TRUE(s->gyro().read()->smoothed_quaternions.empty());
}

// The load follows the lock order, and a Stabilizer being loaded is seen by no other thread; a
// clip being rendered on other threads meanwhile shares only the lens database with it.
TEST(VideoFileTest, LoadWhileAnotherClipRenders) {
    auto rendered = load_clip();
    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    std::vector<std::thread> renders;
    for (int t = 0; t < 3; ++t)
        renders.emplace_back([&, t] {
            Buffers b{synthetic_frame(848, 480), std::vector<std::byte>(848 * 480 * 4), 848, 480};
            for (std::int64_t i = 0; !stop.load(); ++i) {
                const std::int64_t ts = (i * 3 + t) % 300 * 33'367;
                if (process_pixels(*rendered, ts, b.pair(), PixelType::RgbaU8)) ++frames;
                // Parameter changes of the host arrive in between.
                if (t == 0 && i % 4 == 0) {
                    rendered->set_show_overview(i % 8 == 0);
                    rendered->update_compute_params();
                }
            }
        });
    for (int i = 0; i < 2; ++i) {
        auto fresh = std::make_shared<Stabilizer>();
        fresh->set_lens_db(rendered->lens_db_handle());
        std::optional<VideoMetadata> md;
        ASSERT_TRUE(fresh->load_video_file(filesystem::path_to_url(kClip), md));
        fresh->recompute_all();
        EXPECT_FALSE(fresh->gyro().read()->smoothed_quaternions.empty());
    }
    stop = true;
    for (auto& t : renders) t.join();
    EXPECT_GT(frames.load(), 0);
}

TEST(VideoFileTest, MotionFromTheClipAsMainVideoAndAsLog) {
    auto s = std::make_shared<Stabilizer>();
    {
        auto p = s->params().write();
        p->fps = 29.97;
        p->duration_ms = 10'000.0;
        p->video_size = {848, 480};
        p->frame_readout_time = 12.0;
    }
    ASSERT_TRUE(apply_file_motion_data(*s, kClip, true, std::nullopt, std::make_shared<std::atomic<bool>>(false)));
    // GoPro's reported readout time is dropped.
    EXPECT_EQ(s->params().read()->frame_readout_time, 0.0);
    EXPECT_FALSE(s->gyro().read()->raw_imu.empty());

    s->params().write()->frame_readout_time = 12.0;
    log::CaptureSink logs;
    ASSERT_TRUE(apply_file_motion_data(*s, filesystem::path_to_url(kClip), false, std::nullopt, nullptr));
    EXPECT_EQ(s->params().read()->frame_readout_time, 12.0);
    EXPECT_TRUE(logs.contains("Not a main video, clearing "));
    EXPECT_TRUE(s->gyro().read()->file_metadata.per_frame_time_offsets.empty());

    // Cancelled after the read: success, and no motion data.
    ASSERT_TRUE(apply_file_motion_data(*s, kClip, true, 3, std::make_shared<std::atomic<bool>>(true)));
    EXPECT_TRUE(s->gyro().read()->raw_imu.empty());

    // A file that does not open: the reader's error, and the gyro source stays reset.
    auto r = apply_file_motion_data(*s, kClip + ".missing", true, std::nullopt, nullptr);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().get_if<CoreError::FilesystemError>()) << r.error().debug();
    EXPECT_EQ(s->gyro().read()->filepath, kClip + ".missing");
}

}  // namespace
}  // namespace vantorix::core
