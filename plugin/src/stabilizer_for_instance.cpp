#include "stabilizer_for_instance.hpp"

#include "host_keyframes.hpp"
#include "messages.hpp"
#include "text_file.hpp"
#include "thread_pool.hpp"
#include "try.hpp"

#include "korvel/util/numeric.hpp"
#include "korvel/util/text.hpp"
#include "vantorix/core/filesystem/filesystem.hpp"
#include "vantorix/gpu/backends.hpp"
#include "vantorix/core/stabilizer/project_file.hpp"
#include "vantorix/core/stabilizer/stabilizer.hpp"
#include "vantorix/platform/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <new>
#include <vector>

namespace vantorix::plugin {

namespace {

constexpr const char* kTarget = "vantorix_ofx::vantorix";
constexpr std::string_view kProjectExtension = ".vantorix";

std::uint64_t round_to_size(double value) { return korvel::round_saturating<std::uint64_t>(value); }
std::uint64_t non_negative(std::int64_t value) { return value < 0 ? 0 : static_cast<std::uint64_t>(value); }

SignedSize size_of(const OfxRectI& r) {
    return {std::int64_t{r.x2} - std::int64_t{r.x1}, std::int64_t{r.y2} - std::int64_t{r.y1}};
}

// A project or preset text read into the Stabilizer; the progress is not shown and the load is
// never cancelled.
std::expected<void, core::CoreError> load_project_text(core::Stabilizer& s, std::string_view text,
                                                       const std::optional<std::string>& project_url) {
    bool no_video = false;
    auto loaded = core::load_gyro_data(s, text, project_url, korvel::CancelFlag{}, no_video);
    if (!loaded) return std::unexpected(loaded.error());
    return {};
}

ofx::BindingError project_failed(InstanceData& record, const core::CoreError& e) {
    VX_ERROR(kTarget, "load_gyro_data error: {}", e.display());
    set_status_display(record, false);
    // The render fails with this text where the user looks for why (a refused, too large file).
    (void)set_status_text(record, "Project not loaded", "Error loading project: " + e.display());
    return ofx::BindingError::UnknownError;
}

// A camera video's telemetry, or the project embedded in the host project when the video cannot
// be read, then the embedded lens profile and preset, the embedding and the video's rotation.
ofx::Result<void> load_video(InstanceData& record, core::Stabilizer& s, const std::string& path,
                             bool open_app_on_failure) {
    std::optional<core::VideoMetadata> metadata;
    auto video = s.load_video_file(core::filesystem::path_to_url(path), metadata);
    if (!video) {
        auto embedded = ofx::param_get_value(record.project_data_param);
        if (!embedded) return std::unexpected(embedded.error());
        if (!embedded->empty()) {
            if (auto loaded = load_project_text(s, *embedded, std::nullopt); !loaded)
                return std::unexpected(project_failed(record, loaded.error()));
            return {};
        }
        const std::string debug = video.error().debug();
        VX_ERROR(kTarget, "An error occured: {}", debug);
        set_status_display(record, false);
        VX_TRY(set_status_text(record, "Failed to load file info!", "Error loading " + path + ": " + debug + "."));
        if (open_app_on_failure) open_in_desktop_app(record.gyrodata_param);
        return std::unexpected(ofx::BindingError::UnknownError);
    }
    const std::int32_t rotation = video->rotation;

    if (auto lens = ofx::param_get_value(record.embedded_lens_profile_param); lens && !lens->empty())
        // The engine warns and adds the Status hint's notice itself.
        if (auto loaded = s.load_lens_profile(*lens); !loaded)
            show_message_box(MessageKind::Information, "", "Failed to load lens profile: " + loaded.error().debug());
    if (auto preset = ofx::param_get_value(record.embedded_preset_param); preset && !preset->empty())
        if (auto loaded = load_project_text(s, *preset, std::nullopt); !loaded)
            show_message_box(MessageKind::Information, "", "Failed to load preset: " + loaded.error().debug());

    auto include = ofx::param_get_value(record.include_project_data_param);
    if (!include) return std::unexpected(include.error());
    if (*include)
        if (auto text = s.export_project_data())
            VX_TRY(ofx::param_set_value<ofx::ParamKind::String>(record.project_data_param, *text));

    if (rotation != 0) {
        const int turned = (360 - rotation) % 360;
        if (ofx::param_set_value(record.input_rotation_param, static_cast<double>(turned)))
            s.params().write()->video_rotation = turned;
    }
    const bool accurate = s.gyro().read()->file_metadata.has_accurate_timestamps;
    if (!accurate && open_app_on_failure) open_in_desktop_app(record.gyrodata_param);
    return {};
}

// A ".vantorix" project: the text embedded in the host project when embedding is on, else the
// file (whose text is then embedded, or the embedding emptied).
ofx::Result<void> load_project(InstanceData& record, core::Stabilizer& s, const std::string& path) {
    auto include = ofx::param_get_value(record.include_project_data_param);
    if (!include) return std::unexpected(include.error());
    std::string text;
    bool from_host = false;
    if (*include) {
        auto embedded = ofx::param_get_value(record.project_data_param);
        if (!embedded) return std::unexpected(embedded.error());
        if (!embedded->empty()) {
            text = std::move(*embedded);
            from_host = true;
        }
    }
    if (!from_host) {
        if (auto file = read_text_file(path)) {
            text = std::move(*file);
            auto again = ofx::param_get_value(record.include_project_data_param);
            if (!again) return std::unexpected(again.error());
            VX_TRY(ofx::param_set_value<ofx::ParamKind::String>(record.project_data_param,
                                                                *again ? std::string_view(text) : std::string_view()));
        }
    }
    if (auto loaded = load_project_text(s, text, core::filesystem::path_to_url(path)); !loaded)
        return std::unexpected(project_failed(record, loaded.error()));
    return {};
}

// The project's values and keyframes into the host's parameters; called with the parameters'
// shared lock held (the speed keyframes are remapped through it).
ofx::Result<void> push_project_values(InstanceData& record, core::Stabilizer& s, const core::StabilizationParams& p,
                                      double fps, double first_frame) {
    double smoothness = 0.0, horizon_amount = 0.0, horizon_roll = 0.0;
    {
        auto smoothing = s.smoothing().read();
        smoothness = smoothing->current().get_parameter("smoothness");
        if (smoothing->horizon_lock_enabled) {
            horizon_amount = smoothing->horizon_lock_amount;
            horizon_roll = smoothing->horizon_lock_roll;
        }
    }
    const SharedKeyframeState& shared = *record.keyframe_state;
    std::shared_lock state_lock(shared.lock);
    const HostKeyframeState& k = shared.state;
    // The engine's values in the order they are written, each through its parameter's scale.
    const std::pair<core::KeyframeKind, double> values[] = {
        {core::KeyframeKind::Fov, p.fov},
        {core::KeyframeKind::SmoothingParamSmoothness, smoothness},
        {core::KeyframeKind::LensCorrectionStrength, std::min(p.lens_correction_amount, 1.0)},  // at most full
        {core::KeyframeKind::LockHorizonAmount, horizon_amount},
        {core::KeyframeKind::LockHorizonRoll, horizon_roll},
        {core::KeyframeKind::VideoSpeed, p.video_speed},
        {core::KeyframeKind::ZoomingCenterX, p.adaptive_zoom_center_offset.first},
        {core::KeyframeKind::ZoomingCenterY, p.adaptive_zoom_center_offset.second},
        {core::KeyframeKind::VideoRotation, p.video_rotation},
    };
    for (const auto& [kind, value] : values)
        if (const HostKeyframeKind* row = host_keyframe_kind(kind))
            VX_TRY(ofx::param_set_value(k.*row->param, value * row->scale()));

    // The project's keyframes, copied out so that no engine lock is held across host calls.
    std::map<core::KeyframeKind, core::KeyframeMap> keyed;
    bool any = false;
    {
        auto store = s.keyframes().read();
        const auto kinds = store->keyframed_kinds();
        any = !kinds.empty();
        for (core::KeyframeKind kind : kinds)
            if (const core::KeyframeMap* map = store->get_keyframes(kind); map != nullptr && !map->empty())
                keyed.emplace(kind, *map);
    }
    VX_TRY(ofx::param_set_value(k.use_vantorixs_keyframes_param, any));
    for (const auto& [kind, map] : keyed) {  // in increasing kind number
        const HostKeyframeKind* row = host_keyframe_kind(kind);
        if (row == nullptr) continue;
        const ofx::DoubleParamHandle& param = k.*(row->param);
        VX_TRY(ofx::param_delete_all_keys(param));
        for (const auto& [timestamp, keyframe] : map) {
            const std::int64_t ts = kind == core::KeyframeKind::VideoSpeed ? core::remap_timestamp(p, timestamp) : timestamp;
            VX_TRY(ofx::param_set_value_at_time(
                param, first_frame + static_cast<double>(timestamp_us_to_host_time(ts, fps)), keyframe.value * row->scale()));
        }
    }
    return {};
}

// The video-speed map from the speed value or keyframes: `invert` and `keyed_by_source`.
void rebuild_speed_map(core::Stabilizer& s, bool invert, bool keyed_by_source) {
    auto params = s.params().write();
    auto keyframes = s.keyframes().read();
    core::build_speed_remap(*params, *keyframes, invert, keyed_by_source);
}

// Everything after the file is read: keyframes both ways, sizes, switches, the recompute.
ofx::Result<void> finish_load(InstanceData& record, core::Stabilizer& s, bool disable_stretch, SignedSize source,
                              SignedSize output) {
    rebuild_speed_map(s, false, true);
    double duration_ms = 0.0;
    const double first_frame = clip_first_frame(record);
    {
        auto p = s.params().read();
        record.set_output_size({p->requested_output_size.first, p->requested_output_size.second, p->video_size.first,
                                p->video_size.second});
        record.frame_count = p->frame_count;
        record.fps = p->fps;
        duration_ms = p->duration_ms;
        if (duration_ms > 0.0 && record.sync_params_from_project.exchange(false))
            VX_TRY(push_project_values(record, s, *p, p->fps, first_frame));
        refresh_host_keyframes(*record.keyframe_state, p->frame_count, std::max(p->fps, 1.0), first_frame);
    }
    set_status_display(record, duration_ms > 0.0);
    if (disable_stretch) s.disable_lens_stretch();
    auto overview = ofx::param_get_value(record.toggle_overview_param);
    if (!overview) return std::unexpected(overview.error());
    s.set_show_overview(*overview);

    core::StabilizationParams::Size video{0, 0};
    {
        auto p = s.params().write();
        p->framebuffer_inverted = true;  // OFX images store their rows from the bottom up
        video = p->video_size;
    }
    const double aspect = static_cast<double>(video.first) / static_cast<double>(video.second);
    const PixelRect fitted = fit_aspect_rect(non_negative(source.first), non_negative(source.second), aspect);
    // A picture of 1 x 65535 fitted into a frame of 64 x 36 is not one pixel wide: no frame of it
    // could be rendered, and every one would come out empty.
    if (video.first != 0 && video.second != 0 && (fitted.w == 0 || fitted.h == 0)) {
        const std::string why = fmt::format("the video's {}x{} picture fits no pixel of the {}x{} source frame",
                                            video.first, video.second, source.first, source.second);
        VX_ERROR(kTarget, "Cannot render the clip: {}", why);
        set_status_display(record, false);
        VX_TRY(set_status_text(record, "Failed to load file info!", "Cannot render the clip: " + why + "."));
        return std::unexpected(ofx::BindingError::UnknownError);
    }
    s.set_video_size(fitted.w, fitted.h);
    s.set_output_size(non_negative(output.first), non_negative(output.second));
    {
        auto st = s.stabilization().write();
        st->use_thread_cache = true;
        st->interpolation = core::Interpolation::Lanczos4;
        gpu::add_gpu_backend(*st);
    }
    set_manager_callback(record.keyframe_state, *s.keyframes().write());
    s.invalidate_smoothing_and_zoom();
    s.recompute_all();

    bool project_speed = false;
    {
        std::shared_lock state_lock(record.keyframe_state->lock);
        auto use = ofx::param_get_value(record.keyframe_state->state.use_vantorixs_keyframes_param);
        if (!use) return std::unexpected(use.error());
        project_speed = *use;
    }
    if (project_speed) project_speed = s.keyframes().read()->is_keyframed(core::KeyframeKind::VideoSpeed);
    rebuild_speed_map(s, !project_speed, !project_speed);
    return {};
}

// The process's lens-profile database, shared by every Stabilizer: the first load that needs it
// loads it (under its write lock), every other one finds it loaded. Taking a loaded one from a
// cached Stabilizer instead would let two first loads of different clips each load their own.
core::SharedLensDatabase process_lens_database() {
    static const core::SharedLensDatabase database = std::make_shared<platform::RwLocked<core::LensProfileDatabase>>();
    return database;
}

// A Stabilizer found (or loaded) for the key: remembered in the instance's cache, and the
// instance's keyframe provider installed in it.
SharedStabilizer use_found(InstanceData& record, const std::string& key, SharedStabilizer found) {
    std::optional<std::pair<std::string, SharedStabilizer>> evicted;  // released after the lock
    {
        std::lock_guard lock(record.stabilizers_mutex);
        if (!record.stabilizers.peek(key)) evicted = record.stabilizers.put(key, found);
    }
    // Every frame is a hit: the store's write lock (which waits for every render thread reading
    // keyframes) is taken only when another instance's provider, or none, is installed.
    if (!has_manager_callback(record.keyframe_state, *found->keyframes().read()))
        set_manager_callback(record.keyframe_state, *found->keyframes().write());
    return found;
}

// The outcome of another thread's load of `key`, waited for without any cache lock held.
ofx::Result<SharedStabilizer> wait_for_load(PendingLoad& pending, const std::string& key,
                                            const std::function<bool()>& aborted) {
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock lock(pending.mutex);
    while (!pending.done_cv.wait_for(lock, kLoadWaitReport, [&] { return pending.done; })) {
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        VX_INFO(kTarget, "Render has waited {:.1f} s for another render's load of {}; waiting on", waited,
                korvel::escape_for_log(key));
        lock.unlock();
        const bool gave_up = aborted && aborted();
        lock.lock();
        if (gave_up && !pending.done) {
            VX_INFO(kTarget, "Render aborted while it waited for the load of {}", korvel::escape_for_log(key));
            return std::unexpected(ofx::BindingError::UnknownError);
        }
    }
    return pending.result;
}

// Steps of a miss: a new Stabilizer with the process's lens database, the file, the rest.
ofx::Result<SharedStabilizer> load_new(InstanceData& record, const std::string& path,
                                       bool stretch, SignedSize source, SignedSize output, bool open_app_on_failure) {
    pin_thread_pool();  // the load and every frame after it run parallel loops
    auto s = std::make_shared<core::Stabilizer>();
    s->set_lens_db(process_lens_database());
    const bool project = path.size() >= kProjectExtension.size() && path.ends_with(kProjectExtension);
    VX_TRY(project ? load_project(record, *s, path) : load_video(record, *s, path, open_app_on_failure));
    VX_TRY(finish_load(record, *s, stretch, source, output));
    return s;
}

}  // namespace

PixelRect fit_aspect_rect(std::uint64_t width, std::uint64_t height, double target) {
    const double w = static_cast<double>(width), h = static_cast<double>(height);
    const double ratio = w / h;
    if (!(std::abs(ratio - target) > 0.1)) return {0, 0, width, height};
    std::uint64_t fw = width, fh = height;
    if (ratio > target) fw = round_to_size(h * target);
    else fh = round_to_size(w / target);
    // A fitted side never exceeds its frame's in exact arithmetic; rounding at the top of the
    // range must not make the offset wrap.
    fw = std::min(fw, width);
    fh = std::min(fh, height);
    return {(width - fw) / 2, (height - fh) / 2, fw, fh};
}

std::string stabilizer_cache_key(std::string_view path, ofx::PixelDepth depth, SignedSize source, SignedSize output,
                                 bool disable_stretch, std::string_view instance_id) {
    return fmt::format("{}{}({}, {})({}, {}){}{}", path, ofx::pixel_depth_name(depth), source.first, source.second,
                       output.first, output.second, disable_stretch ? "true" : "false", instance_id);
}

ofx::Result<SharedStabilizer> stabilizer_for_instance(InstanceData& record, ofx::PixelDepth depth, SignedSize source,
                                                      const OfxRectI& output, bool open_app_on_failure,
                                                      const std::function<bool()>& aborted) {
    auto stretch = ofx::param_get_value(record.disable_stretch_param);
    if (!stretch) return std::unexpected(stretch.error());
    const SignedSize output_size = size_of(output);
    auto id = ofx::param_get_value(record.instance_id_param);
    if (!id) return std::unexpected(id.error());
    auto path = ofx::param_get_value(record.gyrodata_param);
    if (!path) return std::unexpected(path.error());
    if (path->empty()) {
        set_status_display(record, false);
        return std::unexpected(ofx::BindingError::UnknownError);
    }
    const std::string key = stabilizer_cache_key(*path, depth, source, output_size, *stretch, *id);

    GlobalStabilizerCache& global = global_stabilizer_cache();
    std::optional<SharedStabilizer> hit;
    std::shared_ptr<PendingLoad> pending;
    bool loader = false;
    {
        std::lock_guard lock(global.mutex);
        hit = global.cache.get(key);
        if (!hit) {
            auto& slot = global.loading[key];
            loader = slot == nullptr;
            if (loader) slot = std::make_shared<PendingLoad>();
            pending = slot;
        }
    }
    if (hit) return use_found(record, key, std::move(*hit));
    if (!loader) {
        auto loaded = wait_for_load(*pending, key, aborted);
        if (!loaded) return std::unexpected(loaded.error());
        return use_found(record, key, std::move(*loaded));
    }

    // This thread loads; whatever the outcome (an exception too), the waiting ones get it and the
    // key is free again.
    std::optional<std::pair<std::string, SharedStabilizer>> evicted_global, evicted_instance;
    auto publish = [&](const ofx::Result<SharedStabilizer>& outcome) {
        {
            std::lock_guard lock(global.mutex);
            if (outcome) evicted_global = global.cache.put(key, *outcome);
            global.loading.erase(key);
        }
        {
            std::lock_guard lock(pending->mutex);
            pending->result = outcome;
            pending->done = true;
        }
        pending->done_cv.notify_all();
    };
    ofx::Result<SharedStabilizer> result = std::unexpected(ofx::BindingError::UnknownError);
    try {
        result = load_new(record, *path, *stretch, source, output_size, open_app_on_failure);
    } catch (const std::bad_alloc&) {
        // What the load had built is released by now: the clip fails, the host goes on.
        VX_ERROR(kTarget, "Loading {} ran out of memory", korvel::escape_for_log(*path));
        set_status_display(record, false);
        (void)set_status_text(record, "Project not loaded", "Error loading " + *path + ": out of memory");
    } catch (...) {
        publish(result);
        throw;
    }
    publish(result);
    if (!result) return result;
    {
        std::lock_guard lock(record.stabilizers_mutex);
        evicted_instance = record.stabilizers.put(key, *result);
    }
    return result;
}

}  // namespace vantorix::plugin
