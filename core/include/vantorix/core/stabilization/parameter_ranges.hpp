#pragma once
// The ranges of the values a user adjusts, and the one check every such value passes where it
// enters the engine, whether a host sets, keys or computes it or a project file holds it. The
// plug-in's parameters declare these ranges (as their display ranges), so a typed value, a key
// and a project value all end up within what the parameter offers.

#include <vantorix/core/keyframes/keyframe_store.hpp>

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vantorix::core {

// A value's range in the units the host shows, and the factor to the engine's units.
struct ParameterRange {
    std::string_view name;  // the plug-in parameter's name, also used in messages
    double min = 0.0;
    double max = 0.0;
    double scale = 1.0;  // host value = engine value x scale
    std::optional<KeyframeKind> kind{};  // the engine keyframes the value animates, if any

    constexpr double engine_min() const { return min / scale; }
    constexpr double engine_max() const { return max / scale; }
    friend constexpr bool operator==(const ParameterRange&, const ParameterRange&) = default;
};

namespace parameter_ranges {
using K = KeyframeKind;
// The host shows percent where the engine holds a fraction.
inline constexpr ParameterRange kFov{"FOV", 0.1, 3.0, 1.0, K::Fov};
inline constexpr ParameterRange kSmoothness{"Smoothness", 0.01, 3.0, 1.0, K::SmoothingParamSmoothness};
inline constexpr ParameterRange kLensCorrectionStrength{"LensCorrectionStrength", 0.0, 100.0, 100.0, K::LensCorrectionStrength};
inline constexpr ParameterRange kHorizonLockAmount{"HorizonLockAmount", 0.0, 100.0, 1.0, K::LockHorizonAmount};
inline constexpr ParameterRange kHorizonLockRoll{"HorizonLockRoll", -100.0, 100.0, 1.0, K::LockHorizonRoll};
inline constexpr ParameterRange kPositionX{"PositionX", -100.0, 100.0, 100.0, K::ZoomingCenterX};
inline constexpr ParameterRange kPositionY{"PositionY", -100.0, 100.0, 100.0, K::ZoomingCenterY};
inline constexpr ParameterRange kInputRotation{"InputRotation", -360.0, 360.0};
inline constexpr ParameterRange kRotation{"Rotation", -360.0, 360.0, 1.0, K::VideoRotation};
inline constexpr ParameterRange kVideoSpeed{"VideoSpeed", 0.0001, 1000.0, 100.0, K::VideoSpeed};
// Every range, for the checks that go through them all (a project's keyframes).
inline constexpr std::array<const ParameterRange*, 10> kAll{&kFov,       &kSmoothness, &kLensCorrectionStrength,
                                                           &kHorizonLockAmount, &kHorizonLockRoll, &kPositionX,
                                                           &kPositionY, &kInputRotation, &kRotation, &kVideoSpeed};
}  // namespace parameter_ranges

// A value that no frame can be made with: its name (a parameter's, or a project key such as
// "stabilization.fov") and the value.
struct RefusedValue {
    std::string name;
    double value = 0.0;
    // "FOV is nan", "stabilization.video_speed is inf".
    std::string message() const;
};

// The value as the engine takes it, in the host's units: a finite value clamped to the range (as
// hosts clamp typed values); a non-finite one refused, naming `name` (the range's name when
// empty).
std::expected<double, RefusedValue> checked_host_value(const ParameterRange& range, double value,
                                                       std::string_view name = {});
// The same in the engine's units.
std::expected<double, RefusedValue> checked_engine_value(const ParameterRange& range, double value,
                                                         std::string_view name = {});
// A value without a declared range: refused only when it is not finite.
std::expected<double, RefusedValue> checked_finite(double value, std::string_view name);

}  // namespace vantorix::core
