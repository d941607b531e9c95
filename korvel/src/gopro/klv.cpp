/*
 * Decodes GPMF, a nested format of items with an 8-byte header (key, type, struct size, repeat)
 * and a payload. parse_gpmf starts a recursive walk that descends into items of type 0 and files
 * the others under a group and a key. For each of those, parse_klv_value picks a value type and
 * decoder from the header and pairs the decoder with a copy of the whole item. Decoders therefore
 * expect the 8 header bytes in front of the payload, and either read them again or skip them. The
 * walk, the group lookup and the list decoders share the bounds check in read_klv_header.
 */
#include "korvel/gopro/klv.hpp"

#include "korvel/mp4/mp4.hpp"
#include "korvel/util/datetime.hpp"
#include "korvel/util/text.hpp"
#include "vantorix/platform/log.hpp"
#include "vantorix/platform/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace korvel::gopro {

namespace {

constexpr std::string_view kTarget = "korvel::gopro::klv";

using mp4::fourcc;

// Each byte one character (Latin-1), as UTF-8.
std::string latin1_to_utf8(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::uint8_t b : bytes) {
        if (b < 0x80) {
            out += static_cast<char>(b);
        } else {
            // Two bytes cover everything from 0x80 to 0xFF: 0xB0 becomes 0xC2 0xB0, its top two
            // bits going into the first byte and the low six into the second.
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

// ---- numbers -------------------------------------------------------------------------------

// Reads one element of the GPMF type `type` at `off` of `p`; the caller has checked the bounds.
template <typename T>
T read_element(std::span<const std::uint8_t> p, std::size_t off, std::uint8_t type) {
    ByteCursor c(p.subspan(off));
    // The type must be passed along because T alone cannot tell fixed point from floating point:
    // 'q' shares float with 'f', and 'Q' shares double with 'd'. Each fixed-point type is as wide
    // as its T, so offsets in steps of sizeof(T) hold for both.
    if (type == 'q') {
        // 16.16 fixed point: signed integer part, unsigned fraction.
        const double v = double(*c.read_i16_be()) + double(*c.read_u16_be()) / 65536.0;
        return static_cast<T>(v);
    }
    if (type == 'Q') {
        const double v = double(*c.read_i32_be()) + double(*c.read_u32_be()) / 4294967296.0;
        return static_cast<T>(v);
    }
    return *c.read_be<T>();
}

IoError short_data() { return IoError::unexpected_eof(); }

// The values of one element: value k is at `offset` + k * sizeof(T) of the payload.
template <typename T>
struct ElementValues {
    // Only a view into the raw item, so `make` has to copy out the values it keeps.
    std::span<const std::uint8_t> payload;
    std::size_t offset;
    std::uint8_t type;
    T operator[](std::size_t k) const { return read_element<T>(payload, offset + k * sizeof(T), type); }
};

// Reads `count` elements of `per` values each from the payload after a re-read header; `make`
// builds one element from its ElementValues. Elements start `stride` bytes apart: the struct size,
// unless the values of one element need more.
template <typename T, typename Make>
auto read_elements(ByteCursor& cursor, std::size_t per, std::uint8_t type, Make make)
    -> IoResult<std::vector<decltype(make(std::declval<const ElementValues<T>&>()))>> {
    using Elem = decltype(make(std::declval<const ElementValues<T>&>()));
    // Reading the header again checks the payload length and moves the cursor on, so that rest()
    // starts at the first element.
    auto header = read_klv_header(cursor);
    if (!header) return std::unexpected(header.error());
    const std::span<const std::uint8_t> payload = cursor.rest();
    const std::size_t elem_bytes = per * sizeof(T);
    // Three 16-bit values in an 8-byte struct give elem_bytes 6 and stride 8, so the last two
    // bytes of each struct are passed over. In the opposite case, four such values with a struct
    // size of 2, the stride grows to 8 and elements do not overlap.
    const std::size_t stride = std::max(header->size, elem_bytes);
    const std::size_t count = header->repeat;
    std::vector<Elem> out;
    // An empty list is a valid result, and returning here keeps count - 1 from wrapping. The last
    // element needs only its values, not its full stride: count 3, stride 8 and elem_bytes 6 need
    // 2 * 8 + 6 = 22 bytes.
    if (count == 0) return out;
    // Check the last element's end before allocating, so a header cannot size the list. A stride
    // of 0 (struct size 0, no values) reads no bytes.
    if (stride != 0 && ((count - 1) > payload.size() / stride || (count - 1) * stride + elem_bytes > payload.size()))
        return std::unexpected(short_data());
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) out.push_back(make(ElementValues<T>{payload, i * stride, type}));
    return out;
}

template <typename T>
TagValue scalar_value(std::uint8_t type, std::vector<std::uint8_t> raw) {
    return TagValue::raw<T>(
        format_debug<T>,
        [type](ByteCursor& c) -> IoResult<T> {
            // read_element dereferences its reads without a test, so the bounds check has to
            // happen here. The header is not parsed again; the value sits right behind its 8
            // bytes.
            if (c.size() < 8 + sizeof(T)) return std::unexpected(short_data());
            return read_element<T>(c.bytes(), 8, type);
        },
        std::move(raw));
}

template <typename T>
TagValue vec_value(std::uint8_t type, std::vector<std::uint8_t> raw) {
    using V = std::vector<T>;
    return TagValue::raw<V>(
        format_debug<V>,
        [type](ByteCursor& c) -> IoResult<V> {
            return read_elements<T>(c, 1, type, [](const auto& v) { return v[0]; });
        },
        std::move(raw));
}

template <typename T>
TagValue vec_vector3_value(std::uint8_t type, std::vector<std::uint8_t> raw) {
    using V = std::vector<Vector3<T>>;
    return TagValue::raw<V>(
        format_debug<V>,
        [type](ByteCursor& c) -> IoResult<V> {
            return read_elements<T>(c, 3, type, [](const auto& v) { return Vector3<T>{v[0], v[1], v[2]}; });
        },
        std::move(raw));
}

template <typename T>
TagValue vec_timevector3_value(std::uint8_t type, std::vector<std::uint8_t> raw) {
    using V = std::vector<TimeVector3<T>>;
    return TagValue::raw<V>(
        format_debug<V>,
        [type](ByteCursor& c) -> IoResult<V> {
            return read_elements<T>(c, 4, type,
                                    [](const auto& v) { return TimeVector3<T>{v[0], v[1], v[2], v[3]}; });
        },
        std::move(raw));
}

template <typename T>
TagValue vec_vec_value(std::uint8_t type, std::size_t n, std::vector<std::uint8_t> raw) {
    using V = std::vector<std::vector<T>>;
    return TagValue::raw<V>(
        format_debug<V>,
        [type, n](ByteCursor& c) -> IoResult<V> {
            // n is 0 when the struct is smaller than T. Each row is then empty, and the list still
            // has one row per repeat.
            return read_elements<T>(c, n, type, [n](const auto& v) {
                std::vector<T> row;
                row.reserve(n);
                for (std::size_t k = 0; k < n; ++k) row.push_back(v[k]);
                return row;
            });
        },
        std::move(raw));
}

template <typename T>
TagValue numeric_value(const KlvHeader& h, std::vector<std::uint8_t> raw) {
    // Whole values per struct; a remainder is dropped here and skipped later by the stride. Type
    // 's' with size 6 gives n = 3 and a list of 3-axis vectors, and size 7 gives the same with one
    // byte skipped per struct.
    const std::size_t n = h.size / sizeof(T);
    // Has to come before the plain n == 1 case, which would make a list of one. Only single
    // numbers are unwrapped: one 3-axis vector still comes out as a list.
    if (h.repeat == 1 && n == 1) return scalar_value<T>(h.type, std::move(raw));
    if (n == 1) return vec_value<T>(h.type, std::move(raw));
    if (n == 3) return vec_vector3_value<T>(h.type, std::move(raw));
    if (n == 4) return vec_timevector3_value<T>(h.type, std::move(raw));
    return vec_vec_value<T>(h.type, n, std::move(raw));
}

// ---- texts ---------------------------------------------------------------------------------

IoResult<std::string> parse_latin1_string(ByteCursor& c) {
    if (c.size() < 8) return std::unexpected(short_data());
    // Only zeros at the end are trimmed; a zero between characters stays in the text. The walk
    // leaves alignment padding out of the item, so what is trimmed here belongs to the payload
    // itself.
    std::span<const std::uint8_t> p = c.bytes().subspan(8);
    while (!p.empty() && p.back() == 0) p = p.first(p.size() - 1);
    return latin1_to_utf8(p);
}

IoResult<Vec_String> parse_string_list(ByteCursor& c) {
    if (c.size() < 8) return std::unexpected(short_data());
    const std::span<const std::uint8_t> b = c.bytes();
    // Struct size and repeat are taken straight from the header bytes: size 4 and repeat 3 mean
    // three texts of up to 4 bytes each, at offsets 8, 12 and 16.
    const std::size_t size = b[5];
    const std::size_t repeat = (std::size_t(b[6]) << 8) | b[7];
    const std::span<const std::uint8_t> p = b.subspan(8);
    if (size * repeat > p.size()) return std::unexpected(short_data());
    Vec_String out;
    out.reserve(repeat);
    for (std::size_t i = 0; i < repeat; ++i) {
        std::span<const std::uint8_t> piece = p.subspan(i * size, size);
        // Each text ends at its first zero byte, or fills the whole piece when there is none.
        const auto nul = std::find(piece.begin(), piece.end(), std::uint8_t{0});
        piece = piece.first(static_cast<std::size_t>(nul - piece.begin()));
        const std::string_view text(reinterpret_cast<const char*>(piece.data()), piece.size());
        // One piece that is not valid UTF-8 fails the whole list, whereas parse_latin1_string
        // accepts any byte.
        if (!vantorix::platform::is_valid_utf8(text))
            return std::unexpected(IoError::invalid_data("invalid UTF-8 in a GPMF string list"));
        out.emplace_back(text);
    }
    return out;
}

std::string format_uuid(const Uuid& u) {
    // Prints the four words in stored order as four groups of 8 hex digits, not in the common
    // 8-4-4-4-12 form. The outer doubled braces are fmt's escape for literal ones.
    return fmt::format("{{{:08x}-{:08x}-{:08x}-{:08x}}}", u[0], u[1], u[2], u[3]);
}

// ---- dates ---------------------------------------------------------------------------------

// A decimal field with an optional '+' (or '-' where signed); none when it is not a number.
std::optional<std::int64_t> parse_field(std::string_view s, bool is_signed) {
    if (!is_signed && !s.empty() && s[0] == '-') return std::nullopt;
    return parse_i64(s);
}

IoResult<std::uint64_t> parse_date(ByteCursor& c) {
    // 8 header bytes and 16 characters: two digits each for year, month, day, hour, minute and
    // second, one separator, then three digits of milliseconds. "230415103000.250" is 2023-04-15
    // 10:30:00.250.
    if (c.size() < 24) return std::unexpected(short_data());
    const std::string_view text(reinterpret_cast<const char*>(c.bytes().data() + 8), 16);
    if (!vantorix::platform::is_valid_utf8(text)) return std::unexpected(IoError::invalid_data("invalid UTF-8 in a GPMF date"));
    // Multi-byte characters would move the fixed positions; the byte positions are what is read.
    const auto field = [&](std::size_t pos, std::size_t len, bool is_signed) {
        return parse_field(text.substr(pos, len), is_signed);
    };
    // Position 12, the separator, is not looked at. The year alone may be negative and counts from
    // 2000, so "-1" means 1999.
    const auto yy = field(0, 2, true), mo = field(2, 2, false), dd = field(4, 2, false), hh = field(6, 2, false),
               mi = field(8, 2, false), ss = field(10, 2, false), ms = field(13, 3, false);
    if (!yy || !mo || !dd || !hh || !mi || !ss || !ms)
        return std::unexpected(IoError::invalid_data("invalid digit found in string"));
    const auto ms_total = unix_ms({*yy + 2000, *mo, *dd, *hh, *mi, *ss, *ms});
    // Fields that are numbers but give no time are not an error: the result is 0, which
    // format_date prints as 1970-01-01 00:00:00.
    if (!ms_total) return std::uint64_t{0};
    // Two characters allow no year below 2000 - 9 = 1991, so the total is positive and the cast
    // keeps it.
    return static_cast<std::uint64_t>(*ms_total);
}

std::string format_date(const std::uint64_t& value) {
    // Beyond the calendar range of the date type the text is empty.
    static const std::int64_t kMaxDays = days_from_civil(262143, 12, 31);
    const std::uint64_t days_u = value / 86'400'000;
    // Compared while still unsigned, before the day count is narrowed to what civil_from_days
    // takes.
    if (days_u > static_cast<std::uint64_t>(kMaxDays)) return {};
    const auto days = static_cast<std::int64_t>(days_u);
    const std::uint64_t rest = value % 86'400'000;
    const auto [y, m, d] = civil_from_days(days);
    const unsigned ms = static_cast<unsigned>(rest % 1000);
    const unsigned secs = static_cast<unsigned>(rest / 1000);
    // A rest of 37,800,250 splits into 37,800 seconds and 250 ms, printed as 10:30:00.250; with 0
    // ms the fraction is left out.
    std::string out = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", y, m, d, secs / 3600, secs / 60 % 60, secs % 60);
    if (ms != 0) out += fmt::format(".{:03}", ms);
    return out;
}

// ---- the walk ------------------------------------------------------------------------------

// The group of a container's items: the group of its last child's FourCC. Reads only headers.
IoResult<TagGroup> container_group(std::span<const std::uint8_t> payload) {
    // A stream's data comes after the items that describe it, so the last child names the group:
    // STNM, SCAL, ACCL gives Accelerometer. The payload must hold at least one full header, or the
    // lookup fails and the walk with it.
    std::size_t pos = 0;
    std::uint32_t last = 0;
    for (;;) {
        ByteCursor c(payload.subspan(pos));
        auto h = read_klv_header(c);
        if (!h) return std::unexpected(h.error());
        last = h->fourcc();
        // Padding after the last child may reach past the payload, hence the test with >= and not
        // ==.
        const std::size_t end = pos + 8 + h->payload_len() + h->padding();
        if (end >= payload.size()) break;
        pos = end;
    }
    return gpmf_stream_group(last);
}

IoResult<GroupedTagMap> walk(std::span<const std::uint8_t> data, const TagGroup& group, bool flat, int depth) {
    // Bounds the recursion, since the input decides how deep containers nest. The outermost data
    // counts as depth 0.
    if (depth > kMaxGpmfDepth)
        return std::unexpected(IoError::invalid_data(fmt::format("GPMF nesting deeper than {} levels", kMaxGpmfDepth)));
    GroupedTagMap map;
    std::size_t pos = 0;
    // Padding of the last item can put pos beyond the end, so the first test keeps the unsigned
    // subtraction from wrapping. Fewer than 8 bytes left over cannot hold a header and are
    // ignored.
    while (pos < data.size() && data.size() - pos >= 8) {
        ByteCursor c(data.subspan(pos));
        auto h = read_klv_header(c);
        // An item that overruns the data fails the whole walk, and the tags gathered so far are
        // dropped with it.
        if (!h) return std::unexpected(h.error());
        const std::size_t m = h->payload_len();
        // Items without a payload produce no tag. This also steps over zero fill, 8 bytes at a
        // time.
        if (m == 0) {
            pos += 8;
            continue;
        }
        const std::size_t next = pos + 8 + m + h->padding();
        if (h->type != 0) {
            // The header stays on because the decoders rely on it; the padding is left out because
            // text decoders take everything up to the end of the item.
            const std::span<const std::uint8_t> item = data.subspan(pos, 8 + m);
            const std::uint32_t code = h->fourcc();
            insert_tag(map, TagDescription{group, gpmf_tag_key(code), code, from_utf8_lossy(item.first(4)),
                                           parse_klv_value(*h, item)});
        } else {
            const std::span<const std::uint8_t> payload = data.subspan(pos + 8, m);
            TagGroup child_group = group;
            // The group has to be known before descending, as the items in front of the data need
            // it too. In flat mode every level keeps the caller's group and this lookup is
            // skipped.
            if (!flat) {
                auto g = container_group(payload);
                if (!g) return std::unexpected(g.error());
                child_group = std::move(*g);
            }
            auto sub = walk(payload, child_group, flat, depth + 1);
            if (!sub) return std::unexpected(sub.error());
            // Tags from sibling containers all end up in the one map of this level, kept apart
            // only by group and key.
            merge_grouped_tag_maps(map, std::move(*sub));
        }
        pos = next;
    }
    return map;
}

}  // namespace

std::uint32_t KlvHeader::fourcc() const {
    // The first key byte becomes the highest, so "ACCL" gives 0x4143434C and can be compared with
    // the fourcc() constants in the switches below.
    return (std::uint32_t(key[0]) << 24) | (std::uint32_t(key[1]) << 16) | (std::uint32_t(key[2]) << 8) |
           std::uint32_t(key[3]);
}

IoResult<KlvHeader> read_klv_header(ByteCursor& cursor) {
    // This check is what allows the reads below to be dereferenced untested. On success the cursor
    // stands at the first payload byte.
    if (cursor.size() < 8 || cursor.remaining() < 8) return std::unexpected(IoError::unexpected_eof());
    KlvHeader h;
    auto key = cursor.read_bytes(4);
    std::copy(key->begin(), key->end(), h.key.begin());
    h.type = *cursor.read_u8();
    h.size = *cursor.read_u8();
    h.repeat = *cursor.read_u16_be();
    const std::size_t len = h.payload_len();
    // Only the payload has to fit, not its padding, so callers must allow for a next position past
    // the end.
    if (len > cursor.remaining()) {
        // Logged here with the key, which is why the sample loop in parse stays silent on
        // UnexpectedEof.
        VX_ERROR(kTarget, "Invalid tag: {}, len: {}, Available: {}", escape_for_log(from_utf8_lossy(*key)), len,
                 cursor.remaining());
        return std::unexpected(IoError::unexpected_eof());
    }
    return h;
}

TagGroup gpmf_stream_group(std::uint32_t code) {
    switch (code) {
        case fourcc("ACCL"): return TagGroup::Accelerometer;
        case fourcc("GYRO"): return TagGroup::Gyroscope;
        case fourcc("MAGN"): return TagGroup::Magnetometer;
        case fourcc("GRAV"): return TagGroup::GravityVector;
        case fourcc("CORI"): return TagGroup::CameraOrientation;
        case fourcc("IORI"): return TagGroup::ImageOrientation;
        case fourcc("GPS5"): return TagGroup::GPS;
        case fourcc("SHUT"): return TagGroup::Exposure;
        case fourcc("AALP"): return TagGroup::custom("AGCAudioLevel");
        case fourcc("FASC"): return TagGroup::custom("FovAdaptationScore");
        case fourcc("ISOE"): return TagGroup::custom("SensorISO");
        case fourcc("MWET"): return TagGroup::custom("MicrophoneWet");
        case fourcc("UNIF"): return TagGroup::custom("ImageUniformity");
        case fourcc("WBAL"): return TagGroup::custom("WhiteBalanceTemperature");
        case fourcc("WNDM"): return TagGroup::custom("WindProcessing");
        case fourcc("WRGB"): return TagGroup::custom("WhiteBalanceRGBGains");
        default: break;
    }
    const std::uint8_t bytes[4] = {std::uint8_t(code >> 24), std::uint8_t(code >> 16), std::uint8_t(code >> 8),
                                   std::uint8_t(code)};
    // Any other code becomes a group named after its own four characters, so a container whose
    // last child is STRM gets the group "STRM". Going through Latin-1 keeps the name valid UTF-8
    // whatever the bytes are.
    return TagGroup::custom(latin1_to_utf8(bytes));
}

// Stream data gets the same key for every sensor because the group already tells the streams
// apart. Codes not listed keep their number in an unknown key, which is how detect finds MINF and
// SROT.
TagKey gpmf_tag_key(std::uint32_t code) {
    switch (code) {
        // MAGN is a stream's data like the others, so the magnetometer reaches the IMU builder.
        case fourcc("ACCL"): case fourcc("GYRO"): case fourcc("MAGN"): case fourcc("GRAV"): case fourcc("CORI"):
        case fourcc("IORI"): case fourcc("GPS5"): case fourcc("SHUT"): case fourcc("AALP"): case fourcc("FASC"):
        case fourcc("ISOE"): case fourcc("MWET"): case fourcc("UNIF"): case fourcc("WBAL"): case fourcc("WNDM"):
        case fourcc("WRGB"):
            return TagKey::Data;
        case fourcc("DVNM"): case fourcc("STNM"): return TagKey::Name;
        case fourcc("SCAL"): return TagKey::Scale;
        case fourcc("SIUN"): case fourcc("UNIT"): return TagKey::Unit;
        case fourcc("STMP"): return TagKey::TimestampUs;
        case fourcc("TSMP"): return TagKey::Count;
        case fourcc("TMPC"): return TagKey::Temperature;
        case fourcc("MTRX"): return TagKey::Matrix;
        case fourcc("ORIN"): return TagKey::OrientationIn;
        case fourcc("ORIO"): return TagKey::OrientationOut;
        default: return TagKey::unknown(code);
    }
}

TagValue parse_klv_value(const KlvHeader& h, std::span<const std::uint8_t> item) {
    // Copied so that the value does not depend on the buffer the item was read from.
    std::vector<std::uint8_t> raw(item.begin(), item.end());
    const std::uint32_t code = h.fourcc();
    // Tested ahead of the general switch: a struct of 8 bytes holds four 16-bit values, which
    // numeric_value would turn into a TimeVector3 instead of a quaternion.
    if (h.type == 's' && (code == fourcc("CORI") || code == fourcc("IORI"))) {
        return TagValue::raw<Vec_Quaternioni16>(
            format_debug<Vec_Quaternioni16>,
            [](ByteCursor& c) -> IoResult<Vec_Quaternioni16> {
                return read_elements<std::int16_t>(c, 4, 's', [](const auto& v) {
                    return Quaternion<std::int16_t>{v[0], v[1], v[2], v[3]};
                });
            },
            std::move(raw));
    }
    // A magnetometer stream is three axes; some cameras pad each struct with a fourth value, which
    // the struct stride skips, so the readings stay 3-axis vectors the IMU builder takes.
    if (h.type == 's' && code == fourcc("MAGN") && h.size >= 6) {
        // At least 6 bytes means all three axes are there; smaller structs fall through to the
        // general rules. A repeat of 1 still gives a list here, not a bare vector.
        return TagValue::raw<Vec_Vector3_i16>(
            format_debug<Vec_Vector3_i16>,
            [](ByteCursor& c) -> IoResult<Vec_Vector3_i16> {
                return read_elements<std::int16_t>(c, 3, 's', [](const auto& v) {
                    return Vector3<std::int16_t>{v[0], v[1], v[2]};
                });
            },
            std::move(raw));
    }
    switch (h.type) {
        case 'B': return numeric_value<std::uint8_t>(h, std::move(raw));
        case 'b': return numeric_value<std::int8_t>(h, std::move(raw));
        case 'S': return numeric_value<std::uint16_t>(h, std::move(raw));
        case 's': return numeric_value<std::int16_t>(h, std::move(raw));
        case 'L': return numeric_value<std::uint32_t>(h, std::move(raw));
        case 'l': return numeric_value<std::int32_t>(h, std::move(raw));
        case 'f': case 'q': return numeric_value<float>(h, std::move(raw));
        case 'J': return numeric_value<std::uint64_t>(h, std::move(raw));
        case 'j': return numeric_value<std::int64_t>(h, std::move(raw));
        case 'd': case 'Q': return numeric_value<double>(h, std::move(raw));
        case 'c':
            // One struct of many characters and many structs of one character are both a single
            // text: size 1 with repeat 12 is one 12-character string, while size 4 with repeat 3
            // is a list of three.
            if (h.repeat == 1 || h.size == 1) return TagValue::raw<std::string>(format_string, parse_latin1_string, std::move(raw));
            return TagValue::raw<Vec_String>(format_debug<Vec_String>, parse_string_list, std::move(raw));
        case 'F': return TagValue::raw<std::string>(format_string, parse_latin1_string, std::move(raw));
        case 'G':
            return TagValue::raw<Uuid>(
                format_uuid,
                [](ByteCursor& c) -> IoResult<Uuid> {
                    if (c.size() < 24) return std::unexpected(short_data());
                    ByteCursor p(c.bytes().subspan(8));
                    // Elements of a braced list are evaluated left to right, so the four reads
                    // follow the stored order.
                    return Uuid{*p.read_u32_be(), *p.read_u32_be(), *p.read_u32_be(), *p.read_u32_be()};
                },
                std::move(raw));
        case 'U': return TagValue::raw<std::uint64_t>(format_date, parse_date, std::move(raw));
        // A type without a decoder keeps its raw bytes, so the item still shows up in the map.
        default: return TagValue::unknown(std::move(raw));
    }
}

IoResult<GroupedTagMap> parse_gpmf(std::span<const std::uint8_t> data, TagGroup group, bool flat) {
    // `data` must start at an item header. `group` applies to the items at this level, and to all
    // nested ones as well when `flat` is set. Empty data gives an empty map.
    return walk(data, group, flat, 0);
}

}  // namespace korvel::gopro
