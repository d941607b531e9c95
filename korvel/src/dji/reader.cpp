/*
 * Turns the protobuf metadata of DJI recordings into tagged samples and a lens profile. What
 * detect finds decides the path of parse: a state that already has a model goes to the flight-log
 * reader, one without goes through the MP4 tree, where each metadata sample is decoded and its
 * tags collected. A track context carries rates, time base, last attitude and lens values from
 * sample to sample, so samples have to be handled in file order. The lens profile is built after
 * the walk, because its inputs may arrive with a later sample.
 */
#include "korvel/tags/lens_profile_json.hpp"
#include "korvel/dji/dji.hpp"

#include "korvel/mp4/sample_walk.hpp"
#include "korvel/tags/format.hpp"
#include "korvel/tags/tag_builders.hpp"
#include "korvel/util/search.hpp"
#include "korvel/util/text.hpp"
#include "vantorix/platform/log.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace korvel::dji {

namespace {

constexpr std::string_view kTarget = "korvel::dji";

TagDescription json_tag(TagGroup group, TagKey key, std::string description, Json value) {
    return {std::move(group), std::move(key), std::nullopt, std::move(description),
            TagValue::decoded<Json>(format_json_tag, std::move(value))};
}

// Removes each occurrence, not just a leading one. The search resumes where the text was cut, so
// "DJI DJI X" becomes "DJI X" and then "X".
std::string without_dji_prefix(std::string name) {
    constexpr std::string_view kPrefix = "DJI ";
    for (std::size_t at = name.find(kPrefix); at != std::string::npos; at = name.find(kPrefix, at)) name.erase(at, kPrefix.size());
    return name;
}

// A frame rate from the file, or none when it cannot be one (it divides the times).
std::optional<double> usable_rate(float rate) {
    const double r = rate;
    if (!std::isfinite(r) || r <= 0.0) return std::nullopt;
    return r;
}

// Needs meta.clip_meta to be set, which the caller checks. Model, readout time, focal length and
// coefficients are replaced by each message and cleared when it lacks them, while the two frame
// rates keep their earlier value if the new one is absent or unusable.
void take_clip_meta(DjiTrackContext& ctx, const ProductMeta& meta, GroupedTagMap& tags) {
    const ClipMeta& clip = *meta.clip_meta;
    DjiState& state = ctx.reader_state;
    state.model = clip.clip_meta_header ? std::optional(without_dji_prefix(clip.clip_meta_header->product_name))
                                        : std::nullopt;
    state.frame_readout_time = clip.sensor_readout_time
                                   ? std::optional(static_cast<double>(clip.sensor_readout_time->readout_time) / 1'000'000.0)
                                   : std::nullopt;
    ctx.digital_focal_length = clip.digital_focal_length
                                   ? std::optional(static_cast<double>(clip.digital_focal_length->focal_length))
                                   : std::nullopt;
    ctx.distortion_coefficients = clip.distortion_coefficients
                                      ? std::optional(clip.distortion_coefficients->coeffients)
                                      : std::nullopt;
    if (clip.sensor_fps) {
        if (auto fps = usable_rate(clip.sensor_fps->sensor_frame_rate)) ctx.sensor_fps = *fps;
    }
    Json json = clip_meta_to_json(clip);
    // Once per track at Debug (a clip repeats it every second), and without the camera's serial
    // number: the log file goes with bug reports.
    const auto level = ctx.metadata_logged ? vantorix::log::Level::Trace : vantorix::log::Level::Debug;
    if (vantorix::log::enabled(level, kTarget)) {
        // The serial number is removed from a copy, because the Metadata tag below keeps the full
        // JSON.
        Json shown = json;
        if (Json* header = shown.is_object() && shown.contains("clip_meta_header") ? &shown["clip_meta_header"] : nullptr;
            header && header->is_object())
            header->erase("product_sn");
        VX_LOG(level, kTarget, "Metadata: {}", format_debug(shown));
    }
    ctx.metadata_logged = true;
    insert_tag(tags, json_tag(TagGroup::Default, TagKey::Metadata, "Metadata", std::move(json)));

    if (meta.stream_meta && meta.stream_meta->video_stream_meta) {
        if (auto rate = usable_rate(meta.stream_meta->video_stream_meta->framerate)) ctx.frame_rate = *rate;
    }
    // Must come after both rates are updated. With a frame rate of 30 and a sensor rate of 120 the
    // divisor is 0.25, so a readout time of 4 becomes 16. The value was set afresh above, so
    // repeated clip messages do not scale it twice.
    if (state.frame_readout_time) *state.frame_readout_time /= ctx.frame_rate / ctx.sensor_fps;
}

void take_frame_meta(DjiTrackContext& ctx, const FrameMeta& frame, GroupedTagMap& tags) {
    if (!frame.frame_meta_header) return;
    const std::uint64_t ts = frame.frame_meta_header->frame_timestamp;
    // The first decoded sample with a header sets the time base, so a damaged first sample does
    // not shift every time by the camera's power-on time.
    const bool sets_time_base = !ctx.first_frame_timestamp_set;
    if (sets_time_base) {
        ctx.first_frame_timestamp = ts;
        ctx.first_frame_timestamp_set = true;
    }
    // The time base is already fixed here, so a first frame without attitudes still counts as time
    // zero for the frames after it.
    if (!frame.imu_frame_meta || !frame.imu_frame_meta->imu_attitude_after_fusion) return;
    const DeviceAttitude& att = *frame.imu_frame_meta->imu_attitude_after_fusion;

    const double n = static_cast<double>(att.attitude.size());
    const double offset = att.offset;
    // The unsigned difference wraps when a frame is older than the time base, and the signed cast
    // turns it back into a negative number: 900 - 1000 gives -100.
    const double d = static_cast<double>(static_cast<std::int64_t>(ts - ctx.first_frame_timestamp));
    const double rate_ratio = ctx.frame_rate / ctx.sensor_fps;
    const double frame_ms = 1000.0 / std::max(ctx.sensor_fps, 1.0);
    Vec_TimeQuaternion_f64 list;
    list.reserve(att.attitude.size());
    for (std::size_t i = 0; i < att.attitude.size(); ++i) {
        const AttitudeQuaternion& q = att.attitude[i];
        // The place within the sensor frame plus the frame's distance from the time base,
        // stretched by the rate ratio. With 4 quaternions, offset 1, sensor rate 50, frame rate 25
        // and d = 20000, entry 3 gives (3 - 1) / 4 * 20 + 20 = 30, and 30 / 0.5 = 60 ms.
        const double t = ((static_cast<double>(i) - offset) / n * frame_ms + d / 1000.0) / rate_ratio;
        const double w = q.quaternion_w, x = q.quaternion_x, y = q.quaternion_y, z = q.quaternion_z;
        // A skipped entry still uses up its index, so the times of the others do not move. A NaN
        // kept in previous_attitude would make the next distance NaN and hide a sign change.
        if (std::isnan(w) || std::isnan(x) || std::isnan(y) || std::isnan(z)) continue;
        // (0, 0, 1, 0) ⊗ q ⊗ (0.5, -0.5, -0.5, 0.5): the camera frame of the stabilizer.
        Quaternion<double> c{0.5 * (w + x - y + z), 0.5 * (w - x + y + z), 0.5 * (w + x + y - z), 0.5 * (w - x - y - z)};
        if (c.w == 0.0 && c.x == 0.0 && c.y == 0.0 && c.z == 0.0) continue;
        // q and -q are the same rotation, but a jump between them would upset interpolation. Unit
        // quaternions of opposite sign are 2 apart, as (1, 0, 0, 0) and (-1, 0, 0, 0) are, so a
        // distance over 1.5 is taken as a sign change and toggles the flag, which carries on into
        // later frames.
        if (ctx.previous_attitude) {
            const auto& p = *ctx.previous_attitude;
            const double dist = std::sqrt((p.w - c.w) * (p.w - c.w) + (p.x - c.x) * (p.x - c.x) +
                                          (p.y - c.y) * (p.y - c.y) + (p.z - c.z) * (p.z - c.z));
            if (dist > 1.5) ctx.attitude_sign_flipped = !ctx.attitude_sign_flipped;
        }
        // Stored before the sign is applied, so the next comparison is between two unflipped
        // values and a jump back toggles the flag off again.
        ctx.previous_attitude = c;
        if (ctx.attitude_sign_flipped) c = {-c.w, -c.x, -c.y, -c.z};
        list.push_back({t, c});
    }
    if (sets_time_base && vantorix::log::enabled(vantorix::log::Level::Debug, kTarget))
        VX_DEBUG(kTarget, "Quaternions: {}", format_debug(list));
    insert_tag(tags, parsed_tag(TagGroup::Quaternion, TagKey::Data, "Quaternion data", std::move(list)));
}

// The lens profile once the track is read, on the first sample: needs the focal length, at least
// four coefficients and a video track with a header.
void add_lens_profile(DjiTrackContext& ctx, const mp4::Mp4File& file) {
    if (ctx.samples.empty() || !ctx.digital_focal_length || !ctx.distortion_coefficients ||
        ctx.distortion_coefficients->size() < 4)
        return;
    const auto video = std::find_if(file.tracks.begin(), file.tracks.end(),
                                    [](const mp4::Track& t) { return t.kind == mp4::TrackKind::Video && t.tkhd; });
    if (video == file.tracks.end()) return;
    // Track header sizes are 16.16 fixed point, so the shift drops the fraction: 0x0F000000
    // becomes 3840.
    Json profile = build_lens_profile_json(ctx.reader_state.model, ctx.reader_state.frame_readout_time,
                                           video->tkhd->width >> 16, video->tkhd->height >> 16,
                                           *ctx.digital_focal_length, *ctx.distortion_coefficients);
    SampleInfo& first = ctx.samples.front();
    if (!first.tag_map) first.tag_map.emplace();
    insert_tag(*first.tag_map, json_tag(TagGroup::Lens, TagKey::Data, "Lens profile", std::move(profile)));
}

IoResult<std::vector<SampleInfo>> parse_track(DjiState& state, Stream& stream, std::uint64_t size,
                                              const ProgressCallback& progress, const CancelFlag& cancel) {
    auto tree = mp4::read_tree(stream, size);
    if (!tree) return std::unexpected(tree.error());
    DjiTrackContext ctx(state, size, progress);
    // The per-sample step reports the progress.
    auto budget = mp4::file_budget(stream, size);
    if (!budget) return std::unexpected(budget.error());
    auto walked = mp4::walk_metadata_samples(stream, size, *tree, *budget, {}, cancel, [&](const mp4::MetadataSample& s) {
        parse_metadata_track(ctx, SampleInfo{std::nullopt, s.index, s.track_index, s.start_ms, s.duration_ms}, s.bytes,
                             s.offset);
    });
    // Flushed before the walk's error is looked at, so the counts are reported for a walk that
    // failed as well.
    ctx.skipped_fields.flush(vantorix::log::Level::Warn, kTarget, "Skipped a protobuf field");
    ctx.failed_samples.flush(vantorix::log::Level::Warn, kTarget, "Failed to parse protobuf");
    if (!walked) return std::unexpected(walked.error());
    add_lens_profile(ctx, *tree);
    return std::move(ctx.samples);
}

}  // namespace

