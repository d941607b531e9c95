// The Render action through the test host: the timestamp, clip-length and speed rules, the
// rectangles, the status labels, the failures, and the rendered pictures of the GoPro clip and of
// projects made from it, checked against the frames ffmpeg decodes.

#include "render.hpp"
#include "cuda_staging.hpp"
#include "render_fixture.hpp"

#include "host_keyframes.hpp"
#include "parameters.hpp"
#include "process_switches.hpp"
#include "vantorix/gpu/cuda.hpp"
#include "vantorix/core/project/encoded_values.hpp"
#include "vantorix/core/stabilizer/stabilizer.hpp"
#include "vantorix/platform/log.hpp"
#include "vantorix/platform/process.hpp"
#include "vantorix/platform/repeat_limit.hpp"

#include "../../korvel/tests/mp4/mp4_fixture.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>

#include <cmath>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <shared_mutex>
#include <thread>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace vantorix::plugin {
namespace {

using testing::RenderFixture;
using testing::kGoPro;
using testing::kGoProFps;
using testing::kGoProFrames;
using testing::kGoProHeight;
using testing::kGoProWidth;
using host::RenderArgs;

// ---- The rules, one table each ----

TEST(RenderRules, ClipLengthRatio) {
    struct Case {
        std::uint64_t frames;
        std::optional<double> end;
        double ratio;
    };
    const Case cases[] = {
        {101, 100.0, 1.0},       // a = 100, no difference
        {204, 100.0, 2.03},      // a = 203 differs by 103
        {103, 100.0, 1.0},       // exactly 2 apart keeps 1
        {104, 100.0, 1.03},      // just over 2 apart
        {204, 0.0, 1.0},         // no range end
        {204, -5.0, 1.0},
        {204, std::nullopt, 1.0},  // the host gave no range
        {0, 100.0, -0.01},       // a project without frames: a = -1
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(clip_length_ratio(c.frames, c.end), c.ratio) << c.frames;
}

TEST(RenderRules, TimestampAndSpeedMap) {
    core::StabilizationParams plain;
    core::StabilizationParams slow;
    slow.speed_remap = std::map<std::int64_t, std::int64_t>{{0, 0}, {2'000'000, 1'000'000}};
    struct Case {
        double time, clip_fps, project_fps, ratio;
        const core::StabilizationParams* params;
        std::int64_t ts;
        double source_time;
    };
    const Case cases[] = {
        {50, 25, 25, 1.0, &plain, 2'000'000, 50},
        {50, 25, 25, 1.0, &slow, 1'000'000, 25},       // the speed map moves the source frame
        {50, 25, 25, 2.0, &plain, 4'000'000, 50},      // the project's clip is twice the host's
        {50, 25, 50, 1.0, &plain, 1'000'000, 50},      // factor clip / project
        {1, 30000.0 / 1001.0, 30000.0 / 1001.0, 1.0, &plain, 33'367, 1},  // 33366.67 rounds up
        {0, 25, 25, 1.0, &slow, 0, 0},
        {-1, 25, 25, 1.0, &plain, -40'000, -1},
        {50, 0, 25, 1.0, &plain, 0, 50},               // no rate: NaN saturates to 0
    };
    for (const Case& c : cases) {
        const FrameTime t = frame_time(c.time, 0.0, c.clip_fps, c.project_fps, c.ratio, *c.params);
        EXPECT_EQ(t.timestamp_us, c.ts) << c.time << " " << c.clip_fps << " " << c.ratio;
        EXPECT_EQ(t.source_time, c.source_time) << c.time << " " << c.clip_fps << " " << c.ratio;
    }
}

TEST(RenderRules, SyncStatus) {
    EXPECT_EQ(sync_status(29.97, 30.0, true, 0), SyncStatus::FpsMismatch);
    EXPECT_EQ(sync_status(29.97, 29.976, true, 0), SyncStatus::Ok);
    EXPECT_EQ(sync_status(25.0, 25.0, false, 0), SyncStatus::NotSynced);
    EXPECT_EQ(sync_status(25.0, 25.0, false, 3), SyncStatus::Ok);
    EXPECT_EQ(sync_status(25.0, 25.0, true, 0), SyncStatus::Ok);   // accurate timestamps need no offsets
    EXPECT_EQ(sync_status(30.0, 25.0, false, 0), SyncStatus::FpsMismatch);  // the rate is told first
}

TEST(RenderRules, Rectangles) {
    const OfxPointD one{1.0, 1.0}, half{0.5, 0.5};
    // A 4:3 source part of 1440 x 1080 at x = 240 under a 1920 x 1080 output, drawn inside it.
    RenderRects r = render_rects(1920, 1080, 4.0 / 3.0, 1920, 1080, true, one, false, false);
    EXPECT_EQ(r.source, (PixelRect{240, 0, 1440, 1080}));
    ASSERT_TRUE(r.output);
    EXPECT_EQ(*r.output, (PixelRect{240, 135, 1440, 810}));
    // Drawing everywhere: no output rectangle.
    EXPECT_FALSE(render_rects(1920, 1080, 4.0 / 3.0, 1920, 1080, false, one, false, false).output);
    // A render scale over full-size images covers the bottom-left part of the output, on CPU
    // buffers only.
    r = render_rects(1920, 1080, 16.0 / 9.0, 1920, 1080, false, half, false, false);
    EXPECT_EQ(r.source, (PixelRect{0, 0, 1920, 1080}));
    ASSERT_TRUE(r.output);
    EXPECT_EQ(*r.output, (PixelRect{0, 540, 960, 540}));
    EXPECT_FALSE(render_rects(1920, 1080, 16.0 / 9.0, 1920, 1080, false, half, false, true).output);
    // Images that came at the scale are drawn whole; drawing inside the source still holds.
    EXPECT_FALSE(render_rects(960, 540, 16.0 / 9.0, 960, 540, false, half, true, false).output);
    EXPECT_EQ(*render_rects(960, 540, 4.0 / 3.0, 960, 540, true, half, true, false).output,
              (PixelRect{120, 67, 720, 405}));
    // The scale replaces the inside-the-source rectangle; a scale above 1 stays inside the output.
    r = render_rects(1920, 1080, 4.0 / 3.0, 1920, 1080, true, {0.25, 0.5}, false, false);
    EXPECT_EQ(*r.output, (PixelRect{0, 540, 480, 540}));
    EXPECT_EQ(*render_rects(100, 100, 1.0, 100, 100, false, {1.0, 2.0}, false, false).output, (PixelRect{0, 0, 100, 100}));
}

// Images at the render scale against full-size ones, told apart by their bounds and the clip's
// full region (hosts round the scaled bounds either way).
TEST(RenderRules, ImagesAtTheRenderScale) {
    struct Case {
        OfxRectI bounds;
        OfxRectD full;
        OfxPointD scale;
        bool at_scale;
    };
    const Case cases[] = {
        {{0, 0, 128, 72}, {0, 0, 256, 144}, {0.5, 0.5}, true},
        {{0, 0, 64, 36}, {0, 0, 256, 144}, {0.25, 0.25}, true},
        {{0, 0, 256, 144}, {0, 0, 256, 144}, {0.5, 0.5}, false},   // full-size images
        {{0, 0, 128, 72}, {0, 0, 256, 144}, {1.0, 1.0}, false},    // no scale
        {{0, 0, 283, 160}, {0, 0, 848, 480}, {1.0 / 3.0, 1.0 / 3.0}, true},  // 282.67 rounded up
        {{0, 0, 282, 160}, {0, 0, 848, 480}, {1.0 / 3.0, 1.0 / 3.0}, true},  // and down
        {{10, 20, 138, 92}, {20, 40, 276, 184}, {0.5, 0.5}, true},  // an origin off (0, 0)
        {{0, 0, 100, 72}, {0, 0, 256, 144}, {0.5, 0.5}, false},    // neither: a part of the frame
        {{0, 0, 128, 36}, {0, 0, 256, 144}, {0.5, 0.25}, true},    // a scale per axis
    };
    for (const Case& c : cases)
        EXPECT_EQ(at_render_scale(c.bounds, c.full, c.scale), c.at_scale)
            << c.bounds.x2 - c.bounds.x1 << "x" << c.bounds.y2 - c.bounds.y1 << " at " << c.scale.x;
}

// ---- Through the host ----

class Render : public RenderFixture {
protected:
    void SetUp() override {
        RenderFixture::SetUp();
        use_gopro();
        clip("Source").spec.video.reset();  // black frames unless a test decodes the clip
        set("gyrodata", kGoPro);
    }
    host::RenderResult render(double time) { return session.render(RenderArgs::at(time)); }
    host::RenderResult render(RenderArgs args) { return session.render(args); }
    SharedStabilizer current() {
        std::lock_guard lock(record().stabilizers_mutex);
        auto s = record().stabilizers.most_recent();
        return s ? *s : nullptr;
    }
    // The transform of the frame at `ts` microseconds, cached under its timestamp over the clip's
    // rate scale; a microsecond either way allows for the order the factors are multiplied in.
    static std::shared_ptr<const core::FrameTransform> transform_at(core::Stabilizer& s, double ts) {
        const auto scale = s.params().read()->fps_scale;
        if (scale) ts /= *scale;
        auto st = s.stabilization().read();
        for (std::int64_t d : {-1, 0, 1})
            if (auto t = st->frame_transforms.peek(std::llround(ts) + d)) return t;
        return nullptr;
    }
    std::string hint() { return param("Status").props.get_as<std::string>("OfxParamPropHint").value_or(""); }
    int status_value() { return std::get<int>(param("Status").value); }
    // Whether the Source was fetched at `time`.
    bool fetched_source_at(double time) {
        const std::string wanted = "clipGetImage \"Source\" at " + std::to_string(int(time));
        for (const auto& e : host.events())
            if (e == wanted) return true;
        return false;
    }
};

TEST_F(Render, StatusLabelsFollowTheClip) {
    ASSERT_EQ(render(10).status, 0);
    EXPECT_EQ(status_label(), "OK");
    EXPECT_EQ(hint(), "OK");
    EXPECT_EQ(status_value(), 1);

    clip("Source").props.set("OfxImageEffectPropFrameRate", 30.0);  // 0.03 off
    ASSERT_EQ(render(11).status, 0);  // the frame is still processed
    EXPECT_EQ(status_label(), "Timeline fps mismatch!");
    EXPECT_EQ(hint(), "Timeline frame rate doesn't match the clip frame rate!");
    EXPECT_EQ(status_value(), 0);

    clip("Source").props.set("OfxImageEffectPropFrameRate", kGoProFps + 0.006);
    ASSERT_EQ(render(12).status, 0);
    EXPECT_EQ(status_label(), "OK");
    EXPECT_EQ(status_value(), 1);
    // Back to OK the adjustments are enabled again.
    EXPECT_EQ(param("FOV").props.get_as<int>("OfxParamPropEnabled"), 1);

    // Motion data without accurate timestamps and without sync points.
    const SharedStabilizer s = current();
    ASSERT_TRUE(s);
    s->gyro().write()->file_metadata.has_accurate_timestamps = false;
    ASSERT_EQ(render(13).status, 0);
    EXPECT_EQ(status_label(), "Not synced. Open in Vantorix");
    EXPECT_EQ(hint(), "Gyro data is not synced with the video, open the video in Vantorix and add sync points (eg. by "
                      "doing autosync)");
    s->gyro().write()->offsets.insert_or_assign(0, 12.5);
    ASSERT_EQ(render(14).status, 0);
    EXPECT_EQ(status_label(), "OK");
}

// Every frame checks the status, but the label and hint are written only when they change: when
// the status does, or when something else (an edit's "Calculating...") wrote the label since.
TEST_F(Render, StatusTextIsWrittenOnlyWhenItChanges) {
    auto status_writes = [&] {
        int n = 0;
        for (const auto& e : host.events())
            n += e.find("param:Status.OfxPropLabel") != std::string::npos ||
                 e.find("param:Status.OfxParamPropHint") != std::string::npos;
        host.clear_events();
        return n;
    };
    ASSERT_EQ(render(10).status, 0);
    EXPECT_EQ(status_label(), "OK");
    status_writes();
    for (double t : {11.0, 12.0, 13.0}) ASSERT_EQ(render(t).status, 0);
    EXPECT_EQ(status_writes(), 0);

    clip("Source").props.set("OfxImageEffectPropFrameRate", 30.0);
    ASSERT_EQ(render(14).status, 0);
    EXPECT_EQ(status_label(), "Timeline fps mismatch!");
    EXPECT_EQ(status_writes(), 2);
    ASSERT_EQ(render(15).status, 0);
    EXPECT_EQ(status_writes(), 0);

    ASSERT_EQ(set_status_text(record(), "Calculating..."), ofx::Result<void>{});
    EXPECT_EQ(status_label(), "Calculating...");
    status_writes();
    ASSERT_EQ(render(16).status, 0);
    EXPECT_EQ(status_label(), "Timeline fps mismatch!");
    EXPECT_EQ(hint(), "Timeline frame rate doesn't match the clip frame rate!");
    EXPECT_EQ(status_writes(), 2);
}

// A video of the GoPro clip's size and rate, without motion data.
std::string plain_video(const std::filesystem::path& at) {
    const auto bytes = korvel::mp4::testing::plain_video(kGoProWidth, kGoProHeight, 30000, 1001, 30);
    std::ofstream(at, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return at.string();
}

// The Status hint leads with what the load found that the user must act on; the label stays the
// status's own, and a load without notices shows the plain hint again. Each is written once.
TEST_F(Render, StatusHintLeadsWithTheLoadsNotices) {
    const std::string plain = plain_video(dir / "plain.mp4");
    const std::string not_synced =
        "Gyro data is not synced with the video, open the video in Vantorix and add sync points (eg. by doing autosync)";
    struct Case {
        std::string gyrodata, lens, id;
        std::string label, hint;  // a hint ending in "…" is a prefix
    };
    const Case cases[] = {
        {plain, "", "a", "Not synced. Open in Vantorix",
         "No motion data in " + core::filesystem::url_to_path(core::filesystem::path_to_url(plain)) +
             " (Unsupported file format): its frames are not stabilized. " + not_synced},
        {kGoPro, "{ not json", "b", "OK", "The lens profile given as text failed to load (…"},
        {kGoPro, "", "c", "OK", "OK"},
        // back and forth between two cached loads (no new load writes the label in between)
        {kGoPro, "{ not json", "b", "OK", "The lens profile given as text failed to load (…"},
        {kGoPro, "", "c", "OK", "OK"},
    };
    double t = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hint);
        set("gyrodata", c.gyrodata);
        set("EmbeddedLensProfile", c.lens);
        set("InstanceId", c.id);
        ASSERT_EQ(render(t++).status, 0);
        EXPECT_EQ(status_label(), c.label);
        if (c.hint.ends_with("…"))
            EXPECT_THAT(hint(), ::testing::StartsWith(c.hint.substr(0, c.hint.size() - std::string("…").size())));
        else
            EXPECT_EQ(hint(), c.hint);
        host.clear_events();
        ASSERT_EQ(render(t++).status, 0);  // the same notices: nothing written again
        for (const auto& e : host.events()) EXPECT_EQ(e.find("param:Status.OfxParamPropHint"), std::string::npos) << e;
    }
}

TEST_F(Render, TimestampThroughClipLengthAndSpeed) {
    // The host's clip is half the project's: every time lands twice as far into the project.
    clip("Source").props.set_all("OfxImageEffectPropFrameRange", {0.0, double(kGoProFrames - 1) / 2.0});
    ASSERT_EQ(render(50).status, 0);
    const SharedStabilizer s = current();
    ASSERT_TRUE(s);
    const double ratio = clip_length_ratio(kGoProFrames, double(kGoProFrames - 1) / 2.0);
    EXPECT_EQ(ratio, 2.0);
    auto transformed_at = [&](double ts) { return transform_at(*s, ts) != nullptr; };
    EXPECT_TRUE(transformed_at(50 / kGoProFps * 1e6 * 2.0));
    EXPECT_FALSE(transformed_at(50 / kGoProFps * 1e6));
    EXPECT_TRUE(fetched_source_at(50));

    // A speed map at half speed: the source frame comes from the remapped time.
    clip("Source").props.set_all("OfxImageEffectPropFrameRange", {0.0, double(kGoProFrames - 1)});
    s->params().write()->speed_remap = std::map<std::int64_t, std::int64_t>{{0, 0}, {10'000'000, 5'000'000}};
    host.clear_events();
    ASSERT_EQ(render(60).status, 0);
    EXPECT_TRUE(fetched_source_at(30));
    EXPECT_TRUE(transformed_at(30 / kGoProFps * 1e6));
}

// The rectangles reach the frame's kernel record.
TEST_F(Render, RectanglesReachTheWarp) {
    using R = std::array<std::int32_t, 4>;
    auto rects_at = [&](double time) -> std::pair<R, R> {
        const SharedStabilizer s = current();
        const auto t = s ? transform_at(*s, time / kGoProFps * 1e6) : nullptr;
        if (!t) return {};
        return {t->kernel_params.source_rect, t->kernel_params.output_rect};
    };
    ASSERT_EQ(render(1).status, 0);
    EXPECT_EQ(rects_at(1), (std::pair{R{0, 0, kGoProWidth, kGoProHeight}, R{0, 0, kGoProWidth, kGoProHeight}}));
    // A render at half scale draws the bottom-left quarter.
    RenderArgs half = RenderArgs::at(2);
    half.render_scale = {0.5, 0.5};
    ASSERT_EQ(render(half).status, 0);
    EXPECT_EQ(rects_at(2).second, (R{0, kGoProHeight / 2, kGoProWidth / 2, kGoProHeight / 2}));
    // Drawing inside the source: a square output over the 848 x 480 source.
    set("DontDrawOutside", 1);
    clip("Output").spec.width = clip("Output").spec.height = 480;
    ASSERT_EQ(render(3).status, 0);
    EXPECT_EQ(rects_at(3), (std::pair{R{0, 0, kGoProWidth, kGoProHeight}, R{184, 0, 480, 480}}));
}

TEST_F(Render, PendingResolveResultChoosesTheFile) {
    const std::string project = file("clip.vantorix", testing::gopro_project());
    {
        std::lock_guard lock(record().query_result->mutex);
        record().query_result->value = CurrentFileInfo{.file_path = kGoPro, .project_path = project};
    }
    *record().query_done = true;
    ASSERT_EQ(render(3).status, 0);
    EXPECT_EQ(text("gyrodata"), project);
    EXPECT_FALSE(*record().query_done);
    // The slot keeps its content, but a result is taken over once.
    set("gyrodata", kGoPro);
    ASSERT_EQ(render(4).status, 0);
    EXPECT_EQ(text("gyrodata"), kGoPro);
}

TEST_F(Render, FailuresEndTheFrameAndReleaseEveryImage) {
    log::CaptureSink capture;
    // A binding error reaches the host as the binding's failure status, which is not 0.
    constexpr OfxStatus kBindingError = -100;
    struct Case {
        const char* what;
        std::function<void(Render&, RenderArgs&)> arrange;
        OfxStatus status;
    };
    const Case cases[] = {
        {"no file", [](Render& t, RenderArgs&) { t.set("gyrodata", std::string()); }, kBindingError},
        {"unloadable video", [](Render& t, RenderArgs&) { t.set("gyrodata", t.file("clip.mp4", "not a video")); },
         kBindingError},
        {"Metal", [](Render&, RenderArgs& a) { a.metal_enabled = 1; }, 1},
        {"abort", [](Render& t, RenderArgs&) { t.host.set_abort(true); }, 1},
        {"output depth None",
         [](Render& t, RenderArgs&) { t.clip("Output").spec.pixel_depth = "OfxBitDepthNone"; }, 1},
        {"source depth None",
         [](Render& t, RenderArgs&) { t.clip("Source").spec.pixel_depth = "OfxBitDepthNone"; }, 1},
        // OpenGL textures are described, but no OpenCL device shares them here: a failed GPU-mode
        // render tells the host to render the frame again on the CPU.
        {"OpenGL", [](Render&, RenderArgs& a) { a.opengl_enabled = 1; }, ofx::kOfxStatGPURenderFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RenderArgs args = RenderArgs::at(5);
        c.arrange(*this, args);
        const OfxStatus status = render(args).status;
        if (c.status == kBindingError) EXPECT_NE(status, 0);
        else EXPECT_EQ(status, c.status);
        EXPECT_EQ(host.live_images(), 0u);
        // Undo the arrangement for the next case.
        host.set_abort(false);
        set("gyrodata", kGoPro);
        clip("Output").spec.pixel_depth = clip("Source").spec.pixel_depth = "OfxBitDepthByte";
        EXPECT_EQ(render(5).status, 0);
    }
    // The failed warp was logged once, in debug form.
    const auto warnings = capture.filter(log::Level::Warn, "vantorix_ofx::vantorix");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_THAT(warnings[0].message, ::testing::StartsWith("Failed to render: "));
}

TEST_F(Render, AProjectTooLargeForItsSizeFailsTheFrameAndSaysWhy) {
    // Two million empty maps in 2 KB of compressed motion data: far more than its size may become.
    std::vector<std::uint8_t> cbor = {0xa1, 0x6f};
    for (char c : std::string_view("additional_data")) cbor.push_back(std::uint8_t(c));
    cbor.push_back(0x9f);
    cbor.insert(cbor.end(), 2'000'000, 0xa0);
    cbor.push_back(0xff);
    const std::string project = R"({"gyro_source": {"file_metadata": ")" + core::project::compress_base91_zlib(cbor) + "\"}}";
    ASSERT_LT(project.size(), 10'000u);
    log::CaptureSink capture;
    set("gyrodata", file("bomb.vantorix", project));
    EXPECT_NE(render(5).status, ofx::kOfxStatOK);
    EXPECT_THAT(hint(), ::testing::StartsWith("Error loading project: "));
    EXPECT_THAT(hint(), ::testing::HasSubstr("bomb.vantorix: the motion data (gyro_source.file_metadata) is too large"));
}

// A video whose track header gives a picture a pixel across fits no pixel of the host's frame:
// the load fails and says so, whichever side is the thin one (before, 1 x 65535 rendered empty
// frames as OK and 65535 x 1 failed each frame on its stride).
TEST_F(Render, APictureThatFitsNoPixelOfTheFrameFailsTheLoadAndSaysWhy) {
    namespace mt = korvel::mp4::testing;
    for (const auto [w, h] : {std::pair{1u, 65535u}, std::pair{65535u, 1u}}) {
        SCOPED_TRACE(fmt::format("{}x{}", w, h));
        const mt::Bytes bytes = mt::cat({mt::ftyp(), mt::moov({mt::video_track(w, h, 30, 1, 30)})});
        log::CaptureSink capture;
        set("gyrodata", file(fmt::format("thin_{}x{}.mp4", w, h), std::string(bytes.begin(), bytes.end())));
        EXPECT_NE(render(5).status, ofx::kOfxStatOK);
        const std::string why = fmt::format("the video's {}x{} picture fits no pixel of the {}x{} source frame", w, h,
                                            kGoProWidth, kGoProHeight);
        EXPECT_THAT(hint(), ::testing::HasSubstr(why));
        EXPECT_TRUE(capture.contains(why));
    }
}

TEST_F(Render, CudaSwitchesOpenClOffOncePerInstance) {
    RenderArgs args = RenderArgs::at(2);
    args.cuda_enabled = 1;
    EXPECT_FALSE(record().cuda_opencl_disabled);
    // The frame goes through host memory; without the CUDA libraries it cannot be copied.
    EXPECT_EQ(render(args).status, cuda_render_available() ? 0 : ofx::kOfxStatGPURenderFailed);
    EXPECT_TRUE(record().cuda_opencl_disabled);
    EXPECT_TRUE(opencl_disabled());
}

TEST_F(Render, DestroyedInstanceReleasesItsStabilizer) {
    ASSERT_EQ(render(1).status, 0);
    std::weak_ptr<core::Stabilizer> held = current();
    ASSERT_FALSE(held.expired());
    ASSERT_EQ(session.purge_caches(), 0);
    EXPECT_TRUE(held.expired());
    // The instance goes on working: the next frame loads anew.
    ASSERT_EQ(render(2).status, 0);
    EXPECT_TRUE(current());
}

// Hosts render the first frames of a new clip on several threads at once: they share one load of
// the clip and of the lens database, and the status is written by that load alone.
TEST_F(Render, ConcurrentFirstFramesShareOneLoad) {
    log::CaptureSink capture;
    host.clear_events();
    constexpr int kThreads = 4;
    std::atomic<int> rendered{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] { rendered += render(i).status == 0; });
    for (auto& t : threads) t.join();
    EXPECT_EQ(rendered, kThreads);
    int loads = 0, databases = 0;
    for (const auto& e : capture.entries()) {
        loads += e.message.starts_with("Loading video file");
        databases += e.message.starts_with("Loaded ") && e.message.find(" lens profiles") != std::string::npos;
    }
    EXPECT_EQ(loads, 1);
    EXPECT_LE(databases, 1);  // none when an earlier test of this process loaded it
    int status_writes = 0;
    for (const auto& e : host.events()) status_writes += e.find("param:ToggleOverview.OfxParamPropEnabled") != std::string::npos;
    EXPECT_EQ(status_writes, 1);
    // One Stabilizer serves them all.
    std::lock_guard lock(record().stabilizers_mutex);
    EXPECT_EQ(record().stabilizers.size(), 1u);
}

// A host that shows the 848 x 480 clip in a 1920 x 1080 project sizes its buffers from the region
// of definition: the answer must not change once the first frame has loaded the clip.
TEST_F(Render, RegionOfDefinitionIsTheSameBeforeAndAfterTheFirstFrame) {
    use_gopro("OfxBitDepthByte", 1920, 1080);
    clip("Source").spec.video.reset();
    auto region = [&] {
        EXPECT_EQ(session.get_region_of_definition(), 0);
        const OfxRectD r = session.last_region().value_or(OfxRectD{});
        return std::array<double, 4>{r.x1, r.y1, r.x2, r.y2};
    };
    const auto before = region();
    EXPECT_EQ(before, (std::array<double, 4>{0, 0, 1920, 1080}));
    ASSERT_EQ(render(0).status, 0);
    ASSERT_NE(record().output_size().width, 0u);  // the load told the instance its sizes
    EXPECT_EQ(region(), before);
}

// ---- What standard hosts send: images at the render scale, clips numbered from 1 or 1001,
// images of another format ----

// The test host's marker in the output: every pixel the plug-in leaves alone keeps it.
constexpr std::array<float, 4> kMarker{1.0f, 0.0f, 1.0f, 0.25f};

// The bytes of one pixel of `color` in an image of `depth` and `components`, as a host stores
// them (rounded to the nearest step).
std::vector<std::byte> pixel_bytes(const std::string& depth, const std::string& components, std::array<float, 4> color) {
    std::vector<int> held = {0, 1, 2, 3};
    if (components == "OfxImageComponentRGB") held = {0, 1, 2};
    if (components == "OfxImageComponentAlpha") held = {3};
    std::vector<std::byte> out;
    for (int c : held) {
        const float v = color[std::size_t(c)];
        if (depth == "OfxBitDepthByte") {
            out.push_back(std::byte(std::lround(v * 255.0f)));
        } else if (depth == "OfxBitDepthShort") {
            const auto u = std::uint16_t(std::lround(v * 65535.0f));
            out.push_back(std::byte(u & 0xff));
            out.push_back(std::byte(u >> 8));
        } else {
            std::byte f[4];
            std::memcpy(f, &v, 4);
            out.insert(out.end(), f, f + 4);
        }
    }
    return out;
}

// The pixels of a rendered image that still hold the marker.
std::size_t marked_pixels(const host::RenderedImage& img) {
    const std::vector<std::byte> marker = pixel_bytes(img.spec.pixel_depth, img.spec.components, kMarker);
    const std::size_t stride = std::size_t(std::abs(img.row_bytes));
    std::size_t n = 0;
    for (int y = 0; y < img.spec.height; ++y)
        for (int x = 0; x < img.spec.width; ++x)
            n += std::memcmp(img.pixels.data() + std::size_t(y) * stride + std::size_t(x) * marker.size(), marker.data(),
                             marker.size()) == 0;
    return n;
}

// Component `c` (0..1) of pixel (x, memory row y) of a rendered RGBA image of any depth.
double value_at(const host::RenderedImage& img, int x, int y, int c) {
    const std::byte* row = img.pixels.data() + std::size_t(y) * std::size_t(std::abs(img.row_bytes));
    const std::size_t i = std::size_t(x) * 4 + std::size_t(c);
    if (img.spec.pixel_depth == "OfxBitDepthByte") return double(std::to_integer<int>(row[i])) / 255.0;
    if (img.spec.pixel_depth == "OfxBitDepthShort") {
        std::uint16_t v;
        std::memcpy(&v, row + 2 * i, 2);
        return double(v) / 65535.0;
    }
    float f;
    std::memcpy(&f, row + 4 * i, 4);
    return double(f);
}

class HostsSend : public Render {
protected:
    void SetUp() override {
        Render::SetUp();
        // A smooth picture that any scale samples alike, and a marker where nothing was drawn.
        clip("Source").spec.pattern = true;
        clip("Output").spec.fill = kMarker;
    }
    void number_clips_from(double first) {
        for (const char* name : {"Source", "Output"})
            clip(name).props.set_all("OfxImageEffectPropFrameRange", {first, first + double(kGoProFrames - 1)});
        // A sequence that holds no image before its first frame, as a 1001-based one.
        clip("Source").only_in_range = true;
    }
};

// Proxy renders as Nuke and Natron make them (the images at the scale) are warped into the whole
// output and match the full render averaged down; a host that passes full-size images at a scale
// below 1 gets the scaled bottom-left part drawn, as before.
TEST_F(HostsSend, ProxyRendersDrawTheWholeOutputLikeTheFullRenderDownsampled) {
    constexpr double kTime = 150;
    for (const char* depth : {"OfxBitDepthByte", "OfxBitDepthShort", "OfxBitDepthFloat"}) {
        SCOPED_TRACE(depth);
        clip("Source").spec.pixel_depth = clip("Output").spec.pixel_depth = depth;
        const auto full = render(kTime);
        ASSERT_EQ(full.status, 0);
        ASSERT_TRUE(full.output);
        EXPECT_EQ(marked_pixels(*full.output), 0u);
        EXPECT_EQ(full.source_fetches, 1);
        struct Case {
            double scale;
            bool images_at_scale;
        };
        for (const Case& c : {Case{0.5, true}, Case{0.25, true}, Case{0.5, false}, Case{0.25, false}}) {
            SCOPED_TRACE(::testing::Message() << "scale " << c.scale
                                              << (c.images_at_scale ? ", scaled images" : ", full-size images"));
            RenderArgs args = RenderArgs::at(kTime);
            args.render_scale = {c.scale, c.scale};
            args.images_at_scale = c.images_at_scale;
            const auto r = render(args);
            ASSERT_EQ(r.status, 0);
            ASSERT_TRUE(r.output);
            EXPECT_EQ(r.source_fetches, 1);  // the first frame at this size loads too
            EXPECT_EQ(host.live_images(), 0u);
            const host::RenderedImage& img = *r.output;
            if (!c.images_at_scale) {
                // The part a full-size buffer shows at that scale is drawn; the rest is left alone.
                ASSERT_EQ(img.spec.width, kGoProWidth);
                const std::size_t drawn =
                    std::size_t(std::lround(kGoProWidth * c.scale)) * std::size_t(std::lround(kGoProHeight * c.scale));
                EXPECT_EQ(marked_pixels(img), std::size_t(kGoProWidth) * kGoProHeight - drawn);
                continue;
            }
            const int f = int(std::lround(1.0 / c.scale));
            ASSERT_EQ(img.spec.width, kGoProWidth / f);
            ASSERT_EQ(img.spec.height, kGoProHeight / f);
            EXPECT_EQ(marked_pixels(img), 0u);
            // Against the full render averaged over f x f blocks (within a level of 255 on
            // average, every component within 6), away from the frame's edge where the two sample
            // the border differently.
            double sum = 0, worst = 0;
            std::size_t count = 0;
            for (int y = 2; y < img.spec.height - 2; ++y)
                for (int x = 2; x < img.spec.width - 2; ++x)
                    for (int ch = 0; ch < 3; ++ch) {
                        double mean = 0;
                        for (int dy = 0; dy < f; ++dy)
                            for (int dx = 0; dx < f; ++dx) mean += value_at(*full.output, x * f + dx, y * f + dy, ch);
                        mean /= f * f;
                        const double d = std::abs(value_at(img, x, y, ch) - mean) * 255.0;
                        sum += d;
                        worst = std::max(worst, d);
                        ++count;
                    }
            // Measured: a mean of 0.2 to 0.4 levels at half scale (0.6 to 0.7 at a quarter), the
            // worst 1 to 2 (2.3 to 3.1).
            std::printf("%s at scale %.2f: mean difference %.3f levels, worst %.1f\n", depth, c.scale,
                        sum / double(count), worst);
            EXPECT_LT(sum / double(count), 1.0);
            EXPECT_LT(worst, 6.0);
        }
    }
}

// A host whose Source image is not the size its region says: the image's own size sizes the
// Stabilizer, and the image is still fetched once.
TEST_F(HostsSend, TheSourceImageSizesTheStabilizer) {
    clip("Source").spec.width = kGoProWidth / 2;
    clip("Source").spec.height = kGoProHeight / 2;
    const auto r = render(40);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.source_fetches, 1);
    ASSERT_TRUE(current());
    EXPECT_EQ(current()->params().read()->size, (core::StabilizationParams::Size{kGoProWidth / 2, kGoProHeight / 2}));
    EXPECT_EQ(render(41).source_fetches, 1);
    EXPECT_FALSE(fetched_source_at(0));
}

// Hosts number a clip's frames from its first one (1 in Nuke and Natron, 1001 in a 1001-based
// sequence): the same clip frame gets the same motion, and the Source is fetched at the host's
// own time, once.
TEST_F(HostsSend, FrameRangesCountFromTheClipsFirstFrame) {
    constexpr double kFrame = 120;
    auto rendered = [&](double first, double time) {
        number_clips_from(first);
        host.clear_events();
        const auto r = render(time);
        EXPECT_EQ(r.status, 0) << first;
        EXPECT_EQ(r.source_fetches, 1) << first;
        EXPECT_TRUE(fetched_source_at(time)) << first;
        return r.output ? r.output->pixels : std::vector<std::byte>{};
    };
    const auto reference = rendered(0, kFrame);
    ASSERT_FALSE(reference.empty());
    // Neighbouring frames move differently: a frame off would show.
    EXPECT_NE(rendered(0, kFrame + 1), reference);
    for (double first : {1.0, 1001.0}) EXPECT_TRUE(rendered(first, first + kFrame) == reference) << "first frame " << first;

    // A speed map moves the source frame within the clip's own numbering.
    number_clips_from(1001);
    ASSERT_TRUE(current());
    current()->params().write()->speed_remap = std::map<std::int64_t, std::int64_t>{{0, 0}, {10'000'000, 5'000'000}};
    host.clear_events();
    const auto slow = render(1001 + 60);
    EXPECT_EQ(slow.status, 0);
    EXPECT_EQ(slow.source_fetches, 1);
    EXPECT_TRUE(fetched_source_at(1001 + 30));
    EXPECT_TRUE(transform_at(*current(), 30 / kGoProFps * 1e6));
}

// A Source of another depth or other components than the warp reads (RGBA of the output's depth)
// fails the frame with kOfxStatErrImageFormat, leaves the output alone and names both formats.
TEST_F(HostsSend, ImagesOfAnotherFormatAreRefused) {
    const std::string byte = "OfxBitDepthByte", shrt = "OfxBitDepthShort", flt = "OfxBitDepthFloat";
    const std::string rgba = "OfxImageComponentRGBA", rgb = "OfxImageComponentRGB", alpha = "OfxImageComponentAlpha";
    struct Case {
        std::string source_depth, source_components;
        std::optional<int> source_row_bytes;
        std::string output_depth, output_components;
        const char* named_source;
        const char* named_output;
    };
    const Case cases[] = {
        {flt, rgba, std::nullopt, byte, rgba, "RGBA Float", "RGBA Byte"},
        {byte, rgba, std::nullopt, flt, rgba, "RGBA Byte", "RGBA Float"},
        {shrt, rgba, std::nullopt, byte, rgba, "RGBA Short", "RGBA Byte"},
        {byte, rgb, std::nullopt, byte, rgba, "RGB Byte", "RGBA Byte"},
        {byte, rgb, kGoProWidth * 4, byte, rgba, "RGB Byte", "RGBA Byte"},  // rows padded to RGBA's size
        {byte, alpha, kGoProWidth * 4, byte, rgba, "Alpha Byte", "RGBA Byte"},
        {flt, rgb, kGoProWidth * 16, flt, rgba, "RGB Float", "RGBA Float"},
        {byte, rgba, std::nullopt, byte, rgb, "RGBA Byte", "RGB Byte"},  // nor does it write another
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.named_source) + " into " + c.named_output);
        log::CaptureSink capture;
        host::ImageSpec& in = clip("Source").spec;
        host::ImageSpec& out = clip("Output").spec;
        in.pixel_depth = c.source_depth;
        in.components = c.source_components;
        in.row_bytes = c.source_row_bytes;
        out.pixel_depth = c.output_depth;
        out.components = c.output_components;
        const auto r = render(60);
        EXPECT_EQ(r.status, ofx::kOfxStatErrImageFormat);
        ASSERT_TRUE(r.output);
        EXPECT_EQ(marked_pixels(*r.output), std::size_t(kGoProWidth) * kGoProHeight);
        EXPECT_EQ(r.source_fetches, 1);
        EXPECT_EQ(host.live_images(), 0u);
        const auto warnings = capture.filter(log::Level::Warn, "vantorix_ofx::vantorix");
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_THAT(warnings[0].message, ::testing::HasSubstr(std::string("Source image is ") + c.named_source));
        EXPECT_THAT(warnings[0].message, ::testing::HasSubstr(std::string("the output ") + c.named_output));
    }
    // The formats it reads render.
    for (const char* name : {"Source", "Output"}) {
        clip(name).spec.pixel_depth = byte;
        clip(name).spec.components = rgba;
        clip(name).spec.row_bytes.reset();
    }
    EXPECT_EQ(render(60).status, 0);
}

