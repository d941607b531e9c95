#include "korvel/tags/format.hpp"

#include "korvel/util/float_text.hpp"
#include "korvel/util/json.hpp"

namespace korvel {

void append_json_debug(std::string& out, const Json& root) {
    // Iterative over an explicit stack: a deeply nested file-derived document cannot exhaust the
    // call stack.
    struct Frame {
        const Json* node;
        Json::const_iterator it;
        bool first;
    };
    std::vector<Frame> stack;
    auto open = [&](const Json& v) {
        switch (v.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
        case Json::value_t::binary: out += "Null"; return;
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
        case Json::value_t::array:
            out += "Array [";
            stack.push_back({&v, v.cbegin(), true});
            return;
        case Json::value_t::object:
            out += "Object {";
            stack.push_back({&v, v.cbegin(), true});
            return;
        }
    };
    open(root);
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.it == f.node->cend()) {
            out += f.node->is_object() ? '}' : ']';
            stack.pop_back();
            continue;
        }
        if (!f.first) out += ", ";
        f.first = false;
        auto it = f.it++;
        if (f.node->is_object()) {
            append_debug_quoted(out, it.key());
            out += ": ";
        }
        open(*it);
    }
}

std::string format_f32_3(const float& v) { return format_fixed(static_cast<double>(v), 3); }
std::string format_string(const std::string& v) { return v; }
std::string format_json(const Json& v) { return write_json_compact(v); }

}  // namespace korvel
