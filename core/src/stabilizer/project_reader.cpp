#include <vantorix/core/stabilizer/project_file.hpp>

#include "stabilizer_internal.hpp"

#include <vantorix/core/filesystem/filesystem.hpp>
#include <vantorix/core/project/encoded_values.hpp>
#include <vantorix/core/project/motion_lookup.hpp>
#include <vantorix/core/stabilization/parameter_ranges.hpp>
#include <vantorix/core/video/video_metadata.hpp>
#include <vantorix/platform/log.hpp>

#include <korvel/filesystem/filesystem.hpp>
#include <korvel/util/text.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace vantorix::core {
namespace {

using namespace project;

using J = json::Value;

constexpr std::string_view kTarget = "vantorix_core";

// The value of `key` in `object`, or null when the key is missing (or `object` is no object).
const J* member(const J& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Readings of a member: the value when its JSON type fits, else none.
std::optional<double> number(const J& o, std::string_view key) {
    const J* v = member(o, key);
    return v && v->is_number() ? std::optional<double>(v->get<double>()) : std::nullopt;
}
std::optional<std::uint64_t> unsigned_value(const J& o, std::string_view key) {
    const J* v = member(o, key);
    return v && v->is_number_unsigned() ? std::optional<std::uint64_t>(v->get<std::uint64_t>()) : std::nullopt;
}
std::optional<std::int64_t> integer(const J& o, std::string_view key) {
    const J* v = member(o, key);
    if (!v || !v->is_number_integer()) return std::nullopt;
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    return v->get<std::int64_t>();
}
std::optional<bool> boolean(const J& o, std::string_view key) {
    const J* v = member(o, key);
    return v && v->is_boolean() ? std::optional<bool>(v->get<bool>()) : std::nullopt;
}
const std::string* text(const J& o, std::string_view key) {
    const J* v = member(o, key);
    return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}
// The low 32 bits, as the 32-bit fields store an integer.
std::int32_t low32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v))); }

// Element i of an array as a number, 0.0 when missing or not a number.
double element(const J& array, std::size_t i) {
    return i < array.size() && array[i].is_number() ? array[i].get<double>() : 0.0;
}
// An array of exactly three numbers.
std::optional<Vec3> triple(const J& v) {
    if (!v.is_array() || v.size() != 3) return std::nullopt;
    for (const auto& e : v)
        if (!e.is_number()) return std::nullopt;
    return Vec3{v[0].get<double>(), v[1].get<double>(), v[2].get<double>()};
}

// A path without "://" becomes a file URL (stored back); a missing or empty value gives "".
std::string location(J& object, std::string_view key) {
    const std::string* t = text(object, key);
    if (!t || t->empty()) return {};
    if (t->find("://") != std::string::npos) return *t;
    std::string url = filesystem::path_to_url(*t);
    // A path this system cannot turn into a URL (a relative one) is kept as written.
    if (url.empty()) return *t;
    object[std::string(key)] = url;
    return url;
}

// Decompressed text, or none when it is missing, not text or does not decode.
std::optional<std::vector<std::uint8_t>> compressed(const J& gyro_source, std::string_view key) {
    const std::string* t = text(gyro_source, key);
    if (!t) return std::nullopt;
    return decompress_base91_zlib(*t);
}

// The record the older project keys describe; none when they give no samples.
std::optional<FileMetadata> legacy_record(const J& g) {
    std::vector<korvel::IMUData> samples;
    QuatMap orientations;
    std::optional<QuatMap> image_orientations;
    std::optional<TimestampMap<Vec3>> gravity;
    const J* raw = member(g, "raw_imu");
    if (raw && raw->is_string()) {
        if (auto bytes = compressed(g, "raw_imu"))
            if (auto list = decode_legacy_imu_list(*bytes)) samples = std::move(*list);
        if (auto bytes = compressed(g, "quaternions"))
            if (auto map = decode_legacy_quaternion_map(*bytes)) orientations = std::move(*map);
        if (auto bytes = compressed(g, "image_orientations"))
            if (auto map = decode_legacy_quaternion_map(*bytes)) image_orientations = std::move(*map);
        if (auto bytes = compressed(g, "gravity_vectors"))
            if (auto map = decode_legacy_vector_map(*bytes)) gravity = std::move(*map);
    } else {
        if (raw && raw->is_array())
            if (auto list = korvel::IMUData::deserialize(*raw)) samples = std::move(*list);
        if (const J* q = member(g, "quaternions"); q && q->is_object())
            if (auto map = parse_quaternion_map(*q)) orientations = std::move(*map);
    }
    if (samples.empty()) return std::nullopt;
    FileMetadata md;
    if (const std::string* o = text(g, "imu_orientation")) md.imu_orientation = *o;
    md.raw_imu = std::move(samples);
    md.quaternions = std::move(orientations);
    md.gravity_vectors = std::move(gravity);
    md.image_orientations = std::move(image_orientations);
    const std::string* source = text(g, "detected_source");
    md.detected_source = source ? *source : std::string("Vantorix file");
    return md;
}

