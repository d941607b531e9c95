/*
 * Builds JSON objects with unique keys and writes JSON values as text. The builder looks keys up
 * by scanning while an object is small and through a hash of positions once it has grown. The
 * writer walks a value with its own stack and takes punctuation, key and scalar formatting from a
 * JsonLayout, so one walk serves different styles. Compact output is that walk with a layout that
 * has no blanks.
 */
#include "korvel/util/json.hpp"

#include "korvel/util/float_text.hpp"
#include "korvel/util/text.hpp"

#include <vantorix/platform/utf8.hpp>

#include <fmt/format.h>

namespace korvel {

// Returns the position of the key in the member sequence, or npos. The index is filled on the
// first lookup after the object outgrows kLinear and is used from then on.
std::size_t JsonObjectBuilder::position(std::string_view key) {
    Members& vec = members();
    if (vec.size() <= kLinear && index_.empty()) {
        for (std::size_t k = 0; k < vec.size(); ++k)
            if (vec[k].first == key) return k;
        return npos;
    }
    if (index_.empty())
        for (std::size_t k = 0; k < vec.size(); ++k) index_.try_emplace(vec[k].first, k);
    const auto it = index_.find(std::string(key));
    return it == index_.end() ? npos : it->second;
}

// A key already present keeps its place and gets the new value; the return value is true just when
// a member was added.
bool JsonObjectBuilder::insert(std::string key, Json value) {
    Members& vec = members();
    if (const std::size_t at = position(key); at != npos) {
        vec[at].second = std::move(value);
        return false;
    }
    // Must run before the key is moved away below, and vec.size() is the position the new member
    // is about to take. An empty index is left for position() to fill.
    if (!index_.empty()) index_.emplace(key, vec.size());
    vec.emplace_back(std::move(key), std::move(value));
    return true;
}

// The pointer leads into the member sequence itself, so do not keep it across an insert, which may
// append there.
Json* JsonObjectBuilder::find(std::string_view key) {
    const std::size_t at = position(key);
    return at == npos ? nullptr : &members()[at].second;
}

namespace {

void append_json_string(std::string& out, const std::string& raw) {
    // An empty `fixed` means that `raw` can be written as it is, which spares valid text a copy.
    const std::string fixed = vantorix::platform::is_valid_utf8(raw) ? std::string{} : from_utf8_lossy(raw);
    const std::string& s = fixed.empty() ? raw : fixed;
    out += '"';
    for (char ch : s) {
        // Without the cast, bytes from 0x80 up could be negative and be mistaken for control
        // characters below.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) fmt::format_to(std::back_inserter(out), "\\u{:04x}", c);
            else out += ch;
        }
    }
    out += '"';
}

void append_scalar(std::string& out, const Json& v) {
    switch (v.type()) {
    case Json::value_t::string: append_json_string(out, v.get_ref<const std::string&>()); return;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: fmt::format_to(std::back_inserter(out), "{}", v.get<std::int64_t>()); return;
    // Read as unsigned so that values above INT64_MAX keep their magnitude.
    case Json::value_t::number_unsigned: fmt::format_to(std::back_inserter(out), "{}", v.get<std::uint64_t>()); return;
    case Json::value_t::number_float: append_f64_json(out, v.get<double>()); return;
    default: out += "null"; return;
    }
}

constexpr JsonLayout compact_layout{"{", "}", "[", "]", ",", ":", append_json_string, append_scalar};

}  // namespace

// Walks without recursion, so nesting depth costs heap rather than call stack. For {"a":[1,2]} the
// object frame writes the key and opens the array, the array frame writes 1, separator and 2 and
// closes, and then the object frame resumes and closes. Frames point into `root`, which must not
// change meanwhile.
void append_json_with(std::string& out, const Json& root, const JsonLayout& layout) {
    struct Frame {
        const Json* node;
        Json::const_iterator it;
        bool first;
    };
    std::vector<Frame> stack;
    auto open = [&](const Json& v) {
        if (v.is_object() || v.is_array()) {
            out += v.is_object() ? layout.object_open : layout.array_open;
            stack.push_back({&v, v.cbegin(), true});
        } else {
            layout.scalar(out, v);
        }
    };
    open(root);
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.it == f.node->cend()) {
            out += f.node->is_object() ? layout.object_close : layout.array_close;
            stack.pop_back();
            continue;
        }
        if (!f.first) out += layout.separator;
        f.first = false;
        // Advances the frame before the child is opened, so the parent resumes at its next member.
        auto it = f.it++;
        if (f.node->is_object()) {
            layout.key(out, it.key());
            out += layout.key_separator;
        }
        open(*it);  // may push; `f` is not used after this
    }
}

void append_json_compact(std::string& out, const Json& value) { append_json_with(out, value, compact_layout); }

// Describes a value for an error message. Floats use the debug form, so 1.0 reads as floating
// point `1.0` and cannot be confused with an integer.
std::string json_unexpected_text(const Json& value) {
    switch (value.type()) {
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", format_f64_debug(value.get<double>()));
    case Json::value_t::string: return "string " + debug_quoted(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary:
    case Json::value_t::discarded:
    case Json::value_t::null: return "null";
    }
    return "null";
}

std::string write_json_compact(const Json& value) {
    std::string out;
    append_json_compact(out, value);
    return out;
}

}  // namespace korvel
