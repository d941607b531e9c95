// The Stabilizer: construction and invalidation, lens profiles and frame sizes, the recompute
// steps with the horizon lock, and the adjustments.

#include <vantorix/core/stabilizer/stabilizer.hpp>

#include <vantorix/core/filesystem/filesystem.hpp>
#include <vantorix/platform/log.hpp>

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <set>

namespace vantorix::core {
namespace {

namespace fs = std::filesystem;

// Degrees in, unit quaternion out. The axis is normalised because AngleAxis expects a unit vector;
// about(90, z) has w = cos(45 degrees).
Quat about(double deg, const Eigen::Vector3d& axis) {
    return Quat(Eigen::AngleAxisd(deg * std::numbers::pi / 180.0, axis.normalized()));
}

// A usable profile: calibrator version, a camera matrix and its calibration size.
std::string profile_json(std::uint64_t w, std::uint64_t h, double fps, const std::string& extra = {}) {
    // Doubled braces are fmt's escape for literal ones. The optical centre is half the size, so
    // 1920x1080 gives 960 and 540. `extra` is spliced in just before the outer closing brace, so
    // it must be empty or begin with a comma.
    return fmt::format(R"({{"calibrator_version": "1.0", "calib_dimension": {{"w": {}, "h": {}}}, "fps": {},
        "fisheye_params": {{"camera_matrix": [[1000.0, 0.0, {}], [0.0, 1000.0, {}], [0.0, 0.0, 1.0]],
        "distortion_coeffs": [0.01, 0.0, 0.0, 0.0]}}{}}})",
                       w, h, fps, w / 2.0, h / 2.0, extra);
}

TEST(StabilizerTest, NewHasNothingPendingAndItsOwnSnapshotGyro) {
    Stabilizer s;
    EXPECT_EQ(s.compute_id(), 0u);
    EXPECT_EQ(s.smoothing_stamp(), 0u);
    EXPECT_EQ(s.zooming_stamp(), 0u);
    EXPECT_FALSE(s.pending().smoothing.load());
    EXPECT_FALSE(s.pending().zoom.load());
    EXPECT_FALSE(s.pending().compute_params.load());
    // The order matters, since set_current_index counts into this list: 0 is "No smoothing", and
    // the index 1 expected below is "Default".
    EXPECT_EQ(s.get_smoothing_algs(), (std::vector<std::string>{"No smoothing", "Default", "Plain 3D", "Fixed camera"}));
    EXPECT_EQ(s.smoothing().read()->current_index(), 1u);
    EXPECT_FALSE(s.lens_db().read()->loaded);
    EXPECT_FALSE(s.camera_id().read()->has_value());
    EXPECT_EQ(*s.input_file().read(), InputFile{});
    // Until update_compute_params runs, the compute parameters hold a gyro source of their own;
    // afterwards they share the Stabilizer's handle, which the pointer comparison shows.
    EXPECT_NE(s.stabilization().read()->compute.gyro, s.gyro_handle());
    s.update_compute_params();
    EXPECT_EQ(s.stabilization().read()->compute.gyro, s.gyro_handle());
}

TEST(StabilizerTest, InvalidationDrawsFreshIdentifiers) {
    Stabilizer s;
    s.invalidate_smoothing_and_zoom();
    const std::uint64_t first = s.compute_id();
    // Invalidating leaves both stamps at 0 and changes only the compute identifier.
    EXPECT_EQ(s.smoothing_stamp(), 0u);
    EXPECT_EQ(s.zooming_stamp(), 0u);
    s.invalidate_smoothing_and_zoom();
    EXPECT_NE(s.compute_id(), first);
    // Different threads draw different sequences.
    std::set<std::uint64_t> seen;
    // Each thread is joined before the next one starts, so the set is never touched by two threads
    // at once and needs no lock.
    for (int i = 0; i < 4; ++i) std::thread([&] { seen.insert(thread_random_u64()); }).join();
    EXPECT_EQ(seen.size(), 4u);
}

