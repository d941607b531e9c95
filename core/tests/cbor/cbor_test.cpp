// The CBOR writer's byte form and the reader's acceptance and limits, against RFC 8949's
// Appendix A examples and Python's cbor2.

#include <vantorix/core/cbor/reader.hpp>
#include <vantorix/platform/system.hpp>
#include <vantorix/core/cbor/writer.hpp>

#include "python_oracle.hpp"

#include <vantorix/testing/oracle.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <bit>
#include <filesystem>
#include <fstream>

namespace vantorix::core::cbor {
namespace {

using test::from_hex;
using test::to_hex;
using J = nlohmann::ordered_json;

// Checks the CBOR writer against fixed byte strings and feeds the reader hex input, both well
// formed and broken. Most tests walk a table of cases and print the failing hex or value. Writers
// and readers are local to a test, so no position or output carries over. Where one input is both
// decoded and skipped, two readers are used, because a reader moves through its bytes. The
// comparison with cbor2 is built only when VANTORIX_ORACLE_TESTS is set.
struct IntCase {
    std::int64_t value;
    const char* hex;
};

TEST(CborWriter, IntegersOfRfcAppendixA) {
    // The values sit on both sides of the head sizes: 23 fits in the first byte, 24 needs one
    // more. A negative n is stored as -1 - n, so -100 becomes 99, which is 0x63, and the smallest
    // int64 becomes 2^63 - 1.
    const IntCase cases[] = {{0, "00"},          {1, "01"},           {10, "0a"},
                             {23, "17"},         {24, "1818"},        {25, "1819"},
                             {100, "1864"},      {1000, "1903e8"},    {1000000, "1a000f4240"},
                             {1000000000000, "1b000000e8d4a51000"},   {-1, "20"},
                             {-10, "29"},        {-100, "3863"},      {-1000, "3903e7"},
                             {std::numeric_limits<std::int64_t>::min(), "3b7fffffffffffffff"}};
    for (const auto& c : cases) {
        Writer w;
        w.write_int(c.value);
        EXPECT_EQ(to_hex(w.bytes()), c.hex) << c.value;
        Reader r(w.bytes());
        auto back = r.read_i64();
        // Stops the test on a failed read, since the next line dereferences the result.
        ASSERT_TRUE(back) << c.value;
        EXPECT_EQ(*back, c.value);
    }
    // The largest uint64 has no int64 form, so it goes through write_uint and is not part of the
    // signed round trip.
    Writer w;
    w.write_uint(18446744073709551615ull);
    EXPECT_EQ(to_hex(w.bytes()), "1bffffffffffffffff");
}

struct FloatCase {
    double value;
    const char* hex;
};

TEST(CborWriter, FloatsOfRfcAppendixAInShortestExactWidth) {
    // A narrower width is expected only where it holds the value exactly. 1.5 fits a half,
    // 100000.0 is above the largest half, 65504, but exact as a single, and 1.1 is exact in
    // neither and stays a double.
    const FloatCase cases[] = {
        {0.0, "f90000"},
        {-0.0, "f98000"},
        {1.0, "f93c00"},
        {1.1, "fb3ff199999999999a"},
        {1.5, "f93e00"},
        {65504.0, "f97bff"},
        {100000.0, "fa47c35000"},
        {3.4028234663852886e+38, "fa7f7fffff"},
        {1.0e+300, "fb7e37e43c8800759c"},
        {5.960464477539063e-8, "f90001"},
        {0.00006103515625, "f90400"},
        {-4.0, "f9c400"},
        {-4.1, "fbc010666666666666"},
        {std::numeric_limits<double>::infinity(), "f97c00"},
        {std::numeric_limits<double>::quiet_NaN(), "f97e00"},
        {-std::numeric_limits<double>::infinity(), "f9fc00"},
        // Beyond the appendix: a single-precision 0.1 is a single, a double 0.1 a double, and
        // the smallest half subnormal's neighbour below half range needs a single.
        {static_cast<double>(0.1f), "fa3dcccccd"},
        {0.1, "fb3fb999999999999a"},
        {2.9802322387695312e-8, "fa33000000"},
        {65536.0, "fa47800000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_hex(encode_float(c.value)), c.hex) << c.value;
        const auto bytes = from_hex(c.hex);
        Reader r(bytes);
        auto back = r.read_float();
        ASSERT_TRUE(back) << c.hex;
        // NaN compares unequal to itself, so it needs its own check. The other values are compared
        // as bits, because 0.0 == -0.0 would let a lost sign pass.
        if (std::isnan(c.value))
            EXPECT_TRUE(std::isnan(*back));
        else
            EXPECT_EQ(std::bit_cast<std::uint64_t>(*back), std::bit_cast<std::uint64_t>(c.value)) << c.hex;
    }
}

// Narrowing a double drops the low bits of its fraction, so a NaN whose payload is only the lowest
// bit would lose it. The plain quiet NaN in the table above has no such bits and does shrink to
// f97e00.
TEST(CborWriter, NanPayloadsThatDoNotFitStayDouble) {
    // Not a half or single round trip: a signalling NaN and a NaN with low payload bits.
    EXPECT_EQ(to_hex(encode_float(std::bit_cast<double>(0x7ff0000000000001ull))), "fb7ff0000000000001");
    EXPECT_EQ(to_hex(encode_float(std::bit_cast<double>(0x7ff8000000000001ull))), "fb7ff8000000000001");
}

TEST(CborWriter, TextArraysMapsAndJson) {
    Writer w;
    w.write_json(J::parse(R"({"a":1,"b":[2,3]})"));
    // Read as a2 (map of two), 61 61 (text "a"), 01, 61 62 (text "b"), 82 02 03 (array of two).
    EXPECT_EQ(to_hex(w.bytes()), "a26161016162820203");
    Writer w2;
    w2.write_json(J::parse(R"(["a",{"b":"c"}])"));
    EXPECT_EQ(to_hex(w2.bytes()), "826161a161626163");
    Writer w3;
    // One character of three UTF-8 bytes: the head 63 counts bytes, not characters.
    w3.write_text("\xe6\xb0\xb4");
    EXPECT_EQ(to_hex(w3.bytes()), "63e6b0b4");
    // Member order is kept, not sorted.
    Writer w4;
    w4.write_json(J::parse(R"({"z":null,"a":true})"));
    EXPECT_EQ(to_hex(w4.bytes()), "a2617af66161f5");
    // JSON numbers by how they are held.
    Writer w5;
    // Built from typed values rather than parsed text, to fix the held type of each number. The
    // 2.0 must stay a float, f94000, and not turn into the integer 02.
    J arr = J::array({J(std::uint64_t{5}), J(std::int64_t{-5}), J(2.0)});
    w5.write_json(arr);
    EXPECT_EQ(to_hex(w5.bytes()), "830524f94000");
}

#if VANTORIX_ORACLE_TESTS
// Compares both ways: cbor2 must decode our bytes to the same value, and its own encoding of that
// value must equal our bytes. The documents sit around the width limits, such as 255 and 256 or
// 65535 and 65536.
TEST(CborWriter, AgreesWithCbor2OnATableOfValues) {
    VX_REQUIRE_ORACLE(test::python_has("cbor2"), "python3 with cbor2");
    // Keys in canonical order so that cbor2's canonical mode (which sorts) keeps them. 65504.0 is
    // left to the appendix test: cbor2 writes that largest half as a single.
    const char* docs[] = {
        R"([0, 1, 23, 24, 255, 256, 65535, 65536, 4294967295, 4294967296, 18446744073709551615])",
        R"([-1, -24, -25, -256, -257, -65536, -65537, -4294967296, -4294967297, -9223372036854775808])",
        R"([0.5, 0.1, 1.0e-7, 3.0e38, 3.5e38, 1.0e-310, 123456.789, 0.333333333333, -2.5, 1.0e300, 6.0e-8, 65505.0])",
        R"({"a": "text", "b": [true, false, null], "c": {"d": [1.5, []]}})",
        R"(["", "ü", "水", "a\u0000b", "\ud800\udd51"])",
    };
    std::string lines;
    for (const char* d : docs) {
        Writer w;
        w.write_json(J::parse(d));
        // One line per document: hex, a space, then the JSON. The script splits at the first space
        // only, so spaces inside a text survive, and dump() escapes control characters, so a
        // document cannot break its line.
        lines += to_hex(w.bytes()) + " " + J::parse(d).dump() + "\n";
    }
    const std::string script = R"PY(
import sys, json, cbor2
ok = True
for line in sys.stdin.read().splitlines():
    hexs, doc = line.split(" ", 1)
    ours = bytes.fromhex(hexs)
    value = json.loads(doc)
    if cbor2.loads(ours) != value:
        print("decode mismatch", doc); ok = False
    theirs = cbor2.dumps(value, canonical=True)
    if theirs != ours:
        print("encode mismatch", doc, theirs.hex(), hexs); ok = False
print("OK" if ok else "FAIL")
)PY";
    // The process id keeps test processes running at the same time from writing to one file.
    const auto path = std::filesystem::temp_directory_path() / ("vx_cbor_table_" + std::to_string(vantorix::platform::process_id()));
    // The temporary stream is closed at the end of this statement, so the data is written out
    // before Python opens the file.
    std::ofstream(path) << lines;
    // The argument string becomes part of a shell command, which is why "<" can redirect the file
    // to the script's standard input.
    auto out = test::run_python(script, "< " + path.string());
    // Removed before the assertion, because a failing ASSERT leaves the function at once and would
    // leave the file behind.
    std::filesystem::remove(path);
    ASSERT_TRUE(out);
    // The script exits normally even after a mismatch, so the verdict is in its output. Mismatch
    // lines come before FAIL and therefore appear in the failure message.
    EXPECT_EQ(*out, "OK\n");
}
#endif  // VANTORIX_ORACLE_TESTS

struct JsonDecodeCase {
    const char* hex;
    const char* json;
};

TEST(CborReader, DefiniteAndIndefiniteItemsOfRfcAppendixA) {
    // 9f and bf open an array and a map of unstated length and ff closes the innermost open one.
    // In 9f018202039f0405ffff the first ff ends [4,5] and the second the whole array. The text
    // case joins its chunks "strea" and "ming".
    const JsonDecodeCase cases[] = {
        {"9fff", "[]"},
        {"9f018202039f0405ffff", "[1,[2,3],[4,5]]"},
        {"9f01820203820405ff", "[1,[2,3],[4,5]]"},
        {"83018202039f0405ff", "[1,[2,3],[4,5]]"},
        {"83019f0203ff820405", "[1,[2,3],[4,5]]"},
        {"bf61610161629f0203ffff", R"({"a":1,"b":[2,3]})"},
        {"826161bf61626163ff", R"(["a",{"b":"c"}])"},
        {"bf6346756ef563416d7421ff", R"({"Fun":true,"Amt":-2})"},
        {"7f657374726561646d696e67ff", R"("streaming")"},
        {"f7", "null"},
        {"fa7f800000", "null"},  // infinity has no JSON form
        {"f97e00", "null"},
    };
    for (const auto& c : cases) {
        const auto bytes = from_hex(c.hex);
        Reader r(bytes);
        auto v = r.read_json();
        ASSERT_TRUE(v) << c.hex << ": " << v.error().message;
        // Both sides are compared as dumped text, so member order counts: "Fun" must stay ahead of
        // "Amt".
        EXPECT_EQ(v->dump(), J::parse(c.json).dump()) << c.hex;
        Reader s(bytes);
        EXPECT_TRUE(s.skip()) << c.hex;
        // The end position shows that skip() also consumed the closing ff bytes, not just the
        // items before them.
        EXPECT_EQ(s.position(), bytes.size()) << c.hex;
    }
}

TEST(CborReader, JsonRefusesBytesTagsAndOtherSimpleValues) {
    // In order: a byte string, a tagged text, two simple values, and a map whose key is the
    // integer 1, which JSON cannot have as a key.
    for (const char* hex : {"4401020304", "c074323031332d30332d32315432303a30343a30305a", "f0", "f8ff", "a1016161"}) {
        const auto bytes = from_hex(hex);
        Reader r(bytes);
        EXPECT_FALSE(r.read_json()) << hex;
    }
}

// The typed reads pass over a tag that read_json() refuses: the tagged date text here is the same
// input as in the test above.
TEST(CborReader, TagsAreSkippedInFrontOfTypedItems) {
    auto b1 = from_hex("c1fb41d452d9ec200000");
    Reader r1(b1);
    EXPECT_EQ(r1.read_float().value(), 1363896240.5);
    auto b2 = from_hex("c074323031332d30332d32315432303a30343a30305a");
    Reader r2(b2);
    EXPECT_EQ(r2.read_text().value(), "2013-03-21T20:04:00Z");
    auto b3 = from_hex("c11a514b67b0");
    Reader r3(b3);
    EXPECT_EQ(r3.read_i64().value(), 1363896240);
}

struct IntReadCase {
    const char* hex;
    std::optional<std::int64_t> value;  // none: "integer too large"
};

// Tag c2 marks a positive big number and c3 a negative one, stored like plain negatives as -1 - n.
// So a content of ff under c3 is -1 - 255 = -256. Size is judged by the significant bytes, not by
// the length of the byte string.
TEST(CborReader, SignedKeysIncludingBignums) {
    const IntReadCase cases[] = {
        {"1b7fffffffffffffff", INT64_MAX},
        {"1b8000000000000000", std::nullopt},
        {"3b7fffffffffffffff", INT64_MIN},
        {"3b8000000000000000", std::nullopt},
        {"c2487fffffffffffffff", INT64_MAX},
        {"c249000000000000000005", 5},  // leading zeros do not count
        {"c3487fffffffffffffff", INT64_MIN},
        {"c249010000000000000000", std::nullopt},
        {"c35100000000000000000000000000000000ff", -256},  // 17 bytes, only one significant
        {"c2510100000000000000000000000000000000", std::nullopt},  // 17 significant bytes
    };
    for (const auto& c : cases) {
        const auto bytes = from_hex(c.hex);
        Reader r(bytes);
        auto v = r.read_i64();
        if (c.value) {
            ASSERT_TRUE(v) << c.hex << ": " << v.error().message;
            EXPECT_EQ(*v, *c.value) << c.hex;
        } else {
            ASSERT_FALSE(v) << c.hex;
        }
    }
    // The table only checks that a read fails; the wording is pinned here on one case.
    const auto big = from_hex("1b8000000000000000");
    Reader r(big);
    EXPECT_EQ(r.read_i64().error().message, "integer too large");
}

// Typed reads do not convert: the integer 1 is no float, null is no bool and -1 is no unsigned
// value. In 62c328 the byte c3 needs a continuation byte and 28 is not one, so the text is not
// valid UTF-8.
TEST(CborReader, TypedReadsRefuseOtherKinds) {
    auto one = from_hex("01");
    Reader r1(one);
    auto f = r1.read_float();
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().message, "invalid type: integer `1`, expected float");
    auto t = from_hex("f6");
    Reader r2(t);
    EXPECT_EQ(r2.read_bool().error().message, "expected bool");
    auto neg = from_hex("20");
    Reader r3(neg);
    EXPECT_FALSE(r3.read_u64());
    auto bad_utf8 = from_hex("62c328");
    Reader r4(bad_utf8);
    EXPECT_FALSE(r4.read_text());
    // A chunk of another major type inside an indefinite text.
    auto bad_chunk = from_hex("7f4161ff");
    Reader r5(bad_chunk);
    EXPECT_FALSE(r5.read_text());
}

TEST(CborReader, KeysOfAtMost4096Bytes) {
    for (std::size_t len : {std::size_t{4096}, std::size_t{4097}}) {
        // 79 is a text head with a two-byte length, high byte first: 4096 gives 79 10 00 and 4097
        // gives 79 10 01.
        std::vector<std::uint8_t> bytes = {0x79, static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)};
        bytes.insert(bytes.end(), len, 'k');
        Reader r(bytes);
        EXPECT_EQ(static_cast<bool>(r.read_key()), len == 4096) << len;
        // The same limit in JSON object keys.
        std::vector<std::uint8_t> obj = {0xa1};
        // The same key is wrapped in a map of one entry with the value 1, so the key's length
        // alone decides the outcome.
        obj.insert(obj.end(), bytes.begin(), bytes.end());
        obj.push_back(0x01);
        Reader rj(obj);
        EXPECT_EQ(static_cast<bool>(rj.read_json()), len == 4096) << len;
    }
    // Holds only the key "a", yet is refused: a key must have a stated length, however short it
    // is.
    auto indefinite_key = from_hex("7f6161ff");
    Reader r(indefinite_key);
    EXPECT_FALSE(r.read_key());
}

