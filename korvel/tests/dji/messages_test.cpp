/*
 * Checks decoding of DJI protobuf samples and the JSON made from them. Pb builds wire bytes by
 * hand, including malformed ones that an ordinary encoder wouldn't write, and decode_product_meta
 * turns them into nested optional parts or an error. The tests cover how fields are merged,
 * skipped and refused, and which chain of fields an error names. The remaining tests compare the
 * JSON text of clip metadata and of lens profiles, where absent parts and NaN need their own
 * treatment.
 */
#include "korvel/dji/dji.hpp"

#include "pb_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvel::dji {
namespace {

using protobuf::FieldName;
using testing::Bytes;
using testing::Pb;

// A header field inside clip_meta.
Pb clip_header(const Pb& header) { return Pb{}.msg(1, Pb{}.msg(1, header)); }

TEST(DjiMessages, EmptySampleHasNoParts) {
    // No bytes at all is a valid message whose parts are absent, not an error.
    auto m = decode_product_meta({});
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->clip_meta);
    EXPECT_FALSE(m->stream_meta);
    EXPECT_FALSE(m->frame_meta);
}

TEST(DjiMessages, UndeclaredNumbersAreSkippedWhateverTheirWireType) {
    Pb group;  // a well-formed group: start, one varint inside, end
    // Wire type 3 opens a group and 4 closes it, and both carry the field number 6. To skip a
    // group the decoder must read through its contents up to the matching end.
    group.key(6, 3).varint(1, 9).key(6, 4);
    Pb clip;
    clip.varint(6, 1).len(7, {1, 2, 3}).bytes(group.d).f32(7, 1.0f);
    // Field 4 comes once as a length-delimited value and once with wire type 1, which takes eight
    // bytes. A skip of the wrong length would misread the product name that follows.
    clip.msg(1, Pb{}.len(4, {0xff}).key(4, 1).bytes({1, 2, 3, 4, 5, 6, 7, 8}).str(10, "DJI Mini"));
    Pb stream;
    stream.varint(2, 5).msg(3, Pb{}.f32(4, 2.0f).varint(4, 1).f32(3, 30.0f));
    auto m = decode_product_meta(Pb{}.msg(1, clip).msg(2, stream).varint(9, 1));
    ASSERT_TRUE(m) << m.error().message();
    ASSERT_TRUE(m->clip_meta && m->clip_meta->clip_meta_header);
    EXPECT_EQ(m->clip_meta->clip_meta_header->product_name, "DJI Mini");
    ASSERT_TRUE(m->stream_meta && m->stream_meta->video_stream_meta);
    EXPECT_EQ(m->stream_meta->video_stream_meta->framerate, 30.0f);
}

TEST(DjiMessages, RepeatedScalarsTakePackedAndSingleValues) {
    Pb coeffs;
    coeffs.packed_f32(1, {1.0f, 2.0f, 3.0f}).f32(1, 4.0f);
    Pb exposure;
    // Two packed runs with a single value between them; the result keeps the order on the wire. In
    // the first run 300 takes two bytes, so the number of values can't be taken from the run's
    // length.
    exposure.len(1, Pb{}.raw_varint(10).raw_varint(300).d).varint(1, 7).len(1, Pb{}.raw_varint(1).d);
    auto m = decode_product_meta(Pb{}.msg(1, Pb{}.msg(3, coeffs)).msg(3, Pb{}.msg(2, Pb{}.msg(4, exposure))));
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(m->clip_meta->distortion_coefficients->coeffients, (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(m->frame_meta->camera_frame_meta->exposure_time->exposure_time, (std::vector<std::uint32_t>{10, 300, 7, 1}));
}

TEST(DjiMessages, ScalarWidthsAndBools) {
    Pb header;
    // The stream id keeps the low 32 bits, so 2^32 + 5 reads as 5. A bool is true for a nonzero
    // number, here 2. The timestamp keeps all 64 bits.
    header.varint(3, (1ull << 32) + 5).varint(4, 2).varint(2, 0xFFFFFFFFFFFFFFFFull);
    auto m = decode_product_meta(Pb{}.msg(3, Pb{}.msg(1, header)));
    ASSERT_TRUE(m);
    const FrameMetaHeader& h = *m->frame_meta->frame_meta_header;
    EXPECT_EQ(h.stream_id, 5u);
    EXPECT_TRUE(h.check_code_enable);
    EXPECT_EQ(h.frame_timestamp, 0xFFFFFFFFFFFFFFFFull);
}

TEST(DjiMessages, AttitudesAreFreshElementsInOrder) {
    Pb att;
    // The first attitude carries only w, so its other components must stay 0 and not pick up
    // values from the second one.
    att.msg(3, Pb{}.f32(1, 0.5f)).msg(3, testing::quat(1, 2, 3, 4));
    auto m = decode_product_meta(Pb{}.msg(3, Pb{}.msg(3, Pb{}.msg(2, att))));
    ASSERT_TRUE(m);
    const auto& list = m->frame_meta->imu_frame_meta->imu_attitude_after_fusion->attitude;
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].quaternion_w, 0.5f);
    EXPECT_EQ(list[0].quaternion_x, 0.0f);
    EXPECT_EQ(list[0].quaternion_z, 0.0f);
    EXPECT_EQ(list[1].quaternion_z, 4.0f);
}

