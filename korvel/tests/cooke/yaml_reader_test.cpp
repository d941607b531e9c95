/*
 * Checks how Cooke lens metadata in YAML becomes timed samples. Record text, from a data file or
 * built in the tests, goes through read into parse, and the tests look at the tag maps of the
 * samples that come back. Header records gather into a first sample, and motion records follow,
 * grouped by timecode. Each motion record's Timestamp moves its sensor's running tick count, so
 * the order of records decides the times. Where VANTORIX_ORACLE_TESTS is on, a Node script reads
 * the same text and its times and values must agree exactly.
 */
#include "korvel/cooke/cooke.hpp"

#include "../util/run_command.hpp"
#include "korvel/util/memory_stream.hpp"
#include "korvel/util/yaml.hpp"
#include "vantorix/platform/log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace korvel::cooke {
namespace {

using vantorix::log::CaptureSink;
using vantorix::log::Level;

const std::string kHeaders = std::string(VANTORIX_TEST_DATA_DIR) + "/cooke/lmf-headers.yml";
const std::string kAdapter = std::string(VANTORIX_TEST_DATA_DIR) + "/cooke/lmf-headers.adapter.json";
const std::string kOracle = std::string(VANTORIX_SOURCE_DIR) + "/korvel/tests/cooke/cooke_oracle.js";

#if VANTORIX_ORACLE_TESTS
std::string js_yaml() {
    return (std::filesystem::path(VANTORIX_BINARY_DIR) / "node_oracles" / "node_modules" / "js-yaml").string();
}
#endif

// Must stand directly in a test body, because FAIL and GTEST_SKIP work by returning from the
// enclosing function. With the CI variable set, a missing tool fails the test, so the comparison
// can't drop out there unnoticed; elsewhere the test is skipped. The do-while makes the macro one
// statement that takes its own semicolon.
#define REQUIRE_JS_YAML()                                                                 \
    do {                                                                                  \
        if (!std::filesystem::exists(js_yaml()) ||                                        \
            korvel::testing::run_command("command -v node 2>/dev/null").empty()) {        \
            if (std::getenv("CI")) FAIL() << "node or js-yaml is missing: " << js_yaml(); \
            GTEST_SKIP() << "node or js-yaml is missing";                                 \
        }                                                                                 \
    } while (0)

// A file that can't be opened gives an empty string, not an error, so a wrong path shows up later
// as a failed expectation. Binary mode keeps the line ends as stored, which matters because blank
// lines divide the records.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a whole parse over a copy of the text. The default flag is empty, so such a read can't be
// cancelled.
IoResult<std::vector<SampleInfo>> read(const std::string& text, const CancelFlag& cancel = {}) {
    MemoryStream stream(std::vector<std::uint8_t>(text.begin(), text.end()));
    return parse(stream, cancel);
}

#if VANTORIX_ORACLE_TESTS
// The process id in the name keeps two test processes running at once from writing the same file.
std::string temp_path(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("vx-cooke-" + std::to_string(getpid()) + "-" + name)).string();
}
#endif

