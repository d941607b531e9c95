#pragma once
// What the phone-app CSV readers share: the CSV settings, reading rows by column name on one time
// base, and the motion tags.

#include "korvel/tags/elements.hpp"
#include "korvel/tags/tag_map.hpp"
#include "korvel/util/csv.hpp"
#include "korvel/util/io.hpp"

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace korvel::phone_apps::detail {

// ',' (or `delimiter`), '"' quoting, Unicode White_Space trimmed, UTF-8 checked, 8 KiB buffer,
// flexible field counts (`RowReader` checks them), records capped at 64 KiB and 1,024 fields.
csv::Options csv_options(bool header, char delimiter = ',');

// The rows of one file as the apps leave them: a row of another field count than `width` (an app
// stopped mid-write cuts its last row) and a row over the record caps are passed over, each with a
// Warning naming its line; after the first few only their count is written, when the reader is
// destroyed. Other CSV errors end the reading (as I/O errors of kind Other).
class RowReader {
public:
    // `width` 0 takes rows of any field count. `what` names the rows' file kind in the warnings
    // ("the header" or "a side-car row").
    RowReader(csv::Reader& reader, std::size_t width, std::string_view what);
    RowReader(const RowReader&) = delete;
    RowReader& operator=(const RowReader&) = delete;
    // The next kept row into `row`: true, false at the end, or the error that ended reading.
    IoResult<bool> next(csv::Record& row);

private:
    csv::Reader& reader_;
    std::size_t width_;
    std::string_view what_;
    csv::SkippedRows skipped_;
};

// A time origin shared by the files of one recording: the first time value other than 0.0.
struct TimeBase {
    double first = 0.0;
    double last = 0.0;
    // Records `value` (origin and last time) and returns it relative to the origin.
    double relative(double value) {
        if (first == 0.0) first = value;
        last = value;
        return value - first;
    }
};

// One sensor's three columns and the list their samples go to.
struct SensorColumns {
    std::array<std::string_view, 3> names;
    Vec_TimeVector3_f64* out;
};

// Reads every record after the header row (`fixed_width`: those of the header's field count,
// through `RowReader`): the time column's text ("0.0" where the record lacks
// it; a text that is no number drops the row) sets the time base, t = (time − origin) × scale,
// and each sensor whose three columns are present and numbers adds {t, x, y, z}. A name that
// stands in several columns is taken from the rightmost one the record reaches. CSV errors come
// back as I/O errors of kind Other.
IoResult<void> read_named_columns(csv::Reader& reader, const csv::Record& header, bool fixed_width,
                                  std::string_view time_column, double scale, std::span<const SensorColumns> sensors,
                                  TimeBase& time);

// The motion tags of one sample: for each series given, its Data and Unit tags ("m/s²",
// "rad/s", "μT") and, for the accelerometer and the gyroscope (the magnetometer too when
// `magnetometer_orientation`), the "XYZ" IMU orientation.
void insert_motion_tags(GroupedTagMap& map, std::optional<Vec_TimeVector3_f64> accelerometer,
                        std::optional<Vec_TimeVector3_f64> gyroscope, std::optional<Vec_TimeVector3_f64> magnetometer,
                        bool magnetometer_orientation);

// One sample holding `map`, both indexes 0.
std::vector<SampleInfo> one_sample(GroupedTagMap map, double timestamp, double duration);

}  // namespace korvel::phone_apps::detail