// A host that sends every frame in another format: the first refusals are logged, the rest
// counted and said once when a frame renders again.
TEST_F(HostsSend, RepeatedRefusalsAreCountedNotLogged) {
    ASSERT_EQ(render(61).status, 0);  // (whatever an earlier test left is said and forgotten here)
    log::CaptureSink capture;
    clip("Source").spec.pixel_depth = "OfxBitDepthFloat";
    for (int i = 0; i < 25; ++i) ASSERT_EQ(render(61).status, ofx::kOfxStatErrImageFormat);
    clip("Source").spec.pixel_depth = "OfxBitDepthByte";
    ASSERT_EQ(render(61).status, 0);
    const auto warnings = capture.filter(log::Level::Warn, "vantorix_ofx::vantorix");
    ASSERT_EQ(warnings.size(), log::RepeatLimit::kDefaultShown + 1);
    EXPECT_THAT(warnings.back().message, ::testing::EndsWith("… and 5 more like it"));
}

#if VANTORIX_ORACLE_TESTS

// ---- Pictures, against the frames ffmpeg decodes ----

struct Decoded {
    std::vector<std::uint8_t> bytes;  // top row first, RGBA, 8 or 16 bits (little-endian)
    bool sixteen = false;
};

// Frame `n` of the clip as ffmpeg gives it, independently of the host.
Decoded decode(int n, bool sixteen) {
    const auto ffmpeg = platform::find_on_search_path("ffmpeg");
    if (!ffmpeg) return {};
    const std::vector<std::string> args{"-v", "error", "-nostdin", "-i", kGoPro, "-vf",
                                        "select=eq(n\\," + std::to_string(n) + ")", "-frames:v", "1", "-f",
                                        "rawvideo", "-pix_fmt", sixteen ? "rgba64le" : "rgba", "-"};
    auto run = platform::run_process(*ffmpeg, args, {.timeout = std::chrono::seconds(120)});
    if (!run || run->exit_code != 0) return {};
    return {std::vector<std::uint8_t>(run->standard_output.begin(), run->standard_output.end()), sixteen};
}

