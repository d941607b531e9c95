/*
 * Finds the records in the trailer at the end of an Insta360 file and turns them into one map of
 * grouped tags. `parse` lets `walk` locate the records, through an index when the last record is
 * one and otherwise backwards from the tail, and each payload goes to `parse_record`, which picks
 * a decoder by id. `Insta360State` carries the raw flag, ranges and timestamps from the extra
 * metadata to the IMU decoder and the later steps. `process_insta360_metadata` runs last, on the
 * merged map, because orientation, lens profile, rotation and time shifts combine tags from
 * several records.
 */
#include "korvel/tags/lens_profile_json.hpp"
#include "korvel/insta360/insta360.hpp"

#include "korvel/insta360/extra_info.hpp"
#include "korvel/insta360/record.hpp"
#include "korvel/tags/format.hpp"
#include "korvel/tags/tag_builders.hpp"
#include "korvel/util/byte_cursor.hpp"
#include "korvel/util/decode_budget.hpp"
#include "korvel/util/hex.hpp"
#include "vantorix/platform/log.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fmt/format.h>

namespace korvel::insta360 {

namespace {

constexpr std::string_view kTarget = "korvel::insta360";
constexpr std::string_view kRecordTarget = "korvel::insta360::record";
// Compared as 32 characters of text, not as the bytes that the hex digits would spell. They are
// the last 32 bytes of the file.
constexpr std::string_view kMagic = "8db42d694ccc4187" "90edff439fe026bf";
// `walk` reads the trailer length at byte 32 of this block and the signature at byte 40, which
// ends exactly at 40 + 32 = 72.
constexpr std::int64_t kTail = 72;
// A footer takes 6 bytes and sits right before the tail, hence 72 + 6 = 78.
constexpr std::int64_t kLastFooter = 78;  // distance of the last record's footer from the end
constexpr std::size_t kUnknownDumpBytes = 256;

// The lazily decoded record kinds: id, group, key, description and the value's decoder.
struct LazyRecord {
    std::uint8_t id;
    TagGroup::Variant group;
    const char* key;  // a Custom key, or null for Data
    const char* description;
    TagValue (*make)(std::vector<std::uint8_t>);
};
// The parser is a template argument, so each instantiation is a plain function that fits the
// `make` pointer of the table.
template <typename T, IoResult<T> (*Parse)(ByteCursor&)>
TagValue lazy(std::vector<std::uint8_t> raw) {
    return TagValue(LazyValue<T>::from_raw(format_debug<T>, Parse, std::move(raw)));
}
// Ids 4 and 12 produce the same group and key, so when a file has both, the one merged later
// replaces the other.
constexpr LazyRecord kLazyRecords[] = {
    {4, TagGroup::Exposure, nullptr, "Shutter speed", lazy<Vec_TimeScalar_f64, parse_shutter_speed>},
    {12, TagGroup::Exposure, nullptr, "Shutter speed", lazy<Vec_TimeScalar_f64, parse_shutter_speed>},
    {6, TagGroup::Default, "Timestamps", "Timelapse timestamps", lazy<Vec_f64, parse_timelapse_timestamps>},
    {7, TagGroup::GPS, nullptr, "GPS data", lazy<Vec_GpsData, parse_gps_records>},
    {9, TagGroup::Default, "AAAData", "AAA data", lazy<Vec_TimeScalar_Json, parse_aaa_data>},
    {10, TagGroup::Default, "Anchors", "Anchors (highlight) data", lazy<Vec_Json, parse_anchors>},
};

void put(GroupedTagMap& map, TagGroup group, TagKey key, std::string description, TagValue value) {
    insert_tag(map, TagDescription{std::move(group), std::move(key), std::nullopt, std::move(description), std::move(value)});
}

// Each entry is 10 bytes: id, a skipped byte, size, offset. The result goes into `index`, and the
// returned map is always empty. With a null `index` the entries are only checked for length. A
// repeated id keeps its last entry.
IoResult<GroupedTagMap> read_index(std::span<const std::uint8_t> data, RecordIndex* index) {
    ByteCursor c(data);
    while (!c.at_end()) {
        if (c.remaining() < 10) return std::unexpected(IoError::unexpected_eof());
        const std::uint8_t id = *c.read_u8();
        (void)c.read_u8();
        const std::uint32_t size = *c.read_u32_le();
        const std::uint32_t offset = *c.read_u32_le();
        // Id 0 marks the index record itself, so it is not entered as a record to be read.
        if (index && id != 0) (*index)[id] = {offset, size};
    }
    return GroupedTagMap{};
}

// Besides making the metadata tag, this fills the state that `read_imu` and
// `process_insta360_metadata` read, so it has to run before them.
IoResult<GroupedTagMap> read_extra_metadata(Insta360State& state, std::span<const std::uint8_t> data) {
    ExtraMetadata meta;
    if (auto r = decode_extra_metadata(data, meta); !r)
        return std::unexpected(IoError::invalid_data("extra metadata: " + r.error().message()));
    state.is_raw_gyro = meta.is_raw_gyro;
    if (meta.gyro_cfg_info) {
        // A range of 0 is no range: the default scales stay.
        const auto range = [](std::uint32_t v) { return v ? std::optional<double>(v) : std::nullopt; };
        state.acc_range = range(meta.gyro_cfg_info->acc_range);
        state.gyro_range = range(meta.gyro_cfg_info->gyro_range);
    }
    Json json = extra_metadata_to_json(meta);
    // Where a field can be parsed, its structured form replaces whatever the plain conversion put
    // under that key; otherwise the converted value stays as it was.
    if (auto v = parse_gyro_calib(meta.gyro_calib)) json["gyro_calib"] = std::move(*v);
    if (auto v = parse_gyro(meta.gyro)) json["gyro"] = std::move(*v);
    const std::pair<const char*, const std::string*> offsets[] = {
        {"offset", &meta.offset}, {"offset_v2", &meta.offset_v2}, {"offset_v3", &meta.offset_v3},
        {"original_offset", &meta.original_offset}, {"original_offset_v2", &meta.original_offset_v2},
        {"original_offset_v3", &meta.original_offset_v3}};
    for (const auto& [key, text] : offsets)
        if (auto v = parse_offset_string(*text)) json[key] = std::move(*v);
    state.rolling_shutter_time = meta.rolling_shutter_time;
    state.first_frame_timestamp = static_cast<double>(meta.first_frame_timestamp);
    // The timestamp counts only when its flag is set. Without it the later time adjustment
    // subtracts 0.
    state.gyro_timestamp = meta.is_has_gyro_timestamp ? std::optional(meta.gyro_timestamp) : std::nullopt;
    GroupedTagMap map;
    put(map, TagGroup::Default, TagKey::Metadata, "Extra metadata",
        TagValue(LazyValue<Json>::decoded_with_raw(format_json_tag, std::move(json),
                                                   std::vector<std::uint8_t>(data.begin(), data.end()))));
    return map;
}

// An item is a u64 time and six values, three for the accelerometer and then three for the
// gyroscope. Raw values are 2 bytes each (8 + 6 * 2 = 20), the others are f64 (8 + 6 * 8 = 56).
// The state must already hold the file's raw flag, since the record itself is not asked for its
// layout.
IoResult<GroupedTagMap> read_imu(const Insta360State& state, std::span<const std::uint8_t> data) {
    const bool raw = state.is_raw_gyro;
    const std::size_t item = raw ? 20 : 56;
    // Whole items only: this check is what lets the loop dereference each read without testing it.
    if (data.size() % item != 0) return std::unexpected(IoError::unexpected_eof());
    Vec_TimeVector3_f64 accel, gyro;
    accel.reserve(data.size() / item);
    gyro.reserve(data.size() / item);
    ByteCursor c(data);
    while (!c.at_end()) {
        const double t = static_cast<double>(*c.read_u64_le()) / 1000.0;
        std::array<double, 6> v;
        // Raw values are unsigned with their zero at 32768, so 0 becomes -32768, 32768 becomes 0
        // and 65535 becomes 32767.
        for (double& x : v) x = raw ? static_cast<double>(*c.read_u16_le()) - 32768.0 : *c.read_f64_le();
        accel.push_back({t, v[0], v[1], v[2]});
        gyro.push_back({t, v[3], v[4], v[5]});
    }
    GroupedTagMap map;
    if (raw) {
        // Full-scale ranges in the file give the counts per unit; 2000 deg/s and 16 g otherwise.
        const double gyro_scale = state.gyro_range ? 32768.0 / *state.gyro_range : 16.384;
        const double acc_scale = state.acc_range ? 32768.0 / *state.acc_range : 2048.0;
        insert_tag(map, parsed_tag(TagGroup::Gyroscope, TagKey::Scale, "Gyroscope scale", gyro_scale));
        insert_tag(map, parsed_tag(TagGroup::Accelerometer, TagKey::Scale, "Accelerometer scale", acc_scale));
    }
    insert_tag(map, parsed_tag(TagGroup::Gyroscope, TagKey::Unit, "Gyroscope unit", std::string(raw ? "deg/s" : "rad/s")));
    insert_tag(map, parsed_tag(TagGroup::Accelerometer, TagKey::Data, "Accelerometer data", std::move(accel)));
    insert_tag(map, parsed_tag(TagGroup::Gyroscope, TagKey::Data, "Gyroscope data", std::move(gyro)));
    insert_tag(map, parsed_tag(TagGroup::Accelerometer, TagKey::Unit, "Accelerometer unit", std::string("g")));
    return map;
}

// On a shared group and key the incoming tag wins, so the order in which records are merged
// decides which duplicate survives.
void merge(GroupedTagMap& into, GroupedTagMap from) {
    for (auto& [group, tags] : from) {
        TagMap& target = into[group];
        for (auto& [key, tag] : tags) target.insert_or_assign(key, std::move(tag));
    }
}

// All reads share one buffer, so a returned span holds its bytes only until the next read. Copy
// whatever is needed longer, as `walk` does with footers and a waiting IMU record.
struct Walk {
    Stream& stream;
    std::uint64_t size;
    std::vector<std::uint8_t> buffer;

