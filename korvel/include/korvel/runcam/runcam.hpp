#pragma once
// The gyro CSV logs of RunCam-family cameras (RunCam 5 Orange, iFlight GOCam GR, Mobius Maxi 4K,
// Thumb), opened by themselves or found beside the video they belong to. One sample per log with
// raw gyroscope and accelerometer series and the model's scales and axis orientation.

#include "korvel/input/reader_types.hpp"
#include "korvel/tags/tag_map.hpp"
#include "korvel/util/io.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::runcam {

// The largest log read whole into memory (a side-car, or a log opened by itself).
inline constexpr std::uint64_t kMaxLogBytes = 512ull << 20;

struct RuncamSource {
    // The log's bytes; empty when the reader is to read the opened file whole itself.
    std::vector<std::uint8_t> data;
    // "Runcam 5 Orange", "iFlight GOCam GR", "Mobius Maxi 4K" or "Thumb", when known.
    std::optional<std::string> model;
};

// The side-car gyro log of a video, by the camera's naming rules: RC_<n>_… → RC_GyroData<n>.csv;
// IF-RC…_<n> → gyroDate<n>.csv, else gyroData<n>.csv (n lower-cased, ".mp4" removed); Thumb… →
// the name with ".mp4" replaced by ".csv". Only regular files count. Returns the entry's full
// path from the folder listing, or nothing.
std::optional<std::string> find_runcam_sidecar(std::string_view path, std::string_view name);

// The log for the file at `path` whose probe window is `window`: for an .mp4 name its side-car
// (read whole, at most kMaxLogBytes; unreadable: nothing), else the file itself. The log must
// begin with a RunCam column-header row. A file larger than its window (`file_size`, 0 when
// unknown) is left to the reader to read whole.
std::optional<RuncamSource> detect(std::span<const std::uint8_t> window, std::string_view path,
                                   std::uint64_t file_size = 0);

// Reads the log of `source`, or when its data is empty the stream from its current position to
// the end (at most kMaxLogBytes). Errors: a value the reader uses that is not a number
// (InvalidData); the stream's read error; a log over the size limit (InvalidData).
IoResult<std::vector<SampleInfo>> parse(RuncamSource source, Stream& stream, const CancelFlag& cancel);

}  // namespace korvel::runcam
