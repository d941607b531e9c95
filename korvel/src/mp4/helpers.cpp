#include "korvel/mp4/helpers.hpp"

#include "korvel/util/search.hpp"

#include "bytes.hpp"
#include "korvel/util/text.hpp"

#include <vantorix/platform/log.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace korvel {

using mp4::Mp4Error;
using mp4::Mp4Result;
using mp4::detail::be32;
using mp4::detail::be64;

namespace {

constexpr std::string_view kTarget = "korvel::util";
constexpr std::uint64_t kDirectParseLimit = 10485760;  // 10 MiB
constexpr std::uint64_t kMiB = 1048576;
constexpr std::size_t kChunk = 524288;  // the streaming reader's chunk, 512 KiB
constexpr char kInsta360Magic[] = "8db42d694ccc418790edff439fe026bf";
// An Insta360 trailer widens the window by its length, read into memory twice (head and tail), up
// to this many bytes. A longer trailer is left out of the window: the boxes are then walked from
// the file, which finds them too, only with more reads.
constexpr std::uint64_t kMaxTrailerWindow = 64 * 1048576ull;
// What a video needs in front of its trailer: a file type box and a movie box.
constexpr std::uint64_t kMinBoxesBeforeTrailer = 16;

IoError seek_error_range() { return IoError{IoErrorKind::InvalidInput, "seek offset out of range"}; }

IoResult<std::uint64_t> seek_start(Stream& s, std::uint64_t pos) {
    if (pos > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::unexpected(seek_error_range());
    return s.seek(std::int64_t(pos), SeekFrom::Start);
}

// Reads up to `want` bytes, appending to `out` in slices so the buffer never grows past what
// the stream really delivers. The slices start small and double: a file of a few bytes asked for
// with a window of megabytes costs no megabytes of zeroed buffer.
IoResult<std::uint64_t> read_up_to(Stream& s, std::vector<std::uint8_t>& out, std::uint64_t want) {
    constexpr std::uint64_t kFirstSlice = 64u << 10;
    constexpr std::uint64_t kSlice = 8u << 20;
    std::uint64_t slice = kFirstSlice;
    std::uint64_t got = 0;
    while (got < want) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(slice, want - got));
        slice = std::min(slice * 2, kSlice);
        const std::size_t at = out.size();
        out.resize(at + n);
        std::size_t filled = 0;
        while (filled < n) {
            auto r = s.read(std::span(out).subspan(at + filled, n - filled));
            if (!r) {
                out.resize(at + filled);
                return std::unexpected(r.error());
            }
            if (*r == 0) break;
            filled += *r;
        }
        out.resize(at + filled);
        got += filled;
        if (filled < n) break;
    }
    return got;
}

bool valid_box_type(const std::uint8_t* t) {
    for (int i = 0; i < 4; ++i)
        if (static_cast<std::int8_t>(t[i]) <= 13) return false;  // printable ASCII only (14..127)
    return true;
}

std::size_t find(std::span<const std::uint8_t> hay, std::string_view needle, std::size_t from) {
    return find_bytes(hay, needle, from).value_or(std::string_view::npos);
}

void put_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24); p[1] = std::uint8_t(v >> 16); p[2] = std::uint8_t(v >> 8); p[3] = std::uint8_t(v);
}
void put_be64(std::uint8_t* p, std::uint64_t v) {
    put_be32(p, std::uint32_t(v >> 32));
    put_be32(p + 4, std::uint32_t(v));
}

// A view of the file that ends after `limit` bytes and hands out its bytes in 512 KiB chunks with
// the "wave" and "mdhd" patches applied. Each chunk is patched together with a margin of its
// neighbours' bytes, so a pattern across a chunk boundary is seen whole and patched alike from
// both sides. Seeking moves the position only: skipped media data is never read.
class PatchingReader final : public Stream {
public:
    PatchingReader(Stream& inner, std::uint64_t limit) : inner_(inner), limit_(limit) {}

    IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
        if (pos_ >= limit_ || out.empty()) return std::size_t{0};
        const std::uint64_t chunk = pos_ / kChunk * kChunk;
        if (!loaded_ || chunk != chunk_start_) {
            if (auto r = load(chunk); !r) return std::unexpected(r.error());
        }
        const std::uint64_t in_chunk = pos_ - chunk_start_;
        if (in_chunk >= chunk_len_) return std::size_t{0};  // the file ended early
        const std::size_t n = std::size_t(std::min<std::uint64_t>(out.size(), chunk_len_ - in_chunk));
        std::memcpy(out.data(), buf_.data() + lead_ + in_chunk, n);
        pos_ += n;
        return n;
    }

    IoResult<std::uint64_t> seek(std::int64_t offset, SeekFrom from) override {
        auto t = seek_target(pos_, limit_, offset, from);
        if (t) pos_ = *t;
        return t;
    }

