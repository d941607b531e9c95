#pragma once
// SenseFlow motion loggers' binary log: a 512-byte header (brand, version, orientation, start date,
// log frequency, per-sensor rates, ranges and time offsets, initial attitude), then packets
// AA 55, flags, the flagged sections (accelerometer, gyroscope, magnetometer, quaternion, angles),
// and a checksum over the sections.

#include "korvel/input/reader_types.hpp"
#include "korvel/tags/tags.hpp"
#include "korvel/util/io.hpp"

#include <span>
#include <vector>

namespace korvel::senseflow {

// True when the window holds 13 bytes or more and "SenseFlow" lies within its first 12 bytes.
bool detect(std::span<const std::uint8_t> window);

// Runs binary::parse on the stream; the cancel flag is released, never read.
IoResult<std::vector<SampleInfo>> parse(Stream& stream, CancelFlag cancel);

namespace binary {

// Reads the log from the stream's position (the file's first byte) to its end. Result: one sample
// with the five series, their units and orientation, and the header as JSON metadata (18 keys in
// fixed order); timestamp 0, duration = the last packet time in seconds. Packets whose checksum
// fails are logged ("Invalid checksum! {computed} != {stored} | {payload as to_hex}") and dropped;
// a packet cut by the end of the file is dropped. Errors: the header read's error (a file under
// 512 bytes gives UnexpectedEof); InvalidData for a log frequency of 0; a read error of the stream
// right after a sync pair.
IoResult<std::vector<SampleInfo>> parse(Stream& stream);

}  // namespace binary

}  // namespace korvel::senseflow
