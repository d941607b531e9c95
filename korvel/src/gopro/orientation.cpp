// The two post-processing steps of the GoPro reader: the IMU axis orientation of each sensor
// group, and the timed camera orientation from the CORI and IORI quaternion streams.

#include "korvel/gopro/gopro.hpp"

#include "korvel/mp4/mp4.hpp"
#include "korvel/util/numeric.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace korvel::gopro {

namespace {

// Looked up through TagKey::unknown, as a fallback time for a group that has no TimestampUs.
constexpr std::uint32_t kTick = mp4::fourcc("TICK");

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The row-major matrix that maps the input axes (ORIN, columns) to the output axes (ORIO, rows).
std::optional<std::vector<float>> matrix_from_letters(const std::string& in, const std::string& out) {
    // Equal lengths keep the matrix square. With in "YxZ" and out "ZXY" the rows become 0 0 1, 0
    // -1 0 and 1 0 0: the same letter in the other case gives -1.
    if (in.empty() || in.size() != out.size()) return std::nullopt;
    std::vector<float> m;
    m.reserve(in.size() * out.size());
    for (char o : out)
        for (char i : in) m.push_back(o == i ? 1.0f : fold(o) == fold(i) ? -1.0f : 0.0f);
    return m;
}

// One letter per row: the axis whose component is near +1 (upper case) or -1 (lower case).
std::optional<std::string> orientation_from_matrix(const std::vector<float>& m) {
    if (m.size() != 9) return std::nullopt;
    std::string text;
    for (int r = 0; r < 3; ++r) {
        // Columns are tested in X, Y, Z order and the first one beyond 0.5 in size names the row,
        // so small deviations from an exact axis are tolerated. A row such as 0.3 0.4 0.2, or one
        // of NaN, has no dominant axis and voids the whole result. The rows 0 0 1, 0 -1 0, 1 0 0
        // read as "ZyX".
        const float a = m[3 * r], b = m[3 * r + 1], c = m[3 * r + 2];
        if (a > 0.5f) text += 'X';
        else if (a < -0.5f) text += 'x';
        else if (b > 0.5f) text += 'Y';
        else if (b < -0.5f) text += 'y';
        else if (c > 0.5f) text += 'Z';
        else if (c < -0.5f) text += 'z';
        else return std::nullopt;
    }
    return text;
}

// The nine values of a MTRX tag, whichever shape the camera wrote: one struct of nine floats
// (size 36, repeat 1) or nine single floats (size 4, repeat 9, as HERO6 writes it). None when the
// tag is absent or holds another number of values.
std::optional<std::vector<float>> matrix_values(const TagMap& tags) {
    if (const auto* rows = tag_value_as<Vec_Vec_f32>(tags, TagKey::Matrix)) {
        std::vector<float> m;
        for (const auto& row : *rows) {
            // Checked before the append, so the buffer never grows past nine values however many
            // rows the tag holds.
            if (m.size() + row.size() > 9) return std::nullopt;
            m.insert(m.end(), row.begin(), row.end());
        }
        if (m.size() == 9) return m;
    } else if (const auto* singles = tag_value_as<Vec_f32>(tags, TagKey::Matrix); singles && singles->size() == 9) {
        return *singles;
    }
    return std::nullopt;
}

bool is_imu_group(const TagGroup& g) {
    return g.variant() == TagGroup::Gyroscope || g.variant() == TagGroup::Accelerometer ||
           g.variant() == TagGroup::Magnetometer;
}

struct OrientationEntry {
    std::int64_t t = 0;  // microseconds
    double w = 0, x = 0, y = 0, z = 0;
};

}  // namespace

