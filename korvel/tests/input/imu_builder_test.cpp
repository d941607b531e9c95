// The IMU sample builder: periods and their harmonising, units, scales, orientations, absolute and
// relative times, the blend onto the gyroscope's clock, the refusals that keep NaN and infinity out,
// and the real GoPro clip against ExifTool.

#if VANTORIX_ORACLE_TESTS
#include "../gopro/oracle.hpp"
#endif  // VANTORIX_ORACLE_TESTS
#include "korvel/filesystem/filesystem.hpp"
#include "korvel/input/imu_builder.hpp"
#include "korvel/input/telemetry_input.hpp"
#include "vantorix/platform/log.hpp"

#include <vantorix/testing/oracle.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>

using namespace korvel;

namespace {

using Triple = std::array<double, 3>;

// The description is the same "test" for every tag, so group and key are what tell the tags of
// these tests apart.
TagDescription tag(TagGroup g, TagKey k, TagValue v) { return TagDescription{g, k, std::nullopt, "test", std::move(v)}; }

template <typename T>
TagValue val(T v) {
    // The value is already decoded here; RefusesWhatWouldBeInfinityOrNaN builds a raw one instead,
    // whose parser runs later and fails.
    return TagValue::decoded<T>(format_debug<T>, std::move(v));
}

// Readings (i, 2i, -i) + offset for i in [0, n).
Vec_Vector3_i16 ramp(int n, int offset = 0) {
    Vec_Vector3_i16 v;
    // Twice the index must fit in 16 bits, so i + offset may go up to 16383; the largest used here
    // is 999. The three axes differ in size and sign, so a swapped or flipped axis shows.
    for (int i = 0; i < n; ++i) v.push_back({std::int16_t(i + offset), std::int16_t(2 * (i + offset)), std::int16_t(-(i + offset))});
    return v;
}

// The streams and attributes of one sensor in one sample; a member left empty gives no tag at all.
// The tests fill it by position, as in {kGyro, ramp(4), {}, 5000}, where the {} skips `timed`, so
// the order of the members matters.
struct GroupData {
    TagGroup group;
    std::optional<Vec_Vector3_i16> plain = std::nullopt;
    // Goes under the same key as `plain`, so a group sets one or the other. Each entry is a time
    // in seconds and three axes.
    std::optional<Vec_TimeVector3_f64> timed = std::nullopt;
    std::optional<std::uint64_t> stmp_us = std::nullopt;
    std::optional<TagValue> scale = std::nullopt;
    std::optional<std::string> unit = std::nullopt;
    std::optional<std::string> orientation = std::nullopt;
};

// Only the duration is given to the sample itself; its other numbers stay 0, so a period can come
// only from the duration, the stream timestamps or the readings' own times.
SampleInfo sample(double duration_ms, std::vector<GroupData> groups) {
    GroupedTagMap map;
    for (auto& g : groups) {
        if (g.plain) insert_tag(map, tag(g.group, TagKey::Data, val(*g.plain)));
        if (g.timed) insert_tag(map, tag(g.group, TagKey::Data, val(*g.timed)));
        if (g.stmp_us) insert_tag(map, tag(g.group, TagKey::TimestampUs, val(*g.stmp_us)));
        if (g.scale) insert_tag(map, tag(g.group, TagKey::Scale, *g.scale));
        if (g.unit) insert_tag(map, tag(g.group, TagKey::Unit, val(*g.unit)));
        if (g.orientation) insert_tag(map, tag(g.group, TagKey::Orientation, val(*g.orientation)));
    }
    return SampleInfo{std::move(map), 0, 0, 0.0, duration_ms};
}

TelemetryInput input_of(DetectedFormat f, std::vector<SampleInfo> samples) { return TelemetryInput{std::move(f), std::move(samples)}; }

const TagGroup kGyro = TagGroup::Gyroscope;
const TagGroup kAccl = TagGroup::Accelerometer;
const TagGroup kMagn = TagGroup::Magnetometer;

}  // namespace

