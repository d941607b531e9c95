/*
 * Builds one clip-level entry for a Blackmagic clip, followed by one entry for each video frame
 * whose metadata could be decoded. Three passes run over the same stream: the clip metadata, the
 * heads of the frames, then the motion records. The first two may fail and only cost their tags,
 * while a failed tree read or walk in the third fails the whole parse. The order matters, since
 * the camera model and readout time from the first pass and the rate from the second decide how
 * the motion records are timed and oriented.
 */
#include "korvel/blackmagic/blackmagic.hpp"

#include "korvel/mp4/sample_walk.hpp"
#include "korvel/tags/tag_builders.hpp"
#include "korvel/util/byte_cursor.hpp"
#include "korvel/util/float_text.hpp"
#include "korvel/util/numeric.hpp"

#include <array>
#include <cstring>
#include <string_view>
#include <utility>

namespace korvel::blackmagic {

namespace {

// Only the leading metadata block of a frame is read, never its image data.
constexpr std::uint64_t kFrameHead = 8192;
// A motion record is four leading bytes, a four-byte tag at 4 and three floats at 8, 12 and 16, so
// 8 + 3 * 4 = 20 bytes must be present.
constexpr std::size_t kMotionRecord = 20;

// Names are stored without the "Blackmagic " prefix, because parse strips it before the lookup. An
// entry that keeps the prefix would not be matched.
struct CameraModel {
    std::string_view name;
    std::optional<u32x2> pixel_pitch;
    std::string_view orientation;
};
constexpr CameraModel kModels[] = {
    {"Pocket Cinema Camera 4K", u32x2{4628, 4628}, "yxz"},
    {"Pocket Cinema Camera 6K", u32x2{3759, 3759}, "yxz"},
    {"Pocket Cinema Camera 6K G2", u32x2{3759, 3759}, "yxz"},
    {"Pocket Cinema Camera 6K Pro", u32x2{3759, 3759}, "yxz"},
    {"Micro Studio Camera 4K G2", u32x2{4628, 4628}, "yXZ"},
};
// Used for an absent or unlisted model: it has no pixel pitch, so parse writes no such tag, but it
// still supplies an orientation.
constexpr CameraModel kOtherModel = {"", std::nullopt, "yxz"};

// Compares the whole name, so "Pocket Cinema Camera 6K" does not catch the G2 or Pro. The
// reference points into a constant table and stays valid after the call.
const CameraModel& camera_model(const std::optional<std::string>& model) {
    if (model)
        for (const CameraModel& m : kModels)
            if (m.name == *model) return m;
    return kOtherModel;
}

// The first two elements of a JSON array as a saturated u32 pair, when both are numbers.
std::optional<u32x2> number_pair(const Json& map, const char* key) {
    // The size is tested before elements 0 and 1 are touched. Longer arrays are accepted and their
    // tail is ignored, so [16, 8, 5] gives {16, 8}.
    const auto it = map.find(key);
    if (it == map.end() || !it->is_array() || it->size() < 2 || !(*it)[0].is_number() || !(*it)[1].is_number())
        return std::nullopt;
    return u32x2{saturating_cast<std::uint32_t>((*it)[0].get<double>()),
                 saturating_cast<std::uint32_t>((*it)[1].get<double>())};
}

TagDescription tag(TagGroup g, TagKey k, std::string description, TagValue v) {
    return {std::move(g), std::move(k), std::nullopt, std::move(description), std::move(v)};
}

// Reads the first four bytes of a span that may be longer. The result is dereferenced unchecked,
// so the caller must guarantee those four bytes; the kMotionRecord test does so.
float le_f32(std::span<const std::uint8_t> b) {
    ByteCursor c(b);
    return *c.read_le<float>();
}

// Rewinds first, so the tree can be read again whatever position an earlier pass left the stream
// at.
IoResult<mp4::Mp4File> read_tree_from_start(Stream& stream, std::uint64_t size) {
    if (auto r = stream.seek(0, SeekFrom::Start); !r) return std::unexpected(r.error());
    return mp4::read_tree(stream, size);
}

// Updates the rate from one frame's "sensor_rate": two non-negative integers give a valid rate,
// any other pair drops it, anything else leaves it.
void update_rate(const Json& map, std::optional<double>& rate) {
    const auto it = map.find("sensor_rate");
    if (it == map.end() || !it->is_array() || it->size() != 2) return;
    const Json& a = (*it)[0];
    const Json& b = (*it)[1];
    // A non-negative integer may be held in the JSON value as either signed or unsigned, so both
    // forms are accepted. Floating-point numbers are refused.
    const auto non_negative = [](const Json& j) {
        return j.is_number_unsigned() || (j.is_number_integer() && j.get<std::int64_t>() >= 0);
    };
    if (!non_negative(a) || !non_negative(b)) {
        rate.reset();
        return;
    }
    // The divisor is at least 1, which rules out division by zero: [24000, 1001] gives about
    // 23.976 and [24, 0] gives 24.
    rate = a.get<double>() / std::max(b.get<double>(), 1.0);
}

std::optional<float> focal_length(const Json& map) {
    const auto it = map.find("focal_length");
    if (it == map.end() || !it->is_string()) return std::nullopt;
    std::string text = it->get<std::string>();
    // Each pass removes one "mm" and searches again from the start, so the text shrinks until none
    // is left: "35mm" becomes "35".
    for (auto at = text.find("mm"); at != std::string::npos; at = text.find("mm")) text.erase(at, 2);
    return parse_f32(text);
}

}  // namespace

IoResult<std::vector<SampleInfo>> parse(BlackmagicReader& reader, Stream& stream, std::uint64_t size,
                                        const ProgressCallback& progress, const CancelFlag& cancel) {
    using G = TagGroup;
    using K = TagKey;
    GroupedTagMap clip;
    std::optional<std::string> firmware;

    // The clip metadata, the frames' heads and the motion tracks all draw on the file's budget.
    auto budget = mp4::file_budget(stream, size);
    if (!budget) return std::unexpected(budget.error());

    // Clip metadata: its failure only leaves the clip without these tags.
    if (auto meta = read_braw_metadata(reader.frame_readout_time, stream, size)) {
        if (meta->is_object()) {
            if (auto it = meta->find("camera_type"); it != meta->end() && it->is_string()) {
                // The view points into the JSON string, so it is copied into the reader before the
                // metadata is moved away below. The loop drops the 11-character prefix as often as
                // it is repeated.
                std::string_view model = it->get_ref<const std::string&>();
                while (model.starts_with("Blackmagic ")) model.remove_prefix(11);
                reader.model = std::string(model);
            }
            if (auto it = meta->find("firmware_version"); it != meta->end() && it->is_string())
                firmware = it->get<std::string>();
            if (auto origin = number_pair(*meta, "crop_origin"))
                insert_tag(clip, parsed_tag(G::Imager, K::CaptureAreaOrigin, "Capture area origin", *origin));
            if (auto area = number_pair(*meta, "sensor_area_captured"))
                insert_tag(clip, parsed_tag(G::Imager, K::CaptureAreaSize, "Capture area size", *area));
        }
        // Stands outside the object test, so metadata of another JSON type still gets a pitch if
        // the reader already holds a known model.
        if (auto pitch = camera_model(reader.model).pixel_pitch)
            insert_tag(clip, parsed_tag(G::Imager, K::PixelPitch, "Pixel pitch", *pitch));
        // Must come last in this block, because it moves out the JSON that the lookups above read.
        insert_tag(clip, parsed_tag(G::Default, K::Metadata, "Metadata", std::move(*meta)));
    }

    // Per-frame metadata from the head of each frame of the first video track; any failure ends
    // the pass and keeps the frames read.
    std::vector<SampleInfo> frames;
    // Carried from frame to frame: the last frame with a two-element "sensor_rate" decides the
    // final value, or its absence.
    std::optional<double> rate;
    if (auto tree = read_tree_from_start(stream, size)) {
        std::optional<std::size_t> video;
        for (std::size_t i = 0; i < tree->tracks.size() && !video; ++i) {
            const mp4::Track& t = tree->tracks[i];
            // A video track without a timescale or a sample table is passed over, and the search
            // goes on to the next one.
            if (t.kind == mp4::TrackKind::Video && t.timescale() && tree->sample_table(t)) video = i;
        }
        if (video) {
            (void)mp4::walk_track_samples(
                stream, size, *tree, *video, *budget, progress, cancel,
                [&](const mp4::MetadataSample& s) {
                    auto map = map_braw_metadata(s.bytes);
                    // An undecodable frame adds no entry, so the position in frames can differ
                    // from the frame number. The stored s.index keeps the real one.
                    if (!map) return;
                    GroupedTagMap tags;
                    if (map->is_object()) {
                        update_rate(*map, rate);
                        if (auto f = focal_length(*map))
                            insert_tag(tags, tag(G::Lens, K::FocalLength, "Focal length",
                                                 TagValue::decoded<float>(format_f32_3, *f)));
                    }
                    // The rate and focal length have to be taken before this line, which moves the
                    // map into the tag.
                    insert_tag(tags, parsed_tag(G::Default, K::Metadata, "Metadata", std::move(*map)));
                    frames.push_back(SampleInfo{std::move(tags), s.index, s.track_index, s.start_ms, s.duration_ms});
                },
                kFrameHead);
        }
    }

    // Without a rate there is neither a tag nor a halving. The halving applies only when the
    // stored time exceeds one frame: at 25 frames per second the limit is 40 ms, so 60 becomes 30
    // while 30 stays.
    if (rate) {
        insert_tag(clip, tag(G::Default, K::FrameRate, "Frame rate", TagValue::decoded<double>(format_debug<double>, *rate)));
        // Firmware 7.9 stores twice the real readout time.
        if (reader.frame_readout_time && firmware == "7.9" && *reader.frame_readout_time > 1000.0 / *rate)
            *reader.frame_readout_time /= 2.0;
    }

    // Motion records of every metadata track.
    auto tree = read_tree_from_start(stream, size);
    if (!tree) return std::unexpected(tree.error());
    // Half the readout time in milliseconds, taken after the halving above. With a readout of 16
    // ms, a record at 1000 ms is placed at 0.992 s.
    const double shift_ms = reader.frame_readout_time ? *reader.frame_readout_time / 2.0 : 0.0;
    Vec_TimeVector3_f64 gyro, accel;
    auto walked = mp4::walk_metadata_tracks(stream, size, *tree, *budget, progress, cancel,
                                            [&](const mp4::MetadataSample& s) {
        // Shorter samples are skipped, which also keeps the tag comparison and the three float
        // reads within the sample.
        if (s.bytes.size() < kMotionRecord) return;
        const bool is_gyro = std::memcmp(s.bytes.data() + 4, "mogy", 4) == 0;
        const bool is_accel = std::memcmp(s.bytes.data() + 4, "moac", 4) == 0;
        if (!is_gyro && !is_accel) return;
        const double t = (s.start_ms - shift_ms) / 1000.0;
        const double x = le_f32(s.bytes.subspan(8)), y = le_f32(s.bytes.subspan(12)), z = le_f32(s.bytes.subspan(16));
        // Gyroscope values are kept as stored, while all three accelerometer axes change sign.
        if (is_gyro) gyro.push_back({t, x, y, z});
        else accel.push_back({t, -x, -y, -z});
    });
    if (!walked) return std::unexpected(walked.error());
    const std::string orientation(camera_model(reader.model).orientation);
    insert_imu_series(clip, std::move(accel), std::move(gyro), "m/s²", "rad/s");
    insert_imu_orientation(clip, orientation, false);

    std::vector<SampleInfo> out;
    out.reserve(frames.size() + 1);
    // The clip entry comes first, with zero index and times, and the frames follow in the order
    // they were read.
    out.push_back(SampleInfo{std::move(clip), 0, 0, 0.0, 0.0});
    for (auto& f : frames) out.push_back(std::move(f));
    return out;
}

}  // namespace korvel::blackmagic