// A rendered component of pixel (x, y) (y from the top) on the 0..255 scale.
double component(const host::RenderedImage& img, int x, int y, int c) {
    const int h = img.spec.height;
    const int row = img.row_bytes < 0 ? y : h - 1 - y;  // memory order: bottom first unless negative
    const std::byte* p = img.pixels.data() + std::size_t(row) * std::size_t(std::abs(img.row_bytes));
    if (img.spec.pixel_depth == "OfxBitDepthByte") return double(std::to_integer<int>(p[x * 4 + c]));
    if (img.spec.pixel_depth == "OfxBitDepthShort") {
        std::uint16_t v;
        std::memcpy(&v, p + (x * 4 + c) * 2, 2);
        return double(v) / 257.0;
    }
    float f;
    std::memcpy(&f, p + (x * 4 + c) * 4, 4);
    return double(f) * 255.0;
}
double component(const Decoded& d, int x, int y, int c) {
    const std::size_t i = (std::size_t(y) * kGoProWidth + std::size_t(x)) * 4 + std::size_t(c);
    if (!d.sixteen) return double(d.bytes[i]);
    return double(d.bytes[2 * i] | (d.bytes[2 * i + 1] << 8)) / 257.0;
}

// The share of colour components within one 8-bit level of the decoded frame, and the mean
// difference, over the middle of the picture.
struct Closeness {
    double within_a_level;
    double mean;
};
Closeness closeness(const host::RenderedImage& img, const Decoded& d) {
    std::size_t close = 0, count = 0;
    double sum = 0;
    for (int y = kGoProHeight / 8; y < kGoProHeight * 7 / 8; ++y)
        for (int x = kGoProWidth / 8; x < kGoProWidth * 7 / 8; ++x)
            for (int c = 0; c < 3; ++c) {
                const double diff = std::abs(component(img, x, y, c) - component(d, x, y, c));
                close += diff <= 1.0;
                sum += diff;
                ++count;
            }
    return {double(close) / double(count), sum / double(count)};
}

