// The reader on the real logs (times, scales, metadata and series against the firmware decoder's
// reference rows), on CSV exports written here from those rows, and the grouping and import rules.

#include "korvel/blackbox/blackbox.hpp"
#include "korvel/blackbox/fields.hpp"
#include "korvel/filesystem/filesystem.hpp"
#include "korvel/util/memory_stream.hpp"
#include "log_builder.hpp"
#include "reference.hpp"

#include <vantorix/platform/log.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvel::blackbox {
namespace {

using namespace korvel::blackbox::testing;
using vantorix::log::CaptureSink;
using vantorix::log::Level;

// Runs the reader with the process-wide switch set as asked, restoring it after.
IoResult<std::vector<SampleInfo>> read(bool is_csv, std::vector<std::uint8_t> bytes, bool only_imu = false,
                                       const CancelFlag& cancel = nullptr) {
    // The earlier value is saved rather than assumed false, so a call leaves the switch as it
    // found it for the tests that follow.
    const bool before = imu_only();
    set_imu_only(only_imu);
    MemoryStream stream(std::move(bytes));
    auto r = parse(is_csv, stream, cancel);
    set_imu_only(before);
    return r;
}

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// The sample must have a tag map that holds this tag, because both pointers are dereferenced
// unchecked here and in the accessors below. The result refers into that map, so the sample has to
// outlive it.
const Vec_TimeVector3_f64& gyro(const SampleInfo& s) {
    return *tag_value_as<Vec_TimeVector3_f64>(*s.tag_map, TagGroup::Gyroscope, TagKey::Data);
}
const Vec_TimeVector3_f64& accel(const SampleInfo& s) {
    return *tag_value_as<Vec_TimeVector3_f64>(*s.tag_map, TagGroup::Accelerometer, TagKey::Data);
}
const Vec_TimeArray8_f64& motors(const SampleInfo& s) {
    return *tag_value_as<Vec_TimeArray8_f64>(*s.tag_map, TagGroup::custom("motor"), TagKey::custom("motor"));
}
double scale(const SampleInfo& s, TagGroup g) { return *tag_value_as<double>(*s.tag_map, g, TagKey::Scale); }
const Json& metadata(const SampleInfo& s) {
    return *tag_value_as<Json>(*s.tag_map, TagGroup::Default, TagKey::Metadata);
}

// The reference rows as the series the reader builds: t, gyro, accel, motor[0..3].
struct Series {
    // The defaulted comparison is exact and covers lengths too, so one NaN anywhere makes two
    // series unequal; a test that expects a NaN must deal with it before comparing.
    std::vector<double> t;
    std::vector<std::array<double, 3>> gyro, accel;
    std::vector<std::array<double, 4>> motor;
    friend bool operator==(const Series&, const Series&) = default;
};

// Indices follow `kReferenceFields`: r[0], the loop iteration, is not carried over, and r[1] is in
// microseconds and becomes seconds, so 55158008 gives 55.158008. Rows must hold all twelve
// columns.
Series series_of(const std::vector<std::vector<std::int64_t>>& rows) {
    Series s;
    for (const auto& r : rows) {
        s.t.push_back(static_cast<double>(r[1]) / 1e6);
        s.gyro.push_back({double(r[2]), double(r[3]), double(r[4])});
        s.accel.push_back({double(r[5]), double(r[6]), double(r[7])});
        s.motor.push_back({double(r[8]), double(r[9]), double(r[10]), double(r[11])});
    }
    return s;
}

// Times come from the gyro samples alone. Accelerometer and motor entries are appended at their
// own lengths, so a sample missing from one of them shows up as a length difference. Of the eight
// motor slots the first four are compared.
Series series_of(const SampleInfo& sample) {
    Series s;
    for (const auto& g : gyro(sample)) {
        s.t.push_back(g.t);
        s.gyro.push_back({g.x, g.y, g.z});
    }
    for (const auto& a : accel(sample)) s.accel.push_back({a.x, a.y, a.z});
    for (const auto& m : motors(sample)) s.motor.push_back({m.v[0], m.v[1], m.v[2], m.v[3]});
    return s;
}

TEST(BinaryReader, EachLogGivesItsTimesScalesAndMetadata) {
    const std::string path = data_path("bf429_gps_3logs.bbl");
    auto bytes = read_file(path);
    // The macro returns from the function it stands in, so it has to sit directly in the test
    // body, ahead of anything that needs the bytes.
    VX_REQUIRE_FILE(bytes, path);
    const auto reference = read_reference(path + ".decoded.csv");
    auto samples = read(false, bytes);
    ASSERT_TRUE(samples) << samples.error().message;
    ASSERT_EQ(samples->size(), reference.size());
    for (std::size_t i = 0; i < samples->size(); ++i) {
        const auto& s = (*samples)[i];
        const auto& rows = reference[i];
        EXPECT_EQ(s.sample_index, i);
        EXPECT_EQ(s.track_index, 0u);
        ASSERT_TRUE(s.tag_map);
        // Timestamp and duration are in milliseconds while the series is in seconds. Both are
        // taken from the first and last reference rows, so this also requires that the frames the
        // reference drops are not at either end of a log.
        EXPECT_DOUBLE_EQ(s.timestamp_ms, rows.front()[1] / 1e6 * 1000.0);
        EXPECT_DOUBLE_EQ(s.duration_ms, (rows.back()[1] / 1e6 - rows.front()[1] / 1e6) * 1000.0);
        EXPECT_EQ(scale(s, TagGroup::Gyroscope), 1.0);  // 0x3f800000
        EXPECT_EQ(scale(s, TagGroup::Accelerometer), 2048.0);
        EXPECT_EQ(*tag_value_as<std::string>(*s.tag_map, TagGroup::Accelerometer, TagKey::Unit), "g");
        const auto& meta = metadata(s);
        EXPECT_EQ(meta.at("gyro_scale"), "0x3f800000");
        EXPECT_EQ(meta.at("Firmware revision"), "Betaflight 4.2.9 (e097f4ab7) STM32F7X2");
        // Reading a header as a scale does not by itself remove it from the metadata: gyro_scale
        // stays as its raw text, while acc_1G and the field definitions are left out.
        EXPECT_FALSE(meta.contains("acc_1G"));
        EXPECT_FALSE(meta.contains("Field I name"));
        // The reference is our series less the frames it drops after flight-mode events.
        const auto got = series_of(s);
        const auto want = series_of(rows);
        EXPECT_GE(got.t.size(), want.t.size());
        // Checks that the reference is an ordered subsequence of the series in one pass: k moves
        // on every step, j only on a match. With got A B C D and want A C D, j goes 1, 1, 2, 3 and
        // ends at the reference size. A reference row that is absent or out of order holds j back
        // for good.
        std::size_t j = 0;
        for (std::size_t k = 0; k < got.t.size() && j < want.t.size(); ++k) {
            // All four parts must agree at the same k, so a frame with the right time but another
            // frame's motor values does not count as a match.
            if (got.t[k] == want.t[j] && got.gyro[k] == want.gyro[j] && got.accel[k] == want.accel[j] &&
                got.motor[k] == want.motor[j])
                ++j;
        }
        EXPECT_EQ(j, want.t.size()) << "log " << i << ": reference rows missing from the series";
    }
}

// With no frames dropped from the reference, the two series can be compared whole, which also
// catches extra frames that the subsequence check above would let through.
TEST(BinaryReader, SeriesEqualTheReferenceOnALogWithoutModeEvents) {
    const std::string path = data_path("LOG00037.BFL");
    auto bytes = read_file(path);
    VX_REQUIRE_FILE(bytes, path);
    auto samples = read(false, bytes);
    ASSERT_TRUE(samples);
    ASSERT_EQ(samples->size(), 1u);
    EXPECT_EQ(series_of((*samples)[0]), series_of(read_reference(path + ".decoded.csv").at(0)));
}

TEST(BinaryReader, TinyLogScalesAndEndOfLog) {
    const std::string path = data_path("bf400_tiny.bfl");
    auto bytes = read_file(path);
    VX_REQUIRE_FILE(bytes, path);
    auto samples = read(false, bytes);
    ASSERT_TRUE(samples);
    ASSERT_EQ(samples->size(), 1u);
    const auto& s = (*samples)[0];
    EXPECT_EQ(scale(s, TagGroup::Gyroscope), 1.0);
    EXPECT_EQ(scale(s, TagGroup::Accelerometer), 2048.0);
    // The same instant in two units: 55158.008 ms on the sample and 55.158008 s in the series.
    EXPECT_DOUBLE_EQ(s.timestamp_ms, 55158.008);
    EXPECT_EQ(gyro(s).front().t, 55.158008);
}

// A binary log of main fields iteration, time, gyroADC[0..2] and motor[0], all coded as values.
LogBuilder gyro_log() {
    LogBuilder b;
    // 0x3f000000 is the bit pattern of the float 0.5, and both scales differ from the 1.0 and 2048
    // of the recordings, so a test can tell that these headers were really used.
    b.start().header("acc_1G", "4096").header("gyro_scale", "0x3f000000");
    // Frames written for this definition must follow its order: iteration and time with uvb, three
    // gyro values with svb, motor with uvb.
    b.fields('I', "loopIteration,time,gyroADC[0],gyroADC[1],gyroADC[2],motor[0]", "0,0,1,1,1,0", "0,0,0,0,0,0",
             "1,1,0,0,0,1");
    // A P frame carries no iteration value. It starts with the time as a signed difference from
    // the previous frame, then the gyro and motor values in full.
    return b.fields('P', "", "", "6,1,0,0,0,0", "9,0,0,0,0,1");
}

TEST(BinaryReader, LogsEndAtBackwardFramesAndLogsWithoutFramesHaveNoTags) {
    auto b = gyro_log();
    b.marker('I').uvb(0).uvb(100).svb(1).svb(2).svb(3).uvb(5);
    b.marker('P').svb(100).svb(4).svb(5).svb(6).uvb(6);  // time 200
    b.marker('P').svb(-50).svb(7).svb(8).svb(9).uvb(7);  // time 150: the log ends here
    // Its large step would put the time past 200 again, so a reader that merely skipped the
    // backward frame would pick this one up and the series would have three entries.
    b.marker('P').svb(1000).svb(7).svb(8).svb(9).uvb(7);
    b.end_of_log();
    auto empty = gyro_log();
    empty.end_of_log();
    // Two logs back to back in one buffer, the second with headers and an end marker but no
    // frames. It must still yield a sample and take index 1.
    b.bytes.insert(b.bytes.end(), empty.bytes.begin(), empty.bytes.end());
    auto samples = read(false, b.bytes);
    ASSERT_TRUE(samples);
    ASSERT_EQ(samples->size(), 2u);
    const auto& first = (*samples)[0];
    // The kept frames are at 100 and 200 microseconds, so the start and the duration are both 0.1
    // ms.
    EXPECT_DOUBLE_EQ(first.timestamp_ms, 0.1);
    EXPECT_DOUBLE_EQ(first.duration_ms, 0.1);
    EXPECT_EQ(gyro(first), (Vec_TimeVector3_f64{{0.0001, 1, 2, 3}, {0.0002, 4, 5, 6}}));
    EXPECT_EQ(scale(first, TagGroup::Gyroscope), 0.5);
    EXPECT_EQ(scale(first, TagGroup::Accelerometer), 4096.0);
    const auto& second = (*samples)[1];
    EXPECT_EQ(second.sample_index, 1u);
    // Without a tag map the accessors above cannot be used on this sample, so just its plain
    // members are checked.
    EXPECT_FALSE(second.tag_map);
    EXPECT_EQ(second.timestamp_ms, 0.0);
    EXPECT_EQ(second.duration_ms, 0.0);
}

TEST(BinaryReader, ImuOnlyKeepsOtherTagsEmpty) {
    auto b = gyro_log();
    b.marker('I').uvb(0).uvb(100).svb(1).svb(2).svb(3).uvb(5).end_of_log();
    auto samples = read(false, b.bytes, true);
    ASSERT_TRUE(samples);
    const auto& s = (*samples)[0];
    EXPECT_EQ(gyro(s).size(), 1u);
    EXPECT_TRUE(motors(s).empty());
    // The tag itself must still be present with its type. What the switch removes is the entries,
    // so a lookup succeeds and gives an empty vector.
    const auto* iterations = tag_value_as<Vec_TimeScalar_i64>(*s.tag_map, TagGroup::custom("loopIteration"),
                                                              TagKey::custom("loopIteration"));
    ASSERT_TRUE(iterations);
    EXPECT_TRUE(iterations->empty());
}

// ---------------------------------------------------------------------------------------------
// CSV exports

// How a CSV export is written from reference rows.
struct CsvLayout {
    // Used as the suffix of the generated test name, so it is limited to letters, digits and
    // underscores.
    const char* name;
    bool quoted_headers;       // "name","value" header pairs and a quoted column-header row
    bool pairs_after_data;     // acc_1G and gyro_scale below the data rows
    bool second_header_row;    // a first column-header row with junk data, replaced by the real one
    bool nan_in_motor;         // an unreadable motor value in the first row
};

std::string csv_export(const std::vector<std::vector<std::int64_t>>& rows, const CsvLayout& layout) {
    const auto q = [&](std::string_view s) {
        std::string out(s);
        if (layout.quoted_headers) {
            // 0x22 is the double quote character, put on both ends of the text.
            out.insert(out.begin(), 0x22);
            out.push_back(0x22);
        }
        return out;
    };
    std::string out;
    out += q("Product") + "," + q("Blackbox flight data recorder by Nicholas Sherlock") + "\n";
    out += q("Firmware revision") + "," + q("Betaflight 4.2.0 (8f2d21460) STM32F745") + "\n";
    if (!layout.pairs_after_data) out += q("acc_1G") + "," + q("2048") + "\n" + q("gyro_scale") + ",0x3f800000\n";
    out += "a text line without commas\n";
    std::string header_row;
    for (std::size_t i = 0; i < kReferenceFields.size(); ++i) {
        if (i) header_row += ",";
        header_row += q(kReferenceFields[i]);
    }
    // One column beyond the reference fields, so a full row has 13 fields. The junk row below has
    // 13 as well, so its field count gives no reason to drop it; its values must go because a
    // second column-header row follows.
    header_row += ",";
    header_row += q("vbatLatest (V)");
    header_row += "\n";
    if (layout.second_header_row) out += header_row + "0,1,9,9,9,9,9,9,9,9,9,9,3.7\n";
    out += header_row;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t i = 0; i < rows[r].size(); ++i) {
            // Fields are padded with a space and data rows end in CRLF, while header rows end in a
            // bare newline, so the reader has to cope with both in one file.
            out += (i ? ", " : "");
            // Index 8 is motor[0], so the unreadable text lands in the first motor value of the
            // first row and leaves the time and gyro intact.
            if (layout.nan_in_motor && r == 0 && i == 8) out += "n/a";
            else out += std::to_string(rows[r][i]);
        }
        out += ",16.4\r\n";
    }
    if (layout.pairs_after_data) out += q("acc_1G") + "," + q("2048") + "\n" + q("gyro_scale") + ",0x3f800000\n";
    return out;
}

