// WitMotion: detection, the packet check, the packet stream's clock, both text layouts, and the
// recordings of the shared data folder against their expected.json (computed with Python from the
// maker's datasheet).

#include "korvel/witmotion/witmotion.hpp"

#include "korvel/util/memory_stream.hpp"
#include "vantorix/platform/log.hpp"

#include "../util/expected_rows.hpp"
#include "../util/test_bytes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace korvel::witmotion {
namespace {

using korvel::testing::Bytes;
using korvel::testing::concat;
using korvel::testing::read_file;
using vantorix::log::CaptureSink;
using vantorix::log::Level;

// VANTORIX_TEST_DATA_DIR has to be defined as a string literal when this file is compiled; the
// recordings are read from the witmotion folder below it.
const std::string kData = VANTORIX_TEST_DATA_DIR;

// Copies the characters unchanged, so "\xFF" becomes the single byte FF, which the UTF-8 cases
// rely on.
Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// One packet: 55, type, 8 data bytes, checksum (+ `checksum_delta` to spoil it).
Bytes packet(std::uint8_t type, std::array<std::uint8_t, 8> data, int checksum_delta = 0) {
    // The vector starts zeroed at its full length of 11, so the bytes can be set by index and the
    // sum below covers positions 0 to 9.
    Bytes p(11);
    p[0] = 0x55;
    p[1] = type;
    std::copy(data.begin(), data.end(), p.begin() + 2);
    std::uint8_t sum = 0;
    // The sum takes in the sync byte and the type as well as the data, and wraps at 256. For
    // packet(0x51, words(2048)) it is 0x55 + 0x51 + 0x08 = 0xAE.
    for (std::size_t i = 0; i < 10; ++i) sum = static_cast<std::uint8_t>(sum + p[i]);
    // A delta of 1 stores 0xAF instead of 0xAE, which the reader must reject. The sum is kept
    // modulo 256, so a delta of 256 would still give a valid packet.
    p[10] = static_cast<std::uint8_t>(sum + checksum_delta);
    return p;
}

// Lays out four signed values low byte first, the order the packet data uses: 2048 (0x0800)
// becomes 00 08. Words left out are zero.
std::array<std::uint8_t, 8> words(std::int16_t a, std::int16_t b = 0, std::int16_t c = 0, std::int16_t d = 0) {
    std::array<std::uint8_t, 8> out{};
    const std::int16_t w[4] = {a, b, c, d};
    for (int i = 0; i < 4; ++i) {
        // The mask comes before the cast because a negative value is widened to int with its sign:
        // -2 gives FE here and FF in the next line.
        out[2 * i] = static_cast<std::uint8_t>(w[i] & 0xFF);
        out[2 * i + 1] = static_cast<std::uint8_t>((w[i] >> 8) & 0xFF);
    }
    return out;
}

// Builds the data of a time packet. The year is given as two digits, so 23 stands for 2023, and
// the milliseconds take two bytes, low byte first: 1500 (0x05DC) becomes DC 05. Nothing is
// range-checked, which lets the clock cases send February 29 of 2023 or hour 25.
std::array<std::uint8_t, 8> date(int yy, int mo, int d, int h, int mi, int s, int ms) {
    return {std::uint8_t(yy), std::uint8_t(mo), std::uint8_t(d), std::uint8_t(h), std::uint8_t(mi), std::uint8_t(s),
            std::uint8_t(ms & 0xFF), std::uint8_t(ms >> 8)};
}

// Parses a whole byte log and moves out its one sample. The checks are EXPECT_ macros because the
// ASSERT_ ones return without a value and do not compile in a function that returns a SampleInfo.
SampleInfo parse_binary(const Bytes& b) {
    MemoryStream s(b);
    auto r = binary::parse(s);
    EXPECT_TRUE(r.has_value());
    EXPECT_EQ(r->size(), 1u);
    return std::move(r->front());
}

template <typename T>
const T& list(const SampleInfo& s, TagGroup g) {
    // Has to be static, since the function returns a reference and the fallback must outlive the
    // call. A missing list therefore reads as an empty one, so tests on size alone do not tell the
    // two apart.
    static const T empty{};
    const auto* v = tag_value_as<T>(*s.tag_map, g, TagKey::Data);
    return v ? *v : empty;
}
// The reference returned by these helpers points into the tag map of s, so the sample must be kept
// in a variable for as long as the list is used.
const Vec_TimeVector3_f64& accl(const SampleInfo& s) { return list<Vec_TimeVector3_f64>(s, TagGroup::Accelerometer); }
const Vec_TimeVector3_f64& gyro(const SampleInfo& s) { return list<Vec_TimeVector3_f64>(s, TagGroup::Gyroscope); }
const Vec_TimeVector3_f64& angle(const SampleInfo& s) { return list<Vec_TimeVector3_f64>(s, TagGroup::custom("Angle")); }
// The magnetometer has an element type of its own, and the text layouts accept only whole numbers
// for it: see the cases with "12.0", "1,2" and "12,0".
const Vec_TimeVector3_i64f64& magn(const SampleInfo& s) { return list<Vec_TimeVector3_i64f64>(s, TagGroup::Magnetometer); }

// Collects the texts of one level in the order the sink gives them. Entries of other log targets
// are left out, so logging elsewhere in the library does not disturb the exact comparisons.
std::vector<std::string> messages(const CaptureSink& sink, Level level) {
    std::vector<std::string> out;
    for (const auto& e : sink.filter(level, "korvel::witmotion")) out.push_back(e.message);
    return out;
}

// Exceptions are switched off by the last argument, so a file that cannot be opened or is not JSON
// gives a discarded value. Callers test is_discarded() before they index into it.
nlohmann::json expected() {
    std::ifstream f(kData + "/witmotion/expected.json");
    return nlohmann::json::parse(f, nullptr, false);
}

TEST(WitMotionDetect, Table) {
    struct Case {
        const char* name;
        Bytes window;
        std::optional<WitMotionFormat> format;
    };
    // An 11-byte packet with the sync byte of a following one, so index 11 holds 0x55. This is the
    // shortest window expected to be detected as binary; the next ones each spoil one condition of
    // it.
    Bytes twelve = concat({packet(0x51, words(1)), {0x55}});
    Bytes eleven(twelve.begin(), twelve.begin() + 11);
    Bytes gyro_first = concat({packet(0x52, words(1)), {0x55}});
    Bytes time_first = concat({packet(0x50, date(23, 5, 1, 12, 0, 0, 0)), {0x55}});
    Bytes no_sync = twelve;
    no_sync[11] = 0x54;
    // Covers the order of the checks as well as the formats. A window with AngleX(deg), AngleY and
    // Time(s) fits both text layouts and must come out as Txt, while Time(s) with a plain AngleX
    // must fall through to Txt2.
    const Case cases[] = {
        {"acceleration packet then a sync byte", twelve, WitMotionFormat::Binary},
        {"time packet then a sync byte", time_first, WitMotionFormat::Binary},
        {"11 bytes are too few", eleven, std::nullopt},
        {"0x52 first is not binary", gyro_first, std::nullopt},
        {"byte 11 not a sync byte", no_sync, std::nullopt},
        {"first layout", bytes("x\tTime(s)\tAngleX(deg)\n"), WitMotionFormat::Txt},
        {"first layout wins over the second", bytes("AngleX(deg) AngleY Time(s)"), WitMotionFormat::Txt},
        {"Time(s) without AngleX(deg) but with AngleX, AngleY", bytes("Time(s) AngleX AngleY"), WitMotionFormat::Txt2},
        {"second layout", bytes("Date Time ax AngleX AngleY"), WitMotionFormat::Txt2},
        {"no AngleY", bytes("Date Time AngleX"), std::nullopt},
        {"case matters", bytes("time anglex angley"), std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Adds the case name to a failure message; without it all rows would report the same line.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detect(c.window), c.format);
    }
}

// The packet-check vectors: 202, 159 and the logged line of a wrong stored checksum.
TEST(WitMotionChecksum, Vectors) {
    // Must exist before the calls below, since it can only capture what is logged during its
    // lifetime.
    CaptureSink sink;
    {
        // 0x55 + 0x51 + (1 + 2 + ... + 8) = 85 + 81 + 36 = 202. The trailing 0x99 belongs to
        // whatever follows and must stay unread, which the position check confirms.
        MemoryStream m(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 202, 0x99});
        BufferedReader s(m);
        auto r = binary::checksum(0x5551, s);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, (std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
        EXPECT_EQ(s.position(), 9u);  // exactly the body and the checksum byte
    }
    {
        // Exercises the wrap at 256: 85 + 82 + 8 * 255 = 2207, and 2207 - 8 * 256 = 159.
        MemoryStream m(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 159});
        BufferedReader s(m);
        EXPECT_TRUE(binary::checksum(0x5552, s).has_value());
    }
    EXPECT_TRUE(messages(sink, Level::Error).empty());
    {
        MemoryStream m(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0});
        BufferedReader s(m);
        auto r = binary::checksum(0x5551, s);
        ASSERT_FALSE(r.has_value());
        // The error itself carries no text; the details go to the log only. The line there gives
        // the computed sum first, then the stored one, the header in hex, and the eight body bytes
        // with a trailing space.
        EXPECT_EQ(r.error(), (IoError{IoErrorKind::InvalidData, ""}));
        EXPECT_EQ(messages(sink, Level::Error),
                  std::vector<std::string>{"Invalid checksum! 202 != 0 | 5551 01 02 03 04 05 06 07 08 "});
    }
    // Drops the line just checked, so that the last expectation of this test speaks for the two
    // cases below alone.
    sink.clear();
    {
        // The constant 0x55 is added, not the header's high byte.
        MemoryStream m(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 202});
        BufferedReader s(m);
        // With header 0x0051 the sum is still 85 + 81 + 36 = 202. Taking the high byte 0x00
        // instead would give 117 and fail.
        EXPECT_TRUE(binary::checksum(0x0051, s).has_value());
    }
    {
        // Five of the nine bytes needed. Running out of data is reported as UnexpectedEof and,
        // unlike a wrong sum, logs nothing.
        MemoryStream m(Bytes{1, 2, 3, 4, 5});
        BufferedReader s(m);
        auto r = binary::checksum(0x5551, s);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, IoErrorKind::UnexpectedEof);
    }
    EXPECT_TRUE(sink.entries().empty());
}

