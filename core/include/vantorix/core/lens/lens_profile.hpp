#pragma once
// The lens calibration record, its JSON forms and the profiles derived from it.

#include <vantorix/core/json/json.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorix::core {

using JsonValue = json::Value;
using json::JsonError;
using json::merge_json;

// The lens models, by the numbers the kernels and the frame transform select them by.
enum class DistortionModel : std::uint8_t {
    OpenCVFisheye = 0,
    OpenCVStandard = 1,
    Poly3 = 2,
    Poly5 = 3,
    PtLens = 4,
    Insta360 = 5,
    GoProSuperview = 6,
    GoProHyperview = 7,
    DigitalStretch = 8,
};

// Exact, case-sensitive names; every other text gives OpenCVFisheye.
DistortionModel distortion_model_from_name(std::string_view name);
// "opencv_fisheye", "opencv_standard", ... ("opencv_fisheye" for a number outside the table).
std::string_view distortion_model_name(DistortionModel model);

struct Dimensions {
    std::uint64_t w = 0;
    std::uint64_t h = 0;
    friend bool operator==(const Dimensions&, const Dimensions&) = default;
};

struct CameraParams {
    double RMS_error = 0.0;
    // By rows; a calibrated profile has three rows fx 0 cx / 0 fy cy / 0 0 1.
    std::vector<std::array<double, 3>> camera_matrix;
    std::vector<double> distortion_coeffs;
    std::optional<double> radial_distortion_limit;
    friend bool operator==(const CameraParams&, const CameraParams&) = default;
};

struct LensProfile;
class LensProfileDatabase;
// Keyed by lens position × 1,000,000; ascending.
using ParsedInterpolations = std::map<std::int64_t, LensProfile>;

struct LensProfile {
    LensProfile() = default;
    // Made by assignment into an empty profile, so that a copy failing half-way is released by
    // the destructor below.
    LensProfile(const LensProfile& other);
    LensProfile(LensProfile&&) = default;
    LensProfile& operator=(const LensProfile&) = default;
    LensProfile& operator=(LensProfile&&) = default;
    // Releases the JSON members without allocating (`json::release`): a profile destroyed while an
    // out-of-memory exception unwinds must not throw.
    ~LensProfile();

    std::string name;
    std::string note;
    std::string calibrated_by;
    std::string camera_brand;
    std::string camera_model;
    std::string lens_model;
    std::string camera_setting;
    Dimensions calib_dimension;
    Dimensions orig_dimension;
    std::optional<Dimensions> output_dimension;
    std::optional<double> frame_readout_time;
    std::optional<double> gyro_lpf;
    double input_horizontal_stretch = 0.0;
    double input_vertical_stretch = 0.0;
    std::uint64_t num_images = 0;
    double fps = 0.0;
    std::optional<double> crop;
    bool official = false;
    bool asymmetrical = false;
    CameraParams fisheye_params;
    std::string identifier;
    std::string calibrator_version;
    std::string date;
    std::vector<JsonValue> compatible_settings;
    std::optional<JsonValue> sync_settings;
    std::optional<std::string> distortion_model;
    std::optional<std::string> digital_lens;
    std::optional<std::vector<double>> digital_lens_params;
    std::optional<JsonValue> interpolations;
    std::optional<double> focal_length;
    std::optional<double> crop_factor;
    bool global_shutter = false;
    std::string path_to_file;
    std::optional<double> optimal_fov;
    bool is_copy = false;
    std::optional<double> rating;
    std::optional<std::string> checksum;
    ParsedInterpolations parsed_interpolations;

    // Reads a profile from lens-profile JSON text (object or array form). The error text ends with
    // " at line L column C".
    static std::expected<LensProfile, JsonError> from_json(std::string_view text);
    // Reads a profile from an already parsed value; errors carry no position.
    static std::expected<LensProfile, JsonError> from_value(const JsonValue& value);
    // All 38 members in field order; absent optionals and non-finite numbers as null. Fails with
    // "recursion limit exceeded" when `parsed_interpolations` nest `json::kMaxDepth` profiles
    // deep (only a profile built in code can).
    std::expected<JsonValue, JsonError> to_value() const;
    // Compact JSON text of `to_value`; fails as it does.
    std::expected<std::string, JsonError> to_json() const;

    // The profile for a frame turned by a quarter turn. Fails as `to_value` does on nesting.
    std::expected<LensProfile, JsonError> rotated() const;
    // The profile calibrated for a frame of `width` x `height`: sizes, centres and focal lengths
    // scaled per axis by the frame's size over `calib_dimension` (as the engine scales a profile
    // to its video), the focal lengths then multiplied by `focal_factor`; its interpolations
    // alike, resolved or still raw. A profile without a calibration size, or a zero size, comes
    // back unchanged. Fails as `to_value` does on nesting.
    std::expected<LensProfile, JsonError> framed(std::uint64_t width, std::uint64_t height, double focal_factor) const;
    // The profile itself, then one copy per object entry of `compatible_settings`. A resized copy
    // has its interpolations scaled too, resolved or still raw. Fails as `to_value` does on
    // nesting, and when the copies need more than the decode budget of the profile's own size
    // (a large member copied for each of many entries): "its N compatible settings need more
    // than L bytes allowed for a profile of S bytes".
    std::expected<std::vector<LensProfile>, JsonError> expand_compatible_settings() const;
    // Applies the GoPro digital-lens width correction and fills `parsed_interpolations` from
    // `interpolations`; `lookup` gives a profile by exact key (or null). Each entry is a copy of
    // its base drawn from the decode budget of the profile's own size; when the budget is spent
    // the profile stays unresolved and the error says so ("its N interpolations need more than
    // L bytes allowed for a profile of S bytes").
    using ProfileLookup = std::function<const LensProfile*(std::string_view key)>;
    std::expected<void, JsonError> resolve_interpolations(const ProfileLookup& lookup);
    std::expected<void, JsonError> resolve_interpolations(const std::map<std::string, LensProfile, std::less<>>& lookup);
    // Against the database's profiles (the caller holds its lock in shared mode).
    std::expected<void, JsonError> resolve_interpolations(const LensProfileDatabase& database);

    // Why no lens has these values, checked through the resolved interpolations too; none when
    // the profile is plausible:
    // - a focal length that is not positive and finite, or one that puts the calibration frame's
    //   corner less than a hundredth of a degree or more than a half turn off the axis;
    // - a size, coefficient or stretch past any lens's, a digital stretch by less than 1/100 or
    //   more than 100 (it divides by its factors), a model name this system does not know;
    // - distortion coefficients whose radial map folds over between the centre and the corner of
    //   the calibration frame (no single ray for an image point there);
    // - with a `video` size (not 0 x 0), a calibration frame more than 64 times larger or smaller
    //   per side than the video.
    // A profile that was never filled (no camera matrix) passes: it stands for "no profile".
    std::optional<std::string> implausible(Dimensions video = {}) const;

    friend bool operator==(const LensProfile&, const LensProfile&);
};

// The most `compatible_settings` entries and `interpolations` members a profile may hold; real
// profiles list a few dozen settings at most, and each one is a derived profile. A zoom of the
// compiled-in collection holds up to about 1,600 positions (a project stores them all).
inline constexpr std::size_t kMaxCompatibleSettings = 1024;
inline constexpr std::size_t kMaxInterpolations = 4096;

}  // namespace vantorix::core
