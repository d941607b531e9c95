// The vcsv reader and its header pre-read: header keys, the field-count rule, scales, time units,
// the second column-header row, the 500-byte header window and the errors.

#include "korvel/vcsv/vcsv.hpp"

#include "korvel/tags/tags.hpp"
#include "korvel/util/memory_stream.hpp"

#include <gtest/gtest.h>

#include <numbers>
#include <string>
#include <vector>

namespace korvel::vcsv {
namespace {

using V3 = TimeVector3<double>;
using List = std::vector<V3>;

// Runs small logs, written as string literals, through parse for a whole log, read_header for the
// pre-read and has_magic for the first line. In the parse tables the loop puts a magic line before
// each body, parses the text and looks into the resulting tag map through the helpers below. The
// tests share no state, so a case can be added or moved without touching the others. The span made
// here only views its text, so the string behind it has to outlive the call. Scales are compared
// exactly, which makes the order of arithmetic in the expected values matter.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The stream is an empty placeholder: parse takes the log from the span when that holds bytes and
// turns to the stream only for an empty span, as EmptyDataReadsTheStream shows.
IoResult<std::vector<SampleInfo>> parse_text(std::string_view text) {
    MemoryStream unused;
    return parse(bytes_of(text), unused, nullptr);
}

// Needs a successful result with at least one sample, since nothing is checked here; callers
// assert has_value() first. The reference points into the result, so r has to stay alive while the
// map is used.
const GroupedTagMap& map_of(const IoResult<std::vector<SampleInfo>>& r) {
    return *r->front().tag_map;
}

// Returns a copy, and an empty list for a missing tag. A caller that must tell "missing" from
// "present but empty" has to test the tag pointer itself, as the magic-only test does.
List list(const GroupedTagMap& m, TagGroup g) {
    const auto* v = tag_value_as<Vec_TimeVector3_f64>(m, g, TagKey::Data);
    return v ? *v : List{};
}

// Dereferences without a check, so the group must have a Scale tag.
double scale(const GroupedTagMap& m, TagGroup g) { return *tag_value_as<double>(m, g, TagKey::Scale); }

// The marker text keeps a missing tag apart from one that holds an empty string.
std::string text(const GroupedTagMap& m, TagGroup g, TagKey k) {
    const auto* v = tag_value_as<std::string>(m, g, k);
    return v ? *v : "<absent>";
}

// Gives the metadata as one line of JSON, so a single string comparison covers keys, values and
// their order. The tag must exist; a log without header pairs still has it, as "{}".
std::string extra(const GroupedTagMap& m) {
    return write_json_compact(*tag_value_as<Json>(m, TagGroup::Default, TagKey::Metadata));
}

TEST(VcsvReader, MagicOnlyLogHasEveryTagAndDefaults) {
    for (std::string_view log : {"VANTORIX IMU LOG", "CAMERA IMU LOG", "CAMERA IMU LOG\r\n"}) {
        auto r = parse_text(log);
        ASSERT_TRUE(r.has_value());
        ASSERT_EQ(r->size(), 1u);
        const auto& s = r->front();
        EXPECT_EQ(s.timestamp_ms, 0.0);
        EXPECT_EQ(s.duration_ms, 0.0);
        const auto& m = *s.tag_map;
        for (TagGroup g : {TagGroup::Gyroscope, TagGroup::Accelerometer, TagGroup::Magnetometer}) {
            // Checked before list() is used, because list() would also return an empty list if the
            // tag were missing.
            ASSERT_NE(tag_value_as<Vec_TimeVector3_f64>(m, g, TagKey::Data), nullptr);
            EXPECT_TRUE(list(m, g).empty());
            EXPECT_EQ(text(m, g, TagKey::Orientation), "xzY");
        }
        EXPECT_EQ(scale(m, TagGroup::Gyroscope), std::numbers::pi / 180.0);
        EXPECT_EQ(scale(m, TagGroup::Accelerometer), 1.0);
        EXPECT_EQ(scale(m, TagGroup::Magnetometer), 100.0);
        EXPECT_EQ(text(m, TagGroup::Gyroscope, TagKey::Unit), "deg/s");
        EXPECT_EQ(text(m, TagGroup::Accelerometer, TagKey::Unit), "g");
        // The two escaped bytes are the UTF-8 form of the Greek letter mu. T is not a hex digit,
        // so it ends the escape and stays a letter of its own.
        EXPECT_EQ(text(m, TagGroup::Magnetometer, TagKey::Unit), "\xCE\xBCT");
        EXPECT_EQ(text(m, TagGroup::Lens, TagKey::Name), "<absent>");
        EXPECT_EQ(extra(m), "{}");
        // Units, scales, orientations: 13 tags in all without a lens profile.
        std::size_t count = 0;
        // Three sensor groups with Data, Orientation, Scale and Unit make 12 tags, and the
        // metadata is the 13th. The total catches a tag that the checks above do not ask for.
        for (const auto& [g, tags] : m) count += tags.size();
        EXPECT_EQ(count, 13u);
    }
}

// A time column value in the default unit (milliseconds), as the reader computes it.
double ms(double t) { return t * 0.001; }

// The lists are filled by position, so a case has to give them in the order gyroscope,
// accelerometer, magnetometer, with {} where no row reaches that sensor.
struct RowCase {
    const char* name;
    std::string body;  // after the magic line
    List gyro, accl, magn;
};

TEST(VcsvReader, RowsAndTimeUnits) {
    // The first field is the time and each full group of three after it fills the next list: six
    // fields leave two values over after the gyroscope, so the accelerometer gets nothing.
    // Two-field rows are header pairs until a column-header row has been met, and data rows after
    // it. That same row puts tscale into effect: with 0.000001 a time of 1000000 becomes 1.0 s,
    // while without the row it stays in milliseconds and becomes 1000 s.
    const RowCase cases[] = {
        {"two-field rule: 4, 7 and 10 fields fill one, two, three lists; the 11th is ignored",
         "t,gx,gy,gz\n1,1,2,3\n2,1,2,3,4,5,6\n3,1,2,3,4,5,6,7,8,9,99\n",
         {{ms(1), 1, 2, 3}, {ms(2), 1, 2, 3}, {ms(3), 1, 2, 3}}, {{ms(2), 4, 5, 6}, {ms(3), 4, 5, 6}},
         {{ms(3), 7, 8, 9}}},
        {"6 and 3 fields", "0.5,1,2,3,4,5\n7,8,9\n", {{ms(0.5), 1, 2, 3}}, {}, {}},
        {"a sensor field that is no number is 0", "12,a,2,3\n", {{ms(12), 0, 2, 3}}, {}, {}},
        {"tscale at the column-header row", "tscale,0.000001\ntime,gx,gy,gz\n1000000,1,2,3\n", {{1.0, 1, 2, 3}}, {}, {}},
        {"tscale without a column-header row is ignored", "tscale,0.000001\n1000000,1,2,3\n", {{ms(1000000), 1, 2, 3}}, {}, {}},
        {"a second column-header row keeps tscale",
         "tscale,0.000001\nt,gx,gy,gz\n1000000,1,2,3\ntime,gx,gy,gz\n1000,4,5,6\n", {{1.0, 1, 2, 3}, {0.001, 4, 5, 6}}, {}, {}},
        {"rows before the column-header row use milliseconds", "tscale,1\n5,1,2,3\nt,x,y,z\n5,1,2,3\n",
         {{ms(5), 1, 2, 3}, {5.0, 1, 2, 3}}, {}, {}},
        {"two-field row after the column header is a data row", "t,gx,gy,gz\n1,2\n", {}, {}, {}},
        {"a two-field t,gx before the column header is a header pair", "t,gx\n1,2,3,4\n", {{ms(1), 2, 3, 4}}, {}, {}},
        {"trimmed fields and CRLF", "t , gx\r\n 1 ,\t2 , 3 ,4 \r\n", {{ms(1), 2, 3, 4}}, {}, {}},
        {"quoted value with a comma is a header pair", "note,\"a,b\"\n1,2,3,4\n", {{ms(1), 2, 3, 4}}, {}, {}},
        {"times are kept absolute and unsorted", "9,1,1,1\n3,2,2,2\n", {{ms(9), 1, 1, 1}, {ms(3), 2, 2, 2}}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = parse_text("VANTORIX IMU LOG\n" + c.body);
        // A failed ASSERT leaves the whole test, so the cases after this one do not run; the
        // EXPECT lines below let the loop go on.
        ASSERT_TRUE(r.has_value()) << r.error().debug_text();
        EXPECT_EQ(list(map_of(r), TagGroup::Gyroscope), c.gyro);
        EXPECT_EQ(list(map_of(r), TagGroup::Accelerometer), c.accl);
        EXPECT_EQ(list(map_of(r), TagGroup::Magnetometer), c.magn);
    }
}

TEST(VcsvReader, HeaderKeysScalesAndExtraMetadata) {
    // The three numbers are the expected scales; the strings are the orientation shared by the
    // sensors, the lens name and the whole metadata text.
    struct Case {
        const char* name;
        std::string body;
        double gyro_scale, accl_scale, magn_scale;
        std::string orientation, lens, extra;
    };
    const double pi = std::numbers::pi;
    // The input scales divide: gscale 2 gives half of pi / 180, mscale 4 turns 100 into 25, and
    // ascale 0 gives infinity. The gyroscope values are written as (1.0 / gscale) * pi / 180.0
    // because another order of operations may round differently and fail the exact comparison. In
    // the metadata the numbers stay text, b keeps its later value 3, and "B" sorts before "b" by
    // byte value.
    const Case cases[] = {
        {"keys the reader takes stay in the metadata",
         "vendor,ACME\ngscale,2\norientation,XyZ\nfoo,bar\nt,gx,gy,gz\n", (1.0 / 2.0) * pi / 180.0, 1.0, 100.0, "XyZ",
         "<absent>", R"({"foo":"bar","gscale":"2","orientation":"XyZ","vendor":"ACME"})"},
        {"example log", "tscale,0.001\ngscale,0.00122173\nt,gx,gy,gz\n1000,10,20,30\n", (1.0 / 0.00122173) * pi / 180.0,
         1.0, 100.0, "xzY", "<absent>", R"({"gscale":"0.00122173","tscale":"0.001"})"},
        {"mscale 4, ascale 0 (no zero check)", "mscale,4\nascale,0\n", pi / 180.0,
         std::numeric_limits<double>::infinity(), 25.0, "xzY", "<absent>", R"({"ascale":"0","mscale":"4"})"},
        {"lens profile, later key wins, byte order of keys", "lensprofile,GoPro_Hero\nb,1\nB,2\nb,3\nid,x\n", pi / 180.0,
         1.0, 100.0, "xzY", "GoPro_Hero", R"({"B":"2","b":"3","id":"x","lensprofile":"GoPro_Hero"})"},
        {"input-only keys stay", "frame_readout_time,10\nframe_readout_direction,1\n", pi / 180.0, 1.0, 100.0, "xzY",
         "<absent>", R"({"frame_readout_direction":"1","frame_readout_time":"10"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = parse_text("VANTORIX IMU LOG\n" + c.body);
        ASSERT_TRUE(r.has_value()) << r.error().debug_text();
        const auto& m = map_of(r);
        EXPECT_EQ(scale(m, TagGroup::Gyroscope), c.gyro_scale);
        EXPECT_EQ(scale(m, TagGroup::Accelerometer), c.accl_scale);
        EXPECT_EQ(scale(m, TagGroup::Magnetometer), c.magn_scale);
        // One orientation key sets all three sensors.
        for (TagGroup g : {TagGroup::Gyroscope, TagGroup::Accelerometer, TagGroup::Magnetometer})
            EXPECT_EQ(text(m, g, TagKey::Orientation), c.orientation);
        EXPECT_EQ(text(m, TagGroup::Lens, TagKey::Name), c.lens);
        EXPECT_EQ(extra(m), c.extra);
    }
}

TEST(VcsvReader, Errors) {
    struct Case {
        const char* name;
        std::string body;
        IoErrorKind kind;
    };
    // Several cases fail through the time field. "note,a,b" has three fields, so it is no header
    // pair but a data row with the time "note"; "vendor,ACME" after the column header is a data
    // row as well. The time must be a number even in a row too short to fill a list, as "x,1,2"
    // shows.
    const Case cases[] = {
        {"time field not a number", "x,1,2,3\n", IoErrorKind::InvalidData},
        {"three fields with a bad time", "x,1,2\n", IoErrorKind::InvalidData},
        {"key,value after the column header", "t,gx,gy,gz\nvendor,ACME\n", IoErrorKind::InvalidData},
        {"unquoted comma in a header value", "note,a,b\n", IoErrorKind::InvalidData},
        {"tscale not a number", "tscale,fast\nt,gx,gy,gz\n", IoErrorKind::InvalidData},
        {"gscale not a number", "gscale,g\n", IoErrorKind::InvalidData},
        {"ascale not a number", "ascale,\n", IoErrorKind::InvalidData},
        {"mscale not a number", "mscale,1 2\n", IoErrorKind::InvalidData},
        {"a row that is not UTF-8", "t,gx,gy,gz\n1,2,3,\xFF\n", IoErrorKind::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = parse_text("VANTORIX IMU LOG\n" + c.body);
        // Has to stop the test on a success, because error() may only be read from a failed
        // result.
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, c.kind);
    }
}

// The counterpart of parse_text: here the span is empty and the stream holds the log.
TEST(VcsvReader, EmptyDataReadsTheStream) {
    const std::string log = "CAMERA IMU LOG\nt,gx,gy,gz\n1,2,3,4\n";
    MemoryStream s(std::vector<std::uint8_t>(log.begin(), log.end()));
    auto r = parse({}, s, nullptr);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(list(map_of(r), TagGroup::Gyroscope), (List{{ms(1), 2, 3, 4}}));
}

// The pre-read does not ask for a magic line: many cases start with a bare "X" and still succeed.
TEST(VcsvHeader, PreRead) {
    struct Case {
        const char* name;
        // The complete text with its first line, unlike the body fields of the other tables, so
        // byte offsets can be counted directly.
        std::string log;
        std::string vendor, id;
        // No value means that no readout time is reported, which differs from 0.0, the result for
        // a readout that is not a number.
        std::optional<double> readout;
    };
    // In the window cases "X" and its newline take bytes 0 and 1. With 497 filler bytes the next
    // newline is byte 499, so vendor starts just outside the window. With 487 the key starts at
    // byte 490 and its value at 497, which leaves "ACM" from bytes 497 to 499. The direction is
    // matched as text, so "01" does not count as 1.
    const Case cases[] = {
        {"defaults", "VANTORIX IMU LOG\n", "vcsv", "NoID", std::nullopt},
        {"vendor and id", "VANTORIX IMU LOG\nid,My_Cam_2\nvendor,ACME\n", "ACME", "My Cam 2", std::nullopt},
        {"later key wins", "CAMERA IMU LOG\nvendor,A\nvendor,B\n", "B", "NoID", std::nullopt},
        {"readout without direction", "X\nframe_readout_time,15.2\n", "vcsv", "NoID", 15.2},
        {"direction 1 negates", "X\nframe_readout_time,15.2\nframe_readout_direction,1\n", "vcsv", "NoID", -15.2},
        {"direction 2: none", "X\nframe_readout_time,10\nframe_readout_direction,2\n", "vcsv", "NoID", std::nullopt},
        {"direction 01: none", "X\nframe_readout_time,10\nframe_readout_direction,01\n", "vcsv", "NoID", std::nullopt},
        {"readout not a number: 0", "X\nframe_readout_time,abc\n", "vcsv", "NoID", 0.0},
        {"direction without readout: none", "X\nframe_readout_direction,0\n", "vcsv", "NoID", std::nullopt},
        {"a first field t ends the read", "X\nt,gx,gy,gz\nvendor,ACME\n", "vcsv", "NoID", std::nullopt},
        {"a first field time does not", "X\ntime,gx,gy,gz\nvendor,ACME\n", "ACME", "NoID", std::nullopt},
        {"only the first 500 bytes", "X\n" + std::string(497, '#') + "\nvendor,ACME\n", "vcsv", "NoID", std::nullopt},
        {"a pair cut at byte 500 is read cut", "X\n" + std::string(487, '#') + "\nvendor,ACMEXYZ\n", "ACM", "NoID",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = read_header(bytes_of(c.log));
        ASSERT_TRUE(h.has_value());
        EXPECT_EQ(h->vendor, c.vendor);
        EXPECT_EQ(h->id, c.id);
        EXPECT_EQ(h->frame_readout_time, c.readout);
    }
    // Invalid UTF-8 inside the first 500 bytes fails the pre-read; a multi-byte character cut
    // by the limit does not.
    EXPECT_FALSE(read_header(bytes_of("X\nvendor,\xFF\n")).has_value());
    // The newline after the filler is byte 488, "vendor," takes 489 to 495 and "AB" 496 and 497.
    // The window ends after byte 499, so it holds two of the three bytes of the euro sign, and the
    // value becomes "AB".
    std::string cut = "X\n" + std::string(486, '#') + "\nvendor,AB\xE2\x82\xAC\n";  // the euro sign at 498..500
    // Guards the offset: after a change to the filler or key the cut would fall elsewhere and the
    // checks below would test something different.
    ASSERT_EQ(cut.substr(498, 3), "\xE2\x82\xAC");
    auto h = read_header(bytes_of(cut));
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->vendor, "AB");
    // Replaces the B. The byte 0xFF occurs nowhere in valid UTF-8, so it cannot pass for a
    // character cut short.
    cut[497] = '\xFF';  // a genuinely invalid byte before the cut still fails
    EXPECT_FALSE(read_header(bytes_of(cut)).has_value());
}

// The magic has to open the text in exact case, with no blank before it; more text may follow on
// the line.
TEST(VcsvHeader, Magic) {
    EXPECT_TRUE(has_magic(bytes_of("VANTORIX IMU LOG,2\n")));
    EXPECT_TRUE(has_magic(bytes_of("CAMERA IMU LOG")));
    EXPECT_TRUE(has_magic(bytes_of("CAMERA IMU LOG\n")));
    EXPECT_FALSE(has_magic(bytes_of("CAMERA IMU LO")));
    EXPECT_FALSE(has_magic(bytes_of("vantorix imu log")));
    // A byte-order mark, as spreadsheet programs save the text, is not part of the first line.
    EXPECT_TRUE(has_magic(bytes_of("\xEF\xBB\xBFVANTORIX IMU LOG")));
    // Only one byte-order mark is skipped. The literal works because V ends the hex escape; the C
    // and A of "CAMERA" are hex digits and would be taken into it.
    EXPECT_FALSE(has_magic(bytes_of("\xEF\xBB\xBF\xEF\xBB\xBFVANTORIX IMU LOG")));
    EXPECT_FALSE(has_magic(bytes_of(" CAMERA IMU LOG")));
}

}  // namespace
}  // namespace korvel::vcsv
