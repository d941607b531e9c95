// The project reader: one table where each key of a generated project changes exactly its target
// (with wrong types, "+1000" offsets and both trim forms), the embedded and older motion forms,
// and the JSON refusals.

#include <vantorix/core/stabilizer/project_file.hpp>

#include <vantorix/core/filesystem/filesystem.hpp>
#include <vantorix/core/keyframes/keyframes_json.hpp>
#include <vantorix/core/project/encoded_values.hpp>
#include <vantorix/platform/log.hpp>

#include <vantorix/platform/testing/fixtures.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace vantorix::core {
using namespace project;
namespace {

using J = json::Value;

// Every target the reader writes, as one JSON object (derived results left out).
J state(Stabilizer& s) {
    // Each entry is written on every call, even for an unset value, because the table test looks
    // up each key of one state in another with at(). The names are the ones the table's lists of
    // changed targets use, so a new target needs an entry here before a case can name it.
    J o = J::object();
    {
        // Each block lets go of what its read() returned before the next block reads another part,
        // so no two are held at once.
        const auto p = std::as_const(s).params().read();
        o["video_size"] = {p->video_size.first, p->video_size.second};
        o["size"] = {p->size.first, p->size.second};
        o["output_size"] = {p->output_size.first, p->output_size.second};
        o["video_rotation"] = p->video_rotation;
        o["frame_count"] = p->frame_count;
        o["fps"] = p->fps;
        o["duration_ms"] = p->duration_ms;
        // An unset optional is written as null, which keeps the key present and still lets a
        // change from unset to set show up.
        o["fps_scale"] = p->fps_scale ? J(*p->fps_scale) : J();
        o["fov"] = p->fov;
        o["frame_readout_time"] = p->frame_readout_time;
        o["adaptive_zoom_window"] = p->adaptive_zoom_window;
        o["lens_correction_amount"] = p->lens_correction_amount;
        o["horizontal_rs"] = p->horizontal_rs;
        o["video_speed"] = p->video_speed;
        o["video_speed_affects_smoothing"] = p->video_speed_affects_smoothing;
        o["video_speed_affects_zooming"] = p->video_speed_affects_zooming;
        o["adaptive_zoom_center_offset"] = {p->adaptive_zoom_center_offset.first, p->adaptive_zoom_center_offset.second};
        o["additional_rotation"] = p->additional_rotation;
        o["additional_translation"] = p->additional_translation;
        o["adaptive_zoom_method"] = p->adaptive_zoom_method;
        o["trim_ranges"] = p->trim_ranges;
        o["background_color"] = p->background_color;
        o["background_mode"] = p->background_mode;
        o["background_margin"] = p->background_margin;
        o["background_margin_feather"] = p->background_margin_feather;
    }
    {
        const auto g = s.gyro().read();
        // Kept apart from the clip's own duration_ms because the two can part: a project with an
        // fps_scale of 2 changes this one and leaves the other alone.
        o["gyro.duration_ms"] = g->duration_ms;
        o["gyro.lpf"] = g->lpf;
        o["gyro.integration_method"] = g->integration_method;
        o["gyro.imu_orientation"] = g->imu_orientation ? J(*g->imu_orientation) : J();
        o["gyro.rotation"] = g->imu_rotation_angles ? J(*g->imu_rotation_angles) : J();
        o["gyro.acc_rotation"] = g->acc_rotation_angles ? J(*g->acc_rotation_angles) : J();
        o["gyro.gyro_bias"] = g->gyro_bias ? J(*g->gyro_bias) : J();
        // JSON keys must be text, so the numeric key becomes its decimal form: an offset at 1000
        // appears under "1000".
        J offsets = J::object();
        for (const auto& [k, v] : g->offsets) offsets[std::to_string(k)] = v;
        o["gyro.offsets"] = offsets;
        // Only the number of samples is recorded, so a load that altered sample values but kept
        // their count would not show here.
        o["gyro.samples"] = g->file_metadata.raw_imu.size();
        o["gyro.use_gravity_vectors"] = g->use_gravity_vectors;
        o["gyro.horizon_lock_integration_method"] = g->horizon_lock_integration_method;
    }
    {
        const auto sm = s.smoothing().read();
        o["smoothing.index"] = sm->current_index();
        o["smoothing.horizon"] = {sm->horizon_lock_enabled, sm->horizon_lock_amount, sm->horizon_lock_roll};
        // Read from the method at index 1 whichever one is current, so picking another method
        // changes smoothing.index alone. Reordering the list of methods would make this line read
        // a different one.
        o["smoothing.smoothness"] = sm->methods()[1]->get_parameter("smoothness");
    }
    o["lens.calibrator_version"] = s.lens().read()->calibrator_version;
    {
        const auto k = s.keyframes().read();
        o["keyframes.scale"] = k->timestamp_scale ? J(*k->timestamp_scale) : J();
        o["keyframes"] = keyframes_to_json(*k);
    }
    {
        const auto in = s.input_file().read();
        o["input.url"] = in->url;
        o["input.image_sequence_fps"] = in->image_sequence_fps;
        o["input.image_sequence_start"] = in->image_sequence_start;
    }
    return o;
}

// Its video is a real clip of 10.5 s: a project's frame count is believed as far as its video
// backs it.
const J kBase = [] {
    // The table lays its cases over this by whole top-level keys, so a case that replaces
    // video_info or stabilization has to repeat the values it wants to keep.
    J base = J::parse(R"({
        "video_info": {"width": 1280, "height": 720, "fps": 30.0, "duration_ms": 2000.0, "num_frames": 60},
        "stabilization": {"method": "Default"}
    })");
    // Set after parsing because the path depends on where the test data lies. The clip's length
    // matters to the case with 120 frames: at 30 fps that is 4 s, which the 10.5 s of video can
    // back although the project gives a duration of 2 s.
    base["videofile"] = platform::testing::system_absolute_path(std::string(VANTORIX_TEST_DATA_DIR) + "/gopro/max-heromode.mp4");
    return base;
}();

