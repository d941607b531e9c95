/*
 * Checks the JSON form of a KeyframeStore in both directions. keyframes_to_json turns a store into
 * a tree that is compared as exact text, and deserialize fills a store from text read by the
 * engine's parser; the round trip runs one after the other. Damaged entries are dropped and
 * reported in the log rather than failing the load, so those tests hold a capture sink across the
 * call and read its messages afterwards.
 */
#include <vantorix/core/json/json.hpp>
#include <vantorix/core/keyframes/keyframes_json.hpp>
#include <vantorix/platform/log.hpp>
#include <vantorix/platform/repeat_limit.hpp>

#include <gtest/gtest.h>

#include <string>

using namespace vantorix::core;
using Json = nlohmann::ordered_json;

namespace {

// Project text goes through the engine's own reader and writer.
Json parse(const std::string& text) {
    // A function that returns a value cannot use ASSERT, so a failed parse is recorded here and
    // the test goes on with a null value.
    auto v = vantorix::core::json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : Json();
}
std::string text_of(const Json& v) { return vantorix::core::json::to_string(v); }

}  // namespace

TEST(KeyframesJson, EmptyStoreWritesAnEmptyObject) {
    KeyframeStore s;
    EXPECT_EQ(text_of(keyframes_to_json(s)), "{}");
    s.set(KeyframeKind::Fov, 0, 1.0);
    // Reading an empty object still replaces the contents: the keyframe set above must be gone.
    s.deserialize(Json::object());
    EXPECT_TRUE(s.keyframes.empty());
}

