/*
 * Parses an MP4 or QuickTime box structure into an Mp4File and expands a track's tables into one
 * entry per sample. parse() and parse_bytes() set up a Parser over a byte range; its walk()
 * descends through the container boxes and hands the payloads it needs to leaf(), which fills the
 * movie header and the tracks. A damaged box header ends just the walk of its parent, and becomes
 * the result's error if no movie box was found. Failed reads and too deep nesting end the parse at
 * once. Track::sample_table() works later from the stored tables and checks them against each
 * other and the source size before it allocates.
 */
#include "korvel/mp4/mp4.hpp"

#include "korvel/util/byte_cursor.hpp"

#include "bytes.hpp"
#include "korvel/util/text.hpp"

#include <vantorix/platform/log.hpp>

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>

namespace korvel::mp4 {

using detail::be16;
using detail::be32;
using detail::be64;

namespace {

constexpr std::string_view kTarget = "korvel::mp4";

// Table boxes larger than this are refused (the track then has no sample table); a real table of
// this size would describe hundreds of millions of samples.
constexpr std::uint64_t kMaxLeafBytes = 512ull << 20;
// Sample tables are never built beyond this many samples (32 bytes each).
constexpr std::uint64_t kMaxSamples = 1ull << 26;

// Boxes walk() descends into because their payload is a run of child boxes. "moov" and "trak" in
// their usual places are handled before this test; elsewhere they count as plain containers and
// create no track.
bool is_container(std::uint32_t t) {
    switch (t) {
    case fourcc("moov"): case fourcc("trak"): case fourcc("mdia"): case fourcc("minf"):
    case fourcc("stbl"): case fourcc("edts"): case fourcc("dinf"): case fourcc("mvex"):
        return true;
    default: return false;
    }
}

// Leaves whose payload the parser reads, with the parent they must sit in.
bool is_read_leaf(std::uint32_t t, std::uint32_t parent) {
    switch (t) {
    case fourcc("mvhd"): return parent == fourcc("moov");
    case fourcc("tkhd"): return parent == fourcc("trak");
    // The parent test matters here: QuickTime files may carry a second "hdlr" inside "minf", which
    // describes the data handler and must not set the track's kind.
    case fourcc("mdhd"): case fourcc("hdlr"): return parent == fourcc("mdia");
    case fourcc("elst"): return parent == fourcc("edts");
    case fourcc("stsd"): case fourcc("stts"): case fourcc("ctts"): case fourcc("stsz"):
    case fourcc("stz2"): case fourcc("stsc"): case fourcc("stco"): case fourcc("co64"):
        return parent == fourcc("stbl");
    default: return false;
    }
}

// A track without a handler box has code 0 and becomes Other.
TrackKind kind_of(std::uint32_t handler) {
    switch (handler) {
    case fourcc("vide"): return TrackKind::Video;
    case fourcc("soun"): return TrackKind::Audio;
    case fourcc("meta"): return TrackKind::Metadata;
    case fourcc("text"): case fourcc("sbtl"): case fourcc("subt"): return TrackKind::Subtitle;
    default: return TrackKind::Other;
    }
}

// A bounds-checked cursor over a leaf's payload.
struct Cursor {
    std::span<const std::uint8_t> b;
    std::size_t pos = 0;
    // The reads below do not test the bounds themselves, so a caller must ask has() for the bytes
    // it is about to take. Subtracting instead of adding to pos cannot overflow, provided pos
    // stays within the payload.
    bool has(std::size_t n) const { return b.size() - pos >= n; }
    std::uint8_t u8() { return b[pos++]; }
    std::uint16_t u16() { auto v = be16(&b[pos]); pos += 2; return v; }
    std::uint32_t u32() { auto v = be32(&b[pos]); pos += 4; return v; }
    std::uint64_t u64() { auto v = be64(&b[pos]); pos += 8; return v; }
    void skip(std::size_t n) { pos += n; }
    std::size_t left() const { return b.size() - pos; }
};

// Entry-count tables: the count must be backed by the payload's bytes before anything is reserved.
template <typename T, typename F>
std::optional<std::vector<T>> read_table(Cursor c, std::size_t entry_bytes, std::size_t extra_header, F&& one) {
    // The cursor is a copy that must stand at the start of the payload. An empty table gives an
    // empty vector, while a short or overstated one gives nothing, which leaves the field unset so
    // that a later box of the same type can still fill it.
    if (!c.has(4 + extra_header + 4)) return std::nullopt;
    c.skip(4 + extra_header);  // version and flags (+ box-specific header)
    const std::uint64_t count = c.u32();
    // Dividing avoids overflow in count * entry_bytes. With 16 bytes left and 8-byte entries a
    // count of 2 passes and 3 is refused; bytes after the last entry are ignored.
    if (count > c.left() / entry_bytes) return std::nullopt;
    std::vector<T> out;
    out.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) out.push_back(one(c));
    return out;
}

// Holds the state of a single parse. The file is built up in file_ during the recursion and moved
// out by run(), so a Parser is used once.
class Parser {
public:
    // cur_ is set to `start` without a seek, so the stream must already stand there.
    Parser(Stream& s, std::uint64_t start, std::uint64_t limit) : s_(s), cur_(start), start_(start), limit_(limit) {}

