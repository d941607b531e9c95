#pragma once
// Hex texts of byte sequences.

#include <cstdint>
#include <span>
#include <string>

namespace korvel {

// Each byte as two lower-case hex digits followed by one blank ("00 ab 10 "); empty for no bytes.
std::string to_hex(std::span<const std::uint8_t> bytes);

// The multi-line dump that parse failures log: a title line "Length: n (0xn) bytes", then rows of
// 16 bytes with their offset, the hex bytes in groups of four and the printable characters.
std::string hex_dump(std::span<const std::uint8_t> bytes);

}  // namespace korvel
