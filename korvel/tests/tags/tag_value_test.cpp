/*
 * Tests the typed, lazily decoded tag value: its type names and variant positions, its decode and
 * failure behaviour, and its texts. A value starts either raw, with bytes and a parse function, or
 * already decoded. The first get_as with the right type runs the parse function and caches the
 * result; a failure caches the type's default and writes one error record. Log captures must
 * therefore be created before the first access, and the debug text counts as an access.
 */
#include "korvel/tags/tag_value.hpp"

#include "korvel/util/hex.hpp"

#include <vantorix/platform/log.hpp>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

namespace korvel {
namespace {

using vantorix::log::CaptureSink;
using vantorix::log::Level;

// Spot checks along the variant list, among them its first and last position. Position and name
// have to move together, so a type inserted between two of these entries shifts the later ones and
// fails the test.
TEST(TagValueTypes, NamesAndPositions) {
    const std::pair<std::size_t, const char*> cases[] = {
        {0, "u8"}, {8, "f32"}, {10, "String"}, {11, "bool"}, {12, "u32x2"}, {16, "Vec_Quaternioni16"},
        {20, "Json"}, {26, "Vec_String"}, {27, "Vec_i8"}, {30, "Vec_TimeVector3_i8"}, {37, "Vec_Vector3_i16"},
        {51, "Vec_f32"}, {58, "Vec_TimeVector3_f64"}, {59, "Vec_i64"}, {66, "Vec_TimeVector3_u64"},
        {67, "Vec_TimeVector3_i64f64"}, {68, "Vec_TimeQuaternion_f64"}, {71, "Vec_TimeArray2_f64"}, {72, "Unknown"},
    };
    for (auto [i, name] : cases) EXPECT_EQ(tag_value_type_name(i), name) << i;
    // One past the last position, 72, gives an empty name.
    EXPECT_EQ(tag_value_type_name(73), "");
    // The compile-time index of a type must agree with the run-time table above.
    EXPECT_EQ(tag_value_index<float>, 8u);
    EXPECT_EQ(tag_value_index<Vec_Vector3_i16>, 37u);
    EXPECT_EQ(tag_value_index<Vec_f32>, 51u);
    EXPECT_EQ(tag_value_index<Vec_TimeVector3_f64>, 58u);
    EXPECT_EQ(tag_value_index<Vec_TimeVector3_i64f64>, 67u);
    EXPECT_EQ(TagValue::unknown({}).type_name(), "Unknown");
    EXPECT_EQ(TagValue::decoded(format_debug<Vec_u16>, Vec_u16{}).type_name(), "Vec_u16");
}

template <typename T>
T default_of() {
    // Value initialisation, so numbers become zero and not indeterminate.
    return T{};
}

// Every value type: a failing parse gives the type's default, cached, with exactly one record.
template <std::size_t... I>
void check_failed_decode_for_all(std::index_sequence<I...>) {
    (
        [] {
            using Lazy = std::variant_alternative_t<I, TagValueVariant>;
            using T = typename Lazy::value_type;
            // A new sink for each type, so the record count below starts from zero every time.
            CaptureSink sink;
            int calls = 0;
            // The parse function fails without touching the bytes, so the outcome does not depend
            // on what the type would need to read.
            TagValue v = TagValue::raw<T>(format_debug<T>, [&calls](ByteCursor&) -> IoResult<T> {
                ++calls;
                return std::unexpected(IoError::invalid_data("bad"));
            }, {0xde, 0xad});
            SCOPED_TRACE(std::string(v.type_name()));
            const T* a = v.get_as<T>();
            const T* b = v.get_as<T>();
            // A fatal failure here leaves only the lambda of this type; the fold goes on with the
            // next one.
            ASSERT_NE(a, nullptr);
            // Equal pointers show that the second call returned the cached default and did not
            // build another.
            EXPECT_EQ(a, b);
            EXPECT_TRUE(*a == default_of<T>());
            EXPECT_EQ(calls, 1);
            EXPECT_TRUE(v.parse_failed());
            (void)v.debug_text();  // decoded already: no second record
            EXPECT_EQ(sink.filter(Level::Error, "korvel::tags_impl").size(), 1u);
        }(),
        ...);
}

TEST(LazyValue, FailedDecodeGivesDefaultForEveryType) {
    // Indices 0 to 71 are the lazily decoded types. Position 72 is Unknown, which has no parse
    // function to fail, so it is left out. A new value type needs this number raised.
    check_failed_decode_for_all(std::make_index_sequence<72>{});
}

TEST(LazyValue, DefaultsOfCompoundTypes) {
    EXPECT_EQ(default_of<u32x2>(), (u32x2{0, 0}));
    EXPECT_EQ(default_of<Uuid>(), (Uuid{0, 0, 0, 0}));
    EXPECT_EQ(default_of<GpsData>().is_acquired, false);
    // The default Json is null, not an empty object.
    EXPECT_TRUE(default_of<Json>().is_null());
    EXPECT_EQ(default_of<Vector3_i16>(), (Vector3_i16{0, 0, 0}));
}

// Fixes the whole text of the record: the error in debug form, the length in decimal and hex, then
// the hex dump with its ASCII column. Empty input still gets the length line, with no dump rows
// after it.
TEST(LazyValue, ParseErrorRecordText) {
    struct Case {
        std::vector<std::uint8_t> raw;
        std::string message;
    };
    const Case cases[] = {
        {{0x41, 0x00}, "Parsing error Custom { kind: UnexpectedEof, error: \"failed to fill whole buffer\" }: "
                       "Length: 2 (0x2) bytes\n0000:   41 00                                                A."},
        {{}, "Parsing error Custom { kind: UnexpectedEof, error: \"failed to fill whole buffer\" }: Length: 0 (0x0) bytes\n"},
    };
    for (const auto& c : cases) {
        CaptureSink sink;
        // The parser wants four bytes and the cases supply two and none, so both end in an
        // end-of-file error.
        TagValue v = TagValue::raw<std::uint32_t>(format_debug<std::uint32_t>, [](ByteCursor& cur) { return cur.read_u32_be(); }, c.raw);
        EXPECT_EQ(*v.get_as<std::uint32_t>(), 0u);
        auto records = sink.filter(Level::Error, "korvel::tags_impl");
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].message, c.message);
    }
}

