// The stream helpers and the windowed parse, on hand-built bytes and virtual huge files.

#include "korvel/mp4/helpers.hpp"
#include "korvel/util/memory_stream.hpp"
#include "mp4_fixture.hpp"

#include <vantorix/platform/log.hpp>

#include <gtest/gtest.h>

namespace korvel {
namespace {

using namespace korvel::mp4::testing;
using mp4::fourcc;

Bytes iota_bytes(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = std::uint8_t(i * 7 + 3);
    return b;
}

TEST(ReadFileEdges, HeadAndTailOrWhole) {
    const Bytes data = iota_bytes(1000);
    struct Case {
        std::uint64_t edge;
        std::size_t want_len;
    };
    for (const Case c : {Case{100, 200}, Case{499, 998}, Case{500, 1000}, Case{4096, 1000}, Case{0, 0}}) {
        SCOPED_TRACE(c.edge);
        MemoryStream s(data);
        auto r = read_file_edges(s, data.size(), c.edge);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->size(), c.want_len);
        if (2 * c.edge < data.size()) {
            EXPECT_TRUE(std::equal(r->begin(), r->begin() + std::ptrdiff_t(c.edge), data.begin()));
            EXPECT_TRUE(std::equal(r->begin() + std::ptrdiff_t(c.edge), r->end(), data.end() - std::ptrdiff_t(c.edge)));
        } else {
            EXPECT_EQ(*r, data);
        }
        EXPECT_EQ(s.position().value(), 0u);
    }
}

TEST(ReadFileEdges, ErrorsAndShortStreams) {
    // A stated size larger than the data: the tail read gets what exists, nothing is invented.
    MemoryStream s(iota_bytes(100));
    auto r = read_file_edges(s, 1000, 10);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), 10u);
    FailingStream f(iota_bytes(1000), 50);
    auto e = read_file_edges(f, 1000, 100);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message, "disk on fire");
}

TEST(ReadMp4BoxHeader, SizesAndEnd) {
    MemoryStream s(cat({box("ftyp", Bytes(4, 0)), box64("mdat", Bytes(3, 0)), Bytes{0, 0, 0, 9, 'f'}}));
    auto a = read_mp4_box_header(s);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->start, 0u);
    EXPECT_EQ(a->size, 12u);
    EXPECT_EQ(a->type, fourcc("ftyp"));
    EXPECT_EQ(a->header_len, 8u);
    ASSERT_TRUE(s.seek(12, SeekFrom::Start));
    auto b = read_mp4_box_header(s);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->start, 12u);
    EXPECT_EQ(b->size, 19u);
    EXPECT_EQ(b->type, fourcc("mdat"));
    EXPECT_EQ(b->header_len, 16u);
    EXPECT_EQ(s.position().value(), 28u);
    ASSERT_TRUE(s.seek(31, SeekFrom::Start));
    auto c = read_mp4_box_header(s);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind, IoErrorKind::UnexpectedEof);
}