    Mp4Result<Mp4File> run() {
        // walk() returns an error for failed reads, offsets out of range and too deep nesting.
        // Damaged headers are kept in damage_ instead, and are not an error once the movie box has
        // been seen.
        auto r = walk(start_, limit_, 0, 0, -1, file_.boxes);
        if (!r) return std::unexpected(r.error());
        if (!moov_seen_) {
            // Without the movie box nothing is known of the file: the damage that hid it (a file
            // cut inside the media data, say) is the error.
            if (!damage_) return std::unexpected(Mp4Error::invalid_data("no moov box"));
            Mp4Error e = std::move(*damage_);
            e.message += "; no moov box before it";
            return std::unexpected(std::move(e));
        }
        return std::move(file_);
    }

private:
    Mp4Result<void> seek_to(std::uint64_t pos) {
        // Boxes read one after another need no seek, since cur_ follows each successful read.
        if (pos == cur_) return {};
        // The stream takes a signed offset, so a larger position would turn negative in the cast.
        if (pos > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return std::unexpected(Mp4Error::invalid_data("offset out of range"));
        auto r = s_.seek(std::int64_t(pos), SeekFrom::Start);
        if (!r) return std::unexpected(Mp4Error::from_io(r.error()));
        cur_ = pos;
        return {};
    }

    Mp4Result<void> read_exact(std::span<std::uint8_t> out) {
        auto r = s_.read_exact(out);
        if (!r) {
            cur_ = std::numeric_limits<std::uint64_t>::max();  // unknown; the next seek restores it
            if (r.error().kind == IoErrorKind::UnexpectedEof)
                return std::unexpected(Mp4Error::unexpected_eof("the data ends inside a box"));
            return std::unexpected(Mp4Error::from_io(r.error()));
        }
        cur_ += out.size();
        return {};
    }

    // Reads a payload in slices so a stream that promises more than it holds cannot make us
    // allocate what never arrives.
    Mp4Result<std::vector<std::uint8_t>> read_payload(std::uint64_t pos, std::uint64_t len) {
        if (auto r = seek_to(pos); !r) return std::unexpected(r.error());
        std::vector<std::uint8_t> out;
        constexpr std::uint64_t kSlice = 1u << 20;
        // A payload of 2.5 MiB is read as 1, 1 and 0.5 MiB. A failed slice discards the earlier
        // ones, so the caller gets the full length or an error.
        while (out.size() < len) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(kSlice, len - out.size()));
            const std::size_t at = out.size();
            out.resize(at + n);
            if (auto r = read_exact(std::span(out).subspan(at, n)); !r) return std::unexpected(r.error());
        }
        return out;
    }

    // A box whose header cannot be right ends the walk of its parent only: what came before it,
    // and the parent's siblings, stay readable.
    Mp4Result<void> damaged(Mp4Error e, std::uint32_t parent) {
        VX_WARN(kTarget, "{}; the rest of {} is skipped", e.text(),
                parent == 0 ? std::string("the file") : "box '" + fourcc_text(parent) + "'");
        // Only the first damage is kept, because run() reports the earliest one; later ones just
        // reach the log. Returning success lets the caller go on after the damaged parent.
        if (!damage_) damage_ = std::move(e);
        return {};
    }

