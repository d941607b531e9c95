#pragma once
// The standard format functions of tag values, and the debug text of every value type:
//   integers in decimal; f32/f64 in the debug float form (1.0, 1e16, 1.5e-7); bool as true/false;
//   texts quoted with escapes; u32x2, Uuid, f64x3 as (a, b, c); records as
//   "Vector3 { x: 1, y: -2, z: 3 }"; sequences as [a, b] ([] when empty); JSON values as
//   Null, Bool(true), Number(1.5), String("a"), Array [...], Object {"k": ...}.

#include "korvel/tags/elements.hpp"
#include "korvel/util/float_text.hpp"
#include "korvel/util/json.hpp"
#include "korvel/util/text.hpp"

#include <array>
#include <concepts>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

namespace korvel {

void append_json_debug(std::string& out, const Json& value);

inline void append_debug(std::string& out, bool v) { out += v ? "true" : "false"; }
template <std::integral T>
    requires(!std::same_as<T, bool>)
void append_debug(std::string& out, T v) {
    if constexpr (sizeof(T) == 1) {
        fmt::format_to(std::back_inserter(out), "{}", static_cast<int>(v));
    } else {
        fmt::format_to(std::back_inserter(out), "{}", v);
    }
}
inline void append_debug(std::string& out, float v) { append_f32_debug(out, v); }
inline void append_debug(std::string& out, double v) { append_f64_debug(out, v); }
inline void append_debug(std::string& out, const std::string& v) { append_debug_quoted(out, v); }
inline void append_debug(std::string& out, const Json& v) { append_json_debug(out, v); }

template <typename T>
void append_debug(std::string& out, const std::vector<T>& v);

// Fixed-size tuples (u32x2, Uuid, f64x3) in parentheses.
template <typename T, std::size_t N>
void append_debug(std::string& out, const std::array<T, N>& v) {
    out += '(';
    for (std::size_t i = 0; i < N; ++i) {
        if (i) out += ", ";
        append_debug(out, v[i]);
    }
    out += ')';
}

namespace detail {
template <typename T>
void append_field(std::string& out, const char* name, const T& v, bool first = false) {
    if (!first) out += ", ";
    out += name;
    out += ": ";
    append_debug(out, v);
}
template <typename T, std::size_t N>
void append_array_as_list(std::string& out, const std::array<T, N>& v) {
    out += '[';
    for (std::size_t i = 0; i < N; ++i) {
        if (i) out += ", ";
        append_debug(out, v[i]);
    }
    out += ']';
}
}  // namespace detail

template <typename T>
void append_debug(std::string& out, const Vector3<T>& v) {
    out += "Vector3 { ";
    detail::append_field(out, "x", v.x, true);
    detail::append_field(out, "y", v.y);
    detail::append_field(out, "z", v.z);
    out += " }";
}
template <typename T, typename TT>
void append_debug(std::string& out, const TimeVector3<T, TT>& v) {
    out += "TimeVector3 { ";
    detail::append_field(out, "t", v.t, true);
    detail::append_field(out, "x", v.x);
    detail::append_field(out, "y", v.y);
    detail::append_field(out, "z", v.z);
    out += " }";
}
template <typename T>
void append_debug(std::string& out, const Quaternion<T>& v) {
    out += "Quaternion { ";
    detail::append_field(out, "w", v.w, true);
    detail::append_field(out, "x", v.x);
    detail::append_field(out, "y", v.y);
    detail::append_field(out, "z", v.z);
    out += " }";
}
template <typename T>
void append_debug(std::string& out, const TimeQuaternion<T>& v) {
    out += "TimeQuaternion { ";
    detail::append_field(out, "t", v.t, true);
    detail::append_field(out, "v", v.v);
    out += " }";
}
template <typename T>
void append_debug(std::string& out, const TimeScalar<T>& v) {
    out += "TimeScalar { ";
    detail::append_field(out, "t", v.t, true);
    detail::append_field(out, "v", v.v);
    out += " }";
}
template <std::size_t N>
void append_debug(std::string& out, const TimeArray<N>& v) {
    out += "TimeArray";
    out += std::to_string(N);
    out += " { ";
    detail::append_field(out, "t", v.t, true);
    out += ", v: ";
    detail::append_array_as_list(out, v.v);
    out += " }";
}
inline void append_debug(std::string& out, const GpsData& v) {
    out += "GpsData { ";
    detail::append_field(out, "is_acquired", v.is_acquired, true);
    detail::append_field(out, "unix_timestamp", v.unix_timestamp);
    detail::append_field(out, "lat", v.lat);
    detail::append_field(out, "lon", v.lon);
    detail::append_field(out, "speed", v.speed);
    detail::append_field(out, "track", v.track);
    detail::append_field(out, "altitude", v.altitude);
    out += " }";
}
template <typename T>
void append_debug(std::string& out, const std::vector<T>& v) {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
        if (!first) out += ", ";
        first = false;
        append_debug(out, e);
    }
    out += ']';
}

// format_debug: the value's debug text, as a format function for any value type.
template <typename T>
std::string format_debug(const T& v) {
    std::string out;
    append_debug(out, v);
    return out;
}

// An f32 in fixed point with exactly three decimals (1.500, 0.000).
std::string format_f32_3(const float& v);
// A text as itself.
std::string format_string(const std::string& v);
// A JSON value as compact JSON text.
std::string format_json(const Json& v);
// A number in the plain display form: integers in decimal, floats shortest without exponent and
// without a fraction when whole (1, 0.25, 100000000000000000000).
template <typename T>
    requires std::is_arithmetic_v<T>
std::string format_display(const T& v) {
    if constexpr (std::same_as<T, float>) return format_f32_display(v);
    else if constexpr (std::same_as<T, double>) return format_f64_display(v);
    else if constexpr (std::same_as<T, bool>) return v ? "true" : "false";
    else return format_debug(v);
}

}  // namespace korvel
