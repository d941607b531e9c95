#pragma once
// `TagValue`: the typed, lazily decoded value of one tag, one of 73 value types (positions and
// names in elements.hpp; position 72, Unknown, holds only the raw bytes of an undecoded item).
//
//   TagValue::decoded(format_string, std::string("XYZ"))
//   TagValue::raw<float>(format_debug<float>, parse_f32_be, bytes)
//   TagValue::unknown(bytes)
//   value.get_as<double>()   -> const double* (decodes on first access), nullptr for another type

#include "korvel/tags/elements.hpp"
#include "korvel/tags/format.hpp"
#include "korvel/tags/lazy_value.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace korvel {

struct UnknownValue {
    std::vector<std::uint8_t> raw;
};

#define KORVEL_LAZY_ALTERNATIVE(name, type) LazyValue<type>,
using TagValueVariant = std::variant<KORVEL_TAG_VALUE_TYPES(KORVEL_LAZY_ALTERNATIVE) UnknownValue>;
#undef KORVEL_LAZY_ALTERNATIVE

inline constexpr std::size_t tag_value_type_count = std::variant_size_v<TagValueVariant>;
static_assert(tag_value_type_count == 73);

namespace detail {
template <typename T, typename V>
struct AlternativeIndex;
template <typename T, typename... A>
struct AlternativeIndex<T, std::variant<A...>> {
    static constexpr std::size_t value = [] {
        constexpr bool hits[] = {std::is_same_v<LazyValue<T>, A>...};
        std::size_t n = 0;
        for (bool h : hits) {
            if (h) return n;
            ++n;
        }
        return n;
    }();
};
}  // namespace detail

// The position of a decoded value type (`tag_value_index<float>` is 8).
template <typename T>
inline constexpr std::size_t tag_value_index = detail::AlternativeIndex<T, TagValueVariant>::value;

// The type name of a position ("u8" ... "Unknown"); "" beyond the table.
std::string_view tag_value_type_name(std::size_t index);

class TagValue {
public:
    TagValue() : v_(UnknownValue{}) {}
    template <typename T>
    TagValue(LazyValue<T> lazy) : v_(std::move(lazy)) {}  // NOLINT: implicit on purpose
    TagValue(UnknownValue u) : v_(std::move(u)) {}        // NOLINT

    template <typename T>
    static TagValue decoded(typename LazyValue<T>::FormatFn format_fn, T value) {
        static_assert(tag_value_index<T> < 72, "not a tag value type");
        return TagValue(LazyValue<T>::decoded(std::move(format_fn), std::move(value)));
    }
    template <typename T>
    static TagValue raw(typename LazyValue<T>::FormatFn format_fn, typename LazyValue<T>::ParseFn parse_fn,
                        std::vector<std::uint8_t> bytes) {
        static_assert(tag_value_index<T> < 72, "not a tag value type");
        return TagValue(LazyValue<T>::from_raw(std::move(format_fn), std::move(parse_fn), std::move(bytes)));
    }
    static TagValue unknown(std::vector<std::uint8_t> bytes) { return TagValue(UnknownValue{std::move(bytes)}); }

    std::size_t type_index() const { return v_.index(); }
    std::string_view type_name() const { return tag_value_type_name(v_.index()); }
    bool is_unknown() const { return std::holds_alternative<UnknownValue>(v_); }

    template <typename T>
    bool holds() const { return std::holds_alternative<LazyValue<T>>(v_); }

    // The decoded value when the value is of type T (decoding it on first access), else nullptr.
    template <typename T>
    const T* get_as() const {
        auto* lazy = std::get_if<LazyValue<T>>(&v_);
        return lazy ? &lazy->get() : nullptr;
    }
    template <typename T>
    T* get_as() {
        auto* lazy = std::get_if<LazyValue<T>>(&v_);
        return lazy ? &lazy->get() : nullptr;
    }
    // The holder itself, without decoding.
    template <typename T>
    const LazyValue<T>* lazy_as() const { return std::get_if<LazyValue<T>>(&v_); }
    template <typename T>
    LazyValue<T>* lazy_as() { return std::get_if<LazyValue<T>>(&v_); }

    // The bytes as read from the file (`raw` of the holder, or the bytes of an Unknown value).
    std::span<const std::uint8_t> raw_bytes() const;
    // Unknown values count as decoded (they have nothing to decode).
    bool is_decoded() const;
    bool parse_failed() const;

    // Unknown: "<n> bytes: " + to_hex(raw); any other type: its format function on the decoded value.
    std::string formatted_value() const;
    // "TagValue(\n\tType: <name>\n\tValue: <debug>\n\tFormatted value: <formatted>\n)"; Unknown:
    // "TagValue(\n\tType: Unknown\n\tValue: <formatted>\n)". Decodes the value.
    std::string debug_text() const;

    const TagValueVariant& variant() const { return v_; }
    TagValueVariant& variant() { return v_; }

private:
    TagValueVariant v_;
};

}  // namespace korvel
