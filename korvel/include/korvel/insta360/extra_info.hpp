#pragma once
// The extra metadata that Insta360 cameras write as record 1 of their file trailer: one protobuf
// message (`ExtraMetadata`) with the camera's identity, capture settings, time references, offset
// strings, crop and sensor configuration, and its ordered JSON form.

#include "korvel/util/json.hpp"
#include "korvel/util/protobuf.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvel::insta360 {

// Enumerations are held as the raw signed 32-bit value; values outside a table are legal.
struct ExtraUserOptions {
    std::string filter, befilter;
    std::vector<std::uint8_t> euler;
    bool rm_purple = false;
    std::uint32_t gyro_calibrate_mode = 0;
    bool euler_enable = false;
    std::int32_t logo_type = 0;  // LogoType
    std::string adjust_filters, lut_filter;
    std::vector<std::int32_t> offset_convert_states;  // OffsetConvertState
};
struct Vector2 {
    std::int32_t x = 0, y = 0;
};
struct GyroIndex {
    std::int32_t index = 0;
    std::int64_t timestamp = 0;
};
struct FileGroupInfo {
    std::int32_t type = 0;  // FileGroupType
    std::uint32_t index = 0;
    std::string identify;
    std::uint32_t total = 0;
};
struct WindowCropInfo {
    std::uint32_t src_width = 0, src_height = 0, dst_width = 0, dst_height = 0;
};
struct GyroConfigInfo {
    std::uint32_t acc_range = 0, gyro_range = 0;
};

struct ExtraMetadata {
    std::string serial_number, camera_type, fw_version, file_type, offset, ip;  // 1-6
    std::uint64_t creation_time = 0, export_time = 0, file_size = 0;          // 7-9
    std::uint32_t total_time = 0;                                              // 10
    std::vector<std::uint8_t> gps, orientation;                                // 11-12
    std::optional<ExtraUserOptions> user_options;                              // 13
    std::vector<std::uint8_t> gyro;                                            // 14
    std::int32_t hdr_state = 0;                                                // 15 HdrState
    std::string hdr_identifier, original_offset;                               // 16-17
    std::int32_t trigger_source = 0;                                           // 18 TriggerSource
    std::optional<Vector2> dimension;                                          // 19
    std::int32_t frame_rate = 0;                                               // 20
    std::optional<Vector2> image_translate;                                    // 21
    std::string gamma_mode;                                                    // 22
    std::optional<GyroIndex> thumbnail_gyro_index;                             // 23
    std::int64_t first_frame_timestamp = 0;                                    // 24
    double rolling_shutter_time = 0.0;                                         // 25
    std::optional<FileGroupInfo> file_group_info;                              // 26
    std::optional<WindowCropInfo> window_crop_info;                            // 27
    double gyro_timestamp = 0.0;                                               // 28
    bool is_has_gyro_timestamp = false;                                        // 29
    std::uint32_t timelapse_interval = 0;                                      // 30
    std::vector<std::uint8_t> gyro_calib;                                      // 31
    std::int32_t evo_status_mode = 0;                                          // 32 EvoStatusMode
    std::string evo_status_id, original_offset_3d;                             // 33-34
    std::vector<std::int32_t> gps_sources;                                     // 35 GpsSource
    std::int64_t first_gps_timestamp = 0;                                      // 36
    std::vector<std::uint8_t> orientation_calib;                               // 37
    bool is_collected = false;                                                 // 38
    std::uint64_t recycle_time = 0;                                            // 39
    std::uint32_t total_frames = 0;                                            // 40
    bool is_selfie = false, is_flowstate_online = false, is_dewarp = false;    // 41-43
    std::optional<Vector2> resolution_size;                                    // 44
    std::int32_t battery_type = 0, cam_posture = 0, fov_type = 0;              // 45-47
    double distance = 0.0, fov = 0.0;                                          // 48-49
    std::int32_t gyro_filter_type = 0, gyro_type = 0, media_data_rotate_angel = 0;  // 50-52
    std::string offset_v2, offset_v3, original_offset_v2, original_offset_v3;       // 53-56
    std::int32_t focus_sensor = 0, expect_output_type = 0;                     // 57-58
    bool timelapse_interval_in_millisecond = false;                            // 59
    std::vector<float> photo_rot;                                              // 60
    std::int32_t audio_mode = 0;                                               // 61 AudioMode
    bool is_raw_gyro = false;                                                  // 62
    std::int32_t raw_capture_type = 0, pts_type = 0;                           // 63-64
    std::optional<GyroConfigInfo> gyro_cfg_info;                               // 65
};

// Decodes `bytes` (a record's data) as one ExtraMetadata and merges it into `out`, which the
// caller makes with every field at its default. Every wire fault fails the decode, a declared
// field with another wire type than its type's included; the error names the declared fields
// being read, innermost first. After an error `out` is partly filled and must be discarded.
protobuf::Result<void> decode_extra_metadata(std::span<const std::uint8_t> bytes, ExtraMetadata& out);

// The ordered JSON object of the message: one key per field in field-number order, sub-messages
// as nested objects (null when absent), bytes as lower-case hex, enumerations by name (a value
// outside its table as the number; in lists left out), non-finite numbers as null. Never fails.
Json extra_metadata_to_json(const ExtraMetadata& meta);

}  // namespace korvel::insta360
