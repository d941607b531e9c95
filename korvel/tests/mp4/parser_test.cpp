// The box parser on hand-built files: structure, tables, and hostile input.

#include "korvel/mp4/mp4.hpp"
#include "korvel/util/memory_stream.hpp"
#include "mp4_fixture.hpp"
#include "vantorix/platform/log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace korvel::mp4 {
namespace {

using namespace korvel::mp4::testing;

// Builds small MP4 files in memory, parses them and compares the result with values worked out by
// hand. Most tests describe a track in a TrackLayout, join the boxes with cat and hand the bytes
// to parse_both, which runs the stream and the byte-buffer entry points and passes on the stream's
// result. Tests about stream errors or the starting position call parse directly. Sample tables
// are a second step: parse can succeed while sample_table gives nothing. The damage tests separate
// three outcomes: the whole parse fails, a single table is missing, or a box is skipped with a
// warning.
Mp4Result<Mp4File> parse_stream(const Bytes& b) {
    MemoryStream s(b);
    return parse(s);
}

// Both entry points must agree on every input.
Mp4Result<Mp4File> parse_both(const Bytes& b) {
    // Compares whether both succeeded, the track and box counts, and on failure the error kind,
    // but neither the track contents nor the error text. The checks are EXPECTs, so the caller
    // still gets a result after a mismatch.
    auto a = parse_stream(b);
    auto c = parse_bytes(b);
    EXPECT_EQ(a.has_value(), c.has_value());
    // When one parse succeeds and the other fails, neither branch runs, so error() is not called
    // on a result that holds a value.
    if (a && c) {
        EXPECT_EQ(a->tracks.size(), c->tracks.size());
        EXPECT_EQ(a->boxes.size(), c->boxes.size());
    } else if (!a && !c) {
        EXPECT_EQ(a.error().kind, c.error().kind);
    }
    return a;
}

TEST(Mp4Parser, TrackFactsInFileOrder) {
    TrackLayout video;
    video.handler = "vide";
    video.name = "GoPro AVC";
    video.timescale = 90000;
    video.duration = 9009;
    // Track header sizes are 16.16 fixed point, so 848 is stored as 848 x 65536. The checks below
    // shift right by 16 to get whole pixels back.
    video.width = 848u << 16;
    video.height = 480u << 16;
    video.sample_entry = "avc1";
    TrackLayout meta;
    meta.counted_name = false;
    meta.name = "Camera metadata";
    meta.mdhd_version = 1;
    meta.timescale = 1000;
    // 2^33 does not fit the 32-bit duration of a version 0 media header, hence mdhd_version 1
    // above. A parser that read only the low 32 bits would report 0.
    meta.duration = 1ull << 33;
    const Bytes file = cat({ftyp(), moov({video, meta})});
    auto f = parse_both(file);
    ASSERT_TRUE(f) << f.error().text();
    // This has to be an ASSERT because the lines below index tracks 0 and 1.
    ASSERT_EQ(f->tracks.size(), 2u);
    const Track& v = f->tracks[0];
    EXPECT_EQ(v.kind, TrackKind::Video);
    EXPECT_EQ(v.handler_type, fourcc("vide"));
    EXPECT_EQ(v.handler_name, "GoPro AVC");
    EXPECT_EQ(v.timescale(), 90000u);
    EXPECT_EQ(v.duration(), 9009u);
    ASSERT_TRUE(v.tkhd);
    EXPECT_EQ(v.tkhd->width >> 16, 848u);
    EXPECT_EQ(v.tkhd->height >> 16, 480u);
    // The matrix mixes two fixed-point formats: 0x10000 is 1.0 in 16.16, while the last element is
    // 2.30, where 1.0 is 0x40000000.
    EXPECT_EQ(v.tkhd->matrix[0], 0x10000);
    EXPECT_EQ(v.tkhd->matrix[8], 0x40000000);
    EXPECT_EQ(v.sample_entry_types, std::vector<std::uint32_t>{fourcc("avc1")});
    const Track& m = f->tracks[1];
    EXPECT_EQ(m.kind, TrackKind::Metadata);
    EXPECT_EQ(m.handler_name, "Camera metadata");
    EXPECT_EQ(m.duration(), 1ull << 33);
    ASSERT_TRUE(f->mvhd);
    EXPECT_EQ(f->mvhd->timescale, 600u);
}

TEST(Mp4Parser, HandlerNames) {
    struct Case {
        const char* what;
        Bytes name_bytes;
        std::string want;
    };
    // A counted name starts with its length: 11 for "GoPro MET  ", whose two trailing spaces count
    // and must survive. In "SoundHandler" the first byte is 'S', 83, more than the 12 bytes after
    // it, so it cannot be a length. The byte 0xFF is never valid UTF-8 and comes back as U+FFFD,
    // which is EF BF BD.
    const Case cases[] = {
        {"counted, as GoPro writes it", W{}.u8(11).str("GoPro MET  ").d, "GoPro MET  "},
        {"counted with padding after it", W{}.u8(5).str("Video").zeros(3).d, "Video"},
        {"NUL-terminated", W{}.str("SoundHandler").u8(0).d, "SoundHandler"},
        {"NUL-terminated without the NUL", W{}.str("Core Media").d, "Core Media"},
        {"empty", W{}.u8(0).d, ""},
        {"nothing", Bytes{}, ""},
        {"invalid UTF-8", W{}.str("ab\xff").u8(0).d, "ab\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The name follows the version and flags, two four-character codes and 12 reserved bytes.
        // The second code, "meta", is the handler type that makes the track Metadata; the "mhlr"
        // before it must not be taken for the type.
        Bytes hdlr = fbox("hdlr", 0, W{}.str("mhlr").str("meta").zeros(12).bytes(c.name_bytes).d);
        auto f = parse_both(box("moov", box("trak", box("mdia", hdlr))));
        ASSERT_TRUE(f);
        EXPECT_EQ(f->tracks[0].handler_name, c.want);
        EXPECT_EQ(f->tracks[0].kind, TrackKind::Metadata);
    }
}

TEST(Mp4Parser, NoMediaHeaderMeansNoTimescale) {
    TrackLayout t;
    t.timescale.reset();
    auto f = parse_both(cat({ftyp(), moov({t})}));
    ASSERT_TRUE(f);
    // Tests that the optional is empty. A timescale of 0 would pass as present here, which is why
    // the second half compares with 0u.
    EXPECT_FALSE(f->tracks[0].timescale());
    // A zero timescale is reported as it is; converting a time with it fails.
    t.timescale = 0;
    f = parse_both(cat({ftyp(), moov({t})}));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->tracks[0].timescale(), 0u);
}

TEST(Mp4Parser, SampleTableAcrossChunks) {
    TrackLayout t;
    // Five samples: chunks of 2, 2 and 1 samples at scattered offsets, durations 1001 1001 998 ...
    t.sizes = std::vector<std::uint32_t>{5, 6, 7, 8, 9};
    // Each entry is first chunk, samples per chunk, description index, and holds until the next
    // entry's first chunk. Chunks 1 and 2 get two samples each and chunk 3 gets one, 2 + 2 + 1 =
    // 5.
    t.stsc = std::vector<std::array<std::uint32_t, 3>>{{1, 2, 1}, {3, 1, 1}};
    t.chunks = std::vector<std::uint64_t>{100, 500, 900};
    // Runs of count and duration. The start times are the running sum: 0, 1001, 2002, 3000, 4000,
    // and the last sample ends at 5000.
    t.stts = {{2, 1001}, {1, 998}, {2, 1000}};
    t.co64 = true;
    // The second chunk lies past 4 GiB, which a 32-bit offset cannot express, so the table has to
    // be co64. Offsets that lost their high half would put samples 3 and 4 at 500 and 507.
    t.chunks = std::vector<std::uint64_t>{100, (1ull << 32) + 500, 900};
    auto f = parse_both(cat({ftyp(), moov({t})}));
    ASSERT_TRUE(f);
    auto s = f->sample_table(f->tracks[0]);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->size(), 5u);
    const std::uint64_t hi = 1ull << 32;
    // Samples in a chunk lie back to back: the third starts at its chunk's offset and is 7 bytes
    // long, so the fourth starts at hi + 507.
    const Sample want[] = {{100, 105, 0, 1001},           {105, 111, 1001, 2002}, {hi + 500, hi + 507, 2002, 3000},
                           {hi + 507, hi + 515, 3000, 4000}, {900, 909, 4000, 5000}};
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ((*s)[i].start_offset, want[i].start_offset);
        EXPECT_EQ((*s)[i].end_offset, want[i].end_offset);
        EXPECT_EQ((*s)[i].start_time, want[i].start_time);
        EXPECT_EQ((*s)[i].end_time, want[i].end_time);
    }
}

