#pragma once
// The host's animatable parameters and the engine's keyframes: the kind table, host times against
// engine timestamps, reading the host's keys, the keyframe provider installed in a Stabilizer's
// store, and the status display.

#include "instance.hpp"
#include "parameters.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace vantorix::plugin {

// The parameters whose host values are engine keyframes, in definition order (the order their
// keys are read and they are enabled in).
inline constexpr auto kHostKeyframeKinds = [] {
    constexpr std::size_t count = [] {
        std::size_t n = 0;
        for (const ParamRow& row : kParams) n += row.keyframe ? 1 : 0;
        return n;
    }();
    std::array<HostKeyframeKind, count> kinds{};
    std::size_t i = 0;
    for (const ParamRow& row : kParams)
        if (row.keyframe) kinds[i++] = *row.keyframe;
    return kinds;
}();

// The keyframe parameter of an engine kind; null for a kind no parameter feeds.
constexpr const HostKeyframeKind* host_keyframe_kind(core::KeyframeKind kind) {
    for (const HostKeyframeKind& row : kHostKeyframeKinds)
        if (row.kind == kind) return &row;
    return nullptr;
}

// round(frame / fps x 1e6) microseconds, half away from zero, saturated (NaN gives 0).
std::int64_t host_time_to_timestamp_us(double frame, double fps);
// round(timestamp_us / 1000 x fps / 1000) frames, by the same rounding.
std::int64_t timestamp_us_to_host_time(std::int64_t timestamp_us, double fps);

// What read_host_keyframes reads: the new store, the "UseVantorixsKeyframes" value and the
// values refused.
struct HostKeyframes {
    core::KeyframeStore store;
    bool use_vantorix_keyframes = false;
    std::vector<RefusedHostValue> refused;
};

// Reads the host's values and keys through the state's handles (which never change after
// creation, so no lock is needed): a parameter without keys gives one keyframe at 0, an animated
// one a keyframe per frame 0 .. frame_count - 1, read at the host times first_frame + 0 ..
// first_frame + frame_count - 1 (the clip's own numbering). Failing host calls skip that value.
// Every value passes its parameter's entry check: a finite one is clamped to the range, a
// non-finite one is left out and listed in `refused` at its host time (logged once per parameter).
HostKeyframes read_host_keyframes(const HostKeyframeState& state, std::uint64_t frame_count, double fps,
                                  double first_frame);

// read_host_keyframes, then the result swapped in under the state's write lock: renders waiting
// on the provider are held only for the swap.
void refresh_host_keyframes(SharedKeyframeState& shared, std::uint64_t frame_count, double fps, double first_frame);

// The host time of the clip's first frame, which is the engine's time 0: the start of the Source
// clip's frame range (hosts number from 0, 1 or 1001), 0 when the host gives no range.
double clip_first_frame(const InstanceData& record);

// The provider a Stabilizer's store asks first: nothing when the project's own keyframes of the
// kind are to be used, else the host's value of the kind at the timestamp (ms).
std::optional<double> keyframe_value_closure(const SharedKeyframeState& shared, const core::KeyframeStore& asking,
                                             core::KeyframeKind kind, double timestamp_ms);

// The refused host value that holds at host time `time` (the parameter's one value, or a key
// read at that frame), if any.
std::optional<RefusedHostValue> refused_at(const SharedKeyframeState& shared, double time);

// Installs keyframe_value_closure, holding a reference of `shared`, as `store`'s provider.
void set_manager_callback(const std::shared_ptr<SharedKeyframeState>& shared, core::KeyframeStore& store);
// Whether `store`'s provider is the one set_manager_callback installed for `shared`.
bool has_manager_callback(const std::shared_ptr<SharedKeyframeState>& shared, const core::KeyframeStore& store);

// Enables or disables the adjustment parameters and shows "OK" or "Project not loaded" on the
// Status parameter, "Open in Vantorix" or "Open Vantorix" on its button. Host failures are ignored.
void set_status_display(InstanceData& record, bool loaded);

}  // namespace vantorix::plugin