TEST(WitMotionBinary, RecordingMatchesExpected) {
    const auto want = expected();
    if (want.is_discarded()) {
        // On a machine with CI set, absent data is a failure, so that a broken checkout cannot
        // pass as a skip. Elsewhere the test is skipped. Both macros leave the function, so want
        // is valid below.
        if (std::getenv("CI")) FAIL() << "missing " << kData << "/witmotion/expected.json";
        GTEST_SKIP() << "no expected.json";
    }
    // The key has to be present: want is const, and operator[] on a const json object cannot add a
    // missing entry.
    const auto& e = want["wt_stream.bin"];
    CaptureSink sink;
    const SampleInfo s = parse_binary(read_file(kData + "/witmotion/wt_stream.bin"));
    // Whole lists are compared, so an extra, missing or reordered message fails as well as a
    // changed one.
    EXPECT_EQ(messages(sink, Level::Warn), e["warnings"].get<std::vector<std::string>>());
    EXPECT_EQ(messages(sink, Level::Error), e["errors"].get<std::vector<std::string>>());
    // Both fields hold seconds here, whatever their names say: they are compared with the _s
    // entries, and exactly, without a tolerance.
    EXPECT_EQ(s.timestamp_ms, e["timestamp_s"].get<double>());
    EXPECT_EQ(s.duration_ms, e["duration_s"].get<double>());
    using korvel::testing::rows_json;
    EXPECT_EQ(rows_json(accl(s)), e["accelerometer"]);
    EXPECT_EQ(rows_json(gyro(s)), e["gyroscope"]);
    EXPECT_EQ(rows_json(angle(s)), e["angle"]);
    EXPECT_EQ(rows_json(magn(s)), e["magnetometer"]);
    // Quaternion times are in milliseconds, unlike the seconds of the other lists. The binary
    // reader also uses a quaternion element type, where the text layouts give Vec_TimeArray4_f64.
    EXPECT_EQ(rows_json(list<Vec_TimeQuaternion_f64>(s, TagGroup::Quaternion)), e["quaternion_ms"]);
    // Eleven tags, the orientation of the logger family.
    std::size_t count = 0;
    // Counts the tags over all groups; the same total is expected of a text file without any data.
    for (const auto& [g, tags] : *s.tag_map) count += tags.size();
    EXPECT_EQ(count, 11u);
    EXPECT_EQ(*tag_value_as<std::string>(*s.tag_map, TagGroup::Gyroscope, TagKey::Orientation), "ZYx");
}

