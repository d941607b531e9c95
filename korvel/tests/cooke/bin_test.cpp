/*
 * Encodes Cooke lens packets byte by byte and checks the JSON records that parse_cooke_binary
 * makes of them. Small encoders (g24, g12, g10, be16) build the fields, and helpers such as
 * general_head and general_json or samples and samples_json come in pairs, so a change to one
 * needs the same change in the other. The parser gives the records of the whole buffer in order,
 * or nothing: an unknown command or a cut packet also discards what was decoded before it.
 */
#include "korvel/cooke/bin.hpp"

#include "vantorix/platform/log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel::cooke {
namespace {

using Bytes = std::vector<std::uint8_t>;
using vantorix::log::CaptureSink;

// A literal turned into a string_view stops at its first zero byte, so the tests add zero bytes as
// separate lists.
Bytes str(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Line feed first, then carriage return. The d, i and z packets take a marker that follows them,
// so more data may come after it; after an N header it is accepted just as the last two bytes of
// the buffer.
const Bytes kEnd = {0x0A, 0x0D};

// 6-bit groups with the masked-off high bits set, so the masks are exercised.
Bytes g24(std::uint32_t v) {
    // Six bits per byte, highest group first. 1234567 splits into 4, 45, 26 and 7 and becomes C4
    // 6D 9A 47.
    return {std::uint8_t(0xC0 | (v >> 18 & 63)), std::uint8_t(0x40 | (v >> 12 & 63)), std::uint8_t(0x80 | (v >> 6 & 63)),
            std::uint8_t(0x40 | (v & 63))};
}
// 280 is 4 * 64 + 24, giving the bytes 44 D8.
Bytes g12(unsigned v) { return {std::uint8_t(0x40 | (v >> 6 & 63)), std::uint8_t(0xC0 | (v & 63))}; }
// Sign and magnitude, not two's complement: bit 5 of the first byte is the sign, the four bits
// below it and six of the next byte are the value. -69 becomes 61 45.
Bytes g10(unsigned v, bool negative = false) {
    return {std::uint8_t(0x40 | (negative ? 0x20 : 0) | (v >> 6 & 0x0F)), std::uint8_t(0x40 | (v & 63))};
}
// Two's complement with the high byte first, unlike g10: -5 becomes FF FB.
Bytes be16(std::int16_t v) { return {std::uint8_t(std::uint16_t(v) >> 8), std::uint8_t(v)}; }

// Expected values go through float first because the records hold single-precision results widened
// to double; 0.95, for example, appears as 0.949999988079071.
double f(float v) { return double(v); }

// The 26 bytes every lens general block starts with, and the record they give.
Bytes general_head() {
    // The sizes add up as 4+2+2+2+4+4+4+2+2 = 26. In the pair 1C 05 the first byte is 28, for a T
    // number of 2.8, and the second gives 5 tenths.
    return cat({g24(1234567), g12(280), {0x1C, 0x05}, g10(50), g24(4000), g24(900), g24(250000), g12(456), g10(69, true)});
}
Json general_json() {
    Json r = Json::object();
    r["RecordType"] = "rt.temporal.lens.general";
    r["FocusDistance"] = 1234567;
    r["ApertureValue"] = f(280.0f / 100.0f);
    r["ApertureRingTPosition"] = Json{{"TNumber", f(28.0f / 10.0f)}, {"Tenths", 5}};
    r["FocalLength"] = 50.0;
    r["HyperfocalDistance"] = 4000;
    r["NearFocusDistance"] = 900;
    r["FarFocusDistance"] = 250000;
    r["HorizontalFov"] = f(456.0f / 10.0f);
    r["EntrancePupilPosition"] = -69;
    return r;
}

// "none" stands for a failed parse and stays distinct from "[]", a parse that worked but gave no
// records.
std::string records_text(const std::optional<std::vector<Json>>& r) {
    if (!r) return "none";
    Json a = Json::array();
    for (const auto& x : *r) a.push_back(x);
    return write_json_compact(a);
}

// Writes n triples of 6 bytes. With base 100 the first two are (100, -100, 0) and (103, -101, 1),
// so swapped axes or a shifted start change the result.
Bytes samples(int n, std::int16_t base) {
    Bytes out;
    for (int i = 0; i < n; ++i) out = cat({out, be16(std::int16_t(base + 3 * i)), be16(std::int16_t(-base - i)), be16(std::int16_t(i))});
    return out;
}

Json samples_json(int n, std::int16_t base) {
    Json a = Json::array();
    for (int i = 0; i < n; ++i) a.push_back(Json{{"X", base + 3 * i}, {"Y", -base - i}, {"Z", i}});
    return a;
}

// The fixed part is 50 bytes: 1+3 up to the lens block, 26 for it, 10 for the serial, 2 zeros, 2
// for the timestamp and 6 for one triple. A group adds 51: its kind, a timestamp and eight
// triples.
Bytes imu_packet(std::initializer_list<std::pair<std::uint8_t, std::uint16_t>> groups, bool end = true) {
    Bytes out = cat({str("i"), {0, 0, 0}, general_head(), str("S"), str("ABC123456"), {0, 0}, be16(0x1234), samples(1, -5)});
    // The base is kind * 100, so samples decoded under the wrong kind do not match. The cast keeps
    // the bits of the timestamp: 65535 is written as FF FF.
    for (auto [kind, ts] : groups) out = cat({out, {kind}, be16(std::int16_t(ts)), samples(8, std::int16_t(kind * 100))});
    if (end) out = cat({out, kEnd});
    return out;
}

TEST(CookeBinary, LensHeaders) {
    struct Case {
        const char* name;
        Bytes in;
        std::string out;
    };
    // An N header is a run of fields, a letter followed by its value, and one bad value loses the
    // whole buffer. In the case with all fields, the 25 after f ends up as MinFocalLength, not the
    // 018 after N. Owner and serial are trimmed at the ends, while inner spaces stay.
    const Case cases[] = {
        {"empty", {}, "none"},
        {"one byte", str("N"), "none"},
        {"two bytes", str("NL"), "none"},
        {"end marker only", cat({kEnd, kEnd}), "none"},
        {"header without fields", cat({str("N"), kEnd}), R"([{"RecordType":"rt.header.lens.info"}])"},
        {"fields until a non-field byte", cat({str("NLZM050"), {0x00}}),
         R"([{"RecordType":"rt.header.lens.info","LensType":"zoom","MaxFocalLength":50}])"},
        {"all fields", cat({str("NB1.2aLPM300N018f+25O"), str(" Cooke Optics          owner   "), str("S 12345678T95xxUI"), kEnd}),
         R"([{"RecordType":"rt.header.lens.info","FirmwareVersion":"1.2a","LensType":"prime","MaxFocalLength":300,)"
         R"("MinFocalLength":25,"Owner":"Cooke Optics          owner","SerialNumber":"12345678",)"
         R"("TransmissionFactor":0.949999988079071,"Units":"imperial"}])"},
        {"units B and other", cat({str("NUB"), kEnd, str("NUX"), kEnd}), "none"},  // the first end marker is not last
        {"units B", cat({str("NUB"), kEnd}), R"([{"RecordType":"rt.header.lens.info","Units":"imperial"}])"},
        {"units other", cat({str("NUm"), kEnd}), R"([{"RecordType":"rt.header.lens.info","Units":"metric"}])"},
        {"repeated key keeps its place", cat({str("NM050LZM070"), kEnd}),
         R"([{"RecordType":"rt.header.lens.info","MaxFocalLength":70,"LensType":"zoom"}])"},
        // N is a field letter too: a second header cannot follow the first directly.
        {"N inside a header is a field", cat({str("NLZNUI0"), kEnd}), "none"},
        {"cut field", str("NO short"), "none"},
        {"focal length of zeros", cat({str("NM000"), kEnd}), "none"},
        {"focal length not a number", cat({str("NM0x5"), kEnd}), "none"},
        {"transmission not a number", cat({str("NTab00"), kEnd}), "none"},
        {"serial not UTF-8", cat({str("NS"), {0xFF, 0xFE}, str("1234567"), kEnd}), "none"},
        {"NN is not decoded", cat({str("NNLZ"), kEnd}), "none"},
    };
    // Comparing text checks the order of the keys as well as their values.
    for (const Case& c : cases) EXPECT_EQ(records_text(parse_cooke_binary(c.in)), c.out) << c.name;
}

TEST(CookeBinary, LensGeneralBlocks) {
    Json serial = general_json();
    serial["SerialNumber"] = "SN1";
    // Without a zoom position the serial follows the head directly: 26 bytes, an S and nine
    // characters make 36. The padding around SN1 is trimmed.
    auto r = parse_cooke_binary(cat({str("d"), general_head(), str("S  SN1    "), kEnd}));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0], serial);

