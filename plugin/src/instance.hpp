#pragma once
// The record of one effect instance, kept in its "OfxPropInstanceData", and the actions that make,
// read and release it: CreateInstance, DestroyInstance / PurgeCaches, GetRegionOfDefinition.

#include "lru_cache.hpp"
#include "resolve_query.hpp"
#include "vantorix/core/keyframes/keyframe_store.hpp"
#include "vantorix/core/stabilization/parameter_ranges.hpp"
#include "vantorix/ofx/action.hpp"
#include "vantorix/ofx/suites.hpp"
#include "vantorix/platform/rw_lock.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorix::core {
class Stabilizer;
}

namespace vantorix::plugin {

using SharedStabilizer = std::shared_ptr<core::Stabilizer>;
using StabilizerCache = LruCache<std::string, SharedStabilizer>;

// A load of one cache key in flight: the renders that miss the cache meanwhile wait for its
// result instead of loading their own copy.
struct PendingLoad {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    ofx::Result<SharedStabilizer> result = std::unexpected(ofx::BindingError::UnknownError);
};

// The process-wide cache of Stabilizers shared by all instances, behind its mutex, with the loads
// in flight by key. Created on first use and kept for the process's life.
struct GlobalStabilizerCache {
    static constexpr std::size_t kCapacity = 8;
    std::mutex mutex;
    StabilizerCache cache{kCapacity};
    std::map<std::string, std::shared_ptr<PendingLoad>, std::less<>> loading;
};
GlobalStabilizerCache& global_stabilizer_cache();

// A host value that did not pass the entry check: what was refused, and the host time it was
// read at (none: the parameter's one value, which holds for every frame).
struct RefusedHostValue {
    core::RefusedValue value;
    std::optional<double> host_time;
};

// The parameter handles the keyframe provider reads and the host's keyframes copied in. Shared
// with the providers installed in Stabilizers, so it lives as long as the longest holder.
struct HostKeyframeState {
    core::KeyframeStore host_keyframes;
    ofx::DoubleParamHandle fov_param;
    ofx::DoubleParamHandle smoothness_param;
    ofx::DoubleParamHandle lens_correction_strength_param;
    ofx::DoubleParamHandle horizon_lock_amount_param;
    ofx::DoubleParamHandle horizon_lock_roll_param;
    ofx::DoubleParamHandle position_x_param;
    ofx::DoubleParamHandle position_y_param;
    ofx::DoubleParamHandle rotation_param;
    ofx::DoubleParamHandle video_speed_param;
    ofx::BoolParamHandle use_vantorixs_keyframes_param;
    bool use_vantorix_keyframes = false;
    // The host's values that no frame can be made with, left out of `host_keyframes`: the frames
    // they were read at fail, naming them.
    std::vector<RefusedHostValue> refused;
};

// HostKeyframeState behind its reader-writer lock.
struct SharedKeyframeState {
    mutable platform::RwLock lock;  // readers take it through a const view
    HostKeyframeState state;
};

// The output size of the last loaded Stabilizer with the video size it was asked for; written and
// read as one unit. A video size of 0 is unknown.
struct OutputSize {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t video_width = 0;
    std::uint64_t video_height = 0;
};

struct InstanceData {
    ofx::StringParamHandle instance_id_param;
    ofx::StringParamHandle project_data_param;
    ofx::StringParamHandle embedded_lens_profile_param;
    ofx::StringParamHandle embedded_preset_param;
    ofx::StringParamHandle gyrodata_param;
    ofx::BoolParamHandle disable_stretch_param;
    ofx::BoolParamHandle status_param;
    ofx::BoolParamHandle open_vantorix_param;  // a push button; only its label is written
    ofx::BoolParamHandle toggle_overview_param;
    ofx::BoolParamHandle reload_project_param;  // a push button; only its enabled flag is written
    ofx::BoolParamHandle dont_draw_outside_param;
    ofx::BoolParamHandle include_project_data_param;
    ofx::DoubleParamHandle input_rotation_param;

    // Render threads read these while InstanceChanged writes them.
    mutable std::mutex sizes_mutex;
    OutputSize output_size_value;
    std::atomic<std::uint64_t> frame_count{0};
    std::atomic<double> fps{0.0};

    // The keys this instance has used; its own mutex, never held while the global cache's is
    // taken or a Stabilizer is loaded.
    std::mutex stabilizers_mutex;
    StabilizerCache stabilizers{20};

    ofx::ClipHandle source_clip;
    ofx::ClipHandle output_clip;
    std::shared_ptr<SharedKeyframeState> keyframe_state;
    std::shared_ptr<std::atomic<bool>> query_done;
    std::shared_ptr<QuerySlot> query_result;

    // The sync status whose label and hint Render wrote last, so that a frame writes them only when
    // they change (plus kShownWithNotices when the hint carried the load's notices, which
    // `shown_status_hint` then holds); -1 once anything else wrote the label or hint. Written
    // under `status_text_mutex`, which every writer of the label or hint holds (`set_status_text`).
    static constexpr int kShownWithNotices = 16;
    std::atomic<int> shown_sync_status{-1};
    std::string shown_status_hint;
    std::mutex status_text_mutex;

    std::atomic<bool> sync_params_from_project{false};
    std::atomic<bool> own_instance_id{false};
    std::atomic<bool> cuda_opencl_disabled{false};

    OutputSize output_size() const {
        std::lock_guard lock(sizes_mutex);
        return output_size_value;
    }
    void set_output_size(OutputSize size) {
        std::lock_guard lock(sizes_mutex);
        output_size_value = size;
    }

    InstanceData() = default;
    InstanceData(const InstanceData&) = delete;
    InstanceData& operator=(const InstanceData&) = delete;
    // Empties the caches first, so that Stabilizers only this instance used leave the global one.
    ~InstanceData();
};

// Writes the Status parameter's label and, when given, its hint, for anything but Render's sync
// status: the next Render writes its own again.
ofx::Result<void> set_status_text(InstanceData& record, std::string_view label,
                                  std::optional<std::string_view> hint = std::nullopt);

// What "OfxPropInstanceData" holds: the record stays at one address for the instance's life.
using InstanceRecord = std::unique_ptr<InstanceData>;

// Empties the instance's cache and drops from the global cache every entry of those keys that
// nobody else still holds. Never fails.
void clear_instance_caches(InstanceData& record);

// The decimal text of a random 64-bit number from a per-thread generator seeded once per thread.
std::string new_instance_id();

// The record of an instance; a missing record (a CreateInstance that failed) is InvalidHandle.
ofx::Result<InstanceData*> instance_record(const ofx::ImageEffectHandle& effect);

ofx::ActionResult create_instance(const ofx::ImageEffectHandle& effect);
// DestroyInstance and PurgeCaches: the caches are emptied; the binding then releases the record
// of a destroyed instance.
ofx::ActionResult destroy_instance(const ofx::ImageEffectHandle& effect);
ofx::ActionResult get_region_of_definition(const ofx::action::GetRegionOfDefinition& action);

// The region of definition for a source region and an output size: the source's when no output
// size is known or when drawing stays inside the source; otherwise the output size placed at the
// source's origin, scaled per axis by the source's size over the video's when the video size is
// known. A host that shows the clip at another size (a 848 x 480 clip in a 1920 x 1080 project)
// then gets the region the render fills, the same before and after the first load.
OfxRectD region_of_definition(const OfxRectD& source, OutputSize output, bool dont_draw_outside);

}  // namespace vantorix::plugin
