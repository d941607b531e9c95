/*
 * Holds one instance of each smoothing method and the index of the selected one, together with the
 * horizon lock settings. Project settings are read by choosing the method first and then passing
 * parameters to it by name; writing takes the same names and values from the method's descriptors.
 * The methods are owned here, so copying the object clones them.
 */
#include "vantorix/core/smoothing/smoothing.hpp"

namespace vantorix::core {

Smoothing::Smoothing() {
    // The order is the index callers select by, and select_by_name() relies on position 1 being
    // the default method.
    methods_.push_back(std::make_unique<NoSmoothing>());
    methods_.push_back(std::make_unique<DefaultAlgo>());
    methods_.push_back(std::make_unique<Plain3d>());
    methods_.push_back(std::make_unique<FixedCamera>());
}

Smoothing::Smoothing(const Smoothing& other)
    : horizon_lock_amount(other.horizon_lock_amount),
      horizon_lock_roll(other.horizon_lock_roll),
      horizon_lock_enabled(other.horizon_lock_enabled),
      current_index_(other.current_index_) {
    // Cloning through the base class keeps each concrete type and its parameters, and leaves the
    // two objects independent.
    for (const auto& m : other.methods_) methods_.push_back(m->clone_boxed());
}

Smoothing& Smoothing::operator=(const Smoothing& other) {
    // The copy is completed in a temporary first, so an exception while cloning leaves this object
    // as it was.
    if (this != &other) *this = Smoothing(other);
    return *this;
}

// An index past the end selects the last method: 9 becomes 3 with the four built here. The list
// must not be empty, or size() - 1 would wrap.
void Smoothing::set_current_index(std::size_t index) { current_index_ = std::min(index, methods_.size() - 1); }

std::vector<std::string> Smoothing::method_names() const {
    std::vector<std::string> names;
    names.reserve(methods_.size());
    for (const auto& m : methods_) names.push_back(m->get_name());
    return names;
}

void Smoothing::select_by_name(std::string_view name) {
    const auto names = method_names();
    // A name that matches nothing selects the default method.
    std::size_t index = 1;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) {
            index = i;
            break;
        }
    set_current_index(index);
}

void Smoothing::set_horizon_lock(double amount, double roll) {
    horizon_lock_amount = amount;
    horizon_lock_roll = roll;
    horizon_lock_enabled = amount > 1e-6;
}

void Smoothing::apply_project_settings(const nlohmann::ordered_json& stabilization) {
    if (!stabilization.is_object()) return;
    // The method has to be chosen before the parameters are applied, since they go to whichever
    // method is current. Without a valid name the present choice stays.
    if (auto it = stabilization.find("method"); it != stabilization.end() && it->is_string())
        select_by_name(it->get_ref<const std::string&>());
    if (auto it = stabilization.find("smoothing_params"); it != stabilization.end() && it->is_array()) {
        for (const auto& p : *it) {
            if (!p.is_object()) continue;
            auto name = p.find("name");
            auto value = p.find("value");
            // Incomplete or wrongly typed entries are skipped one by one, and the rest still
            // apply.
            if (name == p.end() || value == p.end() || !name->is_string() || !value->is_number()) continue;
            current().set_parameter(name->get_ref<const std::string&>(), value->get<double>());
        }
    }
    auto amount = stabilization.find("horizon_lock_amount");
    auto roll = stabilization.find("horizon_lock_roll");
    // Amount and roll are taken only as a pair.
    if (amount != stabilization.end() && roll != stabilization.end() && amount->is_number() && roll->is_number())
        set_horizon_lock(amount->get<double>(), roll->get<double>());
}

void Smoothing::write_project_settings(nlohmann::ordered_json& stabilization) const {
    stabilization["method"] = current().get_name();
    nlohmann::ordered_json params = nlohmann::ordered_json::array();
    for (const auto& d : current().get_parameters_json()) {
        nlohmann::ordered_json pair = nlohmann::ordered_json::object();
        pair["name"] = d.at("name");
        pair["value"] = d.at("value");
        params.push_back(std::move(pair));
    }
    stabilization["smoothing_params"] = std::move(params);
    // A disabled lock is saved as amount 0, which set_horizon_lock() reads back as disabled.
    stabilization["horizon_lock_amount"] = horizon_lock_enabled ? horizon_lock_amount : 0.0;
    stabilization["horizon_lock_roll"] = horizon_lock_roll;
}

}  // namespace vantorix::core
