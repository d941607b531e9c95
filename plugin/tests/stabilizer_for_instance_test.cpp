// The Stabilizer of an instance: the aspect fit, the cache key, the two caches, video and project
// loads with their failures, the embedding, and the project's values and keyframes pushed into the
// host's parameters and the host's keys pulled back.

#include "host_keyframes.hpp"
#include "render_fixture.hpp"
#include "stabilizer_for_instance.hpp"

#include "vantorix/platform/log.hpp"
#include "vantorix/platform/process.hpp"

#include <gmock/gmock.h>

#include <chrono>
#include <cmath>
#include <future>
#include <optional>
#include <limits>
#include <set>

namespace vantorix::plugin {
namespace {

namespace fs = std::filesystem;
using testing::RenderFixture;
using testing::kGoPro;
using testing::kGoProFps;
using testing::kGoProFrames;
using testing::kGoProHeight;
using testing::kGoProWidth;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(FitAspectRect, LargestCentredRectOfTheAspect) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::uint64_t w, h;
        double ratio;
        PixelRect expected;
    };
    const Case cases[] = {
        {1920, 1080, 16.0 / 9.0, {0, 0, 1920, 1080}},
        {1920, 1080, 1.0, {420, 0, 1080, 1080}},
        {1000, 1000, 2.0, {0, 250, 1000, 500}},
        {1920, 1080, 4.0 / 3.0, {240, 0, 1440, 1080}},
        {1001, 1000, 2.0, {0, 249, 1001, 501}},  // 500.5 rounds away from zero; the offset rounds down
        {1000, 2000, 0.6, {0, 0, 1000, 2000}},   // 0.1 apart: the whole frame
        {1000, 2000, 0.61, {0, 180, 1000, 1639}},
        {0, 0, 1.0, {0, 0, 0, 0}},               // no frame, no fault
        {1920, 1080, 0.0, {960, 0, 0, 1080}},    // a video without a size
        {kMax, 1, 0.5, {kMax / 2, 0, 1, 1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fit_aspect_rect(c.w, c.h, c.ratio), c.expected) << c.w << "x" << c.h << " at " << c.ratio;
    // A NaN aspect (a video of 0 x 0) compares as not different: the whole frame.
    EXPECT_EQ(fit_aspect_rect(640, 480, std::nan("")), (PixelRect{0, 0, 640, 480}));
}

TEST(CacheKey, PiecesSideBySide) {
    EXPECT_EQ(stabilizer_cache_key("C:\\clips\\a.vantorix", ofx::PixelDepth::Float, {3840, 2160}, {3840, 2160}, false, "42"),
              "C:\\clips\\a.vantorixFloat(3840, 2160)(3840, 2160)false42");
    EXPECT_EQ(stabilizer_cache_key("/a.mp4", ofx::PixelDepth::None, {-2, 0}, {1, -7}, true, ""),
              "/a.mp4None(-2, 0)(1, -7)true");
}

class StabilizerForInstance : public RenderFixture {
protected:
    void SetUp() override {
        RenderFixture::SetUp();
        use_gopro();
        // Loading reads no pixels: a fetched Source image is a blank one of the clip's size, so
        // these tests need no video decoder (the Windows build has none).
        clip("Source").spec.video.reset();
    }
    ofx::Result<SharedStabilizer> get(ofx::PixelDepth depth = ofx::PixelDepth::Byte,
                                      OfxRectI output = {0, 0, kGoProWidth, kGoProHeight}, bool open_app = false,
                                      SignedSize source = {kGoProWidth, kGoProHeight}) {
        return stabilizer_for_instance(record(), depth, source, output, open_app);
    }
    bool in_global(const SharedStabilizer& s) {
        GlobalStabilizerCache& g = global_stabilizer_cache();
        std::lock_guard lock(g.mutex);
        for (const auto& v : g.cache.values())
            if (v == s) return true;
        return false;
    }
    // Told through a message box (the host's, on its main thread) or the log.
    bool told(const log::CaptureSink& capture, const std::string& text) {
        if (capture.contains(text)) return true;
        for (const auto& m : host.messages())
            if (m.find(text) != std::string::npos) return true;
        return false;
    }
    std::size_t instance_entries() {
        std::lock_guard lock(record().stabilizers_mutex);
        return record().stabilizers.size();
    }
};

TEST_F(StabilizerForInstance, SameKeySameStabilizerAnyPieceChangedAnother) {
    set("gyrodata", kGoPro);
    auto first = get();
    ASSERT_TRUE(first) << static_cast<int>(first.error());
    auto again = get();
    ASSERT_TRUE(again);
    EXPECT_EQ(*first, *again);
    EXPECT_EQ(instance_entries(), 1u);
    EXPECT_EQ(status_label(), "OK");
    // The loaded clip's figures reach the record.
    EXPECT_EQ(record().frame_count.load(), kGoProFrames);
    EXPECT_NEAR(record().fps.load(), kGoProFps, 1e-9);
    EXPECT_EQ(record().output_size().width, std::uint64_t(kGoProWidth));
    {
        auto p = (*first)->params().read();
        EXPECT_TRUE(p->framebuffer_inverted);
        EXPECT_EQ(p->size, (core::StabilizationParams::Size{kGoProWidth, kGoProHeight}));
    }
    EXPECT_TRUE((*first)->stabilization().read()->use_thread_cache);
    EXPECT_EQ((*first)->stabilization().read()->interpolation, core::Interpolation::Lanczos4);

    std::set<core::Stabilizer*> seen{first->get()};
    auto expect_new = [&](const char* what, ofx::Result<SharedStabilizer> s) {
        ASSERT_TRUE(s) << what;
        EXPECT_TRUE(seen.insert(s->get()).second) << what << " found an earlier Stabilizer";
    };
    expect_new("depth", get(ofx::PixelDepth::Float));
    expect_new("output size", get(ofx::PixelDepth::Byte, {0, 0, kGoProWidth, kGoProHeight + 1}));
    set("DisableStretch", 1);
    expect_new("stretch switch", get());
    set("DisableStretch", 0);
    set("InstanceId", text("InstanceId") + "1");
    expect_new("instance id", get());
    set("gyrodata", kGoPro.substr(0, kGoPro.size() - 1) + "5");  // not a file: fails, caches nothing
    EXPECT_FALSE(get());
    fs::copy_file(kGoPro, dir / "copy.mp4");
    set("gyrodata", (dir / "copy.mp4").string());  // the same clip at another path
    expect_new("path", get());
    // The source size the caller took from the Source image; looking it up fetches nothing.
    const int fetched = host.image_counts().images_fetched;
    expect_new("source size", get(ofx::PixelDepth::Byte, {0, 0, kGoProWidth, kGoProHeight}, false, {848, 240}));
    EXPECT_EQ(host.image_counts().images_fetched, fetched);
    EXPECT_EQ(host.live_images(), 0u);
    EXPECT_EQ(instance_entries(), 7u);
    // Returning to earlier pieces finds the earlier Stabilizer while it is cached.
    set("gyrodata", kGoPro);
    set("InstanceId", text("InstanceId").substr(0, text("InstanceId").size() - 1));
    auto back = get();
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *first);
}

// A hit (every frame after the first) installs the instance's keyframe provider only when another
// one is there: it takes no write lock on the keyframes while render threads read them.
TEST_F(StabilizerForInstance, AHitInstallsTheProviderOnlyWhenAnothersIsThere) {
    set("gyrodata", kGoPro);
    auto first = get();
    ASSERT_TRUE(first);
    const SharedStabilizer s = *first;
    auto owner = [&] { return s->keyframes().read()->custom_provider_owner(); };
    EXPECT_EQ(owner(), record().keyframe_state.get());
    {
        // A render thread reads the keyframes meanwhile; the hit does not wait for it.
        std::optional reading(s->keyframes().read());
        auto hit = std::async(std::launch::async, [&] { return get(); });
        EXPECT_EQ(hit.wait_for(std::chrono::seconds(5)), std::future_status::ready)
            << "the hit waits for the keyframes' write lock";
        reading.reset();
        auto again = hit.get();
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, s);
    }
    // Another instance's provider installed meanwhile (it shares the Stabilizer): this instance's
    // hit installs its own again.
    auto other = std::make_shared<SharedKeyframeState>();
    set_manager_callback(other, *s->keyframes().write());
    EXPECT_EQ(owner(), other.get());
    ASSERT_TRUE(get());
    EXPECT_EQ(owner(), record().keyframe_state.get());
}