TEST(LastCompleteBoxEnd, BufferCases) {
    const Bytes a = box("ftyp", Bytes(12, 0)), b = box("moov", Bytes(30, 1));
    struct Case {
        const char* what;
        Bytes bytes;
        std::optional<std::uint64_t> end;  // none: an unexpected-end error
    };
    const Case cases[] = {
        {"all complete", cat({a, b}), a.size() + b.size()},
        {"garbage after", cat({a, b, Bytes(1000, 0xEE)}), a.size() + b.size()},
        {"size 0 ends the walk", cat({a, W{}.u32(0).str("mdat").zeros(50).d}), a.size()},
        {"type with a control byte", cat({a, W{}.u32(16).str("mo\x01v").zeros(8).d}), a.size()},
        {"box beyond the end", cat({a, W{}.u32(500).str("mdat").zeros(8).d}), a.size()},
        {"64-bit size", cat({a, box64("mdat", Bytes(5, 0))}), a.size() + 21},
        {"huge 64-bit size", cat({a, W{}.u32(1).str("mdat").u64(~0ull).d}), a.size()},
        {"size field cut", cat({a, Bytes{0, 0}}), std::nullopt},
        {"64-bit size cut", cat({a, W{}.u32(1).str("mdat").u16(0).d}), std::nullopt},
        {"type cut", cat({a, Bytes{0, 0, 0, 9, 'm'}}), a.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = last_complete_box_end(std::span<const std::uint8_t>(c.bytes));
        ASSERT_EQ(r.has_value(), c.end.has_value());
        if (r) {
            EXPECT_EQ(*r, *c.end);
        } else {
            EXPECT_EQ(r.error().kind, mp4::Mp4ErrorKind::UnexpectedEof);
        }
        // The stream form agrees and leaves the stream at 0.
        MemoryStream s(c.bytes);
        auto f = last_complete_box_end(s, c.bytes.size());
        ASSERT_EQ(f.has_value(), c.end.has_value());
        if (f) {
            EXPECT_EQ(*f, *c.end);
            EXPECT_EQ(s.position().value(), 0u);
        }
    }
}

TEST(DisableWaveAtoms, RenamesOnlyWaveWithFrma) {
    Bytes with = cat({W{}.u32(24).str("wave").u32(12).str("frma").str("mp4a").d, Bytes(4, 0)});
    disable_wave_atoms(with);
    EXPECT_EQ(std::string(with.begin() + 4, with.begin() + 8), "wav_");
    Bytes other = W{}.u32(24).str("wave").u32(12).str("enda").zeros(8).d;
    disable_wave_atoms(other);
    EXPECT_EQ(std::string(other.begin() + 4, other.begin() + 8), "wave");
    // Within 12 bytes of the end: kept.
    Bytes near_end = W{}.u32(24).str("wave").u32(12).str("frma").d;
    disable_wave_atoms(near_end);
    EXPECT_EQ(std::string(near_end.begin() + 4, near_end.begin() + 8), "wave");
}

Bytes mdia_bytes(const char* name, std::uint32_t timescale, std::uint8_t version = 0) {
    TrackLayout t;
    t.name = name;
    t.timescale = timescale;
    t.mdhd_version = version;
    return cat({mdhd(t), hdlr("meta", name, true), Bytes(16, 0)});
}

TEST(PatchMdhdTimescale, RepairsKnownGoProTracks) {
    struct Case {
        const char* name;
        std::uint8_t version;
        std::uint32_t before, after;
        bool warns;
    };
    const Case cases[] = {
        {"GoPro MET", 0, 0, 1000, true}, {"GoPro AAC", 0, 0, 48000, true}, {"GoPro AVC", 0, 0, 0, true},
        {"GoPro MET", 0, 90000, 90000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vantorix::log::CaptureSink sink;
        Bytes b = mdia_bytes(c.name, c.before, c.version);
        patch_mdhd_timescale(b);
        EXPECT_EQ(mp4::parse_bytes(cat({box("moov", box("trak", box("mdia", b)))})).value().tracks[0].timescale(), c.after);
        const std::string line = fmt::format("Track {} timescale is 0, trying patching it to {}", c.name, c.after);
        EXPECT_EQ(sink.contains(line), c.warns);
        EXPECT_EQ(sink.filter(vantorix::log::Level::Warn, "korvel::util").size(), c.warns ? 1u : 0u);
    }
}

TEST(FindBetween, Cases) {
    auto bytes = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
    struct Case {
        std::string data, marker;
        char term;
        std::int32_t offset;
        std::optional<std::string> want;
    };
    using namespace std::string_literals;
    const Case cases[] = {
        {"xx modelName=\"ILCE-7M3\" y", "modelName=\"", '"', 0, "ILCE-7M3"},
        {"GPRO\0\0HERO9 Black\0rest"s, "HERO", '\0', -4, "HERO9 Black"},
        {"modelName=\"no end", "modelName=\"", '"', 0, std::nullopt},
        {"nothing here", "modelName=", '"', 0, std::nullopt},
        {"AB\"", "AB", '"', -3, std::nullopt},  // would start before the data
        {"AB\"cd", "AB", '"', 2, std::nullopt},   // would start after the terminator
        {"AB\"", "AB", '"', 0, ""},
        {"m=\xff\xfeok;", "m=", ';', 0, "\xEF\xBF\xBD\xEF\xBF\xBDok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        EXPECT_EQ(find_between(bytes(c.data), c.marker, std::uint8_t(c.term), c.offset), c.want);
    }
}

// ---- parse_mp4_with_trim on virtual files ------------------------------------------------------

constexpr std::uint64_t kMiB = 1048576;

// A file of `size` bytes: ftyp, a media data box from 24 that covers everything up to the movie
// box at the end (`garbage` bytes after it).
struct BigFile {
    SparseStream stream;
    Bytes moov_bytes;
    std::uint64_t moov_at;
};

BigFile big_file(std::uint64_t size, const TrackLayout& t, bool mdat64 = false, std::uint64_t garbage = 0) {
    Bytes m = moov({t});
    BigFile f{SparseStream(size), m, size - m.size() - garbage};
    f.stream.put(0, ftyp());
    const std::uint64_t mdat_size = f.moov_at - 24;
    if (mdat64) f.stream.put(24, W{}.u32(1).str("mdat").u64(mdat_size).d);
    else f.stream.put(24, W{}.u32(std::uint32_t(mdat_size)).str("mdat").d);
    f.stream.put(f.moov_at, m);
    if (garbage) f.stream.put(f.moov_at + m.size(), Bytes(std::size_t(garbage), 0xE7));
    return f;
}

TEST(ParseMp4WithTrim, SmallFilesAreParsedAsTheyAre) {
    TrackLayout t;
    t.timescale = 0;  // not repaired below 10 MiB
    BigFile f = big_file(5 * kMiB, t);
    vantorix::log::CaptureSink sink;
    auto r = parse_mp4_with_trim(f.stream, f.stream.size());
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->tracks[0].timescale(), 0u);
    EXPECT_TRUE(sink.entries().empty());
    EXPECT_LT(f.stream.bytes_read(), 4096u);  // the media data is skipped, not read
}

TEST(ParseMp4WithTrim, WindowSizesFollowTheFileSize) {
    struct Case {
        std::uint64_t size;
        std::uint64_t edge_mib;
    };
    for (const Case c : {Case{11 * kMiB, 15}, Case{kMiB * 1024, 15}, Case{5368709120ull, 15}, Case{6ull << 30, 25},
                         Case{40ull << 30, 50}}) {
        SCOPED_TRACE(c.size);
        TrackLayout t;
        t.timescale = 0;
        // A media data box over 4 GiB needs the 64-bit size, which sends the parse to the
        // streaming reader after the window has been read.
        const bool mdat64 = c.size > (4ull << 30);
        BigFile f = big_file(c.size, t, mdat64);
        vantorix::log::CaptureSink sink;
        auto r = parse_mp4_with_trim(f.stream, c.size);
        ASSERT_TRUE(r) << r.error().text();
        const std::uint64_t window = std::min<std::uint64_t>(2 * c.edge_mib * kMiB, c.size);
        if (!mdat64) {
            // The last 72 bytes, then the window: nothing else of the file.
            EXPECT_EQ(f.stream.bytes_read(), 72 + window);
        } else {
            EXPECT_GE(f.stream.bytes_read(), 72 + window);
            EXPECT_LT(f.stream.bytes_read(), 72 + window + 4 * 524288 + 4096);
        }
        ASSERT_EQ(r->tracks.size(), 1u);
        EXPECT_EQ(r->tracks[0].timescale(), 1000u);
        EXPECT_TRUE(sink.contains("Track GoPro MET timescale is 0, trying patching it to 1000"));
        EXPECT_EQ(r->source_size, c.size);
        // Sample offsets still point into the real file.
        EXPECT_EQ(r->sample_table(r->tracks[0])->front().start_offset, 1000u);
    }
}

TEST(ParseMp4WithTrim, Insta360TrailerWidensTheWindow) {
    const std::uint64_t size = 6ull << 30;
    TrackLayout t;
    Bytes m = moov({t});
    // A 3.5 MiB trailer ends the file; the movie box sits before it.
    const std::uint64_t trailer = 3 * kMiB + kMiB / 2;
    SparseStream s(size);
    s.put(0, ftyp());
    const std::uint64_t moov_at = size - trailer - m.size();
    s.put(24, W{}.u32(1).str("mdat").u64(moov_at - 24).d);
    s.put(moov_at, m);
    Bytes tail(72, 0);
    tail[32] = std::uint8_t(trailer), tail[33] = std::uint8_t(trailer >> 8), tail[34] = std::uint8_t(trailer >> 16);
    std::memcpy(tail.data() + 40, "8db42d694ccc418790edff439fe026bf", 32);
    s.put(size - 72, tail);
    auto r = parse_mp4_with_trim(s, size);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->tracks.size(), 1u);
    // 25 + 4 MiB edges were read, then the streaming parse read only box headers and the movie.
    EXPECT_GE(s.bytes_read(), 72 + 2 * 29 * kMiB);
    EXPECT_LT(s.bytes_read(), 72 + 2 * 29 * kMiB + 3 * 524288 + 4096);
}

TEST(ParseMp4WithTrim, BogusTrailerLengthCannotBlowUpTheWindow) {
    // A trailer length the file does not back (all of a 20 MiB file and more; 200 MiB, past the
    // window's budget, at the end of a sparse 1 GiB file): the window keeps its own edges and the
    // boxes are still found.
    struct Case {
        std::uint64_t size;
        std::uint32_t claimed;
    };
    for (const Case c : {Case{20 * kMiB, 0xFFFFFFFFu}, Case{kMiB * 1024, 200 * kMiB}}) {
        SCOPED_TRACE(c.size);
        BigFile f = big_file(c.size, TrackLayout{}, false, 72);
        Bytes tail(72, 0xFF);
        for (int i = 0; i < 4; ++i) tail[32 + i] = std::uint8_t(c.claimed >> (8 * i));
        std::memcpy(tail.data() + 40, "8db42d694ccc418790edff439fe026bf", 32);
        f.stream.put(c.size - 72, tail);
        vantorix::log::CaptureSink sink;
        auto r = parse_mp4_with_trim(f.stream, c.size);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(f.stream.bytes_read(), 72 + std::min<std::uint64_t>(c.size, 2 * 15 * kMiB));
        EXPECT_EQ(r->tracks.size(), 1u);
        EXPECT_TRUE(sink.contains(fmt::format("The Insta360 trailer claims {} bytes", c.claimed)));
        // The trailer is not a box: it is cut from the window before the parse.
        EXPECT_TRUE(sink.contains("Garbage found at the end of the file, removing 72 bytes from the end."));
    }
}

TEST(ParseMp4WithTrim, GarbageAtTheEndIsCut) {
    BigFile f = big_file(kMiB * 1024, TrackLayout{}, false, 1000);
    vantorix::log::CaptureSink sink;
    auto r = parse_mp4_with_trim(f.stream, f.stream.size());
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(sink.contains("Garbage found at the end of the file, removing 1000 bytes from the end."));
    EXPECT_EQ(r->tracks.size(), 1u);
}

TEST(ParseMp4WithTrim, SixtyFourBitMediaDataIsStreamed) {
    TrackLayout t;
    t.timescale = 0;
    BigFile f = big_file(6ull << 30, t, true);
    vantorix::log::CaptureSink sink;
    auto r = parse_mp4_with_trim(f.stream, f.stream.size());
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->tracks[0].timescale(), 1000u);
    EXPECT_EQ(r->source_size, 6ull << 30);
    // The window (2 x 25 MiB), then a few 512 KiB chunks around box headers and the movie box.
    EXPECT_LT(f.stream.bytes_read(), 72 + 50 * kMiB + 4 * 524288 + 4096);
}