TEST(StabilizerTest, SharedDatabaseAndSurvivingGyroSource) {
    Stabilizer a, b;
    b.set_lens_db(a.lens_db_handle());
    a.lens_db().write()->loaded = true;
    EXPECT_TRUE(b.lens_db().read()->loaded);

    std::weak_ptr<platform::RwLocked<GyroSource>> weak;
    SharedGyroSource held;
    {
        // `c` dies at the end of this block, but `held` is a copy of the shared handle taken from
        // its compute parameters. The source must outlive `c` and go away only when that last
        // owner is reset.
        Stabilizer c;
        c.update_compute_params();
        held = c.stabilization().read()->compute.gyro;
        weak = c.gyro_handle();
    }
    EXPECT_FALSE(weak.expired());
    held.reset();
    EXPECT_TRUE(weak.expired());
}

TEST(StabilizerTest, VideoAndOutputSizes) {
    Stabilizer s;
    s.params().write()->requested_output_size = {3840, 2160};
    // The request is 3840x2160, yet the output becomes 1920x1080: the same 16:9 ratio at the
    // video's scale. The smaller 1280x720 request further down is scaled up to 1920x1080 in the
    // same way.
    s.set_video_size(1920, 1080);
    EXPECT_EQ(s.params().read()->output_size, (StabilizationParams::Size{1920, 1080}));
    EXPECT_EQ(s.stabilization().read()->size, (Stabilization::Size{1920, 1080}));

    Stabilizer z;
    z.set_video_size(1920, 1080);  // requested 0 x 0: output 0 x 0, nothing applied
    EXPECT_EQ(z.params().read()->output_size, (StabilizationParams::Size{0, 0}));
    EXPECT_EQ(z.stabilization().read()->size, (Stabilization::Size{0, 0}));
    EXPECT_EQ(z.compute_id(), 0u);

    z.set_output_size(0, 720);  // refused
    EXPECT_EQ(z.compute_id(), 0u);
    z.set_output_size(1280, 720);
    EXPECT_EQ(z.params().read()->output_size, (StabilizationParams::Size{1920, 1080}));
    // The request is stored as given beside the fitted output, so a later change of video size can
    // fit it again.
    EXPECT_EQ(z.params().read()->requested_output_size, (StabilizationParams::Size{1280, 720}));
    EXPECT_EQ(z.stabilization().read()->output_size, (Stabilization::Size{1920, 1080}));
    const std::uint64_t id = z.compute_id();
    EXPECT_NE(id, 0u);
    z.set_output_size(1280, 720);  // no change: no invalidation
    EXPECT_EQ(z.compute_id(), id);

    // A canvas only while drawing is on; the grid has one byte per cell.
    struct Case { std::uint64_t w, h; std::uint64_t scale, bytes; };
    // With scale 3 the grid is 1280x720, which is 921600 bytes. At scale 1, 1920x1001 needs
    // exactly 1921920, while the 999000 cells of 1000x999 take 999008 because the buffer is
    // padded.
    for (const Case c : {Case{3840, 2160, 3, 921600}, Case{1920, 1001, 1, 1921920}, Case{1000, 999, 1, 999008}}) {
        Stabilizer d;
        // Set ahead of the sizes, since the canvas is expected as a result of applying them.
        d.stabilization().write()->kernel_flags = 8;
        d.lens().write()->optimal_fov = 1.2;
        // The request goes first: as shown above, a video size set while the request is still 0 x
        // 0 applies nothing. Changing the sizes must also clear the optimal_fov set just before.
        d.set_output_size(c.w, c.h);
        d.set_video_size(c.w, c.h);
        const auto st = d.stabilization().read();
        EXPECT_EQ(st->canvas.scale, c.scale);
        EXPECT_EQ(st->canvas.data.size(), c.bytes) << c.w << "x" << c.h;
        EXPECT_FALSE(d.lens().read()->optimal_fov);
    }
}