// Works on each group by itself. The matrix comes from its own MTRX tag or else from the ORIN and
// ORIO letters, and an IMU group then gets an Orientation text. That text is what the sample
// builder later reads to remap the axes; a group without one is taken as "XYZ".
void parse_gopro_orientation(const std::optional<std::string>& model, GroupedTagMap& map) {
    for (auto& [group, tags] : map) {
        std::optional<std::vector<float>> matrix = matrix_values(tags);
        if (!matrix && tags.contains(TagKey::OrientationIn) && tags.contains(TagKey::OrientationOut)) {
            const auto* in = tag_value_as<std::string>(tags, TagKey::OrientationIn);
            const auto* out = tag_value_as<std::string>(tags, TagKey::OrientationOut);
            if (in && out) {
                if (auto m = matrix_from_letters(*in, *out)) {
                    // The copy has to come before the move into the tag below. Letter pairs of
                    // another length, such as two letters giving four values, are still stored as
                    // a tag but leave `matrix` unset, so the model decides.
                    if (m->size() == 9) matrix = *m;
                    tags.insert_or_assign(TagKey::Matrix,
                                          TagDescription{group, TagKey::Matrix, std::nullopt, "MTRX",
                                                         TagValue::decoded<Vec_Vec_f32>(format_debug<Vec_Vec_f32>,
                                                                                        Vec_Vec_f32{std::move(*m)})});
                }
            }
        }

        // Other groups keep the Matrix tag built above but get no Orientation.
        if (!is_imu_group(group)) continue;
        std::optional<std::string> orientation;
        // The model is consulted only when there is no matrix at all; a matrix with no clear axes
        // yields no orientation, even on a model listed here.
        if (matrix) {
            orientation = orientation_from_matrix(*matrix);
        } else if (model) {
            if (model->find("HERO6") != std::string::npos) orientation = "ZyX";
            if (model->find("HERO7 Silver") != std::string::npos) orientation = "YXz";
        }
        if (!orientation) continue;
        tags.insert_or_assign(TagKey::Orientation,
                              TagDescription{group, TagKey::Orientation, std::nullopt, "IMUO",
                                             TagValue::decoded<std::string>(format_string, std::move(*orientation))});
    }
}

