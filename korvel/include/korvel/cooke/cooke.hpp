#pragma once
// The Cooke /i YAML reader: lens-metadata side files whose records (separated by blank lines,
// each one or more YAML documents) hold lens headers, calibrations and raw gyroscope,
// accelerometer and magnetometer samples. Log target "korvel::cooke".

#include "korvel/input/reader_types.hpp"
#include "korvel/tags/tag_map.hpp"
#include "korvel/util/io.hpp"
#include "korvel/util/json.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvel::cooke {

// "YAML metadata" when the window holds "RecordType: rt.header.lens.info" or
// "RecordType: rt.header.recorder.info", else none.
std::optional<std::string> detect(std::span<const std::uint8_t> window);

// Reads the whole stream (it must be UTF-8, else InvalidData) and returns one sample per timecode:
// the records of one timecode share a tag map (lens records as JSON tags, raw sensor records as
// timed, calibrated 3-vectors in seconds); header records before the first timecode form their
// own sample. Tags after the last timecode change form a last sample when one of their records had
// a timecode. A record that is not valid YAML ("Failed to parse YAML: ...") or not a known record
// ("Unknown record: ...") is logged with the file text escaped and ends the reading with what was
// read. A set cancel flag ends it before the next record with the samples closed so far. Sample
// times and durations are 0: the data carry their own times.
IoResult<std::vector<SampleInfo>> parse(Stream& stream, const CancelFlag& cancel);

// "hh:mm:ss:ff" (each at least two digits) from the record's "Timecode" mapping of integers.
std::optional<std::string> parse_timecode(const Json& record);

// The record's "Datavals" (a sequence of, or one, mapping with numeric "X", "Y", "Z").
std::optional<std::vector<std::array<double, 3>>> parse_cooke_datavals(const Json& record);

// "Row_1" to "Row_3" of a calibration record, each at most `width` numbers (4 or 7), missing
// trailing entries 0.
std::optional<std::array<std::array<double, 7>, 3>> table_rows(const Json& record, std::size_t width);

}  // namespace korvel::cooke
