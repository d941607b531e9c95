#pragma once
// The one entry through which the telemetry library reads a camera or logger file: it reads the
// head-and-tail window, takes the lower-cased extension, runs the format probes in their fixed
// order and the reader of the first that recognises the file.

#include "korvel/input/detected_format.hpp"
#include "korvel/input/reader_types.hpp"
#include "korvel/tags/tags.hpp"
#include "korvel/util/io.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

struct TelemetryInput {
    DetectedFormat format;
    // The reader's samples; absent when the reader failed (the format and its state stay).
    std::optional<std::vector<SampleInfo>> samples;
    // Why the reader failed, when it did (set exactly when `samples` is absent).
    std::optional<IoError> reader_error;

    // Errors: the stream's own error while the window is read; kind Other with "File is empty or
    // there was an error trying to load it." or "Unsupported file format". A failing reader is
    // not an error here: its error is logged under "korvel::input", kept in `reader_error`, and
    // the samples are absent.
    static IoResult<TelemetryInput> parse_telemetry_stream(Stream& stream, std::uint64_t size, std::string_view path,
                                                           ProgressCallback progress, CancelFlag cancel);

    // The camera model the reader found (none when it found none).
    std::optional<std::string> camera_model() const;
    // "GoPro", "Sony", ... as the camera identifier names the maker.
    std::string camera_brand() const;
    // The frame readout time in milliseconds, from the readers that supply one.
    std::optional<double> frame_readout_time() const;
    // Whether the samples' times are the sensor's own (absolute) times.
    bool has_accurate_timestamps() const;
    // The file's IMU orientation text with the format's correction: Sony swaps the first two
    // axes and flips the third's case, blackbox is always "ZYx", every other format is unchanged.
    static std::string normalize_imu_orientation(const DetectedFormat& format, std::string orientation);
};

namespace input {

// The probe chain over a window (and the path where a probe needs it): the recognised format with
// its detected state, or none. Exposed for tests and tools; reads nothing but the window.
std::optional<DetectedFormat> detect_format(std::span<const std::uint8_t> window, std::string_view path);

// The fixed extension list of the probe at a chain position (empty: the probe always runs).
std::span<const std::string_view> accepted_extensions(std::size_t format_index);

}  // namespace input

}  // namespace korvel
