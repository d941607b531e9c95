#pragma once
// The effect object behind the library's one registry entry.

#include "vantorix/ofx/action.hpp"

#include <atomic>

namespace vantorix::plugin {

class VantorixPlugin final : public ofx::Plugin {
public:
    // Until the effect's handlers exist, every action gets the OFX default reply.
    ofx::ActionResult execute(const ofx::PluginContext& context, const ofx::Action& action) override;

    // Calls may overlap on the host's render threads, hence atomics.
    std::atomic<bool> gpu_initialized{false};
    std::atomic<bool> logger_initialized{false};
};

}  // namespace vantorix::plugin
