/*
 * Turns bytes that may not be valid UTF-8 into printable or well-formed text, and trims white
 * space. The escaping and lossy functions walk their input through one shared decoder, which
 * reports a code point or a run of bad bytes, and they advance by the length it returns. They
 * differ in what they write for bad bytes and control characters. The trimming functions do not
 * decode: they compare bytes and return views into the caller's text, which must outlive them.
 */
#include "korvel/util/text.hpp"

#include <fmt/format.h>

namespace korvel {
namespace {

struct Decoded {
    char32_t cp = 0;
    std::size_t len = 1;  // bytes taken: the sequence, or the maximal invalid subpart
    bool valid = false;
};

// One UTF-8 sequence at s[i]; shortest forms only, no surrogates, nothing above U+10FFFF.
Decoded decode_one(std::string_view s, std::size_t i) {
    // The caller must pass i < s.size(); the first byte is read unchecked.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t need;
    char32_t cp;
    // Range allowed for the next continuation byte. The lead byte may narrow it for the second
    // byte: E0 needs A0 or more and F0 needs 90 or more to rule out overlong forms, ED stops at 9F
    // before the surrogates, and F4 stops at 8F to stay within U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // Continuation bytes, C0, C1 and F5 to FF cannot start a sequence.
        return {0, 1, false};
    }
    std::size_t k = 1;
    for (; k <= need; ++k) {
        if (i + k >= s.size()) return {0, k, false};
        const auto b = static_cast<unsigned char>(s[i + k]);
        // The offending byte is not counted, so it is decoded afresh: E2 82 41 gives an invalid
        // length of 2, then "A".
        if (b < lo || b > hi) return {0, k, false};
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
    }
    // For example, E2 82 AC yields U+20AC with length 3.
    return {cp, need + 1, true};
}

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

void append_hex_byte(std::string& out, unsigned char b) { fmt::format_to(std::back_inserter(out), "\\x{:02x}", b); }

}  // namespace

std::string escape_for_log(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const Decoded d = decode_one(bytes, i);
        if (!d.valid) {
            for (std::size_t k = 0; k < d.len; ++k) append_hex_byte(out, static_cast<unsigned char>(bytes[i + k]));
        } else if (is_control(d.cp)) {
            switch (d.cp) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(d.cp));
            }
        } else {
            // Backslashes and quotes pass through unchanged here, unlike in append_debug_quoted.
            out.append(bytes.substr(i, d.len));
        }
        i += d.len;
    }
    return out;
}

// Appends to out without clearing it, so callers can build a longer line.
void append_debug_quoted(std::string& out, std::string_view text) {
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const Decoded d = decode_one(text, i);
        if (!d.valid) {
            for (std::size_t k = 0; k < d.len; ++k) append_hex_byte(out, static_cast<unsigned char>(text[i + k]));
        } else {
            switch (d.cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case 0: out += "\\0"; break;
            default:
                if (is_control(d.cp)) fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(d.cp));
                else out.append(text.substr(i, d.len));
            }
        }
        i += d.len;
    }
    out += '"';
}

std::string debug_quoted(std::string_view text) {
    std::string out;
    append_debug_quoted(out, text);
    return out;
}

std::string from_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const Decoded d = decode_one(bytes, i);
        // One U+FFFD stands for a whole invalid run: E2 82 41 becomes one replacement and "A",
        // while F0 80 becomes two, since 80 cannot follow F0.
        if (d.valid) out.append(bytes.substr(i, d.len));
        else out += "\xEF\xBF\xBD";
        i += d.len;
    }
    return out;
}

std::string from_utf8_lossy(std::span<const std::uint8_t> bytes) {
    return from_utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

namespace {

// The length of the Unicode White_Space character that starts at s[i], or 0.
std::size_t unicode_space_at(std::string_view s, std::size_t i) {
    const auto b = static_cast<std::uint8_t>(s[i]);
    if (is_ascii_space(b) || b == 0x0B) return 1;
    // Past the end this gives 0, which matches none of the bytes compared below, so a truncated
    // sequence is not a space.
    const auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<std::uint8_t>(s[i + k]) : 0; };
    if (b == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
    if (b == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;
    if (b == 0xE2 && at(1) == 0x80 && ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF))
        return 3;
    if (b == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;
    if (b == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;
    return 0;
}

}  // namespace

std::string_view trim_ascii_space(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && is_ascii_space(static_cast<std::uint8_t>(s[b]))) ++b;
    while (e > b && is_ascii_space(static_cast<std::uint8_t>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

std::string_view trim_unicode_space(std::string_view s) {
    std::size_t b = 0;
    while (b < s.size()) {
        const std::size_t len = unicode_space_at(s, b);
        if (len == 0) break;
        b += len;
    }
    s.remove_prefix(b);
    for (;;) {
        std::size_t len = 0;
        // Tries the last one, two, then three bytes. The match must span exactly l bytes to reach
        // the end: for "a" C2 A0, A0 alone fails and C2 A0 matches with 2. Empty text skips the
        // loop and returns.
        for (std::size_t l = 1; l <= 3 && l <= s.size(); ++l)
            if (unicode_space_at(s, s.size() - l) == l) {
                len = l;
                break;
            }
        if (len == 0) return s;
        s.remove_suffix(len);
    }
}

}  // namespace korvel
