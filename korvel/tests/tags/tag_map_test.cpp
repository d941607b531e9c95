/*
 * Exercises the two-level map from group to key to tag description: insertion, typed lookup,
 * merging and debug text. Tags go in through insert_tag and come out as pointers from
 * tag_value_as, which are null when the group, the key or the type does not match. Values may be
 * stored raw and are parsed at the first matching lookup, so several tests count parse calls and
 * captured log records to show that this work happens once.
 */
#include "korvel/tags/tag_map.hpp"

#include <vantorix/platform/log.hpp>

#include <gtest/gtest.h>

namespace korvel {
namespace {

using vantorix::log::CaptureSink;
using vantorix::log::Level;

// Builds a tag that is decoded from the start, so lookups of it run no parse function. The
// description can be set to tell two tags with equal group and key apart.
TagDescription f64_tag(TagGroup g, TagKey k, double v, std::string desc = "value") {
    return {std::move(g), std::move(k), std::nullopt, std::move(desc), TagValue::decoded(format_debug<double>, v)};
}

// A raw f32 tag whose parse function counts its calls.
TagDescription counted_f32_tag(TagKey k, std::vector<std::uint8_t> bytes, int* calls) {
    // The lambda keeps the pointer, not the count, so the caller's counter has to outlive the tag
    // and every lookup made on it.
    auto parse = [calls](ByteCursor& c) -> IoResult<float> {
        ++*calls;
        // Needs four bytes; a shorter input makes the parse fail, which the failure test uses.
        return c.read_f32_be();
    };
    return {TagGroup::Imager, std::move(k), 0x8000u, "frame readout", TagValue::raw<float>(format_debug<float>, parse, std::move(bytes))};
}

// The second Gyroscope scale overwrites the first, while the Accelerometer scale stays although
// its key is the same, because keys are unique only within their group.
TEST(TagMap, InsertReplacesSameGroupAndKeyOnly) {
    GroupedTagMap map;
    insert_tag(map, f64_tag(TagGroup::Gyroscope, TagKey::Scale, 1.0, "first"));
    insert_tag(map, f64_tag(TagGroup::Gyroscope, TagKey::Scale, 2.0, "second"));
    insert_tag(map, f64_tag(TagGroup::Accelerometer, TagKey::Scale, 3.0));
    ASSERT_EQ(map.size(), 2u);
    ASSERT_EQ(map[TagGroup::Gyroscope].size(), 1u);
    EXPECT_EQ(map[TagGroup::Gyroscope].at(TagKey::Scale).description, "second");
    EXPECT_EQ(*tag_value_as<double>(map[TagGroup::Gyroscope], TagKey::Scale), 2.0);
    EXPECT_EQ(*tag_value_as<double>(map, TagGroup::Accelerometer, TagKey::Scale), 3.0);
    // An absent group gives null, just as an absent key does.
    EXPECT_EQ(tag_value_as<double>(map, TagGroup::Magnetometer, TagKey::Scale), nullptr);
    // The stored key and group match the description's own.
    for (const auto& [g, tags] : map)
        for (const auto& [k, d] : tags) {
            EXPECT_EQ(d.group, g);
            EXPECT_EQ(d.id, k);
        }
}

TEST(TagMap, LookupOfAbsentKeyOrOtherTypeLeavesValueUnparsed) {
    GroupedTagMap map;
    int calls = 0;
    // 0x41200000 as a big-endian f32 is 1.25 times 2 to the power 3, which is 10.0.
    insert_tag(map, counted_f32_tag(TagKey::FrameReadoutTime, {0x41, 0x20, 0, 0}, &calls));
    TagMap& imager = map[TagGroup::Imager];
    // The stored type is compared before any parsing: asking for a double neither converts the
    // float nor triggers its parse function.
    EXPECT_EQ(tag_value_as<double>(imager, TagKey::FrameReadoutTime), nullptr);
    EXPECT_EQ(tag_value_as<float>(imager, TagKey::FrameRate), nullptr);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(imager.at(TagKey::FrameReadoutTime).value.is_decoded());
    const float* v = tag_value_as<float>(imager, TagKey::FrameReadoutTime);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(*v, 10.0f);
    // Compares pointers, not numbers: the second lookup must hand out the object that the first
    // one stored.
    EXPECT_EQ(tag_value_as<float>(imager, TagKey::FrameReadoutTime), v);  // same cached object
    EXPECT_EQ(calls, 1);
}

TEST(TagMap, FailedDecodeGivesDefaultOnceWithOneRecord) {
    CaptureSink sink;
    GroupedTagMap map;
    int calls = 0;
    // Two bytes where the parse function needs four, so the read fails.
    insert_tag(map, counted_f32_tag(TagKey::FrameReadoutTime, {0x41, 0x20}, &calls));
    // Lookup through a const map still decodes and caches, so constness of the map does not mean
    // that the value's state stays fixed.
    const TagMap& imager = map.at(TagGroup::Imager);
    // Repeated lookups show that the failure itself is remembered: without that, the call count
    // and the number of log records would both reach three.
    for (int i = 0; i < 3; ++i) {
        const float* v = tag_value_as<float>(imager, TagKey::FrameReadoutTime);
        ASSERT_NE(v, nullptr);  // a default, not none
        EXPECT_EQ(*v, 0.0f);
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(sink.filter(Level::Error, "korvel::tags_impl").size(), 1u);
    EXPECT_TRUE(imager.at(TagKey::FrameReadoutTime).value.parse_failed());
}

TEST(TagMap, JsonLookup) {
    GroupedTagMap map;
    insert_tag(map, {TagGroup::Default, TagKey::Metadata, std::nullopt, "Extra metadata",
                     TagValue::decoded(format_json, Json{{"b", 1}, {"a", 2}})});
    const Json* j = tag_value_as_json(map.at(TagGroup::Default), TagKey::Metadata);
    ASSERT_NE(j, nullptr);
    // The object keeps insertion order, "b" before "a"; a JSON type that sorts its keys would give
    // a different text.
    EXPECT_EQ(map.at(TagGroup::Default).at(TagKey::Metadata).value.formatted_value(), "{\"b\":1,\"a\":2}");
    EXPECT_EQ(tag_value_as_json(map.at(TagGroup::Default), TagKey::Name), nullptr);
}

TEST(TagMap, MergeGroupByGroupNewerWins) {
    // The merge works per key inside a group. FocalLength exists on both sides and takes the newer
    // value, IrisFStop exists only in the older map and survives, and the custom group is added
    // whole. That leaves three groups: Lens, Exposure and Angle.
    GroupedTagMap older, newer;
    insert_tag(older, f64_tag(TagGroup::Lens, TagKey::FocalLength, 1.0, "old"));
    insert_tag(older, f64_tag(TagGroup::Lens, TagKey::IrisFStop, 2.8));
    insert_tag(older, f64_tag(TagGroup::Exposure, TagKey::ISOValue, 100));
    insert_tag(newer, f64_tag(TagGroup::Lens, TagKey::FocalLength, 5.0, "new"));
    insert_tag(newer, f64_tag(TagGroup::custom("Angle"), TagKey::Data, 7.0));
    merge_grouped_tag_maps(older, std::move(newer));
    ASSERT_EQ(older.size(), 3u);
    EXPECT_EQ(older.at(TagGroup::Lens).size(), 2u);
    EXPECT_EQ(older.at(TagGroup::Lens).at(TagKey::FocalLength).description, "new");
    EXPECT_EQ(*tag_value_as<double>(older, TagGroup::Lens, TagKey::IrisFStop), 2.8);
    EXPECT_EQ(*tag_value_as<double>(older, TagGroup::custom("Angle"), TagKey::Data), 7.0);
}

TEST(TagMap, DescriptionDebugText) {
    // The quotes in the description are there to check escaping, and the native id to check the
    // Some form; the reset below gives the None form.
    TagDescription d{TagGroup::Gyroscope, TagKey::Unit, 12u, "Gyroscope \"unit\"",
                     TagValue::decoded(format_string, std::string("rad/s"))};
    EXPECT_EQ(d.debug_text(),
              "TagDescription { group: Gyroscope, id: Unit, native_id: Some(12), description: \"Gyroscope \\\"unit\\\"\", "
              "value: TagValue(\n\tType: String\n\tValue: \"rad/s\"\n\tFormatted value: rad/s\n) }");
    d.native_id.reset();
    EXPECT_NE(d.debug_text().find("native_id: None,"), std::string::npos);
}

TEST(TagMap, SamplesWithoutTagsStayInTheList) {
    std::vector<SampleInfo> samples(3);
    // Only the middle sample gets a tag map. The other two hold an empty optional, which has to be
    // tested before it is dereferenced.
    samples[1].tag_map.emplace();
    insert_tag(*samples[1].tag_map, f64_tag(TagGroup::Default, TagKey::FrameRate, 25.0));
    int found = 0;
    for (const auto& s : samples) {
        if (!s.tag_map) continue;
        if (tag_value_as<double>(*s.tag_map, TagGroup::Default, TagKey::FrameRate)) ++found;
    }
    EXPECT_EQ(samples.size(), 3u);
    EXPECT_EQ(found, 1);
}

}  // namespace
}  // namespace korvel
