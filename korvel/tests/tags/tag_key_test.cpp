/*
 * Pins down the ordering, equality and text forms of tag groups and tag keys. The two order tests
 * fill a map in a scrambled order and compare its iteration with a hand-written list, so they test
 * the comparison through the containers that rely on it. The other tests look at single pairs of
 * values and at the names and numeric positions of the variants. A variant inserted in the middle
 * of either enumeration shows up here as a changed position.
 */
#include "korvel/tags/tag_map.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace korvel {
namespace {

// Position decides first, and payloads count only within one variant. Unknown groups compare as
// numbers, so 9 comes before 10, which a text comparison would reverse. Custom names compare by
// unsigned bytes: the empty name first, a prefix before its longer form, "Angle" before "angle",
// and the byte 0xC3 after all ASCII.
TEST(TagOrder, GroupsIterateByPositionThenPayload) {
    // Inserted in scrambled order; a map must give them back in this order.
    const std::vector<TagGroup> expected = {
        TagGroup::Default,        TagGroup::Gyroscope,           TagGroup::Accelerometer,
        TagGroup::CameraOrientation, TagGroup::ImageOrientation, TagGroup::Cooke,
        TagGroup::unknown_group(9), TagGroup::unknown_group(10), TagGroup::unknown_group(0xFFFFFFFF),
        TagGroup::custom(""),     TagGroup::custom("Angle"),     TagGroup::custom("AngleX"),
        TagGroup::custom("angle"), TagGroup::custom("\xc3\xa9"), TagGroup::Any,
    };
    GroupedTagMap map;
    // A permutation of 0 to 14; an index left out or repeated would make the map differ from the
    // list.
    for (std::size_t i : {14u, 5u, 0u, 12u, 7u, 1u, 13u, 9u, 3u, 11u, 2u, 8u, 4u, 10u, 6u}) {
        // Every entry has the same key, so only the group can tell them apart.
        insert_tag(map, {expected[i], TagKey::Data, std::nullopt, "d", TagValue::decoded(format_debug<double>, 1.0)});
    }
    std::vector<TagGroup> got;
    for (const auto& [g, _] : map) got.push_back(g);
    EXPECT_EQ(got, expected);
}

TEST(TagOrder, KeysIterateByPositionThenPayload) {
    const std::vector<TagKey> expected = {
        TagKey::Metadata,       TagKey::FrameRate,        TagKey::OrientationOut,
        TagKey::unknown(2),     TagKey::unknown(10),      TagKey::unknown(0x4D494E46),
        TagKey::file("a"),      TagKey::custom("DeviceID"), TagKey::custom("DeviceIDs"),
        TagKey::custom("device"), TagKey::Any,
    };
    TagMap map;
    // Again each index of the list once, here 0 to 10.
    for (std::size_t i : {10u, 3u, 7u, 0u, 9u, 5u, 1u, 8u, 2u, 6u, 4u}) {
        map.emplace(expected[i], TagDescription{TagGroup::Default, expected[i], {}, "", TagValue::unknown({})});
    }
    std::vector<TagKey> got;
    for (const auto& [k, _] : map) got.push_back(k);
    EXPECT_EQ(got, expected);
}

TEST(TagOrder, EqualityNeedsVariantAndPayload) {
    EXPECT_EQ(TagGroup::custom("x"), TagGroup::custom("x"));
    EXPECT_NE(TagGroup::custom("x"), TagGroup::custom("X"));
    EXPECT_NE(TagGroup::unknown_group(1), TagGroup::unknown_group(2));
    EXPECT_EQ(TagGroup(TagGroup::Lens), TagGroup::Lens);
    EXPECT_NE(TagKey::file("a"), TagKey::custom("a"));
    // The variant outranks the text: File stands before Custom although "zzz" sorts after "a".
    EXPECT_LT(TagKey::file("zzz"), TagKey::custom("a"));
}

TEST(TagOrder, DebugTexts) {
    EXPECT_EQ(TagGroup(TagGroup::GPS).debug_text(), "GPS");
    EXPECT_EQ(TagGroup(TagGroup::LensOSS).debug_text(), "LensOSS");
    EXPECT_EQ(TagGroup::unknown_group(7).debug_text(), "UnknownGroup(7)");
    // A quote inside the payload is escaped in the debug text.
    EXPECT_EQ(TagGroup::custom("An\"gle").debug_text(), "Custom(\"An\\\"gle\")");
    EXPECT_EQ(TagKey(TagKey::LensZoom35mm).debug_text(), "LensZoom35mm");
    EXPECT_EQ(TagKey(TagKey::Any).debug_text(), "Any");
    // The payload is printed in decimal, whatever base the source used.
    EXPECT_EQ(TagKey::unknown(0x4D494E46).debug_text(), "Unknown(1296649798)");
    EXPECT_EQ(TagKey::file("f.json").debug_text(), "File(\"f.json\")");
    EXPECT_EQ(fmt::format("{}", TagKey::custom("DeviceID")), "Custom(\"DeviceID\")");
    // Every variant has its own name, in position order.
    EXPECT_EQ(TagKey::variant_name(TagKey::NDFilterSetting), "NDFilterSetting");
    EXPECT_EQ(TagKey::variant_name(TagKey::TimestampUs), "TimestampUs");
    // Payload variants sit near the end: Unknown at 64 and Any at 67 leave 65 and 66 for File and
    // Custom.
    EXPECT_EQ(static_cast<int>(TagKey::Unknown), 64);
    EXPECT_EQ(static_cast<int>(TagKey::Any), 67);
    EXPECT_EQ(static_cast<int>(TagGroup::Any), 20);
    EXPECT_EQ(TagGroup::variant_name(TagGroup::ImageOrientation), "ImageOrientation");
}

}  // namespace
}  // namespace korvel
