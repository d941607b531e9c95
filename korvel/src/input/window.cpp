/*
 * Chooses how many bytes to take from each edge of a file for detection, and extracts a lower-case
 * extension from a path.
 */
#include "korvel/input/window.hpp"

#include "korvel/util/text.hpp"

#include <cstddef>

namespace korvel::input {

std::uint64_t window_length(std::uint64_t file_size) {
    std::uint64_t n = 4 * kMiB;
    // The limits are exclusive: exactly 5 GiB keeps 4 MiB. A 31 GiB file passes both tests, so the
    // larger length has to be assigned last.
    if (file_size > 5 * kGiB) n = 10 * kMiB;
    if (file_size > 30 * kGiB) n = 30 * kMiB;
    return n;
}

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::optional<std::string> file_extension(std::string_view path) {
    // The last component, ignoring trailing separators as a path library does.
    std::size_t end = path.size();
    while (end > 0 && is_separator(path[end - 1])) --end;
    std::size_t start = end;
    while (start > 0 && !is_separator(path[start - 1])) --start;
    const std::string_view name = path.substr(start, end - start);
    if (name.empty() || name == "." || name == "..") return std::nullopt;

    const std::size_t dot = name.rfind('.');
    // ".mp4" counts as a name without an extension, "a.tar.GZ" gives "gz", and "clip." gives an
    // empty string, not nullopt.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    std::string ext = from_utf8_lossy(name.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

}  // namespace korvel::input