TEST_F(StabilizerForInstance, CapacitiesEightGlobalTwentyPerInstance) {
    // Twenty-one cheap projects: an empty JSON object loads as a project with nothing in it.
    std::vector<SharedStabilizer> loaded;
    for (int i = 0; i < 21; ++i) {
        set("gyrodata", file("p" + std::to_string(i) + ".vantorix", "{}"));
        auto s = get();
        ASSERT_TRUE(s) << i;
        loaded.push_back(*s);
    }
    // A project without a length is not shown as loaded.
    EXPECT_EQ(status_label(), "Project not loaded");
    EXPECT_EQ(instance_entries(), 20u);
    for (int i = 0; i < 21; ++i) EXPECT_EQ(in_global(loaded[std::size_t(i)]), i >= 13) << i;
    {
        std::lock_guard lock(record().stabilizers_mutex);
        EXPECT_EQ(record().stabilizers.values().back(), loaded[1]);  // the first one went
    }
    // A key that left the global cache but not the instance's is loaded again, not reused.
    set("gyrodata", (dir / "p5.vantorix").string());
    auto reloaded = get();
    ASSERT_TRUE(reloaded);
    EXPECT_NE(*reloaded, loaded[5]);
    // A global hit adds the key to the instance's cache without a load.
    {
        std::lock_guard lock(record().stabilizers_mutex);
        record().stabilizers.clear();
    }
    set("gyrodata", (dir / "p20.vantorix").string());
    auto hit = get();
    ASSERT_TRUE(hit);
    EXPECT_EQ(*hit, loaded[20]);
    EXPECT_EQ(instance_entries(), 1u);
}

