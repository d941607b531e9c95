#pragma once
// MXF reading for Sony files: the KLV walk that turns the body's ANC data elements into timed RTMD
// samples, and the two element readers that the engine's video probe uses too. Log target
// "korvel::sony::mxf".

#include "korvel/input/reader_types.hpp"
#include "korvel/tags/tag_map.hpp"
#include "korvel/util/buffered_reader.hpp"
#include "korvel/util/io.hpp"
#include "korvel/util/json.hpp"

#include <optional>

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace korvel::sony {

// Every MXF key begins with this label prefix; the three keys the readers act on.
inline constexpr std::array<std::uint8_t, 4> kMxfLabelPrefix = {0x06, 0x0E, 0x2B, 0x34};
inline constexpr std::array<std::uint8_t, 16> kMxfCdciDescriptor = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                                                                    0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x28, 0x00};
inline constexpr std::array<std::uint8_t, 16> kMxfRgbaDescriptor = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                                                                    0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x29, 0x00};
inline constexpr std::array<std::uint8_t, 16> kMxfAncElement = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                                                                0x0D, 0x01, 0x03, 0x01, 0x17, 0x01, 0x02, 0x01};

// A KLV length in BER form at the reader's position: one byte below 0x80, else 0x80 + n followed
// by n big-endian bytes. Fails with InvalidData when n is above 8, and with the reader's error
// when the bytes end.
IoResult<std::uint64_t> read_mxf_ber_length(BufferedReader& reader);

// After a key that lost the alignment: scans on byte by byte to the next 06 0E 2B 34 and leaves
// the reader on its 0x06. Returns false when the data ends first; a failed seek is an error.
IoResult<bool> resynchronise_mxf(BufferedReader& reader);

// The RTMD FrameRate of an ANC element's tags when it is stored as an f64 or f32 that decodes
// (decoded here; a failed decode is no rate). Any decoded value, zero and NaN included.
std::optional<double> mxf_frame_rate_tag(const GroupedTagMap& map);

// Picture-descriptor properties kept by read_mxf_local_set; the values 0 to 17 are fixed.
enum class MxfProperty : std::uint8_t {
    Duration = 0,            // 0x0202, u64
    RoundedTimecodeBase,     // 0x1502, u16
    StartTimecode,           // 0x1501, u64
    DropFrame,               // 0x1503, u8
    SampleRate,              // 0x3001, rational as f64 (null when not finite)
    ContainerDuration,       // 0x3002, u64
    StoredHeight,            // 0x3202, u32
    StoredWidth,             // 0x3203
    SampledHeight,           // 0x3204
    SampledWidth,            // 0x3205
    SampledXOffset,          // 0x3206 (read unsigned)
    SampledYOffset,          // 0x3207
    DisplayHeight,           // 0x3208
    DisplayWidth,            // 0x3209
    DisplayXOffset,          // 0x320A
    DisplayYOffset,          // 0x320B
    AspectRatio,             // 0x320E, rational as f64 (null when not finite)
    ColorRange,              // 0x3306, u32
};

using MxfPropertyMap = std::map<MxfProperty, Json>;

// The properties of a picture essence descriptor's local set (items of a u16 tag, a u16 length
// and the value). A kept property is read at its fixed width and the walk moves on by 4 + that
// width whatever the length field says; other items are skipped by their length. Fails with
// UnexpectedEof when the bytes end inside an item header or inside a kept value.
IoResult<MxfPropertyMap> read_mxf_local_set(std::span<const std::uint8_t> bytes);

// The RTMD bytes of an ANC data element: a u16 packet count, then per packet a 14-byte header and
// its payload array (element count x element size bytes, a wrapping 32-bit product); of each
// payload only the first sample-count bytes (at most what remains) count, and those beginning
// 0x43 0x05 are appended from their byte 4 on. Fails with UnexpectedEof when the element is
// shorter than 2 bytes, than 14 bytes per counted packet, or when a packet header is cut. The
// result never needs more room than the element.
IoResult<std::vector<std::uint8_t>> read_mxf_anc_payload(std::span<const std::uint8_t> bytes);

namespace mxf {

// Walks the KLV packets of an MXF file from its start through a 128 KiB buffer: picture
// descriptors set the frame rate (25 until one does), each ANC element whose RTMD parses gives one
// sample (index = samples before it, start = index x 1000 / rate ms, duration = 1000 / rate ms), a
// FrameRate tag in an element sets the rate for it and the later ones. A rate that is not finite
// or not above 0, or that fails to decode, is ignored. Keys that are not universal labels log
// "Unknown ID ... at 0x..." and the walk scans on to the next 06 0E 2B 34. The walk ends
// normally at the end of the data (also when a skip or the resynchronisation runs past it) and
// when `cancel` is set; it fails on an unreadable length, a BER length of more than 8 bytes, a
// descriptor or ANC value beyond the end (checked before anything is allocated), a failed seek
// and an ANC element that read_mxf_anc_payload refuses.
IoResult<std::vector<SampleInfo>> parse(Stream& stream, std::uint64_t size, const ProgressCallback& progress,
                                        const CancelFlag& cancel);

}  // namespace mxf
}  // namespace korvel::sony
