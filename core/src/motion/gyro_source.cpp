/*
 * Turns recorded IMU samples and camera orientations into the time-keyed orientations of a
 * GyroSource, and looks them up by time. init_from_metadata drops bad input, settles the duration
 * and hands over to process_raw_imu, which corrects a working copy of the samples and ends in
 * integrate. file_metadata keeps the input as loaded, so both later steps can run again after a
 * setting changes. Lookups also need offsets_adjusted, which analyse_sync_offsets fills and clear
 * empties, so offsets have to be given after loading. Sample times are in milliseconds, map keys
 * in microseconds.
 */
#include <vantorix/core/motion/gyro_source.hpp>

#include <vantorix/core/motion/filters.hpp>
#include <vantorix/core/motion/imu_integration/integrators.hpp>

#include <vantorix/platform/log.hpp>

#include <korvel/util/text.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>
#include <numbers>

namespace vantorix::core {
namespace {

constexpr std::string_view kTarget = "vantorix_core::gyro_source";

// NaN already fails the first comparison; the finite check is there for infinity.
bool usable_duration(double d) { return d > 0.0 && std::isfinite(d); }

// An absent reading counts as finite, so a sample with only a gyroscope or only an accelerometer
// is kept.
bool finite3(const std::optional<std::array<double, 3>>& v) {
    return !v || (std::isfinite((*v)[0]) && std::isfinite((*v)[1]) && std::isfinite((*v)[2]));
}

// No gyroscope or accelerometer reads beyond this (deg/s, m/s^2; real parts stop near 4,000 and
// 400 g): a larger value is damage, and one such sample spins every later orientation away.
constexpr double kMaxSensorValue = 1e5;
// Timestamps past this (ms, about 31,000 years) leave the microsecond range of the frame maps.
constexpr double kMaxTimestampMs = 1e15;

bool within_range3(const std::optional<std::array<double, 3>>& v) {
    return !v || (std::fabs((*v)[0]) <= kMaxSensorValue && std::fabs((*v)[1]) <= kMaxSensorValue &&
                  std::fabs((*v)[2]) <= kMaxSensorValue);
}

// The timestamp needs no finite check of its own, because NaN and infinity both fail the
// comparison.
bool usable_sample(const korvel::IMUData& s) {
    return std::fabs(s.timestamp_ms) <= kMaxTimestampMs && finite3(s.gyro) && finite3(s.accl) &&
           within_range3(s.gyro) && within_range3(s.accl);
}

// Tests the squared length, so components too large to square without overflowing are refused as
// well. Unit length is not required here.
bool usable_quaternion(const Quat& q) {
    const double n = q.w() * q.w() + q.x() * q.x() + q.y() * q.y() + q.z() * q.z();
    return std::isfinite(n) && n > 0.0;
}

// Samples and orientations that would make a frame non-finite are dropped as they arrive, with
// one warning for each kind that counts them.
void drop_unusable(FileMetadata& m) {
    if (const std::size_t n = std::erase_if(m.raw_imu, [](const korvel::IMUData& s) { return !usable_sample(s); }))
        VX_WARN(kTarget,
                "Dropped {} IMU samples with a non-finite or out-of-range timestamp, gyroscope or accelerometer value",
                n);
    auto bad_quat = [](const auto& entry) { return !usable_quaternion(entry.second); };
    std::size_t quats = 0;
    // The second pointer is null when the metadata has no image orientations. A map with no bad
    // entry is left untouched instead of being rebuilt.
    for (auto* map : {&m.quaternions, m.image_orientations ? &*m.image_orientations : nullptr}) {
        if (!map || std::none_of(map->begin(), map->end(), bad_quat)) continue;
        QuatMap::container kept;
        for (const auto& e : *map)
            if (usable_quaternion(e.second)) kept.push_back(e);
        // Has to be counted before kept is moved into the map.
        quats += map->size() - kept.size();
        *map = QuatMap(std::move(kept));
    }
    if (quats) VX_WARN(kTarget, "Dropped {} orientations of zero or non-finite length", quats);
}

Vec3 mat_mul(const Mat3& m, const Vec3& v) {
    return {m(0, 0) * v[0] + m(0, 1) * v[1] + m(0, 2) * v[2], m(1, 0) * v[0] + m(1, 1) * v[1] + m(1, 2) * v[2],
            m(2, 0) * v[0] + m(2, 1) * v[1] + m(2, 2) * v[2]};
}

// The duration the samples span: (1 + n) / n times first-to-last, so n samples of one period each
// fill it exactly.
void correct_duration(double& duration_ms, std::size_t count, double first, double last) {
    const double n = static_cast<double>(count);
    // 100 samples at 0 to 990 ms give 1.01 * 990 = 999.9 ms. The count must not be zero, which the
    // callers ensure by testing for empty input first.
    const double d = (1.0 + n) / n * (last - first);
    if (std::fabs(d - duration_ms) > 0.01) {
        // Every recording's span differs a little from its container's duration, and a log that
        // runs on past the video is common: only motion that stops well before the clip ends (its
        // last frames have none) is a warning.
        const bool stops_early = d < 0.99 * duration_ms;
        VX_LOG(stops_early ? log::Level::Warn : log::Level::Info, kTarget,
               "IMU duration {} is different than video duration ({})", d, duration_ms);
        // A single sample spans nothing and gives d = 0; the duration already set then stays, so
        // it remains positive for the divisions that follow.
        if (d > 0.0) duration_ms = d;
    }
}

// The product a * b, which as a rotation applies b first and then a, so the arguments cannot be
// swapped.
Quat hamilton(const Quat& a, const Quat& b) {
    return Quat(a.w() * b.w() - a.x() * b.x() - a.y() * b.y() - a.z() * b.z(),
                a.w() * b.x() + a.x() * b.w() + a.y() * b.z() - a.z() * b.y(),
                a.w() * b.y() - a.x() * b.z() + a.y() * b.w() + a.z() * b.x(),
                a.w() * b.z() + a.x() * b.y() - a.y() * b.x() + a.z() * b.w());
}

// The position of the first of the leading three characters that names no axis, or npos.
std::size_t first_bad_axis(std::string_view o) {
    // Characters after the third are ignored, and a shorter string is checked only as far as it
    // goes, so npos alone does not mean the string is long enough.
    for (std::size_t i = 0; i < std::min<std::size_t>(3, o.size()); ++i)
        if (std::string_view("XYZxyz").find(o[i]) == std::string_view::npos) return i;
    return std::string_view::npos;
}

}  // namespace

// Builds Rz(angles[1]) * Ry(angles[0]) * Rx(angles[2]), so a vector is turned about X first, then
// Y, then Z. Note the index order: the first angle belongs to Y. For example {0, 90, 0} turns (1,
// 0, 0) into (0, 1, 0).
Mat3 rotation_from_degrees(const Vec3& angles) {
    constexpr double k = 0.017453292519943295;
    const double a0 = angles[0] * k, a1 = angles[1] * k, a2 = angles[2] * k;
    const double s0 = std::sin(a0), c0 = std::cos(a0);
    const double s1 = std::sin(a1), c1 = std::cos(a1);
    const double s2 = std::sin(a2), c2 = std::cos(a2);
    Mat3 r;
    r << c0 * c1, s0 * s2 * c1 - c2 * s1, s2 * s1 + c2 * s0 * c1,  //
        c0 * s1, c2 * c1 + s0 * s2 * s1, c2 * s0 * s1 - s2 * c1,    //
        -s0, s2 * c0, c2 * c0;
    return r;
}

// Expects a proper rotation matrix. Each branch takes the square root for a component that is
// known to be large, so the divisor s stays well away from zero. A half turn about X, diag(1, -1,
// -1), has trace -1 and takes the second branch: s = 2 * sqrt(4) = 4, giving x = 1 and zero for
// the rest.
Quat quat_from_rotation_matrix(const Mat3& r) {
    const double trace = r(0, 0) + r(1, 1) + r(2, 2);
    double w, x, y, z;
    if (trace > 0.0) {
        const double s = 2.0 * std::sqrt(1.0 + trace);
        w = s / 4.0;
        x = (r(2, 1) - r(1, 2)) / s;
        y = (r(0, 2) - r(2, 0)) / s;
        z = (r(1, 0) - r(0, 1)) / s;
    } else if (r(0, 0) > r(1, 1) && r(0, 0) > r(2, 2)) {
        const double s = 2.0 * std::sqrt(1.0 + r(0, 0) - r(1, 1) - r(2, 2));
        w = (r(2, 1) - r(1, 2)) / s;
        x = s / 4.0;
        y = (r(0, 1) + r(1, 0)) / s;
        z = (r(0, 2) + r(2, 0)) / s;
    } else if (r(1, 1) > r(2, 2)) {
        const double s = 2.0 * std::sqrt(1.0 + r(1, 1) - r(0, 0) - r(2, 2));
        w = (r(0, 2) - r(2, 0)) / s;
        x = (r(0, 1) + r(1, 0)) / s;
        y = s / 4.0;
        z = (r(1, 2) + r(2, 1)) / s;
    } else {
        const double s = 2.0 * std::sqrt(1.0 + r(2, 2) - r(0, 0) - r(1, 1));
        w = (r(1, 0) - r(0, 1)) / s;
        x = (r(0, 2) + r(2, 0)) / s;
        y = (r(1, 2) + r(2, 1)) / s;
        z = s / 4.0;
    }
    return Quat(w, x, y, z);
}

bool is_valid_orientation(std::string_view o) { return o.size() >= 3 && first_bad_axis(o) == std::string_view::npos; }

// Each letter says which input axis feeds that output position, and lower case negates it: "YxZ"
// turns (1, 2, 3) into (2, -1, 3). An invalid string returns the vector unchanged.
Vec3 remap_by_orientation(const Vec3& v, std::string_view o) {
    if (!is_valid_orientation(o)) return v;
    Vec3 out{};
    for (std::size_t i = 0; i < 3; ++i) {
        switch (o[i]) {
            case 'X': out[i] = v[0]; break;
            case 'Y': out[i] = v[1]; break;
            case 'Z': out[i] = v[2]; break;
            case 'x': out[i] = -v[0]; break;
            case 'y': out[i] = -v[1]; break;
            // Only 'z' can get here, since the validity check above has ruled out other
            // characters.
            default: out[i] = -v[2]; break;
        }
    }
    return out;
}

// Returns the angles about X, Y and Z in radians for the order Rz * Ry * Rx, reading the needed
// matrix elements straight from the quaternion. The quaternion must have unit length, or r20 is no
// longer minus the sine of the pitch.
Vec3 quat_to_euler(const Quat& q) {
    const double w = q.w(), x = q.x(), y = q.y(), z = q.z();
    const double r20 = 2.0 * (x * z - w * y);
    if (std::fabs(r20) < 1.0) {
        const double pitch = -std::asin(r20);
        const double c = std::cos(pitch);
        const double r21 = 2.0 * (y * z + w * x);
        const double r22 = w * w - x * x - y * y + z * z;
        const double r10 = 2.0 * (x * y + w * z);
        const double r00 = w * w + x * x - y * y - z * z;
        return {std::atan2(r21 / c, r22 / c), pitch, std::atan2(r10 / c, r00 / c)};
    }
    const double r01 = 2.0 * (x * y - w * z);
    const double r02 = 2.0 * (x * z + w * y);
    // At a pitch of 90 degrees either way, the X and Z turns share one axis and only their
    // combination is defined. Z is set to 0 and X carries the whole turn.
    if (r20 <= -1.0) return {std::atan2(r01, r02), std::numbers::pi / 2.0, 0.0};
    return {-std::atan2(r01, -r02), -std::numbers::pi / 2.0, 0.0};
}

// Expects unit quaternions with a non-negative dot product, as quat_at_timestamp arranges;
// opposite inputs would bring the divisor sin(theta) down to about zero.
Quat quat_slerp(const Quat& lo, const Quat& hi, double f) {
    const double c = lo.coeffs().dot(hi.coeffs());
    // Equal inputs would divide by sin(0), and rounding can push the dot product just over 1,
    // where acos gives NaN.
    if (c >= 1.0) return lo;
    const double theta = std::acos(c);
    const double s = std::sin(theta);
    const double a = std::sin((1.0 - f) * theta) / s;
    const double b = std::sin(f * theta) / s;
    return Quat(lo.w() * a + hi.w() * b, lo.x() * a + hi.x() * b, lo.y() * a + hi.y() * b, lo.z() * a + hi.z() * b);
}

// Interpolates linearly between the two neighbouring sync points. No points means no offset, and a
// single point holds for all times.
double offset_at_timestamp(const OffsetMap& offsets, double t_ms) {
    if (offsets.empty()) return 0.0;
    if (offsets.size() == 1) return offsets.front().second;
    const std::int64_t k = key_truncated(t_ms);
    const std::int64_t first = offsets.front().first;
    const std::int64_t last = offsets.back().first;
    // Clamping inside the end keys makes a time outside the map use its first or last segment.
    // With keys 0 and 1000 and k = 1500, c is 999, the segment is 0 to 1000 and the factor below
    // becomes 1.5.
    const std::int64_t c = std::max(first + 1, std::min(k, last - 1));
    const auto lo = offsets.floor(c);
    if (lo == offsets.end()) return offsets.front().second;  // not reached: c > first
    if (lo->first == c) return lo->second;
    const auto hi = offsets.lower_bound(c);
    if (hi == offsets.end()) return lo->second;  // not reached: c < last
    // The unclamped k extrapolates linearly outside the map.
    const double num = static_cast<double>(static_cast<__int128>(k) - lo->first);
    const double den = static_cast<double>(static_cast<__int128>(hi->first) - lo->first);
    return lo->second + (hi->second - lo->second) * num / den;
}

// Subtracts the sync offset from the requested time and interpolates between the orientations on
// either side. Times outside the map get the first or last orientation, and a map of fewer than
// two entries gives the identity.
Quat quat_at_timestamp(const GyroSource& source, const QuatMap& map, double t_ms) {
    if (map.size() < 2 || !usable_duration(source.duration_ms)) return quat_identity();
    const double offset = offset_at_timestamp(source.offsets_adjusted, t_ms);
    const std::int64_t k =
        std::clamp(key_rounded(t_ms - offset), map.front().first, map.back().first);
    // After the clamp an entry at or below k exists. If it is not an exact hit, k lies below the
    // last key, so hi exists too and the divisor is not zero.
    const auto lo = map.floor(k);
    if (lo->first == k) return lo->second;
    const auto hi = map.lower_bound(k);
    const double f = static_cast<double>(static_cast<__int128>(k) - lo->first) /
                     static_cast<double>(static_cast<__int128>(hi->first) - lo->first);
    Quat h = hi->second;
    // q and -q are the same rotation, but with a negative dot product the interpolation would take
    // the long way round.
    if (Quat(lo->second).coeffs().dot(h.coeffs()) < 0.0) h.coeffs() = -h.coeffs();
    return quat_slerp(lo->second, h, f);
}

// Samples per second over the span of the data, computed as in correct_duration: 100 samples at 0
// to 990 ms give 100 / 0.9999, about 100.01. Raw samples take precedence, orientations are used
// when there are fewer than three samples, and 0 means the rate is unknown.
double imu_sample_rate(const FileMetadata& m) {
    auto rate = [](std::size_t count, double first, double last) {
        const double n = static_cast<double>(count);
        const double d = (n + 1.0) / std::max(n, 1.0) * (last - first);
        return n / (d / 1000.0);
    };
    if (m.raw_imu.size() > 2) return rate(m.raw_imu.size(), m.raw_imu.front().timestamp_ms, m.raw_imu.back().timestamp_ms);
    if (m.quaternions.size() >= 3)
        return rate(m.quaternions.size(), static_cast<double>(m.quaternions.front().first) / 1000.0,
                    static_cast<double>(m.quaternions.back().first) / 1000.0);
    return 0.0;
}

void analyse_sync_offsets(GyroSource& source, OffsetMap offsets) {
    source.offsets = std::move(offsets);
    // The given offsets are stored even so; offsets_adjusted, which lookups read, keeps its
    // previous content.
    if (source.skip_offset_analysis) return;
    OffsetMap adjusted;
    for (const auto& [k, v] : source.offsets) {
        // Lookups search by the time before the offset is subtracted, so each point moves by its
        // own offset. A point at 1,000,000 us with an offset of 20 ms is stored at 1,020,000; a
        // lookup at 1020 ms then finds 20 and arrives back at 1000 ms.
        const std::int64_t r = korvel::round_saturating<std::int64_t>(v * 1000.0);
        std::int64_t key;
        // A sum that does not fit is pinned to the limit in the direction of the offset, rather
        // than wrapping round to the other end of the map.
        if (__builtin_add_overflow(k, r, &key))
            key = r > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
        // Ascending source keys: of several entries landing on one key the largest source key wins.
        adjusted.insert_or_assign(key, v);
    }
    source.offsets_adjusted = std::move(adjusted);
}

// Empties data and results, but the rotation angles, the bias, the integration method and the
// duration stay. The two matrices can go because process_raw_imu rebuilds them from the angles.
// The low-pass cutoff is reset as well and has to be set again after loading.
void GyroSource::clear() {
    quaternions.clear();
    correction_quaternions.clear();
    smoothed_quaternions.clear();
    offsets.clear();
    offsets_adjusted.clear();
    raw_imu.clear();
    imu_rotation.reset();
    acc_rotation.reset();
    lpf = 0.0;
    file_metadata = FileMetadata{};
}

void GyroSource::init_from_metadata(FileMetadata m) {
    // A NaN or infinite duration would spread through every time step; refuse it like <= 0.
    if (!usable_duration(duration_ms)) {
        VX_ERROR(kTarget, "Invalid duration_ms {}", duration_ms);
        return;
    }
    // Comes before the new metadata is stored, as it would wipe it. An invalid duration returns
    // above this point and leaves the earlier state as it was.
    clear();
    // Runs before the durations are worked out, because a damaged first or last timestamp would
    // distort the span.
    drop_unusable(m);
    imu_orientation = m.imu_orientation;
    file_metadata = std::move(m);
    if (!file_metadata.quaternions.empty()) {
        quaternions = file_metadata.quaternions;
        // Method 0 means the camera's own orientations are used instead of integrating the
        // samples.
        integration_method = 0;
        correct_duration(duration_ms, quaternions.size(), static_cast<double>(quaternions.front().first) / 1000.0,
                         static_cast<double>(quaternions.back().first) / 1000.0);
    }
    if (!file_metadata.raw_imu.empty()) {
        // Runs after the correction from the orientations, so the span of the samples decides when
        // both are present.
        correct_duration(duration_ms, file_metadata.raw_imu.size(), file_metadata.raw_imu.front().timestamp_ms,
                         file_metadata.raw_imu.back().timestamp_ms);
        process_raw_imu();
    } else if (quaternions.empty()) {
        // Reached only with neither samples nor orientations. Orientations alone need no further
        // step, as the copy made above is already the result.
        integrate();
    }
}

void GyroSource::process_raw_imu() {
    // Starting from the stored samples each time keeps bias, rotation and filtering from adding up
    // when this is run again.
    raw_imu = file_metadata.raw_imu;

    // One NaN must not spread over the whole clip through the low-pass and the integration.
    const std::size_t before = raw_imu.size();
    std::erase_if(raw_imu, [](const korvel::IMUData& s) { return !finite3(s.gyro) || !finite3(s.accl); });
    if (raw_imu.size() != before)
        VX_WARN(kTarget, "Dropped {} IMU samples with non-finite gyroscope or accelerometer values",
                before - raw_imu.size());

    // The bias is added, so a gyroscope that reads 0.5 at rest needs -0.5 here. It is applied
    // before the remapping and is therefore given in the sensor's own axes.
    if (gyro_bias)
        for (auto& s : raw_imu)
            if (s.gyro)
                for (int i = 0; i < 3; ++i) (*s.gyro)[i] += (*gyro_bias)[i];

    if (imu_orientation) {
        const std::string& o = *imu_orientation;
        if (is_valid_orientation(o)) {
            for (auto& s : raw_imu) {
                if (s.gyro) *s.gyro = remap_by_orientation(*s.gyro, o);
                if (s.accl) *s.accl = remap_by_orientation(*s.accl, o);
                if (s.magn) *s.magn = remap_by_orientation(*s.magn, o);
            }
        } else {
            // With an invalid string the samples keep their axes. "XQZ" logs just Q, while "XY"
            // has no bad letter and is logged in full.
            const std::size_t bad = first_bad_axis(o);
            // A string that is only too short is shown whole.
            VX_WARN(kTarget, "Invalid orientation {}",
                    korvel::escape_for_log(bad == std::string_view::npos ? o : o.substr(bad, 1)));
        }
    }

    // Absent angles leave the matrix alone, while three zero angles remove it, so no identity
    // rotation is multiplied through every sample.
    auto rebuild = [](const std::optional<Vec3>& angles, std::optional<Mat3>& matrix) {
        if (!angles) return;
        if ((*angles)[0] != 0.0 || (*angles)[1] != 0.0 || (*angles)[2] != 0.0)
            matrix = rotation_from_degrees(*angles);
        else
            matrix.reset();
    };
    rebuild(imu_rotation_angles, imu_rotation);
    rebuild(acc_rotation_angles, acc_rotation);

    if (imu_rotation || acc_rotation) {
        for (auto& s : raw_imu) {
            if (imu_rotation) {
                if (s.gyro) *s.gyro = mat_mul(*imu_rotation, *s.gyro);
                if (s.magn) *s.magn = mat_mul(*imu_rotation, *s.magn);
            }
            if (s.accl) {
                // The accelerometer follows its own rotation when it has one and otherwise turns
                // with the gyroscope. The outer condition guarantees that imu_rotation is set in
                // the second case.
                if (acc_rotation)
                    *s.accl = mat_mul(*acc_rotation, *s.accl);
                else
                    *s.accl = mat_mul(*imu_rotation, *s.accl);
            }
        }
    }

    if (lpf > 0.0 && !raw_imu.empty() && usable_duration(duration_ms)) {
        // The average rate over the clip: 6000 samples in 30,000 ms make 200 Hz, so a cutoff above
        // 100 Hz is refused. The samples then go on to integration unfiltered.
        const double fs = static_cast<double>(raw_imu.size()) / (duration_ms / 1000.0);
        auto forward = lowpass_biquad(lpf, fs);
        if (!forward) {
            VX_ERROR(kTarget, "Filter error {}", filter_design_error_name(forward.error()));
        } else {
            // Every call makes a fresh bank, one filter per axis for the gyroscope and the
            // accelerometer, so neither axes nor passes share filter state. The second call walks
            // backward to cancel the delay of the first, which would otherwise shift the motion
            // against the video.
            auto run_bank = [&](auto begin, auto end) {
                std::array<Biquad, 6> bank;
                bank.fill(*forward);
                for (auto it = begin; it != end; ++it) {
                    if (it->gyro)
                        for (int i = 0; i < 3; ++i) (*it->gyro)[i] = bank[i].run((*it->gyro)[i]);
                    if (it->accl)
                        for (int i = 0; i < 3; ++i) (*it->accl)[i] = bank[3 + i].run((*it->accl)[i]);
                }
            };
            run_bank(raw_imu.begin(), raw_imu.end());
            run_bank(raw_imu.rbegin(), raw_imu.rend());
        }
    }

    integrate();
}

void GyroSource::integrate() {
    // A local copy, so the fallback below does not change the chosen setting.
    std::uint64_t method = integration_method;
    if (method == 0 && file_metadata.quaternions.empty() && !raw_imu.empty()) {
        // Without camera orientations method 0 would leave nothing to stabilize with.
        VX_INFO(kTarget, "No camera orientations - integrating the IMU samples with method 1");
        method = 1;
    }
    if (method != 0) {
        // This path returns early because process_raw_imu has already filtered and rotated the
        // samples; the steps further down are for camera orientations only. An unknown method
        // keeps the previous quaternions.
        auto result = integrate_by_method(method, raw_imu, duration_ms);
        if (!result) {
            VX_ERROR(kTarget, "Unknown integrator");
            return;
        }
        quaternions = std::move(*result);
        return;
    }

    const FileMetadata& m = file_metadata;
    const bool gopro = m.detected_source && m.detected_source->size() >= 5 && m.detected_source->starts_with("GoPro");
    // The accelerometer correction is used only for this source and only when gravity vectors are
    // missing or switched off. In other cases the camera orientations are taken as they are.
    if (gopro && !m.quaternions.empty() && !(m.gravity_vectors && use_gravity_vectors)) {
        VX_INFO(kTarget, "No gravity vectors - using accelerometer");
        quaternions = correct_builtin_orientation(horizon_lock_integration_method, m.quaternions,
                                                  m.image_orientations ? &*m.image_orientations : nullptr, raw_imu,
                                                  duration_ms);
    } else {
        // Copied afresh from the metadata, so that running this again does not filter or rotate
        // twice.
        quaternions = m.quaternions;
    }

    if (lpf > 0.0 && !quaternions.empty() && usable_duration(duration_ms)) {
        const double fs = static_cast<double>(quaternions.size()) / (duration_ms / 1000.0);
        auto forward = lowpass_biquad(lpf, fs);
        if (!forward) {
            VX_ERROR(kTarget, "Filter error {}", filter_design_error_name(forward.error()));
        } else {
            // q and -q are the same rotation, but filtering across a sign flip would make a jerk.
            for (auto it = std::next(quaternions.begin()); it != quaternions.end(); ++it) {
                // prev has already been through this loop, so a flip carries on: with signs +, -,
                // -, + the second and third entries are negated and the fourth stays.
                const Quat& prev = std::prev(it)->second;
                Quat& cur = it->second;
                if (prev.coeffs().dot(cur.coeffs()) < 0.0) cur.coeffs() = -cur.coeffs();
            }
            auto run_bank = [&](auto begin, auto end) {
                std::array<Biquad, 4> bank;
                bank.fill(*forward);
                for (auto it = begin; it != end; ++it) {
                    Quat& q = it->second;
                    const double x = bank[0].run(q.x()), y = bank[1].run(q.y()), z = bank[2].run(q.z()),
                                 w = bank[3].run(q.w());
                    // Filtering the four components separately shortens the quaternion, so each
                    // result is scaled back to unit length before the next pass reads it.
                    const double n = std::sqrt(x * x + y * y + z * z + w * w);
                    q = Quat(w / n, x / n, y / n, z / n);
                }
            };
            run_bank(quaternions.begin(), quaternions.end());
            run_bank(quaternions.rbegin(), quaternions.rend());
        }
    }

    if (imu_rotation) {
        // The matrix that turned the gyroscope samples has not yet touched camera orientations.
        // Multiplying from the left applies it after each orientation.
        const Quat r = quat_from_rotation_matrix(*imu_rotation);
        for (auto& [k, q] : quaternions) q = hamilton(r, q);
    }
}

}  // namespace vantorix::core
