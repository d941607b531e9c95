#pragma once
// RED clips: R3D segment files (4096-byte aligned blocks: the "RED2" clip header, per-frame "RDI"
// metadata, "RDX" text and IMU records) and the RMD side-car beside them. Log target "korvel::red".

#include "korvel/input/reader_types.hpp"
#include "korvel/tags/tag_map.hpp"
#include "korvel/util/io.hpp"
#include "korvel/util/json.hpp"

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::red {

// The clip's files: its segments and its side-car, full paths in natural order.
using R3dSegments = std::vector<std::string>;

// The reader's state, kept by the telemetry input.
struct RedReader {
    std::optional<std::string> camera_model;  // from the "camera_model" item
    std::optional<double> record_framerate;   // fps, from the "record_framerate" item
    R3dSegments files;
};

// A state with the clip's files when the file belongs to a RED clip: an ".r3d" whose window has
// "RED2" at bytes 4-7 (its segment list, possibly empty), or another video beside the clip's
// ".R3D" file (that file's list) or beside a stem entry whose segment list is not empty. None
// otherwise; never fails.
std::optional<RedReader> detect(std::span<const std::uint8_t> window, std::string_view path);

// The clip files beside `path`: the regular files whose names start with the name up to its last
// "_" and end in ".r3d" (any case), and the side-car "<prefix>.rmd" (any case); or the path alone
// when nothing matches and its name ends in "r3d". Sorted by `natural_compare`. A folder that
// lists as empty logs "Failed to read directory of file {path}".
R3dSegments find_r3d_segments(std::string_view path);

// Natural order: runs of ASCII digits compare as numbers (wrapping in 32 bits), everything else
// by code point; texts that tie that way compare as plain bytes.
std::strong_ordering natural_compare(std::string_view a, std::string_view b);

// One metadata item as decoded: its value type, key id and name, and its value (one value, or an
// array of 0, 2 or 3 values; Cooke /i lens data as the array of its records).
struct RedItem {
    std::uint8_t type = 0;
    std::uint8_t key_id = 0;
    std::string key;
    Json value;
};

// Decodes a run of metadata items, calling `visit` for each in order and updating
// `reader.camera_model` and `reader.record_framerate` as their items arrive. UnexpectedEof when
// an item runs past the data or a value past its item (the items visited before stay visited).
IoResult<void> decode_red_items(RedReader& reader, std::span<const std::uint8_t> data,
                                const std::function<void(RedItem&&)>& visit);

// Decodes a run and inserts "Focal length", "Lens name", "Pixel pitch" (by the reader's camera
// model) and "Metadata" (the items as an ordered object) into `target` when any item was
// decoded. On an error nothing is inserted; the state keeps what earlier items set.
IoResult<void> parse_red_metadata(RedReader& reader, std::span<const std::uint8_t> data, GroupedTagMap& target);

// The production fields of an RMD side-car ("lens", "fittype", "scene", ...; the XML entities
// &quot; &amp; &lt; &gt; replaced) and "frame_rate_override" (num/den to three decimals). An
// unreadable file gives an empty map.
std::map<std::string, std::string> parse_rmd_xml(std::string_view path);
// The same over the side-car's bytes.
std::map<std::string, std::string> parse_rmd_text(std::span<const std::uint8_t> text);

// Reads every file of `reader.files` (side-cars through `parse_rmd_xml`, the others block by
// block): the clip sample (text, lens name, IMU lists in m/s² and deg/s, frame rate, "zyx"
// orientation, the clip metadata merged with the side-car) and one sample per "RDI" block.
// Errors: a segment that cannot be opened; a block cut short or a failed seek. A block size of 0
// ends that file.
IoResult<std::vector<SampleInfo>> parse(RedReader& reader, const ProgressCallback& progress, const CancelFlag& cancel);

}  // namespace korvel::red
