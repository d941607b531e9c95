#pragma once
// Text from project files and callbacks goes into log lines only with its control bytes escaped.

#include <string>
#include <string_view>

namespace vantorix::core::detail {

inline std::string escape_for_log(std::string_view text, std::size_t max_length = 200) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(std::min(text.size(), max_length) + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (out.size() >= max_length) {
            out += "...";
            break;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f || c == '\\') {
            out += '\\';
            if (c == '\\') {
                out += '\\';
            } else {
                out += 'x';
                out += hex[c >> 4];
                out += hex[c & 15];
            }
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace vantorix::core::detail
