#pragma once
// The GoPro reader: recognises a GoPro MP4/MOV/360 file from its head-and-tail window and reads
// the GPMF samples of its timed metadata track into per-sample tag maps. Sample times and
// durations are in milliseconds. Log target "korvel::gopro".

#include "korvel/input/reader_types.hpp"
#include "korvel/tags/tags.hpp"
#include "korvel/util/io.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvel::gopro {

struct GoProState {
    // The tags of the file's settings box ("GPMF" box), all in group Default.
    std::optional<GroupedTagMap> settings;
    // The settings' SROT value, widened from f32, unit as stored.
    std::optional<double> frame_readout_time;
    // The MINF setting, else the "HERO..." text of the GPRO record.
    std::optional<std::string> model;
    // Set by the sample timing when a sample carries camera or image orientation quaternions.
    bool has_orientation_quaternions = false;
};

// The state when the window shows a GoPro file (a settings box, "GoPro MET", or a GPRO record
// with a HERO model), else none. Never fails; reads nothing but the window.
std::optional<GoProState> detect(std::span<const std::uint8_t> window);

// Reads the settings sample (when the state has settings), every DEVC sample of the first timed
// metadata track, the quaternion timing and, for a HERO5, the SETT box tags. Every read is
// bounded by the stream's bytes. A set cancel flag stops the sample loop without an error.
IoResult<std::vector<SampleInfo>> parse(GoProState& state, Stream& stream, std::uint64_t size,
                                        const ProgressCallback& progress, const CancelFlag& cancel);

// Adds the three-letter Orientation tag to the gyroscope, accelerometer and magnetometer groups
// (from MTRX, or ORIN/ORIO, else the camera model) and a Matrix tag built from ORIN/ORIO.
void parse_gopro_orientation(const std::optional<std::string>& model, GroupedTagMap& map);

// Joins each sample's camera (CORI) and image (IORI) orientation quaternions into one timed
// Quaternion/Data list. With a frame rate the quaternions are one per video frame; without, they
// are spread over the sample's own timestamps. A rate that is not finite or not above 0 counts
// as none; a quaternion scale that is not above 0 counts as the default 32767.
void gopro_sample_timing(GoProState& state, std::vector<SampleInfo>& samples, std::optional<double> frame_rate);

}  // namespace korvel::gopro