TEST_F(StabilizerForInstance, FailuresTellTheUserAndCacheNothing) {
    log::CaptureSink capture;
    // No file chosen.
    set("gyrodata", std::string());
    auto none = get();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), ofx::BindingError::UnknownError);
    EXPECT_EQ(status_label(), "Project not loaded");

    // A video that cannot be read, nothing embedded: the label, the hint and the log say why.
    const std::string missing = (dir / "missing.mp4").string();
    set("gyrodata", missing);
    auto video = get(ofx::PixelDepth::Byte, {0, 0, kGoProWidth, kGoProHeight}, true);
    ASSERT_FALSE(video);
    EXPECT_EQ(video.error(), ofx::BindingError::UnknownError);
    EXPECT_EQ(status_label(), "Failed to load file info!");
    const std::string hint = param("Status").props.get_as<std::string>("OfxParamPropHint").value_or("");
    EXPECT_THAT(hint, StartsWith("Error loading " + missing + ": "));
    EXPECT_THAT(hint, ::testing::EndsWith("."));
    const auto errors = capture.filter(log::Level::Error, "vantorix_ofx::vantorix");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0].message, StartsWith("An error occured: "));
    EXPECT_EQ(hint, "Error loading " + missing + ": " + errors[0].message.substr(18) + ".");
    // Asked to open the desktop application, which was never run: the user is told.
    EXPECT_TRUE(told(capture, "Unable to find Vantorix app path"));

    // The same video with a project embedded in the host project loads that project.
    set("ProjectData", testing::gopro_project());
    auto embedded = get();
    ASSERT_TRUE(embedded);
    EXPECT_EQ((*embedded)->params().read()->frame_count, kGoProFrames);
    EXPECT_EQ(status_label(), "OK");

    // A project that is not JSON.
    capture.clear();
    set("gyrodata", file("broken.vantorix", "not a project"));
    auto broken = get();
    ASSERT_FALSE(broken);
    EXPECT_EQ(status_label(), "Project not loaded");
    ASSERT_EQ(capture.filter(log::Level::Error, "vantorix_ofx::vantorix").size(), 1u);
    EXPECT_THAT(capture.filter(log::Level::Error, "vantorix_ofx::vantorix")[0].message, StartsWith("load_gyro_data error: "));
    EXPECT_EQ(param("Status").props.get_as<std::string>("OfxParamPropHint").value_or(""),
              "Error loading project: " + capture.filter(log::Level::Error, "vantorix_ofx::vantorix")[0].message.substr(22));
    EXPECT_EQ(instance_entries(), 1u);  // only the embedded project's
}

