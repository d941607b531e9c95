/*
 * Checks reading of DJI flight logs exported as CSV. Text goes through read_log into parse, which
 * gives one sample for the whole log, and series fetches one sensor's list from that sample's
 * tags. Small hand-written logs cover missing and malformed fields. A large generated log is read
 * both by parse and by a Python script, and the two results must be equal to the last bit. The
 * last test checks that another kind of CSV isn't detected as a log.
 */
#include "korvel/dji/dji.hpp"

#include "../util/run_command.hpp"
#include "korvel/util/memory_stream.hpp"
#include "vantorix/testing/oracle.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

namespace korvel::dji {
namespace {

// Also checks after each read that the state still names the flight log model and holds no frame
// readout time.
IoResult<std::vector<SampleInfo>> read_log(const std::string& text) {
    MemoryStream stream(std::vector<std::uint8_t>(text.begin(), text.end()));
    DjiState state{std::nullopt, std::string(kFlightLogModel)};
    auto r = parse(state, stream, text.size(), {}, {});
    EXPECT_EQ(state.model, "CSV flight log");
    EXPECT_FALSE(state.frame_readout_time);
    return r;
}

// Nothing is checked on the way, so the group must exist and have a Data tag of exactly type T.
// The reference points into the sample, so the read result must stay alive while it is used.
template <typename T>
const T& series(const SampleInfo& s, TagGroup group) {
    return *s.tag_map->find(group)->second.find(TagKey::Data)->second.value.get_as<T>();
}

// There are no magnetometer columns here, so logs with this header leave that series empty.
const std::string kHeader =
    "Clock:Tick,Clock:offsetTime,IMU_ATTI(0):accelX,IMU_ATTI(0):accelY,IMU_ATTI(0):accelZ,IMU_ATTI(0):gyroX,"
    "IMU_ATTI(0):gyroY,IMU_ATTI(0):gyroZ,IMU_ATTI(0):quatW:D,IMU_ATTI(0):quatX:D,IMU_ATTI(0):quatY:D,IMU_ATTI(0):quatZ:D\n";

TEST(DjiFlightLog, RowsTimesAndAttitudes) {
    const std::string text = "sep=,\n" + kHeader +
                             "1,0,1,2,3,4,5,6,1,0,0,0\n"
                             "2, 0.5 ,1,2,,4,5,6,1,0,0,0\n"  // no accelerometer Z: no accelerometer entry
                             "3\n"                            // no time column: nothing
                             "4,1.5,1,2,3,4,5\n"              // short: gyroscope Z missing
                             "5,x,7,8,9,1,1,1,0,1,0,0\n";     // a time that is no number counts as 0
    auto r = read_log(text);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 1u);
    const SampleInfo& s = r->front();
    // The first row's time of 0 doesn't settle the start; the second row's 0.5 does.
    EXPECT_EQ(s.timestamp_ms, 0.5);
    EXPECT_EQ(s.duration_ms, -0.5);  // last_t is the "x" row's 0
    const auto& acc = series<Vec_TimeVector3_f64>(s, TagGroup::Accelerometer);
    // Rows 1, 4 and 5 have all three accelerometer values. A row is judged sensor by sensor, so
    // row 2 still adds to the gyroscope and row 4 to the accelerometer.
    ASSERT_EQ(acc.size(), 3u);
    EXPECT_EQ(acc[1], (TimeVector3<double>{1.5, 1, 2, 3}));
    EXPECT_EQ(acc[2], (TimeVector3<double>{0, 7, 8, 9}));
    EXPECT_EQ(series<Vec_TimeVector3_f64>(s, TagGroup::Gyroscope).size(), 3u);
    EXPECT_TRUE(series<Vec_TimeVector3_f64>(s, TagGroup::Magnetometer).empty());
    const auto& q = series<Vec_TimeQuaternion_f64>(s, TagGroup::Quaternion);
    ASSERT_EQ(q.size(), 3u);
    // The row holds 1,0,0,0, the identity, so what comes out is the fixed rotation that the reader
    // applies to attitudes.
    EXPECT_EQ(q[0].v, (Quaternion<double>{0.5, -0.5, -0.5, 0.5}));
    // Quaternion times are multiplied by 1000, so 0.5 becomes 500, while the vector series above
    // keep 1.5 as it was read.
    EXPECT_EQ(q[1].t, 500.0);
    // Nine tags, in their order.
    std::vector<std::string> keys;
    for (const auto& [group, tags] : *s.tag_map)
        for (const auto& [key, tag] : tags) keys.push_back(tag.description);
    EXPECT_EQ(keys.size(), 9u);
    // The unit is present even though the magnetometer series is empty.
    EXPECT_EQ(s.tag_map->find(TagGroup::Magnetometer)->second.find(TagKey::Unit)->second.value.formatted_value(), "μT");
}

TEST(DjiFlightLog, TextWithoutHeaderGivesEmptySeries) {
    // No known column and bytes that aren't UTF-8 still make a successful read with one sample,
    // not an error.
    auto r = read_log("a,b\nc,d,e\n\xff\xfe,1\n");
    ASSERT_TRUE(r);
    const SampleInfo& s = r->front();
    EXPECT_EQ(s.timestamp_ms, 0.0);
    EXPECT_EQ(s.duration_ms, 0.0);
    EXPECT_TRUE(series<Vec_TimeVector3_f64>(s, TagGroup::Gyroscope).empty());
    EXPECT_TRUE(series<Vec_TimeQuaternion_f64>(s, TagGroup::Quaternion).empty());
}

// A generated export: 300 columns (the IMU ones scattered among them), a repeated gyroscope
// column, short rows, quoted fields, stray bytes, blanks around fields.
std::string generated_export() {
    // The fixed seed makes the text repeatable from run to run.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> value(-500.0, 500.0);
    std::vector<std::string> names;
    for (int i = 0; i < 286; ++i) names.push_back("Other" + std::to_string(i) + (i % 50 == 0 ? ":\xff" : ""));
    const char* wanted[] = {"Clock:Tick", "Clock:offsetTime", "IMU_ATTI(0):accelX", "IMU_ATTI(0):accelY",
                            "IMU_ATTI(0):accelZ", "IMU_ATTI(0):gyroX", "IMU_ATTI(0):gyroY", "IMU_ATTI(0):gyroZ",
                            "IMU_ATTI(0):magX", "IMU_ATTI(0):magY", "IMU_ATTI(0):magZ", "IMU_ATTI(0):quatW:D",
                            "IMU_ATTI(0):quatX:D", "IMU_ATTI(0):quatY:D"};
    // Each insertion lies beyond the earlier ones, so none of them moves again: the wanted columns
    // end up at indexes 3, 23, 43 and so on up to 263.
    for (int i = 0; i < 14; ++i) names.insert(names.begin() + 20 * i + 3, wanted[i]);
    names.push_back("IMU_ATTI(0):quatZ:D");
    names.push_back("IMU_ATTI(0):gyroY");  // repeated: the later column wins
    std::string text = "sep=,\n";
    for (std::size_t i = 0; i < names.size(); ++i) text += (i ? "," : "") + names[i];
    text += "\n";
    for (int row = 0; row < 400; ++row) {
        std::size_t fields = names.size();
        // 150 fields reach the first gyroscope columns, the last at index 143, but not the
        // magnetometer or quaternion ones.
        if (row % 37 == 5) fields = 150;  // short rows
        // 299 fields also stop before quatZ at index 300, so these rows have no complete attitude.
        if (row % 53 == 7) fields = 299;   // reaches the first gyroY but not the repeat
        for (std::size_t i = 0; i < fields; ++i) {
            if (i) text += ',';
            if (names[i] == "Clock:offsetTime") {
                // Some rows have a lone blank as their time. The others have a blank on each side
                // of the number, as in " 0.100 " for row 5.
                text += row % 61 == 3 ? std::string(" ") : fmt::format(" {:.3f} ", 0.02 * row);
            } else if (row % 41 == 9 && names[i] == "IMU_ATTI(0):magY") {
                text += "n/a";
            } else if (row % 29 == 4 && i % 7 == 0) {
                text += "\"" + fmt::format("{:.17g}", value(rng)) + "\"";
            } else {
                text += fmt::format("{:.17g}", value(rng));
            }
        }
        // Line ends alternate between LF and CR LF within the same text.
        text += row % 2 ? "\r\n" : "\n";
    }
    return text;
}

// Puts an entry in the order of the script's JSON rows, time first, so both kinds of series can
// share one comparison.
std::vector<double> row_of(const TimeVector3<double>& v) { return {v.t, v.x, v.y, v.z}; }
std::vector<double> row_of(const TimeQuaternion<double>& q) { return {q.t, q.v.w, q.v.x, q.v.y, q.v.z}; }

#if VANTORIX_ORACLE_TESTS
TEST(DjiFlightLog, SeriesEqualPythonCsvAndNumpy) {
    // Importing numpy in the probe makes the output empty if either Python or numpy is missing.
    VX_REQUIRE_ORACLE(!korvel::testing::run_command(korvel::testing::python() + " -c 'import numpy; print(1)' 2>/dev/null").empty(),
                      "python3 with numpy");
    const std::string text = generated_export();
    const auto path = std::filesystem::temp_directory_path() / ("vx-dji-log-" + std::to_string(getpid()) + ".csv");
    // Binary mode keeps the mixed line ends as generated, so both readers get the same bytes.
    std::ofstream(path, std::ios::binary) << text;
    const std::string out = korvel::testing::run_command(korvel::testing::python() + " '" VANTORIX_SOURCE_DIR
                                                         "/korvel/tests/dji/flight_log_oracle.py' '" + path.string() + "'");
    std::filesystem::remove(path);
    const Json expected = Json::parse(out);
    auto r = read_log(text);
    ASSERT_TRUE(r);
    const SampleInfo& s = r->front();
    EXPECT_EQ(s.timestamp_ms, expected["first_t"].get<double>());
    EXPECT_EQ(s.duration_ms, expected["last_t"].get<double>() - expected["first_t"].get<double>());
    const auto compare = [](const auto& ours, const Json& theirs, const char* name) {
        // A failed size check returns from the lambda only, so the other series are still
        // compared.
        ASSERT_EQ(ours.size(), theirs.size()) << name;
        for (std::size_t i = 0; i < ours.size(); ++i)
            EXPECT_EQ(row_of(ours[i]), theirs[i].get<std::vector<double>>()) << name << " row " << i;
    };
    compare(series<Vec_TimeVector3_f64>(s, TagGroup::Accelerometer), expected["accel"], "accel");
    compare(series<Vec_TimeVector3_f64>(s, TagGroup::Gyroscope), expected["gyro"], "gyro");
    compare(series<Vec_TimeVector3_f64>(s, TagGroup::Magnetometer), expected["mag"], "mag");
    compare(series<Vec_TimeQuaternion_f64>(s, TagGroup::Quaternion), expected["quat"], "quat");
    // Guards against two short lists agreeing: 381 of the 400 rows have their full length, so a
    // correct read gives well over 300 entries.
    EXPECT_GT(expected["gyro"].size(), 300u);
}
#endif

TEST(DjiFlightLog, GeotagExportIsNotAFlightLog) {
    const std::string path = std::string(VANTORIX_TEST_DATA_DIR) + "/dji/Geotag_DJI_2020-12-02.csv";
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    // A file that can't be opened reads as empty and would pass the next check for the wrong
    // reason.
    ASSERT_FALSE(bytes.empty());
    EXPECT_FALSE(detect("csv", bytes));
}

}  // namespace
}  // namespace korvel::dji
