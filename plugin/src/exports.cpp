// The library's exported symbols: the two OFX entry points and the two hybrid-graphics requests.
// Everything else is hidden by the linker's version script.

#include "vantorix/ofx/registry.hpp"
#include "vantorix_plugin.hpp"

#include <array>
#include <cstdint>

namespace {

std::unique_ptr<vantorix::ofx::Plugin> create_vantorix() { return std::make_unique<vantorix::plugin::VantorixPlugin>(); }

constexpr std::array<vantorix::ofx::PluginDefinition, 1> kPlugins{{
    {"vantorix_ofx::vantorix", "com.vantorix.stabilizer", 1, 2, &create_vantorix},
}};

}  // namespace

extern "C" {

// Ask hybrid-graphics drivers to run the host on the discrete GPU.
__attribute__((visibility("default"))) std::uint32_t NvOptimusEnablement = 1;
__attribute__((visibility("default"))) std::uint32_t AmdPowerXpressRequestHighPerformance = 1;

__attribute__((visibility("default"))) int OfxGetNumberOfPlugins(void) {
    return vantorix::ofx::number_of_plugins(kPlugins);
}

__attribute__((visibility("default"))) OfxPlugin* OfxGetPlugin(int nth) {
    return vantorix::ofx::get_plugin(kPlugins, nth);
}

}  // extern "C"