TEST_F(StabilizerForInstance, ProjectOrVideoByTheExactExtension) {
    const std::string project = testing::gopro_project();
    ASSERT_FALSE(project.empty());
    // Upper case is a video path: the project text is not read as one.
    set("gyrodata", file("clip.VANTORIX", project));
    EXPECT_FALSE(get());
    EXPECT_EQ(status_label(), "Failed to load file info!");
    // The nine bytes ".vantorix" alone are a project.
    set("gyrodata", file(".vantorix", project));
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    set("gyrodata", std::string(".vantorix"));
    auto bare = get();
    fs::current_path(before);
    ASSERT_TRUE(bare);
    EXPECT_EQ((*bare)->params().read()->frame_count, kGoProFrames);
}

TEST_F(StabilizerForInstance, ProjectEmbeddingFollowsTheSwitch) {
    const std::string project = testing::gopro_project();
    const std::string path = file("clip.vantorix", project);
    set("gyrodata", path);
    // Off: loading a project file empties the embedded text.
    set("ProjectData", std::string("stale"));
    ASSERT_TRUE(get());
    EXPECT_EQ(text("ProjectData"), "");
    // On: the file's text is embedded, and once embedded the file is never read again.
    set("IncludeProjectData", 1);
    set("InstanceId", std::string("embedding-1"));
    ASSERT_TRUE(get());
    EXPECT_EQ(text("ProjectData"), project);
    fs::remove(path);
    set("InstanceId", std::string("embedding-2"));
    auto from_host = get();
    ASSERT_TRUE(from_host);
    EXPECT_EQ((*from_host)->params().read()->frame_count, kGoProFrames);
    // A video with the switch on embeds its export.
    set("gyrodata", kGoPro);
    set("ProjectData", std::string());
    ASSERT_TRUE(get());
    EXPECT_THAT(text("ProjectData"), HasSubstr("\"videofile\""));
}

TEST_F(StabilizerForInstance, EmbeddedLensProfileAndPresetThatFailAreReported) {
    log::CaptureSink capture;
    set("gyrodata", kGoPro);
    set("EmbeddedLensProfile", std::string("{ not json"));
    set("EmbeddedPreset", std::string("[also not"));
    auto s = get();
    ASSERT_TRUE(s);  // loading goes on
    EXPECT_TRUE(told(capture, "Failed to load lens profile: JSONError("));
    EXPECT_TRUE(told(capture, "Failed to load preset: JSONError("));
}

