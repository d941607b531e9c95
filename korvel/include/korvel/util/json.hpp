#pragma once
// The telemetry library's JSON document (objects keep their members in insertion order, one
// member per name) and its compact writer.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvel {

using Json = nlohmann::ordered_json;

// Adds members to an object in constant time each. nlohmann's ordered map searches its members
// linearly on every insert and lookup, which an object built key by key from a file (a log of
// 150,000 header lines) turns quadratic. The object must outlive the builder and must not be
// changed through other means while the builder is in use; the builder may be made over an
// object that already holds members.
class JsonObjectBuilder {
public:
    // `object` must hold an object.
    explicit JsonObjectBuilder(Json& object) : obj_(object.get_ref<Json::object_t&>()) {}

    // Appends the member; a name already present keeps its first place and takes this value.
    // Returns false in that case.
    bool insert(std::string key, Json value);
    // The member named `key`, or null when there is none. The pointer lives until the next
    // insert.
    Json* find(std::string_view key);
    // The place of the member named `key` among the object's members (members keep their places
    // while the builder is in use), or npos when there is none.
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    std::size_t position(std::string_view key);
    // The value of the member at a place `position` gave.
    Json& at(std::size_t place) { return members()[place].second; }
    std::size_t size() const { return members().size(); }

private:
    using Members = std::vector<std::pair<const std::string, Json>>;
    Members& members() const { return static_cast<Members&>(obj_); }

    // Small objects are searched directly; the index is built once an object grows past this.
    static constexpr std::size_t kLinear = 16;
    Json::object_t& obj_;
    std::unordered_map<std::string, std::size_t> index_;
};

// Compact JSON text: no white space, members in stored order, standard escapes (quote, backslash,
// control characters as \b \f \n \r \t or \u00xx; other characters as UTF-8), doubles in the json
// layout of float_text.hpp (non-finite as null). Strings that are not valid UTF-8 have their
// invalid sequences replaced by U+FFFD.
std::string write_json_compact(const Json& value);
void append_json_compact(std::string& out, const Json& value);

// The punctuation and leaf writers of one text layout of a document; `append_json_with` walks the
// document over an explicit stack (a deeply nested file-derived document cannot exhaust the call
// stack) and writes containers with this punctuation, member names with `key` and every other value
// with `scalar`.
struct JsonLayout {
    std::string_view object_open, object_close, array_open, array_close;
    std::string_view separator, key_separator;
    void (*key)(std::string& out, const std::string& name);
    void (*scalar)(std::string& out, const Json& value);
};
void append_json_with(std::string& out, const Json& root, const JsonLayout& layout);

// How a value met is named in type-mismatch messages ("invalid type: <this>, expected f64"):
// null, boolean `true`, integer `5`, floating point `2.5`, string "text" (escaped), sequence, map.
std::string json_unexpected_text(const Json& value);

}  // namespace korvel