TEST(StabilizerTest, LensProfileFromTextAndFiles) {
    const auto dir = fs::temp_directory_path() / ("vx_stabilizer_lens_" + std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())));
    fs::create_directories(dir);
    {
        Stabilizer s;
        // A calibration size of 0x0 makes the profile unusable, but the error comes after the text
        // was read in: the lens already holds the version. A caller can't take a failed load to
        // mean an unchanged lens.
        auto r = s.load_lens_profile(profile_json(0, 0, 30));
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().get_if<CoreError::InvalidData>());
        EXPECT_TRUE(s.lens().read()->official);
        EXPECT_EQ(s.lens().read()->calibrator_version, "1.0");
    }
    {
        Stabilizer s;
        // The two literals join into a complete object followed by a stray x, so parsing fails at
        // the end. The error message must not quote the profile's text, and here the lens stays as
        // it was.
        auto r = s.load_lens_profile(R"({"calibrator_version": "secret-text"})" "x");
        ASSERT_FALSE(r);
        const auto* e = r.error().get_if<CoreError::JSONError>();
        ASSERT_TRUE(e);
        EXPECT_EQ(e->error.message.find("secret"), std::string::npos) << e->error.message;
        EXPECT_TRUE(s.lens().read()->calibrator_version.empty());
    }
    {
        // A file path is read through its URL; a file that is not a ".json" file is not read.
        const auto good = dir / "lens.json";
        std::ofstream(good) << profile_json(1920, 1080, 30);
        const auto other = dir / "notes.txt";
        std::ofstream(other) << profile_json(1920, 1080, 30);
        // The same call takes either JSON text or a path. `s` gets the path of a real .json file,
        // while `t` gets one with another extension and one that doesn't exist; both must fail
        // with a filesystem error and leave the lens of `t` empty.
        Stabilizer s;
        EXPECT_TRUE(s.load_lens_profile(good.string()));
        EXPECT_EQ(s.lens().read()->calib_dimension, (Dimensions{1920, 1080}));
        Stabilizer t;
        auto r = t.load_lens_profile(other.string());
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().get_if<CoreError::FilesystemError>());
        auto missing = t.load_lens_profile((dir / "missing.json").string());
        ASSERT_FALSE(missing);
        EXPECT_TRUE(missing.error().get_if<CoreError::FilesystemError>());
        EXPECT_TRUE(t.lens().read()->calibrator_version.empty());
    }
    fs::remove_all(dir);
}

TEST(StabilizerTest, LensProfileTurnsOnlyForOppositeOrientation) {
    // A portrait video of a crop the profile carries a copy for turns the profile, copy and all.
    const std::string crop_copy = R"(, "compatible_settings": [{"width": 3840, "height": 2160}])";
    // cw and ch are the calibrated size, vw and vh the video's, and `chosen` is the size the lens
    // ends with. For 3840x2880 with a 1080x1920 video, both profile and copy turn; the copy, now
    // 2160x3840, has the video's ratio of 0.5625 and wins. A 1080x1440 video has the ratio 0.75,
    // so the turned profile itself, 2880x3840, stays.
    struct Case { std::uint64_t cw, ch, vw, vh; bool turned; std::string settings; Dimensions chosen; };
    for (const Case& c : {Case{1920, 1080, 1080, 1920, true, "", {1080, 1920}}, Case{1000, 1000, 1000, 1000, false, "", {1000, 1000}},
                          Case{1920, 1080, 1920, 1080, false, "", {1920, 1080}}, Case{1080, 1920, 1920, 1080, true, "", {1920, 1080}},
                          Case{3840, 2880, 1080, 1920, true, crop_copy, {2160, 3840}},
                          Case{3840, 2880, 1920, 1080, false, crop_copy, {3840, 2160}},
                          Case{3840, 2880, 1080, 1440, true, crop_copy, {2880, 3840}}}) {
        Stabilizer s;
        // The video size must be known before the load, which compares the orientations and picks
        // the copy at that moment.
        s.params().write()->video_size = {c.vw, c.vh};
        log::CaptureSink logs;
        ASSERT_TRUE(s.load_lens_profile(profile_json(c.cw, c.ch, 30, c.settings)));
        const Dimensions want = c.chosen;
        const auto& m = s.lens().read()->fisheye_params.camera_matrix;
        // Both focal lengths start as 1000, so they must stay equal whether the profile was
        // turned, replaced by its copy or left alone.
        EXPECT_EQ(m[0][0], m[1][1]);
        EXPECT_EQ(s.lens().read()->calib_dimension, want) << c.cw << "x" << c.ch;
        // The message names the profile's own size before and after the turn, even where a copy is
        // chosen afterwards: 3840x2880 to 2880x3840 in the fifth case.
        EXPECT_EQ(logs.contains(fmt::format("Lens profile swapped from {}x{} to {}x{} to match the video aspect", c.cw,
                                            c.ch, c.ch, c.cw)),
                  c.turned);
    }
}