// Reads the motion data of the file a project names (`project`: "the project …"). True when it told
// the user that there is none: the file is missing or its telemetry cannot be read.
bool read_motion_file(Stabilizer& s, const std::string& url, bool is_main_video, std::string_view project,
                      const korvel::CancelFlag& cancel) {
    if (url.empty()) return false;
    if (!filesystem::exists(url)) {
        detail::warn_load_notice(s, kTarget,
                                 fmt::format("The {} {} that {} names is missing: the clip has no motion data.",
                                             is_main_video ? "video file" : "motion file", detail::shown_location(url),
                                             project));
        return true;
    }
    auto r = apply_file_motion_data(s, url, is_main_video, std::nullopt, cancel);
    if (r) return false;
    detail::warn_load_notice(s, kTarget,
                             fmt::format("No motion data in {}, which {} names ({}): its frames are not stabilized.",
                                         detail::shown_location(url), project, r.error().cause()));
    return true;
}

struct Candidate {
    StabilizationParams::Size size{0, 0};
    bool set = false;
};

// True when the project gives its frame count.
bool apply_video_info(Stabilizer& s, const J& root, Candidate& candidate) {
    const J* info = member(root, "video_info");
    if (!info) return false;
    bool counted = false;
    const auto p = s.params().write();
    if (info->is_object()) {
        const auto w = unsigned_value(*info, "width"), h = unsigned_value(*info, "height");
        if (w && h) p->video_size = {*w, *h};
        if (auto v = number(*info, "rotation")) p->video_rotation = *v;
        if (auto v = unsigned_value(*info, "num_frames")) {
            p->frame_count = *v;
            counted = true;
        }
        if (auto v = number(*info, "fps")) p->fps = *v;
        if (auto v = number(*info, "duration_ms")) p->duration_ms = *v;
        if (member(*info, "fps_scale")) p->fps_scale = number(*info, "fps_scale");
        // Loops run once per frame: a count the clip's own duration and rate cannot hold is
        // written by hand or damage, and 2^64 of them would never end.
        const std::uint64_t most = std::min(frame_count_of(p->duration_ms / 1000.0, p->fps), kMaxFrameCount - 1) + 1;
        if (p->frame_count > most) {
            VX_WARN(kTarget, "The project's num_frames {} exceeds the {} frames of its duration ({} ms at {} fps); using {}",
                    p->frame_count, most, p->duration_ms, p->fps, most);
            p->frame_count = most;
        }
    }
    candidate = {p->video_size, true};
    s.gyro().write()->duration_ms = p->duration_ms / p->fps_scale.value_or(1.0);
    s.keyframes().write()->timestamp_scale = p->fps_scale;
    return counted;
}

// The decoded `file_metadata` of the project's `gyro_source`; none when missing or undecodable.
// One that decodes to more than its size allows fails the load: `name` says which project.
std::expected<std::optional<FileMetadata>, CoreError> embedded_record(const J& root, std::string_view name) {
    const J* g = member(root, "gyro_source");
    if (!g || !g->is_object()) return std::nullopt;
    const std::string* t = text(*g, "file_metadata");
    if (!t) return std::nullopt;
    auto d = decode_compressed_value(*t);
    if (d) return std::optional<FileMetadata>(std::move(*d));
    if (!d.error().too_large) return std::nullopt;
    const std::string why = fmt::format("{}: the motion data (gyro_source.file_metadata) is too large: {}", name,
                                        d.error().message);
    VX_ERROR(kTarget, "{}", why);
    return std::unexpected(CoreError(korvel::IoError::invalid_data(why)));
}

