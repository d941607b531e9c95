#pragma once
// Strict UTF-8 checking: shortest forms only, no surrogates, nothing above U+10FFFF; encoding, and
// conversion to UTF-16.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantorix::platform {

// Where a text stops being UTF-8: the length of its valid beginning and the length of the bad
// sequence there (none when the text ends inside a sequence that could still have been valid).
struct Utf8Break {
    std::size_t valid_up_to = 0;
    std::optional<std::uint8_t> error_len;
};

// The first break of `bytes`; none when all of it is valid.
std::optional<Utf8Break> first_utf8_break(std::string_view bytes);

inline bool is_valid_utf8(std::string_view bytes) { return !first_utf8_break(bytes).has_value(); }

// Appends the UTF-8 form of the code point `cp` (at most U+10FFFF; the caller refuses surrogates
// where they are not allowed).
void append_utf8(std::string& out, std::uint32_t cp);

// The UTF-16 code units of `text` (a code point above U+FFFF as a surrogate pair); none when
// `text` is not valid UTF-8.
std::optional<std::u16string> to_utf16(std::string_view text);

}  // namespace vantorix::platform
