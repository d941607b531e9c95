#pragma once
// Tags, the per-group and per-sample maps that hold them, and the sample record.

#include "korvel/tags/tag_key.hpp"
#include "korvel/tags/tag_value.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace korvel {

struct TagDescription {
    TagGroup group;
    TagKey id;
    // The file format's own numeric id of the item, where it has one.
    std::optional<std::uint32_t> native_id;
    std::string description;
    TagValue value;

    // TagDescription { group: Gyroscope, id: Data, native_id: None, description: "...", value: ... }
    std::string debug_text() const;
};

// The tags of one group by key, and the tags of one sample by group; both iterate in order.
using TagMap = std::map<TagKey, TagDescription>;
using GroupedTagMap = std::map<TagGroup, TagMap>;

// Files the tag under its group and key; a tag already there is replaced (and destroyed).
void insert_tag(GroupedTagMap& map, TagDescription tag);

// Merges `from` into `into` group by group; a tag of `from` replaces one with the same group and key.
void merge_grouped_tag_maps(GroupedTagMap& into, GroupedTagMap from);

// The decoded value of type T under the key (decoded on first access; a failed decode gives the
// type's default value), or nullptr when the key is absent or holds another type (which is then
// left undecoded). The pointer lives as long as the map entry.
template <typename T>
const T* tag_value_as(const TagMap& map, const TagKey& key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : it->second.value.get_as<T>();
}
template <typename T>
T* tag_value_as(TagMap& map, const TagKey& key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : it->second.value.get_as<T>();
}
// The same, looking the group up first (absent group: nullptr).
template <typename T>
const T* tag_value_as(const GroupedTagMap& map, const TagGroup& group, const TagKey& key) {
    auto it = map.find(group);
    return it == map.end() ? nullptr : tag_value_as<T>(it->second, key);
}
inline const Json* tag_value_as_json(const TagMap& map, const TagKey& key) { return tag_value_as<Json>(map, key); }

// One sample of a parsed telemetry file. Times are in milliseconds unless the reader that made
// the sample documents another unit.
struct SampleInfo {
    std::optional<GroupedTagMap> tag_map;
    std::uint64_t sample_index = 0;
    std::uint64_t track_index = 0;
    double timestamp_ms = 0.0;
    double duration_ms = 0.0;
};

}  // namespace korvel
