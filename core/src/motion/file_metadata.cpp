// The CBOR form of the motion record. The writer's byte form is fixed (member order, definite
// lengths, shortest exact floats); the reader is a schema-driven decoder for hostile input.

#include <vantorix/core/motion/file_metadata.hpp>

#include <vantorix/core/cbor/writer.hpp>

#include <fmt/format.h>

#include <bitset>
#include <concepts>
#include <cfloat>
#include <cmath>

namespace vantorix::core {
namespace {

using cbor::CborError;
using cbor::Reader;
using cbor::Result;
using cbor::Writer;

// ---------------------------------------------------------------- writer

// One value in its CBOR form; absent optionals are null. The element overloads come before the
// container templates so that those find them.
void write_value(Writer& w, const std::string& v) { w.write_text(v); }
void write_value(Writer& w, double v) { w.write_float(v); }
// Widening a float to double is exact, so the value written is the one stored.
void write_value(Writer& w, float v) { w.write_float(static_cast<double>(v)); }
void write_value(Writer& w, std::uint64_t v) { w.write_uint(v); }
// A string literal passed as a value would pick this overload, because pointer to bool is a
// standard conversion and wins over the one to std::string. Pass a std::string when text is meant.
void write_value(Writer& w, bool v) { w.write_bool(v); }
// The records from here on are declared first and defined after write_member. Their bodies need
// write_member and the templates, while the templates need these names visible, so the
// declarations break the cycle.
void write_value(Writer& w, const U32Pair& v);
void write_value(Writer& w, const Vec3& v);
void write_value(Writer& w, const Quat& q);
void write_value(Writer& w, const korvel::IMUData& s);
void write_value(Writer& w, const CameraIdentifier& c);
void write_value(Writer& w, const LensParams& p);
// A template so that no other type reaches it through JSON's implicit conversions.
template <std::same_as<nlohmann::ordered_json> J>
void write_value(Writer& w, const J& v) {
    w.write_json(v);
}

// The header carries the element count, so an empty vector is just an array header for zero
// elements.
template <typename T>
void write_value(Writer& w, const std::vector<T>& v) {
    w.begin_array(v.size());
    for (const auto& e : v) write_value(w, e);
}

// Keys are written as CBOR integers rather than text, and through write_int because a timestamp
// may be negative. Entries go out in the map's own iteration order.
template <typename V>
void write_value(Writer& w, const TimestampMap<V>& m) {
    w.begin_map(m.size());
    for (const auto& [k, v] : m) {
        w.write_int(k);
        write_value(w, v);
    }
}

// Placed after the vector and map templates so that an optional holding a map, such as
// gravity_vectors, finds them. An absent value still writes one item, which lets the records below
// use constant map sizes whatever is set.
template <typename T>
void write_value(Writer& w, const std::optional<T>& v) {
    if (v)
        write_value(w, *v);
    else
        w.write_null();
}

// One record member: its name, then its value.
template <typename T>
void write_member(Writer& w, std::string_view name, const T& v) {
    // Each call adds one key and one value, so the number of write_member calls in a record must
    // equal the count given to begin_map. Otherwise the items that follow would be taken for part
    // of the wrong container.
    w.write_text(name);
    write_value(w, v);
}

void write_value(Writer& w, const U32Pair& v) {
    w.begin_array(2);
    w.write_uint(v.first);
    w.write_uint(v.second);
}

void write_value(Writer& w, const Vec3& v) {
    w.begin_array(3);
    for (double c : v) w.write_float(c);
}

// The order in the array is x, y, z, w, with the scalar last. read_quat depends on it.
void write_value(Writer& w, const Quat& q) {
    w.begin_array(4);
    w.write_float(q.x());
    w.write_float(q.y());
    w.write_float(q.z());
    w.write_float(q.w());
}

// The names here must match the table in read_imu: a name the reader doesn't know is skipped
// without an error, so a mismatch loses data silently. The same holds for the other records and
// their readers.
void write_value(Writer& w, const korvel::IMUData& s) {
    w.begin_map(4);
    write_member(w, "timestamp_ms", s.timestamp_ms);
    write_member(w, "gyro", s.gyro);
    write_member(w, "accl", s.accl);
    write_member(w, "magn", s.magn);
}

void write_value(Writer& w, const CameraIdentifier& c) {
    w.begin_map(11);
    write_member(w, "brand", c.brand);
    write_member(w, "model", c.model);
    write_member(w, "lens_model", c.lens_model);
    write_member(w, "lens_info", c.lens_info);
    write_member(w, "focal_length", c.focal_length);
    write_member(w, "camera_setting", c.camera_setting);
    write_member(w, "fps", c.fps);
    write_member(w, "video_width", c.video_width);
    write_member(w, "video_height", c.video_height);
    write_member(w, "additional", c.additional);
    write_member(w, "identifier", c.identifier);
}

void write_value(Writer& w, const LensParams& p) {
    w.begin_map(5);
    write_member(w, "focal_length", p.focal_length);
    write_member(w, "pixel_pitch", p.pixel_pitch);
    write_member(w, "capture_area_origin", p.capture_area_origin);
    write_member(w, "capture_area_size", p.capture_area_size);
    write_member(w, "pixel_focal_length", p.pixel_focal_length);
}

// ---------------------------------------------------------------- reader

#define VX_TRY(expr)                                            \
    do {                                                        \
        if (auto _r = (expr); !_r) return std::unexpected(_r.error()); \
    } while (0)

float to_f32(double d) {
    // Out-of-range doubles round to the largest single or overflow to infinity, as IEEE does.
    if (std::isfinite(d) && std::fabs(d) > static_cast<double>(FLT_MAX)) {
        const double limit = static_cast<double>(FLT_MAX) * (1.0 + 0x1p-24);
        const float big = std::fabs(d) < limit ? FLT_MAX : INFINITY;
        return d < 0 ? -big : big;
    }
    // What arrives here is NaN, infinite or within the float range, so the cast is defined. For a
    // finite double beyond that range C++ leaves the conversion undefined, which is why the branch
    // above handles it separately.
    return static_cast<float>(d);
}

// Calls `element` once per element of an array or per entry of a map (definite or indefinite).
template <typename F>
Result<void> each(Reader& r, std::optional<std::uint64_t> count, F element) {
    // A definite container runs exactly *count times. An indefinite one has no count, so the break
    // is looked for before each element, which also makes an empty container work.
    if (count) {
        for (std::uint64_t i = 0; i < *count; ++i) VX_TRY(element());
    } else {
        for (;;) {
            auto end = r.at_break();
            if (!end) return std::unexpected(end.error());
            if (*end) break;
            VX_TRY(element());
        }
    }
    // Pairs with the enter_array or enter_map done by the caller, so callers of each must not call
    // leave themselves. An error returns before this point; that is fine because errors travel up
    // to deserialize_cbor, which drops the Reader.
    r.leave();
    return {};
}

// A record map: known keys go to `member(index)`, unknown ones are skipped, a repeated known key
// fails. `seen` reports which members occurred.
template <std::size_t N, typename F>
Result<std::bitset<N>> read_record(Reader& r, const std::array<std::string_view, N>& names, F member) {
    auto count = r.enter_map("map");
    if (!count) return std::unexpected(count.error());
    std::bitset<N> seen;
    // Handles one entry. After the key, either `member` or skip has to consume exactly one value,
    // or the next read_key would start in the wrong place.
    auto entry = [&]() -> Result<void> {
        auto key = r.read_key();
        if (!key) return std::unexpected(key.error());
        for (std::size_t i = 0; i < N; ++i) {
            if (*key != names[i]) continue;
            // Checked before the value is read, so the first value is not overwritten. Unknown
            // keys are not tracked and may repeat.
            if (seen[i]) return std::unexpected(CborError{fmt::format("duplicate field `{}`", names[i])});
            seen[i] = true;
            return member(i);
        }
        // Skipping unknown keys lets records with additional members still be read.
        return r.skip();
    };
    VX_TRY(each(r, *count, entry));
    return seen;
}

// Stores a successful result in `dst`.
template <typename T, typename U>
Result<void> assign(T& dst, Result<U>&& res) {
    // On failure `dst` keeps its old value. T and U may differ as long as U assigns to T, which is
    // how read_optional puts a plain value into an optional.
    if (!res) return std::unexpected(res.error());
    dst = std::move(*res);
    return {};
}

// Reads an optional value: null or undefined leave it absent.
template <typename T, typename F>
Result<void> read_optional(Reader& r, std::optional<T>& out, F read) {
    // If this yields false, the value is still unread and `read` decodes it.
    auto null = r.take_null();
    if (!null) return std::unexpected(null.error());
    if (*null) {
        out.reset();
        return {};
    }
    return assign(out, read());
}

// An array of exactly N elements, each read by `read_element`.
template <typename T, std::size_t N, typename F>
Result<std::array<T, N>> read_tuple(Reader& r, std::string_view shape, F read_element) {
    auto count = r.enter_array();
    if (!count) return std::unexpected(count.error());
    // `*count` asks whether a length was given and `**count` is that length. A wrong definite
    // length fails here, before any element is read.
    if (*count && **count != N) return std::unexpected(cbor::invalid_length(**count, shape));
    std::array<T, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        // With no length given, a break may come too early. For N = 3 and two elements followed by
        // a break, the loop stops at i = 2 and reports length 2.
        if (!*count) {
            auto end = r.at_break();
            if (!end) return std::unexpected(end.error());
            if (*end) return std::unexpected(cbor::invalid_length(i, shape));
        }
        VX_TRY(assign(out[i], read_element()));
    }
    // After N elements an indefinite array must end. Without this check an extra element would be
    // left unread and be taken for whatever comes next in the enclosing container.
    if (!*count) {
        auto end = r.at_break();
        if (!end) return std::unexpected(end.error());
        if (!*end) return std::unexpected(CborError{fmt::format("trailing elements, expected {}", shape)});
    }
    r.leave();
    return out;
}

template <std::size_t N>
Result<std::array<double, N>> read_floats(Reader& r, std::string_view shape) {
    return read_tuple<double, N>(r, shape, [&] { return r.read_float(); });
}

Result<std::uint32_t> read_u32(Reader& r) {
    auto v = r.read_u64();
    if (!v) return std::unexpected(v.error());
    // 4294967295 is accepted and 4294967296 is refused, so the cast below cannot drop bits.
    if (*v > 0xffffffffull)
        return std::unexpected(CborError{fmt::format("invalid value: integer `{}`, expected u32", *v)});
    return static_cast<std::uint32_t>(*v);
}

Result<U32Pair> read_pair(Reader& r) {
    auto v = read_tuple<std::uint32_t, 2>(r, "a tuple of size 2", [&] { return read_u32(r); });
    if (!v) return std::unexpected(v.error());
    return U32Pair{(*v)[0], (*v)[1]};
}

// `min_bytes`: the fewest bytes one entry (key and value) can take.
template <typename V, typename F>
Result<TimestampMap<V>> read_timestamp_map(Reader& r, std::size_t min_bytes, F read_value) {
    auto count = r.enter_map();
    if (!count) return std::unexpected(count.error());
    typename TimestampMap<V>::container entries;
    // Reserves only when a count is given, and reservable limits it by min_bytes. An indefinite
    // map grows as its entries arrive.
    if (*count) entries.reserve(r.reservable(**count, min_bytes));
    auto entry = [&]() -> Result<void> {
        // Charged per entry and before the entry is decoded, so the budget also bounds indefinite
        // maps, which announce no count.
        if (!r.charge(sizeof(typename TimestampMap<V>::value_type))) return std::unexpected(r.over_budget());
        auto k = r.read_i64();
        if (!k) return std::unexpected(k.error());
        auto v = read_value();
        if (!v) return std::unexpected(v.error());
        entries.emplace_back(*k, std::move(*v));
        return {};
    };
    VX_TRY(each(r, *count, entry));
    // Keys may come in any order; sorted once, a repeated key's later entry wins.
    return TimestampMap<V>(std::move(entries));
}

Result<Quat> read_quat(Reader& r) {
    auto a = read_floats<4>(r, "a matrix array");
    if (!a) return std::unexpected(a.error());
    // The constructor takes w first while the array holds it last. [0.1, 0.2, 0.3, 0.9] becomes
    // Quat(0.9, 0.1, 0.2, 0.3).
    return Quat((*a)[3], (*a)[0], (*a)[1], (*a)[2]);
}

Result<Vec3> read_gravity(Reader& r) { return read_floats<3>(r, "a matrix array"); }

// Two layers with different meanings: the outer Result carries a decoding error, the inner
// optional is empty when the value was null. A null therefore succeeds and clears the member it is
// assigned to.
Result<std::optional<std::array<double, 3>>> read_opt_triple(Reader& r) {
    std::optional<std::array<double, 3>> out;
    VX_TRY(read_optional(r, out, [&] { return read_floats<3>(r, "an array of length 3"); }));
    return out;
}

Result<korvel::IMUData> read_imu(Reader& r) {
    // The position in this table is the index passed to the switch below, so both must keep the
    // same order. `default` stands for the last name; a name added at the end needs its own case,
    // or it would be stored in magn.
    static constexpr std::array<std::string_view, 4> names = {"timestamp_ms", "gyro", "accl", "magn"};
    korvel::IMUData s;
    auto seen = read_record(r, names, [&](std::size_t i) -> Result<void> {
        switch (i) {
            case 0: return assign(s.timestamp_ms, r.read_float());
            case 1: return assign(s.gyro, read_opt_triple(r));
            case 2: return assign(s.accl, read_opt_triple(r));
            default: return assign(s.magn, read_opt_triple(r));
        }
    });
    if (!seen) return std::unexpected(seen.error());
    // The one required member. The other three may be missing and then keep their defaults. The
    // test uses index 0, the place of timestamp_ms in `names`.
    if (!(*seen)[0]) return std::unexpected(CborError{"missing field `timestamp_ms`"});
    return s;
}

Result<CameraIdentifier> read_camera(Reader& r) {
    static constexpr std::array<std::string_view, 11> names = {
        "brand", "model", "lens_model", "lens_info", "focal_length", "camera_setting",
        "fps", "video_width", "video_height", "additional", "identifier"};
    // No member is required: an empty map gives a default CameraIdentifier. focal_length is the
    // one member read through read_optional, matching the null the writer emits when it is absent.
    CameraIdentifier c;
    auto seen = read_record(r, names, [&](std::size_t i) -> Result<void> {
        switch (i) {
            case 0: return assign(c.brand, r.read_text());
            case 1: return assign(c.model, r.read_text());
            case 2: return assign(c.lens_model, r.read_text());
            case 3: return assign(c.lens_info, r.read_text());
            case 4: return read_optional(r, c.focal_length, [&] { return r.read_float(); });
            case 5: return assign(c.camera_setting, r.read_text());
            case 6: return assign(c.fps, r.read_u64());
            case 7: return assign(c.video_width, r.read_u64());
            case 8: return assign(c.video_height, r.read_u64());
            case 9: return assign(c.additional, r.read_text());
            default: return assign(c.identifier, r.read_text());
        }
    });
    if (!seen) return std::unexpected(seen.error());
    return c;
}

Result<LensParams> read_lens_params(Reader& r) {
    static constexpr std::array<std::string_view, 5> names = {"focal_length", "pixel_pitch", "capture_area_origin",
                                                               "capture_area_size", "pixel_focal_length"};
    LensParams p;
    // CBOR floats arrive as double, so both focal lengths are narrowed through to_f32, which
    // handles values too large for a float.
    auto f32 = [&]() -> Result<float> {
        auto v = r.read_float();
        if (!v) return std::unexpected(v.error());
        return to_f32(*v);
    };
    auto seen = read_record(r, names, [&](std::size_t i) -> Result<void> {
        switch (i) {
            case 0: return read_optional(r, p.focal_length, f32);
            case 1: return read_optional(r, p.pixel_pitch, [&] { return read_pair(r); });
            case 2: return read_optional(r, p.capture_area_origin, [&] { return read_pair(r); });
            case 3: return read_optional(r, p.capture_area_size, [&] { return read_pair(r); });
            default: return read_optional(r, p.pixel_focal_length, f32);
        }
    });
    if (!seen) return std::unexpected(seen.error());
    // `seen` was needed just for its error. Missing members keep their defaults, so an empty map
    // is a valid LensParams, which is why its smallest size is one byte.
    return p;
}

// `min_bytes`: the fewest bytes one element can take, so a hostile count reserves no more
// elements than the rest of the input could hold.
template <typename T, typename F>
Result<std::vector<T>> read_list(Reader& r, std::size_t min_bytes, F read_element) {
    auto count = r.enter_array();
    if (!count) return std::unexpected(count.error());
    std::vector<T> out;
    if (*count) out.reserve(r.reservable(**count, min_bytes));
    // each also leaves the array that enter_array opened above. The charge comes before each
    // element is decoded, so a long list stops as soon as the budget is used up.
    VX_TRY(each(r, *count, [&]() -> Result<void> {
        if (!r.charge(sizeof(T))) return std::unexpected(r.over_budget());
        auto e = read_element();
        if (!e) return std::unexpected(e.error());
        out.push_back(std::move(*e));
        return {};
    }));
    return out;
}

}  // namespace

