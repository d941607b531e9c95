/*
 * Turns CSV rows into timed three-axis sensor series and packs such series into tags and samples.
 * Columns are found by header name, and RowReader passes on only the rows whose length and width
 * are acceptable. Each row's time goes through the caller's TimeBase and is scaled before its
 * readings are appended to the caller's vectors. A bad field costs a reading or a row, while a
 * reader error other than an overlong record ends the read.
 */
#include "columns.hpp"

#include "korvel/tags/tag_builders.hpp"
#include "korvel/util/float_text.hpp"

#include <string>

namespace korvel::phone_apps::detail {

namespace {

constexpr std::string_view kTarget = "korvel::phone_apps";

// Every column of the header named `name`, rightmost first.
std::vector<std::size_t> columns_named(const csv::Record& header, std::string_view name) {
    std::vector<std::size_t> out;
    // The test comes before the decrement, so an empty header yields nothing and the index does
    // not wrap. A header of x,y,x searched for x gives 2, 0.
    for (std::size_t i = header.size(); i-- > 0;)
        if (header[i] == name) out.push_back(i);
    return out;
}

// The field of the rightmost column named so that the record reaches, as pairing names with
// fields and letting later names win would give.
std::optional<std::string_view> field(const csv::Record& row, const std::vector<std::size_t>& columns) {
    // With columns 2, 0 and a row of two fields, column 2 is out of reach and field 0 is used.
    for (std::size_t c : columns)
        if (c < row.size()) return row[c];
    return std::nullopt;
}

}  // namespace

csv::Options csv_options(bool header, char delimiter) {
    csv::Options o;
    o.delimiter = delimiter;
    o.has_header = header;
    o.flexible = true;
    o.trim = csv::Trim::Unicode;
    o.encoding = csv::Encoding::Utf8;
    o.buffer_size = 8192;
    // An app writes a few dozen short columns.
    o.max_record_bytes = 64 * 1024;
    o.max_record_fields = 1024;
    return o;
}

RowReader::RowReader(csv::Reader& reader, std::size_t width, std::string_view what)
    : reader_(reader), width_(width), what_(what), skipped_(kTarget) {}

// Gives true with a row filled in, or false when the reader has no more. Overlong and wrong-width
// records are noted in skipped_ and the loop tries the next one.
IoResult<bool> RowReader::next(csv::Record& row) {
    for (;;) {
        auto got = reader_.read(row);
        if (!got && got.error().kind == csv::ErrorKind::RecordTooLong) {
            skipped_.too_long(got.error());
            continue;
        }
        if (!got) return std::unexpected(got.error().to_io_error());
        // The result is tested first, so the row is not judged once input has ended. A width_ of 0
        // turns the check off.
        if (*got && width_ != 0 && row.size() != width_) {
            skipped_.wrong_width(row, width_, what_);
            continue;
        }
        return *got;
    }
}

IoResult<void> read_named_columns(csv::Reader& reader, const csv::Record& header, bool fixed_width,
                                  std::string_view time_column, double scale, std::span<const SensorColumns> sensors,
                                  TimeBase& time) {
    const auto time_columns = columns_named(header, time_column);
    std::vector<std::array<std::vector<std::size_t>, 3>> sensor_columns;
    for (const SensorColumns& s : sensors)
        sensor_columns.push_back({columns_named(header, s.names[0]), columns_named(header, s.names[1]),
                                  columns_named(header, s.names[2])});
    csv::Record row;
    // An empty header also gives width 0, and so no width check.
    RowReader rows(reader, fixed_width ? header.size() : 0, "the header");
    for (;;) {
        auto got = rows.next(row);
        if (!got) return std::unexpected(got.error());
        if (!*got) return {};
        // A row with no time field is kept with a time of 0, unlike one whose time fails to parse.
        double value = 0.0;
        if (auto text = field(row, time_columns)) {
            auto parsed = parse_f64(*text);
            if (!parsed) continue;  // a time that is no number would put the row ~-origin away
            value = *parsed;
        }
        // Done before the sensors are looked at, so a row passes through the TimeBase even if none
        // of its readings parse.
        const double t = time.relative(value) * scale;
        for (std::size_t s = 0; s < sensors.size(); ++s) {
            std::array<double, 3> v{};
            // A reading needs all three axes, and the first bad one stops the loop. Sensors are
            // judged separately, so one row may add to one series and not another, and their
            // lengths can differ.
            bool ok = true;
            for (std::size_t axis = 0; axis < 3 && ok; ++axis) {
                auto text = field(row, sensor_columns[s][axis]);
                auto parsed = text ? parse_f64(*text) : std::nullopt;
                ok = parsed.has_value();
                if (ok) v[axis] = *parsed;
            }
            if (ok) sensors[s].out->push_back({t, v[0], v[1], v[2]});
        }
    }
}

void insert_motion_tags(GroupedTagMap& map, std::optional<Vec_TimeVector3_f64> accelerometer,
                        std::optional<Vec_TimeVector3_f64> gyroscope, std::optional<Vec_TimeVector3_f64> magnetometer,
                        bool magnetometer_orientation) {
    struct Sensor {
        TagGroup group;
        const char* data;
        const char* unit_description;
        const char* unit;
        // Points at this function's own by-value parameter, which outlives the table and is moved
        // from once.
        std::optional<Vec_TimeVector3_f64>* series;
        bool orientation;
    };
    const Sensor sensors[] = {
        {TagGroup::Accelerometer, "Accelerometer data", "Accelerometer unit", "m/s\u00b2", &accelerometer, true},
        {TagGroup::Gyroscope, "Gyroscope data", "Gyroscope unit", "rad/s", &gyroscope, true},
        {TagGroup::Magnetometer, "Magnetometer data", "Magnetometer unit", "\u03bcT", &magnetometer,
         magnetometer_orientation},
    };
    for (const Sensor& s : sensors) {
        // Tests whether a series was given, not whether it has entries: an empty vector still gets
        // its data and unit tags.
        if (!*s.series) continue;
        insert_tag(map, parsed_tag(s.group, TagKey::Data, s.data, std::move(**s.series)));
        insert_tag(map, parsed_tag(s.group, TagKey::Unit, s.unit_description, std::string(s.unit)));
        if (s.orientation)
            insert_tag(map, parsed_tag(s.group, TagKey::Orientation, "IMU orientation", std::string("XYZ")));
    }
}

// Wraps a whole file's tags as a single sample, with both times in milliseconds.
std::vector<SampleInfo> one_sample(GroupedTagMap map, double timestamp, double duration) {
    std::vector<SampleInfo> out(1);
    out[0].tag_map = std::move(map);
    out[0].timestamp_ms = timestamp;
    out[0].duration_ms = duration;
    return out;
}

}  // namespace korvel::phone_apps::detail