    // Reads n bytes at `from_end` bytes before the end; never sizes the buffer beyond the file.
    IoResult<std::span<const std::uint8_t>> read_back(std::uint64_t from_end, std::uint64_t n) {
        if (from_end > size || n > from_end) return std::unexpected(IoError::unexpected_eof());
        return read_at(size - from_end, n);
    }
    IoResult<std::span<const std::uint8_t>> read_at(std::uint64_t at, std::uint64_t n) {
        // Written as a subtraction after the first test, so that a huge `n` cannot wrap around as
        // `at + n` could. The check comes before the resize, which bounds the allocation by the
        // file size.
        if (at > size || n > size - at) return std::unexpected(IoError::unexpected_eof());
        if (auto r = stream.seek(static_cast<std::int64_t>(at), SeekFrom::Start); !r) return std::unexpected(r.error());
        buffer.resize(static_cast<std::size_t>(n));
        if (auto r = stream.read_exact(buffer); !r) return std::unexpected(r.error());
        return std::span<const std::uint8_t>(buffer);
    }
    void report(const ProgressCallback& progress) {
        if (!progress) return;
        // A size of 0 is skipped because the fraction divides by it.
        if (auto at = stream.position(); at && size) progress(static_cast<double>(*at) / static_cast<double>(size));
    }
};

struct Footer {
    std::uint8_t format, id;
    std::uint32_t size;
};
// Expects at least 6 bytes. The reads depend on order, which the braces guarantee: initialisers in
// a braced list are evaluated from left to right.
Footer footer_of(std::span<const std::uint8_t> b) {
    ByteCursor c(b);
    return {*c.read_u8(), *c.read_u8(), *c.read_u32_le()};
}

// Cancelling is not an error: the loops stop and the records merged so far are returned. A read or
// decode failure, in contrast, drops everything gathered.
IoResult<GroupedTagMap> walk(Insta360State& state, Stream& stream, std::uint64_t size, const ProgressCallback& progress,
                             const CancelFlag& cancel) {
    Walk w{stream, size, {}};
    auto tail = w.read_back(kTail, kTail);
    if (!tail) return std::unexpected(tail.error());
    if (std::memcmp(tail->data() + 40, kMagic.data(), kMagic.size()) != 0)
        return std::unexpected(IoError{IoErrorKind::NotFound, "no Insta360 trailer signature at the end of the file"});
    // Must be taken out of `tail` before the next read, which reuses the buffer behind it.
    const std::uint64_t trailer = ByteCursor(tail->subspan(32, 4)).read_u32_le().value();

    GroupedTagMap result;
    RecordIndex index;
    auto last = w.read_back(kLastFooter, 6);
    if (!last) return std::unexpected(last.error());
    const Footer last_footer = footer_of(*last);
    if (last_footer.id == 0) {
        // Data lies directly before its footer. With a size of 100 it starts 78 + 100 = 178 bytes
        // from the end and runs up to the footer.
        auto data = w.read_back(kLastFooter + last_footer.size, last_footer.size);
        if (!data) return std::unexpected(data.error());
        if (auto r = read_index(*data, &index); !r) return std::unexpected(r.error());
    }

    if (!index.empty()) {
        // Index offsets count from the start of the trailer: with a size of 1000 and a trailer of
        // 300 the base is 700. The min keeps the subtraction from wrapping when the stated trailer
        // is longer than the file.
        const std::uint64_t base = size - std::min(trailer, size);
        // Index entries may point several record kinds at the same bytes (nested footers make
        // each of them look whole): every record read draws its bytes from the file's budget.
        DecodeBudget budget(size);
        std::size_t entry_number = 0;
        for (const auto& [id, entry] : index) {
            if (is_cancelled(cancel)) break;
            w.report(progress);
            const auto [offset, length] = entry;
            // Once the budget refuses a record, the rest of the index is left unread and the tags
            // gathered so far are still returned.
            if (!budget.draw(length)) {
                budget.report(kTarget, fmt::format("{} of {} indexed records", index.size() - entry_number, index.size()));
                break;
            }
            ++entry_number;
            // The 6 extra bytes bring in the record's footer with the same read. The sum is made
            // in 64 bits so that a length near the u32 limit does not wrap.
            auto record = w.read_at(base + offset, std::uint64_t(length) + 6);
            if (!record) return std::unexpected(record.error());
            const Footer f = footer_of(record->subspan(length));
            // The footer has to confirm the index entry. An entry that disagrees on size or id is
            // passed over, and the walk goes on with the next one.
            if (f.size != length || f.id == 0 || f.id != id) continue;
            auto tags = parse_record(state, f.id, f.format, record->first(length), nullptr);
            if (!tags) return std::unexpected(tags.error());
            merge(result, std::move(*tags));
        }
        return result;
    }

    // Backwards from the tail. An IMU record met before the extra metadata waits until the walk
    // is done, so it is decoded with the layout (raw or float) that the metadata gives.
    bool metadata_seen = false;
    // Holds a copy, because the next read overwrites the buffer. If several IMU records come
    // before the metadata, the one met last replaces the earlier ones.
    std::optional<std::pair<std::uint8_t, std::vector<std::uint8_t>>> pending_imu;
    // `d` is the distance from the end of the file to the start of a footer. A record of 100 bytes
    // moves it from 78 to 78 + 100 + 6 = 184, where the footer of the record before it starts.
    for (std::uint64_t d = kLastFooter; d < trailer; ) {
        if (is_cancelled(cancel)) break;
        auto fb = w.read_back(d, 6);
        if (!fb) return std::unexpected(fb.error());
        w.report(progress);
        const Footer f = footer_of(*fb);
        auto data = w.read_back(d + f.size, f.size);
        if (!data) return std::unexpected(data.error());
        if (f.id == 3 && !metadata_seen) {
            pending_imu.emplace(f.format, std::vector<std::uint8_t>(data->begin(), data->end()));
        } else {
            auto tags = parse_record(state, f.id, f.format, *data, nullptr);
            if (!tags) return std::unexpected(tags.error());
            merge(result, std::move(*tags));
            metadata_seen = metadata_seen || f.id == 1;
        }
        d += std::uint64_t(f.size) + 6;
    }
    // If no metadata turned up, the record is decoded with the state as the caller passed it in.
    if (pending_imu) {
        auto tags = parse_record(state, 3, pending_imu->first, pending_imu->second, nullptr);
        if (!tags) return std::unexpected(tags.error());
        merge(result, std::move(*tags));
    }
    return result;
}

// Removes the text wherever it occurs, not just at the front. The search resumes at the point of
// the erase, so `prefix` must not be empty or the loop would not end.
std::string without_prefix(std::string text, std::string_view prefix) {
    for (auto at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at)) text.erase(at, prefix.size());
    return text;
}

std::uint64_t clamp_u32(double v) {
    // Phrased as a negation so that NaN, for which every comparison is false, also gives 0.
    if (!(v > 0.0)) return 0;
    return v >= 4294967295.0 ? 4294967295u : static_cast<std::uint64_t>(v);
}

// A missing key or a value that is no integer gives nothing, and the caller then makes no lens
// profile.
std::optional<std::uint32_t> int_member(const Json& o, const char* key) {
    if (!o.contains(key)) return std::nullopt;
    const Json& v = o[key];
    if (v.is_number_integer()) return static_cast<std::uint32_t>(v.get<std::int64_t>());
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::uint64_t(INT64_MAX)) return static_cast<std::uint32_t>(v.get<std::uint64_t>());
    return std::nullopt;
}

