#pragma once
// InstanceChanged: the buttons, the switches and the edits of the adjustment parameters.

#include "vantorix/ofx/action.hpp"

namespace vantorix::plugin {

ofx::ActionResult instance_changed(const ofx::action::InstanceChanged& action);

}  // namespace vantorix::plugin
