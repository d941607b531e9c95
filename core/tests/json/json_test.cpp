// The strict JSON reader and the compact writer.

#include <vantorix/core/json/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace vantorix::core::json {
namespace {

struct BadText {
    const char* text;
    const char* error;  // the whole error text, position included
};

// An empty fixture, there to make each row a test case of its own, so one wrong message does not
// hide the rows after it.
class JsonRejects : public ::testing::TestWithParam<BadText> {};

TEST_P(JsonRejects, WithMessageAndPosition) {
    auto v = parse(GetParam().text);
    // Stops here on unexpected success, since the error can be read only after a failure.
    ASSERT_FALSE(v.has_value()) << GetParam().text;
    EXPECT_EQ(v.error().text(), GetParam().error) << GetParam().text;
}

// Lines and columns count from 1 and point at the offending byte: in "[1 2]" the '2' is column 4.
// At end of input the column is the number of bytes on the last line, so "[1, 2" gives 5 and empty
// text gives 0. A bad escape points at the digit or character where it went wrong. The row with
// the byte 0xff reports the closing quote at column 3, not the byte itself at column 2.
INSTANTIATE_TEST_SUITE_P(
    Malformed, JsonRejects,
    ::testing::Values(BadText{"", "EOF while parsing a value at line 1 column 0"},
                      BadText{"  \n ", "EOF while parsing a value at line 2 column 1"},
                      BadText{"[1, 2", "EOF while parsing a list at line 1 column 5"},
                      BadText{"{\"a\": 1", "EOF while parsing an object at line 1 column 7"},
                      BadText{"\"abc", "EOF while parsing a string at line 1 column 4"},
                      BadText{"[1, 2,]", "trailing comma at line 1 column 7"},
                      BadText{"{\"a\": 1,}", "trailing comma at line 1 column 9"},
                      BadText{"{} x", "trailing characters at line 1 column 4"},
                      BadText{"[1 2]", "expected `,` or `]` at line 1 column 4"},
                      BadText{"{\"a\": 1 \"b\": 2}", "expected `,` or `}` at line 1 column 9"},
                      BadText{"{\"a\" 1}", "expected `:` at line 1 column 6"},
                      BadText{"{1: 2}", "key must be a string at line 1 column 2"},
                      BadText{"nul", "EOF while parsing a value at line 1 column 3"},
                      BadText{"nulx", "expected ident at line 1 column 4"},
                      BadText{"[x]", "expected value at line 1 column 2"},
                      BadText{"01", "invalid number at line 1 column 2"},
                      BadText{"-x", "invalid number at line 1 column 2"},
                      BadText{"1.", "invalid number at line 1 column 2"},
                      BadText{"1e+", "invalid number at line 1 column 3"},
                      BadText{"1e400", "number out of range at line 1 column 5"},
                      BadText{"\"\\x\"", "invalid escape at line 1 column 3"},
                      BadText{"\"\\u12G4\"", "invalid escape at line 1 column 6"},
                      BadText{"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
                      BadText{"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
                      BadText{"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
                      BadText{"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
                      BadText{"\"\xff\"", "invalid unicode code point at line 1 column 3"},
                      BadText{"[\n  1,\n  x]", "expected value at line 3 column 3"}));

// The two large numbers sit on either side of the limit: 18446744073709551615 is the largest
// unsigned 64-bit value, and the next integer no longer fits.
TEST(JsonReader, KeepsNumberKindsAndMemberOrder) {
    auto v = parse(R"({"z": 1, "a": -2, "m": 2.0, "big": 18446744073709551615, "huge": 18446744073709551616})");
    ASSERT_TRUE(v) << v.error().text();
    ASSERT_TRUE(v->is_object());
    std::string order;
    for (const auto& [k, e] : v->items()) order += k + ",";
    // Members come back in the order of the text, not sorted, so "z" stays ahead of "a".
    EXPECT_EQ(order, "z,a,m,big,huge,");
    EXPECT_TRUE((*v)["z"].is_number_unsigned());
    // Both halves are needed, because being an integer does not by itself tell signed from
    // unsigned.
    EXPECT_TRUE((*v)["a"].is_number_integer() && !(*v)["a"].is_number_unsigned());
    EXPECT_TRUE((*v)["m"].is_number_float());
    EXPECT_EQ((*v)["big"].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
    // Beyond 64 bits an integer is read as a double.
    EXPECT_TRUE((*v)["huge"].is_number_float());
    // 2^64 is a power of two and so has an exact double, which is why plain equality holds.
    EXPECT_EQ((*v)["huge"].get<double>(), 18446744073709551616.0);
}

TEST(JsonReader, DuplicateMembers) {
    // By default the first place keeps the last value, like the document model's insertion.
    auto v = parse(R"({"a": 1, "b": 2, "a": 3})");
    ASSERT_TRUE(v);
    // The repeated "a" overwrites the 1 in its first place, so it stays ahead of "b" with the
    // value 3.
    EXPECT_EQ(to_string(*v), R"({"a":3,"b":2})");
    auto strict = parse(R"({"a": 1, "b": 2, "a": 3})", ParseOptions{.reject_duplicate_members = true});
    ASSERT_FALSE(strict);
    // The message field has no position in it, unlike the text() checked for the malformed inputs.
    EXPECT_EQ(strict.error().message, "duplicate field `a`");
}

TEST(JsonReader, ManyMembersStayLinear) {
    // A large object with duplicates must not go quadratic; 200k members parse at once.
    std::string text = "{";
    // Each key is written twice, 100000 entries apart. "k5" gets 5 first and 100005 later, and the
    // later value must win.
    for (int i = 0; i < 200000; ++i) text += "\"k" + std::to_string(i % 100000) + "\":" + std::to_string(i) + ",";
    // Overwrites the last comma, which would otherwise be rejected as a trailing comma.
    text.back() = '}';
    // No clock is read, so quadratic behaviour would show as a very long run rather than a failed
    // check.
    auto v = parse(text);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->size(), 100000u);
    EXPECT_EQ((*v)["k5"].get<int>(), 100005);
}

TEST(JsonReader, DepthLimit) {
    auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
    EXPECT_TRUE(parse(nested(127)));
    // 127 open arrays are accepted and the 128th bracket is refused where it stands, hence column
    // 128.
    auto deep = parse(nested(128));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().text(), "recursion limit exceeded at line 1 column 128");
    // Hostile depth far beyond the limit fails the same way, without exhausting the stack.
    EXPECT_FALSE(parse(std::string(1000000, '[')));
}

TEST(JsonReader, SkipsDeepValuesWithoutCounting) {
    // The value nests ten deep although the reader is given 3, so skip does not apply that limit
    // to the values it passes over.
    Reader r("[[[[[[[[[[1]]]]]]]]]], 2", 3);
    ASSERT_TRUE(r.skip());
    // Ten opening brackets, one digit and ten closing brackets make 21 bytes, which leaves the
    // reader on the comma.
    EXPECT_EQ(r.offset(), 21u);
    // Skipping still checks the structure. The '1' is at column 100001, and the '}' after it does
    // not match the open array, so the error names column 100002.
    const std::string text = std::string(100000, '[') + "1}";
    Reader bad(text, 3);
    auto e = bad.skip();
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().text(), "expected `,` or `]` at line 1 column 100002");
}

TEST(JsonReader, DecodesEscapes) {
    auto v = parse(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->get<std::string>(), "a\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80");
}

TEST(JsonWriter, CompactWithFloatLayout) {
    // The expected texts are Python's json.dumps(separators=(",", ":")) of the same document,
    // except for the exponent form, where Python writes 1e+16 and this layout 1e16.
    auto v = parse(R"({"i": 3840, "n": -5, "f": 25.0, "z": 0.0, "s": 0.001, "t": 1e-7, "b": 1e16,
                     "p": 0.30000000000000004, "str": "q\"\\\n\u0001", "a": [true, false, null], "o": {}})");
    ASSERT_TRUE(v);
    // Whole doubles keep their ".0", so 25.0 is read back as a float and not as an integer.
    EXPECT_EQ(to_string(*v),
              R"({"i":3840,"n":-5,"f":25.0,"z":0.0,"s":0.001,"t":1e-7,"b":1e16,"p":0.30000000000000004,)"
              R"("str":"q\"\\\n\u0001","a":[true,false,null],"o":{}})");
    EXPECT_EQ(format_double(1.25e-7), "1.25e-7");
    EXPECT_EQ(format_double(123456789012345680.0), "1.2345678901234568e17");
    // JSON has no form for NaN or infinity, so null is written in their place.
    EXPECT_EQ(format_double(std::nan("")), "null");
    EXPECT_EQ(to_string(Value(std::numeric_limits<double>::infinity())), "null");
    EXPECT_EQ(format_double_plain(15.0), "15.0");
    // The plain form spells out all digits where format_double would switch to an exponent.
    EXPECT_EQ(format_double_plain(1e20), "100000000000000000000.0");
}

TEST(JsonWriter, RoundTripsReadText) {
    const char* text = R"({"a":[1,-2,2.5,"x",{"b":null}],"c":{"d":true}})";
    auto v = parse(text);
    ASSERT_TRUE(v);
    // Equality with the input works because the text is already compact and its numbers are in the
    // writer's own form.
    EXPECT_EQ(to_string(*v), text);
}

TEST(MergeJson, Rules) {
    // Dereferences the result unchecked, so every text in the table must be valid JSON.
    auto j = [](const char* t) { return *parse(t); };
    // Objects merge member by member and recursively, with new members added at the end. An array
    // target takes in the elements of a source array, or a source object as one more element. In
    // the other rows the source replaces the target, and that includes null replacing an array.
    struct Case {
        const char* target;
        const char* source;
        const char* result;
    } cases[] = {
        {"[1,2]", "[3]", "[1,2,3]"},
        {"[1]", R"({"a":1})", R"([1,{"a":1}])"},
        {R"({"a":1,"b":[1]})", R"({"b":[2],"c":3})", R"({"a":1,"b":[1,2],"c":3})"},
        {R"({"a":{"x":1}})", R"({"a":{"y":2}})", R"({"a":{"x":1,"y":2}})"},
        {R"({"a":1})", "{}", R"({"a":1})"},
        {R"({"a":1})", "5", "5"},
        {"5", R"({"a":1})", R"({"a":1})"},
        {"[1]", "null", "null"},
    };
    for (const auto& c : cases) {
        // merge_json changes its first argument in place, so each case parses a fresh target.
        Value t = j(c.target);
        merge_json(t, j(c.source));
        EXPECT_EQ(to_string(t), c.result) << c.target << " <- " << c.source;
    }
}

}  // namespace
}  // namespace vantorix::core::json
