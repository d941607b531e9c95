// Fuzz target for the tag-value decoding helpers: the float-text grammar, the UTF-8 repair and
// escaping of file-derived text, the IMU sample lists of project files, and lazily decoded tag
// values read through a cursor. The first byte picks the target.

#include "korvel/imu/imu_data.hpp"
#include "korvel/tags/tags.hpp"
#include "korvel/util/float_text.hpp"
#include "korvel/util/hex.hpp"
#include "korvel/util/json.hpp"
#include "korvel/util/text.hpp"

#include <vantorix/platform/utf8.hpp>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace {

// Aborts rather than using assert, so a broken property still stops the run when NDEBUG is
// defined.
void check(bool ok) {
    if (!ok) std::abort();
}

// Text that parses must survive a round trip: both printed forms of the number have to parse back
// to the same value. Text that does not parse is simply passed over.
void fuzz_float_text(std::string_view text) {
    if (auto d = korvel::parse_f64(text)) {
        for (const std::string& s : {korvel::format_f64_debug(*d), korvel::format_f64_display(*d)}) {
            auto back = korvel::parse_f64(s);
            check(back.has_value());
            // Comparing bits tells -0.0 from 0.0, which == would treat as equal. A NaN only has to
            // come back as some NaN.
            check(std::isnan(*d) ? std::isnan(*back) : std::bit_cast<std::uint64_t>(*back) == std::bit_cast<std::uint64_t>(*d));
        }
        (void)korvel::format_f64_json(*d);
        (void)korvel::format_fixed(*d, 3);
    }
    // Parsed from the text again, not narrowed from the double, so the float parser gets its own
    // round trip.
    if (auto f = korvel::parse_f32(text)) {
        auto back = korvel::parse_f32(korvel::format_f32_debug(*f));
        check(back.has_value());
        check(std::isnan(*f) ? std::isnan(*back) : std::bit_cast<std::uint32_t>(*back) == std::bit_cast<std::uint32_t>(*f));
    }
}

void fuzz_text(std::string_view bytes) {
    using vantorix::platform::is_valid_utf8;
    check(is_valid_utf8(korvel::from_utf8_lossy(bytes)));
    const std::string e = korvel::escape_for_log(bytes);
    check(is_valid_utf8(e));
    // Without the cast, a UTF-8 byte such as 0xC3 would be negative where char is signed and fail
    // the test. A raw newline (0x0A) must not survive the escaping.
    for (char c : e) check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
    check(is_valid_utf8(korvel::debug_quoted(bytes)));
    check(is_valid_utf8(korvel::write_json_compact(korvel::Json(std::string(bytes)))));
}

void fuzz_imu(std::span<const std::uint8_t> bytes) {
    (void)korvel::IMUData::deserialize_binary(bytes);
    // The final false makes malformed text yield a discarded value instead of an exception, which
    // would end the run as a crash.
    auto j = korvel::Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!j.is_discarded()) {
        if (auto list = korvel::IMUData::deserialize(j)) {
            for (const auto& d : *list) (void)korvel::IMUData::from_map(d.to_map());
        }
        (void)korvel::format_debug(j);
        (void)korvel::write_json_compact(j);
    }
}

// A parse function in the style of the readers: a count and that many records from the bytes.
korvel::IoResult<korvel::Vec_TimeVector3_f64> parse_series(korvel::ByteCursor& c) {
    auto n = c.read_u32_be();
    if (!n) return std::unexpected(n.error());
    korvel::Vec_TimeVector3_f64 out;
    // The vector grows with the records read and is not reserved from the count: a count of
    // 0xFFFFFFFF followed by 40 bytes gives one 32-byte record, then a read error that drops the
    // whole list.
    for (std::uint32_t i = 0; i < *n; ++i) {
        korvel::TimeVector3<double> v;
        for (double* f : {&v.t, &v.x, &v.y, &v.z}) {
            auto x = c.read_f64_le();
            if (!x) return std::unexpected(x.error());
            *f = *x;
        }
        out.push_back(v);
    }
    return out;
}

void fuzz_tags(std::span<const std::uint8_t> bytes) {
    korvel::GroupedTagMap map;
    std::vector<std::uint8_t> raw(bytes.begin(), bytes.end());
    // The same bytes back all three tags, so raw must not be moved into an earlier one.
    korvel::insert_tag(map, {korvel::TagGroup::Gyroscope, korvel::TagKey::Data, std::nullopt, "series",
                             korvel::TagValue::raw<korvel::Vec_TimeVector3_f64>(korvel::format_debug<korvel::Vec_TimeVector3_f64>,
                                                                                parse_series, raw)});
    // The group name takes at most 8 bytes, with min keeping first() within a shorter input. The
    // cut can split a character, hence the repair.
    korvel::insert_tag(map, {korvel::TagGroup::custom(korvel::from_utf8_lossy(bytes.first(std::min<std::size_t>(bytes.size(), 8)))),
                             korvel::TagKey::Name, std::nullopt, "name",
                             korvel::TagValue::raw<std::string>(korvel::format_string, [](korvel::ByteCursor& c) -> korvel::IoResult<std::string> {
                                 auto s = c.read_bytes(c.remaining());
                                 if (!s) return std::unexpected(s.error());
                                 std::string t(s->begin(), s->end());
                                 // Invalid text becomes a decode error, so the formatting below
                                 // also meets values that fail to decode.
                                 if (!vantorix::platform::is_valid_utf8(t)) return std::unexpected(korvel::IoError::invalid_data("invalid UTF-8"));
                                 return t;
                             }, raw)});
    korvel::insert_tag(map, {korvel::TagGroup::Default, korvel::TagKey::unknown(0x41424344), std::nullopt, "raw",
                             korvel::TagValue::unknown(raw)});
    for (auto& [g, tags] : map)
        for (auto& [k, d] : tags) {
            (void)d.debug_text();
            (void)d.value.formatted_value();
        }
    (void)korvel::hex_dump(bytes);
    (void)korvel::to_hex(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An empty input has no selector byte, and size - 1 below would wrap around.
    if (size == 0) return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
    // A first byte of 0x31 (49) leaves 1 and runs the text checks on the rest, which may be empty.
    switch (data[0] % 4) {
    case 0: fuzz_float_text(text); break;
    case 1: fuzz_text(text); break;
    case 2: fuzz_imu(rest); break;
    default: fuzz_tags(rest); break;
    }
    return 0;
}
