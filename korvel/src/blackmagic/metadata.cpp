// The clip metadata box and the per-frame "bmdf" blocks.

#include "korvel/blackmagic/blackmagic.hpp"

#include "korvel/mp4/helpers.hpp"
#include "korvel/util/byte_cursor.hpp"
#include "korvel/util/hex.hpp"
#include "korvel/util/search.hpp"
#include "korvel/util/text.hpp"
#include "vantorix/platform/log.hpp"
#include "vantorix/platform/utf8.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace korvel::blackmagic {

namespace {

constexpr std::string_view kTarget = "korvel::blackmagic";
constexpr std::uint64_t kWindow = 4 * 1024 * 1024;
// Caps the hex dump of a value whose type is not decoded, so a large value cannot flood the debug
// log.
constexpr std::size_t kDumpBytes = 128;

using Bytes = std::span<const std::uint8_t>;

std::string_view as_text(Bytes b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }
bool valid_utf8(Bytes b) { return vantorix::platform::is_valid_utf8(as_text(b)); }

// Does no bounds check: the caller must ensure that four bytes exist from `at`. Widening each byte
// before the shift keeps a top byte of 0x80 or more out of signed arithmetic.
std::uint32_t be32(Bytes b, std::size_t at) {
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// The value of type T at the start of `b`, big-endian, or "failed to fill whole buffer".
template <typename T>
IoResult<T> be(Bytes b) {
    ByteCursor c(b);
    return c.read_be<T>();
}

// JSON has no notation for NaN or infinity, so these become null.
Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// Walks the sized entries of `area` (each a u32 BE size counting itself, then four type bytes)
// while more than 8 bytes remain. A size below 8 or past the area ends the walk; the visitor's
// error ends it with that error.
IoResult<void> walk_sized(Bytes area, const std::function<IoResult<void>(Bytes entry)>& visit) {
    std::size_t at = 0;
    // The subtraction cannot wrap, because each accepted size fits in what remains. A bare 8-byte
    // entry at the very end is not visited, as 9 bytes are required.
    while (area.size() - at >= 9) {
        const std::uint32_t size = be32(area, at);
        // The lower bound also guarantees progress, since a size of 0 would loop forever, and lets
        // visitors read the four type bytes without a check of their own.
        if (size < 8 || size > area.size() - at) break;
        if (auto r = visit(area.subspan(at, size)); !r) return r;
        at += size;
    }
    return {};
}

// A QuickTime well-known data type as JSON, or none for a type not decoded here.
IoResult<std::optional<Json>> decode_value(std::uint32_t type, Bytes v) {
    const auto point = [&]() -> IoResult<std::optional<Json>> {
        auto x = be<float>(v);
        // subspan(4) is undefined on a span shorter than 4 bytes, so the length is tested before
        // the second coordinate is read.
        auto y = v.size() >= 4 ? be<float>(v.subspan(4)) : IoResult<float>(std::unexpected(IoError::unexpected_eof()));
        if (!x || !y) return std::unexpected(IoError::unexpected_eof());
        return Json::array({finite_or_null(*x), finite_or_null(*y)});
    };
    // Decodes the leading bytes as T and ignores any that follow. A value too short for T is an
    // error, which ends the caller's walk.
    const auto number = [&]<typename T>() -> IoResult<std::optional<Json>> {
        auto n = be<T>(v);
        if (!n) return std::unexpected(n.error());
        if constexpr (std::is_floating_point_v<T>) return finite_or_null(*n);
        else return Json(*n);
    };
    switch (type) {
        // Text that is not valid UTF-8 becomes an empty string here, whereas decode_field() treats
        // it as an error.
        case 1: return Json(valid_utf8(v) ? std::string(as_text(v)) : std::string());
        case 23: return number.template operator()<float>();
        case 24: return number.template operator()<double>();
        case 65: return number.template operator()<std::int8_t>();
        case 66: return number.template operator()<std::int16_t>();
        case 67: return number.template operator()<std::int32_t>();
        case 70:
        case 71: return point();
        case 74: return number.template operator()<std::int64_t>();
        case 75: return number.template operator()<std::uint8_t>();
        case 76: return number.template operator()<std::uint16_t>();
        case 77: return number.template operator()<std::uint32_t>();
        case 78: return number.template operator()<std::uint64_t>();
        // An empty optional means "type not decoded", which the caller can tell apart from both an
        // error and a decoded JSON null.
        default: return std::optional<Json>{};
    }
}

std::optional<double> as_number(const Json& j) {
    if (j.is_number()) return j.get<double>();
    return std::nullopt;
}

}  // namespace

IoResult<Json> read_braw_metadata_window(std::optional<double>& readout, Bytes window) {
    std::optional<std::size_t> start;
    for (auto p = find_bytes(window, "meta"); p; p = find_bytes(window, "meta", *p + 4)) {
        // The four letters may occur by chance, so a match counts only if the first child's type
        // is "hdlr". For a box at offset 100, "meta" is at 104, the first child starts at 108 and
        // "hdlr" is at 112. The match must also leave room for the size field in front of it.
        if (*p + 12 < window.size() && std::memcmp(window.data() + *p + 8, "hdlr", 4) == 0 && *p >= 4) {
            start = *p - 4;
            break;
        }
    }
    if (!start) return std::unexpected(IoError::invalid_data("no Blackmagic RAW metadata box"));
    // A size that runs past the window is cut to the window: the children read are still checked
    // against their own sizes.
    const std::uint32_t box_size = be32(window, *start);
    if (box_size < 8) return std::unexpected(IoError::invalid_data("Blackmagic RAW metadata box size below its header"));
    // Neither operand of the minimum is below 8: the box size was just checked, and the match
    // above guarantees more than 16 bytes from the box start. The subtraction therefore cannot
    // wrap.
    const Bytes children = window.subspan(*start + 8, std::min<std::size_t>(box_size, window.size() - *start) - 8);

    // Filled by the "keys" child and looked up by the "ilst" child, so "keys" has to come first.
    // An item read before its key is known is skipped.
    std::vector<std::string> keys;
    Json result = Json::object();
    JsonObjectBuilder members(result);
    auto walked = walk_sized(children, [&](Bytes child) -> IoResult<void> {
        const Bytes type = child.subspan(4, 4);
        if (!valid_utf8(type)) return {};
        // The entries start after 16 bytes: the box header, then version and flags, then the entry
        // count. That count is not read, as the walk relies on the entry sizes.
        if (as_text(type) == "keys" && child.size() >= 16) {
            (void)walk_sized(child.subspan(16), [&](Bytes entry) -> IoResult<void> {
                const Bytes name = entry.subspan(8);
                if (valid_utf8(entry.subspan(4, 4)) && valid_utf8(name)) keys.emplace_back(as_text(name));
                return {};
            });
        }
        if (as_text(type) == "ilst") {
            const Bytes list = child.subspan(8);
            return walk_sized(list, [&](Bytes item) -> IoResult<void> {
                // The value box: its size d counts from item offset 8 and must stay inside the
                // item list (the rest of the list behind this item's start).
                if (item.size() < 20) return {};
                // Item layout by offset: item size 0, key index 4, value box size 8, its type 12,
                // the data type 16, four unread bytes at 20, and the value from 24.
                const std::uint32_t d = be32(item, 8);
                if (!valid_utf8(item.subspan(12, 4))) return {};
                const std::uint32_t type_indicator = be32(item, 16);
                const std::uint32_t index = be32(item, 4);
                // Key indexes start at 1, so index 1 names keys[0]; 0 and indexes past the table
                // are skipped.
                if (index == 0 || index > keys.size()) return {};
                // The visitor receives just the item, so the distance to the end of the list is
                // worked out from the pointers.
                const auto list_left = static_cast<std::size_t>(list.data() + list.size() - item.data());
                // The value box spends 16 bytes before its value, so a smaller size would wrap the
                // length below. With a size of 20, the value is the 4 bytes at offsets 24 to 27
                // and at least 28 bytes must remain in the list.
                if (d < 16 || std::size_t(d) + 8 > list_left) return {};
                const Bytes value(item.data() + 24, d - 16);
                auto decoded = decode_value(type_indicator, value);
                // One value too short for its type fails the whole read, and the members gathered
                // so far are discarded.
                if (!decoded) return std::unexpected(decoded.error());
                const std::string& key = keys[index - 1];
                if (*decoded) {
                    members.insert(key, std::move(**decoded));
                } else if (vantorix::log::enabled(vantorix::log::Level::Debug, kTarget)) {
                    VX_DEBUG(kTarget, "{}({}): {}", escape_for_log(key), type_indicator,
                             hex_dump(value.first(std::min(value.size(), kDumpBytes))));
                }
                return {};
            });
        }
        return {};
    });
    if (!walked) return std::unexpected(walked.error());

    // The readout is the second element of the captured area times the line time, divided by 1000:
    // 2160 and 5 give 10.8. If either is missing or not a number, including a null from a
    // non-finite float, the caller's readout is left untouched.
    if (auto area = result.find("sensor_area_captured"), line = result.find("sensor_line_time");
        area != result.end() && line != result.end() && area->is_array() && area->size() >= 2) {
        const auto height = as_number((*area)[1]);
        const auto line_time = as_number(*line);
        if (height && line_time) readout = (*height * *line_time) / 1000.0;
    }
    return result;
}

IoResult<Json> read_braw_metadata(std::optional<double>& readout, Stream& stream, std::uint64_t size) {
    // The search covers just the bytes returned here, so a metadata box outside them is reported
    // as not found.
    auto window = read_file_edges(stream, size, kWindow);
    if (!window) return std::unexpected(window.error());
    return read_braw_metadata_window(readout, *window);
}

namespace {

enum class Field { U32Pair, F32, U32, U16, Text };
// Ties a record's four type bytes to the JSON key it is stored under and to the way its payload is
// decoded.
struct FrameTag {
    std::string_view tag;
    std::string_view key;
    Field field;
};
// The per-frame records this reader keeps, by tag.
constexpr FrameTag kFrameTags[] = {
    {"srte", "sensor_rate", Field::U32Pair},   {"innd", "internal_nd", Field::F32},
    {"agpf", "analog_gain", Field::F32},       {"expo", "exposure", Field::F32},
    {"isoe", "iso", Field::U32},               {"wkel", "white_balance_kelvin", Field::U32},
    {"wtin", "white_balance_tint", Field::U16}, {"asct", "as_shot_kelvin", Field::U32},
    {"asti", "as_shot_tint", Field::U16},      {"shtv", "shutter_value", Field::Text},
    {"aptr", "aperture", Field::Text},         {"dsnc", "distance", Field::Text},
    {"fcln", "focal_length", Field::Text},
};

// Numeric payloads may be longer than needed, and the extra bytes are ignored; shorter ones are an
// error.
IoResult<Json> decode_field(Field field, Bytes data) {
    switch (field) {
        case Field::U32Pair: {
            auto a = be<std::uint32_t>(data);
            if (!a || data.size() < 8) return std::unexpected(IoError::unexpected_eof());
            // The second read is dereferenced without a check because the length test above
            // already guarantees its 4 bytes.
            return Json::array({*a, *be<std::uint32_t>(data.subspan(4))});
        }
        case Field::F32: {
            auto v = be<float>(data);
            if (!v) return std::unexpected(v.error());
            return finite_or_null(*v);
        }
        case Field::U32: {
            auto v = be<std::uint32_t>(data);
            if (!v) return std::unexpected(v.error());
            return Json(*v);
        }
        case Field::U16: {
            auto v = be<std::uint16_t>(data);
            if (!v) return std::unexpected(v.error());
            return Json(*v);
        }
        case Field::Text: {
            if (!valid_utf8(data)) return std::unexpected(IoError::invalid_data("invalid utf-8 in frame metadata text"));
            // Only NUL padding at the end is removed; a NUL between other characters stays in the
            // text.
            std::string_view text = as_text(data);
            while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
            return Json(std::string(text));
        }
    }
    return Json();
}

}  // namespace

IoResult<Json> map_braw_metadata(Bytes block) {
    // The length test must stay first, as it makes the type bytes and the size field readable.
    if (block.size() < 9 || as_text(block.subspan(4, 4)) != "bmdf")
        return std::unexpected(IoError::invalid_data("not a Blackmagic RAW frame metadata block"));
    const std::uint32_t size = be32(block, 0);
    // A size below the header yields an empty object rather than an error, and keeps the
    // subtraction below from wrapping. A size beyond the block is cut to the block.
    if (size < 8) return Json::object();
    const Bytes records = block.subspan(8, std::min<std::size_t>(size, block.size()) - 8);
    Json result = Json::object();
    auto walked = walk_sized(records, [&](Bytes record) -> IoResult<void> {
        const std::string_view tag = as_text(record.subspan(4, 4));
        for (const FrameTag& t : kFrameTags) {
            // Records with a tag not in the table match nothing and are skipped without an error.
            if (t.tag != tag) continue;
            auto value = decode_field(t.field, record.subspan(8));
            // A known record that cannot be decoded fails the whole block, so the caller gets no
            // partial object.
            if (!value) return std::unexpected(value.error());
            // When a tag occurs twice in a block, the later record replaces the earlier value.
            result[std::string(t.key)] = std::move(*value);
        }
        return {};
    });
    if (!walked) return std::unexpected(walked.error());
    return result;
}

}  // namespace korvel::blackmagic