private:
    // Enough context for the widest pattern: "mdhd" needs 70 bytes after its type and patches
    // bytes up to 27 after it.
    static constexpr std::uint64_t kMargin = 96;

    IoResult<void> load(std::uint64_t chunk) {
        loaded_ = false;
        const std::uint64_t from = chunk >= kMargin ? chunk - kMargin : 0;
        const std::uint64_t to = std::min(limit_, chunk + kChunk + kMargin);
        if (auto r = seek_start(inner_, from); !r) return std::unexpected(r.error());
        buf_.clear();
        auto got = read_up_to(inner_, buf_, to - from);
        if (!got) return std::unexpected(got.error());
        disable_wave_atoms(buf_);
        patch_mdhd_timescale(buf_);
        chunk_start_ = chunk;
        lead_ = std::size_t(chunk - from);
        const std::uint64_t avail = buf_.size() > lead_ ? buf_.size() - lead_ : 0;
        chunk_len_ = std::min<std::uint64_t>({avail, kChunk, limit_ - chunk});
        if (buf_.size() < lead_) buf_.resize(lead_);
        loaded_ = true;
        return {};
    }

    Stream& inner_;
    std::uint64_t limit_;
    std::uint64_t pos_ = 0;
    std::vector<std::uint8_t> buf_;
    bool loaded_ = false;
    std::uint64_t chunk_start_ = 0;
    std::uint64_t chunk_len_ = 0;
    std::size_t lead_ = 0;
};

Mp4Result<mp4::Mp4File> parse_from_start(Stream& stream) {
    if (auto r = stream.seek(0, SeekFrom::Start); !r) return std::unexpected(Mp4Error::from_io(r.error()));
    return mp4::parse(stream);
}

// The first top-level "mdat" of the window, found by walking box headers in file coordinates.
// `head` bytes of the window are the file's first bytes; the rest are its last bytes.
struct MdatInWindow {
    std::uint64_t file_offset = 0;
    std::uint64_t size = 0;  // the box's size (the 64-bit one when the field is 1; 0: to the end)
    std::uint32_t field = 0;  // the 32-bit size field
};

std::optional<MdatInWindow> find_mdat(std::span<const std::uint8_t> w, std::uint64_t file_size, std::uint64_t head) {
    const std::uint64_t tail_start = file_size - (w.size() - head);  // file offset of the window's tail
    auto window_at = [&](std::uint64_t pos, std::uint64_t len) -> const std::uint8_t* {
        if (pos + len <= head) return w.data() + pos;
        if (pos >= tail_start && pos - tail_start + len <= w.size() - head) return w.data() + head + (pos - tail_start);
        return nullptr;
    };
    std::uint64_t pos = 0;
    while (pos < file_size) {
        const std::uint8_t* h = window_at(pos, 8);
        if (!h) return std::nullopt;
        MdatInWindow m;
        m.file_offset = pos;
        m.field = be32(h);
        std::uint64_t size = m.field;
        std::uint64_t header = 8;
        if (size == 1) {
            const std::uint8_t* h16 = window_at(pos, 16);
            if (!h16) return std::nullopt;
            size = be64(h16 + 8);
            header = 16;
        }
        m.size = size;
        if (std::memcmp(h + 4, "mdat", 4) == 0) return m;
        if (size == 0 || size < header) return std::nullopt;
        std::uint64_t next = 0;
        if (__builtin_add_overflow(pos, size, &next)) return std::nullopt;
        pos = next;
    }
    return std::nullopt;
}

}  // namespace

IoResult<std::vector<std::uint8_t>> read_file_edges(Stream& stream, std::uint64_t size, std::uint64_t edge) {
    std::vector<std::uint8_t> out;
    if (auto r = stream.seek(0, SeekFrom::Start); !r) return std::unexpected(r.error());
    std::uint64_t twice = 0;
    const bool overflow = __builtin_mul_overflow(edge, std::uint64_t{2}, &twice);
    if (!overflow && twice < size) {
        auto c = read_up_to(stream, out, edge);
        if (!c) return std::unexpected(c.error());
        if (auto r = seek_start(stream, size - edge); !r) return std::unexpected(r.error());
        auto d = read_up_to(stream, out, twice - *c);
        if (!d) return std::unexpected(d.error());
    } else {
        auto c = read_up_to(stream, out, overflow ? std::numeric_limits<std::uint64_t>::max() : twice);
        if (!c) return std::unexpected(c.error());
    }
    if (auto r = stream.seek(0, SeekFrom::Start); !r) return std::unexpected(r.error());
    return out;
}

