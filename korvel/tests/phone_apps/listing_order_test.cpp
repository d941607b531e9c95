// Results that depend on the folder listing's order, with the listing injected through installed
// file functions. The installation is once per process, so each check runs in a child process.

#include "helpers.hpp"
#include "korvel/filesystem/filesystem.hpp"
#include "korvel/phone_apps/opencamera_sensors.hpp"
#include "korvel/util/json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace korvel::phone_apps {
namespace {

using testing::data_dir;
using testing::ScratchDir;
using testing::series;
using V = TimeVector3<double>;

// Names listed first, in this order; the others follow in the system's order.
std::vector<std::string> g_order;

// Reads g_order at each call, so a test can change the order between two parses without installing
// anything again.
std::vector<filesystem::FolderEntry> ordered_listing(std::string_view folder) {
    auto entries = filesystem::default_list_folder(folder);
    const auto rank = [](const filesystem::FolderEntry& e) {
        // A name missing from g_order makes find return end(), so its rank is g_order.size(),
        // behind every listed name. With {"Raccel.csv", "Rgyro.csv"}, Rgyro.csv ranks 1 and an
        // unlisted file 2.
        return static_cast<std::size_t>(std::ranges::find(g_order, e.first) - g_order.begin());
    };
    // The sort must be stable: unlisted files all tie on the same rank and would otherwise lose
    // the system's order.
    std::ranges::stable_sort(entries, {}, rank);
    return entries;
}

void install_ordered_listing() {
    // The static initialiser runs the installation on the first call only; later calls in the same
    // process do nothing.
    static const bool installed =
        filesystem::set_file_functions({filesystem::default_get_filename, filesystem::default_get_folder,
                                        ordered_listing, filesystem::default_open_file})
            .has_value();
    // The message alone fails the test, because the parent expects the child's stderr to be empty.
    if (!installed) std::fprintf(stderr, "could not install the listing\n");
}

int g_failures = 0;
// Counts a failure instead of stopping, so one child run reports all of them; the count becomes
// the child's exit code.
void check(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "failed: %s\n", what.c_str());
        ++g_failures;
    }
}

std::string name_of(const std::string& path) { return filesystem::default_get_filename(path); }

// The shared recording in both listing orders of its expected.json.
int opencamera_recording_in_two_orders() {
    install_ordered_listing();
    std::ifstream in(data_dir() + "/opencamera/expected.json");
    std::stringstream text;
    text << in.rdbuf();
    const Json expected = Json::parse(text.str())["subfolder"];
    const std::string sub = data_dir() + "/opencamera/subfolder/";
    const std::string inner = sub + "20240110_143256/";
    const std::string base = "VID_20240110_143256";
    for (const auto& [label, want] : expected.items()) {
        // The timestamps file is put at the very front of the listing, where a reader that wrongly
        // took it for a side-car would show it first.
        g_order = {base + "_imu_timestamps.csv"};
        for (const auto& sensor : want["order"]) g_order.push_back(base + sensor.get<std::string>() + ".csv");
        std::vector<std::string> names;
        // Starts at 1 to leave out the timestamps file, which find_phone_sidecars must not return.
        for (std::size_t i = 1; i < g_order.size(); ++i) names.push_back(g_order[i]);
        // The video and each side-car give the three side-cars in listing order, never the timestamps file.
        for (const std::string& start : {sub + base + ".mp4", inner + base + "gyro.csv", inner + base + "magnetic.csv",
                                         inner + base + "_imu_timestamps.csv"}) {
            std::vector<std::string> got;
            for (const auto& p : find_phone_sidecars(start)) got.push_back(name_of(p));
            check(got == names, label + ": side-cars of " + start);
        }
        auto r = opencamera_sensors::parse(sub + base + ".mp4");
        if (!r || r->size() != 1) {
            check(false, label + ": parse");
            // Without exactly one sample the checks below have nothing to look at, so the other
            // listing order is tried next.
            continue;
        }
        const SampleInfo& s = r->front();
        // The fields are named for milliseconds, but this reader fills them with seconds, which is
        // what the expected values hold.
        check(s.timestamp_ms == want["timestamp_s"].get<double>(), label + ": timestamp");
        check(s.duration_ms == want["duration_s"].get<double>(), label + ": duration");
        const std::pair<const char*, TagGroup> groups[] = {
            {"gyro", TagGroup::Gyroscope}, {"accel", TagGroup::Accelerometer}, {"magnetic", TagGroup::Magnetometer}};
        for (const auto& [key, group] : groups) {
            const auto list = series(s, group);
            check(list.size() == want["counts"][key].get<std::size_t>(), label + ": count of " + key);
            const auto& f = want["first"][key];
            // The expected row is t, x, y, z and is compared exactly; the empty test comes first
            // so that list[0] is never read from an empty series.
            check(!list.empty() && list[0] == V{f[0].get<double>(), f[1].get<double>(), f[2].get<double>(),
                                                 f[3].get<double>()},
                  label + ": first sample of " + key);
        }
    }
    g_order = {};
    check(find_phone_sidecars(data_dir() + "/opencamera/header/VID_20240110_143256gyro.csv").empty(), "header/");
    return g_failures;
}

