/*
 * Feeds hand-built runs of tagged items to parse_red_metadata and checks two results side by side:
 * the tag map it fills and the state it leaves in the RedReader. A table covers how single runs
 * decode or fail, and separate tests cover state that outlives a run and tags derived from items.
 * In builds with oracle tests, the run of a real header goes through decode_red_items and is
 * compared item by item with ExifTool's listing. Maps start out empty where emptiness is itself
 * the expected result.
 */
#include "korvel/red/red.hpp"

#include "../util/run_command.hpp"
#include "../util/test_bytes.hpp"
#include "fixtures.hpp"
#include "korvel/filesystem/filesystem.hpp"
#include "korvel/tags/tag_map.hpp"
#include "vantorix/testing/oracle.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>

namespace korvel::red {
namespace {

using namespace red::testing;

// The text form makes key order and number form part of the check: 24.0 and 24 would differ.
std::string metadata_text(const GroupedTagMap& map) {
    return map.at(TagGroup::Default).at(TagKey::Metadata).value.formatted_value();
}

TEST(RedItems, Cases) {
    // An item is a big-endian 16-bit size that counts itself, a type byte, a key byte and the
    // value. In the first case 0, 8 is the size, 0x20 the type, 0x66 the key and 0x41C00000 the
    // float 24.0. Sizes 0 and 2 are accepted and yield no item, while size 3 and a size beyond the
    // data fail.
    struct Case {
        const char* name;
        Bytes run;
        const char* json;  // nullptr: fails; "": nothing inserted
    } const cases[] = {
        {"f32 frame rate then size 0", Bytes{0, 8, 0x20, 0x66, 0x41, 0xC0, 0, 0, 0, 0}, "{\"record_framerate\":24.0}"},
        {"rotation of three i16", item(0x40, 0x80, Bytes{0xFF, 0xFE, 0, 1, 0, 2}), "{\"camera_rotation\":[-2,1,2]}"},
        {"acceleration too short", f32_item(0x7F, {1, 2}), nullptr},
        {"unknown ids", cat({item(0x30, 0x05, {1}), item(0x30, 0xC2, {2})}), "{\"0x5\":1,\"0xc2\":2}"},
        {"first item of size 2", Bytes{0, 2, 0x30, 0x05}, ""},
        {"invalid text", item(0x10, 0x70, {0xFF}), "{\"lens_name\":\"\"}"},
        {"unsupported type", item(0x50, 0x05, {1}), "{\"0x5\":[]}"},
        {"u32 and u8", cat({item(0x60, 0x3B, W{}.u32(0xFFFFFFFF).d), item(0x30, 0x0D, {200})}),
         "{\"iso\":4294967295,\"white_balance_kelvin\":200}"},
        {"size 3", Bytes{0, 3, 0x30}, nullptr},
        {"item past the data", Bytes{0, 9, 0x30, 0x05, 1}, nullptr},
        {"count-3 text", text_item(0x7F, "ab"), "{\"camera_acceleration\":[\"ab\",\"ab\",\"ab\"]}"},
        {"repeated key replaces in place", cat({item(0x30, 0x05, {1}), item(0x30, 0x06, {2}), item(0x30, 0x05, {3})}),
         "{\"0x5\":3,\"camera_pin\":2}"},
        {"non-finite float", f32_item(0x6B, {INFINITY}), "{\"focal_length\":null}"},
    };
    for (const auto& c : cases) {
        RedReader reader;
        GroupedTagMap map;
        auto r = parse_red_metadata(reader, c.run, map);
        // Null has to be ruled out before *c.json is read, so the order of these branches matters.
        if (!c.json) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().kind, IoErrorKind::UnexpectedEof) << c.name;
            // Even a failed run must leave the caller's map untouched.
            EXPECT_TRUE(map.empty()) << c.name;
        } else if (*c.json == '\0') {
            ASSERT_TRUE(r) << c.name;
            EXPECT_TRUE(map.empty()) << c.name;
        } else {
            ASSERT_TRUE(r) << c.name;
            EXPECT_EQ(metadata_text(map), c.json) << c.name;
        }
    }
}

