/*
 * Builds MP4 data in memory and serves test bytes through streams that imitate huge or failing
 * files. A TrackLayout holds the values of one track; trak turns it into nested boxes, and moov or
 * file_with_samples joins tracks into a movie. Boxes are built from the inside out, because a size
 * field is computed from the finished payload. Nothing checks that a layout's values agree, so a
 * test can describe an inconsistent track, but changing one field may call for changes in others.
 * The streams keep their own position and share no state with the writers.
 */
#pragma once
// A tiny MP4 writer for the tests: boxes built in code so each test shows the structure it checks.

#include "korvel/util/io.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::mp4::testing {

using Bytes = std::vector<std::uint8_t>;

// Appends big-endian integers and raw bytes to d. Methods return the writer itself, so a whole
// record can be one expression ending in .d; for example u32(0x200) appends 00 00 02 00.
struct W {
    Bytes d;
    W& u8(std::uint8_t v) { d.push_back(v); return *this; }
    W& u16(std::uint16_t v) { return u8(std::uint8_t(v >> 8)).u8(std::uint8_t(v)); }
    W& u32(std::uint32_t v) { return u16(std::uint16_t(v >> 16)).u16(std::uint16_t(v)); }
    W& u64(std::uint64_t v) { return u32(std::uint32_t(v >> 32)).u32(std::uint32_t(v)); }
    W& str(std::string_view s) { d.insert(d.end(), s.begin(), s.end()); return *this; }
    W& bytes(const Bytes& b) { d.insert(d.end(), b.begin(), b.end()); return *this; }
    W& zeros(std::size_t n) { d.insert(d.end(), n, 0); return *this; }
};

// The little-endian counterpart of W, for the formats that store their records that way.
struct LE {
    Bytes d;
    // The argument's type alone sets how many bytes are written, so pass exactly the width the
    // format needs: an int32 gives 4 bytes, a double 8. T must be trivially copyable, since its
    // bytes are copied as they lie in memory.
    template <typename T>
    LE& put(T v) {
        std::uint8_t b[sizeof(T)];
        std::memcpy(b, &v, sizeof(T));
        if constexpr (std::endian::native == std::endian::big) std::reverse(b, b + sizeof(T));
        d.insert(d.end(), b, b + sizeof(T));
        return *this;
    }
    LE& f32(float v) { return put(v); }
    LE& f64(double v) { return put(v); }
    LE& i32(std::int32_t v) { return put(v); }
    LE& str(std::string_view s) { d.insert(d.end(), s.begin(), s.end()); return *this; }
    LE& zeros(std::size_t n) { d.insert(d.end(), n, 0); return *this; }
};

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The size field counts its own 8-byte header, so a 4-byte payload gives a size of 12. The type
// must have at least four characters, and the total must fit in 32 bits.
inline Bytes box(std::string_view type, const Bytes& payload) {
    Bytes out(payload.size() + 8);
    const auto size = std::uint32_t(out.size());
    out[0] = std::uint8_t(size >> 24), out[1] = std::uint8_t(size >> 16), out[2] = std::uint8_t(size >> 8), out[3] = std::uint8_t(size);
    std::memcpy(out.data() + 4, type.data(), 4);
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!payload.empty()) std::memcpy(out.data() + 8, payload.data(), payload.size());
    return out;
}
// A 32-bit size of 1 says that the real size follows the type as 64 bits. The header is then 16
// bytes, so a 3-byte payload gives 19. The type is appended whole and must be exactly four
// characters.
inline Bytes box64(std::string_view type, const Bytes& payload) {
    return W{}.u32(1).str(type).u64(payload.size() + 16).bytes(payload).d;
}
// A full box: version and flags before the payload.
inline Bytes fbox(std::string_view type, std::uint8_t version, const Bytes& payload) {
    return box(type, W{}.u8(version).u8(0).u16(0).bytes(payload).d);
}

