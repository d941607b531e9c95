#pragma once
// The desktop application's CSV IMU log ("vcsv"): a magic line ("VANTORIX IMU LOG" or
// "CAMERA IMU LOG"), key,value header rows, a column-header row whose first field is "t" or
// "time", then one row per sample: time, gx, gy, gz[, ax, ay, az[, mx, my, mz]]. Found as a
// side-car <clip>.vcsv beside a video or given directly.
//
// CSV dialect of the format: ',' delimiter, '"' quoting, no header record, any field count, ASCII
// white space trimmed around every field, every row valid UTF-8.

#include "korvel/input/reader_types.hpp"
#include "korvel/tags/tag_map.hpp"
#include "korvel/util/io.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::vcsv {

// What the telemetry input takes from the log's first 500 bytes.
struct VcsvHeader {
    std::string vendor = "vcsv";  // "vendor": the camera brand
    std::string id = "NoID";      // "id" with every '_' made a space: the camera model
    // "frame_readout_time" in ms, negated for "frame_readout_direction" "1", none for a direction
    // other than "0" or "1" and when the key is absent; a value that is no number gives 0.0.
    std::optional<double> frame_readout_time;
};

// A recognised log: its header and the bytes the reader parses. Empty `data` means the reader
// reads the file's stream itself (a log given directly whose window is not the whole file).
struct VcsvLog {
    VcsvHeader header;
    std::vector<std::uint8_t> data;
};

// Side-cars beyond this size are not read (the probe does not match).
inline constexpr std::uint64_t kMaxSidecarBytes = 1ull << 30;

// True when `bytes` begin with one of the two magics.
bool has_magic(std::span<const std::uint8_t> bytes);

// The header values of the log's first 500 bytes (a multi-byte character cut at byte 500 is
// left out). Nothing when a row there is not valid UTF-8.
std::optional<VcsvHeader> read_header(std::span<const std::uint8_t> log);

// The probe: `path` is the opened file's path (not valid UTF-8: no extension and no side-car),
// `window` the input's head-and-tail window of it. For a path whose extension is not "vcsv" a
// side-car <stem>.vcsv (a regular file) is tested instead of the window when one exists; an
// unreadable side-car means no match. Nothing when the tested bytes lack the magic or their
// header is not UTF-8.
std::optional<VcsvLog> detect(std::string_view path, std::span<const std::uint8_t> window);

// Reads the log in `data`, or, when `data` is empty, `stream` from its position to its end. The
// result is one sample holding the gyroscope, accelerometer and magnetometer lists (times in
// seconds), their units, scales and orientation, the lens profile name and "Extra metadata" (the
// header keys the reader did not take). Errors: kind Other carrying the CSV reader's error (a row
// not valid UTF-8, a read error); InvalidData for a time field, "tscale", "gscale", "ascale" or
// "mscale" that is not a number. The cancel flag is not consulted.
IoResult<std::vector<SampleInfo>> parse(std::span<const std::uint8_t> data, Stream& stream, CancelFlag cancel);

}  // namespace korvel::vcsv
