#pragma once
// The flight-controller blackbox reader: the binary log (one or more logs per file, decoded by the
// decoder of decoder.hpp) and its CSV export. Each log becomes one sample whose tags are the log's
// header values ("Extra metadata"), the gyroscope and accelerometer scales, the accelerometer
// unit "g" and one tag per group of fields (gyroADC → gyroscope data, accSmooth → accelerometer
// data, others custom; times in seconds of the flight controller's clock).

#include "korvel/input/reader_types.hpp"
#include "korvel/tags/tag_map.hpp"
#include "korvel/util/io.hpp"

#include <vector>

namespace korvel::blackbox {

// Reads the stream from its current position as the CSV export (`is_csv`) or the binary log, with
// the process-wide `imu_only` switch read once at the start. Returns one sample for a CSV export;
// for a binary file one per log the decoder reads, numbered from 0 (a log without an accepted
// main frame has no tag map). Errors: the stream's read error; for the CSV export a row that is
// not UTF-8 (kind Other, the CSV reader's message) and, when no row begins "loopIteration",
// InvalidInput. Only the CSV export looks at `cancel`: once set it returns what it has read.
IoResult<std::vector<SampleInfo>> parse(bool is_csv, Stream& stream, const CancelFlag& cancel);

namespace csv {
IoResult<std::vector<SampleInfo>> parse(Stream& stream, const CancelFlag& cancel, bool imu_only);
}
namespace binary {
IoResult<std::vector<SampleInfo>> parse(Stream& stream, bool imu_only);
}

}  // namespace korvel::blackbox