    // Walks the boxes in [pos, end). `track` is the index of the track whose boxes these are, or -1.
    Mp4Result<void> walk(std::uint64_t pos, std::uint64_t end, int depth, std::uint32_t parent, int track,
                         std::vector<Box>& out) {
        // Each turn handles one box and moves pos to its end. The size checks below guarantee that
        // pos grows and that no child reaches past its parent, so the loop ends.
        while (pos < end) {
            // Fewer bytes than a header: padding some writers leave at the end of a container.
            if (end - pos < 8) break;
            std::uint8_t h[16];
            if (auto r = seek_to(pos); !r) return r;
            if (auto r = read_exact(std::span(h, 8)); !r) return r;
            Box box;
            box.offset = pos;
            box.type = be32(h + 4);
            std::uint64_t size = be32(h);
            // A 32-bit size of 1 announces a 64-bit size in the next 8 bytes. The parent must have
            // room for the 16-byte header before these are read.
            if (size == 1) {
                if (end - pos < 16)
                    return damaged(Mp4Error::unexpected_eof("the data ends inside a 64-bit box header"), parent);
                if (auto r = read_exact(std::span(h + 8, 8)); !r) return r;
                size = be64(h + 8);
                box.header_size = 16;
            } else if (size == 0) {
                size = end - pos;  // the box runs to the end of its parent (or of the file)
            }
            // A size counts the header too, so a 32-bit size of 5 or a 64-bit size of 12 is
            // impossible. Letting it through would make the body length computed below wrap.
            if (size < box.header_size)
                return damaged(Mp4Error::invalid_data(fmt::format("box '{}' at {} has size {}, smaller than its header",
                                                                  fourcc_text(box.type), pos, size)),
                               parent);
            std::uint64_t box_end = 0;
            // The overflow test comes before the comparison with `end`: a wrapped sum would be
            // small and pass as a box that fits.
            if (__builtin_add_overflow(pos, size, &box_end))
                return damaged(Mp4Error::invalid_data(
                                   fmt::format("box '{}' at {} has an impossible size {}", fourcc_text(box.type), pos, size)),
                               parent);
            // This is the usual result of a file cut short. The box is neither entered nor added
            // to the tree.
            if (box_end > end)
                return damaged(Mp4Error::unexpected_eof(fmt::format("box '{}' at {} ends at {}, beyond the end of its parent at {}",
                                                                    fourcc_text(box.type), pos, box_end, end)),
                               parent);
            box.size = size;
            const std::uint64_t body = pos + box.header_size;

            // The first top-level media data box is noted apart from the tree, as a copy without
            // children, because `box` itself is moved into `out` below.
            if (box.type == fourcc("mdat") && !file_.mdat && depth == 0) file_.mdat = Box{box.type, box.offset, box.size, box.header_size, {}};

            if (box.type == fourcc("moov") && depth == 0 && !moov_seen_) {
                // Set before the children are walked, so damage inside the movie box does not turn
                // into a "no moov box" error.
                moov_seen_ = true;
                if (auto r = walk(body, box_end, depth + 1, box.type, -1, box.children); !r) return r;
            } else if (box.type == fourcc("moov") && depth == 0) {
                // A second movie box: the first one describes the file.
            } else if (box.type == fourcc("trak") && depth == 1 && parent == fourcc("moov")) {
                // The walk below gets an index rather than a reference, because an index stays
                // valid if the vector of tracks grows.
                file_.tracks.emplace_back();
                const int index = int(file_.tracks.size() - 1);
                if (auto r = walk(body, box_end, depth + 1, box.type, index, box.children); !r) return r;
                auto& t = file_.tracks[std::size_t(index)];
                // The handler code is known only after the track's children have been read, so the
                // kind is settled here.
                t.kind = kind_of(t.handler_type);
            } else if (is_container(box.type)) {
                // This limit bounds the recursion. Unlike a damaged header it fails the whole
                // parse.
                if (depth + 1 >= kMaxBoxDepth)
                    return std::unexpected(Mp4Error::invalid_data(
                        fmt::format("boxes nested more than {} levels deep at {}", kMaxBoxDepth, pos)));
                if (auto r = walk(body, box_end, depth + 1, box.type, track, box.children); !r) return r;
            } else if (is_read_leaf(box.type, parent) && (track >= 0 || box.type == fourcc("mvhd"))) {
                const std::uint64_t len = box_end - body;
                if (len <= kMaxLeafBytes) {
                    auto payload = read_payload(body, len);
                    if (!payload) return std::unexpected(payload.error());
                    leaf(box.type, *payload, track);
                } else {
                    VX_DEBUG(kTarget, "box '{}' at {} is too large to read ({} bytes)", fourcc_text(box.type), pos, len);
                }
            }
            out.push_back(std::move(box));
            // The next box starts at this one's declared end, whatever part of its payload was
            // read. A leaf with surplus bytes or a refused table does not disturb its siblings.
            pos = box_end;
        }
        return {};
    }

