#pragma once
// Byte-string search over file bytes (head-and-tail windows, samples), for the format probes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace korvel {

// The position of the first occurrence of `needle` in `hay` at or after `from`; none when it does
// not occur there, when the needle is empty or when `from` is beyond the bytes. Never reads
// outside `hay`.
std::optional<std::size_t> find_bytes(std::span<const std::uint8_t> hay, std::string_view needle,
                                      std::size_t from = 0);

// Whether `needle` occurs anywhere in `hay` (an empty needle does not).
inline bool contains_bytes(std::span<const std::uint8_t> hay, std::string_view needle) {
    return find_bytes(hay, needle).has_value();
}

}  // namespace korvel
