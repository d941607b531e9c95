// The schema of DJI metadata-track samples: one field table per message and one dispatch per
// message that stores each declared field.

#include "korvel/dji/dji.hpp"

#include <cmath>

namespace korvel::dji {

namespace {

using protobuf::Field;
using protobuf::FieldKind;
using protobuf::FieldSpec;
using protobuf::MessageSpec;
using protobuf::Result;

// Short names for the wire kinds used in the tables below. L stands for a length-prefixed field,
// so it covers strings and nested messages alike; which of the two a field is shows only in the
// merge overload that reads it.
constexpr FieldKind V = FieldKind::Varint;
constexpr FieldKind F32 = FieldKind::Fixed32;
constexpr FieldKind L = FieldKind::Len;

// Each entry gives a field's number, name and wire kind. The numbers must agree with the merge
// overload for the same message: in the handlers with a switch, a number listed here without a
// case there is dropped without an error, and the handlers written with ?: take any number but 1
// as the second field.
constexpr FieldSpec kProductMetaFields[] = {{1, "clip_meta", L}, {2, "stream_meta", L}, {3, "frame_meta", L}};
constexpr FieldSpec kClipMetaFields[] = {
    {1, "clip_meta_header", L}, {2, "clip_streams_meta", L}, {3, "distortion_coefficients", L},
    {4, "sensor_readout_time", L}, {5, "sensor_read_direction", L}, {8, "digital_focal_length", L},
    {9, "eis_status", L}, {10, "imu_sampling_rate", L}, {11, "sensor_fps", L}};
// Number 4 is not declared and has no case in the handler. Protobuf identifies fields by number,
// so gaps like this must not be closed by renumbering.
constexpr FieldSpec kClipMetaHeaderFields[] = {
    {1, "proto_file_name", L}, {2, "library_proto_version", L}, {3, "product_proto_version", L},
    {5, "product_sn", L}, {6, "product_firmware_version", L}, {7, "meta_encryption_type", V},
    {8, "meta_compression_type", V}, {9, "clip_timestamp", V}, {10, "product_name", L}};
constexpr FieldSpec kClipStreamsMetaFields[] = {{1, "video_stream_num", V}, {2, "audio_stream_num", V}};
// The name is spelled the same in the struct member and in the JSON key that clip_meta_to_json
// writes.
constexpr FieldSpec kCoefficientsFields[] = {{1, "coeffients", FieldKind::PackedFixed32}};
constexpr FieldSpec kReadoutFields[] = {{1, "readout_time", V}};
constexpr FieldSpec kDirectionFields[] = {{1, "direction", V}};
constexpr FieldSpec kFocalFields[] = {{1, "focal_length", F32}};
constexpr FieldSpec kEisFields[] = {{1, "status", V}};
constexpr FieldSpec kImuRateFields[] = {{1, "imu_sampling_rate", V}};
constexpr FieldSpec kSensorFpsFields[] = {{1, "sensor_frame_rate", F32}};
constexpr FieldSpec kStreamMetaFields[] = {{1, "stream_meta_header", L}, {3, "video_stream_meta", L}};
constexpr FieldSpec kStreamMetaHeaderFields[] = {{1, "stream_id", V}, {2, "stream_type", V}, {3, "stream_name", L}};
constexpr FieldSpec kVideoStreamMetaFields[] = {
    {1, "resolution_width", V}, {2, "resolution_height", V}, {3, "framerate", F32}, {5, "bit_depth", V},
    {6, "bit_format", V}, {7, "video_stream_type", V}, {8, "video_codec_type", V}};
constexpr FieldSpec kFrameMetaFields[] = {{1, "frame_meta_header", L}, {2, "camera_frame_meta", L}, {3, "imu_frame_meta", L}};
constexpr FieldSpec kFrameMetaHeaderFields[] = {
    {1, "frame_seq_num", V}, {2, "frame_timestamp", V}, {3, "stream_id", V},
    {4, "check_code_enable", V}, {5, "check_code_type", V}, {6, "check_code", V}};
constexpr FieldSpec kCameraFields[] = {
    {1, "camera_dev_header", L}, {2, "exposure_index", L}, {3, "iso", L}, {4, "exposure_time", L},
    {5, "digital_zoom_ratio", L}, {6, "white_balance_cct", L}, {7, "orientation", L}};
constexpr FieldSpec kExposureIndexFields[] = {{1, "exposure_index", F32}};
constexpr FieldSpec kIsoFields[] = {{1, "iso", F32}};
constexpr FieldSpec kExposureTimeFields[] = {{1, "exposure_time", FieldKind::PackedVarint}};
constexpr FieldSpec kZoomFields[] = {{1, "digital_zoom_ratio", F32}};
constexpr FieldSpec kCctFields[] = {{1, "white_balance_cct", V}};
constexpr FieldSpec kOrientationFields[] = {{1, "orientation", V}};
constexpr FieldSpec kImuFields[] = {{1, "imu_dev_header", L}, {2, "imu_attitude_after_fusion", L}};
constexpr FieldSpec kAttitudeFields[] = {{1, "timestamp", V}, {2, "vsync", V}, {3, "attitude", L}, {4, "offset", F32}};
constexpr FieldSpec kQuaternionFields[] = {
    {1, "quaternion_w", F32}, {2, "quaternion_x", F32}, {3, "quaternion_y", F32}, {4, "quaternion_z", F32}};
constexpr FieldSpec kDeviceFields[] = {
    {1, "device_id", V}, {2, "device_type", V}, {3, "device_sub_type", V},
    {4, "device_name", L}, {5, "device_frequency", F32}, {6, "device_timestamp", V}};

// The schema of each message type.
template <typename T> constexpr MessageSpec kSpec{};
// Ties each C++ type to its table, so that sub can find the schema from the type alone. A message
// type without a line here would still compile, using the empty primary template, and so declare
// no fields.
template <> constexpr MessageSpec kSpec<ProductMeta>{"ProductMeta", kProductMetaFields};
template <> constexpr MessageSpec kSpec<ClipMeta>{"ClipMeta", kClipMetaFields};
template <> constexpr MessageSpec kSpec<ClipMetaHeader>{"ClipMetaHeader", kClipMetaHeaderFields};
template <> constexpr MessageSpec kSpec<ClipStreamsMeta>{"ClipStreamsMeta", kClipStreamsMetaFields};
template <> constexpr MessageSpec kSpec<LensDistortionCoefficients>{"LensDistortionCoefficients", kCoefficientsFields};
template <> constexpr MessageSpec kSpec<SensorFrameReadOutTime>{"SensorFrameReadOutTime", kReadoutFields};
template <> constexpr MessageSpec kSpec<SensorReadDirection>{"SensorReadDirection", kDirectionFields};
template <> constexpr MessageSpec kSpec<DigitalFocalLength>{"DigitalFocalLength", kFocalFields};
template <> constexpr MessageSpec kSpec<EisStatus>{"EisStatus", kEisFields};
template <> constexpr MessageSpec kSpec<ImuSamplingRate>{"ImuSamplingRate", kImuRateFields};
template <> constexpr MessageSpec kSpec<SensorFrameRate>{"SensorFrameRate", kSensorFpsFields};
template <> constexpr MessageSpec kSpec<StreamMeta>{"StreamMeta", kStreamMetaFields};
template <> constexpr MessageSpec kSpec<StreamMetaHeader>{"StreamMetaHeader", kStreamMetaHeaderFields};
template <> constexpr MessageSpec kSpec<VideoStreamMeta>{"VideoStreamMeta", kVideoStreamMetaFields};
template <> constexpr MessageSpec kSpec<FrameMeta>{"FrameMeta", kFrameMetaFields};
template <> constexpr MessageSpec kSpec<FrameMetaHeader>{"FrameMetaHeader", kFrameMetaHeaderFields};
template <> constexpr MessageSpec kSpec<FrameMetaOfCamera>{"FrameMetaOfCamera", kCameraFields};
template <> constexpr MessageSpec kSpec<ExposureIndex>{"ExposureIndex", kExposureIndexFields};
template <> constexpr MessageSpec kSpec<Iso>{"Iso", kIsoFields};
template <> constexpr MessageSpec kSpec<ExposureTime>{"ExposureTime", kExposureTimeFields};
template <> constexpr MessageSpec kSpec<DigitalZoomRatio>{"DigitalZoomRatio", kZoomFields};
template <> constexpr MessageSpec kSpec<WhiteBalanceCct>{"WhiteBalanceCct", kCctFields};
template <> constexpr MessageSpec kSpec<Orientation>{"Orientation", kOrientationFields};
template <> constexpr MessageSpec kSpec<FrameMetaOfImu>{"FrameMetaOfImu", kImuFields};
template <> constexpr MessageSpec kSpec<DeviceAttitude>{"DeviceAttitude", kAttitudeFields};
template <> constexpr MessageSpec kSpec<AttitudeQuaternion>{"Quaternion", kQuaternionFields};
template <> constexpr MessageSpec kSpec<MetaHeaderOfDevice>{"MetaHeaderOfDevice", kDeviceFields};

// These must stand before sub. The overloads live in an unnamed namespace, which
// argument-dependent lookup doesn't search, so the template sees only the merge functions declared
// ahead of it. A new message type therefore needs a declaration here as well as a definition.
Result<void> merge(ProductMeta& m, const Field& f);
Result<void> merge(ClipMeta& m, const Field& f);
Result<void> merge(ClipMetaHeader& m, const Field& f);
Result<void> merge(ClipStreamsMeta& m, const Field& f);
Result<void> merge(LensDistortionCoefficients& m, const Field& f);
Result<void> merge(SensorFrameReadOutTime& m, const Field& f);
Result<void> merge(SensorReadDirection& m, const Field& f);
Result<void> merge(DigitalFocalLength& m, const Field& f);
Result<void> merge(EisStatus& m, const Field& f);
Result<void> merge(ImuSamplingRate& m, const Field& f);
Result<void> merge(SensorFrameRate& m, const Field& f);
Result<void> merge(StreamMeta& m, const Field& f);
Result<void> merge(StreamMetaHeader& m, const Field& f);
Result<void> merge(VideoStreamMeta& m, const Field& f);
Result<void> merge(FrameMeta& m, const Field& f);
Result<void> merge(FrameMetaHeader& m, const Field& f);
Result<void> merge(FrameMetaOfCamera& m, const Field& f);
Result<void> merge(ExposureIndex& m, const Field& f);
Result<void> merge(Iso& m, const Field& f);
Result<void> merge(ExposureTime& m, const Field& f);
Result<void> merge(DigitalZoomRatio& m, const Field& f);
Result<void> merge(WhiteBalanceCct& m, const Field& f);
Result<void> merge(Orientation& m, const Field& f);
Result<void> merge(FrameMetaOfImu& m, const Field& f);
Result<void> merge(DeviceAttitude& m, const Field& f);
Result<void> merge(AttitudeQuaternion& m, const Field& f);
Result<void> merge(MetaHeaderOfDevice& m, const Field& f);

// A singular sub-message: created at its first occurrence, later ones merge into it.
template <typename T>
Result<void> sub(std::optional<T>& slot, const Field& f) {
    // Filled before the bytes are read, so a sub-message that is present but empty still counts as
    // present, and object_or_null later makes it an object and not null.
    if (!slot) slot.emplace();
    // The call goes down one level: f.message reads the nested fields by T's schema and the
    // overload for T stores them, calling sub again for deeper messages.
    return f.message(kSpec<T>, [&](const Field& g) { return merge(*slot, g); });
}

// A string that occurs again replaces the earlier value. On an error, out keeps what it had and
// the error goes up to the caller.
Result<void> text(std::string& out, const Field& f) {
    auto s = f.string();
    if (!s) return std::unexpected(std::move(s.error()));
    out = std::move(*s);
    return {};
}

// Sets the pattern for the handlers below: a case that can fail returns the result of sub or text,
// so its error is passed up at once, while a number without a case reaches the empty success at
// the end.
Result<void> merge(ProductMeta& m, const Field& f) {
    switch (f.number()) {
        case 1: return sub(m.clip_meta, f);
        case 2: return sub(m.stream_meta, f);
        case 3: return sub(m.frame_meta, f);
    }
    return {};
}

Result<void> merge(ClipMeta& m, const Field& f) {
    switch (f.number()) {
        case 1: return sub(m.clip_meta_header, f);
        case 2: return sub(m.clip_streams_meta, f);
        case 3: return sub(m.distortion_coefficients, f);
        case 4: return sub(m.sensor_readout_time, f);
        case 5: return sub(m.sensor_read_direction, f);
        case 8: return sub(m.digital_focal_length, f);
        case 9: return sub(m.eis_status, f);
        case 10: return sub(m.imu_sampling_rate, f);
        case 11: return sub(m.sensor_fps, f);
    }
    return {};
}

// Scalar cases assign and break because their getters return a plain value and no Result; string
// cases return because text can fail. The encryption and compression types are kept as signed
// numbers, not mapped to names.
Result<void> merge(ClipMetaHeader& m, const Field& f) {
    switch (f.number()) {
        case 1: return text(m.proto_file_name, f);
        case 2: return text(m.library_proto_version, f);
        case 3: return text(m.product_proto_version, f);
        case 5: return text(m.product_sn, f);
        case 6: return text(m.product_firmware_version, f);
        case 7: m.meta_encryption_type = f.i32(); break;
        case 8: m.meta_compression_type = f.i32(); break;
        case 9: m.clip_timestamp = f.u64(); break;
        case 10: return text(m.product_name, f);
    }
    return {};
}

// Number 1 goes to video_stream_num and anything else to audio_stream_num, which holds as long as
// the table declares just these two. A third field would need a switch here.
Result<void> merge(ClipStreamsMeta& m, const Field& f) {
    (f.number() == 1 ? m.video_stream_num : m.audio_stream_num) = f.u32();
    return {};
}
// Adds to the list instead of replacing it, so values from several occurrences of the field end up
// one after another.
Result<void> merge(LensDistortionCoefficients& m, const Field& f) { return f.append_f32s(m.coeffients); }
// The handlers from here to SensorFrameRate don't look at the number, since their tables declare
// just one field. A repeated field overwrites, so the last value wins.
Result<void> merge(SensorFrameReadOutTime& m, const Field& f) { m.readout_time = f.u64(); return {}; }
Result<void> merge(SensorReadDirection& m, const Field& f) { m.direction = f.i32(); return {}; }
Result<void> merge(DigitalFocalLength& m, const Field& f) { m.focal_length = f.f32(); return {}; }
Result<void> merge(EisStatus& m, const Field& f) { m.status = f.i32(); return {}; }
Result<void> merge(ImuSamplingRate& m, const Field& f) { m.imu_sampling_rate = f.u32(); return {}; }
Result<void> merge(SensorFrameRate& m, const Field& f) { m.sensor_frame_rate = f.f32(); return {}; }

// Any number other than 1 is taken for video_stream_meta, which the table declares as 3 and not 2.
Result<void> merge(StreamMeta& m, const Field& f) {
    return f.number() == 1 ? sub(m.stream_meta_header, f) : sub(m.video_stream_meta, f);
}

Result<void> merge(StreamMetaHeader& m, const Field& f) {
    switch (f.number()) {
        case 1: m.stream_id = f.u32(); break;
        case 2: m.stream_type = f.u32(); break;
        case 3: return text(m.stream_name, f);
    }
    return {};
}

// Each getter must suit the kind declared in the table: framerate is F32 and read with f32(), the
// others are varints and read with u32().
Result<void> merge(VideoStreamMeta& m, const Field& f) {
    switch (f.number()) {
        case 1: m.resolution_width = f.u32(); break;
        case 2: m.resolution_height = f.u32(); break;
        case 3: m.framerate = f.f32(); break;
        case 5: m.bit_depth = f.u32(); break;
        case 6: m.bit_format = f.u32(); break;
        case 7: m.video_stream_type = f.u32(); break;
        case 8: m.video_codec_type = f.u32(); break;
    }
    return {};
}

Result<void> merge(FrameMeta& m, const Field& f) {
    switch (f.number()) {
        case 1: return sub(m.frame_meta_header, f);
        case 2: return sub(m.camera_frame_meta, f);
        case 3: return sub(m.imu_frame_meta, f);
    }
    return {};
}

Result<void> merge(FrameMetaHeader& m, const Field& f) {
    switch (f.number()) {
        case 1: m.frame_seq_num = f.u64(); break;
        case 2: m.frame_timestamp = f.u64(); break;
        case 3: m.stream_id = f.u32(); break;
        case 4: m.check_code_enable = f.boolean(); break;
        case 5: m.check_code_type = f.u32(); break;
        case 6: m.check_code = f.u64(); break;
    }
    return {};
}

Result<void> merge(FrameMetaOfCamera& m, const Field& f) {
    switch (f.number()) {
        case 1: return sub(m.camera_dev_header, f);
        case 2: return sub(m.exposure_index, f);
        case 3: return sub(m.iso, f);
        case 4: return sub(m.exposure_time, f);
        case 5: return sub(m.digital_zoom_ratio, f);
        case 6: return sub(m.white_balance_cct, f);
        case 7: return sub(m.orientation, f);
    }
    return {};
}

Result<void> merge(ExposureIndex& m, const Field& f) { m.exposure_index = f.f32(); return {}; }
Result<void> merge(Iso& m, const Field& f) { m.iso = f.f32(); return {}; }
Result<void> merge(ExposureTime& m, const Field& f) { return f.append_varints_as(m.exposure_time); }
Result<void> merge(DigitalZoomRatio& m, const Field& f) { m.digital_zoom_ratio = f.f32(); return {}; }
Result<void> merge(WhiteBalanceCct& m, const Field& f) { m.white_balance_cct = f.u32(); return {}; }
Result<void> merge(Orientation& m, const Field& f) { m.orientation = f.u32(); return {}; }

Result<void> merge(FrameMetaOfImu& m, const Field& f) {
    return f.number() == 1 ? sub(m.imu_dev_header, f) : sub(m.imu_attitude_after_fusion, f);
}

// attitude is a list, so it can't go through sub, which would merge a second quaternion into the
// first. The other fields hold one value, and a repeat overwrites it.
Result<void> merge(DeviceAttitude& m, const Field& f) {
    switch (f.number()) {
        case 1: m.timestamp = f.u32(); break;
        case 2: m.vsync = f.u32(); break;
        case 3: {
            // Each occurrence is one fresh element.
            AttitudeQuaternion q;
            auto r = f.message(kSpec<AttitudeQuaternion>, [&](const Field& g) { return merge(q, g); });
            // Returning before the push keeps a quaternion that failed midway out of the list.
            if (!r) return r;
            m.attitude.push_back(q);
            break;
        }
        case 4: m.offset = f.f32(); break;
    }
    return {};
}

Result<void> merge(AttitudeQuaternion& m, const Field& f) {
    // Indexed by number minus one, so field 3 reaches components[2], which is quaternion_y. This
    // relies on two things: the array has the same order as kQuaternionFields, and the decoder
    // passes on only the numbers 1 to 4 declared there. A field 5 added to the table would need a
    // fifth pointer.
    float* const components[] = {&m.quaternion_w, &m.quaternion_x, &m.quaternion_y, &m.quaternion_z};
    *components[f.number() - 1] = f.f32();
    return {};
}

Result<void> merge(MetaHeaderOfDevice& m, const Field& f) {
    switch (f.number()) {
        case 1: m.device_id = f.u32(); break;
        case 2: m.device_type = f.u32(); break;
        case 3: m.device_sub_type = f.u32(); break;
        case 4: return text(m.device_name, f);
        case 5: m.device_frequency = f.f32(); break;
        case 6: m.device_timestamp = f.u64(); break;
    }
    return {};
}

// JSON has no form for NaN or infinity, so those become null. Finite floats are widened to double
// without rounding, which can show more digits than expected: 0.1f is about 0.100000001490116 as a
// double.
Json number(float v) {
    const double d = v;
    return std::isfinite(d) ? Json(d) : Json(nullptr);
}

// Turns a missing sub-message into null and a present one into an object that build fills in. The
// key is there in the output either way, so a reader can tell absent from empty.
template <typename T, typename F>
Json object_or_null(const std::optional<T>& m, F&& build) {
    if (!m) return nullptr;
    Json o = Json::object();
    build(o, *m);
    return o;
}

}  // namespace

// Decodes one ProductMeta message and, through merge, the messages nested in it. The decoder runs
// with the Skip policy and keeps a record of what it passed over, which the caller can ask for
// through the two pointers; either may be null if it isn't wanted.
protobuf::Result<ProductMeta> decode_product_meta(std::span<const std::uint8_t> bytes,
                                                  std::vector<protobuf::Error>* skipped, std::size_t* skipped_count) {
    protobuf::Decoder decoder(protobuf::MismatchPolicy::Skip);
    ProductMeta meta;
    auto r = decoder.read_message(bytes, kSpec<ProductMeta>, [&](const Field& f) { return merge(meta, f); });
    // Handed over before the result is checked, so the caller gets the skipped fields even when
    // decoding fails and no ProductMeta comes back.
    if (skipped) *skipped = decoder.skipped();
    if (skipped_count) *skipped_count = decoder.skipped_count();
    if (!r) return std::unexpected(std::move(r.error()));
    return meta;
}

// Writes the clip part only, under the same key names as the field tables. A part added to
// ClipMeta needs an entry in its table, a case in its handler and a block here.
Json clip_meta_to_json(const ClipMeta& m) {
    Json j = Json::object();
    j["clip_meta_header"] = object_or_null(m.clip_meta_header, [](Json& o, const ClipMetaHeader& h) {
        o["proto_file_name"] = h.proto_file_name;
        o["library_proto_version"] = h.library_proto_version;
        o["product_proto_version"] = h.product_proto_version;
        o["product_sn"] = h.product_sn;
        o["product_firmware_version"] = h.product_firmware_version;
        o["meta_encryption_type"] = h.meta_encryption_type;
        o["meta_compression_type"] = h.meta_compression_type;
        o["clip_timestamp"] = h.clip_timestamp;
        o["product_name"] = h.product_name;
    });
    j["clip_streams_meta"] = object_or_null(m.clip_streams_meta, [](Json& o, const ClipStreamsMeta& s) {
        o["video_stream_num"] = s.video_stream_num;
        o["audio_stream_num"] = s.audio_stream_num;
    });
    j["distortion_coefficients"] = object_or_null(m.distortion_coefficients, [](Json& o, const LensDistortionCoefficients& c) {
        // Starts as an array so that an empty list comes out as [] and not as null, which a Json
        // without a value would be.
        Json a = Json::array();
        // A non-finite coefficient becomes null in its own place, so those after it keep their
        // positions.
        for (float v : c.coeffients) a.push_back(number(v));
        o["coeffients"] = std::move(a);
    });
    j["sensor_readout_time"] = object_or_null(m.sensor_readout_time, [](Json& o, const SensorFrameReadOutTime& s) {
        o["readout_time"] = s.readout_time;
    });
    j["sensor_read_direction"] = object_or_null(m.sensor_read_direction, [](Json& o, const SensorReadDirection& s) {
        o["direction"] = s.direction;
    });
    j["digital_focal_length"] = object_or_null(m.digital_focal_length, [](Json& o, const DigitalFocalLength& s) {
        // Float fields go through number; integer ones are assigned directly, since an integer
        // can't be NaN or infinite.
        o["focal_length"] = number(s.focal_length);
    });
    j["eis_status"] = object_or_null(m.eis_status, [](Json& o, const EisStatus& s) { o["status"] = s.status; });
    j["imu_sampling_rate"] = object_or_null(m.imu_sampling_rate, [](Json& o, const ImuSamplingRate& s) {
        o["imu_sampling_rate"] = s.imu_sampling_rate;
    });
    j["sensor_fps"] = object_or_null(m.sensor_fps, [](Json& o, const SensorFrameRate& s) {
        o["sensor_frame_rate"] = number(s.sensor_frame_rate);
    });
    return j;
}

// Adds no filtering of its own, so the nulls that clip_meta_to_json puts in for missing parts are
// passed on to the writer.
std::string format_json_tag(const Json& value) { return write_json_compact(value); }

}  // namespace korvel::dji
