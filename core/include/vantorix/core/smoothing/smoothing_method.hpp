#pragma once
// The interface of the camera-path smoothing methods, and the method that does nothing.
//
// A method object holds its parameter values and nothing else: `smooth` changes no state, so one
// object may smooth on several threads at once while nobody sets its parameters.

#include <vantorix/core/keyframes/keyframe_store.hpp>
#include <vantorix/core/motion/types.hpp>
#include <vantorix/core/stabilization/stabilization_params.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vantorix::core {

class SmoothingMethod {
public:
    virtual ~SmoothingMethod() = default;

    // A new object of the same method with the same parameter values.
    virtual std::unique_ptr<SmoothingMethod> clone_boxed() const = 0;
    // Display name: "No smoothing", "Default", "Plain 3D", "Fixed camera".
    virtual std::string get_name() const = 0;
    // Parameter descriptors built from the current values, one object per parameter.
    virtual nlohmann::ordered_json get_parameters_json() const = 0;
    // Always an empty array.
    virtual nlohmann::ordered_json get_status_json() const = 0;
    // Stores a parameter by exact name; a boolean parameter stores value > 0.1.
    virtual void set_parameter(std::string_view name, double value) = 0;
    // A parameter by exact name (booleans 1.0 / 0.0); 0.0 for an unknown name.
    virtual double get_parameter(std::string_view name) const = 0;
    // 64-bit fingerprint of the parameters that change the smoothed path.
    virtual std::uint64_t get_checksum() const = 0;
    // A new orientation map with exactly the keys of `quaternions`; never fails.
    virtual QuatMap smooth(const QuatMap& quaternions, double duration_ms, const StabilizationParams& params,
                           const KeyframeStore& keyframes) const = 0;
};

// The smoothed path is the camera path itself.
class NoSmoothing final : public SmoothingMethod {
public:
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
