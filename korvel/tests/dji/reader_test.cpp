/*
 * Runs small hand-built files through the DJI reader and checks the tags, sample indexes, times,
 * state and log lines that come out. The track tests write messages field by field, wrap them in a
 * djmd track and pass the file with a DjiState to testing::read_djmd. Results for the whole clip,
 * such as model and frame readout time, are read from that state; results per sample come from the
 * returned tag maps through two lookup helpers. Detection is tested apart from this, on plain byte
 * windows. Where log lines matter, a capturing sink has to exist before the load starts.
 */
#include "korvel/dji/dji.hpp"

#include "fixtures.hpp"

#include "korvel/tags/tag_map.hpp"
#include "vantorix/platform/log.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace korvel::dji {
namespace {

using testing::Bytes;
using testing::Pb;
using testing::quat;

// Null means that the tag map, the group or the tag is missing; an existing tag with an empty list
// gives a valid pointer, and one test depends on that difference. The pointer leads into the
// sample, so the samples have to outlive it.
const Vec_TimeQuaternion_f64* quaternions(const SampleInfo& s) {
    if (!s.tag_map) return nullptr;
    auto g = s.tag_map->find(TagGroup::Quaternion);
    if (g == s.tag_map->end()) return nullptr;
    auto t = g->second.find(TagKey::Data);
    return t == g->second.end() ? nullptr : t->second.value.get_as<Vec_TimeQuaternion_f64>();
}

// The same lookup for JSON values. Tests use the null result to prove that a tag was not written.
const Json* json_tag(const SampleInfo& s, TagGroup group, TagKey key) {
    if (!s.tag_map) return nullptr;
    auto g = s.tag_map->find(group);
    if (g == s.tag_map->end()) return nullptr;
    auto t = g->second.find(key);
    return t == g->second.end() ? nullptr : t->second.value.get_as<Json>();
}

// A sample with a clip part (sensor fps, no readout) and a stream part, then the frame part.
Bytes clip_and_frame(float sensor_fps, float frame_rate, const Pb& frame) {
    Pb clip;
    clip.msg(11, Pb{}.f32(1, sensor_fps));
    // The frame argument is a complete message with its own field 3 key, so it is appended as
    // bytes; msg() would wrap it a second time.
    return Pb{}.msg(1, clip).msg(2, testing::stream_part(frame_rate)).bytes(frame.d);
}

// Drops the rotations so that a whole list of times can be compared at once.
std::vector<double> times(const Vec_TimeQuaternion_f64& q) {
    std::vector<double> t;
    for (auto& e : q) t.push_back(e.t);
    return t;
}

// Detection needs both markers of a kind and looks at the extension as well: the same track bytes
// pass as mp4 or with no extension but fail as insv, and the log bytes pass as csv but not as txt.
TEST(DjiDetect, Cases) {
    const auto window = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    const auto track = window("....djmd....DJI meta....");
    const auto log = window("Clock:Tick,Clock:offsetTime,IMU_ATTI(0):gyroX");
    EXPECT_TRUE(detect("mp4", track));
    EXPECT_TRUE(detect(std::nullopt, track));  // no extension
    EXPECT_FALSE(detect("insv", track));
    EXPECT_FALSE(detect("txt", log));
    EXPECT_FALSE(detect(std::nullopt, window("djmd only")));
    EXPECT_FALSE(detect(std::nullopt, window("DJI meta only")));
    auto flight = detect("csv", log);
    ASSERT_TRUE(flight);
    EXPECT_EQ(flight->model, "CSV flight log");
    auto track_state = detect("mov", track);
    ASSERT_TRUE(track_state);
    // The bytes identify a track but not a camera; the model is set when a clip part is read.
    EXPECT_FALSE(track_state->model);
    // Only one marker of the track plus both of the log: a flight log.
    auto mixed = detect("mp4", window("djmd Clock:Tick IMU_ATTI(0):gyroX"));
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->model, "CSV flight log");
}