TEST(CollectImuSamples, NothingToBuild) {
    EXPECT_TRUE(collect_imu_samples(TelemetryInput{format::KanDao{}, std::nullopt}, std::nullopt).empty());
    // Samples are present here but none has a tag map, unlike the line before, where there is no
    // sample list.
    std::vector<SampleInfo> no_maps(3);
    EXPECT_TRUE(collect_imu_samples(input_of(format::KanDao{}, no_maps), std::nullopt).empty());
    // Records exist only at gyroscope times.
    EXPECT_TRUE(collect_imu_samples(input_of(format::KanDao{}, {sample(100, {{kAccl, ramp(10)}})}), std::nullopt).empty());
}

// Two samples of 1000 ms with 500 readings each give 2000 / 1000 = 2 ms a reading. Reading 500,
// the first of the second sample, then stands at 1000 ms, and the last at 999 x 2 = 1998 ms. The
// second ramp starts at 500 so that the value shows which reading landed there.
TEST(CollectImuSamples, PeriodFromDurationsAndClockAcrossSamples) {
    auto out = collect_imu_samples(input_of(format::KanDao{}, {sample(1000, {{kGyro, ramp(500)}}), sample(1000, {{kGyro, ramp(500, 500)}})}),
                                   "XYZ");
    ASSERT_EQ(out.size(), 1000u);
    EXPECT_EQ(out.front().timestamp_ms, 0.0);
    EXPECT_EQ(out[500].timestamp_ms, 1000.0);
    EXPECT_EQ((*out[500].gyro)[0], 500.0);
    EXPECT_EQ(out.back().timestamp_ms, 1998.0);
    EXPECT_FALSE(out.front().accl.has_value());
}

TEST(GoProSensorPeriod, FromStreamTimestamps) {
    std::vector<SampleInfo> samples;
    // The stamps run from 1,000,000 to 2,000,000 us, and 5 x 200 readings lie before the last one:
    // 1000 ms / 1000 = 1 ms. The durations would give 6000 / 1200 = 5 ms, so the result also shows
    // that the timestamps win.
    for (int i = 0; i < 6; ++i) samples.push_back(sample(1000, {{kGyro, ramp(200), {}, std::uint64_t(1000000 + i * 200000)}}));
    EXPECT_DOUBLE_EQ(*gopro_sensor_period(samples, kGyro), 1.0);
    // No sample holds accelerometer data, so there is no period, rather than a period of 0.
    EXPECT_FALSE(gopro_sensor_period(samples, kAccl).has_value());
    // Without timestamps: the durations over the readings.
    std::vector<SampleInfo> untimed{sample(500, {{kGyro, ramp(250)}})};
    EXPECT_DOUBLE_EQ(*gopro_sensor_period(untimed, kGyro), 2.0);
}

// Periods of a GoPro file from stream timestamps: two samples of 100 readings whose second
// timestamp is 100 x period.
struct HarmoniseCase {
    const char* name;
    // Periods in milliseconds, as the stream timestamps state them.
    double gyro, accl, magn;
    double shared_gyro;  // the gyroscope period after harmonising
    // Whether accelerometer reading k falls on gyroscope record k, so that no blending is needed.
    bool accl_on_gyro_clock;
};

class Harmonise : public ::testing::TestWithParam<HarmoniseCase> {};

