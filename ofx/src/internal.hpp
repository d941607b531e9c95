#pragma once
// Pieces shared between the binding's own source files.

#include "vantorix/ofx/suites.hpp"

namespace vantorix::ofx::internal {

// Sets "OfxPropInstanceData" back to null once the record it pointed to is gone.
Result<void> clear_instance_data(const ImageEffectHandle& effect);

}  // namespace vantorix::ofx::internal
