#pragma once
// The camera motion metadata (CAMM) track of MP4/MOV files, as 360 cameras and Street View
// recorders write it: one little-endian packet per sample of a timed metadata track (angle axis,
// exposure, gyroscope, accelerometer, position, GPS, comprehensive GPS, magnetometer). One sample
// per file with the whole recording as time-stamped lists. Log target "korvel::camm".

#include "korvel/input/reader_types.hpp"
#include "korvel/tags/tag_map.hpp"
#include "korvel/util/io.hpp"
#include "korvel/util/repeat_limit.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvel::camm {

// The reader's state, kept by the telemetry input.
struct CammReader {
    std::optional<double> frame_readout_time;  // ms; the last exposure packet's rolling-shutter skew
    std::optional<std::string> model;          // never filled by this reader
};

// A state with both fields empty when the head-and-tail window holds a "camm" sample description
// (the four bytes 16 after an "stsd" box type, with 16 more bytes in the window) in a file whose
// first box is "ftyp"; none otherwise. Reads only the window.
std::optional<CammReader> detect(std::span<const std::uint8_t> window);

// The six lists one call gathers, in packet order.
struct Lists {
    Vec_TimeVector3_f64 gyro, accel, magnetometer, position;  // position in ms, the others in s
    Vec_TimeQuaternion_f64 quaternions;                       // ms
    Vec_GpsData gps;
};

// Decodes one packet (the bytes of one sample) into `lists`; `time_ms` is the sample's start.
// A type above 7 adds nothing and logs "Unknown CAMM type: {type}: {hex dump}" while `unknown`
// admits it (one limit per call, so a long foreign track cannot flood the log); a packet shorter
// than its type needs adds nothing. Exposure packets set `reader.frame_readout_time`. A zero
// rotation vector gives the identity quaternion.
void decode_packet(std::span<const std::uint8_t> packet, double time_ms, CammReader& reader, Lists& lists,
                   RepeatLimit& unknown);

// Reads the packets of every metadata track (with a timescale and a sample table) of the file in
// track and table order. Returns one sample holding the twelve tags (the six lists, also when
// empty, the three units and the "yxz" orientation of the three sensors), or the error of the
// box-tree parse, of a time conversion (InvalidData) or of a seek. Samples that lie beyond the
// end of the file are skipped with a warning. A set cancel flag ends the reading with success.
// `reader` keeps the readout time set before a failure.
IoResult<std::vector<SampleInfo>> parse(CammReader& reader, Stream& stream, std::uint64_t size,
                                        const ProgressCallback& progress, const CancelFlag& cancel);

}  // namespace korvel::camm