// Depth 3 gives 81 81 80, or 9f 9f 9f ff ff ff when indefinite. The depth must be at least 1,
// because back() needs an element to write to.
std::vector<std::uint8_t> nested_arrays(std::size_t depth, bool indefinite) {
    std::vector<std::uint8_t> bytes(depth, indefinite ? 0x9f : 0x81);
    bytes.back() = indefinite ? 0x9f : 0x80;
    if (indefinite) bytes.insert(bytes.end(), depth, 0xff);
    return bytes;
}

TEST(CborReader, NestingIsLimitedTo256LevelsAlsoWhileSkipping) {
    for (bool indefinite : {false, true}) {
        // 256 and 257 fix the exact limit. At 100000 levels, a reader that recursed without a
        // limit would need a stack frame for each one.
        for (std::size_t depth : {std::size_t{256}, std::size_t{257}, std::size_t{100000}}) {
            const auto bytes = nested_arrays(depth, indefinite);
            Reader rj(bytes);
            auto j = rj.read_json();
            Reader rs(bytes);
            auto s = rs.skip();
            EXPECT_EQ(static_cast<bool>(j), depth <= 256) << depth;
            EXPECT_EQ(static_cast<bool>(s), depth <= 256) << depth;
            if (depth > 256) {
                EXPECT_EQ(s.error().message, "recursion limit exceeded");
            }
        }
    }
}

