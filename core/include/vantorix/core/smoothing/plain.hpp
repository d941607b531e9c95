#pragma once
// "Plain 3D": a forward and a backward exponential SLERP filter with one time constant.

#include <vantorix/core/smoothing/smoothing_method.hpp>

namespace vantorix::core {

class Plain3d final : public SmoothingMethod {
public:
    double time_constant = 0.25;  // seconds
    bool trim_range_only = false;

    std::unique_ptr<SmoothingMethod> clone_boxed() const override;
    std::string get_name() const override;
    nlohmann::ordered_json get_parameters_json() const override;
    nlohmann::ordered_json get_status_json() const override;
    void set_parameter(std::string_view name, double value) override;
    double get_parameter(std::string_view name) const override;
    std::uint64_t get_checksum() const override;
    QuatMap smooth(const QuatMap& quaternions, double duration_ms, const StabilizationParams& params,
                   const KeyframeStore& keyframes) const override;
};

}  // namespace vantorix::core
