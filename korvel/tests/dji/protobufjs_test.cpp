// Samples encoded by protobufjs from a .proto written after the reader's tables decode to what
// protobufjs itself reads from those bytes.
#if VANTORIX_ORACLE_TESTS

#include "korvel/dji/dji.hpp"

#include "../support/protobufjs.hpp"
#include "vantorix/testing/oracle.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace korvel::dji {
namespace {

// The decoded message in protobufjs's toObject form: every field, absent sub-messages null,
// 64-bit integers as decimal strings, non-finite floats as "NaN"/"Infinity", -0 as "-0".
Json f(float v) {
    // JSON has no number for NaN or the infinities, and nlohmann would write them as null, which
    // would look like an absent message. As strings they stay distinct.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    // -0 equals 0 in a comparison, so without the signbit test a lost sign would go unnoticed.
    if (v == 0.0f && std::signbit(v)) return "-0";
    // Widening a float to double is exact, and JavaScript numbers are doubles, so 0.1f is
    // 0.10000000149011612 on both sides and needs no tolerance.
    return double(v);
}
// A JavaScript number holds integers exactly only up to 2^53, hence the decimal string. A string
// and a number with the same digits compare unequal, so each 64-bit field has to go through here
// or be turned into a string itself.
Json s64(std::uint64_t v) { return std::to_string(v); }

// Turns an optional sub-message into null or an object. build receives the new object first and
// the message second, and fills the object in place.
template <typename T, typename F>
Json opt(const std::optional<T>& m, F&& build) {
    if (!m) return nullptr;
    // Starts as an object rather than a default Json, which is null; a message that is present
    // would otherwise look absent if build added no keys.
    Json o = Json::object();
    build(o, *m);
    return o;
}

// Shared by the camera and IMU parts, which carry the same header type.
Json device(const std::optional<MetaHeaderOfDevice>& d) {
    return opt(d, [](Json& o, const MetaHeaderOfDevice& m) {
        o["device_id"] = m.device_id;
        o["device_type"] = m.device_type;
        o["device_sub_type"] = m.device_sub_type;
        o["device_name"] = m.device_name;
        o["device_frequency"] = f(m.device_frequency);
        o["device_timestamp"] = s64(m.device_timestamp);
    });
}

// Walks the message tree with one opt call per level. Fields are written even when they hold their
// default, because the protobufjs side lists every field too: a key missing here fails the
// comparison just as a wrong value does. Keys have to be spelled exactly as protobufjs returns
// them.
Json to_object(const ProductMeta& p) {
    Json j = Json::object();
    j["clip_meta"] = opt(p.clip_meta, [](Json& o, const ClipMeta& c) {
        o["clip_meta_header"] = opt(c.clip_meta_header, [](Json& h, const ClipMetaHeader& m) {
            h["proto_file_name"] = m.proto_file_name;
            h["library_proto_version"] = m.library_proto_version;
            h["product_proto_version"] = m.product_proto_version;
            h["product_sn"] = m.product_sn;
            h["product_firmware_version"] = m.product_firmware_version;
            h["meta_encryption_type"] = m.meta_encryption_type;
            h["meta_compression_type"] = m.meta_compression_type;
            h["clip_timestamp"] = s64(m.clip_timestamp);
            h["product_name"] = m.product_name;
        });
        o["clip_streams_meta"] = opt(c.clip_streams_meta, [](Json& h, const ClipStreamsMeta& m) {
            h["video_stream_num"] = m.video_stream_num;
            h["audio_stream_num"] = m.audio_stream_num;
        });
        o["distortion_coefficients"] = opt(c.distortion_coefficients, [](Json& h, const LensDistortionCoefficients& m) {
            // Made an array explicitly so that an empty list comes out as [] and not as null.
            Json a = Json::array();
            for (float v : m.coeffients) a.push_back(f(v));
            // The odd spelling is part of the compared key, so correcting it on this side alone
            // would break the test.
            h["coeffients"] = a;
        });
        // The wrapper messages with one field keep absent apart from zero: no message gives null,
        // while a message holding 0 gives {"readout_time": "0"}.
        o["sensor_readout_time"] = opt(c.sensor_readout_time, [](Json& h, const auto& m) { h["readout_time"] = s64(m.readout_time); });
        o["sensor_read_direction"] = opt(c.sensor_read_direction, [](Json& h, const auto& m) { h["direction"] = m.direction; });
        o["digital_focal_length"] = opt(c.digital_focal_length, [](Json& h, const auto& m) { h["focal_length"] = f(m.focal_length); });
        o["eis_status"] = opt(c.eis_status, [](Json& h, const auto& m) { h["status"] = m.status; });
        o["imu_sampling_rate"] = opt(c.imu_sampling_rate, [](Json& h, const auto& m) { h["imu_sampling_rate"] = m.imu_sampling_rate; });
        o["sensor_fps"] = opt(c.sensor_fps, [](Json& h, const auto& m) { h["sensor_frame_rate"] = f(m.sensor_frame_rate); });
    });
    j["stream_meta"] = opt(p.stream_meta, [](Json& o, const StreamMeta& s) {
        o["stream_meta_header"] = opt(s.stream_meta_header, [](Json& h, const StreamMetaHeader& m) {
            h["stream_id"] = m.stream_id;
            h["stream_type"] = m.stream_type;
            h["stream_name"] = m.stream_name;
        });
        o["video_stream_meta"] = opt(s.video_stream_meta, [](Json& h, const VideoStreamMeta& m) {
            h["resolution_width"] = m.resolution_width;
            h["resolution_height"] = m.resolution_height;
            h["framerate"] = f(m.framerate);
            h["bit_depth"] = m.bit_depth;
            h["bit_format"] = m.bit_format;
            h["video_stream_type"] = m.video_stream_type;
            h["video_codec_type"] = m.video_codec_type;
        });
    });
    j["frame_meta"] = opt(p.frame_meta, [](Json& o, const FrameMeta& fm) {
        o["frame_meta_header"] = opt(fm.frame_meta_header, [](Json& h, const FrameMetaHeader& m) {
            h["frame_seq_num"] = s64(m.frame_seq_num);
            h["frame_timestamp"] = s64(m.frame_timestamp);
            h["stream_id"] = m.stream_id;
            h["check_code_enable"] = m.check_code_enable;
            h["check_code_type"] = m.check_code_type;
            // The cast decides the sign of the text: with all 64 bits set this prints "-1" and not
            // 18446744073709551615.
            h["check_code"] = std::to_string(static_cast<std::int64_t>(m.check_code));  // int64 in the .proto
        });
        o["camera_frame_meta"] = opt(fm.camera_frame_meta, [](Json& h, const FrameMetaOfCamera& m) {
            h["camera_dev_header"] = device(m.camera_dev_header);
            h["exposure_index"] = opt(m.exposure_index, [](Json& x, const auto& v) { x["exposure_index"] = f(v.exposure_index); });
            h["iso"] = opt(m.iso, [](Json& x, const auto& v) { x["iso"] = f(v.iso); });
            h["exposure_time"] = opt(m.exposure_time, [](Json& x, const auto& v) {
                Json a = Json::array();
                for (auto e : v.exposure_time) a.push_back(e);
                x["exposure_time"] = a;
            });
            h["digital_zoom_ratio"] = opt(m.digital_zoom_ratio, [](Json& x, const auto& v) { x["digital_zoom_ratio"] = f(v.digital_zoom_ratio); });
            h["white_balance_cct"] = opt(m.white_balance_cct, [](Json& x, const auto& v) { x["white_balance_cct"] = v.white_balance_cct; });
            h["orientation"] = opt(m.orientation, [](Json& x, const auto& v) { x["orientation"] = v.orientation; });
        });
        o["imu_frame_meta"] = opt(fm.imu_frame_meta, [](Json& h, const FrameMetaOfImu& m) {
            h["imu_dev_header"] = device(m.imu_dev_header);
            h["imu_attitude_after_fusion"] = opt(m.imu_attitude_after_fusion, [](Json& x, const DeviceAttitude& a) {
                // Stays a plain number, unlike the frame header's timestamp, which is written as a
                // string; the comparison tells the two kinds apart.
                x["timestamp"] = a.timestamp;
                x["vsync"] = a.vsync;
                Json list = Json::array();
                // Each quaternion becomes an object, since nlohmann reads a braced list of
                // string-and-value pairs that way. The list keeps the order of decoding, and
                // unlike key order, array order counts in the comparison.
                for (const auto& q : a.attitude)
                    list.push_back(Json{{"quaternion_w", f(q.quaternion_w)}, {"quaternion_x", f(q.quaternion_x)},
                                        {"quaternion_y", f(q.quaternion_y)}, {"quaternion_z", f(q.quaternion_z)}});
                x["attitude"] = list;
                x["offset"] = f(a.offset);
            });
        });
    });
    return j;
}

// Each message comes with its encoded bytes and with protobufjs's own reading of them. The bytes
// go through decode_product_meta and to_object, and the result has to equal that reading, so both
// sides start from the same input.
TEST(DjiProtobufjs, DecodesWhatProtobufjsReads) {
    VX_REQUIRE_ORACLE(korvel::testing::has_protobufjs(), "node with npm protobufjs (installed by scripts/test)");
    const auto messages = korvel::testing::protobufjs_messages("korvel/tests/dji/protobuf_oracle.js", "korvel/tests/dji/dji_meta.proto");
    for (std::size_t i = 0; i < messages.size(); ++i) {
        auto ours = decode_product_meta(messages[i].bytes);
        // Stops at the first message that does not decode, because to_object needs a value;
        // differences in content are only recorded, so one run shows them for all decoded
        // messages.
        ASSERT_TRUE(ours) << ours.error().message();
        const Json& theirs = messages[i].decoded;
        const Json mine = to_object(*ours);
        // Compared without key order: protobufjs puts repeated fields first.
        EXPECT_EQ(nlohmann::json::parse(mine.dump()), nlohmann::json::parse(theirs.dump())) << "sample " << i << "\nours:   " << mine.dump()
                                            << "\ntheirs: " << theirs.dump();
    }
    // Without this count, a script that returned no messages would pass, since the loop would have
    // nothing to compare.
    EXPECT_EQ(messages.size(), 4u);
}

}  // namespace
}  // namespace korvel::dji

#endif
