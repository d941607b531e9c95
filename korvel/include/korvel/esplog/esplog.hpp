#pragma once
// The ESP gyro logger's log ("EspLog0"): rANS-coded gyroscope blocks under a discretised Laplace
// distribution, raw accelerometer records and timing records. One sample per log with the
// gyroscope (deg/s) and accelerometer (g) series spread evenly over each stated duration.

#include "korvel/input/reader_types.hpp"
#include "korvel/tags/tag_map.hpp"
#include "korvel/util/io.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace korvel::esplog {

using Triple = std::array<std::int32_t, 3>;

struct BlockResult {
    std::size_t consumed = 0;  // window bytes used, header included
    std::size_t count = 0;     // samples written (always out.size())
    Triple running{};          // the running values after the block
};

// C(s), the 15-bit cumulative frequency of symbol s (-128 … 129) under the Laplace distribution
// of scale b: 0 at -128, 32768 at 129, every symbol at least 1.
std::uint32_t laplace_cdf(double b, int s);
// The symbol s with C(s) ≤ slot < C(s + 1), for a slot below 2^precision (precision 15).
int find_laplace_symbol(double b, int precision, std::uint32_t slot);

// Decodes one block from the start of `window` into all of `out`, coded against `running`.
// Nothing when the variance index is 16 or more, the block needs a byte past the window, or its
// check fails. Symbols 128 and -128 both stand for the step -128. Escape steps (±127) move the
// running values without writing a sample.
std::optional<BlockResult> decompress_esplog(const Triple& running, std::span<const std::uint8_t> window,
                                             std::span<Triple> out);

// Reads the log from the stream's start. Errors: the magic cannot be read; no gyroscope sample
// converted ("Could not decode any samples in this log file", kind Other). A damaged record ends
// the reading with a warning and keeps what was converted. `timestamp_ms` and `duration_ms` of
// the sample hold the first gyroscope time and the span of the gyroscope times, in seconds.
IoResult<std::vector<SampleInfo>> parse(Stream& stream, const ProgressCallback& progress, const CancelFlag& cancel);

}  // namespace korvel::esplog