// The span only points into the string, so the string must outlive it. A temporary passed inside a
// detect call lives until that full expression ends, which is long enough.
std::span<const std::uint8_t> bytes(const std::string& s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// Writes one motion record in block style. Minutes and seconds are fixed at 2 and 3, so only hh
// and ff can tell two timecodes apart. No blank line is added: the caller puts "\n\n" between
// records.
std::string raw(const char* type, int hh, int ff, long ts, const std::vector<std::array<double, 3>>& v) {
    std::string out = std::string("RecordType: ") + type + "\nTimecode:\n  hh: " + std::to_string(hh) + "\n  mm: 2\n  ss: 3\n  ff: " +
                      std::to_string(ff) + "\nTimestamp: " + std::to_string(ts) + "\nDatavals:\n";
    for (const auto& s : v) {
        std::ostringstream o;
        // Seventeen significant digits bring a double back unchanged from text, which the exact
        // comparisons further down depend on.
        o.precision(17);
        o << "  - X: " << s[0] << "\n    Y: " << s[1] << "\n    Z: " << s[2] << "\n";
        out += o.str();
    }
    return out;
}

TEST(CookeYaml, Detection) {
    EXPECT_EQ(detect(bytes(read_text(kHeaders))), "YAML metadata");
    EXPECT_EQ(detect(bytes("RecordType: rt.header.recorder.info\n")), "YAML metadata");
    // A motion record alone isn't detected, although parse does give samples for such a text when
    // it is handed over directly.
    EXPECT_FALSE(detect(bytes("RecordType: rt.temporal.lens.gyro.raw\n")));
    EXPECT_FALSE(detect(bytes("RecordType:  rt.header.lens.info")));
}

// The adapter's form: every record under LMF, nested by the parts of its type after "rt.header.",
// without "RecordType".
TEST(CookeYaml, HeaderRecordsMatchTheAdapterJson) {
    auto docs = yaml::documents_to_json(read_text(kHeaders));
    ASSERT_TRUE(docs) << docs.error();
    ASSERT_EQ(docs->size(), 7u);
    Json nested = Json::object();
    // Works on a copy, so erasing RecordType leaves the parsed documents as they were.
    for (Json d : *docs) {
        std::string type = d["RecordType"].get<std::string>();
        d.erase("RecordType");
        type = type.substr(std::string("rt.header.").size());
        Json* at = &nested;
        std::istringstream parts(type);
        // Walks down one level per part, and operator[] creates a level that isn't there yet:
        // "lens.info" ends at nested["lens"]["info"], where the record is then stored.
        for (std::string p; std::getline(parts, p, '.');) at = &(*at)[p];
        *at = d;
    }
    const Json adapter = Json::parse(read_text(kAdapter))["LMF"];
    // Same records and values; key order differs (the adapter sorts them), numbers compare as numbers.
    EXPECT_EQ(nlohmann::json(nested), nlohmann::json(adapter));

    // The header-only file gives no sample; with one timed record the headers come back as tags.
    auto only = read(read_text(kHeaders));
    ASSERT_TRUE(only);
    EXPECT_TRUE(only->empty());
    // The blank line makes the added record a piece of its own. Sample 0 then carries the header
    // tags and sample 1 the gyroscope data.
    auto with = read(read_text(kHeaders) + "\n\n" + raw("rt.temporal.lens.gyro.raw", 1, 1, 10, {{1, 2, 3}}));
    ASSERT_TRUE(with);
    ASSERT_EQ(with->size(), 2u);
    const GroupedTagMap& h = *(*with)[0].tag_map;
    const Json* lens = tag_value_as_json(h.at(TagGroup::Lens), TagKey::Metadata);
    ASSERT_TRUE(lens);
    EXPECT_EQ((*lens)["SerialNumber"], "7065.0102");  // quoted: stays text
    EXPECT_EQ((*lens)["FirmwareVersion"], "7.34");
    EXPECT_TRUE((*lens)["iVersion"].is_number_integer());
    EXPECT_EQ(h.at(TagGroup::Lens).at(TagKey::Metadata).description, "Lens info");
    const Json* rec = tag_value_as_json(h.at(TagGroup::Default), TagKey::Metadata);
    ASSERT_TRUE(rec);
    EXPECT_EQ((*rec)["RecordDate"], "2020-05-27");
    EXPECT_EQ((*rec)["DropFrame"], false);
    EXPECT_TRUE((*rec)["FrameRate"].is_number_float());
    // A null value keeps its key; at() would throw if the key had been dropped.
    EXPECT_TRUE(tag_value_as_json(h.at(TagGroup::Lens), TagKey::Shading)->at("sigma_1").is_null());
    EXPECT_TRUE(h.at(TagGroup::Lens).contains(TagKey::Distortion));
    // rfind with position 0 tests only the start of the text, so this checks that RecordType and
    // SerialNumber come first and in that order.
    EXPECT_EQ(h.at(TagGroup::Lens).at(TagKey::Metadata).value.formatted_value().rfind(R"({"RecordType":"rt.header.lens.info","SerialNumber":"7065.0102")", 0), 0u);
}

#if VANTORIX_ORACLE_TESTS  // runs an outside program
TEST(CookeYaml, TimesAndCalibratedValuesMatchAnIndependentReading) {
    REQUIRE_JS_YAML();
    std::string text = read_text(kHeaders);
    const char* gyro = "rt.temporal.lens.gyro.raw";
    const char* accel = "rt.temporal.lens.accelerometer.raw";
    const char* mag = "rt.temporal.lens.magnetometer.raw";
    // One step is one timecode. Each sensor has its own Timestamp, because each keeps its own tick
    // count.
    struct Step {
        int ff;
        long gyro_ts, accel_ts, mag_ts;
    };
    // Timestamps that wrap from 65530 to 4 (65535 ticks, not 65536).
    const Step steps[] = {{1, 1500, 1200, 900}, {2, 30000, 31000, 32000}, {3, 65530, 65000, 64000}, {4, 4, 100, 300}, {5, 1504, 1600, 1800}};
    int k = 0;
    for (const Step& s : steps) {
        std::vector<std::array<double, 3>> g, a, m;
        // Three gyroscope and accelerometer entries but a single magnetometer one, so time has to
        // be shared out over different numbers of entries within one timecode.
        for (int i = 0; i < 3; ++i) {
            g.push_back({double(100 * k + i), double(-37 * i + k), 1000.5 - i});
            a.push_back({double(4096 + k), double(-i), 0.25 * i});
        }
        m.push_back({double(300 + k), 12.0, -7.5});
        // Gyroscope, accelerometer, magnetometer: the comparison loop below takes the script's
        // results in this same order.
        text += "\n\n" + raw(gyro, 1, s.ff, s.gyro_ts, g) + "\n\n" + raw(accel, 1, s.ff, s.accel_ts, a) + "\n\n" +
                raw(mag, 1, s.ff, s.mag_ts, m);
        ++k;
    }
    text += "\n";
    const std::string path = temp_path("temporal.yml");
    // The temporary stream closes at the end of this statement, so the file is complete before
    // node opens it.
    std::ofstream(path, std::ios::binary) << text;
    const Json expected = Json::parse(korvel::testing::run_command("node '" + kOracle + "' '" + js_yaml() + "' '" + path + "'"));
    // Removed before the first assertion, so a failed one leaves no file behind.
    std::filesystem::remove(path);
    // Five timecodes with three records each.
    ASSERT_EQ(expected.size(), 15u);

    auto samples = read(text);
    ASSERT_TRUE(samples);
    ASSERT_EQ(samples->size(), 6u);  // the headers, then one per timecode (the last one too)
    // Runs through the script's results across samples and groups. It goes up once per group, so
    // the group order in the loop must match the order in which the records were written.
    std::size_t e = 0;
    // Starts at 1 because sample 0 holds the headers and no motion data.
    for (std::size_t s = 1; s < samples->size(); ++s) {
        const GroupedTagMap& map = *(*samples)[s].tag_map;
        EXPECT_EQ((*samples)[s].sample_index, s);
        for (TagGroup::Variant group : {TagGroup::Gyroscope, TagGroup::Accelerometer, TagGroup::Magnetometer}) {
            const Json& x = expected[e++];
            const auto* data = tag_value_as<Vec_TimeVector3_f64>(map, group, TagKey::Data);
            ASSERT_TRUE(data) << s;
            ASSERT_EQ(data->size(), x["t"].size());
            // Times and values are compared without a tolerance, so even a reordered
            // floating-point calculation in the reader can fail here.
            for (std::size_t i = 0; i < data->size(); ++i) {
                EXPECT_EQ((*data)[i].t, x["t"][i].get<double>()) << s << " " << i;
                EXPECT_EQ((*data)[i].x, x["v"][i][0].get<double>()) << s << " " << i;
                EXPECT_EQ((*data)[i].y, x["v"][i][1].get<double>()) << s << " " << i;
                EXPECT_EQ((*data)[i].z, x["v"][i][2].get<double>()) << s << " " << i;
            }
            EXPECT_EQ(*tag_value_as<std::string>(map, group, TagKey::Orientation), "XYZ");
        }
        EXPECT_EQ(*tag_value_as<std::string>(map, TagGroup::Accelerometer, TagKey::Unit), "m/s²");
        EXPECT_EQ(*tag_value_as<std::string>(map, TagGroup::Gyroscope, TagKey::Unit), "rad/s");
        EXPECT_EQ(*tag_value_as<std::string>(map, TagGroup::Magnetometer, TagKey::Unit), "T");
    }
    // The wrap: 65530 then 4 adds 4 - 65530 + 65535 ticks.
    const auto* wrapped = tag_value_as<Vec_TimeVector3_f64>(*(*samples)[4].tag_map, TagGroup::Gyroscope, TagKey::Data);
    // The step across the wrap is 9 ticks, so the total goes from 65530 to 65539, about 0.437
    // after the division. The last entry of a record lies exactly on the record's total.
    EXPECT_EQ(wrapped->back().t, 65539.0 / 150000.0);
}
#endif  // VANTORIX_ORACLE_TESTS

TEST(CookeYaml, RecordsAndSamples) {
    const std::string g = "rt.temporal.lens.gyro.raw";
    auto gyro = [&](const std::string& extra) { return "RecordType: " + g + "\n" + extra; };
    const std::string tc1 = "Timecode: {hh: 1, mm: 2, ss: 3, ff: 4}\n";
    const std::string tc2 = "Timecode: {hh: 1, mm: 2, ss: 3, ff: 5}\n";
    const std::string header = "RecordType: rt.header.lens.info\nModel: X\n";
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::size_t> tag_counts;  // tags per sample
    };
    // An empty list means no samples at all. A lens info header gives one tag and a gyroscope
    // record three (data, unit, orientation), so a header followed by a record gives {1, 3}. A
    // header with no motion record after it makes no sample. Datavals may be one map or a list; an
    // empty list still gives its three tags, but an entry without Z gives none.
    const Case cases[] = {
        {"header only", header, {}},
        {"CR LF separators make one piece", header + "\r\n\r\n" + header, {}},
        {"three line feeds", header + "\n\n\n" + gyro(tc1 + "Timestamp: 3\nDatavals: {X: 1, Y: 2, Z: 3}\n"), {1, 3}},
        {"header after timecode A closes A", gyro(tc1 + "Timestamp: 3\nDatavals: [{X: 1, Y: 2, Z: 3}]\n") + "\n\n" + header, {3}},
        {"same timecode keeps one sample, last data wins",
         gyro(tc1 + "Timestamp: 3\nDatavals: [{X: 1, Y: 2, Z: 3}]\n") + "\n\n" +
             gyro(tc1 + "Timestamp: 6\nDatavals: [{X: 4, Y: 5, Z: 6}, {X: 7, Y: 8, Z: 9}]\n"),
         {3}},
        {"two timecodes", gyro(tc1 + "Timestamp: 3\nDatavals: []\n") + "\n\n" + gyro(tc2 + "Timestamp: 6\nDatavals: []\n"), {3, 3}},
        {"datavals lacking Z give no tags", gyro(tc1 + "Timestamp: 3\nDatavals: [{X: 1, Y: 2}]\n"), {}},
        {"several documents in a piece", "---\n" + header + "---\n" + gyro(tc1 + "Timestamp: 3\nDatavals: {X: 1, Y: 2, Z: 3}\n"), {1, 3}},
    };
    for (const Case& c : cases) {
        auto r = read(c.text);
        ASSERT_TRUE(r) << c.name;
        std::vector<std::size_t> counts;
        for (const auto& s : *r) {
            std::size_t n = 0;
            // Adds up the tags over the groups, so a sample's count doesn't show which group they
            // are in.
            for (const auto& [grp, tags] : *s.tag_map) n += tags.size();
            counts.push_back(n);
        }
        EXPECT_EQ(counts, c.tag_counts) << c.name;
    }
    // The second record of one timecode replaces the first one's data.
    auto r = read(cases[4].text);
    const auto* d = tag_value_as<Vec_TimeVector3_f64>(*(*r)[0].tag_map, TagGroup::Gyroscope, TagKey::Data);
    // The first record's data is gone, but its Timestamp still counts. The second record's two
    // entries share the ticks from 3 to 6, so they lie at 4.5 and 6.
    ASSERT_EQ(d->size(), 2u);
    EXPECT_EQ((*d)[1].x, 7.0);
    EXPECT_EQ((*d)[0].t, 4.5 / 150000.0);  // previous total 3, total 6, step 1.5
}

