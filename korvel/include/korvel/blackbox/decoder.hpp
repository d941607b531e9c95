#pragma once
// The flight-controller blackbox log decoder: Betaflight, INAV and Cleanflight binary logs (data
// versions 1 and 2). A file holds one or more logs back to back, each opened by the line
// "H Product:Blackbox flight data recorder by Nicholas Sherlock". A log is its "H name:value"
// header lines followed by compressed frames: I (intra, main), P (inter, main, coded against the
// two previous main frames), S (slow), G (GPS), H (GPS home) and E (event).
//
// The decoder never trusts the data: a frame is accepted only when it is at most 256 bytes long
// and is followed by the marker of a frame or by the end of the log; anything else is a corrupt
// frame, and decoding resumes one byte after its start (main P frames wait for the next intra frame,
// since their predictions need an intact history). Main times are unwrapped from the firmware's
// 32-bit microsecond counter into 64 bits.

#include "korvel/util/io.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel::blackbox {

// Field encodings, as the header's "Field X encoding" lines number them.
enum class Encoding : std::uint8_t {
    SignedVb = 0,
    UnsignedVb = 1,
    Neg14Bit = 3,
    Tag8_8Svb = 6,
    Tag2_3S32 = 7,
    Tag8_4S16 = 8,
    Null = 9,
    Tag2_3SVariable = 10,
};

// Field predictors, as the header's "Field X predictor" lines number them.
enum class Predictor : std::uint8_t {
    Zero = 0,
    Previous = 1,
    StraightLine = 2,
    Average2 = 3,
    MinThrottle = 4,
    Motor0 = 5,
    Increment = 6,
    HomeCoord = 7,
    Around1500 = 8,
    VbatRef = 9,
    LastMainFrameTime = 10,
    MinMotor = 11,
};

// The definition of one frame kind: names, signedness, predictor and encoding per field.
struct FrameDef {
    std::vector<std::string> names;
    std::vector<bool> is_signed;
    std::vector<Predictor> predictor;
    std::vector<Encoding> encoding;

    std::size_t size() const { return names.size(); }
    bool empty() const { return names.empty(); }
};

enum class FrameKind : std::uint8_t { Intra, Inter, Slow, Gps, GpsHome, Event };

// Event types the decoder knows the layout of; any other type is a corrupt frame.
enum class EventType : std::uint8_t {
    SyncBeep = 0,
    InflightAdjustment = 13,
    LoggingResume = 14,
    Disarm = 15,
    FlightMode = 30,
    LogEnd = 255,
};

struct Event {
    EventType type = EventType::SyncBeep;
    // The event's numbers in their stored order: SyncBeep {time}, InflightAdjustment {function,
    // value} (value absent when the adjustment carries a float), LoggingResume {iteration, time},
    // Disarm {reason}, FlightMode {flags, last flags}, LogEnd {}.
    std::vector<std::int64_t> values;
    std::optional<float> adjustment_float;
};

struct Frame {
    FrameKind kind = FrameKind::Intra;
    std::size_t offset = 0;  // position of the frame's marker byte in the file
    std::size_t length = 0;  // bytes, marker included
    // The decoded field values in field order (main, slow, GPS and GPS-home frames); valid until the
    // next call of `Log::next_frame`.
    std::span<const std::int64_t> values;
    Event event;  // Event frames only
};

// What a log's frame walk passed over, for the reader to report.
struct DecodeStats {
    std::size_t corrupt_frames = 0;   // frames that failed to decode or were not followed by a frame
    std::size_t desync_frames = 0;    // main frames dropped: history broken, or iteration/time jumped
    std::size_t skipped_bytes = 0;    // bytes passed over while resynchronising
};