TEST(DjiMessages, SecondClipMetaMergesIntoTheFirst) {
    Pb first, second;
    first.msg(1, Pb{}.str(10, "DJI One").str(1, "dvtm_wm169.proto")).msg(3, Pb{}.packed_f32(1, {1, 2}));
    // The second part carries only a product name and one coefficient. The name replaces the first
    // one, the file name it doesn't mention stays, and the repeated coefficients are appended.
    second.msg(1, Pb{}.str(10, "DJI Two")).msg(3, Pb{}.packed_f32(1, {3}));
    auto m = decode_product_meta(Pb{}.msg(1, first).msg(1, second));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->clip_meta->clip_meta_header->product_name, "DJI Two");
    EXPECT_EQ(m->clip_meta->clip_meta_header->proto_file_name, "dvtm_wm169.proto");
    EXPECT_EQ(m->clip_meta->distortion_coefficients->coeffients, (std::vector<float>{1, 2, 3}));
}

// A declared field with another wire type is skipped by its wire type and noted, so cameras that
// write e.g. the ISO as a varint still give their samples.
TEST(DjiMessages, WrongWireTypeOfDeclaredFieldIsSkippedAndNamed) {
    Pb header;
    // clip_timestamp is declared as a number but comes here as a string. The product name after it
    // must still be read, which shows that the skip ended in the right place.
    header.str(9, "x").str(10, "DJI Osmo");
    std::vector<protobuf::Error> skipped;
    auto m = decode_product_meta(clip_header(header).msg(3, Pb{}.msg(2, Pb{}.msg(3, Pb{}.varint(1, 100)))), &skipped);
    ASSERT_TRUE(m) << m.error().message();
    // A skipped field keeps its default value, as does the ISO below.
    EXPECT_EQ(m->clip_meta->clip_meta_header->clip_timestamp, 0u);
    EXPECT_EQ(m->clip_meta->clip_meta_header->product_name, "DJI Osmo");
    EXPECT_EQ(m->frame_meta->camera_frame_meta->iso->iso, 0.0f);
    // The skips are listed in the order they were met. Each names its fields from the innermost
    // outwards, ending at ProductMeta.
    ASSERT_EQ(skipped.size(), 2u);
    EXPECT_EQ(skipped[0].fields, (std::vector<FieldName>{{"ClipMetaHeader", "clip_timestamp"},
                                                          {"ClipMeta", "clip_meta_header"},
                                                          {"ProductMeta", "clip_meta"}}));
    EXPECT_EQ(skipped[1].fields, (std::vector<FieldName>{{"Iso", "iso"}, {"FrameMetaOfCamera", "iso"},
                                                          {"FrameMeta", "camera_frame_meta"},
                                                          {"ProductMeta", "frame_meta"}}));
    EXPECT_NE(skipped[0].message().find("ClipMetaHeader.clip_timestamp, ClipMeta.clip_meta_header, ProductMeta.clip_meta"),
              std::string::npos);
}

// Writes all the starts and then all the ends with one field number, so the groups are balanced
// and only their depth can make them fail.
Pb nested_groups(std::uint32_t field, int levels) {
    Pb p;
    for (int i = 0; i < levels; ++i) p.key(field, 3);
    for (int i = 0; i < levels; ++i) p.key(field, 4);
    return p;
}

