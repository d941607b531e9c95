/*
 * Exercises how a KeyframeStore answers for a value at a given time. A lookup takes milliseconds,
 * scales them, and asks the custom provider if one is installed. Without an answer from it, the
 * time is rounded to a whole microsecond key and the stored keyframes are used, blending between
 * two neighbours by their easings. Copies of a store have their own keyframes but share the
 * provider they were copied with, including its lock and its switched-off state after a failure.
 * The tests fill the public keyframes map directly where they need a particular easing, because
 * set() gives a new keyframe EaseInOut.
 */
#include <vantorix/core/keyframes/keyframe_store.hpp>
#include <vantorix/platform/log.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace vantorix::core;

namespace {

// One segment from 0.0 at key 0 to 10.0 at key 1,000,000, which is one second in microseconds. An
// expected value divided by 10 is therefore the blend factor, and 250 ms is a quarter of the way.
KeyframeStore two_keyframes(Easing first, Easing second) {
    KeyframeStore s;
    s.keyframes[KeyframeKind::Fov] = {{0, {0.0, first}}, {1'000'000, {10.0, second}}};
    return s;
}

}  // namespace

TEST(KeyframeKinds, NamesAndIndicesMatchTheProjectVocabulary) {
    // The numeric values are pinned together with the names, so reordering the enum fails here
    // even if every name still resolves.
    const std::vector<std::pair<int, const char*>> table = {
        {0, "Fov"}, {1, "VideoRotation"}, {2, "ZoomingSpeed"}, {3, "ZoomingCenterX"}, {4, "ZoomingCenterY"},
        {5, "AdditionalRotationX"}, {6, "AdditionalRotationY"}, {7, "AdditionalRotationZ"},
        {8, "AdditionalTranslationX"}, {9, "AdditionalTranslationY"}, {10, "AdditionalTranslationZ"},
        {11, "BackgroundMargin"}, {12, "BackgroundFeather"}, {13, "LockHorizonAmount"}, {14, "LockHorizonRoll"},
        {15, "LensCorrectionStrength"}, {16, "SmoothingParamTimeConstant"}, {17, "SmoothingParamTimeConstant2"},
        {18, "SmoothingParamSmoothness"}, {19, "SmoothingParamPitch"}, {20, "SmoothingParamRoll"},
        {21, "SmoothingParamYaw"}, {22, "VideoSpeed"}};
    // Catches a kind that was added to the enum without a row in this table.
    ASSERT_EQ(table.size(), keyframe_kind_count);
    ASSERT_EQ(all_keyframe_kinds().size(), keyframe_kind_count);
    for (auto [index, name] : table) {
        auto kind = static_cast<KeyframeKind>(index);
        EXPECT_EQ(keyframe_kind_name(kind), name);
        // The lookup must be the exact inverse of keyframe_kind_name.
        EXPECT_EQ(kind_from_name(name), kind);
    }
    // Names match exactly: other case, a trailing space and empty text are all refused.
    EXPECT_FALSE(kind_from_name("fov"));
    EXPECT_FALSE(kind_from_name("Fov "));
    EXPECT_FALSE(kind_from_name(""));
    EXPECT_EQ(easing_from_name("EaseInOut"), Easing::EaseInOut);
    EXPECT_FALSE(easing_from_name("Linear"));
}