TEST(StabilizerTest, CompatibleSettingPasses) {
    const std::string settings = R"(, "compatible_settings": [{"width": 1920, "height": 1080, "fps": 50.0}])";
    // want_w tells which calibration won: 1920 is the compatible setting, 3840 the profile itself.
    // 1280x720 at 50 fps matches by ratio and rate alone; 1440x1080 is 4:3 and matches nothing.
    struct Case { std::uint64_t vw, vh; double fps; std::uint64_t want_w; };
    // Pass 1 (size and rate), pass 3 (size), pass 2 (ratio and rate), and no match.
    for (const Case c : {Case{1920, 1080, 50.0, 1920}, Case{1920, 1080, 30.0, 1920}, Case{1280, 720, 50.0, 1920},
                         Case{1440, 1080, 30.0, 3840}}) {
        Stabilizer s;
        {
            auto p = s.params().write();
            p->video_size = {c.vw, c.vh};
            p->fps = c.fps;
        }
        ASSERT_TRUE(s.load_lens_profile(profile_json(3840, 2160, 25.0, settings)));
        EXPECT_EQ(s.lens().read()->calib_dimension.w, c.want_w) << c.vw << " " << c.fps;
    }
    // The camera's identifier picks the entry of that identifier; hero12 reads as hero11.
    Stabilizer s;
    CameraIdentifier id;
    id.identifier = "gopro_hero12black_wide";
    *s.camera_id().write() = id;
    // The first entry has no identifier, so getting a width of 2704 shows that the identifier
    // decided and not the order of the list.
    const std::string by_id = R"(, "identifier": "x", "compatible_settings": [{"width": 1280, "height": 720},
        {"width": 2704, "height": 1520, "identifier": "gopro_hero11black_wide"}])";
    ASSERT_TRUE(s.load_lens_profile(profile_json(3840, 2160, 25.0, by_id)));
    EXPECT_EQ(s.lens().read()->calib_dimension.w, 2704u);
}

// An orientation map of `n` samples 10 ms apart, each turned by `roll` degrees about the viewing
// axis on top of a slow yaw.
QuatMap camera_path(int n, double roll) {
    QuatMap m;
    // Keys are in microseconds: sample 50 has key 500000, a yaw of 5 degrees and a roll of `roll`
    // + 2.5. The roll is the right-hand factor, so it turns about the camera's own z axis and
    // leaves the viewing direction to the yaw.
    for (int i = 0; i < n; ++i)
        m.insert_or_assign(std::int64_t{i} * 10000,
                           Quat(about(0.1 * i, Eigen::Vector3d::UnitY()) * about(roll + 0.05 * i, Eigen::Vector3d::UnitZ())));
    return m;
}