class RenderPictures : public Render {
protected:
    void SetUp() override {
        Render::SetUp();
        if (!platform::find_on_search_path("ffmpeg")) {
            if (std::getenv("CI") != nullptr) FAIL() << "ffmpeg is needed";
            GTEST_SKIP() << "ffmpeg is not installed";
        }
        clip("Source").spec.video = kGoPro;
    }
    void use_depth(const std::string& depth) {
        clip("Source").spec.pixel_depth = clip("Output").spec.pixel_depth = depth;
    }
    // Frames first .. first + 3 rendered by four threads at once.
    std::vector<host::RenderResult> four_at_once(int first) {
        std::vector<host::RenderResult> results(4);
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&, i] { results[std::size_t(i)] = render(double(first + i)); });
        for (auto& t : threads) t.join();
        return results;
    }
};

TEST_F(RenderPictures, UncorrectedProjectReproducesTheFramesInEveryDepth) {
    // No smoothing, no lens correction and no zoom: every frame comes out as it went in.
    set("gyrodata", file("plain.vantorix", testing::gopro_project([](core::Stabilizer& s) {
                             s.smoothing().write()->set_current_index(0);
                             auto p = s.params().write();
                             p->lens_correction_amount = 0.0;
                             p->adaptive_zoom_window = 0.0;
                         })));
    for (const char* depth : {"OfxBitDepthByte", "OfxBitDepthShort", "OfxBitDepthFloat"}) {
        SCOPED_TRACE(depth);
        use_depth(depth);
        const auto results = four_at_once(100);
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(results[std::size_t(i)].status, 0) << i;
            ASSERT_TRUE(results[std::size_t(i)].output);
            const Decoded frame = decode(100 + i, std::string(depth) != "OfxBitDepthByte");
            ASSERT_FALSE(frame.bytes.empty());
            const Closeness c = closeness(*results[std::size_t(i)].output, frame);
            EXPECT_GT(c.within_a_level, 0.99) << "frame " << 100 + i;
            EXPECT_LT(c.mean, 0.25) << "frame " << 100 + i;
        }
    }
    EXPECT_EQ(host.live_images(), 0u);
}