// Every easing curve at the quarter points; expected values from numpy's single-precision cos/sin
// in the same operation order, and the round figures the curves must reach.
TEST(KeyframeStore, EasingCurvesBetweenTwoKeyframes) {
    struct Case {
        Easing prev, next;
        double at_ms, expected;
    };
    // The shape comes from the EaseOut side of the previous keyframe and the EaseIn side of the
    // next. At a quarter of the way, EaseOut alone gives 10 * (1 - cos(pi/8)) = 0.7612, EaseIn
    // alone 10 * sin(pi/8) = 3.8268, and both together 10 * (1 - cos(pi/4)) / 2 = 1.4645.
    const Case cases[] = {
        {Easing::NoEasing, Easing::NoEasing, 250, 2.5},
        {Easing::NoEasing, Easing::NoEasing, 500, 5.0},
        {Easing::NoEasing, Easing::NoEasing, 750, 7.5},
        {Easing::EaseOut, Easing::NoEasing, 250, 0.7612049579620361},
        {Easing::EaseOut, Easing::NoEasing, 500, 2.928932309150696},
        {Easing::EaseOut, Easing::NoEasing, 750, 6.173165440559387},
        {Easing::NoEasing, Easing::EaseIn, 250, 3.826834559440613},
        {Easing::NoEasing, Easing::EaseIn, 500, 7.071067690849304},
        {Easing::NoEasing, Easing::EaseIn, 750, 9.238795042037964},
        {Easing::EaseInOut, Easing::EaseInOut, 250, 1.464466154575348},
        {Easing::EaseInOut, Easing::EaseInOut, 500, 5.0},
        {Easing::EaseInOut, Easing::EaseInOut, 750, 8.535534143447876},
        {Easing::EaseOut, Easing::EaseIn, 500, 5.0},
        // The previous keyframe's EaseIn and the next one's EaseOut do not shape this segment.
        {Easing::EaseIn, Easing::EaseOut, 250, 2.5},
        // At and beyond the keyframes: their values, exactly.
        {Easing::EaseInOut, Easing::EaseInOut, 0, 0.0},
        {Easing::EaseInOut, Easing::EaseInOut, 1000, 10.0},
        {Easing::EaseOut, Easing::EaseIn, -5, 0.0},
        {Easing::EaseOut, Easing::EaseIn, 1e9, 10.0},
    };
    for (const auto& c : cases) {
        auto s = two_keyframes(c.prev, c.next);
        auto v = s.value_at_timestamp(KeyframeKind::Fov, c.at_ms);
        ASSERT_TRUE(v) << c.at_ms;
        EXPECT_NEAR(*v, c.expected, 1e-6) << "easings " << int(c.prev) << "," << int(c.next) << " at " << c.at_ms;
        // At or outside the two keyframes nothing is blended, so the stored value must come back
        // without any rounding error.
        if (c.at_ms <= 0 || c.at_ms >= 1000) {
            EXPECT_EQ(*v, c.expected);
        }
    }
    EXPECT_DOUBLE_EQ(ease_blend(7, 0.0, 10.0, 0.25), 2.5);  // unknown curve: linear
}

TEST(KeyframeStore, SingleKeyframeAndMissingKinds) {
    KeyframeStore s;
    EXPECT_FALSE(s.value_at_timestamp(KeyframeKind::Fov, 0));
    EXPECT_FALSE(s.is_keyframed(KeyframeKind::Fov));
    // A null pointer means that the kind has no entry at all. The empty entry made below gives a
    // valid pointer to an empty map, so callers have to handle both.
    EXPECT_EQ(s.get_keyframes(KeyframeKind::Fov), nullptr);
    s.keyframes[KeyframeKind::Fov];  // an empty entry, as a project file can give
    EXPECT_FALSE(s.value_at_timestamp(KeyframeKind::Fov, 0));
    EXPECT_FALSE(s.is_keyframed(KeyframeKind::Fov));
    ASSERT_NE(s.get_keyframes(KeyframeKind::Fov), nullptr);
    EXPECT_TRUE(s.get_keyframes(KeyframeKind::Fov)->empty());
    EXPECT_TRUE(s.keyframed_kinds().empty());

    s.set(KeyframeKind::VideoSpeed, 5'000'000, 2.0);
    // With a single keyframe there is nothing to blend, so its value holds before, at and after
    // its time, and even for NaN.
    for (double t : {-1.0, 5000.0, 3'600'000.0, std::nan("")}) EXPECT_EQ(s.value_at_timestamp(KeyframeKind::VideoSpeed, t), 2.0);
    EXPECT_EQ(s.keyframed_kinds(), std::vector<KeyframeKind>{KeyframeKind::VideoSpeed});
}

TEST(KeyframeStore, KeyRoundingClampAndNonFiniteTimes) {
    KeyframeStore s;
    // Values equal their keys, so in this range the result shows directly which key a time was
    // rounded to.
    s.keyframes[KeyframeKind::Fov] = {{0, {0.0, Easing::NoEasing}}, {10, {10.0, Easing::NoEasing}}};
    EXPECT_EQ(s.value_at_timestamp(KeyframeKind::Fov, 0.0004), 0.0);  // key 0
    EXPECT_EQ(s.value_at_timestamp(KeyframeKind::Fov, 0.0015), 2.0);  // 1.5 us rounds to key 2
    // The rounded key is negative and lies before the first keyframe, so the first value is held.
    EXPECT_EQ(s.value_at_timestamp(KeyframeKind::Fov, -0.0015), 0.0);
    // Non-finite times have no integer key of their own. NaN answers like time 0, and the
    // infinities land on the last and first keyframes.
    EXPECT_EQ(s.value_at_timestamp(KeyframeKind::Fov, std::nan("")), 0.0);
    EXPECT_EQ(s.value_at_timestamp(KeyframeKind::Fov, std::numeric_limits<double>::infinity()), 10.0);
    EXPECT_EQ(s.value_at_timestamp(KeyframeKind::Fov, -std::numeric_limits<double>::infinity()), 0.0);

    // Keys at the ends of the 64-bit range interpolate without overflow.
    KeyframeStore wide;
    constexpr auto lo = std::numeric_limits<std::int64_t>::min(), hi = std::numeric_limits<std::int64_t>::max();
    // The distance between these keys is 2^64 - 1, which does not fit a signed 64-bit integer, so
    // a plain subtraction of the keys would overflow.
    wide.keyframes[KeyframeKind::Fov] = {{lo, {0.0, Easing::NoEasing}}, {hi, {1.0, Easing::NoEasing}}};
    auto mid = wide.value_at_timestamp(KeyframeKind::Fov, 0.0);
    ASSERT_TRUE(mid);
    // Time 0 lies 2^63 above the lower key, out of a span of 2^64 - 1, which is one half within
    // the tolerance.
    EXPECT_NEAR(*mid, 0.5, 1e-12);
}

