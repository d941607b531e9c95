// The project writer: a project written from a loaded GoPro clip reads back through the project
// reader to the same state and is written again byte for byte the same; Python's json reproduces
// the text; its file_metadata decodes with Node's basE91, Python's zlib and cbor2 alone; and the
// value rules of single fields.

#include <vantorix/core/stabilizer/project_file.hpp>

#include <vantorix/core/filesystem/filesystem.hpp>
#include <vantorix/core/project/encoded_values.hpp>

#include "../cbor/python_oracle.hpp"
#include "../project/node_oracle.hpp"

#include <vantorix/platform/testing/fixtures.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

namespace vantorix::core {
using namespace project;
namespace {

using J = json::Value;

// Absolute by this system's rules: on Windows the recordings' folder gets its drive.
const std::string kClip = platform::testing::system_absolute_path(std::string(VANTORIX_TEST_DATA_DIR) + "/gopro/max-heromode.mp4");

// The clip loaded as a video, with settings of every kind changed.
std::shared_ptr<Stabilizer> edited_clip() {
    auto s = std::make_shared<Stabilizer>();
    std::optional<VideoMetadata> md;
    // EXPECT rather than ASSERT, since the fatal form needs a function that returns void. After a
    // failed load the edits below still run, so the first failure reported is the one to look at.
    EXPECT_TRUE(s->load_video_file(filesystem::path_to_url(kClip), md));
    {
        // Each group of edits keeps its guard in a block of its own, so no write guard is still
        // held when the recompute calls at the end work on the same state.
        auto p = s->params().write();
        p->trim_ranges = {{0.1, 0.4}, {0.5, 0.9}};
        // These are floats on purpose: 0.1f widened to a double is 0.10000000149011612, and the
        // round-trip test looks for just those digits in the text.
        p->background_color = {0.1f, 0.2f, 0.3f, 1.0f};
        p->background_mode = 2;
        p->fov = 1.25;
        p->adaptive_zoom_center_offset = {0.1, -0.2};
        p->additional_rotation = {1.0, 2.5, -3.0};
        p->horizontal_rs = true;
        p->video_speed = 0.5;
    }
    {
        auto sm = s->smoothing().write();
        sm->select_by_name("Plain 3D");
        sm->set_horizon_lock(80.0, 5.0);
    }
    {
        auto g = s->gyro().write();
        // A negative timestamp beside a positive one: the key must survive as the JSON string
        // "-5000" and stand first in the written offsets.
        analyse_sync_offsets(*g, OffsetMap(OffsetMap::container{{-5000, 12.5}, {1'000'000, -3.0}}));
        g->lpf = 45.0;
        g->gyro_bias = Vec3{0.1, 0.0, -0.2};
    }
    {
        auto k = s->keyframes().write();
        k->set(KeyframeKind::Fov, 2'000'000, 1.2);
        k->set(KeyframeKind::VideoRotation, 0, 90.0);
    }
    s->input_file().write()->image_sequence_fps = 24.0;  // the url is the loaded video's
    s->reprocess_gyro();  // the bias and the filter reach the orientations
    // Last, so that what it derives comes from the reprocessed orientations and from the settings
    // and keyframes above.
    s->recompute_all();
    return s;
}

TEST(ProjectWriter, RoundTripsByteForByte) {
    auto s = edited_clip();
    const auto text = s->export_project_data();
    ASSERT_TRUE(text) << text.error().debug();

    Stabilizer back;
    // Starts as true, the opposite of what is expected, so the check below shows that the reader
    // itself cleared it.
    bool no_video = true;
    auto loaded = load_gyro_data(back, *text, std::nullopt, nullptr, no_video);
    ASSERT_TRUE(loaded) << loaded.error().debug();
    EXPECT_FALSE(no_video);
    const auto again = back.export_project_data();
    ASSERT_TRUE(again);
    // Comparing the bytes covers more than the values: key order, indentation and the form of each
    // number must also come out the same from the state that was read back.
    EXPECT_EQ(*again, *text);

    // The state itself, where the text could hide a difference.
    EXPECT_EQ(back.gyro().read()->file_metadata.raw_imu, s->gyro().read()->file_metadata.raw_imu);
    EXPECT_EQ(back.gyro().read()->quaternions, s->gyro().read()->quaternions);
    EXPECT_EQ(back.params().read()->trim_ranges, s->params().read()->trim_ranges);
    // Index 2 is "Plain 3D", chosen by name in edited_clip; a fresh Stabilizer starts at index 1,
    // so the value must have come from the text.
    EXPECT_EQ(back.smoothing().read()->current_index(), 2u);
    EXPECT_EQ(back.input_file().read()->url, filesystem::path_to_url(kClip));

    const J doc = J::parse(*text);
    std::vector<std::string> keys;
    for (const auto& [k, v] : doc.items()) keys.push_back(k);
    // The order counts as well as the names. It is not alphabetical ("title" precedes
    // "app_version"), so this holds only while both the writer and J keep keys in the order they
    // were inserted. A new top-level field must be added here at its exact place.
    EXPECT_EQ(keys, (std::vector<std::string>{"title", "version", "app_version", "videofile", "calibration_data", "date",
                                              "image_sequence_start", "image_sequence_fps", "background_color",
                                              "background_mode", "background_margin", "background_margin_feather",
                                              "video_info", "stabilization", "gyro_source", "offsets", "keyframes",
                                              "trim_ranges"}));
    EXPECT_EQ(doc["offsets"].begin().key(), "-5000");
    // edited_clip gives only a time and a value for this keyframe; the easing is the one a
    // keyframe has when none is chosen.
    EXPECT_EQ(doc["keyframes"]["Fov"]["2000000"], J::parse(R"({"value": 1.2, "easing": "EaseInOut"})"));
    EXPECT_EQ(doc["stabilization"]["horizon_lock_amount"], 80.0);
    // With no frame rate scale set, the field is present but null, and the scaled rate on the next
    // line equals the plain one. ValueRules covers the case with a scale.
    EXPECT_TRUE(doc["video_info"]["fps_scale"].is_null());
    EXPECT_EQ(doc["video_info"]["vfr_fps"], doc["video_info"]["fps"]);
    // Searches the raw text because parsing would hide the layout: one array element to a line,
    // indented by four spaces, and the float written with its full double digits.
    EXPECT_NE(text->find("\"background_color\": [\n    0.10000000149011612,"), std::string::npos);
    EXPECT_EQ(doc["gyro_source"].rbegin().key(), "file_metadata");
    EXPECT_FALSE(doc["calibration_data"].contains("path_to_file"));
    // The text ends at the closing brace, with no newline after it, which is also how Python's
    // json.dumps ends its output.
    EXPECT_EQ(text->back(), '}');
}

// A video loaded as a file and exported at once (as the plug-in embeds it): the project names the
// video, and reads back to it.
TEST(ProjectWriter, ExportAfterVideoLoadNamesTheVideo) {
    Stabilizer s;
    std::optional<VideoMetadata> md;
    ASSERT_TRUE(s.load_video_file(filesystem::path_to_url(kClip), md));
    // No recompute step runs between the load and the export, so the url in the project has to
    // come from load_video_file alone.
    const auto text = s.export_project_data();
    ASSERT_TRUE(text) << text.error().debug();
    EXPECT_EQ(J::parse(*text)["videofile"], filesystem::path_to_url(kClip));

    Stabilizer back;
    bool no_video = true;
    ASSERT_TRUE(load_gyro_data(back, *text, std::nullopt, nullptr, no_video));
    EXPECT_FALSE(no_video);
    EXPECT_EQ(back.input_file().read()->url, filesystem::path_to_url(kClip));
    EXPECT_EQ(back.export_project_data().value(), *text);
}

TEST(ProjectWriter, ValueRules) {
    Stabilizer s;
    {
        auto p = s.params().write();
        // JSON has no way to write NaN, so the field is expected as null instead of making the
        // export fail.
        p->fov = std::numeric_limits<double>::quiet_NaN();
        p->fps = 60.0;
        p->duration_ms = 1000.0;
        // The scale multiplies the rate and divides the duration: 60 fps * 0.5 gives a vfr_fps of
        // 30, and 1000 ms / 0.5 gives a vfr_duration_ms of 2000.
        p->fps_scale = 0.5;
    }
    s.smoothing().write()->set_current_index(0);
    {
        auto sm = s.smoothing().write();
        // The fields are set directly, without set_horizon_lock and without touching
        // horizon_lock_enabled. The amount of 40 is then written as 0.0, while the roll of 3.0 is
        // written as it stands.
        sm->horizon_lock_roll = 3.0;
        sm->horizon_lock_amount = 40.0;
    }
    const auto text = s.export_project_data();
    ASSERT_TRUE(text);
    const J doc = J::parse(*text);
    EXPECT_TRUE(doc["stabilization"]["fov"].is_null());
    EXPECT_EQ(doc["video_info"]["vfr_fps"], 30.0);
    EXPECT_EQ(doc["video_info"]["vfr_duration_ms"], 2000.0);
    EXPECT_EQ(doc["stabilization"]["method"], "No smoothing");
    // A method without parameters writes an empty array, not null and not an empty object.
    EXPECT_EQ(doc["stabilization"]["smoothing_params"], J::array());
    EXPECT_EQ(doc["stabilization"]["horizon_lock_amount"], 0.0);
    EXPECT_EQ(doc["stabilization"]["horizon_lock_roll"], 3.0);
    EXPECT_EQ(doc["keyframes"], J::object());
    EXPECT_EQ(doc["trim_ranges"], J::array());
    // Empty containers stay on one line, as {} and [], even though the rest of the text is
    // indented.
    EXPECT_NE(text->find("\"keyframes\": {},\n  \"trim_ranges\": []\n}"), std::string::npos);
    // A double with a whole value keeps its ".0", while the integer version on the next line has
    // none; the parsed values alone would compare equal either way.
    EXPECT_NE(text->find("\"fps\": 60.0,"), std::string::npos);
    EXPECT_NE(text->find("\"version\": 3,"), std::string::npos);
    // A second export gives the same text, so exporting leaves nothing behind in the state that
    // shows up in the output.
    EXPECT_EQ(*s.export_project_data(), *text);
}

// Whatever a project sets, the written project loads to a state that writes the same text.
TEST(ProjectWriter, ProjectsRoundTrip) {
    const auto seeds = std::filesystem::path(VANTORIX_SOURCE_DIR) / "core" / "tests" / "stabilizer" / "projects";
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(seeds)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Stabilizer first, second;
        bool no_video = false;
        ASSERT_TRUE(load_gyro_data(first, seed, std::nullopt, nullptr, no_video)) << entry.path();
        const auto written = first.export_project_data();
        ASSERT_TRUE(written);
        ASSERT_TRUE(load_gyro_data(second, *written, std::nullopt, nullptr, no_video));
        // The comparison is with the first written text, not with the seed, whose layout and set
        // of fields may differ from what the writer produces. Loading and writing must settle
        // after one pass.
        EXPECT_EQ(second.export_project_data().value(), *written) << entry.path();
        ++checked;
    }
    // Without a minimum count, an empty folder would run no iteration and the test would pass
    // having checked nothing.
    EXPECT_GE(checked, 2);
}

#if VANTORIX_ORACLE_TESTS  // the Windows build runs no oracle
TEST(ProjectWriter, PythonReproducesTheText) {
    REQUIRE_ORACLE(test::python_has("json collections"), "python3");
    auto s = edited_clip();
    const auto text = s->export_project_data();
    ASSERT_TRUE(text);
    const std::string in = temp_file("vx_project_");
    // The stream is a temporary, closed at the end of this statement, so the whole text is on disk
    // before Python opens the file.
    std::ofstream(in, std::ios::binary) << *text;
    // OrderedDict keeps the key order, indent=2 sets the layout, and ensure_ascii=False leaves
    // non-ASCII text unescaped. Python writes floats in their shortest round-trip form, so
    // equality also pins the writer's number format.
    auto out = test::run_python(
        "import json, sys, collections\n"
        "t = open(sys.argv[1], encoding='utf-8').read()\n"
        "d = json.loads(t, object_pairs_hook=collections.OrderedDict)\n"
        "sys.stdout.write(json.dumps(d, indent=2, ensure_ascii=False))\n",
        in);
    // Removed before the assertions, so that a failing comparison leaves no file behind.
    std::filesystem::remove(in);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, *text);
}

