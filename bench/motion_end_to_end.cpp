// The whole motion path of a long clip: a generated GoPro-like MP4 of one hour (gyroscope and
// accelerometer streams at 1 kHz, then at 8 kHz, one GPMF sample a second) is read, its IMU
// samples collected, integrated with the default method and smoothed with Default smoothing, on 8
// threads. Prints each stage's share of the time, the total, and the peak resident memory of the
// process after each stage and at the end (the file is written by a child process, so its
// building does not count). The targets:
// under 1 s at 1 kHz; the same at 8 kHz within 2 GB.
// VANTORIX_BENCH_MINUTES shortens the recording.

#include "gopro/fixtures.hpp"
#include "korvel/filesystem/filesystem.hpp"
#include "korvel/input/imu_builder.hpp"
#include "korvel/input/telemetry_input.hpp"

#include <vantorix/core/motion/imu_integration/integrators.hpp>
#include <vantorix/core/smoothing/default_algo.hpp>

#include <benchmark/benchmark.h>
#include <oneapi/tbb/global_control.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace gpmf_fixture;

double minutes() {
    const char* m = std::getenv("VANTORIX_BENCH_MINUTES");
    const double v = m ? std::atof(m) : 60.0;
    return v > 0.0 ? v : 60.0;
}

// One second of a hand-held camera: a GYRO and an ACCL stream of `rate` readings each.
Bytes second_of_motion(int second, int rate) {
    Bytes gyro, accl;
    for (int i = 0; i < rate; ++i) {
        const double t = second + static_cast<double>(i) / rate;
        append(gyro, be16s({int(2000 * std::sin(0.7 * t) + 30 * std::sin(90 * t)), int(1500 * std::sin(0.4 * t)),
                            int(1000 * std::cos(0.9 * t))}));
        append(accl, be16s({int(4180 * std::cos(0.1 * std::sin(0.7 * t))), int(80 * std::sin(3 * t)), int(200 * std::sin(0.4 * t))}));
    }
    Bytes stmp;
    put64(stmp, std::uint64_t(second) * 1'000'000u);
    const auto stream = [&](std::string_view key, int scale, const char* unit, const Bytes& readings) {
        return nest("STRM", cat(klv("STMP", 'J', 8, 1, stmp), klv("SCAL", 's', 2, 1, be16s({scale})), text_item("SIUN", unit),
                                klv(key, 's', 6, std::uint16_t(rate), readings)));
    };
    return nest("DEVC", cat(text_item("DVNM", "Bench cam"), stream("GYRO", 5730, "rad/s", gyro),
                            stream("ACCL", 418, "m/s2", accl)));
}

std::string hour_file(int rate) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("vantorix_bench_motion_" + std::to_string(rate) + "_" + std::to_string(::getpid()) + ".mp4");
    const pid_t child = ::fork();
    if (child == 0) {
        const int seconds = static_cast<int>(minutes() * 60.0);
        Mp4Spec spec;
        TrackSpec meta;
        for (int s = 0; s < seconds; ++s) {
            meta.deltas.push_back(1000);
            meta.samples.push_back(second_of_motion(s, rate));
        }
        spec.tracks.push_back(std::move(meta));
        const Bytes file = build_mp4(spec);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        std::_Exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return path.string();
}

// The process's peak resident memory so far, MiB: read after each stage, it shows which one set it.
double peak_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_MotionPathHour(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(0));
    const std::string path = hour_file(rate);
    const tbb::global_control threads(tbb::global_control::max_allowed_parallelism, 8);
    double read_s = 0, collect_s = 0, integrate_s = 0, smooth_s = 0;
    double peak_read = 0, peak_collect = 0, peak_integrate = 0;
    std::size_t samples = 0;
    for (auto _ : state) {
        auto t = std::chrono::steady_clock::now();
        auto file = korvel::filesystem::open_file(path);
        if (!file) {
            state.SkipWithError("cannot open the generated file");
            break;
        }
        auto input = korvel::TelemetryInput::parse_telemetry_stream(*file->stream, file->size, path, nullptr, nullptr);
        if (!input || !input->samples) {
            state.SkipWithError("the generated file did not parse");
            break;
        }
        read_s += seconds_since(t);
        peak_read = peak_mib();
        t = std::chrono::steady_clock::now();
        std::vector<korvel::IMUData> imu = korvel::collect_imu_samples(*input, std::string("XYZ"));
        input->samples.reset();  // the tag maps are not needed past this point
        collect_s += seconds_since(t);
        peak_collect = peak_mib();
        samples = imu.size();
        if (imu.empty()) {
            state.SkipWithError("no IMU samples");
            break;
        }
        const double duration = imu.back().timestamp_ms + 1000.0 / rate;
        t = std::chrono::steady_clock::now();
        auto quats = vantorix::core::integrate_by_method(1, imu, duration);
        integrate_s += seconds_since(t);
        peak_integrate = peak_mib();
        std::vector<korvel::IMUData>().swap(imu);  // the samples are not needed past this point
        t = std::chrono::steady_clock::now();
        const vantorix::core::DefaultAlgo smoothing;
        auto smoothed = smoothing.smooth(*quats, duration, vantorix::core::StabilizationParams{}, vantorix::core::KeyframeStore{});
        smooth_s += seconds_since(t);
        benchmark::DoNotOptimize(smoothed.back().second.w());
    }
    std::filesystem::remove(path);
    const double total = read_s + collect_s + integrate_s + smooth_s;
    const double n = static_cast<double>(state.iterations());
    state.counters["samples"] = static_cast<double>(samples);
    state.counters["total_s"] = total / n;
    state.counters["share_read"] = read_s / total;
    state.counters["share_collect"] = collect_s / total;
    state.counters["share_integrate"] = integrate_s / total;
    state.counters["share_smooth"] = smooth_s / total;
    state.counters["peak_rss_MiB"] = peak_mib();
    state.counters["peak_after_read_MiB"] = peak_read;
    state.counters["peak_after_collect_MiB"] = peak_collect;
    state.counters["peak_after_integrate_MiB"] = peak_integrate;
}
BENCHMARK(BM_MotionPathHour)->Arg(1000)->Arg(8000)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