TEST(KeyframeStore, SetKeepsEasingAndNewKeyframesEaseInOut) {
    KeyframeStore s;
    s.set(KeyframeKind::Fov, 0, 1.0);
    s.set(KeyframeKind::Fov, 100, 2.0);
    EXPECT_EQ(s.get_keyframes(KeyframeKind::Fov)->at(100), (Keyframe{2.0, Easing::EaseInOut}));
    s.keyframes[KeyframeKind::Fov][100].easing = Easing::NoEasing;
    // Setting an existing key replaces just the value. The easing chosen above survives, and the
    // count stays at two.
    s.set(KeyframeKind::Fov, 100, 3.0);
    EXPECT_EQ(s.get_keyframes(KeyframeKind::Fov)->at(100), (Keyframe{3.0, Easing::NoEasing}));
    EXPECT_EQ(s.get_keyframes(KeyframeKind::Fov)->size(), 2u);
}

TEST(KeyframeStore, ProviderIsAskedFirstWithTheScaledTime) {
    auto s = two_keyframes(Easing::NoEasing, Easing::NoEasing);
    s.timestamp_scale = 2.0;
    // 250 ms times the scale of 2 is 500 ms, halfway through the segment, hence 5.0.
    EXPECT_EQ(s.value_at_timestamp(KeyframeKind::Fov, 250.0), 5.0);  // key 500000

    std::vector<double> asked;
    // The lambda holds a reference to asked, so the store must not call it after that vector is
    // gone.
    s.set_custom_provider([&](const KeyframeStore&, KeyframeKind kind, double t) -> std::optional<double> {
        asked.push_back(t);
        if (kind == KeyframeKind::VideoSpeed) return 7.0;
        return std::nullopt;
    });
    // The provider returns nothing for Fov, so the answer comes from the stored keyframes, at the
    // scaled time as before.
    EXPECT_EQ(s.value_at_timestamp(KeyframeKind::Fov, 250.0), 5.0);
    EXPECT_EQ(s.value_at_timestamp(KeyframeKind::VideoSpeed, 250.0), 7.0);
    // The provider receives the scaled time still in milliseconds, not the microsecond key.
    EXPECT_EQ(asked, (std::vector<double>{500.0, 500.0}));

    asked.clear();
    EXPECT_TRUE(s.is_keyframed_or_provided(KeyframeKind::VideoSpeed));
    // is_keyframed looks at stored keyframes alone and does not call the provider, so the four
    // checks here leave three recorded calls. Fov asks the provider too, although it has
    // keyframes.
    EXPECT_FALSE(s.is_keyframed(KeyframeKind::VideoSpeed));
    EXPECT_TRUE(s.is_keyframed_or_provided(KeyframeKind::Fov));      // from the stored keyframes
    EXPECT_FALSE(s.is_keyframed_or_provided(KeyframeKind::ZoomingSpeed));
    EXPECT_EQ(asked, (std::vector<double>{0.0, 0.0, 0.0}));  // 0.0 exactly, not scaled
}

TEST(KeyframeStore, CopiesShareTheProviderInstalledBeforeTheCopy) {
    KeyframeStore a;
    a.set_custom_provider([](const KeyframeStore&, KeyframeKind, double) -> std::optional<double> { return 1.0; });
    KeyframeStore b = a;
    // Installing a provider gives this store a new one instead of changing the shared one, so the
    // earlier copy keeps answering 1.0.
    a.set_custom_provider([](const KeyframeStore&, KeyframeKind, double) -> std::optional<double> { return 2.0; });
    EXPECT_EQ(a.value_at_timestamp(KeyframeKind::Fov, 0), 2.0);
    EXPECT_EQ(b.value_at_timestamp(KeyframeKind::Fov, 0), 1.0);
    // The copy's keyframes are its own.
    b.set(KeyframeKind::Fov, 0, 5.0);
    EXPECT_FALSE(a.is_keyframed(KeyframeKind::Fov));
}

