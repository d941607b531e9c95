#pragma once
// The standard CRC-32 (as zlib computes it; the check value of "123456789" is cbf43926).

#include <cstdint>
#include <span>
#include <string_view>

namespace korvel {

// Continues a CRC over more bytes; start with crc = 0.
std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes);
inline std::uint32_t crc32(std::span<const std::uint8_t> bytes) { return crc32_update(0, bytes); }
std::uint32_t crc32(std::string_view bytes);

}  // namespace korvel