IoResult<Mp4BoxHeader> read_mp4_box_header(Stream& stream) {
    Mp4BoxHeader h;
    auto start = stream.position();
    if (!start) return std::unexpected(start.error());
    h.start = *start;
    std::uint8_t b[8];
    if (auto r = stream.read_exact(std::span(b, 8)); !r) return std::unexpected(r.error());
    h.size = be32(b);
    h.type = be32(b + 4);
    if (h.size == 1) {
        if (auto r = stream.read_exact(std::span(b, 8)); !r) return std::unexpected(r.error());
        h.size = be64(b);
        h.header_len = 16;
    }
    return h;
}

Mp4Result<std::uint64_t> last_complete_box_end(Stream& stream, std::uint64_t limit) {
    auto start = stream.position();
    if (!start) return std::unexpected(Mp4Error::from_io(start.error()));
    std::uint64_t last = 0, pos = *start;
    while (pos < limit) {
        if (auto r = seek_start(stream, pos); !r) return std::unexpected(Mp4Error::from_io(r.error()));
        std::uint8_t b[8];
        if (auto r = stream.read_exact(std::span(b, 4)); !r) return std::unexpected(Mp4Error::from_io(r.error()));
        std::uint64_t size = be32(b);
        const bool type_ok = stream.read_exact(std::span(b + 4, 4)).has_value() && valid_box_type(b + 4);
        if (type_ok && size == 1) {
            std::uint8_t l[8];
            if (auto r = stream.read_exact(std::span(l, 8)); !r) return std::unexpected(Mp4Error::from_io(r.error()));
            size = be64(l);
        }
        std::uint64_t end = 0;
        if (!type_ok || size == 0 || __builtin_add_overflow(pos, size, &end) || end > limit) break;
        last = end;
        pos = end;
    }
    if (auto r = stream.seek(0, SeekFrom::Start); !r) return std::unexpected(Mp4Error::from_io(r.error()));
    return last;
}

Mp4Result<std::uint64_t> last_complete_box_end(std::span<const std::uint8_t> b) {
    std::uint64_t last = 0, pos = 0;
    const std::uint64_t limit = b.size();
    while (pos < limit) {
        if (limit - pos < 4) return std::unexpected(Mp4Error::unexpected_eof("the data ends inside a box size"));
        std::uint64_t size = be32(&b[pos]);
        const bool type_ok = limit - pos >= 8 && valid_box_type(&b[pos + 4]);
        if (type_ok && size == 1) {
            if (limit - pos < 16) return std::unexpected(Mp4Error::unexpected_eof("the data ends inside a 64-bit box size"));
            size = be64(&b[pos + 8]);
        }
        std::uint64_t end = 0;
        if (!type_ok || size == 0 || __builtin_add_overflow(pos, size, &end) || end > limit) break;
        last = end;
        pos = end;
    }
    return last;
}

void disable_wave_atoms(std::span<std::uint8_t> b) {
    std::size_t i = find(b, "wave", 0);
    while (i != std::string_view::npos) {
        if (i + 12 < b.size() && std::memcmp(&b[i + 8], "frma", 4) == 0) b[i + 3] = '_';
        i = find(b, "wave", i + 4);
    }
}

void patch_mdhd_timescale(std::span<std::uint8_t> b) {
    std::size_t o = find(b, "mdhd", 0);
    while (o != std::string_view::npos) {
        if (o + 70 < b.size() && std::memcmp(&b[o + 32], "hdlr", 4) == 0) {
            const std::span<const std::uint8_t> name(&b[o + 61], 9);
            const std::size_t at = b[o + 4] == 1 ? o + 24 : o + 16;
            if (be32(&b[at]) == 0) {
                std::uint32_t replacement = 0;
                if (std::memcmp(name.data(), "GoPro AAC", 9) == 0) replacement = 48000;
                else if (std::memcmp(name.data(), "GoPro MET", 9) == 0) replacement = 1000;
                VX_WARN(kTarget, "Track {} timescale is 0, trying patching it to {}",
                        escape_for_log(from_utf8_lossy(name)), replacement);
                if (replacement != 0) put_be32(&b[at], replacement);
            }
        }
        o = find(b, "mdhd", o + 4);
    }
}