TEST_P(Harmonise, SharedPeriod) {
    const HarmoniseCase& c = GetParam();
    // `second` is a flag, not a time: 0 stamps the first sample with 0, and 1 stamps the second
    // with the length of 100 readings in microseconds, 205,000 for a period of 2.05 ms. The offset
    // lets the ramp run on from 0 to 199 across both samples.
    const auto stream = [](TagGroup g, double period, std::uint64_t second, int offset) {
        return GroupData{g, ramp(100, offset), {}, second == 0 ? 0 : std::uint64_t(std::llround(period * 100 * 1000))};
    };
    // The durations are 0, so the periods can come only from the timestamps.
    std::vector<SampleInfo> samples{
        sample(0, {stream(kGyro, c.gyro, 0, 0), stream(kAccl, c.accl, 0, 0), stream(kMagn, c.magn, 0, 0)}),
        sample(0, {stream(kGyro, c.gyro, 1, 100), stream(kAccl, c.accl, 1, 100), stream(kMagn, c.magn, 1, 100)})};
    vantorix::log::CaptureSink sink;
    auto out = collect_imu_samples(input_of(format::GoPro{}, samples), "XYZ");
    ASSERT_EQ(out.size(), 200u);
    EXPECT_NEAR(out[1].timestamp_ms, c.shared_gyro, 1e-9);
    EXPECT_NEAR(out[150].timestamp_ms, 150 * c.shared_gyro, 1e-6);
    // On one clock, reading k of the accelerometer sits exactly on gyroscope record k.
    ASSERT_TRUE(out[150].accl.has_value());
    // Compared exactly, since a reading on the record's own time is taken unblended. With periods
    // of 2.0 and 2.2 ms, record 150 stands at 300 ms, between accelerometer readings 136 (299.2
    // ms) and 137 (301.4 ms), so its value is about 136.4 and not 150.
    EXPECT_EQ((*out[150].accl)[0] == 150.0, c.accl_on_gyro_clock);
    EXPECT_TRUE(sink.contains("Reading duration: (Some("));
}

// An accelerometer at 2.05 is within 0.1 of the gyroscope's 2.0, so both take the larger period;
// one at 2.2 is too far off, and the gyroscope keeps 2.0. The case names become parts of test
// names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Periods, Harmonise,
    ::testing::Values(HarmoniseCase{"close_streams_share", 2.0, 2.05, 3.0, 2.05, true},
                      HarmoniseCase{"far_streams_apart", 2.0, 2.2, 3.0, 2.0, false},
                      // All three within 0.1 of the gyroscope stay on one clock (the largest period).
                      HarmoniseCase{"three_streams_one_clock", 2.0, 2.05, 2.02, 2.05, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CollectImuSamples, BlendOntoGyroscopeTimes) {
    // Absolute times (a DJI file): accelerometer at 0, 10, 20 ms, gyroscope at 5 and 25 ms.
    std::vector<SampleInfo> samples{sample(
        0, {{kGyro, {}, Vec_TimeVector3_f64{{0.005, 1, 1, 1}, {0.025, 2, 2, 2}}},
            {kAccl, {}, Vec_TimeVector3_f64{{0.0, 0, 0, 0}, {0.010, 10, 20, 30}, {0.020, 20, 40, 60}}}})};
    auto out = collect_imu_samples(input_of(format::Dji{}, samples), "XYZ");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].timestamp_ms, 5.0);
    ASSERT_TRUE(out[0].accl.has_value());
    // 5 ms is halfway between the readings at 0 and 10 ms, so each axis is half of (10, 20, 30).
    EXPECT_EQ(*out[0].accl, (Triple{5, 10, 15}));
    // 25 ms lies past the last accelerometer reading at 20 ms: the builder leaves the value out
    // rather than extending the line or holding the last one.
    EXPECT_FALSE(out[1].accl.has_value());
}

TEST(CollectImuSamples, SameKeyKeepsTheLaterReading) {
    // The times are 1000 and 1000.0001 us, which round to the same whole microsecond and so to one
    // key.
    std::vector<SampleInfo> samples{sample(0, {{kGyro, {}, Vec_TimeVector3_f64{{0.001, 1, 1, 1}, {0.0010000001, 7, 8, 9}}}})};
    auto out = collect_imu_samples(input_of(format::Dji{}, samples), "XYZ");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(*out[0].gyro, (Triple{7, 8, 9}));
}