TEST(KeyframesJson, RoundTripWithAllEasingsAndNegativeTimestamps) {
    KeyframeStore s;
    // The later timestamp is listed first, yet 900000 precedes 1000000 in the expected text:
    // keyframes are written in numeric order, which is not the order of the two keys as strings.
    s.keyframes[KeyframeKind::VideoSpeed] = {{1'000'000, {2.0, Easing::EaseIn}}, {900'000, {0.5, Easing::NoEasing}}};
    s.keyframes[KeyframeKind::Fov] = {{-40'000, {1.3, Easing::EaseInOut}},
                                      {0, {-0.1, Easing::EaseOut}},
                                      {2'500'000, {1e-300, Easing::EaseIn}}};
    // The lowest 64-bit timestamp is formed as -max - 1 because its magnitude alone does not fit
    // the signed type. The value 0.1 + 0.2 needs 17 digits to read back equal.
    s.keyframes[KeyframeKind::SmoothingParamYaw] = {{-9'223'372'036'854'775'807 - 1, {0.1 + 0.2, Easing::NoEasing}}};
    s.keyframes[KeyframeKind::ZoomingSpeed];  // an empty entry stays an empty object

    // Kinds come out in the store's own order, not in the order of assignment: VideoSpeed is set
    // first and written last.
    const std::string expected =
        R"({"Fov":{"-40000":{"value":1.3,"easing":"EaseInOut"},"0":{"value":-0.1,"easing":"EaseOut"},)"
        R"("2500000":{"value":1e-300,"easing":"EaseIn"}},"ZoomingSpeed":{},)"
        R"("SmoothingParamYaw":{"-9223372036854775808":{"value":0.30000000000000004,"easing":"NoEasing"}},)"
        R"("VideoSpeed":{"900000":{"value":0.5,"easing":"NoEasing"},"1000000":{"value":2.0,"easing":"EaseIn"}}})";
    const std::string text = text_of(keyframes_to_json(s));
    EXPECT_EQ(text, expected);

    KeyframeStore back;
    back.timestamp_scale = 3.0;
    back.gyro_offsets.insert_or_assign(0, 4.0);
    back.deserialize(parse(text));
    EXPECT_EQ(back.keyframes, s.keyframes);
    EXPECT_EQ(back.timestamp_scale, 3.0);  // reading touches neither the scale nor the offsets
    EXPECT_EQ(back.gyro_offsets.size(), 1u);
}

TEST(KeyframesJson, AcceptedAlternativeForms) {
    KeyframeStore s;
    // Entry 1 is a [value, easing] pair, entry 2 gives the easing as an object with one null
    // member, and entry 3 has an unknown member and another order. The integers 2 and -3 are taken
    // as doubles.
    s.deserialize(parse(R"({"Fov":{"1":[1.5,"EaseIn"],"2":{"value":2,"easing":{"EaseOut":null}},
        "3":{"comment":"x","easing":"NoEasing","value":-3}}})"));
    const KeyframeMap expected = {{1, {1.5, Easing::EaseIn}}, {2, {2.0, Easing::EaseOut}}, {3, {-3.0, Easing::NoEasing}}};
    ASSERT_NE(s.get_keyframes(KeyframeKind::Fov), nullptr);
    EXPECT_EQ(*s.get_keyframes(KeyframeKind::Fov), expected);
}

// One bad entry is skipped with a warning that names its kind and timestamp; the others load.
TEST(KeyframesJson, BadEntriesAreSkippedWithAWarningAndTheRestLoads) {
    struct Case {
        const char* bad_member;  // inserted as a member of "Fov" or as a kind
        const char* named;       // text the warning must contain
    };
    // With a readable timestamp the warning names the number, as in Fov at 7. A key that is not a
    // plain decimal 64-bit integer is quoted instead: a fraction, plus sign, leading zero, space
    // or exponent is refused, and so is 9223372036854775808, one above the maximum. Control
    // characters are escaped. The last two cases fail as whole kinds; kind names are case
    // sensitive.
    const Case cases[] = {
        {R"("Fov":{"7":{"value":1,"easing":"Linear"}})", "Fov at 7"},
        {R"("Fov":{"7":{"value":null,"easing":"EaseIn"}})", "Fov at 7"},
        {R"("Fov":{"7":{"value":"1","easing":"EaseIn"}})", "Fov at 7"},
        {R"("Fov":{"7":{"easing":"EaseIn"}})", "Fov at 7"},
        {R"("Fov":{"7":[1,"EaseIn",3]})", "Fov at 7"},
        {R"("Fov":{"7":true})", "Fov at 7"},
        {R"("Fov":{"7":{"value":1,"easing":{"EaseIn":1}}})", "Fov at 7"},
        {R"("Fov":{"7":{"value":1,"easing":{"EaseIn":null,"EaseOut":null}}})", "Fov at 7"},
        {R"("Fov":{"1.5":{"value":1,"easing":"EaseIn"}})", "Fov at \"1.5\""},
        {R"("Fov":{"+5":{"value":1,"easing":"EaseIn"}})", "Fov at \"+5\""},
        {R"("Fov":{"05":{"value":1,"easing":"EaseIn"}})", "Fov at \"05\""},
        {R"("Fov":{" 5":{"value":1,"easing":"EaseIn"}})", "Fov at \" 5\""},
        {R"("Fov":{"1e3":{"value":1,"easing":"EaseIn"}})", "Fov at \"1e3\""},
        {R"("Fov":{"9223372036854775808":{"value":1,"easing":"EaseIn"}})", "Fov at \"9223372036854775808\""},
        {R"("Fov":{"\u0007":{"value":1,"easing":"EaseIn"}})", "Fov at \"\\x07\""},
        {R"("Fov":5)", "Fov"},
        {R"("fov":{"7":{"value":1,"easing":"EaseIn"}})", "\"fov\""},
    };
    for (const auto& c : cases) {
        vantorix::log::CaptureSink capture;
        // The bad member stands between two good kinds, so giving up at the fault would lose
        // LockHorizonRoll, and discarding what came before would lose VideoSpeed.
        const std::string text = std::string(R"({"VideoSpeed":{"0":{"value":2,"easing":"NoEasing"}},)") + c.bad_member +
                                 R"(,"Fov2":{},"LockHorizonRoll":{"-10":{"value":3,"easing":"EaseOut"}}})";
        KeyframeStore s;
        s.deserialize(parse(text));
        EXPECT_EQ(s.value_at_timestamp(KeyframeKind::VideoSpeed, 0), 2.0) << c.bad_member;
        // The one LockHorizonRoll keyframe is at -10; asking at 0 gets its value because the last
        // keyframe holds for later timestamps.
        EXPECT_EQ(s.value_at_timestamp(KeyframeKind::LockHorizonRoll, 0), 3.0) << c.bad_member;
        EXPECT_FALSE(s.is_keyframed(KeyframeKind::Fov)) << c.bad_member;
        auto warnings = capture.filter(vantorix::log::Level::Warn, "vantorix_core::keyframes");
        ASSERT_EQ(warnings.size(), 2u) << c.bad_member;  // the bad entry and the unknown "Fov2"
        EXPECT_NE(warnings[0].message.find(c.named), std::string::npos) << warnings[0].message;
        EXPECT_NE(warnings[1].message.find("\"Fov2\""), std::string::npos) << warnings[1].message;
    }
}

TEST(KeyframesJson, ValueThatIsNotAnObjectClearsTheStore) {
    for (const char* text : {"null", "3", "[]", "\"Fov\""}) {
        KeyframeStore s;
        s.set(KeyframeKind::Fov, 0, 1.0);
        s.deserialize(parse(text));
        EXPECT_TRUE(s.keyframes.empty()) << text;
    }
}

TEST(KeyframesJson, NonFiniteValueIsWrittenAsNullAndSkippedOnReading) {
    KeyframeStore s;
    // JSON has no infinity, so null is written in its place; on reading, null is not a number and
    // that entry is dropped.
    s.set(KeyframeKind::Fov, 0, std::numeric_limits<double>::infinity());
    s.set(KeyframeKind::Fov, 10, 1.0);
    const std::string text = text_of(keyframes_to_json(s));
    EXPECT_EQ(text, R"({"Fov":{"0":{"value":null,"easing":"EaseInOut"},"10":{"value":1.0,"easing":"EaseInOut"}}})");
    KeyframeStore back;
    back.deserialize(parse(text));
    EXPECT_EQ(*back.get_keyframes(KeyframeKind::Fov), (KeyframeMap{{10, {1.0, Easing::EaseInOut}}}));
}

// A project of 120,000 entries with bad timestamps once wrote a 10 MB log per load: the first few
// are named, the rest counted in one line, and the good entries still load.
TEST(KeyframesJson, ManyBadEntriesGiveABoundedLog) {
    std::string text = R"({"Fov":{"0":{"value":1.5,"easing":"NoEasing"})";
    for (int i = 0; i < 120'000; ++i) text += ",\"t" + std::to_string(i) + R"(":{"value":1,"easing":"EaseIn"})";
    text += R"(},"Nope":{}})";
    vantorix::log::CaptureSink capture;
    KeyframeStore s;
    s.deserialize(parse(text));
    EXPECT_EQ(s.value_at_timestamp(KeyframeKind::Fov, 0), 1.5);
    const auto warnings = capture.filter(vantorix::log::Level::Warn, "vantorix_core::keyframes");
    // The unknown kind Nope shares the limit with the bad timestamps: 120,001 skips less the
    // 119,981 counted leaves 20 named, and the summary is the extra line.
    ASSERT_EQ(warnings.size(), vantorix::log::RepeatLimit::kDefaultShown + 1);
    EXPECT_NE(warnings[0].message.find("Fov at \"t0\""), std::string::npos) << warnings[0].message;
    EXPECT_EQ(warnings.back().message, "Skipping keyframes … and 119981 more like it");
}