std::optional<std::string> find_between(std::span<const std::uint8_t> data, std::string_view marker,
                                        std::uint8_t terminator, std::int32_t offset) {
    const std::size_t m = find(data, marker, 0);
    if (m == std::string_view::npos) return std::nullopt;
    const std::size_t after = m + marker.size();
    const auto term = std::find(data.begin() + std::ptrdiff_t(after), data.end(), terminator);
    if (term == data.end()) return std::nullopt;
    const std::int64_t start = std::int64_t(after) + offset;
    const std::int64_t stop = term - data.begin();
    if (start < 0 || start > stop) return std::nullopt;
    return from_utf8_lossy(data.subspan(std::size_t(start), std::size_t(stop - start)));
}

Mp4Result<mp4::Mp4File> parse_mp4_with_trim(Stream& stream, std::uint64_t size) {
    if (size <= kDirectParseLimit) return mp4::parse(stream);

    std::uint64_t edge_mib = size <= 5368709120ull ? 15 : size <= 32212254720ull ? 25 : 50;
    std::array<std::uint8_t, 72> tail{};
    if (auto r = seek_start(stream, size - 72); !r) return std::unexpected(Mp4Error::from_io(r.error()));
    if (auto r = stream.read_exact(tail); !r) return std::unexpected(Mp4Error::from_io(r.error()));
    if (std::memcmp(tail.data() + 40, kInsta360Magic, 32) == 0) {
        const std::uint64_t len = std::uint64_t(tail[32]) | (std::uint64_t(tail[33]) << 8) |
                                  (std::uint64_t(tail[34]) << 16) | (std::uint64_t(tail[35]) << 24);
        // The window reaches over the trailer to the boxes in front of it only for a length that
        // leaves the file room for them and stays within the window's budget; any other length is
        // a number the file does not back, and the boxes are then walked from the file itself.
        if (len <= size - kMinBoxesBeforeTrailer && len <= kMaxTrailerWindow)
            edge_mib += std::uint64_t(std::ceil(float(len) / 1048576.0f));
        else
            VX_WARN(kTarget, "The Insta360 trailer claims {} bytes of the file's {}; its length is not used", len, size);
    }
    if (auto r = stream.seek(0, SeekFrom::Start); !r) return std::unexpected(Mp4Error::from_io(r.error()));
    const std::uint64_t edge = edge_mib * kMiB;
    auto window_r = read_file_edges(stream, size, edge);
    if (!window_r) return std::unexpected(Mp4Error::from_io(window_r.error()));
    std::vector<std::uint8_t> window = std::move(*window_r);
    const bool split = 2 * edge < size;
    const std::uint64_t head = split ? std::min<std::uint64_t>(edge, window.size()) : window.size();

    auto mdat = find_mdat(window, split ? size : window.size(), head);
    if (!mdat) {
        window = {};
        return parse_from_start(stream);
    }
    const std::uint64_t skipped = size > window.size() ? size - window.size() : 0;
    const std::uint64_t header = mdat->field == 1 ? 16 : 8;
    // The shortened box is right only when it begins in the head and covers all that was left
    // out; otherwise the boxes after it would be read from the wrong bytes.
    const bool spans_gap = !split || (mdat->file_offset + header <= head && mdat->size != 0 &&
                                      mdat->file_offset + mdat->size >= size - (window.size() - head) &&
                                      mdat->size >= skipped);
    if (skipped > mdat->field || !spans_gap) {
        window = {};
        if (auto r = stream.seek(0, SeekFrom::Start); !r) return std::unexpected(Mp4Error::from_io(r.error()));
        auto end = last_complete_box_end(stream, size);
        if (!end) return parse_from_start(stream);
        PatchingReader reader(stream, *end);
        auto file = mp4::parse(reader);
        if (file) file->source_size = size;
        return file;
    }
    const std::size_t p = std::size_t(mdat->file_offset);
    if (mdat->field == 1) {
        if (p + 16 > window.size()) return std::unexpected(Mp4Error::unexpected_eof("the window ends inside the mdat header"));
        put_be64(&window[p + 8], mdat->size - skipped);
    } else {
        put_be32(&window[p], std::uint32_t(mdat->field - skipped));
    }

    if (auto end = last_complete_box_end(std::span<const std::uint8_t>(window)); end && *end < window.size()) {
        VX_WARN(kTarget, "Garbage found at the end of the file, removing {} bytes from the end.", window.size() - *end);
        window.resize(std::size_t(*end));
    }
    disable_wave_atoms(window);
    patch_mdhd_timescale(window);
    return mp4::parse_bytes(window, size);
}

}  // namespace korvel