// Puts the orientations in directly, with no raw samples behind them, and gives the parameters and
// the gyro source the same duration: 100 samples make 1000 ms, just past the last key at 990 ms.
void load_path(Stabilizer& s, const QuatMap& path) {
    {
        auto p = s.params().write();
        p->duration_ms = static_cast<double>(path.size()) * 10.0;
        p->fps = 30.0;
    }
    auto g = s.gyro().write();
    g->duration_ms = static_cast<double>(path.size()) * 10.0;
    g->quaternions = path;
}

TEST(StabilizerTest, NoSmoothingGivesIdentityCorrections) {
    Stabilizer s;
    load_path(s, camera_path(100, 3.0));
    s.smoothing().write()->set_current_index(0);
    s.params().write()->trim_ranges = {{0.0, 1.0}};
    s.recompute_smoothing();
    const auto g = s.gyro().read();
    ASSERT_EQ(g->correction_quaternions.size(), 100u);
    // The absolute value is needed because q and -q are the same rotation, so an identity
    // correction may have w = -1.
    for (const auto& [k, q] : g->correction_quaternions) EXPECT_NEAR(std::fabs(q.w()), 1.0, 1e-12);
    EXPECT_EQ(g->max_angles, (Vec3{0.0, 0.0, 0.0}));
    EXPECT_EQ(g->smoothed_quaternions, g->quaternions);
}

TEST(StabilizerTest, LevelHorizonLockRemovesRollOnly) {
    Stabilizer s;
    const QuatMap path = camera_path(100, 7.0);
    load_path(s, path);
    {
        auto sm = s.smoothing().write();
        sm->set_current_index(0);
        // With smoothing off, the lock at its full amount of 100 is the only thing that can change
        // the orientations.
        sm->set_horizon_lock(100.0, 0.0);
    }
    s.params().write()->trim_ranges = {{0.0, 1.0}};
    s.recompute_smoothing();
    const auto g = s.gyro().read();
    // Each locked orientation looks where the camera looks, with no roll about that direction.
    for (const auto& [k, q] : g->smoothed_quaternions) {
        const Quat real = path.find(k)->second;
        const Eigen::Vector3d dir = Quat(q) * Eigen::Vector3d::UnitZ();
        // The viewing direction is the camera's z axis turned into the world; a pure roll about it
        // must leave it where it was.
        EXPECT_NEAR((dir - Quat(real) * Eigen::Vector3d::UnitZ()).norm(), 0.0, 1e-9);
        const Eigen::Vector3d right = Quat(q) * Eigen::Vector3d::UnitX();
        // The level frame's right axis has no vertical (world z) part: it lies in the horizon.
        EXPECT_NEAR(right.dot(dir.cross(Eigen::Vector3d::UnitZ()).normalized().cross(dir)), 0.0, 1e-9);
    }
    EXPECT_NEAR(g->max_angles[0], 0.0, 1e-6);
    EXPECT_NEAR(g->max_angles[1], 0.0, 1e-6);
    // The path starts at 7 degrees of roll and adds 0.05 per sample, so only the third angle, the
    // one for roll, may be large.
    EXPECT_GT(g->max_angles[2], 1.0);

    // Amount 0 leaves the path.
    Stabilizer t;
    load_path(t, path);
    {
        auto sm = t.smoothing().write();
        sm->set_current_index(0);
        sm->set_horizon_lock(0.0, 0.0);
        // Set after set_horizon_lock, so that call can't undo it: the lock is on, and the amount
        // of 0 alone must make it do nothing.
        sm->horizon_lock_enabled = true;
    }
    t.recompute_smoothing();
    const auto h = t.gyro().read();
    // The dot product of two unit quaternions is 1 or -1 exactly when they are the same rotation.
    for (const auto& [k, q] : h->smoothed_quaternions) EXPECT_NEAR(std::fabs(q.coeffs().dot(path.find(k)->second.coeffs())), 1.0, 1e-12);
}

