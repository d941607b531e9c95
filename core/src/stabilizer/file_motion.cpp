// Loading motion data from a video or log file, and loading a camera video as a whole.
//
// Both loads distribute one telemetry record over the members; they share the steps below and
// take member locks only in the Stabilizer's order (lens_db before lens, params before gyro and
// keyframes, camera_id released before a lens profile is loaded).

#include <vantorix/core/stabilizer/stabilizer.hpp>

#include "stabilizer_internal.hpp"

#include <vantorix/core/filesystem/filesystem.hpp>
#include <vantorix/core/motion/telemetry_file.hpp>
#include <vantorix/platform/log.hpp>

#include <korvel/filesystem/filesystem.hpp>
#include <korvel/util/float_text.hpp>
#include <korvel/util/numeric.hpp>
#include <korvel/util/text.hpp>

#include <cmath>

namespace vantorix::core {
namespace {

constexpr std::string_view kTarget = "vantorix_core";

// The GyroSource emptied and pointed at the new file, with the clip's (scaled) duration.
void reset_gyro(Stabilizer& s, const std::string& url) {
    const auto params = std::as_const(s).params().read();
    const auto gyro = s.gyro().write();
    gyro->duration_ms = params->duration_ms / params->fps_scale.value_or(1.0);
    gyro->clear();
    gyro->filepath = url;
    gyro->file_metadata = FileMetadata{};
}

// The lens profile a main video names or carries.
void apply_file_lens(Stabilizer& s, const FileMetadata& md, const std::string& url) {
    if (!md.lens_profile) return;
    const auto& value = *md.lens_profile;
    if (value.is_string()) {
        detail::ensure_database_loaded(s.lens_db());
        const auto db = s.lens_db().read();
        if (const LensProfile* p = db->get_by_id(value.get_ref<const std::string&>())) {
            LensProfile copy = *p;
            *s.lens().write() = std::move(copy);
        }
    } else if (value.is_object()) {
        auto parsed = LensProfile::from_value(value);
        const Dimensions video = detail::video_dimensions(s);
        const auto db = s.lens_db().read();
        const auto lens = s.lens().write();
        // A profile that does not build (or that no lens could have) is dropped: the one in place
        // stays, with the new path.
        if (parsed) {
            parsed->path_to_file = filesystem::url_to_path(url);
            if (detail::install_lens(*lens, std::move(*parsed), *db, video)) lens->path_to_file = filesystem::url_to_path(url);
        } else {
            lens->path_to_file = filesystem::url_to_path(url);
            (void)lens->resolve_interpolations(*db);  // the profile in place, resolved within its budget before
        }
    }
}

// The telemetry's frame rate against the video's: more than 1 fps apart sets the fps scale.
void apply_file_frame_rate(Stabilizer& s, const FileMetadata& md) {
    if (!md.frame_rate) return;
    const double rate = *md.frame_rate;
    if (!(std::fabs(rate - std::as_const(s).params().read()->fps) > 1.0)) return;
    const auto params = s.params().write();
    const double fps = params->fps;
    params->fps_scale = std::fabs(rate - fps) > 0.001 ? std::optional<double>(rate / fps) : std::nullopt;
    s.gyro().write()->duration_ms = params->duration_ms / params->fps_scale.value_or(1.0);
    s.keyframes().write()->timestamp_scale = params->fps_scale;
}

// Blackmagic cameras record turned clips with the sensor's rows running sideways or reversed.
void apply_blackmagic_rotation(Stabilizer& s, FileMetadata& md) {
    if (!md.detected_source || !md.detected_source->starts_with("Blackmagic ")) return;
    if (!md.additional_data.is_object()) return;
    const auto it = md.additional_data.find("rotation");
    if (it == md.additional_data.end() || !it->is_number_integer()) return;
    if (it->is_number_unsigned() ? false : it->get<std::int64_t>() < 0) return;
    const std::uint64_t r = it->is_number_unsigned() ? it->get<std::uint64_t>() : static_cast<std::uint64_t>(it->get<std::int64_t>());
    const auto negate_readout = [&] {
        if (md.frame_readout_time) md.frame_readout_time = -*md.frame_readout_time;
    };
    if (r == 90 || r == 270) {
        VX_INFO(kTarget, "Using horizontal rolling shutter correction");
        s.params().write()->horizontal_rs = true;
        md.imu_orientation = r == 90 ? "xYz" : "Xyz";
        if (r == 90) negate_readout();
    } else if (r == 180) {
        negate_readout();
        md.imu_orientation = "YXz";
    }
}

std::string debug_form(const VideoMetadata& m) {
    return fmt::format("VideoMetadata {{ width: {}, height: {}, fps: {}, duration_s: {}, rotation: {} }}", m.width,
                       m.height, korvel::format_f64_debug(m.fps), korvel::format_f64_debug(m.duration_s), m.rotation);
}

}  // namespace

namespace detail {

void apply_file_metadata(Stabilizer& s, FileMetadata md, const std::string& url, bool is_main_video,
                    std::optional<std::uint64_t> sample_index, const korvel::CancelFlag& cancel) {
    // GoPro's reported readout is not the one the lens profiles are calibrated with.
    if (md.detected_source && md.detected_source->starts_with("GoPro ")) md.frame_readout_time.reset();
    if (is_main_video) {
        apply_file_lens(s, md, url);
        apply_file_frame_rate(s, md);
        apply_blackmagic_rotation(s, md);
        s.params().write()->frame_readout_time = md.frame_readout_time.value_or(0.0);
    } else {
        VX_INFO(kTarget, "Not a main video, clearing {} per-frame offsets", md.per_frame_time_offsets.size());
        md.per_frame_time_offsets.clear();
    }
    if (const auto gap = find_sample_gap(md.raw_imu)) {
        // The smoothing and the sync take the samples as evenly spaced over their span: a gap of
        // most of the span leaves them a rate far below the samples' own.
        const bool most = gap->length_ms >= 0.5 * gap->span_ms;
        detail::warn_load_notice(s, kTarget, fmt::format(
            "The motion data has a gap of {:.3f} s after {:.3f} s (its samples are {:.3f} ms apart){}",
            gap->length_ms / 1000.0, gap->start_ms / 1000.0, gap->median_step_ms,
            most ? ": the smoothing takes the samples as evenly spaced, so the clip is stabilized with little or "
                   "no motion"
                 : ""));
    }
    std::optional<CameraIdentifier> camera = md.camera_identifier;
    if (!korvel::is_cancelled(cancel)) {
        const auto gyro = s.gyro().write();
        gyro->init_from_metadata(std::move(md));
        gyro->sample_index = sample_index;
    }
    if (camera) *s.camera_id().write() = std::move(camera);
}

}  // namespace detail

std::expected<void, CoreError> apply_file_motion_data(Stabilizer& s, const std::string& url, bool is_main_video,
                                                      std::optional<std::uint64_t> sample_index,
                                                      korvel::CancelFlag cancel) {
    reset_gyro(s, url);
    s.invalidate_smoothing_and_zoom();
    s.invalidate_smoothing_and_zoom();
    double fps = 0.0;
    std::uint64_t w = 0, h = 0;
    {
        const auto p = std::as_const(s).params().read();
        fps = p->fps;
        w = p->video_size.first;
        h = p->video_size.second;
    }
    LoadProgress progress;
    auto md = parse_telemetry_file(url, sample_index, w, h, fps, [&progress](double v) { progress(v); }, cancel);
    if (!md) return std::unexpected(std::move(md.error()));
    detail::apply_file_metadata(s, std::move(*md), url, is_main_video, sample_index, cancel);
    return {};
}

std::expected<VideoMetadata, CoreError> Stabilizer::load_video_file(const std::string& url,
                                                                    std::optional<VideoMetadata>& metadata) {
    clear_load_notices();  // a new clip: what an earlier load found no longer holds
    const korvel::filesystem::FolderListingScope listings;  // the video's folder is listed once per load
    if (!metadata) {
        auto read = get_video_metadata(url);
        if (!read) return std::unexpected(std::move(read.error()));
        metadata = *read;
    }
    const VideoMetadata md = *metadata;
    VX_INFO(kTarget, "Loading video file: {}", debug_form(md));
    if (md.width == 0 || md.height == 0 || !(md.duration_s > 0.0) || !(md.fps > 0.0)) return md;

    {
        const auto p = params_->write();
        p->fps = md.fps;
        p->frame_count = frame_count_of(md.duration_s, md.fps);
        if (p->frame_count > kMaxFrameCount) {
            VX_WARN(kTarget, "The video claims {} frames, more than the {} any clip may have; using {}", p->frame_count,
                    kMaxFrameCount, kMaxFrameCount);
            p->frame_count = kMaxFrameCount;
        }
        p->duration_ms = md.duration_s * 1000.0;
        p->video_size = {md.width, md.height};
    }
    motion_maps_->first->write()->clear();
    *keyframes_->write() = KeyframeStore{};
    const auto cancel = std::make_shared<std::atomic<bool>>(false);
    reset_gyro(*this, url);
    // The clip is this video now: without it an exported project would name no video file.
    input_file_->write()->url = url;
    invalidate_smoothing_and_zoom();

    LoadProgress progress;
    auto parsed = parse_telemetry_file(url, std::nullopt, md.width, md.height, md.fps,
                                       [&progress](double v) { progress(v); }, cancel);
    // A file without readable telemetry still gets its lens and sizes; every frame renders as it
    // is, so the user is told.
    if (parsed) detail::apply_file_metadata(*this, std::move(*parsed), url, true, std::nullopt, cancel);
    if (!korvel::is_cancelled(cancel) && !detail::holds_motion_data(*this))
        detail::warn_load_notice(
            *this, kTarget,
            fmt::format("No motion data in {} ({}): its frames are not stabilized.", detail::shown_location(url),
                        parsed ? "its telemetry holds no motion samples" : parsed.error().cause()));

    // The lock order puts camera_id after lens_db and lens: the key is read and the lock released
    // before the database and the profile are touched.
    std::string key;
    if (const auto camera = camera_id_->read(); *camera) key = detail::lens_lookup_key(**camera);
    if (!key.empty()) {
        detail::ensure_database_loaded(*lens_db_);
        if (lens_db_->read()->find(key)) {
            if (auto r = load_lens_profile(key); !r) {
                VX_ERROR(kTarget, "An error occured: {}", r.error().debug());
                return std::unexpected(std::move(r.error()));
            }
            if (const auto readout = lens_->read()->frame_readout_time) params_->write()->frame_readout_time = *readout;
        }
    }
    if (lens_->read()->fisheye_params.camera_matrix.size() != 3)
        VX_INFO(kTarget, "No lens profile serves the clip{}; the lens is guessed (a focal length of 0.8 frame widths, no distortion)",
                key.empty() ? std::string() : " (camera " + korvel::escape_for_log(key) + ")");

    std::uint64_t ow = md.width, oh = md.height;
    if (const auto out = lens_->read()->output_dimension) {
        ow = out->w;
        oh = out->h;
    }
    set_video_size(md.width, md.height);
    set_output_size(ow, oh);
    return md;
}

}  // namespace vantorix::core
