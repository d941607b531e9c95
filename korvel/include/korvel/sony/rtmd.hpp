#pragma once
// Sony real-time metadata (RTMD): the local-tag stream of one video frame (lens, exposure,
// colour, GPS, imager, gyroscope and accelerometer blocks, stabiliser tables, lens corrections and
// embedded Cooke /i data) and the table that types every tag. Log target "korvel::sony".

#include "korvel/tags/tag_map.hpp"
#include "korvel/util/io.hpp"

#include <cstdint>
#include <span>

namespace korvel::sony {

// Nested 0x8300 sets deeper than this fail the stream, so hostile input cannot exhaust the stack.
inline constexpr int kMaxRtmdNesting = 8;

// The tags of one frame's stream: items of a big-endian u16 local tag, a u16 length and the
// value. 0x0000 and 0xFFFF end the stream, 0x060E starts a 16-byte label that is skipped, 0x8300
// holds a nested stream whose tags join this one's. Every other tag becomes one tag of the table
// (unlisted ones: UnknownGroup 0, Unknown <tag>) whose value keeps a copy of its bytes and is
// decoded on first access; a later tag with the same group and key replaces an earlier one.
// Fails with UnexpectedEof "failed to fill whole buffer" when the bytes end inside a tag or
// before its length, and with InvalidData when sets nest deeper than kMaxRtmdNesting. A value that
// runs past the end logs a warning and ends the walk with the tags read before it (no error). The
// map owns everything; `bytes` may go away after the call.
IoResult<GroupedTagMap> parse_rtmd(std::span<const std::uint8_t> bytes);

// The table's tag for a local tag and its value bytes (copied), native id left empty. Never fails.
TagDescription rtmd_tag_info(std::uint16_t tag, std::span<const std::uint8_t> value);

}  // namespace korvel::sony
