#pragma once
// The MP4 / QuickTime box parser: the box tree of a file and, per track, the facts and sample
// tables the camera readers rely on. It reads box headers and the small boxes of the movie
// header; media data is skipped by seeking, never read.

#include "korvel/util/io.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvel::mp4 {

enum class Mp4ErrorKind : std::uint8_t {
    Io,             // the stream failed; `io` holds its error
    UnexpectedEof,  // a box or table runs past the end of the data
    InvalidData,    // a structure that cannot be what it claims to be
    Unsupported,
};

struct Mp4Error {
    Mp4ErrorKind kind = Mp4ErrorKind::InvalidData;
    std::string message;
    IoError io{};  // meaningful only for Mp4ErrorKind::Io

    static Mp4Error from_io(IoError e);
    static Mp4Error unexpected_eof(std::string message = "unexpected end of data");
    static Mp4Error invalid_data(std::string message);

    // "unexpected end of data: ...", "invalid data: ...", or the I/O error's debug text.
    std::string text() const;
    // The error as the readers hand it on: an I/O failure unchanged, an early end as
    // UnexpectedEof, any other structure error as kind Other carrying this error's text.
    IoError to_io_error() const;
    friend bool operator==(const Mp4Error&, const Mp4Error&) = default;
};

template <typename T>
using Mp4Result = std::expected<T, Mp4Error>;

