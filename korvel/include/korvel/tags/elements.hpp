/*
 * Defines plain aggregates for three-axis, quaternion, scalar, fixed-array and GPS samples, then
 * names their concrete instantiations so that readers, formatters and the tag table share one
 * spelling per type. The records carry no units and check nothing; a reader fills them and
 * append_debug prints their fields in declaration order. Names follow a pattern, with Vec_ for a
 * vector and a suffix such as i16 for the element type. The X-macro at the end pairs each name
 * with its C++ type, so an entry there needs its alias declared here.
 */
#pragma once
// The element records of tag values, and the value types that the tag model names.

#include "korvel/util/json.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace korvel {

// An aggregate, so brace initialisation fills x, y, z by position, and reordering the fields would
// silently swap axes at such call sites.
template <typename T>
struct Vector3 {
    T x{}, y{}, z{};
    // Compares field by field, so with a floating T a NaN axis makes a value unequal even to
    // itself, while 0.0 equals -0.0. Vectors of these records inherit that.
    friend bool operator==(const Vector3&, const Vector3&) = default;
};

// `t` has the element type too, except in the one variant with integer axes and an f64 time.
template <typename T, typename TT = T>
struct TimeVector3 {
    // The time comes first in brace initialisation: TimeVector3<std::int32_t>{5, 1, 2, 3} has t =
    // 5 and x = 1. Without a second argument the time has the range of T, so an i8 record cannot
    // hold a time above 127.
    TT t{};
    T x{}, y{}, z{};
    friend bool operator==(const TimeVector3&, const TimeVector3&) = default;
};

// The scalar part w leads, in storage as in the debug text. A default value is all zeros, which is
// not the identity rotation; that has to be written as {1, 0, 0, 0}.
template <typename T>
struct Quaternion {
    T w{}, x{}, y{}, z{};
    friend bool operator==(const Quaternion&, const Quaternion&) = default;
};

// Time stays a double whatever T is, unlike TimeVector3, whose time follows the element type by
// default.
template <typename T>
struct TimeQuaternion {
    double t{};
    Quaternion<T> v{};
    friend bool operator==(const TimeQuaternion&, const TimeQuaternion&) = default;
};

template <typename T>
struct TimeScalar {
    double t{};
    // T can be a number or a Json value; the defaulted comparison below needs T to have its own
    // operator==.
    T v{};
    friend bool operator==(const TimeScalar&, const TimeScalar&) = default;
};

// N is part of the type, so arrays of 4 and 8 values cannot be mixed in one vector. The values sit
// inside the record without a separate allocation, and append_debug builds the printed name from
// N, as in "TimeArray8".
template <std::size_t N>
struct TimeArray {
    double t{};
    std::array<double, N> v{};
    friend bool operator==(const TimeArray&, const TimeArray&) = default;
};
using TimeArray8 = TimeArray<8>;
using TimeArray4 = TimeArray<4>;
using TimeArray2 = TimeArray<2>;

struct GpsData {
    // Starts false, which sets an unfilled record apart from a real fix: the default lat 0, lon 0
    // is itself a valid position.
    bool is_acquired = false;
    // Near 1.7e9, a present-day count of Unix seconds, a double still resolves fractions of a
    // microsecond, whereas a float would step by 128 seconds.
    double unix_timestamp = 0.0;
    double lat = 0.0;
    double lon = 0.0;
    double speed = 0.0;
    double track = 0.0;
    double altitude = 0.0;
    friend bool operator==(const GpsData&, const GpsData&) = default;
};

// Value types by their tag-model names (the scalar ones are the plain C++ types: std::uint8_t for
// u8 ... double for f64, std::string for String, bool).
using u32x2 = std::array<std::uint32_t, 2>;
using Uuid = std::array<std::uint32_t, 4>;
using f64x3 = std::array<double, 3>;
using Vec_Quaternioni16 = std::vector<Quaternion<std::int16_t>>;
using Vec_TimeScalar_f64 = std::vector<TimeScalar<double>>;
using Vec_TimeScalar_i64 = std::vector<TimeScalar<std::int64_t>>;
using Vec_GpsData = std::vector<GpsData>;
using Vec_Json = std::vector<Json>;
using Vec_TimeScalar_Json = std::vector<TimeScalar<Json>>;
using Vector3_i8 = Vector3<std::int8_t>;
using Vector3_i16 = Vector3<std::int16_t>;
using Vector3_i32 = Vector3<std::int32_t>;
using Vec_String = std::vector<std::string>;
using Vec_TimeVector3_i64f64 = std::vector<TimeVector3<std::int64_t, double>>;
using Vec_TimeQuaternion_f64 = std::vector<TimeQuaternion<double>>;
using Vec_TimeArray8_f64 = std::vector<TimeArray8>;
using Vec_TimeArray4_f64 = std::vector<TimeArray4>;
using Vec_TimeArray2_f64 = std::vector<TimeArray2>;

