/*
 * Checks the defaults of a stabilization record and the two halves of its speed remapping:
 * build_speed_remap turns a clip's speed, frame rate and frame count into an ordered map of
 * timestamps, and remap_timestamp reads that map to convert a time. They meet in the record's
 * optional speed_remap, where a missing map and an empty one alike leave a timestamp unchanged.
 * The speed comes from the record's video_speed or, frame by frame, from the keyframes or provider
 * of a KeyframeStore. Map keys and values are whole microseconds, while the provider is asked in
 * milliseconds.
 */
#include <vantorix/core/stabilization/stabilization_params.hpp>

#include <gtest/gtest.h>

#include <functional>

#include <limits>
#include <map>

using namespace vantorix::core;

// The zero fps and frame_count matter to the remap tests below: a record needs both set before a
// useful map can be built from it, which is what speed_clip does.
TEST(StabilizationParams, NewRecordHoldsTheDefaults) {
    const StabilizationParams p;
    EXPECT_FALSE(p.fps_scale);
    EXPECT_FALSE(p.speed_remap);
    EXPECT_TRUE(p.fovs.empty());
    EXPECT_TRUE(p.fitted_fovs.empty());
    EXPECT_TRUE(p.trim_ranges.empty());
    const StabilizationParams::Size zero{0, 0};
    EXPECT_EQ(p.size, zero);
    EXPECT_EQ(p.output_size, zero);
    EXPECT_EQ(p.video_size, zero);
    EXPECT_EQ(p.requested_output_size, zero);
    EXPECT_EQ(p.background_color, (std::array<float, 4>{0, 0, 0, 0}));
    EXPECT_EQ(p.frame_readout_time, 0.0);
    EXPECT_EQ(p.adaptive_zoom_window, 4.0);
    EXPECT_EQ(p.adaptive_zoom_center_offset, (std::pair<double, double>{0.0, 0.0}));
    EXPECT_EQ(p.additional_rotation, (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(p.additional_translation, (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(p.fov, 1.0);
    EXPECT_EQ(p.min_fov, 1.0);
    EXPECT_EQ(p.fps, 0.0);
    EXPECT_EQ(p.video_speed, 1.0);
    EXPECT_EQ(p.frame_count, 0u);
    EXPECT_EQ(p.duration_ms, 0.0);
    EXPECT_EQ(p.video_rotation, 0.0);
    EXPECT_EQ(p.lens_correction_amount, 1.0);
    EXPECT_EQ(p.background_margin, 0.0);
    EXPECT_EQ(p.background_margin_feather, 0.0);
    EXPECT_EQ(p.adaptive_zoom_method, 0);
    EXPECT_FALSE(p.show_overview);
    EXPECT_FALSE(p.show_safe_area);
    EXPECT_TRUE(p.video_speed_affects_smoothing);
    EXPECT_TRUE(p.video_speed_affects_zooming);
    EXPECT_FALSE(p.horizontal_rs);
    EXPECT_FALSE(p.framebuffer_inverted);
    EXPECT_EQ(p.background_mode, 0u);
}

namespace {

using Remap = std::map<std::int64_t, std::int64_t>;

StabilizationParams speed_clip(double speed, double fps, std::uint64_t frames) {
    StabilizationParams p;
    p.video_speed = speed;
    p.fps = fps;
    p.frame_count = frames;
    return p;
}

}  // namespace

TEST(SpeedRemap, BuildsTheMapOfEachDirection) {
    struct Case {
        bool invert;
        bool keyed_by_source;
        Remap expected;
    };
    // At 25 fps a frame lasts 40000 us. Played at speed 2 it takes 20000 us of output, so the
    // plain map pairs 40000 with 20000; keying by output swaps the pair, and inverting multiplies
    // by the speed instead of dividing, giving 80000.
    const Case cases[] = {
        {false, true, {{0, 0}, {40000, 20000}, {80000, 40000}, {120000, 60000}}},
        {false, false, {{0, 0}, {20000, 40000}, {40000, 80000}, {60000, 120000}}},
        {true, true, {{0, 0}, {40000, 80000}, {80000, 160000}, {120000, 240000}}},
    };
    for (const auto& c : cases) {
        auto p = speed_clip(2.0, 25.0, 4);
        build_speed_remap(p, KeyframeStore{}, c.invert, c.keyed_by_source);
        ASSERT_TRUE(p.speed_remap);
        EXPECT_EQ(*p.speed_remap, c.expected) << c.invert << c.keyed_by_source;
    }
}

// With speed 1 and an empty store the builder returns without touching speed_remap, so a missing
// map stays missing and an existing one survives.
TEST(SpeedRemap, NormalSpeedKeepsWhateverMapThereIs) {
    auto p = speed_clip(1.0, 25.0, 4);
    build_speed_remap(p, KeyframeStore{}, false, true);
    EXPECT_FALSE(p.speed_remap);
    p.speed_remap = Remap{{0, 0}, {10, 7}};
    build_speed_remap(p, KeyframeStore{}, false, true);
    EXPECT_EQ(*p.speed_remap, (Remap{{0, 0}, {10, 7}}));
    // An empty clip at another speed empties it.
    auto q = speed_clip(2.0, 25.0, 0);
    q.speed_remap = Remap{{0, 0}};
    build_speed_remap(q, KeyframeStore{}, false, true);
    // The map is present but has no entries, a different state from the reset optional.
    ASSERT_TRUE(q.speed_remap);
    EXPECT_TRUE(q.speed_remap->empty());
}

// The host's speed parameter reaches the engine through the store's provider on every frame,
// at its default too: a speed of 1 everywhere is no remap at all (and no node per frame), and a
// map built for another speed before is dropped.
TEST(SpeedRemap, AProvidedSpeedOfOneEverywhereIsNoMap) {
    struct Case {
        const char* what;
        std::function<std::optional<double>(double)> speed_at_ms;
        bool invert;
        bool mapped;
    };
    // The four frames start at 0, 40, 80 and 120 ms, so the threshold of 119 changes the speed of
    // the last one alone.
    const Case cases[] = {
        {"1 at every frame", [](double) -> std::optional<double> { return 1.0; }, false, false},
        {"1 at every frame, inverted", [](double) -> std::optional<double> { return 1.0; }, true, false},
        {"1, then 2 from the last frame", [](double t) -> std::optional<double> { return t < 119.0 ? 1.0 : 2.0; }, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeyframeStore keys;
        // Other keyframe kinds get no value here, so the provider overrides nothing but the speed.
        keys.set_custom_provider([&](const KeyframeStore&, KeyframeKind kind, double t) -> std::optional<double> {
            if (kind != KeyframeKind::VideoSpeed) return std::nullopt;
            return c.speed_at_ms(t);
        });
        auto p = speed_clip(1.0, 25.0, 4);
        // A leftover map is planted first, so that a missing map afterwards proves it was dropped
        // and not merely never built.
        p.speed_remap = Remap{{0, 0}, {10, 7}};
        build_speed_remap(p, keys, c.invert, true);
        EXPECT_EQ(p.speed_remap.has_value(), c.mapped);
        if (c.mapped) EXPECT_EQ(p.speed_remap->rbegin()->second, 100000);  // 40 + 40 + 40 / 2 ms
    }
}

TEST(SpeedRemap, KeyframedSpeedIsReadPerFrame) {
    // Speed 1 up to 40 ms, then 4: the output time advances by 40 ms, then by 10 ms per frame.
    KeyframeStore keys;
    // Two keys one microsecond apart make a step: no frame starts between them, and frames after
    // the last key keep its speed of 4.
    keys.keyframes[KeyframeKind::VideoSpeed] = {{0, {1.0, Easing::NoEasing}}, {40000, {1.0, Easing::NoEasing}},
                                                {40001, {4.0, Easing::NoEasing}}};
    auto p = speed_clip(1.0, 25.0, 4);
    build_speed_remap(p, keys, false, true);
    ASSERT_TRUE(p.speed_remap);
    EXPECT_EQ(*p.speed_remap, (Remap{{0, 0}, {40000, 40000}, {80000, 50000}, {120000, 60000}}));
}

TEST(SpeedRemap, ZeroRatesSaturateInsteadOfFailing) {
    auto p = speed_clip(2.0, 0.0, 3);
    build_speed_remap(p, KeyframeStore{}, false, true);
    ASSERT_TRUE(p.speed_remap);
    // Frame 0 is 0/0 = NaN: key and value 0; later frames are +inf, saturated; the NaN sum stays.
    EXPECT_EQ(p.speed_remap->begin()->first, 0);
    // Frames 1 and 2 both saturate to this key, so they share one entry.
    EXPECT_EQ(p.speed_remap->rbegin()->first, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(p.speed_remap->rbegin()->second, 0);
}

TEST(SpeedRemap, RemapTimestampInterpolatesAndExtrapolates) {
    StabilizationParams p;
    EXPECT_EQ(remap_timestamp(p, 123456), 123456);  // no map
    p.speed_remap = Remap{};
    EXPECT_EQ(remap_timestamp(p, -5), -5);          // empty map
    p.speed_remap = Remap{{0, 0}, {40000, 20000}, {80000, 40000}, {120000, 60000}};
    // Between keys the result is linear, so 60000 lies halfway and gives 30000; outside them the
    // slope of one half carries on, so 200000 gives 100000. An input of 1 gives 0.5, which rounds
    // to 1.
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        {40000, 20000}, {60000, 30000}, {200000, 100000}, {-40000, -20000}, {0, 0}, {120000, 60000}, {1, 1},
        {119999, 60000},  // 59999.5 rounds away from zero
    };
    for (auto [in, out] : cases) EXPECT_EQ(remap_timestamp(p, in), out) << in;

    // A single entry has no slope to follow, so its value answers for every time.
    p.speed_remap = Remap{{500, 77}};
    EXPECT_EQ(remap_timestamp(p, -1000000), 77);
    EXPECT_EQ(remap_timestamp(p, 500), 77);
    // With two keys just one microsecond apart, times far out on either side give the later key's
    // value, 9, and do not follow the slope of 8 per microsecond.
    p.speed_remap = Remap{{10, 1}, {11, 9}};
    EXPECT_EQ(remap_timestamp(p, -1000000), 9);
    EXPECT_EQ(remap_timestamp(p, 1000000), 9);
}

TEST(SpeedRemap, RemapTimestampNeverOverflows) {
    constexpr auto lo = std::numeric_limits<std::int64_t>::min();
    constexpr auto hi = std::numeric_limits<std::int64_t>::max();
    StabilizationParams p;
    p.speed_remap = Remap{{0, 0}, {40000, 20000}, {80000, 40000}};
    // Far outside the map the 64-bit differences would wrap; the result saturates instead.
    EXPECT_EQ(remap_timestamp(p, lo), lo / 2);
    // Half of 2^63 - 1 is 2^62 - 0.5, which rounds to 2^62; the integer division hi / 2 drops the
    // fraction, hence the added 1.
    EXPECT_EQ(remap_timestamp(p, hi), hi / 2 + 1);
    // The distance between these keys is 2^64 - 1, too large for a signed 64-bit difference, yet
    // the midpoint must still come out as 0.
    p.speed_remap = Remap{{lo, lo}, {hi, hi}};
    EXPECT_EQ(remap_timestamp(p, 0), 0);
    // A steep falling slope sends late times below the range and early times above it, so each
    // clamps to the opposite limit.
    p.speed_remap = Remap{{-10, hi}, {10, lo}};
    EXPECT_EQ(remap_timestamp(p, hi), lo);
    EXPECT_EQ(remap_timestamp(p, lo), hi);
}
