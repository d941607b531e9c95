// Flight-controller and logger logs: the blackbox decoder and reader on the INAV recording and on
// a generated hour of 8 kHz log, the DataFlash parser over a generated 500 MB log, and the RunCam
// reader on a generated 20 MB CSV. Peers measured in the same run: copying the same bytes (the
// cost of merely having read the file) and, for RunCam, pandas.read_csv on the same file.

#include "korvel/ardupilot/dataflash.hpp"
#include "korvel/blackbox/blackbox.hpp"
#include "korvel/blackbox/decoder.hpp"
#include "korvel/filesystem/filesystem.hpp"
#include "korvel/runcam/runcam.hpp"
#include "korvel/util/memory_stream.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// Inputs are loaded or generated in memory before timing starts, and a reader then parses them
// from a fresh MemoryStream in each iteration, so disk access stays out of its result. The two
// large logs are function-local statics: the first benchmark that asks builds them, and the copy
// peer and the parsers then share the same bytes until the process ends. The RunCam input is a
// real file because pandas, in its own process, needs a path. That file is why main is written out
// here: it deletes it after the last benchmark has run.
std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

double peak_rss_mb() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    // Linux reports ru_maxrss in kilobytes. The figure covers the whole process, including the
    // input log held in memory.
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// A field of /proc/self/status in MB ("VmRSS", "VmHWM"), 0 when unreadable.
double status_mb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    // The colon makes the match cover the whole field name, and rfind with position 0 tests only
    // the start of the line. std::stod skips the blanks before the number and stops at the unit.
    while (std::getline(in, line))
        if (line.rfind(std::string(field) + ":", 0) == 0) return std::stod(line.substr(std::strlen(field) + 1)) / 1024.0;
    return 0;
}

// What one call adds to the process's peak memory above its resident size before it, whatever
// earlier benchmarks of the run reached: the kernel's high-water mark is reset first (Linux).
template <typename F>
double added_peak_mb(F&& f) {
    // The temporary stream is flushed and closed at the end of this statement, so the reset has
    // happened before the resident size is read below.
    std::ofstream("/proc/self/clear_refs") << "5";
    const double before = status_mb("VmRSS");
    f();
    // The high-water mark also catches memory that f allocated and freed again before it returned.
    return status_mb("VmHWM") - before;
}

// Writes seven bits a byte, lowest first, with the top bit set while more follow: 1200 becomes
// 0xB0 0x09. Zero still takes one byte, and a 32-bit value takes at most five.
void uvb(std::vector<std::uint8_t>& b, std::uint32_t v) {
    while (v >= 0x80) {
        b.push_back(static_cast<std::uint8_t>(v | 0x80));
        v >>= 7;
    }
    b.push_back(static_cast<std::uint8_t>(v));
}
// Zigzag folds the sign into the lowest bit, so small values of either sign stay short: -3 becomes
// 5 and 3 becomes 6, one byte each. The right shift yields all ones for a negative value and 0
// otherwise.
void svb(std::vector<std::uint8_t>& b, std::int32_t v) { uvb(b, (static_cast<std::uint32_t>(v) << 1) ^ static_cast<std::uint32_t>(v >> 31)); }

// An hour at 8 kHz: loop iteration, time, three gyro and three accelerometer axes and four
// motors; an intra frame every 32 iterations, inter frames coded against the previous frame.
const std::vector<std::uint8_t>& hour_log() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::string head =
            "H Product:Blackbox flight data recorder by Nicholas Sherlock\nH Data version:2\nH I interval:32\n"
            "H P interval:1\nH gyro_scale:0x3f800000\nH acc_1G:2048\n"
            "H Field I name:loopIteration,time,gyroADC[0],gyroADC[1],gyroADC[2],accSmooth[0],accSmooth[1],accSmooth[2],"
            "motor[0],motor[1],motor[2],motor[3]\n"
            "H Field I signed:0,0,1,1,1,1,1,1,0,0,0,0\nH Field I predictor:0,0,0,0,0,0,0,0,0,0,0,0\n"
            "H Field I encoding:1,1,0,0,0,0,0,0,1,1,1,1\nH Field P predictor:6,2,1,1,1,1,1,1,1,1,1,1\n"
            "H Field P encoding:9,0,0,0,0,0,0,0,0,0,0,0\n";
        std::vector<std::uint8_t> b(head.begin(), head.end());
        const std::uint32_t frames = 8000u * 3600u;
        // 13 bytes a frame is enough to avoid regrowth. An inter frame takes 12 and an intra frame
        // at most 24, so 32 frames need no more than 24 + 31 * 12 = 396 bytes, about 12.4 each.
        b.reserve(b.size() + frames * 13u);
        for (std::uint32_t i = 0; i < frames; ++i) {
            // w runs from -3 to 3 and sums to zero over seven frames, so the deltas added up since
            // an intra frame stay within 6 of its values.
            const auto w = static_cast<std::int32_t>(i % 7) - 3;
            if (i % 32 == 0) {
                b.push_back('I');
                uvb(b, i);
                // 125 microseconds a frame is 8 kHz. The last time is 3,599,999,875, which still
                // fits in 32 bits; a log of more than about 71 minutes would wrap.
                uvb(b, i * 125u);
                for (int k = 0; k < 6; ++k) svb(b, w * 10);
                for (int k = 0; k < 4; ++k) uvb(b, 1200);
            } else {
                b.push_back('P');
                // An inter frame holds eleven values for twelve fields: the loop iteration takes
                // no bytes, and this 0 belongs to the time. The order must follow the field names
                // in the header.
                svb(b, 0);
                for (int k = 0; k < 6; ++k) svb(b, w);
                for (int k = 0; k < 4; ++k) svb(b, -w);
            }
        }
        return b;
    }();
    return bytes;
}