    Json zoom = general_json();
    zoom["NormalizedZoomPosition"] = f(500.0f / 1000.0f);
    zoom["SerialNumber"] = "Z99";
    // Here two bytes of zoom position come before the S, so the block has 38 bytes. The header
    // after the end marker shows that reading resumes in the right place.
    r = parse_cooke_binary(cat({str("d"), general_head(), g10(500), str("SZ99      "), kEnd, str("NLZ"), kEnd}));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0], zoom);
    EXPECT_EQ((*r)[1]["LensType"], "zoom");

    // Zoom form without serial: the loop goes on at the block's byte 28.
    Json no_serial = general_json();
    no_serial["NormalizedZoomPosition"] = f(500.0f / 1000.0f);
    // The zeros bring the data after d to 38 bytes, above the 36 a block needs; without them the d
    // would give no record.
    r = parse_cooke_binary(cat({str("d"), general_head(), g10(500), str("NUI"), Bytes(7, 0x00)}));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0], no_serial);
    EXPECT_EQ((*r)[1]["Units"], "imperial");

    // Fewer than 36 bytes after d: no record, and the bytes are read as commands.
    r = parse_cooke_binary(cat({str("dNLZ"), kEnd}));
    ASSERT_TRUE(r);
    EXPECT_EQ(records_text(r), R"([{"RecordType":"rt.header.lens.info","LensType":"zoom"}])");

    // pos is both input and output. A refused block leaves it at 0, so the second call can use it
    // again without a reset.
    std::size_t pos = 0;
    const Bytes short_block(35, 0x40);
    EXPECT_FALSE(parse_cooke_lens_general(short_block, pos));
    EXPECT_EQ(pos, 0u);
    const Bytes block = cat({general_head(), str("S123456789"), kEnd});
    EXPECT_TRUE(parse_cooke_lens_general(block, pos));
    EXPECT_EQ(pos, 38u);  // 36 and the end marker
}

