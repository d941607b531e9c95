// The GPMF walk: item shapes, groups, padding, fixed-point and date values, overruns and nesting,
// on items built here and on two real camera payloads.

#include "fixtures.hpp"
#include "korvel/filesystem/filesystem.hpp"
#include "korvel/gopro/klv.hpp"
#include "korvel/mp4/mp4.hpp"
#include "vantorix/platform/log.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace korvel;
using namespace gpmf_fixture;

namespace {

using mp4::fourcc;

// Returns null if either the group or the key is absent. The pointer leads into the map, so it
// must not be used after the map is gone.
const TagDescription* find_tag(const GroupedTagMap& map, const TagGroup& g, const TagKey& k) {
    auto git = map.find(g);
    if (git == map.end()) return nullptr;
    auto kit = git->second.find(k);
    return kit == git->second.end() ? nullptr : &kit->second;
}

// A failed walk is recorded as a test failure and replaced by an empty map, so the caller carries
// on without reading a result that is not there.
GroupedTagMap walk_ok(const Bytes& b, bool flat = false) {
    auto r = gopro::parse_gpmf(b, TagGroup::Default, flat);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().debug_text());
    return r ? std::move(*r) : GroupedTagMap{};
}

}  // namespace

// One leaf item in a stream: the value type it gets and its text.
struct ShapeCase {
    const char* name;
    Bytes item;
    std::string_view type_name;
    std::string formatted;
};

class KlvShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(KlvShape, ValueTypeAndText) {
    const ShapeCase& c = GetParam();
    const auto map = walk_ok(c.item);
    // With exactly one group and one tag, begin() reaches the item whatever group and key it was
    // filed under.
    ASSERT_EQ(map.size(), 1u);
    ASSERT_EQ(map.begin()->second.size(), 1u);
    const TagDescription& tag = map.begin()->second.begin()->second;
    EXPECT_EQ(tag.value.type_name(), c.type_name);
    // Formatting comes before the failure check on purpose: values are decoded on first read, so
    // parse_failed() says nothing useful until then.
    EXPECT_EQ(tag.value.formatted_value(), c.formatted);
    EXPECT_FALSE(tag.value.parse_failed());
}

