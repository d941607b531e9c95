/*
 * Answers what value a keyframed setting has at a given moment, and keeps the text names of the
 * setting kinds and easings. A lookup goes first to an optional provider callback and, if that
 * gives nothing, to the kind's own map of microsecond timestamps, where the two neighbours of the
 * moment are blended by ease_blend. The callback sits in a slot held by shared pointer, so a
 * failure seen through one store counts for the others that share the slot. The name tables are
 * indexed by enumerator number and serve lookups in both directions.
 */
#include "vantorix/core/keyframes/keyframe_store.hpp"

#include "log_text.hpp"

#include <korvel/util/numeric.hpp>
#include <vantorix/platform/log.hpp>

#include <array>
#include <cmath>
#include <exception>
#include <mutex>
#include <numbers>

namespace vantorix::core {

namespace {

constexpr std::string_view kTarget = "vantorix_core::keyframes";

// Position is the enumerator's number, so the order must follow KeyframeKind: a name moved here
// would attach to another kind in both lookup directions.
constexpr std::array<std::string_view, keyframe_kind_count> kKindNames = {
    "Fov",
    "VideoRotation",
    "ZoomingSpeed",
    "ZoomingCenterX",
    "ZoomingCenterY",
    "AdditionalRotationX",
    "AdditionalRotationY",
    "AdditionalRotationZ",
    "AdditionalTranslationX",
    "AdditionalTranslationY",
    "AdditionalTranslationZ",
    "BackgroundMargin",
    "BackgroundFeather",
    "LockHorizonAmount",
    "LockHorizonRoll",
    "LensCorrectionStrength",
    "SmoothingParamTimeConstant",
    "SmoothingParamTimeConstant2",
    "SmoothingParamSmoothness",
    "SmoothingParamPitch",
    "SmoothingParamRoll",
    "SmoothingParamYaw",
    "VideoSpeed",
};

constexpr std::array<std::string_view, 4> kEasingNames = {"NoEasing", "EaseIn", "EaseOut", "EaseInOut"};

// b - a for a <= b without signed overflow, as a double.
double span_between(std::int64_t a, std::int64_t b) {
    // Unsigned subtraction wraps modulo 2^64, so a = -5 and b = 10 give 15, and even the widest
    // signed pair gives 2^64 - 1 before the conversion.
    return static_cast<double>(static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a));
}

}  // namespace

std::string_view keyframe_kind_name(KeyframeKind kind) {
    auto i = static_cast<std::size_t>(kind);
    return i < kKindNames.size() ? kKindNames[i] : std::string_view{};
}

std::optional<KeyframeKind> kind_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kKindNames.size(); ++i)
        if (kKindNames[i] == name) return static_cast<KeyframeKind>(i);
    return std::nullopt;
}

const std::vector<KeyframeKind>& all_keyframe_kinds() {
    static const std::vector<KeyframeKind> kinds = [] {
        std::vector<KeyframeKind> v;
        for (std::size_t i = 0; i < keyframe_kind_count; ++i) v.push_back(static_cast<KeyframeKind>(i));
        return v;
    }();
    return kinds;
}

std::string_view easing_name(Easing easing) {
    auto i = static_cast<std::size_t>(easing);
    return i < kEasingNames.size() ? kEasingNames[i] : std::string_view{};
}

std::optional<Easing> easing_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kEasingNames.size(); ++i)
        if (kEasingNames[i] == name) return static_cast<Easing>(i);
    return std::nullopt;
}

// Turns the linear fraction f into a weight c for b. Halfway, with a = 0 and b = 10, curve 1 gives
// about 2.93 (slow start), curve 2 about 7.07 (slow finish) and curve 3 gives 5 (slow at both
// ends); other curve numbers stay linear.
double ease_blend(int curve, double a, double b, double f) {
    constexpr float pi = 3.1415927f;
    double c = f;
    // The curved forms are single precision, in this operation order, so that values match the
    // desktop application's to the bit.
    const float ff = static_cast<float>(f);
    switch (curve) {
        case 1: c = static_cast<double>(1.0f - std::cos((ff * pi) * 0.5f)); break;
        case 2: c = static_cast<double>(std::sin((ff * pi) * 0.5f)); break;
        case 3: c = static_cast<double>((std::cos(ff * pi) + (-1.0f)) * (-0.5f)); break;
        default: break;
    }
    return b * c + (1.0 - c) * a;
}

struct KeyframeStore::ProviderSlot {
    ProviderSlot(KeyframeProvider p, const void* o) : provider(std::move(p)), owner(o) {}
    KeyframeProvider provider;
    const void* owner;
    std::mutex mutex;
    bool broken = false;  // guarded by mutex
};

