#include "korvel/util/search.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel {
namespace {

std::span<const std::uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(FindBytes, Cases) {
    struct Case {
        std::string hay;
        std::string needle;
        std::size_t from;
        std::optional<std::size_t> at;
    };
    const std::string with_nul("ab\0cd\0cd", 8);
    const Case cases[] = {
        {"manufacturer=\"Sony\"", "\"Sony\"", 0, 13},
        {"abcabc", "abc", 1, 3},          // from skips the first match
        {"abcabc", "abc", 4, std::nullopt},
        {"abc", "abcd", 0, std::nullopt},  // needle longer than the bytes
        {"abc", "", 0, std::nullopt},      // an empty needle matches nothing
        {"abc", "c", 3, std::nullopt},     // from at the end
        {"abc", "c", 99, std::nullopt},    // from beyond the end
        {with_nul, std::string("\0cd", 3), 0, 2},
        {with_nul, std::string("\0cd", 3), 3, 5},
        {"\xff\xfe\x80", "\xfe\x80", 0, 1},  // high bytes compare as bytes
    };
    for (const Case& c : cases) {
        EXPECT_EQ(find_bytes(bytes(c.hay), c.needle, c.from), c.at) << c.hay << " / " << c.needle << " @" << c.from;
    }
    EXPECT_TRUE(contains_bytes(bytes("GoPro MET"), "MET"));
    EXPECT_FALSE(contains_bytes(bytes("GoPro MET"), "met"));
}

}  // namespace
}  // namespace korvel