    // Decodes one payload, given without its box header. The first usable box of a type wins and
    // later ones are ignored. Headers are built in a local value and stored when complete, so a
    // short payload leaves the field unset. For types other than "mvhd", `track` must be a valid
    // index.
    void leaf(std::uint32_t type, std::span<const std::uint8_t> p, int track) {
        Cursor c{p};
        if (type == fourcc("mvhd")) {
            if (file_.mvhd || !c.has(4)) return;
            MovieHeader m;
            m.version = c.u8();
            c.skip(3);
            if (m.version == 1) {
                // Version 1 has two 64-bit dates, a 32-bit timescale and a 64-bit duration: 16 + 4
                // + 8 = 28 bytes. Version 0 uses 32-bit dates and duration, which makes 8 + 4 + 4
                // = 16.
                if (!c.has(28)) return;
                c.skip(16);
                m.timescale = c.u32();
                m.duration = c.u64();
            } else {
                if (!c.has(16)) return;
                c.skip(8);
                m.timescale = c.u32();
                m.duration = c.u32();
            }
            file_.mvhd = m;
            return;
        }
        Track& t = file_.tracks[std::size_t(track)];
        switch (type) {
        case fourcc("tkhd"): {
            if (t.tkhd || !c.has(4)) return;
            TrackHeader h;
            h.version = c.u8();
            h.flags = (std::uint32_t(c.u8()) << 16) | c.u16();
            // Covers everything read or skipped below. Version 1 takes 16 + 4 + 4 + 8 bytes up to
            // the duration, then 16 skipped, 36 for the matrix and 8 for width and height, 92 in
            // total. Version 0 is 12 bytes shorter.
            if (!c.has(h.version == 1 ? 92 : 80)) return;
            if (h.version == 1) {
                c.skip(16);
                h.track_id = c.u32();
                c.skip(4);
                h.duration = c.u64();
            } else {
                c.skip(8);
                h.track_id = c.u32();
                c.skip(4);
                h.duration = c.u32();
            }
            c.skip(16);  // reserved, layer, alternate group, volume, reserved
            // The entries are signed fixed-point numbers, so the cast must keep the sign:
            // 0xFFFF0000 becomes -65536, which is -1.0 in 16.16 and occurs in rotated tracks.
            for (auto& m : h.matrix) m = std::int32_t(c.u32());
            // Width and height are stored as the raw 16.16 numbers: 1920 pixels stand here as
            // 125829120.
            h.width = c.u32();
            h.height = c.u32();
            t.tkhd = h;
            return;
        }
        case fourcc("mdhd"): {
            if (t.mdhd || !c.has(4)) return;
            MediaHeader m;
            m.version = c.u8();
            c.skip(3);
            // Version 1 needs 16 + 4 + 8 + 2 = 30 bytes and version 0 needs 8 + 4 + 4 + 2 = 18;
            // the last two hold the language.
            if (!c.has(m.version == 1 ? 30 : 18)) return;
            if (m.version == 1) {
                c.skip(16);
                m.timescale = c.u32();
                m.duration = c.u64();
            } else {
                c.skip(8);
                m.timescale = c.u32();
                m.duration = c.u32();
            }
            // The language stays packed as three 5-bit letters, so "und" is 0x55C4.
            m.language = c.u16();
            t.mdhd = m;
            return;
        }
        case fourcc("hdlr"): {
            // A code of 0 means that no handler has been read yet. The 24 bytes are 8 skipped, 4
            // for the code and 12 skipped; the name takes the rest and may be empty.
            if (t.handler_type != 0 || !c.has(24)) return;
            c.skip(8);
            t.handler_type = c.u32();
            c.skip(12);
            // For the bytes 05 "Video" the first byte equals the remaining length of 5, so it is
            // dropped as a count. A name starting with "V" (86) in a payload of another length is
            // kept whole.
            auto name = p.subspan(c.pos);
            // QuickTime writes a counted string, MP4 a NUL-terminated one. A count that fills the
            // box exactly, or a control byte that fits, is a count (no name starts with one).
            if (!name.empty() && (name[0] == name.size() - 1 || (name[0] < 0x20 && name[0] < name.size())))
                name = name.subspan(1, name[0]);
            // Without a NUL the name runs to the end of its bytes.
            const auto nul = std::find(name.begin(), name.end(), std::uint8_t{0});
            t.handler_name = from_utf8_lossy(std::span(name.begin(), nul));
            return;
        }
        case fourcc("elst"): {
            if (t.edit_list || !c.has(4)) return;
            // The version is read from the payload directly, because read_table() expects a cursor
            // that still stands at the start.
            const bool v1 = p[0] == 1;
            t.edit_list = read_table<EditListEntry>(c, v1 ? 20 : 12, 0, [v1](Cursor& e) {
                EditListEntry x;
                if (v1) {
                    x.segment_duration = e.u64();
                    x.media_time = std::int64_t(e.u64());
                } else {
                    x.segment_duration = e.u32();
                    // Sign extension matters here: an empty edit is marked by a media time of -1,
                    // stored as 0xFFFFFFFF in version 0, which would otherwise become 4294967295.
                    x.media_time = std::int32_t(e.u32());
                }
                x.media_rate_integer = std::int16_t(e.u16());
                x.media_rate_fraction = std::int16_t(e.u16());
                return x;
            });
            return;
        }
        case fourcc("stsd"): {
            if (!t.sample_entry_types.empty() || !c.has(8)) return;
            c.skip(4);
            std::uint64_t count = c.u32();
            // The loop is bounded by the bytes as well as the count, so a huge count costs no more
            // turns than the payload has 8-byte entry headers.
            while (count-- > 0 && c.has(8)) {
                const std::uint64_t size = c.u32();
                // The type is stored before the size is checked, so an entry cut short still tells
                // its format.
                t.sample_entry_types.push_back(c.u32());
                if (size < 8 || size - 8 > c.left()) break;
                // The size includes the 8 bytes already read: an entry of 86 bytes leaves 78 to
                // skip.
                c.skip(std::size_t(size - 8));
            }
            return;
        }
        case fourcc("stts"):
            if (t.stts) return;
            t.stts = read_table<TimeToSampleEntry>(c, 8, 0, [](Cursor& e) {
                TimeToSampleEntry x;
                x.sample_count = e.u32();
                x.sample_delta = e.u32();
                return x;
            });
            return;
        case fourcc("ctts"):
            if (t.ctts) return;
            t.ctts = read_table<CompositionOffsetEntry>(c, 8, 0, [](Cursor& e) {
                CompositionOffsetEntry x;
                x.sample_count = e.u32();
                // Read as signed in every version of the box, so 0xFFFFFFFF is an offset of -1.
                x.sample_offset = std::int32_t(e.u32());
                return x;
            });
            return;
        case fourcc("stsc"):
            if (t.stsc) return;
            // Chunk numbers count from 1. Their order is not checked here but in
            // placeable_samples(), when the sample table is built.
            t.stsc = read_table<SampleToChunkEntry>(c, 12, 0, [](Cursor& e) {
                SampleToChunkEntry x;
                x.first_chunk = e.u32();
                x.samples_per_chunk = e.u32();
                x.sample_description_index = e.u32();
                return x;
            });
            return;
        case fourcc("stco"):
            if (t.chunk_offsets) return;
            // "stco" and "co64" fill the same field, with 32-bit offsets widened, so later code
            // need not know which one the file had. The first usable one wins.
            t.chunk_offsets = read_table<std::uint64_t>(c, 4, 0, [](Cursor& e) { return std::uint64_t(e.u32()); });
            return;
        case fourcc("co64"):
            if (t.chunk_offsets) return;
            t.chunk_offsets = read_table<std::uint64_t>(c, 8, 0, [](Cursor& e) { return e.u64(); });
            return;
        case fourcc("stsz"): {
            if (t.stsz || !c.has(12)) return;
            c.skip(4);
            SampleSizeTable s;
            s.sample_size = c.u32();
            s.sample_count = c.u32();
            // A sample_size of 0 means that one size per sample follows. Otherwise that size holds
            // for all samples and `sizes` stays empty, which sample_table() relies on.
            if (s.sample_size == 0) {
                if (s.sample_count > c.left() / 4) return;  // the sizes are not all there
                s.sizes.reserve(s.sample_count);
                for (std::uint32_t i = 0; i < s.sample_count; ++i) s.sizes.push_back(c.u32());
            }
            t.stsz = std::move(s);
            return;
        }
        case fourcc("stz2"): {
            if (t.stsz || !c.has(12)) return;
            // Skips version, flags and three reserved bytes; the next byte is the width of an
            // entry in bits.
            c.skip(7);
            const unsigned field = c.u8();
            SampleSizeTable s;
            s.sample_count = c.u32();
            if (field != 4 && field != 8 && field != 16) return;
            // Computed in 64 bits so the product cannot wrap. Five 4-bit entries are 20 bits and
            // need (20 + 7) / 8 = 3 bytes.
            const std::uint64_t bits = std::uint64_t(s.sample_count) * field;
            if ((bits + 7) / 8 > c.left()) return;
            s.sizes.reserve(s.sample_count);
            for (std::uint32_t i = 0; i < s.sample_count; ++i) {
                // Two 4-bit sizes share a byte with the first in the high half: 0x3A gives 3, then
                // 10.
                if (field == 16) s.sizes.push_back(be16(&p[c.pos + 2 * i]));
                else if (field == 8) s.sizes.push_back(p[c.pos + i]);
                else s.sizes.push_back(i % 2 == 0 ? p[c.pos + i / 2] >> 4 : p[c.pos + i / 2] & 0x0F);
            }
            t.stsz = std::move(s);
            return;
        }
        default: return;
        }
    }

