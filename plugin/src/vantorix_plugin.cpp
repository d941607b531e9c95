#include "vantorix_plugin.hpp"

namespace vantorix::plugin {

ofx::ActionResult VantorixPlugin::execute(const ofx::PluginContext&, const ofx::Action&) {
    return ofx::kOfxStatReplyDefault;
}

}  // namespace vantorix::plugin
