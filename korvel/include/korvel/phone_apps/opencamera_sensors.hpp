#pragma once
// The side-car CSV files that the OpenCamera Sensors camera app writes with each video: one file
// per sensor named <base>gyro.csv, <base>accel.csv and <base>magnetic.csv (and a frame-timestamp
// file <base>_imu_timestamps.csv, never read), each line "x,y,z,timestamp" with the time in
// nanoseconds and no header row. They stand beside the video VID_<v>.mp4 or in its sub-folder <v>.

#include "korvel/tags/tag_map.hpp"
#include "korvel/util/io.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::phone_apps {

// The full paths of the side-cars of the recording `path` belongs to, in folder-listing order,
// each once; the timestamps file is never among them. `path` may be a side-car (its first 200
// bytes must all be digits, TAB, LF, FF, CR, SPACE, ',', '-', '.', 'E' or 'e') or the video
// (name ending in ".mp4", case-sensitive), whose side-cars are looked for in the sub-folder first,
// then beside it. Never fails: a missing or short (< 200 bytes) file, a failed listing or no match
// give an empty list. Reads at most 200 bytes of each file it opens.
std::vector<std::string> find_phone_sidecars(std::string_view path);

// True when every byte is one of the side-car content test's bytes (above).
bool is_numeric_sidecar_head(std::span<const std::uint8_t> head);

namespace opencamera_sensors {

// Reads the side-cars of the recording `path` belongs to (find_phone_sidecars), in list order, on
// one time base: the first non-zero time of any file. Rows of exactly four fields are used; t =
// time / 1e9 − base, in seconds. Returns one sample with the three series (empty when there are
// no side-cars), timestamp = the base and duration = the last row's t, both in seconds. Errors: a
// side-car that cannot be opened (its open error); CSV failures, among them a row whose field
// count differs from its file's first row (Other); nothing read before the error is returned.
IoResult<std::vector<SampleInfo>> parse(std::string_view path);

}  // namespace opencamera_sensors
}  // namespace korvel::phone_apps
