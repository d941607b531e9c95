#include "korvel/util/yaml.hpp"

#include "korvel/util/float_text.hpp"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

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

class Converter {
public:
    explicit Converter(const Limits& limits) : limits_(limits) {}

    std::expected<Json, std::string> convert(const YAML::Node& node, std::size_t depth) {
        if (++nodes_ > limits_.max_nodes) return std::unexpected("YAML document too large (alias expansion)");
        switch (node.Type()) {
            case YAML::NodeType::Undefined:
            case YAML::NodeType::Null: return Json(nullptr);
            case YAML::NodeType::Scalar:
                // The non-specific tag "!" marks a quoted scalar: always text.
                if (node.Tag() == "!") return Json(node.Scalar());
                return plain_scalar_to_json(node.Scalar());
            case YAML::NodeType::Sequence: {
                if (depth >= limits_.max_depth) return std::unexpected("YAML nested too deeply");
                Json out = Json::array();
                for (const auto& child : node) {
                    auto v = convert(child, depth + 1);
                    if (!v) return v;
                    out.push_back(std::move(*v));
                }
                return out;
            }
            case YAML::NodeType::Map: {
                if (depth >= limits_.max_depth) return std::unexpected("YAML nested too deeply");
                Json out = Json::object();
                for (const auto& kv : node) {
                    if (!kv.first.IsScalar() && !kv.first.IsNull()) return std::unexpected("YAML mapping key is not a scalar");
                    auto v = convert(kv.second, depth + 1);
                    if (!v) return v;
                    out[kv.first.IsNull() ? std::string("null") : kv.first.Scalar()] = std::move(*v);
                }
                return out;
            }
        }
        return Json(nullptr);
    }

private:
    const Limits& limits_;
    std::size_t nodes_ = 0;
};

// yaml-cpp loops forever when a document's first token, after its tag or anchor, is an indicator
// that cannot start a node there (",", "?", ":" or "-" on the property's line, or a "," alone);
// a directive line, even inside a document, starts the next one for it.
// Such a document is refused before the parser sees it.
bool starts_with_stuck_indicator(std::string_view text) {
    std::size_t pos = 0;
    bool at_document_start = true;
    while (pos < text.size()) {
        const std::size_t end = std::min(text.find('\n', pos), text.size());
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.substr(0, 3) == "---" || line.substr(0, 3) == "...") {
            at_document_start = true;
            line.remove_prefix(3);
        } else if (!line.empty() && line.front() == '%') {
            // yaml-cpp takes a directive line anywhere as the start of the next document.
            at_document_start = true;
            continue;
        }
        if (!at_document_start) continue;
        std::size_t i = line.find_first_not_of(" \t\r");
        if (i == std::string_view::npos || line[i] == '#' || line[i] == '%') continue;
        bool property = false;
        while (i < line.size() && (line[i] == '!' || line[i] == '&')) {
            property = true;
            i = line.find_first_of(" \t\r,", i);  // a property ends at a blank or a comma
            if (i == std::string_view::npos) break;
            i = line.find_first_not_of(" \t\r", i);
        }
        at_document_start = false;
        if (i == std::string_view::npos || i >= line.size()) {
            if (property) at_document_start = true;  // the node follows on a later line
            continue;
        }
        const char c = line[i];
        if (c == ',' || (property && (c == '?' || c == ':' || c == '-'))) return true;
    }
    return false;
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
    std::vector<YAML::Node> docs;
    // A YAML stream holds printable characters only; yaml-cpp's scanner can loop on the others.
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F)
            return std::unexpected("the text holds a character YAML does not allow");
    }
    if (starts_with_stuck_indicator(text)) return std::unexpected("a document starts with a misplaced indicator");
    try {
        docs = YAML::LoadAll(std::string(text));
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    std::vector<Json> out;
    out.reserve(docs.size());
    for (const YAML::Node& d : docs) {
        Converter c(limits);
        std::expected<Json, std::string> v;
        try {
            v = c.convert(d, 0);
        } catch (const std::exception& e) {
            return std::unexpected(std::string(e.what()));
        }
        if (!v) return std::unexpected(v.error());
        out.push_back(std::move(*v));
    }
    return out;
}

}  // namespace korvel::yaml
