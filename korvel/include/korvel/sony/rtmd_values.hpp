#pragma once
// The value readers and formatters of Sony real-time metadata (RTMD) tags. The tag table attaches
// one reader and one formatter to every tag; the tag model runs the reader on the value bytes the
// first time the value is read.
//
// Readers take a cursor over exactly the tag's value bytes (big-endian numbers) and return the
// typed value or an error: a read past the end fails with UnexpectedEof "failed to fill whole
// buffer", a malformed value with InvalidData and the texts named below. Bytes left over are
// ignored. Readers never allocate more than the bytes they were given can fill. Formatters never
// fail. JSON values keep their keys in the documented order; a number that is not finite is null.

#include "korvel/tags/elements.hpp"
#include "korvel/util/byte_cursor.hpp"
#include "korvel/util/io.hpp"
#include "korvel/util/json.hpp"

#include <cstdint>
#include <string>

namespace korvel::sony::rtmd {

// ---- readers -------------------------------------------------------------------------------

IoResult<std::uint8_t> read_u8(ByteCursor& c);
IoResult<std::uint16_t> read_u16_be(ByteCursor& c);
IoResult<std::int16_t> read_i16_be(ByteCursor& c);
// Four bytes as an unsigned, a two's-complement or an IEEE single number.
IoResult<std::uint32_t> read_u32_be(ByteCursor& c);
IoResult<std::int32_t> read_i32_be(ByteCursor& c);
IoResult<float> read_f32_be(ByteCursor& c);
IoResult<u32x2> read_u32_pair(ByteCursor& c);
// Two u16 widened without sign; two i16 widened with sign into the 32-bit fields.
IoResult<u32x2> read_u16_pair(ByteCursor& c);
IoResult<u32x2> read_i16_pair(ByteCursor& c);
// One byte: true when not 0 (read_flag), true only when 1 (read_macro_flag).
IoResult<bool> read_flag(ByteCursor& c);
IoResult<bool> read_macro_flag(ByteCursor& c);
// A 16-byte universal label as four big-endian u32.
IoResult<Uuid> read_ul(ByteCursor& c);
// All remaining bytes as text (a trailing NUL stays); "Invalid UTF-8" when they are not UTF-8.
IoResult<std::string> read_utf8_string(ByteCursor& c);
// i32 numerator / i32 denominator; "Invalid rational" for a denominator of 0 or below.
IoResult<double> read_rational(ByteCursor& c);
IoResult<f64x3> read_rational_triple(ByteCursor& c);

// 2^(8 (1 - v/65536)) in single precision (f-number and T-number).
IoResult<float> read_iris_value(ByteCursor& c);
// Mantissa (bits 0-11) x 10^exponent (bits 12-15, signed), in metres.
IoResult<float> read_focus_distance(ByteCursor& c);
// The focus-distance encoding x 1000, in millimetres.
IoResult<float> read_lens_zoom(ByteCursor& c);
IoResult<float> read_ring_position(ByteCursor& c);     // v / 65536 x 100, percent
IoResult<float> read_imager_dimension(ByteCursor& c);  // v / 1000, millimetres
IoResult<float> read_shutter_angle(ByteCursor& c);     // i32 / 60, degrees
IoResult<float> read_master_gain(ByteCursor& c);       // v / 100
IoResult<float> read_u16_tenths(ByteCursor& c);        // v / 10

// IEEE binary16, big-endian. Exponent 0 reads as zero or subnormal; exponent 31 (infinity, NaN)
// fails with "Invalid f16".
IoResult<float> read_f16_be(ByteCursor& c);
// Header 10 x 2 bytes (else "Invalid"), then slope, offset, power (r, g, b each) and saturation.
IoResult<Json> read_asc_cdl(ByteCursor& c);
// Header 9 x 8 bytes (else "Invalid"), then nine u32 rationals divided in single precision, under
// "RR", "GR", "BR", "RG", "GG", "BG", "RB", "GB", "BB".
IoResult<Json> read_color_matrix(ByteCursor& c);
// Eight bytes: byte 0 skipped, then BCD century, year, month, day, hour, minute, second. The
// seconds since 1970-01-01 00:00:00 UTC (two's complement before 1970); 0 for an invalid date.
IoResult<std::uint64_t> read_capture_timestamp(ByteCursor& c);

IoResult<Vector3_i32> read_vector3_i32(ByteCursor& c);
IoResult<Vector3_i16> read_vector3_i16(ByteCursor& c);
// A 32-bit signed number of microseconds as milliseconds.
IoResult<double> read_micros_as_ms(ByteCursor& c);
// Three 4-bit codes (bits 0-3, 4-7, 8-11) as the letters X x Y y Z z; a code of 6 or more fails
// with "Invalid orientation data! <dec> 0x<hex> 0b<bin>".
IoResult<std::string> read_imu_orientation(ByteCursor& c);
// Tables: count u32, entry size u32 (checked first, else the reader's message), entries. A count
// of 0 or with the top bit set is an empty list; fewer entries than counted fail as a short read.
IoResult<Vec_Vector3_i16> read_gyro_samples(ByteCursor& c);      // 6-byte entries, "Invalid gyro data format"
IoResult<Vec_Vector3_i16> read_accl_samples(ByteCursor& c);      // "Invalid accel data format"
IoResult<Vec_TimeVector3_i32> read_ibis_table(ByteCursor& c);     // 16-byte entries, "Invalid OSS table"
IoResult<Vec_TimeVector3_i32> read_oss_table(ByteCursor& c);      // 16-byte entries, "Invalid table"
IoResult<Vec_TimeVector3_i32> read_ibis_table_i16(ByteCursor& c); // 10-byte entries, "Invalid table"
// Three numbers kept as their decimal text separated by blanks.
IoResult<std::string> read_oss_vector3_i32_text(ByteCursor& c);
IoResult<std::string> read_oss_vector3_i16_text(ByteCursor& c);
IoResult<Json> read_lens_distortion(ByteCursor& c);
// A pair count of 2^31 or more fails.
IoResult<Json> read_focal_plane_distortion(ByteCursor& c);
// 342 bytes; rows x columns above 81 fails.
IoResult<Json> read_mesh_correction(ByteCursor& c);
// The whole value through the Cooke /i binary parser: a JSON array of its records; fails when it
// decodes none.
IoResult<Json> read_cooke_metadata(ByteCursor& c);

// ---- formatters ----------------------------------------------------------------------------

std::string format_ul(const Uuid& v);  // "{0a0b0c0d-...}", four groups of eight hex digits
std::string format_f_stop(const float& v);
std::string format_t_stop(const float& v);
std::string format_metres(const float& v);
std::string format_millimetres(const float& v);
std::string format_percent(const float& v);
std::string format_zoom_percent(const std::uint16_t& v);
std::string format_fps(const double& v);
std::string format_shutter_angle(const float& v);
std::string format_shutter_speed(const u32x2& v);
std::string format_kelvin(const std::uint16_t& v);
std::string format_u32_pair_by(const u32x2& v);
std::string format_f32_2dp(const float& v);
std::string format_f64_2dp(const double& v);
std::string format_focus_area(const std::uint8_t& v);
std::string format_color_filter(const std::uint8_t& v);
std::string format_nd_filter(const std::uint16_t& v);
std::string format_readout_mode(const std::uint8_t& v);
std::string format_white_balance_mode(const std::uint8_t& v);
std::string format_cdl_gamma(const std::uint8_t& v);
std::string format_process_code(const std::uint16_t& v);
std::string format_calibration_unit(const std::uint8_t& v);
std::string format_latitude_ref(const std::uint8_t& v);
std::string format_longitude_ref(const std::uint8_t& v);
std::string format_gps_status(const std::uint8_t& v);
std::string format_measure_mode(const std::uint8_t& v);
std::string format_speed_unit(const std::uint8_t& v);
std::string format_track_ref(const std::uint8_t& v);
std::string format_exposure_mode(const Uuid& v);
std::string format_color_primaries(const Uuid& v);
std::string format_coding_equation(const Uuid& v);
std::string format_gamma_equation(const Uuid& v);
// "2024-01-02 03:04:05 UTC"; empty outside the representable calendar.
std::string format_capture_timestamp(const std::uint64_t& v);
std::string format_gps_version(const std::uint32_t& v);  // "2.2.0.0"
std::string format_triple(const f64x3& v);               // "35:41:12.5"
std::string format_vector3_spaced(const Vector3_i32& v);
std::string format_vector3_spaced(const Vector3_i16& v);
std::string format_hertz(const std::int32_t& v);
std::string format_milliseconds(const double& v);  // "1.5000 ms"
std::string format_pair_debug(const u32x2& v);      // "(65535, 16)"

}  // namespace korvel::sony::rtmd