    Stream& s_;
    // The stream's position as far as the parser knows it. Any read or seek on s_ must go through
    // seek_to() and read_exact(), or this goes stale and a needed seek is skipped.
    std::uint64_t cur_;
    std::uint64_t start_;
    std::uint64_t limit_;
    bool moov_seen_ = false;
    std::optional<Mp4Error> damage_;  // the first damaged box header met
    Mp4File file_;
};

}  // namespace

Mp4Error Mp4Error::from_io(IoError e) {
    Mp4Error r;
    r.kind = Mp4ErrorKind::Io;
    // The message is copied before `e` is moved into `io` on the next line.
    r.message = e.message;
    r.io = std::move(e);
    return r;
}
Mp4Error Mp4Error::unexpected_eof(std::string message) {
    return Mp4Error{Mp4ErrorKind::UnexpectedEof, std::move(message), {}};
}
Mp4Error Mp4Error::invalid_data(std::string message) {
    return Mp4Error{Mp4ErrorKind::InvalidData, std::move(message), {}};
}

std::string Mp4Error::text() const {
    switch (kind) {
    case Mp4ErrorKind::Io: return io.debug_text();
    case Mp4ErrorKind::UnexpectedEof: return "unexpected end of data: " + message;
    case Mp4ErrorKind::InvalidData: return "invalid data: " + message;
    case Mp4ErrorKind::Unsupported: return "unsupported: " + message;
    }
    // Reached when `kind` holds none of the values listed above.
    return message;
}

