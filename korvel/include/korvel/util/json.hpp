#pragma once
// The telemetry library's JSON document (objects keep their members in insertion order, one
// member per name) and its compact writer.

#include <nlohmann/json.hpp>

#include <string>

namespace korvel {

using Json = nlohmann::ordered_json;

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
