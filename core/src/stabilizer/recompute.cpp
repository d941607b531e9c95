// The recompute steps: the smoothed camera path with its horizon lock and corrections, the
// adaptive zoom and the compute snapshot.

#include <vantorix/core/stabilizer/stabilizer.hpp>

#include <vantorix/core/zooming/dynamic_zoom.hpp>

#include <korvel/util/numeric.hpp>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vantorix::core {
namespace {

// The rotation by 120 degrees about (1, 1, 1): x to y, y to z, z to x. It turns the camera's
// viewing axis (z) onto the x axis that the level construction below starts from.
const Quat kLockedBase(0.5, 0.5, 0.5, 0.5);

Quat about(double angle, const Eigen::Vector3d& axis) { return Quat(Eigen::AngleAxisd(angle, axis)); }

// The gravity vector at k: clamped to the map's keys, linear between the nearest two.
std::array<double, 2> gravity_at(const TimestampMap<Vec3>& g, std::int64_t k) {
    if (g.empty()) return {0.0, 1.0};
    if (g.size() == 1) return {g.front().second[0], g.front().second[1]};
    k = std::clamp(k, g.front().first, g.back().first);
    const auto lo = g.floor(k);
    if (lo == g.end()) return {0.0, 1.0};
    if (lo->first == k) return {lo->second[0], lo->second[1]};
    const auto hi = std::next(lo);
    if (hi == g.end()) return {lo->second[0], lo->second[1]};
    const double f = static_cast<double>(static_cast<__int128>(k) - lo->first) /
                     static_cast<double>(static_cast<__int128>(hi->first) - lo->first);
    return {lo->second[0] + (hi->second[0] - lo->second[0]) * f, lo->second[1] + (hi->second[1] - lo->second[1]) * f};
}

struct HorizonLock {
    const KeyframeStore& keyframes;
    double video_rotation;
    double roll;
    double amount;
    const TimestampMap<Vec3>* gravity;  // null: the level variant

    void apply(QuatMap& w) const {
        for (auto& [k, q] : w) {
            const double t = static_cast<double>(k) / 1000.0;
            const double kt = t + offset_at_timestamp(keyframes.gyro_offsets, t);
            const double rotation = keyframes.value_at_timestamp(KeyframeKind::VideoRotation, kt).value_or(video_rotation);
            const double r = keyframes.value_at_timestamp(KeyframeKind::LockHorizonRoll, kt).value_or(roll);
            const double a = keyframes.value_at_timestamp(KeyframeKind::LockHorizonAmount, kt).value_or(amount);
            const double theta = (rotation + r) * std::numbers::pi / 180.0;
            Quat locked = q;
            if (gravity) {
                const auto g = gravity_at(*gravity, k);
                const double turn = theta + std::atan2(g[0], g[1]);
                if (turn != 0.0) locked = Quat(q * about(turn, Eigen::Vector3d::UnitZ()));
            } else {
                const double zx = 2.0 * (q.x() * q.z() + q.y() * q.w());
                const double zy = 2.0 * (q.y() * q.z() - q.x() * q.w());
                const double zz = 1.0 - 2.0 * (q.x() * q.x() + q.y() * q.y());
                // Rounding can take |zz| a hair above 1 for a unit quaternion.
                const double elevation = std::asin(std::clamp(-zz, -1.0, 1.0));
                const double heading = std::atan2(zy, zx);
                locked = Quat(about(heading, Eigen::Vector3d::UnitZ()) * about(elevation, Eigen::Vector3d::UnitY()) *
                              about(theta, Eigen::Vector3d::UnitX()) * kLockedBase);
            }
            Quat other = q;
            if (locked.coeffs().dot(other.coeffs()) < 0.0) other.coeffs() = -other.coeffs();
            q = quat_slerp(locked, other, 1.0 - a / 100.0);
        }
    }
};

// The largest absolute Euler angles (degrees) of the corrections inside the trim ranges.
Vec3 max_correction_angles(const QuatMap& smoothed, const QuatMap& orientations, const StabilizationParams& params) {
    const double d = params.duration_ms / params.fps_scale.value_or(1.0);
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    ranges.reserve(params.trim_ranges.size());
    for (const auto& [s, e] : params.trim_ranges)
        ranges.emplace_back(korvel::saturating_cast<std::int64_t>(s * d * 1000.0),
                            korvel::saturating_cast<std::int64_t>(e * d * 1000.0));
    Vec3 m{0.0, 0.0, 0.0};
    if (ranges.empty()) return m;
    for (const auto& [k, s] : smoothed) {
        if (std::none_of(ranges.begin(), ranges.end(), [k](const auto& r) { return k >= r.first && k <= r.second; }))
            continue;
        const auto o = orientations.find(k);
        const Quat real = o == orientations.end() ? quat_identity() : o->second;
        const Vec3 e = quat_to_euler(Quat(s.conjugate() * real));
        for (int i = 0; i < 3; ++i) m[i] = std::max(m[i], std::fabs(e[i]));
    }
    for (double& v : m) v *= 57.29577951308232;
    return m;
}

}  // namespace

void Stabilizer::recompute_smoothing() {
    const auto params = params_->read();
    const KeyframeStore keyframes = *keyframes_->read();
    const auto smoothing = smoothing_->read();
    const SmoothingMethod& method = smoothing->current();

    QuatMap smoothed, corrections;
    Vec3 maxima{};
    {
        const auto gyro = gyro_->read();
        QuatMap work = gyro->quaternions;
        if (smoothing->horizon_lock_enabled || keyframes.is_keyframed_or_provided(KeyframeKind::LockHorizonAmount)) {
            const auto& g = gyro->file_metadata.gravity_vectors;
            const bool with_gravity = gyro->use_gravity_vectors && g && !g->empty();
            HorizonLock{keyframes, params->video_rotation, smoothing->horizon_lock_roll, smoothing->horizon_lock_amount,
                        with_gravity ? &*g : nullptr}
                .apply(work);
        }
        smoothed = method.smooth(work, gyro->duration_ms, *params, keyframes);
        work = QuatMap();
        maxima = max_correction_angles(smoothed, gyro->quaternions, *params);
        // Paired in key order without lookups; a method returning fewer keys than it was given
        // (none does) leaves the unpaired rest out instead of storing smoothed values as corrections.
        QuatMap::container pairs;
        pairs.reserve(std::min(smoothed.size(), gyro->quaternions.size()));
        auto o = gyro->quaternions.begin();
        for (auto s = smoothed.begin(); s != smoothed.end() && o != gyro->quaternions.end(); ++s, ++o)
            pairs.emplace_back(s->first, Quat(s->second.conjugate() * o->second));
        corrections = QuatMap(std::move(pairs));
    }
    const auto gyro = gyro_->write();
    gyro->max_angles = maxima;
    gyro->smoothed_quaternions = std::move(smoothed);
    gyro->correction_quaternions = std::move(corrections);
}

void Stabilizer::compute_dynamic_zoom() {
    const ComputeSnapshot snapshot = ComputeSnapshot::from_members(*params_, *lens_, *keyframes_, gyro_);
    core::compute_dynamic_zoom(*params_, *keyframes_, snapshot);
}

void Stabilizer::update_compute_params() {
    ComputeSnapshot snapshot = ComputeSnapshot::from_members(*params_, *lens_, *keyframes_, gyro_);
    stabilization_->write()->install(std::move(snapshot));
}

void Stabilizer::recompute_all() {
    recompute_smoothing();
    compute_dynamic_zoom();
    update_compute_params();
}

}  // namespace vantorix::core