TEST(CookeYaml, HelpersAndCalibrations) {
    struct Tc {
        const char* yaml;
        std::optional<std::string> text;
    };
    // Numbers are padded to two digits, and a longer one is kept whole, as with frame 123. A
    // quoted '4' is text and not a number, so it gives no timecode, and neither does a missing
    // part or a Timecode that isn't a map.
    const Tc tcs[] = {{"Timecode: {hh: 1, mm: 2, ss: 3, ff: 4}", "01:02:03:04"},
                      {"Timecode: {hh: 12, mm: 59, ss: 59, ff: 123}", "12:59:59:123"},
                      {"Timecode: {hh: 1, mm: 2, ss: 3, ff: '4'}", std::nullopt},
                      {"Timecode: {hh: 1, mm: 2, ss: 3}", std::nullopt},
                      {"Timecode: 01:02:03:04", std::nullopt}};
    for (const Tc& t : tcs) EXPECT_EQ(parse_timecode(yaml::documents_to_json(t.yaml)->at(0)), t.text) << t.yaml;

    auto rows = [](const char* y, std::size_t width) { return table_rows(yaml::documents_to_json(y)->at(0), width); };
    // The width is an upper limit: shorter rows pass, even empty ones. Five values are refused at
    // width 4 and accepted at 7. A value that isn't a number or a missing row refuses the whole
    // table.
    EXPECT_TRUE(rows("Row_1: [1, 0, 0]\nRow_2: [0, 1.5]\nRow_3: []", 4));
    EXPECT_EQ((*rows("Row_1: [1, 0, 0]\nRow_2: [0, 1.5]\nRow_3: []", 4))[1][1], 1.5);
    EXPECT_FALSE(rows("Row_1: [1, 2, 3, 4, 5]\nRow_2: []\nRow_3: []", 4));
    EXPECT_TRUE(rows("Row_1: [1, 2, 3, 4, 5]\nRow_2: []\nRow_3: []", 7));
    EXPECT_FALSE(rows("Row_1: [1, x]\nRow_2: []\nRow_3: []", 7));
    EXPECT_FALSE(rows("Row_1: []\nRow_2: []", 7));

    // A constant row sets that component for every sample; an invalid table removes the calibration.
    const std::string cal = "RecordType: rt.header.lens.cal.gyro\nRow_1: [1,0,0,0,0,0,0]\nRow_2: [0,1,0,0,0,0,0]\nRow_3: [0,0,0,0,0,0,5]\n";
    // Eight values in Row_1 are one more than a calibration row may have.
    const std::string bad = "RecordType: rt.header.lens.cal.gyro\nRow_1: [1,0,0,0,0,0,0,9]\nRow_2: []\nRow_3: []\n";
    const std::string rec = "RecordType: rt.temporal.lens.gyro.raw\nTimecode: {hh: 1, mm: 2, ss: 3, ff: 4}\nTimestamp: 1500\n"
                            "Datavals: [{X: 1, Y: 2, Z: 3}, {X: 4, Y: 5, Z: 6}, {X: 7, Y: 8, Z: 9}]\n";
    auto r = read(cal + "\n\n" + rec);
    ASSERT_TRUE(r);
    const auto* d = tag_value_as<Vec_TimeVector3_f64>(*r->back().tag_map, TagGroup::Gyroscope, TagKey::Data);
    ASSERT_TRUE(d);
    ASSERT_EQ(d->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // With no earlier record the count starts at 0, so the 1500 ticks split over three entries
        // into 500, 1000 and 1500.
        EXPECT_EQ((*d)[i].t, double(500 * (i + 1)) / 150000.0);
        EXPECT_EQ((*d)[i].x, double(1 + 3 * i));
        EXPECT_EQ((*d)[i].z, 5.0);
    }
    // The later, refused table also cancels the good one before it, so Z is the recorded 9 and not
    // 5.
    r = read(cal + "\n\n" + bad + "\n\n" + rec);
    d = tag_value_as<Vec_TimeVector3_f64>(*r->back().tag_map, TagGroup::Gyroscope, TagKey::Data);
    EXPECT_EQ((*d)[2].z, 9.0);
}