// A lens profile the host project names that does not load (its text broken, a key nobody knows,
// a file that is gone): one warning naming the profile and why, the same sentence kept for the
// Status hint, and the clip goes on with the lens it had.
TEST_F(StabilizerForInstance, LensProfilesThatFailToLoadAreWarnedAndKept) {
    set("gyrodata", kGoPro);
    set("InstanceId", std::string("own-lens"));
    auto plain = get();
    ASSERT_TRUE(plain);
    const auto own_lens = (*plain)->lens().read()->to_json();  // the clip's own (the file's, or none)
    ASSERT_TRUE(own_lens);
    EXPECT_TRUE((*plain)->load_notices().empty());

    const std::string gone = (dir / "gone" / "lens.json").string();
    struct Case {
        std::string text;
        std::string names;  // how the warning names the profile
    };
    const Case cases[] = {
        {"{ not json", "The lens profile given as text"},
        {"Nobody-Camera-NoLens-1x1@1", "The lens profile Nobody-Camera-NoLens-1x1@1"},
        {gone, "The lens profile " + gone},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        set("EmbeddedLensProfile", c.text);
        set("InstanceId", "lens-" + std::to_string(++n));  // a load of its own
        log::CaptureSink capture;
        auto s = get();
        ASSERT_TRUE(s);  // loading goes on
        const auto warnings = capture.filter(log::Level::Warn);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_THAT(warnings[0].message, StartsWith(c.names + " failed to load ("));
        EXPECT_THAT(warnings[0].message, ::testing::EndsWith("): the clip keeps the lens it had."));
        EXPECT_EQ((*s)->load_notices(), std::vector<std::string>{warnings[0].message});
        EXPECT_EQ((*s)->lens().read()->to_json(), own_lens);
    }
}

TEST_F(StabilizerForInstance, ProjectValuesAndKeyframesPushedWhenAsked) {
    constexpr std::int64_t kSecond = 1'000'000;
    const std::string project = testing::gopro_project([](core::Stabilizer& s) {
        auto p = s.params().write();
        p->fov = 1.25;
        p->lens_correction_amount = 1.5;
        p->video_speed = 0.5;
        p->adaptive_zoom_center_offset = {0.1, -0.2};
        auto k = s.keyframes().write();
        k->set(core::KeyframeKind::Fov, 0, 1.0);
        k->set(core::KeyframeKind::Fov, 2 * kSecond, 2.0);
    });
    set("gyrodata", file("keyed.vantorix", project));
    // The host's own keys of another parameter stay.
    param("Smoothness").value = 0.3;
    param("Smoothness").keys = {{3.0, 0.4}, {9.0, 0.6}};
    // Not asked: the host keeps its values.
    set("FOV", 1.1);
    ASSERT_TRUE(get());
    EXPECT_EQ(std::get<double>(param("FOV").value), 1.1);
    EXPECT_TRUE(param("FOV").keys.empty());

    record().sync_params_from_project = true;
    set("InstanceId", std::string("push-1"));
    ASSERT_TRUE(get());
    EXPECT_FALSE(record().sync_params_from_project);
    EXPECT_EQ(std::get<double>(param("FOV").value), 1.25);
    EXPECT_EQ(std::get<double>(param("LensCorrectionStrength").value), 100.0);  // 150 capped
    EXPECT_EQ(std::get<double>(param("VideoSpeed").value), 50.0);
    EXPECT_NEAR(std::get<double>(param("PositionX").value), 10.0, 1e-12);
    EXPECT_NEAR(std::get<double>(param("PositionY").value), -20.0, 1e-12);
    EXPECT_EQ(std::get<int>(param("UseVantorixsKeyframes").value), 1);
    // The Fov keys at their host frames.
    ASSERT_EQ(param("FOV").keys.size(), 2u);
    EXPECT_EQ(std::get<double>(param("FOV").keys.at(0.0)), 1.0);
    const double frame = std::round(2.0 * kGoProFps);
    ASSERT_TRUE(param("FOV").keys.contains(frame));
    EXPECT_EQ(std::get<double>(param("FOV").keys.at(frame)), 2.0);
    EXPECT_EQ(param("Smoothness").keys.size(), 2u);

    // Pulled back: the animated host parameter is one engine keyframe per frame, the others one at 0.
    {
        std::shared_lock lock(record().keyframe_state->lock);
        const core::KeyframeStore& host_keys = record().keyframe_state->state.host_keyframes;
        ASSERT_NE(host_keys.get_keyframes(core::KeyframeKind::SmoothingParamSmoothness), nullptr);
        EXPECT_EQ(host_keys.get_keyframes(core::KeyframeKind::SmoothingParamSmoothness)->size(), kGoProFrames);
        ASSERT_NE(host_keys.get_keyframes(core::KeyframeKind::VideoSpeed), nullptr);
        EXPECT_EQ(host_keys.get_keyframes(core::KeyframeKind::VideoSpeed)->size(), 1u);
        EXPECT_TRUE(record().keyframe_state->state.use_vantorix_keyframes);
    }
    // With the project's keyframes in use, the project's Fov wins over the host's; the host's
    // smoothness keys are what the engine sees.
    auto s = get();
    ASSERT_TRUE(s);
    {
        auto k = (*s)->keyframes().read();
        EXPECT_TRUE(k->has_custom_provider());
        auto smoothness_at = [&](double frame) {
            return k->value_at_timestamp(core::KeyframeKind::SmoothingParamSmoothness, frame / kGoProFps * 1000.0);
        };
        EXPECT_NEAR(smoothness_at(9.0).value_or(-1), 0.6, 1e-9);
        // Between the keys the host gives the parameter's value, which the push set to the project's.
        EXPECT_NE(std::get<double>(param("Smoothness").value), 0.3);
        EXPECT_NEAR(smoothness_at(100.0).value_or(-1), std::get<double>(param("Smoothness").value), 1e-9);
        EXPECT_NEAR(k->value_at_timestamp(core::KeyframeKind::Fov, 2000.0).value_or(-1), 2.0, 1e-9);
    }
    // The speed map was built (half speed).
    EXPECT_TRUE((*s)->params().read()->speed_remap.has_value());

    // A clip numbered from 1001: the keys land on the clip's own frames, and are read back there.
    for (const char* name : {"Source", "Output"})
        clip(name).props.set_all("OfxImageEffectPropFrameRange", {1001.0, 1001.0 + double(kGoProFrames - 1)});
    param("FOV").keys.clear();
    param("Smoothness").keys = {{1001.0 + 9.0, 0.7}};
    record().sync_params_from_project = true;
    set("InstanceId", std::string("push-1001"));
    auto numbered = get();
    ASSERT_TRUE(numbered);
    ASSERT_EQ(param("FOV").keys.size(), 2u);
    EXPECT_TRUE(param("FOV").keys.contains(1001.0));
    EXPECT_TRUE(param("FOV").keys.contains(1001.0 + frame));
    auto k = (*numbered)->keyframes().read();
    EXPECT_NEAR(k->value_at_timestamp(core::KeyframeKind::SmoothingParamSmoothness, 9.0 / kGoProFps * 1000.0).value_or(-1),
                0.7, 1e-9);
}

