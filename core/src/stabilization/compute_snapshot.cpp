// Compute snapshot.

#include <vantorix/core/stabilization/compute_snapshot.hpp>

#include <algorithm>
#include <limits>

namespace vantorix::core {

namespace {

// Sizes are held as 32-bit values raised to at least 1 (the kernels read 32-bit sizes).
ComputeSnapshot::Size at_least_one(const StabilizationParams::Size& s) {
    // Clamping happens in 64 bits, before narrowing: 4294967296 would otherwise become 0. It gives
    // 4294967295 instead, and 0 gives 1.
    auto clamp = [](std::uint64_t v) {
        return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(v, 1, std::numeric_limits<std::uint32_t>::max()));
    };
    return {clamp(s.first), clamp(s.second)};
}

}  // namespace

// Starts with an empty gyro source of its own, so that gyro can be dereferenced without a null
// check, as lens_profile_at_timestamp() does.
ComputeSnapshot::ComputeSnapshot() : gyro(std::make_shared<platform::RwLocked<GyroSource>>()) {}

// Copies the settings, lens and keyframes, so later edits to them do not reach the snapshot. The
// gyro source is shared instead: changes made to it remain visible through the snapshot and need
// its lock.
ComputeSnapshot ComputeSnapshot::from_values(const StabilizationParams& params, const LensProfile& lens,
                                             const KeyframeStore& keyframes, SharedGyroSource gyro) {
    ComputeSnapshot s;
    s.lens_model = distortion_model_from_name(lens.distortion_model.value_or("opencv_fisheye"));
    if (lens.digital_lens) s.digital_lens = distortion_model_from_name(*lens.digital_lens);
    // A null source is skipped to keep the empty one from the constructor.
    if (gyro) s.gyro = std::move(gyro);
    s.lens = lens;
    s.fovs = params.fovs;
    s.fitted_fovs = params.fitted_fovs;
    s.trim_ranges = params.trim_ranges;
    s.frame_count = params.frame_count;
    s.fov = params.fov;
    s.size = at_least_one(params.size);
    s.output_size = at_least_one(params.output_size);
    s.requested_output_size = at_least_one(params.requested_output_size);
    s.video_size = at_least_one(params.video_size);
    s.video_rotation = params.video_rotation;
    s.lens_correction_amount = params.lens_correction_amount;
    s.video_speed = params.video_speed;
    s.background_color = params.background_color;
    s.background_margin = params.background_margin;
    s.background_margin_feather = params.background_margin_feather;
    s.frame_readout_time = params.frame_readout_time;
    // The optional scale is folded in here, so readers of fps must not apply it again: 60 with a
    // scale of 0.5 is stored as 30.
    s.fps = params.fps_scale ? params.fps * *params.fps_scale : params.fps;
    s.adaptive_zoom_window = params.adaptive_zoom_window;
    s.adaptive_zoom_center_offset = params.adaptive_zoom_center_offset;
    s.additional_rotation = params.additional_rotation;
    s.additional_translation = params.additional_translation;
    s.adaptive_zoom_method = params.adaptive_zoom_method;
    s.show_overview = params.show_overview;
    s.show_safe_area = params.show_safe_area;
    s.video_speed_affects_smoothing = params.video_speed_affects_smoothing;
    s.video_speed_affects_zooming = params.video_speed_affects_zooming;
    s.horizontal_rs = params.horizontal_rs;
    s.framebuffer_inverted = params.framebuffer_inverted;
    s.background_mode = params.background_mode;
    s.digital_lens_params = lens.digital_lens_params;
    s.keyframes = keyframes;
    s.from_clip = true;
    return s;
}

ComputeSnapshot ComputeSnapshot::from_members(const platform::RwLocked<StabilizationParams>& params,
                                              const platform::RwLocked<LensProfile>& lens,
                                              const platform::RwLocked<KeyframeStore>& keyframes,
                                              SharedGyroSource gyro) {
    // All three read locks are held together while copying, so no writer can change one of the
    // values between the copies. Code that takes several of these locks should follow the same
    // order, params, lens, keyframes, to avoid a deadlock.
    auto p = params.read();
    auto l = lens.read();
    auto k = keyframes.read();
    ComputeSnapshot s = from_values(*p, *l, *k, std::move(gyro));
    {
        // Moving a guard into an inner scope ends its hold at the closing brace. The lens is
        // released first, then the params, and the keyframes guard goes last, when the function
        // returns.
        auto release_lens = std::move(l);
    }
    {
        auto release_params = std::move(p);
    }
    return s;
}

// The view points at the lens inside the snapshot, so it must not outlive the snapshot or be taken
// from a temporary that is about to end.
LensSnapshotView lens_view(const ComputeSnapshot& snapshot) {
    return {&snapshot.lens, snapshot.video_size.first, snapshot.video_size.second, 1.0, 1.0};
}

LensIntrinsics lens_profile_at_timestamp(const ComputeSnapshot& snapshot, double timestamp_ms) {
    LensLookup found;
    {
        // The gyro lock covers only the lookup; the intrinsics are computed after its release, so
        // writers wait less.
        auto gyro = snapshot.gyro->read();
        found = lens_lookup_at(gyro->file_metadata.lens_positions, gyro->file_metadata.lens_params, timestamp_ms);
    }
    return lens_intrinsics_at(lens_view(snapshot), found);
}

}  // namespace vantorix::core
