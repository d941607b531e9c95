// The ArduPilot reader: detection windows, the binary form's series on the real logs and on built
// logs, and the text form's rows.

#include "korvel/ardupilot/ardupilot.hpp"
#include "korvel/util/memory_stream.hpp"
#include "log_writer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace korvel::ardupilot {
namespace {

using korvel::ardupilot::testing::DataFlashWriter;

// The braces pick the iterator-pair constructor, since string_view iterators do not convert to
// bytes; no terminating zero is added.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// The stream dies when this returns, so the samples handed back must not depend on it.
IoResult<std::vector<SampleInfo>> read(const std::string& form, const std::vector<std::uint8_t>& bytes) {
    MemoryStream stream(bytes);
    return parse(form, stream, bytes.size(), nullptr, nullptr);
}

// Neither dereference is checked: the sample must carry a tag map, and the group a Data tag of
// exactly this type, even if its vector is empty. The reference lasts no longer than that map.
const Vec_TimeVector3_f64& series(const SampleInfo& s, TagGroup g) {
    return *tag_value_as<Vec_TimeVector3_f64>(*s.tag_map, g, TagKey::Data);
}

TEST(Detect, Windows) {
    // Sync bytes A3 95, then message type 128 (FMT), then 128 again as the type being defined: the
    // FMT message that describes FMT itself.
    std::vector<std::uint8_t> fmt_head{0xA3, 0x95, 0x80, 0x80};
    // Zero-fills up to `size`; the max keeps resize from cutting a longer text. The first case is
    // 4 + 37 bytes, so 259 zeros follow.
    const auto padded = [](std::vector<std::uint8_t> b, std::string_view text, std::size_t size) {
        b.insert(b.end(), text.begin(), text.end());
        b.resize(std::max(size, b.size()), 0);
        return b;
    };
    // The last comma matters: a case below drops only that one and expects no form.
    const std::string markers = "FMT, PARM, VSTB,";
    struct Case {
        const char* name;
        std::vector<std::uint8_t> window;
        std::optional<std::string> form;
    };
    // The binary test comes first and wins even when the text markers are present. A window that
    // fails it, for want of BBnNZ or of length, still gets the text test, hence ".log" for some
    // binary starts.
    const std::vector<Case> cases{
        {"binary", padded(fmt_head, "BBnNZ Type,Length,Name,Format,Columns", 300), ".bin"},
        {"binary with text markers too", padded(fmt_head, "BBnNZ Type,Length,Name,Format,Columns " + markers, 300), ".bin"},
        {"binary start without BBnNZ", padded(fmt_head, markers, 300), ".log"},
        {"short binary window takes the text test", padded(fmt_head, "BBnNZ Type,Length,Name,Format,Columns", 100), std::nullopt},
        {"short binary window with markers", padded(fmt_head, "BBnNZ " + markers, 100), ".log"},
        {"four bytes", fmt_head, std::nullopt},
        {"text", bytes_of("FMT, 1\nPARM, 2\nVSTB, 3\n"), ".log"},
        {"no VSTB comma", bytes_of("FMT, PARM, VSTB"), std::nullopt},
        {"small letters", bytes_of("fmt, parm, vstb,"), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(detect(c.window), c.form) << c.name;
}

TEST(Reader, OtherFormTextsFail) {
    // Forms are matched to the letter: a missing dot, capitals or a trailing space are enough for
    // InvalidData.
    for (const char* form : {"bin", ".BIN", ".log ", ""}) {
        auto r = read(form, {});
        ASSERT_FALSE(r) << form;
        EXPECT_EQ(r.error().kind, IoErrorKind::InvalidData);
    }
}

struct RealLog {
    const char* file;
    std::size_t imu_samples;
};
class RealLogs : public ::testing::TestWithParam<RealLog> {};

TEST_P(RealLogs, ImuSamplesAtTheirTimes) {
    const std::string path = std::string(VANTORIX_TEST_DATA_DIR) + "/ardupilot/" + GetParam().file;
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    // A file that cannot be opened also reads as no bytes. CI fails here so that absent data
    // cannot pass as a skip.
    if (bytes.empty()) {
        if (std::getenv("CI")) FAIL() << "missing " << path;
        GTEST_SKIP();
    }
    // The min is needed because taking more than the span holds is undefined for files under 4096
    // bytes.
    ASSERT_EQ(detect(std::span(bytes).first(std::min<std::size_t>(bytes.size(), 4096))), ".bin");
    auto r = read(".bin", bytes);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 1u);
    const auto& gyro = series((*r)[0], TagGroup::Gyroscope);
    const auto& accel = series((*r)[0], TagGroup::Accelerometer);
    EXPECT_EQ(gyro.size(), GetParam().imu_samples);
    EXPECT_EQ(accel.size(), GetParam().imu_samples);
    for (std::size_t i = 1; i < gyro.size(); ++i) ASSERT_GT(gyro[i].t, gyro[i - 1].t);
    EXPECT_EQ(*tag_value_as<std::string>(*(*r)[0].tag_map, TagGroup::Accelerometer, TagKey::Unit), "m/s\u00b2");
    EXPECT_EQ(*tag_value_as<std::string>(*(*r)[0].tag_map, TagGroup::Gyroscope, TagKey::Orientation), "zyx");
}

// The sample count serves as the test name, since gtest names allow no dots as in the file names;
// two logs with equal counts would clash.
INSTANTIATE_TEST_SUITE_P(Logs, RealLogs, ::testing::Values(RealLog{"test.BIN", 45}, RealLog{"copter_imu.bin", 1258}),
                         [](const auto& info) { return std::to_string(info.param.imu_samples); });

// A plain TEST registers under "RealLogs", apart from the parameterized "Logs/RealLogs", so the
// two kinds do not mix in one suite.
TEST(RealLogs, FirstImuSampleOfTestBin) {
    const std::string path = std::string(VANTORIX_TEST_DATA_DIR) + "/ardupilot/test.BIN";
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    if (bytes.empty()) GTEST_SKIP();
    auto r = read(".bin", bytes);
    ASSERT_TRUE(r);
    // pymavlink: IMU {TimeUS : 81727399, GyrX : ...}: the first IMU line of its dump.
    std::ifstream dump(path + ".py3.dumped");
    std::string line;
    while (std::getline(dump, line) && line.find(": IMU {") == std::string::npos) {}
    // 9 is the length of "TimeUS : ", and stod stops at the comma: 81727399 becomes 81.727399 s.
    const auto at = line.find("TimeUS : ") + 9;
    const double t = std::stod(line.substr(at)) / 1e6;
    // Parsed as float and then widened, so the exact comparison below does not hang on digits
    // beyond float precision.
    const auto gx = std::stof(line.substr(line.find("GyrX : ") + 7));
    const auto& gyro = series((*r)[0], TagGroup::Gyroscope);
    ASSERT_FALSE(gyro.empty());
    EXPECT_EQ(gyro[0].t, t);
    EXPECT_EQ(gyro[0].x, static_cast<double>(gx));
}

// A binary log with the named messages: time column, gyro and accel columns as given.
TEST(BinaryForm, SeriesChoiceTimesAndQuaternions) {
    DataFlashWriter w;
    w.fmt(20, 3 + 8 + 8 + 12, "GYR", "QQfff", "TimeUS,SampleUS,GyrX,GyrY,GyrZ");
    w.fmt(21, 3 + 8 + 12 + 8, "IMU", "Qfffff", "TimeUS,GyrX,GyrY,GyrZ,AccX,AccY");  // no AccZ
    w.fmt(22, 3 + 8 + 12, "ACC", "Qfff", "TimeUS,AccX,AccY,AccZ");
    w.fmt(23, 3 + 8 + 16, "VSTB", "Qffff", "TimeUS,Q1,Q2,Q3,Q4");  // quaternions, no gyro columns
    w.fmt(24, 3 + 4 + 12, "GYR", "Ifff", "SampleUS,GyrX,GyrY,GyrZ");  // redefined: a U32 time
    // The explicit type makes each time 8 bytes wide; a bare integer literal would be written as a
    // 4-byte int and shift the columns after it.
    w.header(20).le<std::uint64_t>(2000000).le<std::uint64_t>(1000000).le(1.f).le(2.f).le(3.f);
    w.header(21).le<std::uint64_t>(3000000).le(4.f).le(5.f).le(6.f).le(7.f).le(8.f);
    w.header(22).le<std::uint64_t>(4000000).le(9.f).le(10.f).le(11.f);
    w.header(23).le<std::uint64_t>(10000).le(1.f).le(0.f).le(0.f).le(0.f);
    w.header(23).le<std::uint64_t>(12500).le(0.f).le(1.f).le(0.f).le(0.f);
    // Earlier than the first quaternion on purpose: times are offsets from that one in
    // milliseconds, so (9000 - 10000) / 1000 = -1.0, which an unsigned subtraction would turn into
    // a huge number.
    w.header(23).le<std::uint64_t>(9000).le(1.f).le(0.f).le(0.f).le(0.f);
    w.header(24).le<std::uint32_t>(5).le(1.f).le(1.f).le(1.f);
    auto r = read(".bin", w.bytes);
    ASSERT_TRUE(r);
    const auto& map = *(*r)[0].tag_map;
    // IMU gyro data wins over GYR; the accelerometer comes from ACC since IMU lacks AccZ.
    EXPECT_EQ(series((*r)[0], TagGroup::Gyroscope), (Vec_TimeVector3_f64{{3.0, 4, 5, 6}}));
    EXPECT_EQ(series((*r)[0], TagGroup::Accelerometer), (Vec_TimeVector3_f64{{4.0, 9, 10, 11}}));
    const auto& q = *tag_value_as<Vec_TimeQuaternion_f64>(map, TagGroup::Quaternion, TagKey::Data);
    ASSERT_EQ(q.size(), 3u);
    // The identity comes out as the fixed rotation r itself. The next value shows the order: read
    // as w, x, y, z, i times r gives {0.5, 0.5, -0.5, -0.5}, while r times i would give four 0.5s.
    EXPECT_EQ(q[0], (TimeQuaternion<double>{0.0, {0.5, -0.5, -0.5, 0.5}}));
    EXPECT_EQ(q[1], (TimeQuaternion<double>{2.5, {0.5, 0.5, -0.5, -0.5}}));
    EXPECT_EQ(q[2].t, -1.0);
}

TEST(BinaryForm, SampleTimeBeforeLogTime) {
    DataFlashWriter w;
    w.fmt(20, 3 + 8 + 8 + 12, "GYR", "QQfff", "TimeUS,SampleUS,GyrX,GyrY,GyrZ");
    w.header(20).le<std::uint64_t>(2000000).le<std::uint64_t>(1000000).le(1.f).le(2.f).le(3.f);
    auto r = read(".bin", w.bytes);
    ASSERT_TRUE(r);
    // SampleUS (1000000) is taken over TimeUS (2000000), giving 1.0 s.
    EXPECT_EQ(series((*r)[0], TagGroup::Gyroscope), (Vec_TimeVector3_f64{{1.0, 1, 2, 3}}));
    // With no accelerometer message the Data tag is still there, holding an empty series.
    EXPECT_TRUE(series((*r)[0], TagGroup::Accelerometer).empty());
}

TEST(TextForm, RowsByType) {
    // Values start at a different field per type, counting the name as 0: VSTB gyro at 2 and accel
    // at 5, IMU at 3 and 6, GYR and ACC at 4. The lower-case row is ignored.
    const std::string text =
        "FMT, 1, 2\n"
        "VSTB, 1500000, 0.1, 0.2, 0.3, 1, 2, 9.8\n"
        "VSTB, 1, 2, 3, 4, 5, 6\n"             // 7 fields: too short
        "IMU, 2000000, x, 1, 2, 3, 4, 5, 6\n"  // instance field not read
        "GYR, 3000000, 0, 99, 7, 8, 9\n"
        "ACC, 4000000, 0, 99, 10, 11, 12\n"
        "imu, 5, 0, 1, 2, 3, 4, 5, 6\n";
    auto r = read(".log", bytes_of(text));
    ASSERT_TRUE(r);
    // Unlike the binary form, which settles on one message type per series, rows of all matching
    // types are joined in file order.
    EXPECT_EQ(series((*r)[0], TagGroup::Gyroscope),
              (Vec_TimeVector3_f64{{1.5, 0.1, 0.2, 0.3}, {2.0, 1, 2, 3}, {3.0, 7, 8, 9}}));
    EXPECT_EQ(series((*r)[0], TagGroup::Accelerometer),
              (Vec_TimeVector3_f64{{1.5, 1, 2, 9.8}, {2.0, 4, 5, 6}, {4.0, 10, 11, 12}}));
    // VSTB rows hold gyro and accel values here, so the quaternion tag is absent altogether, not
    // empty.
    EXPECT_FALSE(tag_value_as<Vec_TimeQuaternion_f64>(*(*r)[0].tag_map, TagGroup::Quaternion, TagKey::Data));

    // A bad number in a field that is read fails the whole log, whereas the "x" in the unread
    // instance field above did no harm.
    auto bad = read(".log", bytes_of("IMU, 2000000, 0, 1, 2, abc, 4, 5, 6\n"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, IoErrorKind::InvalidData);
}

}  // namespace
}  // namespace korvel::ardupilot