// The defaults describe a consistent track: three samples of 1000 ticks, sizes 10, 20 and 30, in
// one chunk at offset 1000. For the optional tables, nullopt leaves the box out, while an empty
// vector still writes it with a count of zero.
struct TrackLayout {
    std::string handler = "meta";
    std::string name = "GoPro MET";
    bool counted_name = true;  // QuickTime counted string; else NUL-terminated
    // Zero and nullopt differ: zero writes an mdhd whose timescale is 0, nullopt leaves the whole
    // mdhd out.
    std::optional<std::uint32_t> timescale = 1000;
    std::uint64_t duration = 3000;
    std::uint8_t mdhd_version = 0;
    std::uint32_t width = 0, height = 0;  // 16.16
    // Pairs of sample count and ticks per sample.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> stts = {{3, 1000}};
    std::optional<std::vector<std::pair<std::uint32_t, std::int32_t>>> ctts;
    std::optional<std::vector<std::uint32_t>> sizes = std::vector<std::uint32_t>{10, 20, 30};
    // Used only when sizes is nullopt and this is not zero; an engaged but empty sizes still wins.
    std::uint32_t constant_size = 0;
    std::uint32_t constant_count = 0;
    // First chunk (counted from 1), samples per chunk, sample description index. {1, 3, 1} puts
    // three samples in every chunk from the first on.
    std::optional<std::vector<std::array<std::uint32_t, 3>>> stsc = std::vector<std::array<std::uint32_t, 3>>{{1, 3, 1}};
    std::optional<std::vector<std::uint64_t>> chunks = std::vector<std::uint64_t>{1000};
    bool co64 = false;
    std::optional<std::vector<std::pair<std::int64_t, std::uint64_t>>> elst;  // media time, duration
    std::string sample_entry = "gpmd";
    bool drop_stts = false;
    // The identity matrix: 0x10000 is 1.0 in 16.16, and the last value is 1.0 in 2.30.
    std::array<std::int32_t, 9> matrix = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};  // tkhd
};

// A track of `count` samples of `delta` ticks each (their sizes and chunks are set by the file
// writers below).
inline TrackLayout timed_track(std::string handler, std::string name, std::string sample_entry, std::size_t count,
                               std::uint32_t delta, std::uint32_t timescale) {
    TrackLayout t;
    t.handler = std::move(handler);
    t.name = std::move(name);
    t.sample_entry = std::move(sample_entry);
    t.timescale = timescale;
    t.stts = {{std::uint32_t(count), delta}};
    t.duration = count * delta;
    return t;
}

// A video track `width` x `height` (whole pixels) of `count` samples of 10 bytes in one chunk,
// each `delta` ticks long.
inline TrackLayout video_track(std::uint32_t width, std::uint32_t height, std::uint32_t count, std::uint32_t delta,
                               std::uint32_t timescale) {
    TrackLayout t = timed_track("vide", "VideoHandler", "avc1", count, delta, timescale);
    // Whole pixels become 16.16 fixed point: 1920 is stored as 0x07800000.
    t.width = width << 16;
    t.height = height << 16;
    t.sizes = std::vector<std::uint32_t>(count, 10);
    t.stsc = std::vector<std::array<std::uint32_t, 3>>{{1, count, 1}};
    t.chunks = std::vector<std::uint64_t>{100};
    return t;
}

inline Bytes tkhd(const TrackLayout& t) {
    W w;
    w.u32(0).u32(0).u32(1).u32(0).u32(std::uint32_t(t.duration)).zeros(8).u16(0).u16(0).u16(0).u16(0);
    for (auto v : t.matrix) w.u32(std::uint32_t(v));
    w.u32(t.width).u32(t.height);
    return fbox("tkhd", 0, w.d);
}

// Version 1 widens the two times and the duration to 64 bits but keeps the timescale at 32. The
// timescale therefore starts 20 bytes into the box in version 0 and 28 in version 1.
inline Bytes mdhd(const TrackLayout& t) {
    W w;
    if (t.mdhd_version == 1) w.u64(0).u64(0).u32(t.timescale.value_or(0)).u64(t.duration);
    else w.u32(0).u32(0).u32(t.timescale.value_or(0)).u32(std::uint32_t(t.duration));
    w.u16(0x55c4).u16(0);
    return fbox("mdhd", t.mdhd_version, w.d);
}

// The name starts at a fixed place, so the handler must be exactly four characters. A counted name
// has one length byte and no terminator, which limits it to 255 bytes.
inline Bytes hdlr(std::string_view handler, std::string_view name, bool counted) {
    W w;
    w.str("mhlr").str(handler).zeros(12);
    if (counted) w.u8(std::uint8_t(name.size())).str(name);
    else w.str(name).u8(0);
    return fbox("hdlr", 0, w.d);
}