TEST(CborReader, HostileLengthsFailFastWithoutLargeReservations) {
    // Declared lengths of 2^64 - 1 with nothing behind them.
    for (const char* hex : {"9bffffffffffffffff", "bbffffffffffffffff", "7bffffffffffffffff", "5bffffffffffffffff",
                            "9b00000000ffffffff01"}) {
        const auto bytes = from_hex(hex);
        Reader rj(bytes);
        EXPECT_FALSE(rj.read_json()) << hex;
        Reader rs(bytes);
        EXPECT_FALSE(rs.skip()) << hex;
    }
    const auto bytes = from_hex("9bffffffffffffffff0102");
    Reader r(bytes);
    auto n = r.enter_array();
    // Two layers: the outer one says that the read worked, the inner one that the array states its
    // length.
    ASSERT_TRUE(n && *n);
    EXPECT_EQ(**n, std::numeric_limits<std::uint64_t>::max());
    // The count is bounded by the input left, not by the declared length: two bytes remain, so two
    // items at one byte each, or one when an item takes at least two.
    EXPECT_EQ(r.reservable(**n), 2u);
    EXPECT_EQ(r.reservable(**n, 2), 1u);
}

TEST(CborReader, TruncatedAndMalformedHeadsFail) {
    // Cut-off heads and contents come first, then a reserved head (1c), an integer of indefinite
    // length (1f) and a lone ff. from_hex() drops an unpaired last digit, so the last entry is
    // read as f8 1f, a simple value below 32 in the two-byte form.
    for (const char* hex : {"", "19", "1a0000", "fb3ff1", "62c3", "1c", "1f", "ff", "f81f5"}) {
        const auto bytes = from_hex(hex);
        Reader r(bytes);
        EXPECT_FALSE(r.skip()) << hex;
    }
}

TEST(CborReader, SkipRefusesSimpleValuesOtherThanTheFour) {
    // The last entry is an array whose second item is the refused value, so the check must also
    // hold inside containers.
    for (const char* hex : {"f0", "f8ff", "8201f3"}) {
        const auto bytes = from_hex(hex);
        Reader r(bytes);
        EXPECT_FALSE(r.skip()) << hex;
    }
    // The final entry is 2^64 as a big number: read_i64() refuses it as too large, but skip() has
    // no need to fit it into an integer.
    for (const char* hex : {"f4", "f5", "f6", "f7", "5f42010243030405ff", "c249010000000000000000"}) {
        const auto bytes = from_hex(hex);
        Reader r(bytes);
        EXPECT_TRUE(r.skip()) << hex;
        EXPECT_EQ(r.remaining(), 0u) << hex;
    }
}

}  // namespace
}  // namespace vantorix::core::cbor
