#pragma once
// The decoders of Insta360 trailer record values (the parse functions of the lazily decoded
// record tags) and of three opaque extra-metadata fields. All numbers are little-endian.

#include "korvel/tags/elements.hpp"
#include "korvel/util/byte_cursor.hpp"
#include "korvel/util/io.hpp"
#include "korvel/util/json.hpp"

#include <optional>
#include <span>
#include <string_view>

namespace korvel::insta360 {

// Record decoders: each reads whole items from the cursor's position to the end of its bytes and
// fails with the end-of-data error ("failed to fill whole buffer") when the rest is shorter than
// an item; the items read before are dropped then.

// Records 4 and 12: 16-byte items t (u64 ms), v (f64) -> {t / 1000, v}.
IoResult<Vec_TimeScalar_f64> parse_shutter_speed(ByteCursor& c);
// Record 6: u64 milliseconds -> seconds.
IoResult<Vec_f64> parse_timelapse_timestamps(ByteCursor& c);
// Record 7: 53-byte GPS fixes (south and west made negative, speed in km/h).
IoResult<Vec_GpsData> parse_gps_records(ByteCursor& c);
// Record 9: 48-byte auto-exposure items -> {t, {"ev_target", "exp_time", "data_stat",
// "luma_wg_grid", "luma_wg_y", "sum_wg_y", "iso_value"}}.
IoResult<Vec_TimeScalar_Json> parse_aaa_data(ByteCursor& c);
// Record 10: groups of type (u8), count (u32) and count items (two u64 for types 2 and 18, else
// one) -> {"type", "timestampType": 0, "timestampList"} per group with items.
IoResult<Vec_Json> parse_anchors(ByteCursor& c);

// Extra-metadata fields. None when the bytes are fewer than 56 (six f64 and a u64) or the text is
// not numbers joined by '_'.
std::optional<Json> parse_gyro_calib(std::span<const std::uint8_t> bytes);  // {"numbers", "unix_timestamp"}
std::optional<Json> parse_gyro(std::span<const std::uint8_t> bytes);        // {"numbers", "timestamp"}
std::optional<Json> parse_offset_string(std::string_view text);             // [numbers], non-finite as null

}  // namespace korvel::insta360