// Fixed-point values divide by 2 to the power of half their bits: q 0x00018000 is 98304 / 65536 =
// 1.5, and 0xFFFF8000 is -32768 / 65536 = -0.5. The key matters as well as the type: four shorts
// become a quaternion under CORI but a time and vector under GRAV. A single text is read as
// Latin-1, so 0xB5 becomes C2 B5. Month 13 gives value 0, shown as 1970, without a failure. An
// unknown type keeps the whole item, eight header bytes plus two of payload.
INSTANTIATE_TEST_SUITE_P(
    Shapes, KlvShape,
    ::testing::Values(
        ShapeCase{"q_fixed", klv("TEST", 'q', 4, 1, {0x00, 0x01, 0x80, 0x00}), "f32", "1.5"},
        ShapeCase{"Q_fixed", klv("TEST", 'Q', 8, 1, {0, 0, 0, 1, 0x80, 0, 0, 0}), "f64", "1.5"},
        ShapeCase{"q_negative", klv("TEST", 'q', 4, 1, {0xFF, 0xFF, 0x80, 0x00}), "f32", "-0.5"},
        ShapeCase{"cori_quaternions", klv("CORI", 's', 8, 2, be16s({1, 2, 3, 4, 5, 6, 7, 8})), "Vec_Quaternioni16",
                  "[Quaternion { w: 1, x: 2, y: 3, z: 4 }, Quaternion { w: 5, x: 6, y: 7, z: 8 }]"},
        ShapeCase{"accl_vector3", klv("ACCL", 's', 6, 1, be16s({1, -2, 3})), "Vec_Vector3_i16",
                  "[Vector3 { x: 1, y: -2, z: 3 }]"},
        ShapeCase{"s8_timevector3", klv("GRAV", 's', 8, 1, be16s({1, 2, 3, 4})), "Vec_TimeVector3_i16",
                  "[TimeVector3 { t: 1, x: 2, y: 3, z: 4 }]"},
        ShapeCase{"matrix_one_list", klv("MTRX", 'f', 36, 1, f32s({1, 0, 0, 0, 1, 0, 0, 0, 1})), "Vec_Vec_f32",
                  "[[1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0]]"},
        ShapeCase{"f32_list", klv("TEST", 'f', 4, 3, f32s({0.25f, 2, -1})), "Vec_f32", "[0.25, 2.0, -1.0]"},
        ShapeCase{"J_pairs", klv("TEST", 'J', 16, 1, Bytes{0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 9}),
                  "Vec_Vec_u64", "[[7, 9]]"},
        ShapeCase{"u32_scalar", klv("TEST", 'L', 4, 1, be32s({4000000000u})), "u32", "4000000000"},
        ShapeCase{"text", klv("TEST", 'c', 1, 6, {'H', 'E', 'R', 'O', '5', 0}), "String", "HERO5"},
        ShapeCase{"latin1_text", klv("TEST", 'c', 1, 2, {'m', 0xB5}), "String", "m\xC2\xB5"},
        ShapeCase{"text_list", klv("UNIT", 'c', 4, 2, {'d', 'e', 'g', 0, 'm', '/', 's', 0}), "Vec_String",
                  "[\"deg\", \"m/s\"]"},
        ShapeCase{"fourcc_text", klv("TYPE", 'F', 4, 2, {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}), "String", "ABCDEFGH"},
        ShapeCase{"uuid", klv("TEST", 'G', 16, 1, be32s({0xDEADBEEF, 1, 2, 0xABCDEF01})), "Uuid",
                  "{deadbeef-00000001-00000002-abcdef01}"},
        ShapeCase{"date", klv("GPSU", 'U', 16, 1, Bytes{'2', '3', '0', '1', '1', '5', '1', '2', '3', '4', '5', '6', '.', '7', '8', '9'}),
                  "u64", "2023-01-15 12:34:56.789"},
        ShapeCase{"date_invalid_month", klv("GPSU", 'U', 16, 1, Bytes{'2', '3', '1', '3', '1', '5', '1', '2', '3', '4', '5', '6', '.', '0', '0', '0'}),
                  "u64", "1970-01-01 00:00:00"},
        ShapeCase{"unknown_type", klv("TEST", '?', 2, 1, {0xAB, 0xCD}), "Unknown", "10 bytes: 54 45 53 54 3f 02 00 01 ab cd "},
        // A struct wider than its values is read with the struct stride (6-byte structs of one u32).
        ShapeCase{"struct_stride", klv("TEST", 'L', 6, 2, Bytes{0, 0, 0, 1, 0xEE, 0xEE, 0, 0, 0, 2, 0xEE, 0xEE}), "Vec_u32",
                  "[1, 2]"},
        // The magnetometer keeps three axes, skipping a fourth value in wider structs.
        ShapeCase{"magn_vector3", klv("MAGN", 's', 8, 2, be16s({-446, -119, 229, 6841, -445, -116, 230, 6845})),
                  "Vec_Vector3_i16", "[Vector3 { x: -446, y: -119, z: 229 }, Vector3 { x: -445, y: -116, z: 230 }]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KlvValue, DateMillisecondsSinceEpoch) {
    const auto map = walk_ok(klv("GPSU", 'U', 16, 1, Bytes{'2', '3', '0', '1', '1', '5', '1', '2', '3', '4', '5', '6', '.', '7', '8', '9'}));
    // GPSU has no named key here, so it is looked up by its four-character code.
    const auto* v = tag_value_as<std::uint64_t>(map, TagGroup::Default, TagKey::unknown(fourcc("GPSU")));
    ASSERT_NE(v, nullptr);
    // The text reads as year, month, day, hour, minute, second and milliseconds in UTC: midnight
    // of 2023-01-15 is 1673740800 s, and 12:34:56.789 adds 45296.789 s.
    EXPECT_EQ(*v, 1673786096789u);
}

// Shows that the walk and the decode fail separately. For the walk, 2 structs of 2 bytes match the
// 4 payload bytes, so nothing overruns; the shortage appears only when quaternions are read.
TEST(KlvValue, ListShorterThanItsHeaderFailsOnFirstRead) {
    // The header claims 2 quaternions (16 bytes) in 2-byte structs: the walk succeeds, the decode fails.
    const auto map = walk_ok(klv("CORI", 's', 2, 2, be16s({1, 2})));
    vantorix::log::CaptureSink sink;
    const auto* tag = find_tag(map, TagGroup::Default, TagKey::Data);
    ASSERT_NE(tag, nullptr);
    const auto* v = tag->value.get_as<Vec_Quaternioni16>();
    // A failed decode still gives a valid pointer, to an empty list. Only parse_failed() tells it
    // from a list that really is empty.
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(v->empty());
    EXPECT_TRUE(tag->value.parse_failed());
    // The sink is created after the walk, so this single error comes from the decode.
    EXPECT_EQ(sink.filter(vantorix::log::Level::Error, "korvel::tags_impl").size(), 1u);
}

// The last item of a stream names the group for all of its items. The name before ACCL therefore
// lands under Accelerometer and the scale before GYRO under Gyroscope, while an unrecognised last
// key such as ABCD makes a custom group.
TEST(KlvWalk, StreamGroupsFromLastItem) {
    const Bytes data = cat(nest("STRM", cat(text_item("STNM", "Accelerometer"), klv("ACCL", 's', 6, 1, be16s({1, 2, 3})))),
                           nest("STRM", cat(klv("SCAL", 's', 2, 1, be16s({5})), klv("GYRO", 's', 6, 1, be16s({4, 5, 6})))),
                           nest("STRM", klv("ABCD", 'L', 4, 1, be32s({1}))));
    const auto map = walk_ok(data);
    EXPECT_NE(find_tag(map, TagGroup::Accelerometer, TagKey::Data), nullptr);
    EXPECT_NE(find_tag(map, TagGroup::Accelerometer, TagKey::Name), nullptr);
    EXPECT_NE(find_tag(map, TagGroup::Gyroscope, TagKey::Scale), nullptr);
    EXPECT_NE(find_tag(map, TagGroup::custom("ABCD"), TagKey::unknown(fourcc("ABCD"))), nullptr);

    // In flat mode the streams get no groups of their own, and all items land in the group passed
    // to the parser.
    const auto flat = walk_ok(data, true);
    ASSERT_EQ(flat.size(), 1u);
    EXPECT_EQ(flat.begin()->first, TagGroup(TagGroup::Default));
}

// Both items map to the same group and key, so the second replaces the first and the tag reads 7,
// 8, 9. Outside a stream, an item stays in the group passed in, even when its key is GYRO.
TEST(KlvWalk, LeafFieldsAndLaterDuplicateWins) {
    const auto map = walk_ok(cat(klv("GYRO", 's', 6, 1, be16s({1, 2, 3})), klv("GYRO", 's', 6, 1, be16s({7, 8, 9}))));
    const auto* tag = find_tag(map, TagGroup::Default, TagKey::Data);
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->native_id, fourcc("GYRO"));
    EXPECT_EQ(tag->description, "GYRO");
    EXPECT_EQ(tag->value.formatted_value(), "[Vector3 { x: 7, y: 8, z: 9 }]");
}

TEST(KlvWalk, MagnetometerDataIsTheDataKey) {
    const auto map = walk_ok(nest("STRM", klv("MAGN", 's', 6, 1, be16s({1, 2, 3}))));
    const auto* v = tag_value_as<Vec_Vector3_i16>(map, TagGroup::Magnetometer, TagKey::Data);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->size(), 1u);
}

