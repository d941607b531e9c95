#pragma once
// Blackmagic RAW clips (".braw"): QuickTime files with a clip metadata box (keys and typed items),
// a "bmdf" block of per-frame metadata at the start of every video frame, and "mogy"/"moac"
// motion records in timed metadata tracks. Log target "korvel::blackmagic".

#include "korvel/input/reader_types.hpp"
#include "korvel/tags/tag_map.hpp"
#include "korvel/util/io.hpp"
#include "korvel/util/json.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvel::blackmagic {

// The reader's state, kept by the telemetry input.
struct BlackmagicReader {
    std::optional<double> frame_readout_time;  // ms
    std::optional<std::string> model;          // "camera_type" without its leading "Blackmagic "
};

// The clip metadata of the file's head-and-tail window (4 MiB each): the first "meta" box whose
// first child is "hdlr", its "keys" names and "ilst" items decoded by their type indicator into
// an ordered object (a repeated key keeps its place and takes the later value; unknown types are
// left out with a Debug record). Sets `readout` (ms) from "sensor_area_captured" and
// "sensor_line_time" when both are there, else leaves it. Errors: the window's read error;
// InvalidData without such a box; UnexpectedEof when a known value is shorter than its type. A
// size that leaves its box ends the walk of that list (what was read stays). The stream is at its
// start afterwards on success.
IoResult<Json> read_braw_metadata(std::optional<double>& readout, Stream& stream, std::uint64_t size);

// The same over a window already in memory.
IoResult<Json> read_braw_metadata_window(std::optional<double>& readout, std::span<const std::uint8_t> window);

// One frame's "bmdf" block (bytes behind the block are ignored) as an ordered object with fixed
// keys ("sensor_rate", "iso", "focal_length", ...). Errors: InvalidData for fewer than 9 bytes,
// another block type, or a text that is not UTF-8; UnexpectedEof for a number shorter than its
// tag needs. A size that leaves the block ends the walk.
IoResult<Json> map_braw_metadata(std::span<const std::uint8_t> block);

// Reads the clip: the clip sample (metadata, capture area, pixel pitch, frame rate, the motion
// lists in s with their units and orientation) followed by one sample per video frame whose
// metadata decodes. The frame pass ends quietly on a damaged table or read; the motion pass's
// box-tree, time and seek errors fail the call. `reader` keeps what was set before a failure.
IoResult<std::vector<SampleInfo>> parse(BlackmagicReader& reader, Stream& stream, std::uint64_t size,
                                        const ProgressCallback& progress, const CancelFlag& cancel);

}  // namespace korvel::blackmagic