inline Bytes stbl(const TrackLayout& t) {
    Bytes out;
    // There is always exactly one sample description, which is what index 1 in the default stsc
    // refers to.
    out = cat({out, fbox("stsd", 0, W{}.u32(1).bytes(box(t.sample_entry, W{}.zeros(8).d)).d)});
    if (!t.drop_stts) {
        W w;
        w.u32(std::uint32_t(t.stts.size()));
        for (auto [c, d] : t.stts) w.u32(c).u32(d);
        out = cat({out, fbox("stts", 0, w.d)});
    }
    if (t.ctts) {
        W w;
        w.u32(std::uint32_t(t.ctts->size()));
        // The cast keeps the two's complement bits, so an offset of -1 is written as FFFFFFFF.
        for (auto [c, o] : *t.ctts) w.u32(c).u32(std::uint32_t(o));
        out = cat({out, fbox("ctts", 0, w.d)});
    }
    if (t.stsc) {
        W w;
        w.u32(std::uint32_t(t.stsc->size()));
        for (auto& e : *t.stsc) w.u32(e[0]).u32(e[1]).u32(e[2]);
        out = cat({out, fbox("stsc", 0, w.d)});
    }
    if (t.sizes) {
        W w;
        // A leading 0 means that individual sizes follow. The constant form below puts the common
        // size there and has no table after the count.
        w.u32(0).u32(std::uint32_t(t.sizes->size()));
        for (auto s : *t.sizes) w.u32(s);
        out = cat({out, fbox("stsz", 0, w.d)});
    } else if (t.constant_size != 0) {
        out = cat({out, fbox("stsz", 0, W{}.u32(t.constant_size).u32(t.constant_count).d)});
    }
    if (t.chunks) {
        W w;
        w.u32(std::uint32_t(t.chunks->size()));
        // The entry width must follow the same flag as the box type below. Without co64, an offset
        // keeps only its low 32 bits.
        for (auto c : *t.chunks) t.co64 ? w.u64(c) : w.u32(std::uint32_t(c));
        out = cat({out, fbox(t.co64 ? "co64" : "stco", 0, w.d)});
    }
    return box("stbl", out);
}

inline Bytes trak(const TrackLayout& t) {
    Bytes parts = tkhd(t);
    if (t.elst) {
        W w;
        w.u32(std::uint32_t(t.elst->size()));
        // The file order is duration first, then media time, the reverse of the pair in
        // TrackLayout. The rate is 1.0, and a media time of -1 becomes FFFFFFFF, the mark of an
        // empty edit.
        for (auto [mt, d] : *t.elst) w.u32(std::uint32_t(d)).u32(std::uint32_t(mt)).u16(1).u16(0);
        parts = cat({parts, box("edts", fbox("elst", 0, w.d))});
    }
    Bytes mdia = cat({t.timescale ? mdhd(t) : Bytes{}, hdlr(t.handler, t.name, t.counted_name),
                      box("minf", stbl(t))});
    return box("trak", cat({parts, box("mdia", mdia)}));
}

// The defaults last 1800 / 600 = 3 seconds, the same as the default track's 3000 / 1000.
inline Bytes mvhd(std::uint32_t timescale = 600, std::uint32_t duration = 1800) {
    W w;
    w.u32(0).u32(0).u32(timescale).u32(duration).zeros(80);
    return fbox("mvhd", 0, w.d);
}

// Comes to 24 bytes: the 8-byte header, brand, version and two compatible brands. Tests that place
// the next box at offset 24 depend on this.
inline Bytes ftyp() { return box("ftyp", W{}.str("isom").u32(0x200).str("isommp41").d); }

inline Bytes moov(std::initializer_list<TrackLayout> tracks) {
    Bytes inner = mvhd();
    for (auto& t : tracks) inner = cat({inner, trak(t)});
    return box("moov", inner);
}

// A file with one video track of `frames` frames `delta` ticks apart at `timescale`, `width` x
// `height`, and nothing else: a clip as an editor writes it, without telemetry.
inline Bytes plain_video(std::uint32_t width, std::uint32_t height, std::uint32_t timescale, std::uint32_t delta,
                         std::uint32_t frames) {
    TrackLayout t;
    t.handler = "vide";
    t.name = "VideoHandler";
    t.sample_entry = "avc1";
    t.width = width << 16;
    t.height = height << 16;
    t.timescale = timescale;
    // Widened before multiplying, since a 32-bit product could wrap: 100000 x 100000 is
    // 10000000000.
    t.duration = std::uint64_t{delta} * frames;
    t.stts = {{frames, delta}};
    t.sizes = std::vector<std::uint32_t>(frames, 10);
    t.stsc = std::vector<std::array<std::uint32_t, 3>>{{1, frames, 1}};
    // No mdat is written, so this offset falls inside the moov and only the track's metadata is
    // meaningful.
    t.chunks = std::vector<std::uint64_t>{100};
    return cat({ftyp(), moov({t})});
}

