#pragma once
// InstanceChanged: the buttons, the switches and the edits of the adjustment parameters.

#include "vantorix/ofx/action.hpp"

#include <array>
#include <string_view>

namespace vantorix::plugin {

// The parameters whose user edits are applied to the cached Stabilizers at once.
inline constexpr std::array<std::string_view, 12> kAnimatableNames{
    "FOV",      "Smoothness", "LensCorrectionStrength", "HorizonLockAmount", "HorizonLockRoll",       "PositionX",
    "PositionY", "InputRotation", "Rotation",           "VideoSpeed",        "UseVantorixsKeyframes", "RecalculateKeyframes"};

ofx::ActionResult instance_changed(const ofx::action::InstanceChanged& action);

}  // namespace vantorix::plugin
