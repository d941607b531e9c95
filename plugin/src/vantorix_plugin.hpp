#pragma once
// The effect object behind the library's one registry entry: it answers the host's actions.

#include "vantorix/ofx/action.hpp"

#include <atomic>

namespace vantorix::plugin {

class VantorixPlugin final : public ofx::Plugin {
public:
    ofx::ActionResult execute(const ofx::PluginContext& context, const ofx::Action& action) override;

    // Calls may overlap on the host's render threads, hence atomics.
    std::atomic<bool> gpu_initialized{false};
    std::atomic<bool> logger_initialized{false};
    // Whether the host lets clips of one instance have different pixel depths (read on Describe).
    std::atomic<bool> host_supports_multiple_clip_depths{false};

private:
    ofx::ActionResult load(const ofx::PluginContext& context);
    ofx::ActionResult describe(const ofx::PluginContext& context, const ofx::ImageEffectHandle& descriptor);
    ofx::ActionResult opengl_context_attached();
};

}  // namespace vantorix::plugin