// True when it told the user that the motion file cannot be read (read_motion_file).
bool apply_gyro_source(Stabilizer& s, J& root, const std::string& video_url, bool has_motion,
                       std::optional<FileMetadata> embedded, const std::optional<std::string>& project_url,
                       std::string_view project, std::int64_t sequence_start, const korvel::CancelFlag& cancel) {
    const auto it = root.find("gyro_source");
    if (it == root.end() || !it->is_object()) return false;
    J& g = *it;
    const std::string motion_url = location(g, "filepath");
    const std::string relocated =
        has_motion ? motion_url : get_new_videofile_url(motion_url, project_url, static_cast<std::uint32_t>(low32(sequence_start)));
    if (g.contains("filepath")) g["filepath"] = relocated;
    const bool is_main_video = motion_url == video_url;

    const bool embedded_samples = embedded && (!embedded->raw_imu.empty() || !embedded->quaternions.empty());
    const bool supplied = (!motion_url.empty() && motion_url != video_url) || embedded_samples;
    bool told = false;
    if (supplied) {
        if (auto legacy = legacy_record(g)) {
            s.gyro().write()->init_from_metadata(std::move(*legacy));
        } else if (!embedded) {
            told = read_motion_file(s, relocated, is_main_video, project, cancel);
        } else {
            s.gyro().write()->init_from_metadata(std::move(*embedded));
        }
    } else {
        told = read_motion_file(s, relocated, is_main_video, project, cancel);
    }

    const auto gyro = s.gyro().write();
    if (!motion_url.empty()) gyro->filepath = relocated;
    if (auto v = number(g, "lpf")) gyro->lpf = *v;
    if (auto v = unsigned_value(g, "integration_method")) gyro->integration_method = *v;
    if (const std::string* o = text(g, "imu_orientation")) gyro->imu_orientation = *o;
    const auto set_triple = [&](std::string_view key, std::optional<Vec3>& target) {
        if (const J* v = member(g, key)) target = triple(*v);
    };
    set_triple("rotation", gyro->imu_rotation_angles);
    set_triple("acc_rotation", gyro->acc_rotation_angles);
    set_triple("gyro_bias", gyro->gyro_bias);
    gyro->imu_rotation = gyro->imu_rotation_angles ? std::optional<Mat3>(rotation_from_degrees(*gyro->imu_rotation_angles)) : std::nullopt;
    gyro->acc_rotation = gyro->acc_rotation_angles ? std::optional<Mat3>(rotation_from_degrees(*gyro->acc_rotation_angles)) : std::nullopt;
    for (const char* key : {"raw_imu", "quaternions", "smoothed_quaternions", "image_orientations", "gravity_vectors", "file_metadata"})
        g.erase(key);
    return told;
}

// The frames the project's data backs (one more than its length at the clip's rate, for the
// rounding of the count the project was written with): its video's when the file reads, else its
// motion data's time span. None when neither is there.
std::optional<std::pair<std::uint64_t, std::string_view>> backed_frames(Stabilizer& s, const std::string& video_url,
                                                                        double fps, double fps_scale) {
    if (!video_url.empty() && filesystem::can_open_file(video_url))
        if (auto md = get_video_metadata(video_url))
            return std::pair{frame_count_of(md->duration_s, fps) + 1, std::string_view("its video")};
    const auto g = s.gyro().read();
    double first_ms = 0.0, last_ms = 0.0;
    if (!g->quaternions.empty()) {
        first_ms = static_cast<double>(g->quaternions.begin()->first) / 1000.0;
        last_ms = static_cast<double>(g->quaternions.rbegin()->first) / 1000.0;
    } else if (!g->raw_imu.empty()) {
        first_ms = g->raw_imu.front().timestamp_ms;
        last_ms = g->raw_imu.back().timestamp_ms;
    } else {
        return std::nullopt;
    }
    // Motion times run at the motion file's rate; frames count from the clip's start.
    const double span_ms = (last_ms - std::min(first_ms, 0.0)) * fps_scale;
    return std::pair{frame_count_of(span_ms / 1000.0, fps) + 1, std::string_view("its motion data")};
}

// A project's "num_frames" sizes every per-frame step: it is believed as far as the project's video
// or motion data backs it; with neither, no frame is backed. (A preset without one keeps the
// count of the video loaded before it.)
void bound_frame_count(Stabilizer& s, const std::string& video_url, std::string_view name) {
    std::uint64_t claimed = 0;
    double fps = 0.0, fps_scale = 1.0;
    {
        const auto p = s.params().read();
        claimed = p->frame_count;
        fps = p->fps;
        fps_scale = p->fps_scale.value_or(1.0);
    }
    if (claimed == 0) return;
    const auto backed = backed_frames(s, video_url, fps, fps_scale);
    const std::uint64_t most = backed ? backed->first : 0;
    if (claimed <= most) return;
    // With nothing to back it the load has warned already (a missing file, no motion data).
    VX_LOG(backed ? vantorix::log::Level::Warn : vantorix::log::Level::Info, kTarget, "{}: num_frames {} is more than {} backs ({} frames at {} fps); using {}",
           name, claimed, backed ? backed->second : std::string_view("no video or motion data"), most, fps, most);
    s.params().write()->frame_count = most;
}

