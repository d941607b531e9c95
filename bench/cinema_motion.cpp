// The CAMM and Blackmagic RAW motion passes over generated 10-minute tracks of 1 kHz records
// (600,000 one-packet samples, gyroscope and accelerometer alternating), each read end to end
// through the telemetry input, against ExifTool extracting the same samples (`exiftool -ee`) and
// `ffprobe -show_packets` listing them. The files are written once into the temporary folder.

#include "blackmagic/fixtures.hpp"
#include "camm/fixtures.hpp"
#include "korvel/filesystem/filesystem.hpp"
#include "korvel/input/telemetry_input.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using korvel::mp4::testing::Bytes;

// Each benchmark first makes sure its generated file exists, then times either the in-process
// reader or an external command on that same path. The ensure functions run before the timed loop,
// so writing a file is not part of a result. The reader benchmarks share read_through_input and
// the tool benchmarks share run_tool; in both, a failure ends the benchmark with an error instead
// of a time. The two path constants tie a generator to its readers.
constexpr std::size_t kSamples = 600'000;  // 10 minutes at 1 kHz

const std::string kCamm = (std::filesystem::temp_directory_path() / "vantorix-bench-camm-10min.mp4").string();
const std::string kBraw = (std::filesystem::temp_directory_path() / "vantorix-bench-braw-10min.braw").string();

// The stream is a temporary that closes at the end of the statement, so the bytes are flushed
// before a reader opens the path.
void write(const std::string& path, const Bytes& f) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
}

bool ensure_camm() {
    // Presence alone decides: after a change to the generator the old file has to be deleted, or
    // the benchmarks go on reading it.
    if (std::filesystem::exists(kCamm)) return true;
    using namespace korvel::camm::testing;
    std::vector<Bytes> packets;
    packets.reserve(kSamples);
    // Even i pass 2 and odd i pass 3, 300,000 records of each, and the first component cycles from
    // 0 to 0.99: i = 250 gives 2 with 0.50.
    for (std::size_t i = 0; i < kSamples; ++i)
        packets.push_back(vec3(i % 2 ? 3 : 2, float(i % 100) * 0.01f, -0.5f, 9.81f));
    write(kCamm, camm_file(packets, 1, 1000));
    return true;
}

bool ensure_braw() {
    if (std::filesystem::exists(kBraw)) return true;
    using namespace korvel::blackmagic::testing;
    std::vector<Bytes> records;
    records.reserve(kSamples);
    for (std::size_t i = 0; i < kSamples; ++i) records.push_back(motion(i % 2 ? "moac" : "mogy", float(i % 100) * 0.01f, -0.5f, 9.81f));
    const Bytes meta = meta_box({{"manufacturer", 1, text("Blackmagic Design")}, {"braw_codec_bitrate", 77, W{}.u32(1).d}});
    // The track is given its count apart from the records; both come from kSamples, so they agree.
    write(kBraw, clip(meta, {{motion_track(kSamples, 1, 1000), records}}));
    return true;
}

void read_through_input(benchmark::State& state, const std::string& path) {
    std::size_t n = 0;
    for (auto _ : state) {
        // Opening is inside the loop, so an iteration covers the whole way from path to parsed
        // samples.
        auto file = korvel::filesystem::open_file(path);
        if (!file) return state.SkipWithError("cannot open the file");
        auto input = korvel::TelemetryInput::parse_telemetry_stream(*file->stream, file->size, path, nullptr, nullptr);
        if (!input || !input->samples) return state.SkipWithError("the file did not parse");
        const auto* gyro = korvel::tag_value_as<korvel::Vec_TimeVector3_f64>(*(*input->samples)[0].tag_map,
                                                                                 korvel::TagGroup::Gyroscope, korvel::TagKey::Data);
        // A missing gyroscope tag gives a null pointer and counts as 0, so the counter reveals a
        // file that parsed without yielding gyro data.
        n = gyro ? gyro->size() : 0;
    }
    state.counters["gyro_records"] = double(n);
}

void run_tool(benchmark::State& state, const std::string& cmd) {
    // std::system waits for the command, so the wall time includes the tool's start-up. The CPU
    // column does not cover the child process.
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) return state.SkipWithError("the tool failed");
}

void BM_KorvelCamm(benchmark::State& state) {
    ensure_camm();
    read_through_input(state, kCamm);
}
BENCHMARK(BM_KorvelCamm)->Unit(benchmark::kMillisecond);

void BM_ExifToolCamm(benchmark::State& state) {
    ensure_camm();
    run_tool(state, "exiftool -ee -n -q '" + kCamm + "' > /dev/null 2>&1");
}
BENCHMARK(BM_ExifToolCamm)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FfprobeCamm(benchmark::State& state) {
    ensure_camm();
    run_tool(state, "ffprobe -v error -show_packets '" + kCamm + "' > /dev/null 2>&1");
}
BENCHMARK(BM_FfprobeCamm)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_KorvelBrawMotion(benchmark::State& state) {
    ensure_braw();
    read_through_input(state, kBraw);
}
BENCHMARK(BM_KorvelBrawMotion)->Unit(benchmark::kMillisecond);

void BM_ExifToolBraw(benchmark::State& state) {
    ensure_braw();
    run_tool(state, "exiftool -ee -n -q '" + kBraw + "' > /dev/null 2>&1");
}
BENCHMARK(BM_ExifToolBraw)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FfprobeBraw(benchmark::State& state) {
    ensure_braw();
    run_tool(state, "ffprobe -v error -show_packets '" + kBraw + "' > /dev/null 2>&1");
}
BENCHMARK(BM_FfprobeBraw)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
