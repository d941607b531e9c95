/*
 * Builds camera files in memory from the fixture helpers, reads them through a VuzeReader and
 * checks both the returned samples and the model left on the reader. The order of boxes matters:
 * the lens profile is made when the calibration box is met, so the model box has to come before
 * it. Bad content is mostly logged and skipped while the read succeeds, so a CaptureSink has to
 * exist before the read whose warnings a test looks for. The last test hands calibration data
 * straight to parse_vuze_calibration, without a file around it.
 */
#include "korvel/vuze/vuze.hpp"

#include "fixtures.hpp"
#include "korvel/tags/tag_map.hpp"
#include "korvel/util/json.hpp"
#include "korvel/util/memory_stream.hpp"
#include "korvel/util/yaml.hpp"
#include "vantorix/platform/log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace korvel::vuze {
namespace {

using namespace vuze::testing;

// The reader comes from the caller because its model is checked after the call, and it keeps that
// state. Use a new one for each file, or a model from an earlier file could hide a missing one.
IoResult<std::vector<SampleInfo>> read(const Bytes& file, VuzeReader& reader, CancelFlag cancel = nullptr) {
    MemoryStream stream(file);
    return parse(reader, stream, nullptr, cancel);
}

// Returns a reference into the sample's tag map, so the sample has to outlive it. The Data tag
// must exist; the reader sets it even when the file holds no IMU record, which the zero counts
// below rely on.
const Vec_TimeVector3_f64& list(const SampleInfo& s, TagGroup g) {
    return *tag_value_as<Vec_TimeVector3_f64>(*s.tag_map, g, TagKey::Data);
}

// The exact profile text of the calibration above for model "XR" and a 640 x 480 frame.
constexpr const char* kProfile =
    "{\"calibrated_by\":\"Vuze\",\"camera_brand\":\"Vuze\",\"camera_model\":\"XR\",\"calib_dimension\":{\"w\":640,\"h\":480},"
    "\"orig_dimension\":{\"w\":640,\"h\":480},\"frame_readout_time\":0.0,\"official\":true,\"fisheye_params\":{"
    "\"camera_matrix\":[[960.0,0.0,960.0],[0.0,960.0,960.0],[0.0,0.0,1.0]],\"distortion_coeffs\":[0.1,-0.05,0.002,-0.0001]},"
    "\"sync_settings\":{\"initial_offset\":0,\"initial_offset_inv\":false,\"search_size\":0.5,\"max_sync_points\":5,"
    "\"every_nth_frame\":1,\"time_per_syncpoint\":0.6,\"do_autosync\":false},\"calibrator_version\":\"---\"}";

// The markers are found in plain bytes with no box headers around them; leaving out "slno" alone
// is enough to fail.
TEST(VuzeDetect, AllFourMarkers) {
    const auto bytes = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
    EXPECT_TRUE(detect(bytes("cali...slno..modl..bmdt")));
    EXPECT_FALSE(detect(bytes("cali...modl..bmdt")));
}

TEST(VuzeReader, ModelFrameCalibrationAndImu) {
    vantorix::log::CaptureSink sink;
    // The records of other types sit between the IMU records on purpose: each must be skipped by
    // its exact length, or the next record would be read from the wrong byte. The second IMU
    // record has 361 deg/s and the third exactly 360, one on each side of the limit.
    const Bytes file = vuze_file(cat({text_box("modl", "VuzeVuzeXR"), text_box("slno", "123"), text_box("rcrp", "0 0 640 480"),
                                      text_box("cali", calibration()),
                                      box("bmdt", cat({other_record(0x0C), imu(1'000'000, {0, 0, 1}, {1, 2, 3}),
                                                       other_record(0x0E), other_record(0x20),
                                                       imu(1'250'000, {0.5f, 0, 1}, {361, 0, 0}),
                                                       imu(1'500'000, {-10, 0, 0}, {360, 0, 0})}))}));
    VuzeReader reader;
    auto samples = read(file, reader);
    ASSERT_TRUE(samples) << samples.error().debug_text();
    // Both leading "Vuze" prefixes of "VuzeVuzeXR" are gone.
    EXPECT_EQ(reader.model, "XR");
    ASSERT_EQ(samples->size(), 1u);
    const SampleInfo& s = (*samples)[0];
    // The last kept time, 1.5 s, in milliseconds. It is not the span between the samples, which
    // would be 500.
    EXPECT_EQ(s.duration_ms, 1500.0);
    // 360 is still accepted. The record with 361 is dropped as a whole, so its accelerometer
    // values are missing from the next list too, and both lists keep the same times.
    EXPECT_EQ(list(s, TagGroup::Gyroscope), (Vec_TimeVector3_f64{{1.0, 1, 2, 3}, {1.5, 360, 0, 0}}));
    EXPECT_EQ(list(s, TagGroup::Accelerometer), (Vec_TimeVector3_f64{{1.0, 0, 0, 1}, {1.5, -10, 0, 0}}));
    EXPECT_TRUE(sink.contains("Invalid gyro value 361.0000 0.0000 0.0000"));
    // Compares the formatted text, so the order of keys and the form of numbers, such as 0.0
    // against 0, count as well.
    EXPECT_EQ(s.tag_map->at(TagGroup::Lens).at(TagKey::Data).value.formatted_value(), kProfile);
    const Json* cal = tag_value_as<Json>(*s.tag_map, TagGroup::Default, TagKey::Metadata);
    ASSERT_TRUE(cal);
    // The metadata keeps the calibration document itself, with names and nesting unchanged, next
    // to the profile derived from it.
    EXPECT_EQ((*cal)["CamModel_V2_Set"]["CAM_0"]["K"]["rows"], 3);
    EXPECT_EQ(*tag_value_as<std::string>(*s.tag_map, TagGroup::Gyroscope, TagKey::Orientation), "xYz");
    EXPECT_EQ(*tag_value_as<std::string>(*s.tag_map, TagGroup::Accelerometer, TagKey::Unit), "g");
}

TEST(VuzeReader, BoxEdgeCases) {
    struct Case {
        const char* name;
        Bytes file;
        // No value means that no model box was read; an empty string means that one was read and
        // nothing remained after the prefix.
        std::optional<std::string> model;
        bool lens;
        std::size_t gyro;
        // Left out by the cases that should succeed; false means that parse itself returns an
        // error.
        bool ok = true;
    } const cases[] = {
        {"model stays whole after another character", vuze_file(text_box("modl", "xVuze")), "xVuze", false, 0},
        {"model Vuze alone is empty", vuze_file(text_box("modl", "Vuze")), "", false, 0},
        {"cali before modl: no profile", vuze_file(cat({text_box("cali", calibration()), text_box("modl", "XR")})), "XR", false, 0},
        {"boxes inside a track are not read", cat({mp4::testing::ftyp(), box("moov", box("trak", text_box("modl", "XR")))}),
         std::nullopt, false, 0},
        {"top-level boxes are read", cat({text_box("modl", "XR"), box("bmdt", imu(1, {}, {}))}), "XR", false, 1},
        {"unknown record stops the box", vuze_file(cat({box("bmdt", cat({LE{}.put(std::uint16_t{0x21}).put(std::uint16_t{0}).d,
                                                                         imu(1, {}, {})})),
                                                        box("bmdt", imu(2, {}, {}))})),
         std::nullopt, false, 1},
        {"record one byte short fails", vuze_file(box("bmdt", [] {
             // An IMU record takes 36 bytes: 4 for type and padding, 8 for the time and 24 for six
             // floats. With 35 the read fails, whereas an unknown type only ends its own box and
             // the next box is still read.
             Bytes r = imu(1, {}, {});
             r.pop_back();
             return r;
         }())),
         std::nullopt, false, 0, false},
        {"payload beyond the file fails", cat({mp4::testing::W{}.u32(0x7FFFFFF0).str("bmdt").d, Bytes(40, 0)}), std::nullopt,
         false, 0, false},
        {"box smaller than its header ends the walk", cat({mp4::testing::W{}.u32(4).str("modl").d, text_box("modl", "XR")}),
         std::nullopt, false, 0},
    };
    for (const auto& c : cases) {
        VuzeReader reader;
        auto samples = read(c.file, reader);
        // Stands before the check of ok so that the model is compared for failing files too.
        EXPECT_EQ(reader.model, c.model) << c.name;
        if (!c.ok) {
            EXPECT_FALSE(samples) << c.name;
            continue;
        }
        ASSERT_TRUE(samples) << c.name << ": " << samples.error().debug_text();
        EXPECT_EQ((*samples)[0].tag_map->contains(TagGroup::Lens), c.lens) << c.name;
        EXPECT_EQ(list((*samples)[0], TagGroup::Gyroscope).size(), c.gyro) << c.name;
    }
}

// The third and fourth numbers are width and height. Repeated blanks and signs are accepted, and
// negative sizes pass unchanged. A trailing newline, a fifth number or a value beyond 32 bits,
// such as 99999999999, makes both sizes 0 instead of failing the read.
TEST(VuzeReader, FrameSizeText) {
    struct Case {
        const char* text;
        std::int32_t w, h;
    } const cases[] = {{"0 0 640 480", 640, 480}, {"0 0 640 480\n", 0, 0}, {"0  0 640 480", 640, 480},
                       {"0 0 640 480 5", 0, 0},   {"+1 -2 +3 -4", 3, -4},   {"1 2 3 99999999999", 0, 0}};
    for (const auto& c : cases) {
        VuzeReader reader;
        // The calibration goes last so that model and frame size are known when the profile is
        // built.
        auto samples = read(vuze_file(cat({text_box("modl", "XR"), text_box("rcrp", c.text), text_box("cali", calibration())})), reader);
        ASSERT_TRUE(samples) << c.text;
        const Json* p = tag_value_as<Json>(*(*samples)[0].tag_map, TagGroup::Lens, TagKey::Data);
        ASSERT_TRUE(p) << c.text;
        EXPECT_EQ((*p)["calib_dimension"], Json({{"w", c.w}, {"h", c.h}})) << c.text;
    }
}

TEST(VuzeReader, CalibrationWarningsAndCancel) {
    vantorix::log::CaptureSink sink;
    VuzeReader reader;
    // The first text is broken YAML with an unclosed bracket; the second parses but has no
    // CamModel_V2_Set. Both lead to a warning, neither leaves metadata, and the read still
    // succeeds.
    auto samples = read(vuze_file(cat({text_box("modl", "XR"), text_box("cali", "a: [1, 2"), text_box("cali", "other: 1")})), reader);
    ASSERT_TRUE(samples);
    EXPECT_TRUE(sink.contains("Failed to parse YAML: "));
    EXPECT_TRUE(sink.contains("Failed to parse YAML: other: 1"));
    EXPECT_FALSE(tag_value_as<Json>(*(*samples)[0].tag_map, TagGroup::Default, TagKey::Metadata));

    // The flag is already set when the read starts, so no box is taken in. Cancelling is not an
    // error: the result is a normal sample with empty lists.
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    VuzeReader cancelled;
    samples = read(vuze_file(cat({text_box("modl", "XR"), box("bmdt", imu(1, {}, {}))})), cancelled, cancel);
    ASSERT_TRUE(samples);
    EXPECT_FALSE(cancelled.model);
    EXPECT_TRUE(list((*samples)[0], TagGroup::Gyroscope).empty());
}

TEST(VuzeReader, UnknownTagWarningIsCapped) {
    vantorix::log::CaptureSink sink;
    Bytes boxes;
    // Each record gets a box of its own, because an unknown type ends the box and one box could
    // therefore give only one warning.
    for (int i = 0; i < 30; ++i) boxes = cat({boxes, box("bmdt", LE{}.put(std::uint16_t{0x0D}).put(std::uint16_t{0}).d)});
    VuzeReader reader;
    ASSERT_TRUE(read(vuze_file(boxes), reader));
    // Fewer than the 30 boxes, which shows that the cap took effect.
    EXPECT_EQ(sink.filter(vantorix::log::Level::Warn, "korvel::vuze").size(), 21u);
    // The type is printed as four lowercase hex digits, so 0x0D appears as 000d.
    EXPECT_TRUE(sink.contains("Unknown Vuze tag: 000d"));
}

TEST(VuzeCalibration, Shapes) {
    // Returns the CamModel_V2_Set part of the first document, or a null Json if the text does not
    // parse or lacks that key.
    const auto set = [](const std::string& yaml) {
        auto docs = korvel::yaml::documents_to_json(yaml);
        if (!docs || docs->empty() || !(*docs)[0].contains("CamModel_V2_Set")) return Json();
        return (*docs)[0]["CamModel_V2_Set"];
    };
    const std::string kK = "[ 960., 0., 960., 0., 960., 960., 0., 0., 1. ]";
    // Cuts the 10 bytes of "%YAML:1.0" and its newline. OpenCV writes a colon where a YAML
    // directive has a space, and here the text goes straight to the YAML parser.
    const std::string ok = calibration().substr(10);
    // A missing model prevents the profile, while an empty one is accepted and kept as the camera
    // model.
    EXPECT_FALSE(parse_vuze_calibration(std::nullopt, set(ok), 1, 1));
    const auto empty_model = parse_vuze_calibration("", set(ok), 1, 1);
    ASSERT_TRUE(empty_model);
    EXPECT_EQ((*empty_model)["camera_model"], "");
    // Ten numbers are too many for a 3 x 3 matrix. In the next check the tenth entry is no number
    // and is left out, so nine remain and the profile is made.
    EXPECT_FALSE(parse_vuze_calibration("m", set(calibration("[1,2,3,4,5,6,7,8,9,10]").substr(10)), 1, 1));
    EXPECT_TRUE(parse_vuze_calibration("m", set(calibration("[1,2,3,4,5,6,7,8,9,x]").substr(10)), 1, 1));
    // Three coefficients are too few; four, as in the default calibration, and five are accepted.
    EXPECT_FALSE(parse_vuze_calibration("m", set(calibration(kK, "[1,2,3]").substr(10)), 1, 1));
    const auto five = parse_vuze_calibration("m", set(calibration(kK, "[1,2,3,4,5]").substr(10)), 1, 1);
    ASSERT_TRUE(five);
    EXPECT_EQ((*five)["fisheye_params"]["distortion_coeffs"].size(), 5u);
    // The coefficients have to be a plain list; a mapping that holds the same list under "data" is
    // refused.
    EXPECT_FALSE(parse_vuze_calibration("m", set(calibration(kK, "{data: [1,2,3,4]}").substr(10)), 1, 1));
    Json other = Json::object();
    // Puts the valid data of CAM_0 under another name, so the name is the only reason for the
    // refusal.
    other["CAM_1"] = set(ok)["CAM_0"];
    EXPECT_FALSE(parse_vuze_calibration("m", other, 1, 1));
}

}  // namespace
}  // namespace korvel::vuze