TEST(Mp4Parser, CompositionOffsetsReorderEndTimes) {
    // I P B B: decode times 0 100 200 300, offsets 100 300 0 100 -> starts 100 400 200 400?
    TrackLayout t;
    t.sizes = std::vector<std::uint32_t>{1, 1, 1, 1};
    t.stsc = std::vector<std::array<std::uint32_t, 3>>{{1, 4, 1}};
    t.stts = {{4, 100}};
    t.ctts = std::vector<std::pair<std::uint32_t, std::int32_t>>{{1, 100}, {1, 300}, {2, 0}};
    auto f = parse_both(cat({ftyp(), moov({t})}));
    ASSERT_TRUE(f);
    auto s = f->sample_table(f->tracks[0]);
    ASSERT_TRUE(s);
    // Starts: 100, 400, 200, 300. In composition order 100 200 300 400, so the ends are the next
    // start; the last in that order (400) ends at its decode end + offset = 200 + 300.
    const std::int64_t start[] = {100, 400, 200, 300}, end[] = {200, 500, 300, 400};
    // The table stays in decode order although the times do not rise: the second sample has the
    // latest start, 400. Only the end times depend on composition order.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ((*s)[i].start_time, start[i]) << i;
        EXPECT_EQ((*s)[i].end_time, end[i]) << i;
    }
}

