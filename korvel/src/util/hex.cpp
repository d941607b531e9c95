/*
 * Renders bytes as lower-case hexadecimal, either as one run of pairs or as a dump with offsets
 * and a text column. Both forms write their pairs through the same helper.
 */
#include "korvel/util/hex.hpp"

#include <fmt/format.h>

namespace korvel {
namespace {
constexpr char kHex[] = "0123456789abcdef";

void put_byte(std::string& out, std::uint8_t b) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
}

// The separator before column i of a row: none, two blanks at each group of four, else one.
const char* separator(std::size_t i) { return i == 0 ? "" : (i % 4 == 0 ? "  " : " "); }
}  // namespace

// A blank follows the last pair too: bytes 10 and 255 give "0a ff ".
std::string to_hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 3);
    for (std::uint8_t b : bytes) {
        put_byte(out, b);
        out += ' ';
    }
    return out;
}

std::string hex_dump(std::span<const std::uint8_t> bytes) {
    const std::uint64_t n = bytes.size();
    std::string out = fmt::format("Length: {} (0x{:x}) bytes\n", n, n);
    if (n == 0) return out;

    int width = 16;
    // Small sizes are tested first, because n - 16 is unsigned and would wrap.
    if (n <= 16 || n - 16 < (1ull << 16)) width = 4;
    else if (n - 16 < (1ull << 24)) width = 6;
    else if (n - 16 < (1ull << 32)) width = 8;

    const std::size_t rows = (bytes.size() + 15) / 16;
    // Room for offset, colon and blanks, sixteen pairs with separators, the three extra group
    // blanks, the gap, the text and a newline.
    out.reserve(out.size() + rows * (width + 4 + 16 * 3 + 3 + 3 + 16 + 1));
    for (std::size_t row = 0; row < rows; ++row) {
        // The newline goes before later rows, so the dump does not end with one.
        if (row) out += '\n';
        const std::size_t off = row * 16;
        fmt::format_to(std::back_inserter(out), "{:0{}x}:   ", off, width);
        const std::size_t count = std::min<std::size_t>(16, bytes.size() - off);
        for (std::size_t i = 0; i < 16; ++i) {
            out += separator(i);
            if (i < count) put_byte(out, bytes[off + i]);
            else out += "  ";
        }
        out += "   ";
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t b = bytes[off + i];
            out += (b >= 32 && b <= 126) ? static_cast<char>(b) : '.';
        }
    }
    return out;
}

}  // namespace korvel
