// The IMU-logger readers over an hour of data, each against a peer measured in the same run:
//   - WitMotion text at 200 Hz (about 100 MB) against pandas.read_csv(sep='\t') on the same file
//     (the pandas time is what Python reports for the read_csv call alone);
//   - SenseFlow and WitMotion packet streams at 1 kHz against a plain read of the same file in
//     1 MiB blocks (the physical limit).
// The counter "x_peer" is the reader's time divided by the peer's (below 1: faster than the peer).
// The files are written once per run into the temporary folder and removed at exit.

#include "korvel/filesystem/filesystem.hpp"
#include "korvel/senseflow/senseflow.hpp"
#include "korvel/witmotion/witmotion.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace korvel;
namespace fs = std::filesystem;

namespace {

// Names a file in the temporary folder and removes it on destruction. The process id in the name
// keeps two runs at the same time from writing to the same file.
struct TempFile {
    fs::path path;
    explicit TempFile(const std::string& name)
        : path(fs::temp_directory_path() / (fmt::format("korvel_bench_{}_", ::getpid()) + name)) {}
    ~TempFile() { fs::remove(path); }
};

// Writes 3,600 x 200 = 720,000 rows on the first call and returns the same file afterwards. Two
// lines come before the column names, which pandas_read relies on when it skips two rows.
const TempFile& witmotion_text() {
    static const TempFile f = [] {
        TempFile t("wt_200hz.txt");
        std::ofstream out(t.path, std::ios::binary);
        out << "WitMotion data export\r\nDevice\tWT901\tv1\r\n"
               "Time(s)\tChipTime\tax(g)\tay(g)\taz(g)\twx(deg/s)\twy(deg/s)\twz(deg/s)\tAngleX(deg)\tAngleY(deg)\t"
               "AngleZ(deg)\tT(°)\thx\thy\thz\tq0\tq1\tq2\tq3\r\n";
        std::string row;
        for (int i = 0; i < 3600 * 200; ++i) {
            // Rows are 5 ms apart. Row 12345 is at 61725 ms, written as 61.725 in the first column
            // and 12:01:01.725 in the second. The last row is at 3599995 ms, so the hour stays 12.
            const int ms = i * 5;
            const double a = std::sin(i * 1e-3);
            row = fmt::format("{:.3f}\t2023-05-01 {:02}:{:02}:{:02}.{:03}\t{:.4f}\t{:.4f}\t{:.4f}\t{:.3f}\t{:.3f}\t{:.3f}\t"
                              "{:.2f}\t{:.2f}\t{:.2f}\t25.1\t{}\t{}\t{}\t{:.4f}\t{:.4f}\t{:.4f}\t{:.4f}\r\n",
                              ms / 1000.0, 12 + ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000, a, -a, 0.999,
                              a * 100, -a * 50, a * 10, a * 180, -a * 90, a * 45, i % 300, -(i % 200), i % 100, 0.9999,
                              a / 100, -a / 100, 0.01);
            out << row;
        }
        return t;
    }();
    return f;
}

// Both files are written on the first call, whichever one is asked for, since both statics are
// initialised before the return. They take about 58 MB and 79 MB.
const TempFile& packet_file(bool senseflow) {
    static const TempFile sf = [] {
        TempFile t("sf_1khz.bin");
        // A 512-byte header, zero except for the signature at its start and three 32-bit values at
        // fixed offsets, copied in the byte order of the machine.
        std::vector<std::uint8_t> b(512, 0);
        std::memcpy(b.data(), "SenseFlow", 9);
        const std::uint32_t freq = 1000, range_a = 16, range_g = 2000;
        std::memcpy(b.data() + 92, &freq, 4);
        std::memcpy(b.data() + 152, &range_a, 4);
        std::memcpy(b.data() + 164, &range_g, 4);
        b.reserve(512 + 3600000u * 16);
        for (std::uint32_t i = 0; i < 3600000; ++i) {
            std::uint8_t p[16] = {0xAA, 0x55, 0x03};
            std::uint8_t sum = 0;
            // Stores each payload byte and adds it to the sum in one step. The sum wraps at 256
            // and leaves out the three leading bytes. For i = 0 the payload is 0 to 11 and the
            // checksum 66.
            for (int k = 0; k < 12; ++k) sum = static_cast<std::uint8_t>(sum + (p[3 + k] = std::uint8_t(i * 7 + k)));
            p[15] = sum;
            b.insert(b.end(), p, p + 16);
        }
        // The temporary stream closes at the end of this statement, so the file is complete before
        // anyone reads it.
        std::ofstream(t.path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
        return t;
    }();
    static const TempFile wt = [] {
        TempFile t("wt_1khz.bin");
        std::vector<std::uint8_t> b;
        b.reserve(3600000u * 22);
        for (std::uint32_t i = 0; i < 3600000; ++i) {
            // Each tick writes one packet of each type, 2 x 11 = 22 bytes, which is what the
            // reserve above counts on.
            for (std::uint8_t type : {std::uint8_t(0x51), std::uint8_t(0x52)}) {
                std::uint8_t p[11] = {0x55, type};
                // Unlike the SenseFlow packets, the sum here starts with the two leading bytes.
                // For i = 0 and type 0x51 it is 0x55 + 0x51 + 28 = 0xC2.
                std::uint8_t sum = static_cast<std::uint8_t>(0x55 + type);
                for (int k = 0; k < 8; ++k) sum = static_cast<std::uint8_t>(sum + (p[2 + k] = std::uint8_t(i * 3 + k)));
                p[10] = sum;
                b.insert(b.end(), p, p + 11);
            }
        }
        std::ofstream(t.path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
        return t;
    }();
    return senseflow ? sf : wt;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The plain read: every byte of the file through the same stream type, 1 MiB at a time.
double plain_read(const fs::path& path) {
    // The clock starts before the file is opened, as in run_against, so both sides of the ratio
    // pay for the opening.
    const auto t0 = std::chrono::steady_clock::now();
    auto f = filesystem::open_file(path.string());
    std::vector<std::uint8_t> buf(1 << 20);
    std::uint64_t total = 0;
    for (;;) {
        auto n = f->stream->read(buf);
        // A read error ends the loop in the same way as the end of the file.
        if (!n || *n == 0) break;
        total += *n;
    }
    benchmark::DoNotOptimize(total);
    return seconds_since(t0);
}

// The bare name is left for the shell to find on the search path.
std::string python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// pandas.read_csv(sep='\t') on the file: the seconds Python measures around the call, or NaN.
double pandas_read(const fs::path& path) {
    // The line breaks are real ones inside the shell's single quotes, so Python receives a program
    // of several lines. The import comes before the clock starts and is not measured. The third
    // line of the file, after the two skipped ones, supplies the column names.
    const std::string cmd = python() +
                            " -c 'import sys,time,pandas as pd\nt=time.perf_counter()\n"
                            "d=pd.read_csv(sys.argv[1],sep=\"\\t\",skiprows=2)\nprint(time.perf_counter()-t, len(d))' '" +
                            path.string() + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return NAN;
    double secs = NAN;
    long rows = 0;
    // Without pandas the script prints nothing to standard output, so fewer than two values are
    // read and the result is NaN, which makes the caller skip the benchmark.
    if (std::fscanf(p, "%lf %ld", &secs, &rows) != 2) secs = NAN;
    pclose(p);
    return secs;
}

template <typename Read>
void run_against(benchmark::State& state, const fs::path& path, Read read, double peer_seconds) {
    double total = 0;
    std::size_t samples = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto f = filesystem::open_file(path.string());
        auto r = read(*f->stream, f->size);
        // Taken before the parsed result is examined or released, so neither is part of the
        // measured time.
        const double s = seconds_since(t0);
        state.SetIterationTime(s);
        total += s;
        if (r) {
            // Looks at the first sample of the result alone. The counter stays 0 if no iteration
            // parsed or no gyroscope series of this type was found.
            const auto* g = tag_value_as<Vec_TimeVector3_f64>(*r->front().tag_map, TagGroup::Gyroscope, TagKey::Data);
            samples = g ? g->size() : 0;
        }
    }
    state.counters["gyro_samples"] = double(samples);
    state.counters["MB_per_s"] = double(fs::file_size(path)) / 1e6 / (total / double(state.iterations()));
    // Mean time per iteration over the peer's single measurement: 0.5 s against 2 s gives 0.25.
    state.counters["x_peer"] = (total / double(state.iterations())) / peer_seconds;
}

void BM_WitMotionTextVsPandas(benchmark::State& state) {
    const auto& f = witmotion_text();
    // The text file is written and pandas is timed once, before the loop, so neither adds to the
    // reader's time.
    const double pandas = pandas_read(f.path);
    if (std::isnan(pandas)) {
        state.SkipWithError("python3-pandas is not available");
        return;
    }
    state.counters["pandas_s"] = pandas;
    // The lambda drops the file size that run_against passes, since this parser takes the stream
    // alone.
    run_against(state, f.path, [](Stream& s, std::uint64_t) { return witmotion::txt::parse(s); }, pandas);
}
BENCHMARK(BM_WitMotionTextVsPandas)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_SenseFlowVsPlainRead(benchmark::State& state) {
    const auto& f = packet_file(true);
    // Measured on the same file just before the reader runs.
    const double plain = plain_read(f.path);
    state.counters["plain_read_s"] = plain;
    run_against(state, f.path, [](Stream& s, std::uint64_t) { return senseflow::binary::parse(s); }, plain);
}
BENCHMARK(BM_SenseFlowVsPlainRead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WitMotionPacketsVsPlainRead(benchmark::State& state) {
    // Already on disk if the SenseFlow benchmark ran earlier in this process.
    const auto& f = packet_file(false);
    const double plain = plain_read(f.path);
    state.counters["plain_read_s"] = plain;
    run_against(state, f.path, [](Stream& s, std::uint64_t) { return witmotion::binary::parse(s); }, plain);
}
BENCHMARK(BM_WitMotionPacketsVsPlainRead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