TEST_F(StabilizerForInstance, VideoRotationTurnsTheInputBack) {
    // Without rotation metadata the parameter keeps its value.
    set("InputRotation", 12.0);
    set("gyrodata", kGoPro);
    ASSERT_TRUE(get());
    EXPECT_EQ(std::get<double>(param("InputRotation").value), 12.0);
#if VANTORIX_ORACLE_TESTS
    // A second of the clip whose track matrix turns the picture by a quarter: ffmpeg's "rotate=90"
    // writes the matrix (0 -1; 1 0), which ffprobe reports as 90 degrees counter-clockwise and the
    // video's metadata as a rotation of 270; the input is turned back by 360 - 270 = 90.
    const auto ffmpeg = platform::find_on_search_path("ffmpeg");
    if (!ffmpeg) {
        if (std::getenv("CI") != nullptr) FAIL() << "ffmpeg is needed";
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    const std::string rotated = (dir / "rotated.mp4").string();
    const std::vector<std::string> args{"-v", "error", "-nostdin", "-i", kGoPro, "-map", "0:v", "-t", "1",
                                        "-c", "copy", "-metadata:s:v:0", "rotate=90", rotated};
    auto made = platform::run_process(*ffmpeg, args, {.timeout = std::chrono::seconds(60)});
    ASSERT_TRUE(made && made->exit_code == 0);
    set("gyrodata", rotated);
    auto s = get();
    ASSERT_TRUE(s);
    EXPECT_EQ(std::get<double>(param("InputRotation").value), 90.0);
    EXPECT_EQ((*s)->params().read()->video_rotation, 90.0);
#endif
}

}  // namespace
}  // namespace vantorix::plugin