TEST_F(RenderPictures, StabilizedVideoMovesThePicture) {
    for (const char* depth : {"OfxBitDepthByte", "OfxBitDepthShort", "OfxBitDepthFloat"}) {
        SCOPED_TRACE(depth);
        use_depth(depth);
        const auto results = four_at_once(160);
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(results[std::size_t(i)].status, 0) << i;
            ASSERT_TRUE(results[std::size_t(i)].output);
            const Decoded frame = decode(160 + i, std::string(depth) != "OfxBitDepthByte");
            const Closeness c = closeness(*results[std::size_t(i)].output, frame);
            EXPECT_LT(c.within_a_level, 0.5) << "frame " << 160 + i;
            EXPECT_GT(c.mean, 3.0) << "frame " << 160 + i;
        }
    }
    // One Stabilizer per depth: threads that missed at once each loaded one, and the last one
    // stored stands for the key.
    std::lock_guard lock(record().stabilizers_mutex);
    EXPECT_EQ(record().stabilizers.size(), 3u);
}

// Whether the middle of a rendered frame shows a picture: its luminance varies, where a frame of
// background or of one smeared colour does not.
bool is_picture(const host::RenderedImage& img) {
    double sum = 0, sum2 = 0, n = 0;
    for (int y = kGoProHeight / 4; y < kGoProHeight * 3 / 4; y += 4)
        for (int x = kGoProWidth / 4; x < kGoProWidth * 3 / 4; x += 4) {
            const double l = (component(img, x, y, 0) + component(img, x, y, 1) + component(img, x, y, 2)) / 3.0;
            sum += l;
            sum2 += l * l;
            ++n;
        }
    const double mean = sum / n;
    return std::sqrt(std::max(0.0, sum2 / n - mean * mean)) > 8.0;
}

