#pragma once
// GPMF, the key-length-value stream in which GoPro cameras store their sensor streams and
// settings. The walk turns a GPMF buffer into a grouped tag map; leaf values stay undecoded (raw
// item bytes with a parse function) until the tag model first reads them. Log target
// "korvel::gopro::klv".

#include "korvel/tags/tags.hpp"
#include "korvel/util/byte_cursor.hpp"
#include "korvel/util/io.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace korvel::gopro {

// The 8-byte item header: FourCC, type character (0: nested items), struct size, repeat (BE u16).
struct KlvHeader {
    std::array<std::uint8_t, 4> key{};
    std::uint8_t type = 0;
    std::size_t size = 0;
    std::size_t repeat = 0;

    // The key read as a big-endian number ("MINF" = 0x4D494E46).
    std::uint32_t fourcc() const;
    std::size_t payload_len() const { return size * repeat; }
    // Bytes after the payload up to the next multiple of 4.
    std::size_t padding() const { return (4 - payload_len() % 4) % 4; }
};

// Reads one header at the cursor (which then stands at the payload). Fails with UnexpectedEof
// when fewer than 8 bytes are there or the payload claims more bytes than remain (logged).
IoResult<KlvHeader> read_klv_header(ByteCursor& cursor);

// The lazily decoded value of one leaf item; `item` is the header and the payload, no padding.
TagValue parse_klv_value(const KlvHeader& header, std::span<const std::uint8_t> item);

// The group a stream's contents go to, from the FourCC of its last item.
TagGroup gpmf_stream_group(std::uint32_t fourcc);
// The key of a leaf item from its FourCC; unlisted codes become TagKey::unknown(fourcc).
TagKey gpmf_tag_key(std::uint32_t fourcc);

// Containers nested deeper than this fail the walk, so hostile data cannot exhaust the stack.
inline constexpr int kMaxGpmfDepth = 16;

// Walks `data` as GPMF items. Leaf items of this level go to `group`; with `flat` nested items
// stay there too, otherwise each container's items go to the group of its last item's FourCC.
// A header that does not fit fails the whole walk (no partial map).
IoResult<GroupedTagMap> parse_gpmf(std::span<const std::uint8_t> data, TagGroup group, bool flat);

}  // namespace korvel::gopro