// Loads a project given as JSON, with no project URL, and returns the JSON the reader hands back.
// A refused load fails the test through EXPECT and yields null; ASSERT cannot be used in a
// function that returns a value.
J load(Stabilizer& s, const J& project) {
    bool no_video = false;
    auto r = load_gyro_data(s, json::to_string(project), std::nullopt, nullptr, no_video);
    EXPECT_TRUE(r) << (r ? "" : r.error().debug());
    return r ? *r : J();
}

// Compares the state after each altered project with the state after the plain base project. A key
// that fails to reach its target and a key that touches something else both fail.
TEST(ProjectReader, EachKeyChangesExactlyItsTarget) {
    Stabilizer base;
    // The base goes through the reader as well, so what the base project itself sets is in both
    // states and cancels out.
    load(base, kBase);
    const J before = state(base);

    struct Case {
        const char* fragment;                // top-level keys laid over the base project
        // Names as state() writes them. An empty list means the reader must ignore the fragment
        // and leave the values as the base has them.
        std::vector<const char*> changed;    // the targets that must differ from the base
    };
    // Many cases come in pairs that show where a value stops being accepted. An
    // adaptive_zoom_method of 2 is taken but 2.0 is not, while num_frames may be 120.0. The
    // horizon lock needs both amount and roll, trim_start needs trim_end, and a background colour
    // needs four entries. A method name must match in case: "plain 3d" leaves the index where
    // "Default" puts it.
    const Case cases[] = {
        {R"({"video_info": {"width": 3840, "fps": 30.0, "duration_ms": 2000.0, "num_frames": 60}, "stabilization": {"method": "Default"}})", {"video_size", "size", "output_size"}},  // no size at all
        {R"({"video_info": {"width": 1280, "height": 720, "fps": 30.0, "duration_ms": 2000.0, "num_frames": 120.0}})", {"frame_count"}},
        {R"({"video_info": {"width": 1280, "height": 720, "fps": 30.0, "duration_ms": 2000.0, "num_frames": 60, "fps_scale": 2}})", {"fps_scale", "gyro.duration_ms", "keyframes.scale"}},
        {R"({"video_info": {"width": 1280, "height": 720, "fps": 30.0, "duration_ms": 2000.0, "num_frames": 60, "rotation": 90}})", {"video_rotation"}},
        {R"({"gyro_source": {"lpf": 50.0, "integration_method": 2, "imu_orientation": "yXz"}})", {"gyro.lpf", "gyro.integration_method", "gyro.imu_orientation"}},
        {R"({"gyro_source": {"integration_method": -1, "lpf": "50", "imu_orientation": 3}})", {}},
        {R"({"gyro_source": {"rotation": [1, 2, 3], "acc_rotation": [0, 0, 1], "gyro_bias": [0.5, 0, 0]}})", {"gyro.rotation", "gyro.acc_rotation", "gyro.gyro_bias"}},
        {R"({"gyro_source": {"rotation": [1, 2], "gyro_bias": "x"}})", {}},
        {R"({"stabilization": {"method": "Default", "fov": 1.5, "frame_readout_time": 20, "adaptive_zoom_window": 2, "lens_correction_amount": 0.5}})", {"fov", "frame_readout_time", "adaptive_zoom_window", "lens_correction_amount"}},
        {R"({"stabilization": {"method": "Default", "horizontal_rs": true, "video_speed": 2, "video_speed_affects_smoothing": false, "video_speed_affects_zooming": false}})", {"horizontal_rs", "video_speed", "video_speed_affects_smoothing", "video_speed_affects_zooming"}},
        {R"({"stabilization": {"method": "Default", "adaptive_zoom_center_offset": [0.2], "additional_rotation": [1, "a", 3], "additional_translation": [0, 0, 4], "adaptive_zoom_method": 2}})", {"adaptive_zoom_center_offset", "additional_rotation", "additional_translation", "adaptive_zoom_method"}},
        {R"({"stabilization": {"fov": "1.5", "horizontal_rs": 1, "adaptive_zoom_method": 2.0, "method": 2, "additional_rotation": {"0": 1}}})", {}},
        {R"({"stabilization": {"method": "Plain 3D"}})", {"smoothing.index"}},
        {R"({"stabilization": {"method": "plain 3d"}})", {}},
        {R"({"stabilization": {"method": "Default", "smoothing_params": [{"name": "smoothness", "value": 0.9}, {"name": 5, "value": 1}]}})", {"smoothing.smoothness"}},
        {R"({"stabilization": {"method": "Default", "horizon_lock_amount": 50}})", {}},
        {R"({"stabilization": {"method": "Default", "horizon_lock_amount": 50, "horizon_lock_roll": 2}})", {"smoothing.horizon"}},
        {R"({"stabilization": {"method": "Default", "use_gravity_vectors": true, "horizon_lock_integration_method": 1}})", {"gyro.use_gravity_vectors", "gyro.horizon_lock_integration_method"}},
        {R"({"output": {"output_width": 1920, "output_height": 1080}})", {"size", "output_size"}},
        {R"({"output": {"output_width": 1920.5, "output_height": 1080}})", {}},
        {R"({"offsets": {"1000": 5.5, "+1000": 6.0, "abc": 1, "2000": "x"}})", {"gyro.offsets"}},
        {R"({"offsets": [1, 2]})", {}},
        {R"({"keyframes": {"Fov": {"1000000": {"value": 1.2, "easing": "EaseInOut"}}}})", {"keyframes"}},
        {R"({"trim_start": 0.1, "trim_end": 0.9})", {"trim_ranges"}},
        {R"({"trim_start": 0.1})", {}},
        {R"({"trim_ranges": [[0.1, 0.5], [0.6], "s", [0.7, 0.9]]})", {"trim_ranges"}},
        {R"({"background_color": [1, 0, 0]})", {}},
        {R"({"background_color": ["a", 0, 0, 1], "background_mode": 2, "background_margin": 0.1, "background_margin_feather": 0.2})", {"background_color", "background_mode", "background_margin", "background_margin_feather"}},
        {R"({"background_mode": 7})", {}},
        {R"({"image_sequence_fps": 24.0, "image_sequence_start": 5})", {"input.image_sequence_fps", "input.image_sequence_start"}},
        {R"({"calibration_data": {"calibrator_version": "2.0", "calib_dimension": {"w": 1280, "h": 720}}})", {"lens.calibrator_version"}},
        {R"({"calibration_data": 5})", {}},
    };
    // Each case gets its own Stabilizer, so nothing set by one case can hide or cause a difference
    // in the next.
    for (const Case& c : cases) {
        J project = kBase;
        const J fragment = J::parse(c.fragment);
        // Replaces the whole value under the key and does not merge: a fragment with only a fov
        // under stabilization would drop the base's method.
        for (const auto& [k, v] : fragment.items()) project[k] = v;
        Stabilizer s;
        load(s, project);
        const J after = state(s);
        // Sets make the order in a case's list irrelevant, and comparing them whole reports
        // missing and unexpected targets alike.
        std::set<std::string> want(c.changed.begin(), c.changed.end()), got;
        for (const auto& [k, v] : after.items())
            if (v != before.at(k)) got.insert(k);
        EXPECT_EQ(got, want) << c.fragment;
    }

    // The values themselves, for the cases where the rule is more than a copy.
    J project = kBase;
    // "1000" and "+1000" are the same timestamp, so one offset remains, with the 6.0 that is
    // written later. "abc" is no number and "x" is no offset, so both entries are dropped.
    project["offsets"] = J::parse(R"({"1000": 5.5, "+1000": 6.0, "abc": 1, "2000": "x"})");
    // Entries that are not a pair are left out one by one; the good ranges around them stay, in
    // their order.
    project["trim_ranges"] = J::parse(R"([[0.1, 0.5], [0.6], "s", [0.7, 0.9]])");
    // A short array is filled up with 0.0, so [0.2] becomes [0.2, 0.0], and an element of the
    // wrong type counts as 0.0 without spoiling its neighbours.
    project["stabilization"] = J::parse(R"({"adaptive_zoom_center_offset": [0.2], "additional_rotation": [1, "a", 3]})");
    project["background_color"] = J::parse(R"(["a", 0, 0, 1])");
    Stabilizer s;
    const J returned = load(s, project);
    const J after = state(s);
    EXPECT_EQ(after["gyro.offsets"], J::parse(R"({"1000": 6.0})"));
    EXPECT_EQ(after["trim_ranges"], J::parse("[[0.1, 0.5], [0.7, 0.9]]"));
    EXPECT_EQ(after["adaptive_zoom_center_offset"], J::parse("[0.2, 0.0]"));
    EXPECT_EQ(after["additional_rotation"], J::parse("[1.0, 0.0, 3.0]"));
    EXPECT_EQ(after["background_color"], J::parse("[0.0, 0.0, 0.0, 1.0]"));
    // The reader takes the offsets out of the JSON it returns once they are in the gyro data.
    EXPECT_FALSE(returned.contains("offsets"));
}