TEST(RedItems, StateAndDerivedTags) {
    RedReader reader;
    GroupedTagMap map;
    const Bytes run = cat({text_item(0xA0, "KOMODO 6K"), f32_item(0x66, {23.976f}), item(0x40, 0x6B, W{}.u16(35).d),
                           text_item(0x70, "RF 24-70")});
    ASSERT_TRUE(parse_red_metadata(reader, run, map));
    EXPECT_EQ(reader.camera_model, "KOMODO 6K");
    // The expected value is the float widened to double. The double literal 23.976 has other low
    // bits and would not compare equal.
    EXPECT_EQ(reader.record_framerate, double(23.976f));
    // No item carries a pixel pitch; it follows from the camera model, which is why the lower-case
    // model below must lack the Imager group.
    EXPECT_EQ(map.at(TagGroup::Imager).at(TagKey::PixelPitch).value.formatted_value(), "(4400, 4400)");
    // The item holds the 16-bit integer 35, while the tag holds a float.
    EXPECT_EQ(*tag_value_as<float>(map, TagGroup::Lens, TagKey::FocalLength), 35.0f);
    EXPECT_EQ(*tag_value_as<std::string>(map, TagGroup::Lens, TagKey::Name), "RF 24-70");

    // Lower case is another model; a later run keeps the state of the earlier one; a failing run
    // keeps what its earlier items set and inserts nothing.
    RedReader lower;
    GroupedTagMap none;
    ASSERT_TRUE(parse_red_metadata(lower, text_item(0xA0, "komodo 6k"), none));
    EXPECT_FALSE(none.at(TagGroup::Default).empty());
    EXPECT_FALSE(none.contains(TagGroup::Imager));
    GroupedTagMap failed;
    // The second item claims 9 bytes where 3 are left. The rate was 23.976 before, so finding 25.0
    // afterwards proves that the first item took effect although the run failed.
    EXPECT_FALSE(parse_red_metadata(reader, cat({f32_item(0x66, {25.0f}), Bytes{0, 9, 0x30}}), failed));
    EXPECT_EQ(reader.record_framerate, 25.0);
    EXPECT_TRUE(failed.empty());
    // A non-number frame rate and a non-text model clear them.
    ASSERT_TRUE(parse_red_metadata(reader, cat({f32_item(0x66, {NAN}), item(0x30, 0xA0, {1})}), failed));
    EXPECT_FALSE(reader.record_framerate);
    EXPECT_FALSE(reader.camera_model);
}

TEST(RedItems, CookeLensDataGoesToTheCookeDecoder) {
    // Fewer than 3 bytes: the Cooke decoder returns nothing, so the item decodes as its type.
    RedReader reader;
    GroupedTagMap map;
    ASSERT_TRUE(parse_red_metadata(reader, item(0x30, 0x39, {7, 8}), map));
    // Type 0x30 reads one byte for this key, so {7, 8} gives 7 and the 8 does not show up.
    EXPECT_EQ(metadata_text(map), "{\"lens_cooke_i_static\":7}");
}

