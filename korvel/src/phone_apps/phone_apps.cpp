/*
 * Recognises which phone app wrote a file and reads it into one sample of motion tags. Detection
 * returns an app name, and parsing chooses its reader by comparing that same name, so the strings
 * in `detect`, `parse` and `kCsvApps` must stay equal. Apps with a single CSV file are described
 * by a table row and share one reader; the others have their own. The Android logger spreads a
 * recording over several files, which are read in turn into an accumulator that carries series and
 * time origin from file to file.
 */
#include "korvel/phone_apps/phone_apps.hpp"

#include "columns.hpp"
#include "korvel/filesystem/filesystem.hpp"
#include "korvel/phone_apps/opencamera_sensors.hpp"
#include "korvel/phone_apps/vx_recorder.hpp"
#include "vantorix/platform/utf8.hpp"

#include <algorithm>
#include <array>

namespace korvel::phone_apps {

namespace {

// The view is built with an explicit length, so zero bytes in a binary window do not end the
// search.
bool contains(std::span<const std::uint8_t> window, std::string_view text) {
    const std::string_view all(reinterpret_cast<const char*>(window.data()), window.size());
    return all.find(text) != std::string_view::npos;
}

// The column-mapped CSV apps: time column and scale, and each sensor's columns (empty: none).
struct CsvApp {
    std::string_view name;
    std::string_view time;
    double scale;
    std::array<std::string_view, 3> accelerometer;
    std::array<std::string_view, 3> gyroscope;
    std::array<std::string_view, 3> magnetometer;
};
// An empty first name is the mark `read_csv_app` tests for a sensor the app does not record.
constexpr std::array<std::string_view, 3> kNone{};
constexpr std::array<std::string_view, 3> kMagneticField{"MagneticFieldX", "MagneticFieldY", "MagneticFieldZ"};
constexpr std::array<std::string_view, 3> kAcceleration{"AccelerationX", "AccelerationY", "AccelerationZ"};
// The scale turns the time column into seconds: for "Sensor Record" a row at 1500 with the origin
// at 1000 gets t = 500 × 0.001 = 0.5. Every row needs gyroscope columns, since that series is read
// without a test for empty names.
constexpr CsvApp kCsvApps[] = {
    {"Gyro", "Time", 1.0, kNone, {"Rotation Rate (X)", "Rotation Rate (Y)", "Rotation Rate (Z)"}, kNone},
    {"Sensor Logger", "SamplingTime", 1.0, kAcceleration, {"GyroX", "GyroY", "GyroZ"}, kMagneticField},
    {"Sensor Record", "Milliseconds", 0.001, kAcceleration, {"X", "Y", "Z"}, kMagneticField},
    {"VX Recorder", "Time", 1.0, {"Xg", "Yg", "Zg"}, {"Pitch", "Roll", "Yaw"}, kNone},
};

// `sensors` holds pointers to the three local lists, so these may be moved into the map only after
// the reading is done.
IoResult<std::vector<SampleInfo>> read_csv_app(const CsvApp& app, csv::Reader& reader, bool fixed_width) {
    auto header = reader.headers();
    if (!header) return std::unexpected(header.error().to_io_error());
    Vec_TimeVector3_f64 accelerometer, gyroscope, magnetometer;
    std::vector<detail::SensorColumns> sensors;
    if (!app.accelerometer[0].empty()) sensors.push_back({app.accelerometer, &accelerometer});
    sensors.push_back({app.gyroscope, &gyroscope});
    if (!app.magnetometer[0].empty()) sensors.push_back({app.magnetometer, &magnetometer});
    detail::TimeBase time;
    if (auto r = detail::read_named_columns(reader, **header, fixed_width, app.time, app.scale, sensors, time); !r)
        return std::unexpected(r.error());

    GroupedTagMap map;
    // A sensor the app lacks gives no series at all, while one it has but without usable rows
    // gives an empty series.
    const auto wanted = [](const std::array<std::string_view, 3>& c, Vec_TimeVector3_f64& v) {
        return c[0].empty() ? std::nullopt : std::optional(std::move(v));
    };
    detail::insert_motion_tags(map, wanted(app.accelerometer, accelerometer), std::move(gyroscope),
                               wanted(app.magnetometer, magnetometer), false);
    return detail::one_sample(std::move(map), time.first, time.last - time.first);
}

constexpr std::string_view kAndroidSiblings[] = {
    "Gyroscope.csv",         "Magnetometer.csv",         "Accelerometer.csv",
    "GyroscopeUncalibrated.csv", "MagnetometerUncalibrated.csv", "AccelerometerUncalibrated.csv",
};

}  // namespace

// The first match wins. The side-car search comes after the CSV header texts because it opens
// files and lists folders, whereas the other tests look only at bytes already in memory. A path
// that is not valid UTF-8 is reported as empty.
std::optional<PhoneAppSource> detect(std::span<const std::uint8_t> window, std::string_view path) {
    const std::string text = vantorix::platform::is_valid_utf8(path) ? std::string(path) : std::string();
    const auto answer = [&](const char* app) { return PhoneAppSource{text, app}; };
    if (contains(window, "SamplingTime, AccelerationX, AccelerationY, AccelerationZ, GyroX, GyroY, GyroZ"))
        return answer("Sensor Logger");
    // This test is looser than its neighbours: it wants seven column names in any order near the
    // start, not one exact header line.
    if (detect_recorder_csv(window)) return answer("VX Recorder");
    if (contains(window, "Time, Rotation Rate (X), Rotation Rate (Y), Rotation Rate (Z)")) return answer("Gyro");
    if (contains(window, "time,seconds_elapsed,z,y,x")) return answer("Sensor Logger Android");
    if (contains(window, "Timestamp,Milliseconds,X,Y,Z")) return answer("Sensor Record");
    if (!find_phone_sidecars(text).empty()) return answer("OpenCamera Sensors");
    if (contains(window, "mettapplication/gyro")) return answer("Film it");
    return std::nullopt;
}

// `source.app` must be a name `detect` can return; any other ends in InvalidInput. Only "Film it"
// uses the progress callback and the cancel flag.
IoResult<std::vector<SampleInfo>> parse(const PhoneAppSource& source, Stream& stream, std::uint64_t size,
                                        const ProgressCallback& progress, const CancelFlag& cancel) {
    const std::string_view app = source.app;
    if (app == "OpenCamera Sensors") return opencamera_sensors::parse(source.path);
    if (app == "Sensor Logger Android") return read_sensor_logger_android(source.path, stream);
    if (app == "Film it") return read_film_it(stream, size, progress, cancel);
    const auto* csv_app = std::ranges::find(kCsvApps, app, &CsvApp::name);
    if (csv_app == std::end(kCsvApps)) return std::unexpected(IoError{IoErrorKind::InvalidInput, {}});
    // These files are read straight from the stream, and rows whose field count differs from the
    // header's are passed over.
    if (app != "VX Recorder") {
        csv::Reader reader(stream, detail::csv_options(true));
        return read_csv_app(*csv_app, reader, true);
    }
    // This app's text may be padded with runs of blanks, which would split into empty fields, so
    // they are collapsed first. `text` backs the reader's view and must outlive it.
    auto text = filter_recorder_text(stream, size);
    if (!text) return std::unexpected(text.error());
    // Collapsing comes before this test, so a header written "Time   Xg   Yg   Zg" is also found
    // and split at single spaces.
    const char delimiter = text->find("Time Xg Yg Zg") != std::string::npos ? ' ' : ',';
    csv::Reader reader(std::string_view(*text), detail::csv_options(true, delimiter));
    return read_csv_app(*csv_app, reader, false);
}

// Adds one file to the accumulator; the file name alone decides which sensor it feeds. The header
// is read before any list is cleared, so a header error leaves the accumulator as it was.
IoResult<void> read_sensor_logger_android_csv(SensorLoggerAndroidAccumulator& accumulator, std::string_view file_name,
                                              Stream& stream) {
    csv::Reader reader(stream, detail::csv_options(true));
    auto header = reader.headers();
    if (!header) return std::unexpected(header.error().to_io_error());

    Vec_TimeVector3_f64* series = nullptr;
    // "GyroscopeUncalibrated" contains "Gyroscope" too, so both kinds of file feed the same list.
    // A name that matches no sensor leaves `series` null: its rows still move the time base but
    // add no samples.
    if (file_name.find("Gyroscope") != std::string_view::npos) series = &accumulator.gyroscope;
    else if (file_name.find("Accelerometer") != std::string_view::npos) series = &accumulator.accelerometer;
    else if (file_name.find("Magnetometer") != std::string_view::npos) series = &accumulator.magnetometer;

    // An uncalibrated file replaces what the calibrated file of its sensor gave before it.
    const std::pair<std::string_view, Vec_TimeVector3_f64*> uncalibrated[] = {
        {"GyroscopeUncalibrated", &accumulator.gyroscope},
        {"AccelerometerUncalibrated", &accumulator.accelerometer},
        {"MagnetometerUncalibrated", &accumulator.magnetometer},
    };
    for (const auto& [marker, list] : uncalibrated) {
        if (file_name.find(marker) != std::string_view::npos && !(*header)->empty() && !list->empty()) {
            list->clear();
            break;
        }
    }

    // Starting from the accumulator's times keeps the origin of the first file for all later ones:
    // with origin 1,000,000,000 a row at 3,000,000,000 gets t = 2. Both times are written back
    // even when reading fails.
    detail::TimeBase time{accumulator.first_time, accumulator.last_time};
    std::vector<detail::SensorColumns> sensors;
    if (series) sensors.push_back({{"x", "y", "z"}, series});
    auto read = detail::read_named_columns(reader, **header, true, "time", 1e-9, sensors, time);
    accumulator.first_time = time.first;
    accumulator.last_time = time.last;
    return read;
}

// The given file is read first, so its first nonzero time is the origin for the siblings that
// follow in folder order.
IoResult<std::vector<SampleInfo>> read_sensor_logger_android(std::string_view path, Stream& stream) {
    SensorLoggerAndroidAccumulator accumulator;
    const std::string name = filesystem::get_filename(path);
    if (auto r = read_sensor_logger_android_csv(accumulator, name, stream); !r) return std::unexpected(r.error());
    for (const auto& [entry, full] : filesystem::list_folder(filesystem::get_folder(path))) {
        // The given file is skipped here, or its samples would be added twice. Siblings must match
        // a listed name exactly.
        if (entry == name || std::ranges::find(kAndroidSiblings, entry) == std::end(kAndroidSiblings)) continue;
        auto opened = filesystem::open_file(full);
        // A sibling that cannot be opened is left out, but an error while reading an opened one
        // fails the whole recording.
        if (!opened || !opened->stream) continue;
        if (auto r = read_sensor_logger_android_csv(accumulator, entry, *opened->stream); !r)
            return std::unexpected(r.error());
    }
    GroupedTagMap map;
    detail::insert_motion_tags(map, std::move(accumulator.accelerometer), std::move(accumulator.gyroscope),
                               std::move(accumulator.magnetometer), true);
    return detail::one_sample(std::move(map), accumulator.first_time, accumulator.last_time - accumulator.first_time);
}

}  // namespace korvel::phone_apps
