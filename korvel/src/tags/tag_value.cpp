#include "korvel/tags/tag_value.hpp"

#include "korvel/tags/format.hpp"
#include "korvel/util/hex.hpp"

#include <vantorix/platform/log.hpp>

#include <algorithm>
#include <array>

namespace korvel {
namespace {

#define KORVEL_TYPE_NAME(name, type) #name,
constexpr std::array<std::string_view, 73> kTypeNames = {KORVEL_TAG_VALUE_TYPES(KORVEL_TYPE_NAME) "Unknown"};
#undef KORVEL_TYPE_NAME

template <typename T>
constexpr bool is_lazy = false;
template <typename T>
constexpr bool is_lazy<LazyValue<T>> = true;

}  // namespace

namespace detail {
void log_parse_failure(const IoError& error, std::span<const std::uint8_t> raw) {
    if (!vantorix::log::enabled(vantorix::log::Level::Error, "korvel::tags_impl")) return;
    // A record can be megabytes: the dump shows its head and says how much was left out.
    std::string message = fmt::format("Parsing error {}: {}", error.debug_text(),
                                      hex_dump(raw.first(std::min(raw.size(), kParseFailureDumpBytes))));
    if (raw.size() > kParseFailureDumpBytes)
        message += fmt::format("\n({} more bytes not shown)", raw.size() - kParseFailureDumpBytes);
    vantorix::log::write(vantorix::log::Level::Error, "korvel::tags_impl", message);
}
}  // namespace detail

std::string_view tag_value_type_name(std::size_t index) {
    return index < kTypeNames.size() ? kTypeNames[index] : std::string_view{};
}

std::span<const std::uint8_t> TagValue::raw_bytes() const {
    return std::visit(
        [](const auto& v) -> std::span<const std::uint8_t> {
            if constexpr (is_lazy<std::decay_t<decltype(v)>>) return v.raw();
            else return v.raw;
        },
        v_);
}

bool TagValue::is_decoded() const {
    return std::visit(
        [](const auto& v) {
            if constexpr (is_lazy<std::decay_t<decltype(v)>>) return v.is_decoded();
            else return true;
        },
        v_);
}

bool TagValue::parse_failed() const {
    return std::visit(
        [](const auto& v) {
            if constexpr (is_lazy<std::decay_t<decltype(v)>>) return v.parse_failed();
            else return false;
        },
        v_);
}

std::string TagValue::formatted_value() const {
    return std::visit(
        [](const auto& v) -> std::string {
            if constexpr (is_lazy<std::decay_t<decltype(v)>>) return v.formatted();
            else return std::to_string(v.raw.size()) + " bytes: " + to_hex(v.raw);
        },
        v_);
}

std::string TagValue::debug_text() const {
    std::string out = "TagValue(\n\tType: ";
    out += type_name();
    out += "\n\tValue: ";
    std::visit(
        [&](const auto& v) {
            if constexpr (is_lazy<std::decay_t<decltype(v)>>) {
                append_debug(out, v.get());
                out += "\n\tFormatted value: ";
                out += v.formatted();
            } else {
                out += std::to_string(v.raw.size()) + " bytes: " + to_hex(v.raw);
            }
        },
        v_);
    out += "\n)";
    return out;
}

}  // namespace korvel