// A provider that throws is switched off for every store that shares it, reported once, and the
// lookups answer from the stored keyframes; nothing reaches the caller.
TEST(KeyframeStore, FailingProviderIsCaughtLoggedOnceAndSkipped) {
    // Must exist before the provider fails, or the log entry would be missed.
    vantorix::log::CaptureSink capture;
    auto s = two_keyframes(Easing::NoEasing, Easing::NoEasing);
    int calls = 0;
    s.set_custom_provider([&](const KeyframeStore&, KeyframeKind, double) -> std::optional<double> {
        ++calls;
        // The trailing newline is deliberate: the log has to show it as the text \x0a, so a
        // provider's message cannot break a log line in two.
        throw std::runtime_error("host went away\n");
    });
    // Copied before the first failure, so the checks below show that the switched-off state is
    // shared and not kept per store.
    KeyframeStore copy = s;
    std::optional<double> v;
    EXPECT_NO_THROW(v = s.value_at_timestamp(KeyframeKind::Fov, 500.0));
    EXPECT_EQ(v, 5.0);
    EXPECT_NO_THROW(v = copy.value_at_timestamp(KeyframeKind::Fov, 250.0));
    EXPECT_EQ(v, 2.5);
    EXPECT_TRUE(copy.is_keyframed_or_provided(KeyframeKind::Fov));
    EXPECT_FALSE(copy.is_keyframed_or_provided(KeyframeKind::VideoSpeed));
    // Four lookups through two stores, yet one call: the first failure switched the provider off
    // for both.
    EXPECT_EQ(calls, 1);
    auto errors = capture.filter(vantorix::log::Level::Error, "vantorix_core::keyframes");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].message.find("host went away\\x0a"), std::string::npos) << errors[0].message;

    // The same through is_keyframed_or_provided, with a non-standard exception.
    KeyframeStore t;
    // An int does not derive from std::exception, so a handler for that type alone would let it
    // through.
    t.set_custom_provider([](const KeyframeStore&, KeyframeKind, double) -> std::optional<double> { throw 42; });
    // Starts as true so that the false below can come only from the call itself.
    bool provided = true;
    EXPECT_NO_THROW(provided = t.is_keyframed_or_provided(KeyframeKind::Fov));
    EXPECT_FALSE(provided);
}

// The provider's lock: render threads reaching the same provider through copies run one at a time.
TEST(KeyframeStore, ProviderNeverRunsTwiceAtOnce) {
    KeyframeStore s;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    int count = 0;  // changed without a lock of its own: the provider's lock guards it
    s.set_custom_provider([&](const KeyframeStore&, KeyframeKind, double t) -> std::optional<double> {
        // fetch_add returns the count before the increment, so anything but 0 means that another
        // thread is inside the provider.
        if (inside.fetch_add(1) != 0) overlapped = true;
        ++count;
        // Giving up the processor while inside makes an overlap more likely to show if the lock
        // were missing.
        std::this_thread::yield();
        inside.fetch_sub(1);
        return t;
    });
    std::vector<std::thread> threads;
    // Every thread captures its own copy of the store, so the provider is the one thing they
    // share.
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([copy = s] {
            for (int j = 0; j < 2000; ++j) (void)copy.value_at_timestamp(KeyframeKind::Fov, j);
        });
    // All threads must be joined before count is read, since it is a plain int.
    for (auto& th : threads) th.join();
    EXPECT_FALSE(overlapped);
    // 4 threads times 2000 lookups. Unguarded increments could get lost and leave the total lower.
    EXPECT_EQ(count, 8000);
}

TEST(KeyframeStore, UpdateGyroCopiesTheSyncOffsets) {
    // A type local to this test is accepted, so update_gyro relies on no more than an offsets
    // member.
    struct FakeGyro {
        OffsetMap offsets;
    } gyro;
    gyro.offsets.insert_or_assign(1000, 12.5);
    KeyframeStore s;
    // An old entry under a key the gyro does not have. It must be gone after the update, which
    // shows that the offsets are replaced and not merged.
    s.gyro_offsets.insert_or_assign(5, 1.0);
    s.update_gyro(gyro);
    EXPECT_EQ(s.gyro_offsets, gyro.offsets);
    // An empty source clears the offsets instead of leaving the previous ones in place.
    s.update_gyro(FakeGyro{});
    EXPECT_TRUE(s.gyro_offsets.empty());
}
