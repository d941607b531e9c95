/*
 * Turns parsed telemetry into one FileMetadata record and looks for long holes in a run of IMU
 * samples. parse_telemetry_file opens and parses the stream, then file_metadata_from_telemetry
 * assembles the record. The assembly walks the samples twice: the first pass gathers lens,
 * orientation and gravity data, the second works out per-frame time offsets from the sample rate
 * and readout time settled in between. Lists that carry no times are matched to the camera
 * quaternions by position, which has to happen before those quaternions are moved into the result.
 * find_sample_gap stands apart and works on timestamps alone.
 */
#include <vantorix/core/motion/telemetry_file.hpp>

#include <vantorix/core/lens/camera_identifier.hpp>
#include <vantorix/core/motion/gyro_source.hpp>

#include <vantorix/core/filesystem/filesystem.hpp>
#include <vantorix/core/json/json.hpp>

#include <korvel/input/imu_builder.hpp>
#include <korvel/tags/tags.hpp>
#include <korvel/util/float_text.hpp>
#include <korvel/util/numeric.hpp>

#include <vantorix/platform/log.hpp>

#include <algorithm>
#include <cmath>
#include <variant>

namespace vantorix::core {
namespace {

using korvel::TagGroup;
using korvel::TagKey;
using korvel::TagMap;
using J = nlohmann::ordered_json;

constexpr std::string_view kTarget = "vantorix_core::gyro_source";

// The result points into the sample's own tag map, so it holds just as long as that sample is
// neither erased nor changed.
const TagMap* group(const korvel::GroupedTagMap& tags, const TagGroup& g) {
    auto it = tags.find(g);
    return it == tags.end() ? nullptr : &it->second;
}

// A null map gives a null value, so a call to group() can be nested directly inside without a
// check of its own.
template <typename T>
const T* value(const TagMap* map, const TagKey& key) {
    return map ? korvel::tag_value_as<T>(*map, key) : nullptr;
}

// A number stored as text counts as absent and gives the fallback, since there is no conversion
// from strings.
double json_number_or(const J& obj, const char* key, double fallback) {
    if (!obj.is_object()) return fallback;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number()) return fallback;
    return it->get<double>();
}

// Unit quaternion of (w, x, y, z), none when it has no direction or is not finite.
std::optional<Quat> unit_quat(double w, double x, double y, double z) {
    const double n = std::sqrt(w * w + x * x + y * y + z * z);
    // The negated comparison catches NaN as well as 0, and the finite check catches squares that
    // overflowed. (0, 0, 0, 2) has length 2 and becomes (0, 0, 0, 1).
    if (!(n > 0.0) || !std::isfinite(n)) return std::nullopt;
    return Quat(w / n, x / n, y / n, z / n);
}

// Removes a member the way the file's own metadata model does: the last member takes its place.
// The members are moved over once (the object's own erase and insert search it per member).
void swap_remove(J& obj, const std::string& key) {
    if (!obj.is_object()) return;
    using Members = std::vector<std::pair<const std::string, J>>;
    // An ordered_json object is a vector of key and value pairs underneath, and the cast reaches
    // that vector. Its keys are const, so members cannot be assigned over one another and a new
    // vector is built instead.
    auto& members = static_cast<Members&>(obj.get_ref<J::object_t&>());
    const auto found = std::ranges::find(members, key, &Members::value_type::first);
    if (found == members.end()) return;
    const std::size_t at = static_cast<std::size_t>(found - members.begin());
    Members out;
    out.reserve(members.size() - 1);
    // The loop stops before the last member, which appears just in the removed one's place.
    // Removing b from a, b, c, d gives a, d, c; removing d leaves a, b, c.
    for (std::size_t i = 0; i + 1 < members.size(); ++i) {
        auto& m = i == at ? members.back() : members[i];
        out.emplace_back(m.first, std::move(m.second));
    }
    members = std::move(out);
}

}  // namespace

