// The library's exported symbols: the two OFX entry points and the two hybrid-graphics requests.
// Everything else is hidden: by the linker's version script, or on Windows by the .def file that
// lists the DLL's exports.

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

#if defined(_WIN32)
#define VX_EXPORT
#else
#define VX_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

// Ask hybrid-graphics drivers to run the host on the discrete GPU.
VX_EXPORT std::uint32_t NvOptimusEnablement = 1;
VX_EXPORT std::uint32_t AmdPowerXpressRequestHighPerformance = 1;

VX_EXPORT int OfxGetNumberOfPlugins(void) {
    return vantorix::ofx::number_of_plugins(kPlugins);
}

VX_EXPORT OfxPlugin* OfxGetPlugin(int nth) {
    return vantorix::ofx::get_plugin(kPlugins, nth);
}

}  // extern "C"