TEST(DjiMessages, WireErrorsFailTheSampleNamingTheFieldsBeingRead) {
    const std::vector<FieldName> in_clip = {{"ProductMeta", "clip_meta"}};
    const std::vector<FieldName> in_header = {{"ClipMeta", "clip_meta_header"}, {"ProductMeta", "clip_meta"}};
    const std::vector<FieldName> at_name = {{"ClipMetaHeader", "product_name"}, {"ClipMeta", "clip_meta_header"},
                                            {"ProductMeta", "clip_meta"}};
    // Ten bytes with the continuation bit set and an eleventh to end on; a 64-bit varint has at
    // most ten bytes.
    Bytes eleven_bytes(10, 0x80);
    eleven_bytes.push_back(0x01);
    struct Case {
        const char* name;
        Bytes bytes;
        // The fields being read when the error occurs, innermost first; empty if it occurs
        // directly at the top level.
        std::vector<FieldName> fields;
    };
    // An error in a key names only the enclosing fields, so wire type 6 on field 3 gives just the
    // clip; one in a declared field's value names that field first. In the UTF-8 case 0xC3 needs a
    // continuation byte, and 0x28 isn't one. The packed float run holds one whole float and two
    // bytes left over. In the packed varint run 0x05 is complete, but 0x80 announces a further
    // byte beyond the run's end.
    const Case cases[] = {
        {"field number 0", clip_header(Pb{}.varint(0, 1)), in_header},
        {"key above 2^32-1", Pb{}.raw_varint(1ull << 32), {}},
        {"wire type 6", Pb{}.msg(1, Pb{}.key(3, 6)), in_clip},
        {"wire type 7", Pb{}.msg(1, Pb{}.key(20, 7)), in_clip},
        {"11-byte varint", Pb{}.msg(3, Pb{}.msg(1, Pb{}.key(2, 0).bytes(eleven_bytes))),
         {{"FrameMetaHeader", "frame_timestamp"}, {"FrameMeta", "frame_meta_header"}, {"ProductMeta", "frame_meta"}}},
        {"truncated varint", Pb{}.msg(1, Pb{}.msg(1, Pb{}.key(9, 0).bytes({0x80}))),
         {{"ClipMetaHeader", "clip_timestamp"}, {"ClipMeta", "clip_meta_header"}, {"ProductMeta", "clip_meta"}}},
        {"string length past its message", clip_header(Pb{}.key(10, 2).raw_varint(50).bytes({'D', 'J', 'I'})), at_name},
        {"sub-message length past the sample", Pb{}.key(1, 2).raw_varint(9).bytes({1, 2}), {{"ProductMeta", "clip_meta"}}},
        {"undeclared length past its message", Pb{}.msg(2, Pb{}.key(2, 2).raw_varint(9)), {{"ProductMeta", "stream_meta"}}},
        {"truncated float", Pb{}.msg(1, Pb{}.msg(8, Pb{}.key(1, 5).bytes({0, 0}))),
         {{"DigitalFocalLength", "focal_length"}, {"ClipMeta", "digital_focal_length"}, {"ProductMeta", "clip_meta"}}},
        {"stray end-group", Pb{}.key(12, 4), {}},
        {"stray end-group in a sub-message", Pb{}.msg(2, Pb{}.key(5, 4)), {{"ProductMeta", "stream_meta"}}},
        {"end-group of another field", Pb{}.key(12, 3).key(13, 4), {}},
        {"group without end", Pb{}.key(12, 3).varint(1, 1), {}},
        {"101 nested groups", nested_groups(20, 101), {}},
        {"100 nested groups inside a sub-message", Pb{}.msg(1, nested_groups(20, 100)), in_clip},
        {"bad UTF-8", Pb{}.msg(2, Pb{}.msg(1, Pb{}.str(3, "\xc3\x28"))),
         {{"StreamMetaHeader", "stream_name"}, {"StreamMeta", "stream_meta_header"}, {"ProductMeta", "stream_meta"}}},
        {"packed float run of 6 bytes", Pb{}.msg(1, Pb{}.msg(3, Pb{}.len(1, {0, 0, 0x80, 0x3f, 0, 0}))),
         {{"LensDistortionCoefficients", "coeffients"}, {"ClipMeta", "distortion_coefficients"}, {"ProductMeta", "clip_meta"}}},
        {"packed varint crossing its end", Pb{}.msg(3, Pb{}.msg(2, Pb{}.msg(4, Pb{}.len(1, {0x05, 0x80})))),
         {{"ExposureTime", "exposure_time"}, {"FrameMetaOfCamera", "exposure_time"}, {"FrameMeta", "camera_frame_meta"},
          {"ProductMeta", "frame_meta"}}},
    };
    for (const Case& c : cases) {
        auto m = decode_product_meta(c.bytes);
        // Stops the test at a case that decodes, because error() is only meaningful on a failed
        // result.
        ASSERT_FALSE(m) << c.name;
        EXPECT_EQ(m.error().fields, c.fields) << c.name << ": " << m.error().message();
        EXPECT_FALSE(m.error().description.empty()) << c.name;
    }
    // The depth limits hold exactly at their bounds.
    EXPECT_TRUE(decode_product_meta(nested_groups(20, 100)));
    EXPECT_TRUE(decode_product_meta(Pb{}.msg(1, nested_groups(20, 99))));
}

