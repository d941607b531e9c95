// What a video or log file's record does to a Stabilizer, on records built in code: the frame-rate
// scale, Blackmagic's turned recordings, GoPro's readout, side-car logs, embedded lens profiles and
// a cancelled load.

#include <vantorix/core/stabilizer/stabilizer.hpp>

#include "../../src/stabilizer/stabilizer_internal.hpp"

#include <vantorix/core/filesystem/filesystem.hpp>
#include <vantorix/platform/log.hpp>

#include <gtest/gtest.h>

namespace vantorix::core {
namespace {

// Applies a hand-built FileMetadata to a Stabilizer through detail::apply_file_metadata, then
// reads the parameters, gyro source, lens, keyframes and camera identifier back through their
// locks. The record comes from one helper and the clip from another; each test then sets the gyro
// duration and the few fields its case depends on before the call. The record is moved into the
// call, so every application needs a fresh one. The fourth argument tells a main video (true) from
// a side-car log (false), and the fifth ends up as the gyro source's sample index.
FileMetadata record(std::string source) {
    FileMetadata md;
    // 200 samples 10 ms apart run from 0 to 1990 ms, which covers the 2000 ms clip the tests use.
    for (int i = 0; i < 200; ++i) {
        korvel::IMUData d;
        d.timestamp_ms = i * 10.0;
        d.gyro = std::array<double, 3>{0.0, 5.0, 0.0};
        d.accl = std::array<double, 3>{0.0, 9.81, 0.0};
        md.raw_imu.push_back(d);
    }
    md.detected_source = std::move(source);
    md.additional_data = nlohmann::ordered_json::object();
    return md;
}

std::unique_ptr<Stabilizer> clip(double fps) {
    auto s = std::make_unique<Stabilizer>();
    // The write guard lasts until the function returns, so the caller gets the parameters
    // unlocked. Moving the unique_ptr leaves the Stabilizer at the same address, so the guard
    // stays valid to its end.
    auto p = s->params().write();
    p->fps = fps;
    p->duration_ms = 2000.0;
    p->video_size = {1920, 1080};
    return s;
}

// Shared by the loads that must run to their end, so it has to stay false; the cancelled load
// makes a flag of its own.
const korvel::CancelFlag kGo = std::make_shared<std::atomic<bool>>(false);

TEST(FileRecords, FrameRateScale) {
    // 59.94 over 29.97 and 60 over 30 give a scale of 2; 30 over 29.97 is about 1.001, too close
    // to 1 for a scale to be set.
    struct Case { double video, file; std::optional<double> scale; double gyro_ms; };
    for (const Case c : {Case{29.97, 30.0, std::nullopt, 2000.0}, Case{29.97, 59.94, 2.0, 1000.0}, Case{30.0, 60.0, 2.0, 1000.0}}) {
        auto s = clip(c.video);
        s->gyro().write()->duration_ms = 2000.0;
        FileMetadata md = record("Some camera");
        md.frame_rate = c.file;
        detail::apply_file_metadata(*s, std::move(md), "/x.mp4", true, std::nullopt, kGo);
        EXPECT_EQ(s->params().read()->fps_scale, c.scale) << c.file;
        EXPECT_EQ(s->keyframes().read()->timestamp_scale, c.scale);
        // The clip's duration must still be 2000 ms after the call: 2000 / 2 = 1000. Without a
        // scale there is nothing to divide by.
        if (c.scale) EXPECT_DOUBLE_EQ(s->params().read()->duration_ms / *c.scale, c.gyro_ms);
    }
}

TEST(FileRecords, BlackmagicRotation) {
    // The rotation is kept as JSON because its number type matters: the integer 90 turns the clip,
    // while 90.0 leaves the 15 ms readout and the orientation alone. For the accepted turns the
    // sign of the readout is checked too: 90 and 180 make it -15, 270 keeps it at +15.
    struct Case { nlohmann::ordered_json rotation; bool horizontal; double readout; std::optional<std::string> orientation; };
    const Case cases[] = {
        {90, true, -15.0, "xYz"},
        {270, true, 15.0, "Xyz"},
        {180, false, -15.0, "YXz"},
        {90.0, false, 15.0, std::nullopt},  // a float is no rotation
        {-90, false, 15.0, std::nullopt},
        {45, false, 15.0, std::nullopt},
    };
    for (const Case& c : cases) {
        auto s = clip(25.0);
        s->gyro().write()->duration_ms = 2000.0;
        FileMetadata md = record("Blackmagic Pocket 6K");
        md.frame_readout_time = 15.0;
        md.additional_data["rotation"] = c.rotation;
        log::CaptureSink logs;
        detail::apply_file_metadata(*s, std::move(md), "/x.braw", true, std::nullopt, kGo);
        EXPECT_EQ(s->params().read()->horizontal_rs, c.horizontal) << c.rotation;
        EXPECT_EQ(s->params().read()->frame_readout_time, c.readout) << c.rotation;
        EXPECT_EQ(s->gyro().read()->imu_orientation, c.orientation) << c.rotation;
        // Checked both ways: a half turn or an ignored value must not log the line either.
        EXPECT_EQ(logs.contains("Using horizontal rolling shutter correction"), c.horizontal);
    }
}

TEST(FileRecords, GoProReadoutAndSideCarLogs) {
    auto s = clip(30.0);
    s->gyro().write()->duration_ms = 2000.0;
    FileMetadata gopro = record("GoPro HERO9 Black");
    gopro.frame_readout_time = 8.0;
    detail::apply_file_metadata(*s, std::move(gopro), "/x.mp4", true, std::nullopt, kGo);
    // The record's 8 ms must not reach the parameters when the source is a GoPro.
    EXPECT_EQ(s->params().read()->frame_readout_time, 0.0);

    // A log: its offsets are dropped and the clip's lens, scale and readout stay.
    auto t = clip(30.0);
    t->gyro().write()->duration_ms = 2000.0;
    // Neither zero nor the log's 3 ms, so a readout that was reset or overwritten would show.
    t->params().write()->frame_readout_time = 12.0;
    t->lens().write()->name = "kept";
    FileMetadata log_record = record("Betaflight");
    log_record.per_frame_time_offsets.assign(250, 1.0);
    // Twice the clip's 30 fps: on a main video this ratio gives a scale of 2, as in
    // FrameRateScale, so the missing scale below comes from the record being a log.
    log_record.frame_rate = 60.0;
    log_record.frame_readout_time = 3.0;
    log_record.lens_profile = nlohmann::ordered_json::object({{"name", "from the log"}});
    log::CaptureSink logs;
    detail::apply_file_metadata(*t, std::move(log_record), "/x.bbl", false, 2, kGo);
    EXPECT_TRUE(logs.contains("Not a main video, clearing 250 per-frame offsets"));
    EXPECT_TRUE(t->gyro().read()->file_metadata.per_frame_time_offsets.empty());
    EXPECT_EQ(t->gyro().read()->sample_index, 2u);
    EXPECT_EQ(t->lens().read()->name, "kept");
    EXPECT_FALSE(t->params().read()->fps_scale);
    EXPECT_EQ(t->params().read()->frame_readout_time, 12.0);
}

TEST(FileRecords, EmbeddedLensProfileAndCancel) {
    auto s = clip(30.0);
    s->gyro().write()->duration_ms = 2000.0;
    FileMetadata md = record("Some camera");
    md.lens_profile = nlohmann::ordered_json::parse(R"({"name": "embedded", "calib_dimension": {"w": 1920, "h": 1080}})");
    CameraIdentifier id;
    id.identifier = "some-camera";
    md.camera_identifier = id;
    detail::apply_file_metadata(*s, std::move(md), "/clips/x.mp4", true, std::nullopt, kGo);
    EXPECT_EQ(s->lens().read()->name, "embedded");
    EXPECT_EQ(s->lens().read()->path_to_file, filesystem::url_to_path("/clips/x.mp4"));

    // A profile that does not build leaves the one in place, with the new file.
    FileMetadata bad = record("Some camera");
    // The name is a number where a string is expected, which makes the profile fail to build.
    bad.lens_profile = nlohmann::ordered_json::parse(R"({"name": 5})");
    detail::apply_file_metadata(*s, std::move(bad), "/clips/y.mp4", true, std::nullopt, kGo);
    EXPECT_EQ(s->lens().read()->name, "embedded");
    EXPECT_EQ(s->lens().read()->path_to_file, filesystem::url_to_path("/clips/y.mp4"));

    // Cancelled: no motion data, but the camera identifier is applied.
    auto c = clip(30.0);
    c->gyro().write()->duration_ms = 2000.0;
    FileMetadata cancelled = record("Some camera");
    cancelled.camera_identifier = id;
    // The flag is already true when the call starts, so the outcome does not depend on timing.
    detail::apply_file_metadata(*c, std::move(cancelled), "/x.mp4", true, std::nullopt, std::make_shared<std::atomic<bool>>(true));
    EXPECT_TRUE(c->gyro().read()->raw_imu.empty());
    ASSERT_TRUE(c->camera_id().read()->has_value());
    EXPECT_EQ((*c->camera_id().read())->identifier, "some-camera");
}

TEST(FileRecords, DatabaseProfileByName) {
    Stabilizer probe;
    // The key is taken from the database itself, so the test relies on no particular profile name.
    // The write guard is a temporary that ends with its statement, before the read guard is taken;
    // the key is returned as a copy and outlives that guard.
    const std::string key = [&] {
        probe.lens_db().write()->load_all();
        const auto db = probe.lens_db().read();
        return db->profiles.empty() ? std::string() : db->profiles.begin()->first;
    }();
    if (key.empty()) GTEST_SKIP() << "the compiled-in database holds no profile";
    auto s = clip(30.0);
    s->gyro().write()->duration_ms = 2000.0;
    FileMetadata md = record("Some camera");
    md.lens_profile = key;
    // Only the probe's database was loaded above. This one must start unloaded, so that the check
    // after the call shows that applying a profile named by key loads it.
    EXPECT_FALSE(s->lens_db().read()->loaded);
    detail::apply_file_metadata(*s, std::move(md), "/x.mp4", true, std::nullopt, kGo);
    EXPECT_TRUE(s->lens_db().read()->loaded);
    EXPECT_EQ(s->lens().read()->calib_dimension, probe.lens_db().read()->get_by_id(key)->calib_dimension);
}

}  // namespace
}  // namespace vantorix::core
