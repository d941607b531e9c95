#pragma once
// Byte-level helpers shared by the telemetry readers and the input's format probing: the head and
// tail of a large file, MP4 box headers, and the windowed parse of huge or damaged MP4/MOV files.
// Their log lines go to "korvel::util".

#include "korvel/mp4/mp4.hpp"
#include "korvel/util/io.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// One box header as read from a stream.
struct Mp4BoxHeader {
    std::uint64_t start = 0;       // stream position of the header
    std::uint64_t size = 0;        // whole box, header included, as stored (0: to the end)
    std::uint32_t type = 0;        // the four type bytes, big-endian
    std::uint64_t header_len = 8;  // 8, or 16 with a 64-bit size
};

// The first and last `edge` bytes of the stream joined (the whole stream when it is not longer
// than 2 x edge). The stream is left at offset 0.
IoResult<std::vector<std::uint8_t>> read_file_edges(Stream& stream, std::uint64_t size, std::uint64_t edge);

// The box header at the stream's position; the stream is left just after it. The end of the data
// within the header is an UnexpectedEof error.
IoResult<Mp4BoxHeader> read_mp4_box_header(Stream& stream);

// The end offset of the last complete top-level box: walking from the stream's position up to
// `limit`, stopping at a box with an implausible type, size 0, or an end beyond the limit. The
// stream is sought back to offset 0.
mp4::Mp4Result<std::uint64_t> last_complete_box_end(Stream& stream, std::uint64_t limit);
// The same over a buffer, walked from offset 0 to its length.
mp4::Mp4Result<std::uint64_t> last_complete_box_end(std::span<const std::uint8_t> bytes);

// The box tree of a possibly huge or damaged MP4/MOV file. Up to 10 MiB the stream is parsed as
// it is; larger files are parsed from a head-and-tail window with the media data box shortened,
// trailing garbage cut, "wave" atoms renamed and zero timescales of GoPro tracks repaired. An
// Insta360 trailer widens the window by its length when that leaves room for the boxes in front
// of it and is at most 64 MiB; another length is logged at Warning and not used (the boxes are
// then walked from the file).
mp4::Mp4Result<mp4::Mp4File> parse_mp4_with_trim(Stream& stream, std::uint64_t size);

// Renames "wave" boxes whose first child is "frma" to "wav_".
void disable_wave_atoms(std::span<std::uint8_t> bytes);
// Gives a zero media timescale followed by a "GoPro MET" / "GoPro AAC" handler 1000 / 48000.
void patch_mdhd_timescale(std::span<std::uint8_t> bytes);

// The text between the first `marker` (plus `offset`, which may be negative) and the next
// `terminator` byte after the marker; invalid UTF-8 becomes U+FFFD. None when the marker or the
// terminator is missing or the offset leaves the bytes.
std::optional<std::string> find_between(std::span<const std::uint8_t> data, std::string_view marker,
                                        std::uint8_t terminator, std::int32_t offset);

}  // namespace korvel