// Every member is written, absent optionals as null, so the top-level map has 16 entries for any
// record. A new member needs a new count here, plus a name and a case in read_metadata.
std::vector<std::uint8_t> FileMetadata::serialize_cbor() const {
    Writer w;
    w.begin_map(16);
    write_member(w, "imu_orientation", imu_orientation);
    write_member(w, "raw_imu", raw_imu);
    write_member(w, "quaternions", quaternions);
    write_member(w, "gravity_vectors", gravity_vectors);
    write_member(w, "image_orientations", image_orientations);
    write_member(w, "detected_source", detected_source);
    write_member(w, "frame_readout_time", frame_readout_time);
    write_member(w, "frame_rate", frame_rate);
    write_member(w, "camera_identifier", camera_identifier);
    write_member(w, "lens_profile", lens_profile);
    write_member(w, "lens_positions", lens_positions);
    write_member(w, "lens_params", lens_params);
    write_member(w, "has_accurate_timestamps", has_accurate_timestamps);
    write_member(w, "additional_data", additional_data);
    write_member(w, "per_frame_time_offsets", per_frame_time_offsets);
    write_member(w, "per_frame_data", per_frame_data);
    return w.take();
}

namespace {

std::expected<FileMetadata, CborError> read_metadata(Reader& r) {
    static constexpr std::array<std::string_view, 16> names = {
        "imu_orientation", "raw_imu", "quaternions", "gravity_vectors", "image_orientations", "detected_source",
        "frame_readout_time", "frame_rate", "camera_identifier", "lens_profile", "lens_positions", "lens_params",
        "has_accurate_timestamps", "additional_data", "per_frame_time_offsets", "per_frame_data"};
    // Nothing is mandatory at this level: members not found in the input keep the defaults set
    // here. On an error the half-filled record is discarded and the caller gets just the error.
    FileMetadata m;
    auto seen = read_record(r, names, [&](std::size_t i) -> Result<void> {
        switch (i) {
            case 0: return read_optional(r, m.imu_orientation, [&] { return r.read_text(); });
            // 17 is the smallest sample: 1 byte for the map header, 13 for the key "timestamp_ms"
            // (a header and 12 letters) and 3 for a half-precision float. Raising the number above
            // the true minimum would make the reservation too small for compact input; lowering it
            // would let a false count reserve more.
            case 1: return assign(m.raw_imu, read_list<korvel::IMUData>(r, 17, [&] { return read_imu(r); }));
            // 14 is 1 byte for a small integer key, 1 for the array header and 4 times 3 for
            // half-precision floats.
            case 2: return assign(m.quaternions, read_timestamp_map<Quat>(r, 14, [&] { return read_quat(r); }));
            case 3:
                // One float fewer than a quaternion: 1 + 1 + 3 times 3 = 11. A null leaves the
                // whole map absent, which differs from an empty map.
                return read_optional(r, m.gravity_vectors,
                                     [&] { return read_timestamp_map<Vec3>(r, 11, [&] { return read_gravity(r); }); });
            case 4:
                return read_optional(r, m.image_orientations,
                                     [&] { return read_timestamp_map<Quat>(r, 14, [&] { return read_quat(r); }); });
            case 5: return read_optional(r, m.detected_source, [&] { return r.read_text(); });
            case 6: return read_optional(r, m.frame_readout_time, [&] { return r.read_float(); });
            case 7: return read_optional(r, m.frame_rate, [&] { return r.read_float(); });
            case 8: return read_optional(r, m.camera_identifier, [&] { return read_camera(r); });
            // Null is taken by read_optional before read_json runs, so a profile that holds a JSON
            // null comes back as absent.
            case 9: return read_optional(r, m.lens_profile, [&] { return r.read_json(); });
            // 1 byte for the key and 3 for a half-precision float.
            case 10: return assign(m.lens_positions, read_timestamp_map<double>(r, 4, [&] { return r.read_float(); }));
            case 11:
                // 1 byte for the key and 1 for an empty map, since every lens parameter may be
                // missing.
                return assign(m.lens_params, read_timestamp_map<LensParams>(r, 2, [&] { return read_lens_params(r); }));
            case 12: return assign(m.has_accurate_timestamps, r.read_bool());
            case 13: return assign(m.additional_data, r.read_json());
            // Not an optional, so whatever value stands here goes straight to read_json.
            case 14: return assign(m.per_frame_time_offsets, read_list<double>(r, 3, [&] { return r.read_float(); }));
            default:
                // The smallest CBOR item is a single byte, and an entry here can be any JSON
                // value, so 1 is the lower bound.
                return assign(m.per_frame_data, read_list<nlohmann::ordered_json>(r, 1, [&] { return r.read_json(); }));
        }
    });
    if (!seen) return std::unexpected(seen.error());
    return m;
}

}  // namespace

std::expected<FileMetadata, CborError> FileMetadata::deserialize_cbor(std::span<const std::uint8_t> bytes) {
    Reader r(bytes);
    return read_metadata(r);
}

std::expected<FileMetadata, CborError> FileMetadata::deserialize_cbor(std::span<const std::uint8_t> bytes,
                                                                      korvel::DecodeBudget& budget) {
    // The Reader gets the budget by address and is gone when this returns, so the budget has to
    // live just as long as the call. Once it is exhausted, the charge calls in the list and map
    // readers fail and the whole decode returns that error.
    Reader r(bytes, &budget);
    return read_metadata(r);
}

}  // namespace vantorix::core