// Multiplies each sample by the matrix in place. A missing group, a missing Data tag or data of
// another type is left alone.
void rotate(GroupedTagMap& map, const TagGroup& group, const std::array<std::array<double, 3>, 3>& r) {
    auto g = map.find(group);
    if (g == map.end()) return;
    auto t = g->second.find(TagKey::Data);
    if (t == g->second.end()) return;
    auto* v = t->second.value.get_as<Vec_TimeVector3_f64>();
    if (!v) return;
    for (auto& s : *v) {
        // The old coordinates are copied first because each new one needs all three.
        const double x = s.x, y = s.y, z = s.z;
        s.x = r[0][0] * x + r[0][1] * y + r[0][2] * z;
        s.y = r[1][0] * x + r[1][1] * y + r[1][2] * z;
        s.z = r[2][0] * x + r[2][1] * y + r[2][2] * z;
    }
}

}  // namespace

// The window has to finish at the end of the file, since the signature is looked for in its last
// 32 bytes. An unknown extension is no obstacle, but a known one must match exactly, in lower
// case.
bool detect(std::optional<std::string_view> extension, std::span<const std::uint8_t> window) {
    if (extension && *extension != "mp4" && *extension != "mov" && *extension != "insv") return false;
    if (window.size() <= kMagic.size()) return false;
    return std::memcmp(window.data() + window.size() - kMagic.size(), kMagic.data(), kMagic.size()) == 0;
}