// The project's lens profile. One that no lens could have is left out (the clip goes on without
// it); one whose interpolations or settings would copy it past its budget fails the load.
std::expected<void, CoreError> apply_calibration(Stabilizer& s, const J& root, std::string_view project) {
    const J* value = member(root, "calibration_data");
    if (!value) return {};
    auto parsed = LensProfile::from_value(*value);
    const Dimensions video = detail::video_dimensions(s);
    const auto db = s.lens_db().read();
    const auto lens = s.lens().write();
    if (parsed) {
        if (auto refused = detail::install_lens(*lens, std::move(*parsed), *db, video); refused && refused->too_large) {
            const std::string why = fmt::format("{}: the lens profile (calibration_data) is too large: {}", project, refused->why);
            VX_ERROR(kTarget, "{}", why);
            return std::unexpected(CoreError(korvel::IoError::invalid_data(why)));
        }
    } else {
        VX_WARN(kTarget, "Lens profile refused: {}; the clip goes on without it", parsed.error().text());
        (void)lens->resolve_interpolations(*db);  // the profile in place, resolved within its budget before
    }
    return {};
}

// The entry check of the stabilization block's values, made on the block itself before anything
// reads it: a value of a parameter's range is clamped to it in place, a non-finite one (a number
// past the double range reads as infinite) fails the load with its name.
std::expected<void, CoreError> check_stabilization_values(J& st, std::string_view project) {
    namespace R = parameter_ranges;
    std::optional<RefusedValue> refused;
    auto enter = [&](J* v, std::string name, const ParameterRange* range) {
        if (refused || !v || !v->is_number()) return;
        const double value = v->get<double>();
        auto checked = range ? checked_engine_value(*range, value, name) : checked_finite(value, name);
        if (!checked) refused = std::move(checked.error());
        else if (*checked != value) *v = *checked;
    };
    auto at = [&](std::string_view key) -> J* {
        const auto it = st.find(key);
        return it == st.end() ? nullptr : &*it;
    };
    auto elements = [&](std::string_view key, std::initializer_list<const ParameterRange*> ranges) {
        J* a = at(key);
        if (!a || !a->is_array()) return;
        std::size_t i = 0;
        for (const ParameterRange* r : ranges) {
            if (i < a->size()) enter(&(*a)[i], fmt::format("stabilization.{}[{}]", key, i), r);
            ++i;
        }
    };
    const std::pair<std::string_view, const ParameterRange*> scalars[] = {
        {"fov", &R::kFov},
        {"lens_correction_amount", &R::kLensCorrectionStrength},
        {"video_speed", &R::kVideoSpeed},
        {"horizon_lock_amount", &R::kHorizonLockAmount},
        {"horizon_lock_roll", &R::kHorizonLockRoll},
        {"frame_readout_time", nullptr},
        {"adaptive_zoom_window", nullptr},
    };
    for (const auto& [key, range] : scalars) enter(at(key), fmt::format("stabilization.{}", key), range);
    elements("adaptive_zoom_center_offset", {&R::kPositionX, &R::kPositionY});
    elements("additional_rotation", {nullptr, nullptr, nullptr});
    elements("additional_translation", {nullptr, nullptr, nullptr});
    // Each smoothing method reads its parameters in its own units: only their finiteness is checked.
    if (J* list = at("smoothing_params"); list && list->is_array())
        for (auto& e : *list) {
            if (!e.is_object() || !e.contains("value")) continue;
            const std::string* name = text(e, "name");
            enter(&e["value"], fmt::format("stabilization.smoothing_params {}", name ? korvel::escape_for_log(*name) : "?"),
                  nullptr);
        }
    if (!refused) return {};
    const std::string why = fmt::format("{}: {}", project, refused->message());
    VX_ERROR(kTarget, "{}", why);
    return std::unexpected(CoreError(korvel::IoError::invalid_data(why)));
}

