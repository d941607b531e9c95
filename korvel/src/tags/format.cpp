#include "korvel/tags/format.hpp"

#include "korvel/util/float_text.hpp"
#include "korvel/util/json.hpp"

namespace korvel {

namespace {

void append_debug_key(std::string& out, const std::string& name) { append_debug_quoted(out, name); }

void append_debug_scalar(std::string& out, const Json& v) {
    switch (v.type()) {
    case Json::value_t::boolean: out += v.get<bool>() ? "Bool(true)" : "Bool(false)"; return;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        out += "Number(";
        append_json_compact(out, v);
        out += ')';
        return;
    case Json::value_t::string:
        out += "String(";
        append_debug_quoted(out, v.get_ref<const std::string&>());
        out += ')';
        return;
    default: out += "Null"; return;
    }
}

constexpr JsonLayout debug_layout{"Object {", "}", "Array [", "]", ", ", ": ", append_debug_key, append_debug_scalar};

}  // namespace

void append_json_debug(std::string& out, const Json& root) { append_json_with(out, root, debug_layout); }

std::string format_f32_3(const float& v) { return format_fixed(static_cast<double>(v), 3); }
std::string format_string(const std::string& v) { return v; }
std::string format_json(const Json& v) { return write_json_compact(v); }

}  // namespace korvel