TEST(ProjectWriter, FileMetadataDecodesIndependently) {
    REQUIRE_ORACLE(have_base91_oracle(), "node with node-base91");
    REQUIRE_ORACLE(test::python_has("cbor2 zlib json"), "python3 with cbor2");
    auto s = edited_clip();
    const auto text = s->export_project_data();
    ASSERT_TRUE(text);
    const J doc = J::parse(*text);
    const std::string in = temp_file("vx_pfm_in_"), raw = temp_file("vx_pfm_raw_");
    std::ofstream(in) << doc["gyro_source"]["file_metadata"].get<std::string>();
    ASSERT_TRUE(node_base91_decode(in, raw));
    // Python reports only a summary: the first two compressed bytes, the counts, and the first and
    // last samples, enough to show that both ends of the data arrived.
    auto summary = test::run_python(
        "import cbor2, json, sys, zlib\n"
        "z = open(sys.argv[1], 'rb').read()\n"
        "m = cbor2.loads(zlib.decompress(z))\n"
        "imu = m['raw_imu']\n"
        "print(json.dumps({'header': z[:2].hex(), 'n': len(imu), 'first': imu[0], 'last': imu[-1],\n"
        "  'nq': len(m['quaternions']), 'src': m['detected_source']}))\n",
        raw);
    std::filesystem::remove(in);
    std::filesystem::remove(raw);
    ASSERT_TRUE(summary);
    const J got = J::parse(*summary);
    // The guard stays alive to the end of the test because md refers into the locked object.
    const auto g = s->gyro().read();
    const auto& md = g->file_metadata;
    EXPECT_EQ(got["header"], "78da");  // level 9
    EXPECT_EQ(got["n"], md.raw_imu.size());
    EXPECT_EQ(got["nq"], md.quaternions.size());
    EXPECT_EQ(got["src"], *md.detected_source);
    // Exact equality is fair here: Python prints a double with enough digits to read back as the
    // same value.
    EXPECT_EQ(got["first"]["timestamp_ms"].get<double>(), md.raw_imu.front().timestamp_ms);
    EXPECT_EQ(got["last"]["gyro"][0].get<double>(), (*md.raw_imu.back().gyro)[0]);
    EXPECT_EQ(got["last"]["accl"][2].get<double>(), (*md.raw_imu.back().accl)[2]);
}
#endif  // VANTORIX_ORACLE_TESTS

}  // namespace
}  // namespace vantorix::core