// The project's own keyframes of a parameter's kind pass the same check as the parameter's values.
std::expected<void, CoreError> check_keyframe_values(KeyframeStore& store, std::string_view project) {
    for (const ParameterRange* range : parameter_ranges::kAll) {
        if (!range->kind) continue;
        const auto it = store.keyframes.find(*range->kind);
        if (it == store.keyframes.end()) continue;
        for (auto& [t, keyframe] : it->second) {
            auto checked = checked_engine_value(*range, keyframe.value, fmt::format("the {} keyframe at {} us", range->name, t));
            if (!checked) {
                const std::string why = fmt::format("{}: {}", project, checked.error().message());
                VX_ERROR(kTarget, "{}", why);
                return std::unexpected(CoreError(korvel::IoError::invalid_data(why)));
            }
            keyframe.value = *checked;
        }
    }
    return {};
}

std::expected<void, CoreError> apply_stabilization(Stabilizer& s, J& root, std::string_view project) {
    const auto it = root.find("stabilization");
    if (it == root.end() || !it->is_object()) return {};
    J& st = *it;
    if (auto checked = check_stabilization_values(st, project); !checked) return checked;
    const auto p = s.params().write();
    if (auto v = number(st, "fov")) p->fov = *v;
    if (auto v = number(st, "frame_readout_time")) p->frame_readout_time = *v;
    if (auto v = number(st, "adaptive_zoom_window")) p->adaptive_zoom_window = *v;
    if (auto v = number(st, "lens_correction_amount")) p->lens_correction_amount = *v;
    if (auto v = boolean(st, "horizontal_rs")) p->horizontal_rs = *v;
    if (auto v = number(st, "video_speed")) p->video_speed = *v;
    if (auto v = boolean(st, "video_speed_affects_smoothing")) p->video_speed_affects_smoothing = *v;
    if (auto v = boolean(st, "video_speed_affects_zooming")) p->video_speed_affects_zooming = *v;
    if (const J* a = member(st, "adaptive_zoom_center_offset"); a && a->is_array())
        p->adaptive_zoom_center_offset = {element(*a, 0), element(*a, 1)};
    if (const J* a = member(st, "additional_rotation"); a && a->is_array())
        p->additional_rotation = {element(*a, 0), element(*a, 1), element(*a, 2)};
    if (const J* a = member(st, "additional_translation"); a && a->is_array())
        p->additional_translation = {element(*a, 0), element(*a, 1), element(*a, 2)};
    if (auto v = integer(st, "adaptive_zoom_method")) p->adaptive_zoom_method = low32(*v);
    s.smoothing().write()->apply_project_settings(st);
    if (auto v = boolean(st, "use_gravity_vectors")) {
        const auto gyro = s.gyro().write();
        if (gyro->use_gravity_vectors != *v) {
            gyro->use_gravity_vectors = *v;
            gyro->integrate();
        }
    }
    if (auto v = integer(st, "horizon_lock_integration_method")) {
        const auto gyro = s.gyro().write();
        if (gyro->horizon_lock_integration_method != low32(*v)) {
            gyro->horizon_lock_integration_method = low32(*v);
            gyro->integrate();
        }
    }
    st.erase("adaptive_zoom_fovs");
    return {};
}

void apply_offsets(Stabilizer& s, const J& root) {
    const J* offsets = member(root, "offsets");
    if (!offsets || !offsets->is_object()) return;
    OffsetMap::container entries;
    for (const auto& [k, v] : offsets->items()) {
        const auto key = parse_timestamp_key(k);
        if (key && v.is_number()) entries.emplace_back(*key, v.get<double>());
    }
    analyse_sync_offsets(*s.gyro().write(), OffsetMap(std::move(entries)));
    const auto keyframes = s.keyframes().write();
    keyframes->update_gyro(*s.gyro().read());
}

void apply_trims_and_background(Stabilizer& s, const J& root) {
    const auto start = number(root, "trim_start"), end = number(root, "trim_end");
    if (start && end) s.params().write()->trim_ranges = {{*start, *end}};
    if (const J* ranges = member(root, "trim_ranges"); ranges && ranges->is_array()) {
        std::vector<std::pair<double, double>> list;
        for (const auto& r : *ranges)
            if (r.is_array() && r.size() == 2 && r[0].is_number() && r[1].is_number())
                list.emplace_back(r[0].get<double>(), r[1].get<double>());
        s.params().write()->trim_ranges = std::move(list);
    }
    const auto p = s.params().write();
    if (const J* c = member(root, "background_color"); c && c->is_array() && c->size() == 4)
        for (std::size_t i = 0; i < 4; ++i) p->background_color[i] = static_cast<float>(element(*c, i));
    if (auto v = integer(root, "background_mode")) {
        const std::int32_t mode = low32(*v);
        p->background_mode = mode >= 0 && mode <= 3 ? static_cast<std::uint8_t>(mode) : 0;
    }
    if (auto v = number(root, "background_margin")) p->background_margin = *v;
    if (auto v = number(root, "background_margin_feather")) p->background_margin_feather = *v;
}

}  // namespace