TEST(KlvWalk, EmptyItemsAndPaddingAreSkipped) {
    // repeat 0 and struct size 0 give no tag and take 8 bytes; a 5-byte payload takes 3 padding bytes.
    Bytes data = cat(klv("ZERO", 'L', 4, 0, {}), klv("ZER2", 'L', 0, 5, {}), klv("FIVE", 'B', 1, 5, {1, 2, 3, 4, 5}),
                     klv("NEXT", 'B', 1, 1, {9}));
    // An item is an 8-byte header plus its padded payload: 8 + 5 + 3 = 16 for FIVE and 8 + 1 + 3 =
    // 12 for NEXT. The two empty items are headers alone.
    EXPECT_EQ(data.size(), 8u + 8u + 16u + 12u);
    const auto map = walk_ok(data);
    const TagMap& tags = map.at(TagGroup::Default);
    // Only FIVE and NEXT remain. Finding NEXT proves that the walk stepped over the empty items
    // and the padding exactly; a wrong step would have lost its header.
    EXPECT_EQ(tags.size(), 2u);
    EXPECT_NE(tags.find(TagKey::unknown(fourcc("NEXT"))), tags.end());
    // Trailing bytes fewer than a header are ignored.
    data.insert(data.end(), {1, 2, 3, 4, 5, 6, 7});
    EXPECT_EQ(walk_ok(data).at(TagGroup::Default).size(), 2u);
    // Input shorter than one header is a successful walk with no tags, unlike a container with a
    // payload that short, which fails.
    EXPECT_TRUE(walk_ok(Bytes{1, 2, 3}).empty());
}