// Pastes the suffix into four alias names: (i16, std::int16_t) gives Vec_i16, Vec_Vec_i16,
// Vec_Vector3_i16 and Vec_TimeVector3_i16. The time in the last one is an i16 too, which is why
// the f64-timed i64 variant has its own alias above.
#define KORVEL_VEC_ALIASES(name, type)                  \
    using Vec_##name = std::vector<type>;               \
    using Vec_Vec_##name = std::vector<std::vector<type>>; \
    using Vec_Vector3_##name = std::vector<Vector3<type>>; \
    using Vec_TimeVector3_##name = std::vector<TimeVector3<type>>;
// These ten suffixes must cover those that KORVEL_TAG_VALUE_TYPES passes to KORVEL_TAG_VEC_GROUP,
// which refers to the same four names per suffix. They supply 40 of the 72 types, between 27
// single entries before and 5 after. A suffix added only here creates aliases but no tag value
// type.
KORVEL_VEC_ALIASES(i8, std::int8_t)
KORVEL_VEC_ALIASES(u8, std::uint8_t)
KORVEL_VEC_ALIASES(i16, std::int16_t)
KORVEL_VEC_ALIASES(u16, std::uint16_t)
KORVEL_VEC_ALIASES(i32, std::int32_t)
KORVEL_VEC_ALIASES(u32, std::uint32_t)
KORVEL_VEC_ALIASES(f32, float)
KORVEL_VEC_ALIASES(f64, double)
KORVEL_VEC_ALIASES(i64, std::int64_t)
KORVEL_VEC_ALIASES(u64, std::uint64_t)
#undef KORVEL_VEC_ALIASES

// The 72 decoded value types in their fixed order (position 72, Unknown, holds only bytes).
// X(name, C++ type)
#define KORVEL_TAG_VALUE_TYPES(X)                                                              \
    X(u8, std::uint8_t) X(i8, std::int8_t) X(u16, std::uint16_t) X(i16, std::int16_t)         \
    X(u32, std::uint32_t) X(i32, std::int32_t) X(u64, std::uint64_t) X(i64, std::int64_t)     \
    X(f32, float) X(f64, double) X(String, std::string) X(bool, bool)                          \
    X(u32x2, ::korvel::u32x2) X(Uuid, ::korvel::Uuid) X(f64x3, ::korvel::f64x3)                \
    X(GpsData, ::korvel::GpsData) X(Vec_Quaternioni16, ::korvel::Vec_Quaternioni16)            \
    X(Vec_TimeScalar_f64, ::korvel::Vec_TimeScalar_f64)                                        \
    X(Vec_TimeScalar_i64, ::korvel::Vec_TimeScalar_i64) X(Vec_GpsData, ::korvel::Vec_GpsData)  \
    X(Json, ::korvel::Json) X(Vec_Json, ::korvel::Vec_Json)                                    \
    X(Vec_TimeScalar_Json, ::korvel::Vec_TimeScalar_Json)                                      \
    X(Vector3_i8, ::korvel::Vector3_i8) X(Vector3_i16, ::korvel::Vector3_i16)                  \
    X(Vector3_i32, ::korvel::Vector3_i32) X(Vec_String, ::korvel::Vec_String)                  \
    KORVEL_TAG_VEC_GROUP(X, i8) KORVEL_TAG_VEC_GROUP(X, u8) KORVEL_TAG_VEC_GROUP(X, i16)       \
    KORVEL_TAG_VEC_GROUP(X, u16) KORVEL_TAG_VEC_GROUP(X, i32) KORVEL_TAG_VEC_GROUP(X, u32)     \
    KORVEL_TAG_VEC_GROUP(X, f32) KORVEL_TAG_VEC_GROUP(X, f64) KORVEL_TAG_VEC_GROUP(X, i64)     \
    KORVEL_TAG_VEC_GROUP(X, u64)                                                               \
    X(Vec_TimeVector3_i64f64, ::korvel::Vec_TimeVector3_i64f64)                                \
    X(Vec_TimeQuaternion_f64, ::korvel::Vec_TimeQuaternion_f64)                                \
    X(Vec_TimeArray8_f64, ::korvel::Vec_TimeArray8_f64)                                        \
    X(Vec_TimeArray4_f64, ::korvel::Vec_TimeArray4_f64)                                        \
    X(Vec_TimeArray2_f64, ::korvel::Vec_TimeArray2_f64)
#define KORVEL_TAG_VEC_GROUP(X, e)                                                       \
    X(Vec_##e, ::korvel::Vec_##e) X(Vec_Vec_##e, ::korvel::Vec_Vec_##e)                  \
    X(Vec_Vector3_##e, ::korvel::Vec_Vector3_##e)                                        \
    X(Vec_TimeVector3_##e, ::korvel::Vec_TimeVector3_##e)

}  // namespace korvel