TEST(CollectImuSamples, AReadingPastTheLastGyroscopeTimeCanStillReplaceTheOneAtIt) {
    // One gyroscope and two accelerometer readings on one shared 0.4 us clock: both
    // accelerometer readings round to the key 0, where the later one wins.
    std::vector<SampleInfo> samples{sample(0.0004, {{kGyro, ramp(1, 3)}, {kAccl, ramp(2, 5)}})};
    auto out = collect_imu_samples(input_of(format::Dji{}, samples), "XYZ");
    ASSERT_EQ(out.size(), 1u);
    ASSERT_TRUE(out[0].accl.has_value());
    // The second reading of ramp(2, 5). It lies at 0.4 us, after the only gyroscope time, so a
    // cut-off made on the unrounded time would wrongly leave (5, 10, -5).
    EXPECT_EQ(*out[0].accl, (Triple{6, 12, -6}));
}

// The same reading at 12.5 s is counted from the first reading in one format and kept as it stands
// in the other.
TEST(CollectImuSamples, RelativeVersusAbsoluteTimes) {
    const auto build = [](DetectedFormat f) {
        return collect_imu_samples(input_of(std::move(f), {sample(0, {{kGyro, {}, Vec_TimeVector3_f64{{12.5, 1, 2, 3}}}})}),
                                   std::nullopt);
    };
    auto vcsv = build(format::Vcsv{});
    auto sony = build(format::Sony{});
    ASSERT_EQ(vcsv.size(), 1u);
    ASSERT_EQ(sony.size(), 1u);
    EXPECT_EQ(vcsv[0].timestamp_ms, 0.0);
    EXPECT_EQ(sony[0].timestamp_ms, 12500.0);
    // Sony swaps the first two axes and flips the third ("XYZ" -> "YXz").
    EXPECT_EQ(*sony[0].gyro, (Triple{2, 1, -3}));
    EXPECT_EQ(*vcsv[0].gyro, (Triple{1, 2, 3}));
}

// One raw reading with its scale and unit; the expected value is raw / scale, times the factor of
// the unit.
struct UnitCase {
    const char* name;
    // Any tag type is allowed, so that scales of other types than double can be tried; empty means
    // no Scale tag.
    std::optional<TagValue> scale;
    std::optional<std::string> unit;
    std::int16_t raw;
    double want;
};

class Units : public ::testing::TestWithParam<UnitCase> {};

TEST_P(Units, ScaleAndUnit) {
    const UnitCase& c = GetParam();
    // Only the first axis is set, and it is the only one checked.
    GroupData g{kGyro, Vec_Vector3_i16{{c.raw, 0, 0}}};
    g.scale = c.scale;
    g.unit = c.unit;
    auto out = collect_imu_samples(input_of(format::KanDao{}, {sample(1, {g})}), "XYZ");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ((*out[0].gyro)[0], c.want);
}

// 4096 / 4096 is 1 g, or 9.80665 m/s²; 1 rad/s is 180 / pi degrees per second. The unit's text
// decides, not the sensor, as "g" is converted even in this gyroscope group. Case counts too: "G"
// has no factor, leaving 6 / 2 = 3. A scale held as text is not parsed but taken as 1, so 6 stays
// 6.
INSTANTIATE_TEST_SUITE_P(
    Values, Units,
    ::testing::Values(UnitCase{"g_scaled", val(4096.0), "g", 4096, 9.80665},
                      UnitCase{"rad_per_s", std::nullopt, "rad/s", 1, 57.29577951308232},
                      UnitCase{"capital_g_unchanged", val(2.0f), "G", 6, 3.0},
                      UnitCase{"i16_scale", val(std::int16_t(4)), std::nullopt, 6, 1.5},
                      UnitCase{"other_type_scale_is_one", val(std::string("4")), std::nullopt, 6, 6.0}),
    [](const auto& info) { return std::string(info.param.name); });