// `index` matters only for id 0, and `state` is written by id 1 and read by id 3. An unknown id is
// logged and gives an empty map, not an error, so the walk continues past it.
IoResult<GroupedTagMap> parse_record(Insta360State& state, std::uint8_t id, std::uint8_t format,
                                     std::span<const std::uint8_t> data, RecordIndex* index) {
    switch (id) {
        case 0: return read_index(data, index);
        case 1: return read_extra_metadata(state, data);
        case 3: return read_imu(state, data);
        case 2:
        case 5: {
            GroupedTagMap map;
            put(map, TagGroup::Default, TagKey::file(id == 2 ? "thumbnail.h264" : "thumbnail-ext.h264"),
                id == 2 ? "Thumbnail" : "ThumbnailExt",
                TagValue::decoded<Vec_u8>(format_byte_count, std::vector<std::uint8_t>(data.begin(), data.end())));
            return map;
        }
        default: break;
    }
    // The bytes are copied because the tag outlives the caller's buffer.
    for (const LazyRecord& r : kLazyRecords) {
        if (r.id != id) continue;
        GroupedTagMap map;
        put(map, TagGroup(r.group), r.key ? TagKey::custom(r.key) : TagKey(TagKey::Data), r.description,
            r.make(std::vector<std::uint8_t>(data.begin(), data.end())));
        return map;
    }
    // The dump stops at 256 bytes, so a large unknown record does not flood the log.
    VX_WARN(kRecordTarget, "Unknown Insta360 record: {}, size: {}, format: {}, {}", id, data.size(), format,
            hex_dump(data.first(std::min(data.size(), kUnknownDumpBytes))));
    return GroupedTagMap{};
}

