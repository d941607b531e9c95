/*
 * Builds MP4 files and single packets in memory, decodes them and compares the records with values
 * worked out by hand. Most tests send a whole file through read() to parse and take typed lists
 * out of the tag map of the first SampleInfo with value(); the packet edge cases call
 * decode_packet directly with their own Lists. The rolling-shutter readout time travels
 * separately, as a field of the CammReader, so tests keep the reader and look at it after the
 * parse, even a failed one. With VANTORIX_ORACLE_TESTS on, the same kind of bytes also goes to a
 * temporary file for exiftool and ffprobe, whose output must agree.
 */
#include "korvel/camm/camm.hpp"

#include "../util/run_command.hpp"
#include "fixtures.hpp"
#include "korvel/tags/tag_map.hpp"
#include "korvel/util/memory_stream.hpp"
#include "korvel/util/search.hpp"
#include "vantorix/platform/log.hpp"
#include "vantorix/testing/oracle.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <chrono>

namespace korvel::camm {
namespace {

using namespace camm::testing;
using mp4::testing::box;
using mp4::testing::cat;

// The caller owns the reader because parse leaves state in it (frame_readout_time) that the
// returned samples do not carry. The stream lives just for this call. A null cancel flag means the
// parse cannot be cancelled.
IoResult<std::vector<SampleInfo>> read(const Bytes& file, CammReader& reader, CancelFlag cancel = nullptr) {
    MemoryStream stream(file);
    return parse(reader, stream, file.size(), nullptr, cancel);
}

// Returns a reference into the tag map of s, so s must outlive it. A missing value is recorded as
// a non-fatal failure and the test runs on with an empty T, so check the size before indexing
// where the list may be empty.
template <typename T>
const T& value(const SampleInfo& s, TagGroup g, TagKey k) {
    const auto* v = tag_value_as<T>(*s.tag_map, g, k);
    EXPECT_NE(v, nullptr);
    // Static, so that the reference returned for a missing value still points at a live object
    // after the call.
    static const T empty{};
    return v ? *v : empty;
}

TEST(CammDetect, WindowCases) {
    const Bytes file = camm_file({vec3(2, 1, 2, 3)});
    // "camm" as the major brand of the file-type box, and a box type "camm" that no "stsd" heads.
    const Bytes brand_only = cat({box("ftyp", mp4::testing::W{}.str("camm").u32(0).str("camm").d),
                                  box("free", Bytes(64, 0))});
    // This window has a good first box and the letters "camm", so the absent "stsd" is what must
    // make detection refuse it.
    const Bytes stray = cat({mp4::testing::ftyp(), box("camm", Bytes(32, 0))});
    // Bytes 0 to 3 hold the size of the first box and bytes 4 to 7 its type. Overwriting just the
    // type leaves the rest of the file valid, so the refusal can come from the first-box check
    // alone.
    Bytes no_ftyp = file;
    std::memcpy(no_ftyp.data() + 4, "skip", 4);
    // The offset is that of the letters "stsd". The type, version and flags, entry count and entry
    // size take 4 bytes apiece, so the "camm" of the entry starts at stsd + 16.
    const auto stsd = find_bytes(file, "stsd");
    ASSERT_TRUE(stsd);
    // The window ending 16 bytes after the "camm" of the sample description.
    const Bytes cut(file.begin(), file.begin() + std::ptrdiff_t(*stsd + 16 + 16));
    // One byte longer than the previous window, which pins the limit exactly: 16 bytes counted
    // from the start of "camm" are too few, 17 are enough.
    const Bytes cut_longer(file.begin(), file.begin() + std::ptrdiff_t(*stsd + 16 + 17));
    struct Case {
        const char* name;
        Bytes window;
        bool detected;
    } const cases[] = {
        {"camm file", file, true},
        {"major brand only", brand_only, false},
        {"box without stsd", stray, false},
        {"first box not ftyp", no_ftyp, false},
        {"16 bytes after camm: not inside", cut, false},
        {"17 bytes after camm", cut_longer, true},
        {"32 bytes", Bytes(file.begin(), file.begin() + 32), false},
        {"empty", {}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(detect(c.window).has_value(), c.detected) << c.name;
}

// The samples are 100 ticks apart at 1000 ticks per second, so the packet of type n (0 to 7) has
// the time n * 0.1 s. Expected times below follow from that: 0.2 for the gyroscope, 0.7 for the
// magnetometer.
TEST(CammReader, EveryPacketType) {
    vantorix::log::CaptureSink sink;
    CammReader reader;
    auto samples = read(camm_file(all_packet_types()), reader);
    ASSERT_TRUE(samples) << samples.error().debug_text();
    // The nine packets end up in one SampleInfo whose lists hold the records; there is no
    // SampleInfo per packet.
    ASSERT_EQ(samples->size(), 1u);
    const SampleInfo& s = (*samples)[0];
    EXPECT_EQ(s.sample_index, 0u);
    EXPECT_EQ(s.timestamp_ms, 0.0);

    const auto& q = value<Vec_TimeQuaternion_f64>(s, TagGroup::Quaternion, TagKey::Data);
    ASSERT_EQ(q.size(), 1u);
    // The rotation angle is the length of the packet's vector: sqrt(0.328125), about 0.573 rad.
    // The quaternion uses half of it. The x part keeps its sign while y and z are negated, so 0.25
    // gives a negative y and -0.125 a positive z.
    const double theta = std::sqrt(0.25 + 0.0625 + 0.015625);
    EXPECT_DOUBLE_EQ(q[0].t, 0.0);
    EXPECT_DOUBLE_EQ(q[0].v.w, std::cos(theta / 2));
    EXPECT_DOUBLE_EQ(q[0].v.x, 0.5 / theta * std::sin(theta / 2));
    EXPECT_DOUBLE_EQ(q[0].v.y, -0.25 / theta * std::sin(theta / 2));
    EXPECT_DOUBLE_EQ(q[0].v.z, 0.125 / theta * std::sin(theta / 2));

    // The second field of the exposure packet is the one used: 30'000'000 ns becomes 30.0 ms. The
    // first field, 10'000'000, does not show up here.
    EXPECT_EQ(reader.frame_readout_time, 30.0);
    EXPECT_FALSE(reader.model);
    const auto& gyro = value<Vec_TimeVector3_f64>(s, TagGroup::Gyroscope, TagKey::Data);
    ASSERT_EQ(gyro.size(), 1u);
    // The f suffixes matter: the packet stores floats, and 0.1f widened to double differs from
    // 0.1, so plain literals would fail this exact comparison.
    EXPECT_EQ(gyro[0], (TimeVector3<double, double>{0.2, 0.1f, -0.2f, 0.3f}));
    const auto& acc = value<Vec_TimeVector3_f64>(s, TagGroup::Accelerometer, TagKey::Data);
    // These values are exact in binary, so no suffix is needed.
    EXPECT_EQ(acc, (Vec_TimeVector3_f64{{0.3, 9.5, 0.25, -1.5}}));
    // Position keeps milliseconds.
    EXPECT_EQ(value<Vec_TimeVector3_f64>(s, TagGroup::Position3D, TagKey::Data),
              (Vec_TimeVector3_f64{{400.0, 1.0, 2.0, 3.0}}));
    // Types 5 and 6 share one list in packet order. Type 5 has no time of its own and takes the
    // sample time, 0.5 s; type 6 keeps the time stored in the packet, 1.7e9, rather than 0.6. Its
    // six trailing floats, 1 to 6, do not reach the record.
    const auto& g = value<Vec_GpsData>(s, TagGroup::GPS, TagKey::Data);
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0], (GpsData{true, 0.5, 48.8583, 2.2945, 0, 0, 35.5}));
    EXPECT_EQ(g[1], (GpsData{true, 1.7e9, -33.8568, 151.2153, 0, 0, 12.25}));
    EXPECT_EQ(value<Vec_TimeVector3_f64>(s, TagGroup::Magnetometer, TagKey::Data),
              (Vec_TimeVector3_f64{{0.7, 20.5, -4.25, 40.0}}));
    EXPECT_EQ(value<std::string>(s, TagGroup::Magnetometer, TagKey::Unit), "μT");
    EXPECT_EQ(value<std::string>(s, TagGroup::Accelerometer, TagKey::Unit), "m/s²");
    EXPECT_EQ(value<std::string>(s, TagGroup::Gyroscope, TagKey::Unit), "rad/s");
    for (TagGroup grp : {TagGroup::Accelerometer, TagGroup::Gyroscope, TagGroup::Magnetometer})
        EXPECT_EQ(value<std::string>(s, grp, TagKey::Orientation), "yxz");

    // One entry proves that the eight known packets log nothing. The logged length covers the
    // whole packet: 4 bytes of header and three floats make 16.
    ASSERT_EQ(sink.entries().size(), 1u);
    EXPECT_EQ(sink.entries()[0].target, "korvel::camm");
    EXPECT_TRUE(sink.entries()[0].message.starts_with("Unknown CAMM type: 9: Length: 16 (0x10) bytes"))
        << sink.entries()[0].message;
}

// Takes a copy, so the packet passed in stays whole. It must not be empty, since pop_back needs an
// element.
Bytes less_one(Bytes b) {
    b.pop_back();
    return b;
}

// Full sizes, header included, are 12 bytes for type 1, 16 for type 0, 28 for type 5 and 60 for
// type 6. One byte less gives no record and no readout time, while extra bytes at the end are
// ignored.
TEST(CammReader, PacketEdgeCases) {
    struct Case {
        const char* name;
        Bytes packet;
        std::size_t gps, quaternions;
        std::optional<double> readout;
    } const cases[] = {
        {"type 6 of 59 bytes", less_one(gps_full(1, 1, 2, 3, 4)), 0, 0, {}},
        {"type 6 of 60 bytes", gps_full(1, 0, 2, 3, 4), 1, 0, {}},
        {"type 1 of 11 bytes", less_one(exposure(1, 2)), 0, 0, {}},
        {"negative skew", exposure(0, -5'000'000), 0, 0, -5.0},
        {"type 5 of 27 bytes", less_one(gps(1, 2, 3)), 0, 0, {}},
        {"angle axis of 15 bytes", less_one(vec3(0, 1, 2, 3)), 0, 0, {}},
        {"angle axis with trailing bytes", cat({vec3(0, 1, 2, 3), Bytes(8, 0xFF)}), 0, 1, {}},
    };
    // Reader and lists are new for each case, so a count or a readout time cannot carry over from
    // the case before.
    for (const auto& c : cases) {
        CammReader reader;
        Lists lists;
        RepeatLimit unknown;
        decode_packet(c.packet, 0.0, reader, lists, unknown);
        EXPECT_EQ(lists.gps.size(), c.gps) << c.name;
        EXPECT_EQ(lists.quaternions.size(), c.quaternions) << c.name;
        // Compares two optionals, so a case with {} demands that the readout time is still unset,
        // not that it is zero.
        EXPECT_EQ(reader.frame_readout_time, c.readout) << c.name;
    }
    // The fix type decides the acquisition of a comprehensive fix (signed).
    Lists lists;
    CammReader reader;
    RepeatLimit unknown;
    // Read as unsigned, -1 would be a huge positive number and count as acquired. The records with
    // fix -1 and 0 are still added to the list; they just have is_acquired false.
    decode_packet(gps_full(1, -1, 2, 3, 4), 0.0, reader, lists, unknown);
    decode_packet(gps_full(1, 0, 2, 3, 4), 0.0, reader, lists, unknown);
    decode_packet(gps_full(1, 1, 2, 3, 4), 0.0, reader, lists, unknown);
    ASSERT_EQ(lists.gps.size(), 3u);
    EXPECT_FALSE(lists.gps[0].is_acquired);
    EXPECT_FALSE(lists.gps[1].is_acquired);
    EXPECT_TRUE(lists.gps[2].is_acquired);
    // The last exposure packet wins.
    decode_packet(exposure(0, 1'000'000), 0.0, reader, lists, unknown);
    decode_packet(exposure(0, 2'000'000), 0.0, reader, lists, unknown);
    EXPECT_EQ(reader.frame_readout_time, 2.0);
}

TEST(CammReader, RotationVectorAxes) {
    // A vector of length 0.5 is a turn of 0.5 rad, so the quaternion holds the cosine and sine of
    // 0.25.
    const double c = std::cos(0.25), s = std::sin(0.25);
    struct Case {
        float x, y, z;
        Quaternion<double> q;
    } const cases[] = {
        {0.5f, 0, 0, {c, s, 0, 0}},
        {0, 0.5f, 0, {c, 0, -s, 0}},
        {0, 0, 0.5f, {c, 0, 0, -s}},
        // No rotation: the identity, not a division by zero.
        {0, 0, 0, {1, 0, 0, 0}},
    };
    for (const auto& k : cases) {
        CammReader reader;
        Lists lists;
        RepeatLimit unknown;
        // The time argument is in milliseconds and quaternions keep it as it is, so 1500.0 has to
        // come back unchanged.
        decode_packet(vec3(0, k.x, k.y, k.z), 1500.0, reader, lists, unknown);
        ASSERT_EQ(lists.quaternions.size(), 1u);
        const auto& q = lists.quaternions[0];
        EXPECT_EQ(q.t, 1500.0);
        EXPECT_DOUBLE_EQ(q.v.w, k.q.w);
        EXPECT_DOUBLE_EQ(q.v.x, k.q.x);
        // Negating a zero component may give -0.0, which compares equal to the 0 in the table.
        EXPECT_DOUBLE_EQ(q.v.y, k.q.y);
        EXPECT_DOUBLE_EQ(q.v.z, k.q.z);
        EXPECT_FALSE(std::isnan(q.v.x));
    }
}

TEST(CammReader, TimesInSecondsAndMilliseconds) {
    // A timescale of 90000 and a start of 135000 ticks: 1.5 s.
    // Samples of 135000 ticks at 90 kHz: 1.5 s apart.
    CammReader reader;
    // Sample i is at i * 1.5 s. The unknown type 9 takes the slot at time zero and yields no
    // record, so the four checked records have non-zero times and a mixed-up unit shows.
    const Bytes two = mp4::testing::file_with_samples(
        {camm_track(5, 135000, 90000)}, 0,
        {vec3(9, 0, 0, 0), vec3(2, 1, 1, 1), vec3(4, 1, 1, 1), vec3(0, 1, 0, 0), gps(1, 2, 3)});
    auto samples = read(two, reader);
    ASSERT_TRUE(samples);
    const SampleInfo& s = (*samples)[0];
    // Gyroscope and GPS times are in seconds, position and quaternion times in milliseconds:
    // samples 1 to 4 give 1.5, 3000.0, 4500.0 and 6.0.
    EXPECT_EQ(value<Vec_TimeVector3_f64>(s, TagGroup::Gyroscope, TagKey::Data)[0].t, 1.5);
    EXPECT_EQ(value<Vec_TimeVector3_f64>(s, TagGroup::Position3D, TagKey::Data)[0].t, 3000.0);
    EXPECT_EQ(value<Vec_TimeQuaternion_f64>(s, TagGroup::Quaternion, TagKey::Data)[0].t, 4500.0);
    EXPECT_EQ(value<Vec_GpsData>(s, TagGroup::GPS, TagKey::Data)[0].unix_timestamp, 6.0);
}

TEST(CammReader, EmptyTrackCancelAndErrors) {
    // A "camm" description with no packets: all twelve tags, six empty lists.
    {
        CammReader reader;
        auto samples = read(camm_file({}), reader);
        ASSERT_TRUE(samples);
        std::size_t tags = 0;
        // Sums over the groups: six data lists, three units and three orientations make the
        // twelve. Units and orientations are there even without a packet.
        for (const auto& [g, m] : *(*samples)[0].tag_map) tags += m.size();
        EXPECT_EQ(tags, 12u);
        EXPECT_TRUE(value<Vec_GpsData>((*samples)[0], TagGroup::GPS, TagKey::Data).empty());
    }
    // Cancelled before the call: the tags, no records, no error.
    {
        CammReader reader;
        auto cancel = std::make_shared<std::atomic<bool>>(true);
        auto samples = read(camm_file({vec3(2, 1, 2, 3), exposure(0, 1'000'000)}), reader, cancel);
        ASSERT_TRUE(samples);
        EXPECT_TRUE(value<Vec_TimeVector3_f64>((*samples)[0], TagGroup::Gyroscope, TagKey::Data).empty());
        // The exposure packet was skipped as well, so cancelling early leaves the reader without a
        // readout time.
        EXPECT_FALSE(reader.frame_readout_time);
    }
    // A zero timescale fails the parse with invalid data, also for a sample of 4 bytes (its
    // time is converted before its size is looked at); the readout time set before stays.
    {
        // The 1 after the track list picks the second track, the one with timescale 0, as owner of
        // the 4-byte sample in mdat.
        const Bytes zero = mp4::testing::file_with_samples({camm_track(1, 100, 1000), camm_track(1, 100, 0)}, 1,
                                                           {Bytes(4, 0)});
        CammReader reader;
        auto samples = read(zero, reader);
        ASSERT_FALSE(samples);
        EXPECT_EQ(samples.error().kind, IoErrorKind::InvalidData);
    }
    {
        // The first track's exposure packet is read before the second track fails.
        auto good = camm_track(1);
        const Bytes packet = exposure(0, 7'000'000);
        good.sizes = std::vector<std::uint32_t>{std::uint32_t(packet.size())};
        // The packet lies in a "free" box straight after ftyp, so it starts 8 bytes, one box
        // header, past the end of ftyp. The size, chunk and stsc entries must agree with that
        // place or the first track reads other bytes.
        good.chunks = std::vector<std::uint64_t>{mp4::testing::ftyp().size() + 8};
        good.stsc = std::vector<std::array<std::uint32_t, 3>>{{1, 1, 1}};
        const Bytes file = mp4::testing::file_with_samples({good, camm_track(1, 100, 0)}, 1, {Bytes(8, 0)},
                                                           box("free", packet));
        CammReader reader;
        ASSERT_FALSE(read(file, reader));
        // The reader is written to while packets are decoded and is not rolled back on failure:
        // 7'000'000 ns stays as 7.0 ms.
        EXPECT_EQ(reader.frame_readout_time, 7.0);
    }
    // Not an MP4 at all: the box-tree error.
    {
        CammReader reader;
        // Six bytes cannot hold the 8-byte box header, let alone the 9 bytes the size field
        // claims.
        EXPECT_FALSE(read(Bytes{0, 0, 0, 9, 'f', 't'}, reader));
    }
}

TEST(CammReader, EveryMetadataTrackIsRead) {
    // Two metadata tracks (the second not described as "camm") and a video track between them;
    // the samples of all metadata tracks are decoded, in track order.
    auto first = camm_track(1);
    auto video = camm_track(1);
    video.handler = "vide";
    video.sample_entry = "avc1";
    auto other = camm_track(2);
    other.sample_entry = "mett";
    // Different values tell the tracks apart: a 5 in the gyroscope list would mean that the video
    // track was decoded.
    const Bytes a = vec3(2, 1, 1, 1), v = vec3(2, 5, 5, 5), b1 = vec3(2, 2, 2, 2), b2 = vec3(3, 3, 3, 3);
    // The writer puts one track's samples in mdat: lay the other tracks' samples in a "free"
    // box before it and point their chunk offsets at it.
    Bytes extra = box("free", cat({a, v, b1, b2}));
    const std::size_t base = mp4::testing::ftyp().size() + 8;
    first.sizes = std::vector<std::uint32_t>{16};
    first.chunks = std::vector<std::uint64_t>{base};
    video.sizes = std::vector<std::uint32_t>{16};
    video.chunks = std::vector<std::uint64_t>{base + 16};
    first.stsc = video.stsc = std::vector<std::array<std::uint32_t, 3>>{{1, 1, 1}};
    // The 2 makes the writer put b1 and b2 of the third track into mdat. Their copies in the
    // "free" box have no chunk offset pointing at them.
    const Bytes file = mp4::testing::file_with_samples({first, video, other}, 2, {b1, b2}, extra);
    CammReader reader;
    auto samples = read(file, reader);
    ASSERT_TRUE(samples);
    const auto& gyro = value<Vec_TimeVector3_f64>((*samples)[0], TagGroup::Gyroscope, TagKey::Data);
    ASSERT_EQ(gyro.size(), 2u);
    EXPECT_EQ(gyro[0].x, 1.0);
    EXPECT_EQ(gyro[1].x, 2.0);
    EXPECT_EQ(value<Vec_TimeVector3_f64>((*samples)[0], TagGroup::Accelerometer, TagKey::Data).size(), 1u);
}

TEST(CammReader, UnknownTypeWarningIsCapped) {
    vantorix::log::CaptureSink sink;
    std::vector<Bytes> packets(50, vec3(12, 0, 0, 0));
    CammReader reader;
    ASSERT_TRUE(read(camm_file(packets), reader));
    // Twenty warnings are logged one by one, then a single summary counts the rest: 50 - 20 = 30.
    ASSERT_EQ(sink.entries().size(), 21u);
    EXPECT_EQ(sink.entries().back().message, "Unknown CAMM type … and 30 more like it");
}

TEST(CammReader, SamplesPastTheEndAreNotAllocated) {
    // A sample-size table that claims 1 GiB for a sample of a tiny file: skipped before any
    // allocation, the other samples kept.
    auto track = camm_track(2);
    Bytes file = mp4::testing::file_with_samples({track}, 0, {vec3(2, 1, 2, 3), vec3(2, 4, 5, 6)});
    const auto stsz = find_bytes(file, "stsz");
    ASSERT_TRUE(stsz);
    // version/flags, constant size, count, then the first entry.
    const std::size_t entry = *stsz + 4 + 4 + 4 + 4;
    // Box fields are big-endian, so this is the top byte of the entry: 0x00000010 becomes
    // 0x40000010, which is 1 GiB and 16 bytes.
    file[entry] = 0x40;
    CammReader reader;
    auto samples = read(file, reader);
    ASSERT_TRUE(samples);
    // Zero or one record passes. If both samples lie in one chunk, the offset of the second counts
    // from the end of the first, so the false size can push it out of the file too.
    EXPECT_LE(value<Vec_TimeVector3_f64>((*samples)[0], TagGroup::Gyroscope, TagKey::Data).size(), 1u);
}

#if VANTORIX_ORACLE_TESTS
// The clock count keeps file names of different runs apart. The stream is a temporary that closes
// at the end of its statement, so another program sees the full file once the path is returned.
// The caller removes the file.
std::string write_temp(const Bytes& file, const std::string& name) {
    const auto path = std::filesystem::temp_directory_path() / (name + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".mp4");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    return path.string();
}

std::vector<double> numbers(const std::string& text) {
    std::vector<double> v;
    std::istringstream in(text);
    for (double d; in >> d;) v.push_back(d);
    return v;
}

// ExifTool decodes packet types 1-7 (it reports type 0 as unknown); each record of the reader
// must carry ExifTool's values and sample time.
TEST(CammOracle, ExifToolReadsTheSamePackets) {
    VX_REQUIRE_ORACLE(vantorix::testing::has_program("exiftool"), "exiftool");
    const Bytes file = camm_file(all_packet_types());
    const std::string path = write_temp(file, "camm_oracle");
    // Parsing is told not to throw: bad output gives a discarded value, which the is_array check
    // below turns into a test failure. The -G3 option puts the packet's number in front of the
    // tag, as in "Doc2:".
    const auto json = nlohmann::json::parse(
        korvel::testing::run_command("exiftool -ee -n -j -G3 '" + path + "' 2>/dev/null"), nullptr, false);
    std::filesystem::remove(path);
    ASSERT_TRUE(json.is_array() && !json.empty());
    const auto& e = json[0];
    CammReader reader;
    auto samples = read(file, reader);
    ASSERT_TRUE(samples);
    const SampleInfo& s = (*samples)[0];

    // Packets are numbered from 1, so type 1 is Doc2. ExifTool gives seconds, the reader
    // milliseconds.
    EXPECT_DOUBLE_EQ(*reader.frame_readout_time / 1000.0, e.at("Doc2:RollingShutterSkewTime").get<double>());
    // The ASSERT inside leaves just the lambda, not the test. A key missing from the JSON makes
    // at() throw. t_scale brings the reader's time to seconds, so Position passes 1000: 400.0
    // becomes 0.4.
    const auto expect_vector = [&](const TimeVector3<double, double>& r, const char* doc, const char* tag,
                                   double t_scale) {
        const auto v = numbers(e.at(std::string(doc) + ":" + tag).get<std::string>());
        ASSERT_EQ(v.size(), 3u) << tag;
        EXPECT_NEAR(r.x, v[0], 1e-12) << tag;
        EXPECT_NEAR(r.y, v[1], 1e-12) << tag;
        EXPECT_NEAR(r.z, v[2], 1e-12) << tag;
        EXPECT_DOUBLE_EQ(r.t / t_scale, e.at(std::string(doc) + ":SampleTime").get<double>()) << tag;
    };
    expect_vector(value<Vec_TimeVector3_f64>(s, TagGroup::Gyroscope, TagKey::Data).at(0), "Doc3", "AngularVelocity", 1);
    expect_vector(value<Vec_TimeVector3_f64>(s, TagGroup::Accelerometer, TagKey::Data).at(0), "Doc4", "Acceleration", 1);
    expect_vector(value<Vec_TimeVector3_f64>(s, TagGroup::Position3D, TagKey::Data).at(0), "Doc5", "Position", 1000);
    expect_vector(value<Vec_TimeVector3_f64>(s, TagGroup::Magnetometer, TagKey::Data).at(0), "Doc8", "MagneticField", 1);
    const auto& gps = value<Vec_GpsData>(s, TagGroup::GPS, TagKey::Data);
    ASSERT_EQ(gps.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const std::string doc = i == 0 ? "Doc6:" : "Doc7:";
        EXPECT_DOUBLE_EQ(gps[i].lat, e.at(doc + "GPSLatitude").get<double>());
        EXPECT_DOUBLE_EQ(gps[i].lon, e.at(doc + "GPSLongitude").get<double>());
        EXPECT_DOUBLE_EQ(gps[i].altitude, e.at(doc + "GPSAltitude").get<double>());
    }
    // Just the type 5 record is compared with the sample time, because type 6 carries its own.
    EXPECT_DOUBLE_EQ(gps[0].unix_timestamp, e.at("Doc6:SampleTime").get<double>());
    EXPECT_EQ(gps[1].is_acquired, e.at("Doc7:GPSMeasureMode").get<int>() > 0);
}

// ffprobe's packet times of the motion track are the reader's record times.
TEST(CammOracle, FfprobePacketTimes) {
    VX_REQUIRE_ORACLE(vantorix::testing::has_program("ffprobe"), "ffprobe");
    std::vector<Bytes> packets;
    // Even packets are gyroscope, odd ones accelerometer, and x holds the packet number so that a
    // record can be matched to its row.
    for (int i = 0; i < 12; ++i) packets.push_back(vec3(i % 2 ? 3 : 2, float(i), 0, 0));
    // 3003 ticks at 90 kHz are no whole number of microseconds, so rounding shows: packet 1 is at
    // 33366.67 µs and must come out as 0.033366 s.
    const Bytes file = camm_file(packets, 3003, 90000);
    const std::string path = write_temp(file, "camm_ffprobe");
    const std::string csv = korvel::testing::run_command(
        "ffprobe -v error -select_streams 0 -show_entries packet=pts,size,pos -of csv=p=0 '" + path + "'");
    std::filesystem::remove(path);
    std::vector<std::array<double, 3>> rows;
    std::istringstream lines(csv);
    for (std::string line; std::getline(lines, line);) {
        std::array<double, 3> r{};
        // A line without three numbers is dropped here and then shows up as a wrong row count,
        // with the raw output as the message.
        if (std::sscanf(line.c_str(), "%lf,%lf,%lf", &r[0], &r[1], &r[2]) == 3) rows.push_back(r);
    }
    ASSERT_EQ(rows.size(), packets.size()) << csv;
    CammReader reader;
    auto samples = read(file, reader);
    ASSERT_TRUE(samples);
    const auto& gyro = value<Vec_TimeVector3_f64>((*samples)[0], TagGroup::Gyroscope, TagKey::Data);
    const auto& acc = value<Vec_TimeVector3_f64>((*samples)[0], TagGroup::Accelerometer, TagKey::Data);
    ASSERT_EQ(gyro.size() + acc.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The two lists are put back in file order: row 4 is gyro[2], row 5 is acc[2].
        const auto& r = i % 2 ? acc[i / 2] : gyro[i / 2];
        // The reader truncates to whole microseconds.
        EXPECT_EQ(r.t, std::floor(rows[i][0] * 1e6 / 90000.0) / 1e6) << i;
        EXPECT_EQ(rows[i][1], 16.0);
        EXPECT_EQ(r.x, double(i));
    }
}
#endif

}  // namespace
}  // namespace korvel::camm
