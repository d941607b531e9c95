/*
 * Converts a store's keyframes to and from a JSON object that maps kind names to objects of
 * timestamps and keyframes. Writing gives each keyframe as an object with value and easing;
 * reading also takes a two-element array. Reading is tolerant: an unusable kind or entry is
 * skipped with a limited number of warnings while the others still load. The result is gathered in
 * a separate map and moved into the store at the end.
 */
#include "vantorix/core/keyframes/keyframes_json.hpp"

#include "log_text.hpp"

#include <vantorix/platform/log.hpp>
#include <vantorix/platform/repeat_limit.hpp>

#include <charconv>
#include <cmath>
#include <string>

namespace vantorix::core {

namespace {

constexpr std::string_view kTarget = "vantorix_core::keyframes";

// A JSON integer literal in the signed 64-bit range: optional minus, digits, no leading zero.
std::optional<std::int64_t> parse_timestamp(std::string_view text) {
    // Only the sign is taken off this copy; the conversion below reads the full text, so that the
    // most negative 64-bit value still parses.
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // "007" and "-007" are refused here, while "0" and "-0" pass and both give 0.
    if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The characters are known to be digits by now, so what fails here is a number beyond 64 bits.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The keyframe at one timestamp, or why it is unusable.
std::optional<Keyframe> parse_keyframe(const nlohmann::ordered_json& kf, const char*& why) {
    // Both accepted forms only set these two pointers, so the checks of value and easing below are
    // shared. Each failing path sets why to a string literal, which the caller can still print
    // after the return.
    const nlohmann::ordered_json* value = nullptr;
    const nlohmann::ordered_json* easing = nullptr;
    if (kf.is_object()) {
        auto v = kf.find("value");
        auto e = kf.find("easing");
        if (v == kf.end() || e == kf.end()) {
            why = "a keyframe needs \"value\" and \"easing\"";
            return std::nullopt;
        }
        value = &*v;
        easing = &*e;
    } else if (kf.is_array()) {
        if (kf.size() != 2) {
            why = "a keyframe array needs exactly two elements";
            return std::nullopt;
        }
        value = &kf[0];
        easing = &kf[1];
    } else {
        why = "a keyframe must be an object or an array";
        return std::nullopt;
    }
    if (!value->is_number()) {
        why = "the value is not a number";
        return std::nullopt;
    }
    auto e = easing_from_json(*easing);
    if (!e) {
        why = "unknown easing";
        return std::nullopt;
    }
    return Keyframe{value->get<double>(), *e};
}

}  // namespace

std::optional<Easing> easing_from_json(const nlohmann::ordered_json& value) {
    if (value.is_string()) return easing_from_name(value.get_ref<const std::string&>());
    // Besides a plain string, an object with a single null member is read by its key: {"EaseIn":
    // null} means the same as "EaseIn".
    if (value.is_object() && value.size() == 1 && value.begin().value().is_null())
        return easing_from_name(value.begin().key());
    return std::nullopt;
}

nlohmann::ordered_json keyframes_to_json(const KeyframeStore& store) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    // A kind whose map is empty is still written, as an empty object, and deserialize turns that
    // back into an empty entry.
    for (const auto& [kind, map] : store.keyframes) {
        auto name = keyframe_kind_name(kind);
        if (name.empty()) continue;  // not one of the 23 kinds: the file has no name for it
        nlohmann::ordered_json kinds_obj = nlohmann::ordered_json::object();
        for (const auto& [ts, kf] : map) {
            nlohmann::ordered_json entry = nlohmann::ordered_json::object();
            // JSON has no infinity or NaN, so such a value goes out as null. parse_keyframe does
            // not take null as a number, so that entry is skipped when read back.
            if (std::isfinite(kf.value))
                entry["value"] = kf.value;
            else
                entry["value"] = nullptr;
            entry["easing"] = std::string(easing_name(kf.easing));
            kinds_obj[std::to_string(ts)] = std::move(entry);
        }
        out[std::string(name)] = std::move(kinds_obj);
    }
    return out;
}

void KeyframeStore::deserialize(const nlohmann::ordered_json& value) {
    // Clearing comes before the type check, so input that is not an object leaves the store
    // without keyframes rather than with the old ones.
    keyframes.clear();
    if (!value.is_object()) {
        VX_WARN(kTarget, "Ignoring keyframes: expected an object, found {}", value.type_name());
        return;
    }
    std::map<KeyframeKind, KeyframeMap> loaded;
    // A project can hold any number of bad entries: the first few are named, the rest counted.
    vantorix::log::RepeatLimit skipped;
    for (auto kind_it = value.begin(); kind_it != value.end(); ++kind_it) {
        const std::string& kind_name = kind_it.key();
        auto kind = kind_from_name(kind_name);
        if (!kind) {
            if (skipped.admit()) VX_WARN(kTarget, "Skipping keyframes of unknown kind \"{}\"", detail::escape_for_log(kind_name));
            continue;
        }
        const auto& kind_value = kind_it.value();
        if (!kind_value.is_object()) {
            // The kind name needs no escaping from here on, since it has matched an entry of the
            // name table exactly; the unknown one above can hold arbitrary text.
            if (skipped.admit()) VX_WARN(kTarget, "Skipping keyframes of {}: expected an object", kind_name);
            continue;
        }
        // An empty object still gives an entry, which counts as not keyframed.
        KeyframeMap& map = loaded[*kind];
        for (auto ts_it = kind_value.begin(); ts_it != kind_value.end(); ++ts_it) {
            auto ts = parse_timestamp(ts_it.key());
            if (!ts) {
                if (skipped.admit()) VX_WARN(kTarget, "Skipping keyframe {} at \"{}\": the timestamp is not an integer", kind_name,
                        detail::escape_for_log(ts_it.key()));
                continue;
            }
            const char* why = "";
            auto kf = parse_keyframe(ts_it.value(), why);
            if (!kf) {
                if (skipped.admit()) VX_WARN(kTarget, "Skipping keyframe {} at {}: {}", kind_name, *ts, why);
                continue;
            }
            // "-0" and "0" name the same timestamp: the first one read stays.
            if (!map.try_emplace(*ts, *kf).second && skipped.admit())
                VX_WARN(kTarget, "Skipping keyframe {} at {}: the timestamp occurs twice", kind_name, *ts);
        }
    }
    // This has to follow the loops, as only then is the number of unnamed entries final.
    skipped.flush(vantorix::log::Level::Warn, kTarget, "Skipping keyframes");
    keyframes = std::move(loaded);
}

}  // namespace vantorix::core
