#pragma once
// Sample lists as the rows of the data folder's expected.json files ([t, x, y, z] and
// [t, w, x, y, z]), so a list compares with the file's array in one step.

#include "korvel/tags/elements.hpp"

#include <nlohmann/json.hpp>

namespace korvel::testing {

template <typename T, typename TT>
nlohmann::json rows_json(const std::vector<TimeVector3<T, TT>>& list) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& v : list) out.push_back({v.t, v.x, v.y, v.z});
    return out;
}

inline nlohmann::json rows_json(const std::vector<TimeQuaternion<double>>& list) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& q : list) out.push_back({q.t, q.v.w, q.v.x, q.v.y, q.v.z});
    return out;
}

}  // namespace korvel::testing