// A missing extension goes on to the byte checks; a given one has to be in lower case and without
// its dot. Both markers of a pair must be in the window. The model is set for a flight log only,
// which is what parse branches on.
std::optional<DjiState> detect(std::optional<std::string_view> extension, std::span<const std::uint8_t> window) {
    if (extension && *extension != "mp4" && *extension != "mov" && *extension != "csv") return std::nullopt;
    if (contains_bytes(window, "djmd") && contains_bytes(window, "DJI meta")) return DjiState{};
    if (contains_bytes(window, "Clock:Tick") && contains_bytes(window, "IMU_ATTI(0):gyroX"))
        return DjiState{std::nullopt, std::string(kFlightLogModel)};
    return std::nullopt;
}

// A sample that cannot be decoded is counted and dropped without stopping the walk; a decoded one
// is added even when it yields no tags.
void parse_metadata_track(DjiTrackContext& ctx, const SampleInfo& sample, std::span<const std::uint8_t> bytes,
                          std::uint64_t file_offset) {
    if (ctx.file_size != 0 && ctx.progress) ctx.progress(static_cast<double>(file_offset) / static_cast<double>(ctx.file_size));
    std::vector<protobuf::Error> skipped;
    std::size_t skipped_count = 0;
    auto meta = decode_product_meta(bytes, &skipped, &skipped_count);
    for (const protobuf::Error& e : skipped)
        if (ctx.skipped_fields.admit())
            VX_WARN(kTarget, "Skipped a protobuf field of sample {}: {}", sample.sample_index, e.message());
    for (std::size_t i = skipped.size(); i < skipped_count; ++i) (void)ctx.skipped_fields.admit();  // counted only
    if (!meta) {
        if (ctx.failed_samples.admit()) VX_WARN(kTarget, "Failed to parse protobuf: {}", meta.error().message());
        return;
    }
    GroupedTagMap tags;
    // Clip data goes first, because the frame times are computed from the rates it may change.
    if (meta->clip_meta) take_clip_meta(ctx, *meta, tags);
    if (meta->frame_meta) take_frame_meta(ctx, *meta->frame_meta, tags);
    SampleInfo out = sample;
    out.tag_map = std::move(tags);
    ctx.samples.push_back(std::move(out));
}

