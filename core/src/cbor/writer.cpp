/*
 * Encodes values as CBOR by appending to the byte vector out_. Integers, lengths and counts go
 * through head, which picks the shortest argument form, and floats are narrowed to the smallest
 * width that reproduces their bits. The write_json method walks a JSON tree and calls the other
 * writers for each node. Containers are written as a count followed by bare items, so a caller
 * that uses begin_array or begin_map directly must then write exactly that many entries.
 */
#include <vantorix/core/cbor/writer.hpp>

#include <bit>
#include <cfloat>
#include <cmath>
#include <optional>

namespace vantorix::core::cbor {
namespace {

// The half-precision bits of f when f is exactly a half, else none.
std::optional<std::uint16_t> exact_half(float f) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(f);
    const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
    if (std::isnan(f)) {
        // Only a quiet NaN whose payload fits in ten bits comes back identical.
        const std::uint32_t mant = bits & 0x7fffffu;
        // The half keeps only the top ten mantissa bits, so the low 13 must be zero. For the bits
        // 0x7fc00000, mant is 0x400000 and the result is 0x7e00.
        if ((mant & 0x400000u) == 0 || (mant & 0x1fffu) != 0) return std::nullopt;
        return static_cast<std::uint16_t>(sign | 0x7c00u | (mant >> 13));
    }
    if (std::isinf(f)) return static_cast<std::uint16_t>(sign | 0x7c00u);
    // Handled before the range test, which would reject zero as too small. Returning the sign
    // alone keeps -0.0 as 0x8000.
    if (f == 0.0f) return sign;
    const double a = std::fabs(static_cast<double>(f));
    // 65504 is the largest finite half and 2^-24 the smallest positive one.
    if (a > 65504.0 || a < 0x1p-24) return std::nullopt;
    if (a < 0x1p-14) {
        const double n = std::ldexp(a, 24);  // subnormal: a multiple of 2^-24
        if (n != std::floor(n)) return std::nullopt;
        return static_cast<std::uint16_t>(sign | static_cast<std::uint16_t>(n));
    }
    int ex = 0;
    const double m = std::frexp(a, &ex);  // a = m * 2^ex, m in [0.5, 1)
    // Scales the fraction to ten bits; a remainder means that f needs more precision than a half
    // has. For 1.5, frexp gives m = 0.75 and ex = 1, so mant is 512, e is 0 and the result is
    // 0x3e00.
    const double mant = (m * 2.0 - 1.0) * 1024.0;
    if (mant != std::floor(mant)) return std::nullopt;
    const int e = ex - 1;
    return static_cast<std::uint16_t>(sign | static_cast<std::uint16_t>((e + 15) << 10) |
                                      static_cast<std::uint16_t>(mant));
}

// The single-precision value of d when it is exactly a single, else none.
std::optional<float> exact_single(double d) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(d);
    if (std::isnan(d)) {
        const std::uint64_t mant = bits & 0xfffffffffffffull;
        // Narrowing drops the low 29 mantissa bits, so they must be zero, and the NaN must be
        // quiet. The bits are assembled by hand to carry the payload over unchanged.
        if ((mant & 0x8000000000000ull) == 0 || (mant & 0x1fffffffull) != 0) return std::nullopt;
        const std::uint32_t fb = static_cast<std::uint32_t>((bits >> 32) & 0x80000000u) | 0x7f800000u |
                                 static_cast<std::uint32_t>(mant >> 29);
        return std::bit_cast<float>(fb);
    }
    // Must come before the cast, because converting a finite double outside the range of float is
    // undefined. Infinities pass through and convert exactly.
    if (std::isfinite(d) && std::fabs(d) > static_cast<double>(FLT_MAX)) return std::nullopt;
    const float f = static_cast<float>(d);
    // Converts back and compares bits to detect rounding. 0.5 survives, while 0.1 changes and
    // stays a double.
    if (std::bit_cast<std::uint64_t>(static_cast<double>(f)) != bits) return std::nullopt;
    return f;
}