// The second frame header is 40 ms after the first, and a sensor frame at 25 fps lasts 40 ms, so
// four attitudes are 10 ms apart. Offset 0 gives 40, 50, 60, 70; offset 1 moves each back by one
// step, to 30, 40, 50, 60. A frame rate of 50 divides everything by 50 / 25 = 2, the 40 ms between
// headers included, giving 20, 25, 30, 35.
TEST(DjiTrack, AttitudeTimesFollowIndexOffsetAndRates) {
    struct Case {
        float offset;
        float frame_rate;
        std::vector<double> expected;
    };
    for (const Case& c : {Case{0, 25, {40, 50, 60, 70}}, Case{1, 25, {30, 40, 50, 60}}, Case{0, 50, {20, 25, 30, 35}}}) {
        const std::vector<Pb> four = {quat(1, 0, 0, 0), quat(1, 0, 0, 0), quat(1, 0, 0, 0), quat(1, 0, 0, 0)};
        DjiState state;
        // The first sample is needed only to set the time base at 1'000'000 µs; the expected times
        // belong to the second.
        auto samples = testing::read_djmd(testing::djmd_file({clip_and_frame(25, c.frame_rate, testing::frame_sample(1'000'000, {quat(1, 0, 0, 0)})),
                                                              clip_and_frame(25, c.frame_rate, testing::frame_sample(1'040'000, four, c.offset))}),
                                          state);
        ASSERT_TRUE(samples);
        ASSERT_EQ(samples->size(), 2u);
        const auto* q = quaternions((*samples)[1]);
        ASSERT_TRUE(q);
        EXPECT_EQ(times(*q), c.expected) << "offset " << c.offset << " rate " << c.frame_rate;
    }
}