TEST(CookeBinary, ImuAndExtendedPackets) {
    // Seven records: lens, magnetometer, gyroscope and accelerometer from the first packet, then
    // lens, magnetometer and gyroscope from the second. Kind 1 is the gyroscope, kind 2 the
    // accelerometer.
    auto r = parse_cooke_binary(cat({imu_packet({{1, 100}, {2, 65535}}), imu_packet({{1, 7}})}));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 7u);
    EXPECT_EQ((*r)[0]["RecordType"], "rt.temporal.lens.general");
    EXPECT_EQ((*r)[0]["SerialNumber"], "ABC123456");
    EXPECT_EQ((*r)[1], (Json{{"RecordType", "rt.temporal.lens.magnetometer.raw"}, {"Timestamp", 0x1234},
                             {"Datavals", samples_json(1, -5)}}));
    EXPECT_EQ((*r)[2], (Json{{"RecordType", "rt.temporal.lens.gyro.raw"}, {"Timestamp", 100}, {"Datavals", samples_json(8, 100)}}));
    // The timestamp is unsigned; read as signed it would be -1.
    EXPECT_EQ((*r)[3], (Json{{"RecordType", "rt.temporal.lens.accelerometer.raw"}, {"Timestamp", 65535},
                             {"Datavals", samples_json(8, 200)}}));
    EXPECT_EQ((*r)[4]["RecordType"], "rt.temporal.lens.general");
    EXPECT_EQ((*r)[6]["Timestamp"], 7);

    // 50 bytes and the end marker: the lens general and magnetometer records only.
    r = parse_cooke_binary(imu_packet({}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), 2u);

    CaptureSink sink;
    // The 61 bytes after the good group are more than the 51 a group needs, so it is the unknown
    // kind 3 that fails, not the length.
    EXPECT_FALSE(parse_cooke_binary(cat({imu_packet({{1, 1}}, false), Bytes{3}, Bytes(60, 0)})));
    EXPECT_TRUE(sink.contains("Invalid data: "));
    const Bytes whole = imu_packet({});
    EXPECT_FALSE(parse_cooke_binary(Bytes(whole.begin(), whole.begin() + 40)));  // a cut packet

    // Bit 6 of the second T-stop byte is bit 7 of the T-stop: 28 + 128.
    Bytes z = cat({str("z"), g24(777), {0x1C, 0x45}, g12(456), g10(3, true)});
    // Six shading values, then six distortion values. Both ends of the 16-bit range are among
    // them, so a wrong sign or byte order shows.
    for (std::int16_t v : {-1, 2, -32768, 4, 5, 6}) z = cat({z, be16(v)});
    for (std::int16_t v : {7, -8, 9, 10, 11, 32767}) z = cat({z, be16(v)});
    // The second packet ends the buffer without a marker, so the marker after z is optional.
    r = parse_cooke_binary(cat({z, kEnd, z}));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ(write_json_compact((*r)[0]),
              R"({"RecordType":"rt.temporal.zeiss.extended.data","FocusDistance":777,"ApertureRingTPosition":)"
              R"({"TNumber":15.600000381469727,"Tenths":5},"HorizontalFov":45.599998474121094,"EntrancePupilPosition":-3,)"
              R"("ShadingData":[-1,2,-32768,4,5,6],"DistortionData":[7,-8,9,10,11,32767]})");
    EXPECT_FALSE(parse_cooke_binary(Bytes(z.begin(), z.end() - 1)));  // a short z packet
}

