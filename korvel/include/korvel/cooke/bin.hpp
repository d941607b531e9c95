#pragma once
// The Cooke /i binary lens-data stream that cameras embed in their clip metadata: command letters
// followed by fixed-layout fields. Log target "korvel::cooke::bin".

#include "korvel/util/json.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace korvel::cooke {

// The records of the stream, one JSON object per decoded packet, each beginning with its
// "RecordType". Returns nothing for input shorter than 3 bytes, for a stream without records, and
// whenever a packet cannot be decoded (an unknown or undecoded command, an invalid sensor group, a
// packet or field cut by the end of the input, a text that is not UTF-8, a focal-length or
// transmission field that is not a number): the records decoded before are dropped too, and the
// reason is logged with a hex dump of the bytes from the offending one (escaped for the log). Pure
// and thread-safe; never reads outside `bytes`.
std::optional<std::vector<Json>> parse_cooke_binary(std::span<const std::uint8_t> bytes);

// One lens general block at `pos` in `bytes`: its record, with `pos` moved past the block (and an
// end marker 0x0A 0x0D after it). Nothing, with `pos` unchanged, when fewer than 36 bytes remain.
std::optional<Json> parse_cooke_lens_general(std::span<const std::uint8_t> bytes, std::size_t& pos);

}  // namespace korvel::cooke