// A record of 400 samples at 200 Hz: a steady turn about y.
FileMetadata turning_record() {
    FileMetadata md;
    // The samples are 5 ms apart, so the last one is at 1995 ms, just inside the base project's
    // 2000 ms.
    for (int i = 0; i < 400; ++i) {
        korvel::IMUData d;
        d.timestamp_ms = i * 5.0;
        d.gyro = std::array<double, 3>{0.0, 10.0, 0.0};
        d.accl = std::array<double, 3>{0.0, 9.81, 0.0};
        md.raw_imu.push_back(d);
    }
    // Together with the number of samples, this name lets the tests tell which record a load ended
    // up with.
    md.detected_source = "Test camera";
    return md;
}

// Each block writes the same 400 samples in a different form, then tells from the sample count and
// detected_source which form the reader used.
TEST(ProjectReader, EmbeddedAndOlderMotionForms) {
    const FileMetadata md = turning_record();
    {
        // The current form: the embedded record, and no file is opened for motion data.
        const std::string clip = platform::testing::system_absolute_path("/nonexistent/clip.mp4");
        J project = kBase;
        project["videofile"] = clip;
        project["gyro_source"] = {{"filepath", clip}, {"file_metadata", encode_compressed_value(md)}};
        Stabilizer s;
        const J out = load(s, project);
        const auto g = s.gyro().read();
        EXPECT_EQ(g->file_metadata.raw_imu.size(), 400u);
        EXPECT_EQ(g->file_metadata.detected_source, "Test camera");
        // The samples were also integrated into orientations during the load, not merely stored.
        EXPECT_FALSE(g->quaternions.empty());
        // The embedded record is removed from the returned JSON, while the video's path comes back
        // as a file URL.
        EXPECT_FALSE(out["gyro_source"].contains("file_metadata"));
        EXPECT_EQ(out["videofile"], filesystem::path_to_url(clip));
    }
    {
        // The encoded older form wins over an embedded record.
        FileMetadata other = md;
        // With 100 samples here against 400 in the older form, the count alone shows which of the
        // two was read.
        other.raw_imu.resize(100);
        J project = kBase;
        project["gyro_source"] = {{"file_metadata", encode_compressed_value(other)},
                                  {"raw_imu", compress_base91_zlib(encode_legacy_imu_list(md.raw_imu))},
                                  {"imu_orientation", "XYZ"}};
        Stabilizer s;
        load(s, project);
        const auto g = s.gyro().read();
        EXPECT_EQ(g->file_metadata.raw_imu.size(), 400u);
        // The older form gives no detected_source here, so the reader fills in this name. The next
        // block gives an empty one, which is kept.
        EXPECT_EQ(g->file_metadata.detected_source, "Vantorix file");
        EXPECT_EQ(g->imu_orientation, "XYZ");
    }
    {
        // The plain older form, with a separate motion file that no longer exists; an empty
        // detected_source stays empty.
        J samples = J::array();
        // Both optionals can be dereferenced unchecked because turning_record() sets them in each
        // sample.
        for (const auto& d : md.raw_imu) samples.push_back({{"timestamp_ms", d.timestamp_ms}, {"gyro", *d.gyro}, {"accl", *d.accl}});
        J project = kBase;
        // This path differs from the video's, and that decides the outcome: the samples in the
        // project are used, whereas the last block names the video itself and they are not.
        project["gyro_source"] = {{"filepath", "/nonexistent/flight.csv"}, {"raw_imu", samples}, {"detected_source", ""}};
        Stabilizer s;
        load(s, project);
        const auto g = s.gyro().read();
        EXPECT_EQ(g->file_metadata.raw_imu.size(), 400u);
        EXPECT_EQ(g->file_metadata.detected_source, "");
    }
    {
        // The motion file is the video: the samples in the project are ignored and the (missing)
        // video is not read; the user is told the clip has no motion data.
        J project = kBase;
        project["videofile"] = "/nonexistent/clip.mp4";
        project["gyro_source"] = {{"filepath", "/nonexistent/clip.mp4"}, {"raw_imu", compress_base91_zlib(encode_legacy_imu_list(md.raw_imu))}};
        Stabilizer s;
        // Must exist before the load, or the warning would be logged with nothing to catch it.
        log::CaptureSink logs;
        load(s, project);
        EXPECT_TRUE(s.gyro().read()->file_metadata.raw_imu.empty());
        const auto warnings = logs.filter(log::Level::Warn);
        // ASSERT stops the test here when there is no warning, so the index below cannot run past
        // the end.
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].message,
                  "The video file /nonexistent/clip.mp4 that the project names is missing: the clip has no motion data.");
    }
}

