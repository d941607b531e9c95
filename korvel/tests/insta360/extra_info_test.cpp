/*
 * Checks how a protobuf ExtraMetadata message is decoded into a struct and how that struct is
 * written as JSON. Wire bytes put together with Pb go through decode(), which gives either the
 * filled struct or an error that lists the fields it happened in. The JSON tests start from
 * structs set by hand, so they don't depend on the decoder. With oracle tests compiled in, both
 * steps run in a row and same() compares the result with what protobufjs read from the same bytes.
 */
#include "korvel/insta360/extra_info.hpp"

#include "../dji/pb_writer.hpp"
#include "../support/protobufjs.hpp"
#include "vantorix/testing/oracle.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace korvel::insta360 {
namespace {

using dji::testing::Bytes;
using dji::testing::Pb;
using protobuf::FieldName;

// Turns the decoder's out-parameter into a Result. The struct starts from its defaults on each
// call, so absent fields keep them, and a partly filled one is dropped on error.
protobuf::Result<ExtraMetadata> decode(const Bytes& bytes) {
    ExtraMetadata m;
    auto r = decode_extra_metadata(bytes, m);
    if (!r) return std::unexpected(std::move(r.error()));
    return m;
}

TEST(ExtraMetadata, DecodesScalarsListsAndMergedSubMessages) {
    Pb p;
    // total_time keeps the low 32 bits, so 2^32 + 7 becomes 7; creation_time keeps all 64.
    p.varint(10, (1ull << 32) + 7).varint(7, ~0ull);
    // A packed run followed by a single varint of the same field: both append, giving 0, 1, 2.
    p.len(35, Pb{}.raw_varint(0).raw_varint(1).d).varint(35, 2);
    // The second occurrence merges into the first. If it replaced it, x would be lost.
    p.msg(19, Pb{}.varint(1, 10)).msg(19, Pb{}.varint(2, 20));
    p.varint(47, 20).varint(52, 2);
    // Wire type 1 is eight little-endian bytes, here 0x3FF8000000000000, which is 1.5.
    p.key(25, 1).bytes({0, 0, 0, 0, 0, 0, 0xf8, 0x3f});
    p.varint(70, 1).key(80, 1).bytes({1, 2, 3, 4, 5, 6, 7, 8}).str(99, "x").f32(100, 1.0f);  // undeclared
    // The skip has to run to the matching end key. Otherwise the varint inside would be taken for
    // the message's own field 1, which is a string.
    p.key(90, 3).varint(1, 1).key(90, 4);                                                  // a group
    // Comes after the undeclared fields, so reading it shows that the skips ended at the right
    // byte.
    p.msg(65, Pb{}.varint(1, 16).varint(3, 9));
    auto m = decode(p);
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(m->total_time, 7u);
    EXPECT_EQ(m->creation_time, ~0ull);
    EXPECT_EQ(m->gps_sources, (std::vector<std::int32_t>{0, 1, 2}));
    ASSERT_TRUE(m->dimension);
    EXPECT_EQ(m->dimension->x, 10);
    EXPECT_EQ(m->dimension->y, 20);
    EXPECT_EQ(m->fov_type, 20);
    EXPECT_EQ(m->media_data_rotate_angel, 2);
    EXPECT_EQ(m->rolling_shutter_time, 1.5);
    EXPECT_EQ(m->gyro_cfg_info->acc_range, 16u);
}

TEST(ExtraMetadata, WireErrorsFailWithTheirFields) {
    struct Case {
        const char* name;
        Bytes bytes;
        // The path of the error, innermost field first. It is empty when the key itself is bad, as
        // no field is known then.
        std::vector<FieldName> fields;
    };
    // Each case breaks one wire rule: 6 bytes are no whole number of 4-byte floats, 0xff occurs in
    // no UTF-8 text, 0x80 announces another varint byte that isn't there, and wire type 7 doesn't
    // exist.
    const Case cases[] = {
        {"field number 0", Pb{}.varint(0, 1), {}},
        {"hdr_state as length-delimited", Pb{}.str(15, "x"), {{"ExtraMetadata", "hdr_state"}}},
        {"rolling_shutter_time as varint", Pb{}.varint(25, 1), {{"ExtraMetadata", "rolling_shutter_time"}}},
        {"photo_rot packed run of 6 bytes", Pb{}.len(60, {0, 0, 0, 0, 0, 0}), {{"ExtraMetadata", "photo_rot"}}},
        {"bad UTF-8", Pb{}.str(2, "\xff"), {{"ExtraMetadata", "camera_type"}}},
        {"gyro_range truncated", Pb{}.msg(65, Pb{}.key(2, 0).bytes({0x80})),
         {{"GyroConfigInfo", "gyro_range"}, {"ExtraMetadata", "gyro_cfg_info"}}},
        {"key error inside a sub-message", Pb{}.msg(13, Pb{}.key(3, 7)), {{"ExtraMetadata", "user_options"}}},
        {"double cut off", Pb{}.key(48, 1).bytes({0, 0, 0}), {{"ExtraMetadata", "distance"}}},
    };
    for (const Case& c : cases) {
        auto m = decode(c.bytes);
        ASSERT_FALSE(m) << c.name;
        EXPECT_EQ(m.error().fields, c.fields) << c.name << ": " << m.error().message();
    }
}

TEST(ExtraMetadata, JsonFormOfDefaultsAndEdgeValues) {
    const Json d = extra_metadata_to_json(ExtraMetadata{});
    // Unset fields are written too, and the first and last keys show that the order of insertion
    // is kept, not an alphabetical one.
    ASSERT_EQ(d.size(), 65u);
    EXPECT_EQ(d.begin().key(), "serial_number");
    EXPECT_EQ((--d.end()).key(), "gyro_cfg_info");
    EXPECT_EQ(d["hdr_state"], "NotHdr");
    EXPECT_EQ(d["trigger_source"], "Unknown");
    EXPECT_EQ(d["fov_type"], "FovTypeUnknown");
    EXPECT_EQ(d["gyro_type"], "InsdevImuType20948");
    EXPECT_EQ(d["media_data_rotate_angel"], "MediaDataRotateUnknown");
    EXPECT_EQ(d["expect_output_type"], "Default");
    EXPECT_EQ(d["audio_mode"], "AudioModeUnknown");
    EXPECT_EQ(d["gps"], "");
    // An absent sub-message is null, while an empty list is an empty array.
    EXPECT_TRUE(d["user_options"].is_null());
    EXPECT_EQ(d["gps_sources"], Json::array());
    EXPECT_EQ(d["photo_rot"], Json::array());
    EXPECT_EQ(d["frame_rate"], 0);

    ExtraMetadata m;
    m.gyro = {0x00, 0xAB, 0x10};
    // Numbers without a name differ by field: hdr_state 7 stays a number, fov_type 12 becomes
    // "Unknown12", and the 5 in gps_sources is left out of the list.
    m.hdr_state = 7;
    m.fov_type = 12;
    m.media_data_rotate_angel = 3;
    m.cam_posture = -1;
    m.gps_sources = {2, 5, 0};
    // JSON has no NaN or infinity, so both become null.
    m.photo_rot = {1.5f, std::numeric_limits<float>::quiet_NaN()};
    m.rolling_shutter_time = std::numeric_limits<double>::infinity();
    m.creation_time = std::numeric_limits<std::uint64_t>::max();
    // A present but empty sub-message gets its ten keys with defaults, instead of null.
    m.user_options.emplace();
    m.user_options->offset_convert_states = {3, 9};
    m.thumbnail_gyro_index = GyroIndex{-3, -4};
    const Json j = extra_metadata_to_json(m);
    EXPECT_EQ(j["gyro"], "00ab10");
    EXPECT_EQ(j["hdr_state"], 7);
    EXPECT_EQ(j["fov_type"], "Unknown12");
    EXPECT_EQ(j["media_data_rotate_angel"], "MediaDataRotateAngle180");
    EXPECT_EQ(j["cam_posture"], -1);
    EXPECT_EQ(j["gps_sources"], (Json{"Remote", "Gsv"}));
    EXPECT_EQ(write_json_compact(j["photo_rot"]), "[1.5,null]");
    EXPECT_TRUE(j["rolling_shutter_time"].is_null());
    EXPECT_EQ(write_json_compact(j["creation_time"]), "18446744073709551615");
    EXPECT_EQ(j["user_options"].size(), 10u);
    EXPECT_EQ(j["user_options"]["logo_type"], "UnknownLogoType");
    EXPECT_EQ(j["user_options"]["offset_convert_states"], (Json{"StitchOptimization"}));
    EXPECT_EQ(write_json_compact(j["thumbnail_gyro_index"]), R"({"index":-3,"timestamp":-4})");
}

#if VANTORIX_ORACLE_TESTS
// Equal as the JSON form, with 64-bit integers as protobufjs's decimal strings.
bool same(const Json& ours, const Json& theirs) {
    // Has to come first: a 64-bit integer here and a string there would otherwise compare unequal
    // at the end.
    if (theirs.is_string() && (ours.is_number_integer() || ours.is_number_unsigned())) return ours.dump() == theirs.get<std::string>();
    if (ours.is_object() && theirs.is_object()) {
        // Equal sizes plus each of our keys found in the other means equal key sets; key order
        // doesn't count.
        if (ours.size() != theirs.size()) return false;
        for (auto& [k, v] : ours.items())
            if (!theirs.contains(k) || !same(v, theirs[k])) return false;
        return true;
    }
    if (ours.is_array() && theirs.is_array()) {
        if (ours.size() != theirs.size()) return false;
        for (std::size_t i = 0; i < ours.size(); ++i)
            if (!same(ours[i], theirs[i])) return false;
        return true;
    }
    // Re-parsing gives both sides one JSON type, in which 1 equals 1.0. An array against an object
    // also lands here and is unequal.
    return nlohmann::json::parse(ours.dump()) == nlohmann::json::parse(theirs.dump());
}

TEST(ExtraMetadata, DecodesWhatProtobufjsReads) {
    VX_REQUIRE_ORACLE(korvel::testing::has_protobufjs(), "node with npm protobufjs (installed by scripts/test)");
    const auto messages =
        korvel::testing::protobufjs_messages("korvel/tests/insta360/protobuf_oracle.js", "korvel/tests/insta360/extra_metadata.proto");
    for (std::size_t i = 0; i < messages.size(); ++i) {
        auto ours = decode(messages[i].bytes);
        ASSERT_TRUE(ours) << ours.error().message();
        const Json mine = extra_metadata_to_json(*ours);
        const Json& theirs = messages[i].decoded;
        EXPECT_TRUE(same(mine, theirs)) << "message " << i << "\nours:   " << mine.dump() << "\ntheirs: " << theirs.dump();
    }
    // An empty list would pass the loop without a single comparison.
    EXPECT_EQ(messages.size(), 3u);
}
#endif

}  // namespace
}  // namespace korvel::insta360