// Each letter's place names the output axis and the letter the input axis, negated when lower
// case: "yXz" turns (1, 2, 3) into (-2, 1, -3).
TEST(CollectImuSamples, Orientations) {
    GroupData g{kGyro, Vec_Vector3_i16{{1, 2, 3}}};
    g.orientation = "yXz";
    const auto one = [&](DetectedFormat f, std::optional<std::string> override_) {
        auto out = collect_imu_samples(input_of(std::move(f), {sample(1, {g})}), std::move(override_));
        EXPECT_EQ(out.size(), 1u);
        // ASSERT macros return void and cannot stand in a lambda that returns a value, so an empty
        // result is guarded against here before it is indexed.
        return out.empty() ? Triple{} : *out[0].gyro;
    };
    EXPECT_EQ(one(format::KanDao{}, std::nullopt), (Triple{-2, 1, -3}));
    // An orientation passed by the caller wins over the one in the group.
    EXPECT_EQ(one(format::KanDao{}, "XYZ"), (Triple{1, 2, 3}));
    // Blackbox logs always use "ZYx"; Sony converts the group's text ("yXz" -> "XyZ").
    EXPECT_EQ(one(format::BlackBox{}, std::nullopt), (Triple{3, 2, -1}));
    EXPECT_EQ(one(format::Sony{}, std::nullopt), (Triple{1, -2, 3}));
}

TEST(CollectImuSamples, RefusesWhatWouldBeInfinityOrNaN) {
    vantorix::log::CaptureSink sink;
    // A zero scale, and a Scale whose bytes do not decode (read as 0.0), skip that group.
    GroupData zero{kGyro, ramp(3)};
    // The ramp starts at 0, so dividing by this scale would give NaN for the first reading and
    // infinity for those after it.
    zero.scale = val(0.0);
    GroupData broken{kGyro, ramp(3)};
    // The parser fails whatever the bytes are, and only when the value is first read, so the
    // failure arises inside the builder.
    broken.scale = TagValue::raw<double>(format_debug<double>,
                                         [](ByteCursor&) -> IoResult<double> { return std::unexpected(IoError::unexpected_eof()); },
                                         {1, 2});
    for (GroupData g : {zero, broken}) {
        auto out = collect_imu_samples(input_of(format::KanDao{}, {sample(10, {g})}), "XYZ");
        EXPECT_TRUE(out.empty());
    }
    // The sink spans both groups; one warning from either is enough here.
    EXPECT_FALSE(sink.filter(vantorix::log::Level::Warn, "korvel::util").empty());

    // Timestamps running backwards give a negative period.
    std::vector<SampleInfo> backwards{sample(0, {{kGyro, ramp(5), {}, 900000}}), sample(0, {{kGyro, ramp(5), {}, 100}})};
    for (const IMUData& d : collect_imu_samples(input_of(format::GoPro{}, backwards), "XYZ")) {
        EXPECT_TRUE(std::isfinite(d.timestamp_ms));
    }
    // The whole stream is refused, not just the readings with times before 0.
    EXPECT_TRUE(collect_imu_samples(input_of(format::GoPro{}, backwards), "XYZ").empty());
}

// A period of 0 is a stream of one sample: its readings all stand at the clock's start, the last
// one kept, as for a GoPro stream of one timed sample and for durations of 0.
TEST(CollectImuSamples, ZeroPeriodKeepsOneRowAtTheStart) {
    struct Case {
        const char* name;
        DetectedFormat format;
        std::vector<SampleInfo> samples;
        // The gyroscope readings put in; all but one must be reported as dropped.
        std::size_t readings;
    };
    // The GoPro samples last 1001 ms, yet their single timestamp gives a period of 0 and not 1001
    // / 4 ms. The one-reading case uses ramp(1, 3) so that its value is 3, like the last of
    // ramp(4), and one check serves every case.
    const Case cases[] = {
        {"GoPro, one gyroscope sample with a timestamp", format::GoPro{}, {sample(1001, {{kGyro, ramp(4), {}, 5000}})}, 4},
        {"GoPro, one gyroscope sample of one reading", format::GoPro{}, {sample(1001, {{kGyro, ramp(1, 3), {}, 5000}})}, 1},
        {"durations of 0", format::KanDao{}, {sample(0, {{kGyro, ramp(4)}})}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new sink for each case, so that warnings of the case before are not counted.
        vantorix::log::CaptureSink sink;
        const auto out = collect_imu_samples(input_of(c.format, c.samples), "XYZ");
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].timestamp_ms, 0.0);
        ASSERT_TRUE(out[0].gyro);
        EXPECT_EQ((*out[0].gyro)[0], 3.0);  // the last reading of the ramp
        // The readings that gave way are said, with their count.
        const auto warnings = sink.filter(vantorix::log::Level::Warn, "korvel::util");
        if (c.readings == 1) {
            // A lone reading replaces nothing, so a warning would be false.
            EXPECT_TRUE(warnings.empty());
            continue;
        }
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].message, fmt::format("{} of {} gyroscope readings share their time with a later reading and "
                                                   "were dropped", c.readings - 1, c.readings));
    }
}