// A failed value of any size logs the dump of its first kilobyte at most, and says how much more
// there was.
TEST(LazyValue, ParseErrorRecordDumpsABoundedExcerpt) {
    const std::string head = "Parsing error Custom { kind: InvalidData, error: \"refused\" }: ";
    // The sizes sit on the limit, one byte past it, and far beyond it at 20 MiB. 1024 bytes get no
    // trailing note, 1025 get "(1 more bytes not shown)".
    for (const std::size_t size : {std::size_t{1024}, std::size_t{1025}, std::size_t{20} << 20}) {
        SCOPED_TRACE(size);
        std::vector<std::uint8_t> raw(size);
        // A changing byte pattern, so a dump taken from a wrong offset would usually not match.
        for (std::size_t i = 0; i < size; ++i) raw[i] = static_cast<std::uint8_t>(i * 7);
        CaptureSink sink;
        TagValue v = TagValue::raw<std::uint32_t>(format_debug<std::uint32_t>, [](ByteCursor&) -> IoResult<std::uint32_t> {
            return std::unexpected(IoError::invalid_data("refused"));
        }, raw);
        EXPECT_EQ(*v.get_as<std::uint32_t>(), 0u);
        auto records = sink.filter(Level::Error, "korvel::tags_impl");
        ASSERT_EQ(records.size(), 1u);
        // The expected dump is made from the excerpt alone, so its length line gives the excerpt's
        // size; the rest is reported only by the note after it.
        const std::string dump = hex_dump(std::span(raw).first(std::min<std::size_t>(size, 1024)));
        EXPECT_EQ(records[0].message,
                  head + dump + (size > 1024 ? fmt::format("\n({} more bytes not shown)", size - 1024) : std::string()));
    }
}

