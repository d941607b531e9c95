// The host's keys into the engine's keyframe store, the provider, and the time conversions.

#include "host_keyframes.hpp"
#include "vantorix/host/host.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vantorix::plugin {
namespace {

// The first argument counts frames and the second is frames per second: frame 1 at 25 fps is 1/25
// s, or 40,000 us, and at 3 fps 333,333.3 us rounds down to 333,333.
TEST(HostKeyframes, TimeConversionsRoundHalfAwayAndSaturate) {
    EXPECT_EQ(host_time_to_timestamp_us(1.0, 25.0), 40'000);
    EXPECT_EQ(host_time_to_timestamp_us(1.0, 3.0), 333'333);
    EXPECT_EQ(host_time_to_timestamp_us(-1.0, 8.0), -125'000);
    // Dividing by a zero frame rate gives infinity, which is clamped to the largest timestamp; a
    // NaN time, next, becomes 0.
    EXPECT_EQ(host_time_to_timestamp_us(1.0, 0.0), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(host_time_to_timestamp_us(std::nan(""), 25.0), 0);
    EXPECT_EQ(timestamp_us_to_host_time(40'000, 25.0), 1);
    EXPECT_EQ(timestamp_us_to_host_time(20'000, 25.0), 1);   // 0.5 rounds away from zero
    EXPECT_EQ(timestamp_us_to_host_time(-20'000, 25.0), -1);
}

// The ten parameters on a test host, with handles as CreateInstance gets them.
class Keyframes : public ::testing::Test {
protected:
    // The order matters: every parameter is added before its handle is looked up by name, and the
    // handles are stored in the state that the read functions take.
    void SetUp() override {
        effect = &host.create_effect(false, "fx");
        for (const char* name : {"FOV", "Smoothness", "LensCorrectionStrength", "HorizonLockAmount", "HorizonLockRoll",
                                 "PositionX", "PositionY", "Rotation", "VideoSpeed"})
            add(name, "OfxParamTypeDouble");
        add("UseVantorixsKeyframes", "OfxParamTypeBoolean");
        OfxHost* h = host.ofx_host();
        auto param = static_cast<const OfxParameterSuiteV1*>(h->fetchSuite(h->host, "OfxParameterSuite", 1));
        auto props = static_cast<const OfxPropertySuiteV1*>(h->fetchSuite(h->host, "OfxPropertySuite", 1));
        // The set gets its own shared copies of both suite tables, so it does not depend on the
        // host's tables staying where they are.
        ofx::ParamSetHandle set{std::make_shared<const OfxPropertySuiteV1>(*props),
                                std::make_shared<const OfxParameterSuiteV1>(*param), effect->params.handle()};
        state.fov_param = handle<ofx::ParamKind::Double>(set, "FOV");
        state.smoothness_param = handle<ofx::ParamKind::Double>(set, "Smoothness");
        state.lens_correction_strength_param = handle<ofx::ParamKind::Double>(set, "LensCorrectionStrength");
        state.horizon_lock_amount_param = handle<ofx::ParamKind::Double>(set, "HorizonLockAmount");
        state.horizon_lock_roll_param = handle<ofx::ParamKind::Double>(set, "HorizonLockRoll");
        state.position_x_param = handle<ofx::ParamKind::Double>(set, "PositionX");
        state.position_y_param = handle<ofx::ParamKind::Double>(set, "PositionY");
        state.rotation_param = handle<ofx::ParamKind::Double>(set, "Rotation");
        state.video_speed_param = handle<ofx::ParamKind::Double>(set, "VideoSpeed");
        state.use_vantorixs_keyframes_param = handle<ofx::ParamKind::Boolean>(set, "UseVantorixsKeyframes");
    }
    template <ofx::ParamKind K>
    ofx::ParamHandle<K> handle(const ofx::ParamSetHandle& set, const char* name) {
        // A name the host does not know makes value() throw, so a misspelt parameter fails the
        // test during set-up.
        return ofx::get_param_handle<K>(set, name).value();
    }
    void add(const char* name, const char* type) {
        // Each parameter is allocated on its own, so its address stays the same as more are added.
        effect->params.params.push_back(std::make_unique<host::Param>(host, type, name));
    }
    // The name must be one added in SetUp, since the result of the search is dereferenced
    // directly.
    host::Param& param(const char* name) { return *effect->params.find(name); }

    // Members are destroyed in reverse order, so the handles in the state go before the host they
    // came from.
    host::Host host;
    host::Effect* effect = nullptr;
    HostKeyframeState state;
};

TEST_F(Keyframes, StillParametersGiveOneKeyAtZeroAnimatedOnesOnePerFrame) {
    param("FOV").value = 1.5;
    param("LensCorrectionStrength").value = 50.0;  // host percent, engine fraction
    // Only frame 0 of the three frames read falls on a key. The current value, 15, is set apart
    // from the 12.5 that linear interpolation would give at frame 1, so the two can be told apart.
    param("PositionX").keys = {{0.0, 10.0}, {4.0, 20.0}};
    param("PositionX").value = 15.0;
    const HostKeyframes read = read_host_keyframes(state, 3, 25.0, 0.0);
    const auto* fov = read.store.get_keyframes(core::KeyframeKind::Fov);
    ASSERT_NE(fov, nullptr);
    ASSERT_EQ(fov->size(), 1u);
    EXPECT_EQ(fov->begin()->first, 0);
    EXPECT_DOUBLE_EQ(fov->begin()->second.value, 1.5);
    EXPECT_EQ(fov->begin()->second.easing, core::Easing::EaseInOut);
    EXPECT_DOUBLE_EQ(read.store.get_keyframes(core::KeyframeKind::LensCorrectionStrength)->begin()->second.value, 0.5);
    // Frames 0, 1, 2 at 25 fps; the host answers the key at 0 and the value between.
    const auto* x = read.store.get_keyframes(core::KeyframeKind::ZoomingCenterX);
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(x->size(), 3u);
    EXPECT_EQ(std::next(x->begin())->first, 40'000);
    EXPECT_DOUBLE_EQ(x->begin()->second.value, 0.1);
    // Frame 1 lies between the keys, where the test host answers the current value: 15 percent
    // becomes 0.15.
    EXPECT_DOUBLE_EQ(std::next(x->begin())->second.value, 0.15);
    // The nine numeric parameters each give a kind; the boolean comes back as a flag instead.
    EXPECT_EQ(read.store.keyframed_kinds().size(), 9u);
    EXPECT_FALSE(read.use_vantorix_keyframes);

    // No frames: an animated parameter gives no keyframe at all.
    const HostKeyframes empty = read_host_keyframes(state, 0, 25.0, 0.0);
    EXPECT_EQ(empty.store.get_keyframes(core::KeyframeKind::ZoomingCenterX), nullptr);
}

// A clip numbered from 1 or 1001: the host's keys are read at its own frames, frame k of the clip
// (host time first + k) keyed at the engine's time of frame k.
TEST_F(Keyframes, AnimatedParametersAreReadInTheClipsOwnNumbering) {
    for (double first : {0.0, 1.0, 1001.0}) {
        SCOPED_TRACE(first);
        // With a first frame of 1001 the keys sit at 1001 and 1003, the first and last of the
        // three frames read. They must land at 0 and 80,000 us, whatever the clip's numbering.
        param("PositionX").keys = {{first + 0.0, 10.0}, {first + 2.0, 30.0}};
        const HostKeyframes read = read_host_keyframes(state, 3, 25.0, first);
        const auto* x = read.store.get_keyframes(core::KeyframeKind::ZoomingCenterX);
        ASSERT_NE(x, nullptr);
        ASSERT_EQ(x->size(), 3u);
        EXPECT_EQ(x->begin()->first, 0);
        EXPECT_DOUBLE_EQ(x->begin()->second.value, 0.1);
        EXPECT_EQ(std::prev(x->end())->first, 80'000);
        EXPECT_DOUBLE_EQ(std::prev(x->end())->second.value, 0.3);
    }
}

TEST_F(Keyframes, FailingHostCallsSkipOnlyThatValue) {
    host.fail("paramGetValue", 1, std::string("Smoothness"));
    host.fail("paramGetNumKeys", 1, std::string("Rotation"));
    param("Rotation").value = 90.0;
    const HostKeyframes read = read_host_keyframes(state, 2, 25.0, 0.0);
    // A value that cannot be read leaves its kind out of the store, rather than adding a default
    // that would look like a real setting.
    EXPECT_EQ(read.store.get_keyframes(core::KeyframeKind::SmoothingParamSmoothness), nullptr);
    // A key count that cannot be read counts as none: the current value at 0.
    EXPECT_DOUBLE_EQ(read.store.get_keyframes(core::KeyframeKind::VideoRotation)->begin()->second.value, 90.0);
    // Nine kinds less the smoothness; the failed key count costs rotation nothing.
    EXPECT_EQ(read.store.keyframed_kinds().size(), 8u);
}

TEST_F(Keyframes, ProviderPrefersTheProjectsOwnKeysOnlyWhenAsked) {
    auto shared = std::make_shared<SharedKeyframeState>();
    shared->state = state;
    param("FOV").value = 2.0;
    param("Rotation").value = 30.0;
    refresh_host_keyframes(*shared, 1, 25.0, 0.0);
    core::KeyframeStore project;
    // The project's 1.25 differs from the host's 2.0, so each lookup below shows which store
    // answered.
    project.set(core::KeyframeKind::Fov, 0, 1.25);
    set_manager_callback(shared, project);
    // Host values win while "UseVantorixsKeyframes" is off.
    EXPECT_DOUBLE_EQ(project.value_at_timestamp(core::KeyframeKind::Fov, 0.0).value(), 2.0);
    param("UseVantorixsKeyframes").value = 1;
    // The callback is not installed again: it holds the shared state, so a refresh is enough to
    // change what the project store answers.
    refresh_host_keyframes(*shared, 1, 25.0, 0.0);
    EXPECT_DOUBLE_EQ(project.value_at_timestamp(core::KeyframeKind::Fov, 0.0).value(), 1.25);
    // The project has no rotation key of its own, so the host's value still answers with the
    // switch on.
    EXPECT_DOUBLE_EQ(project.value_at_timestamp(core::KeyframeKind::VideoRotation, 0.0).value(), 30.0);
    // A kind the host store lacks: the asking store's own keyframes.
    EXPECT_FALSE(project.value_at_timestamp(core::KeyframeKind::BackgroundMargin, 0.0));
}

}  // namespace
}  // namespace vantorix::plugin
