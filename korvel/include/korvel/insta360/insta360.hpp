#pragma once
// The Insta360 reader: the record trailer that Insta360 cameras append behind the MP4 boxes of
// their INSV, MP4 and MOV files (extra metadata, thumbnails, IMU samples, shutter speeds,
// timelapse times, GPS, exposure statistics, highlight anchors), read into one sample of tags
// with the IMU orientation, the camera's own lens profile and the corrected time base. Log
// targets "korvel::insta360" and "korvel::insta360::record".

#include "korvel/input/reader_types.hpp"
#include "korvel/tags/tags.hpp"
#include "korvel/util/io.hpp"
#include "korvel/util/json.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel::insta360 {

struct Insta360State {
    std::optional<double> acc_range;   // the extra metadata's accelerometer full scale (g); none when 0
    std::optional<double> gyro_range;  // its gyroscope full scale (deg/s); none when 0
    std::optional<double> rolling_shutter_time;
    std::optional<double> first_frame_timestamp;
    std::optional<double> gyro_timestamp;
    std::optional<std::string> camera_type;
    bool is_raw_gyro = false;
};

// Record id -> (offset from the trailer start, size), ascending by id.
using RecordIndex = std::map<std::uint8_t, std::pair<std::uint32_t, std::uint32_t>>;

// True when the extension (lower-cased) is none, "mp4", "mov" or "insv" and the window (whose end
// is the file's end) holds more than 32 bytes ending in the trailer magic.
bool detect(std::optional<std::string_view> extension, std::span<const std::uint8_t> window);

// Walks the trailer (through its index when it has one, else backwards from the tail), merges
// the records' tags and post-processes them. Returns one sample, or an error: a tail without the
// magic (NotFound), a failed seek or read, a record or index running past the file, a record
// that does not decode. `state` keeps what was filled in either case. A set cancel flag ends the
// walk with the records read so far.
IoResult<std::vector<SampleInfo>> parse(Insta360State& state, Stream& stream, std::uint64_t size,
                                        const ProgressCallback& progress, const CancelFlag& cancel);

// The tags of one record (none for the index, which fills `index` when given, and for unknown
// ids, which are logged). Fails on an index or IMU record that does not end on a whole entry or
// item and on extra metadata that does not decode.
IoResult<GroupedTagMap> parse_record(Insta360State& state, std::uint8_t id, std::uint8_t format,
                                     std::span<const std::uint8_t> data, RecordIndex* index);

// After the walk: the camera type, the IMU orientation tags, the lens profile (and the rotation
// it asks for) from the extra metadata, and the time base of the IMU and shutter-speed samples.
void process_insta360_metadata(Insta360State& state, GroupedTagMap& map);

// The lens-profile tag from the frame size W x H, the crop DW x DH and the calibration numbers
// (at least 21); rotates the IMU samples when angles 6 to 8 are not all zero.
void insta360_lens_profile(Insta360State& state, GroupedTagMap& map, std::uint32_t w, std::uint32_t h, std::uint32_t dw,
                           std::uint32_t dh, std::span<const double> o);

// Rewrites the times of the group's Data tag: vectors ((t - f0), / 1000 when raw) - g0; shutter
// speeds (t - f0), / 1000 when raw.
void adjust_sample_times(GroupedTagMap& map, const TagGroup& group, double f0, bool raw, double g0);

// The numeric elements of a JSON array as f64, others skipped.
std::vector<double> offsets_to_numbers(const Json& array);

std::string format_json_tag(const Json& value);
std::string format_byte_count(const std::vector<std::uint8_t>& bytes);

}  // namespace korvel::insta360