TEST(LazyValue, MissingParseFunctionCountsAsFailure) {
    CaptureSink sink;
    // A null parse function is accepted at construction. The lack of one shows only at the first
    // access, and then takes the same path as a parse error: default value, failed flag and one
    // record.
    TagValue v = TagValue::raw<double>(format_debug<double>, nullptr, {1, 2});
    EXPECT_EQ(*v.get_as<double>(), 0.0);
    EXPECT_TRUE(v.parse_failed());
    EXPECT_EQ(sink.filter(Level::Error, "korvel::tags_impl").size(), 1u);
}

TEST(LazyValue, DecodedValueNeedsNoParse) {
    CaptureSink sink;
    // A decoded value carries neither raw bytes nor a parse function, so reading it cannot fail or
    // log.
    TagValue v = TagValue::decoded(format_debug<std::int16_t>, std::int16_t{-5});
    EXPECT_TRUE(v.is_decoded());
    EXPECT_EQ(*v.get_as<std::int16_t>(), -5);
    EXPECT_TRUE(v.raw_bytes().empty());
    EXPECT_FALSE(v.lazy_as<std::int16_t>()->has_parse_fn());
    // No widening between integer types: an i16 asked for as an i32 gives null.
    EXPECT_EQ(v.get_as<std::int32_t>(), nullptr);
    EXPECT_TRUE(sink.entries().empty());
}

// A parse function need not consume all its input. The two trailing 0xff bytes are not an error,
// and the raw bytes stay available after decoding.
TEST(LazyValue, ParseMayLeaveBytesUnreadAndRawStays) {
    TagValue v = TagValue::raw<std::uint16_t>(format_debug<std::uint16_t>, [](ByteCursor& c) { return c.read_u16_le(); },
                                              {0x34, 0x12, 0xff, 0xff});
    EXPECT_FALSE(v.is_decoded());
    // Little-endian: the bytes 34 12 give 0x1234.
    EXPECT_EQ(*v.get_as<std::uint16_t>(), 0x1234);
    EXPECT_FALSE(v.parse_failed());
    EXPECT_EQ(v.raw_bytes().size(), 4u);
}

TEST(TagValueText, FormattedAndDebug) {
    TagValue unknown = TagValue::unknown({0x01, 0x02, 0xFF});
    // Each byte is followed by a space, the last one too, so the text ends in a space.
    EXPECT_EQ(unknown.formatted_value(), "3 bytes: 01 02 ff ");
    // Unknown values have no separate formatted line, since they have no formatter of their own.
    EXPECT_EQ(unknown.debug_text(), "TagValue(\n\tType: Unknown\n\tValue: 3 bytes: 01 02 ff \n)");
    EXPECT_EQ(TagValue::unknown({}).formatted_value(), "0 bytes: ");

    TagValue u8 = TagValue::decoded(format_debug<std::uint8_t>, std::uint8_t{200});
    EXPECT_EQ(u8.debug_text(), "TagValue(\n\tType: u8\n\tValue: 200\n\tFormatted value: 200\n)");

    TagValue f = TagValue::decoded(format_f32_3, 1.5f);
    EXPECT_EQ(f.formatted_value(), "1.500");
    // The Value line uses the debug form and the formatted line the tag's own formatter, so the
    // same float appears as 1.5 and as 1.500.
    EXPECT_EQ(f.debug_text(), "TagValue(\n\tType: f32\n\tValue: 1.5\n\tFormatted value: 1.500\n)");
    EXPECT_EQ(format_f32_3(0.0f), "0.000");

    // The debug text decodes an undecoded value (and so may write the failure record).
    CaptureSink sink;
    TagValue bad = TagValue::raw<std::string>(format_string, [](ByteCursor&) -> IoResult<std::string> {
        return std::unexpected(IoError::invalid_data("not text"));
    }, {0x80});
    // The failed string shows as its default: quoted and empty in the Value line, bare and empty
    // in the formatted one.
    EXPECT_EQ(bad.debug_text(), "TagValue(\n\tType: String\n\tValue: \"\"\n\tFormatted value: \n)");
    // The text uses the value twice but decodes it once, hence a single record.
    EXPECT_EQ(sink.filter(Level::Error).size(), 1u);
}

