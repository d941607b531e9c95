/*
 * Checks the MXF side of the Sony reader from the bottom up: first the parsers for a descriptor's
 * local set and for an ANC element, then the walk over KLV triplets that uses both. Most inputs
 * are built in memory from the fixtures, so each expected time, ISO value or error kind follows
 * from bytes visible in the test. The walk yields one sample per ANC element whose RTMD decodes,
 * timed by the rate in force at that point. Its samples and log warnings are the evidence for
 * resynchronisation, odd lengths and cancelling. The oracle tests at the end compare the
 * descriptor values with ExifTool and ffprobe on a file that ffmpeg writes.
 */
#include "korvel/sony/mxf.hpp"

#include "fixtures.hpp"
#include "korvel/filesystem/filesystem.hpp"
#include "korvel/sony/sony.hpp"
#include "korvel/util/memory_stream.hpp"
#include "oracle.hpp"
#include "vantorix/platform/log.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

namespace korvel::sony {
namespace {

using namespace testing;
using vantorix::log::CaptureSink;
using vantorix::log::Level;

const std::string kMxf = std::string(VANTORIX_TEST_DATA_DIR) + "/mxf/MXF.mxf";

// The smallest useful RTMD stream, 6 bytes for one ISO item. Inside anc_element it becomes a
// 10-byte payload padded to 12, behind 16 bytes of headers; klv adds 20 more, so such a triplet is
// 48 bytes long. Giving each frame its own ISO value lets a test tell which frames survived.
Bytes frame_rtmd(std::uint16_t iso) { return item(0x810B, W{}.u16(iso).d); }

// The result of one walk. `samples` holds either the samples or the error, so test it before
// dereferencing.
struct Walked {
    IoResult<std::vector<SampleInfo>> samples;
    int progress_calls = 0;
};

// Runs the walk over bytes in memory. The progress callback writes to `w` through a reference,
// which is why `w` exists before the parse and its placeholder vector is replaced afterwards.
// Without a cancel argument the walk runs to its own end.
Walked walk(const Bytes& file, const CancelFlag& cancel = {}) {
    MemoryStream stream(file);
    Walked w{std::vector<SampleInfo>{}};
    w.samples = mxf::parse(stream, file.size(), [&](double) { ++w.progress_calls; }, cancel);
    return w;
}

std::vector<std::pair<double, double>> times(const std::vector<SampleInfo>& s) {
    std::vector<std::pair<double, double>> out;
    for (const auto& x : s) out.emplace_back(x.timestamp_ms, x.duration_ms);
    return out;
}

// Reduces samples to their ISO values so that lost or reordered frames show up in one comparison.
// A sample without the tag gives -1, which no 16-bit unsigned value can equal.
std::vector<int> isos(const std::vector<SampleInfo>& s) {
    std::vector<int> out;
    for (const auto& x : s) {
        const auto* v = tag_value_as<std::uint16_t>(*x.tag_map, TagGroup::Exposure, TagKey::ISOValue);
        out.push_back(v ? *v : -1);
    }
    return out;
}

TEST(MxfLocalSet, Properties) {
    // The declared length matters only for tags that are not kept. Known tags have a fixed width:
    // the first item declares 10 but the next tag starts right after its 8 bytes, and if the
    // reader trusted the 10 it would lose its place for the rest of the set.
    const Bytes set = items({W{}.u16(0x3001).u16(10).u32(30000).u32(1001).d,  // length field 10, still 8 bytes read
                             W{}.u16(0x3203).u16(2).u32(1920).d,               // length 2, still 4 bytes read
                             W{}.u16(0x4001).u16(3).u8(1).u8(2).u8(3).d,       // not kept: skipped by its length
                             W{}.u16(0x320E).u16(8).u32(16).u32(0).d,           // zero denominator: null
                             W{}.u16(0x3306).u16(4).u32(225).d, W{}.u16(0x0202).u16(8).u64(1ull << 40).d,
                             W{}.u16(0x1503).u16(1).u8(1).d});
    auto m = read_mxf_local_set(set);
    ASSERT_TRUE(m) << m.error().debug_text();
    EXPECT_DOUBLE_EQ(m->at(MxfProperty::SampleRate).get<double>(), 30000.0 / 1001.0);
    EXPECT_EQ(m->at(MxfProperty::StoredWidth), 1920);
    EXPECT_TRUE(m->at(MxfProperty::AspectRatio).is_null());
    EXPECT_EQ(m->at(MxfProperty::ColorRange), 225);
    // 2^40 does not fit in 32 bits, so this fails if the duration is narrowed on the way.
    EXPECT_EQ(m->at(MxfProperty::Duration).get<std::uint64_t>(), 1ull << 40);
    EXPECT_EQ(m->at(MxfProperty::DropFrame), 1);
    // Seven items went in; 0x4001 is the one left out. The null aspect ratio still counts as an
    // entry.
    EXPECT_EQ(m->size(), 6u);
    // Pins the numeric values of the enumerators, so inserting or reordering entries ahead of them
    // fails here.
    EXPECT_EQ(static_cast<int>(MxfProperty::ColorRange), 17);
    EXPECT_EQ(static_cast<int>(MxfProperty::SampleRate), 4);

    // Each input stops inside an item: after 3 of the 4 bytes of tag and length, after 4 of 8
    // value bytes, and after 2 of 4. An empty set, in contrast, is a valid set with no properties.
    for (const Bytes& bad : {items({set, hex("00 01 00")}),            // 3 bytes after the last item
                             W{}.u16(0x3001).u16(8).u32(25).d,           // value cut
                             W{}.u16(0x3203).u16(4).u16(1).d}) {
        auto r = read_mxf_local_set(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, IoErrorKind::UnexpectedEof);
    }
    EXPECT_TRUE(read_mxf_local_set({})->empty());
}

TEST(MxfAncPayload, Packets) {
    // Sample count 20 of an array of 1 x 24: bytes 4 to 19 count; the next packet starts 24 bytes on.
    Bytes p1 = W{}.u8(0x43).u8(0x05).u8(0).u8(0).d;
    for (int i = 4; i < 24; ++i) p1.push_back(std::uint8_t(i));
    // Three packets behind the count. The first gives its bytes 4 to 19, that is 16 bytes; the
    // second starts 43 06 and gives nothing, but its array must still be stepped over; the third
    // has a sample count of 6, so EE FF are taken and the padding 99 99 is dropped.
    const Bytes e = items({W{}.u16(3).d,
                           W{}.u16(9).u8(1).u8(4).u16(20).u32(1).u32(24).d, p1,
                           W{}.u16(9).u8(1).u8(4).u16(8).u32(2).u32(4).d, hex("43 06 00 00 AA BB CC DD"),
                           W{}.u16(9).u8(1).u8(4).u16(6).u32(2).u32(4).d, hex("43 05 00 00 EE FF 99 99")});
    auto r = read_mxf_anc_payload(e);
    ASSERT_TRUE(r) << r.error().debug_text();
    Bytes expected;
    for (int i = 4; i < 20; ++i) expected.push_back(std::uint8_t(i));
    expected.push_back(0xEE);
    expected.push_back(0xFF);
    EXPECT_EQ(*r, expected);

    EXPECT_TRUE(read_mxf_anc_payload(hex("00 00"))->empty());
    // A packet whose taken bytes are fewer than 4 adds nothing.
    EXPECT_TRUE(read_mxf_anc_payload(items({W{}.u16(1).u16(9).u8(1).u8(4).u16(3).u32(1).u32(4).d, hex("43 05 00 01")}))
                    ->empty());
    // A sample count beyond the element only takes what is there.
    auto cut = read_mxf_anc_payload(items({W{}.u16(1).u16(9).u8(1).u8(4).u16(200).u32(1).u32(200).d, hex("43 05 00 00 01 02")}));
    ASSERT_TRUE(cut);
    EXPECT_EQ(*cut, hex("01 02"));
    // A packet header is 14 bytes. The first input cannot hold the 2-byte count; the second
    // announces two packets but its zeros fill just one header with an empty array; the third has
    // a complete packet, then a header that stops before its last 4 bytes.
    for (const Bytes& bad : {hex("00"), hex("00 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00"),
                             items({W{}.u16(2).u16(9).u8(1).u8(4).u16(4).u32(1).u32(4).d, hex("43 05 00 00"),
                                    W{}.u16(9).u8(1).u8(4).u16(4).u32(1).d})}) {
        auto r2 = read_mxf_anc_payload(bad);
        ASSERT_FALSE(r2) << bad.size();
        EXPECT_EQ(r2.error().kind, IoErrorKind::UnexpectedEof);
    }
}

TEST(MxfWalk, RealFileIsWalkedToItsLastByte) {
    auto opened = filesystem::open_file(kMxf);
    ASSERT_TRUE(opened) << kMxf;
    // Declared before the walk because it has to be in place when warnings are logged.
    CaptureSink sink;
    int calls = 0;
    std::uint64_t last = 0;
    auto r = mxf::parse(*opened->stream, opened->size, [&](double f) {
        ++calls;
        // Progress arrives as a fraction of the file size. Adding 0.5 before truncating rounds to
        // the nearest byte, so a tiny floating-point error does not turn a position into the one
        // before it.
        last = std::uint64_t(f * double(opened->size) + 0.5);
    }, {});
    ASSERT_TRUE(r) << r.error().debug_text();
    EXPECT_TRUE(r->empty());
    EXPECT_EQ(calls, 45);  // one report per triplet, after its length
    EXPECT_LE(last, opened->size);
    EXPECT_TRUE(sink.filter(Level::Warn, "korvel::sony").empty());

    // Through the reader: the MXF branch, whatever the name.
    auto again = filesystem::open_file(kMxf);
    SonyState state;
    // Enters through the reader instead of calling the MXF walk directly, on a freshly opened
    // stream since the first one has been read.
    auto s = parse(state, *again->stream, again->size, {}, {});
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->empty());
}

TEST(MxfWalk, Timing) {
    const Bytes anc1 = klv(kAnc, anc_element(frame_rtmd(100)));
    const Bytes anc2 = klv(kAnc, anc_element(frame_rtmd(200)));
    // The frame carries its own rate, 50/1, next to its ISO value. The next two variants give 0/1
    // and 50/0, neither of which may change the timing.
    const Bytes anc_rate50 = klv(kAnc, anc_element(items({frame_rtmd(300), item(0x8106, W{}.u32(50).u32(1).d)})));
    const Bytes anc_rate0 = klv(kAnc, anc_element(items({frame_rtmd(300), item(0x8106, W{}.u32(0).u32(1).d)})));
    const Bytes anc_bad_rate = klv(kAnc, anc_element(items({frame_rtmd(300), item(0x8106, W{}.u32(50).u32(0).d)})));
    const Bytes anc3 = klv(kAnc, anc_element(frame_rtmd(400)));
    // The value is made of 0x06, the byte with which a key starts, so the walk must pass over it
    // by its length and not search through it.
    const Bytes fill = klv(kFill, Bytes(37, 0x06));
    const Bytes ntsc = klv(kCdci, descriptor_rate(30000, 1001));
    // One frame at 30000/1001 lasts 1000 * 1001 / 30000 ms, about 33.367 ms.
    const double ntsc_ms = 1001.0 / 30.0;
    struct Case {
        const char* name;
        Bytes file;
        std::vector<std::pair<double, double>> times;
    };
    // A timestamp is the sample's index times the current frame duration, not a running sum. With
    // 50 fps arriving in the second frame, that frame already gets 1 * 20 = 20 ms, although the
    // first lasted 40. An empty ANC element still makes a sample, while RTMD that fails to decode
    // makes none and uses up no index, so the frame after it starts at 0.
    const Case cases[] = {
        {"25 fps without a descriptor", items({anc1, fill, anc2, anc3}), {{0, 40}, {40, 40}, {80, 40}}},
        {"FrameRate 50 mid-stream", items({anc1, anc_rate50, anc3}), {{0, 40}, {20, 20}, {40, 20}}},
        {"descriptor 30000/1001", items({ntsc, anc1, anc2}), {{0, ntsc_ms}, {ntsc_ms, ntsc_ms}}},
        {"zero denominator leaves the rate", items({klv(kCdci, descriptor_rate(30, 0)), anc1, anc2}), {{0, 40}, {40, 40}}},
        {"sample rate 0/1 is ignored", items({klv(kCdci, descriptor_rate(0, 1)), anc1}), {{0, 40}}},
        {"FrameRate 0 is ignored", items({anc1, anc_rate0}), {{0, 40}, {40, 40}}},
        {"FrameRate that fails to decode is ignored", items({anc1, anc_bad_rate}), {{0, 40}, {40, 40}}},
        {"empty ANC element", klv(kAnc, hex("00 00")), {{0, 40}}},
        {"RTMD that fails gives no sample", items({klv(kAnc, anc_element(hex("81"))), anc1}), {{0, 40}}},
        {"BER 0x80 is length 0", items({kFill, hex("80"), anc1}), {{0, 40}}},
        {"BER 0x83 00 01 00 is 256", items({kFill, hex("83 00 01 00"), Bytes(256, 0x11), anc1}), {{0, 40}}},
    };
    for (const Case& c : cases) {
        auto w = walk(c.file);
        ASSERT_TRUE(w.samples) << c.name << ": " << w.samples.error().debug_text();
        const auto t = times(*w.samples);
        ASSERT_EQ(t.size(), c.times.size()) << c.name;
        for (std::size_t i = 0; i < t.size(); ++i) {
            EXPECT_NEAR(t[i].first, c.times[i].first, 1e-9) << c.name << " " << i;
            EXPECT_NEAR(t[i].second, c.times[i].second, 1e-9) << c.name << " " << i;
            // Indices stay consecutive from 0 even where a frame was dropped.
            EXPECT_EQ((*w.samples)[i].sample_index, i) << c.name;
            EXPECT_EQ((*w.samples)[i].track_index, 0u) << c.name;
        }
    }
}

TEST(MxfWalk, GarbageAndResynchronisation) {
    // Triplets of 48 bytes with ISO 1, 2 and 3. The walk reads 16 bytes as a key, and the first
    // `a` is intact in each case, so the trouble starts at offset 48, or at 96 where `b` comes
    // first too.
    const Bytes a = klv(kAnc, anc_element(frame_rtmd(1)));
    const Bytes b = klv(kAnc, anc_element(frame_rtmd(2)));
    const Bytes c = klv(kAnc, anc_element(frame_rtmd(3)));
    struct Case {
        const char* name;
        Bytes file;
        std::vector<int> isos;
        std::uint64_t warning_at;
    };
    const Case cases[] = {
        // 20 bytes without 0x06: the key read takes 16, the scan finds the next label; nothing lost.
        {"20 garbage bytes", items({a, Bytes(20, 0xEE), b, c}), {1, 2, 3}, a.size()},
        // A stray 0x06 right before a key: the scan steps back and finds the key's own 0x06.
        {"0x06 just before a key", items({a, Bytes(20, 0xEE), hex("06"), b, c}), {1, 2, 3}, a.size()},
        // 5 or 8 bytes: the key read takes the start of b's key, so b is lost.
        {"5 garbage bytes", items({a, Bytes(5, 0xEE), b, c}), {1, 3}, a.size()},
        {"8 garbage bytes", items({a, Bytes(8, 0xEE), b, c}), {1, 3}, a.size()},
        // 06 in junk at the end: its three next bytes cannot be read, the walk ends normally.
        {"0x06 in trailing junk", items({a, b, Bytes(17, 0xEE), hex("06 0E")}), {1, 2}, a.size() + b.size()},
    };
    for (const Case& k : cases) {
        // A new sink for each case, so that the count of one warning below belongs to this case
        // alone.
        CaptureSink sink;
        auto w = walk(k.file);
        ASSERT_TRUE(w.samples) << k.name << ": " << w.samples.error().debug_text();
        EXPECT_EQ(isos(*w.samples), k.isos) << k.name;
        const auto warnings = sink.filter(Level::Warn, "korvel::sony::mxf");
        ASSERT_EQ(warnings.size(), 1u) << k.name;
        // The warning gives the offset where the unknown key began, not where the scan found the
        // next one: 48 is written as 0x00000030.
        EXPECT_NE(warnings[0].message.find(fmt::format("at 0x{:08x}", k.warning_at)), std::string::npos)
            << k.name << ": " << warnings[0].message;
        // rfind with position 0 matches at the start only, so this is a prefix test.
        EXPECT_EQ(warnings[0].message.rfind("Unknown ID ee ee ", 0), 0u) << warnings[0].message;
    }
}

TEST(MxfWalk, LengthsAndEnds) {
    const Bytes a = klv(kAnc, anc_element(frame_rtmd(1)));
    // A skip of 2^63 or more cannot seek backwards: it ends the walk as the end of the file does.
    for (std::uint64_t huge : {1ull << 63, ~0ull, 1ull << 40}) {
        // 0x88 announces eight length bytes. The filler's length leads beyond the end, so the
        // second `a` is not reached, but the sample read before it is kept.
        auto w = walk(items({a, kFill, W{}.u8(0x88).u64(huge).d, a}));
        ASSERT_TRUE(w.samples);
        EXPECT_EQ(w.samples->size(), 1u);
    }
    struct Bad {
        const char* name;
        Bytes file;
        IoErrorKind kind;
    };
    // Skipping past the end is a normal end, but a value that must be read has to be there in
    // full. 0x89 asks for nine length bytes, more than 64 bits hold; 83 10 00 00 claims 1 MiB with
    // 2 bytes present. In the last case the element itself is malformed, which fails the whole
    // walk, unlike RTMD that merely does not decode.
    const Bad bad[] = {
        {"BER 0x89", items({a, kFill, hex("89 00 00 00 00 00 00 00 00 01")}), IoErrorKind::InvalidData},
        {"length bytes cut", items({a, kFill, hex("83 00")}), IoErrorKind::UnexpectedEof},
        {"ANC value beyond the end", items({a, kAnc, hex("83 10 00 00 00 00")}), IoErrorKind::UnexpectedEof},
        {"descriptor beyond the end", items({kCdci, W{}.u8(0x88).u64(~0ull).d}), IoErrorKind::UnexpectedEof},
        {"ANC element refused", klv(kAnc, hex("00")), IoErrorKind::UnexpectedEof},
    };
    for (const Bad& k : bad) {
        auto w = walk(k.file);
        ASSERT_FALSE(w.samples) << k.name;
        EXPECT_EQ(w.samples.error().kind, k.kind) << k.name;
    }
    // A key cut by the end of the file ends the walk normally.
    auto w = walk(items({a, Bytes(kAnc.begin(), kAnc.begin() + 9)}));
    // Only 9 of the 16 key bytes are left, which counts as the end of the file and not as an
    // error.
    ASSERT_TRUE(w.samples);
    EXPECT_EQ(w.samples->size(), 1u);
}

TEST(MxfWalk, CancelKeepsWhatWasRead) {
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    const Bytes a = klv(kAnc, anc_element(items({frame_rtmd(1), item(0xE44B, imu_block({{1, 2, 3}}))})));
    MemoryStream stream(items({a, a, a}));
    int n = 0;
    auto r = mxf::parse(stream, stream.bytes().size(), [&](double) {
        // Progress is reported after a triplet's length and before its value is handled. The flag
        // set during the second report therefore lets the second sample finish and stops the walk
        // before the third.
        if (++n == 2) cancel->store(true);
    }, cancel);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), 2u);

    // Through the reader the samples are post-processed.
    cancel->store(true);
    MemoryStream again(items({a, a}));
    SonyState state;
    // The flag is already set, so the walk ends before the first triplet, and that is a success
    // with no samples. The size passed is 0 here and below, where one sample is still read: it
    // does not limit the reading.
    auto s = parse(state, again, 0, {}, cancel);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->empty());
    cancel->store(false);
    MemoryStream third(items({a}));
    s = parse(state, third, 0, {}, cancel);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->size(), 1u);
    // The block holds a count, an entry size and vectors but no unit, so the unit must have been
    // added by the reader.
    EXPECT_EQ(*tag_value_as<std::string>(*(*s)[0].tag_map, TagGroup::Accelerometer, TagKey::Unit), "g");
}