class CsvExport : public ::testing::TestWithParam<CsvLayout> {};

TEST_P(CsvExport, GivesTheBinaryLogsSeries) {
    const std::string path = data_path("LOG00037.BFL");
    auto bytes = read_file(path);
    VX_REQUIRE_FILE(bytes, path);
    const auto rows = read_reference(path + ".decoded.csv").at(0);
    auto binary = read(false, bytes);
    ASSERT_TRUE(binary);
    auto csv = read(true, bytes_of(csv_export(rows, GetParam())));
    ASSERT_TRUE(csv) << csv.error().message;
    ASSERT_EQ(csv->size(), 1u);
    const auto& s = (*csv)[0];
    EXPECT_EQ(s.sample_index, 0u);
    // A CSV sample reports zero for its start and duration even though its series, compared below,
    // carries the real times.
    EXPECT_EQ(s.timestamp_ms, 0.0);
    EXPECT_EQ(s.duration_ms, 0.0);
    auto want = series_of((*binary)[0]);
    auto got = series_of(s);
    // NaN is unequal to itself, so it is checked first and then overwritten with the expected
    // value; the comparison below still covers every other value.
    if (GetParam().nan_in_motor) {
        EXPECT_TRUE(std::isnan(got.motor[0][0]));
        got.motor[0][0] = want.motor[0][0];
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(scale(s, TagGroup::Accelerometer), 2048.0);
    // The CSV export's gyro_scale is read as a number: hex text is not one.
    EXPECT_EQ(scale(s, TagGroup::Gyroscope), 1.0);
    const auto& meta = metadata(s);
    // Comparing the whole object shows that neither scale header is kept, wherever it stood in the
    // file, and that the line without commas adds nothing. The binary reader differs here, as it
    // keeps gyro_scale.
    EXPECT_EQ(meta, Json::parse(R"({"Firmware revision":"Betaflight 4.2.0 (8f2d21460) STM32F745",)"
                                R"("Product":"Blackbox flight data recorder by Nicholas Sherlock"})"));
    const auto* vbat = tag_value_as<Vec_TimeScalar_i64>(*s.tag_map, TagGroup::custom("vbatLatest (V)"),
                                                        TagKey::custom("vbatLatest (V)"));
    ASSERT_TRUE(vbat);
    EXPECT_EQ(vbat->size(), rows.size());
    // The column is stored as integers, so 16.4 is cut to 16.
    EXPECT_EQ(vbat->front().v, 16);
}

INSTANTIATE_TEST_SUITE_P(Layouts, CsvExport,
                         ::testing::Values(CsvLayout{"plain", false, false, false, false},
                                           CsvLayout{"quoted", true, false, false, false},
                                           CsvLayout{"pairs_after_data", true, true, false, false},
                                           CsvLayout{"second_header_row", false, false, true, false},
                                           CsvLayout{"nan_field", false, true, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CsvReader, RowsItCannotPlaceAndBadScales) {
    // The sink has to exist before the read so that the warnings raised during it are captured.
    CaptureSink sink;
    auto r = read(true, bytes_of("acc_1G,lots\n"
                                 "loopIteration,time,gyroADC[0],gyroADC[1],gyroADC[2]\n"
                                 "1\n"                      // one field: passed over
                                 "2,12.5,1,2,3\n"            // time not a whole number: passed over
                                 "3,+1000000,4,5,6\n"
                                 "4,2000000,7,,9\n"         // an empty gyro field is NaN
                                 "5,3000000,1,2,3,4\n"      // a field too many: passed over, said
                                 "6,4000000,1"));            // cut: passed over, said
    ASSERT_TRUE(r) << r.error().message;
    const auto& g = gyro((*r)[0]);
    ASSERT_EQ(g.size(), 2u);
    // The leading plus sign is accepted and 1000000 microseconds become 1.0 s. This is the first
    // entry, so the two rows before it left nothing behind.
    EXPECT_EQ(g[0], (TimeVector3<double>{1.0, 4, 5, 6}));
    EXPECT_EQ(g[1].t, 2.0);
    EXPECT_TRUE(std::isnan(g[1].y));
    // A scale that cannot be read falls back to 1.0 and is reported, without failing the read.
    EXPECT_EQ(scale((*r)[0], TagGroup::Accelerometer), 1.0);
    EXPECT_TRUE(sink.contains("acc_1G is not a number: lots"));
    EXPECT_TRUE(sink.contains("Skipping the CSV row at line 7: 6 fields where the field-name row has 5"));
    EXPECT_TRUE(sink.contains("Skipping the CSV row at line 8: 3 fields where the field-name row has 5"));
}

TEST(CsvReader, Failures) {
    struct Case {
        const char* name;
        std::string text;
        IoErrorKind kind;
    };
    // A row of two fields cannot be told from a name and value pair, so the first two texts never
    // reach a column row. The third has three columns, so its failure comes from the bad bytes in
    // the data row.
    const std::vector<Case> cases{
        {"only header pairs", "acc_1G,2048\ngyro_scale,1\n", IoErrorKind::InvalidInput},
        {"two-field column row is a pair", "loopIteration,time\n1,2\n", IoErrorKind::InvalidInput},
        {"not UTF-8", "loopIteration,time,x\n1,2,\xff\xfe\n", IoErrorKind::Other},
    };
    for (const auto& c : cases) {
        auto r = read(true, bytes_of(c.text));
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().kind, c.kind) << c.name;
    }
}

// Stops the read after the column-header row: a stream that sets the flag once it is read past.
class CancellingStream final : public Stream {
public:
    CancellingStream(std::string text, std::size_t cancel_after, CancelFlag flag)
        : inner_(bytes_of(text)), cancel_after_(cancel_after), flag_(std::move(flag)) {}
    // Hands out at most one byte per call, so the flag goes up at an exact place in the text
    // however large a buffer the reader offers. The byte that reaches the limit is still
    // delivered, and a failed read is passed on uncounted.
    IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
        auto n = inner_.read(out.first(std::min<std::size_t>(out.size(), 1)));
        if (n && (read_ += *n) >= cancel_after_) flag_->store(true);
        return n;
    }
    // Seeking leaves `read_` alone, so the limit counts bytes delivered, not the position in the
    // text; bytes read twice count twice.
    IoResult<std::uint64_t> seek(std::int64_t o, SeekFrom f) override { return inner_.seek(o, f); }

private:
    MemoryStream inner_;
    std::size_t cancel_after_, read_ = 0;
    CancelFlag flag_;
};

TEST(CsvReader, CancelReturnsWhatWasRead) {
    const std::string text = "loopIteration,time,gyroADC[0]\n1,1000000,5\n2,2000000,6\n3,3000000,7\n";
    // Five bytes end inside the column row, so there is nothing to return and the read fails. The
    // second limit is 42 + 1 = 43 bytes, the first character of the second data row, so exactly
    // one row is complete and is returned as a success.
    for (const auto& [after, rows, ok] : std::vector<std::tuple<std::size_t, std::size_t, bool>>{
             {5, 0, false}, {text.find("2,2000000") + 1, 1, true}}) {
        auto flag = std::make_shared<std::atomic<bool>>(false);
        CancellingStream stream(text, after, flag);
        // Calls parse directly because the read helper builds its own stream from bytes.
        auto r = parse(true, stream, flag);
        ASSERT_EQ(r.has_value(), ok) << after;
        if (ok) {
            EXPECT_EQ(gyro((*r)[0]).size(), rows);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Grouping and import

struct GroupingCase {
    const char* name;
    std::vector<std::string> fields;
    // Per column: the position of its accumulator among the descriptions (-1: feeds nothing) and
    // its element.
    std::vector<std::pair<int, int>> columns;
};

class Grouping : public ::testing::TestWithParam<GroupingCase> {};

TEST_P(Grouping, ColumnsJoinTheirOwnBase) {
    const auto& c = GetParam();
    auto f = group_blackbox_fields(std::span<const std::string>(c.fields));
    ASSERT_EQ(f.columns.size(), c.columns.size());
    for (std::size_t i = 0; i < c.columns.size(); ++i) {
        const auto& col = f.columns[i];
        // Accumulators are matched by identity against the descriptions. A column whose
        // accumulator is not among them keeps -1, which is how the cases mark a column that feeds
        // nothing.
        int at = -1;
        for (std::size_t d = 0; d < f.descriptions.size(); ++d)
            if (f.descriptions[d] == col.accumulator) at = static_cast<int>(d);
        EXPECT_EQ(at, c.columns[i].first) << c.name << " column " << i;
        EXPECT_EQ(col.element, c.columns[i].second) << c.name << " column " << i;
    }
}

// The cases fix these rules: a column joins the accumulator of its own base even when others stand
// between; an index past the base's width feeds nothing, as with motor[12]; a base first seen at
// index 1, as foo[1], feeds nothing; a name without a readable index stands alone at element 0;
// and gaps are allowed, so rcCommand[3] may follow rcCommand[0]. Columns that feed nothing still
// report element 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Grouping,
    ::testing::Values(
        GroupingCase{"usual",
                     {"loopIteration", "time", "gyroADC[0]", "gyroADC[1]", "gyroADC[2]", "accSmooth[0]", "accSmooth[1]",
                      "accSmooth[2]", "motor[0]", "motor[1]", "motor[2]", "motor[3]"},
                     {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {3, 0}, {3, 1}, {3, 2}, {4, 0}, {4, 1}, {4, 2}, {4, 3}}},
        GroupingCase{"foreign component", {"gyroADC[0]", "gyroADC[1]", "foo[1]", "gyroADC[2]"}, {{0, 0}, {0, 1}, {-1, 0}, {0, 2}}},
        GroupingCase{"beyond width", {"motor[0]", "motor[12]", "GPS_coord[0]", "GPS_coord[2]", "axisP[0]", "axisP[3]"},
                     {{0, 0}, {-1, 0}, {1, 0}, {-1, 0}, {2, 0}, {-1, 0}}},
        GroupingCase{"no digit", {"weird[", "odd[x]", "rcCommand[0]", "rcCommand[3]"}, {{0, 0}, {1, 0}, {2, 0}, {2, 3}}},
        GroupingCase{"interleaved", {"a[0]", "b[0]", "a[1]", "b[1]"}, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}}),
    [](const auto& info) {
        std::string n = info.param.name;
        // Test names may not contain spaces, so the readable case names are adapted here.
        for (char& ch : n) if (ch == ' ') ch = '_';
        return n;
    });

TEST(Grouping, TagsAndValueTypes) {
    const std::vector<std::string> names{"gyroADC[0]", "accSmooth[0]", "motor[0]", "debug[0]", "setpoint[0]",
                                         "rcCommands[0]", "GPS_home[0]", "motors[0]", "time"};
    auto f = group_blackbox_fields(std::span<const std::string>(names));
    // Every name is either an element 0 or a plain field, so each opens its own description and
    // d[i] belongs to names[i].
    ASSERT_EQ(f.descriptions.size(), names.size());
    const auto& d = f.descriptions;
    EXPECT_EQ(d[0]->description.group, TagGroup::Gyroscope);
    EXPECT_EQ(d[1]->description.group, TagGroup::Accelerometer);
    EXPECT_EQ(d[2]->description.id, TagKey::custom("motor"));
    EXPECT_TRUE(d[2]->description.value.holds<Vec_TimeArray8_f64>());
    EXPECT_TRUE(d[3]->description.value.holds<Vec_TimeArray8_f64>());
    EXPECT_TRUE(d[4]->description.value.holds<Vec_TimeArray4_f64>());
    EXPECT_TRUE(d[5]->description.value.holds<Vec_TimeArray4_f64>());
    EXPECT_TRUE(d[6]->description.value.holds<Vec_TimeArray2_f64>());
    // One letter more than motor and the column gets the three-element type instead of the
    // eight-element one.
    EXPECT_TRUE(d[7]->description.value.holds<Vec_TimeVector3_f64>());
    EXPECT_TRUE(d[8]->description.value.holds<Vec_TimeScalar_i64>());
    EXPECT_EQ(d[8]->description.description, "time");
}

TEST(Import, LimitsRejectedSamplesAndWarningCounts) {
    const std::vector<std::string> names{"gyroADC[0]", "gyroADC[1]", "gyroADC[2]", "accSmooth[0]", "n"};
    auto f = group_blackbox_fields(std::span<const std::string>(names));
    BlackboxWarnings w;
    CaptureSink sink;
    // Feeds the columns in order, as a reader would for one row. Element 0 has to come first
    // because it opens the entry that the later elements of the same vector fill in.
    const auto row = [&](double t, std::array<double, 5> v) {
        for (std::size_t i = 0; i < 5; ++i)
            import_blackbox_samples(*f.columns[i].accumulator, t, v[i], f.columns[i].element, false, w);
    };
    // 3600 and 100000 are exactly at the limits and are accepted; the next row goes 0.5 beyond
    // each. The integer column cuts toward zero, so 1.9 gives 1 and -1.9 gives -1.
    row(1, {3600, 2, 3, 100000, 1.9});
    row(2, {-3600.5, 7, 8, 100000.5, -1.9});  // element 0 rejected: y and z must not land in t=1
    // The entry is already open when z is rejected, so it stays with z at 0. NaN is not treated as
    // over the limit: the accelerometer keeps it, and the integer column stores 0.
    row(3, {4, 5, -4000, std::nan(""), std::nan("")});
    const auto& g = *f.descriptions[0]->description.value.get_as<Vec_TimeVector3_f64>();
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0], (TimeVector3<double>{1, 3600, 2, 3}));
    EXPECT_EQ(g[1], (TimeVector3<double>{3, 4, 5, 0}));
    const auto& a = *f.descriptions[1]->description.value.get_as<Vec_TimeVector3_f64>();
    ASSERT_EQ(a.size(), 2u);
    EXPECT_TRUE(std::isnan(a[1].x));
    const auto& n = *f.descriptions[2]->description.value.get_as<Vec_TimeScalar_i64>();
    EXPECT_EQ(n, (Vec_TimeScalar_i64{{1, 1}, {2, -1}, {3, 0}}));
    EXPECT_TRUE(sink.contains("Rejecting gyro -3600.5"));
    EXPECT_TRUE(sink.contains("Rejecting gyro -4000"));
    EXPECT_TRUE(sink.contains("Rejecting accl 100000.5"));

    // Clearing the sink drops the captured messages but not the counts in `w`, which still hold
    // two gyro rejections.
    sink.clear();
    // That makes 27 gyro rejections: 2 before the clear, 18 more up to the limit of 20, and 7 held
    // back until flush() reports them in one message. The single accelerometer rejection is
    // counted apart, or fewer than 18 would appear here.
    for (int i = 0; i < 25; ++i) row(10 + i, {5000, 0, 0, 0, 0});
    w.flush();
    EXPECT_EQ(sink.filter(Level::Warn, "korvel::blackbox").size(), 18u + 1u);  // 20 in all, then the count
    EXPECT_TRUE(sink.contains("Rejecting gyro … and 7 more like it"));
}

}  // namespace
}  // namespace korvel::blackbox
