/*
 * Decodes the payloads of single records and of some metadata fields, without any shared state.
 * Records made of fixed-size entries go through `items`, which cuts the data into slices and hands
 * each to a small reader; anchors carry their own counts and are read block by block. Record
 * parsers answer incomplete data with an end-of-data error, while the metadata field parsers
 * simply return no value. Numbers bound for JSON pass through `number`.
 */
#include "korvel/insta360/record.hpp"

#include "korvel/util/float_text.hpp"

#include <cmath>
#include <cstring>

namespace korvel::insta360 {

namespace {

// Reads whole items of `size` bytes until the bytes are used up; a partial item is the
// end-of-data error.
template <typename T, typename F>
IoResult<std::vector<T>> items(ByteCursor& c, std::size_t size, F&& read_item) {
    std::vector<T> out;
    out.reserve(c.remaining() / size);
    while (!c.at_end()) {
        if (c.remaining() < size) return std::unexpected(IoError::unexpected_eof());
        // The reader gets a cursor over exactly one item, and the outer cursor moves on by the
        // full size even if the reader leaves bytes unread, as `parse_aaa_data` does.
        ByteCursor item(c.read_bytes(size).value());
        out.push_back(read_item(item));
    }
    return out;
}

// JSON cannot hold infinity or NaN. Null takes their place, so the other elements of an array keep
// their positions.
Json number(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// The caller guarantees 8 bytes from `at`. Copying avoids an unaligned read, since `at` can be any
// offset.
double f64_at(std::span<const std::uint8_t> b, std::size_t at) {
    double v;
    std::memcpy(&v, b.data() + at, 8);  // little-endian hosts only, as the rest of the readers
    return v;
}
std::uint64_t u64_at(std::span<const std::uint8_t> b, std::size_t at) {
    std::uint64_t v = 0;
    // Goes from the last byte to the first, so bytes 1, 2 and then zeros give 2 * 256 + 1 = 513 on
    // any host.
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[at + std::size_t(i)];
    return v;
}

// Six f64 and a u64, in either order, as {"numbers": [...], key: u64}.
std::optional<Json> numbers_and_stamp(std::span<const std::uint8_t> b, bool stamp_first, const char* key) {
    // Six numbers and the stamp take 6 * 8 + 8 = 56 bytes. Fewer give nothing, and bytes beyond
    // that are ignored.
    if (b.size() < 56) return std::nullopt;
    const std::size_t first = stamp_first ? 8 : 0;
    Json numbers = Json::array();
    for (std::size_t i = 0; i < 6; ++i) numbers.push_back(number(f64_at(b, first + 8 * i)));
    Json o = Json::object();
    o["numbers"] = std::move(numbers);
    o[key] = u64_at(b, stamp_first ? 0 : 48);
    return o;
}

// A decimal number as the offset texts write it: sign, digits with an optional fraction, an
// optional exponent, or inf/infinity/nan in any case; nothing else, no blanks.
std::optional<double> offset_number(std::string_view t) {
    if (t.empty()) return std::nullopt;
    std::size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
    std::string lower;
    for (char ch : t.substr(i)) lower += char(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
    if (lower != "inf" && lower != "infinity" && lower != "nan") {
        std::size_t digits = 0, j = i;
        while (j < t.size() && t[j] >= '0' && t[j] <= '9') ++j, ++digits;
        if (j < t.size() && t[j] == '.') {
            ++j;
            while (j < t.size() && t[j] >= '0' && t[j] <= '9') ++j, ++digits;
        }
        // At least one digit is needed on either side of the point: "5." and ".5" pass, "." does
        // not.
        if (digits == 0) return std::nullopt;
        if (j < t.size() && (t[j] == 'e' || t[j] == 'E')) {
            ++j;
            if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
            const std::size_t exp_start = j;
            while (j < t.size() && t[j] >= '0' && t[j] <= '9') ++j;
            // An exponent mark needs digits after it, so "1e" and "1e+" are refused.
            if (j == exp_start) return std::nullopt;
        }
        if (j != t.size()) return std::nullopt;
    }
    return parse_f64(t);
}

}  // namespace

IoResult<Vec_TimeScalar_f64> parse_shutter_speed(ByteCursor& c) {
    return items<TimeScalar<double>>(c, 16, [](ByteCursor& i) {
        const double t = static_cast<double>(*i.read_u64_le()) / 1000.0;
        return TimeScalar<double>{t, *i.read_f64_le()};
    });
}

IoResult<Vec_f64> parse_timelapse_timestamps(ByteCursor& c) {
    return items<double>(c, 8, [](ByteCursor& i) { return static_cast<double>(*i.read_u64_le()) / 1000.0; });
}

IoResult<Vec_GpsData> parse_gps_records(ByteCursor& c) {
    // 53 is the sum of the reads below: 8 + 2 + 1 + 8 + 1 + 8 + 1 + 8 + 8 + 8. Their order is the
    // layout.
    return items<GpsData>(c, 53, [](ByteCursor& i) {
        GpsData g;
        const std::uint64_t seconds = *i.read_u64_le();
        const std::uint16_t ms = *i.read_u16_le();
        g.is_acquired = *i.read_u8() == 'A';
        g.unix_timestamp = static_cast<double>(ms) / 1000.0 + static_cast<double>(seconds);
        g.lat = *i.read_f64_le();
        // The absolute value comes first, so a latitude that is already negative stays negative
        // instead of flipping.
        if (*i.read_u8() == 'S') g.lat = -std::fabs(g.lat);
        g.lon = *i.read_f64_le();
        if (*i.read_u8() == 'W') g.lon = -std::fabs(g.lon);
        g.speed = *i.read_f64_le() * 3.6;
        g.track = *i.read_f64_le();
        g.altitude = *i.read_f64_le();
        return g;
    });
}

IoResult<Vec_TimeScalar_Json> parse_aaa_data(ByteCursor& c) {
    // Only the first 20 of the 48 bytes are used.
    return items<TimeScalar<Json>>(c, 48, [](ByteCursor& i) {
        const double t = *i.read_u32_le();
        Json o = Json::object();
        o["ev_target"] = number(*i.read_f32_le());
        o["exp_time"] = number(*i.read_f32_le());
        o["data_stat"] = *i.read_u32_le();
        // Four values share this word: bits 0-6, 7-13, 14-18 and, from bit 19 up, the 13 bits
        // behind `iso_value`.
        const std::uint32_t w = *i.read_u32_le();
        o["luma_wg_grid"] = w & 0x7F;
        o["luma_wg_y"] = (w >> 7) & 0x7F;
        o["sum_wg_y"] = (w >> 14) & 0x1F;
        // Multiplying before the shift keeps the precision: 96 gives 9600 >> 6 = 150. The 13 bits
        // times 100 stay well within 32 bits.
        o["iso_value"] = static_cast<std::uint32_t>((w >> 19) * 100u) >> 6;
        return TimeScalar<Json>{t, std::move(o)};
    });
}

IoResult<Vec_Json> parse_anchors(ByteCursor& c) {
    Vec_Json out;
    while (!c.at_end()) {
        auto type = c.read_u8();
        auto count = c.read_u32_le();
        if (!type || !count) return std::unexpected(IoError::unexpected_eof());
        // The mask ignores bit 4, so types 2 and 18 both hold two u64 per item and the others one.
        const std::size_t per_item = (*type & 0xEF) == 2 ? 2 : 1;
        // The items must all be there before anything is built for them.
        if (std::uint64_t(*count) * per_item * 8 > c.remaining()) return std::unexpected(IoError::unexpected_eof());
        // An empty block is consumed but leaves no entry in the result.
        if (*count == 0) continue;
        Json list = Json::array();
        for (std::uint32_t k = 0; k < *count; ++k) {
            Json item = Json::array();
            for (std::size_t v = 0; v < per_item; ++v) item.push_back(*c.read_u64_le());
            list.push_back(std::move(item));
        }
        Json o = Json::object();
        o["type"] = *type;
        o["timestampType"] = 0;
        o["timestampList"] = std::move(list);
        out.push_back(std::move(o));
    }
    return out;
}

std::optional<Json> parse_gyro_calib(std::span<const std::uint8_t> bytes) {
    return numbers_and_stamp(bytes, false, "unix_timestamp");
}
std::optional<Json> parse_gyro(std::span<const std::uint8_t> bytes) { return numbers_and_stamp(bytes, true, "timestamp"); }

// Splits at underscores: "1_2.5" gives [1, 2.5]. One bad or empty piece, as in "1__2", rejects the
// whole text, because dropping it would shift the numbers after it.
std::optional<Json> parse_offset_string(std::string_view text) {
    if (text.empty()) return std::nullopt;
    Json out = Json::array();
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('_', start);
        auto v = offset_number(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (!v) return std::nullopt;
        out.push_back(number(*v));
        if (end == std::string_view::npos) return out;
        start = end + 1;
    }
}

}  // namespace korvel::insta360