std::string rows(std::initializer_list<std::string> lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    // max keeps longer texts whole. Two gyroscope rows of 23 bytes each make 46, so 154 newlines
    // are added; the blank lines yield no samples.
    s.resize(std::max<std::size_t>(s.size(), 200), '\n');  // the content test reads 200 bytes
    return s;
}

// One time base across the side-cars, and the duration from the file read last.
int opencamera_time_base_across_files() {
    install_ordered_listing();
    ScratchDir dir("oc-order");
    const auto gyro = dir.write("Rgyro.csv", rows({"0.1,0.2,0.3,2000000000", "0.1,0.2,0.3,2010000000"}));
    dir.write("Raccel.csv", rows({"1,2,3,2005000000"}));
    g_order = {"Rgyro.csv", "Raccel.csv"};
    auto r = opencamera_sensors::parse(gyro);
    // The first row read sets the base: 2000000000 ns is 2.0 s. The accelerometer's only row then
    // lies at 2.005 - 2.0, checked with a tolerance because the subtraction is rounded.
    check(r && r->front().timestamp_ms == 2.0, "gyro first: base 2.0");
    check(r && std::abs(r->front().duration_ms - 0.005) < 1e-12, "gyro first: the accelerometer file's last row");
    check(r && series(r->front(), TagGroup::Accelerometer).size() == 1 &&
              std::abs(series(r->front(), TagGroup::Accelerometer)[0].t - 0.005) < 1e-12,
          "gyro first: accelerometer on the gyroscope's base");
    // Same files and same starting path, only the listing is reversed. The duration is again 0.005
    // (2.010 - 2.005), so it is the base and the negative first gyroscope time, 2.000 - 2.005,
    // that tell the orders apart.
    g_order = {"Raccel.csv", "Rgyro.csv"};
    r = opencamera_sensors::parse(gyro);
    check(r && r->front().timestamp_ms == 2.005, "accel first: base 2.005");
    check(r && std::abs(r->front().duration_ms - 0.005) < 1e-12, "accel first: the gyroscope's last row");
    check(r && series(r->front(), TagGroup::Gyroscope).size() == 2 &&
              std::abs(series(r->front(), TagGroup::Gyroscope)[0].t + 0.005) < 1e-12,
          "accel first: gyroscope before the base");
    return g_failures;
}

// The recognised file first, then the siblings in listing order: the uncalibrated rule both ways,
// and one time origin across files.
int android_folder_in_two_orders() {
    install_ordered_listing();
    ScratchDir dir("android-order");
    const std::string header = "time,seconds_elapsed,z,y,x\n";
    const auto accel_text = header + "1000000000,0,3,2,1\n";
    const auto accel = dir.write("Accelerometer.csv", accel_text);
    dir.write("Gyroscope.csv", header + "1010000000,0,3,2,1\n1020000000,0,3,2,1\n");
    dir.write("GyroscopeUncalibrated.csv", header + "1030000000,0,6,5,4\n");
    // Builds a fresh stream for each parse, since the one before has been read. The recognised
    // file comes from this stream, its siblings from the folder.
    const auto read = [&] {
        auto stream = testing::stream_of(accel_text);
        return parse(PhoneAppSource{accel, "Sensor Logger Android"}, stream, accel_text.size(), nullptr, nullptr);
    };
    g_order = {"Gyroscope.csv", "GyroscopeUncalibrated.csv", "Accelerometer.csv"};
    auto r = read();
    // The time is written as the subtraction followed by the scaling, since a literal 0.03 might
    // differ in the last bit under exact comparison. The axes are 4, 5, 6 because the header names
    // the columns z, y, x.
    check(r && series(r->front(), TagGroup::Gyroscope) == Vec_TimeVector3_f64{V{(1030000000.0 - 1e9) * 1e-9, 4, 5, 6}},
          "calibrated then uncalibrated: replaced");
    check(r && series(r->front(), TagGroup::Accelerometer).size() == 1, "the recognised file is read once");
    // Both values stay in nanoseconds here: 1030000000 - 1000000000 = 30000000. The origin is the
    // accelerometer's time although that file is listed last.
    check(r && r->front().timestamp_ms == 1e9 && r->front().duration_ms == 30000000.0, "times, uncalibrated last");
    g_order = {"GyroscopeUncalibrated.csv", "Gyroscope.csv"};
    r = read();
    // One uncalibrated row plus two calibrated rows: calibrated data is appended and replaces
    // nothing.
    check(r && series(r->front(), TagGroup::Gyroscope).size() == 3, "uncalibrated then calibrated: both kept");
    check(r && r->front().duration_ms == 20000000.0, "times, calibrated last");
    return g_failures;
}

TEST(PhoneAppsListingOrder, OpenCameraRecordingInTwoOrders) {
    // The threadsafe style starts the test program anew for the child, so it begins with no file
    // functions installed and g_failures at 0.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(opencamera_recording_in_two_orders()), ::testing::ExitedWithCode(0), "^$");
}

TEST(PhoneAppsListingOrder, OpenCameraTimeBaseAcrossFiles) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The function returns before std::exit is called, so its ScratchDir is already removed;
    // std::exit does not destroy locals.
    EXPECT_EXIT(std::exit(opencamera_time_base_across_files()), ::testing::ExitedWithCode(0), "^$");
}

TEST(PhoneAppsListingOrder, AndroidFolderInTwoOrders) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(android_folder_in_two_orders()), ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace korvel::phone_apps
