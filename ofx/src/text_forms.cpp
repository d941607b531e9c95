/*
 * Turns addresses, doubles and byte strings into readable text. The two quoting functions differ
 * in what they take as printable: quote_c_string escapes all bytes outside printable ASCII, while
 * quote_text passes bytes from 0x80 up unchanged, so UTF-8 text stays legible.
 */
#include "vantorix/ofx/text_forms.hpp"

#include <korvel/util/float_text.hpp>

#include <fmt/format.h>

#include <cstdint>

namespace vantorix::ofx {

std::string format_pointer(const void* address) {
    return fmt::format("0x{:x}", reinterpret_cast<std::uintptr_t>(address));
}

std::string format_double(double value) { return korvel::format_f64_debug(value); }

std::string quote_c_string(std::string_view bytes) {
    std::string out = "\"";
    // Unsigned char keeps high bytes positive, so 0xff fails the range test below and prints as
    // \xff.
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            out += fmt::format("\\x{:02x}", c);
        }
    }
    return out + "\"";
}

std::string quote_text(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f)
                    out += fmt::format("\\u{{{:x}}}", c);
                else
                    out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace vantorix::ofx
