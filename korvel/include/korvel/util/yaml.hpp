#pragma once
// YAML text to JSON values, for the readers of YAML side files (Cooke /i records, OpenCV's
// FileStorage YAML and the like). Our own reader, one pass in time linear in the text (plus the
// values that aliases expand to, which the node and byte budgets bound), nesting bounded by the depth limit.
//
// Read: block mappings and sequences by indentation (a sequence may sit at its key's indentation),
// flow collections over several lines, plain, single- and double-quoted scalars (all escapes of
// YAML 1.2, lines folded), literal and folded block scalars with chomping and indentation
// indicators, comments, several documents ("---", "..."), directives (read past, OpenCV's
// "%YAML:1.0" among them, with or without a following "---"), anchors and aliases (an alias is a
// copy of its anchor's value, counted against the node and byte budgets; an alias of an anchor not yet
// complete is unknown). CRLF and CR breaks read as LF; invalid UTF-8 reads as U+FFFD.
// Refused with an error: explicit keys ("? "), keys that are not scalars, tabs in indentation,
// control characters anywhere (C0 but TAB/LF/CR, DEL, C1 but NEL), and anything malformed. A
// text of comments or blank lines alone holds no document.
//
// Plain scalars are typed by the YAML 1.2 core schema: null (~, null, Null, NULL, empty), booleans
// (true/True/TRUE, false/...), integers (decimal, 0o octal, 0x hex; beyond 64 bits they become
// floating numbers), floats (1.5, -2e3, .5, .inf, -.Inf, .nan) and text otherwise. Quoted scalars
// are always text. Tags are ignored (a tagged scalar is typed as if it were plain). Mapping keys
// become texts; a mapping key that is not a scalar is an error. Mappings keep their keys in
// document order; a repeated key keeps its first position and its last value.

#include "korvel/util/decode_budget.hpp"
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
    // Bytes that aliases may add to the documents of one text, with the anchors' own copies that
    // aliases are made from: a value counts its JSON node plus the text of its strings and member
    // keys. Aliases of one long scalar take far more bytes than nodes; this is what keeps a short
    // text from becoming gigabytes. 0: the readers' decode budget of the text's size.
    std::size_t max_alias_bytes = 0;
    // When given, these bytes are drawn from this budget instead (one budget across the several
    // texts of one file); it must outlive the call.
    DecodeBudget* budget = nullptr;
};

// Every document of `text` as one JSON value each (an empty text gives none). The error is
// "line L, column C: what" (1-based, columns in bytes) and may quote file text: escape it before
// logging. Never throws.
std::expected<std::vector<Json>, std::string> documents_to_json(std::string_view text, const Limits& limits = {});

// One plain scalar typed by the core schema.
Json plain_scalar_to_json(std::string_view text);

}  // namespace korvel::yaml
