#include "instance_changed.hpp"

#include "host_keyframes.hpp"
#include "instance.hpp"
#include "messages.hpp"
#include "try.hpp"
#include "resolve_query.hpp"
#include "text_file.hpp"
#include "korvel/util/text.hpp"
#include "vantorix/core/project/motion_lookup.hpp"
#include "vantorix/ofx/properties.hpp"
#include "vantorix/platform/file.hpp"
#include "vantorix/platform/log.hpp"
#include "vantorix/platform/system.hpp"
#include "vantorix/platform/utf8.hpp"

#include <algorithm>
#include <filesystem>

namespace vantorix::plugin {

namespace {

constexpr const char* kTarget = "vantorix_ofx::vantorix";

std::optional<std::string> parent_folder(std::string_view path) {
    if (path.empty()) return std::nullopt;
    const std::filesystem::path parent = platform::path_from_utf8(path).parent_path();
    if (parent.empty()) return std::nullopt;
    return platform::path_to_utf8(parent);
}

// The desktop application's lens folder: "camera_presets" beside its executable.
std::optional<std::string> lens_folder() {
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
    request.start_folder = parent_folder(*current);
    if (auto picked = pick_file(request)) VX_TRY(ofx::param_set_value<ofx::ParamKind::String>(record.gyrodata_param, *picked));
    return ofx::kOfxStatOK;
}

ofx::ActionResult load_lens(InstanceData& record) {
    const auto folder = lens_folder();
    VX_INFO(kTarget, "lens directory: {}", folder ? "Some(" + korvel::debug_quoted(*folder) + ")" : std::string("None"));
    auto picked = pick_file({.title = "", .start_folder = folder, .filters = {{"Lens profiles and presets", {"json", "vantorix"}}}});
    if (!picked || picked->empty()) return ofx::kOfxStatOK;
    if (auto text = read_text_file(*picked)) {
        const auto& target = picked->ends_with(".json") ? record.embedded_lens_profile_param : record.embedded_preset_param;
        VX_TRY(ofx::param_set_value<ofx::ParamKind::String>(target, *text));
    }
    clear_instance_caches(record);
    return ofx::kOfxStatOK;
}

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
        if (!text) {
            VX_TRY(ofx::param_set_value<ofx::ParamKind::String>(record.project_data_param, ""));
            return ofx::kOfxStatOK;
        }
        if (core::project::project_has_motion_data(*text)) {
            VX_TRY(ofx::param_set_value<ofx::ParamKind::String>(record.project_data_param, *text));
            return ofx::kOfxStatOK;
        }
    }
    // A video, or a project that only refers to its video: what is embedded is the export of the
    // instance's current Stabilizer, which only a render loads. Until renders load Stabilizers the
    // cache is empty, and with an empty cache nothing is written.
    return ofx::kOfxStatOK;
}

bool is_animatable(std::string_view name) {
    return std::find(kAnimatableNames.begin(), kAnimatableNames.end(), name) != kAnimatableNames.end();
}

// The recomputation of the cached Stabilizers (and "ToggleOverview" applied to them) follows
// once renders load Stabilizers; until then the instance's cache is always empty.
ofx::ActionResult animatable_edit(InstanceData& record) {
    {
        VX_TRY(ofx::set_param_string_property(record.status_param, "OfxPropLabel", "Calculating..."));
        if (!record.own_instance_id.exchange(true)) {
            // A copy made by the host shares its original's id and so its cached Stabilizers; its
            // first own edit gives it an id of its own.
            VX_TRY(ofx::param_set_value<ofx::ParamKind::String>(record.instance_id_param, new_instance_id()));
            clear_instance_caches(record);
        }
        refresh_host_keyframes(*record.keyframe_state, record.frame_count.load(), std::max(record.fps.load(), 1.0));
    }
    return ofx::kOfxStatOK;
}

}  // namespace

ofx::ActionResult instance_changed(const ofx::action::InstanceChanged& action) {
    const ofx::PropertySetHandle& in = action.in_args.props;
    auto name = ofx::get_prop_name(in);
    if (!name) return std::unexpected(name.error());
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
        if (last && !last->empty())
            result = with_record([&](InstanceData& r) -> ofx::ActionResult {
                VX_TRY(ofx::param_set_value<ofx::ParamKind::String>(r.gyrodata_param, *last));
                return ofx::kOfxStatOK;
            });
    } else if (*name == "gyrodata" || *name == "ReloadProject" || *name == "DontDrawOutside") {
        const bool sync = *name != "DontDrawOutside";
        result = with_record([&](InstanceData& r) -> ofx::ActionResult {
            if (sync) r.sync_params_from_project = true;
            clear_instance_caches(r);
            return ofx::kOfxStatOK;
        });
    } else if (*name == "IncludeProjectData") {
        result = with_record([](InstanceData& r) { return include_project_data(r); });
    } else if (*name == "LoadCurrent") {
        result = with_record([](InstanceData& r) -> ofx::ActionResult {
            if (auto fuscript = find_fuscript())
                start_resolve_query(*fuscript, r.query_result, r.query_done,
                                    [](std::string_view title, std::string_view text) { show_message_box(title, text); });
            return ofx::kOfxStatOK;
        });
    }
    if (!result) return result;

    auto reason = ofx::get_change_reason(in);
    if (!reason) return std::unexpected(reason.error());
    if (*reason != ofx::ChangeReason::UserEdited) return ofx::kOfxStatOK;
    if (!is_animatable(*name)) return ofx::kOfxStatOK;
    return with_record([](InstanceData& r) { return animatable_edit(r); });
}

}  // namespace vantorix::plugin
