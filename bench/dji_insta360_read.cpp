// The DJI and Insta360 readers on generated files, each against a peer in the same run:
// - an hour of raw Insta360 IMU (3.6 M items at 1 kHz) in a record trailer, read through the
//   telemetry input into IMU samples, against `exiftool -ee -m` (Debian's) on the same file;
// - 10 minutes of djmd samples at 60 fps (one attitude per frame), against ExifTool 13.59 (npm
//   exiftool-vendored.pl, installed by scripts/test into the build folder);
// - a DJI flight-log export of 360k rows (40 columns), against Python's csv module reading it.
// The files are written once into the temporary folder and reused by later runs.

#include "dji/fixtures.hpp"
#include "insta360/trailer_builder.hpp"
#include "korvel/filesystem/filesystem.hpp"
#include "korvel/input/imu_builder.hpp"
#include "korvel/input/telemetry_input.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using korvel::dji::testing::Pb;

// Three generators each write one input file if its path is still free, and pairs of benchmarks
// then read that file: one through read_input inside this process, one through run_peer as a shell
// command. Both benchmarks of a pair call the same ensure function before their loop, so either
// can run alone or first, and generating the data is not timed. A file left by an earlier run is
// taken as it is, so a changed generator shows only after the old file is deleted.
const auto kTmp = std::filesystem::temp_directory_path();
// This path and the next two are built from kTmp during static initialisation, which follows the
// order of definition, so kTmp has to stay above them.
const std::string kInsv = (kTmp / "vantorix-bench-insta360-1h.insv").string();
const std::string kDjmd = (kTmp / "vantorix-bench-dji-10min.mp4").string();
const std::string kCsv = (kTmp / "vantorix-bench-dji-360k.csv").string();
const std::string kExifTool13 =
    std::string(VANTORIX_BINARY_DIR) + "/node_oracles/node_modules/exiftool-vendored.pl/bin/exiftool";

void write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void ensure_insv() {
    if (std::filesystem::exists(kInsv)) return;
    std::vector<std::pair<std::uint64_t, std::array<std::uint16_t, 6>>> items;
    items.reserve(3'600'000);
    // i counts milliseconds and the stored time is i * 1000, so the last item is at 3,599,999,000.
    for (std::uint32_t i = 0; i < 3'600'000; ++i) {
        // v sweeps from 31768 (i = 0) to 33767 (i = 1999) around 32768 and then starts again, so
        // it stays well inside 16 bits.
        const auto v = std::uint16_t(32768 + (i % 2000) - 1000);
        // v + 1 and v - 3 are computed as int, and a braced list refuses to narrow an int to 16
        // bits, hence the casts.
        items.push_back({std::uint64_t(i) * 1000, {v, std::uint16_t(v + 1), 34816, std::uint16_t(v - 3), 32768, v}});
    }
    Pb meta;
    meta.str(2, "Insta360 X3").varint(62, 1).msg(65, Pb{}.varint(1, 16).varint(2, 2000));
    write(kInsv, korvel::insta360::testing::insta360_file({{1, 1, meta.d}, {3, 0, korvel::insta360::testing::raw_imu(items)}}));
}

