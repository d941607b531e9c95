/*
 * Turns the big-endian payloads of metadata items into typed values or JSON, and turns typed
 * values into display text. The readers share one shape: each takes a ByteCursor and returns
 * either a value or an IoError, so a short or malformed payload is reported through the result.
 * The formatters return a string for any input and keep no state. The two halves meet only in the
 * value types, such as u32x2, Uuid and the vector structs, so a reader's units and sign handling
 * must suit the formatter its result is given to. No reader rewinds the cursor after an error.
 */
#include "korvel/sony/rtmd_values.hpp"

#include "korvel/cooke/bin.hpp"
#include "korvel/tags/format.hpp"
#include "korvel/util/datetime.hpp"
#include "korvel/util/float_text.hpp"

#include <vantorix/platform/utf8.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

namespace korvel::sony::rtmd {

namespace {

template <typename T>
using R = IoResult<T>;

IoError invalid(std::string text) { return IoError::invalid_data(std::move(text)); }

// A floating number for a JSON value: not finite becomes null.
Json json_number(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// One row of a code-to-text table. The text is only a view, so it must point at storage that
// outlives the table, as the string literals below do.
struct Code {
    unsigned code;
    std::string_view text;
};

// Scans the table in order and returns the first match, so a repeated code would hide the later
// row. The empty result leaves the fallback to the caller: decimal, character, hex or the whole
// label.
template <std::size_t N>
std::optional<std::string_view> lookup(const Code (&table)[N], unsigned code) {
    for (const Code& c : table)
        if (c.code == code) return c.text;
    return std::nullopt;
}

// An unknown code stays visible as its number: 7 in a table that ends at 4 gives "7".
template <std::size_t N>
std::string enum_or_decimal(const Code (&table)[N], unsigned code) {
    if (auto t = lookup(table, code)) return std::string(*t);
    return std::to_string(code);
}

// The byte as one character whose code point equals the byte.
std::string byte_char(std::uint8_t b) {
    std::string out;
    if (b < 0x80) {
        out += static_cast<char>(b);
    } else {
        // From 0x80 up, the code point needs two bytes in UTF-8: 0xE9 becomes 0xC3 0xA9. Appending
        // the raw byte instead would make the string invalid UTF-8.
        out += static_cast<char>(0xC0 | (b >> 6));
        out += static_cast<char>(0x80 | (b & 0x3F));
    }
    return out;
}

// For tables keyed on ASCII letters, where an unknown code reads better as the letter than as its
// number. A zero byte gives a one-character string holding NUL, not an empty one.
template <std::size_t N>
std::string enum_or_char(const Code (&table)[N], std::uint8_t code) {
    if (auto t = lookup(table, code)) return std::string(*t);
    return byte_char(code);
}

// Bytes 12-15 of a label (the "word" the identifier tables key on), and byte 13 alone.
unsigned ul_word(const Uuid& v) { return v[3]; }
// The word was read big-endian, so byte 12 is its top byte and byte 13 the next one down:
// 0x01030000 gives 3.
unsigned ul_byte13(const Uuid& v) { return (v[3] >> 16) & 0xFF; }

// Reads a table with an eight-byte header: entry count, then entry size. The entry_size passed in
// must equal the number of bytes read_entry consumes, because nothing else keeps the entries
// aligned.
template <typename T, typename Read>
R<std::vector<T>> read_table(ByteCursor& c, std::uint32_t entry_size, std::string_view mismatch, Read read_entry) {
    auto count = c.read_u32_be();
    if (!count) return std::unexpected(count.error());
    auto size = c.read_u32_be();
    if (!size) return std::unexpected(size.error());
    // Checked before the count, so an empty table with the wrong entry size is still an error.
    if (*size != entry_size) return std::unexpected(invalid(std::string(mismatch)));
    std::vector<T> out;
    // A count with its top bit set is taken as an empty table, not as an error, and whatever
    // follows the header stays unread.
    if (*count == 0 || (*count & 0x80000000u) != 0) return out;
    // Storage grows with what is read, so a bogus count cannot ask for a large block.
    out.reserve(std::min<std::size_t>(*count, c.remaining() / entry_size));
    // An overstated count ends in read_entry's own error. With 60 bytes of 6-byte entries and a
    // count of 1000, the eleventh entry fails and the ten already read are dropped.
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto e = read_entry(c);
        if (!e) return std::unexpected(e.error());
        out.push_back(*e);
    }
    return out;
}

// Separate statements fix the order x, y, z. The three results are tested together, so a vector
// cut off at any component gives the same end-of-data error.
R<Vector3_i16> vector3_i16(ByteCursor& c) {
    auto x = c.read_i16_be();
    auto y = c.read_i16_be();
    auto z = c.read_i16_be();
    if (!x || !y || !z) return std::unexpected(IoError::unexpected_eof());
    return Vector3_i16{*x, *y, *z};
}

// Consumes 16 bytes, the entry size that the callers using it pass to read_table.
R<TimeVector3<std::int32_t>> time_vector3_i32(ByteCursor& c) {
    auto t = c.read_i32_be();
    auto x = c.read_i32_be();
    auto y = c.read_i32_be();
    auto z = c.read_i32_be();
    if (!t || !x || !y || !z) return std::unexpected(IoError::unexpected_eof());
    return TimeVector3<std::int32_t>{*t, *x, *y, *z};
}

// Consumes 4 + 3 x 2 = 10 bytes. The components are widened to 32 bits so that both table layouts
// give the same entry type.
R<TimeVector3<std::int32_t>> time_vector3_i16(ByteCursor& c) {
    auto t = c.read_i32_be();
    if (!t) return std::unexpected(t.error());
    auto v = vector3_i16(c);
    if (!v) return std::unexpected(v.error());
    return TimeVector3<std::int32_t>{*t, v->x, v->y, v->z};
}

// m x 10^e with e the signed top nibble and m the low 12 bits, in double, rounded to single.
R<float> decimal_float16(ByteCursor& c) {
    auto x = c.read_u16_be();
    if (!x) return std::unexpected(x.error());
    // Masking leaves the nibble in the top half of a signed byte, so the shift right by 4 carries
    // its sign down. For 0xE123 that is 0xE0 = -32, then -2; with m = 0x123 = 291 the result is
    // 2.91.
    const int e = static_cast<std::int8_t>(static_cast<std::uint8_t>(*x >> 8) & 0xF0) >> 4;
    const unsigned m = *x & 0x0FFF;
    return static_cast<float>(static_cast<double>(m) * std::pow(10.0, e));
}

// T sets both the width and the sign of the stored number and can't be deduced, so callers must
// name it. 16-bit values convert to float exactly; 32-bit ones may round above 2^24.
template <typename T>
R<float> scaled(ByteCursor& c, float divisor) {
    auto v = c.read_be<T>();
    if (!v) return std::unexpected(v.error());
    return static_cast<float>(*v) / divisor;
}

}  // namespace

// ---- general readers -----------------------------------------------------------------------

R<std::uint8_t> read_u8(ByteCursor& c) { return c.read_u8(); }
// These wrappers give the cursor's member reads the same free-function signature as the readers
// that do more work.
R<std::uint16_t> read_u16_be(ByteCursor& c) { return c.read_u16_be(); }
R<std::int16_t> read_i16_be(ByteCursor& c) { return c.read_i16_be(); }
R<std::uint32_t> read_u32_be(ByteCursor& c) { return c.read_u32_be(); }
R<std::int32_t> read_i32_be(ByteCursor& c) { return c.read_i32_be(); }
R<float> read_f32_be(ByteCursor& c) { return c.read_f32_be(); }

R<u32x2> read_u32_pair(ByteCursor& c) {
    auto a = c.read_u32_be();
    auto b = c.read_u32_be();
    if (!a || !b) return std::unexpected(IoError::unexpected_eof());
    return u32x2{*a, *b};
}

// Widens both halves so that the result has the same type as read_u32_pair and fits the same
// formatters.
R<u32x2> read_u16_pair(ByteCursor& c) {
    auto a = c.read_u16_be();
    auto b = c.read_u16_be();
    if (!a || !b) return std::unexpected(IoError::unexpected_eof());
    return u32x2{*a, *b};
}

// Each value is sign-extended to 32 bits and then stored as its unsigned bit pattern: -1 becomes
// 0xFFFFFFFF. Code that needs the sign must cast back to a signed 32-bit type.
R<u32x2> read_i16_pair(ByteCursor& c) {
    auto a = c.read_i16_be();
    auto b = c.read_i16_be();
    if (!a || !b) return std::unexpected(IoError::unexpected_eof());
    return u32x2{static_cast<std::uint32_t>(static_cast<std::int32_t>(*a)),
                 static_cast<std::uint32_t>(static_cast<std::int32_t>(*b))};
}

// Any non-zero byte counts as true, unlike read_macro_flag.
R<bool> read_flag(ByteCursor& c) {
    auto b = c.read_u8();
    if (!b) return std::unexpected(b.error());
    return *b != 0;
}

// Only the value 1 is true here; 2 or 255 reads as false without an error.
R<bool> read_macro_flag(ByteCursor& c) {
    auto b = c.read_u8();
    if (!b) return std::unexpected(b.error());
    return *b == 1;
}

R<Uuid> read_ul(ByteCursor& c) {
    // This check is what allows the four results below to be dereferenced untested. The braced
    // list is evaluated left to right, which keeps the words in stream order.
    if (c.remaining() < 16) return std::unexpected(IoError::unexpected_eof());
    return Uuid{*c.read_u32_be(), *c.read_u32_be(), *c.read_u32_be(), *c.read_u32_be()};
}

R<std::string> read_utf8_string(ByteCursor& c) {
    // Takes everything that is left, as the text carries no length of its own, so nothing can be
    // read from the cursor afterwards. Trailing NUL bytes are not trimmed.
    const auto rest = *c.read_bytes(c.remaining());
    std::string text(reinterpret_cast<const char*>(rest.data()), rest.size());
    if (!vantorix::platform::is_valid_utf8(text)) return std::unexpected(invalid("Invalid UTF-8"));
    return text;
}

R<double> read_rational(ByteCursor& c) {
    auto n = c.read_i32_be();
    if (!n) return std::unexpected(n.error());
    auto d = c.read_i32_be();
    if (!d) return std::unexpected(d.error());
    // Refusing zero and negative denominators keeps the quotient finite and leaves the sign to the
    // numerator alone.
    if (*d <= 0) return std::unexpected(invalid("Invalid rational"));
    return static_cast<double>(*n) / static_cast<double>(*d);
}

// One bad rational fails the whole triple; no partly filled result is returned.
R<f64x3> read_rational_triple(ByteCursor& c) {
    f64x3 out{};
    for (double& v : out) {
        auto r = read_rational(c);
        if (!r) return std::unexpected(r.error());
        v = *r;
    }
    return out;
}

// ---- scaled lens and exposure readers ------------------------------------------------------

R<float> read_iris_value(ByteCursor& c) {
    auto v = c.read_u16_be();
    if (!v) return std::unexpected(v.error());
    // The raw value runs against the result: 0 gives 2^8 = 256, 32768 gives 2^4 = 16, 49152 gives
    // 2^2 = 4, and 65535 gives just over 1.
    return std::exp2(8.0f * (1.0f - static_cast<float>(*v) / 65536.0f));
}

R<float> read_focus_distance(ByteCursor& c) { return decimal_float16(c); }

// Same encoding as the focus distance, scaled up by a thousand: 0xD032 has e = -3 and m = 50, so
// 0.05 becomes 50.
R<float> read_lens_zoom(ByteCursor& c) {
    auto v = decimal_float16(c);
    if (!v) return v;
    return *v * 1000.0f;
}

R<float> read_ring_position(ByteCursor& c) {
    auto v = c.read_u16_be();
    if (!v) return std::unexpected(v.error());
    // Maps the 16-bit range to a percentage: 32768 gives 50, and the largest raw value, 65535,
    // stays just below 100.
    return static_cast<float>(*v) * (1.0f / 65536.0f) * 100.0f;
}

R<float> read_imager_dimension(ByteCursor& c) { return scaled<std::uint16_t>(c, 1000.0f); }
// The angle is stored as a signed count of sixtieths: 10800 gives 180.
R<float> read_shutter_angle(ByteCursor& c) { return scaled<std::int32_t>(c, 60.0f); }
// Stored in hundredths: 600 gives 6.
R<float> read_master_gain(ByteCursor& c) { return scaled<std::uint16_t>(c, 100.0f); }
R<float> read_u16_tenths(ByteCursor& c) { return scaled<std::uint16_t>(c, 10.0f); }

// ---- colour --------------------------------------------------------------------------------

R<float> read_f16_be(ByteCursor& c) {
    auto h = c.read_u16_be();
    if (!h) return std::unexpected(h.error());
    const unsigned e = (*h >> 10) & 0x1F;
    const unsigned f = *h & 0x3FF;
    // Exponent 31 encodes infinities and NaN. Rejecting it means that a successful read always
    // returns a finite number.
    if (e == 31) return std::unexpected(invalid("Invalid f16"));
    // Exponent 0 is zero or a subnormal (a neutral CDL has offsets of 0).
    const double magnitude = e == 0 ? std::ldexp(static_cast<double>(f), -24)
                                    : (1.0 + static_cast<double>(f) / 1024.0) * std::ldexp(1.0, static_cast<int>(e) - 15);
    // Every finite half-precision value fits a float exactly, so this narrowing loses nothing. For
    // 0xC100, e = 16 and f = 256, so the magnitude is 1.25 x 2 = 2.5 and the sign bit makes it
    // -2.5.
    const float v = static_cast<float>(magnitude);
    return (*h & 0x8000) ? -v : v;
}

R<Json> read_asc_cdl(ByteCursor& c) {
    auto count = c.read_u32_be();
    if (!count) return std::unexpected(count.error());
    auto size = c.read_u32_be();
    if (!size) return std::unexpected(size.error());
    // The layout is fixed: ten half floats of two bytes. Any other header is refused, since the
    // fixed indices below depend on it.
    if (*count != 10 || *size != 2) return std::unexpected(invalid("Invalid"));
    std::array<float, 10> v{};
    // One invalid half float fails the whole item, so no object with missing channels is returned.
    for (float& x : v) {
        auto r = read_f16_be(c);
        if (!r) return std::unexpected(r.error());
        x = *r;
    }
    // Takes the index of the first of three consecutive values: rgb(3) covers v[3] to v[5]. The
    // stored order is therefore three slopes, three offsets, three powers and then the saturation.
    auto rgb = [&](std::size_t i) {
        Json o = Json::object();
        o["r"] = json_number(v[i]);
        o["g"] = json_number(v[i + 1]);
        o["b"] = json_number(v[i + 2]);
        return o;
    };
    Json out = Json::object();
    out["slope"] = rgb(0);
    out["offset"] = rgb(3);
    out["power"] = rgb(6);
    out["saturation"] = json_number(v[9]);
    return out;
}

R<Json> read_color_matrix(ByteCursor& c) {
    auto count = c.read_u32_be();
    if (!count) return std::unexpected(count.error());
    auto size = c.read_u32_be();
    if (!size) return std::unexpected(size.error());
    if (*count != 9 || *size != 8) return std::unexpected(invalid("Invalid"));
    // The order of the keys is the order of the fractions in the payload, with the first letter
    // changing fastest. Reordering this list would attach the values to the wrong cells.
    static constexpr std::array<const char*, 9> kKeys = {"RR", "GR", "BR", "RG", "GG", "BG", "RB", "GB", "BB"};
    Json out = Json::object();
    for (const char* key : kKeys) {
        auto n = c.read_u32_be();
        if (!n) return std::unexpected(n.error());
        auto d = c.read_u32_be();
        if (!d) return std::unexpected(d.error());
        // The division is done in floating point, so a zero denominator gives infinity or NaN,
        // which json_number turns into null. Unlike read_rational, such a cell does not fail the
        // matrix.
        out[key] = json_number(static_cast<float>(*n) / static_cast<float>(*d));
    }
    return out;
}

// ---- capture time --------------------------------------------------------------------------

R<std::uint64_t> read_capture_timestamp(ByteCursor& c) {
    auto b = c.read_bytes(8);
    if (!b) return std::unexpected(b.error());
    // Each byte holds two decimal digits, the tens in the high nibble: 0x25 gives 2 x 10 + 5 = 25.
    auto bcd = [&](std::size_t i) { return std::int64_t((*b)[i] >> 4) * 10 + ((*b)[i] & 0x0F); };
    DateTimeFields t;
    // Byte 0 is read but not used. The year spans two bytes: 0x20 and 0x24 give 100 x 20 + 24 =
    // 2024.
    t.year = 100 * bcd(1) + bcd(2);
    t.month = bcd(3);
    t.day = bcd(4);
    t.hour = bcd(5);
    t.minute = bcd(6);
    t.second = bcd(7);
    auto ms = unix_ms(t);
    // A date that unix_ms can't convert becomes 0 rather than an error, so callers can't tell it
    // from the epoch itself.
    if (!ms) return std::uint64_t{0};
    return static_cast<std::uint64_t>(*ms / 1000);
}

// Reads the stored unsigned value back as signed, so a time before 1970 that was wrapped by the
// cast in read_capture_timestamp regains its sign.
std::string format_capture_timestamp(const std::uint64_t& v) {
    const auto seconds = static_cast<std::int64_t>(v);
    // The calendar that the date arithmetic represents without overflow (years within ±262143).
    constexpr std::int64_t kLimit = 262143LL * 366 * 86400;
    // Outside the supported calendar the result is an empty string, with no " UTC" suffix.
    if (seconds > kLimit || seconds < -kLimit) return {};
    std::int64_t days = seconds / 86400;
    std::int64_t rem = seconds % 86400;
    // Division truncates toward zero, but the time of day must count forward from midnight. For -1
    // second, days = 0 and rem = -1 become -1 and 86399, which is 23:59:59 on the day before the
    // epoch.
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    const CivilDate date = civil_from_days(days);
    DateTimeFields t;
    t.year = date.year;
    t.month = date.month;
    t.day = date.day;
    t.hour = rem / 3600;
    t.minute = rem / 60 % 60;
    t.second = rem % 60;
    // Years of more than four digits get a leading plus sign, as ISO 8601 uses for expanded years.
    return (date.year > 9999 ? "+" : "") + format_datetime(t) + " UTC";
}

// ---- motion, imager and lens correction ----------------------------------------------------

R<Vector3_i32> read_vector3_i32(ByteCursor& c) {
    auto x = c.read_i32_be();
    auto y = c.read_i32_be();
    auto z = c.read_i32_be();
    if (!x || !y || !z) return std::unexpected(IoError::unexpected_eof());
    return Vector3_i32{*x, *y, *z};
}

R<Vector3_i16> read_vector3_i16(ByteCursor& c) { return vector3_i16(c); }

R<double> read_micros_as_ms(ByteCursor& c) {
    auto v = c.read_i32_be();
    if (!v) return std::unexpected(v.error());
    return static_cast<double>(*v) / 1000.0;
}

// Builds a three-letter text from the three low nibbles, each an index into kLetters. The top
// nibble of the word is ignored.
R<std::string> read_imu_orientation(ByteCursor& c) {
    auto v = c.read_u16_be();
    if (!v) return std::unexpected(v.error());
    static constexpr std::string_view kLetters = "XxYyZz";
    std::string out;
    // The lowest nibble supplies the first letter, so 0x0420 gives 0, 2, 4 and thus "XYZ", while
    // 0x0531 gives "xyz".
    for (int shift : {0, 4, 8}) {
        const unsigned code = (*v >> shift) & 0xF;
        // Only codes 0 to 5 have a letter; testing here keeps the index below inside the string.
        if (code >= kLetters.size())
            return std::unexpected(invalid(fmt::format("Invalid orientation data! {} {:#x} {:#b}", code, code, code)));
        out += kLetters[code];
    }
    return out;
}

// An entry is three 16-bit values, hence the size of 6, which must stay in step with vector3_i16.
R<Vec_Vector3_i16> read_gyro_samples(ByteCursor& c) {
    return read_table<Vector3_i16>(c, 6, "Invalid gyro data format", vector3_i16);
}
R<Vec_Vector3_i16> read_accl_samples(ByteCursor& c) {
    return read_table<Vector3_i16>(c, 6, "Invalid accel data format", vector3_i16);
}
// An entry is a time and three components of 32 bits each, 16 bytes in all.
R<Vec_TimeVector3_i32> read_ibis_table(ByteCursor& c) {
    return read_table<TimeVector3<std::int32_t>>(c, 16, "Invalid OSS table", time_vector3_i32);
}
R<Vec_TimeVector3_i32> read_oss_table(ByteCursor& c) {
    return read_table<TimeVector3<std::int32_t>>(c, 16, "Invalid table", time_vector3_i32);
}
// The compact layout keeps a 32-bit time but has 16-bit components, so its entries take 10 bytes;
// the result type is the same as for the 16-byte tables.
R<Vec_TimeVector3_i32> read_ibis_table_i16(ByteCursor& c) {
    return read_table<TimeVector3<std::int32_t>>(c, 10, "Invalid table", time_vector3_i16);
}

// Returns finished text instead of a vector: components 1, -2 and 3 give "1 -2 3".
R<std::string> read_oss_vector3_i32_text(ByteCursor& c) {
    auto v = read_vector3_i32(c);
    if (!v) return std::unexpected(v.error());
    return format_vector3_spaced(*v);
}
R<std::string> read_oss_vector3_i16_text(ByteCursor& c) {
    auto v = vector3_i16(c);
    if (!v) return std::unexpected(v.error());
    return format_vector3_spaced(*v);
}

R<Json> read_lens_distortion(ByteCursor& c) {
    auto focal = c.read_u32_be();
    auto height = c.read_u32_be();
    auto unk1 = c.read_u8();
    auto scale = c.read_f32_be();
    auto count = c.read_u32_be();
    // Testing after all five reads is sound because no result is dereferenced before this point.
    if (!focal || !height || !unk1 || !scale || !count) return std::unexpected(IoError::unexpected_eof());
    // Four bytes lie between the count and the coefficients; they must be present, but their value
    // is not examined.
    if (auto r = c.skip(4); !r) return std::unexpected(r.error());
    // A count with all bits set stands for no coefficients and gives an empty array, not an error.
    const std::uint32_t n = *count == 0xFFFFFFFFu ? 0 : *count;
    // The product is formed in 64 bits, since 0x80000000 x 2 would wrap to 0 in 32 bits and pass.
    // Once this holds, the reads in the loop can be dereferenced without a test.
    if (static_cast<std::uint64_t>(n) * 2 > c.remaining()) return std::unexpected(IoError::unexpected_eof());
    Json coeffs = Json::array();
    for (std::uint32_t i = 0; i < n; ++i) coeffs.push_back(*c.read_u16_be());
    Json out = Json::object();
    out["focal_length_nm"] = *focal;
    out["effective_sensor_height_nm"] = *height;
    out["unk1"] = *unk1;
    out["coeff_scale"] = json_number(*scale);
    out["coeffs"] = std::move(coeffs);
    return out;
}

R<Json> read_focal_plane_distortion(ByteCursor& c) {
    auto unk1 = c.read_i32_be();
    auto unk2 = c.read_i16_be();
    auto d = c.read_i16_be();
    auto count = c.read_u32_be();
    if (!unk1 || !unk2 || !d || !count) return std::unexpected(IoError::unexpected_eof());
    // A count with its top bit set is an error here, whereas read_table treats it as an empty
    // table.
    if (*count >= 0x80000000u) return std::unexpected(invalid("Invalid focal plane distortion pair count"));
    if (auto r = c.skip(4); !r) return std::unexpected(r.error());
    // Each pair takes four bytes; this bound covers both unchecked reads in the loop below.
    if (static_cast<std::uint64_t>(*count) * 4 > c.remaining()) return std::unexpected(IoError::unexpected_eof());
    Json pairs = Json::array();
    for (std::uint32_t i = 0; i < *count; ++i) {
        const std::int16_t a = *c.read_i16_be();
        const std::int16_t b = *c.read_i16_be();
        pairs.push_back(Json::array({a, b}));
    }
    Json out = Json::object();
    out["unk1"] = *unk1;
    out["unk2"] = *unk2;
    // The stored number is a divisor of 32768: 16384 gives a scale of 2. Zero means a neutral
    // scale of 1 and avoids a division by zero.
    out["scale"] = *d != 0 ? 32768.0 / static_cast<double>(*d) : 1.0;
    out["unk4"] = std::move(pairs);
    return out;
}

R<Json> read_mesh_correction(ByteCursor& c) {
    // The size is fixed whatever the mesh dimensions: 14 bytes of leading fields, 2 x 81 x 2 = 324
    // bytes of values and 4 closing bytes make 342. Every unchecked dereference below rests on
    // this test, so a new field must raise the number.
    if (c.remaining() < 342) return std::unexpected(IoError::unexpected_eof());
    const std::int16_t unk1 = *c.read_i16_be();
    const std::int32_t offset_x = *c.read_i32_be();
    const std::int32_t offset_y = *c.read_i32_be();
    const std::uint16_t w = *c.read_u16_be();
    const std::uint16_t h = *c.read_u16_be();
    // All 81 x values come first, then all 81 y values. Both arrays must be read in full even for
    // a small mesh, because the dimensions follow them.
    std::array<std::int16_t, 81> tx{}, ty{};
    for (auto& v : tx) v = *c.read_i16_be();
    for (auto& v : ty) v = *c.read_i16_be();
    const std::uint8_t px = *c.read_u8();
    const std::uint8_t py = *c.read_u8();
    const std::uint8_t cols = *c.read_u8();
    const std::uint8_t rows = *c.read_u8();
    // Bounds the product, not each side, so 9 x 9 and 3 x 27 both pass. It keeps the index k below
    // within the arrays.
    if (static_cast<unsigned>(rows) * cols > 81) return std::unexpected(invalid("Invalid mesh size"));
    // The byte is an exponent: 4 means a divisor of 16. Even 255 stays finite in a double.
    const double dx = std::exp2(static_cast<double>(px));
    const double dy = std::exp2(static_cast<double>(py));
    const unsigned n = static_cast<unsigned>(rows) * cols;
    Json mesh = Json::array();
    for (unsigned i = 0; i < rows; ++i) {
        for (unsigned j = 0; j < cols; ++j) {
            // The used values are walked backwards: in a 3 x 3 mesh the first point takes index 8
            // and the last takes index 0. With zero rows or columns the loops never reach this
            // line, so n - 1 can't wrap.
            const unsigned k = n - (i * cols + j) - 1;
            // Each point is a scaled displacement added to a regular grid with steps of an eighth
            // of the size. With w = 4096, a stored x of 64 and dx = 16, column 2 gives 64 / 16 + 2
            // x 512 = 1028.
            mesh.push_back(Json::array({json_number(tx[k] / dx + j * (w * 0.125)), json_number(ty[k] / dy + i * (h * 0.125))}));
        }
    }
    Json raw = Json::array();
    // Keeps all 81 pairs in stored order, including those beyond the mesh dimensions.
    for (std::size_t i = 0; i < 81; ++i) raw.push_back(Json::array({tx[i], ty[i]}));
    // Converting a double too large for the integer type is undefined behaviour, so it is capped
    // first: an exponent of 30 gives 1073741824, while 31 and above give 2147483647. No lower
    // bound is needed, as the divisors are at least 1.
    auto saturate = [](double v) {
        return v >= 2147483647.0 ? std::int32_t{2147483647} : static_cast<std::int32_t>(v);
    };
    Json out = Json::object();
    out["unk1"] = unk1;
    out["offset"] = Json::array({offset_x, offset_y});
    out["size"] = Json::array({w, h});
    out["mesh"] = std::move(mesh);
    out["raw_mesh"] = std::move(raw);
    out["divisions_2d"] = Json::array({saturate(dx), saturate(dy)});
    out["divisions"] = Json::array({cols, rows});
    return out;
}

R<Json> read_cooke_metadata(ByteCursor& c) {
    auto records = cooke::parse_cooke_binary(c.bytes());
    // The parser's own error is replaced by one fixed message, so its detail does not reach the
    // caller.
    if (!records) return std::unexpected(invalid("Invalid Cooke /i lens data"));
    Json out = Json::array();
    // Records are moved out in the order the parser returned them; an empty list gives an empty
    // array.
    for (Json& r : *records) out.push_back(std::move(r));
    return out;
}

// ---- formatters ----------------------------------------------------------------------------

std::string format_ul(const Uuid& v) { return fmt::format("{{{:08x}-{:08x}-{:08x}-{:08x}}}", v[0], v[1], v[2], v[3]); }

std::string format_f_stop(const float& v) { return "f/" + format_fixed(v, 1); }
std::string format_t_stop(const float& v) { return "T/" + format_fixed(v, 1); }
std::string format_metres(const float& v) { return format_fixed(v, 2) + "m"; }
std::string format_millimetres(const float& v) { return format_fixed(v, 2) + "mm"; }
std::string format_percent(const float& v) { return format_fixed(v, 2) + "%"; }
std::string format_zoom_percent(const std::uint16_t& v) { return std::to_string(v) + "%"; }
std::string format_fps(const double& v) { return format_fixed(v, 3) + "fps"; }
// The two escaped bytes are the degree sign in UTF-8, spelled out so that the result does not
// depend on the source file's encoding.
std::string format_shutter_angle(const float& v) { return format_fixed(v, 1) + "\xC2\xB0"; }
// The pair is printed as stored, without reducing the fraction: {1, 50} gives "1/50s" and {2, 100}
// gives "2/100s".
std::string format_shutter_speed(const u32x2& v) { return fmt::format("{}/{}s", v[0], v[1]); }
std::string format_kelvin(const std::uint16_t& v) { return std::to_string(v) + "K"; }
std::string format_u32_pair_by(const u32x2& v) { return fmt::format("{} x {}", v[0], v[1]); }
std::string format_f32_2dp(const float& v) { return format_fixed(v, 2); }
std::string format_f64_2dp(const double& v) { return format_fixed(v, 2); }

std::string format_focus_area(const std::uint8_t& v) {
    static constexpr Code kTable[] = {{0, "Manual"},
                                      {1, "Center Sensitive Auto"},
                                      {2, "Full Screen Sensing Auto"},
                                      {3, "Multi Spot Sensing Auto"},
                                      {4, "Single Spot Sensing Auto"}};
    return enum_or_decimal(kTable, v);
}

std::string format_color_filter(const std::uint8_t& v) {
    static constexpr Code kTable[] = {{0, "Cross effect"},
                                      {1, "Color Compensation 3200 K"},
                                      {2, "Color Compensation 4300 K"},
                                      {3, "Color Compensation 6300 K"},
                                      {4, "Color Compensation 5600 K"}};
    return enum_or_decimal(kTable, v);
}

// The value is the divisor of the light let through: 16 gives "1/16", and 1, which takes nothing
// away, is shown as "Clear".
std::string format_nd_filter(const std::uint16_t& v) { return v == 1 ? "Clear" : "1/" + std::to_string(v); }

std::string format_readout_mode(const std::uint8_t& v) {
    static constexpr Code kTable[] = {
        {0, "Interlaced field"}, {1, "Interlaced frame"}, {2, "Progressive frame"}, {255, "Undefined"}};
    return enum_or_decimal(kTable, v);
}

std::string format_white_balance_mode(const std::uint8_t& v) {
    static constexpr Code kTable[] = {{0, "Preset"}, {1, "Automatic"}, {2, "Hold"}, {3, "One Push"}};
    return enum_or_decimal(kTable, v);
}

std::string format_cdl_gamma(const std::uint8_t& v) {
    static constexpr Code kTable[] = {
        {0, "Same as Capture Gamma"}, {1, "Scene Linear"}, {2, "S-Log"}, {3, "Cine-Log"}, {255, "Undefined"}};
    return enum_or_decimal(kTable, v);
}

// Unknown codes are shown in hex padded to four digits, to match the form of the table keys:
// 0x0104 gives "0x0104".
std::string format_process_code(const std::uint16_t& v) {
    static constexpr Code kTable[] = {{0x0101, "F65 RAW Mode released in December 2011"},
                                      {0x0102, "F65 HD Mode released in April 2012"},
                                      {0x0103, "F65 RAW High Frame Rate Mode released in July 2012"}};
    if (auto t = lookup(kTable, v)) return std::string(*t);
    return fmt::format("0x{:04x}", v);
}

std::string format_calibration_unit(const std::uint8_t& v) {
    static constexpr Code kTable[] = {{0, "mm"}, {1, "in"}};
    return enum_or_decimal(kTable, v);
}

// The keys are ASCII letters, so an unlisted byte is shown as its character rather than as a
// number.
std::string format_latitude_ref(const std::uint8_t& v) {
    static constexpr Code kTable[] = {{'N', "North"}, {'S', "South"}};
    return enum_or_char(kTable, v);
}
std::string format_longitude_ref(const std::uint8_t& v) {
    static constexpr Code kTable[] = {{'E', "East"}, {'W', "West"}};
    return enum_or_char(kTable, v);
}
std::string format_gps_status(const std::uint8_t& v) {
    static constexpr Code kTable[] = {{'A', "Active"}, {'V', "Void"}};
    return enum_or_char(kTable, v);
}
// The keys here are the numbers 2 and 3, not characters, hence the decimal fallback.
std::string format_measure_mode(const std::uint8_t& v) {
    static constexpr Code kTable[] = {{2, "2D"}, {3, "3D"}};
    return enum_or_decimal(kTable, v);
}
std::string format_speed_unit(const std::uint8_t& v) {
    static constexpr Code kTable[] = {{'K', "km/h"}, {'M', "mph"}, {'N', "knots"}};
    return enum_or_char(kTable, v);
}
std::string format_track_ref(const std::uint8_t& v) {
    static constexpr Code kTable[] = {{'M', "Magnetic direction"}, {'T', "True direction"}};
    return enum_or_char(kTable, v);
}

// The whole last word must match, including its two low zero bytes. The fallback prints the full
// label, since the word alone would not identify an unknown one.
std::string format_exposure_mode(const Uuid& v) {
    static constexpr Code kTable[] = {{0x01010000, "Manual"},
                                      {0x01020000, "Full Auto"},
                                      {0x01030000, "Gain Priority Auto"},
                                      {0x01040000, "Iris Priority Auto"},
                                      {0x01050000, "Shutter Priority Auto"}};
    if (auto t = lookup(kTable, ul_word(v))) return std::string(*t);
    return format_ul(v);
}

// Only byte 13 decides, so labels that differ in other bytes get the same name. Codes 5 and 8
// share one text, so the code can't be recovered from the name.
std::string format_color_primaries(const Uuid& v) {
    static constexpr Code kTable[] = {{1, "BT.601 NTSC"}, {2, "BT.601 PAL"}, {3, "BT.709"},
                                      {4, "BT.2020"},     {5, "XYZ"},        {6, "Display P3"},
                                      {7, "ACES"},        {8, "XYZ"}};
    if (auto t = lookup(kTable, ul_byte13(v))) return std::string(*t);
    return format_ul(v);
}

std::string format_coding_equation(const Uuid& v) {
    static constexpr Code kTable[] = {{1, "BT.601"}, {2, "BT.709"},   {3, "SMPTE 240M"},
                                      {4, "YCgCo"},  {5, "Identity"}, {6, "BT.2020 non-constant"}};
    if (auto t = lookup(kTable, ul_byte13(v))) return std::string(*t);
    return format_ul(v);
}

std::string format_gamma_equation(const Uuid& v) {
    // Bytes 12-15 of the label: 01 GG 00 00 for the standard curves, 01 01 GG NN for the others.
    static constexpr Code kTable[] = {
        {0x01010000, "BT.470"},
        {0x01020000, "BT.709"},
        {0x01030000, "SMPTE ST 240"},
        {0x01040000, "SMPTE ST 274"},
        {0x01050000, "BT.1361"},
        {0x01060000, "SceneLinear"},
        {0x01080000, "Rec709-xvYCC"},
        {0x010B0000, "Rec2100-HLG"},
        {0x01010101, "DVW-709 Like"},
        {0x01010102, "E10/E30STD for J EK"},
        {0x01010103, "E10/E30STD for UC"},
        {0x01010106, "BBC Initial50"},
        {0x01010107, "SD CamCorder STD"},
        {0x01010108, "BVW-400 Like"},
        {0x01010109, "Ikegami"},
        {0x0101017F, "reproduced unknown label"},
        {0x01010201, "HG3250G36"},
        {0x01010202, "HG4600G30"},
        {0x01010203, "HG3259G40"},
        {0x01010204, "HG4609G33"},
        {0x01010205, "HG8000G36"},
        {0x01010206, "HG8000G30"},
        {0x01010207, "HG8009G40"},
        {0x01010208, "HG8009G33"},
        {0x01010301, "CINE1 of EX1/EX3"},
        {0x01010302, "CINE2 of EX1/EX3"},
        {0x01010303, "CINE3 of EX1/EX3"},
        {0x01010304, "CINE4 of EX1/EX3"},
        {0x01010305, "Kodak 5248 film like"},
        {0x01010306, "Kodak 5245 film like"},
        {0x01010307, "Kodak 5293 film like"},
        {0x01010308, "Kodak 5296 film like"},
        {0x01010309, "Average of Film of MSW-900"},
        {0x01010401, "User defined curve1"},
        {0x01010402, "User defined curve2"},
        {0x01010403, "User defined curve3"},
        {0x01010404, "User defined curve4"},
        {0x01010405, "User defined curve5"},
        {0x01010406, "User defined curve6"},
        {0x01010407, "User defined curve7"},
        {0x01010408, "User defined curve8"},
        {0x01010501, "S-Log"},
        {0x01010502, "FS-Log"},
        {0x01010503, "R709 180%"},
        {0x01010504, "R709 800%"},
        {0x01010506, "Cine-Log"},
        {0x01010507, "ASC-CDL"},
        {0x01010508, "S-Log2"},
        {0x01010602, "Still"},
        {0x01010604, "S-Log3"},
        {0x01010605, "S-Log3-Cine"},
    };
    // Adding or removing a row must change this number too, or the build stops. It does not catch
    // a repeated code, for which lookup would return the earlier row.
    static_assert(std::size(kTable) == 51);
    // Byte 13 alone would not do here: 0x01010000 (BT.470) and 0x01010508 (S-Log2) both have 1 in
    // it, so the full word is compared.
    if (auto t = lookup(kTable, ul_word(v))) return std::string(*t);
    return format_ul(v);
}

std::string format_gps_version(const std::uint32_t& v) {
    return fmt::format("{}.{}.{}.{}", v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

// The three values are joined as they are, with no carrying from one to the next.
std::string format_triple(const f64x3& v) {
    return format_f64_display(v[0]) + ":" + format_f64_display(v[1]) + ":" + format_f64_display(v[2]);
}

std::string format_vector3_spaced(const Vector3_i32& v) { return fmt::format("{} {} {}", v.x, v.y, v.z); }
std::string format_vector3_spaced(const Vector3_i16& v) { return fmt::format("{} {} {}", v.x, v.y, v.z); }
std::string format_hertz(const std::int32_t& v) { return std::to_string(v) + " Hz"; }
// Four decimals are enough to show every digit of a result from read_micros_as_ms, which has at
// most three: 1501 microseconds gives "1.5010 ms".
std::string format_milliseconds(const double& v) { return format_fixed(v, 4) + " ms"; }
std::string format_pair_debug(const u32x2& v) { return fmt::format("({}, {})", v[0], v[1]); }

}  // namespace korvel::sony::rtmd
