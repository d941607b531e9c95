#pragma once
// The manager of one clip's stabilization: it owns the motion data, the lens calibration, the
// smoothing methods, the per-frame state, the camera identifier, the lens-profile database, the
// media location, the keyframes and the stabilization parameters, each behind its own
// reader-writer lock (or atomic), so that several host threads use one Stabilizer at once.
//
// Lock order. An operation that holds one member lock while it takes another takes them in this
// order, for shared and exclusive locks alike:
//   stabilization, lens_db, params, lens, camera_id, keyframes, smoothing, gyro, input_file,
//   the maps of motion_maps.
// An operation that needs an earlier lock while it holds a later one first releases the later one.
// Every operation below follows it; callers that lock members themselves must follow it too.
//
// Lock waits have no deadline, except the two 30-second waits of `process_pixels` on
// `stabilization`. Every operation releases its locks on every path; a failed operation leaves the
// Stabilizer usable with what it wrote before the failure.
//
// Typical use (the OFX plug-in):
//   auto s = std::make_shared<Stabilizer>();
//   s->set_lens_db(shared_db);                  // optional, before anything is loaded
//   std::optional<VideoMetadata> md;
//   s->load_video_file(path_to_url(path), md);  // or load_gyro_data for a project file
//   s->set_video_size(w, h); s->set_output_size(ow, oh);
//   s->recompute_all();
//   process_pixels(*s, timestamp_us, buffers, type);   // from any host thread

#include <vantorix/core/error/core_error.hpp>
#include <vantorix/core/keyframes/keyframe_store.hpp>
#include <vantorix/core/lens/camera_identifier.hpp>
#include <vantorix/core/lens/lens_profile.hpp>
#include <vantorix/core/lens/lens_profile_database.hpp>
#include <vantorix/core/motion/gyro_source.hpp>
#include <vantorix/core/smoothing/smoothing.hpp>
#include <vantorix/core/stabilization/process_pixels.hpp>
#include <vantorix/core/stabilization/stabilization.hpp>
#include <vantorix/core/stabilization/stabilization_params.hpp>
#include <vantorix/core/video/video_metadata.hpp>
#include <vantorix/platform/rw_lock.hpp>

#include <korvel/input/reader_types.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorix::core {

// The clip's media location, as the project stores it ("videofile", "image_sequence_fps",
// "image_sequence_start").
struct InputFile {
    std::string url;                  // the video, or the first image of an image sequence
    double image_sequence_fps = 0.0;  // frame rate of an image sequence
    std::int32_t image_sequence_start = 0;
    friend bool operator==(const InputFile&, const InputFile&) = default;
};

// Per-timestamp marks by frame timestamp (microseconds). Loading a video empties the first map and
// the overlay drawing looks there; nothing in the engine adds entries.
struct MotionMaps {
    using Map = std::map<std::int64_t, std::vector<std::array<float, 2>>>;
    using SharedMap = std::shared_ptr<platform::RwLocked<Map>>;
    SharedMap first = std::make_shared<platform::RwLocked<Map>>();
    SharedMap second = std::make_shared<platform::RwLocked<Map>>();
    SharedMap third = std::make_shared<platform::RwLocked<Map>>();
    std::uint64_t first_value = 0;
    std::uint64_t second_value = 0;
};

using SharedLensDatabase = std::shared_ptr<platform::RwLocked<LensProfileDatabase>>;

class Stabilizer final : public FrameHost {
public:
    // Every member as a new `Stabilizer` has it: an empty GyroSource, an empty lens profile, the
    // four smoothing methods with "Default" selected, the initial per-frame state (whose snapshot
    // holds a GyroSource of its own, not `gyro()`, until the first `update_compute_params`), empty
    // motion maps, zero identifiers and stamps, no pending work, no camera identifier, an unloaded
    // lens database, an empty input file, no keyframes and the default parameters. The first
    // construction in the process hands the engine's file functions to the telemetry library.
    // Reads no file; cannot fail other than by running out of memory.
    Stabilizer();
    Stabilizer(const Stabilizer&) = delete;
    Stabilizer& operator=(const Stabilizer&) = delete;

    // ---- Members. References live as long as the Stabilizer; handles as long as their holders.
    platform::RwLocked<GyroSource>& gyro() const { return *gyro_; }
    // The handle compute snapshots hold: the GyroSource survives the Stabilizer while one does.
    const SharedGyroSource& gyro_handle() const { return gyro_; }
    platform::RwLocked<LensProfile>& lens() const { return *lens_; }
    platform::RwLocked<Smoothing>& smoothing() const { return *smoothing_; }
    platform::RwLocked<Stabilization>& stabilization() override { return *stabilization_; }
    const platform::RwLocked<StabilizationParams>& params() const override { return *params_; }
    platform::RwLocked<StabilizationParams>& params() { return *params_; }
    platform::RwLocked<std::optional<CameraIdentifier>>& camera_id() const { return *camera_id_; }
    platform::RwLocked<LensProfileDatabase>& lens_db() const { return *lens_db_; }
    const SharedLensDatabase& lens_db_handle() const { return lens_db_; }
    platform::RwLocked<InputFile>& input_file() const { return *input_file_; }
    platform::RwLocked<KeyframeStore>& keyframes() const { return *keyframes_; }
    MotionMaps& motion_maps() const { return *motion_maps_; }
    // The three flags of the deferred recomputations, run and cleared by `process_pixels`.
    PendingWork& pending() override { return *pending_; }

