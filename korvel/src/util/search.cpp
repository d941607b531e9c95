/*
 * Finds the first occurrence of a byte marker in a buffer at or after a start offset.
 */
#include "korvel/util/search.hpp"

#include <algorithm>
#include <functional>

namespace korvel {

std::optional<std::size_t> find_bytes(std::span<const std::uint8_t> hay, std::string_view needle, std::size_t from) {
    // The order matters: from is checked against the size first, so the unsigned subtraction
    // cannot wrap.
    if (needle.empty() || from > hay.size() || hay.size() - from < needle.size()) return std::nullopt;
    const auto* first = reinterpret_cast<const char*>(hay.data());
    const std::string_view text(first, hay.size());
    // Boyer-Moore-Horspool: the probes search megabytes of window for short markers.
    const auto it = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(),
                                std::boyer_moore_horspool_searcher(needle.begin(), needle.end()));
    if (it == text.end()) return std::nullopt;
    // The offset counts from the start of hay, not from from.
    return static_cast<std::size_t>(it - text.begin());
}

}  // namespace korvel