// The whole file becomes a single sample with zero times. The metadata step also runs on the
// partial map left by a cancelled walk.
IoResult<std::vector<SampleInfo>> parse(Insta360State& state, Stream& stream, std::uint64_t size,
                                        const ProgressCallback& progress, const CancelFlag& cancel) {
    auto map = walk(state, stream, size, progress, cancel);
    if (!map) return std::unexpected(map.error());
    process_insta360_metadata(state, *map);
    std::vector<SampleInfo> out;
    out.push_back(SampleInfo{std::move(*map), 0, 0, 0.0, 0.0});
    return out;
}

// Call this once per map: the rotation and the time shift change the samples in place, and a
// second call would apply them again.
void process_insta360_metadata(Insta360State& state, GroupedTagMap& map) {
    const Json* j = nullptr;
    if (auto g = map.find(TagGroup::Default); g != map.end()) {
        j = tag_value_as_json(g->second, TagKey::Metadata);
        state.camera_type = j && j->is_object() && j->contains("camera_type") && (*j)["camera_type"].is_string()
                                ? std::optional((*j)["camera_type"].get<std::string>())
                                : std::nullopt;
    }
    const bool is_object = j && j->is_object();
    // 20 entries are enough to select the orientation, while the lens profile below asks for 21.
    const bool has_offset_v3 = is_object && j->contains("offset_v3") && (*j)["offset_v3"].is_array() && (*j)["offset_v3"].size() >= 20;
    VX_DEBUG(kTarget, "Has offset_v3: {}", has_offset_v3);

    const std::string camera = state.camera_type.value_or("");
    std::string orientation;
    // The presence of `offset_v3` outranks the camera name: "Insta360 OneRS" gives "Xyz" with it
    // and "yxz" without it.
    if (has_offset_v3) orientation = camera == "Insta360 GO 2" || camera == "Insta360 GO 3" ? "XYZ" : "Xyz";
    else if (camera == "Insta360 Go") orientation = "xyZ";
    else if (camera == "Insta360 OneRS") orientation = "yxz";
    else if (camera == "Insta360 ONE X2") orientation = "xZy";
    else orientation = "yXZ";
    for (TagGroup g : {TagGroup(TagGroup::Gyroscope), TagGroup(TagGroup::Accelerometer)})
        if (map.contains(g)) insert_tag(map, parsed_tag(g, TagKey::Orientation, "IMU orientation", orientation));

    const auto object_member = [&](const char* key) -> const Json* {
        return is_object && j->contains(key) && (*j)[key].is_object() ? &(*j)[key] : nullptr;
    };
    if (has_offset_v3 && object_member("dimension") && object_member("window_crop_info")) {
        const Json& dim = *object_member("dimension");
        const Json& crop = *object_member("window_crop_info");
        auto w = int_member(dim, "x"), h = int_member(dim, "y");
        auto sw = int_member(crop, "src_width"), sh = int_member(crop, "src_height");
        auto dw = int_member(crop, "dst_width"), dh = int_member(crop, "dst_height");
        const Json& offsets = (*j)["offset_v3"];
        // Numbers are read by position: one element that is no number among the first 21 would
        // shift every later one, so then no profile is made.
        const bool numeric_head =
            offsets.size() >= 21 && std::all_of(offsets.begin(), offsets.begin() + 21, [](const Json& e) { return e.is_number(); });
        // Zero is a valid member value here; only an absent or non-integer one prevents the
        // profile.
        if (w && h && sw && sh && dw && dh && numeric_head) {
            const std::vector<double> o = offsets_to_numbers(offsets);
            insta360_lens_profile(state, map, *w, *h, *dw, *dh, o);
        }
    }

    // Divided by 1000 like the sample times were when read, so that they can be subtracted from
    // each other. A missing value counts as 0.
    const double f0 = state.first_frame_timestamp.value_or(0.0) / 1000.0;
    const double g0 = state.gyro_timestamp.value_or(0.0) / 1000.0;
    for (TagGroup g : {TagGroup(TagGroup::Gyroscope), TagGroup(TagGroup::Accelerometer), TagGroup(TagGroup::Exposure)})
        adjust_sample_times(map, g, f0, state.is_raw_gyro, g0);
}