// The caller's input is changed when a log index is given for a BlackBox file, because the other
// logs are erased from it. Where a tag occurs in several samples, the later sample replaces single
// values such as frame_rate, while the lists keep growing.
FileMetadata file_metadata_from_telemetry(korvel::TelemetryInput& input, std::optional<std::uint64_t> log_index,
                                          std::uint64_t video_width, std::uint64_t video_height, double fps) {
    FileMetadata md;
    md.camera_identifier = CameraIdentifier::from_metadata(input, video_width, video_height, fps);
    const std::string brand = input.camera_brand();
    const std::optional<std::string> model = input.camera_model();
    md.detected_source = model ? brand + " " + *model : brand;
    md.additional_data = J::object();

    if (brand == "BlackBox" && input.samples) {
        // The list is built before the erase below, so it names the usable logs of the whole file
        // even when one is selected. It stores the plain sample_index, whereas the log line shows
        // that index plus 1.
        J usable = J::array();
        for (const auto& s : *input.samples) {
            VX_INFO(kTarget, "Blackbox log #{}: Timestamp {:.3f} | Duration {:.3f} | Data: {}", s.sample_index + 1,
                    s.timestamp_ms / 1000.0, s.duration_ms / 1000.0, s.tag_map ? "true" : "false");
            if (s.tag_map && s.duration_ms > 0.0)
                usable.push_back(fmt::format("{};{};{}", s.sample_index, korvel::format_f64_display(s.timestamp_ms),
                                             korvel::format_f64_display(s.duration_ms)));
        }
        // Erasing here limits both passes and the IMU collection to the chosen log. An index that
        // matches nothing leaves an empty list, not an absent one.
        if (log_index)
            std::erase_if(*input.samples, [&](const korvel::SampleInfo& s) { return s.sample_index != *log_index; });
        md.additional_data["usable_logs"] = std::move(usable);
    }

    QuatMap camera;
    std::vector<Vec3> gravity;
    bool gravity_nonzero = false;
    std::vector<Quat> image;
    std::vector<double> scores;
    // These live outside the loop, so a value found in one sample still applies to later samples
    // that lack the tag.
    std::optional<U32Pair> pixel_pitch, capture_size, capture_origin;
    std::optional<float> focal_length, pixel_focal_length;
    bool has_focal_length = false;

    // Every sample's metadata goes into one object: the merger keeps its member index between them.
    json::JsonMerger metadata(md.additional_data);
    if (input.samples) {
        for (const auto& s : *input.samples) {
            if (!s.tag_map) continue;
            const auto& tags = *s.tag_map;
            const std::int64_t key = key_rounded(s.timestamp_ms);

            // Entries without a direction are dropped, and two entries that fall on the same key
            // leave just the later one. The camera map can therefore be shorter than the tag's
            // list, which matters for the length checks after the loop.
            if (const auto* q = value<korvel::Vec_TimeQuaternion_f64>(group(tags, TagGroup::Quaternion), TagKey::Data))
                for (const auto& e : *q)
                    if (auto u = unit_quat(e.v.w, e.v.x, e.v.y, e.v.z)) camera.insert_or_assign(key_truncated(e.t), *u);

            if (const TagMap* imager = group(tags, TagGroup::Imager)) {
                // The video size stands in as the capture area for this brand. It has to be set
                // first so that an explicit CaptureAreaSize tag in the same sample replaces it.
                if (brand == "RED")
                    capture_size = U32Pair{static_cast<std::uint32_t>(video_width), static_cast<std::uint32_t>(video_height)};
                if (const auto* v = value<korvel::u32x2>(imager, TagKey::PixelPitch)) pixel_pitch = U32Pair{(*v)[0], (*v)[1]};
                if (const auto* v = value<korvel::u32x2>(imager, TagKey::CaptureAreaSize))
                    capture_size = U32Pair{(*v)[0], (*v)[1]};
                if (const auto* v = value<korvel::u32x2>(imager, TagKey::CaptureAreaOrigin))
                    capture_origin = U32Pair{(*v)[0], (*v)[1]};
            }

            if (const TagMap* lens = group(tags, TagGroup::Lens)) {
                // The profile may be a JSON value or a plain name. When a sample has both, the
                // name wins because it is assigned second.
                if (const auto* v = value<korvel::Json>(lens, TagKey::Data)) md.lens_profile = *v;
                if (const auto* v = value<std::string>(lens, TagKey::Name)) md.lens_profile = J(*v);
                if (const auto* v = value<float>(lens, TagKey::FocalLength)) {
                    md.lens_positions.insert_or_assign(key, static_cast<double>(*v));
                    focal_length = *v;
                    has_focal_length = true;
                }
            }

            // A lens focal length takes precedence: once one has been seen, this source is no
            // longer read. A value taken from it earlier is still kept.
            if (!has_focal_length) {
                if (const auto* v = value<korvel::Json>(group(tags, TagGroup::custom("LensDistortion")), TagKey::Data)) {
                    const double fl = json_number_or(*v, "focal_length_nm", 0.0);
                    const double sh = json_number_or(*v, "effective_sensor_height_nm", 1.0);
                    // The ratio of two lengths in the same unit, times the video height, gives the
                    // focal length in pixels: 35000000 / 20000000 * 2160 = 3780. A missing height
                    // key divides by 1.
                    pixel_focal_length = static_cast<float>(fl / sh * static_cast<double>(video_height));
                }
            }

            // An entry needs pitch, capture size and one of the two focal lengths, while the
            // origin may stay unset. Because the values carry over, a sample that brings just a
            // new focal length still gets a complete entry under its own key.
            if (pixel_pitch && capture_size && (has_focal_length || pixel_focal_length)) {
                LensParams p;
                if (has_focal_length) p.focal_length = focal_length;
                p.pixel_pitch = pixel_pitch;
                p.capture_area_size = capture_size;
                p.capture_area_origin = capture_origin;
                p.pixel_focal_length = pixel_focal_length;
                md.lens_params.insert_or_assign(key, p);
            }

            if (const TagMap* def = group(tags, TagGroup::Default)) {
                if (const auto* v = value<double>(def, TagKey::FrameRate)) md.frame_rate = *v;
                if (const auto* v = value<korvel::Json>(def, TagKey::Metadata)) metadata.merge(*v);
            }

            if (const auto* v = value<korvel::Vec_f32>(group(tags, TagGroup::custom("FovAdaptationScore")), TagKey::Data))
                for (float f : *v) scores.push_back(static_cast<double>(f));

            if (const TagMap* gv = group(tags, TagGroup::GravityVector)) {
                const auto* sc = value<std::int16_t>(gv, TagKey::Scale);
                // Without a scale tag the full 16-bit range maps to 1, so a raw -32767 becomes
                // -1.0.
                const double scale = sc ? static_cast<double>(*sc) : 32767.0;
                if (scale > 0.0) {
                    if (const auto* d = value<korvel::Vec_Vector3_i16>(gv, TagKey::Data)) {
                        for (const auto& e : *d) {
                            gravity.push_back({e.x / scale, e.y / scale, e.z / scale});
                            // Zero vectors are still pushed so that later entries keep their
                            // position. The flag is tested on the raw integers and decides after
                            // the loop whether the list is worth keeping.
                            if (e.x != 0 || e.y != 0 || e.z != 0) gravity_nonzero = true;
                        }
                    }
                }
            }

            if (const TagMap* gyro = group(tags, TagGroup::Gyroscope)) {
                const auto* o = value<std::string>(gyro, TagKey::Orientation);
                md.imu_orientation = korvel::TelemetryInput::normalize_imu_orientation(input.format, o ? *o : "XYZ");
            }

            if (const TagMap* io = group(tags, TagGroup::ImageOrientation)) {
                const auto* sc = value<std::int16_t>(io, TagKey::Scale);
                const double scale = sc ? static_cast<double>(*sc) : 32767.0;
                // A scale of 0 produces infinities or NaN here, which unit_quat refuses, so the
                // scale needs no check of its own. The result is normalized anyway, so the scale's
                // size has no effect on the direction.
                if (const auto* d = value<korvel::Vec_Quaternioni16>(io, TagKey::Data))
                    for (const auto& e : *d)
                        if (auto u = unit_quat(e.w / scale, e.x / scale, e.y / scale, e.z / scale)) image.push_back(*u);
            }
        }
    }

    // A list made up of zero vectors gives no direction at all. Emptying it leaves gravity_vectors
    // unset instead of storing zeros.
    if (!gravity_nonzero) gravity.clear();

    if (!image.empty() && !camera.empty()) {
        QuatMap m;
        // Image orientations take the key of the camera quaternion at the same position. When the
        // lengths differ, the surplus of the longer list is ignored.
        const std::size_t n = std::min(image.size(), camera.size());
        for (std::size_t i = 0; i < n; ++i) m.insert_or_assign(camera.items()[i].first, image[i]);
        md.image_orientations = std::move(m);
    }

    if (!camera.empty()) {
        // Gravity entries have no times, so equal length is what ties entry i to camera key i. On
        // a mismatch the gravity data is left out altogether.
        if (!gravity.empty() && gravity.size() == camera.size()) {
            if (image.size() == camera.size()) {
                for (std::size_t i = 0; i < gravity.size(); ++i) {
                    const Quat& q = image[i];
                    const Eigen::Vector3d qv(q.x(), q.y(), q.z());
                    const Eigen::Vector3d v(gravity[i][0], gravity[i][1], gravity[i][2]);
                    // Rotates v by the quaternion without building a matrix: t = 2 * (qv x v),
                    // then v + w * t + qv x t. This relies on the unit length set by unit_quat. A
                    // 90 degree turn about z takes (1, 0, 0) to t = (0, 1.414, 0) and ends at (0,
                    // 1, 0).
                    const Eigen::Vector3d t = 2.0 * qv.cross(v);
                    const Eigen::Vector3d r = v + q.w() * t + qv.cross(t);
                    gravity[i] = {r.x(), r.y(), r.z()};
                }
            }
            TimestampMap<Vec3> gm;
            for (std::size_t i = 0; i < gravity.size(); ++i) gm.insert_or_assign(camera.items()[i].first, gravity[i]);
            md.gravity_vectors = std::move(gm);
        }
        // Focal lengths gathered from the lens tags come first; the scores fill lens_positions
        // just when there were none and each score has a camera key. This reads the camera's keys,
        // so it must stay ahead of the move below.
        if (md.lens_positions.empty() && !scores.empty() && scores.size() == camera.size())
            for (std::size_t i = 0; i < scores.size(); ++i) md.lens_positions.insert_or_assign(camera.items()[i].first, scores[i]);
        md.quaternions = std::move(camera);
    }

    // The raw samples are requested with a fixed "XYZ", while the orientation found in the tags is
    // kept separately in md.imu_orientation.
    md.raw_imu = korvel::collect_imu_samples(input, std::string("XYZ"));

    bool accurate = input.has_accurate_timestamps();
    if (md.additional_data.is_object()) {
        // The merged metadata can switch the flag on but never off: a reader that already reports
        // accurate timestamps outweighs a false here. The key is removed whatever it held, so the
        // flag lives in one place.
        auto it = md.additional_data.find("has_accurate_timestamps");
        if (it != md.additional_data.end()) {
            if (it->is_boolean())
                accurate = accurate || it->get<bool>();
            else if (it->is_string() && (it->get_ref<const std::string&>() == "1" || it->get_ref<const std::string&>() == "true"))
                accurate = true;
            swap_remove(md.additional_data, "has_accurate_timestamps");
        }
    }
    md.has_accurate_timestamps = accurate;
    md.frame_readout_time = input.frame_readout_time();

    const double rate = imu_sample_rate(md);
    // Starting from rate makes the Sony readout correction at the end a factor of 1 when no sample
    // supplies a frequency.
    double frequency = rate;
    if (input.samples) {
        for (const auto& s : *input.samples) {
            if (!s.tag_map) continue;
            const auto& tags = *s.tag_map;
            const TagMap* imager = group(tags, TagGroup::Imager);
            const TagMap* gyro = group(tags, TagGroup::Gyroscope);
            if (imager && gyro) {
                const auto* t0 = value<double>(imager, TagKey::FirstFrameTimestamp);
                const auto* exposure = value<double>(imager, TagKey::ExposureTime);
                const auto* offset = value<double>(gyro, TagKey::TimeOffset);
                const auto* freq = value<std::int32_t>(gyro, TagKey::Frequency);
                if (t0 && exposure && offset && freq) {
                    // Stays set after the loop, so the readout correction at the end uses the
                    // frequency of the last sample that had all four values.
                    frequency = static_cast<double>(*freq);
                    const auto* scaler = value<std::int32_t>(gyro, TagKey::unknown(0xE436));
                    const double d = scaler ? static_cast<double>(*scaler) : 1000000.0;
                    const double v = korvel::round_half_away(1000000.0 / d * (*offset * 1000.0));
                    const double p = 1000000.0 / frequency;
                    // Takes v modulo the sample period p; floor keeps the remainder from going
                    // negative when the offset is negative. With the default divisor, an offset of
                    // 2.5 and a frequency of 1000 give v = 2500, p = 1000 and m = 500, which
                    // re-enters the sum below as 0.5.
                    const double m = korvel::round_half_away(v - std::floor(v / p) * p);
                    // Uses the readout time as the reader gave it, since the Sony scaling runs
                    // after this loop.
                    const double h = md.frame_readout_time ? *md.frame_readout_time / 2.0 : 0.0;
                    const double a = model && *model == "DSC-RX0M2" ? 1.5 : 0.0;
                    const double frame_offset =
                        ((a + (*t0 - *exposure * 0.5 + h)) + m / 1000.0 - *offset) / frequency * rate;
                    // A frequency or scaler of 0 has no frame offset to give; leave the frame out.
                    if (std::isfinite(frame_offset)) md.per_frame_time_offsets.push_back(frame_offset);
                }
            }
            if (brand == "Insta360") {
                // Exposure times and shutter speeds are in seconds here.
                if (const auto* ex = value<korvel::Vec_TimeScalar_f64>(group(tags, TagGroup::Exposure), TagKey::Data)) {
                    double frame = 0.0;
                    std::optional<double> reference;
                    for (const auto& e : *ex) {
                        // Entries with a negative or NaN time add no offset and do not advance the
                        // frame clock. The first accepted entry sets the reference that is taken
                        // off each offset in this sample.
                        if (!(e.t >= 0.0)) continue;
                        if (!reference) {
                            reference = e.t * 1000.0;
                            VX_DEBUG(kTarget, "Insta360 first frame reference time: {:.4f}", *reference);
                        }
                        // Half the exposure and a constant 0.9 are taken off, then the entry's
                        // lead or lag against the ideal frame time is added. At 50 fps with 0.01 s
                        // exposures, times 0 and 0.021 give -5.9, then -5 - 0.9 + 1 = -4.9.
                        md.per_frame_time_offsets.push_back(e.v * 1000.0 * (-0.5) + (-0.9) - (frame - e.t) * 1000.0 -
                                                            *reference);
                        frame += 1.0 / fps;
                    }
                }
            }
        }
    }

    if (brand == "Sony" && md.frame_readout_time) {
        // Without a usable rate the reader's own readout time is kept rather than a NaN.
        const double scaled = rate * (*md.frame_readout_time / frequency);
        // For example, a readout of 16 with a frequency of 1000 and a rate of 990 becomes 15.84.
        if (std::isfinite(scaled)) md.frame_readout_time = scaled;
    }
    return md;
}

