// The Sensor Logger Android folder reader over a generated hour of three 200 Hz sensor files
// (Gyroscope.csv, Accelerometer.csv, Magnetometer.csv, about 70 MB each) read as one folder,
// against pandas.read_csv on the same three files in the same run (the pandas time is what
// Python reports for the three read_csv calls alone, interpreter start-up left out).
// The counter "x_peer" is the reader's time divided by pandas' (below 1: faster than pandas).
// The folder is written once per run into the temporary folder and removed at exit.

#include "korvel/filesystem/filesystem.hpp"
#include "korvel/phone_apps/phone_apps.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

using namespace korvel;
namespace fs = std::filesystem;

namespace {

constexpr const char* kFiles[] = {"Gyroscope.csv", "Accelerometer.csv", "Magnetometer.csv"};

struct Folder {
    fs::path path = fs::temp_directory_path() / fmt::format("korvel_bench_{}_sensor_logger", ::getpid());
    Folder() {
        fs::create_directories(path);
        for (int f = 0; f < 3; ++f) {
            std::ofstream out(path / kFiles[f], std::ios::binary);
            out << "time,seconds_elapsed,z,y,x\n";
            std::string row;
            const std::int64_t start = 1794750194395976200;
            for (int i = 0; i < 3600 * 200; ++i) {
                const double a = std::sin(i * 1e-3 + f);
                row = fmt::format("{},{},{},{},{}\n", start + std::int64_t(i) * 5000000 + f * 1000, i * 0.005, a * 0.01,
                                  -a * 0.002, a * 0.0003);
                out << row;
            }
        }
    }
    ~Folder() { fs::remove_all(path); }
};

const Folder& folder() {
    static const Folder f;
    return f;
}

std::string python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// The seconds Python measures around pandas.read_csv of the three files, or NaN.
double pandas_read(const fs::path& dir) {
    const std::string cmd = python() +
                            " -c 'import sys,time,pandas as pd\nt=time.perf_counter()\n"
                            "n=sum(len(pd.read_csv(sys.argv[1]+\"/\"+f)) for f in sys.argv[2:])\n"
                            "print(time.perf_counter()-t, n)' '" +
                            dir.string() + "' Gyroscope.csv Accelerometer.csv Magnetometer.csv 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return NAN;
    double secs = NAN;
    long rows = 0;
    if (std::fscanf(p, "%lf %ld", &secs, &rows) != 2) secs = NAN;
    pclose(p);
    return secs;
}

void BM_SensorLoggerFolderVsPandas(benchmark::State& state) {
    const fs::path dir = folder().path;
    const double pandas = pandas_read(dir);
    if (std::isnan(pandas)) {
        state.SkipWithError("python3-pandas is not available");
        return;
    }
    const std::string first = (dir / kFiles[0]).string();
    double total = 0;
    std::size_t samples = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto f = filesystem::open_file(first);
        auto r = phone_apps::parse(phone_apps::PhoneAppSource{first, "Sensor Logger Android"}, *f->stream, f->size,
                                   nullptr, nullptr);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        total += s;
        samples = 0;
        if (r)
            for (TagGroup g : {TagGroup::Gyroscope, TagGroup::Accelerometer, TagGroup::Magnetometer})
                if (const auto* v = tag_value_as<Vec_TimeVector3_f64>(*r->front().tag_map, g, TagKey::Data))
                    samples += v->size();
    }
    std::uint64_t bytes = 0;
    for (const char* name : kFiles) bytes += fs::file_size(dir / name);
    const double mean = total / double(state.iterations());
    state.counters["samples"] = double(samples);
    state.counters["pandas_s"] = pandas;
    state.counters["MB_per_s"] = double(bytes) / 1e6 / mean;
    state.counters["x_peer"] = mean / pandas;
}
BENCHMARK(BM_SensorLoggerFolderVsPandas)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