TEST(WitMotionBinary, Clock) {
    // One packet of each kind with only the first word set, picked so that the scales checked at
    // the end give round numbers.
    const Bytes a = packet(0x51, words(2048)), g = packet(0x52, words(16384)), q = packet(0x59, words(32767));
    struct Case {
        const char* name;
        Bytes log;
        std::vector<double> accl_t, gyro_t;
        double timestamp, duration;
    };
    // 2023-05-01 12:00:00 UTC in Unix seconds.
    const double may1 = 1682942400.0;
    // Without time packets the clock starts at -5 ms and each acceleration packet steps it by 5
    // ms, so the first lands on 0. In g, a, a, g, a the gyroscope rows take the current clock, -5
    // and 5 ms. An empty log leaves the clock at its start, hence the duration of -0.005. The
    // first valid time packet becomes the base, and later ones set the clock relative to it:
    // 12:00:01.250 after 12:00:00 gives 1.25. Milliseconds of 1000 or more are taken only at
    // second 59: 1500 gives 1.5 there.
    const Case cases[] = {
        {"no time packets: acceleration steps 5 ms; earlier packets at -5 ms", concat({g, a, a, g, a}),
         {0.0, 0.005, 0.01}, {-0.005, 0.005}, 0.0, 0.01},
        {"no packet at all", {}, {}, {}, 0.0, -0.005},
        {"time packets set the clock; acceleration no longer steps it",
         concat({packet(0x50, date(23, 5, 1, 12, 0, 0, 0)), a, a, g, packet(0x50, date(23, 5, 1, 12, 0, 1, 250)), a}),
         {0.0, 0.0, 1.25}, {0.0}, may1, 1.25},
        {"Feb 29 of a leap year is valid", concat({packet(0x50, date(24, 2, 29, 12, 30, 5, 0)), a}), {0.0}, {},
         1709209805.0, 0.0},
        {"a leap second counts past :59", concat({packet(0x50, date(16, 12, 31, 23, 59, 59, 0)), a,
                                                  packet(0x50, date(16, 12, 31, 23, 59, 59, 1500)), a}),
         {0.0, 1.5}, {}, 1483228799.0, 1.5},
        {"invalid date before any base: clock 0, the next valid one sets the base",
         concat({packet(0x50, date(23, 2, 29, 0, 0, 0, 0)), a, packet(0x50, date(23, 5, 1, 12, 0, 0, 0)), a}),
         {0.0, 0.0}, {}, may1, 0.0},
        {"invalid date after the base leaves the clock where it is",
         concat({packet(0x50, date(23, 5, 1, 12, 0, 2, 0)), packet(0x50, date(23, 5, 1, 12, 0, 2, 500)), a,
                 packet(0x50, date(23, 5, 1, 25, 0, 0, 0)), a, packet(0x50, date(23, 5, 1, 12, 0, 3, 0)), a}),
         {0.5, 0.5, 1.0}, {}, may1 + 2, 1.0},
        {"milliseconds 1000 are invalid outside a leap second",
         concat({packet(0x50, date(23, 5, 1, 12, 0, 0, 0)), a, packet(0x50, date(23, 5, 1, 12, 0, 1, 1000)), a}),
         {0.0, 0.0}, {}, may1, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SampleInfo s = parse_binary(c.log);
        std::vector<double> at, gt;
        for (const auto& v : accl(s)) at.push_back(v.t);
        for (const auto& v : gyro(s)) gt.push_back(v.t);
        // Stops the test on a size mismatch, because the loop below indexes both vectors with the
        // same i.
        ASSERT_EQ(at.size(), c.accl_t.size());
        // A tolerance is needed because steps such as 0.005 have no exact binary form. The
        // timestamps compared below are whole seconds and can be matched exactly.
        for (std::size_t i = 0; i < at.size(); ++i) EXPECT_NEAR(at[i], c.accl_t[i], 1e-9);
        ASSERT_EQ(gt.size(), c.gyro_t.size());
        for (std::size_t i = 0; i < gt.size(); ++i) EXPECT_NEAR(gt[i], c.gyro_t[i], 1e-9);
        EXPECT_EQ(s.timestamp_ms, c.timestamp);
        EXPECT_NEAR(s.duration_ms, c.duration, 1e-9);
    }
    // Scales of the datasheet and a quaternion at -5 ms.
    const SampleInfo s = parse_binary(concat({q, a, g}));
    // The raw 2048 reads as 1.0, which fits 16 / 32768 per count, and the gyroscope's 16384 reads
    // as 1000.0, which fits 2000 / 32768.
    EXPECT_EQ(accl(s)[0].x, 1.0);
    EXPECT_EQ(gyro(s)[0].x, 1000.0);
    const auto& quat = list<Vec_TimeQuaternion_f64>(s, TagGroup::Quaternion);
    ASSERT_EQ(quat.size(), 1u);
    // The quaternion came before any acceleration, so it sees the clock's start value, given here
    // as -5.0 in milliseconds. A gyroscope row at that point would read -0.005.
    EXPECT_EQ(quat[0].t, -5.0);
    EXPECT_EQ(quat[0].v.w, 32767.0 / 32768.0);
}

TEST(WitMotionBinary, DamagedStreams) {
    CaptureSink sink;
    const Bytes a = packet(0x51, words(2048));
    // A checksum off by one drops that packet only; foreign pairs are skipped two bytes at a time.
    const SampleInfo s = parse_binary(concat({a, packet(0x51, words(4096), 1), Bytes{0x55, 0x56}, a,
                                              Bytes{0x12, 0x34}, a, Bytes(a.begin(), a.begin() + 5)}));
    // The three intact copies of a. The 4096 packet is dropped for its checksum, and the five
    // bytes at the end are a cut-off packet that ends the parse without an error or a log line.
    EXPECT_EQ(accl(s).size(), 3u);
    EXPECT_EQ(messages(sink, Level::Error).size(), 1u);
    EXPECT_EQ(messages(sink, Level::Warn), (std::vector<std::string>{"Unknown tag! 0x5556", "Unknown tag! 0x1234"}));
    // Headers 55 55..55 58 are no packets for this reader.
    sink.clear();
    // The four bytes are read as two separate headers, 5555 and 5558. A reader that moved on by
    // one byte would also report the pair in the middle.
    parse_binary(Bytes{0x55, 0x55, 0x55, 0x58});
    EXPECT_EQ(messages(sink, Level::Warn), (std::vector<std::string>{"Unknown tag! 0x5555", "Unknown tag! 0x5558"}));
}

// The first text layout: TAB-separated, a header of 4 or more fields, rows stamped by ChipTime.
std::expected<SampleInfo, IoError> parse_txt(const std::string& text) {
    // Errors are handed back instead of being checked here, so that the cases with bad input can
    // look at the error kind.
    MemoryStream s(bytes(text));
    auto r = txt::parse(s);
    if (!r) return std::unexpected(r.error());
    return std::move(r->front());
}

// The title has one field and the second line three, so both are passed over and the third line,
// with eight, becomes the header. Each row then starts with Time(s), followed by ChipTime, three
// accelerations and three magnetometer values.
const std::string kHead = "title\nx\ty\tz\nTime(s)\tChipTime\tax(g)\tay(g)\taz(g)\thx\thy\thz\n";

TEST(WitMotionTxt, RecordingMatchesExpected) {
    const auto want = expected();
    if (want.is_discarded()) {
        if (std::getenv("CI")) FAIL() << "missing expected.json";
        GTEST_SKIP() << "no expected.json";
    }
    const auto& e = want["wt_txt.txt"];
    const Bytes file = read_file(kData + "/witmotion/wt_txt.txt");
    EXPECT_EQ(detect(file), WitMotionFormat::Txt);
    EXPECT_EQ(e["format"], "Txt");
    MemoryStream stream(file);
    // Goes through the general entry point with the format just detected, so the dispatch is
    // covered as well as the txt parser that the other cases call directly.
    auto r = parse(WitMotionFormat::Txt, stream, file.size(), nullptr);
    ASSERT_TRUE(r.has_value());
    const SampleInfo& s = r->front();
    EXPECT_EQ(s.timestamp_ms, e["timestamp_s"].get<double>());
    EXPECT_EQ(s.duration_ms, e["duration_s"].get<double>());
    std::vector<double> at, gt;
    for (const auto& v : accl(s)) at.push_back(v.t);
    for (const auto& v : gyro(s)) gt.push_back(v.t);
    EXPECT_EQ(at, e["accelerometer_t"].get<std::vector<double>>());
    EXPECT_EQ(gt, e["gyroscope_t"].get<std::vector<double>>());
    EXPECT_EQ(korvel::testing::rows_json(magn(s)), e["magnetometer"]);
    EXPECT_EQ(list<Vec_TimeArray4_f64>(s, TagGroup::Quaternion).size(), e["quaternion_rows"].get<std::size_t>());
}

TEST(WitMotionTxt, Rows) {
    const double may1 = 1682942400.0;
    struct Case {
        const char* name;
        std::string rows;
        std::vector<double> accl_t;
        std::vector<double> accl_x;
        std::size_t magn;
        double timestamp, duration;
    };
    // Row times are absolute Unix seconds here, not relative to a base as in the binary stream.
    // Fractions are cut to milliseconds, so .9999999999 becomes .999 and the duration is 0.999 -
    // 0.5 = 0.499. An empty ChipTime adds 5 ms to the clock, starting from 0; an unreadable one
    // drops the row and leaves the clock alone, so the row after the bad ones lands on
    // 12:00:01.005. A row that loses its acceleration group still sets the timestamp. For hx, only
    // "+12" is accepted; 99999999999999999999 does not fit 64 bits.
    const Case cases[] = {
        {"no fraction", "0\t2023-05-01 12:00:00\t1\t2\t3\t1\t2\t3\n", {may1}, {1}, 1, may1, 0},
        {"one to nine and more digits, truncated",
         "0\t2023-05-01 12:00:00.5\t1\t2\t3\n0\t2023-05-01 12:00:00.123456789\t1\t2\t3\n"
         "0\t2023-05-01 12:00:00.9999999999\t1\t2\t3\n",
         {may1 + 0.5, may1 + 0.123, may1 + 0.999}, {1, 1, 1}, 0, may1 + 0.5, 0.499},
        {"a lone point, trailing text and a word drop the row, clock unchanged",
         "0\t2023-05-01 12:00:01\t1\t2\t3\n0\t2023-05-01 12:00:02.\t9\t9\t9\n0\t2023-05-01 12:00:02 x\t9\t9\t9\n"
         "0\tnoon\t9\t9\t9\n0\t\t5\t2\t3\n",
         {may1 + 1, may1 + 1.005}, {1, 5}, 0, may1 + 1, 0.005},
        {"empty ChipTime steps 5 ms from 0", "0\t\t1\t2\t3\n0\t\t1\t2\t3\n0\t\t1\t2\t3\n", {0.005, 0.01, 0.015},
         {1, 1, 1}, 0, 0.005, 0.01},
        {"decimal commas", "0\t2023-05-01 12:00:00\t0,98\t2\t3\n", {may1}, {0.98}, 0, may1, 0},
        {"a missing or bad value drops its group only", "0\t2023-05-01 12:00:00\t1\t2\t\t+12\t-7\t300\n", {}, {}, 1,
         may1, 0},
        {"hx with '+', '.' or ','",
         "0\t\t1\t2\t3\t+12\t-7\t300\n0\t\t1\t2\t3\t12.0\t1\t1\n0\t\t1\t2\t3\t1,2\t1\t1\n0\t\t1\t2\t3\t99999999999999999999\t1\t1\n",
         {0.005, 0.01, 0.015, 0.02}, {1, 1, 1, 1}, 1, 0.005, 0.015},
        {"a row too short to reach ChipTime is skipped", "0\n0\t\t1\t2\t3\n", {0.005}, {1}, 0, 0.005, 0},
        {"blank lines and quoted fields", "\n\n0\t\"\"\t\"1\"\t2\t3\n", {0.005}, {1}, 0, 0.005, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = parse_txt(kHead + c.rows);
        ASSERT_TRUE(s.has_value());
        std::vector<double> t, x;
        for (const auto& v : accl(*s)) t.push_back(v.t), x.push_back(v.x);
        ASSERT_EQ(t.size(), c.accl_t.size());
        // Around 1.68e9 seconds neighbouring doubles are about 2.4e-7 apart, so the 1e-9 used for
        // the relative binary times would be too tight here.
        for (std::size_t i = 0; i < t.size(); ++i) EXPECT_NEAR(t[i], c.accl_t[i], 1e-6);
        EXPECT_EQ(x, c.accl_x);
        EXPECT_EQ(magn(*s).size(), c.magn);
        EXPECT_NEAR(s->timestamp_ms, c.timestamp, 1e-6);
        EXPECT_NEAR(s->duration_ms, c.duration, 1e-6);
    }
}

TEST(WitMotionTxt, HeaderRulesAndErrors) {
    // Duplicate names: the rightmost column the row reaches.
    auto dup = parse_txt("a\tax(g)\tay(g)\taz(g)\tChipTime\tax(g)\n1\t2\t3\t4\t\t5\n1\t2\t3\t4\t\n");
    ASSERT_TRUE(dup.has_value());
    ASSERT_EQ(accl(*dup).size(), 2u);
    // The first row has six fields, so the second ax(g) column supplies 5. The next row ends after
    // its empty ChipTime, so the value falls back to the first ax(g) column, 2.
    EXPECT_EQ(accl(*dup)[0].x, 5.0);
    EXPECT_EQ(accl(*dup)[1].x, 2.0);
    // A header without ChipTime: every row is skipped.
    auto none = parse_txt("ax(g)\tay(g)\taz(g)\tx\n1\t2\t3\t4\n");
    ASSERT_TRUE(none.has_value());
    // Rows that yield nothing are no error: a sample is still returned, only with an empty list.
    EXPECT_TRUE(accl(*none).empty());
    // No row of 4 fields: eleven tags with empty lists.
    auto empty = parse_txt("a\tb\nc\n");
    ASSERT_TRUE(empty.has_value());
    std::size_t count = 0;
    for (const auto& [g, tags] : *empty->tag_map) count += tags.size();
    EXPECT_EQ(count, 11u);
    EXPECT_EQ(empty->duration_ms, 0.0);
    // Not UTF-8 in a data row: an error of kind Other, nothing returned.
    auto bad = parse_txt(kHead + "0\t\t1\t2\t3\n0\t\t\xFF\t2\t3\n");
    ASSERT_FALSE(bad.has_value());
    // The good row before the bad one does not save the result. The second text layout reports the
    // same defect as InvalidData instead.
    EXPECT_EQ(bad.error().kind, IoErrorKind::Other);
}

std::expected<SampleInfo, IoError> parse_txt2(const std::string& text) {
    MemoryStream s(bytes(text));
    // The size is passed along with the stream, and it has to match the text that was put into it.
    auto r = txt2::parse(s, text.size());
    if (!r) return std::unexpected(r.error());
    return std::move(r->front());
}

TEST(WitMotionTxt2, Lines) {
    const std::string header = "Date Time ax ay az wx wy wz AngleX AngleY AngleZ hx hy hz q0 q1 q2 q3\n";
    // Guards the cases below, which depend on the header being a long line: the short title is
    // passed over, but a long title line is taken as the header and the rows after it then match
    // no columns. The Start time line is longer than 41 characters too and must still be skipped.
    ASSERT_GT(header.size(), 41u);
    // 2023-07-01 10:15:30.250 UTC. The fraction .25 is exact in binary, so this time can be
    // compared without a tolerance.
    const double jul1 = 1688206530.25;
    struct Case {
        const char* name;
        std::string text;
        std::size_t accl, magn, quat;
        double first_t;
    };
    const std::string row = "2023-07-01 10:15:30.250 0,5 1 2 3 4 5 6 7 8 9 10 11 1 0 0 0\n";
    // Tabs, runs of spaces and a CR all separate fields, but a vertical tab does not, which leaves
    // date and time joined and the row without a usable time. A case that keeps no row expects a
    // first time of 0. In the last case the literal is split before Date because D and a are hex
    // digits and would otherwise be read as part of the escape \xA0.
    const Case cases[] = {
        {"header and one row", header + row, 1, 1, 1, jul1},
        {"a short title and a Start time line are skipped",
         "WitMotion\nStart time 2023-07-01 10:15:30 and some more text here\n" + header + row, 1, 1, 1, jul1},
        {"tabs, several spaces and CRLF read the same",
         "Date\tTime  ax\tay az wx wy wz AngleX AngleY AngleZ hx hy hz q0 q1 q2 q3\r\n"
         "2023-07-01\t10:15:30.250  0,5 1 2 3 4 5 6 7 8 9 10 11 1 0 0 0\r\n",
         1, 1, 1, jul1},
        {"a CR inside a line separates", header + "2023-07-01\r10:15:30.250 0,5 1 2 3 4 5 6 7 8 9 10 11 1 0 0 0\n", 1,
         1, 1, jul1},
        {"VT does not split", header + "2023-07-01\v10:15:30.250 0,5 1 2 3 4 5 6 7 8 9 10 11 1 0 0 0\n", 0, 0, 0, 0},
        {"a lone point drops the row", header + "2023-07-01 10:15:30. 1 1 2 3 4 5 6 7 8 9 10 11 1 0 0 0\n", 0, 0, 0, 0},
        {"a long title line becomes the header", "This is a long title line without any columns at all\n" + header + row,
         0, 0, 0, 0},
        {"hx 12,0 drops the magnetometer only",
         header + "2023-07-01 10:15:30.250 0,5 1 2 3 4 5 6 7 8 12,0 10 11 1 0 0 0\n", 1, 0, 1, jul1},
        {"no header at all", "short\nlines\n", 0, 0, 0, 0},
        {"no-break spaces around names are trimmed",
         "\xC2\xA0" "Date\xC2\xA0 Time ax ay az wx wy wz AngleX AngleY AngleZ hx hy hz q0 q1 q2 q3\n" + row, 1, 1, 1, jul1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = parse_txt2(c.text);
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(accl(*s).size(), c.accl);
        EXPECT_EQ(magn(*s).size(), c.magn);
        EXPECT_EQ(list<Vec_TimeArray4_f64>(*s, TagGroup::Quaternion).size(), c.quat);
        EXPECT_EQ(s->timestamp_ms, c.first_t);
        // Checked only where a row is expected, since indexing an empty list would be invalid. The
        // value is written as 0,5, so this also covers the decimal comma.
        if (c.accl) {
            EXPECT_EQ(accl(*s)[0].x, 0.5);
        }
    }
    // Times, first time at the epoch, duration in seconds.
    auto t = parse_txt2(header + "1970-01-01 00:00:00.000 1 1 1\n2023-07-01 12:00:00 1 1 1\n2023-07-01 12:00:10.000 1 1 1\n");
    ASSERT_TRUE(t.has_value());
    // Rows of five fields under a header of eighteen columns still give their acceleration, and a
    // time without a fraction is accepted.
    EXPECT_EQ(accl(*t).size(), 3u);
    // The row at the epoch has time 0 and does not count as the first time; the timestamp comes
    // from the second row, 2023-07-01 12:00:00. The duration runs from there to 12:00:10, not from
    // 1970.
    EXPECT_EQ(t->timestamp_ms, 1688212800.0);
    EXPECT_EQ(t->duration_ms, 10.0);
    auto bad = parse_txt2(header + "\xFF\n");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), IoError::invalid_data("stream did not contain valid UTF-8"));
}

}  // namespace
}  // namespace korvel::witmotion
