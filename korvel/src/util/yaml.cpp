#include "korvel/util/yaml.hpp"

#include "korvel/util/float_text.hpp"
#include "korvel/util/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>

namespace korvel::yaml {

namespace {

bool all_of(std::string_view s, bool (*pred)(char)) {
    if (s.empty()) return false;
    for (char c : s)
        if (!pred(c)) return false;
    return true;
}
bool is_dec(char c) { return c >= '0' && c <= '9'; }
bool is_oct(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::optional<Json> integer(std::string_view s) {
    std::string_view digits = s;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (!all_of(digits, is_dec)) return std::nullopt;
    if (negative) {
        std::int64_t v = 0;
        const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
        if (r.ec == std::errc{} && r.ptr == s.data() + s.size()) return Json(v);
    } else {
        std::uint64_t v = 0;
        const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        if (r.ec == std::errc{} && r.ptr == digits.data() + digits.size()) {
            if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return Json(static_cast<std::int64_t>(v));
            return Json(v);
        }
    }
    // Too large for 64 bits: the nearest floating number.
    if (auto d = parse_f64(s)) return Json(*d);
    return std::nullopt;
}

std::optional<Json> radix_integer(std::string_view s, std::string_view prefix, int base, bool (*pred)(char)) {
    if (s.substr(0, 2) != prefix) return std::nullopt;
    const std::string_view digits = s.substr(2);
    if (!all_of(digits, pred)) return std::nullopt;
    std::uint64_t v = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
    if (r.ec == std::errc::result_out_of_range) {
        // Beyond 64 bits: the nearest floating number, as for decimal integers.
        double d = 0;
        for (const char c : digits) d = d * base + (is_dec(c) ? c - '0' : (c | 0x20) - 'a' + 10);
        return Json(d);
    }
    if (r.ec != std::errc{}) return std::nullopt;
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return Json(static_cast<std::int64_t>(v));
    return Json(v);
}

// [-+]? ( . digits | digits ( . digits? )? ) ( [eE] [-+]? digits )?
bool is_core_float(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t int_digits = 0, frac_digits = 0;
    while (i < s.size() && is_dec(s[i])) ++i, ++int_digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_dec(s[i])) ++i, ++frac_digits;
    }
    if (int_digits == 0 && frac_digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && is_dec(s[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == s.size();
}

// ---------------------------------------------------------------------------------------------
// The reader. One pass over the text, recursive descent bounded by the depth limit: every
// function consumes what it reads (lookahead only ever re-reads the blank lines and indentation
// before a line it then leaves to its caller), so the time is linear in the text plus the values
// produced, and the values produced are bounded by the node and byte budgets.

std::size_t text_budget(std::size_t text_size) {
    const DecodeBudget budget(text_size);
    return static_cast<std::size_t>(std::min<std::uint64_t>(budget.limit(), std::numeric_limits<std::size_t>::max()));
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_flow_indicator(char c) { return c == ',' || c == '[' || c == ']' || c == '{' || c == '}'; }

struct Failure {
    std::size_t line, column;
    std::string message;
};

// Where a block node stands: after a sequence's "-" (a compact collection may follow on the
// line), after a mapping's ":" (a sequence may sit at the key's own indentation, nothing may start
// a collection on the key's line) or at a document's start.
enum class Place { SequenceEntry, MappingValue, Document };

// A scalar or collection as read, before it is known whether it is a mapping key.
struct Node {
    Json value;
    bool is_scalar = false;  // plain or quoted text (or an alias of a scalar)
    std::string text;        // the scalar's text as written (for keys)
    std::size_t first_line = 0, last_line = 0;
};

// Tag and anchor in front of a node.
struct Properties {
    bool any = false;
    std::string anchor;
    std::size_t line = 0, column = 0;
    std::size_t end_pos = 0, end_line = 0, end_line_start = 0;  // just after the last one
};

class Parser {
public:
    Parser(std::string_view text, const Limits& limits) : s_(text), limits_(limits) {}

    std::expected<std::vector<Json>, std::string> run() {
        std::vector<Json> out;
        std::optional<Failure> failed;
        try {
            failed = stream(out);
        } catch (const std::exception& e) {
            failed = Failure{line_ + 1, pos_ - line_start_ + 1, std::string("YAML reader failed: ") + e.what()};
        }
        if (failed) return std::unexpected(fmt::format("line {}, column {}: {}", failed->line, failed->column, failed->message));
        return out;
    }

private:
    using Result = std::optional<Failure>;  // nullopt: success

    // --- position --------------------------------------------------------------------------
    bool at_end() const { return pos_ >= s_.size(); }
    char peek(std::size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }
    std::size_t column() const { return pos_ - line_start_; }
    // A blank, a line break or the end of the text at `ahead`.
    bool space_at(std::size_t ahead) const { return pos_ + ahead >= s_.size() || is_blank(s_[pos_ + ahead]) || s_[pos_ + ahead] == '\n'; }
    void advance_line() {
        ++pos_;  // past '\n'
        ++line_;
        line_start_ = pos_;
    }
    Failure fail(std::string message) const { return Failure{line_ + 1, column() + 1, std::move(message)}; }

    struct Mark {
        std::size_t pos, line, line_start;
    };
    Mark mark() const { return {pos_, line_, line_start_}; }
    void reset(const Mark& m) {
        pos_ = m.pos;
        line_ = m.line;
        line_start_ = m.line_start;
    }

    // "---" or "..." at a line's start, followed by a blank, a break or the end.
    bool at_document_marker() const {
        if (column() != 0 || pos_ + 3 > s_.size()) return false;
        const std::string_view m = s_.substr(pos_, 3);
        return (m == "---" || m == "...") && space_at(3);
    }

    // Skips blanks, comments and line breaks. A tab in the indentation of the line where the next
    // token stands is refused in block context (indentation is spaces only).
    Result skip_space(bool block) {
        bool tab_in_indent = false;
        while (!at_end()) {
            const char c = peek();
            if (c == ' ') {
                ++pos_;
            } else if (c == '\t') {
                if (pos_ - line_start_ == indent_spaces_at(line_start_)) tab_in_indent = true;
                ++pos_;
            } else if (c == '\n') {
                advance_line();
                tab_in_indent = false;
            } else if (c == '#' && (pos_ == line_start_ || is_blank(s_[pos_ - 1]))) {
                while (!at_end() && peek() != '\n') ++pos_;
            } else {
                break;
            }
        }
        if (block && tab_in_indent && !at_end()) return fail("a tab character in the indentation");
        return std::nullopt;
    }
    std::size_t indent_spaces_at(std::size_t start) const {
        std::size_t i = start;
        while (i < s_.size() && s_[i] == ' ') ++i;
        return i - start;
    }
    // Blanks on the current line only.
    void skip_blanks() {
        while (!at_end() && is_blank(peek())) ++pos_;
    }
    // After a value: only blanks and a comment may follow on its line.
    bool at_line_end_after_blanks() {
        const std::size_t before = pos_;
        skip_blanks();
        if (at_end() || peek() == '\n') return true;
        return peek() == '#' && pos_ > before;
    }

    // --- budget ----------------------------------------------------------------------------
    Result count(std::size_t n) {
        nodes_ += n;
        if (nodes_ > limits_.max_nodes) return fail("YAML document too large (alias expansion)");
        return std::nullopt;
    }
    Result enter() {
        if (++depth_ > limits_.max_depth) return fail("YAML nested too deeply");
        return std::nullopt;
    }
    void leave() { --depth_; }

    // Bytes that aliases and anchors' copies add, from the caller's budget when it gave one (one
    // budget across the texts of a file), else from this text's own.
    Result draw_bytes(std::size_t n) {
        if (limits_.budget) {
            if (limits_.budget->draw(n)) return std::nullopt;
            return fail(fmt::format("YAML document too large (aliases expand past the file's decode budget of {} bytes)",
                                    limits_.budget->limit()));
        }
        if (n <= max_bytes_ - bytes_) {
            bytes_ += n;
            return std::nullopt;
        }
        return fail(fmt::format("YAML document too large (aliases expand to more than {} bytes)", max_bytes_));
    }

    // A value's nodes, and its bytes as the budget counts them: its JSON node, the text of a
    // string and of member keys, and its children's.
    struct Extent {
        std::size_t nodes = 0, bytes = 0;
    };
    static Extent extent_of(const Json& v) {
        Extent e{1, sizeof(Json)};
        if (v.is_string()) {
            e.bytes += v.get_ref<const std::string&>().size();
        } else if (v.is_object()) {
            for (const auto& [key, child] : v.items()) {
                const Extent c = extent_of(child);
                e.nodes += c.nodes;
                e.bytes += key.size() + c.bytes;
            }
        } else if (v.is_array()) {
            for (const auto& child : v) {
                const Extent c = extent_of(child);
                e.nodes += c.nodes;
                e.bytes += c.bytes;
            }
        }
        return e;
    }

    // --- stream and documents --------------------------------------------------------------
    Result stream(std::vector<Json>& out) {
        if (s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = line_start_ = 3;
        while (true) {
            bool explicit_start = false;
            // Directives and markers before a document.
            while (true) {
                if (auto f = skip_space(false)) return f;
                if (at_end()) return std::nullopt;
                if (column() == 0 && peek() == '%') {
                    // %YAML 1.2, %TAG ..., and OpenCV's "%YAML:1.0": read past, nothing in them
                    // changes how our files read.
                    while (!at_end() && peek() != '\n') ++pos_;
                    continue;
                }
                if (at_document_marker() && peek() == '.') {
                    pos_ += 3;
                    if (!at_line_end_after_blanks()) return fail("text after a document end marker");
                    continue;
                }
                break;
            }
            if (at_document_marker() && peek() == '-') {
                explicit_start = true;
                pos_ += 3;
            }
            anchors_.clear();
            nodes_ = 0;
            const std::size_t start_line = line_;
            Json doc;
            if (auto f = block_node(-1, Place::Document, start_line, doc)) return f;
            if (auto f = skip_space(false)) return f;
            if (!at_end() && !at_document_marker()) return fail("unexpected text after the document");
            (void)explicit_start;
            out.push_back(std::move(doc));
            if (at_end()) return std::nullopt;
        }
    }

    // --- block nodes -----------------------------------------------------------------------
    // A node in block context whose parent sits at column `parent` (-1 for a document). `from_line`
    // is the line of the indicator before it ("-", ":", "---").
    Result block_node(long parent, Place place, std::size_t from_line, Json& out) {
        const Mark entry = mark();
        if (auto f = skip_space(true)) return f;
        Properties props;
        if (auto f = properties(props, true)) return f;
        const bool new_line = line_ > from_line;
        if (at_end() || at_document_marker() || (new_line && static_cast<long>(column()) <= parent)) {
            // Empty node, unless a sequence sits at a mapping key's indentation.
            const bool same_indent_sequence = !at_end() && !at_document_marker() && place == Place::MappingValue &&
                                              static_cast<long>(column()) == parent && peek() == '-' && space_at(1);
            if (!same_indent_sequence) {
                // What follows belongs to the parent: leave it unread.
                reset(props.any ? Mark{props.end_pos, props.end_line, props.end_line_start} : entry);
                out = Json(nullptr);
                if (auto f = count(1)) return f;
                return anchor(props, out);
            }
        }
        const std::size_t col = column();
        const bool on_indicator_line = line_ == from_line && place != Place::Document;
        const char c = peek();
        if (c == '-' && space_at(1)) {
            if (on_indicator_line && place == Place::MappingValue) return fail("a sequence cannot start on its key's line");
            if (props.any && props.line == line_) return fail("a sequence cannot start on the line of its tag or anchor");
            if (auto f = block_sequence(col, out)) return f;
            return anchor(props, out);
        }
        if (c == '?' && space_at(1)) return fail("explicit mapping keys (\"? \") are not supported");
        if (c == '|' || c == '>') {
            std::string text;
            if (auto f = block_scalar(parent, text)) return f;
            out = Json(std::move(text));
            if (auto f = count(1)) return f;
            return anchor(props, out);
        }
        // A scalar, an alias or a flow collection; followed by ":" it is the first key of a mapping.
        const bool props_on_line = props.any && props.line == line_;
        Node node;
        if (auto f = inline_node(parent, false, node)) return f;
        const Mark after = mark();
        skip_blanks();
        if (peek() == ':' && space_at(1)) {
            if (on_indicator_line && place == Place::MappingValue)
                return fail("a mapping cannot start on its key's line");
            if (node.first_line != node.last_line) return fail("a mapping key must be on one line");
            if (props_on_line) {
                if (auto f = anchor(props, node.value)) return f;
                props = {};
            }
            if (auto f = block_mapping(props_on_line ? props_column(col, props) : col, std::move(node), out)) return f;
            return anchor(props, out);
        }
        reset(after);
        out = std::move(node.value);
        return anchor(props, out);
    }
    static std::size_t props_column(std::size_t col, const Properties& p) { return std::min(col, p.column); }

    // After an entry of a block collection at column `col`: `more` when the next line's token
    // stands at `col` (the position is on it), else the collection ends there and the position
    // is back after the entry (`entry_end_`).
    Result next_entry(std::size_t col, const char* what, bool& more) {
        if (!at_line_end_after_blanks()) return fail(std::string("unexpected text after a ") + what);
        entry_end_ = mark();
        if (auto f = skip_space(true)) return f;
        more = !(at_end() || at_document_marker() || column() < col);
        if (!more) reset(entry_end_);
        else if (column() > col) return fail(std::string("bad indentation of a ") + what);
        return std::nullopt;
    }

    Result block_sequence(std::size_t col, Json& out) {
        if (auto f = enter()) return f;
        out = Json::array();
        if (auto f = count(1)) return f;
        while (true) {
            const std::size_t dash_line = line_;
            ++pos_;  // '-'
            Json item;
            if (auto f = block_node(static_cast<long>(col), Place::SequenceEntry, dash_line, item)) return f;
            out.push_back(std::move(item));
            bool more = false;
            if (auto f = next_entry(col, "sequence entry", more)) return f;
            if (!more) break;
            if (!(peek() == '-' && space_at(1))) {
                reset(entry_end_);
                break;
            }
        }
        leave();
        return std::nullopt;
    }

    Result block_mapping(std::size_t col, Node first_key, Json& out) {
        if (auto f = enter()) return f;
        out = Json::object();
        if (auto f = count(1)) return f;
        MappingBuilder members(out);
        Node key = std::move(first_key);
        while (true) {
            std::string name;
            if (auto f = key_text(key, name)) return f;
            skip_blanks();
            const std::size_t colon_line = line_;
            ++pos_;  // ':'
            Json value;
            if (auto f = block_node(static_cast<long>(col), Place::MappingValue, colon_line, value)) return f;
            members.insert(std::move(name), std::move(value));
            bool more = false;
            if (auto f = next_entry(col, "mapping entry", more)) return f;
            if (!more) break;
            if (peek() == '?' && space_at(1)) return fail("explicit mapping keys (\"? \") are not supported");
            if (peek() == ':' && space_at(1)) return fail("a mapping key is missing");
            Properties props;
            const std::size_t key_line = line_;
            if (auto f = properties(props, false)) return f;
            if (line_ != key_line) return fail("a mapping key is missing");
            key = Node{};
            if (auto f = inline_node(static_cast<long>(col), false, key)) return f;
            if (auto f = anchor(props, key.value)) return f;
            skip_blanks();
            if (!(peek() == ':' && space_at(1))) return fail("a mapping entry lacks its \":\"");
            if (key.first_line != key.last_line) return fail("a mapping key must be on one line");
        }
        leave();
        return std::nullopt;
    }

    // A mapping key as JSON member name: scalars by their text, an alias of a scalar by its value.
    Result key_text(const Node& key, std::string& name) {
        if (key.is_scalar) {
            name = key.text;
            return std::nullopt;
        }
        const Json& v = key.value;
        if (v.is_string()) name = v.get<std::string>();
        else if (v.is_null()) name = "null";
        else if (v.is_primitive()) name = write_json_compact(v);
        else return fail("YAML mapping key is not a scalar");
        return std::nullopt;
    }

    // Adds members in constant time each (nlohmann's ordered map searches linearly); a repeated
    // key keeps its first place and takes the last value.
    class MappingBuilder {
    public:
        explicit MappingBuilder(Json& object) : obj_(object.get_ref<Json::object_t&>()) {}
        void insert(std::string key, Json value) {
            if (auto it = index_.find(key); it != index_.end()) {
                (obj_.begin() + static_cast<std::ptrdiff_t>(it->second))->second = std::move(value);
                return;
            }
            index_.emplace(key, obj_.size());
            obj_.emplace_back(std::move(key), std::move(value));
        }

    private:
        Json::object_t& obj_;
        std::unordered_map<std::string, std::size_t> index_;
    };

    // --- properties and aliases ------------------------------------------------------------
    // Tags (read past: values are typed by their form alone) and an anchor, possibly on their own
    // lines before the node. At most one of each.
    Result properties(Properties& props, bool across_lines) {
        bool tag = false;
        while (!at_end() && (peek() == '!' || peek() == '&')) {
            if (!props.any) {
                props.line = line_;
                props.column = column();
            }
            props.any = true;
            const char kind = peek();
            const std::size_t start = ++pos_;
            if (kind == '!' && peek() == '<') {
                while (!at_end() && peek() != '>' && peek() != '\n') ++pos_;
                if (peek() != '>') return fail("unterminated verbatim tag");
                ++pos_;
            } else {
                while (!at_end() && !is_blank(peek()) && peek() != '\n' && !(kind == '&' && is_flow_indicator(peek()))) {
                    if (kind == '!' && (is_flow_indicator(peek()))) break;
                    ++pos_;
                }
            }
            if (kind == '&') {
                if (!props.anchor.empty()) return fail("a node has two anchors");
                props.anchor = std::string(s_.substr(start, pos_ - start));
                if (props.anchor.empty()) return fail("an anchor without a name");
            } else {
                if (tag) return fail("a node has two tags");
                tag = true;
            }
            props.end_pos = pos_;
            props.end_line = line_;
            props.end_line_start = line_start_;
            if (across_lines) {
                if (auto f = skip_space(true)) return f;
            } else {
                skip_blanks();
            }
        }
        return std::nullopt;
    }
    Result anchor(const Properties& props, const Json& value) {
        if (props.anchor.empty()) return std::nullopt;
        // The anchor keeps a copy for its aliases: drawn before it is made, as each alias's is.
        const Extent e = extent_of(value);
        if (auto f = draw_bytes(e.bytes)) return f;
        anchors_[props.anchor] = Anchored{value, e};
        return std::nullopt;
    }
    Result alias(Node& node) {
        const Mark start = mark();
        ++pos_;  // '*'
        const std::size_t from = pos_;
        while (!at_end() && !is_blank(peek()) && peek() != '\n' && !is_flow_indicator(peek())) ++pos_;
        const std::string name(s_.substr(from, pos_ - from));
        if (name.empty()) return fail("an alias without a name");
        const auto it = anchors_.find(name);
        if (it == anchors_.end()) {
            reset(start);
            return fail("unknown alias \"" + name + "\"");
        }
        if (auto f = count(it->second.extent.nodes)) return f;
        if (auto f = draw_bytes(it->second.extent.bytes)) return f;
        node.value = it->second.value;
        node.first_line = node.last_line = line_;
        return std::nullopt;
    }

    // --- inline nodes: scalars, aliases, flow collections ----------------------------------
    // A node that is not a block collection or a block scalar. `parent` bounds the indentation
    // of continuation lines in block context.
    Result inline_node(long parent, bool flow, Node& node) {
        node.first_line = line_;
        const char c = peek();
        Result r;
        if (c == '*') {
            r = alias(node);
        } else if (c == '"' || c == '\'') {
            r = quoted(node.text, c == '"');
            node.is_scalar = true;
            if (!r) r = count(1);
            node.value = Json(node.text);
        } else if (c == '[' || c == '{') {
            r = flow_collection(node.value);
        } else {
            r = plain(parent, flow, node.text);
            node.is_scalar = true;
            if (!r) r = count(1);
            node.value = plain_scalar_to_json(node.text);
        }
        node.last_line = line_;
        return r;
    }

    // A character that may not start a plain scalar (unless "-", "?" or ":" is followed by a
    // character that is not blank).
    bool can_start_plain(bool flow) const {
        const char c = peek();
        switch (c) {
            case ',': case '[': case ']': case '{': case '}': case '#': case '&': case '*': case '!':
            case '|': case '>': case '\'': case '"': case '%': case '@': case '`':
                return false;
            case '-': case '?': case ':':
                return !space_at(1) && !(flow && is_flow_indicator(peek(1)));
            default: return !at_end() && c != '\n';
        }
    }
    // Where a plain scalar's text on the current line stops.
    bool plain_stops_here(bool flow) const {
        const char c = peek();
        if (at_end() || c == '\n') return true;
        if (c == ':' && (space_at(1) || (flow && is_flow_indicator(peek(1))))) return true;
        if (c == '#' && pos_ > 0 && is_blank(s_[pos_ - 1])) return true;
        return flow && is_flow_indicator(c);
    }

    Result plain(long parent, bool flow, std::string& out) {
        if (!can_start_plain(flow)) {
            if (at_end() || peek() == '\n') return fail("a value is missing");
            return fail(fmt::format("unexpected character '{}'", escape_for_log(s_.substr(pos_, 1))));
        }
        while (true) {
            // One line's text, without its trailing blanks.
            const std::size_t from = pos_;
            std::size_t end = pos_;
            while (!plain_stops_here(flow)) {
                if (!is_blank(peek())) end = pos_ + 1;
                ++pos_;
            }
            out.append(s_.substr(from, end - from));
            const bool line_ended = at_end() || peek() == '\n';
            pos_ = end;
            if (!line_ended) return std::nullopt;
            // Does the scalar go on after the line break(s)?
            const Mark here = mark();
            skip_blanks();
            if (at_end() || peek() != '\n') {
                reset(here);
                return std::nullopt;
            }
            std::size_t breaks = 0;
            while (!at_end() && peek() == '\n') {
                advance_line();
                ++breaks;
                skip_blanks();
            }
            const bool more = !at_end() && !at_document_marker() && (flow || static_cast<long>(column()) > parent) &&
                              peek() != '#' && !plain_stops_here(flow) && !(flow && is_flow_indicator(peek()));
            if (!more) {
                reset(here);
                return std::nullopt;
            }
            if (breaks == 1) out += ' ';
            else out.append(breaks - 1, '\n');
        }
    }

    // A single- or double-quoted scalar, folded as YAML folds quoted lines.
    Result quoted(std::string& out, bool dq) {
        const Mark start = mark();
        const char q = peek();
        ++pos_;
        std::size_t keep = 0;  // escaped characters are never trimmed as trailing blanks
        while (true) {
            if (at_end()) {
                reset(start);
                return fail("unterminated quoted scalar");
            }
            const char c = peek();
            if (c == q) {
                if (!dq && peek(1) == '\'') {
                    out += '\'';
                    pos_ += 2;
                    keep = out.size();
                    continue;
                }
                ++pos_;
                return std::nullopt;
            }
            if (c == '\n') {
                while (out.size() > keep && is_blank(out.back())) out.pop_back();
                std::size_t breaks = 0;
                while (!at_end() && peek() == '\n') {
                    advance_line();
                    ++breaks;
                    if (at_document_marker()) return fail("a document marker inside a quoted scalar");
                    skip_blanks();
                }
                if (breaks == 1) out += ' ';
                else out.append(breaks - 1, '\n');
                keep = out.size();
                continue;
            }
            if (dq && c == '\\') {
                if (auto f = escape(out)) return f;
                keep = out.size();
                continue;
            }
            out += c;
            ++pos_;
        }
    }

    Result escape(std::string& out) {
        ++pos_;  // '\'
        if (at_end()) return fail("unterminated quoted scalar");
        const char e = peek();
        ++pos_;
        switch (e) {
            case '0': out += '\0'; return std::nullopt;
            case 'a': out += '\a'; return std::nullopt;
            case 'b': out += '\b'; return std::nullopt;
            case 't': case '\t': out += '\t'; return std::nullopt;
            case 'n': out += '\n'; return std::nullopt;
            case 'v': out += '\v'; return std::nullopt;
            case 'f': out += '\f'; return std::nullopt;
            case 'r': out += '\r'; return std::nullopt;
            case 'e': out += '\x1b'; return std::nullopt;
            case ' ': out += ' '; return std::nullopt;
            case '"': out += '"'; return std::nullopt;
            case '/': out += '/'; return std::nullopt;
            case '\\': out += '\\'; return std::nullopt;
            case 'N': out += "\xC2\x85"; return std::nullopt;
            case '_': out += "\xC2\xA0"; return std::nullopt;
            case 'L': out += "\xE2\x80\xA8"; return std::nullopt;
            case 'P': out += "\xE2\x80\xA9"; return std::nullopt;
            case '\n': {
                // An escaped line break: the lines join without a space.
                --pos_;
                advance_line();
                skip_blanks();
                while (!at_end() && peek() == '\n') {
                    out += '\n';
                    advance_line();
                    skip_blanks();
                }
                return std::nullopt;
            }
            case 'x': return code_point(2, out);
            case 'u': return code_point(4, out);
            case 'U': return code_point(8, out);
            default: --pos_; return fail("unknown escape sequence");
        }
    }
    Result code_point(std::size_t digits, std::string& out) {
        std::uint32_t cp = 0;
        for (std::size_t i = 0; i < digits; ++i) {
            const char h = peek();
            if (!is_hex(h)) return fail("bad hexadecimal escape");
            cp = cp * 16 + static_cast<std::uint32_t>(is_dec(h) ? h - '0' : (h | 0x20) - 'a' + 10);
            ++pos_;
        }
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return fail("the escape is not a Unicode scalar value");
        append_utf8(out, cp);
        return std::nullopt;
    }

    // "|" keeps line breaks, ">" folds them; "-" strips the final break, "+" keeps trailing empty
    // lines; a digit gives the indentation relative to the parent's.
    Result block_scalar(long parent, std::string& out) {
        const bool literal = peek() == '|';
        ++pos_;
        char chomp = ' ';
        long indent = 0;
        for (int i = 0; i < 2; ++i) {
            const char c = peek();
            if ((c == '+' || c == '-') && chomp == ' ') {
                chomp = c;
                ++pos_;
            } else if (c >= '1' && c <= '9' && indent == 0) {
                indent = c - '0';
                ++pos_;
            }
        }
        if (!at_line_end_after_blanks()) return fail("unexpected text after a block scalar indicator");
        while (!at_end() && peek() != '\n') ++pos_;  // the comment
        long content_indent = indent ? std::max(parent, 0L) + indent : -1;
        if (indent && parent < 0) content_indent = indent;
        std::size_t pending_breaks = 0;  // empty lines not yet written
        bool any = false, last_more_indented = false;
        while (!at_end()) {
            const Mark line_begin = mark();
            advance_line();  // past the previous line's break
            if (at_end()) break;
            const std::size_t spaces = indent_spaces_at(pos_);
            const std::size_t line_end = std::min(s_.find('\n', pos_), s_.size());
            const bool empty = pos_ + spaces == line_end;
            if (content_indent < 0 && !empty) {
                content_indent = static_cast<long>(spaces);
                if (content_indent <= parent) content_indent = parent + 1;  // ends below
            }
            if (at_document_marker() ||
                (!empty && static_cast<long>(spaces) < (content_indent < 0 ? parent + 1 : content_indent))) {
                reset(line_begin);
                break;
            }
            if (empty && (content_indent < 0 || static_cast<long>(spaces) <= content_indent)) {
                ++pending_breaks;
                pos_ = line_end;
                continue;
            }
            const std::string_view text = s_.substr(pos_ + content_indent, line_end - pos_ - content_indent);
            const bool more_indented = !text.empty() && is_blank(text.front());
            if (!any) {
                out.append(pending_breaks, '\n');
            } else if (literal || more_indented || last_more_indented) {
                out.append(pending_breaks + 1, '\n');
            } else {
                if (pending_breaks == 0) out += ' ';
                else out.append(pending_breaks, '\n');
            }
            out.append(text);
            any = true;
            last_more_indented = more_indented;
            pending_breaks = 0;
            pos_ = line_end;
        }
        if (chomp == '-') return std::nullopt;
        if (any) out += '\n';
        if (chomp == '+') out.append(pending_breaks, '\n');
        return std::nullopt;
    }

    // --- flow collections ------------------------------------------------------------------
    Result flow_collection(Json& out) {
        if (auto f = enter()) return f;
        const bool is_map = peek() == '{';
        const char close = is_map ? '}' : ']';
        const Mark start = mark();
        ++pos_;
        out = is_map ? Json::object() : Json::array();
        if (auto f = count(1)) return f;
        std::optional<MappingBuilder> members;
        if (is_map) members.emplace(out);
        while (true) {
            if (auto f = flow_space()) return f;
            if (at_end()) {
                reset(start);
                return fail(is_map ? "unterminated flow mapping" : "unterminated flow sequence");
            }
            if (peek() == close) {
                ++pos_;
                break;
            }
            if (peek() == '?' && space_at(1)) return fail("explicit mapping keys (\"? \") are not supported");
            // An entry: a node, or a key and ":" and a value (a single-pair mapping inside a sequence).
            Node key;
            if (peek() == ':' && (space_at(1) || is_flow_indicator(peek(1)))) {
                key.is_scalar = true;
                key.text = "null";
            } else {
                Properties props;
                if (auto f = properties(props, false)) return f;
                if (auto f = flow_space()) return f;
                if (peek() == ',' || peek() == close || (peek() == ':' && (space_at(1) || is_flow_indicator(peek(1))))) {
                    key.value = Json(nullptr);
                    key.is_scalar = true;
                    key.text = "null";  // an empty key, as js-yaml names it
                    if (auto f = count(1)) return f;
                } else if (auto f = inline_node(-1, true, key)) {
                    return f;
                }
                if (auto f = anchor(props, key.value)) return f;
            }
            const Mark after_key = mark();
            if (auto f = flow_space()) return f;
            // A plain scalar takes a ":" that a blank or indicator does not follow, so any ":" here
            // is the value indicator (after a quoted key or a collection it may follow directly).
            if (peek() == ':') {
                ++pos_;
                if (auto f = flow_space()) return f;
                Json value;
                if (peek() == ',' || peek() == close) {
                    value = Json(nullptr);
                    if (auto f = count(1)) return f;
                } else {
                    Properties props;
                    if (auto f = properties(props, false)) return f;
                    if (auto f = flow_space()) return f;
                    if (peek() == ',' || peek() == close) {
                        value = Json(nullptr);
                        if (auto f = count(1)) return f;
                    } else {
                        Node v;
                        if (auto f = inline_node(-1, true, v)) return f;
                        value = std::move(v.value);
                    }
                    if (auto f = anchor(props, value)) return f;
                }
                std::string name;
                if (auto f = key_text(key, name)) return f;
                if (is_map) {
                    members->insert(std::move(name), std::move(value));
                } else {
                    if (auto f = count(1)) return f;
                    Json pair = Json::object();
                    pair[name] = std::move(value);
                    out.push_back(std::move(pair));
                }
            } else {
                reset(after_key);
                if (is_map) {
                    std::string name;
                    if (auto f = key_text(key, name)) return f;
                    if (auto f = count(1)) return f;
                    members->insert(std::move(name), Json(nullptr));
                } else {
                    out.push_back(std::move(key.value));
                }
            }
            if (auto f = flow_space()) return f;
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == close) {
                ++pos_;
                break;
            }
            if (at_end()) {
                reset(start);
                return fail(is_map ? "unterminated flow mapping" : "unterminated flow sequence");
            }
            return fail(is_map ? "expected ',' or '}' in a flow mapping" : "expected ',' or ']' in a flow sequence");
        }
        leave();
        return std::nullopt;
    }
    Result flow_space() {
        if (auto f = skip_space(false)) return f;
        if (at_document_marker()) return fail("a document marker inside a flow collection");
        return std::nullopt;
    }

    struct Anchored {
        Json value;
        Extent extent;
    };

    std::string_view s_;
    const Limits& limits_;
    // The text's own byte budget, for all its documents (they are returned together).
    std::size_t max_bytes_ = limits_.max_alias_bytes ? limits_.max_alias_bytes : text_budget(s_.size());
    std::size_t bytes_ = 0;
    std::size_t pos_ = 0, line_ = 0, line_start_ = 0;
    std::size_t nodes_ = 0, depth_ = 0;
    Mark entry_end_{};
    std::unordered_map<std::string, Anchored> anchors_;
};

// Line breaks as "\n" (CRLF and a lone CR are breaks too), so the reader sees one kind.
std::string normalise_breaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The first character YAML does not allow in a stream (C0 controls but TAB and breaks, DEL, C1
// controls but NEL, U+FFFE, U+FFFF), as a byte offset.
std::optional<std::size_t> non_printable(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) return i;
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto d = static_cast<unsigned char>(text[i + 1]);
            if (d >= 0x80 && d <= 0x9F && d != 0x85) return i;
        }
        if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(text[i + 2]) == 0xBE || static_cast<unsigned char>(text[i + 2]) == 0xBF))
            return i;
    }
    return std::nullopt;
}

}  // namespace

