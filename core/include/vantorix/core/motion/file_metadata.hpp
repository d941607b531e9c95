#pragma once
// The per-file motion record: everything kept from one video or log file for stabilization,
// apart from the pixels. A plain value type; the default record is the empty one.

#include <korvel/imu/imu_data.hpp>
#include <vantorix/core/cbor/reader.hpp>
#include <vantorix/core/lens/camera_identifier.hpp>
#include <vantorix/core/motion/types.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vantorix::core {

using U32Pair = std::pair<std::uint32_t, std::uint32_t>;

// Lens and imager values of one sample; every member may be absent.
struct LensParams {
    std::optional<float> focal_length;          // as the lens reports it
    std::optional<U32Pair> pixel_pitch;         // horizontal, vertical
    std::optional<U32Pair> capture_area_origin; // x, y
    std::optional<U32Pair> capture_area_size;   // width, height
    std::optional<float> pixel_focal_length;    // pixels

    friend bool operator==(const LensParams&, const LensParams&) = default;
};

struct FileMetadata {
    std::optional<std::string> imu_orientation;
    std::vector<korvel::IMUData> raw_imu;            // ascending timestamp_ms
    QuatMap quaternions;                             // camera-supplied orientation
    std::optional<TimestampMap<Vec3>> gravity_vectors;
    std::optional<QuatMap> image_orientations;
    std::optional<std::string> detected_source;
    std::optional<double> frame_readout_time;        // ms
    std::optional<double> frame_rate;                // fps
    std::optional<CameraIdentifier> camera_identifier;
    std::optional<nlohmann::ordered_json> lens_profile;  // profile object or profile name
    TimestampMap<double> lens_positions;
    TimestampMap<LensParams> lens_params;
    bool has_accurate_timestamps = false;
    nlohmann::ordered_json additional_data;          // null in the empty record
    std::vector<double> per_frame_time_offsets;      // ms, one per frame
    std::vector<nlohmann::ordered_json> per_frame_data;

    // The CBOR form: a map of the sixteen members in this order, shortest exact floats.
    std::vector<std::uint8_t> serialize_cbor() const;
    // Reads one CBOR map from the start of `bytes`; bytes after it are not examined.
    static std::expected<FileMetadata, cbor::CborError> deserialize_cbor(std::span<const std::uint8_t> bytes);
    // The same, with everything it builds drawn from `budget`: a refused draw fails the read.
    static std::expected<FileMetadata, cbor::CborError> deserialize_cbor(std::span<const std::uint8_t> bytes,
                                                                         korvel::DecodeBudget& budget);
};

}  // namespace vantorix::core
