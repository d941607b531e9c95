/*
 * Covers the decoding and display of single tag values, from raw bytes to text, JSON or a logged
 * error. Most tests go through the tag table: `rtmd_tag_info` picks the reader and formatter, and
 * asking for the formatted value triggers the decoding. The helpers `text_of` and `error_of` each
 * build their own description, so the two checks don't influence each other. Half floats and the
 * lens mesh are also read directly through a `ByteCursor`, where the result or error can be
 * inspected without the table.
 */
#include "korvel/sony/rtmd.hpp"
#include "korvel/sony/rtmd_values.hpp"

#include "fixtures.hpp"
#include "korvel/util/json.hpp"
#include "vantorix/platform/log.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace korvel::sony {
namespace {

using namespace testing;

// The display text of the tag's value, decoded through the table's reader and formatter.
std::string text_of(std::uint16_t tag, const Bytes& value) { return rtmd_tag_info(tag, value).value.formatted_value(); }

// The error of a value that fails to decode (from the tag model's log line), "" when it decodes.
std::string error_of(std::uint16_t tag, const Bytes& value) {
    // The sink must be in place before the value is formatted, because decoding happens at that
    // point and logs its error there.
    vantorix::log::CaptureSink sink;
    const TagDescription d = rtmd_tag_info(tag, value);
    (void)d.value.formatted_value();
    if (!d.value.parse_failed()) return "";
    const auto e = sink.filter(vantorix::log::Level::Error, "korvel::tags_impl");
    // "?" stands for a failure with no log line, so it can't be taken for the "" of a successful
    // decode.
    return e.empty() ? "?" : e.front().message;
}

struct TextCase {
    std::uint16_t tag;
    std::string bytes;
    std::string text;
};

TEST(RtmdValues, FormattedTexts) {
    // These twelve bytes are shared by the identifiers below; four more complete the sixteen and
    // tell one curve or colour space from another.
    const std::string ul = "06 0E 2B 34 04 01 01 0D 04 01 01 01 ";
    // The second identifier differs in its last byte and has no name in the table, so it is shown
    // as four groups of hexadecimal digits in braces.
    const std::string slog2 = ul + "01 01 05 08", unlisted = ul + "01 01 05 05";
    // Iris values follow 2^(8 x (1 - raw / 65536)): 0 gives 256 and 0x8000 gives 16. Distances
    // hold a signed power of ten in the top four bits: E0 FA is 250 x 10^-2 = 2.50 m. Orientations
    // are read from the lowest hexadecimal digit up, with odd digits in lower case: 0x0213 is 3,
    // 1, 2 and gives "yxY". In 0xE407 the first number is sign-extended, so FF FF shows as
    // 4294967295, while 0xE405 shows 65535.
    const TextCase cases[] = {
        // lens
        {0x8000, "00 00", "f/256.0"},
        {0x8000, "80 00", "f/16.0"},
        {0x8008, "80 00", "T/16.0"},
        {0x8001, "E0 FA", "2.50m"},
        {0x8002, "10 07", "70.00m"},          // exponent +1
        {0x8005, "E0 FA", "2500.00mm"},
        {0x8004, "F0 23", "3500.00mm"},       // exponent -1: 35 x 0.1 m
        {0x8009, "FF FF", "100.00%"},
        {0x800A, "80 00", "50.00%"},
        {0x8003, "01", "true"},
        {0x8003, "02", "false"},             // the macro flag is true only for 1
        {0xE104, "02", "true"},
        {0x8006, "00 02", "2%"},
        {0x8007, "4C 65 6E 73 00", std::string("Lens\0", 5)},
        // exposure and colour
        {0x8103, "00 01", "Clear"},
        {0x8103, "00 04", "1/4"},
        {0x8103, "00 00", "1/0"},
        {0x8104, "5D C0", "24.00mm"},
        {0x8106, "00 00 75 30 00 00 03 E9", "29.970fps"},
        {0x8107, "02", "Progressive frame"},
        {0x8107, "07", "7"},
        {0x8108, "00 00 2A 30", "180.0°"},
        {0x8109, "00 00 00 01 00 00 00 32", "1/50s"},
        {0x810A, "01 2C", "3.00%"},
        {0x810B, "03 20", "800"},
        {0x810C, "00 64", "100%"},
        {0x810D, "03", "One Push"},
        {0x810E, "15 7C", "5500K"},
        {0x810F, "00 0F", "1.50"},
        {0x8111, "00 00 00 02 00 00 00 03", "0.67"},
        {0x8101, "04", "Single Spot Sensing Auto"},
        {0x8102, "09", "9"},
        {0x8116, "FF", "Undefined"},
        {0x8119, "FF FF FF FF", "4294967295"},
        // identifiers
        {0x3210, slog2, "S-Log2"},
        {0x3210, unlisted, "{060e2b34-0401010d-04010101-01010505}"},
        {0xE10B, (ul + std::string("01 01 06 04")), "S-Log3"},
        {0x3210, (ul + std::string("01 0B 00 00")), "Rec2100-HLG"},
        {0x3210, (ul + std::string("01 01 04 08")), "User defined curve8"},
        {0x3219, (ul + std::string("04 05 00 00")), "XYZ"},
        {0x3219, (ul + std::string("04 08 00 00")), "XYZ"},
        {0x3219, (ul + std::string("04 00 00 00")), "{060e2b34-0401010d-04010101-04000000}"},
        {0x3219, (ul + std::string("04 09 00 00")), "{060e2b34-0401010d-04010101-04090000}"},
        {0x321A, (ul + std::string("02 06 00 00")), "BT.2020 non-constant"},
        {0x8100, "FF FF FF FF FF FF FF FF FF FF FF FF 01 03 00 00", "Gain Priority Auto"},
        {0xE000, "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F", "{00010203-04050607-08090a0b-0c0d0e0f}"},
        {0xE103, "01 02", "F65 HD Mode released in April 2012"},
        {0xE103, "00 2A", "0x002a"},
        {0xE203, "01", "in"},
        {0xE101, "00 00 00 10 00 00 00 09", "16 x 9"},
        // GPS
        {0x8500, "02 03 00 00", "2.3.0.0"},
        {0x8501, "53", "South"},
        {0x8501, "58", "X"},
        {0x8501, "E9", "é"},                  // the byte as the code point
        {0x8503, "57", "West"},
        {0x8509, "41", "Active"},
        {0x850A, "32", "50"},                 // the character '2' is not the number 2
        {0x850A, "03", "3D"},
        {0x850C, "4E", "knots"},
        {0x850E, "54", "True direction"},
        {0x8502, "00 00 00 23 00 00 00 01 00 00 00 29 00 00 00 01 00 00 00 19 00 00 00 02", "35:41:12.5"},
        {0x8506, "00 00 00 01 00 00 00 04", "0.25"},
        {0x8512, "57 47 53 2D 38 34", "WGS-84"},
        // capture time
        {0xE304, "00 20 24 01 02 03 04 05", "2024-01-02 03:04:05 UTC"},
        {0xE304, "FF 20 24 02 30 10 00 00", "1970-01-01 00:00:00 UTC"},  // February 30
        {0xE304, "00 19 69 12 31 23 59 59", "1969-12-31 23:59:59 UTC"},
        {0xE304, "00 20 24 01 02 24 00 00", "1970-01-01 00:00:00 UTC"},  // hour 24
        // motion and imager
        {0xE43B, "00 00 00 02 00 00 00 06 00 01 FF FF 00 03 00 04 00 05 00 06",
         "[Vector3 { x: 1, y: -1, z: 3 }, Vector3 { x: 4, y: 5, z: 6 }]"},
        {0xE43B, "80 00 00 00 00 00 00 06", "[]"},
        {0xE43B, "00 00 00 00 00 00 00 06", "[]"},
        {0xE450, "00 00 00 01 00 00 00 0A 00 00 00 0A FF FE 00 02 00 03", "[TimeVector3 { t: 10, x: -2, y: 2, z: 3 }]"},
        {0xE40F, "00 00 00 01 00 00 00 10 00 00 00 01 FF FF FF FF 00 00 00 02 00 00 00 03",
         "[TimeVector3 { t: 1, x: -1, y: 2, z: 3 }]"},
        {0xE43A, "04 20", "XYZ"},
        {0xE44A, "02 13", "yxY"},
        {0xE437, "00 00 05 DC", "1.5000 ms"},
        {0xE40E, "FF FF FC 18", "-1.0000 ms"},
        {0xE435, "00 00 01 F4", "500 Hz"},
        {0xE439, "3F 00 00 00", "0.5"},
        {0xE430, "00 00 00 01 FF FF FF FE 00 00 00 03", "1 -2 3"},
        {0xE434, "00 01 FF FE 00 03", "1 -2 3"},
        {0xE400, "00 00 00 01 FF FF FF FE 00 00 00 03", "Vector3 { x: 1, y: -2, z: 3 }"},
        {0xE404, "00 01 FF FE 00 03", "Vector3 { x: 1, y: -2, z: 3 }"},
        {0xE410, "00 00 00 01 FF FF FF FE 00 00 00 03", "1 -2 3"},
        {0xE414, "00 01 FF FE 00 03", "1 -2 3"},
        {0xE405, "FF FF 00 10", "(65535, 16)"},
        {0xE407, "FF FF 00 10", "(4294967295, 16)"},
        {0xE409, "00 00 00 08 00 00 00 10", "(8, 16)"},
        {0xE425, "FF FE", "-2"},
        {0xE300, "01", "1"},
        {0xE402, "FF FF FF FF", "-1"},
        {0xE422, "00", "false"},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(text_of(c.tag, hex(c.bytes)), c.text) << std::hex << c.tag << " " << c.bytes;
        // Fallback texts count as success: an impossible date such as February 30 shows the start
        // of 1970, and an unlisted number shows as itself, both with no error logged.
        EXPECT_EQ(error_of(c.tag, hex(c.bytes)), "") << std::hex << c.tag << " " << c.bytes;
    }
}

TEST(RtmdValues, Failures) {
    struct Case {
        std::uint16_t tag;
        const char* bytes;
        const char* error;  // a part of the logged error
    };
    // Vector tables state a count and an element size, and the size must match the tag: 0xE40F
    // takes 16 and refuses 10, while 0xE450 takes 10 and refuses 16. A right size with too few
    // bytes fails later, as in the case of three vectors with data for two. A count of 0x80000000
    // is an error in 0xE423, although the gyroscope table reads it as empty.
    const Case cases[] = {
        {0x8000, "80", "failed to fill whole buffer"},
        {0x8106, "00 00 00 19 00 00 00 00", "Invalid rational"},
        {0x8106, "00 00 00 19 FF FF FF FF", "Invalid rational"},
        {0x8502, "00 00 00 23 00 00 00 01 00 00 00 29 00 00 00 00 00 00 00 19 00 00 00 02", "Invalid rational"},
        {0x8113, "C3 28", "Invalid UTF-8"},
        {0xE43B, "00 00 00 02 00 00 00 08", "Invalid gyro data format"},
        {0xE44B, "00 00 00 02 00 00 00 08", "Invalid accel data format"},
        {0xE43B, "00 00 00 03 00 00 00 06 00 01 00 02 00 03 00 04 00 05 00 06", "failed to fill whole buffer"},
        {0xE40F, "00 00 00 01 00 00 00 0A", "Invalid OSS table"},
        {0xE416, "00 00 00 01 00 00 00 0A", "Invalid table"},
        {0xE450, "00 00 00 01 00 00 00 10", "Invalid table"},
        {0xE43A, "00 06", "Invalid orientation data! 6 0x6 0b110"},
        {0xE43A, "07 00", "Invalid orientation data! 7 0x7 0b111"},
        {0x8117, "00 00 00 09 00 00 00 02", "Invalid"},
        {0x8117, "00 00 00 0A 00 00 00 02 3C 00 3C 00 3C 00 00 00 00 00 00 00 3C 00 3C 00 3C 00 7C 00",
         "Invalid f16"},
        {0x8118, "00 00 00 09 00 00 00 04", "Invalid"},
        {0xE423, "00 00 00 01 00 02 40 00 80 00 00 00 00 00 00 00", "Invalid"},
        {0xE201, "58 59 5A", "Invalid"},  // no Cooke records in it
    };
    for (const Case& c : cases) {
        const std::string e = error_of(c.tag, hex(c.bytes));
        // A value that decodes gives an empty error text, in which none of the expected parts can
        // be found, so an unexpected success fails here as well.
        EXPECT_NE(e.find(c.error), std::string::npos) << std::hex << c.tag << " " << c.bytes << ": " << e;
    }
    // The tag stays in its map with its bytes after the failure.
    const TagDescription d = rtmd_tag_info(0x8106, hex("00 00 00 19 00 00 00 00"));
    EXPECT_EQ(d.value.raw_bytes().size(), 8u);
}

TEST(RtmdValues, HalfFloats) {
    // The value 35 55 has exponent 13 and fraction 341, which makes 2^-2 x (1 + 341 / 1024) =
    // 0.333251953125.
    struct Case {
        const char* bytes;
        float value;
    };
    // Exponent 0 is zero or subnormal (a neutral CDL has offsets of 0); only 31 fails.
    const Case cases[] = {{"3C 00", 1.0f}, {"C0 00", -2.0f}, {"00 00", 0.0f}, {"80 00", -0.0f},
                          {"00 01", std::ldexp(1.0f, -24)}, {"03 FF", 1023.0f * std::ldexp(1.0f, -24)},
                          {"7B FF", 65504.0f}, {"35 55", 0.333251953125f}};
    for (const Case& c : cases) {
        const Bytes b = hex(c.bytes);
        ByteCursor cur(b);
        auto v = rtmd::read_f16_be(cur);
        ASSERT_TRUE(v) << c.bytes;
        EXPECT_EQ(*v, c.value) << c.bytes;
        // Positive and negative zero compare equal, so the sign needs a check of its own.
        EXPECT_EQ(std::signbit(*v), std::signbit(c.value)) << c.bytes;
    }
    // Exponent 31 covers infinity with either sign and not-a-number; each is refused.
    for (const char* bad : {"7C 00", "FC 00", "7E 00"}) {
        const Bytes b = hex(bad);
        ByteCursor cur(b);
        auto v = rtmd::read_f16_be(cur);
        ASSERT_FALSE(v) << bad;
        EXPECT_EQ(v.error().message, "Invalid f16");
    }
}

// The JSON is compared as text, so key order and number style matter: 1.0 and 1 are different
// results.
struct JsonCase {
    std::uint16_t tag;
    Bytes bytes;
    const char* json;
};

TEST(RtmdValues, JsonValues) {
    W cdl;
    // The table starts with ten entries of two bytes, and the half floats after it are three
    // slopes, three offsets, three powers and the saturation. The 0x8000 among the offsets must
    // come out as -0.0.
    cdl.u32(10).u32(2);
    for (std::uint16_t h : {0x3C00, 0x3C00, 0x3C00, 0x0000, 0x0000, 0x8000, 0x3C00, 0x4000, 0x3800, 0x3C00}) cdl.u16(h);
    W matrix;
    matrix.u32(9).u32(8);
    // Nine fractions of two 32-bit numbers. Entry 4 is 3/2 and gives 1.5. Entry 2 is 1/0 and
    // becomes null without failing the matrix, unlike the zero denominators in `Failures`.
    for (int i = 0; i < 9; ++i) matrix.u32(i == 4 ? 3 : 1).u32(i == 2 ? 0 : (i == 4 ? 2 : 1));
    W lens;
    // A coefficient count of 0xFFFFFFFF is read as no coefficients. The four bytes after the count
    // still have to be there.
    lens.u32(24000000).u32(15000000).u8(7).u32(0x3F800000).u32(0xFFFFFFFF).u32(0);
    W lens2;
    // The scale here is the bit pattern of infinity, which JSON can't express, so null is
    // expected. Coefficients are unsigned: 65535 stays 65535.
    lens2.u32(1).u32(2).u8(3).u32(0x7F800000).u32(2).u32(0).u16(10).u16(65535);
    W fpd;
    // The scale is 1 + raw / 16384 with a signed raw value: 16384 gives 2.0, 0 gives 1.0 and
    // 0x8000 (-32768) gives -1.0. The count of 2 refers to pairs of signed numbers.
    fpd.u32(0xFFFFFFFF).u16(0xFFFE).u16(16384).u32(2).u32(0).u16(1).u16(0xFFFF).u16(3).u16(4);
    W fpd0;
    fpd0.u32(0).u16(0).u16(0).u32(0).u32(0);
    W fpd_neg;
    fpd_neg.u32(0).u16(0).u16(0x8000).u32(0).u32(0);
    const JsonCase cases[] = {
        {0x8117, cdl.d,
         R"({"slope":{"r":1.0,"g":1.0,"b":1.0},"offset":{"r":0.0,"g":0.0,"b":-0.0},"power":{"r":1.0,"g":2.0,"b":0.5},"saturation":1.0})"},
        {0x8118, matrix.d, R"({"RR":1.0,"GR":1.0,"BR":null,"RG":1.0,"GG":1.5,"BG":1.0,"RB":1.0,"GB":1.0,"BB":1.0})"},
        {0xE421, lens.d,
         R"({"focal_length_nm":24000000,"effective_sensor_height_nm":15000000,"unk1":7,"coeff_scale":1.0,"coeffs":[]})"},
        {0xE421, lens2.d,
         R"({"focal_length_nm":1,"effective_sensor_height_nm":2,"unk1":3,"coeff_scale":null,"coeffs":[10,65535]})"},
        {0xE423, fpd.d, R"({"unk1":-1,"unk2":-2,"scale":2.0,"unk4":[[1,-1],[3,4]]})"},
        {0xE423, fpd0.d, R"({"unk1":0,"unk2":0,"scale":1.0,"unk4":[]})"},
        {0xE423, fpd_neg.d, R"({"unk1":0,"unk2":0,"scale":-1.0,"unk4":[]})"},
    };
    for (const JsonCase& c : cases) EXPECT_EQ(text_of(c.tag, c.bytes), c.json) << std::hex << c.tag;
    // A lens table whose four bytes after the count are missing fails.
    EXPECT_NE(error_of(0xE421, Bytes(lens.d.begin(), lens.d.end() - 1)), "");
}

// Builds the block with 81 X values and then 81 Y values, whatever grid is asked for. Entry i
// holds X = 2i and Y = -i, so a result shows which entry it came from. The grid size is in the
// last two bytes.
Bytes mesh(std::uint8_t px, std::uint8_t py, std::uint8_t cols, std::uint8_t rows) {
    W w;
    w.u16(0xFFFF).u32(5).u32(0xFFFFFFFA).u16(64).u16(32);
    for (int i = 0; i < 81; ++i) w.u16(std::uint16_t(i * 2));
    for (int i = 0; i < 81; ++i) w.u16(std::uint16_t(-i));
    return w.u8(px).u8(py).u8(cols).u8(rows).d;
}

TEST(RtmdValues, MeshCorrection) {
    auto decode = [](const Bytes& b) {
        ByteCursor c(b);
        return rtmd::read_mesh_correction(c);
    };
    // The first two arguments are powers of two: 1 and 2 become the divisors 2 and 4, which
    // `divisions_2d` reports.
    auto full = decode(mesh(1, 2, 9, 9));
    ASSERT_TRUE(full);
    const Json& m = *full;
    EXPECT_EQ(m["unk1"], -1);
    EXPECT_EQ(m["offset"], Json::parse("[5,-6]"));
    EXPECT_EQ(m["size"], Json::parse("[64,32]"));
    ASSERT_EQ(m["mesh"].size(), 81u);
    // The first point comes from entry 80: X 160 / 2, Y -80 / 4; the grid steps are w/8 and h/8.
    EXPECT_EQ(m["mesh"][0], Json::parse("[80.0,-20.0]"));
    // Row 1, column 2: entry 81 - (9 + 2) - 1 = 69; X 138 / 2 + 2 x 8, Y -69 / 4 + 1 x 4.
    EXPECT_EQ(m["mesh"][11], Json::parse("[85.0,-13.25]"));
    // `raw_mesh` keeps the stored order, so entry 3 is (6, -3), whereas `mesh` runs from the last
    // entry back. The offset of (5, -6) is reported but not added to the mesh points.
    EXPECT_EQ(m["raw_mesh"][3], Json::parse("[6,-3]"));
    EXPECT_EQ(m["divisions_2d"], Json::parse("[2,4]"));
    EXPECT_EQ(m["divisions"], Json::parse("[9,9]"));
    std::vector<std::string> keys;
    // The keys are listed as the object yields them, which pins their order in the output.
    for (auto& [k, v] : m.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"unk1", "offset", "size", "mesh", "raw_mesh", "divisions_2d", "divisions"}));

    // A power of 40 is too large for the divisor and is held at 2147483647, while 0 gives 1. Zero
    // rows is a valid grid with no points.
    auto empty = decode(mesh(40, 0, 9, 0));
    ASSERT_TRUE(empty);
    EXPECT_TRUE((*empty)["mesh"].empty());
    EXPECT_EQ((*empty)["divisions_2d"], Json::parse("[2147483647,1]"));
    // Nine columns by ten rows would need 90 points, more than the 81 stored.
    EXPECT_FALSE(decode(mesh(0, 0, 9, 10)));
    Bytes cut = mesh(0, 0, 1, 1);
    // The row count is the last byte, so removing it makes an otherwise valid 1 x 1 grid
    // unreadable.
    cut.pop_back();
    EXPECT_FALSE(decode(cut));
}

}  // namespace
}  // namespace korvel::sony