// Reports the widest step when it exceeds ten times the median step. Times 0, 10, 20, 30, 530, 540
// have a median step of 10 and a widest of 500, so the gap starts at 30, lasts 500 and lies in a
// span of 540. On a tie the first of the widest steps is taken.
std::optional<SampleGap> find_sample_gap(const std::vector<korvel::IMUData>& samples) {
    if (samples.size() < 3) return std::nullopt;
    std::vector<double> steps(samples.size() - 1);
    std::size_t widest = 0;
    for (std::size_t i = 0; i + 1 < samples.size(); ++i) {
        steps[i] = samples[i + 1].timestamp_ms - samples[i].timestamp_ms;
        if (steps[i] > steps[widest]) widest = i;
    }
    // Length and position must be taken before nth_element, which reorders the steps. For an even
    // number of steps the median is the upper of the middle two.
    const double length = steps[widest];
    auto middle = steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2);
    std::nth_element(steps.begin(), middle, steps.end());
    const double median = *middle;
    if (!(median > 0.0) || !std::isfinite(length) || !(length > 10.0 * median)) return std::nullopt;
    const double span = samples.back().timestamp_ms - samples.front().timestamp_ms;
    return SampleGap{samples[widest].timestamp_ms - samples.front().timestamp_ms, length, median, span};
}

// A failure to open and a failure to parse both come back as CoreError. The progress and cancel
// objects are moved into the parser, so they act on the parsing and not on the assembly after it.
std::expected<FileMetadata, CoreError> parse_telemetry_file(std::string_view url, std::optional<std::uint64_t> log_index,
                                                            std::uint64_t video_width, std::uint64_t video_height,
                                                            double fps, korvel::ProgressCallback progress,
                                                            korvel::CancelFlag cancel) {
    auto opened = filesystem::open_file(std::string(url), false);
    if (!opened) return std::unexpected(CoreError(std::move(opened.error())));
    auto input = korvel::TelemetryInput::parse_telemetry_stream(*opened, opened->size(), url, std::move(progress),
                                                                std::move(cancel));
    if (!input) return std::unexpected(CoreError(std::move(input.error())));
    return file_metadata_from_telemetry(*input, log_index, video_width, video_height, fps);
}

}  // namespace vantorix::core