IoError Mp4Error::to_io_error() const {
    switch (kind) {
    // An I/O error goes back out as it came in, with its kind kept. Invalid data and unsupported
    // features have no kind of their own there and become "other".
    case Mp4ErrorKind::Io: return io;
    case Mp4ErrorKind::UnexpectedEof: return IoError::unexpected_eof(text());
    default: return IoError::other(text());
    }
}

// Bytes outside printable ASCII are written as hex, so a damaged type cannot put control
// characters into the log: the bytes A9 78 79 7A become "\xa9xyz".
std::string fourcc_text(std::uint32_t code) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<unsigned char>(code >> shift);
        if (c >= 0x20 && c < 0x7F) out.push_back(char(c));
        else out += fmt::format("\\x{:02x}", c);
    }
    return out;
}

// Nothing means the track has no media header. A timescale of 0 in the file is passed on as 0,
// which track_time_to_us() refuses.
std::optional<std::uint32_t> Track::timescale() const {
    if (!mdhd) return std::nullopt;
    return mdhd->timescale;
}

std::optional<std::uint64_t> Track::duration() const {
    if (!mdhd) return std::nullopt;
    return mdhd->duration;
}

// How many samples the sample-to-chunk runs place into the chunks, saturating at `enough`; none
// when the runs are out of order.
std::optional<std::uint64_t> placeable_samples(const std::vector<SampleToChunkEntry>& runs, std::uint64_t chunks,
                                               std::uint64_t enough) {
    // With 5 chunks and runs starting at chunk 1 with 3 samples each and at chunk 4 with 1 each,
    // chunks 1 to 3 hold 9 samples and chunks 4 and 5 hold 2, so the total is 11. Runs after the
    // point where `enough` is reached are not examined.
    std::uint64_t total = 0;
    for (std::size_t r = 0; r < runs.size() && total < enough; ++r) {
        const std::uint64_t first = runs[r].first_chunk;
        // Chunk numbers start at 1 and must rise strictly from run to run.
        if (first == 0 || (r > 0 && first <= runs[r - 1].first_chunk)) return std::nullopt;
        // A run lasts until the chunk before the next run, and the last one until the final chunk.
        // Clamping to `chunks` keeps chunks the file does not list out of the count.
        const std::uint64_t last = std::min<std::uint64_t>(
            r + 1 < runs.size() ? std::uint64_t(runs[r + 1].first_chunk) - 1 : chunks, chunks);
        // A run that starts beyond the last chunk holds nothing, and last - first + 1 would wrap
        // for it.
        if (last < first) continue;
        std::uint64_t in_run = 0;
        if (__builtin_mul_overflow(last - first + 1, std::uint64_t(runs[r].samples_per_chunk), &in_run) ||
            __builtin_add_overflow(total, in_run, &total))
            return enough;
    }
    return std::min(total, enough);
}

