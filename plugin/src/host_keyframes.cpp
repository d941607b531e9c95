/*
 * Samples the host's parameters into a keyframe store and serves the values to the engine's
 * stores. refresh_host_keyframes reads everything through read_host_keyframes before it takes the
 * lock, then swaps the result into the SharedKeyframeState. set_manager_callback installs a
 * provider that calls keyframe_value_closure, which reads that state under a shared lock. Values
 * that fail their check go into a refused list instead, which refused_at searches for a given host
 * time.
 */
#include "host_keyframes.hpp"

#include "vantorix/ofx/properties.hpp"
#include "vantorix/platform/log.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace vantorix::plugin {

namespace {

constexpr const char* kTarget = "vantorix_ofx::vantorix";

// std::round rounds half away from zero; the cast saturates as the engine's conversions do.
std::int64_t saturating_round(double value) {
    // NaN would pass both range comparisons below and reach the cast, which is undefined for it.
    // Frame 0 at a rate of 0 fps is one way to get here.
    if (std::isnan(value)) return 0;
    const double r = std::round(value);
    // As a double this constant is 2^63, one more than the largest int64, so the comparison must
    // include equality.
    if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

}  // namespace

std::int64_t host_time_to_timestamp_us(double frame, double fps) { return saturating_round(frame / fps * 1'000'000.0); }

// Frame 1 at 30 fps is stored as 33333 us; that gives 0.99999 here, which rounds back to frame 1.
std::int64_t timestamp_us_to_host_time(std::int64_t timestamp_us, double fps) {
    return saturating_round(static_cast<double>(timestamp_us) / 1000.0 * fps / 1000.0);
}

HostKeyframes read_host_keyframes(const HostKeyframeState& state, std::uint64_t frame_count, double fps,
                                  double first_frame) {
    HostKeyframes out;
    // A failed read counts as false, so the host's values are then used.
    auto use = ofx::param_get_value(state.use_vantorixs_keyframes_param);
    out.use_vantorix_keyframes = use && *use;
    for (const auto& row : kHostKeyframeKinds) {
        const ofx::DoubleParamHandle& param = state.*row.param;
        bool logged = false;
        // A value set, keyed or computed by an expression enters here.
        auto enter = [&](double value, std::optional<double> frame, std::int64_t timestamp_us) {
            auto checked = core::checked_host_value(row.range, value);
            if (checked) {
                // The check applies to the value in the host's unit; the division by the scale
                // comes after it.
                out.store.set(row.kind, timestamp_us, *checked / row.scale());
                return;
            }
            if (!std::exchange(logged, true))
                VX_WARN(kTarget, "{}", frame ? fmt::format("{} at frame {}: that frame is not rendered", checked.error().message(), *frame)
                                             : checked.error().message() + ": no frame is rendered");
            // The error is moved away here, so the log line above has to use it first. An empty
            // frame marks a value that holds for the whole clip.
            out.refused.push_back({std::move(checked.error()), frame});
        };
        auto keys = ofx::param_get_num_keys(param);
        if (!keys || *keys == 0) {
            if (auto value = ofx::param_get_value(param)) enter(*value, std::nullopt, 0);
            continue;
        }
        // Sampling every frame, not just the keys, keeps the host's own interpolation. With
        // first_frame 1001 and 25 fps, i = 2 reads host time 1003 and stores the value at 80000
        // us.
        for (std::uint64_t i = 0; i < frame_count; ++i) {
            const double frame = static_cast<double>(i);
            // Refused values are listed at their host time, which the render compares.
            if (auto value = ofx::param_get_value_at_time(param, first_frame + frame))
                enter(*value, first_frame + frame, host_time_to_timestamp_us(frame, fps));
        }
    }
    return out;
}

void refresh_host_keyframes(SharedKeyframeState& shared, std::uint64_t frame_count, double fps, double first_frame) {
    HostKeyframes fresh = read_host_keyframes(shared.state, frame_count, fps, first_frame);
    std::unique_lock lock(shared.lock);
    std::swap(shared.state.host_keyframes, fresh.store);
    std::swap(shared.state.refused, fresh.refused);
    shared.state.use_vantorix_keyframes = fresh.use_vantorix_keyframes;
    lock.unlock();
    // The old store is released here, outside the lock.
}

// A missing range or an infinite start gives 0, so the host times computed from it stay finite.
double clip_first_frame(const InstanceData& record) {
    auto range = ofx::get_frame_range(record.source_clip);
    return range && std::isfinite(range->min) ? range->min : 0.0;
}

std::optional<double> keyframe_value_closure(const SharedKeyframeState& shared, const core::KeyframeStore& asking,
                                             core::KeyframeKind kind, double timestamp_ms) {
    std::shared_lock lock(shared.lock);
    if (shared.state.use_vantorix_keyframes) {
        // The project's keyframes win only if there is at least one of this kind; an empty map
        // still gets the host's value.
        if (const core::KeyframeMap* own = asking.get_keyframes(kind); own != nullptr && !own->empty())
            return std::nullopt;
    }
    return shared.state.host_keyframes.value_at_timestamp(kind, timestamp_ms);
}

// An entry without a host time matches any `time`. The match is returned by value, so it stays
// usable after the lock is released and a refresh replaces the list.
std::optional<RefusedHostValue> refused_at(const SharedKeyframeState& shared, double time) {
    std::shared_lock lock(shared.lock);
    for (const RefusedHostValue& r : shared.state.refused)
        if (!r.host_time || *r.host_time == std::round(time)) return r;
    return std::nullopt;
}

void set_manager_callback(const std::shared_ptr<SharedKeyframeState>& shared, core::KeyframeStore& store) {
    store.set_custom_provider(
        [state = shared](const core::KeyframeStore& asking, core::KeyframeKind kind, double timestamp_ms) {
            return keyframe_value_closure(*state, asking, kind, timestamp_ms);
        },
        shared.get());  // the provider holds `shared`, so no other state can take its address meanwhile
}

// The owner address given to set_custom_provider serves as the identity; a null `shared` gives
// false without a comparison.
bool has_manager_callback(const std::shared_ptr<SharedKeyframeState>& shared, const core::KeyframeStore& store) {
    return shared && store.custom_provider_owner() == shared.get();
}

// Each host call's result is dropped, so one refused change does not keep the others from being
// made.
void set_status_display(InstanceData& record, bool loaded) {
    SharedKeyframeState& shared = *record.keyframe_state;
    std::unique_lock lock(shared.lock);
    for (const HostKeyframeKind& row : kHostKeyframeKinds) (void)ofx::set_param_enabled(shared.state.*row.param, loaded);
    (void)ofx::set_param_enabled(record.disable_stretch_param, loaded);
    (void)ofx::set_param_enabled(record.toggle_overview_param, loaded);
    (void)ofx::set_param_enabled(record.reload_project_param, loaded);
    (void)set_status_text(record, loaded ? "OK" : "Project not loaded");
    (void)ofx::param_set_value(record.status_param, loaded);
    (void)ofx::set_param_string_property(record.open_vantorix_param, "OfxPropLabel",
                                         loaded ? "Open in Vantorix" : "Open Vantorix");
}

}  // namespace vantorix::plugin