// Host values no frame can be made with, set or keyed on one frame, gave frames of one colour
// reported as OK. Each now fails its frame with the parameter and its value in the log, or (a
// finite value past the parameter's range) is clamped to the range and gives a picture. A position
// offset at the end of its range (a whole frame) shifts the picture out as it does when typed, and
// such a frame, which shows none of the source, fails as one that maps nothing.
TEST_F(RenderPictures, EveryHostValueFailsItsFrameByNameOrGivesAPicture) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN(), kInf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* param;
        double value;
        bool keyed;            // a key at frame 5 only (else the parameter's value)
        const char* refused;   // the log line's words; none: the frame is a picture
        double engine = kNaN;  // the clamped value the engine holds instead of a picture
    };
    const Case cases[] = {
        {"PositionX", kNaN, false, "PositionX is NaN"},
        {"PositionX", kInf, false, "PositionX is inf"},
        {"PositionX", -1e308, false, nullptr, -1.0},
        {"PositionY", -kInf, false, "PositionY is -inf"},
        {"PositionY", 1e308, false, nullptr, 1.0},
        {"InputRotation", kNaN, false, "InputRotation is NaN"},
        {"InputRotation", -kInf, false, "InputRotation is -inf"},
        {"InputRotation", 1e308, false, nullptr},
        {"Rotation", kNaN, false, "Rotation is NaN"},
        {"LensCorrectionStrength", -kInf, false, "LensCorrectionStrength is -inf"},
        {"LensCorrectionStrength", -1e308, false, nullptr},
        {"FOV", 0.0, false, nullptr},
        {"FOV", -5.0, false, nullptr},
        {"FOV", -kInf, false, "FOV is -inf"},
        {"VideoSpeed", kNaN, false, "VideoSpeed is NaN"},
        {"Smoothness", 1e308, false, nullptr},
        {"PositionX", kNaN, true, "PositionX is NaN at frame 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} = {}{}", c.param, c.value, c.keyed ? " at frame 5" : ""));
        log::CaptureSink capture;
        const double initial = std::get<double>(param(c.param).value);
        if (c.keyed) {
            param(c.param).keys[5.0] = c.value;
            ASSERT_EQ(session.user_edit(c.param), 0);
        } else {
            ASSERT_EQ(session.user_edit(c.param, c.value), 0);
        }
        const auto frame = render(5);
        if (c.refused) {
            EXPECT_EQ(frame.status, ofx::kOfxStatFailed);
            EXPECT_TRUE(capture.contains(c.refused));
            EXPECT_TRUE(capture.contains("Frame 5 not rendered: "));
        } else if (!std::isnan(c.engine)) {
            EXPECT_EQ(frame.status, ofx::kOfxStatFailed);
            EXPECT_TRUE(capture.contains("maps no output pixel into the source"));
            const auto kind = find_parameter(c.param)->keyframe->kind;
            std::shared_lock lock(record().keyframe_state->lock);
            EXPECT_EQ(record().keyframe_state->state.host_keyframes.value_at_timestamp(kind, 0.0), c.engine);
        } else {
            ASSERT_EQ(frame.status, 0);
            ASSERT_TRUE(frame.output);
            EXPECT_TRUE(is_picture(*frame.output));
        }
        if (c.keyed) {
            // The other frames keep the parameter's value.
            const auto other = render(4);
            ASSERT_EQ(other.status, 0);
            ASSERT_TRUE(other.output);
            EXPECT_TRUE(is_picture(*other.output));
        }
        param(c.param).keys.clear();
        ASSERT_EQ(session.user_edit(c.param, initial), 0);
    }
    const auto again = render(5);
    ASSERT_EQ(again.status, 0);
    EXPECT_TRUE(is_picture(*again.output));
}