TEST(Mp4Parser, EditListIsKeptButNotApplied) {
    TrackLayout t;
    // The pairs are media time, then segment duration, the reverse of the order in the box. A
    // media time of -1 marks an empty edit, so the field must be read as signed.
    t.elst = std::vector<std::pair<std::int64_t, std::uint64_t>>{{-1, 50}, {500, 3000}};
    auto f = parse_both(cat({ftyp(), moov({t})}));
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->tracks[0].edit_list);
    ASSERT_EQ(f->tracks[0].edit_list->size(), 2u);
    EXPECT_EQ((*f->tracks[0].edit_list)[0].media_time, -1);
    EXPECT_EQ((*f->tracks[0].edit_list)[1].media_time, 500);
    EXPECT_EQ((*f->tracks[0].edit_list)[1].segment_duration, 3000u);
    // Applying the edits would move the first sample away from 0. Callers who want presentation
    // times have to apply the list themselves.
    EXPECT_EQ(f->sample_table(f->tracks[0])->front().start_time, 0);
}

// Tables that are missing or do not describe the same samples give no sample table, and never
// a partial or made-up one.
TEST(Mp4Parser, MissingOrInconsistentTablesGiveNone) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing. Each one changes
        // a fresh default layout, so a case shows the effect of its own change alone.
        void (*change)(TrackLayout&);
    };
    const Case cases[] = {
        {"no stts", [](TrackLayout& t) { t.drop_stts = true; }},
        {"no stsz", [](TrackLayout& t) { t.sizes.reset(); }},
        {"no stsc", [](TrackLayout& t) { t.stsc.reset(); }},
        {"no chunk offsets", [](TrackLayout& t) { t.chunks.reset(); }},
        {"too few durations", [](TrackLayout& t) { t.stts = {{2, 1000}}; }},
        {"too few chunks", [](TrackLayout& t) { t.stsc = std::vector<std::array<std::uint32_t, 3>>{{1, 1, 1}}; }},
        {"chunk index 0", [](TrackLayout& t) { t.stsc = std::vector<std::array<std::uint32_t, 3>>{{0, 3, 1}}; }},
        {"chunk runs out of order",
         [](TrackLayout& t) {
             // With three chunks present, both runs name chunks that exist. What is wrong is that
             // first-chunk numbers must rise, and here 2 comes before 1.
             t.chunks = std::vector<std::uint64_t>{10, 20, 30};
             t.stsc = std::vector<std::array<std::uint32_t, 3>>{{2, 1, 1}, {1, 1, 1}};
         }},
        {"too few composition offsets", [](TrackLayout& t) { t.ctts = std::vector<std::pair<std::uint32_t, std::int32_t>>{{2, 5}}; }},
        {"byte range overflows", [](TrackLayout& t) {
             t.co64 = true;
             // The chunk starts 16 bytes below 2^64, so adding the sample sizes would wrap to a
             // small end offset. The value needs the 64-bit table.
             t.chunks = std::vector<std::uint64_t>{~0ull - 15};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TrackLayout t;
        c.change(t);
        auto f = parse_both(cat({ftyp(), moov({t})}));
        // Inconsistent tables are not a parse error. The file still parses, and the problem shows
        // when sample_table returns nothing.
        ASSERT_TRUE(f) << f.error().text();
        EXPECT_FALSE(f->sample_table(f->tracks[0]));
    }
}

// Counts in table headers are not trusted: a count that its box cannot hold drops the table, and a
// one-size-for-all table may not claim more samples than the file has bytes.
TEST(Mp4Parser, HostileCountsAllocateNothing) {
    {
        TrackLayout t;
        t.sizes.reset();
        t.constant_size = 1;
        // The three tables agree with each other: 2^32 - 1 samples of one byte, all in one chunk.
        // Checking them against each other would therefore accept them, and only the file's own
        // length shows the count to be impossible.
        t.constant_count = 0xFFFFFFFF;
        t.stts = {{0xFFFFFFFF, 1}};
        t.stsc = std::vector<std::array<std::uint32_t, 3>>{{1, 0xFFFFFFFF, 1}};
        auto f = parse_both(cat({ftyp(), moov({t})}));
        ASSERT_TRUE(f);
        EXPECT_FALSE(f->sample_table(f->tracks[0]));
    }
    {
        // stts claiming 2^32-1 entries in a 16-byte box.
        Bytes stts = fbox("stts", 0, W{}.u32(0xFFFFFFFF).u32(1).u32(1).d);
        // A uniform size of 0 means that a list of sizes follows, so the box would need four bytes
        // for each of 2^32 - 1 samples, but it holds one entry.
        Bytes stsz = fbox("stsz", 0, W{}.u32(0).u32(0xFFFFFFFF).u32(4).d);
        Bytes stbl = box("stbl", cat({stts, stsz}));
        Bytes file = cat({ftyp(), box("moov", box("trak", box("mdia", box("minf", stbl))))});
        auto f = parse_both(file);
        ASSERT_TRUE(f);
        // Dropping both tables must not drop the track that held them.
        ASSERT_EQ(f->tracks.size(), 1u);
        EXPECT_FALSE(f->tracks[0].stts);
        EXPECT_FALSE(f->tracks[0].stsz);
    }
}

TEST(Mp4Parser, BoxSizes) {
    const Bytes m = moov({TrackLayout{}});
    {
        // 64-bit sizes on the movie box and the media data box.
        Bytes inner(m.begin() + 8, m.end());
        // inner is the movie box without its 8-byte header, so that box64 can wrap the same
        // contents in a 16-byte one.
        auto f = parse_both(cat({ftyp(), box64("mdat", Bytes(100, 7)), box64("moov", inner)}));
        ASSERT_TRUE(f) << f.error().text();
        EXPECT_EQ(f->tracks.size(), 1u);
        ASSERT_TRUE(f->mdat);
        // The reported size includes the header: 16 + 100.
        EXPECT_EQ(f->mdat->size, 116u);
        EXPECT_EQ(f->mdat->header_size, 16u);
    }
    {
        // Size 0: the last box runs to the end of the file.
        Bytes mdat = W{}.u32(0).str("mdat").zeros(1000).d;
        auto f = parse_both(cat({ftyp(), m, mdat}));
        ASSERT_TRUE(f) << f.error().text();
        ASSERT_TRUE(f->mdat);
        // The stored 0 is replaced by the real extent, 8 bytes of header and 1000 of data.
        EXPECT_EQ(f->mdat->size, 1008u);
        EXPECT_EQ(f->boxes.size(), 3u);
    }
    {
        // A few padding bytes after the last box are ignored.
        auto f = parse_both(cat({ftyp(), m, Bytes{0, 0, 0, 0}}));
        ASSERT_TRUE(f);
    }
}

TEST(Mp4Parser, MalformedInputIsAnError) {
    const Bytes good = cat({ftyp(), moov({TrackLayout{}})});
    struct Case {
        const char* what;
        Bytes file;
        Mp4ErrorKind kind;
    };
    Bytes backwards = cat({ftyp(), W{}.u32(4).str("free").d, good});  // 4 bytes, less than its header
    // A size field of 1 means that a 64-bit size follows. This one is 2^64 - 9, so adding it to
    // the box's offset overflows 64 bits and could look like an end inside the file.
    Bytes huge = cat({ftyp(), W{}.u32(1).str("free").u64(~0ull - 8).d, good});
    // 2^40 adds up without overflow but ends far past the data, so it counts as missing data, not
    // as an invalid size.
    Bytes beyond = cat({ftyp(), W{}.u32(1).str("mdat").u64(1ull << 40).d, moov({TrackLayout{}})});
    const Case cases[] = {
        {"empty", {}, Mp4ErrorKind::InvalidData},
        {"no moov", ftyp(), Mp4ErrorKind::InvalidData},
        {"truncated in the movie box", Bytes(good.begin(), good.end() - 40), Mp4ErrorKind::UnexpectedEof},
        {"truncated 64-bit header", cat({ftyp(), W{}.u32(1).str("mdat").u32(0).d}), Mp4ErrorKind::UnexpectedEof},
        {"size smaller than the header", backwards, Mp4ErrorKind::InvalidData},
        {"size that wraps around", huge, Mp4ErrorKind::InvalidData},
        {"box beyond the end", beyond, Mp4ErrorKind::UnexpectedEof},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto f = parse_both(c.file);
        ASSERT_FALSE(f);
        EXPECT_EQ(f.error().kind, c.kind) << f.error().text();
    }
    // Damage that hides the movie box says so.
    auto f = parse_both(beyond);
    ASSERT_FALSE(f);
    // The movie box does exist after the damaged one, but the walk cannot step over a box whose
    // end is unknown, so the message speaks of what came before it.
    EXPECT_EQ(f.error().text(),
              "unexpected end of data: box 'mdat' at " + std::to_string(ftyp().size()) + " ends at " +
                  std::to_string(ftyp().size() + (1ull << 40)) + ", beyond the end of its parent at " +
                  std::to_string(beyond.size()) + "; no moov box before it");
}

// A damaged box ends the walk of its own parent only: the boxes before it and its parent's
// siblings are still read, and a warning names what was skipped.
TEST(Mp4Parser, DamageEndsOnlyTheWalkOfItsParent) {
    TrackLayout video;
    video.handler = "vide";
    video.name = "GoPro AVC";
    video.sample_entry = "avc1";
    const TrackLayout meta;
    // Rewrites the size field of the first `type` box at or after `from`.
    auto resize_box = [](Bytes b, std::string_view type, std::uint32_t size, std::size_t from = 0) {
        // Searches raw bytes and takes the first match. The video track is written first, so
        // "stsz" finds its table and leaves the metadata track alone. b is a copy, so good stays
        // intact for the other cases.
        const auto it = std::search(b.begin() + std::ptrdiff_t(from), b.end(), type.begin(), type.end());
        EXPECT_NE(it, b.end());
        // The size field is the four bytes just before the type, stored big-endian: 0x7fffffff is
        // written as 7f ff ff ff.
        const std::size_t at = std::size_t(it - b.begin()) - 4;
        for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = std::uint8_t(size >> (24 - 8 * i));
        return b;
    };
    const Bytes good = cat({ftyp(), moov({video, meta}), box("mdat", Bytes(64, 0))});
    struct Case {
        const char* what;
        Bytes file;
        bool video_tables;  // the video track still has its sample sizes
    } cases[] = {
        {"a video table smaller than its header", resize_box(good, "stsz", 3), false},
        {"a video table beyond its parent", resize_box(good, "stsz", 0x7fffffff), false},
        {"a video box with an impossible 64-bit size",
         [&] {
             // Those 8 bytes are really the table's version and flags and its uniform sample size,
             // so they are no valid length for the box.
             Bytes b = resize_box(good, "stsz", 1);  // the next 8 bytes become a 64-bit size
             return b;
         }(),
         false},
        {"the media data cut short after the movie box", Bytes(good.begin(), good.end() - 10), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case, so the count of warnings below covers this file's two parses
        // and nothing earlier.
        vantorix::log::CaptureSink sink;
        auto f = parse_both(c.file);
        ASSERT_TRUE(f) << f.error().text();
        ASSERT_EQ(f->tracks.size(), 2u);
        EXPECT_EQ(f->tracks[0].stsz.has_value(), c.video_tables);
        EXPECT_EQ(f->tracks[0].kind, TrackKind::Video);
        // The metadata track after the damaged one is whole.
        const auto table = f->sample_table(f->tracks[1]);
        ASSERT_TRUE(table);
        EXPECT_EQ(table->size(), 3u);
        EXPECT_EQ(table->back().end_offset, 1060u);
        EXPECT_EQ(sink.filter(vantorix::log::Level::Warn, "korvel::mp4").size(), 2u);  // one per entry point
    }
}

TEST(Mp4Parser, DeepNestingIsRefused) {
    Bytes inner = box("stbl", Bytes(8, 0));
    // Wraps from the inside out, 10000 levels deep. Each box has a correct size and lies within
    // its parent, so depth is the one thing to refuse. Unlike a damaged box, it fails the whole
    // parse.
    for (int i = 0; i < 10000; ++i) inner = box("minf", inner);
    auto f = parse_both(cat({ftyp(), box("moov", box("trak", box("mdia", inner)))}));
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().kind, Mp4ErrorKind::InvalidData);
    EXPECT_NE(f.error().text().find("nested"), std::string::npos);
}

TEST(Mp4Parser, StreamErrorsComeBackAsIo) {
    const Bytes good = cat({ftyp(), moov({TrackLayout{}})});
    // Calls parse directly, since parse_bytes has no stream that could fail. The stream's own
    // message must come through unchanged, not wrapped in the parser's wording.
    FailingStream s(good, 100);
    auto f = parse(s);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().kind, Mp4ErrorKind::Io);
    EXPECT_EQ(f.error().to_io_error().message, "disk on fire");
}