// Each sample's camera and image quaternions are scaled, timed, paired by index and multiplied
// into one Quaternion tag. Times come from the frame rate when there is a usable one, else from
// the stream timestamps.
void gopro_sample_timing(GoProState& state, std::vector<SampleInfo>& samples, std::optional<double> frame_rate) {
    // A zero, negative, infinite or NaN rate counts as no rate, which also keeps the division
    // below finite in the ordinary range of rates.
    if (frame_rate && !(std::isfinite(*frame_rate) && *frame_rate > 0.0)) frame_rate.reset();
    const double frame_period_ms = frame_rate ? 1000.0 / *frame_rate : 0.0;
    // Both clocks live outside the sample loop, so time runs on from sample to sample. Each stream
    // has its own, because a shared one would advance twice per frame. At 25 frames per second
    // entries fall at 0, 40000 and 80000 microseconds.
    double camera_clock_ms = 0.0;
    double image_clock_ms = 0.0;
    // Outlives the sample: the last one has no successor to measure against and reuses the latest
    // step.
    std::int64_t step = 0;
    std::optional<std::uint64_t> base;

    for (std::size_t si = 0; si < samples.size(); ++si) {
        if (!samples[si].tag_map) continue;
        GroupedTagMap& map = *samples[si].tag_map;
        const GroupedTagMap* next_map =
            si + 1 < samples.size() && samples[si + 1].tag_map ? &*samples[si + 1].tag_map : nullptr;
        std::vector<OrientationEntry> camera, image;

        for (auto& [group, tags] : map) {
            const bool is_camera = group.variant() == TagGroup::CameraOrientation;
            if (!is_camera && group.variant() != TagGroup::ImageOrientation) continue;

            // Full scale of a signed 16-bit value, so 32767 becomes 1.0. It stays in force when
            // the tag is missing or not positive, which rules out division by zero.
            double scale = 32767.0;
            if (const auto* s = tag_value_as<std::int16_t>(tags, TagKey::Scale); s && *s > 0) scale = *s;
            std::uint64_t stmp = 0;
            if (const auto* t = tag_value_as<std::uint64_t>(tags, TagKey::TimestampUs)) stmp = *t;

            std::optional<std::uint64_t> next;
            if (next_map) {
                if (auto it = next_map->find(group); it != next_map->end()) {
                    if (const auto* t = tag_value_as<std::uint64_t>(it->second, TagKey::TimestampUs)) next = *t;
                    else if (const auto* tick = tag_value_as<std::uint32_t>(it->second, TagKey::unknown(kTick)))
                        next = std::uint64_t(*tick) * 1000;
                    else next = 0;
                }
            }
            // The first orientation group met sets the zero point for all later timestamps, even
            // if that group turns out to have no data.
            if (!base) base = stmp;

            auto data_it = tags.find(TagKey::Data);
            if (data_it == tags.end()) continue;
            const auto* lazy = data_it->second.value.lazy_as<Vec_Quaternioni16>();
            if (!lazy) continue;
            const Vec_Quaternioni16& quats = lazy->get();
            if (lazy->parse_failed()) continue;
            // Set once a stream has parsed, whether or not the two streams can be joined below.
            state.has_orientation_quaternions = true;
            const auto n = static_cast<std::int64_t>(quats.size());
            // Spreads the time to the next sample evenly over this sample's entries in whole
            // microseconds: 1001000 over 30 entries gives 33366. An empty stream must not reach
            // the division.
            if (next && n > 0) step = static_cast<std::int64_t>(*next - stmp) / n;

            auto& entries = is_camera ? camera : image;
            for (std::int64_t k = 0; k < n; ++k) {
                const auto& q = quats[static_cast<std::size_t>(k)];
                std::int64_t t = 0;
                if (frame_rate) {
                    double& clock = is_camera ? camera_clock_ms : image_clock_ms;
                    t = round_saturating<std::int64_t>(clock * 1000.0);
                    clock += frame_period_ms;
                } else {
                    // Wrapping arithmetic: hostile timestamps must not overflow a signed type.
                    t = static_cast<std::int64_t>(stmp + static_cast<std::uint64_t>(k) * static_cast<std::uint64_t>(step) -
                                                  *base);
                }
                // Negated through the unsigned type, so -32768, whose positive counterpart does
                // not fit in 16 bits, stays -32768 instead of overflowing.
                const auto neg_x = static_cast<std::int16_t>(-static_cast<std::uint16_t>(q.x));
                entries.push_back({t, q.w / scale, neg_x / scale, q.y / scale, q.z / scale});
            }
        }

        // Entries are paired purely by index, so unequal counts leave the sample without a joined
        // tag. The frame clocks have already advanced, and later samples keep their times.
        if (camera.empty() || camera.size() != image.size()) continue;
        Vec_TimeQuaternion_f64 joined;
        joined.reserve(camera.size());
        for (std::size_t k = 0; k < camera.size(); ++k) {
            const OrientationEntry& a = camera[k];
            const OrientationEntry& b = image[k];
            Quaternion<double> p;
            // Hamilton product with the camera on the left and the image on the right; it does not
            // commute, so swapping the operands gives another rotation.
            p.w = a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z;
            p.x = a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y;
            p.y = a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x;
            p.z = a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w;
            joined.push_back(TimeQuaternion<double>{static_cast<double>(a.t) / 1000.0, p});
        }
        // Inserted only after the loop over the groups has ended, since that loop iterates the
        // same map. Times go out in milliseconds, taken from the camera entry.
        insert_tag(map, TagDescription{TagGroup::Quaternion, TagKey::Data, std::nullopt, "Quaternion data",
                                       TagValue::decoded<Vec_TimeQuaternion_f64>(format_debug<Vec_TimeQuaternion_f64>,
                                                                                 std::move(joined))});
    }
}

}  // namespace korvel::gopro