std::optional<std::vector<Sample>> Track::sample_table(std::uint64_t source_size) const {
    // Composition offsets are optional and are not asked for here; the other four tables are
    // required.
    if (!stts || !stsz || !stsc || !chunk_offsets) return std::nullopt;
    const std::uint64_t n = stsz->sample_count;
    // The count must be backed by bytes before the table is allocated: a size per sample is in the
    // file (4 bytes each); one size for all must fit n times into the file.
    if (stsz->sample_size == 0 && stsz->sizes.size() != n) return std::nullopt;
    if (n > kMaxSamples) return std::nullopt;
    // Dividing avoids overflow: 1000 samples of 512 bytes need a source of at least 512000 bytes.
    if (stsz->sample_size != 0 && n > source_size / stsz->sample_size) return std::nullopt;
    const auto placeable = placeable_samples(*stsc, chunk_offsets->size(), n);
    // Decided before the allocation below, which can reach 2 GiB at the sample limit.
    if (!placeable || *placeable < n) return std::nullopt;

    std::vector<Sample> out(n);
    // Byte ranges: chunks in order, each holding the samples its sample-to-chunk run gives.
    const auto& chunks = *chunk_offsets;
    const auto& runs = *stsc;
    // Runs on across chunks and runs, since sizes and times are numbered over the whole track.
    std::uint64_t sample = 0;
    for (std::size_t r = 0; r < runs.size() && sample < n; ++r) {
        const std::uint64_t first = runs[r].first_chunk;
        const std::uint64_t last = r + 1 < runs.size() ? std::uint64_t(runs[r + 1].first_chunk) - 1 : chunks.size();
        // `last` is not clamped in this loop, so the test against chunks.size() keeps the index ch
        // - 1 inside the list.
        for (std::uint64_t ch = first; ch <= last && ch <= chunks.size() && sample < n; ++ch) {
            // Samples lie back to back within a chunk: offset 1000 with sizes 10 and 20 gives 1000
            // to 1010 and 1010 to 1030. The next chunk starts again from its own offset.
            std::uint64_t off = chunks[ch - 1];
            for (std::uint32_t k = 0; k < runs[r].samples_per_chunk && sample < n; ++k, ++sample) {
                const std::uint64_t size = stsz->sample_size != 0 ? stsz->sample_size : stsz->sizes[sample];
                out[sample].start_offset = off;
                if (__builtin_add_overflow(off, size, &out[sample].end_offset)) return std::nullopt;
                off = out[sample].end_offset;
            }
        }
    }
    if (sample < n) return std::nullopt;

    // Times: decode time from the deltas, composition start adds the sample's offset.
    std::vector<std::int64_t> decode_end(n);
    {
        std::size_t e = 0;
        std::uint32_t left = 0;
        std::int64_t dts = 0;
        for (std::uint64_t i = 0; i < n; ++i) {
            // A loop rather than a single test, because entries with a count of 0 must be passed
            // over. Entries of 2 samples with delta 100 and 1 with delta 50 give the starts 0, 100
            // and 200, and the last ends at 250.
            while (left == 0) {
                if (e >= stts->size()) return std::nullopt;
                left = (*stts)[e++].sample_count;
            }
            --left;
            out[i].start_time = dts;
            if (__builtin_add_overflow(dts, std::int64_t((*stts)[e - 1].sample_delta), &dts)) return std::nullopt;
            decode_end[i] = dts;
        }
    }
    if (ctts) {
        std::size_t e = 0;
        std::uint32_t left = 0;
        for (std::uint64_t i = 0; i < n; ++i) {
            while (left == 0) {
                if (e >= ctts->size()) return std::nullopt;
                left = (*ctts)[e++].sample_count;
            }
            --left;
            const std::int64_t off = (*ctts)[e - 1].sample_offset;
            if (__builtin_add_overflow(out[i].start_time, off, &out[i].start_time)) return std::nullopt;
            // The end moves by the same offset as the start, so the difference between them stays
            // the sample's delta.
            if (__builtin_add_overflow(decode_end[i], off, &decode_end[i])) return std::nullopt;
        }
    }
    // End: the start of the next sample in composition order; the last one ends after its delta.
    auto by_start = [&](std::uint64_t a, std::uint64_t b) { return out[a].start_time < out[b].start_time; };
    bool sorted = true;
    // Tracks without reordered frames are already in order and skip the index list and the sort.
    for (std::uint64_t i = 1; i < n && sorted; ++i) sorted = out[i - 1].start_time <= out[i].start_time;
    if (sorted) {
        for (std::uint64_t i = 0; i + 1 < n; ++i) out[i].end_time = out[i + 1].start_time;
        // An empty table reaches this point, and n - 1 would wrap for it. The other branch needs
        // no such test, since an unsorted table has at least two samples.
        if (n > 0) out[n - 1].end_time = decode_end[n - 1];
    } else {
        std::vector<std::uint64_t> order(n);
        std::iota(order.begin(), order.end(), std::uint64_t{0});
        // Starts of 0, 300, 100 and 200 with deltas of 100 are visited as samples 0, 2, 3, 1 and
        // get the ends 100, 400, 200 and 300 in table order. Stability keeps samples with equal
        // starts in decode order, and the earlier one then lasts 0.
        std::stable_sort(order.begin(), order.end(), by_start);
        for (std::uint64_t i = 0; i + 1 < n; ++i) out[order[i]].end_time = out[order[i + 1]].start_time;
        out[order[n - 1]].end_time = decode_end[order[n - 1]];
    }
    return out;
}