// Reads `o` by position up to index 18, so the caller must pass at least 19 numbers. Publishes the
// lens profile and then turns the IMU samples by the three angles in `o`.
void insta360_lens_profile(Insta360State& state, GroupedTagMap& map, std::uint32_t w, std::uint32_t h, std::uint32_t dw,
                           std::uint32_t dh, std::span<const double> o) {
    const double W = w, H = h;
    // The ratio is width to height in truncated hundredths. 4000 x 3000 gives 133, so the output
    // height becomes 4000 / 1.7777777777777, rounded to 2250. Other shapes than 100 and 133 keep
    // their height.
    const std::uint64_t ratio = clamp_u32(W / H * 100.0);
    const std::uint64_t h_out = ratio == 100 || ratio == 133 ? clamp_u32(std::round(W / 1.7777777777777)) : std::uint64_t{h};
    // JSON has no infinity or NaN, so such a result, for example from a zero divisor below, is
    // written as null.
    const auto num = [](double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); };
    const auto dim = [](std::uint64_t a, std::uint64_t b) {
        Json d = Json::object();
        d["w"] = a;
        d["h"] = b;
        return d;
    };
    // Focal lengths are scaled by the frame size over the crop size: with W = 4000 and dw = 2000,
    // `o[2]` doubles. The centre uses `o[17]` and `o[18]` as reference size instead, so 1000 of
    // 2000 becomes 2000 of 4000.
    const double fx = o[2] / (double(dw) / W);
    const double cx = o[4] * (W / o[17]);
    const double fy = o[3] / (double(dh) / H);
    const double cy = o[5] * (H / o[18]);

    Json p = Json::object();
    p["calibrated_by"] = "Insta360";
    p["camera_brand"] = "Insta360";
    p["camera_model"] = without_prefix(state.camera_type.value_or(""), "Insta360 ");
    p["calib_dimension"] = dim(w, h);
    p["orig_dimension"] = dim(w, h);
    p["output_dimension"] = dim(w, h_out);
    p["frame_readout_time"] = state.rolling_shutter_time ? num(*state.rolling_shutter_time) : Json(nullptr);
    p["official"] = true;
    p["asymmetrical"] = true;
    Json fisheye = Json::object();
    fisheye["camera_matrix"] = Json::array({Json::array({num(fx), 0.0, num(cx)}), Json::array({0.0, num(fy), num(cy)}),
                                            Json::array({0.0, 0.0, 1.0})});
    // The order is part of the format: `o[1]` goes last, after `o[12]` to `o[16]`.
    fisheye["distortion_coeffs"] = Json::array({num(o[12]), num(o[13]), num(o[14]), num(o[15]), num(o[16]), num(o[1])});
    p["fisheye_params"] = std::move(fisheye);
    p["distortion_model"] = "insta360";
    append_camera_profile_sync(p, 0.3, 0.5);
    put(map, TagGroup::Lens, TagKey::Data, "Lens profile",
        TagValue(LazyValue<Json>::decoded_with_raw(format_json_tag, std::move(p), {})));

    // With all three angles zero the matrix is the identity, so the pass over the samples is
    // skipped.
    if (o[6] != 0.0 || o[7] != 0.0 || o[8] != 0.0) {
        constexpr double kDeg = 0.017453292519943295;
        // Degrees to radians. The turn about x is applied first and the one about z last; with
        // only c = 90 degrees, (1, 0, 0) becomes (0, 1, 0).
        const double a = o[6] * kDeg, b = o[7] * kDeg, c = o[8] * kDeg;
        const double sa = std::sin(a), ca = std::cos(a), sb = std::sin(b), cb = std::cos(b), sc = std::sin(c), cc = std::cos(c);
        // Rz(c) · Ry(b) · Rx(a)
        const std::array<std::array<double, 3>, 3> r = {{{cb * cc, sa * sb * cc - ca * sc, ca * sb * cc + sa * sc},
                                                         {cb * sc, sa * sb * sc + ca * cc, ca * sb * sc - sa * cc},
                                                         {-sb, sa * cb, ca * cb}}};
        rotate(map, TagGroup::Gyroscope, r);
        rotate(map, TagGroup::Accelerometer, r);
    }
}

