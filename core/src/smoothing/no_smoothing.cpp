/*
 * Hands the orientations back unchanged, for when smoothing is off; it has no parameters or state,
 * so a clone is simply a new object and the checksum is constant.
 */
#include "vantorix/core/smoothing/smoothing_method.hpp"

namespace vantorix::core {

std::unique_ptr<SmoothingMethod> NoSmoothing::clone_boxed() const { return std::make_unique<NoSmoothing>(); }
std::string NoSmoothing::get_name() const { return "No smoothing"; }
nlohmann::ordered_json NoSmoothing::get_parameters_json() const { return nlohmann::ordered_json::array(); }
nlohmann::ordered_json NoSmoothing::get_status_json() const { return nlohmann::ordered_json::array(); }
// Ignores any name without logging, unlike the methods that have parameters.
void NoSmoothing::set_parameter(std::string_view, double) {}
double NoSmoothing::get_parameter(std::string_view) const { return 0.0; }
std::uint64_t NoSmoothing::get_checksum() const { return 0; }
QuatMap NoSmoothing::smooth(const QuatMap& quaternions, double, const StabilizationParams&, const KeyframeStore&) const {
    return quaternions;
}

}  // namespace vantorix::core