// One case per kind of shape, compared as complete strings. The debug form keeps ".0" on whole
// floats and changes to exponent form for very large or small ones, so 1e16 stays "1e16"; the
// display form writes 1.0 as "1" and 1e20 with all its digits. In the mixed i64 and f64 vector
// only the time is a float, which is why x prints as 1 and not as 1.0.
TEST(TagValueText, DebugOfEveryShape) {
    struct Case {
        std::string got;
        const char* want;
    };
    Json obj = Json::object();
    // Mixed element types bring several JSON kinds into one array, and "k" is set before "e" to
    // show that members print in insertion order.
    obj["k"] = Json::array({1, 2.5, "s", nullptr, false});
    obj["e"] = Json::object();
    const Case cases[] = {
        {format_debug(std::int8_t{-7}), "-7"},
        {format_debug(std::uint64_t{18446744073709551615ull}), "18446744073709551615"},
        {format_debug(true), "true"},
        {format_debug(std::string("a\"b\n")), "\"a\\\"b\\n\""},
        {format_debug(u32x2{1, 2}), "(1, 2)"},
        {format_debug(Uuid{1, 2, 3, 4}), "(1, 2, 3, 4)"},
        {format_debug(f64x3{1.0, 0.5, 1e16}), "(1.0, 0.5, 1e16)"},
        {format_debug(Vector3_i16{1, -2, 3}), "Vector3 { x: 1, y: -2, z: 3 }"},
        {format_debug(Vec_TimeVector3_f64{{0.5, 1, 2, 3}}), "[TimeVector3 { t: 0.5, x: 1.0, y: 2.0, z: 3.0 }]"},
        {format_debug(Vec_TimeVector3_i64f64{{0.5, 1, 2, 3}}), "[TimeVector3 { t: 0.5, x: 1, y: 2, z: 3 }]"},
        {format_debug(Vec_Quaternioni16{{1, 2, 3, 4}}), "[Quaternion { w: 1, x: 2, y: 3, z: 4 }]"},
        {format_debug(Vec_TimeQuaternion_f64{{1.5, {1, 0, 0, 0}}}),
         "[TimeQuaternion { t: 1.5, v: Quaternion { w: 1.0, x: 0.0, y: 0.0, z: 0.0 } }]"},
        {format_debug(Vec_TimeScalar_i64{{0.5, 3}}), "[TimeScalar { t: 0.5, v: 3 }]"},
        {format_debug(Vec_TimeArray4_f64{{0.5, {1, 2, 3, 4}}, {0.501, {1, 2, 3, 4}}}),
         "[TimeArray4 { t: 0.5, v: [1.0, 2.0, 3.0, 4.0] }, TimeArray4 { t: 0.501, v: [1.0, 2.0, 3.0, 4.0] }]"},
        {format_debug(Vec_TimeArray2_f64{{1, {0, 0}}}), "[TimeArray2 { t: 1.0, v: [0.0, 0.0] }]"},
        {format_debug(GpsData{true, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0}),
         "GpsData { is_acquired: true, unix_timestamp: 1.0, lat: 2.0, lon: 3.0, speed: 4.0, track: 5.0, altitude: 6.0 }"},
        {format_debug(Vec_Vec_u8{{1, 2}, {}}), "[[1, 2], []]"},
        {format_debug(Vec_f32{}), "[]"},
        {format_debug(Vec_f32{0.1f, 1e-5f}), "[0.1, 1e-5]"},
        {format_debug(Vec_String{"a", "b"}), "[\"a\", \"b\"]"},
        {format_debug(Json(nullptr)), "Null"},
        {format_debug(Json(true)), "Bool(true)"},
        {format_debug(Json(1e16)), "Number(1e16)"},
        {format_debug(Json(-3)), "Number(-3)"},
        {format_debug(obj),
         "Object {\"k\": Array [Number(1), Number(2.5), String(\"s\"), Null, Bool(false)], \"e\": Object {}}"},
        {format_debug(Vec_TimeScalar_Json{{0.5, Json("x")}}), "[TimeScalar { t: 0.5, v: String(\"x\") }]"},
        {format_display(1.0), "1"},
        {format_display(1e20), "100000000000000000000"},
        {format_display(std::int32_t{-4}), "-4"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace korvel
