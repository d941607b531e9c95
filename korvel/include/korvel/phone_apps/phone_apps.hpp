#pragma once
// Motion logs of seven phone sensor-recording apps: the CSV logs of "Gyro", "Sensor Logger",
// "Sensor Record" and "VX Recorder", the per-sensor CSV folder of "Sensor Logger Android", the
// side-car CSV files of "OpenCamera Sensors" and the gyro track that "Film it" writes into its MP4.
// Each file gives one sample whose tags hold time-stamped accelerometer, gyroscope and magnetometer
// series (t in seconds) with their units and the "XYZ" axis orientation; values are not scaled.
//
// CSV dialect shared by the readers: '"' quoting with doubled quotes, every header and field
// trimmed of Unicode White_Space, every record valid UTF-8. A time text that is present but not a
// number drops its row (no sample, and neither the time origin nor the last time moves).

#include "korvel/input/reader_types.hpp"
#include "korvel/tags/elements.hpp"
#include "korvel/tags/tag_map.hpp"
#include "korvel/util/io.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::phone_apps {

// The detector's answer and the reader's input.
struct PhoneAppSource {
    std::string path;  // the file's path; empty when the path is not valid UTF-8
    std::string app;   // "Sensor Logger", "VX Recorder", "Gyro", "Sensor Logger Android",
                       // "Sensor Record", "OpenCamera Sensors" or "Film it"
    friend bool operator==(const PhoneAppSource&, const PhoneAppSource&) = default;
};

// The app that wrote the file whose probe window is `window`, or none. Tested in this order, the
// first match deciding: the "Sensor Logger" header line in the window; the VX Recorder columns in
// the window's head (detect_recorder_csv); the "Gyro", "Sensor Logger Android" and "Sensor Record"
// header lines; OpenCamera Sensors side-cars for `path` (find_phone_sidecars, the only test that
// touches the file system); "mettapplication/gyro" in the window (Film it). Never fails.
std::optional<PhoneAppSource> detect(std::span<const std::uint8_t> window, std::string_view path);

// Reads the log of `source` (from detect) from `stream`, positioned at the file's start; `size` is
// the file's size. Returns exactly one sample. Its timestamp and duration are in the log's own
// time unit: the time column's for the four CSV apps (for "Sensor Record" milliseconds), raw
// nanoseconds for "Sensor Logger Android", seconds for "OpenCamera Sensors", 0 for "Film it".
// Errors: an app name outside the seven is InvalidInput; a CSV failure (read error, invalid UTF-8,
// a field count that differs from the header's) is Other carrying the CSV error's text; the
// per-app readers' own errors come back unchanged. Only "Film it" reads `progress` and `cancel`.
IoResult<std::vector<SampleInfo>> parse(const PhoneAppSource& source, Stream& stream, std::uint64_t size,
                                        const ProgressCallback& progress, const CancelFlag& cancel);

// ---- Sensor Logger Android ------------------------------------------------------------------

// What the files of one recording folder add up to; one accumulator serves the whole folder so
// all files share one time base.
struct SensorLoggerAndroidAccumulator {
    Vec_TimeVector3_f64 gyroscope;
    Vec_TimeVector3_f64 accelerometer;
    Vec_TimeVector3_f64 magnetometer;
    double first_time = 0.0;  // the raw "time" of the folder's time base; 0.0: not yet set
    double last_time = 0.0;   // the raw "time" of the last row read
};

// Adds one file of the folder, read from the stream's position to its end: a header row, then
// rows whose "time" (nanoseconds), "x", "y" and "z" columns are taken by name; t = (time −
// first_time) × 1e-9. The list is chosen by `file_name` ("Gyroscope", else "Accelerometer", else
// "Magnetometer" anywhere in it; other names add no samples but still move the times). A
// "...Uncalibrated" file with a header row first empties its sensor's non-empty list, so it
// replaces a calibrated file read before it. Errors: CSV failures, including a row whose field
// count differs from the header's (Other); samples added before the error stay.
IoResult<void> read_sensor_logger_android_csv(SensorLoggerAndroidAccumulator& accumulator, std::string_view file_name,
                                              Stream& stream);

// The folder reader: the file at `path` (its stream given), then every sibling named
// "Gyroscope.csv", "Accelerometer.csv", "Magnetometer.csv" or one of their "...Uncalibrated.csv"
// forms, in the folder listing's order (a sibling that cannot be opened is skipped). The sample's
// timestamp is first_time and its duration last_time − first_time, in raw nanoseconds.
IoResult<std::vector<SampleInfo>> read_sensor_logger_android(std::string_view path, Stream& stream);

// ---- Film it ----------------------------------------------------------------------------------

// Every sample of more than 4 bytes in every 'meta' track with a media timescale, in track order:
// its first 12 bytes are big-endian f32 x, y, z (shorter payloads give no sample), stamped with
// the sample's presentation start in seconds (truncated to whole microseconds). The cancel flag is
// read before each sample; once set, the samples so far are returned. Errors: both MP4 parses
// failing (the second one's error); a zero timescale or overflowing time (Other); a sample
// whose byte range runs past the end of the file (UnexpectedEof); a failed seek or read.
IoResult<std::vector<SampleInfo>> read_film_it(Stream& stream, std::uint64_t size, const ProgressCallback& progress,
                                               const CancelFlag& cancel);

}  // namespace korvel::phone_apps