TEST(DjiMessages, ClipMetaJson) {
    // Absent parts are written as null and not left out, so the nine keys are there even for an
    // empty clip.
    EXPECT_EQ(format_json_tag(clip_meta_to_json(ClipMeta{})),
              R"({"clip_meta_header":null,"clip_streams_meta":null,"distortion_coefficients":null,)"
              R"("sensor_readout_time":null,"sensor_read_direction":null,"digital_focal_length":null,)"
              R"("eis_status":null,"imu_sampling_rate":null,"sensor_fps":null})");

    ClipMeta m;
    // The timestamp is 2^64 - 1, which a double can't hold exactly, so it must be written as an
    // integer. The quotes in the product name check the escaping.
    m.clip_meta_header = ClipMetaHeader{"p", "l", "v", "sn", "fw", -1, 2, 18446744073709551615ull, "DJI \"Mini\""};
    // A part that is present but empty gives an empty list, unlike the null of an absent part.
    m.distortion_coefficients.emplace();
    // JSON has no NaN, so the number is written as null inside a part that is itself present.
    m.digital_focal_length = DigitalFocalLength{std::numeric_limits<float>::quiet_NaN()};
    m.sensor_fps = SensorFrameRate{0.1f};
    m.sensor_read_direction = SensorReadDirection{-3};
    const std::string text = format_json_tag(clip_meta_to_json(m));
    EXPECT_NE(text.find(R"("clip_meta_header":{"proto_file_name":"p","library_proto_version":"l","product_proto_version":"v",)"
                        R"("product_sn":"sn","product_firmware_version":"fw","meta_encryption_type":-1,)"
                        R"("meta_compression_type":2,"clip_timestamp":18446744073709551615,"product_name":"DJI \"Mini\""})"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("distortion_coefficients":{"coeffients":[]})"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("sensor_read_direction":{"direction":-3})"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("digital_focal_length":{"focal_length":null})"), std::string::npos) << text;
    // The float 0.1 is widened to double before it is written, which brings out its rounding
    // error.
    EXPECT_NE(text.find(R"("sensor_fps":{"sensor_frame_rate":0.10000000149011612})"), std::string::npos) << text;
}

TEST(DjiLensProfile, Cases) {
    struct Case {
        std::uint32_t w, h, output_h;
    };
    // Narrow pictures get a 16:9 output height from their width: 4000 * 9 / 16 = 2250, and 1339
    // gives 753. At a ratio of 1.34 the height is already kept, at 1.339 it isn't. A height of 0
    // must come through as 0.
    for (const Case& c : {Case{4000, 3000, 2250}, Case{1440, 1080, 810}, Case{3840, 2160, 2160}, Case{1339, 1000, 753},
                          Case{1340, 1000, 1000}, Case{1920, 0, 0}}) {
        Json p = build_lens_profile_json(std::nullopt, std::nullopt, c.w, c.h, 1000.0, std::vector<float>{0.1f});
        EXPECT_EQ(p["output_dimension"]["h"], c.output_h) << c.w << "x" << c.h;
        EXPECT_EQ(p["output_dimension"]["w"], c.w);
        // Only the output size is changed; the calibration keeps the recorded height.
        EXPECT_EQ(p["calib_dimension"]["h"], c.h);
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The focal length of 1000 goes on the matrix diagonal and half the picture size, 960 and 540,
    // into the centre. The NaN coefficient becomes null but keeps its place, so those after it
    // don't move.
    Json p = build_lens_profile_json(std::string("Mini 4 Pro"), 12.5, 1920, 1080, 1000.0,
                                     std::vector<float>{0.5f, -0.25f, nan, 1, 2, 3, 4, 5});
    EXPECT_EQ(format_json_tag(p),
              R"({"calibrated_by":"DJI","camera_brand":"DJI","camera_model":"Mini 4 Pro",)"
              R"("calib_dimension":{"w":1920,"h":1080},"orig_dimension":{"w":1920,"h":1080},)"
              R"("output_dimension":{"w":1920,"h":1080},"frame_readout_time":12.5,"official":true,)"
              R"("fisheye_params":{"camera_matrix":[[1000.0,0.0,960.0],[0.0,1000.0,540.0],[0.0,0.0,1.0]],)"
              R"("distortion_coeffs":[0.5,-0.25,null,1.0,2.0,3.0,4.0,5.0]},)"
              R"("sync_settings":{"initial_offset":0,"initial_offset_inv":false,"search_size":0.5,"max_sync_points":5,)"
              R"("every_nth_frame":1,"time_per_syncpoint":0.6,"do_autosync":false},"calibrator_version":"---"})");
    // Without a product name the model is an empty string, while a missing readout time is null.
    Json none = build_lens_profile_json(std::nullopt, std::nullopt, 1920, 1080, 1.0, std::vector<float>{1});
    EXPECT_EQ(none["camera_model"], "");
    EXPECT_TRUE(none["frame_readout_time"].is_null());
}

}  // namespace
}  // namespace korvel::dji
