#pragma once
// The effect's clips and parameters as the host shows them (DescribeInContext), and the one table
// of parameters that also says where an instance keeps each handle, what a user edit recomputes
// and which engine keyframe a parameter feeds. The names are stored in the host's saved projects:
// they never change.

#include "instance.hpp"
#include "vantorix/core/stabilization/parameter_ranges.hpp"
#include "vantorix/ofx/action.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

namespace vantorix::plugin {

enum class ParamType : std::uint8_t { Group, String, PushButton, Boolean, Double, Page };

// In which order a parameter's properties are written after its definition.
enum class WriteOrder : std::uint8_t {
    Hidden,        // secret, then script name
    Double,        // default, display min, display max, label, hint, script name, parent
    SingleLine,    // string mode, label, hint, script name, parent
    Status,        // label, hint, enabled 0, parent
    ScriptFirst,   // label, script name, hint, parent
    Plain,         // label, hint, script name, parent, as far as there are
};

// What a user edit of the parameter recomputes in the instance's cached Stabilizers.
struct Recompute {
    bool smoothing = false;
    bool zoom = false;
    bool speed_map = false;
};

// A parameter whose host values are the engine's keyframes of one kind.
struct HostKeyframeKind {
    core::KeyframeKind kind;
    ofx::DoubleParamHandle HostKeyframeState::*param;
    core::ParameterRange range;  // its range and scale (engine value x scale = host value)
    constexpr double scale() const { return range.scale; }
};

// Where CreateInstance keeps a parameter's handle (the keyframe parameters' is in their kind).
using HandleSlot = std::variant<std::monostate, ofx::StringParamHandle InstanceData::*, ofx::BoolParamHandle InstanceData::*,
                                ofx::DoubleParamHandle InstanceData::*, ofx::BoolParamHandle HostKeyframeState::*>;

struct ParamRow {
    ParamType type;
    std::string_view name;
    std::string_view label;  // empty: not written
    std::string_view hint;
    double default_value = 0.0;  // doubles only
    double display_min = 0.0;
    double display_max = 0.0;
    bool script_name = false;
    std::string_view parent;
    WriteOrder order = WriteOrder::Plain;
    HandleSlot handle{};
    std::optional<Recompute> on_edit{};  // set: a user edit is applied to the cached Stabilizers at once
    std::optional<HostKeyframeKind> keyframe{};
    // Doubles: the range every value is checked against where it enters; its bounds are the
    // display range. Held by value: the compile-time checks compare ranges, and a sanitizer build
    // (GCC's null checks) cannot compare the addresses of objects in a constant expression.
    std::optional<core::ParameterRange> range{};
};

namespace param_rows {

using T = ParamType;
using O = WriteOrder;
using K = core::KeyframeKind;
using D = InstanceData;
using S = HostKeyframeState;
namespace R = core::parameter_ranges;

inline constexpr std::array<ParamRow, 32> kParams{{
    {T::Group, "ProjectGroup", "Vantorix project", "", 0, 0, 0, false, "", O::Plain},
    {T::String, "InstanceId", "", "", 0, 0, 0, false, "", O::Hidden, &D::instance_id_param},
    {T::String, "ProjectData", "", "", 0, 0, 0, true, "", O::Hidden, &D::project_data_param},
    {T::String, "EmbeddedLensProfile", "", "", 0, 0, 0, true, "", O::Hidden, &D::embedded_lens_profile_param},
    {T::String, "EmbeddedPreset", "", "", 0, 0, 0, true, "", O::Hidden, &D::embedded_preset_param},
    {T::PushButton, "LoadCurrent", "Load for current file",
     "Try to load project file for current video file, or try to stabilize that video file directly", 0, 0, 0, false,
     "ProjectGroup", O::Plain},
    {T::String, "gyrodata", "Project file", "Project file", 0, 0, 0, true, "ProjectGroup", O::SingleLine,
     &D::gyrodata_param},
    {T::PushButton, "Browse", "Browse", "Browse for the Vantorix project file", 0, 0, 0, false, "ProjectGroup", O::Plain},
    {T::PushButton, "LoadLens", "Load preset/lens profile", "Browse for the lens profile or a preset", 0, 0, 0, false,
     "ProjectGroup", O::Plain},
    {T::PushButton, "OpenVantorix", "Open Vantorix", "Open project in Vantorix", 0, 0, 0, false, "ProjectGroup",
     O::Plain, &D::open_vantorix_param},
    {T::PushButton, "ReloadProject", "Reload project", "Reload currently loaded project", 0, 0, 0, false,
     "ProjectGroup", O::Plain, &D::reload_project_param},
    {T::PushButton, "OpenRecentProject", "Last saved project", "Load most recently saved project in the Vantorix app",
     0, 0, 0, false, "ProjectGroup", O::Plain},
    {T::Boolean, "Status", "Status", "Status", 0, 0, 0, false, "ProjectGroup", O::Status, &D::status_param},
    {T::Group, "AdjustGroup", "Adjust parameters", "", 0, 0, 0, false, "", O::Plain},
    {T::Double, "FOV", "FOV", "FOV", 1.0, R::kFov.min, R::kFov.max, true, "AdjustGroup", O::Double, {}, Recompute{},
     HostKeyframeKind{K::Fov, &S::fov_param, R::kFov}, R::kFov},
    {T::Double, "Smoothness", "Smoothness", "Smoothness", 0.5, R::kSmoothness.min, R::kSmoothness.max, true,
     "AdjustGroup", O::Double, {}, Recompute{.smoothing = true, .zoom = true},
     HostKeyframeKind{K::SmoothingParamSmoothness, &S::smoothness_param, R::kSmoothness}, R::kSmoothness},
    // The host shows percent, the engine a fraction.
    {T::Double, "LensCorrectionStrength", "Lens correction", "Lens correction", 100.0, R::kLensCorrectionStrength.min,
     R::kLensCorrectionStrength.max, true, "AdjustGroup", O::Double, {}, Recompute{.zoom = true},
     HostKeyframeKind{K::LensCorrectionStrength, &S::lens_correction_strength_param, R::kLensCorrectionStrength},
     R::kLensCorrectionStrength},
    {T::Double, "HorizonLockAmount", "Horizon lock", "Horizon lock amount", 0.0, R::kHorizonLockAmount.min,
     R::kHorizonLockAmount.max, true, "AdjustGroup", O::Double, {}, Recompute{.smoothing = true, .zoom = true},
     HostKeyframeKind{K::LockHorizonAmount, &S::horizon_lock_amount_param, R::kHorizonLockAmount}, R::kHorizonLockAmount},
    {T::Double, "HorizonLockRoll", "Horizon roll", "Horizon lock roll adjustment", 0.0, R::kHorizonLockRoll.min,
     R::kHorizonLockRoll.max, true, "AdjustGroup", O::Double, {}, Recompute{.smoothing = true, .zoom = true},
     HostKeyframeKind{K::LockHorizonRoll, &S::horizon_lock_roll_param, R::kHorizonLockRoll}, R::kHorizonLockRoll},
    {T::Double, "PositionX", "Position offset X", "", 0.0, R::kPositionX.min, R::kPositionX.max, true, "AdjustGroup",
     O::Double, {}, Recompute{.zoom = true}, HostKeyframeKind{K::ZoomingCenterX, &S::position_x_param, R::kPositionX},
     R::kPositionX},
    {T::Double, "PositionY", "Position offset Y", "", 0.0, R::kPositionY.min, R::kPositionY.max, true, "AdjustGroup",
     O::Double, {}, Recompute{.zoom = true}, HostKeyframeKind{K::ZoomingCenterY, &S::position_y_param, R::kPositionY},
     R::kPositionY},
    {T::Double, "InputRotation", "Input rotation", "", 0.0, R::kInputRotation.min, R::kInputRotation.max, true,
     "AdjustGroup", O::Double, &D::input_rotation_param, Recompute{}, std::nullopt, R::kInputRotation},
    {T::Double, "Rotation", "Video rotation", "", 0.0, R::kRotation.min, R::kRotation.max, true, "AdjustGroup",
     O::Double, {}, Recompute{.zoom = true}, HostKeyframeKind{K::VideoRotation, &S::rotation_param, R::kRotation},
     R::kRotation},
    {T::Double, "VideoSpeed", "Video speed",
     "Use this slider to change video speed or keyframe it, instead of built-in speed changes in the editor", 100.0,
     R::kVideoSpeed.min, R::kVideoSpeed.max, true, "AdjustGroup", O::Double, {}, Recompute{.speed_map = true},
     HostKeyframeKind{K::VideoSpeed, &S::video_speed_param, R::kVideoSpeed}, R::kVideoSpeed},
    {T::Boolean, "DisableStretch", "Disable Vantorix's stretch",
     "If you used Input stretch in the lens profile in Vantorix, and you de-stretched the video separately in "
     "Resolve, check this to disable Vantorix's internal stretching.",
     0, 0, 0, true, "AdjustGroup", O::Plain, &D::disable_stretch_param},
    {T::Group, "KeyframesGroup", "Keyframes", "", 0, 0, 0, false, "", O::Plain},
    {T::Boolean, "UseVantorixsKeyframes", "Use Vantorix's keyframes",
     "Use internal Vantorix's keyframes, instead of the editor ones.", 0, 0, 0, true, "KeyframesGroup",
     O::ScriptFirst, &S::use_vantorixs_keyframes_param, Recompute{.speed_map = true}},
    {T::PushButton, "RecalculateKeyframes", "Recalculate keyframes",
     "Recalculate keyframes after adjusting the splines (in Fusion mode)", 0, 0, 0, false, "KeyframesGroup", O::Plain,
     {}, Recompute{.smoothing = true, .zoom = true, .speed_map = true}},
    {T::Boolean, "ToggleOverview", "Stabilization overview",
     "Zooms out the view to see the stabilization results. Disable this before rendering.", 0, 0, 0, true, "",
     O::ScriptFirst, &D::toggle_overview_param},
    {T::Boolean, "DontDrawOutside", "Don't draw outside source clip",
     "When clip and timeline aspect ratio don't match, draw the final image inside the source clip, instead of "
     "drawing outside it.",
     0, 0, 0, true, "", O::ScriptFirst, &D::dont_draw_outside_param},
    {T::Boolean, "IncludeProjectData", "Embed .vantorix data in plugin",
     "If you intend to share the project to someone else, the plugin can embed the Vantorix project data including "
     "gyro data inside the video editor project. This way you don't have to share .vantorix project files. "
     "Enabling this option will make the project bigger.",
     0, 0, 0, false, "", O::Plain, &D::include_project_data_param},
    {T::Page, "Main", "", "", 0, 0, 0, false, "", O::Plain},
}};

}  // namespace param_rows

using param_rows::kParams;

// Every parameter in definition order; "LoadCurrent" (index 5) only where fuscript is found.
constexpr std::span<const ParamRow> parameter_table() { return kParams; }
inline constexpr std::size_t kLoadCurrentRow = 5;

// The row of a parameter name; null for a name the effect does not define.
constexpr const ParamRow* find_parameter(std::string_view name) {
    for (const ParamRow& row : kParams)
        if (row.name == name) return &row;
    return nullptr;
}

// Defines the clips "Output" and "Source" and the parameter table on the descriptor; the
// "LoadCurrent" button only when `with_load_current`.
ofx::ActionResult describe_in_context(const ofx::ImageEffectHandle& descriptor, bool with_load_current);

}  // namespace vantorix::plugin