TEST(StabilizerTest, GravityHorizonLock) {
    // One gravity vector (1, 0): every orientation turns by +90 degrees about its own z axis.
    Stabilizer s;
    const QuatMap path = camera_path(20, 0.0);
    load_path(s, path);
    {
        auto g = s.gyro().write();
        g->use_gravity_vectors = true;
        // The single entry lies at 50 ms while the path runs from 0 to 190 ms, so samples before
        // and after it must all use the same vector.
        g->file_metadata.gravity_vectors = TimestampMap<Vec3>(TimestampMap<Vec3>::container{{50000, Vec3{1.0, 0.0, 0.0}}});
    }
    {
        auto sm = s.smoothing().write();
        sm->set_current_index(0);
        sm->set_horizon_lock(100.0, 0.0);
    }
    s.recompute_smoothing();
    const auto g = s.gyro().read();
    for (const auto& [k, q] : g->smoothed_quaternions) {
        // The turn multiplies from the right, which makes it a turn about each orientation's own z
        // axis; from the left it would be about the world's.
        const Quat want(path.find(k)->second * about(90.0, Eigen::Vector3d::UnitZ()));
        EXPECT_NEAR(std::fabs(q.coeffs().dot(want.coeffs())), 1.0, 1e-12) << k;
    }
}

TEST(StabilizerTest, Adjustments) {
    Stabilizer s;
    s.params().write()->video_size = {1440, 1080};
    {
        auto l = s.lens().write();
        l->input_horizontal_stretch = 1.333;
        l->input_vertical_stretch = 1.0;
    }
    // 1440 * 1.333 is 1919.52, rounded to 1920. The stretch is then reset to 1, so the second call
    // below finds nothing to undo and can't widen the video again.
    s.disable_lens_stretch();
    EXPECT_EQ(s.params().read()->video_size, (StabilizationParams::Size{1920, 1080}));
    EXPECT_EQ(s.lens().read()->input_horizontal_stretch, 1.0);
    s.disable_lens_stretch();
    EXPECT_EQ(s.params().read()->video_size, (StabilizationParams::Size{1920, 1080}));
    {
        auto l = s.lens().write();
        l->input_horizontal_stretch = 0.005;
        l->input_vertical_stretch = 1.5;
    }
    // Starts from the 1920x1080 left by the first call: 1920 * 0.005 is 9.6, rounded to 10, and
    // 1080 * 1.5 is 1620.
    s.disable_lens_stretch();
    EXPECT_EQ(s.params().read()->video_size, (StabilizationParams::Size{10, 1620}));

    s.set_show_overview(true);
    EXPECT_TRUE(s.params().read()->show_overview);

    s.reprocess_gyro();
    EXPECT_NE(s.compute_id(), 0u);

    OverlayCanvas canvas;
    canvas.allocate(64, 64, 64, 64);
    // Puts something on the canvas first, so the check for all zeros shows that
    // draw_frame_overlays clears old drawing even when this Stabilizer has nothing to draw.
    canvas.put_point(10, 10, 1, 3, false, false, 2);
    s.draw_frame_overlays(canvas, 0);
    EXPECT_FALSE(canvas.dirty);
    EXPECT_TRUE(std::all_of(canvas.data.begin(), canvas.data.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(StabilizerTest, LoadProgressPacesItself) {
    using namespace std::chrono_literals;
    const auto t0 = LoadProgress::Clock::now();
    // The test passes in every time itself, so nothing depends on how fast it runs. A note after
    // 50 ms comes too soon and leaves last() alone; one after 150 ms is taken and moves it.
    LoadProgress p(t0);
    p.note(0.1, t0 + 50ms);
    EXPECT_EQ(p.last(), t0);
    p.note(0.2, t0 + 150ms);
    EXPECT_EQ(p.last(), t0 + 150ms);
    // This time is 150 ms before last(). It must count as no time elapsed, so last() neither moves
    // back nor is updated.
    p.note(0.3, t0);  // backwards: 0 elapsed
    EXPECT_EQ(p.last(), t0 + 150ms);
}

}  // namespace
}  // namespace vantorix::core
