/*
 * Checks UTF-8 validation, the search for the first malformed place and the conversion to UTF-16
 * against tables of byte strings, which cover overlong forms, surrogates, truncation and the upper
 * limit U+10FFFF.
 */
#include "vantorix/platform/utf8.hpp"

#include <gtest/gtest.h>

#include <optional>

using vantorix::platform::is_valid_utf8;

TEST(Utf8, StrictForms) {
    struct Case {
        std::string_view bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ascii", true},
        {"caf\xC3\xA9", true},
        {"\xE2\x82\xAC", true},           // euro sign
        {"\xF0\x9F\x8E\xA5", true},       // U+1F3A5
        {"\xF4\x8F\xBF\xBF", true},       // U+10FFFF
        {"\xC0\xAF", false},              // overlong '/'
        {"\xE0\x80\xAF", false},          // overlong
        {"\xED\xA0\x80", false},          // surrogate
        {"\xF4\x90\x80\x80", false},      // above U+10FFFF
        {"\xC3", false},                  // truncated
        {"\x80", false},                  // stray continuation
        {"\xFF", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(std::string(c.bytes));
}

// `valid_up_to` counts the well-formed bytes before the break, and `error_len` the bytes that are
// wrong there; it is empty when the input merely ends too early, so more bytes could still
// complete it. In F0 9F 8E 41 the first three bytes begin a sequence that 41 cannot continue,
// hence 0 and 3.
TEST(Utf8, FirstBreakNamesWhereAndHowLong) {
    struct Case {
        std::string_view bytes;
        std::size_t valid_up_to;
        std::optional<std::uint8_t> error_len;
    } cases[] = {
        {"ab\xFF", 2, 1},
        {"ab\xC3", 2, std::nullopt},              // ends inside a sequence
        {"\xE2\x82", 0, std::nullopt},
        {"x\xE2\x41", 1, 1},                      // second byte is no continuation
        {"\xF0\x9F\x8E\x41", 0, 3},
        {"\xED\xA0\x80", 0, 1},                   // surrogate: the second byte is out of range
        {"ok\xC3\xA9\xC0\xAF", 4, 1},
    };
    for (const auto& c : cases) {
        const auto b = vantorix::platform::first_utf8_break(c.bytes);
        ASSERT_TRUE(b.has_value());
        EXPECT_EQ(b->valid_up_to, c.valid_up_to);
        EXPECT_EQ(b->error_len, c.error_len);
    }
    EXPECT_FALSE(vantorix::platform::first_utf8_break("caf\xC3\xA9").has_value());
}

// Above U+FFFF a code point becomes two units: U+1F3A5 less 0x10000 is 0xF3A5, whose upper ten
// bits 0x3C give D83C and lower ten 0x3A5 give DFA5. Empty input yields an empty text, which
// differs from the missing result of malformed input.
TEST(Utf8, ToUtf16PairsCodePointsAboveTheBasicPlane) {
    struct Case {
        std::string_view bytes;
        std::optional<std::u16string> units;
    } cases[] = {
        {"", u""},
        {"Key", u"Key"},
        {"caf\xC3\xA9", u"caf\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x8E\xA5", std::u16string{char16_t(0xD83C), char16_t(0xDFA5)}},  // U+1F3A5
        {"\xF4\x8F\xBF\xBF", std::u16string{char16_t(0xDBFF), char16_t(0xDFFF)}},  // U+10FFFF
        {"a\xC3", std::nullopt},          // truncated
        {"\xED\xA0\x80", std::nullopt},   // a surrogate written as UTF-8
    };
    for (const auto& c : cases)
        EXPECT_EQ(vantorix::platform::to_utf16(c.bytes), c.units) << testing::PrintToString(std::string(c.bytes));
}