TEST_F(RenderPictures, NegativeRowStrideGivesTheSamePicture) {
    const auto up = render(120);
    ASSERT_EQ(up.status, 0);
    for (const char* name : {"Source", "Output"}) clip(name).spec.row_bytes = -kGoProWidth * 4;
    const auto down = render(120);
    ASSERT_EQ(down.status, 0);
    ASSERT_TRUE(up.output && down.output);
    EXPECT_EQ(down.output->row_bytes, -kGoProWidth * 4);
    std::size_t differing = 0;
    for (int y = 0; y < kGoProHeight; ++y)
        for (int x = 0; x < kGoProWidth; ++x)
            for (int c = 0; c < 4; ++c) differing += component(*up.output, x, y, c) != component(*down.output, x, y, c);
    EXPECT_EQ(differing, 0u);
    // Rows padded beyond the picture work too.
    for (const char* name : {"Source", "Output"}) clip(name).spec.row_bytes = kGoProWidth * 4 + 64;
    const auto padded = render(120);
    ASSERT_EQ(padded.status, 0);
    differing = 0;
    for (int y = 0; y < kGoProHeight; ++y)
        for (int x = 0; x < kGoProWidth; ++x) differing += component(*up.output, x, y, 1) != component(*padded.output, x, y, 1);
    EXPECT_EQ(differing, 0u);
}

