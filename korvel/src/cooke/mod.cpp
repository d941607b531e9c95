/*
 * Reads a stream of YAML records and turns them into a list of samples holding tags. parse reads
 * the whole text, cuts it at empty lines and hands each decoded record, in stream order, to one
 * Reader. The Reader collects tags in an open map and moves it into the sample list when the
 * timecode changes. Order matters: a calibration table applies only to sensor records after it,
 * and each sensor's clock builds on earlier timestamps. A YAML failure or an unknown record ends
 * the run but still returns the samples gathered so far.
 */
#include "korvel/cooke/cooke.hpp"

#include "korvel/tags/format.hpp"
#include "korvel/util/search.hpp"
#include "korvel/util/text.hpp"
#include "korvel/util/yaml.hpp"
#include "vantorix/platform/log.hpp"

#include <vantorix/platform/utf8.hpp>

#include <fmt/format.h>

#include <string_view>

namespace korvel::cooke {

namespace {

constexpr std::string_view kTarget = "korvel::cooke";
constexpr double kTicksPerSecond = 150000.0;

using Calibration = std::array<std::array<double, 7>, 3>;

struct Sensor {
    const char* type;
    TagGroup::Variant group;
    const char* description;
    const char* unit_description;
    const char* unit;
    std::size_t width;  // of its calibration rows
    const char* calibration_type;
};

// Reader pairs these rows with its sensors_ array by index, so a row added here needs a slot there
// too. The width also picks the formula in calibrate.
constexpr Sensor kSensors[] = {
    {"rt.temporal.lens.gyro.raw", TagGroup::Gyroscope, "Gyroscope data", "Gyroscope unit", "rad/s", 7,
     "rt.header.lens.cal.gyro"},
    {"rt.temporal.lens.accelerometer.raw", TagGroup::Accelerometer, "Accelerometer data", "Accelerometer unit",
     "m/s²", 4, "rt.header.lens.cal.accelerometer"},
    {"rt.temporal.lens.magnetometer.raw", TagGroup::Magnetometer, "Magnetometer data", "Magnetometer unit", "T", 4,
     "rt.header.lens.cal.magnetometer"},
};

struct JsonRecord {
    const char* type;
    TagGroup::Variant group;
    TagKey::Variant key;
    const char* description;
};

constexpr JsonRecord kJsonRecords[] = {
    {"rt.header.lens.info", TagGroup::Lens, TagKey::Metadata, "Lens info"},
    {"rt.header.recorder.info", TagGroup::Default, TagKey::Metadata, "Recorder info"},
    {"rt.header.lens.distortion", TagGroup::Lens, TagKey::Distortion, "Lens distortion"},
    {"rt.header.lens.shading", TagGroup::Lens, TagKey::Shading, "Lens shading"},
    {"rt.temporal.lens.general", TagGroup::Lens, TagKey::Data, "Lens data"},
};

// Running state of one sensor, kept across samples: closing a sample leaves it alone, so time goes
// on counting and the calibration stays in force until another table arrives.
struct SensorState {
    std::int64_t last = 0;
    std::int64_t total = 0;
    std::optional<Calibration> calibration;
};

std::optional<std::int64_t> as_i64(const Json& v) {
    // Unsigned values above INT64_MAX are turned away, since converting them would give a negative
    // number.
    if (v.is_number_integer() && !(v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(INT64_MAX)))
        return v.get<std::int64_t>();
    return std::nullopt;
}

std::optional<double> as_number(const Json& v) {
    if (v.is_number()) return v.get<double>();
    return std::nullopt;
}

// Each output axis is a weighted sum of the inputs plus an offset, which stands last in the row:
// g[6] for width 7, g[3] otherwise. Width 7 adds squared terms in between. With width 4, a row of
// 2, 0, 0, 1 and x = 3 gives 2 * 3 + 1 = 7.
std::array<double, 3> calibrate(const std::array<double, 3>& v, const Calibration& c, std::size_t width) {
    std::array<double, 3> out{};
    const auto [x, y, z] = v;
    for (std::size_t r = 0; r < 3; ++r) {
        const auto& g = c[r];
        out[r] = width == 7 ? g[0] * x + g[1] * y + g[2] * z + g[3] * x * x + g[4] * y * y + g[5] * z * z + g[6]
                            : g[0] * x + g[1] * y + g[2] * z + g[3];
    }
    return out;
}

TagDescription text_tag(TagGroup group, TagKey key, const char* description, std::string value) {
    return TagDescription{group, key, std::nullopt, description, TagValue::decoded<std::string>(format_string, std::move(value))};
}

IoResult<std::string> read_all(Stream& stream) {
    std::string text;
    std::array<std::uint8_t, 64 * 1024> chunk{};
    for (;;) {
        auto n = stream.read(chunk);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        text.append(reinterpret_cast<const char*>(chunk.data()), *n);
    }
    // Checked once on the whole text and not per chunk, because a multi-byte character may
    // straddle two reads.
    if (!vantorix::platform::is_valid_utf8(text)) return std::unexpected(IoError::invalid_data("stream did not contain valid UTF-8"));
    return text;
}

class Reader {
public:
    // False when the reading must end (an unknown record).
    bool record(const Json& r) {
        const Json* type_value = r.is_object() && r.contains("RecordType") ? &r["RecordType"] : nullptr;
        if (!type_value || !type_value->is_string()) return unknown(r);
        const std::string& type = type_value->get_ref<const std::string&>();
        const auto timecode = parse_timecode(r);
        // A sample holds one timecode's records: a change closes it before this record's tags go in.
        if (timecode != previous_) close();
        // No timecode counts as a value of its own, so header records without one and the timed
        // records after them fall into separate samples.
        previous_ = timecode;

        bool known = false;
        for (const JsonRecord& j : kJsonRecords) {
            if (type != j.type) continue;
            insert_tag(map_, TagDescription{j.group, j.key, std::nullopt, j.description,
                                            TagValue::decoded<Json>(format_json, r)});
            known = true;
        }
        for (std::size_t s = 0; s < std::size(kSensors); ++s) {
            const Sensor& sensor = kSensors[s];
            SensorState& st = sensors_[s];
            if (type == sensor.calibration_type) {
                // A malformed table gives nullopt, which drops the calibration in force, and later
                // records of this sensor then keep their raw values.
                st.calibration = table_rows(r, sensor.width);
                known = true;
            }
            if (type != sensor.type) continue;
            known = true;
            // The clock reading ahead of this record, so that its values can be spread over the
            // ticks it adds. The clock moves even when Datavals proves unusable below.
            const std::int64_t before = st.total;
            if (r.contains("Timestamp")) {
                if (auto ts = as_i64(r["Timestamp"])) {
                    st.total += *ts >= st.last ? *ts - st.last : *ts - st.last + 0xFFFF;
                    st.last = *ts;
                }
            }
            auto vals = parse_cooke_datavals(r);
            if (!vals) continue;
            const double n = static_cast<double>(vals->size());
            const double total = static_cast<double>(st.total);
            // The values share the elapsed ticks evenly and the last one lands on the record's own
            // time. With before = 0, total = 3000 and two values, step is 1500, so they get 1500 /
            // 150000 = 0.01 s and 0.02 s. Without a new Timestamp, step is 0 and they share one
            // time.
            const double step = (total - static_cast<double>(before)) / n;
            Vec_TimeVector3_f64 data;
            data.reserve(vals->size());
            for (std::size_t i = 0; i < vals->size(); ++i) {
                const auto v = st.calibration ? calibrate((*vals)[i], *st.calibration, sensor.width) : (*vals)[i];
                const double t = (total - static_cast<double>(vals->size() - 1 - i) * step) / kTicksPerSecond;
                data.push_back(TimeVector3<double>{t, v[0], v[1], v[2]});
            }
            insert_tag(map_, TagDescription{sensor.group, TagKey::Data, std::nullopt, sensor.description,
                                            TagValue::decoded<Vec_TimeVector3_f64>(format_debug<Vec_TimeVector3_f64>,
                                                                                   std::move(data))});
            insert_tag(map_, text_tag(sensor.group, TagKey::Unit, sensor.unit_description, sensor.unit));
            insert_tag(map_, text_tag(sensor.group, TagKey::Orientation, "IMU orientation", "XYZ"));
        }
        if (!known) return unknown(r);
        if (timecode) pending_timecode_ = true;
        return true;
    }

