#include "korvel/tags/tag_map.hpp"

#include "korvel/util/text.hpp"

#include <fmt/format.h>

namespace korvel {

std::string TagDescription::debug_text() const {
    std::string out = "TagDescription { group: ";
    out += group.debug_text();
    out += ", id: ";
    out += id.debug_text();
    out += ", native_id: ";
    out += native_id ? fmt::format("Some({})", *native_id) : std::string("None");
    out += ", description: ";
    append_debug_quoted(out, description);
    out += ", value: ";
    out += value.debug_text();
    out += " }";
    return out;
}

void insert_tag(GroupedTagMap& map, TagDescription tag) {
    auto group_it = map.find(tag.group);
    if (group_it == map.end()) group_it = map.emplace(tag.group, TagMap{}).first;
    TagMap& tags = group_it->second;
    auto key_it = tags.find(tag.id);
    if (key_it != tags.end()) {
        key_it->second = std::move(tag);
    } else {
        TagKey key = tag.id;
        tags.emplace(std::move(key), std::move(tag));
    }
}

void merge_grouped_tag_maps(GroupedTagMap& into, GroupedTagMap from) {
    for (auto& [group, tags] : from) {
        auto it = into.find(group);
        if (it == into.end()) {
            into.emplace(group, std::move(tags));
            continue;
        }
        for (auto& [key, tag] : tags) it->second.insert_or_assign(key, std::move(tag));
    }
}

}  // namespace korvel
