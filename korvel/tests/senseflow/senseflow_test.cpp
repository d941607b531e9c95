// SenseFlow: the recording against expected.json (computed with Python struct from the header and
// packet tables), the metadata text read back with Python's json, and tables of header and packet
// cases built in code.

#include "korvel/senseflow/senseflow.hpp"

#include "../util/run_command.hpp"
#include "korvel/util/memory_stream.hpp"
#include "vantorix/platform/log.hpp"

#include "../util/expected_rows.hpp"
#include "../util/test_bytes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>

namespace korvel::senseflow {
namespace {

using korvel::testing::Bytes;
using korvel::testing::concat;
using korvel::testing::read_file;
using vantorix::log::CaptureSink;
using vantorix::log::Level;

const std::string kData = VANTORIX_TEST_DATA_DIR;

// Copies by bytes, so the offset needs no alignment. The type of v sets the width written, and the
// caller must keep at + sizeof v within the buffer.
template <typename T>
void put(Bytes& b, std::size_t at, T v) {
    std::memcpy(b.data() + at, &v, sizeof v);  // little-endian host, as the file
}

struct HeaderSpec {
    // The explicit length keeps the three zero bytes, which a plain literal would end at.
    std::string brand = std::string("SenseFlow\0\0\0", 12);
    std::string orientation = "xzY";
    // The year counts from 2000, so the default is 2024-02-29 12:30:05, a leap day.
    std::array<std::uint8_t, 6> date{24, 2, 29, 12, 30, 5};
    std::uint32_t log_freq = 100;
    // Offsets are in milliseconds: 5 moves the accelerometer times by 0.005 seconds.
    std::int32_t accl_offset = 5, gyro_offset = 0, magn_offset = 0;
    std::uint32_t accl_range = 16, gyro_range = 2000, magn_range = 4900;
};

// Builds the 512-byte header from zeros, so fields left unset and the tails of short strings read
// as zero. The min calls keep an overlong brand or orientation from running into the next field.
Bytes header(const HeaderSpec& h = {}) {
    Bytes b(512, 0);
    std::memcpy(b.data(), h.brand.data(), std::min<std::size_t>(12, h.brand.size()));
    std::memcpy(b.data() + 12, "1.2", 3);
    std::memcpy(b.data() + 60, h.orientation.data(), std::min<std::size_t>(4, h.orientation.size()));
    std::copy(h.date.begin(), h.date.end(), b.begin() + 64);
    put(b, 76, 1.0f);
    put(b, 92, h.log_freq);
    put(b, 148, h.accl_offset);
    put(b, 152, h.accl_range);
    put(b, 160, h.gyro_offset);
    put(b, 164, h.gyro_range);
    put(b, 172, h.magn_offset);
    put(b, 176, h.magn_range);
    return b;
}

// Frames a payload as the two sync bytes, the flags, the payload and a checksum. A nonzero
// checksum_delta spoils the checksum on purpose.
Bytes packet(std::uint8_t flags, Bytes payload, int checksum_delta = 0) {
    Bytes p(payload.size() + 4);
    p[0] = 0xAA;
    p[1] = 0x55;
    p[2] = flags;
    std::uint8_t sum = 0;
    // The sum covers the payload alone and wraps at 256. For the values 1, 2, 3 it is 6, and a
    // delta of 1 stores 7.
    for (auto x : payload) sum = static_cast<std::uint8_t>(sum + x);
    std::copy(payload.begin(), payload.end(), p.begin() + 3);
    p.back() = static_cast<std::uint8_t>(sum + checksum_delta);
    return p;
}

// Writes the low byte first whatever the host's order: -32768 becomes 0x00, 0x80.
Bytes i16s(std::initializer_list<std::int16_t> v) {
    Bytes out;
    for (std::int16_t x : v) {
        out.push_back(static_cast<std::uint8_t>(x & 0xFF));
        out.push_back(static_cast<std::uint8_t>((x >> 8) & 0xFF));
    }
    return out;
}

// Calls the binary parser directly, without detect, so damaged headers reach it too.
IoResult<std::vector<SampleInfo>> parse_bytes(const Bytes& b) {
    MemoryStream s(b);
    return binary::parse(s);
}

// A missing tag gives a shared empty list, so a test sees size 0 and not a null pointer. Otherwise
// the reference points into the sample, which must stay alive.
template <typename T>
const T& list(const SampleInfo& s, TagGroup g) {
    static const T empty{};
    const auto* v = tag_value_as<T>(*s.tag_map, g, TagKey::Data);
    return v ? *v : empty;
}
const Vec_TimeVector3_f64& accl(const SampleInfo& s) { return list<Vec_TimeVector3_f64>(s, TagGroup::Accelerometer); }
const Vec_TimeVector3_f64& gyro(const SampleInfo& s) { return list<Vec_TimeVector3_f64>(s, TagGroup::Gyroscope); }
const Json& meta(const SampleInfo& s) { return *tag_value_as<Json>(*s.tag_map, TagGroup::Default, TagKey::Metadata); }

#if VANTORIX_ORACLE_TESTS  // runs an outside program
TEST(SenseFlow, RecordingMatchesExpected) {
    std::ifstream ef(kData + "/senseflow/expected.json");
    // With exceptions turned off, a missing or broken file gives a discarded value. The ordered
    // type keeps the key order that the metadata checks below depend on.
    const auto want = nlohmann::ordered_json::parse(ef, nullptr, false);
    if (want.is_discarded()) {
        // A missing reference fails the build server's run but only skips the test elsewhere.
        if (std::getenv("CI")) FAIL() << "missing senseflow/expected.json";
        GTEST_SKIP() << "no expected.json";
    }
    const auto& e = want["sf_log.bin"];
    const std::string path = kData + "/senseflow/sf_log.bin";
    const Bytes file = read_file(path);
    EXPECT_TRUE(detect(file));
    // Has to exist before parse runs, or the warning would go uncaught.
    CaptureSink sink;
    MemoryStream stream(file);
    auto r = parse(stream, nullptr);
    ASSERT_TRUE(r.has_value());
    const SampleInfo& s = r->front();
    // The reference logs the dropped packet as an error; here it is a warning that says it was
    // dropped, after the same text.
    EXPECT_TRUE(sink.filter(Level::Error, "korvel::senseflow").empty());
    std::vector<std::string> warnings;
    for (const auto& x : sink.filter(Level::Warn, "korvel::senseflow::binary")) warnings.push_back(x.message);
    // Comparing the whole list also proves that exactly one packet was dropped.
    EXPECT_EQ(warnings, std::vector<std::string>{e["error_log"].get<std::string>() + "(the packet is dropped)"});
    EXPECT_EQ(s.timestamp_ms, e["timestamp"].get<double>());
    EXPECT_EQ(s.duration_ms, e["duration_s"].get<double>());
    using korvel::testing::rows_json;
    EXPECT_EQ(rows_json(accl(s)), e["accelerometer"]);
    EXPECT_EQ(rows_json(gyro(s)), e["gyroscope"]);
    EXPECT_EQ(rows_json(list<Vec_TimeVector3_f64>(s, TagGroup::custom("Angle"))), e["angle"]);
    EXPECT_EQ(rows_json(list<Vec_TimeVector3_i64f64>(s, TagGroup::Magnetometer)), e["magnetometer"]);
    const auto& q = list<Vec_TimeQuaternion_f64>(s, TagGroup::Quaternion);
    ASSERT_EQ(q.size(), e["quaternion_ms"].size());
    for (std::size_t i = 0; i < q.size(); ++i) {
        const auto want_q = e["quaternion_ms"][i].get<std::vector<double>>();
        const std::vector<double> got{q[i].t, q[i].v.w, q[i].v.x, q[i].v.y, q[i].v.z};
        // The quaternions go through a rotation product, so they get a small tolerance; the other
        // series above are compared exactly.
        for (std::size_t k = 0; k < 5; ++k) EXPECT_NEAR(got[k], want_q[k], 1e-12);
    }
    EXPECT_EQ(*tag_value_as<std::string>(*s.tag_map, TagGroup::Gyroscope, TagKey::Orientation),
              e["orientation"].get<std::string>());
    EXPECT_EQ(meta(s), e["metadata"]);  // values and key order

    // The metadata's text form, read back by Python's json, gives the 18 keys in order.
    const std::string text = write_json_compact(meta(s));
    // The process id keeps test processes running at the same time from sharing the file.
    const auto tmp = std::filesystem::temp_directory_path() / ("korvel_sf_meta_" + std::to_string(::getpid()));
    std::ofstream(tmp, std::ios::binary) << text;
    // Joining a Python dict yields its keys in file order. Error output is discarded, so a missing
    // interpreter shows up as an empty result.
    const std::string keys = korvel::testing::run_command(
        korvel::testing::python() + " -c 'import json,sys; print(\",\".join(json.load(open(sys.argv[1]))))' '" +
        tmp.string() + "' 2>/dev/null");
    // Removed before the checks, since a skip or failure below leaves the function early.
    std::filesystem::remove(tmp);
    std::string want_keys;
    for (const auto& [k, v] : e["metadata"].items()) want_keys += (want_keys.empty() ? "" : ",") + k;
    if (keys.empty()) {
        if (std::getenv("CI")) FAIL() << "python3 missing";
        GTEST_SKIP() << "python3 missing";
    }
    // The extra newline comes from Python's print.
    EXPECT_EQ(keys, want_keys + "\n");
    EXPECT_EQ(e["metadata"].size(), 18u);
}
#endif  // VANTORIX_ORACLE_TESTS

TEST(SenseFlow, Detect) {
    // The name may start at offset 3 at the latest: here it fills bytes 3 to 11 of 13. At offset 4
    // it is refused although it fits into 14 bytes.
    Bytes w(13, 'x');
    std::memcpy(w.data() + 3, "SenseFlow", 9);
    EXPECT_TRUE(detect(w));
    Bytes at4(14, 'x');
    std::memcpy(at4.data() + 4, "SenseFlow", 9);
    EXPECT_FALSE(detect(at4));
    // Twelve bytes are too few even with the name at the very start; one more byte is enough.
    Bytes twelve(12, 'x');
    std::memcpy(twelve.data(), "SenseFlow", 9);
    EXPECT_FALSE(detect(twelve));
    twelve.push_back('x');
    EXPECT_TRUE(detect(twelve));
}

TEST(SenseFlow, Packets) {
    // Flag 0x01 alone means an accelerometer section, three 16-bit values.
    const Bytes a = packet(0x01, i16s({-32768, 16384, 1}));
    // The duration is the number of accepted packets minus one, times 0.01 seconds. A bare header
    // therefore gives -0.01, one packet 0 and two packets 0.01.
    struct Case {
        const char* name;
        Bytes log;
        std::vector<double> accl_t;
        double duration;
        std::size_t dropped;  // packets with a bad checksum
    };
    const double p = 0.01;  // 100 packets per second
    // Packet k is at k * 0.01 seconds, plus the 0.005 offset for the accelerometer, so the second
    // one is at 0.015. A packet without sections still moves the clock on, but a dropped one does
    // not. The foreign bytes end in 0xAA just before a real 0xAA 0x55, so a search that moved on
    // by two bytes would step over the sync pair.
    const Case cases[] = {
        {"a 512-byte file", header(), {}, -p, 0},
        {"two packets: offset + T", concat({header(), a, a}), {0.005, 0.005 + p}, p, 0},
        {"flags 0x00 advance the time", concat({header(), packet(0x00, {}), a}), {0.005 + p}, p, 0},
        {"flags 0x40 and 0x80 carry no section", concat({header(), packet(0xC0, {}), a}), {0.005 + p}, p, 0},
        {"a wrong checksum drops the packet, time unchanged", concat({header(), packet(0x01, i16s({1, 2, 3}), 1), a}),
         {0.005}, 0.0, 1},
        {"a packet cut in its payload keeps the samples before it",
         concat({header(), a, Bytes{0xAA, 0x55, 0x01, 0x00, 0x01}}), {0.005}, 0.0, 0},
        {"the end right after a sync pair keeps the samples too", concat({header(), a, Bytes{0xAA, 0x55}}), {0.005}, 0.0,
         0},
        {"one stray byte between packets: the search moves on by one", concat({header(), a, Bytes{0x00}, a}),
         {0.005, 0.005 + p}, p, 0},
        {"foreign bytes before a packet", concat({header(), Bytes{0x55, 0xAA, 0xAA}, a}), {0.005}, 0.0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureSink sink;
        auto r = parse_bytes(c.log);
        ASSERT_TRUE(r.has_value()) << r.error().debug_text();
        const SampleInfo& s = r->front();
        std::vector<double> t;
        for (const auto& v : accl(s)) t.push_back(v.t);
        // The sizes must agree before the loop indexes the expected times.
        ASSERT_EQ(t.size(), c.accl_t.size());
        for (std::size_t i = 0; i < t.size(); ++i) EXPECT_NEAR(t[i], c.accl_t[i], 1e-12);
        EXPECT_NEAR(s.duration_ms, c.duration, 1e-12);
        // A dropped packet is a warning that says so; the read itself succeeds.
        EXPECT_TRUE(sink.filter(Level::Error, "korvel::senseflow").empty());
        const auto warnings = sink.filter(Level::Warn, "korvel::senseflow");
        ASSERT_EQ(warnings.size(), c.dropped);
        for (const auto& w : warnings) EXPECT_TRUE(w.message.ends_with(" (the packet is dropped)")) << w.message;
        for (const auto& w : warnings) EXPECT_TRUE(w.message.starts_with("Invalid checksum! ")) << w.message;
        std::size_t count = 0;
        for (const auto& [g, tags] : *s.tag_map) count += tags.size();
        // The count is the same for a bare header as for a log with packets, so the tags are
        // present even when their lists are empty.
        EXPECT_EQ(count, 12u);
    }
    // Scales of the two ranges, raw magnetometer, the 40-byte payload of 0x3F with the angle at
    // offset 26 and the quaternion turned by -90 degrees about Z.
    const Bytes all = concat({i16s({-32768, 0, 0}), i16s({16384, 0, 0}), i16s({-5, 7, 300}), i16s({32767, 0, 0, 0}),
                              i16s({8192, -8192, 16384}), Bytes(6, 0xEE), Bytes{0x11, 0x22}});
    ASSERT_EQ(all.size(), 40u);
    auto r = parse_bytes(concat({header(), packet(0x3F, all), packet(0x3F, all)}));
    ASSERT_TRUE(r.has_value());
    const SampleInfo& s = r->front();
    // A raw value is scaled by range / 32768: -32768 * 16 / 32768 = -16, and for the gyroscope
    // 16384 * 2000 / 32768 = 1000.
    EXPECT_EQ(accl(s)[0].x, -16.0);
    EXPECT_EQ(gyro(s)[0].x, 1000.0);
    const auto& m = list<Vec_TimeVector3_i64f64>(s, TagGroup::Magnetometer);
    EXPECT_EQ((std::vector<std::int64_t>{m[0].x, m[0].y, m[0].z}), (std::vector<std::int64_t>{-5, 7, 300}));
    const auto& angle = list<Vec_TimeVector3_f64>(s, TagGroup::custom("Angle"));
    ASSERT_EQ(angle.size(), 2u);
    // Angle times are in seconds without the accelerometer's offset, while the quaternion below
    // has its second time as 10.0, in milliseconds.
    EXPECT_EQ(angle[1].t, p);
    // Angles take 180 degrees as full scale: 8192 * 180 / 32768 = 45.
    EXPECT_EQ((std::vector<double>{angle[0].x, angle[0].y, angle[0].z}), (std::vector<double>{45.0, -45.0, 90.0}));
    const auto& q = list<Vec_TimeQuaternion_f64>(s, TagGroup::Quaternion);
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[1].t, 10.0);
    // The raw quaternion is almost the identity, since 32767 / 32768 is just under 1. Turning it
    // by -90 degrees leaves w near cos 45 and z near -sin 45, and the tolerance absorbs the
    // missing 1 / 32768.
    EXPECT_NEAR(q[0].v.w, 0.7071, 1e-4);
    EXPECT_NEAR(q[0].v.z, -0.7071, 1e-4);
    EXPECT_EQ(q[0].v.x, 0.0);
}

TEST(SenseFlow, HeaderCases) {
    struct Case {
        const char* name;
        HeaderSpec spec;
        std::string created_at, orientation;
    };
    // 2023 has no February 29. Such a date does not fail the parse; created_at falls back to the
    // start of 1970, as it does for hour 24.
    HeaderSpec common_feb29;
    common_feb29.date = {23, 2, 29, 12, 30, 5};
    HeaderSpec bad_time;
    bad_time.date = {24, 5, 1, 24, 0, 0};
    HeaderSpec bad_orientation;
    // Bytes that are not UTF-8 are replaced by the orientation XYZ.
    bad_orientation.orientation = "\xFF\xFE";
    HeaderSpec zyx;
    zyx.orientation = "zyX?";
    // The orientation is a field of four bytes and keeps its trailing zero, so the expected
    // strings are built with an explicit length of 4.
    const Case cases[] = {
        {"Feb 29 of a leap year", {}, "2024-02-29 12:30:05", std::string("xzY\0", 4)},
        {"Feb 29 of a common year", common_feb29, "1970-01-01 00:00:00", std::string("xzY\0", 4)},
        {"hour 24", bad_time, "1970-01-01 00:00:00", std::string("xzY\0", 4)},
        {"orientation not UTF-8", bad_orientation, "2024-02-29 12:30:05", "XYZ"},
        {"four letters", zyx, "2024-02-29 12:30:05", "zyX?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = parse_bytes(header(c.spec));
        ASSERT_TRUE(r.has_value());
        const SampleInfo& s = r->front();
        EXPECT_EQ(meta(s)["created_at"], c.created_at);
        EXPECT_EQ(*tag_value_as<std::string>(*s.tag_map, TagGroup::Accelerometer, TagKey::Orientation), c.orientation);
    }
    // A brand that is not UTF-8 keeps its bytes in the value; the JSON text carries U+FFFD.
    HeaderSpec odd;
    odd.brand = std::string("SenseFlow\xFF\0\0", 12);
    auto r = parse_bytes(header(odd));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(meta(r->front())["brand"].get<std::string>(), odd.brand);
    // The invalid byte turns into the three bytes of U+FFFD, and the zero bytes are written as
    // JSON escapes, so they survive in the text.
    EXPECT_NE(write_json_compact(meta(r->front())).find("SenseFlow\xEF\xBF\xBD\\u0000\\u0000"), std::string::npos);
    // Errors: a short header, a log frequency of 0.
    auto short_file = parse_bytes(Bytes(511, 0));
    ASSERT_FALSE(short_file.has_value());
    EXPECT_EQ(short_file.error().kind, IoErrorKind::UnexpectedEof);
    HeaderSpec zero;
    // The time step is the inverse of this frequency, so 0 has no usable step and must be refused
    // as invalid data.
    zero.log_freq = 0;
    auto z = parse_bytes(header(zero));
    ASSERT_FALSE(z.has_value());
    EXPECT_EQ(z.error().kind, IoErrorKind::InvalidData);
}

}  // namespace
}  // namespace korvel::senseflow