void copy_peer(benchmark::State& state, const std::vector<std::uint8_t>& bytes) {
    // Allocated and zeroed before the loop, so the copy is timed without the cost of first
    // touching the pages.
    std::vector<std::uint8_t> out(bytes.size());
    for (auto _ : state) {
        std::memcpy(out.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_CopyInav(benchmark::State& state) {
    copy_peer(state, read_file(std::string(VANTORIX_TEST_DATA_DIR) + "/blackbox/inav901_3logs.TXT"));
}
void BM_BlackboxReaderInav(benchmark::State& state) {
    const auto bytes = read_file(std::string(VANTORIX_TEST_DATA_DIR) + "/blackbox/inav901_3logs.TXT");
    for (auto _ : state) {
        // A new stream for each iteration starts the reader at the beginning of the log again.
        korvel::MemoryStream s(bytes);
        auto r = korvel::blackbox::binary::parse(s, false);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.counters["peak_rss_MB"] = peak_rss_mb();
}
void BM_CopyHour(benchmark::State& state) { copy_peer(state, hour_log()); }
void BM_BlackboxDecodeHour(benchmark::State& state) {
    const auto& bytes = hour_log();
    std::size_t frames = 0;
    for (auto _ : state) {
        // The outer loop ends when no log is left and the inner one when the current log has no
        // more frames. Counting the frames that hold values also keeps the decoding from being
        // optimised away.
        korvel::blackbox::LogSequence logs(bytes);
        while (auto log = logs.next())
            while (auto f = (**log).next_frame()) frames += f->values.size() > 0;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    // Divided by the iterations to give frames per pass, to be compared with the 28,800,000 that
    // hour_log writes.
    state.counters["frames"] = static_cast<double>(frames / std::max<std::size_t>(1, state.iterations()));
    state.counters["peak_rss_MB"] = peak_rss_mb();
}
void BM_BlackboxReaderHourImuOnly(benchmark::State& state) {
    const auto& bytes = hour_log();
    double reader_peak = 0;
    for (auto _ : state) {
        // The log is already resident when the measurement starts, so it is not counted. The
        // result is destroyed inside the lambda, yet the high-water mark still includes it.
        reader_peak = std::max(reader_peak, added_peak_mb([&] {
            korvel::MemoryStream s(bytes);
            auto r = korvel::blackbox::binary::parse(s, true);
            benchmark::DoNotOptimize(r);
        }));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.counters["log_MB"] = static_cast<double>(bytes.size()) / (1 << 20);
    // The reader's own peak (above the log held in memory), and the process's.
    state.counters["reader_peak_MB"] = reader_peak;
    state.counters["peak_rss_MB"] = peak_rss_mb();
}

// 500 MB of IMU messages (QffffffIIfBBHH, 53 bytes).
const std::vector<std::uint8_t>& dataflash_log() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> b;
        // Writes a fixed-width field: shorter text is padded with zero bytes and longer text would
        // be cut at w.
        const auto text = [&](std::string_view s, std::size_t w) {
            for (std::size_t i = 0; i < w; ++i) b.push_back(i < s.size() ? static_cast<std::uint8_t>(s[i]) : 0);
        };
        // The format message describes type 133 as 53 bytes long, and it comes first so that the
        // parser knows the layout before it meets such a message.
        b.insert(b.end(), {0xA3, 0x95, 0x80, 133, 53});
        text("IMU", 4);
        text("QffffffIIfBBHH", 16);
        text("TimeUS,GyrX,GyrY,GyrZ,AccX,AccY,AccZ,EG,EA,T,GH,AH,GHz,AHz", 64);
        // The 53 has to match the length declared above: 3 header bytes, 8 for the time, 24 for
        // six floats and 18 zeros. 524,288,000 / 53 gives 9,892,226 messages.
        const std::size_t n = (500u << 20) / 53;
        b.reserve(b.size() + n * 53);
        for (std::uint64_t i = 0; i < n; ++i) {
            b.insert(b.end(), {0xA3, 0x95, 133});
            // Steps of 2500 microseconds make this a 400 Hz log.
            const std::uint64_t t = i * 2500;
            const auto* p = reinterpret_cast<const std::uint8_t*>(&t);
            b.insert(b.end(), p, p + 8);
            const float f = static_cast<float>(i % 100) * 0.01f;
            for (int k = 0; k < 6; ++k) {
                const auto* q = reinterpret_cast<const std::uint8_t*>(&f);
                b.insert(b.end(), q, q + 4);
            }
            // The zeros fill the fields after the six floats: II takes 8 bytes, f 4, BB 2 and HH
            // 4.
            b.insert(b.end(), 8 + 4 + 2 + 4, 0);
        }
        return b;
    }();
    return bytes;
}
void BM_CopyDataFlash(benchmark::State& state) { copy_peer(state, dataflash_log()); }
void BM_DataFlashParse(benchmark::State& state) {
    const auto& bytes = dataflash_log();
    std::size_t messages = 0;
    for (auto _ : state) {
        korvel::MemoryStream s(bytes);
        // The callback only counts, so the benchmark itself keeps none of the messages it is
        // handed.
        auto r = korvel::ardupilot::bin::parse(s, bytes.size(), nullptr, nullptr,
                                               [&](korvel::ardupilot::bin::LogMessage&&) { ++messages; });
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.counters["peak_rss_MB"] = peak_rss_mb();
}

const std::string& runcam_csv() {
    static const std::string path = [] {
        // The process id keeps runs going on at the same time from writing or deleting each
        // other's file.
        const std::string p = (std::filesystem::temp_directory_path() /
                               ("vantorix-bench-runcam-" + std::to_string(::getpid()) + ".csv")).string();
        std::ofstream out(p, std::ios::binary);
        out << "time,x,y,z,ax,ay,az\n";
        std::size_t written = 0;
        // Stops after the row that reaches 20,971,520 bytes, the header not counted. Row 1000
        // reads 1000,-12,23,3.25,100,-200,16384, since 1000 % 977 is 23.
        for (std::size_t i = 0; written < (20u << 20); ++i) {
            const std::string row = std::to_string(i) + ",-12," + std::to_string(i % 977) + ",3.25,100,-200,16384\n";
            out << row;
            written += row.size();
        }
        return p;
    }();
    return path;
}
void BM_RuncamReader(benchmark::State& state) {
    const auto bytes = read_file(runcam_csv());
    for (auto _ : state) {
        korvel::MemoryStream unused;
        // The log goes in as the byte buffer of the first argument; the stream passed beside it is
        // empty.
        auto r = korvel::runcam::parse({bytes, std::nullopt}, unused, nullptr);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
// pandas.read_csv on the same file, timed inside Python (interpreter start-up left out). Debian's
// interpreter, which has python3-pandas: a python3 earlier on PATH (pyenv's) may lack it.
void BM_PandasReadCsv(benchmark::State& state) {
    const std::string cmd = "/usr/bin/python3 -c \"import pandas,time,sys; t=time.perf_counter(); pandas.read_csv(sys.argv[1]); "
                            "print(time.perf_counter()-t)\" '" + runcam_csv() + "' 2>/dev/null";
    for (auto _ : state) {
        FILE* p = ::popen(cmd.c_str(), "r");
        double seconds = 0;
        // If Python or pandas fails, nothing is printed and no number is converted, which is how
        // the failure is noticed; the error text itself goes to /dev/null.
        const bool read = p && std::fscanf(p, "%lf", &seconds) == 1;
        // Closed before the check below, so the early return leaves neither the pipe nor the child
        // process behind.
        if (p) ::pclose(p);
        if (!read) {
            state.SkipWithError("/usr/bin/python3 with pandas is missing (apt-get install python3-pandas)");
            return;
        }
        state.SetIterationTime(seconds);
    }
    // The size is taken from the file itself, which exists until main removes it.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(runcam_csv())));
}

}  // namespace

BENCHMARK(BM_CopyInav);
BENCHMARK(BM_BlackboxReaderInav)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyHour)->Unit(benchmark::kMillisecond)->Iterations(3);
// One pass over the whole hour is the measurement; without a fixed count the library could repeat
// it.
BENCHMARK(BM_BlackboxDecodeHour)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BlackboxReaderHourImuOnly)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CopyDataFlash)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DataFlashParse)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RuncamReader)->Unit(benchmark::kMillisecond);
// UseManualTime makes the library report the seconds given to SetIterationTime. Without it the
// interpreter's start-up and the pandas import would be counted.
BENCHMARK(BM_PandasReadCsv)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove(runcam_csv());
    return 0;
}
