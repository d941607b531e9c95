/*
 * Builds, looks up and releases the record kept with each effect instance, and works out the
 * region an instance covers. create_instance has build_record collect the clip and parameter
 * handles and stores the record only once all of that has succeeded; later actions reach it
 * through instance_record. The keys in a record's own cache tell clear_instance_caches which
 * entries of the process-wide cache to look at. The two caches have separate mutexes, taken one
 * after the other and not nested.
 */
#include "instance.hpp"
#include "parameters.hpp"
#include "try.hpp"

#include "vantorix/ofx/properties.hpp"

#include <random>
#include <type_traits>
#include <variant>

namespace vantorix::plugin {

// A function-local static: threads that make the first call together wait for one construction and
// then share the same object.
GlobalStabilizerCache& global_stabilizer_cache() {
    static GlobalStabilizerCache cache;
    return cache;
}

InstanceData::~InstanceData() { clear_instance_caches(*this); }

ofx::Result<void> set_status_text(InstanceData& record, std::string_view label, std::optional<std::string_view> hint) {
    std::lock_guard lock(record.status_text_mutex);
    record.shown_sync_status.store(-1);  // before the write: a failed write is rewritten too
    VX_TRY(ofx::set_param_string_property(record.status_param, "OfxPropLabel", label));
    // Reached only after the label was written. Without a hint the parameter's old hint stays as
    // it is.
    if (hint) VX_TRY(ofx::set_param_string_property(record.status_param, "OfxParamPropHint", *hint));
    return {};
}

void clear_instance_caches(InstanceData& record) {
    std::vector<std::string> keys;
    {
        // The keys are copied out and this mutex is released at the end of the block, before the
        // global one is taken.
        std::lock_guard lock(record.stabilizers_mutex);
        keys = record.stabilizers.keys();
        record.stabilizers.clear();
    }
    if (keys.empty()) return;
    GlobalStabilizerCache& global = global_stabilizer_cache();
    // Declared before the lock guard, so it is destroyed after it: a Stabilizer's destructor then
    // doesn't hold up other instances waiting for the global mutex.
    std::vector<SharedStabilizer> released;  // freed after the lock is let go
    std::lock_guard lock(global.mutex);
    for (const auto& key : keys) {
        auto found = global.cache.get(key);
        // A key this instance used may already be gone from the global cache, evicted or dropped
        // by another instance.
        if (!found) continue;
        // The cache's reference and `found`: nobody else (another instance, a running render)
        // holds this Stabilizer.
        if (found->use_count() == 2) {
            global.cache.erase(key);
            released.push_back(std::move(*found));
        }
    }
}

std::string new_instance_id() {
    thread_local std::mt19937_64 generator{[] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }()};
    return std::to_string(generator());
}

// The pointer is borrowed: the stored InstanceRecord still owns the object, so it must not be
// deleted or kept past the instance's life.
ofx::Result<InstanceData*> instance_record(const ofx::ImageEffectHandle& effect) {
    auto record = ofx::instance_data<InstanceRecord>(effect);
    if (!record) return std::unexpected(record.error());
    // Two different gaps end in the same error: no stored InstanceRecord at all, and a stored one
    // that is empty.
    if (*record == nullptr || !**record) return std::unexpected(ofx::BindingError::InvalidHandle);
    return (*record)->get();
}