TEST(DjiTrack, AttitudeConversionSkipsAndSignContinuity) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // identity; NaN (skipped); all-zero result (skipped); a unit q; then -q twice.
    const std::vector<Pb> entries = {quat(1, 0, 0, 0), quat(nan, 0, 0, 0), quat(0, 0, 0, 0),
                                     quat(0, 1, 0, 0), quat(0, -1, 0, 0), quat(0, -1, 0, 0)};
    DjiState state;
    auto samples = testing::read_djmd(
        testing::djmd_file({clip_and_frame(25, 25, testing::frame_sample(0, entries)),
                            testing::frame_sample(40'000, {})}),
        state);
    ASSERT_TRUE(samples);
    const auto* q = quaternions((*samples)[0]);
    ASSERT_TRUE(q);
    // Six entries less the NaN and the all-zero one.
    ASSERT_EQ(q->size(), 4u);
    EXPECT_EQ((*q)[0].v, (Quaternion<double>{0.5, 0.5, 0.5, 0.5}));
    EXPECT_EQ((*q)[0].t, 0.0);
    // (0, 1, 0, 0) converts to (0.5, -0.5, 0.5, -0.5); its negation comes back unflipped twice.
    const Quaternion<double> unit{0.5, -0.5, 0.5, -0.5};
    // The negated entry converts to (-0.5, 0.5, -0.5, 0.5), the same rotation with the opposite
    // sign, and has to come back as unit. Two in a row matter: if the sign were chosen against the
    // previous input and not the previous output, the second would stay negative.
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ((*q)[i].v, unit) << i;
    // The skipped entries still count in the times: entry 3 of 6 at 40 ms per frame.
    EXPECT_DOUBLE_EQ((*q)[1].t, 3.0 / 6.0 * 40.0);
    // An attitude list without entries still gives its tag.
    const auto* empty = quaternions((*samples)[1]);
    ASSERT_TRUE(empty);
    // Present but empty, which is not the same as the null of a missing tag.
    EXPECT_TRUE(empty->empty());
}

// The readout time is the clip's value in milliseconds divided by frame rate / sensor fps, and the
// model is the product name without "DJI ".
TEST(DjiTrack, ReadoutTimeModelAndRates) {
    struct Case {
        const char* name;
        Bytes sample;
        std::optional<double> readout;
        std::optional<std::string> model;
    };
    Pb readout_clip;
    // 30'000'000 ns is 30 ms, and 30 / (30 / 60) gives 60. The name holds "DJI " twice, which
    // shows that it is removed inside the name as well as at the start.
    readout_clip.msg(1, Pb{}.str(10, "DJI Osmo DJI Pocket")).msg(4, Pb{}.varint(1, 30'000'000)).msg(11, Pb{}.f32(1, 60));
    Pb bare_readout;
    // Has no sensor rate, and its sample has no stream part, so both defaults apply: 30 * 59.9693
    // / 59.94, about 30.015 ms.
    bare_readout.msg(4, Pb{}.varint(1, 30'000'000));
    Pb bad_rates;
    // An infinite sensor rate here and a frame rate of 0 in the stream part would give a useless
    // quotient; both are ignored, so the result equals that of the defaults.
    bad_rates.msg(1, Pb{}.str(10, "Avata")).msg(4, Pb{}.varint(1, 30'000'000)).msg(11, Pb{}.f32(1, std::numeric_limits<float>::infinity()));
    const Case cases[] = {
        {"readout scaled by sensor fps / frame rate", Pb{}.msg(1, readout_clip).msg(2, testing::stream_part(30)), 60.0,
         "Osmo Pocket"},
        {"defaults", Pb{}.msg(1, bare_readout), 30.0 * 59.969295501708984 / 59.94, std::nullopt},
        // Rates that cannot be rates keep the defaults.
        {"non-finite and zero rates ignored", Pb{}.msg(1, bad_rates).msg(2, testing::stream_part(0)),
         30.0 / (59.94 / 59.969295501708984), "Avata"},
    };
    for (const Case& c : cases) {
        // A new state for each case, so that a model or readout time from an earlier one cannot
        // satisfy the checks.
        DjiState state;
        auto samples = testing::read_djmd(testing::djmd_file({c.sample}), state);
        ASSERT_TRUE(samples) << c.name;
        ASSERT_EQ(samples->size(), 1u);
        ASSERT_EQ(state.frame_readout_time.has_value(), c.readout.has_value()) << c.name;
        if (c.readout) EXPECT_DOUBLE_EQ(*state.frame_readout_time, *c.readout) << c.name;
        EXPECT_EQ(state.model, c.model) << c.name;
        // These samples have no frame part, yet the metadata tag is still expected.
        ASSERT_TRUE(json_tag((*samples)[0], TagGroup::Default, TagKey::Metadata)) << c.name;
    }
    // A later clip part replaces the earlier one's model, also with none.
    DjiState state;
    // The second clip part holds only field 8. If the parts were merged, the first one's model and
    // readout time would survive; both have to be gone.
    ASSERT_TRUE(testing::read_djmd(testing::djmd_file({Pb{}.msg(1, readout_clip), Pb{}.msg(1, Pb{}.msg(8, Pb{}.f32(1, 2)))}), state));
    EXPECT_FALSE(state.model);
    EXPECT_FALSE(state.frame_readout_time);
}

TEST(DjiTrack, LensProfileOnlyWithCompleteLensData) {
    // A profile needs four coefficients, a focal length and a video track. The other cases each
    // take away one of these.
    const Bytes full = Pb{}.msg(1, testing::clip_part("DJI Mini 4 Pro", 16'000'000, 1000, {1, 2, 3, 4}, 30)).msg(2, testing::stream_part(30));
    const Bytes three = Pb{}.msg(1, testing::clip_part("DJI Mini 4 Pro", 16'000'000, 1000, {1, 2, 3}, 30));
    Pb no_focal;
    // Field 3 holds the coefficients; the focal length would be in field 8, which is left out.
    no_focal.msg(3, Pb{}.packed_f32(1, {1, 2, 3, 4}));
    struct Case {
        const char* name;
        Bytes file;
        bool profile;
    };
    testing::DjmdLayout no_video;
    // Without a video track there is no picture size from which to build the profile.
    no_video.video = false;
    testing::DjmdLayout four_three;
    four_three.width = 4000;
    four_three.height = 3000;
    const Case cases[] = {
        {"complete", testing::djmd_file({full, testing::frame_sample(1, {quat(1, 0, 0, 0)})}, four_three), true},
        {"three coefficients", testing::djmd_file({three}), false},
        {"no focal length", testing::djmd_file({Pb{}.msg(1, no_focal)}), false},
        {"no video track", testing::djmd_file({full}, no_video), false},
    };
    for (const Case& c : cases) {
        DjiState state;
        auto samples = testing::read_djmd(c.file, state);
        ASSERT_TRUE(samples) << c.name;
        const Json* p = json_tag(samples->front(), TagGroup::Lens, TagKey::Data);
        EXPECT_EQ(p != nullptr, c.profile) << c.name;
        // The profile goes on the first sample only. The loop does work just in the complete case,
        // the one file here with a second sample.
        for (std::size_t i = 1; i < samples->size(); ++i) EXPECT_FALSE(json_tag((*samples)[i], TagGroup::Lens, TagKey::Data));
        if (!p) continue;
        EXPECT_EQ((*p)["camera_model"], "Mini 4 Pro");
        // The output is 16:9 at the full width, not the 4:3 of the track: 4000 * 9 / 16 = 2250.
        EXPECT_EQ((*p)["output_dimension"]["h"], 2250);
        // 16'000'000 ns is 16 ms, and equal rates of 30 leave it unscaled.
        EXPECT_EQ((*p)["frame_readout_time"], 16.0);
        // The horizontal centre is half the width, 4000 / 2.
        EXPECT_EQ((*p)["fisheye_params"]["camera_matrix"][0][2], 2000.0);
    }
}

TEST(DjiTrack, BadAndShortSamples) {
    // Sample 0 does not decode (logged, dropped, its index used); a 4-byte sample takes no index;
    // the first decoded frame header sets the time base.
    const Bytes bad = Pb{}.msg(1, Pb{}.msg(1, Pb{}.str(10, "\xff\xfe")));
    // Well-formed protobuf: a frame part holding an empty header. It is therefore dropped for its
    // length and not for a decoding error, and its header must not become the time base.
    const Bytes tiny = {0x1a, 0x02, 0x0a, 0x00};
    vantorix::log::CaptureSink sink;
    DjiState state;
    auto samples = testing::read_djmd(testing::djmd_file({bad, tiny, clip_and_frame(25, 25, testing::frame_sample(5'000'000, {quat(1, 0, 0, 0)})),
                                                          testing::frame_sample(5'040'000, {quat(1, 0, 0, 0)})}),
                                      state);
    ASSERT_TRUE(samples);
    ASSERT_EQ(samples->size(), 2u);
    // The undecodable sample used index 0 and the short one used none, so the first sample kept
    // has index 1.
    EXPECT_EQ((*samples)[0].sample_index, 1u);
    EXPECT_EQ((*samples)[1].sample_index, 2u);
    EXPECT_EQ(quaternions((*samples)[0])->front().t, 0.0);
    // 5'040'000 - 5'000'000 µs is 40 ms, counted from the first header that decoded and not from
    // the start of the track.
    EXPECT_EQ(quaternions((*samples)[1])->front().t, 40.0);
    EXPECT_TRUE(sink.contains("Failed to parse protobuf: "));
    // The warning names the path of the field that failed, not just the failure.
    EXPECT_TRUE(sink.contains("ProductMeta.clip_meta"));
}

// A crafted track repeats a mismatched field for every two bytes it has, or an undecodable sample,
// and a real clip repeats its metadata every second: each wrote a line per occurrence (54 MB of
// log for a 1 MB file). A load's warnings stay a few lines with the count of the rest, the
// metadata is written once, and the camera's serial number stays out of the log.
TEST(DjiTrack, RepeatedLinesAreBoundedAndTheSerialNumberStaysOut) {
    Pb flood;
    // Each call adds two bytes, a key and a zero, so a sample is 1,000 bytes with 500 mismatches,
    // and 1,000 samples make the 500,000 expected below.
    for (int i = 0; i < 500; ++i) flood.varint(1, 0);  // clip_meta, a message, as a number
    const Bytes undecodable = Pb{}.msg(1, Pb{}.msg(1, Pb{}.str(10, "\xff\xfe")));
    Pb clip = testing::clip_part("DJI Mini 4 Pro", 16'000'000, 1000, {1, 2, 3, 4}, 30);
    clip.msg(1, Pb{}.str(5, "SERIAL0123456789"));
    struct Case {
        const char* name;
        std::vector<Bytes> samples;
        const char* repeated;  // the warning's start
        std::size_t total;     // its occurrences
    };
    const Case cases[] = {
        {"one field 500,000 times in 1,000 samples", std::vector<Bytes>(1000, flood.d), "Skipped a protobuf field", 500'000},
        {"200 undecodable samples", std::vector<Bytes>(200, undecodable), "Failed to parse protobuf", 200},
        {"the clip metadata in 200 samples", std::vector<Bytes>(200, Pb{}.msg(1, clip).d), nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Created inside the loop so that the lines counted belong to one case.
        vantorix::log::CaptureSink sink;
        DjiState state;
        ASSERT_TRUE(testing::read_djmd(testing::djmd_file(c.samples), state));
        std::size_t written = 0;
        for (const auto& e : sink.entries()) {
            // Checked on every captured entry, whatever its level. Only the third case contains
            // the number, and its metadata does get logged, so that is where this check bites.
            EXPECT_EQ(e.message.find("SERIAL0123456789"), std::string::npos) << e.message.substr(0, 200);
            if (c.repeated && e.message.starts_with(c.repeated)) ++written;
        }
        if (c.repeated) {
            const std::size_t shown = vantorix::log::RepeatLimit::kDefaultShown;
            // The summary line starts with the same text as the warnings and is counted too, hence
            // the extra one.
            EXPECT_EQ(written, shown + 1);
            EXPECT_TRUE(sink.contains(fmt::format("{} … and {} more like it", c.repeated, c.total - shown)));
        }
        std::size_t metadata_lines = 0;
        for (const auto& e : sink.filter(vantorix::log::Level::Debug, "korvel::dji"))
            metadata_lines += e.message.starts_with("Metadata: ");
        // Only the last case has a clip part that decodes. Its 200 copies must give a single line;
        // the other two must give none.
        EXPECT_EQ(metadata_lines, c.repeated ? 0u : 1u);
    }
}

TEST(DjiTrack, CancelAndFilesWithoutTrack) {
    // Set before the load begins: a cancelled load counts as success with no samples, not as an
    // error.
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    DjiState state;
    auto samples = testing::read_djmd(testing::djmd_file({testing::frame_sample(1, {quat(1, 0, 0, 0)})}), state, cancel);
    ASSERT_TRUE(samples);
    EXPECT_TRUE(samples->empty());

    using namespace korvel::mp4::testing;
    // Both marker strings are present, but inside a free box, and the movie has no tracks. Having
    // nothing to read is success with an empty list.
    Bytes no_track = cat({ftyp(), box("free", W{}.str("djmd DJI meta").d), moov({})});
    auto none = testing::read_djmd(no_track, state);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    auto broken = testing::read_djmd(W{}.str("djmd DJI meta, not an MP4").d, state);
    // Bytes that do not form an MP4 are an error, unlike a valid file that lacks the track.
    EXPECT_FALSE(broken);
}

}  // namespace
}  // namespace korvel::dji
