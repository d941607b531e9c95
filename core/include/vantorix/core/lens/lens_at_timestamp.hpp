#pragma once
// The camera intrinsics valid at one frame timestamp: the snapshot's lens profile, or the profile
// of the lens position at that time blended from the calibrated positions around it, with the
// per-frame lens data of the file where the profile has no detailed distortion calibration.

#include <vantorix/core/lens/lens_profile.hpp>

#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>

namespace vantorix::core {

struct LensIntrinsics {
    std::array<double, 12> distortion_coeffs{};
    // By rows: fx (0,0), fy (1,1), cx (0,2), cy (1,2), in video pixels.
    std::array<std::array<double, 3>, 3> camera_matrix{};
    double radial_distortion_limit = 0.0;
    std::array<double, 2> stretch{1.0, 1.0};
    std::optional<double> focal_length;
};

// What the lookup reads of the compute snapshot.
struct LensSnapshotView {
    const LensProfile* profile = nullptr;  // required
    std::uint64_t video_width = 1;         // at least 1
    std::uint64_t video_height = 1;
    double focal_scale_x = 1.0;
    double focal_scale_y = 1.0;
};

// One entry of the file's per-frame lens data (the members of the motion record's LensParams
// that the lookup uses): millimetres, nanometres and pixels.
struct FrameLensParams {
    std::optional<float> focal_length;
    std::optional<std::array<std::uint32_t, 2>> pixel_pitch;
    std::optional<std::array<std::uint32_t, 2>> capture_area_size;
    std::optional<float> pixel_focal_length;
};

// The map key of a millisecond time: t × 1000 to the nearest integer, halves away from zero,
// saturating (NaN gives 0).
std::int64_t lens_time_key(double timestamp_ms);

// The entry of an ordered map keyed by microseconds that a timestamp picks: the exact key, else
// the nearer neighbour within 100 ms (the earlier one at equal distance). Works on the motion
// record's timestamp maps and on std::map.
template <class Map>
auto timed_lookup(const Map& map, double timestamp_ms) -> decltype(&*map.begin()) {
    if (map.empty()) return nullptr;
    const std::int64_t key = lens_time_key(timestamp_ms);
    auto after = map.lower_bound(key);
    if (after != map.end() && after->first == key) return &*after;
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double d_after = after == map.end() ? inf : std::abs(static_cast<double>(after->first) - static_cast<double>(key));
    auto before = after == map.begin() ? map.end() : std::prev(after);
    const double d_before = before == map.end() ? inf : std::abs(static_cast<double>(key) - static_cast<double>(before->first));
    if (after != map.end() && d_after < 100000.0 && d_after < d_before) return &*after;
    if (before != map.end() && d_before < 100000.0 && d_before <= d_after) return &*before;
    return nullptr;
}

// What the lookup under the gyro source's lock finds, held by value so that the lock can be
// released before the arithmetic: the lens position at the time and the file's per-frame lens
// data there (each absent when the timed lookup finds none).
struct LensLookup {
    std::optional<double> lens_position;
    std::optional<FrameLensParams> frame_params;
};

// The lookup on the motion record's two maps (lens positions by time, LensParams by time). The
// caller holds the gyro source's lock in shared mode for this call only.
template <class PositionMap, class ParamsMap>
LensLookup lens_lookup_at(const PositionMap& lens_positions, const ParamsMap& lens_params, double timestamp_ms) {
    LensLookup out;
    if (auto* p = timed_lookup(lens_positions, timestamp_ms)) out.lens_position = static_cast<double>(p->second);
    if (auto* e = timed_lookup(lens_params, timestamp_ms)) {
        const auto& lp = e->second;
        auto pair_of = [](const auto& v) -> std::optional<std::array<std::uint32_t, 2>> {
            if (!v) return std::nullopt;
            if constexpr (requires { v->first; })
                return std::array<std::uint32_t, 2>{static_cast<std::uint32_t>(v->first), static_cast<std::uint32_t>(v->second)};
            else
                return std::array<std::uint32_t, 2>{static_cast<std::uint32_t>((*v)[0]), static_cast<std::uint32_t>((*v)[1])};
        };
        FrameLensParams& frame = out.frame_params.emplace();
        frame.focal_length = lp.focal_length;
        frame.pixel_pitch = pair_of(lp.pixel_pitch);
        frame.capture_area_size = pair_of(lp.capture_area_size);
        frame.pixel_focal_length = lp.pixel_focal_length;
    }
    return out;
}

// The arithmetic once the lookup is done; needs no lock (the snapshot is read-only).
LensIntrinsics lens_intrinsics_at(const LensSnapshotView& snapshot, const LensLookup& found);

// Lookup and arithmetic in one call, for callers that already hold what the maps need.
template <class PositionMap, class ParamsMap>
LensIntrinsics lens_profile_at_timestamp(const LensSnapshotView& snapshot, const PositionMap& lens_positions,
                                         const ParamsMap& lens_params, double timestamp_ms) {
    return lens_intrinsics_at(snapshot, lens_lookup_at(lens_positions, lens_params, timestamp_ms));
}

}  // namespace vantorix::core