    // Replaces the lens database by one shared with other Stabilizers (the plug-in hands over a
    // loaded one). Only before the Stabilizer is visible to another thread. A null handle is
    // ignored.
    void set_lens_db(SharedLensDatabase database);

    // Identifier of the current state of the derived results, and the validity stamps of the
    // smoothing and zoom results. Written only; readable for diagnostics and tests.
    std::uint64_t compute_id() const { return compute_id_->load(); }
    std::uint64_t smoothing_stamp() const { return smoothing_stamp_->load(); }
    std::uint64_t zooming_stamp() const { return zooming_stamp_->load(); }

    // Marks the smoothing and zoom results out of date: a fresh random `compute_id`, the smoothing
    // stamp 0, another fresh `compute_id`, the zoom stamp 0. Takes no lock.
    void invalidate_smoothing_and_zoom();

    // ---- Loading.

    // Fills the Stabilizer from a camera video: size, frame rate and duration (read with
    // `get_video_metadata` into `metadata` when it is empty, else taken from it), the embedded
    // telemetry, the lens profile the file carries or the database holds for its camera, the
    // frame-rate scale, the readout time and its direction, then the processing and output sizes;
    // `url` becomes the input file's url (the project's "videofile"). Returns the metadata. Fails with the metadata reader's error (nothing changed) or with the
    // error of loading the camera's database profile (the sizes are then not set). A file whose
    // telemetry does not parse still loads: the error is dropped and the sizes are set. Metadata
    // with a zero size or a duration or rate not above 0 is returned as success with nothing
    // loaded. Meant for a Stabilizer no other thread uses yet.
    std::expected<VideoMetadata, CoreError> load_video_file(const std::string& url,
                                                            std::optional<VideoMetadata>& metadata);

    // Loads a lens profile named by `text`: a key of the database (an `identifier` or relative
    // path; a path ending in ".json" names a collection profile only by its whole path or whole
    // trailing parts of it), a file path or file URL of a ".json" file (any other location is
    // refused with `FilesystemError` InvalidPath and not read), or the JSON text of a profile
    // (starting with "{"). A path starting with "/", "\" or a drive letter is looked up as its
    // file URL. The database is loaded first if it is not, whatever the clip. A parsed profile
    // that is a collection profile's own file (its identifier, unchanged calibration, no
    // interpolations) is taken from the collection, a zoom's with its positions. Then turns the profile to match a portrait video (its
    // own aspect or a compatible setting's, turned) and picks the compatible setting that fits the
    // camera and the video (an aspect within 1 % of the video's, the nearest first); these steps
    // run whatever the outcome. A collection profile is then recalibrated for the video's frame
    // size (`LensProfile::framed`). Logs at Info which profile and setting serve the video. Fails
    // with `JSONError` (text or file content that does not parse; `lens` unchanged),
    // `InvalidData` (a parsed profile without calibrator version, camera matrix or calibration
    // size; it stays in place, `official` set) or `FilesystemError` (the file does not open or
    // read, or is not UTF-8, or a key that names nothing; `lens` unchanged); each failure is
    // logged at Warning and added as a load notice. The error text never quotes the file.
    std::expected<void, CoreError> load_lens_profile(std::string_view text);

    // What the loads found that the user must act on: a missing video or motion file, a clip
    // without motion data, a lens profile that failed to load, motion that stops early or has a
    // gap. One sentence each, in the order found; the plug-in shows them in the Status hint. Whoever
    // adds a notice also logs it at Warning. At most `kMaxLoadNotices` are kept (later ones are
    // counted into the last); `clear_load_notices` starts afresh (a load of the whole clip does).
    static constexpr std::size_t kMaxLoadNotices = 8;
    void add_load_notice(std::string text);
    std::vector<std::string> load_notices() const;
    void clear_load_notices();

    // Sets the processing size and rescales the output size to it, then `apply_sizes`.
    void set_video_size(std::uint64_t width, std::uint64_t height);
    // Sets the requested output size (scaled to the processing width), then `apply_sizes`; a zero
    // dimension, or values that change nothing, do nothing.
    void set_output_size(std::uint64_t width, std::uint64_t height);
    // Copies the sizes into the per-frame state (a canvas while overlay drawing is on), drops the
    // cached transforms and the prepared back end, clears the lens's `optimal_fov` and invalidates
    // smoothing and zoom. Does nothing while any size is 0. Waits for a frame being processed.
    void apply_sizes();

    // ---- Recompute steps (none takes an argument or fails).

