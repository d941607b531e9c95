/*
 * Reads the IMU, model and calibration data of Vuze MP4 recordings from the boxes that carry them.
 * detect asks for four box names in the window; parse then walks the stream in file order and
 * hands each known payload to the code for its type. Results gather in one Walk, and the model in
 * the VuzeReader. Order in the file counts: a lens profile takes the model and frame size from
 * boxes already read. At the end the Walk becomes one SampleInfo.
 */
#include "korvel/tags/lens_profile_json.hpp"
#include "korvel/vuze/vuze.hpp"

#include "korvel/mp4/helpers.hpp"
#include "korvel/mp4/sample_walk.hpp"
#include "korvel/tags/tag_builders.hpp"
#include "korvel/util/byte_cursor.hpp"
#include "korvel/util/float_text.hpp"
#include "korvel/util/repeat_limit.hpp"
#include "korvel/util/search.hpp"
#include "korvel/util/text.hpp"
#include "korvel/util/yaml.hpp"
#include "vantorix/platform/log.hpp"

#include <charconv>
#include <optional>
#include <cmath>
#include <utility>

namespace korvel::vuze {

namespace {

constexpr std::string_view kTarget = "korvel::vuze";

// Packs the letters with the first in the highest byte, so modl is 0x6D6F646C and compares
// directly with a box type.
constexpr std::uint32_t fourcc(const char (&s)[5]) {
    return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
           std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint8_t(s[3]);
}

// State shared by all boxes of one parse. The frame size stays 0 by 0 until an rcrp box supplies
// one.
struct Walk {
    Vec_TimeVector3_f64 gyro, accel;
    std::int32_t width = 0, height = 0;
    double last_ms = 0.0;
    GroupedTagMap tags;
    RepeatLimit gyro_warnings, accel_warnings, tag_warnings;
    // What the calibration texts' aliases may expand to, over all of them.
    std::optional<DecodeBudget> budget;
};

std::vector<double> numbers_of(const Json& array) {
    std::vector<double> out;
    for (const Json& e : array)
        if (e.is_number()) out.push_back(e.get<double>());
    return out;
}

// Null stands for a missing key and for a value that is not an object. The pointer leads into j,
// which must outlive it.
const Json* member(const Json& j, const char* key) {
    if (!j.is_object()) return nullptr;
    const auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
}

// Four space-separated integers: the third and fourth are the frame width and height.
void read_frame_size(std::string_view text, Walk& w) {
    std::vector<std::int32_t> ints;
    for (std::size_t start = 0;;) {
        const auto end = text.find(' ', start);
        std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // from_chars takes no leading plus, so one is removed here; +-5 is refused, since the rest
        // would otherwise read as -5.
        const bool plus = piece.starts_with('+');
        if (plus) piece.remove_prefix(1);
        std::int32_t v = 0;
        if (!piece.empty() && !(plus && piece.front() == '-')) {
            const auto [p, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
            // The whole piece must be a number in range: 12px and 3000000000 are both dropped, as
            // is the empty piece between two spaces.
            if (ec == std::errc{} && p == piece.data() + piece.size()) ints.push_back(v);
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // The text 0 0 3840 2160 gives 3840 by 2160. With another count of integers the earlier size
    // stays.
    if (ints.size() == 4) w.width = ints[2], w.height = ints[3];
}

void read_calibration(std::string text, const VuzeReader& reader, Walk& w) {
    // A YAML directive has a space after its name, not a colon, so the marker is removed before
    // parsing.
    for (auto at = text.find("%YAML:1.0"); at != std::string::npos; at = text.find("%YAML:1.0", at)) text.erase(at, 9);
    yaml::Limits limits;
    limits.budget = w.budget ? &*w.budget : nullptr;
    auto docs = yaml::documents_to_json(trim_unicode_space(text), limits);
    if (!docs) {
        VX_WARN(kTarget, "Failed to parse YAML: {}\n{}", escape_for_log(docs.error()), escape_for_log(text));
        return;
    }
    const Json* doc = docs->empty() ? nullptr : &docs->front();
    const Json* set = doc ? member(*doc, "CamModel_V2_Set") : nullptr;
    if (!set) {
        VX_WARN(kTarget, "Failed to parse YAML: {}", escape_for_log(text));
        return;
    }
    // The calibration tag is stored even when no profile can be built, for example when no model
    // is known yet.
    auto profile = parse_vuze_calibration(reader.model, *set, w.width, w.height);
    insert_tag(w.tags, parsed_tag(TagGroup::Default, TagKey::Metadata, "Calibration", Json(*doc)));
    if (profile) insert_tag(w.tags, parsed_tag(TagGroup::Lens, TagKey::Data, "Lens profile", std::move(*profile)));
    else VX_WARN(kTarget, "Failed to get lens profile");
}

// Each record is a 16-bit tag, two bytes that are read and ignored, and a body whose length
// depends on the tag: 10 bytes for 0x0C, 12 for 0x0E, 30 for 0x20 and 32 for 0x22. Unused bodies
// are still read in full, because the next tag starts right after them. A payload that ends inside
// a record is an error, but cancelling is not, and samples already read are kept.
IoResult<void> read_imu(std::span<const std::uint8_t> payload, Walk& w, const ProgressCallback& progress,
                        const CancelFlag& cancel) {
    ByteCursor c(payload);
    const auto need = [](auto r) -> IoResult<void> {
        if (!r) return std::unexpected(r.error());
        return {};
    };
    while (!c.at_end()) {
        if (is_cancelled(cancel)) return {};
        if (progress) progress(static_cast<double>(c.pos()) / static_cast<double>(payload.size()));
        auto type = c.read_u16_le();
        if (!type) return std::unexpected(type.error());
        if (auto r = need(c.read_u8()); !r) return r;
        if (auto r = need(c.read_u8()); !r) return r;
        switch (*type) {
            case 0x0C:
                for (auto r : {need(c.read_u32_le()), need(c.read_u32_le()), need(c.read_u8()), need(c.read_u8())})
                    if (!r) return r;
                break;
            case 0x0E:
                for (auto r : {need(c.read_u64_le()), need(c.read_u32_le())})
                    if (!r) return r;
                break;
            case 0x20:
                if (auto r = need(c.read_u64_le()); !r) return r;
                for (int i = 0; i < 5; ++i)
                    if (auto r = need(c.read_u32_le()); !r) return r;
                if (auto r = need(c.read_u16_le()); !r) return r;
                break;
            case 0x22: {
                auto ts = c.read_u64_le();
                if (!ts) return std::unexpected(ts.error());
                std::array<float, 6> v{};
                for (float& f : v) {
                    auto r = c.read_f32_le();
                    if (!r) return std::unexpected(r.error());
                    f = *r;
                }
                // A timestamp of 2500000 gives last_ms 2500 and t 2.5. This comes before the range
                // test, so a rejected record still moves last_ms.
                w.last_ms = static_cast<double>(*ts) / 1000.0;
                const double t = w.last_ms / 1000.0;
                const auto over = [](float a, float b, float c3, float limit) {
                    return std::fabs(a) > limit || std::fabs(b) > limit || std::fabs(c3) > limit;
                };
                // The first three floats are acceleration, the last three rotation. One value out
                // of range drops both triples, which keeps the two series equal in length and in
                // times; exactly 360 or 10 still passes.
                if (over(v[3], v[4], v[5], 360.0f)) {
                    if (w.gyro_warnings.admit())
                        VX_WARN(kTarget, "Invalid gyro value {} {} {}", format_fixed(v[3], 4), format_fixed(v[4], 4), format_fixed(v[5], 4));
                } else if (over(v[0], v[1], v[2], 10.0f)) {
                    if (w.accel_warnings.admit())
                        VX_WARN(kTarget, "Invalid accel value {} {} {}", format_fixed(v[0], 4), format_fixed(v[1], 4), format_fixed(v[2], 4));
                } else {
                    w.gyro.push_back({t, v[3], v[4], v[5]});
                    w.accel.push_back({t, v[0], v[1], v[2]});
                }
                break;
            }
            default:
                // The length of an unknown record cannot be told, so there is no way to find the
                // next one. Reading of this payload stops without an error and keeps what was
                // read.
                if (w.tag_warnings.admit()) VX_WARN(kTarget, "Unknown Vuze tag: {:04x}", *type);
                return {};
        }
    }
    return {};
}

}  // namespace

// The names may stand anywhere and in any order; no box structure is checked. The model is filled
// in later by parse.
std::optional<VuzeReader> detect(std::span<const std::uint8_t> window) {
    for (std::string_view s : {"bmdt", "modl", "slno", "cali"})
        if (!contains_bytes(window, s)) return std::nullopt;
    return VuzeReader{};
}

std::optional<Json> parse_vuze_calibration(const std::optional<std::string>& model, const Json& camera_set,
                                           std::int32_t width, std::int32_t height) {
    if (!model) return std::nullopt;
    const Json* cam = member(camera_set, "CAM_0");
    const Json* k = cam ? member(*cam, "K") : nullptr;
    const Json* data = k ? member(*k, "data") : nullptr;
    const Json* coeffs = cam ? member(*cam, "DistortionCoeffs") : nullptr;
    if (!data || !data->is_array() || !coeffs || !coeffs->is_array()) return std::nullopt;
    const auto kv = numbers_of(*data);
    const auto dv = numbers_of(*coeffs);
    // The matrix needs exactly nine numbers, the coefficients at least four, and extra
    // coefficients are kept.
    if (kv.size() != 9 || dv.size() < 4) return std::nullopt;

    const Json dimension = {{"w", width}, {"h", height}};
    Json matrix = Json::array();
    for (int row = 0; row < 3; ++row) matrix.push_back(Json::array({kv[3 * row], kv[3 * row + 1], kv[3 * row + 2]}));
    Json profile = Json::object();
    profile["calibrated_by"] = "Vuze";
    profile["camera_brand"] = "Vuze";
    profile["camera_model"] = *model;
    profile["calib_dimension"] = dimension;
    profile["orig_dimension"] = dimension;
    profile["frame_readout_time"] = 0.0;
    profile["official"] = true;
    profile["fisheye_params"] = Json::object();
    profile["fisheye_params"]["camera_matrix"] = std::move(matrix);
    profile["fisheye_params"]["distortion_coeffs"] = Json(dv);
    append_camera_profile_sync(profile, 0.5, 0.6);
    return profile;
}

IoResult<std::vector<SampleInfo>> parse(VuzeReader& reader, Stream& stream, const ProgressCallback& progress,
                                        const CancelFlag& cancel) {
    Walk w;
    // Payloads are checked against the stream's real length before they are allocated.
    auto length = mp4::stream_length(stream);
    if (!length) return std::unexpected(length.error());
    w.budget.emplace(*length);
    std::vector<std::uint8_t> payload;
    for (;;) {
        auto header = read_mp4_box_header(stream);
        // A header that cannot be read counts as the end of the file, so what was gathered is
        // still returned.
        if (!header || header->type == 0 || header->size == 0) break;
        auto start = stream.position();
        if (!start) return std::unexpected(start.error());
        if (is_cancelled(cancel)) break;
        const std::uint32_t type = header->type;
        // Going on without a seek leaves the stream at the first child, so the children of these
        // containers are walked like top-level boxes.
        if (type == fourcc("moov") || type == fourcc("udta")) continue;
        // A box smaller than its header has no payload to read or skip.
        if (header->size < header->header_len) break;
        const std::uint64_t size = header->size - header->header_len;
        const bool handled = type == fourcc("modl") || type == fourcc("rcrp") || type == fourcc("cali") || type == fourcc("bmdt");
        if (handled) {
            // With a length of 1000 and a start of 900, a size of 200 exceeds the 100 bytes left
            // and fails. The min keeps the subtraction from wrapping when start lies past the end.
            if (size > *length - std::min(*length, *start)) return std::unexpected(IoError::unexpected_eof());
            payload.resize(static_cast<std::size_t>(size));
            if (auto r = stream.read_exact(payload); !r) return std::unexpected(r.error());
            if (type == fourcc("modl")) {
                std::string_view text_view;
                // The view points into text, so text must live until the model is copied out.
                // Repeated prefixes go too: VuzeVuzeA gives A.
                std::string text = from_utf8_lossy(payload);
                text_view = text;
                while (text_view.starts_with("Vuze")) text_view.remove_prefix(4);
                reader.model = std::string(text_view);
            } else if (type == fourcc("rcrp")) {
                read_frame_size(from_utf8_lossy(payload), w);
            } else if (type == fourcc("cali")) {
                read_calibration(from_utf8_lossy(payload), reader, w);
            } else if (auto r = read_imu(payload, w, progress, cancel); !r) {
                return std::unexpected(r.error());
            }
        }
        if (*start + size > static_cast<std::uint64_t>(INT64_MAX)) return std::unexpected(IoError::invalid_data("box size"));
        if (auto r = stream.seek(static_cast<std::int64_t>(*start + size), SeekFrom::Start); !r)
            return std::unexpected(r.error());
    }
    w.gyro_warnings.flush(vantorix::log::Level::Warn, kTarget, "Invalid gyro value");
    w.accel_warnings.flush(vantorix::log::Level::Warn, kTarget, "Invalid accel value");
    w.tag_warnings.flush(vantorix::log::Level::Warn, kTarget, "Unknown Vuze tag");

    insert_imu_series(w.tags, std::move(w.accel), std::move(w.gyro), "g", "deg/s");
    insert_imu_orientation(w.tags, "xYz", true);
    std::vector<SampleInfo> out;
    // There is one SampleInfo even if no IMU record was read; last_ms is then 0.
    out.push_back(SampleInfo{std::move(w.tags), 0, 0, 0.0, w.last_ms});
    return out;
}

}  // namespace korvel::vuze
