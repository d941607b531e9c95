#pragma once
// The four smoothing methods of a clip, the one in use and the horizon-lock settings.
// The owning Stabilizer guards the container with its reader-writer lock; it has none itself.

#include <vantorix/core/smoothing/default_algo.hpp>
#include <vantorix/core/smoothing/fixed.hpp>
#include <vantorix/core/smoothing/plain.hpp>
#include <vantorix/core/smoothing/smoothing_method.hpp>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantorix::core {

class Smoothing {
public:
    // "No smoothing", "Default" (current), "Plain 3D", "Fixed camera", each with its defaults.
    Smoothing();
    Smoothing(const Smoothing& other);
    Smoothing& operator=(const Smoothing& other);
    Smoothing(Smoothing&&) noexcept = default;
    Smoothing& operator=(Smoothing&&) noexcept = default;

    const SmoothingMethod& current() const { return *methods_[current_index_]; }
    SmoothingMethod& current() { return *methods_[current_index_]; }
    std::size_t current_index() const { return current_index_; }
    // Clamped to the last method.
    void set_current_index(std::size_t index);
    const std::vector<std::unique_ptr<SmoothingMethod>>& methods() const { return methods_; }

    std::vector<std::string> method_names() const;
    // Selects the first method whose name equals `name` exactly; "Default" when none does.
    void select_by_name(std::string_view name);

    // Stores both and switches the lock on when amount > 1e-6.
    void set_horizon_lock(double amount, double roll);

    // The project's "stabilization" settings: "method" (a string), then "smoothing_params" (name
    // and numeric value pairs, for the selected method), then "horizon_lock_amount" with
    // "horizon_lock_roll" (both numbers, or neither is taken). Other shapes are skipped silently.
    void apply_project_settings(const nlohmann::ordered_json& stabilization);
    // Writes "method", "smoothing_params" (name and value of each descriptor),
    // "horizon_lock_amount" (0.0 while the lock is off) and "horizon_lock_roll" into `stabilization`.
    void write_project_settings(nlohmann::ordered_json& stabilization) const;

    double horizon_lock_amount = 100.0;  // percent
    double horizon_lock_roll = 0.0;      // degrees
    bool horizon_lock_enabled = false;

private:
    std::vector<std::unique_ptr<SmoothingMethod>> methods_;
    std::size_t current_index_ = 1;
};

}  // namespace vantorix::core