// Parses from the stream's current position to its end; box offsets still count from the start of
// the stream. Seeking to the end is how the length is learned, so the position is restored before
// the Parser takes over.
Mp4Result<Mp4File> parse(Stream& stream) {
    auto start = stream.position();
    if (!start) return std::unexpected(Mp4Error::from_io(start.error()));
    auto end = stream.seek(0, SeekFrom::End);
    if (!end) return std::unexpected(Mp4Error::from_io(end.error()));
    if (auto r = stream.seek(std::int64_t(*start), SeekFrom::Start); !r) return std::unexpected(Mp4Error::from_io(r.error()));
    // A position past the end gives an empty range, which ends in the "no moov box" error.
    Parser p(stream, *start, std::max(*start, *end));
    auto file = p.run();
    if (file) file->source_size = *end;
    return file;
}

Mp4Result<Mp4File> parse_bytes(std::span<const std::uint8_t> bytes, std::uint64_t source_size) {
    ByteCursor s(bytes);
    Parser p(s, 0, bytes.size());
    auto file = p.run();
    // When the bytes are an excerpt, the caller passes the full file's size, because
    // sample_table() checks sample counts against it. Passing 0 takes the size of `bytes`. Box
    // offsets count within `bytes` in either case.
    if (file) file->source_size = source_size != 0 ? source_size : bytes.size();
    return file;
}

Mp4Result<std::int64_t> track_time_to_us(std::int64_t time, std::uint64_t timescale) {
    if (timescale == 0) return std::unexpected(Mp4Error::invalid_data("timescale is 0"));
    if (timescale > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return std::unexpected(Mp4Error::invalid_data("timescale out of range"));
    const auto ts = std::int64_t(timescale);
    // Splitting off the whole seconds keeps the products small where time * 1000000 could
    // overflow. For 90045 at 90000 per second, q is 1 and r is 45, which gives 1000000 + 500 =
    // 1000500. Division truncates toward zero, so -1 at a timescale of 3 gives -333333.
    const std::int64_t q = time / ts, r = time % ts;
    std::int64_t a = 0, b = 0, sum = 0;
    // The remainder's product can still overflow for timescales above about 9.2e12, so it is
    // checked like the others.
    if (__builtin_mul_overflow(q, std::int64_t{1000000}, &a) || __builtin_mul_overflow(r, std::int64_t{1000000}, &b) ||
        __builtin_add_overflow(a, b / ts, &sum))
        return std::unexpected(Mp4Error::invalid_data("time value overflow"));
    return sum;
}

}  // namespace korvel::mp4