#if VANTORIX_ORACLE_TESTS  // runs an outside program
// The real header: its item run (0x5E, length at 0x5C) item by item against ExifTool's verbose
// listing, whose tag id is type << 8 | key id.
TEST(RedOracle, RealHeaderAgainstExifTool) {
    VX_REQUIRE_ORACLE(vantorix::testing::has_program("exiftool"), "exiftool");
    const std::string path = VANTORIX_TEST_DATA_DIR "/red/Red.r3d";
    const auto file = korvel::testing::read_file(path);
    // The two pinned sizes fit together: 0x5E + 1066 = 94 + 1066 = 1160, so the run ends with the
    // file and the subspan below stays in range.
    ASSERT_EQ(file.size(), 1160u);
    const std::size_t n = std::size_t(file[0x5C]) << 8 | file[0x5D];
    ASSERT_EQ(n, 1066u);
    RedReader reader;
    std::vector<RedItem> ours;
    ASSERT_TRUE(decode_red_items(reader, std::span(file).subspan(0x5E, n), [&](RedItem&& i) { ours.push_back(std::move(i)); }));

    struct Theirs {
        unsigned tag;
        std::string value;
    };
    std::vector<Theirs> theirs;
    std::istringstream lines(korvel::testing::run_command("exiftool -v3 '" + path + "' 2>/dev/null"));
    const std::regex value_line(R"(^  \| (\S+) = (.*)$)"), tag_line(R"(^  \| - Tag 0x([0-9a-f]{4}) )");
    bool in_red = false;
    // ExifTool prints an item's value line before its tag line, so the value is held here until
    // the tag id turns up.
    std::string last_value;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("+ [Red directory") != std::string::npos) in_red = true;
        // Lines ahead of the Red directory can match the same patterns and would shift the pairing
        // by index.
        if (!in_red) continue;
        std::smatch m;
        if (std::regex_search(line, m, value_line)) last_value = m[2];
        else if (std::regex_search(line, m, tag_line)) theirs.push_back({unsigned(std::stoul(m[1], nullptr, 16)), last_value});
    }
    ASSERT_EQ(ours.size(), 83u);
    // Equal counts are asserted first because the loop uses one index for both lists.
    ASSERT_EQ(theirs.size(), ours.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
        const RedItem& o = ours[i];
        const Theirs& t = theirs[i];
        ASSERT_EQ(unsigned(o.type) << 8 | o.key_id, t.tag) << i;
        std::vector<double> nums;
        {
            // Reads numbers until one fails to parse, so plain text leaves nums empty and a triple
            // gives three entries.
            std::istringstream in(t.value);
            for (double d; in >> d;) nums.push_back(d);
        }
        const auto expect_number = [&](const Json& v, double exif) {
            switch (o.type) {
                // The tolerance is relative above 1 and absolute below: 1e-13 for 0.5, but 5e-12
                // for 50.
                case 0x20: EXPECT_NEAR(v.get<double>(), exif, 1e-13 * std::max(1.0, std::fabs(exif))) << o.key; break;
                case 0x30: EXPECT_EQ(v.get<double>(), exif) << o.key; break;
                // The listing gives this type unsigned, so it is brought back to signed: 65534
                // becomes -2.
                case 0x40: EXPECT_EQ(v.get<std::int64_t>(), std::int16_t(std::uint16_t(exif))) << o.key; break;
                // Here the conversion runs the other way: a listed -1 becomes 4294967295.
                case 0x60: EXPECT_EQ(v.get<std::uint64_t>(), std::uint32_t(std::int32_t(exif))) << o.key; break;
                default: ADD_FAILURE() << o.key;
            }
        };
        switch (o.type) {
            case 0x10: EXPECT_EQ(o.value.get<std::string>(), t.value) << o.key; break;
            case 0x20:
            case 0x30:
            case 0x40:
            case 0x60:
                ASSERT_FALSE(nums.empty()) << o.key;
                if (o.value.is_array()) {
                    ASSERT_EQ(o.value.size(), 3u) << o.key;
                    // at() throws if the listing has fewer than three numbers, where [] would read
                    // past the end.
                    for (std::size_t k = 0; k < 3; ++k) expect_number(o.value[k], nums.at(k));
                } else {
                    expect_number(o.value, nums[0]);
                }
                break;
            // A type without a decoder still yields an item, with an empty array as its value.
            default: EXPECT_EQ(o.value, Json::array()) << o.key;
        }
    }
}
#endif  // VANTORIX_ORACLE_TESTS

}  // namespace
}  // namespace korvel::red