    // With keep_pending the open sample is closed too, but only if it holds a record with a
    // timecode; otherwise its tags are left out. The samples are moved out, so this is the
    // reader's last call.
    std::vector<SampleInfo> finish(bool keep_pending) {
        if (keep_pending && pending_timecode_) close();
        return std::move(samples_);
    }

private:
    bool unknown(const Json& r) {
        VX_ERROR(kTarget, "Unknown record: {}", escape_for_log(write_json_compact(r)));
        return false;
    }

    void close() {
        if (!map_.empty()) {
            // The braces are evaluated left to right before the push, so samples_.size() is the
            // index this sample will get: 0 for the first.
            samples_.push_back(SampleInfo{std::move(map_), samples_.size(), 0, 0.0, 0.0});
        }
        map_ = GroupedTagMap{};
        pending_timecode_ = false;
    }

    GroupedTagMap map_;
    std::optional<std::string> previous_;
    bool pending_timecode_ = false;
    std::array<SensorState, 3> sensors_{};
    std::vector<SampleInfo> samples_;
};

bool is_blank(std::string_view s) { return s.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos; }

}  // namespace

std::optional<std::string> detect(std::span<const std::uint8_t> window) {
    if (contains_bytes(window, "RecordType: rt.header.lens.info") ||
        contains_bytes(window, "RecordType: rt.header.recorder.info"))
        return std::string("YAML metadata");
    return std::nullopt;
}

// Needs all four parts as integers; if one is missing the result is nullopt, which Reader takes as
// no timecode. Parts 1, 2, 3 and 4 give "01:02:03:04".
std::optional<std::string> parse_timecode(const Json& record) {
    if (!record.is_object() || !record.contains("Timecode")) return std::nullopt;
    const Json& tc = record["Timecode"];
    if (!tc.is_object()) return std::nullopt;
    std::array<std::int64_t, 4> v{};
    const char* keys[] = {"hh", "mm", "ss", "ff"};
    for (std::size_t i = 0; i < 4; ++i) {
        if (!tc.contains(keys[i])) return std::nullopt;
        auto n = as_i64(tc[keys[i]]);
        if (!n) return std::nullopt;
        v[i] = *n;
    }
    return fmt::format("{:02}:{:02}:{:02}:{:02}", v[0], v[1], v[2], v[3]);
}

// Accepts one X/Y/Z object or an array of them. One bad element rejects the whole list, since
// Reader derives times from position and count. An empty array gives an empty list, not nullopt.
std::optional<std::vector<std::array<double, 3>>> parse_cooke_datavals(const Json& record) {
    if (!record.is_object() || !record.contains("Datavals")) return std::nullopt;
    const Json& d = record["Datavals"];
    auto one = [](const Json& e) -> std::optional<std::array<double, 3>> {
        if (!e.is_object() || !e.contains("X") || !e.contains("Y") || !e.contains("Z")) return std::nullopt;
        auto x = as_number(e["X"]), y = as_number(e["Y"]), z = as_number(e["Z"]);
        if (!x || !y || !z) return std::nullopt;
        return std::array<double, 3>{*x, *y, *z};
    };
    std::vector<std::array<double, 3>> out;
    if (d.is_object()) {
        auto v = one(d);
        if (!v) return std::nullopt;
        out.push_back(*v);
        return out;
    }
    if (!d.is_array()) return std::nullopt;
    for (const Json& e : d) {
        auto v = one(e);
        if (!v) return std::nullopt;
        out.push_back(*v);
    }
    return out;
}

// Rows may be shorter than width, and the cells left over stay 0. For width 4, three values thus
// mean a zero offset; for width 7, a fourth value is the x * x factor and not an offset.
std::optional<std::array<std::array<double, 7>, 3>> table_rows(const Json& record, std::size_t width) {
    if (!record.is_object()) return std::nullopt;
    Calibration rows{};
    const char* keys[] = {"Row_1", "Row_2", "Row_3"};
    for (std::size_t r = 0; r < 3; ++r) {
        if (!record.contains(keys[r])) return std::nullopt;
        const Json& row = record[keys[r]];
        if (!row.is_array() || row.size() > width || width > 7) return std::nullopt;
        for (std::size_t i = 0; i < row.size(); ++i) {
            auto v = as_number(row[i]);
            if (!v) return std::nullopt;
            rows[r][i] = *v;
        }
    }
    return rows;
}

IoResult<std::vector<SampleInfo>> parse(Stream& stream, const CancelFlag& cancel) {
    auto text = read_all(stream);
    if (!text) return std::unexpected(text.error());
    Reader reader;
    // One budget for what the records' aliases expand to, however the text is cut.
    DecodeBudget budget(text->size());
    yaml::Limits limits;
    limits.budget = &budget;
    std::string_view rest = *text;
    while (!rest.empty()) {
        // Pieces are decoded one at a time, so a bad one leaves the records before it intact. Four
        // newlines in a row leave an empty piece in between, which is_blank skips.
        const std::size_t cut = rest.find("\n\n");
        const std::string_view piece = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 2);
        if (is_blank(piece)) continue;
        // A cancelled run drops the open sample, whose remaining records may not have been read
        // yet, but returns the closed ones as a success.
        if (is_cancelled(cancel)) return reader.finish(false);
        auto docs = yaml::documents_to_json(piece, limits);
        if (!docs) {
            if (budget.exhausted()) budget.report(kTarget, "this YAML record and the rest of the file");
            VX_ERROR(kTarget, "Failed to parse YAML: {}", escape_for_log(docs.error()));
            return reader.finish(true);
        }
        for (const Json& record : *docs)
            if (!reader.record(record)) return reader.finish(true);
    }
    return reader.finish(true);
}

}  // namespace korvel::cooke