// OFX images are stored bottom row first. The same clip stabilized by the engine directly on a
// frame stored top row first (with the same host values) is the plug-in's picture upside down.
TEST_F(RenderPictures, BottomUpFramesMatchTheEngineOnTopDownFrames) {
    constexpr int kFrame = 160;
    const auto rendered = render(kFrame);
    ASSERT_EQ(rendered.status, 0);
    ASSERT_TRUE(rendered.output);

    core::Stabilizer engine;
    std::optional<core::VideoMetadata> metadata;
    ASSERT_TRUE(engine.load_video_file(core::filesystem::path_to_url(kGoPro), metadata));
    set_manager_callback(record().keyframe_state, *engine.keyframes().write());
    engine.set_video_size(kGoProWidth, kGoProHeight);
    engine.set_output_size(kGoProWidth, kGoProHeight);
    engine.stabilization().write()->interpolation = core::Interpolation::Lanczos4;
    engine.invalidate_smoothing_and_zoom();
    engine.recompute_all();
    const Decoded frame = decode(kFrame, false);
    ASSERT_EQ(frame.bytes.size(), std::size_t(kGoProWidth) * kGoProHeight * 4);
    std::vector<std::byte> in(frame.bytes.size()), out(frame.bytes.size());
    std::memcpy(in.data(), frame.bytes.data(), in.size());
    core::FrameBufferPair buffers;
    for (auto [desc, bytes] : {std::pair{&buffers.input, &in}, std::pair{&buffers.output, &out}}) {
        desc->data.value = core::PixelBufferRef::Cpu{*bytes};
        desc->size = {kGoProWidth, kGoProHeight};
        desc->stride = kGoProWidth * 4;
    }
    buffers.input.rotation = 0.0f;
    const FrameTime t = frame_time(kFrame, 0.0, kGoProFps, engine.params().read()->fps, 1.0, *engine.params().read());
    ASSERT_TRUE(core::process_pixels(engine, t.timestamp_us, buffers, core::PixelType::RgbaU8));

    std::size_t close = 0, count = 0;
    double sum = 0;
    for (int y = 0; y < kGoProHeight; ++y)
        for (int x = 0; x < kGoProWidth; ++x)
            for (int c = 0; c < 3; ++c, ++count) {
                const double mine = component(*rendered.output, x, y, c);
                const double theirs = double(std::to_integer<int>(out[(std::size_t(y) * kGoProWidth + std::size_t(x)) * 4 + std::size_t(c)]));
                close += std::abs(mine - theirs) <= 1.0;
                sum += std::abs(mine - theirs);
            }
    // The two agree to half a level on average (a sub-pixel difference between the two row
    // orders' resampling); frames warped with the rows taken the wrong way up agree on a quarter.
    EXPECT_GT(double(close) / double(count), 0.85);
    EXPECT_LT(sum / double(count), 1.0);
}

#endif  // VANTORIX_ORACLE_TESTS

}  // namespace
}  // namespace vantorix::plugin

#if !defined(_WIN32)
namespace vantorix::plugin {
namespace {

// The fake CUDA library's memory is host memory, so the test host's images serve as the host's
// CUDA memory: a CUDA-mode render must give the very bytes of a host-memory render.
class CudaRender : public RenderPictures {
protected:
    void SetUp() override {
        RenderPictures::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(cuda_render_available()) << gpu::cuda_library().error();
        fail = reinterpret_cast<void (*)(const char*, int)>(dlsym(gpu::cuda_functions()->driver, "vx_fake_cuda_fail"));
        ASSERT_NE(fail, nullptr);
    }
    void TearDown() override {
        if (fail != nullptr) fail("", 0);
        RenderPictures::TearDown();
    }
    host::RenderResult render_cuda(double time) {
        RenderArgs args = RenderArgs::at(time);
        args.cuda_enabled = 1;
        return session.render(args);
    }
    void (*fail)(const char*, int) = nullptr;
};

TEST_F(CudaRender, ByteIdenticalToTheHostMemoryRender) {
    struct Case {
        const char* depth;
        int pixel_bytes;
        int padding;  // bytes beyond each row
    };
    for (const Case& c : {Case{"OfxBitDepthByte", 4, 0}, Case{"OfxBitDepthShort", 8, 0}, Case{"OfxBitDepthFloat", 16, 0},
                          Case{"OfxBitDepthByte", 4, 96}}) {
        SCOPED_TRACE(std::string(c.depth) + " padding " + std::to_string(c.padding));
        use_depth(c.depth);
        for (const char* name : {"Source", "Output"}) clip(name).spec.row_bytes = kGoProWidth * c.pixel_bytes + c.padding;
        const auto cpu = render(130);
        const auto gpu = render_cuda(130);
        ASSERT_EQ(cpu.status, 0);
        ASSERT_EQ(gpu.status, 0);
        ASSERT_TRUE(cpu.output && gpu.output);
        EXPECT_EQ(gpu.output->row_bytes, cpu.output->row_bytes);
        ASSERT_EQ(gpu.output->pixels.size(), cpu.output->pixels.size());
        EXPECT_TRUE(gpu.output->pixels == cpu.output->pixels);
        // The picture did move: the comparison is not between two untouched outputs.
        const Decoded frame = decode(130, std::string(c.depth) != "OfxBitDepthByte");
        if (c.padding == 0) {
            EXPECT_GT(closeness(*gpu.output, frame).mean, 1.0);
        }
    }
    EXPECT_EQ(host.live_images(), 0u);
}

TEST_F(CudaRender, AFailingCopyIsAGpuRenderFailure) {
    log::CaptureSink capture;
    fail("cuMemcpy2D_v2", 700);
    const auto failed = render_cuda(131);
    EXPECT_EQ(failed.status, ofx::kOfxStatGPURenderFailed);
    EXPECT_TRUE(capture.contains("Failed to render: Call to cuMemcpy2D_v2 failed: CUDA_ERROR_ILLEGAL_ADDRESS"));
    EXPECT_EQ(host.live_images(), 0u);
    // The next frame renders again.
    fail("", 0);
    EXPECT_EQ(render_cuda(131).status, 0);
}

}  // namespace
}  // namespace vantorix::plugin
#endif