TEST(ApplyImuOrientation, MapsAndFails) {
    EXPECT_EQ(*apply_imu_orientation({1, 2, 3}, "yXz"), (Triple{-2, 1, -3}));
    // Letters after the third are ignored, while fewer than three are an error, as checked below.
    EXPECT_EQ(*apply_imu_orientation({1, 2, 3}, "XYZextra"), (Triple{1, 2, 3}));
    const auto neg = apply_imu_orientation({0.0, 0, 0}, "xYZ");
    // -0.0 compares equal to 0.0, so only the sign bit shows that the axis was really negated.
    EXPECT_TRUE(std::signbit((*neg)[0]));
    auto bad = apply_imu_orientation({1, 2, 3}, "XYQ");
    ASSERT_FALSE(bad.has_value());
    // The message names the offending letter, not the whole text.
    EXPECT_EQ(bad.error().message, "Invalid orientation Q");
    EXPECT_FALSE(apply_imu_orientation({1, 2, 3}, "XY").has_value());
    // An invalid orientation skips the group; nothing aborts.
    GroupData g{kGyro, ramp(2)};
    g.orientation = "XQ";
    EXPECT_TRUE(collect_imu_samples(input_of(format::KanDao{}, {sample(2, {g})}), std::nullopt).empty());
}

// Keys found exactly are returned as they are, even the last, which has no later neighbour to
// blend with. Between keys the blend is linear: 5 is halfway from 0 to 10. Outside the range, or
// in an empty map, there is no value.
TEST(VectorAtTimestamp, ExactBlendAndOutside) {
    const std::map<std::int64_t, Triple> m{{0, {0, 0, 0}}, {10, {10, 20, 30}}};
    EXPECT_EQ(vector_at_timestamp(m, 10), (Triple{10, 20, 30}));
    EXPECT_EQ(vector_at_timestamp(m, 5), (Triple{5, 10, 15}));
    EXPECT_FALSE(vector_at_timestamp(m, 11).has_value());
    EXPECT_FALSE(vector_at_timestamp(m, -1).has_value());
    EXPECT_FALSE(vector_at_timestamp({}, 0).has_value());
}

