/*
 * Checks the CRC-32 against its well-known check value and against incremental use.
 */
#include "korvel/util/crc32.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace korvel {
namespace {

TEST(Crc32, CheckValueAndIncremental) {
    EXPECT_EQ(crc32(std::string_view("123456789")), 0xcbf43926u);
    EXPECT_EQ(crc32(std::string_view("")), 0u);
    std::vector<std::uint8_t> data(100000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
    const auto whole = crc32(data);
    // The checksum of the first part is the starting value for the rest, so input can be fed in
    // pieces.
    const auto part = crc32_update(crc32(std::span(data).first(33333)), std::span(data).subspan(33333));
    EXPECT_EQ(whole, part);
}

}  // namespace
}  // namespace korvel
