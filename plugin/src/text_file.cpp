/*
 * Reads a whole file as UTF-8 text, giving none on any failure instead of partial text.
 */
#include "text_file.hpp"

#include "vantorix/platform/file.hpp"
#include "vantorix/platform/utf8.hpp"

#include <cstdint>

namespace vantorix::plugin {

std::optional<std::string> read_text_file(const std::string& path) {
    auto file = platform::File::open(path);
    if (!file) return std::nullopt;
    auto size = file->size();
    // Checked before the allocation below, so an oversized file never claims its buffer.
    if (!size || *size > kMaxEmbeddedFile) return std::nullopt;
    std::string text(static_cast<std::size_t>(*size), '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        auto n = file->read({reinterpret_cast<std::uint8_t*>(text.data()) + filled, text.size() - filled});
        if (!n) return std::nullopt;
        // End of file before the reported size: the resize below drops the unfilled zero bytes.
        if (*n == 0) break;
        filled += *n;
    }
    text.resize(filled);
    if (!platform::is_valid_utf8(text)) return std::nullopt;
    return text;
}

}  // namespace vantorix::plugin
