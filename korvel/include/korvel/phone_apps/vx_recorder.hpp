#pragma once
// The CSV log of the maker's own "VX Recorder" phone app: recognised by its column names, read
// after its runs of blanks are collapsed.

#include "korvel/util/io.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace korvel::phone_apps {

// True when each of "Time", "Xg", "Yg", "Zg", "Pitch", "Roll" and "Yaw" occurs (case-sensitive,
// anywhere) in the first min(200, L − 1) bytes of the L-byte `head`; an empty head gives false.
bool detect_recorder_csv(std::span<const std::uint8_t> head);

// The stream from its position up to `size` bytes with blanks collapsed: a TAB, FF, CR or SPACE
// right after a TAB, LF, FF, CR or SPACE is dropped (so line-leading blanks go, LF always stays).
// Errors: the stream's read error; the data ending before `size` bytes (UnexpectedEof).
IoResult<std::string> filter_recorder_text(Stream& stream, std::uint64_t size);

}  // namespace korvel::phone_apps
