/*
 * Validates UTF-8 and converts between code points, UTF-8 and UTF-16. The validator walks the
 * bytes once and reports where the first bad sequence starts and how long it is. The UTF-16
 * conversion decodes without checks of its own, so it validates the text first.
 */
#include "vantorix/platform/utf8.hpp"

namespace vantorix::platform {

std::optional<Utf8Break> first_utf8_break(std::string_view bytes) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            if (b == 0xE0) lo = 0xA0;  // overlong
            if (b == 0xED) hi = 0x9F;  // surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            if (b == 0xF0) lo = 0x90;  // overlong
            if (b == 0xF4) hi = 0x8F;  // above U+10FFFF
        } else {
            // Stray continuation bytes, C0 and C1 (always overlong) and F5 to FF can never start a
            // sequence.
            return Utf8Break{i, 1};
        }
        // The bad sequence is the valid beginning of a sequence, at least one byte.
        for (std::size_t k = 1; k < len; ++k) {
            // No length means the text ended inside a sequence that was valid so far, so more
            // bytes could still complete it.
            if (i + k >= n) return Utf8Break{i, std::nullopt};
            const std::uint8_t c = p[i + k];
            const bool ok = k == 1 ? (c >= lo && c <= hi) : (c & 0xC0) == 0x80;
            // For E2 82 41 the third byte fails at k = 2, giving offset i and length 2; 41 is not
            // part of the break.
            if (!ok) return Utf8Break{i, std::uint8_t(k)};
        }
        i += len;
    }
    return std::nullopt;
}

// Example: 0x20AC takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::optional<std::u16string> to_utf16(std::string_view text) {
    if (!is_valid_utf8(text)) return std::nullopt;
    std::u16string out;
    // Enough for any input, as no sequence yields more UTF-16 units than it has bytes.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto b0 = std::uint8_t(text[i]);
        const std::size_t n = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
        // Strips the length bits from the lead byte: for n = 3 the mask is 0xFF >> 4 = 0x0F, so E2
        // leaves 2.
        std::uint32_t cp = b0 & (0xFF >> (n == 1 ? 0 : n + 1));
        for (std::size_t k = 1; k < n; ++k) cp = cp << 6 | (std::uint8_t(text[i + k]) & 0x3F);
        if (cp >= 0x10000) {
            // Surrogate pair: 0x1F600 minus 0x10000 is 0xF600, giving D83D then DE00.
            out.push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
        i += n;
    }
    return out;
}

}  // namespace vantorix::platform
