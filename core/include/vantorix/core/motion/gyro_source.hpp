#pragma once
// The motion state of one clip: the record it was loaded from, the processed IMU samples, the
// camera orientation, the smoothed path and its corrections, and the sync offsets.
//
// Lives behind the stabilizer's reader-writer lock: loading, processing and integrating need the
// exclusive lock; the queries below only read and may run on many threads at once.

#include <korvel/imu/imu_data.hpp>
#include <vantorix/core/motion/file_metadata.hpp>
#include <vantorix/core/motion/types.hpp>

#include <vantorix/platform/rw_lock.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorix::core {

class GyroSource {
public:
    std::optional<std::uint64_t> sample_index;      // project key "sample_index"
    std::optional<Vec3> imu_rotation_angles;        // degrees (pitch, yaw, roll); project key "rotation"
    std::optional<Mat3> imu_rotation;               // built from imu_rotation_angles
    std::optional<Vec3> acc_rotation_angles;        // degrees; project key "acc_rotation"
    std::optional<Mat3> acc_rotation;               // built from acc_rotation_angles
    std::optional<Vec3> gyro_bias;                  // deg/s, added to every gyro triple
    std::vector<korvel::IMUData> raw_imu;           // processed samples: the integrators' input
    std::optional<std::string> imu_orientation;     // three-letter axis orientation
    QuatMap quaternions;                            // camera orientation
    QuatMap correction_quaternions;                 // conj(smoothed) * camera, per smoothed key
    QuatMap smoothed_quaternions;                   // the smoothed camera path
    Vec3 max_angles{0.0, 0.0, 0.0};                 // degrees: largest |roll|, |pitch|, |yaw|
    FileMetadata file_metadata;
    OffsetMap offsets;                              // sync offsets as set (project key "offsets")
    OffsetMap offsets_adjusted;                     // offsets keyed by the shifted time
    std::string filepath;
    double duration_ms = 0.0;
    double lpf = 0.0;                               // Hz; <= 0 switches the low-pass off
    // Integrator 0..6. Method 1 by default: with 0 a record without camera quaternions would give
    // no orientations at all.
    std::uint64_t integration_method = 1;
    std::int32_t horizon_lock_integration_method = 0;
    bool use_gravity_vectors = false;
    bool skip_offset_analysis = false;
    nlohmann::ordered_json extra;                   // owned for others; no motion operation reads it

    // Empties the loaded state; keeps the user's settings (angles, bias, orientation, method ...).
    void clear();
    // Loads a record. The caller sets duration_ms to the video duration first.
    void init_from_metadata(FileMetadata metadata);
    // Rebuilds raw_imu from file_metadata (bias, axes, rotations, low-pass) and integrates.
    void process_raw_imu();
    // Rebuilds quaternions with the current integration_method.
    void integrate();
};

// The handle a Stabilizer and its compute snapshots share: one GyroSource behind its lock.
using SharedGyroSource = std::shared_ptr<platform::RwLocked<GyroSource>>;

// Rotation matrix R = Rz(a1) * Ry(a0) * Rx(a2) of three angles in degrees.
Mat3 rotation_from_degrees(const Vec3& angles);
// Unit quaternion of a rotation matrix (trace method).
Quat quat_from_rotation_matrix(const Mat3& r);

// True when the first three characters are each one of X, Y, Z, x, y, z.
bool is_valid_orientation(std::string_view orientation);
// Output component i from the i-th letter: X/Y/Z take x/y/z, lower case negated. An invalid
// orientation leaves v unchanged.
Vec3 remap_by_orientation(const Vec3& v, std::string_view orientation);

// (roll, pitch, yaw) in radians with R(q) = Rz(yaw) * Ry(pitch) * Rx(roll).
Vec3 quat_to_euler(const Quat& q);

// The spherical interpolation of orientation lookups: lo when the dot product is >= 1, not
// renormalised. Callers make the dot product non-negative first.
Quat quat_slerp(const Quat& lo, const Quat& hi, double f);

// Linear interpolation (and extrapolation) of an offset map at t_ms; 0 for an empty map.
double offset_at_timestamp(const OffsetMap& offsets, double t_ms);
// The orientation of `map` at video time t_ms, shifted by the source's adjusted sync offset.
Quat quat_at_timestamp(const GyroSource& source, const QuatMap& map, double t_ms);
// IMU sample rate of a record in Hz, 0 when it has too few samples.
double imu_sample_rate(const FileMetadata& metadata);

// Installs new sync offsets and (unless skip_offset_analysis) derives offsets_adjusted.
void analyse_sync_offsets(GyroSource& source, OffsetMap offsets);

}  // namespace vantorix::core