TEST(Mp4Parser, ParsesFromTheStreamPosition) {
    const Bytes mp4 = cat({ftyp(), moov({TrackLayout{}})});
    MemoryStream s(cat({Bytes(37, 0xAA), mp4}));
    ASSERT_TRUE(s.seek(37, SeekFrom::Start));
    auto f = parse(s);
    ASSERT_TRUE(f) << f.error().text();
    // Offsets count from the start of the stream, not from where parsing began; otherwise this
    // would be 0. The 37 bytes in front are not boxes, so a parser that rewound would fail on
    // them.
    EXPECT_EQ(f->boxes[0].offset, 37u);
    EXPECT_EQ(f->tracks.size(), 1u);
}

TEST(Mp4Parser, ErrorsAsIoErrors) {
    EXPECT_EQ(Mp4Error::unexpected_eof("x").to_io_error().kind, IoErrorKind::UnexpectedEof);
    // IoErrorKind gets no counterpart for invalid data here, so the kind becomes Other and the
    // text carries the distinction. An error that came from I/O converts back to an equal one.
    EXPECT_EQ(Mp4Error::invalid_data("x").to_io_error().kind, IoErrorKind::Other);
    EXPECT_EQ(Mp4Error::invalid_data("x").to_io_error().message, "invalid data: x");
    IoError io{IoErrorKind::PermissionDenied, "no"};
    EXPECT_EQ(Mp4Error::from_io(io).to_io_error(), io);
}

TEST(Mp4Parser, TrackTimeToMicroseconds) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    struct Case {
        std::int64_t t;
        std::uint64_t ts;
        std::optional<std::int64_t> us;
    };
    // An empty us means that the conversion must fail. The first row is 135000 x 1000000 / 90000 =
    // 1500000. With a timescale of 1, max would need a result a million times too large for 64
    // bits, and a timescale of 0 has no answer.
    const Case cases[] = {
        {135000, 90000, 1500000},
        {1001, 30000, 33366},  // 33366.66 truncated
        {10517, 1000, 10517000},
        {-1501, 1000, -1501000},
        {max, 1000000, max},  // the quotient-and-remainder form keeps what t x 1e6 would lose
        {max, 1, std::nullopt},
        {5, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = track_time_to_us(c.t, c.ts);
        EXPECT_EQ(r.has_value(), c.us.has_value()) << c.t << "/" << c.ts;
        if (r && c.us) {
            EXPECT_EQ(*r, *c.us);
        }
        if (!r) {
            // Overflow and a zero timescale are reported with the same kind.
            EXPECT_EQ(r.error().kind, Mp4ErrorKind::InvalidData);
        }
    }
}

}  // namespace
}  // namespace korvel::mp4
