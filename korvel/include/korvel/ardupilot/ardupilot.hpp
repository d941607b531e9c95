#pragma once
// The ArduPilot log reader: the binary DataFlash log (".bin", through the DataFlash parser) and
// the text log (".log", one comma-separated message per line). One sample per log holding the
// gyroscope (rad/s) and accelerometer (m/s²) series, and for binary logs the attitude quaternions.

#include "korvel/input/reader_types.hpp"
#include "korvel/tags/tag_map.hpp"
#include "korvel/util/io.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvel::ardupilot {

// ".bin" when the window begins A3 95 80 80 and its first 256 bytes hold "BBnNZ" and the FMT
// column names (a window shorter than 256 bytes goes to the text test); else ".log" when the
// window holds "FMT,", "PARM," and "VSTB,"; else nothing.
std::optional<std::string> detect(std::span<const std::uint8_t> window);

// Reads the log from the stream's start in the form `detect` answered. Errors: another form text
// (InvalidData); the DataFlash parser's error; in the text form a named field that is not a
// number (InvalidData) or a read error (Other, the CSV reader's message).
IoResult<std::vector<SampleInfo>> parse(const std::string& form, Stream& stream, std::uint64_t size,
                                        const ProgressCallback& progress, const CancelFlag& cancel);

}  // namespace korvel::ardupilot