// Appends the low `n` bytes of v, most significant first.
void append_big_endian(std::vector<std::uint8_t>& out, std::uint64_t v, int n) {
    // For n = 2 and v = 0x1234 the shifts are 8 and 0, which append 12 and then 34.
    for (int s = 8 * (n - 1); s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

}  // namespace

// Takes the major type as a plain number from 0 to 7 and shifts it into the top three bits. For
// major 0 and arg 500 the output is 19 01 f4.
void Writer::head(std::uint8_t major, std::uint64_t arg) {
    const std::uint8_t m = static_cast<std::uint8_t>(major << 5);
    if (arg < 24) {
        out_.push_back(static_cast<std::uint8_t>(m | arg));
    } else if (arg <= 0xff) {
        out_.push_back(m | 24);
        append_big_endian(out_, arg, 1);
    } else if (arg <= 0xffff) {
        out_.push_back(m | 25);
        append_big_endian(out_, arg, 2);
    } else if (arg <= 0xffffffffull) {
        out_.push_back(m | 26);
        append_big_endian(out_, arg, 4);
    } else {
        out_.push_back(m | 27);
        append_big_endian(out_, arg, 8);
    }
}

void Writer::write_uint(std::uint64_t v) { head(0, v); }

// Negative values are stored as -1 - v, so -500 is written with argument 499. Adding 1 before
// negating keeps INT64_MIN from overflowing.
void Writer::write_int(std::int64_t v) {
    if (v >= 0)
        head(0, static_cast<std::uint64_t>(v));
    else
        head(1, static_cast<std::uint64_t>(-(v + 1)));
}

// Tries half, then single, then double, and takes the first that is exact: 1.5 becomes f9 3e 00,
// while 0.1 takes nine bytes.
void Writer::write_float(double v) {
    if (auto f = exact_single(v)) {
        if (auto h = exact_half(*f)) {
            out_.push_back(0xf9);
            append_big_endian(out_, *h, 2);
            return;
        }
        out_.push_back(0xfa);
        append_big_endian(out_, std::bit_cast<std::uint32_t>(*f), 4);
        return;
    }
    out_.push_back(0xfb);
    append_big_endian(out_, std::bit_cast<std::uint64_t>(v), 8);
}

void Writer::write_bool(bool v) { out_.push_back(v ? 0xf5 : 0xf4); }
void Writer::write_null() { out_.push_back(0xf6); }

// The length counts bytes, not characters. The text is copied without a check, so the caller must
// pass valid UTF-8, which the reader requires.
void Writer::write_text(std::string_view text) {
    head(3, text.size());
    out_.insert(out_.end(), text.begin(), text.end());
}

void Writer::write_bytes(std::span<const std::uint8_t> bytes) {
    head(2, bytes.size());
    out_.insert(out_.end(), bytes.begin(), bytes.end());
}

void Writer::begin_array(std::uint64_t count) { head(4, count); }
// The count is in pairs: each one needs a key and then a value.
void Writer::begin_map(std::uint64_t count) { head(5, count); }

void Writer::write_json(const nlohmann::ordered_json& value) {
    using T = nlohmann::ordered_json::value_t;
    switch (value.type()) {
        case T::null:
        case T::discarded: write_null(); break;
        case T::boolean: write_bool(value.get<bool>()); break;
        case T::number_unsigned: write_uint(value.get<std::uint64_t>()); break;
        case T::number_integer: write_int(value.get<std::int64_t>()); break;
        case T::number_float: write_float(value.get<double>()); break;
        case T::string: write_text(value.get_ref<const std::string&>()); break;
        // Written as a CBOR byte string, a type that Reader::read_json refuses.
        case T::binary: {
            const auto& b = value.get_binary();
            write_bytes(std::span<const std::uint8_t>(b.data(), b.size()));
            break;
        }
        case T::array:
            begin_array(value.size());
            for (const auto& e : value) write_json(e);
            break;
        case T::object:
            begin_map(value.size());
            // Members go out in the order the ordered_json holds them; keys are not sorted.
            for (const auto& [k, v] : value.items()) {
                write_text(k);
                write_json(v);
            }
            break;
    }
}

std::vector<std::uint8_t> encode_float(double v) {
    Writer w;
    w.write_float(v);
    return w.take();
}

}  // namespace vantorix::core::cbor
