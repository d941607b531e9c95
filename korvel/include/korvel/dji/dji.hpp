#pragma once
// The DJI reader: the protobuf `ProductMeta` samples of a DJI MP4/MOV file's timed metadata track
// ("djmd", handler "DJI meta") become per-sample tag maps with the clip metadata as JSON and the
// camera attitudes as timed quaternions, plus a lens profile built from the clip's own lens
// data; a DJI flight-log CSV export becomes one sample of IMU series. Log target "korvel::dji".

#include "korvel/input/reader_types.hpp"
#include "korvel/tags/tags.hpp"
#include "korvel/util/io.hpp"
#include "korvel/util/json.hpp"
#include "korvel/util/protobuf.hpp"

#include <vantorix/platform/repeat_limit.hpp>


#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel::dji {

// ---- The messages of a metadata-track sample (proto3, plain owned values) ----
// Scalars have no presence (default 0, 0.0, false, ""); sub-messages are absent until they occur.

struct ClipMetaHeader {
    std::string proto_file_name, library_proto_version, product_proto_version, product_sn, product_firmware_version;
    std::int32_t meta_encryption_type = 0;
    std::int32_t meta_compression_type = 0;
    std::uint64_t clip_timestamp = 0;
    std::string product_name;
};
struct ClipStreamsMeta {
    std::uint32_t video_stream_num = 0;
    std::uint32_t audio_stream_num = 0;
};
struct LensDistortionCoefficients {
    std::vector<float> coeffients;  // spelled as in the camera's schema
};
struct SensorFrameReadOutTime {
    std::uint64_t readout_time = 0;  // ns
};
struct SensorReadDirection {
    std::int32_t direction = 0;
};
struct DigitalFocalLength {
    float focal_length = 0.0f;
};
struct EisStatus {
    std::int32_t status = 0;
};
struct ImuSamplingRate {
    std::uint32_t imu_sampling_rate = 0;
};
struct SensorFrameRate {
    float sensor_frame_rate = 0.0f;
};
struct ClipMeta {
    std::optional<ClipMetaHeader> clip_meta_header;
    std::optional<ClipStreamsMeta> clip_streams_meta;
    std::optional<LensDistortionCoefficients> distortion_coefficients;
    std::optional<SensorFrameReadOutTime> sensor_readout_time;
    std::optional<SensorReadDirection> sensor_read_direction;
    std::optional<DigitalFocalLength> digital_focal_length;
    std::optional<EisStatus> eis_status;
    std::optional<ImuSamplingRate> imu_sampling_rate;
    std::optional<SensorFrameRate> sensor_fps;
};

struct StreamMetaHeader {
    std::uint32_t stream_id = 0;
    std::uint32_t stream_type = 0;
    std::string stream_name;
};
struct VideoStreamMeta {
    std::uint32_t resolution_width = 0, resolution_height = 0;
    float framerate = 0.0f;
    std::uint32_t bit_depth = 0, bit_format = 0, video_stream_type = 0, video_codec_type = 0;
};
struct StreamMeta {
    std::optional<StreamMetaHeader> stream_meta_header;
    std::optional<VideoStreamMeta> video_stream_meta;
};

struct FrameMetaHeader {
    std::uint64_t frame_seq_num = 0;
    std::uint64_t frame_timestamp = 0;  // µs
    std::uint32_t stream_id = 0;
    bool check_code_enable = false;
    std::uint32_t check_code_type = 0;
    std::uint64_t check_code = 0;
};
struct MetaHeaderOfDevice {
    std::uint32_t device_id = 0, device_type = 0, device_sub_type = 0;
    std::string device_name;
    float device_frequency = 0.0f;
    std::uint64_t device_timestamp = 0;
};
struct ExposureIndex {
    float exposure_index = 0.0f;
};
struct Iso {
    float iso = 0.0f;
};
struct ExposureTime {
    std::vector<std::uint32_t> exposure_time;
};
struct DigitalZoomRatio {
    float digital_zoom_ratio = 0.0f;
};
struct WhiteBalanceCct {
    std::uint32_t white_balance_cct = 0;
};
struct Orientation {
    std::uint32_t orientation = 0;
};
struct FrameMetaOfCamera {
    std::optional<MetaHeaderOfDevice> camera_dev_header;
    std::optional<ExposureIndex> exposure_index;
    std::optional<Iso> iso;
    std::optional<ExposureTime> exposure_time;
    std::optional<DigitalZoomRatio> digital_zoom_ratio;
    std::optional<WhiteBalanceCct> white_balance_cct;
    std::optional<Orientation> orientation;
};
struct AttitudeQuaternion {  // the schema's `Quaternion`
    float quaternion_w = 0.0f, quaternion_x = 0.0f, quaternion_y = 0.0f, quaternion_z = 0.0f;
};
struct DeviceAttitude {
    std::uint32_t timestamp = 0;
    std::uint32_t vsync = 0;
    std::vector<AttitudeQuaternion> attitude;
    float offset = 0.0f;
};
struct FrameMetaOfImu {
    std::optional<MetaHeaderOfDevice> imu_dev_header;
    std::optional<DeviceAttitude> imu_attitude_after_fusion;
};
struct FrameMeta {
    std::optional<FrameMetaHeader> frame_meta_header;
    std::optional<FrameMetaOfCamera> camera_frame_meta;
    std::optional<FrameMetaOfImu> imu_frame_meta;
};

