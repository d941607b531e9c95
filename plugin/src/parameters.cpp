#include "parameters.hpp"

#include "vantorix/ofx/properties.hpp"

#include <array>
#include <functional>
#include <vector>

namespace vantorix::plugin {

namespace {

using T = ParamType;
using O = WriteOrder;

constexpr std::array<ParamRow, 32> kParams{{
    {T::Group, "ProjectGroup", "Vantorix project", "", 0, 0, 0, false, "", O::Plain},
    {T::String, "InstanceId", "", "", 0, 0, 0, false, "", O::Hidden},
    {T::String, "ProjectData", "", "", 0, 0, 0, true, "", O::Hidden},
    {T::String, "EmbeddedLensProfile", "", "", 0, 0, 0, true, "", O::Hidden},
    {T::String, "EmbeddedPreset", "", "", 0, 0, 0, true, "", O::Hidden},
    {T::PushButton, "LoadCurrent", "Load for current file",
     "Try to load project file for current video file, or try to stabilize that video file directly", 0, 0, 0, false,
     "ProjectGroup", O::Plain},
    {T::String, "gyrodata", "Project file", "Project file", 0, 0, 0, true, "ProjectGroup", O::SingleLine},
    {T::PushButton, "Browse", "Browse", "Browse for the Vantorix project file", 0, 0, 0, false, "ProjectGroup", O::Plain},
    {T::PushButton, "LoadLens", "Load preset/lens profile", "Browse for the lens profile or a preset", 0, 0, 0, false,
     "ProjectGroup", O::Plain},
    {T::PushButton, "OpenVantorix", "Open Vantorix", "Open project in Vantorix", 0, 0, 0, false, "ProjectGroup",
     O::Plain},
    {T::PushButton, "ReloadProject", "Reload project", "Reload currently loaded project", 0, 0, 0, false,
     "ProjectGroup", O::Plain},
    {T::PushButton, "OpenRecentProject", "Last saved project", "Load most recently saved project in the Vantorix app",
     0, 0, 0, false, "ProjectGroup", O::Plain},
    {T::Boolean, "Status", "Status", "Status", 0, 0, 0, false, "ProjectGroup", O::Status},
    {T::Group, "AdjustGroup", "Adjust parameters", "", 0, 0, 0, false, "", O::Plain},
    {T::Double, "FOV", "FOV", "FOV", 1.0, 0.1, 3.0, true, "AdjustGroup", O::Double},
    {T::Double, "Smoothness", "Smoothness", "Smoothness", 0.5, 0.01, 3.0, true, "AdjustGroup", O::Double},
    {T::Double, "LensCorrectionStrength", "Lens correction", "Lens correction", 100.0, 0.0, 100.0, true,
     "AdjustGroup", O::Double},
    {T::Double, "HorizonLockAmount", "Horizon lock", "Horizon lock amount", 0.0, 0.0, 100.0, true, "AdjustGroup",
     O::Double},
    {T::Double, "HorizonLockRoll", "Horizon roll", "Horizon lock roll adjustment", 0.0, -100.0, 100.0, true,
     "AdjustGroup", O::Double},
    {T::Double, "PositionX", "Position offset X", "", 0.0, -100.0, 100.0, true, "AdjustGroup", O::Double},
    {T::Double, "PositionY", "Position offset Y", "", 0.0, -100.0, 100.0, true, "AdjustGroup", O::Double},
    {T::Double, "InputRotation", "Input rotation", "", 0.0, -360.0, 360.0, true, "AdjustGroup", O::Double},
    {T::Double, "Rotation", "Video rotation", "", 0.0, -360.0, 360.0, true, "AdjustGroup", O::Double},
    {T::Double, "VideoSpeed", "Video speed",
     "Use this slider to change video speed or keyframe it, instead of built-in speed changes in the editor", 100.0,
     0.0001, 1000.0, true, "AdjustGroup", O::Double},
    {T::Boolean, "DisableStretch", "Disable Vantorix's stretch",
     "If you used Input stretch in the lens profile in Vantorix, and you de-stretched the video separately in "
     "Resolve, check this to disable Vantorix's internal stretching.",
     0, 0, 0, true, "AdjustGroup", O::Plain},
    {T::Group, "KeyframesGroup", "Keyframes", "", 0, 0, 0, false, "", O::Plain},
    {T::Boolean, "UseVantorixsKeyframes", "Use Vantorix's keyframes",
     "Use internal Vantorix's keyframes, instead of the editor ones.", 0, 0, 0, true, "KeyframesGroup",
     O::ScriptFirst},
    {T::PushButton, "RecalculateKeyframes", "Recalculate keyframes",
     "Recalculate keyframes after adjusting the splines (in Fusion mode)", 0, 0, 0, false, "KeyframesGroup", O::Plain},
    {T::Boolean, "ToggleOverview", "Stabilization overview",
     "Zooms out the view to see the stabilization results. Disable this before rendering.", 0, 0, 0, true, "",
     O::ScriptFirst},
    {T::Boolean, "DontDrawOutside", "Don't draw outside source clip",
     "When clip and timeline aspect ratio don't match, draw the final image inside the source clip, instead of "
     "drawing outside it.",
     0, 0, 0, true, "", O::ScriptFirst},
    {T::Boolean, "IncludeProjectData", "Embed .vantorix data in plugin",
     "If you intend to share the project to someone else, the plugin can embed the Vantorix project data including "
     "gyro data inside the video editor project. This way you don't have to share .vantorix project files. "
     "Enabling this option will make the project bigger.",
     0, 0, 0, false, "", O::Plain},
    {T::Page, "Main", "", "", 0, 0, 0, false, "", O::Plain},
}};

ofx::Result<ofx::PropertySetHandle> define(const ofx::ParamSetHandle& params, const ParamRow& row) {
    switch (row.type) {
        case T::Group: return ofx::define_group_param(params, row.name);
        case T::String: return ofx::define_string_param(params, row.name);
        case T::PushButton: return ofx::define_push_button_param(params, row.name);
        case T::Boolean: return ofx::define_boolean_param(params, row.name);
        case T::Double: return ofx::define_double_param(params, row.name);
        case T::Page: return ofx::define_page_param(params);
    }
    return std::unexpected(ofx::BindingError::InvalidValue);
}

// The property writes of one row, in its order. Only the script name may fail without ending
// the description: hosts that do not script parameters refuse it.
ofx::Result<void> write_properties(const ofx::PropertySetHandle& p, const ParamRow& row) {
    auto label = [&]() -> ofx::Result<void> { return row.label.empty() ? ofx::Result<void>{} : ofx::set_label(p, row.label); };
    auto hint = [&]() -> ofx::Result<void> {
        return row.hint.empty() ? ofx::Result<void>{} : ofx::set_string_property(p, "OfxParamPropHint", row.hint);
    };
    auto script = [&]() -> ofx::Result<void> {
        if (row.script_name) (void)ofx::set_string_property(p, "OfxParamPropScriptName", row.name);
        return {};
    };
    auto parent = [&]() -> ofx::Result<void> {
        return row.parent.empty() ? ofx::Result<void>{} : ofx::set_string_property(p, "OfxParamPropParent", row.parent);
    };
    using Step = std::function<ofx::Result<void>()>;
    std::vector<Step> steps;
    switch (row.order) {
        case O::Hidden:
            steps = {[&] { return ofx::set_param_secret(p, true); }, script};
            break;
        case O::Double:
            steps = {[&] { return ofx::set_double_property(p, "OfxParamPropDefault", row.default_value); },
                     [&] { return ofx::set_double_property(p, "OfxParamPropDisplayMin", row.display_min); },
                     [&] { return ofx::set_double_property(p, "OfxParamPropDisplayMax", row.display_max); },
                     label, hint, script, parent};
            break;
        case O::SingleLine: steps = {[&] { return ofx::set_string_mode_single_line(p); }, label, hint, script, parent}; break;
        case O::Status: steps = {label, hint, [&] { return ofx::set_descriptor_enabled(p, false); }, parent}; break;
        case O::ScriptFirst: steps = {label, script, hint, parent}; break;
        case O::Plain: steps = {label, hint, script, parent}; break;
    }
    if (row.type == T::Page) steps.push_back([&] { return ofx::set_page_children(p); });
    for (const auto& step : steps)
        if (auto r = step(); !r) return r;
    return {};
}

}  // namespace

std::span<const ParamRow> parameter_table() { return kParams; }

ofx::ActionResult describe_in_context(const ofx::ImageEffectHandle& descriptor, bool with_load_current) {
    for (const char* clip : {"Output", "Source"}) {
        auto props = ofx::define_clip(descriptor, clip);
        if (!props) return std::unexpected(props.error());
        if (auto r = ofx::set_supported_components(*props); !r) return std::unexpected(r.error());
    }
    auto params = ofx::effect_param_set(descriptor);
    if (!params) return std::unexpected(params.error());
    for (std::size_t i = 0; i < kParams.size(); ++i) {
        if (i == kLoadCurrentRow && !with_load_current) continue;
        auto props = define(*params, kParams[i]);
        if (!props) return std::unexpected(props.error());
        if (auto r = write_properties(*props, kParams[i]); !r) return std::unexpected(r.error());
    }
    return ofx::kOfxStatOK;
}

}  // namespace vantorix::plugin