void ensure_djmd() {
    if (std::filesystem::exists(kDjmd)) return;
    std::vector<std::vector<std::uint8_t>> samples;
    samples.reserve(36'000);
    for (int i = 0; i < 36'000; ++i) {
        // a climbs from 0 to 0.0999 over 1000 frames and drops back, so the first quaternion
        // component falls from 0.9 to about 0.8 while the second rises from 0.1 to about 0.2.
        const float a = float(i % 1000) * 1e-4f;
        // The time starts at 1,000,000 and advances by 16,683 a frame, about one 59.94 fps frame
        // in microseconds; 36,000 frames span some 600.6 s.
        Pb s = korvel::dji::testing::frame_sample(1'000'000 + std::uint64_t(i) * 16'683,
                                                  {korvel::dji::testing::quat(0.9f - a, 0.1f + a, 0.2f, 0.3f)});
        // Only the first sample carries the clip part. A new message takes it as field 1 and the
        // finished frame is added behind it, so the clip data comes before any frame.
        if (i == 0) s = Pb{}.msg(1, korvel::dji::testing::clip_part("DJI Mini 4 Pro", 16'000'000, 1000, {1, 2, 3, 4}, 59.94f)).bytes(s.d);
        samples.push_back(s.d);
    }
    korvel::dji::testing::DjmdLayout layout;
    write(kDjmd, korvel::dji::testing::djmd_file(samples, layout));
}

void ensure_csv() {
    if (std::filesystem::exists(kCsv)) return;
    std::ofstream out(kCsv, std::ios::binary);
    out << "Clock:Tick,Clock:offsetTime,IMU_ATTI(0):accelX,IMU_ATTI(0):accelY,IMU_ATTI(0):accelZ,IMU_ATTI(0):gyroX,"
           "IMU_ATTI(0):gyroY,IMU_ATTI(0):gyroZ,IMU_ATTI(0):magX,IMU_ATTI(0):magY,IMU_ATTI(0):magZ,IMU_ATTI(0):quatW:D,"
           "IMU_ATTI(0):quatX:D,IMU_ATTI(0):quatY:D,IMU_ATTI(0):quatZ:D";
    for (int c = 0; c < 25; ++c) out << ",Other" << c;
    out << "\n";
    for (int r = 0; r < 360'000; ++r) {
        // Each row has to match the header's 40 columns: 2 clock values, 13 IMU_ATTI values and 25
        // fillers. The offset time grows by 0.005 a row, 200 rows to one unit.
        out << r << ',' << r * 0.005;
        // The column index keeps the columns apart: row 1000 has 1000 % 997 = 3, so its third
        // value (c = 2) is 2.003.
        for (int c = 0; c < 13; ++c) out << ',' << (r % 997) * 0.001 + c;
        for (int c = 0; c < 25; ++c) out << ',' << c;
        out << '\n';
    }
}

void read_input(benchmark::State& state, const std::string& path) {
    std::size_t imu = 0;
    for (auto _ : state) {
        auto file = korvel::filesystem::open_file(path);
        auto input = korvel::TelemetryInput::parse_telemetry_stream(*file->stream, file->size, path, nullptr, nullptr);
        if (!input || !input->samples) return state.SkipWithError("the file did not parse");
        // Collecting the IMU samples is part of the timed work. The sum adds the telemetry sample
        // count to them, and the counter keeps the last iteration's value.
        imu = korvel::collect_imu_samples(*input, std::nullopt).size() + input->samples->size();
    }
    state.counters["items"] = double(imu);
}

void run_peer(benchmark::State& state, const std::string& cmd) {
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) return state.SkipWithError(("peer failed: " + cmd).c_str());
}

void BM_KorvelInsta360Hour(benchmark::State& state) {
    ensure_insv();
    read_input(state, kInsv);
}
BENCHMARK(BM_KorvelInsta360Hour)->Unit(benchmark::kMillisecond);
void BM_ExifToolInsta360Hour(benchmark::State& state) {
    ensure_insv();
    run_peer(state, "exiftool -ee -m -q '" + kInsv + "' > /dev/null 2>&1");
}
// The fixed count stops the library from repeating a slow external run to fill its minimum time.
BENCHMARK(BM_ExifToolInsta360Hour)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_KorvelDjmd10Min(benchmark::State& state) {
    ensure_djmd();
    read_input(state, kDjmd);
}
BENCHMARK(BM_KorvelDjmd10Min)->Unit(benchmark::kMillisecond);
void BM_ExifTool13Djmd10Min(benchmark::State& state) {
    ensure_djmd();
    run_peer(state, "perl '" + kExifTool13 + "' -ee -u -n -q '" + kDjmd + "' > /dev/null 2>&1");
}
BENCHMARK(BM_ExifTool13Djmd10Min)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_KorvelFlightLog360k(benchmark::State& state) {
    ensure_csv();
    read_input(state, kCsv);
}
BENCHMARK(BM_KorvelFlightLog360k)->Unit(benchmark::kMillisecond);
void BM_PythonCsv360k(benchmark::State& state) {
    ensure_csv();
    // The script sits in single quotes for the shell, so it can use only double quotes itself, and
    // the path arrives as argv[1]. Summing over the reader makes it parse every row without
    // storing them.
    run_peer(state, "python3 -c 'import csv,sys; sum(1 for _ in csv.reader(open(sys.argv[1], newline=\"\")))' '" + kCsv + "'");
}
BENCHMARK(BM_PythonCsv360k)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