// One log of a file. Holds a view of the file's bytes: the bytes must outlive it.
class Log {
public:
    // Every header line in file order as (name, value); a name that appears twice is kept twice.
    const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }
    // The value of the last header line with this name, or nothing. The view lives as long as the log.
    std::optional<std::string_view> header(std::string_view name) const;
    // The "gyro_scale" header as a 32-bit float: hex text ("0x3f800000") is the float's bits,
    // decimal text its value; 1.0 when the line is missing or does not parse.
    float gyro_scale() const { return gyro_scale_; }
    int data_version() const { return data_version_; }
    // Field names of the main (I and P) frames, in field order.
    std::span<const std::string> main_field_names() const { return intra_.names; }
    const FrameDef& intra_def() const { return intra_; }
    const FrameDef& inter_def() const { return inter_; }
    const FrameDef& slow_def() const { return slow_; }
    const FrameDef& gps_def() const { return gps_; }
    const FrameDef& gps_home_def() const { return gps_home_; }
    std::size_t offset() const { return begin_; }  // position of the log's first header line

    // The next frame of the log in file order, or nothing at the end of the log (its end-of-log
    // event, the next log's first header line or the end of the file). Corrupt data is skipped and
    // counted in `stats`.
    std::optional<Frame> next_frame();
    const DecodeStats& stats() const { return stats_; }

    // What is left of the log, walked to its end without predicting any value: the main frames
    // (a structural count: those the full decode would pass over as out of step are counted too)
    // and, among them, those that are their marker byte alone. For a reader that stops early and
    // says what it dropped; it costs a pass over the bytes, not over the fields that take none.
    struct FramesLeft {
        std::size_t main = 0;
        std::size_t empty = 0;
    };
    FramesLeft count_frames_left();

private:
    friend class LogSequence;
    Log() = default;
    IoResult<void> parse_headers();
    bool decode_frame(std::size_t& pos, char marker, Frame& frame);
    bool decode_fields(std::size_t& pos, const FrameDef& def, FrameKind kind, std::int64_t* out,
                       const std::int64_t* prev, const std::int64_t* prev2);
    bool decode_event(std::size_t& pos, Event& event);
    bool skip_main_fields(std::size_t& pos, const FrameDef& def) const;
    bool is_frame_marker(std::size_t pos) const;
    std::int64_t unwrap_time(std::int64_t t) const;
    bool should_have_frame(std::int64_t index) const;
    // How many iterations after `last` the logging rate leaves out before its next frame.
    std::int64_t iterations_left_out_after(std::int64_t last) const;

    std::span<const std::uint8_t> file_;
    std::size_t begin_ = 0, data_begin_ = 0, end_ = 0, pos_ = 0;
    std::vector<std::pair<std::string, std::string>> headers_;
    FrameDef intra_, inter_, slow_, gps_, gps_home_;
    float gyro_scale_ = 1.0f;
    int data_version_ = 2;
    std::int64_t min_throttle_ = 0, vbat_ref_ = 0, min_motor_ = 0;
    std::int64_t frame_interval_i_ = 32, frame_interval_p_num_ = 1, frame_interval_p_denom_ = 1;
    int motor0_index_ = -1;
    std::size_t time_index_ = 1;

    // Decoding state.
    std::vector<std::int64_t> main_[3];  // current (scratch), previous, the one before
    std::vector<std::int64_t> slow_values_, gps_values_, gps_prev_, home_values_;
    bool main_valid_ = false, have_main_history_ = false, have_gps_ = false, have_home_ = false;
    bool have_last_main_ = false, ended_ = false;
    std::int64_t last_iteration_ = 0, last_time_ = 0;
    std::vector<std::int64_t> scratch_;
    DecodeStats stats_;
};

// The logs of a file held in memory. Holds a view of the bytes: they must outlive the sequence
// and every log it returns.
class LogSequence {
public:
    explicit LogSequence(std::span<const std::uint8_t> file);
    // The next log in file order; an InvalidData error for a log whose headers cannot be decoded
    // (no main field definitions, "loopIteration" or "time" missing from the main fields, field
    // lists of unequal lengths, an unknown predictor or encoding, more than 256 fields); nothing
    // after the last log.
    std::optional<IoResult<Log>> next();
    std::size_t log_count() const { return starts_.size(); }
    // The logs `next` has handed out (or failed to) so far.
    std::size_t logs_read() const { return index_; }

private:
    std::span<const std::uint8_t> file_;
    std::vector<std::size_t> starts_;
    std::size_t index_ = 0;
};

// The line that opens every log.
inline constexpr std::string_view kLogStartMarker = "H Product:Blackbox flight data recorder by Nicholas Sherlock";

}  // namespace korvel::blackbox