#if VANTORIX_ORACLE_TESTS
// The process id in the name keeps test processes that run at the same time from overwriting each
// other's files.
std::string temp_path(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("vx-sony-" + std::to_string(getpid()) + "-" + name)).string();
}

// A file that cannot be opened gives empty bytes, so callers should check the size.
Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The values of every triplet with `key`, walked plainly (no resynchronisation needed for files
// written by ffmpeg).
std::vector<Bytes> values_with_key(const Bytes& f, const Bytes& key) {
    std::vector<Bytes> out;
    std::size_t p = 0;
    // 17 bytes are the 16-byte key and at least one length byte. The rest of the triplet is taken
    // to be complete, so pass whole, well-formed files.
    while (p + 17 <= f.size()) {
        const bool match = std::equal(key.begin(), key.end(), f.begin() + std::ptrdiff_t(p));
        p += 16;
        std::uint64_t len = f[p];
        std::size_t n = 1;
        // Below 0x80 the byte is the length itself. Otherwise its low 7 bits count the big-endian
        // length bytes that follow: 83 00 01 00 gives k = 3, len = 256 and n = 4.
        if (len >= 0x80) {
            const std::size_t k = len & 0x7F;
            len = 0;
            for (std::size_t i = 0; i < k; ++i) len = len << 8 | f[p + 1 + i];
            n += k;
        }
        p += n;
        if (match) out.emplace_back(f.begin() + std::ptrdiff_t(p), f.begin() + std::ptrdiff_t(p + len));
        p += std::size_t(len);
    }
    return out;
}
#endif

#if VANTORIX_ORACLE_TESTS  // runs an outside program
TEST(MxfFfmpeg, DescriptorMatchesExifToolAndFfprobeAndSplicedAncIsTimedByIt) {
    SONY_REQUIRE_TOOL("ffmpeg");
    SONY_REQUIRE_TOOL("ffprobe");
    SONY_REQUIRE_TOOL("exiftool");
    const std::string path = temp_path("dnxhr.mxf");
    run("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=30000/1001 -frames:v 3 -c:v dnxhd "
        "-profile:v dnxhr_lb -pix_fmt yuv422p '" + path + "' 2>&1");
    const Bytes file = read_file(path);
    // Also catches a failed ffmpeg run, whose output is not looked at.
    ASSERT_GT(file.size(), 1000u);
    const auto descriptors = values_with_key(file, kCdci);
    ASSERT_EQ(descriptors.size(), 1u);
    auto props = read_mxf_local_set(descriptors[0]);
    ASSERT_TRUE(props) << props.error().debug_text();

    // With exceptions turned off, output that is not JSON gives a discarded value, which the
    // assertion below reports as a normal test failure. -n asks ExifTool for plain numbers, which
    // the comparisons need.
    const auto exif = nlohmann::json::parse(
        run("exiftool -n -j -SampleRate -ImageWidth -ImageHeight -SampledWidth -SampledHeight -DisplayWidth "
            "-DisplayHeight -ColorRangeLevels -PresentationAspectRatio '" + path + "' 2>/dev/null"), nullptr, false);
    ASSERT_TRUE(exif.is_array() && !exif.empty());
    const auto& e = exif[0];
    // ExifTool's rate has been through decimal text, so it is compared with a tolerance.
    EXPECT_NEAR(props->at(MxfProperty::SampleRate).get<double>(), e["SampleRate"].get<double>(), 1e-8);
    EXPECT_EQ(props->at(MxfProperty::StoredWidth), e["ImageWidth"]);
    EXPECT_EQ(props->at(MxfProperty::StoredHeight), e["ImageHeight"]);
    EXPECT_EQ(props->at(MxfProperty::SampledWidth), e["SampledWidth"]);
    EXPECT_EQ(props->at(MxfProperty::SampledHeight), e["SampledHeight"]);
    EXPECT_EQ(props->at(MxfProperty::DisplayWidth), e["DisplayWidth"]);
    EXPECT_EQ(props->at(MxfProperty::DisplayHeight), e["DisplayHeight"]);
    EXPECT_EQ(props->at(MxfProperty::ColorRange), e["ColorRangeLevels"]);
    EXPECT_NEAR(props->at(MxfProperty::AspectRatio).get<double>(), e["PresentationAspectRatio"].get<double>(), 1e-9);

    const auto probe = nlohmann::json::parse(
        run("ffprobe -v error -select_streams v:0 -show_streams -of json '" + path + "' 2>/dev/null"), nullptr, false);
    ASSERT_TRUE(probe.contains("streams") && !probe["streams"].empty());
    const auto& st = probe["streams"][0];
    EXPECT_EQ(props->at(MxfProperty::DisplayWidth), st["width"]);
    EXPECT_EQ(props->at(MxfProperty::DisplayHeight), st["height"]);
    // Exact equality is meant: the same division of the same integers gives the same double.
    EXPECT_EQ(props->at(MxfProperty::SampleRate).get<double>(), 30000.0 / 1001.0);
    EXPECT_EQ(st["r_frame_rate"], "30000/1001");
    EXPECT_EQ(st["display_aspect_ratio"], "4:3");
    EXPECT_EQ(props->at(MxfProperty::AspectRatio).get<double>(), 4.0 / 3.0);

    // ANC elements of RTMD appended to the file are timed by the descriptor's rate.
    Bytes spliced = file;
    // The elements go after everything ffmpeg wrote, so they are found only if the walk gets
    // through the whole file, and by then the descriptor has set the rate.
    for (std::uint16_t i = 0; i < 4; ++i) {
        const Bytes a = klv(kAnc, anc_element(frame_rtmd(i)));
        spliced.insert(spliced.end(), a.begin(), a.end());
    }
    CaptureSink sink;
    auto w = walk(spliced);
    ASSERT_TRUE(w.samples) << w.samples.error().debug_text();
    ASSERT_EQ(w.samples->size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR((*w.samples)[i].timestamp_ms, double(i) * 1001.0 / 30.0, 1e-9);
        EXPECT_NEAR((*w.samples)[i].duration_ms, 1001.0 / 30.0, 1e-12);
    }
    // No warning means that the walk never had to search for a key, neither in ffmpeg's part nor
    // where the elements were joined on.
    EXPECT_TRUE(sink.filter(Level::Warn, "korvel::sony").empty());
    std::filesystem::remove(path);
}
#endif  // VANTORIX_ORACLE_TESTS

}  // namespace
}  // namespace korvel::sony
