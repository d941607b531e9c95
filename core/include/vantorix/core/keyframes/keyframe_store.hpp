#pragma once
// Keyframed parameters of one clip: the 23 animatable kinds, their easing curves, and the store
// that answers a kind's value at a video timestamp (a provider installed by the plug-in first,
// then the store's own keyframes).

#include <vantorix/core/motion/types.hpp>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace vantorix::core {

enum class KeyframeKind : std::uint8_t {
    Fov = 0,
    VideoRotation = 1,
    ZoomingSpeed = 2,
    ZoomingCenterX = 3,
    ZoomingCenterY = 4,
    AdditionalRotationX = 5,
    AdditionalRotationY = 6,
    AdditionalRotationZ = 7,
    AdditionalTranslationX = 8,
    AdditionalTranslationY = 9,
    AdditionalTranslationZ = 10,
    BackgroundMargin = 11,
    BackgroundFeather = 12,
    LockHorizonAmount = 13,
    LockHorizonRoll = 14,
    LensCorrectionStrength = 15,
    SmoothingParamTimeConstant = 16,
    SmoothingParamTimeConstant2 = 17,
    SmoothingParamSmoothness = 18,
    SmoothingParamPitch = 19,
    SmoothingParamRoll = 20,
    SmoothingParamYaw = 21,
    VideoSpeed = 22,
};

inline constexpr std::size_t keyframe_kind_count = 23;

// The kind's name as the project file and the smoothing descriptors spell it ("Fov", "VideoSpeed").
std::string_view keyframe_kind_name(KeyframeKind kind);
// Exact, case-sensitive match of one of the 23 names.
std::optional<KeyframeKind> kind_from_name(std::string_view name);
// Every kind in index order.
const std::vector<KeyframeKind>& all_keyframe_kinds();

enum class Easing : std::uint8_t { NoEasing = 0, EaseIn = 1, EaseOut = 2, EaseInOut = 3 };

// "NoEasing", "EaseIn", "EaseOut", "EaseInOut".
std::string_view easing_name(Easing easing);
std::optional<Easing> easing_from_name(std::string_view name);

struct Keyframe {
    double value = 0.0;
    Easing easing = Easing::NoEasing;
    bool operator==(const Keyframe&) const = default;
};

// Timestamp in microseconds (video time) -> keyframe.
using KeyframeMap = std::map<std::int64_t, Keyframe>;

// Blend of a and b at fraction f along curve 0 (linear), 1 (flat start), 2 (flat end) or 3 (both).
// Curves 1 to 3 are evaluated in single precision; an index above 3 blends linearly.
double ease_blend(int curve, double a, double b, double f);

class KeyframeStore;

// Asked before the stored keyframes: (asking store, kind, timestamp in ms already scaled).
// Never called twice at once: the store holds the provider's lock around every call. A provider
// that throws is caught, logged once and never asked again by any store that shares it.
using KeyframeProvider = std::function<std::optional<double>(const KeyframeStore&, KeyframeKind, double)>;

class KeyframeStore {
public:
    KeyframeStore() = default;
    // Copies share the provider (same callback, same lock); everything else is copied deeply.
    KeyframeStore(const KeyframeStore&) = default;
    KeyframeStore& operator=(const KeyframeStore&) = default;
    KeyframeStore(KeyframeStore&&) noexcept = default;
    KeyframeStore& operator=(KeyframeStore&&) noexcept = default;

    // Value of the kind at a video timestamp in milliseconds: the provider's answer when it gives
    // one, else the eased value between the stored keyframes (clamped to the first and last).
    std::optional<double> value_at_timestamp(KeyframeKind kind, double timestamp_ms) const;
    // True when the provider answers for the kind at 0.0 or the store holds keyframes of it.
    bool is_keyframed_or_provided(KeyframeKind kind) const;
    // Whether the store's own keyframes animate the kind; the provider is not asked.
    bool is_keyframed(KeyframeKind kind) const;
    // The kind's map, or null when the kind has no entry (an entry may be empty).
    const KeyframeMap* get_keyframes(KeyframeKind kind) const;
    // Kinds with at least one stored keyframe, in index order.
    std::vector<KeyframeKind> keyframed_kinds() const;
    // Replaces the value at an existing timestamp (easing kept) or inserts {value, EaseInOut}.
    void set(KeyframeKind kind, std::int64_t timestamp_us, double value);
    // Takes a copy of the gyro source's sync offsets (the map stored under "offsets"). A template
    // so that the store needs no link dependency on the motion module.
    template <class Gyro>
        requires requires(const Gyro& g) { OffsetMap(g.offsets); }
    void update_gyro(const Gyro& gyro) { gyro_offsets = gyro.offsets; }
    // Installs a provider; copies made earlier keep the one they had. `owner` names who installed
    // it (an address the provider keeps alive), so that the same owner need not install it again.
    void set_custom_provider(KeyframeProvider provider, const void* owner = nullptr);
    bool has_custom_provider() const { return custom_provider_ != nullptr; }
    // The owner given with the installed provider; null without one.
    const void* custom_provider_owner() const;
    // Replaces `keyframes` from the project's "keyframes" value (keyframes_json.hpp).
    void deserialize(const nlohmann::ordered_json& value);

    // Multiplies every timestamp the store is asked about; absent means 1.0.
    std::optional<double> timestamp_scale;
    std::map<KeyframeKind, KeyframeMap> keyframes;
    // Copy of the gyro source's sync offsets (timestamp us -> ms), for the smoothing methods'
    // motion-to-video time shift; the store's own lookups ignore it.
    OffsetMap gyro_offsets;

private:
    struct ProviderSlot;
    std::optional<double> ask_provider(KeyframeKind kind, double timestamp_ms) const;
    std::shared_ptr<ProviderSlot> custom_provider_;
};

}  // namespace vantorix::core