TEST(CookeBinary, UndecodedCommandsGiveNothing) {
    struct Case {
        Bytes in;
        const char* log;
    };
    // Commands starting with K have their own log text, "Unknown Cooke d: "; the other cases here
    // log "Unknown Cooke data: ".
    const Case cases[] = {
        {cat({str("K61"), Bytes(5, 0)}), "Unknown Cooke d: "}, {cat({str("K91"), Bytes(5, 0)}), "Unknown Cooke d: "},
        {cat({str("K3"), Bytes(5, 0)}), "Unknown Cooke d: "},  {cat({str("KK"), Bytes(5, 0)}), "Unknown Cooke d: "},
        {cat({str("KZ"), Bytes(5, 0)}), "Unknown Cooke d: "},  {cat({str("B123"), kEnd}), "Unknown Cooke data: "},
        {cat({str("D123"), kEnd}), "Unknown Cooke data: "},    {cat({str("O123"), kEnd}), "Unknown Cooke data: "},
        {cat({str("P123"), kEnd}), "Unknown Cooke data: "},    {cat({str("X12"), kEnd}), "Unknown Cooke data: "},
        // Records decoded before an unknown command are dropped too.
        {cat({str("NLZ"), str("Q"), kEnd}), "Unknown Cooke data: "},
        // An end marker that is not the last two bytes is unknown data.
        {cat({str("NLZ"), kEnd, str("NUI")}), "Unknown Cooke data: "},
    };
    for (const Case& c : cases) {
        // A new sink per case keeps the count of errors at one.
        CaptureSink sink;
        EXPECT_FALSE(parse_cooke_binary(c.in)) << c.in.size();
        const auto errors = sink.filter(vantorix::log::Level::Error, "korvel::cooke::bin");
        ASSERT_EQ(errors.size(), 1u);
        // rfind with position 0 matches at the start alone, so this is a prefix test.
        EXPECT_EQ(errors[0].message.rfind(c.log, 0), 0u) << errors[0].message;
    }
}

}  // namespace
}  // namespace korvel::cooke
