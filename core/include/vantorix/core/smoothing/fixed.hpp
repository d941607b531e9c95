#pragma once
// "Fixed camera": the path stays at one orientation given by roll, pitch and yaw (keyframeable).

#include <vantorix/core/smoothing/smoothing_method.hpp>

namespace vantorix::core {

// Unit quaternion of Rz(yaw) * Rx(pitch) * Ry(roll) * C, angles in degrees, C taking (x, y, z) to
// (-x, z, y).
Quat fixed_orientation(double roll, double pitch, double yaw);

class FixedCamera final : public SmoothingMethod {
public:
    double roll = 0.0;   // degrees
    double pitch = 0.0;  // degrees
    double yaw = 0.0;    // degrees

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