// Four-character codes as big-endian numbers, "moov" = 0x6D6F6F76.
constexpr std::uint32_t fourcc(const char (&s)[5]) {
    return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
           (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}
// The code as text, non-printable bytes escaped, for log lines and errors.
std::string fourcc_text(std::uint32_t code);

// One box of the tree. Offsets are positions in the parsed stream (for an in-memory window:
// positions in the window). Containers the parser knows carry their children.
struct Box {
    std::uint32_t type = 0;
    std::uint64_t offset = 0;  // of the box header
    std::uint64_t size = 0;    // whole box, header included (size 0 resolved to "to the end")
    std::uint32_t header_size = 8;
    std::vector<Box> children;
};

enum class TrackKind : std::uint8_t { Video, Audio, Metadata, Subtitle, Other };

// "tkhd". width and height are 16.16 fixed point; matrix is a, b, u, c, d, v, x, y, w as stored
// (a b c d x y 16.16, u v w 2.30).
struct TrackHeader {
    std::uint8_t version = 0;
    std::uint32_t flags = 0;
    std::uint32_t track_id = 0;
    std::uint64_t duration = 0;  // in the movie timescale
    std::array<std::int32_t, 9> matrix{};
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// "mdhd".
struct MediaHeader {
    std::uint8_t version = 0;
    std::uint32_t timescale = 0;
    std::uint64_t duration = 0;
    std::uint16_t language = 0;
};

// "mvhd".
struct MovieHeader {
    std::uint8_t version = 0;
    std::uint32_t timescale = 0;
    std::uint64_t duration = 0;
};

struct EditListEntry {
    std::uint64_t segment_duration = 0;  // movie timescale
    std::int64_t media_time = 0;         // media timescale; -1 is an empty edit
    std::int16_t media_rate_integer = 1;
    std::int16_t media_rate_fraction = 0;
};

struct TimeToSampleEntry {
    std::uint32_t sample_count = 0;
    std::uint32_t sample_delta = 0;
};

struct CompositionOffsetEntry {
    std::uint32_t sample_count = 0;
    std::int32_t sample_offset = 0;  // read as signed in both box versions
};

struct SampleToChunkEntry {
    std::uint32_t first_chunk = 0;  // 1-based
    std::uint32_t samples_per_chunk = 0;
    std::uint32_t sample_description_index = 0;
};

// "stsz" (or "stz2"): one size for all samples, or a size per sample.
struct SampleSizeTable {
    std::uint32_t sample_size = 0;  // not 0: every sample has this size
    std::uint32_t sample_count = 0;
    std::vector<std::uint32_t> sizes;  // filled only when sample_size is 0
};

// One sample of a track, in decode order: its bytes in the file and its composition times in the
// track's timescale, without any edit-list offset.
struct Sample {
    std::uint64_t start_offset = 0;
    std::uint64_t end_offset = 0;  // exclusive
    std::int64_t start_time = 0;   // decode time + composition offset
    std::int64_t end_time = 0;     // start time of the next sample in composition order
};

struct Track {
    std::uint32_t handler_type = 0;  // "vide", "soun", "meta", ...
    std::string handler_name;        // UTF-8 (invalid bytes replaced), length prefix removed
    TrackKind kind = TrackKind::Other;
    std::optional<TrackHeader> tkhd;
    std::optional<MediaHeader> mdhd;
    std::optional<std::vector<EditListEntry>> edit_list;
    std::vector<std::uint32_t> sample_entry_types;  // the codes of the "stsd" entries
    std::optional<std::vector<TimeToSampleEntry>> stts;
    std::optional<std::vector<CompositionOffsetEntry>> ctts;
    std::optional<SampleSizeTable> stsz;
    std::optional<std::vector<SampleToChunkEntry>> stsc;
    std::optional<std::vector<std::uint64_t>> chunk_offsets;  // "stco" or "co64"

    // The media header's timescale and duration, when the track has a media header (a zero
    // timescale is reported as it is: converting a time with it fails).
    std::optional<std::uint32_t> timescale() const;
    std::optional<std::uint64_t> duration() const;

    // The per-sample table; none when the time-to-sample, sample-size, sample-to-chunk or
    // chunk-offset table is missing, or when the tables disagree (too few chunks, durations or
    // composition offsets for the samples, chunk indexes out of order, a byte range or time
    // that overflows). `source_size` is the size of the file the offsets point into: a
    // one-size-for-all table whose samples could not fit in that many bytes is refused, so the
    // table is never larger than the file can back. Byte ranges are not checked against the
    // file: a reader skips a sample that lies beyond it.
    std::optional<std::vector<Sample>> sample_table(std::uint64_t source_size) const;
};

struct Mp4File {
    std::vector<Box> boxes;  // the top-level boxes in file order
    std::vector<Track> tracks;  // in file order
    std::optional<MovieHeader> mvhd;
    std::optional<Box> mdat;  // the first media data box
    // The size of the file the sample offsets point into (the stream's size, or the whole
    // file's size for a parse from a head-and-tail window).
    std::uint64_t source_size = 0;

    // Track::sample_table with this file's size as the bound.
    std::optional<std::vector<Sample>> sample_table(const Track& track) const {
        return track.sample_table(source_size);
    }
};

// Parses the boxes from the stream's current position to its end. Box and sample offsets are
// stream positions. The stream is left somewhere inside the data.
Mp4Result<Mp4File> parse(Stream& stream);
// Parses bytes held in memory (offsets are positions in `bytes`); `source_size` is the size of the
// file that sample offsets refer to (0: the bytes' own length).
Mp4Result<Mp4File> parse_bytes(std::span<const std::uint8_t> bytes, std::uint64_t source_size = 0);

// A track time t in `timescale` units to whole microseconds: (t div ts) x 1e6 + ((t mod ts) x 1e6)
// div ts, truncating, in checked signed 64-bit arithmetic. A zero timescale or an overflow is an
// invalid-data error.
Mp4Result<std::int64_t> track_time_to_us(std::int64_t time, std::uint64_t timescale);

// Nesting deeper than this is refused, so a hostile file cannot exhaust the stack.
inline constexpr int kMaxBoxDepth = 32;

}  // namespace korvel::mp4

template <>
struct fmt::formatter<korvel::mp4::Mp4Error> : fmt::formatter<std::string_view> {
    auto format(const korvel::mp4::Mp4Error& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.text(), ctx);
    }
};