// The streaming reader patches in 512 KiB chunks; a media header that straddles a chunk boundary
// must be patched all the same, for every position of the boundary inside the pattern.
TEST(ParseMp4WithTrim, PatchAcrossChunkBoundary) {
    const std::uint64_t size = 64 * kMiB;
    TrackLayout t;
    t.timescale = 0;
    const Bytes m = moov({t});
    const Bytes mdhd_type = {'m', 'd', 'h', 'd'};
    const auto at = std::search(m.begin(), m.end(), mdhd_type.begin(), mdhd_type.end()) - m.begin();
    for (std::int64_t shift = -80; shift <= 8; shift += 4) {
        SCOPED_TRACE(shift);
        // Place the movie box so that the "mdhd" type lands `shift` bytes from a chunk boundary.
        const std::uint64_t boundary = size - 4 * 524288;
        const std::uint64_t moov_at = boundary + std::uint64_t(shift) - std::uint64_t(at);
        SparseStream s(moov_at + m.size());
        s.put(0, ftyp());
        s.put(24, W{}.u32(1).str("mdat").u64(moov_at - 24).d);
        s.put(moov_at, m);
        auto r = parse_mp4_with_trim(s, s.size());
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->tracks[0].timescale(), 1000u);
    }
}

TEST(ParseMp4WithTrim, IoErrorsAreReturned) {
    Bytes data(12 * kMiB, 0);
    FailingStream f(data, 1);
    auto r = parse_mp4_with_trim(f, data.size());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, mp4::Mp4ErrorKind::Io);
}

}  // namespace
}  // namespace korvel