struct FailCase {
    const char* name;
    Bytes data;
    // Whether the failure also writes an error to the log. Overruns do; a container that is too
    // short or too deep fails without one.
    bool logs_invalid_tag;
};

class KlvFailure : public ::testing::TestWithParam<FailCase> {};

// One bad item discards the whole result, and an overrun is logged once even if it lies several
// containers deep.
TEST_P(KlvFailure, FailsTheWholeWalk) {
    vantorix::log::CaptureSink sink;
    auto r = gopro::parse_gpmf(GetParam().data, TagGroup::Default, false);
    EXPECT_FALSE(r.has_value());
    const auto errors = sink.filter(vantorix::log::Level::Error, "korvel::gopro::klv");
    EXPECT_EQ(errors.size(), GetParam().logs_invalid_tag ? 1u : 0u);
}

// The announced payload is struct size times repeat: 1 × 100 bytes against 40 in the first case,
// and 6 × 9 = 54 against 4 in the nested one.
INSTANTIATE_TEST_SUITE_P(
    Overruns, KlvFailure,
    ::testing::Values(
        // A header announcing 100 payload bytes with 40 remaining.
        FailCase{"payload_overrun", cat(Bytes{'T', 'E', 'S', 'T', 'B', 1, 0, 100}, Bytes(40, 0)), true},
        // A container whose payload is shorter than one header.
        FailCase{"short_container", Bytes{'S', 'T', 'R', 'M', 0, 1, 0, 4, 1, 2, 3, 4}, false},
        // The overrun sits inside a nested stream.
        FailCase{"nested_overrun", nest("DEVC", nest("STRM", Bytes{'A', 'C', 'C', 'L', 's', 6, 0, 9, 0, 0, 0, 0})), true},
        // Containers nested beyond the depth limit.
        FailCase{"too_deep",
                 [] {
                     Bytes b = klv("LEAF", 'B', 1, 1, {1});
                     // The loop wraps the leaf in kMaxGpmfDepth + 2 containers, two more than the
                     // deepest nesting that NestingWithinTheLimitIsRead accepts.
                     for (int i = 0; i < gopro::kMaxGpmfDepth + 2; ++i) b = nest("STRM", b);
                     return b;
                 }(),
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KlvWalk, OverrunLogText) {
    vantorix::log::CaptureSink sink;
    ASSERT_FALSE(gopro::parse_gpmf(cat(Bytes{'T', 'E', 'S', 'T', 'B', 1, 0, 100}, Bytes(40, 0)), TagGroup::Default, false));
    // In the message, len is struct size times repeat, and Available counts the bytes after the
    // item's header.
    EXPECT_TRUE(sink.contains("Invalid tag: TEST, len: 100, Available: 40"));
}

TEST(KlvWalk, NestingWithinTheLimitIsRead) {
    Bytes b = nest("STRM", klv("GYRO", 's', 6, 1, be16s({1, 2, 3})));
    // One stream exists already, so this makes kMaxGpmfDepth containers in total. The group still
    // comes from the innermost stream.
    for (int i = 0; i < gopro::kMaxGpmfDepth - 1; ++i) b = nest("STRM", b);
    EXPECT_NE(find_tag(walk_ok(b), TagGroup::Gyroscope, TagKey::Data), nullptr);
}

// Real payloads of two camera generations parse whole, and every stream's data decodes with the
// count its TSMP/repeat header announces.
class RealPayload : public ::testing::TestWithParam<const char*> {};

TEST_P(RealPayload, ParsesAsKlvStream) {
    auto bytes = filesystem::read_whole_file(std::string(VANTORIX_TEST_DATA_DIR) + "/gopro/" + GetParam());
    ASSERT_TRUE(bytes.has_value());
    // Guards the subspan(8) further down, which is undefined on a shorter buffer.
    ASSERT_GE(bytes->size(), 8u);
    // Created before the walk, so the final check covers errors from both the walk and the
    // decoding.
    vantorix::log::CaptureSink sink;
    auto map = gopro::parse_gpmf(std::span<const std::uint8_t>(*bytes).subspan(8), TagGroup::Default, false);
    ASSERT_TRUE(map.has_value()) << map.error().debug_text();
    for (TagGroup g : {TagGroup(TagGroup::Accelerometer), TagGroup(TagGroup::Gyroscope)}) {
        // HERO6 stores 16-bit integers, the Fusion 32-bit floats.
        const auto* ints = tag_value_as<Vec_Vector3_i16>(*map, g, TagKey::Data);
        const auto* floats = tag_value_as<Vec_Vector3_f32>(*map, g, TagKey::Data);
        ASSERT_TRUE(ints || floats) << g.debug_text();
        EXPECT_FALSE(ints ? ints->empty() : floats->empty());
        ASSERT_NE(tag_value_as<std::int16_t>(*map, g, TagKey::Scale), nullptr);
    }
    // Decoding every value of the payload logs no failure.
    for (const auto& [group, tags] : *map)
        for (const auto& [key, tag] : tags) (void)tag.value.formatted_value();
    EXPECT_TRUE(sink.filter(vantorix::log::Level::Error).empty());
}

INSTANTIATE_TEST_SUITE_P(Cameras, RealPayload, ::testing::Values("hero6.raw", "Fusion.raw"));

TEST(RealPayloadValues, Hero6DeviceNameAndCounts) {
    auto bytes = filesystem::read_whole_file(std::string(VANTORIX_TEST_DATA_DIR) + "/gopro/hero6.raw");
    ASSERT_TRUE(bytes.has_value());
    auto map = gopro::parse_gpmf(std::span<const std::uint8_t>(*bytes).subspan(8), TagGroup::Default, false);
    ASSERT_TRUE(map.has_value());
    // The sample's own DEVC header is skipped, so the device name is a leaf of the top level.
    const auto* name = tag_value_as<std::string>(*map, TagGroup::Default, TagKey::Name);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(*name, "Hero6 Black");
    // The item header's repeat equals the stream's sample count.
    const auto* accl = tag_value_as<Vec_Vector3_i16>(*map, TagGroup::Accelerometer, TagKey::Data);
    ASSERT_NE(accl, nullptr);
    EXPECT_EQ(accl->size(), 204u);
    const auto* unit = tag_value_as<std::string>(*map, TagGroup::Accelerometer, TagKey::Unit);
    ASSERT_NE(unit, nullptr);
    // The unit is returned as UTF-8, where the superscript two takes the two bytes C2 B2.
    EXPECT_EQ(*unit, "m/s\xC2\xB2");
}

// Dates: a calendar check gives the epoch, a field that is not a number fails the decode.
TEST(KlvValue, DateEdges) {
    struct Case {
        const char* text;
        std::uint64_t value;
        bool fails;
    };
    // A well-formed date that does not exist gives 0 and no failure, while a field that is not a
    // number gives 0 and sets the failure flag. In the '+' case "+9" is read as 9 seconds:
    // 23:59:00 is 1704067140 s, so the result is 1704067149001 ms.
    const Case cases[] = {{"240229000000.000", 1709164800000u, false},  // a leap day
                          {"230229000000.000", 0, false},              // no such day
                          {"231231235959.999", 1704067199999u, false},
                          {"2312312359+9.001", 1704067149001u, false},  // '+' before a field is accepted
                          {"23123123595x.000", 0, true}};
    for (const Case& c : cases) {
        // Copies exactly the 16 characters of the item's single struct and leaves out the
        // terminating zero.
        Bytes payload(c.text, c.text + 16);
        const auto map = walk_ok(klv("GPSU", 'U', 16, 1, payload));
        const TagDescription* tag = find_tag(map, TagGroup::Default, TagKey::unknown(fourcc("GPSU")));
        ASSERT_NE(tag, nullptr);
        vantorix::log::CaptureSink sink;
        // Has to come before the parse_failed() check, because this read is what decodes the
        // value.
        EXPECT_EQ(*tag->value.get_as<std::uint64_t>(), c.value) << c.text;
        EXPECT_EQ(tag->value.parse_failed(), c.fails) << c.text;
    }
}

// 0xC3 opens a two-byte UTF-8 sequence and 0x28 cannot continue it. One bad piece empties the
// whole list, so the valid "ok" is lost too. A single text is treated differently: it falls under
// the Latin-1 reading that the latin1_text case shows.
TEST(KlvValue, StringListPieceMustBeUtf8) {
    const auto map = walk_ok(klv("UNIT", 'c', 2, 2, {'o', 'k', 0xC3, 0x28}));
    const TagDescription* tag = find_tag(map, TagGroup::Default, TagKey::Unit);
    ASSERT_NE(tag, nullptr);
    vantorix::log::CaptureSink sink;
    EXPECT_TRUE(tag->value.get_as<Vec_String>()->empty());
    EXPECT_TRUE(tag->value.parse_failed());
}