std::expected<json::Value, CoreError> load_gyro_data(Stabilizer& s, std::string_view project_text,
                                                     const std::optional<std::string>& project_url,
                                                     korvel::CancelFlag cancel, bool& no_video) {
    const korvel::filesystem::FolderListingScope listings;  // each folder is listed once per load
    auto parsed = json::parse(project_text);
    if (!parsed) return std::unexpected(CoreError(std::move(parsed.error())));
    J root = std::move(*parsed);
    if (!root.is_object()) return root;

    const std::string video_url = location(root, "videofile");
    // Decoded once: the motion question and the motion step below share the record.
    // (a URL with no path on this system, e.g. one without a drive on Windows, is named as given)
    std::string shown = project_url ? filesystem::url_to_path(*project_url) : std::string("The project");
    if (project_url && shown.empty()) shown = *project_url;
    const std::string name = project_url ? korvel::escape_for_log(shown) : shown;
    auto decoded = embedded_record(root, name);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    std::optional<FileMetadata> embedded = std::move(*decoded);
    const bool has_motion = project_has_motion_data(root, embedded);
    const std::int64_t sequence_start = integer(root, "image_sequence_start").value_or(0);
    const std::string relocated_video =
        has_motion ? video_url : get_new_videofile_url(video_url, project_url, static_cast<std::uint32_t>(low32(sequence_start)));
    if (root.contains("videofile")) root["videofile"] = relocated_video;
    no_video = video_url.empty();

    const std::string project = project_url ? "the project " + name : std::string("the project");
    Candidate candidate;
    const bool counted = apply_video_info(s, root, candidate);
    const bool clip = member(root, "gyro_source") != nullptr || !video_url.empty();  // not a preset
    const bool told =
        apply_gyro_source(s, root, video_url, has_motion, std::move(embedded), project_url, project, sequence_start, cancel);
    // Every frame of such a clip renders as it is: the user is told why.
    if (clip && !told && !korvel::is_cancelled(cancel) && !detail::holds_motion_data(s)) {
        std::string sentence = project + " holds no motion data and names no file that does: its frames are not stabilized.";
        sentence[0] = 'T';  // "the project …" starts it
        detail::warn_load_notice(s, kTarget, std::move(sentence));
    }
    if (auto applied = apply_calibration(s, root, name); !applied) return std::unexpected(std::move(applied.error()));
    if (auto applied = apply_stabilization(s, root, name); !applied) return std::unexpected(std::move(applied.error()));
    if (const J* out = member(root, "output"); out && out->is_object()) {
        const auto w = unsigned_value(*out, "output_width"), h = unsigned_value(*out, "output_height");
        if (w && h) candidate = {{*w, *h}, true};
    }
    apply_offsets(s, root);
    root.erase("offsets");
    if (const J* k = member(root, "keyframes")) {
        const auto keyframes = s.keyframes().write();
        keyframes->deserialize(*k);
        if (auto checked = check_keyframe_values(*keyframes, name); !checked) return std::unexpected(std::move(checked.error()));
    }
    apply_trims_and_background(s, root);
    {
        const auto input = s.input_file().write();
        if (auto v = integer(root, "image_sequence_start")) input->image_sequence_start = low32(*v);
        if (auto v = number(root, "image_sequence_fps")) input->image_sequence_fps = *v;
        if (!video_url.empty() && (has_motion || filesystem::can_open_file(relocated_video))) input->url = relocated_video;
    }
    s.reprocess_gyro();
    if (counted) bound_frame_count(s, video_url.empty() ? std::string() : relocated_video, name);
    if (candidate.set && candidate.size.first != 0 && candidate.size.second != 0) {
        s.set_video_size(candidate.size.first, candidate.size.second);
        s.set_output_size(candidate.size.first, candidate.size.second);
    }
    s.recompute_smoothing();
    s.compute_dynamic_zoom();
    s.update_compute_params();
    return root;
}

}  // namespace vantorix::core