Json plain_scalar_to_json(std::string_view s) {
    if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return Json(nullptr);
    if (s == "true" || s == "True" || s == "TRUE") return Json(true);
    if (s == "false" || s == "False" || s == "FALSE") return Json(false);
    if (auto v = integer(s)) return *v;
    if (auto v = radix_integer(s, "0o", 8, is_oct)) return *v;
    if (auto v = radix_integer(s, "0x", 16, is_hex)) return *v;
    if (is_core_float(s)) {
        if (auto d = parse_f64(s)) return Json(*d);
    }
    std::string_view t = s;
    const bool negative = !t.empty() && t.front() == '-';
    if (!t.empty() && (t.front() == '-' || t.front() == '+')) t.remove_prefix(1);
    if (t == ".inf" || t == ".Inf" || t == ".INF")
        return Json(negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
    if (s == ".nan" || s == ".NaN" || s == ".NAN") return Json(std::numeric_limits<double>::quiet_NaN());
    return Json(std::string(s));
}

std::expected<std::vector<Json>, std::string> documents_to_json(std::string_view text, const Limits& limits) {
    try {
        const std::string utf8 = normalise_breaks(from_utf8_lossy(text));
        if (const auto at = non_printable(utf8)) {
            const std::string_view head = std::string_view(utf8).substr(0, *at);
            const std::size_t line = static_cast<std::size_t>(std::count(head.begin(), head.end(), '\n')) + 1;
            const std::size_t line_start = head.rfind('\n') == std::string_view::npos ? 0 : head.rfind('\n') + 1;
            return std::unexpected(fmt::format("line {}, column {}: a character YAML does not allow", line, *at - line_start + 1));
        }
        return Parser(utf8, limits).run();
    } catch (const std::exception& e) {
        return std::unexpected(std::string("YAML reader failed: ") + e.what());
    }
}

}  // namespace korvel::yaml
