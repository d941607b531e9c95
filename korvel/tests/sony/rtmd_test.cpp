/*
 * Exercises `parse_rtmd`, which walks a byte stream of items (two-byte tag, two-byte length,
 * value) into a grouped tag map, and `rtmd_tag_info`, which describes a single tag. Streams are
 * put together from small items, and the resulting map is flattened by `describe` so that a whole
 * result compares as one string. Where a warning matters, a `CaptureSink` is set up before the
 * call, since it has to exist when the line is logged.
 */
#include "korvel/sony/rtmd.hpp"

#include "fixtures.hpp"
#include "korvel/tags/tag_map.hpp"
#include "vantorix/platform/log.hpp"

#include <gtest/gtest.h>

namespace korvel::sony {
namespace {

using namespace testing;

// Entries come out in the map's own order, not stream order, and end with a space, so expected
// texts need the trailing space too. Native ids are decimal: tag 0x8000 shows as "#32768". A tag
// without an id shows "#-".
std::string describe(const GroupedTagMap& map) {
    std::string out;
    for (const auto& [group, tags] : map)
        for (const auto& [key, tag] : tags)
            out += group.debug_text() + "/" + key.debug_text() + "#" +
                   (tag.native_id ? std::to_string(*tag.native_id) : "-") + " ";
    return out;
}

TEST(RtmdWalk, Cases) {
    // This 16-byte label is skipped when it stands in front of items. In the wrapped case it is
    // followed by 83 00 and a length of 6, exactly one iris item: two bytes each of tag, length
    // and value.
    const Bytes label = hex("06 0E 2B 34 02 53 01 01 0C 02 01 01 01 01 00 00");
    struct Case {
        const char* name;
        Bytes stream;
        std::string tags;   // describe() of the result
        bool warns = false;
    };
    // Two tags can share one key: 0x8001 and 0x8002 both give the focus distance, and the later
    // one replaces the value along with its native id, 32770. A label cut short ends the walk
    // quietly, while a value cut short also logs a warning.
    const Case cases[] = {
        {"empty", {}, ""},
        {"0000 ends", items({W{}.u16(0).d, item(0x8000, hex("80 00"))}), ""},
        {"FFFF ends", items({W{}.u16(0xFFFF).d, item(0x8000, hex("80 00"))}), ""},
        {"label then iris", items({label, item(0x8000, hex("80 00"))}), "Lens/IrisFStop#32768 "},
        {"KLV-wrapped set", items({label, hex("83 00"), W{}.u16(6).d, item(0x8000, hex("80 00"))}),
         "Lens/IrisFStop#32768 "},
        {"label past the end", hex("06 0E 2B 34"), ""},
        {"unknown tag", item(0x0001, hex("AA")), "UnknownGroup(0)/Unknown(1)#1 "},
        {"later focus wins", items({item(0x8001, hex("E0 FA")), item(0x8002, hex("E0 FB"))}),
         "Lens/FocusDistance#32770 "},
        {"overrun keeps what came before",
         items({item(0x8106, W{}.u32(25).u32(1).d), W{}.u16(0x8000).u16(16).d, hex("00 00 00 00")}),
         "Default/FrameRate#33030 ", true},
        {"Cooke piece", item(0xE208, hex("01 02")), "Cooke/Unknown(57864)#57864 "},
        {"Large unknown", item(0xF010, hex("01")), "UnknownGroup(61440)/Unknown(61456)#61456 "},
    };
    for (const Case& c : cases) {
        // A new sink per round keeps one case's warning from counting for the next.
        vantorix::log::CaptureSink sink;
        auto r = parse_rtmd(c.stream);
        ASSERT_TRUE(r) << c.name << ": " << r.error().debug_text();
        EXPECT_EQ(describe(*r), c.tags) << c.name;
        EXPECT_EQ(!sink.filter(vantorix::log::Level::Warn, "korvel::sony").empty(), c.warns) << c.name;
    }
}

TEST(RtmdWalk, OverrunWarningNamesTagLengthAndAvailableBytes) {
    vantorix::log::CaptureSink sink;
    auto r = parse_rtmd(items({W{}.u16(0x8000).u16(0x0010).d, hex("01 02 03 04")}));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
    // The tag is printed in hexadecimal with at least two digits and the length in decimal, so
    // 0x0010 appears as 16. The available count starts after the four bytes of tag and length.
    EXPECT_TRUE(sink.contains("Invalid tag: 8000, len: 16, Available: 4"));
    // Clearing keeps the first warning from being mistaken for the second.
    sink.clear();
    ASSERT_TRUE(parse_rtmd(items({W{}.u16(0x0005).u16(2).d})));
    EXPECT_TRUE(sink.contains("Invalid tag: 05, len: 2, Available: 0"));
}

TEST(RtmdWalk, ShortReadsFail) {
    // The streams end inside a tag, before a length, inside a length, and one byte into a second
    // item. Unlike an overlong value, an incomplete tag or length fails the whole parse, and the
    // good item before it is lost with it.
    for (const Bytes& stream : {hex("80"), hex("80 00"), hex("80 00 00"), items({item(0x8000, hex("00 00")), hex("81")})}) {
        auto r = parse_rtmd(stream);
        ASSERT_FALSE(r) << stream.size();
        EXPECT_EQ(r.error().kind, IoErrorKind::UnexpectedEof);
        EXPECT_EQ(r.error().message, "failed to fill whole buffer");
    }
}

TEST(RtmdWalk, NestedSetsMergeAndReplaceAndFailTheirParent) {
    // Items inside 0x8300 land in the same map as those around it. The inner frame rate of 50
    // therefore replaces the outer 25, and the walk goes on to the ISO item after the set.
    const Bytes nested = item(0x8300, items({item(0x8106, W{}.u32(50).u32(1).d), item(0x8000, hex("80 00"))}));
    auto r = parse_rtmd(items({item(0x8106, W{}.u32(25).u32(1).d), nested, item(0x810B, hex("03 20"))}));
    ASSERT_TRUE(r);
    EXPECT_EQ(describe(*r), "Default/FrameRate#33030 Exposure/ISOValue#33035 Lens/IrisFStop#32768 ");
    EXPECT_EQ(*tag_value_as<double>(*r, TagGroup::Default, TagKey::FrameRate), 50.0);

    // A nested set that fails fails the whole stream; one that overruns only ends itself.
    EXPECT_FALSE(parse_rtmd(items({item(0x8300, hex("80")), item(0x8000, hex("80 00"))})));
    vantorix::log::CaptureSink sink;
    r = parse_rtmd(items({item(0x8300, W{}.u16(0x8000).u16(9).d), item(0x810B, hex("03 20"))}));
    ASSERT_TRUE(r);
    EXPECT_EQ(describe(*r), "Exposure/ISOValue#33035 ");
}

TEST(RtmdWalk, NestingIsBoundedAtEightLevels) {
    // Each level wraps the previous bytes in another 0x8300 item and adds just four bytes, so
    // `nest(9)` is 42 bytes long. It is refused for its depth, not its size.
    auto nest = [](int levels) {
        Bytes s = item(0x8000, hex("80 00"));
        for (int i = 0; i < levels; ++i) s = item(0x8300, s);
        return s;
    };
    auto ok = parse_rtmd(nest(8));
    ASSERT_TRUE(ok);
    EXPECT_EQ(describe(*ok), "Lens/IrisFStop#32768 ");
    auto deep = parse_rtmd(nest(9));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().kind, IoErrorKind::InvalidData);
}

TEST(RtmdTagInfo, TableRows) {
    struct Case {
        std::uint16_t tag;
        std::string group, key, description, type;
    };
    const Case cases[] = {
        {0x3210, "Colors", "CaptureGammaEquation", "Capture Gamma Equation", "Uuid"},
        {0x810A, "Exposure", "Custom(\"MasterGainAdjustment\")", "Camera Master Gain Adjustment", "f32"},
        {0x8500, "GPS", "Custom(\"GPSVersionID\")", "GPS version ID", "u32"},
        {0xE208, "Cooke", "Unknown(57864)", "", "Unknown"},
        {0xE40E, "Imager", "FrameReadoutTime", "Frame readout time", "f64"},
        {0xE420, "Custom(\"LensDistortion\")", "Enabled", "LensDistortion bool", "bool"},
        {0xE425, "Custom(\"MeshCorrection\")", "Unknown(58405)", "MeshCorrection::Mesh i16", "i16"},
        {0xE43B, "Gyroscope", "Data", "Gyroscope data", "Vec_Vector3_i16"},
        {0xE448, "Accelerometer", "Unknown(58440)", "Accelerometer is m/s²", "bool"},
        {0xE450, "IBIS", "Data2", "IBIS TimeOffset table 2", "Vec_TimeVector3_i32"},
        {0x1234, "UnknownGroup(0)", "Unknown(4660)", "Unknown", "Unknown"},
    };
    for (const Case& c : cases) {
        // The same four bytes serve for types of different widths because the lookup keeps them
        // raw and decodes nothing. The native id is likewise still empty here, although the maps
        // from `parse_rtmd` carry one.
        const TagDescription d = rtmd_tag_info(c.tag, hex("00 01 02 03"));
        EXPECT_EQ(d.group.debug_text(), c.group) << c.tag;
        EXPECT_EQ(d.id.debug_text(), c.key) << c.tag;
        EXPECT_EQ(d.description, c.description) << c.tag;
        EXPECT_EQ(d.value.type_name(), c.type) << c.tag;
        EXPECT_FALSE(d.native_id);
        EXPECT_FALSE(d.value.is_unknown() ? false : d.value.is_decoded()) << "decoded while walking: " << c.tag;
        EXPECT_EQ(std::vector<std::uint8_t>(d.value.raw_bytes().begin(), d.value.raw_bytes().end()), hex("00 01 02 03"));
    }
}

}  // namespace
}  // namespace korvel::sony
