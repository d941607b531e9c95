// The CBOR form of the motion record. The writer's byte form is fixed (member order, definite
// lengths, shortest exact floats); the reader is a schema-driven decoder for hostile input.

#include <vantorix/core/motion/file_metadata.hpp>

#include <vantorix/core/cbor/writer.hpp>

#include <fmt/format.h>

#include <bitset>
#include <cfloat>
#include <cmath>

namespace vantorix::core {
namespace {

using cbor::CborError;
using cbor::Reader;
using cbor::Result;
using cbor::Writer;

// ---------------------------------------------------------------- writer

void write_opt_text(Writer& w, const std::optional<std::string>& t) {
    if (t)
        w.write_text(*t);
    else
        w.write_null();
}

void write_opt_float(Writer& w, const std::optional<double>& v) {
    if (v)
        w.write_float(*v);
    else
        w.write_null();
}

void write_opt_f32(Writer& w, const std::optional<float>& v) {
    if (v)
        w.write_float(static_cast<double>(*v));
    else
        w.write_null();
}

void write_triple(Writer& w, const std::optional<std::array<double, 3>>& v) {
    if (!v) {
        w.write_null();
        return;
    }
    w.begin_array(3);
    for (double c : *v) w.write_float(c);
}

void write_quat(Writer& w, const Quat& q) {
    w.begin_array(4);
    w.write_float(q.x());
    w.write_float(q.y());
    w.write_float(q.z());
    w.write_float(q.w());
}

void write_pair(Writer& w, const std::optional<U32Pair>& p) {
    if (!p) {
        w.write_null();
        return;
    }
    w.begin_array(2);
    w.write_uint(p->first);
    w.write_uint(p->second);
}

void write_quat_map(Writer& w, const QuatMap& m) {
    w.begin_map(m.size());
    for (const auto& [k, q] : m) {
        w.write_int(k);
        write_quat(w, q);
    }
}

void write_imu(Writer& w, const korvel::IMUData& s) {
    w.begin_map(4);
    w.write_text("timestamp_ms");
    w.write_float(s.timestamp_ms);
    w.write_text("gyro");
    write_triple(w, s.gyro);
    w.write_text("accl");
    write_triple(w, s.accl);
    w.write_text("magn");
    write_triple(w, s.magn);
}

void write_camera(Writer& w, const CameraIdentifier& c) {
    w.begin_map(11);
    w.write_text("brand");
    w.write_text(c.brand);
    w.write_text("model");
    w.write_text(c.model);
    w.write_text("lens_model");
    w.write_text(c.lens_model);
    w.write_text("lens_info");
    w.write_text(c.lens_info);
    w.write_text("focal_length");
    write_opt_float(w, c.focal_length);
    w.write_text("camera_setting");
    w.write_text(c.camera_setting);
    w.write_text("fps");
    w.write_uint(c.fps);
    w.write_text("video_width");
    w.write_uint(c.video_width);
    w.write_text("video_height");
    w.write_uint(c.video_height);
    w.write_text("additional");
    w.write_text(c.additional);
    w.write_text("identifier");
    w.write_text(c.identifier);
}

void write_lens_params(Writer& w, const LensParams& p) {
    w.begin_map(5);
    w.write_text("focal_length");
    write_opt_f32(w, p.focal_length);
    w.write_text("pixel_pitch");
    write_pair(w, p.pixel_pitch);
    w.write_text("capture_area_origin");
    write_pair(w, p.capture_area_origin);
    w.write_text("capture_area_size");
    write_pair(w, p.capture_area_size);
    w.write_text("pixel_focal_length");
    write_opt_f32(w, p.pixel_focal_length);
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
    return static_cast<float>(d);
}

// Calls `element` once per element of an array or per entry of a map (definite or indefinite).
template <typename F>
Result<void> each(Reader& r, std::optional<std::uint64_t> count, F element) {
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
    auto entry = [&]() -> Result<void> {
        auto key = r.read_key();
        if (!key) return std::unexpected(key.error());
        for (std::size_t i = 0; i < N; ++i) {
            if (*key != names[i]) continue;
            if (seen[i]) return std::unexpected(CborError{fmt::format("duplicate field `{}`", names[i])});
            seen[i] = true;
            return member(i);
        }
        return r.skip();
    };
    VX_TRY(each(r, *count, entry));
    return seen;
}

// Reads an optional value: null or undefined leave it absent.
template <typename T, typename F>
Result<void> read_optional(Reader& r, std::optional<T>& out, F read) {
    auto null = r.take_null();
    if (!null) return std::unexpected(null.error());
    if (*null) {
        out.reset();
        return {};
    }
    auto v = read();
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
}

// An array of exactly n floats.
template <std::size_t N>
Result<std::array<double, N>> read_floats(Reader& r, std::string_view shape) {
    auto count = r.enter_array();
    if (!count) return std::unexpected(count.error());
    std::array<double, N> out{};
    if (*count) {
        if (**count != N) return std::unexpected(cbor::invalid_length(**count, shape));
        for (auto& v : out) {
            auto f = r.read_float();
            if (!f) return std::unexpected(f.error());
            v = *f;
        }
    } else {
        for (std::size_t i = 0; i < N; ++i) {
            auto end = r.at_break();
            if (!end) return std::unexpected(end.error());
            if (*end) return std::unexpected(cbor::invalid_length(i, shape));
            auto f = r.read_float();
            if (!f) return std::unexpected(f.error());
            out[i] = *f;
        }
        auto end = r.at_break();
        if (!end) return std::unexpected(end.error());
        if (!*end) return std::unexpected(CborError{fmt::format("trailing elements, expected {}", shape)});
    }
    r.leave();
    return out;
}

Result<std::uint32_t> read_u32(Reader& r) {
    auto v = r.read_u64();
    if (!v) return std::unexpected(v.error());
    if (*v > 0xffffffffull)
        return std::unexpected(CborError{fmt::format("invalid value: integer `{}`, expected u32", *v)});
    return static_cast<std::uint32_t>(*v);
}

Result<U32Pair> read_pair(Reader& r) {
    constexpr std::string_view shape = "a tuple of size 2";
    auto count = r.enter_array();
    if (!count) return std::unexpected(count.error());
    std::array<std::uint32_t, 2> v{};
    for (std::size_t i = 0; i < 2; ++i) {
        if (*count) {
            if (**count != 2) return std::unexpected(cbor::invalid_length(**count, shape));
        } else {
            auto end = r.at_break();
            if (!end) return std::unexpected(end.error());
            if (*end) return std::unexpected(cbor::invalid_length(i, shape));
        }
        auto e = read_u32(r);
        if (!e) return std::unexpected(e.error());
        v[i] = *e;
    }
    if (!*count) {
        auto end = r.at_break();
        if (!end) return std::unexpected(end.error());
        if (!*end) return std::unexpected(CborError{fmt::format("trailing elements, expected {}", shape)});
    }
    r.leave();
    return U32Pair{v[0], v[1]};
}

// `min_bytes`: the fewest bytes one entry (key and value) can take.
template <typename V, typename F>
Result<TimestampMap<V>> read_timestamp_map(Reader& r, std::size_t min_bytes, F read_value) {
    auto count = r.enter_map();
    if (!count) return std::unexpected(count.error());
    TimestampMap<V> out;
    if (*count) out.reserve(r.reservable(**count, min_bytes));
    auto entry = [&]() -> Result<void> {
        auto k = r.read_i64();
        if (!k) return std::unexpected(k.error());
        auto v = read_value();
        if (!v) return std::unexpected(v.error());
        out.insert_or_assign(*k, std::move(*v));  // a repeated key: the later entry wins
        return {};
    };
    VX_TRY(each(r, *count, entry));
    return out;
}

Result<Quat> read_quat(Reader& r) {
    auto a = read_floats<4>(r, "a matrix array");
    if (!a) return std::unexpected(a.error());
    return Quat((*a)[3], (*a)[0], (*a)[1], (*a)[2]);
}

Result<Vec3> read_gravity(Reader& r) { return read_floats<3>(r, "a matrix array"); }

Result<std::optional<std::array<double, 3>>> read_opt_triple(Reader& r) {
    std::optional<std::array<double, 3>> out;
    VX_TRY(read_optional(r, out, [&] { return read_floats<3>(r, "an array of length 3"); }));
    return out;
}

Result<korvel::IMUData> read_imu(Reader& r) {
    static constexpr std::array<std::string_view, 4> names = {"timestamp_ms", "gyro", "accl", "magn"};
    korvel::IMUData s;
    auto seen = read_record(r, names, [&](std::size_t i) -> Result<void> {
        if (i == 0) {
            auto t = r.read_float();
            if (!t) return std::unexpected(t.error());
            s.timestamp_ms = *t;
            return {};
        }
        auto t = read_opt_triple(r);
        if (!t) return std::unexpected(t.error());
        (i == 1 ? s.gyro : i == 2 ? s.accl : s.magn) = *t;
        return {};
    });
    if (!seen) return std::unexpected(seen.error());
    if (!(*seen)[0]) return std::unexpected(CborError{"missing field `timestamp_ms`"});
    return s;
}

Result<CameraIdentifier> read_camera(Reader& r) {
    static constexpr std::array<std::string_view, 11> names = {
        "brand", "model", "lens_model", "lens_info", "focal_length", "camera_setting",
        "fps", "video_width", "video_height", "additional", "identifier"};
    CameraIdentifier c;
    auto text = [&](std::string& out) -> Result<void> {
        auto t = r.read_text();
        if (!t) return std::unexpected(t.error());
        out = std::move(*t);
        return {};
    };
    auto uint = [&](std::uint64_t& out) -> Result<void> {
        auto v = r.read_u64();
        if (!v) return std::unexpected(v.error());
        out = *v;
        return {};
    };
    auto seen = read_record(r, names, [&](std::size_t i) -> Result<void> {
        switch (i) {
            case 0: return text(c.brand);
            case 1: return text(c.model);
            case 2: return text(c.lens_model);
            case 3: return text(c.lens_info);
            case 4: return read_optional(r, c.focal_length, [&] { return r.read_float(); });
            case 5: return text(c.camera_setting);
            case 6: return uint(c.fps);
            case 7: return uint(c.video_width);
            case 8: return uint(c.video_height);
            case 9: return text(c.additional);
            default: return text(c.identifier);
        }
    });
    if (!seen) return std::unexpected(seen.error());
    return c;
}

Result<LensParams> read_lens_params(Reader& r) {
    static constexpr std::array<std::string_view, 5> names = {"focal_length", "pixel_pitch", "capture_area_origin",
                                                               "capture_area_size", "pixel_focal_length"};
    LensParams p;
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
    VX_TRY(each(r, *count, [&]() -> Result<void> {
        auto e = read_element();
        if (!e) return std::unexpected(e.error());
        out.push_back(std::move(*e));
        return {};
    }));
    return out;
}

}  // namespace

std::vector<std::uint8_t> FileMetadata::serialize_cbor() const {
    Writer w;
    w.begin_map(16);
    w.write_text("imu_orientation");
    write_opt_text(w, imu_orientation);
    w.write_text("raw_imu");
    w.begin_array(raw_imu.size());
    for (const auto& s : raw_imu) write_imu(w, s);
    w.write_text("quaternions");
    write_quat_map(w, quaternions);
    w.write_text("gravity_vectors");
    if (gravity_vectors) {
        w.begin_map(gravity_vectors->size());
        for (const auto& [k, v] : *gravity_vectors) {
            w.write_int(k);
            w.begin_array(3);
            for (double c : v) w.write_float(c);
        }
    } else {
        w.write_null();
    }
    w.write_text("image_orientations");
    if (image_orientations)
        write_quat_map(w, *image_orientations);
    else
        w.write_null();
    w.write_text("detected_source");
    write_opt_text(w, detected_source);
    w.write_text("frame_readout_time");
    write_opt_float(w, frame_readout_time);
    w.write_text("frame_rate");
    write_opt_float(w, frame_rate);
    w.write_text("camera_identifier");
    if (camera_identifier)
        write_camera(w, *camera_identifier);
    else
        w.write_null();
    w.write_text("lens_profile");
    if (lens_profile)
        w.write_json(*lens_profile);
    else
        w.write_null();
    w.write_text("lens_positions");
    w.begin_map(lens_positions.size());
    for (const auto& [k, v] : lens_positions) {
        w.write_int(k);
        w.write_float(v);
    }
    w.write_text("lens_params");
    w.begin_map(lens_params.size());
    for (const auto& [k, p] : lens_params) {
        w.write_int(k);
        write_lens_params(w, p);
    }
    w.write_text("has_accurate_timestamps");
    w.write_bool(has_accurate_timestamps);
    w.write_text("additional_data");
    w.write_json(additional_data);
    w.write_text("per_frame_time_offsets");
    w.begin_array(per_frame_time_offsets.size());
    for (double v : per_frame_time_offsets) w.write_float(v);
    w.write_text("per_frame_data");
    w.begin_array(per_frame_data.size());
    for (const auto& v : per_frame_data) w.write_json(v);
    return w.take();
}

std::expected<FileMetadata, CborError> FileMetadata::deserialize_cbor(std::span<const std::uint8_t> bytes) {
    static constexpr std::array<std::string_view, 16> names = {
        "imu_orientation", "raw_imu", "quaternions", "gravity_vectors", "image_orientations", "detected_source",
        "frame_readout_time", "frame_rate", "camera_identifier", "lens_profile", "lens_positions", "lens_params",
        "has_accurate_timestamps", "additional_data", "per_frame_time_offsets", "per_frame_data"};
    Reader r(bytes);
    FileMetadata m;
    auto assign = [](auto& dst, auto&& res) -> Result<void> {
        if (!res) return std::unexpected(res.error());
        dst = std::move(*res);
        return {};
    };
    auto seen = read_record(r, names, [&](std::size_t i) -> Result<void> {
        switch (i) {
            case 0: return read_optional(r, m.imu_orientation, [&] { return r.read_text(); });
            case 1: return assign(m.raw_imu, read_list<korvel::IMUData>(r, 17, [&] { return read_imu(r); }));
            case 2: return assign(m.quaternions, read_timestamp_map<Quat>(r, 14, [&] { return read_quat(r); }));
            case 3:
                return read_optional(r, m.gravity_vectors,
                                     [&] { return read_timestamp_map<Vec3>(r, 11, [&] { return read_gravity(r); }); });
            case 4:
                return read_optional(r, m.image_orientations,
                                     [&] { return read_timestamp_map<Quat>(r, 14, [&] { return read_quat(r); }); });
            case 5: return read_optional(r, m.detected_source, [&] { return r.read_text(); });
            case 6: return read_optional(r, m.frame_readout_time, [&] { return r.read_float(); });
            case 7: return read_optional(r, m.frame_rate, [&] { return r.read_float(); });
            case 8: return read_optional(r, m.camera_identifier, [&] { return read_camera(r); });
            case 9: return read_optional(r, m.lens_profile, [&] { return r.read_json(); });
            case 10: return assign(m.lens_positions, read_timestamp_map<double>(r, 4, [&] { return r.read_float(); }));
            case 11:
                return assign(m.lens_params, read_timestamp_map<LensParams>(r, 2, [&] { return read_lens_params(r); }));
            case 12: return assign(m.has_accurate_timestamps, r.read_bool());
            case 13: return assign(m.additional_data, r.read_json());
            case 14: return assign(m.per_frame_time_offsets, read_list<double>(r, 3, [&] { return r.read_float(); }));
            default:
                return assign(m.per_frame_data, read_list<nlohmann::ordered_json>(r, 1, [&] { return r.read_json(); }));
        }
    });
    if (!seen) return std::unexpected(seen.error());
    return m;
}

}  // namespace vantorix::core