TEST(ProjectReader, RefusalsAndRoots) {
    Stabilizer s;
    // Starts as true so that a flag the reader leaves alone can be told from one it sets to false.
    bool no_video = true;
    auto bad = load_gyro_data(s, "{", std::nullopt, nullptr, no_video);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().get_if<CoreError::JSONError>());
    EXPECT_TRUE(no_video);  // not written

    // An array is valid JSON but holds no project keys. It is handed back as it came, with the
    // flag untouched and the compute id still 0.
    auto array = load_gyro_data(s, "[]", std::nullopt, nullptr, no_video);
    ASSERT_TRUE(array);
    EXPECT_EQ(*array, J::array());
    EXPECT_TRUE(no_video);
    EXPECT_EQ(s.compute_id(), 0u);

    // With the object around them the arrays nest 201 levels deep. The text is well formed, so it
    // is the depth that gets it refused.
    std::string deep(200, '[');
    deep += std::string(200, ']');
    EXPECT_FALSE(load_gyro_data(s, "{\"a\": " + deep + "}", std::nullopt, nullptr, no_video));

    // A path is turned into a file URL; one this system cannot convert is kept as written.
    const std::string clip = platform::testing::system_absolute_path("/clips/a b.mp4");
    auto path = load_gyro_data(s, J{{"videofile", clip}}.dump(), std::nullopt, nullptr, no_video);
    ASSERT_TRUE(path);
    const std::string url = (*path)["videofile"].get<std::string>();
    // Only the two ends are checked because an absolute path may have a drive in between on
    // Windows. The space must come out as %20.
    EXPECT_TRUE(url.starts_with("file:///") && url.ends_with("/clips/a%20b.mp4")) << url;
    EXPECT_EQ(url, filesystem::path_to_url(clip));
    // A video given as text clears the flag that was true until now.
    EXPECT_FALSE(no_video);
    auto other = load_gyro_data(s, R"({"videofile": "clips/a.mp4"})", std::nullopt, nullptr, no_video);
    ASSERT_TRUE(other);
    EXPECT_EQ((*other)["videofile"], "clips/a.mp4");
    // A number is not a path, so the project counts as having no video and the flag goes back to
    // true.
    load_gyro_data(s, R"({"videofile": 5})", std::nullopt, nullptr, no_video);
    EXPECT_TRUE(no_video);
}

}  // namespace
}  // namespace vantorix::core
