// The compact JSON writer, the float layouts and the JSON merge.

#include <vantorix/core/json/json.hpp>

#include <korvel/util/float_text.hpp>
#include <korvel/util/json.hpp>
#include <korvel/util/text.hpp>

#include <cmath>
#include <memory>
#include <optional>
#include <unordered_map>

namespace vantorix::core::json {

// The layouts and the compact writer are the telemetry library's, shared by the whole program.

std::string format_double(double v) { return korvel::format_f64_json(v); }

std::string format_double_plain(double v) {
    std::string s = korvel::format_f64_display(v);
    if (std::isfinite(v) && s.find('.') == std::string::npos) s += ".0";
    return s;
}

void write(std::string& out, const Value& v) { korvel::append_json_compact(out, v); }

std::string to_string(const Value& v) { return korvel::write_json_compact(v); }

namespace {
void append_pretty(std::string& out, const Value& v, std::size_t depth) {
    const bool object = v.is_object();
    if ((!object && !v.is_array()) || v.empty()) {
        korvel::append_json_compact(out, v);
        return;
    }
    out += object ? '{' : '[';
    bool first = true;
    for (auto it = v.cbegin(); it != v.cend(); ++it) {
        out += first ? "\n" : ",\n";
        first = false;
        out.append(2 * (depth + 1), ' ');
        if (object) {
            korvel::append_json_compact(out, Value(it.key()));
            out += ": ";
        }
        append_pretty(out, *it, depth + 1);
    }
    out += '\n';
    out.append(2 * depth, ' ');
    out += object ? '}' : ']';
}
}  // namespace

// Documents reach the writer from the bounded reader or are built by the engine, so the recursion
// stays within kMaxDepth levels.
std::string to_pretty_string(const Value& v) {
    std::string out;
    append_pretty(out, v, 0);
    return out;
}

std::string describe_string(std::string_view text) { return "string " + korvel::debug_quoted(text); }

std::string describe_unexpected(const Value& v) { return korvel::json_unexpected_text(v); }

// What the merger keeps of one object of the target: its member index and, by member place, the
// same for the member objects that merges reached. A target value that a merge replaces loses its
// node, as its object (if any) is a new one.
struct JsonMerger::Node {
    std::optional<ObjectBuilder> members;
    std::unordered_map<std::size_t, std::unique_ptr<Node>> children;

    void forget() {
        members.reset();
        children.clear();
    }
};

namespace {

void merge_at(Value& target, const Value& source, std::size_t depth, JsonMerger::Node& node) {
    // Documents come from the bounded reader; the guard keeps a hand-built one from recursing
    // without end.
    if (depth >= kMaxDepth) {
        node.forget();
        target = source;
        return;
    }
    if (target.is_array() && source.is_array()) {
        auto& arr = target.get_ref<Value::array_t&>();
        const auto& from = source.get_ref<const Value::array_t&>();
        arr.insert(arr.end(), from.begin(), from.end());
    } else if (target.is_array() && source.is_object()) {
        target.push_back(source);
    } else if (target.is_object() && source.is_object()) {
        if (!node.members) node.members.emplace(target);
        ObjectBuilder& members = *node.members;
        for (const auto& [k, sv] : source.get_ref<const Value::object_t&>()) {
            const std::size_t at = members.position(k);
            if (at == ObjectBuilder::npos) {
                members.insert(k, sv);
                continue;
            }
            auto& child = node.children[at];
            if (!child) child = std::make_unique<JsonMerger::Node>();
            merge_at(members.at(at), sv, depth + 1, *child);
        }
    } else {
        node.forget();
        target = source;
    }
}

}  // namespace

JsonMerger::JsonMerger(Value& target) : target_(target), root_(std::make_unique<Node>()) {}
JsonMerger::~JsonMerger() = default;

void JsonMerger::merge(const Value& source) { merge_at(target_, source, 0, *root_); }

void merge_json(Value& target, const Value& source) { JsonMerger(target).merge(source); }

namespace {

void release_at(Value& v, std::size_t depth) noexcept {
    if (depth >= kMaxDepth) return;
    if (v.is_array()) {
        auto& elements = *v.get_ptr<Value::array_t*>();
        for (Value& e : elements) release_at(e, depth + 1);
        elements.clear();  // each element is a scalar or empty now: nothing is allocated to destroy it
    } else if (v.is_object()) {
        auto& members = *v.get_ptr<Value::object_t*>();
        for (auto& member : members) release_at(member.second, depth + 1);
        members.clear();
    }
}

}  // namespace

void release(Value& value) noexcept { release_at(value, 0); }

}  // namespace vantorix::core::json
