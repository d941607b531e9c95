#pragma once
// The Sony reader: recognises a Sony MP4, MOV or MXF file from its head-and-tail window and reads
// the RTMD of every frame, from the timed metadata track or the MXF body, into one sample per
// frame. MP4 sample times and durations are the track's composition times in milliseconds. Log
// target "korvel::sony".

#include "korvel/input/reader_types.hpp"
#include "korvel/tags/tag_map.hpp"
#include "korvel/util/io.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvel::sony {

struct SonyState {
    // The sensor readout time of one frame in ms, from the last sample that carries one.
    std::optional<double> frame_readout_time;
    // The "modelName" of the file's XML metadata.
    std::optional<std::string> model;
    friend bool operator==(const SonyState&, const SonyState&) = default;
};

// The state when the window holds `manufacturer="Sony"`, with the model from the `modelName="..."`
// within the 1024 bytes from there; else none. Reads nothing but the window.
std::optional<SonyState> detect(std::span<const std::uint8_t> window);

// Reads every frame's RTMD: an MXF file (first bytes 06 0E 2B 34) through mxf::parse, any other
// through the metadata-track walk (samples of at least 29 bytes beginning 00 1C, RTMD from byte
// 28; the others are passed over but counted). Then post-processes the samples into `state`.
// Fails when the first bytes cannot be read, when the box tree cannot be read, a sample time
// cannot be converted, a sample read fails, or the MXF walk fails. A set cancel flag ends the
// read with the samples so far.
IoResult<std::vector<SampleInfo>> parse(SonyState& state, Stream& stream, std::uint64_t size,
                                        const ProgressCallback& progress, const CancelFlag& cancel);

// Per sample with tags: the accelerometer unit "g" where there is an Accelerometer group; the
// decoded Imager FrameReadoutTime into `frame_readout_time` (the last sample wins; a value that
// fails to decode is ignored); the raw Cooke pieces 0xE208 and 0xE209 joined, in that order, into
// one Cooke Data2 tag decoded by the Cooke binary parser. Never fails.
void post_process_samples(std::vector<SampleInfo>& samples, std::optional<double>& frame_readout_time);

// The IMU axis text that suits Sony data: the first two letters swapped and the third's case
// switched ("XYZ" gives "YXz"). A text that is not three one-byte characters comes back unchanged.
std::string convert_imu_orientation(std::string orientation);

}  // namespace korvel::sony
