#pragma once
// Text helpers for file-derived bytes.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <vantorix/platform/utf8.hpp>

namespace korvel {

// File-derived text made safe for one log line: valid UTF-8 stays as it is, except that control
// characters (C0, DEL, C1) become \n, \r, \t or \u{..}, and every byte that is not part of a valid
// UTF-8 sequence becomes \x.. (two lower-case hex digits). A backslash stays a backslash.
std::string escape_for_log(std::string_view bytes);

// The quoted debug text of a string: double quotes around it, a backslash before '"' and '\',
// \n \r \t \0 for those characters and \u{..} (lower-case hex) for other control characters.
// Invalid UTF-8 bytes are written as \x.. so the result is always valid UTF-8.
std::string debug_quoted(std::string_view text);
void append_debug_quoted(std::string& out, std::string_view text);

// The bytes as UTF-8 text with each invalid sequence replaced by U+FFFD (one replacement per
// maximal invalid subpart, as the Unicode standard recommends).
std::string from_utf8_lossy(std::span<const std::uint8_t> bytes);
std::string from_utf8_lossy(std::string_view bytes);

// The UTF-8 encoder of the platform library (vantorix/platform/utf8.hpp), under the name korvel's
// readers use.
using vantorix::platform::append_utf8;

// ASCII white space as the text logs split and trim at: space, TAB, LF, FF, CR (not VT).
// The text without a leading UTF-8 byte-order mark (EF BB BF), which spreadsheet programs and
// many Windows tools write before a text file; the text itself when it has none. The view lives
// as long as the text.
inline std::string_view without_utf8_bom(std::string_view text) {
    return text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
}
inline std::span<const std::uint8_t> without_utf8_bom(std::span<const std::uint8_t> bytes) {
    const bool bom = bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF;
    return bom ? bytes.subspan(3) : bytes;
}

inline bool is_ascii_space(std::uint8_t b) { return b == ' ' || b == '\t' || b == '\n' || b == '\f' || b == '\r'; }

// `text` without leading and trailing ASCII white space (as above). The view is into `text`.
std::string_view trim_ascii_space(std::string_view text);

// `text` without leading and trailing Unicode White_Space characters (TAB..CR, VT, space, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000), read as UTF-8; bytes
// that are not such a character stop the trim. The view is into `text`.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace korvel
