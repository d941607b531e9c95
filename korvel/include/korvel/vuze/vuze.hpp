#pragma once
// Vuze cameras' own boxes in MP4/MOV files: the model ("modl"), the frame size ("rcrp"), the
// calibration in OpenCV's YAML storage ("cali", also turned into a lens profile) and the IMU
// records ("bmdt"). Log target "korvel::vuze".

#include "korvel/input/reader_types.hpp"
#include "korvel/tags/tag_map.hpp"
#include "korvel/util/io.hpp"
#include "korvel/util/json.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvel::vuze {

// The reader's state, kept by the telemetry input.
struct VuzeReader {
    std::optional<std::string> model;  // the last "modl" text without its leading "Vuze"
};

// A state when the window holds "bmdt", "modl", "slno" and "cali" (anywhere); none otherwise.
std::optional<VuzeReader> detect(std::span<const std::uint8_t> window);

// The lens profile (the lens-profile JSON of the engine, fisheye model) of the first camera
// ("CAM_0": nine numbers of "K" → "data", four or more "DistortionCoeffs") of a calibration's
// "CamModel_V2_Set"; none without a model or with a calibration of another shape.
std::optional<Json> parse_vuze_calibration(const std::optional<std::string>& model, const Json& camera_set,
                                           std::int32_t width, std::int32_t height);

// Walks the top-level boxes and the children of "moov" and "udta" from the stream's position:
// one sample with the calibration and lens profile (when present) and the gyroscope (deg/s) and
// accelerometer (g) lists in "xYz"; its duration is the last record's time (ms). Errors: a
// payload cut short or larger than the file, a failed seek or position query, an IMU record cut
// short (UnexpectedEof). A header that cannot be read, a size or type of 0, or a handled box
// smaller than its header ends the walk.
IoResult<std::vector<SampleInfo>> parse(VuzeReader& reader, Stream& stream, const ProgressCallback& progress,
                                        const CancelFlag& cancel);

}  // namespace korvel::vuze
