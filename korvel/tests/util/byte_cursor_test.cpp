/*
 * Checks the cursor over a byte vector, both through its typed reads and through the general
 * Stream interface. The typed reads advance the position on success and leave it alone on failure,
 * and each test builds on the position left by the call before, so the order of its lines matters.
 */
#include "korvel/util/byte_cursor.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace korvel {
namespace {

TEST(ByteCursor, ReadsBothByteOrders) {
    const std::vector<std::uint8_t> b{0x12, 0x34, 0x56, 0x78, 0x3f, 0x80, 0x00, 0x00};
    ByteCursor c(b);
    EXPECT_EQ(*c.read_u16_be(), 0x1234);
    // Continues at the third byte: 56 78 read as little-endian gives 0x7856.
    EXPECT_EQ(*c.read_u16_le(), 0x7856);
    EXPECT_EQ(*c.read_f32_be(), 1.0f);
    EXPECT_TRUE(c.at_end());
    c.seek(0, SeekFrom::Start).value();
    EXPECT_EQ(*c.read_u32_le(), 0x78563412u);
    EXPECT_EQ(*c.read_i32_be(), 0x3f800000);
}

TEST(ByteCursor, ShortReadFailsWithoutMoving) {
    const std::vector<std::uint8_t> b{1, 2, 3};
    ByteCursor c(b);
    c.skip(1).value();
    auto r = c.read_u32_be();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoErrorKind::UnexpectedEof);
    EXPECT_EQ(c.pos(), 1u);
    // Position 1 of 3 leaves two bytes, so three are refused and two are granted.
    EXPECT_FALSE(c.read_bytes(3));
    EXPECT_EQ(c.read_bytes(2)->size(), 2u);
    EXPECT_FALSE(c.skip(1));
}

TEST(ByteCursor, StreamInterface) {
    const std::vector<std::uint8_t> b{1, 2, 3, 4, 5};
    ByteCursor c(b);
    Stream& s = c;
    std::uint8_t out[3];
    EXPECT_EQ(*s.seek(-2, SeekFrom::End), 3u);
    // A plain read may come up short: three bytes asked for, two delivered, then zero at the end.
    EXPECT_EQ(*s.read(out), 2u);
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(*s.read(out), 0u);
    // Six back from the end of five bytes would land before the start.
    EXPECT_FALSE(s.seek(-6, SeekFrom::End));
    // Past the end is allowed, and reads give nothing there.
    EXPECT_EQ(*s.seek(100, SeekFrom::Start), 100u);
    EXPECT_EQ(c.remaining(), 0u);
    EXPECT_TRUE(c.rest().empty());
    EXPECT_EQ(*s.read(out), 0u);
    EXPECT_FALSE(c.read_u8());
    s.seek(0, SeekFrom::Start).value();
    // Passes when the exact read succeeds; three of the five bytes are there.
    EXPECT_FALSE(s.read_exact(std::span<std::uint8_t>(out, 3)).has_value() == false);
    std::uint8_t big[6];
    auto r = s.read_exact(big);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoErrorKind::UnexpectedEof);
    // Five plus the largest offset does not fit in a signed 64-bit position, so the seek is
    // refused.
    EXPECT_FALSE(s.seek(INT64_MAX, SeekFrom::End));
}

}  // namespace
}  // namespace korvel