namespace {

// Looks a parameter up by name and moves its handle into `out`; on an error `out` keeps what it
// had.
template <ofx::ParamKind Kind>
ofx::Result<void> fetch(const ofx::ParamSetHandle& params, std::string_view name, ofx::ParamHandle<Kind>& out) {
    auto handle = ofx::get_param_handle<Kind>(params, name);
    if (!handle) return std::unexpected(handle.error());
    out = std::move(*handle);
    return {};
}

// Where a handle of the table's slot lives: the record itself or its keyframe state.
template <class Handle>
Handle& kept_in(InstanceData& r, HostKeyframeState&, Handle InstanceData::*member) { return r.*member; }
// The overload is picked by the class named in the member pointer's type, so a table row decides
// at compile time which of the two objects receives its handle.
template <class Handle>
Handle& kept_in(InstanceData&, HostKeyframeState& k, Handle HostKeyframeState::*member) { return k.*member; }

ofx::Result<InstanceRecord> build_record(const ofx::ImageEffectHandle& effect, const ofx::ParamSetHandle& params) {
    // Held locally until the end, so any early return frees the half-filled record. Its destructor
    // then finds no cached keys and leaves the global cache alone.
    auto record = std::make_unique<InstanceData>();
    InstanceData& r = *record;
    auto source = ofx::clip_get_handle(effect, "Source");
    if (!source) return std::unexpected(source.error());
    auto output = ofx::clip_get_handle(effect, "Output");
    if (!output) return std::unexpected(output.error());
    r.source_clip = std::move(*source);
    r.output_clip = std::move(*output);

    r.query_done = std::make_shared<std::atomic<bool>>(false);
    r.query_result = std::make_shared<QuerySlot>();

    // No lock is needed while filling this state: nothing else can reach it yet. `k` stays valid
    // after `shared` is moved into the record, since the move hands over the pointer and not the
    // object.
    auto shared = std::make_shared<SharedKeyframeState>();
    HostKeyframeState& k = shared->state;
    for (const ParamRow& row : kParams) {
        // A row can name a keyframe handle, a slot in `handle`, or both; each one is fetched
        // separately under the same parameter name.
        if (row.keyframe) VX_TRY(fetch(params, row.name, k.*row.keyframe->param));
        VX_TRY(std::visit(
            [&](auto member) -> ofx::Result<void> {
                if constexpr (std::is_same_v<decltype(member), std::monostate>) return {};
                else return fetch(params, row.name, kept_in(r, k, member));
            },
            row.handle));
    }
    // Must follow the loop, which fills the handles read here and for the instance id below.
    auto use = ofx::param_get_value(k.use_vantorixs_keyframes_param);
    if (!use) return std::unexpected(use.error());
    k.use_vantorix_keyframes = *use;
    r.keyframe_state = std::move(shared);

    auto id = ofx::param_get_value(r.instance_id_param);
    if (!id) return std::unexpected(id.error());
    // An empty id marks an instance that has none yet, so it gets one and owns it. With an id
    // already present own_instance_id stays false, and the first user edit of an adjustment
    // parameter replaces the id.
    if (id->empty()) {
        r.own_instance_id = true;
        VX_TRY(ofx::param_set_value<ofx::ParamKind::String>(r.instance_id_param, new_instance_id()));
    }
    return record;
}

}  // namespace

ofx::ActionResult create_instance(const ofx::ImageEffectHandle& effect) {
    auto params = ofx::effect_param_set(effect);
    if (!params) return std::unexpected(params.error());
    auto record = build_record(effect, *params);
    if (!record) return std::unexpected(record.error());
    if (auto stored = ofx::set_instance_data(effect, std::move(*record)); !stored) return std::unexpected(stored.error());
    return ofx::kOfxStatOK;
}

ofx::ActionResult destroy_instance(const ofx::ImageEffectHandle& effect) {
    auto record = instance_record(effect);
    if (!record) return std::unexpected(record.error());
    clear_instance_caches(**record);
    return ofx::kOfxStatOK;
}

OfxRectD region_of_definition(const OfxRectD& source, OutputSize output, bool dont_draw_outside) {
    if ((output.width == 0 && output.height == 0) || dont_draw_outside) return source;
    // The output keeps the source's origin: a region that starts off (0, 0) is moved, not cut.
    auto side = [](double size, double source_side, std::uint64_t video) {
        // Example: an output 848 wide for a video 848 wide, shown by the host 1920 wide, gives 848
        // * (1920 / 848) = 1920. A video size of 0 would divide by zero, so the size is then used
        // unscaled.
        return video == 0 ? size : size * (source_side / static_cast<double>(video));
    };
    const double w = side(static_cast<double>(output.width), source.x2 - source.x1, output.video_width);
    const double h = side(static_cast<double>(output.height), source.y2 - source.y1, output.video_height);
    return OfxRectD{source.x1, source.y1, source.x1 + w, source.y1 + h};
}

ofx::ActionResult get_region_of_definition(const ofx::action::GetRegionOfDefinition& action) {
    auto time = ofx::get_double_property(action.in_args.props, "OfxPropTime");
    if (!time) return std::unexpected(time.error());
    auto record = instance_record(action.handle);
    if (!record) return std::unexpected(record.error());
    InstanceData& r = **record;
    auto source = ofx::clip_region_of_definition(r.source_clip, *time);
    if (!source) return std::unexpected(source.error());
    // One copy taken under the mutex, so the output and video sizes belong together even if
    // another thread stores a new set meanwhile.
    const OutputSize output = r.output_size();
    // With no output size the answer is the source region whatever the switch says, so the
    // parameter isn't read and can't fail the action.
    bool dont_draw_outside = true;
    if (output.width != 0 || output.height != 0) {
        auto value = ofx::param_get_value_at_time(r.dont_draw_outside_param, *time);
        if (!value) return std::unexpected(value.error());
        dont_draw_outside = *value;
    }
    const OfxRectD rect = region_of_definition(*source, output, dont_draw_outside);
    if (auto r2 = ofx::set_region_of_definition(action.out_args.props, rect); !r2) return std::unexpected(r2.error());
    return ofx::kOfxStatOK;
}

}  // namespace vantorix::plugin
