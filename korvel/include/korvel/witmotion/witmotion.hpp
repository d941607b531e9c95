#pragma once
// WitMotion inertial-sensor logs in their three forms: the module's binary packet stream (11-byte
// packets with an 8-bit checksum) and two text layouts (a TAB-separated table stamped by a
// "ChipTime" column; a white-space table with "Date" and "Time" columns). Each reader gives one
// sample with the WitMotion tag set; its timestamp and duration fields are in seconds.

#include "korvel/input/reader_types.hpp"
#include "korvel/tags/tags.hpp"
#include "korvel/util/buffered_reader.hpp"
#include "korvel/util/io.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvel::witmotion {

enum class WitMotionFormat : std::uint8_t { Binary = 0, Txt = 1, Txt2 = 2 };

// "Binary", "Txt", "Txt2".
const char* format_name(WitMotionFormat format);

// From the input's head-and-tail window: Binary when it holds 12 bytes or more, starts 55 50 or
// 55 51 and has 55 at byte 11; else Txt when it contains "Time(s)" and "AngleX(deg)"; else Txt2
// when it contains "Time", "AngleX" and "AngleY"; else nothing.
std::optional<WitMotionFormat> detect(std::span<const std::uint8_t> window);

// Runs the reader of `format` on `stream` (Txt2 gets `size` as its buffer hint) and returns its
// result unchanged. The cancel flag is released, never read.
IoResult<std::vector<SampleInfo>> parse(WitMotionFormat format, Stream& stream, std::uint64_t size, CancelFlag cancel);

// The tag set the IMU loggers share, inserted in its fixed order: accelerometer and gyroscope
// data, units and `orientation`, magnetometer data (integers) and unit "μT", the custom "Angle"
// group's data and unit "deg", and quaternion data as the caller's value (a time-quaternion list
// for packet streams, a four-value array list for the text layouts).
GroupedTagMap logger_tags(Vec_TimeVector3_f64 accl, Vec_TimeVector3_f64 gyro, const std::string& orientation,
                          Vec_TimeVector3_i64f64 magn, Vec_TimeVector3_f64 angle, TagValue quaternion);

namespace binary {

// Reads the packet stream to its end (or to a read error, which ends it like the end of the data).
// Unknown headers are logged as "Unknown tag! 0x5556" (warn) and skipped two bytes at a time;
// checksum failures are logged and dropped. Never fails.
IoResult<std::vector<SampleInfo>> parse(Stream& stream);

// Reads one packet body after its two header bytes (`header` = 0x55 * 256 + type): 8 data bytes
// and the checksum byte. Returns the data bytes, or the read error, or, for a checksum that does
// not match (0x55 + type + data, mod 256), logs "Invalid checksum! {computed} != {stored} |
// {header:04x} {data as to_hex}" at error level and returns InvalidData without a message.
IoResult<std::array<std::uint8_t, 8>> checksum(std::uint16_t header, BufferedReader& reader);

}  // namespace binary

namespace txt {
// The TAB-separated layout. Errors: kind Other carrying the CSV reader's error (a read error, a row
// not valid UTF-8). Rows without a "ChipTime" value that is empty or a date-time are dropped.
IoResult<std::vector<SampleInfo>> parse(Stream& stream);
}  // namespace txt

namespace txt2 {
// The white-space layout, read whole (`size` only sizes the buffer). Errors: the stream's read
// error; InvalidData "stream did not contain valid UTF-8"; InvalidData for a log over 1 GiB.
IoResult<std::vector<SampleInfo>> parse(Stream& stream, std::uint64_t size);
}  // namespace txt2

}  // namespace korvel::witmotion