void KeyframeStore::set_custom_provider(KeyframeProvider provider, const void* owner) {
    // A new slot is made rather than the old one altered: stores that share the old slot keep
    // their provider, and broken starts out false again.
    custom_provider_ = std::make_shared<ProviderSlot>(std::move(provider), owner);
}

const void* KeyframeStore::custom_provider_owner() const { return custom_provider_ ? custom_provider_->owner : nullptr; }

std::optional<double> KeyframeStore::ask_provider(KeyframeKind kind, double timestamp_ms) const {
    if (!custom_provider_) return std::nullopt;
    ProviderSlot& slot = *custom_provider_;
    // The lock covers both the test of broken and the call, so calls through one slot run one at a
    // time and none starts after a failure was recorded.
    std::lock_guard lock(slot.mutex);
    if (slot.broken || !slot.provider) return std::nullopt;
    // A failing provider must not take the host down: it is switched off for every store that
    // shares it, reported once, and the store answers from its own keyframes.
    try {
        return slot.provider(*this, kind, timestamp_ms);
    } catch (const std::exception& e) {
        slot.broken = true;
        VX_ERROR(kTarget, "Keyframe provider failed ({}); using the stored keyframes from now on",
                 detail::escape_for_log(e.what()));
    } catch (...) {
        slot.broken = true;
        VX_ERROR(kTarget, "Keyframe provider failed; using the stored keyframes from now on");
    }
    return std::nullopt;
}

std::optional<double> KeyframeStore::value_at_timestamp(KeyframeKind kind, double timestamp_ms) const {
    const double scale = timestamp_scale.value_or(1.0);
    if (auto v = ask_provider(kind, scale * timestamp_ms)) return v;

    auto entry = keyframes.find(kind);
    if (entry == keyframes.end() || entry->second.empty()) return std::nullopt;
    const KeyframeMap& map = entry->second;
    if (map.size() == 1) return map.begin()->second.value;

    std::int64_t k = korvel::round_saturating<std::int64_t>((timestamp_ms * 1000.0) * scale);
    const std::int64_t first = map.begin()->first;
    const std::int64_t last = map.rbegin()->first;
    // Moments outside the keyframes take the value of the nearest end instead of being
    // extrapolated.
    k = std::max(std::min(k, last), first);

    auto next = map.upper_bound(k);
    auto prev = std::prev(next);  // exists: k >= first
    if (prev->first == k || next == map.end()) return prev->second.value;

    // Here prev < k < next, so f lies between 0 and 1. Take keyframes 10 at 0 us and 20 at 1000000
    // us, both EaseInOut, asked at 250 ms with scale 1: k = 250000, f = 0.25, curve 3, c is about
    // 0.146 and the result about 11.46.
    const double f = span_between(prev->first, k) / span_between(prev->first, next->first);
    int curve = 0;
    // The segment is shaped by how it leaves prev (easing out adds 1) and how it reaches next
    // (easing in adds 2).
    if (prev->second.easing == Easing::EaseOut || prev->second.easing == Easing::EaseInOut) curve += 1;
    if (next->second.easing == Easing::EaseIn || next->second.easing == Easing::EaseInOut) curve += 2;
    return ease_blend(curve, prev->second.value, next->second.value, f);
}

bool KeyframeStore::is_keyframed_or_provided(KeyframeKind kind) const {
    // The provider is really run, for time 0; if it has no answer there, the stored keyframes
    // decide.
    if (ask_provider(kind, 0.0)) return true;
    return is_keyframed(kind);
}

bool KeyframeStore::is_keyframed(KeyframeKind kind) const {
    auto entry = keyframes.find(kind);
    return entry != keyframes.end() && !entry->second.empty();
}

const KeyframeMap* KeyframeStore::get_keyframes(KeyframeKind kind) const {
    auto entry = keyframes.find(kind);
    // The pointer leads into the store's own map and can be non-null for an empty one, so it does
    // not replace is_keyframed.
    return entry == keyframes.end() ? nullptr : &entry->second;
}

std::vector<KeyframeKind> KeyframeStore::keyframed_kinds() const {
    std::vector<KeyframeKind> kinds;
    for (const auto& [kind, map] : keyframes)
        if (!map.empty()) kinds.push_back(kind);
    return kinds;
}

void KeyframeStore::set(KeyframeKind kind, std::int64_t timestamp_us, double value) {
    KeyframeMap& map = keyframes[kind];
    // try_emplace leaves an existing keyframe in place, so only its value changes and its easing
    // is kept.
    auto [it, inserted] = map.try_emplace(timestamp_us, Keyframe{value, Easing::EaseInOut});
    if (!inserted) it->second.value = value;
}

}  // namespace vantorix::core