    // Horizon lock, the current smoothing method and the correction rotations: stores
    // `smoothed_quaternions`, `correction_quaternions` and `max_angles` in the GyroSource.
    void recompute_smoothing() override;
    // The adaptive zoom of the whole clip from a fresh snapshot: `fovs`, `fitted_fovs`, `min_fov`.
    void compute_dynamic_zoom() override;
    // Installs a fresh `ComputeSnapshot` in the per-frame state and empties its transform cache.
    void update_compute_params() override;
    // recompute_smoothing, compute_dynamic_zoom, update_compute_params.
    void recompute_all();

    // ---- Adjustments.

    // Clears the canvas for the frame; the engine has no overlay drawings of its own, so nothing
    // is drawn. Called by `process_pixels` under the exclusive lock of `stabilization`.
    void draw_frame_overlays(OverlayCanvas& canvas, std::int64_t timestamp_us) override;
    // Stores the stabilization-overview flag; the caller runs `update_compute_params` afterwards.
    void set_show_overview(bool show);
    // Moves the lens profile's input stretch into the video size (rounded, saturating) and sets
    // both stretch factors to 1.0; a profile without stretch changes nothing.
    void disable_lens_stretch();
    // Filters, reorients and integrates the raw samples again with the GyroSource's settings, then
    // invalidates smoothing and zoom.
    void reprocess_gyro();
    // The display names of the smoothing methods in list order ("No smoothing", "Default",
    // "Plain 3D", "Fixed camera").
    std::vector<std::string> get_smoothing_algs() const;

    // ---- Project file.

    // The ".vantorix" project text of the whole state: the video location, the lens calibration,
    // the date of the export (local calendar date, "" when the system gives no local time), the
    // image-sequence and background settings, the video's size, rate and duration, the
    // stabilization and smoothing settings, the gyro settings with the whole motion record
    // embedded (`file_metadata`: basE91 of a level-9 zlib stream of its CBOR form; left out when
    // it cannot be encoded), the sync offsets, the keyframes and the trim ranges. Pretty-printed
    // (two spaces per level); floats in their shortest exact form with a fraction or exponent,
    // non-finite ones as null. `load_gyro_data` reads it back to the same state without any other
    // file. Deterministic for one state except for the date. Takes only shared locks, in the lock
    // order (parameters and then the gyro source held together, so they are one consistent
    // state); changes nothing. Fails only with `JSONError` when the text cannot be produced.
    std::expected<std::string, CoreError> export_project_data() const;

private:
    SharedGyroSource gyro_;
    std::shared_ptr<platform::RwLocked<LensProfile>> lens_;
    std::shared_ptr<platform::RwLocked<Smoothing>> smoothing_;
    std::shared_ptr<platform::RwLocked<Stabilization>> stabilization_;
    std::shared_ptr<MotionMaps> motion_maps_;
    std::shared_ptr<std::atomic<std::uint64_t>> compute_id_;
    std::shared_ptr<std::atomic<std::uint64_t>> smoothing_stamp_;
    std::shared_ptr<std::atomic<std::uint64_t>> zooming_stamp_;
    std::shared_ptr<PendingWork> pending_;
    std::shared_ptr<platform::RwLocked<std::optional<CameraIdentifier>>> camera_id_;
    SharedLensDatabase lens_db_;
    std::shared_ptr<platform::RwLocked<InputFile>> input_file_;
    std::shared_ptr<platform::RwLocked<KeyframeStore>> keyframes_;
    std::shared_ptr<platform::RwLocked<StabilizationParams>> params_;
    struct LoadNotices {
        std::vector<std::string> texts;
        std::size_t dropped = 0;
    };
    std::shared_ptr<platform::RwLocked<LoadNotices>> load_notices_;
};

// Loads the motion data of a video or log file at `url` (path or file URL) into `stabilizer`: the
// GyroSource is emptied and pointed at the file first, then filled from the telemetry. For the
// clip's own video (`is_main_video`) the file's lens profile, frame rate (as the fps scale),
// readout time and its direction are applied too; for a side-car log the per-frame time offsets
// are dropped instead. `sample_index` selects one log of a multi-log file. When `cancel` is found
// set after the read, the motion data is discarded (success; the camera identifier is still
// applied). Fails with the telemetry reader's error; the GyroSource then stays empty. Does not
// recompute: the caller runs the recompute steps.
std::expected<void, CoreError> apply_file_motion_data(Stabilizer& stabilizer, const std::string& url,
                                                      bool is_main_video, std::optional<std::uint64_t> sample_index,
                                                      korvel::CancelFlag cancel);

// The progress callback handed to the telemetry reader: it only paces itself, noting the current
// time when more than 100 ms have passed since the last noted time (a clock going backwards counts
// as 0). The progress value is not used. The state belongs to one load and one thread at a time.
class LoadProgress {
public:
    using Clock = std::chrono::steady_clock;
    explicit LoadProgress(Clock::time_point start = Clock::now()) : last_(start) {}
    // A call at the current time.
    void operator()(double progress) { note(progress, Clock::now()); }
    // A call at `now`.
    void note(double progress, Clock::time_point now);
    Clock::time_point last() const { return last_; }

private:
    Clock::time_point last_;
};

// The 64-bit value of the per-thread wyrand generator (seeded once per thread from the time and
// the thread's identity).
std::uint64_t thread_random_u64();

}  // namespace vantorix::core
