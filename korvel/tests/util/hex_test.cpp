/*
 * Pins the exact text that to_hex and hex_dump produce, blanks included. The tables cover empty
 * input and full, overfull and short rows, and a separate check measures how many digits the row
 * offset gets as the input grows.
 */
#include "korvel/util/hex.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace korvel {
namespace {

std::vector<std::uint8_t> iota_bytes(std::size_t n, std::uint8_t start = 0) {
    std::vector<std::uint8_t> v(n);
    std::iota(v.begin(), v.end(), start);
    return v;
}

TEST(Hex, ToHex) {
    const std::vector<std::uint8_t> b{0x00, 0xAB, 0x10};
    EXPECT_EQ(to_hex(b), "00 ab 10 ");
    EXPECT_EQ(to_hex({}), "");
    // Each byte takes two digits and a blank, so 8 bytes give 24 characters.
    EXPECT_EQ(to_hex(iota_bytes(8)).size(), 24u);
}

TEST(Hex, DumpRowsAndPadding) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string text;
    };
    const Case cases[] = {
        {{}, "Length: 0 (0x0) bytes\n"},
        {iota_bytes(16, 0x30),
         "Length: 16 (0x10) bytes\n"
         "0000:   30 31 32 33  34 35 36 37  38 39 3a 3b  3c 3d 3e 3f   0123456789:;<=>?"},
        {iota_bytes(17, 0x7c),
         "Length: 17 (0x11) bytes\n"
         "0000:   7c 7d 7e 7f  80 81 82 83  84 85 86 87  88 89 8a 8b   |}~.............\n"
         "0010:   8c                                                   ."},
        {{0x41, 0x00, 0x42},
         "Length: 3 (0x3) bytes\n"
         "0000:   41 00 42                                             A.B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        EXPECT_EQ(hex_dump(c.bytes), c.text);
    }
}

TEST(Hex, DumpOffsetWidthGrowsWithLength) {
    struct Case {
        std::size_t n;
        std::size_t width;
    };
    // The first row's offset widens once the length less 16 no longer fits: 65535 still gets 4
    // digits, 65536 gets 6, and 1 << 24 gets 8.
    for (const Case c : {Case{16 + 65535, 4}, Case{16 + 65536, 6}, Case{16 + (1u << 24) - 1, 6}, Case{16 + (1u << 24), 8}}) {
        SCOPED_TRACE(c.n);
        // 0x2e prints as a full stop, so the text column adds no colon or line break that the
        // searches below could hit.
        const std::string d = hex_dump(std::vector<std::uint8_t>(c.n, 0x2e));
        const auto row = d.find('\n') + 1;
        EXPECT_EQ(d.find(':', row) - row, c.width);
        // The width is a minimum: the last offset keeps all its digits (0x10000 for n = 65551).
        const auto last = d.rfind('\n') + 1;
        EXPECT_GE(d.find(':', last) - last, c.width);
    }
}

}  // namespace
}  // namespace korvel
