/*
 * Reacts to a changed parameter or pressed button, picked by the parameter's name.
 * instance_changed works in two stages: the first handles buttons and project switches whatever
 * the reason for the change, the second recomputes cached Stabilizers only for edits made by the
 * user. Changes to the project or lens empty the instance's caches, while adjustment edits update
 * the cached Stabilizers in place. The helpers copy the shared pointers out under the cache mutex
 * and do the slow work after releasing it.
 */
#include "instance_changed.hpp"

#include "host_keyframes.hpp"
#include "instance.hpp"
#include "messages.hpp"
#include "parameters.hpp"
#include "try.hpp"
#include "resolve_query.hpp"
#include "text_file.hpp"
#include "korvel/util/text.hpp"
#include "vantorix/core/stabilizer/stabilizer.hpp"
#include "vantorix/core/project/motion_lookup.hpp"
#include "vantorix/ofx/properties.hpp"
#include "vantorix/platform/file.hpp"
#include "vantorix/platform/log.hpp"
#include "vantorix/platform/system.hpp"
#include "vantorix/platform/utf8.hpp"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <shared_mutex>
#include <vector>

namespace vantorix::plugin {

namespace {

constexpr const char* kTarget = "vantorix_ofx::vantorix";

// Gives nothing for an empty path and for a bare file name: "/a/clip.mp4" yields "/a", "clip.mp4"
// yields no folder.
std::optional<std::string> parent_folder(std::string_view path) {
    if (path.empty()) return std::nullopt;
    const std::filesystem::path parent = platform::path_from_utf8(path).parent_path();
    if (parent.empty()) return std::nullopt;
    return platform::path_to_utf8(parent);
}

// The desktop application's lens folder: "camera_presets" beside its executable.
std::optional<std::string> lens_folder() {
    // A missing setting, an empty one or a path without a folder all yield nothing, and the file
    // dialog is then asked for without a start folder.
    auto exe = desktop_app_setting("exeLocation");
    if (!exe || exe->empty()) return std::nullopt;
    auto parent = parent_folder(*exe);
    if (!parent) return std::nullopt;
    return platform::path_to_utf8(platform::path_from_utf8(*parent) / "camera_presets");
}

ofx::ActionResult browse(InstanceData& record) {
    platform::OpenFileRequest request{
        .title = "",
        .start_folder = std::nullopt,
        .filters = {{"Vantorix project files", {"vantorix"}}, {"Video files", {"mp4", "mov", "mxf", "braw", "r3d", "insv"}}}};
    auto current = ofx::param_get_value(record.gyrodata_param);
    if (!current) return std::unexpected(current.error());
    // The dialog starts in the folder of the file chosen before, if there is one.
    request.start_folder = parent_folder(*current);
    // When nothing is picked the parameter keeps its value and the action still succeeds.
    if (auto picked = pick_file(request)) VX_TRY(ofx::param_set_value<ofx::ParamKind::String>(record.gyrodata_param, *picked));
    return ofx::kOfxStatOK;
}

ofx::ActionResult load_lens(InstanceData& record) {
    const auto folder = lens_folder();
    VX_INFO(kTarget, "lens directory: {}", folder ? "Some(" + korvel::debug_quoted(*folder) + ")" : std::string("None"));
    auto picked = pick_file({.title = "", .start_folder = folder, .filters = {{"Lens profiles and presets", {"json", "vantorix"}}}});
    if (!picked || picked->empty()) return ofx::kOfxStatOK;
    if (auto text = read_text_file(*picked)) {
        // The file's ending alone decides the target: ".json" text goes to the lens profile,
        // anything else to the preset. The other parameter isn't touched.
        const auto& target = picked->ends_with(".json") ? record.embedded_lens_profile_param : record.embedded_preset_param;
        VX_TRY(ofx::param_set_value<ofx::ParamKind::String>(target, *text));
    }
    // The cached Stabilizers were loaded before this choice. This runs for any picked file, even
    // one whose text could not be read.
    clear_instance_caches(record);
    return ofx::kOfxStatOK;
}

// Fills or empties the embedded project text to match the switch. A project file with its own
// motion data is stored word for word; otherwise the text comes from a Stabilizer that is already
// loaded.
ofx::ActionResult include_project_data(InstanceData& record) {
    auto path = ofx::param_get_value(record.gyrodata_param);
    if (!path) return std::unexpected(path.error());
    auto on = ofx::param_get_value(record.include_project_data_param);
    if (!on) return std::unexpected(on.error());
    if (!*on) {
        VX_TRY(ofx::param_set_value<ofx::ParamKind::String>(record.project_data_param, ""));
        return ofx::kOfxStatOK;
    }
    if (path->ends_with(".vantorix")) {
        const auto text = read_text_file(*path);
        // An unreadable project empties the stored text and stops here; it doesn't fall through to
        // the export below.
        if (!text) {
            VX_TRY(ofx::param_set_value<ofx::ParamKind::String>(record.project_data_param, ""));
            return ofx::kOfxStatOK;
        }
        if (core::project::project_has_motion_data(*text)) {
            VX_TRY(ofx::param_set_value<ofx::ParamKind::String>(record.project_data_param, *text));
            return ofx::kOfxStatOK;
        }
    }
    // A video, or a project that only refers to its video: the export of the Stabilizer the
    // instance used last (its current key); with an empty cache nothing is written.
    std::optional<SharedStabilizer> current;
    {
        // The copied shared pointer keeps the Stabilizer alive during the export, even if the
        // cache is emptied in between, so the mutex is needed only for the lookup.
        std::lock_guard lock(record.stabilizers_mutex);
        current = record.stabilizers.most_recent();
    }
    if (!current) return ofx::kOfxStatOK;
    // If the export yields no text, the parameter keeps its earlier value.
    if (auto text = (*current)->export_project_data())
        VX_TRY(ofx::param_set_value<ofx::ParamKind::String>(record.project_data_param, *text));
    return ofx::kOfxStatOK;
}

// The instance's cached Stabilizers from the most to the least recently used; the lock is let go
// before anyone works on them.
std::vector<SharedStabilizer> cached_stabilizers(InstanceData& record) {
    std::lock_guard lock(record.stabilizers_mutex);
    return record.stabilizers.values();
}

// Applies a user's edit to the Stabilizers this instance has cached, doing only the work that
// `recompute` asks for. The host's keyframes are copied in first, because the providers installed
// in the Stabilizers read that shared state while recomputing.
ofx::ActionResult animatable_edit(InstanceData& record, const Recompute& recompute) {
    VX_TRY(set_status_text(record, "Calculating..."));
    // exchange returns the old value, so the block runs once at most: the first edit of an
    // instance that came with an id finds false, every later one finds true.
    if (!record.own_instance_id.exchange(true)) {
        // A copy made by the host shares its original's id and so its cached Stabilizers; its
        // first own edit gives it an id of its own.
        VX_TRY(ofx::param_set_value<ofx::ParamKind::String>(record.instance_id_param, new_instance_id()));
        // Drops the Stabilizers cached under the old id. The loop below then has nothing to update
        // unless a render has cached one in the meantime.
        clear_instance_caches(record);
    }
    // fps starts at 0.0 and may not be known yet; the lower bound passes 1.0 in that case, while
    // 23.976 goes through unchanged.
    refresh_host_keyframes(*record.keyframe_state, record.frame_count.load(), std::max(record.fps.load(), 1.0),
                           clip_first_frame(record));

    for (const SharedStabilizer& s : cached_stabilizers(record)) {
        if (recompute.smoothing) s->recompute_smoothing();
        if (recompute.zoom) s->compute_dynamic_zoom();
        // Runs for each Stabilizer, even when neither smoothing nor zoom was asked for, and after
        // both, so that it sees their results.
        s->update_compute_params();
        if (!recompute.speed_map) continue;
        bool project_speed = false;
        {
            // keyframe_state is let go before the Stabilizer's own locks are taken.
            std::shared_lock lock(record.keyframe_state->lock);
            // Read under the lock because the handle itself lives in the shared state.
            auto use = ofx::param_get_value(record.keyframe_state->state.use_vantorixs_keyframes_param);
            if (!use) return std::unexpected(use.error());
            project_speed = *use;
        }
        // The project's speed counts only if the switch is on and this Stabilizer really has
        // VideoSpeed keyframes. Switch on with keyframes passes false for both flags below; switch
        // off, or on without keyframes, passes true for both.
        if (project_speed) project_speed = s->keyframes().read()->is_keyframed(core::KeyframeKind::VideoSpeed);
        // Both guards last until the end of this pass of the loop, so parameters and keyframes
        // can't change while the speed map is built from them.
        auto params = s->params().write();
        auto keyframes = s->keyframes().read();
        core::build_speed_remap(*params, *keyframes, !project_speed, !project_speed);
    }
    return ofx::kOfxStatOK;
}

ofx::ActionResult toggle_overview(InstanceData& record) {
    auto show = ofx::param_get_value(record.toggle_overview_param);
    if (!show) return std::unexpected(show.error());
    for (const SharedStabilizer& s : cached_stabilizers(record)) {
        // The flag comes first, so that the update after it works with the new setting.
        s->set_show_overview(*show);
        s->update_compute_params();
    }
    return ofx::kOfxStatOK;
}

}  // namespace

ofx::ActionResult instance_changed(const ofx::action::InstanceChanged& action) {
    const ofx::PropertySetHandle& in = action.in_args.props;
    auto name = ofx::get_prop_name(in);
    if (!name) return std::unexpected(name.error());
    // Looks the record up only when a branch needs it. A change to a parameter that isn't handled
    // here therefore succeeds even for an instance without a record.
    auto with_record = [&](auto&& fn) -> ofx::ActionResult {
        auto record = instance_record(action.handle);
        if (!record) return std::unexpected(record.error());
        return fn(**record);
    };
    ofx::ActionResult result = ofx::kOfxStatOK;
    if (*name == "Browse") {
        result = with_record([](InstanceData& r) { return browse(r); });
    } else if (*name == "LoadLens") {
        result = with_record([](InstanceData& r) { return load_lens(r); });
    } else if (*name == "OpenVantorix") {
        result = with_record([](InstanceData& r) -> ofx::ActionResult {
            open_in_desktop_app(r.gyrodata_param);
            return ofx::kOfxStatOK;
        });
    } else if (*name == "OpenRecentProject") {
        const auto last = desktop_app_setting("lastProject");
        // Without a last project, or with an empty one, `result` stays OK and no parameter is
        // written.
        if (last && !last->empty())
            result = with_record([&](InstanceData& r) -> ofx::ActionResult {
                VX_TRY(ofx::param_set_value<ofx::ParamKind::String>(r.gyrodata_param, *last));
                return ofx::kOfxStatOK;
            });
    } else if (*name == "gyrodata" || *name == "ReloadProject" || *name == "DontDrawOutside") {
        // "DontDrawOutside" needs the caches emptied too, but it must not ask for the parameters
        // to be taken from the project again.
        const bool sync = *name != "DontDrawOutside";
        result = with_record([&](InstanceData& r) -> ofx::ActionResult {
            // Set before the caches are emptied, so that a thread which then misses the cache can
            // already see the request.
            if (sync) r.sync_params_from_project = true;
            clear_instance_caches(r);
            return ofx::kOfxStatOK;
        });
    } else if (*name == "IncludeProjectData") {
        result = with_record([](InstanceData& r) { return include_project_data(r); });
    } else if (*name == "LoadCurrent") {
        result = with_record([](InstanceData& r) -> ofx::ActionResult {
            // If no fuscript is found, no query starts and the button does nothing.
            if (auto fuscript = find_fuscript())
                start_resolve_query(*fuscript, r.query_result, r.query_done,
                                    [](std::string_view title, std::string_view text) { show_message_box(MessageKind::Warning, title, text); });
            return ofx::kOfxStatOK;
        });
    }
    // A failed button or switch ends the action here, with its own error.
    if (!result) return result;

    auto reason = ofx::get_change_reason(in);
    if (!reason) return std::unexpected(reason.error());
    // Changes with another reason, such as values the plug-in sets itself, stop here. Otherwise
    // each of those writes could set off a recompute of all cached Stabilizers.
    if (*reason != ofx::ChangeReason::UserEdited) return ofx::kOfxStatOK;
    // `on_edit` is set only for parameters whose edits need recomputing, and it says which steps
    // to run; the rest go on to the check below.
    if (const ParamRow* row = find_parameter(*name); row != nullptr && row->on_edit)
        return with_record([&](InstanceData& r) { return animatable_edit(r, *row->on_edit); });
    if (*name == "ToggleOverview") return with_record([](InstanceData& r) { return toggle_overview(r); });
    return ofx::kOfxStatOK;
}

}  // namespace vantorix::plugin
