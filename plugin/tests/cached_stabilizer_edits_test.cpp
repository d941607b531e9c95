// User edits that reach the instance's cached Stabilizers without a reload: each adjustment
// recomputes what its row says, "ToggleOverview" reaches every cached Stabilizer, and
// "IncludeProjectData" embeds the export of the Stabilizer in use.

#include "render_fixture.hpp"
#include "stabilizer_for_instance.hpp"

#include <gmock/gmock.h>

namespace vantorix::plugin {
namespace {

using testing::RenderFixture;
using testing::kGoPro;
using testing::kGoProHeight;
using testing::kGoProWidth;

class CachedStabilizerEdits : public RenderFixture {
protected:
    void SetUp() override {
        RenderFixture::SetUp();
        use_gopro();
        set("gyrodata", kGoPro);
    }
    SharedStabilizer load(ofx::PixelDepth depth = ofx::PixelDepth::Byte) {
        auto s = stabilizer_for_instance(record(), depth, {kGoProWidth, kGoProHeight}, {0, 0, kGoProWidth, kGoProHeight}, false);
        EXPECT_TRUE(s);
        return s ? *s : nullptr;
    }
    // A speed map no rebuild makes: a rebuild replaces it, or removes it at a speed of 1.
    static inline const std::map<std::int64_t, std::int64_t> kStaleSpeedMap{{-1, -1}};
    // Clears what each recomputation rebuilds, so that an edit shows which ones ran.
    static void forget(core::Stabilizer& s) {
        s.gyro().write()->smoothed_quaternions = {};
        auto p = s.params().write();
        p->fovs.clear();
        p->speed_remap = kStaleSpeedMap;
    }
    struct Ran {
        bool smoothing, zoom, speed_map;
        friend bool operator==(const Ran&, const Ran&) = default;
    };
    static Ran ran(core::Stabilizer& s) {
        const bool smoothing = !s.gyro().read()->smoothed_quaternions.empty();
        auto p = s.params().read();
        return {smoothing, !p->fovs.empty(), p->speed_remap != kStaleSpeedMap};
    }
};

TEST_F(CachedStabilizerEdits, EachAdjustmentRecomputesItsRow) {
    const SharedStabilizer s = load();
    ASSERT_TRUE(s);
    struct Row {
        const char* name;
        host::Value value;
        Ran expected;
    };
    const Row rows[] = {
        {"Smoothness", 0.8, {true, true, false}},
        {"HorizonLockAmount", 50.0, {true, true, false}},
        {"HorizonLockRoll", 5.0, {true, true, false}},
        {"RecalculateKeyframes", 0, {true, true, true}},
        {"Rotation", 3.0, {false, true, false}},
        {"PositionX", 10.0, {false, true, false}},
        {"PositionY", -10.0, {false, true, false}},
        {"LensCorrectionStrength", 80.0, {false, true, false}},
        {"VideoSpeed", 50.0, {false, false, true}},
        {"UseVantorixsKeyframes", 1, {false, false, true}},
        {"FOV", 1.2, {false, false, false}},
        {"InputRotation", 90.0, {false, false, false}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        forget(*s);
        const std::uint64_t before = s->stabilization().read()->frame_transforms.generation();
        ASSERT_EQ(session.user_edit(row.name, row.value), 0);
        EXPECT_EQ(ran(*s), row.expected);
        // Every edit installs a fresh snapshot, so frames see it.
        EXPECT_NE(s->stabilization().read()->frame_transforms.generation(), before);
        EXPECT_EQ(status_label(), "Calculating...");
    }
    // The new host value reached the host keyframes the engine asks.
    std::shared_lock lock(record().keyframe_state->lock);
    EXPECT_EQ(record().keyframe_state->state.host_keyframes.value_at_timestamp(core::KeyframeKind::Fov, 0.0), 1.2);
}

TEST_F(CachedStabilizerEdits, EditsMadeByThePluginOrTimeRecomputeNothing) {
    const SharedStabilizer s = load();
    ASSERT_TRUE(s);
    forget(*s);
    set("Smoothness", 0.9);
    ASSERT_EQ(session.instance_changed("Smoothness", "OfxChangePluginEdited"), 0);
    ASSERT_EQ(session.instance_changed("Smoothness", "OfxChangeTime"), 0);
    EXPECT_EQ(ran(*s), (Ran{false, false, false}));
    set("ToggleOverview", 1);
    ASSERT_EQ(session.instance_changed("ToggleOverview", "OfxChangePluginEdited"), 0);
    EXPECT_FALSE(s->params().read()->show_overview);
}

TEST_F(CachedStabilizerEdits, ToggleOverviewReachesEveryCachedStabilizer) {
    const SharedStabilizer a = load(ofx::PixelDepth::Byte), b = load(ofx::PixelDepth::Float);
    ASSERT_TRUE(a && b);
    ASSERT_NE(a, b);
    ASSERT_EQ(session.user_edit("ToggleOverview", 1), 0);
    EXPECT_TRUE(a->params().read()->show_overview);
    EXPECT_TRUE(b->params().read()->show_overview);
    ASSERT_EQ(session.user_edit("ToggleOverview", 0), 0);
    EXPECT_FALSE(a->params().read()->show_overview);
}

TEST_F(CachedStabilizerEdits, IncludeProjectDataEmbedsTheStabilizerInUse) {
    const SharedStabilizer older = load(ofx::PixelDepth::Float);
    const SharedStabilizer current = load(ofx::PixelDepth::Byte);
    ASSERT_TRUE(older && current);
    current->params().write()->fov = 1.75;
    ASSERT_EQ(session.user_edit("IncludeProjectData", 1), 0);
    const auto expected = current->export_project_data();
    ASSERT_TRUE(expected);
    EXPECT_EQ(text("ProjectData"), *expected);
    EXPECT_NE(text("ProjectData"), *older->export_project_data());
    // Switched off, the embedding is emptied.
    ASSERT_EQ(session.user_edit("IncludeProjectData", 0), 0);
    EXPECT_EQ(text("ProjectData"), "");
    // With nothing cached nothing is written.
    clear_instance_caches(record());
    set("ProjectData", std::string("kept"));
    ASSERT_EQ(session.user_edit("IncludeProjectData", 1), 0);
    EXPECT_EQ(text("ProjectData"), "kept");
}

}  // namespace
}  // namespace vantorix::plugin