TEST(CookeYaml, FailuresEndTheReadingWithWhatWasRead) {
    const std::string rec = "RecordType: rt.temporal.lens.gyro.raw\nTimecode: {hh: 1, mm: 2, ss: 3, ff: 4}\nTimestamp: 1\n"
                            "Datavals: {X: 1, Y: 2, Z: 3}\n";
    const std::string rec2 = "RecordType: rt.temporal.lens.gyro.raw\nTimecode: {hh: 1, mm: 2, ss: 3, ff: 5}\nTimestamp: 2\n"
                             "Datavals: {X: 1, Y: 2, Z: 3}\n";
    {
        CaptureSink sink;
        // The broken third piece stops the reading. The two samples before it are kept, the result
        // still counts as a success, and the good record after it is not read, hence two samples
        // and one logged error.
        auto r = read(rec + "\n\n" + rec2 + "\n\nRecordType: [unclosed\n\n" + rec);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->size(), 2u);
        const auto e = sink.filter(Level::Error, "korvel::cooke");
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(e[0].message.rfind("Failed to parse YAML: ", 0), 0u);
    }
    {
        CaptureSink sink;
        // In YAML, \e inside double quotes stands for the escape character, so the decoded note
        // holds a real 0x1B byte that must not reach the log as such. The unknown type also stops
        // the reading before rec2.
        auto r = read(rec + "\n\nRecordType: rt.bogus\nNote: \"\\e[31m\"\n\n" + rec2);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->size(), 1u);
        const auto e = sink.filter(Level::Error, "korvel::cooke");
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(e[0].message.rfind("Unknown record: ", 0), 0u);
        EXPECT_EQ(e[0].message.find('\x1b'), std::string::npos);  // escaped for the log
    }
    // Three ways to have no usable type: a list in place of a map, a map without RecordType, and a
    // RecordType that is a number.
    for (const std::string& unknown : {std::string("- a\n- b\n"), std::string("Model: X\n"), std::string("RecordType: 5\n")}) {
        CaptureSink sink;
        auto r = read(unknown);
        ASSERT_TRUE(r);
        EXPECT_TRUE(sink.contains("Unknown record: ")) << unknown;
    }
    // A billion-laughs record is a YAML failure, not an explosion.
    std::string laughs = "RecordType: rt.header.lens.info\na: &a [x, x, x, x, x, x, x, x, x, x]\n";
    // Each letter from b to k refers ten times to the one before it. Since a holds ten values, k
    // alone would expand to 10^11 of them.
    for (char c = 'b'; c <= 'k'; ++c)
        laughs += std::string(1, c) + ": &" + c + " [*" + char(c - 1) + ", *" + char(c - 1) + ", *" + char(c - 1) +
                  ", *" + char(c - 1) + ", *" + char(c - 1) + ", *" + char(c - 1) + ", *" + char(c - 1) + ", *" + char(c - 1) +
                  ", *" + char(c - 1) + ", *" + char(c - 1) + "]\n";
    {
        CaptureSink sink;
        auto r = read(laughs);
        ASSERT_TRUE(r);
        EXPECT_TRUE(sink.contains("Failed to parse YAML: "));
    }
    // Not UTF-8: the read fails.
    auto bad = read("RecordType: rt.header.lens.info\nModel: \xff\n");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, IoErrorKind::InvalidData);
    // Cancelled before the first record.
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    auto c = read(rec + "\n\n" + rec2, cancel);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->empty());
}

}  // namespace
}  // namespace korvel::cooke
