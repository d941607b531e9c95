/*
 * Finds the sensor CSV files that belong to a recording and merges them into one sample. The
 * search accepts either a video or one of the side-cars: a video name is first turned into the
 * name of its gyroscope file, and the search then runs again on that file. The parser repeats the
 * search for its path, reads the files one after another in folder-listing order, and puts their
 * rows on one time base taken from the first usable row of the first file.
 */
#include "korvel/phone_apps/opencamera_sensors.hpp"

#include "columns.hpp"
#include "korvel/filesystem/filesystem.hpp"
#include "korvel/util/float_text.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace korvel::phone_apps {

namespace {

constexpr std::size_t kContentBytes = 200;

// Removes the text wherever it stands, not just at the end. The search goes on from the cut, so a
// match formed across the cut that begins earlier stays: taking "ab" out of "aabb" leaves "ab".
std::string remove_all(std::string s, std::string_view what) {
    for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at)) s.erase(at, what.size());
    return s;
}

// The first `kContentBytes` bytes of the file, or none (cannot be opened, shorter, read error).
bool read_head(std::string_view path, std::array<std::uint8_t, kContentBytes>& head) {
    auto opened = filesystem::open_file(path);
    if (!opened || !opened->stream) return false;
    return opened->stream->read_exact(head).has_value();
}

std::optional<std::string> entry_path(const std::vector<filesystem::FolderEntry>& entries, std::string_view name) {
    for (const auto& [entry, full] : entries)
        if (entry == name) return full;
    return std::nullopt;
}

// Which series a side-car feeds, by the end of its name (case-sensitive).
enum class Sensor { None, Gyroscope, Accelerometer, Magnetometer };
Sensor sensor_of(std::string_view name) {
    if (name.ends_with("gyro.csv")) return Sensor::Gyroscope;
    if (name.ends_with("accel.csv")) return Sensor::Accelerometer;
    if (name.ends_with("magnetic.csv")) return Sensor::Magnetometer;
    return Sensor::None;
}

}  // namespace

// Letters other than the exponent's `e` fail, so a file with a header row of words is refused; so
// is `+`, as in "1e+5". An empty span passes.
bool is_numeric_sidecar_head(std::span<const std::uint8_t> head) {
    return std::ranges::all_of(head, [](std::uint8_t b) {
        return (b >= '0' && b <= '9') || b == '\t' || b == '\n' || b == '\f' || b == '\r' || b == ' ' || b == ',' ||
               b == '-' || b == '.' || b == 'E' || b == 'e';
    });
}

// For "VID_7.mp4" the file looked for is "VID_7gyro.csv", first in the subfolder "7", then beside
// the video. A side-car name must also have a numeric head, and a file shorter than
// `kContentBytes` yields nothing.
std::vector<std::string> find_phone_sidecars(std::string_view path) {
    const std::string name = filesystem::get_filename(path);
    std::array<std::uint8_t, kContentBytes> head;
    if (!read_head(path, head)) return {};

    std::vector<std::string> found;
    static constexpr std::string_view kSuffixes[] = {"gyro.csv", "accel.csv", "_imu_timestamps.csv", "magnetic.csv"};
    const bool sidecar_name = std::ranges::any_of(kSuffixes, [&](std::string_view s) { return name.ends_with(s); });
    if (sidecar_name && is_numeric_sidecar_head(head)) {
        // Stripping the suffixes gives the name the set shares: "VID_7accel.csv" leaves "VID_7".
        // An "_imu_timestamps.csv" file can lead to the set but is not in `wanted`, so it is not
        // returned itself.
        std::string base = name;
        for (std::string_view s : kSuffixes) base = remove_all(std::move(base), s);
        const std::string wanted[] = {base + "gyro.csv", base + "accel.csv", base + "magnetic.csv"};
        for (const auto& [entry, full] : filesystem::list_folder(filesystem::get_folder(path)))
            if (std::ranges::find(wanted, entry) != std::end(wanted)) found.push_back(full);
    }
    if (name.ends_with(".mp4")) {
        const std::string gyro = remove_all(name, ".mp4") + "gyro.csv";
        const std::string folder = remove_all(remove_all(name, "VID_"), ".mp4");
        const auto entries = filesystem::list_folder(filesystem::get_folder(path));
        // The recursion is one level deep, because the name passed on ends in "gyro.csv" and not
        // in ".mp4". Once the subfolder holds that file its result is final, even when empty, and
        // the file beside the video is not tried.
        if (const auto sub = entry_path(entries, folder))
            if (const auto inner = entry_path(filesystem::list_folder(*sub), gyro)) return find_phone_sidecars(*inner);
        if (const auto beside = entry_path(entries, gyro)) return find_phone_sidecars(*beside);
    }
    return found;
}

namespace opencamera_sensors {

IoResult<std::vector<SampleInfo>> parse(std::string_view path) {
    Vec_TimeVector3_f64 gyroscope, accelerometer, magnetometer;
    // 0.0 means that no origin is set yet. It is declared outside the loop so that the series of
    // all side-cars stay aligned with each other.
    double base = 0.0;
    double last = 0.0;
    csv::Record row;
    for (const std::string& sidecar : find_phone_sidecars(path)) {
        const std::string name = filesystem::get_filename(sidecar);
        auto opened = filesystem::open_file(sidecar);
        if (!opened) return std::unexpected(opened.error());
        if (!opened->stream) return std::unexpected(IoError::other("open_file returned no stream"));
        Vec_TimeVector3_f64* series = nullptr;
        switch (sensor_of(name)) {
            case Sensor::Gyroscope: series = &gyroscope; break;
            case Sensor::Accelerometer: series = &accelerometer; break;
            case Sensor::Magnetometer: series = &magnetometer; break;
            case Sensor::None: break;
        }
        csv::Reader reader(*opened->stream, detail::csv_options(false));
        // The fixed width of 4 is what makes `row[0]` to `row[3]` valid below: x, y, z, then the
        // time in nanoseconds.
        detail::RowReader rows(reader, 4, "a side-car row");
        for (;;) {
            auto got = rows.next(row);
            if (!got) return std::unexpected(got.error());
            if (!*got) break;
            // A time that is no number drops the row rather than stamping it at −base.
            const auto nanoseconds = parse_f64(row[3]);
            if (!nanoseconds) continue;
            const double time = *nanoseconds / 1e9;
            // With times 5,000,000,000 and 5,020,000,000 the base becomes 5.0 and the rows get t =
            // 0 and about 0.02. A later file that starts before the base gets negative times.
            if (base == 0.0) base = time;
            const double t = time - base;
            last = t;
            if (!series) continue;
            const auto x = parse_f64(row[0]);
            const auto y = x ? parse_f64(row[1]) : std::nullopt;
            const auto z = y ? parse_f64(row[2]) : std::nullopt;
            // Each value is parsed only if the one before it was a number, so `z` being set proves
            // all three. A row that fails here has already counted for `base` and `last`.
            if (z) series->push_back({t, *x, *y, *z});
        }
    }
    GroupedTagMap map;
    detail::insert_motion_tags(map, std::move(accelerometer), std::move(gyroscope), std::move(magnetometer), true);
    return detail::one_sample(std::move(map), base, last);
}

}  // namespace opencamera_sensors
}  // namespace korvel::phone_apps