// A whole file: ftyp, the extra top-level boxes, moov with `tracks` and one mdat holding the
// samples of track `data_track` back to back, in one chunk (its sizes and chunk offset are set
// here; the other tracks keep theirs).
inline Bytes file_with_samples(std::vector<TrackLayout> tracks, std::size_t data_track, const std::vector<Bytes>& samples,
                               const Bytes& extra = {}) {
    // The tracks were passed by value, so the caller's layouts stay unchanged. at() throws if the
    // index is out of range.
    TrackLayout& t = tracks.at(data_track);
    t.sizes = std::vector<std::uint32_t>{};
    Bytes data;
    for (const Bytes& s : samples) {
        t.sizes->push_back(std::uint32_t(s.size()));
        data.insert(data.end(), s.begin(), s.end());
    }
    t.stsc = std::vector<std::array<std::uint32_t, 3>>{{1, std::uint32_t(samples.size()), 1}};
    // Captures by reference, so the second call picks up the chunk offset set after the first.
    auto build_moov = [&] {
        Bytes inner = mvhd();
        for (auto& tr : tracks) inner = cat({inner, trak(tr)});
        return box("moov", inner);
    };
    // The chunk offset depends on the size of the moov that contains it. One placeholder entry
    // gives the moov its final size, because entries have a fixed width whatever their value.
    t.chunks = std::vector<std::uint64_t>{0};
    // The last 8 bytes are the mdat header. With no extra boxes and a 600-byte moov, the samples
    // start at 24 + 600 + 8 = 632.
    const std::size_t head = ftyp().size() + extra.size() + build_moov().size() + 8;
    t.chunks = std::vector<std::uint64_t>{head};
    return cat({ftyp(), extra, build_moov(), box("mdat", data)});
}

// A stream over a virtual file: given bytes at given offsets, zeros elsewhere, any size. Counts
// the bytes handed out so tests can see how much of a huge file a function reads.
class SparseStream final : public Stream {
public:
    explicit SparseStream(std::uint64_t size) : size_(size) {}
    // A second put at the same offset replaces the first. Where parts overlap, the one with the
    // higher offset wins, whatever the order of the calls, because read copies them in map order.
    // The stream's size does not grow.
    void put(std::uint64_t offset, const Bytes& b) { parts_[offset] = b; }
    // Counts zeros and repeated reads too; seeking adds nothing.
    std::uint64_t bytes_read() const { return read_; }
    std::uint64_t size() const { return size_; }

    IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
        if (pos_ >= size_) return std::size_t{0};
        const std::size_t n = std::size_t(std::min<std::uint64_t>(out.size(), size_ - pos_));
        // Cleared first, so gaps between parts read as zeros rather than as what the caller's
        // buffer held.
        std::memset(out.data(), 0, n);
        for (auto& [off, b] : parts_) {
            // The overlap of the part with the range being read. For an 8-byte part at 100 and a
            // 4-byte read at 106, lo is 106 and hi is 108, so the part's last two bytes go to the
            // front of the buffer.
            const std::uint64_t lo = std::max(off, pos_), hi = std::min(off + b.size(), pos_ + n);
            if (lo < hi) std::memcpy(out.data() + (lo - pos_), b.data() + (lo - off), std::size_t(hi - lo));
        }
        pos_ += n;
        read_ += n;
        return n;
    }
    IoResult<std::uint64_t> seek(std::int64_t offset, SeekFrom from) override {
        const std::int64_t base = from == SeekFrom::Start ? 0 : from == SeekFrom::Current ? std::int64_t(pos_) : std::int64_t(size_);
        // A refused seek leaves the position as it was. Seeking past the end is allowed, and reads
        // there return 0 bytes.
        if (base + offset < 0) return std::unexpected(IoError{IoErrorKind::InvalidInput, "negative seek"});
        pos_ = std::uint64_t(base + offset);
        return pos_;
    }

private:
    std::uint64_t size_;
    std::uint64_t pos_ = 0;
    std::uint64_t read_ = 0;
    std::map<std::uint64_t, Bytes> parts_;
};

// A stream that fails every read after `good` bytes, for I/O error paths.
class FailingStream final : public Stream {
public:
    FailingStream(Bytes b, std::uint64_t good) : b_(std::move(b)), good_(good) {}
    IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
        // The limit is a position, not a running total, so seeking back below it makes reads work
        // again.
        if (pos_ >= good_) return std::unexpected(IoError{IoErrorKind::Other, "disk on fire"});
        // A read that crosses the limit succeeds but comes back short: with good at 50, a request
        // for 100 bytes from the start gets 50, and the next read fails. The size test keeps the
        // subtraction from wrapping when the position is past the data.
        const std::size_t n = std::size_t(std::min<std::uint64_t>({out.size(), good_ - pos_, b_.size() > pos_ ? b_.size() - pos_ : 0}));
        std::memcpy(out.data(), b_.data() + pos_, n);
        pos_ += n;
        return n;
    }
    IoResult<std::uint64_t> seek(std::int64_t offset, SeekFrom from) override {
        // End is the real length of the data, whatever the limit on reads.
        const std::int64_t base = from == SeekFrom::Start ? 0 : from == SeekFrom::Current ? std::int64_t(pos_) : std::int64_t(b_.size());
        pos_ = std::uint64_t(base + offset);
        return pos_;
    }

private:
    Bytes b_;
    std::uint64_t good_;
    std::uint64_t pos_ = 0;
};

}  // namespace korvel::mp4::testing
