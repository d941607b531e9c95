// The motion record built from a parsed telemetry file: synthetic tag maps for each rule, and the
// real GoPro MAX clip against what ExifTool reads from it.

#include <vantorix/core/motion/telemetry_file.hpp>
#include <vantorix/core/filesystem/filesystem.hpp>

#include <vantorix/platform/log.hpp>
#include <vantorix/platform/system.hpp>

#include <korvel/tags/format.hpp>

#include <vantorix/testing/oracle.hpp>
#include <vantorix/platform/testing/fixtures.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <sstream>

namespace vantorix::core {
namespace {

using korvel::GroupedTagMap;
using korvel::SampleInfo;
using korvel::TagDescription;
using korvel::TagGroup;
using korvel::TagKey;
using korvel::TagValue;
using korvel::TelemetryInput;
using J = nlohmann::ordered_json;

// Stores v under the exact type T deduced from the argument, so a literal's type matters: 24.0f is
// filed as a float and 25.0 as a double. That is why calls below spell out std::int32_t{...} or
// std::string(...). The formatter returns an empty text, so a tag built here has a value but no
// readable form.
template <typename T>
void put(GroupedTagMap& m, TagGroup g, TagKey k, T v) {
    TagDescription d;
    d.group = g;
    d.id = k;
    d.value = TagValue::decoded<T>([](const T&) { return std::string(); }, std::move(v));
    korvel::insert_tag(m, std::move(d));
}

// The time and duration are in milliseconds, while the keys of the finished record are in
// microseconds, so a sample at 5.0 shows up below as key 5000. The tag map is taken by value,
// which lets a test file one map under several samples.
SampleInfo sample(double t_ms, GroupedTagMap tags, std::uint64_t index = 0, double duration = 10.0) {
    SampleInfo s;
    s.tag_map = std::move(tags);
    s.timestamp_ms = t_ms;
    s.duration_ms = duration;
    s.sample_index = index;
    return s;
}

// Both arguments are taken by value, so a caller that passes a named vector keeps its own copy and
// can change it and build a second input from it.
TelemetryInput input_of(korvel::DetectedFormat f, std::vector<SampleInfo> samples) {
    return TelemetryInput{std::move(f), std::move(samples)};
}

// Builds camera quaternions at the given times in milliseconds. Each has length 2, so a result
// equal to the identity shows that the builder divided by the length.
korvel::Vec_TimeQuaternion_f64 quats(std::vector<double> times) {
    korvel::Vec_TimeQuaternion_f64 v;
    for (double t : times) v.push_back({t, {2.0, 0.0, 0.0, 0.0}});  // not normalised on purpose
    return v;
}

// The two kinds of key turn the same time into microseconds differently. 1.0009 ms is 1000.9 µs:
// as a quaternion's time it is cut to 1000, as a sample's time it is rounded to 1001. Keys from
// the two sources can therefore differ by one for the same instant.
TEST(TelemetryFile, CameraQuaternionsAreTruncatedAndNormalisedSampleKeysRounded) {
    GroupedTagMap tags;
    put(tags, TagGroup::Quaternion, TagKey::Data, quats({1.0009, 2.0}));
    put(tags, TagGroup::Lens, TagKey::FocalLength, 24.0f);
    auto in = input_of(korvel::format::Sony{}, {sample(1.0009, tags)});
    const FileMetadata m = file_metadata_from_telemetry(in, std::nullopt, 1920, 1080, 25.0);
    ASSERT_EQ(m.quaternions.size(), 2u);
    EXPECT_EQ(m.quaternions.items()[0].first, 1000);
    // Compared exactly, without a tolerance: (2, 0, 0, 0) divided by its length 2 is the identity
    // with no rounding error.
    EXPECT_EQ(m.quaternions.items()[0].second.coeffs(), quat_identity().coeffs());
    ASSERT_EQ(m.lens_positions.size(), 1u);
    EXPECT_EQ(m.lens_positions.front().first, 1001);
    EXPECT_EQ(m.lens_positions.front().second, 24.0);
    EXPECT_EQ(*m.detected_source, "Sony");
    EXPECT_TRUE(m.has_accurate_timestamps);
    EXPECT_TRUE(m.additional_data.is_object());
    EXPECT_TRUE(m.additional_data.empty());
}

// Gravity is kept when there are as many vectors as the three quaternions, at least one is not
// zero, and the scale is positive. Image orientations are kept on their own terms, but turn the
// gravity vectors only when both lists have the same length.
TEST(TelemetryFile, GravityAndImageOrientationRules) {
    struct Case {
        const char* name;
        std::size_t gravity_count;
        bool all_zero;
        std::size_t image_count;
        std::int16_t scale;
        bool expect_gravity;
        std::size_t expect_images;
        bool rotated;
    };
    // Each row after the first breaks one condition. With two vectors for three quaternions
    // gravity is dropped while the image orientations stay; with two image orientations for three
    // vectors gravity stays but is left unturned.
    const Case cases[] = {
        {"equal lengths, rotated", 3, false, 3, 32767, true, 3, true},
        {"all zero", 3, true, 3, 32767, false, 3, false},
        {"other length", 2, false, 3, 32767, false, 3, false},
        {"fewer image orientations", 3, false, 2, 32767, true, 2, false},
        {"scale zero", 3, false, 0, 0, false, 0, false},
        {"negative scale", 3, false, 0, -5, false, 0, false},
    };
    for (const auto& c : cases) {
        GroupedTagMap tags;
        put(tags, TagGroup::Quaternion, TagKey::Data, quats({0.0, 10.0, 20.0}));
        korvel::Vec_Vector3_i16 g;
        for (std::size_t i = 0; i < c.gravity_count; ++i)
            g.push_back(c.all_zero ? korvel::Vector3_i16{0, 0, 0} : korvel::Vector3_i16{0, 0, 32767});
        put(tags, TagGroup::GravityVector, TagKey::Data, g);
        put(tags, TagGroup::GravityVector, TagKey::Scale, c.scale);
        korvel::Vec_Quaternioni16 io;
        // A quarter turn about x: (w, x) = (1, 1) / sqrt 2, scaled.
        for (std::size_t i = 0; i < c.image_count; ++i) io.push_back({1000, 1000, 0, 0});
        // A count of 0 files no tag at all rather than an empty list, so the two scale rows test a
        // sample without image orientations.
        if (c.image_count) put(tags, TagGroup::ImageOrientation, TagKey::Data, io);
        auto in = input_of(korvel::format::Insta360{}, {sample(0.0, tags)});
        const FileMetadata m = file_metadata_from_telemetry(in, std::nullopt, 100, 100, 30.0);
        EXPECT_EQ(m.gravity_vectors.has_value(), c.expect_gravity) << c.name;
        if (c.expect_images) {
            ASSERT_TRUE(m.image_orientations) << c.name;
            EXPECT_EQ(m.image_orientations->size(), c.expect_images) << c.name;
            // Image orientations carry no times of their own here; the first one is expected under
            // the key of the first quaternion.
            EXPECT_EQ(m.image_orientations->front().first, m.quaternions.front().first) << c.name;
            EXPECT_NEAR(m.image_orientations->front().second.w(), std::sqrt(0.5), 1e-15);
        } else {
            EXPECT_FALSE(m.image_orientations) << c.name;
        }
        if (c.expect_gravity) {
            // The raw vector (0, 0, 32767) over the scale 32767 is (0, 0, 1). A quarter turn about
            // x takes z to minus y, giving (0, -1, 0); without the turn the division is exact and
            // can be compared with EXPECT_EQ.
            const Vec3 v = m.gravity_vectors->front().second;
            if (c.rotated) {
                EXPECT_NEAR(v[1], -1.0, 1e-12) << c.name;  // z turned a quarter about x
                EXPECT_NEAR(v[2], 0.0, 1e-12) << c.name;
            } else {
                EXPECT_EQ(v, (Vec3{0.0, 0.0, 1.0})) << c.name;
            }
        }
    }
}

// A sample may bring only some of the lens fields. What earlier samples set stays in force, so
// each entry of lens_params is the state reached so far, not just the content of its own sample.
TEST(TelemetryFile, LensDataCarriedFromSampleToSample) {
    GroupedTagMap first, second, third;
    put(first, TagGroup::Imager, TagKey::PixelPitch, korvel::u32x2{3000, 3000});
    put(first, TagGroup::custom("LensDistortion"), TagKey::Data,
        J::parse(R"({"focal_length_nm": 4000000, "effective_sensor_height_nm": 2000000})"));
    put(second, TagGroup::Imager, TagKey::CaptureAreaOrigin, korvel::u32x2{8, 9});
    // The same sample carries a profile as data and a lens name. The name is what ends up in
    // lens_profile, as a JSON string.
    put(second, TagGroup::Lens, TagKey::Data, J::parse(R"({"name":"profile"})"));
    put(second, TagGroup::Lens, TagKey::Name, std::string("By name"));
    put(third, TagGroup::Lens, TagKey::FocalLength, 35.0f);
    put(third, TagGroup::custom("LensDistortion"), TagKey::Data, J::parse(R"({"focal_length_nm": 1})"));
    auto in = input_of(korvel::format::Red{std::string("V-RAPTOR")}, {sample(0, first), sample(10, second), sample(20, third)});
    const FileMetadata m = file_metadata_from_telemetry(in, std::nullopt, 4096, 2160, 24.0);
    // The RED rule gives the capture area the video size; the distortion data a pixel focal length.
    ASSERT_EQ(m.lens_params.size(), 3u);
    const LensParams& p0 = m.lens_params.items()[0].second;
    EXPECT_EQ(p0.capture_area_size, (U32Pair{4096, 2160}));
    EXPECT_EQ(p0.pixel_pitch, (U32Pair{3000, 3000}));
    EXPECT_FALSE(p0.capture_area_origin);
    EXPECT_FALSE(p0.focal_length);
    // 4000000 / 2000000 * 2160 = 4320: the focal length over the sensor height, both in
    // nanometres, times the video height in pixels. The plain focal length stays unset, because
    // the distortion data feeds only the pixel value.
    EXPECT_EQ(*p0.pixel_focal_length, 4320.0f);
    EXPECT_EQ(m.lens_params.items()[1].second.capture_area_origin, (U32Pair{8, 9}));
    const LensParams& p2 = m.lens_params.items()[2].second;
    EXPECT_EQ(*p2.focal_length, 35.0f);
    EXPECT_EQ(*p2.pixel_focal_length, 4320.0f);  // distortion no longer read once a focal length came
    EXPECT_EQ(*m.lens_profile, J("By name"));
    EXPECT_EQ(*m.detected_source, "RED V-RAPTOR");
}

TEST(TelemetryFile, ScoresFillLensPositionsOnlyWithoutFocalLengths) {
    for (bool with_focal : {false, true}) {
        GroupedTagMap tags;
        put(tags, TagGroup::Quaternion, TagKey::Data, quats({0.0, 10.0}));
        put(tags, TagGroup::custom("FovAdaptationScore"), TagKey::Data, std::vector<float>{0.5f, 0.75f});
        if (with_focal) put(tags, TagGroup::Lens, TagKey::FocalLength, 12.0f);
        auto in = input_of(korvel::format::GoPro{}, {sample(5.0, tags)});
        const FileMetadata m = file_metadata_from_telemetry(in, std::nullopt, 100, 100, 30.0);
        if (with_focal) {
            ASSERT_EQ(m.lens_positions.size(), 1u);
            EXPECT_EQ(m.lens_positions.front().first, 5000);
        } else {
            ASSERT_EQ(m.lens_positions.size(), 2u);
            EXPECT_EQ(m.lens_positions.items()[1].first, 10000);
            EXPECT_EQ(m.lens_positions.items()[1].second, 0.75);
        }
    }
}

// Metadata objects of successive samples are merged, while the frame rate is simply replaced by
// the last one. The has_accurate_timestamps member is taken out of the merged object and can
// switch the record's flag on, but not off.
TEST(TelemetryFile, MetadataMergesAndAccurateTimestampsAreRaisedNotLowered) {
    GroupedTagMap a, b;
    put(a, TagGroup::Default, TagKey::Metadata, J::parse(R"({"a": [1], "has_accurate_timestamps": "true", "z": 0})"));
    put(a, TagGroup::Default, TagKey::FrameRate, 25.0);
    put(b, TagGroup::Default, TagKey::Metadata, J::parse(R"({"a": [2], "b": true})"));
    put(b, TagGroup::Default, TagKey::FrameRate, 50.0);
    auto in = input_of(korvel::format::Camm{}, {sample(0, a), sample(10, b)});
    const FileMetadata m = file_metadata_from_telemetry(in, std::nullopt, 100, 100, 30.0);
    EXPECT_TRUE(m.has_accurate_timestamps);
    // Before the removal the order is a, has_accurate_timestamps, z, b. Taking the second member
    // out moves b into its slot, which gives a, b, z. The text comparison fixes this order as well
    // as the values.
    EXPECT_EQ(m.additional_data.dump(), R"({"a":[1,2],"b":true,"z":0})");  // the last member took its place
    EXPECT_EQ(*m.frame_rate, 50.0);

    struct Case {
        J value;
        bool format_rule;
        bool expected;
    };
    // The texts "1" and "true" and the boolean true raise the flag; the text "yes" and the number
    // 1 do not. The row with false uses a format that sets the flag by itself, and the false
    // leaves it set.
    for (const Case& c : {Case{J("1"), false, true}, Case{J("yes"), false, false}, Case{J(false), true, true},
                         Case{J(true), false, true}, Case{J(1), false, false}}) {
        GroupedTagMap t;
        J meta = J::object();
        meta["has_accurate_timestamps"] = c.value;
        put(t, TagGroup::Default, TagKey::Metadata, meta);
        auto fmt_in = c.format_rule ? input_of(korvel::format::Dji{}, {sample(0, t)})
                                    : input_of(korvel::format::Camm{}, {sample(0, t)});
        const FileMetadata r = file_metadata_from_telemetry(fmt_in, std::nullopt, 1, 1, 30.0);
        EXPECT_EQ(r.has_accurate_timestamps, c.expected) << c.value.dump();
        // The member is removed whatever its value, including values that had no effect on the
        // flag.
        EXPECT_FALSE(r.additional_data.contains("has_accurate_timestamps"));
    }
    // Blackmagic: every model but one.
    for (const char* model : {"Micro Studio Camera 4K G2", "URSA Mini Pro 12K"}) {
        // The input has no samples, so the answer here rests on the format and its model name
        // alone.
        auto bm = input_of(korvel::format::Blackmagic{std::nullopt, std::string(model)}, {});
        EXPECT_EQ(file_metadata_from_telemetry(bm, std::nullopt, 1, 1, 30.0).has_accurate_timestamps,
                  std::string_view(model) != "Micro Studio Camera 4K G2");
    }
}

// Arrays take in the source: another array is appended item by item, anything else becomes one new
// item. Two objects merge member by member, recursively. In the remaining rows the source replaces
// the target, even where an object meets an array.
TEST(MergeJson, Rules) {
    struct Case {
        const char* target;
        const char* source;
        const char* result;
    };
    const Case cases[] = {
        {"[1]", "[2,3]", "[1,2,3]"},
        {"[1]", R"({"a":1})", R"([1,{"a":1}])"},
        {R"({"a":{"x":1},"b":2})", R"({"a":{"y":2},"c":[1]})", R"({"a":{"x":1,"y":2},"b":2,"c":[1]})"},
        {R"({"a":1})", "[1]", "[1]"},
        {"5", R"({"a":1})", R"({"a":1})"},
        {"null", "[1]", "[1]"},
    };
    for (const auto& c : cases) {
        J t = J::parse(c.target);
        json::merge_json(t, J::parse(c.source));
        // Compared as text because member order is part of the result: existing members keep their
        // places and new ones go to the end.
        EXPECT_EQ(t.dump(), J::parse(c.result).dump()) << c.target << " <- " << c.source;
    }
}

// A log's header keys reach the record through one merge per sample: each member was once found
// by a search of the members before it, a minute for 150,000 keys. Merged through the kept index,
// the members, their order and their values are those of one merge after another.
TEST(TelemetryFile, ManyMetadataKeysMergeInLinearTime) {
    constexpr std::size_t kKeys = 150'000;
    J first = J::object(), second = J::object();
    {
        json::ObjectBuilder a(first), b(second);
        for (std::size_t i = 0; i < kKeys; ++i) a.insert(fmt::format("k{}", i), i);
        a.insert("has_accurate_timestamps", true);
        a.insert("nested", J::object({{"x", 1}}));
        // The second log repeats every other key with a new value and adds keys of its own.
        for (std::size_t i = 0; i < kKeys; i += 2) b.insert(fmt::format("k{}", i), "again");
        b.insert("nested", J::object({{"y", 2}}));
        for (std::size_t i = 0; i < 1000; ++i) b.insert(fmt::format("new{}", i), i);
    }
    GroupedTagMap ta, tb;
    put(ta, TagGroup::Default, TagKey::Metadata, first);
    put(tb, TagGroup::Default, TagKey::Metadata, second);
    auto in = input_of(korvel::format::Camm{}, {sample(0, ta), sample(10, tb)});
    // The clock starts after the input is built, so only the record's construction counts. The
    // limit is on elapsed time and has to leave room for slow machines and debug builds.
    const auto start = std::chrono::steady_clock::now();
    const FileMetadata m = file_metadata_from_telemetry(in, std::nullopt, 100, 100, 30.0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    const J& d = m.additional_data;
    // The merged object has 150000 numbered keys, the flag, nested and 1000 new keys. Removing the
    // flag leaves 151001.
    ASSERT_EQ(d.size(), kKeys + 1 + 1000);  // has_accurate_timestamps taken out
    EXPECT_TRUE(m.has_accurate_timestamps);
    // An ordered_json object is a vector of pairs underneath. The cast to that base gives access
    // by position; the object's own operator[] looks up a key instead.
    const auto& members = static_cast<const std::vector<std::pair<const std::string, J>>&>(d.get_ref<const J::object_t&>());
    EXPECT_EQ(members[0].first, "k0");
    EXPECT_EQ(members[0].second, "again");
    // k1 is odd, so the second log does not repeat it and it keeps its number, while k0 was
    // overwritten in place without moving.
    EXPECT_EQ(members[1].second, 1);
    // The last member took the removed one's place.
    EXPECT_EQ(members[kKeys].first, "new999");
    EXPECT_EQ(members[kKeys + 1].first, "nested");
    EXPECT_EQ(members[kKeys + 1].second.dump(), R"({"x":1,"y":2})");
    // The flag stood at 150000, nested at 150001 and new0 at 150002. Only new999, formerly last at
    // 151001, has moved, so new998 is still at 151000 and is now the last member.
    EXPECT_EQ(members[kKeys + 2].first, "new0");
    EXPECT_EQ(members[kKeys + 1000].first, "new998");
    EXPECT_EQ(d.at("k149999"), 149999);
}

// The kept index answers as a fresh merge would, whatever the merges before it left.
TEST(MergeJson, AMergerMergesLikeOneMergeAfterAnother) {
    // The sources change the kind of a value between merges: a goes from an object to 5 and back
    // to an object, and "[7]" replaces the whole root. Anything the merger remembers about the old
    // members must be dropped at those points. The last step ends as [7,{"a":{"x":3}}].
    const char* sources[] = {
        R"({"a":{"x":1},"b":[1]})", R"({"a":{"y":2},"b":[2],"c":{"z":0}})", R"({"a":5,"c":{"z":1,"w":2}})",
        R"({"a":{"again":true},"b":{"o":1}})", "[7]", R"({"a":{"x":3}})",
    };
    J merged = J::object(), stepwise = J::object();
    json::JsonMerger merger(merged);
    for (const char* text : sources) {
        merger.merge(J::parse(text));
        json::merge_json(stepwise, J::parse(text));
        // Checked after each source and not just at the end, so the target must be complete as
        // soon as merge returns; the merger may not hold changes back.
        EXPECT_EQ(merged.dump(), stepwise.dump()) << text;
    }
    // Objects far past the direct-search size keep their order and take the last value.
    J big = J::object(), big_stepwise = J::object();
    json::JsonMerger into_big(big);
    for (int round = 0; round < 3; ++round) {
        J src = J::object();
        json::ObjectBuilder b(src);
        // 7 and 120 share no factor, so the 100 keys of a round are distinct but out of numeric
        // order, and each round misses 20. For example m100 is absent from rounds 0 and 1 and
        // arrives in round 2 at i = 14. After three rounds all 120 are there.
        for (int i = 0; i < 100; ++i) b.insert(fmt::format("m{}", (i * 7 + round) % 120), round);
        into_big.merge(src);
        json::merge_json(big_stepwise, src);
        EXPECT_EQ(big.dump(), big_stepwise.dump());
    }
    EXPECT_EQ(big.size(), 120u);
    EXPECT_EQ(big.begin().key(), "m0");
    // In round 2 the first key is (0 * 7 + 2) % 120, so m2 was last written with the value 2.
    EXPECT_EQ(big["m2"], 2);
}

// A gap is judged against the median step between samples, and the widest one is reported with its
// start, its length, that median and the span of the whole recording.
TEST(SampleGap, FoundOnlyFarBeyondTheSamplesOwnSpacing) {
    const auto at = [](std::vector<double> times) {
        std::vector<korvel::IMUData> v;
        for (double t : times) {
            korvel::IMUData d;
            d.timestamp_ms = t;
            v.push_back(d);
        }
        return v;
    };
    std::vector<double> even, jitter, jump, two_jumps;
    for (int i = 0; i < 60; ++i) {
        even.push_back(i * 10.0);
        // The offsets 0, 4, 8 repeat, so the steps are 14, 14 and 2 ms: uneven, yet none is far
        // from the median.
        jitter.push_back(i * 10.0 + (i % 3) * 4.0);
        // Sample 29 is at 290 and sample 30 at 1e7 + 300, so the gap starts at 290 and is 1e7 + 10
        // long.
        jump.push_back(i < 30 ? i * 10.0 : 1e7 + i * 10.0);
        // Two wide steps: 190 to 295 is 105 ms, and 485 to 5495 is 5010 ms. The expected gap is
        // the second, which shows that the search does not stop at the first.
        two_jumps.push_back(i * 10.0 + (i >= 20 ? 95.0 : 0.0) + (i >= 40 ? 5000.0 : 0.0));
    }
    struct Case {
        const char* name;
        std::vector<double> times;
        std::optional<SampleGap> gap;
    };
    // The rows without a gap mark the limits. A step of exactly ten medians, 30 to 130 here, does
    // not count; a single step has nothing to be compared with; and samples all at one time have a
    // median of 0.
    const Case cases[] = {
        {"evenly spaced", even, std::nullopt},
        {"jittered", jitter, std::nullopt},
        {"too few", {0.0, 1e9}, std::nullopt},
        {"all at one time", std::vector<double>(10, 5.0), std::nullopt},
        {"a clock jump", jump, SampleGap{290.0, 1e7 + 10.0, 10.0, 1e7 + 590.0}},
        {"ten steps wide is not yet a gap", {0, 10, 20, 30, 130, 140, 150}, std::nullopt},
        {"the widest of two", two_jumps, SampleGap{390.0 + 95.0, 5010.0, 10.0, 590.0 + 5095.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = find_sample_gap(at(c.times));
        ASSERT_EQ(found.has_value(), c.gap.has_value());
        if (!found) continue;
        EXPECT_DOUBLE_EQ(found->start_ms, c.gap->start_ms);
        EXPECT_DOUBLE_EQ(found->length_ms, c.gap->length_ms);
        EXPECT_DOUBLE_EQ(found->median_step_ms, c.gap->median_step_ms);
        EXPECT_DOUBLE_EQ(found->span_ms, c.gap->span_ms);
    }
}

// In a Blackbox file each sample stands for a whole log. All are listed in the log output, the
// usable ones also in the record, and the index passed in picks the one whose data is read;
// without an index the data of all is taken.
TEST(TelemetryFile, BlackboxLogsListedAndOneChosen) {
    vantorix::log::CaptureSink sink;
    std::vector<SampleInfo> logs;
    for (std::uint64_t i = 0; i < 3; ++i) {
        GroupedTagMap t;
        put(t, TagGroup::Quaternion, TagKey::Data, quats({static_cast<double>(i) * 1000.0}));
        logs.push_back(sample(static_cast<double>(i) * 1000.0 + 0.5, t, i, i == 2 ? 0.0 : 1234.5));
    }
    // A fourth log without a tag map, which the output must still list, with "Data: false".
    logs.push_back(SampleInfo{std::nullopt, 3, 0, 9000.0, 10.0});
    auto in = input_of(korvel::format::BlackBox{}, logs);
    const FileMetadata m = file_metadata_from_telemetry(in, std::uint64_t{1}, 1, 1, 30.0);
    // Each entry is index;start;duration in milliseconds. The third log is left out for its
    // duration of 0 and the fourth for having no tags. Indexes count from 0 here but from 1 in the
    // log output, which also gives seconds.
    EXPECT_EQ(m.additional_data["usable_logs"].dump(), R"(["0;0.5;1234.5","1;1000.5;1234.5"])");
    ASSERT_EQ(m.quaternions.size(), 1u);
    EXPECT_EQ(m.quaternions.front().first, 1000000);
    // 1234.5 ms is 1.2345 s, halfway between two values of three decimals, so either rounding is
    // accepted.
    EXPECT_TRUE(sink.contains("Blackbox log #1: Timestamp 0.001 | Duration 1.234 | Data: true") ||
                sink.contains("Blackbox log #1: Timestamp 0.001 | Duration 1.235 | Data: true"));
    EXPECT_TRUE(sink.contains("Blackbox log #4: Timestamp 9.000 | Duration 0.010 | Data: false"));

    auto all = input_of(korvel::format::BlackBox{}, logs);
    // All three logs with quaternions contribute, including the one of duration 0 that is not
    // listed as usable.
    EXPECT_EQ(file_metadata_from_telemetry(all, std::nullopt, 1, 1, 30.0).quaternions.size(), 3u);
    auto empty = input_of(korvel::format::BlackBox{}, {});
    EXPECT_EQ(file_metadata_from_telemetry(empty, std::nullopt, 1, 1, 30.0).additional_data.dump(),
              R"({"usable_logs":[]})");
}

// Each sample's timing tags give one offset in per_frame_time_offsets. The tags are repeated in
// every sample, while the quaternions stand only in the first, yet the rate R derived from them
// applies to all.
TEST(TelemetryFile, PerFrameOffsetsFromSensorTimingAndSonyReadout) {
    std::vector<SampleInfo> samples;
    for (int i = 0; i < 4; ++i) {
        GroupedTagMap t;
        put(t, TagGroup::Imager, TagKey::FirstFrameTimestamp, 10.0);
        put(t, TagGroup::Imager, TagKey::ExposureTime, 4.0);
        put(t, TagGroup::Gyroscope, TagKey::TimeOffset, 0.25);
        // The last sample's frequency of 0 gives no usable offset: it is left out.
        put(t, TagGroup::Gyroscope, TagKey::Frequency, std::int32_t{i == 3 ? 0 : 2000});
        // Only sample 1 carries this divisor. The others fall back to 1000000, which is what
        // expected(1000000.0) stands for below.
        if (i == 1) put(t, TagGroup::Gyroscope, TagKey::unknown(0xE436), std::int32_t{500000});
        put(t, TagGroup::Gyroscope, TagKey::Orientation, std::string("YxZ"));
        if (i == 0) put(t, TagGroup::Quaternion, TagKey::Data, quats({0.0, 10.0, 20.0}));
        samples.push_back(sample(i * 10.0, t));
    }
    auto in = input_of(korvel::format::Sony{20.0, std::string("DSC-RX0M2")}, samples);
    const FileMetadata m = file_metadata_from_telemetry(in, std::nullopt, 1, 1, 30.0);
    // R from the three camera quaternions 20 ms apart in all.
    const double R = 3.0 / (4.0 / 3.0 * 20.0 / 1000.0);
    // With 1000000, v is 250, the period p is 500 and the remainder 250, so the offset is (1.5 +
    // 18 + 0.25 - 0.25) / 2000 * 112.5 = 1.096875. With 500000, v is 500, a full period, so the
    // remainder is 0 and the offset 1.0828125.
    auto expected = [&](double scaler) {
        const double v = std::round(1000000.0 / scaler * (0.25 * 1000.0));
        const double p = 1000000.0 / 2000.0;
        const double mm = std::round(v - std::floor(v / p) * p);
        return ((1.5 + (10.0 - 4.0 * 0.5 + 20.0 / 2.0)) + mm / 1000.0 - 0.25) / 2000.0 * R;
    };
    ASSERT_EQ(m.per_frame_time_offsets.size(), 3u);
    EXPECT_NEAR(m.per_frame_time_offsets[0], expected(1000000.0), 1e-12);
    EXPECT_NEAR(m.per_frame_time_offsets[1], expected(500000.0), 1e-12);
    EXPECT_NE(m.per_frame_time_offsets[0], m.per_frame_time_offsets[1]);
    // Rescaled by R / F with the last frequency; F = 0 gives no finite value, so the reader's stays.
    EXPECT_EQ(*m.frame_readout_time, 20.0);
    EXPECT_EQ(*m.detected_source, "Sony DSC-RX0M2");

    // Without the sample of frequency 0 the last frequency is 2000, so the readout time is
    // rescaled this time: 20 * 112.5 / 2000 = 1.125.
    samples.pop_back();
    auto in2 = input_of(korvel::format::Sony{20.0, std::string("ILCE-7SM3")}, samples);
    const FileMetadata m2 = file_metadata_from_telemetry(in2, std::nullopt, 1, 1, 30.0);
    EXPECT_NEAR(*m2.frame_readout_time, R * (20.0 / 2000.0), 1e-12);
    // This model has 0.0 where the other had 1.5; the rest is the same, giving 18 / 2000 * 112.5 =
    // 1.0125.
    EXPECT_NEAR(m2.per_frame_time_offsets[0],
                ((0.0 + (10.0 - 2.0 + 10.0)) + std::round(250.0 - std::floor(250.0 / 500.0) * 500.0) / 1000.0 - 0.25) /
                    2000.0 * R,
                1e-12);
}

// Exposure times are in seconds. The entry at -0.5 is dropped before frames are counted, so the
// one at 0.2 becomes frame 0 and the zero point for those after it.
TEST(TelemetryFile, Insta360ExposuresSkipNegativeTimes) {
    GroupedTagMap t;
    put(t, TagGroup::Exposure, TagKey::Data,
        korvel::Vec_TimeScalar_f64{{-0.5, 0.01}, {0.2, 0.004}, {0.25, 0.002}});
    auto in = input_of(korvel::format::Insta360{}, {sample(0.0, t)});
    const FileMetadata m = file_metadata_from_telemetry(in, std::nullopt, 1, 1, 20.0);
    ASSERT_EQ(m.per_frame_time_offsets.size(), 2u);
    EXPECT_NEAR(m.per_frame_time_offsets[0], -(0.004 * 500.0) - 0.9, 1e-9);
    // At 20 frames per second frame 1 is due at 0.05 s, and its exposure lies at 0.25 - 0.2 = 0.05
    // s. The two time terms cancel, leaving -1 - 0.9 = -1.9.
    EXPECT_NEAR(m.per_frame_time_offsets[1], 0.002 * 1000.0 * -0.5 - 0.9 - (0.05 - 0.25) * 1000.0 - 200.0, 1e-9);
}

// The two failures stay distinguishable by type: a file that cannot be opened is a
// FilesystemError, one that opens but cannot be parsed is an IOError.
TEST(TelemetryFile, OpenAndParseFailuresBecomeCoreErrors) {
    auto missing = parse_telemetry_file("/nonexistent/clip.mp4", std::nullopt, 1, 1, 30.0, nullptr, nullptr);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().get_if<CoreError::FilesystemError>(), nullptr) << missing.error().debug();
    // An existing file no reader recognises. (Not a documentation file: the phone-app probe runs
    // for every extension and recognises a log's header line quoted in a text.)
    const std::string plain = (std::filesystem::temp_directory_path() /
                               ("vx-telemetry-plain-" + std::to_string(vantorix::platform::process_id()) + ".md"))
                                  .string();
    { std::ofstream(plain) << "# Notes\nNothing but words here.\n"; }
    auto unsupported = parse_telemetry_file(plain, std::nullopt, 1, 1, 30.0, nullptr, nullptr);
    // Removed before the assertions, since a failing ASSERT returns from the test and would leave
    // the file behind.
    std::filesystem::remove(plain);
    ASSERT_FALSE(unsupported);
    ASSERT_NE(unsupported.error().get_if<CoreError::IOError>(), nullptr) << unsupported.error().debug();
}

TEST(TelemetryFile, FileUrlsOpenLikePaths) {
    // Absolute by this system's rules: on Windows the recordings' folder gets its drive.
    const std::string path = platform::testing::system_absolute_path(std::string(VANTORIX_TEST_DATA_DIR) + "/gopro/max-heromode.mp4");
    const std::string url = filesystem::path_to_url(path);
    ASSERT_TRUE(url.starts_with("file:///")) << url;
    auto by_path = parse_telemetry_file(path, std::nullopt, 848, 480, 29.97, nullptr, nullptr);
    auto by_url = parse_telemetry_file(url, std::nullopt, 848, 480, 29.97, nullptr, nullptr);
    ASSERT_TRUE(by_path) << by_path.error().debug();
    ASSERT_TRUE(by_url) << by_url.error().debug();
    // Checked first, because equal sizes would also hold if both readings came back empty.
    EXPECT_FALSE(by_url->raw_imu.empty());
    EXPECT_EQ(by_url->raw_imu.size(), by_path->raw_imu.size());
    EXPECT_EQ(by_url->quaternions.size(), by_path->quaternions.size());
    EXPECT_EQ(by_url->detected_source, by_path->detected_source);
    // A URL of another scheme is refused before any reader runs.
    auto other = parse_telemetry_file("https://example.com/a.mp4", std::nullopt, 1, 1, 30.0, nullptr, nullptr);
    ASSERT_FALSE(other);
    EXPECT_NE(other.error().get_if<CoreError::FilesystemError>(), nullptr) << other.error().debug();
}

// ---- the real GoPro MAX clip

#if VANTORIX_ORACLE_TESTS
std::optional<std::string> run(const std::string& cmd) {
    // Runs the command through the shell and collects its standard output. A command that cannot
    // be started and one that exits with an error both give nullopt.
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return std::nullopt;
    std::string out;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // The exit status is known only once the pipe is closed, so output already read is discarded
    // if the command failed.
    if (::pclose(p) != 0) return std::nullopt;
    return out;
}

// Every value of one tag across the embedded documents, in file order.
std::vector<double> exiftool_values(const std::string& out, const std::string& tag) {
    // Each line reads as group, tag name, colon, values. The values of all matching lines go into
    // one flat list, so a tag of four components has its i-th entry at 4 * i to 4 * i + 3.
    std::vector<double> v;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string doc, name, colon;
        words >> doc >> name >> colon;
        if (name != tag) continue;
        double d;
        while (words >> d) v.push_back(d);
    }
    return v;
}

TEST(TelemetryFile, GoProMaxMatchesExifTool) {
    const std::string path = std::string(VANTORIX_TEST_DATA_DIR) + "/gopro/max-heromode.mp4";
    VX_REQUIRE_ORACLE(vantorix::testing::has_program("exiftool"), "exiftool");
    // -ee reads the telemetry embedded in the video, -n prints plain numbers, and -s with -G3
    // gives the layout of document group and tag name that exiftool_values splits into words.
    auto exif = run("exiftool -ee -n -u -s -G3 " + path + " 2>/dev/null");
    ASSERT_TRUE(exif) << "exiftool failed";
    auto md = parse_telemetry_file(path, std::nullopt, 848, 480, 29.97, nullptr, nullptr);
    ASSERT_TRUE(md) << md.error().debug();
    EXPECT_TRUE(md->detected_source->starts_with("GoPro")) << *md->detected_source;
    EXPECT_FALSE(md->raw_imu.empty());

    const auto cori = exiftool_values(*exif, "GoPro_CORI");
    const auto iori = exiftool_values(*exif, "GoPro_IORI");
    const auto grav = exiftool_values(*exif, "GoPro_GRAV");
    ASSERT_EQ(cori.size() % 4, 0u);
    ASSERT_EQ(cori.size(), iori.size());
    // The reader files CORI ⊗ IORI, each with its x component negated, as the camera orientation.
    ASSERT_EQ(md->quaternions.size(), cori.size() / 4);
    for (std::size_t i = 0; i < md->quaternions.size(); ++i) {
        // Eigen's constructor takes w first, the order in which ExifTool's four values are used
        // here.
        const Eigen::Quaterniond a(cori[4 * i], -cori[4 * i + 1], cori[4 * i + 2], cori[4 * i + 3]);
        const Eigen::Quaterniond b(iori[4 * i], -iori[4 * i + 1], iori[4 * i + 2], iori[4 * i + 3]);
        const Eigen::Quaterniond e = (a * b).normalized();
        // Components are compared one by one, so the sign must match too, although q and -q
        // describe the same rotation.
        const Quat& q = md->quaternions.items()[i].second;
        EXPECT_NEAR(q.w(), e.w(), 1e-9) << i;
        EXPECT_NEAR(q.x(), e.x(), 1e-9) << i;
        EXPECT_NEAR(q.y(), e.y(), 1e-9) << i;
        EXPECT_NEAR(q.z(), e.z(), 1e-9) << i;
        if (i > 0) {
            EXPECT_GT(md->quaternions.items()[i].first, md->quaternions.items()[i - 1].first);
        }
    }
    ASSERT_TRUE(md->image_orientations);
    ASSERT_EQ(md->image_orientations->size(), iori.size() / 4);
    std::vector<Quat> image;
    for (std::size_t i = 0; i < md->image_orientations->size(); ++i) {
        // Here x keeps its sign, unlike in the product above: the image orientation on its own is
        // IORI as ExifTool prints it, only normalised.
        const double w = iori[4 * i], x = iori[4 * i + 1], y = iori[4 * i + 2], z = iori[4 * i + 3];
        const double n = std::sqrt(w * w + x * x + y * y + z * z);
        const Quat& q = md->image_orientations->items()[i].second;
        EXPECT_EQ(md->image_orientations->items()[i].first, md->quaternions.items()[i].first);
        EXPECT_NEAR(q.w(), w / n, 1e-9) << i;
        EXPECT_NEAR(q.x(), x / n, 1e-9) << i;
        EXPECT_NEAR(q.y(), y / n, 1e-9) << i;
        EXPECT_NEAR(q.z(), z / n, 1e-9) << i;
        image.push_back(Quat(w / n, x / n, y / n, z / n));
    }
    // One gravity vector per camera quaternion, turned by the image orientation of its sample.
    ASSERT_EQ(grav.size() % 3, 0u);
    ASSERT_TRUE(md->gravity_vectors);
    ASSERT_EQ(md->gravity_vectors->size(), grav.size() / 3);
    for (std::size_t i = 0; i < md->gravity_vectors->size(); ++i) {
        Eigen::Vector3d v(grav[3 * i], grav[3 * i + 1], grav[3 * i + 2]);
        // The same rule as in the synthetic cases: the vectors are turned only if there are as
        // many image orientations. The turn needs unit quaternions, which the division by n above
        // provides.
        if (image.size() == md->gravity_vectors->size())
            v = Eigen::Quaterniond(image[i].w(), image[i].x(), image[i].y(), image[i].z()) * v;
        const Vec3& g = md->gravity_vectors->items()[i].second;
        EXPECT_NEAR(g[0], v.x(), 1e-9) << i;
        EXPECT_NEAR(g[1], v.y(), 1e-9) << i;
        EXPECT_NEAR(g[2], v.z(), 1e-9) << i;
    }
    // It round-trips through its CBOR form.
    auto back = FileMetadata::deserialize_cbor(md->serialize_cbor());
    ASSERT_TRUE(back);
    // Comparing the bytes of a second encoding covers the whole record without needing an equality
    // operator for it.
    EXPECT_EQ(back->serialize_cbor(), md->serialize_cbor());
}
#endif  // VANTORIX_ORACLE_TESTS

}  // namespace
}  // namespace vantorix::core
