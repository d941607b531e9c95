#pragma once
// The private, read-only copy of a clip's settings that frame computations work from: the
// stabilization parameters, the lens profile and the keyframes as they were when it was taken,
// and a shared handle to the clip's motion data (not copied: a recomputed smoothing is seen at
// once). Read by many threads at once without a lock of its own.

#include <vantorix/core/keyframes/keyframe_store.hpp>
#include <vantorix/core/lens/lens_at_timestamp.hpp>
#include <vantorix/core/lens/lens_profile.hpp>
#include <vantorix/core/motion/gyro_source.hpp>
#include <vantorix/core/stabilization/stabilization_params.hpp>
#include <vantorix/platform/rw_lock.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace vantorix::core {

struct ComputeSnapshot {
    using Size = std::pair<std::uint32_t, std::uint32_t>;  // width, height; each at least 1

    // A default snapshot: zero values, empty lists, sizes (1, 1), no digital lens, and an empty
    // GyroSource of its own. Frames computed from it show no motion correction.
    ComputeSnapshot();

    // Takes the parameters, the lens profile and the keyframes shared, in this order, holds all
    // three until the copy is complete and releases them lens, params, keyframes. Waits as long
    // as the locks take; never fails. `gyro` is shared, not copied.
    static ComputeSnapshot from_members(const platform::RwLocked<StabilizationParams>& params,
                                        const platform::RwLocked<LensProfile>& lens,
                                        const platform::RwLocked<KeyframeStore>& keyframes, SharedGyroSource gyro);
    // The copy of already locked values (the rules of `from_members` without the locking).
    static ComputeSnapshot from_values(const StabilizationParams& params, const LensProfile& lens,
                                       const KeyframeStore& keyframes, SharedGyroSource gyro);

    KeyframeStore keyframes;  // keyframe maps copied, provider shared
    LensProfile lens;
    SharedGyroSource gyro;
    std::vector<double> fovs;
    std::vector<double> fitted_fovs;
    std::vector<std::pair<double, double>> trim_ranges;
    std::uint64_t frame_count = 0;
    double fov = 0.0;
    Size size{1, 1};
    Size output_size{1, 1};
    Size requested_output_size{1, 1};
    Size video_size{1, 1};
    double video_rotation = 0.0;  // degrees
    double lens_correction_amount = 0.0;
    double video_speed = 0.0;
    std::array<float, 4> background_color{};
    double background_margin = 0.0;
    double background_margin_feather = 0.0;
    double frame_readout_time = 0.0;  // ms
    double fps = 0.0;                 // the clip's rate times its fps scale
    double adaptive_zoom_window = 0.0;
    std::pair<double, double> adaptive_zoom_center_offset{0.0, 0.0};
    std::array<double, 3> additional_rotation{};  // degrees
    std::array<double, 3> additional_translation{};
    std::int32_t adaptive_zoom_method = 0;
    bool show_overview = false;
    bool show_safe_area = false;
    bool video_speed_affects_smoothing = false;
    bool video_speed_affects_zooming = false;
    bool horizontal_rs = false;
    bool framebuffer_inverted = false;
    std::uint8_t background_mode = 0;
    DistortionModel lens_model = DistortionModel::OpenCVFisheye;
    std::optional<DistortionModel> digital_lens;
    std::optional<std::vector<double>> digital_lens_params;
    // False only for the default snapshot: nothing of a clip has reached it yet.
    bool from_clip = false;
};

// The camera intrinsics at `timestamp_ms` for this snapshot: the lens position and per-frame
// lens data are looked up under the gyro source's shared lock, which is released before the
// arithmetic. Never fails.
LensIntrinsics lens_profile_at_timestamp(const ComputeSnapshot& snapshot, double timestamp_ms);

// The snapshot's `size` and video size as the lens arithmetic reads them.
LensSnapshotView lens_view(const ComputeSnapshot& snapshot);

}  // namespace vantorix::core