struct ProductMeta {
    std::optional<ClipMeta> clip_meta;
    std::optional<StreamMeta> stream_meta;
    std::optional<FrameMeta> frame_meta;
};

// Decodes one whole sample. An empty sample gives an empty message. A declared field that comes
// with another wire type than the schema's is skipped by its wire type and, when `skipped` is
// given, noted there with its (message, field) pairs (the first `protobuf::Decoder::kKeptSkipped`
// of them; `skipped_count`, when given, counts them all); every other wire fault (bad key, bad varint,
// a length past the enclosing message, invalid UTF-8, a packed float run not a multiple of 4,
// nesting deeper than 100 levels, a stray end-group) fails the whole sample with an error naming
// the declared fields being read, innermost first. The result owns everything it holds.
protobuf::Result<ProductMeta> decode_product_meta(std::span<const std::uint8_t> bytes,
                                                  std::vector<protobuf::Error>* skipped = nullptr,
                                                  std::size_t* skipped_count = nullptr);

// The JSON object of a `ClipMeta`: its nine members in schema order, each an object or null when
// absent; floats widened to double, non-finite ones null. Never fails.
Json clip_meta_to_json(const ClipMeta& meta);

// The compact JSON text of a JSON tag value (the "Metadata" and "Lens profile" tags).
std::string format_json_tag(const Json& value);

// The lens-profile object of a DJI clip: DJI as maker and calibrator, the frame size (a 4:3
// recording described with a 16:9 output of the same width), the readout time (null when none or
// not finite), the camera matrix from the focal length and the frame centre, the coefficients
// widened to double (non-finite ones null) and the fixed sync settings. Never fails.
Json build_lens_profile_json(const std::optional<std::string>& model, std::optional<double> frame_readout_time,
                             std::uint32_t width, std::uint32_t height, double focal_length,
                             std::span<const float> coefficients);

// ---- The reader ----

inline constexpr std::string_view kFlightLogModel = "CSV flight log";

struct DjiState {
    std::optional<double> frame_readout_time;  // ms
    // The camera model; set on entry (to "CSV flight log") it selects the flight-log mode.
    std::optional<std::string> model;
};

// A fresh state when the file is a DJI file: an extension (lower-cased) of "mp4", "mov" or "csv"
// or none, and a window that holds both "djmd" and "DJI meta" (a metadata track), or else both
// "Clock:Tick" and "IMU_ATTI(0):gyroX" (a flight-log export, `model` "CSV flight log"). Reads
// nothing but the window.
std::optional<DjiState> detect(std::optional<std::string_view> extension, std::span<const std::uint8_t> window);

// Reads the file with the state `detect` made. Flight-log mode (state.model set): the CSV text
// from the stream's position to its end becomes one sample of the nine IMU series tags; a CSV
// read error is returned. Metadata-track mode: one sample per decoded metadata sample of the
// first metadata track (a sample that does not decode is logged and dropped), the state's model
// and readout time taken from the clip metadata, the lens profile on the first sample. An
// unreadable box tree, an unconvertible sample time or a failed seek or read is an error. A set
// cancel flag ends the track read with what was gathered.
IoResult<std::vector<SampleInfo>> parse(DjiState& state, Stream& stream, std::uint64_t size,
                                        const ProgressCallback& progress, const CancelFlag& cancel);

// The working state of one metadata-track read, carried from sample to sample.
struct DjiTrackContext {
    DjiTrackContext(DjiState& state, std::uint64_t size, ProgressCallback callback)
        : reader_state(state), file_size(size), progress(std::move(callback)) {}

    DjiState& reader_state;
    std::uint64_t file_size = 0;
    ProgressCallback progress;
    std::optional<double> digital_focal_length;
    std::optional<std::vector<float>> distortion_coefficients;
    double sensor_fps = 59.969295501708984;
    double frame_rate = 59.94;
    std::uint64_t first_frame_timestamp = 0;
    bool first_frame_timestamp_set = false;
    std::optional<Quaternion<double>> previous_attitude;
    bool attitude_sign_flipped = false;
    std::vector<SampleInfo> samples;
    // The warnings a sample can give, bounded over the track (written out by `dji::parse`).
    vantorix::log::RepeatLimit skipped_fields;
    vantorix::log::RepeatLimit failed_samples;
    // The clip metadata is logged once per track at Debug (it repeats every second or so).
    bool metadata_logged = false;
};

// The per-sample step: decodes `bytes` and appends at most one `SampleInfo` (index, track, times
// as given in `sample`) to the context's samples. Never fails: an undecodable sample is logged
// and dropped (its warnings and those of skipped fields go through the context's repeat limits,
// which `dji::parse` writes out at the end of the track).
void parse_metadata_track(DjiTrackContext& context, const SampleInfo& sample, std::span<const std::uint8_t> bytes,
                          std::uint64_t file_offset);

// The flight-log mode alone: the CSV text of `stream` from its position to its end.
IoResult<std::vector<SampleInfo>> parse_flight_log(Stream& stream);

}  // namespace korvel::dji
