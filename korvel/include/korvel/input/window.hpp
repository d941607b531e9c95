#pragma once
// The two facts the probe chain decides on besides the bytes: how much of the file's head and tail
// it reads, and the file's lower-cased extension.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::input {

inline constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;
inline constexpr std::uint64_t kMiB = 1024ull * 1024;

// N of the head-and-tail window: 4 MiB up to 5 GiB, 10 MiB up to 30 GiB, 30 MiB above (bytes).
std::uint64_t window_length(std::uint64_t file_size);

// The text after the last '.' of the path's file name, ASCII letters lower-cased; none for a name
// without a dot, a name whose only dot leads it (".mp4"), and a path with no file name or "..".
// A name ending in '.' gives the empty extension. Both '/' and '\' separate components.
std::optional<std::string> file_extension(std::string_view path);

}  // namespace korvel::input