void adjust_sample_times(GroupedTagMap& map, const TagGroup& group, double f0, bool raw, double g0) {
    auto g = map.find(group);
    if (g == map.end()) return;
    auto t = g->second.find(TagKey::Data);
    if (t == g->second.end()) return;
    if (auto* v = t->second.value.get_as<Vec_TimeVector3_f64>()) {
        // With t = 5000, f0 = 2000 and g0 = 1, raw samples get 3000 / 1000 - 1 = 2 and the others
        // 3000 - 1 = 2999.
        for (auto& s : *v) s.t = (raw ? (s.t - f0) / 1000.0 : s.t - f0) - g0;
    } else if (auto* lazy = t->second.value.lazy_as<Vec_TimeScalar_f64>()) {
        auto& items = lazy->get();
        // Asked after `get()`, since the decoding is lazy. A record that failed to parse keeps its
        // times untouched.
        if (lazy->parse_failed()) return;
        // Scalar samples are moved by the first frame only; `g0` applies to the vector samples
        // alone.
        for (auto& s : items) s.t = raw ? (s.t - f0) / 1000.0 : s.t - f0;
    }
}

// Entries that are not numbers are dropped and later ones move up, so a caller that reads by
// position has to check the array first.
std::vector<double> offsets_to_numbers(const Json& array) {
    std::vector<double> out;
    if (!array.is_array()) return out;
    for (const Json& e : array)
        if (e.is_number()) out.push_back(e.get<double>());
    return out;
}

std::string format_json_tag(const Json& value) { return write_json_compact(value); }
std::string format_byte_count(const std::vector<std::uint8_t>& bytes) { return fmt::format("{} bytes", bytes.size()); }

}  // namespace korvel::insta360
