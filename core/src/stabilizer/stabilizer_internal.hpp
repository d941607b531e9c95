#pragma once
// Helpers shared by the Stabilizer's operations.

#include <vantorix/core/lens/camera_identifier.hpp>
#include <vantorix/core/motion/file_metadata.hpp>
#include <korvel/input/reader_types.hpp>
#include <vantorix/core/lens/lens_profile_database.hpp>
#include <vantorix/platform/rw_lock.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantorix::core {
class Stabilizer;
}

namespace vantorix::core::detail {

// The database key of a camera: its identifier with "hero12" read as "hero11", then
// "hero11blackmini" as "hero11black" (those models share their lenses).
std::string lens_lookup_key(const CameraIdentifier& camera);

// Loads the compiled-in profiles once: tests `loaded` under the shared lock, loads under the
// exclusive one (testing again, since another thread may have loaded it in between). The caller
// holds no lock of the database.
void ensure_database_loaded(platform::RwLocked<LensProfileDatabase>& db);

// Why a parsed profile was not installed; `too_large` when its copies would need more than the
// profile's budget (a crafted profile), which fails the load that brought it.
struct LensRefused {
    std::string why;
    bool too_large = false;
};

// Installs a parsed profile into `lens` with its interpolations resolved against `db`. A profile
// whose values no lens has, or whose interpolations need more than its budget, is refused with a
// warning saying why; then `lens` keeps what it held (resolved as before) and the result is that
// reason. `video` is the clip's video size (0 x 0: not known yet), which the profile's calibration
// size must be near.
std::optional<LensRefused> install_lens(LensProfile& lens, LensProfile parsed, const LensProfileDatabase& db,
                                        Dimensions video);

// The clip's video size as the lens plausibility check takes it (the parameters' lock is taken
// and released).
Dimensions video_dimensions(const Stabilizer& s);

// What both file loads do with a parsed record: GoPro's readout dropped; for the main video the
// file's lens profile, frame-rate scale, Blackmagic rotation and readout time; for a side-car log
// the per-frame offsets dropped; then the record installed (unless `cancel` is set) and the
// camera identifier kept.
void apply_file_metadata(Stabilizer& s, FileMetadata md, const std::string& url, bool is_main_video,
                         std::optional<std::uint64_t> sample_index, const korvel::CancelFlag& cancel);

// A notice of what a load found that the user must act on: written at Warn with `target` and kept
// for the Status hint (Stabilizer::add_load_notice).
void warn_load_notice(Stabilizer& s, std::string_view target, std::string text);

// Whether the gyro source holds motion data of a file (samples or camera orientations).
bool holds_motion_data(const Stabilizer& s);

// A file's location as the user knows it: the path of a file URL, else the text itself, with
// control bytes escaped.
std::string shown_location(const std::string& url);

}  // namespace vantorix::core::detail
