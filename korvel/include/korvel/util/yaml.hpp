#pragma once
// YAML text to JSON values, for the readers of YAML side files (Cooke /i records and the like).
//
// Plain scalars are typed by the YAML 1.2 core schema: null (~, null, Null, NULL, empty), booleans
// (true/True/TRUE, false/...), integers (decimal, 0o octal, 0x hex; beyond 64 bits they become
// floating numbers), floats (1.5, -2e3, .5, .inf, -.Inf, .nan) and text otherwise. Quoted scalars
// are always text. Tags are ignored (a tagged scalar is typed as if it were plain). Mapping keys
// become texts; a mapping key that is not a scalar is an error. Mappings keep their keys in
// document order; a repeated key keeps its first position and its last value.

#include "korvel/util/json.hpp"

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::yaml {

struct Limits {
    // JSON values produced for one document, aliases expanded each time they are used; a document
    // of shared aliases (a "billion laughs") fails instead of growing without bound.
    std::size_t max_nodes = 1'000'000;
    // Nesting of sequences and mappings.
    std::size_t max_depth = 64;
};

// Every document of `text` as one JSON value each (an empty text gives none). The error is the
// parser's message (or the budget that was exceeded), as it stands: escape it before logging.
std::expected<std::vector<Json>, std::string> documents_to_json(std::string_view text, const Limits& limits = {});

// One plain scalar typed by the core schema.
Json plain_scalar_to_json(std::string_view text);

}  // namespace korvel::yaml