IoResult<std::vector<SampleInfo>> parse(DjiState& state, Stream& stream, std::uint64_t size,
                                        const ProgressCallback& progress, const CancelFlag& cancel) {
    // Reading a track can fill state.model too, so every parse needs a state fresh from detect.
    if (state.model) return parse_flight_log(stream);
    return parse_track(state, stream, size, progress, cancel);
}

Json build_lens_profile_json(const std::optional<std::string>& model, std::optional<double> frame_readout_time,
                             std::uint32_t width, std::uint32_t height, double focal_length,
                             std::span<const float> coefficients) {
    // Converting a double outside the target range to an integer is undefined, so the limits are
    // applied first. A width over a height of 0 gives an infinite ratio, which becomes 4294967295
    // and does not match 133.
    const auto clamp_u32 = [](double v) -> std::uint64_t {
        if (!(v > 0.0)) return 0;  // NaN too
        return v >= 4294967295.0 ? 4294967295u : static_cast<std::uint64_t>(v);
    };
    const double w = width, h = height;
    // A 4:3 recording (ratio 133.x) is described as giving a 16:9 output of the same width.
    const std::uint64_t ratio = clamp_u32(w / h * 100.0);
    // 4000 x 3000 has ratio 133, so its output height is 4000 / 1.7777777777777, rounded to 2250;
    // 3840 x 2160 has ratio 177 and keeps 2160.
    const std::uint64_t output_height =
        (ratio & 0xFFFFFFFFu) == 133 ? clamp_u32(std::round(w / 1.7777777777777)) : std::uint64_t{height};
    const auto number = [](double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); };
    const auto dimension = [](std::uint64_t dw, std::uint64_t dh) {
        Json d = Json::object();
        d["w"] = dw;
        d["h"] = dh;
        return d;
    };

    Json p = Json::object();
    p["calibrated_by"] = "DJI";
    p["camera_brand"] = "DJI";
    p["camera_model"] = model.value_or("");
    p["calib_dimension"] = dimension(width, height);
    p["orig_dimension"] = dimension(width, height);
    p["output_dimension"] = dimension(width, output_height);
    p["frame_readout_time"] = frame_readout_time ? number(*frame_readout_time) : Json(nullptr);
    p["official"] = true;
    Json fisheye = Json::object();
    // Pinhole matrix with the focal length on the diagonal and the optical centre in the middle of
    // the picture, at (1920, 1080) for 3840 x 2160.
    fisheye["camera_matrix"] = Json::array({Json::array({number(focal_length), 0.0, w * 0.5}),
                                            Json::array({0.0, number(focal_length), h * 0.5}),
                                            Json::array({0.0, 0.0, 1.0})});
    Json coeffs = Json::array();
    for (float c : coefficients) coeffs.push_back(number(c));
    fisheye["distortion_coeffs"] = std::move(coeffs);
    p["fisheye_params"] = std::move(fisheye);
    append_camera_profile_sync(p, 0.5, 0.6);
    return p;
}

}  // namespace korvel::dji