#if VANTORIX_ORACLE_TESTS
// The real clip: every gyroscope and accelerometer reading, scaled, against ExifTool; the times
// against the period that ExifTool's stream timestamps give.
TEST(CollectImuSamples, MaxClipAgainstExifTool) {
    VX_REQUIRE_ORACLE(vantorix::testing::has_program("exiftool"), "exiftool");
    const std::string path = std::string(VANTORIX_TEST_DATA_DIR) + "/gopro/max-heromode.mp4";
    auto file = filesystem::open_file(path);
    ASSERT_TRUE(file.has_value());
    auto in = TelemetryInput::parse_telemetry_stream(*file->stream, file->size, path, nullptr, nullptr);
    ASSERT_TRUE(in.has_value());
    const auto imu = collect_imu_samples(*in, "XYZ");

    auto docs = oracle::exiftool_samples(path);
    // Documents without gyroscope readings go first, so that front() and back() below are the
    // first and last that carry the stream.
    std::erase_if(docs, [](const oracle::ExifSample& d) { return d.gyroscope.empty(); });
    ASSERT_EQ(docs.size(), 11u);
    // Flat lists of x, y, z, so reading i starts at index 3 * i.
    std::vector<double> gyro, accl;
    for (const auto& d : docs) {
        gyro.insert(gyro.end(), d.gyroscope.begin(), d.gyroscope.end());
        accl.insert(accl.end(), d.accelerometer.begin(), d.accelerometer.end());
    }
    ASSERT_EQ(imu.size() * 3, gyro.size());
    // The timestamp marks the start of a document's readings, so those of the last document lie
    // after the span and are left out of the count. Dividing by 3 turns numbers into readings, and
    // 1e3 turns seconds into milliseconds.
    const double gyro_period = (docs.back().gyro_stmp_s - docs.front().gyro_stmp_s) * 1e3 /
                               double(gyro.size() / 3 - docs.back().gyroscope.size() / 3);
    const double accl_period = (docs.back().accl_stmp_s - docs.front().accl_stmp_s) * 1e3 /
                               double(accl.size() / 3 - docs.back().accelerometer.size() / 3);
    ASSERT_LT(std::fabs(gyro_period - accl_period), 0.1);  // so both run on one clock
    // The larger period is the shared one, as in the Harmonise cases.
    const double period = std::max(gyro_period, accl_period);
    const double rad_to_deg = 57.29577951308232;
    for (std::size_t i = 0; i < imu.size(); ++i) {
        // The builder's times are whole microseconds, so the expected time is rounded likewise;
        // the tolerance of 2 us absorbs a rounding that falls the other way.
        ASSERT_NEAR(imu[i].timestamp_ms, double(std::llround(i * period * 1000.0)) / 1000.0, 2e-3) << i;
        ASSERT_TRUE(imu[i].gyro.has_value());
        for (int k = 0; k < 3; ++k)
            ASSERT_NEAR((*imu[i].gyro)[k], gyro[3 * i + k] * rad_to_deg, 1e-11 * std::max(1.0, std::fabs(gyro[3 * i + k] * rad_to_deg)))
                << i;
        // The accelerometer list may be shorter than the gyroscope's; records past its end are not
        // compared.
        if (3 * i + 2 < accl.size()) {
            ASSERT_TRUE(imu[i].accl.has_value()) << i;
            for (int k = 0; k < 3; ++k) ASSERT_NEAR((*imu[i].accl)[k], accl[3 * i + k], 1e-9) << i;
        }
    }
    // The magnetometer reaches the builder too.
    std::size_t with_magn = 0;
    // Adds 1 for each record that has a magnetometer value.
    for (const auto& d : imu) with_magn += d.magn.has_value();
    EXPECT_GT(with_magn, imu.size() / 2);
}
#endif  // VANTORIX_ORACLE_TESTS

TEST(CollectImuSamples, ExtremeTimesSaturateWithoutOverflow) {
    // Keys saturate at the ends of the 64-bit range; blending between them must not overflow.
    std::vector<SampleInfo> samples{sample(
        0, {{kGyro, {}, Vec_TimeVector3_f64{{-1e300, 1, 1, 1}, {0.0, 2, 2, 2}, {1e300, 3, 3, 3}}},
            {kAccl, {}, Vec_TimeVector3_f64{{-1e300, 0, 0, 0}, {1e300, 10, 10, 10}}}})};
    auto out = collect_imu_samples(input_of(format::Dji{}, samples), "XYZ");
    // The three times must stay three separate keys after saturating.
    ASSERT_EQ(out.size(), 3u);
    ASSERT_TRUE(out[1].accl.has_value());
    // Time 0 is the middle of the 64-bit range, hence halfway from 0 to 10. The distance between
    // the end keys, about 1.8e19, does not fit a signed 64-bit integer, so a plain subtraction of
    // the keys would overflow.
    EXPECT_NEAR((*out[1].accl)[0], 5.0, 1e-9);
}
