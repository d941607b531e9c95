#pragma once
// The project file's "keyframes" object: {kind name: {timestamp us text: {"value", "easing"}}}.

#include "vantorix/core/keyframes/keyframe_store.hpp"

#include <nlohmann/json.hpp>

#include <optional>

namespace vantorix::core {

// The store's own keyframes (never the provider's answers), kinds in index order, timestamps in
// numeric order. A value that is not finite is written as null.
nlohmann::ordered_json keyframes_to_json(const KeyframeStore& store);

// `KeyframeStore::deserialize` replaces `keyframes` from the project's "keyframes" value. A value
// that is not an object leaves the store without keyframes; a bad kind or keyframe is skipped with
// a warning naming it, and the rest loads. It touches neither the provider, the scale nor the sync
// offsets.

// The easing of a keyframe: one of the four names, or an object {name: null}.
std::optional<Easing> easing_from_json(const nlohmann::ordered_json& value);

}  // namespace vantorix::core
