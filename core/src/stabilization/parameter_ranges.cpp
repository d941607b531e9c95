// The entry check of adjustable values.

#include <vantorix/core/stabilization/parameter_ranges.hpp>

#include <korvel/util/float_text.hpp>

#include <algorithm>
#include <cmath>

namespace vantorix::core {

std::string RefusedValue::message() const { return name + " is " + korvel::format_f64_debug(value); }

// Has to run before any clamp: a clamp would quietly turn infinity into a bound and let NaN
// through.
std::expected<double, RefusedValue> checked_finite(double value, std::string_view name) {
    if (!std::isfinite(value)) return std::unexpected(RefusedValue{std::string(name), value});
    return value;
}

// An empty `name` falls back to the range's own. For a range of 0 to 1, 1.5 becomes 1, while
// infinity is refused.
std::expected<double, RefusedValue> checked_host_value(const ParameterRange& range, double value, std::string_view name) {
    auto v = checked_finite(value, name.empty() ? range.name : name);
    if (!v) return v;
    return std::clamp(*v, range.min, range.max);
}

// Works like `checked_host_value`, but clamps to the engine's bounds.
std::expected<double, RefusedValue> checked_engine_value(const ParameterRange& range, double value,
                                                         std::string_view name) {
    auto v = checked_finite(value, name.empty() ? range.name : name);
    if (!v) return v;
    return std::clamp(*v, range.engine_min(), range.engine_max());
}

}  // namespace vantorix::core
