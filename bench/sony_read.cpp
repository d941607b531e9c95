// The Sony reader on generated files, each against a peer in the same run:
// - a 10-minute Sony MP4 (29.97 fps, a frame of lens, exposure and 10-sample gyroscope and
//   accelerometer blocks) read end to end, against ExifTool extracting the same RTMD (`exiftool -ee`);
// - the MXF walk over a 1 GB MXF written by ffmpeg with one RTMD ANC element per frame appended,
//   against `ffprobe -show_packets` and a plain read of the file.
// The files are written once into the temporary folder and reused by later runs.

#include "fixtures.hpp"
#include "korvel/filesystem/filesystem.hpp"
#include "korvel/input/imu_builder.hpp"
#include "korvel/input/telemetry_input.hpp"
#include "korvel/sony/mxf.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace korvel::sony::testing;

// Both files are found again by these fixed names, so a change to frame() or to the frame counts
// below has no effect until the old files are deleted.
const std::string kMp4 = (std::filesystem::temp_directory_path() / "vantorix-bench-sony-10min.mp4").string();
const std::string kMxf = (std::filesystem::temp_directory_path() / "vantorix-bench-sony-1g.mxf").string();

// Builds the RTMD items for frame i from i alone, so the same clip comes out each time it is
// generated; the MP4 and the MXF both draw on it.
Bytes frame(int i) {
    std::vector<std::array<std::int16_t, 3>> gyro, accl;
    for (int k = 0; k < 10; ++k) {
        // The largest value is 17981 + 9 = 17990 in the MP4, which still fits a signed 16-bit
        // axis; a much longer clip would wrap.
        gyro.push_back({std::int16_t(i + k), std::int16_t(-k), std::int16_t(k * 3)});
        // The minus binds before the remainder, so the last axis runs from 0 down to -99: i = 250
        // gives -50.
        accl.push_back({std::int16_t(4096 - k), std::int16_t(k), std::int16_t(-i % 100)});
    }
    return items({item(0x8000, W{}.u16(std::uint16_t(0x7000 + i % 1000)).d), item(0x8001, hex("E0 FA")),
                  item(0x8109, W{}.u32(1).u32(50).d), item(0x810B, W{}.u16(800).d),
                  item(0xE304, hex("00 20 24 01 02 03 04 05")), item(0xE435, W{}.u32(300).d),
                  item(0xE43A, hex("04 20")), item(0xE43B, imu_block(gyro)), item(0xE44A, hex("04 20")),
                  item(0xE44B, imu_block(accl)), item(0xE40E, W{}.u32(15000).d)});
}

bool ensure_mp4() {
    if (std::filesystem::exists(kMp4)) return true;
    std::vector<Bytes> samples;
    // Ten readings per block make 179,820 gyroscope readings and as many from the accelerometer.
    for (int i = 0; i < 17982; ++i) samples.push_back(rtmd_sample(frame(i)));  // 10 min at 30000/1001
    const Bytes f = sony_mp4(samples);
    std::ofstream(kMp4, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
    return true;
}

bool ensure_mxf() {
    // Existence alone is not enough here: a file of 943,718,400 bytes (900 MiB) or less is
    // generated again, and -y below lets ffmpeg replace it without asking.
    if (std::filesystem::exists(kMxf) && std::filesystem::file_size(kMxf) > (900ull << 20)) return true;
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=1920x1080:rate=25 -frames:v 1150 -c:v dnxhd "
                            "-profile:v dnxhr_hq -pix_fmt yuv422p '" + kMxf + "'";
    // A missing ffmpeg also ends here, since the shell then returns a non-zero status; nothing is
    // appended and the calling benchmark is skipped.
    if (std::system(cmd.c_str()) != 0) return false;
    // Append mode keeps what ffmpeg wrote. The ANC elements therefore all lie behind the video,
    // not interleaved with it, and their count has to follow -frames:v to stay at one per frame.
    std::ofstream out(kMxf, std::ios::binary | std::ios::app);
    for (int i = 0; i < 1150; ++i) {
        const Bytes a = klv(kAnc, anc_element(frame(i)));
        out.write(reinterpret_cast<const char*>(a.data()), std::streamsize(a.size()));
    }
    return true;
}

void BM_KorvelSonyMp4(benchmark::State& state) {
    // Generating the clip happens before the timing loop, so the first run's figure does not
    // include it.
    if (!ensure_mp4()) return state.SkipWithError("cannot write the clip");
    std::size_t imu = 0;
    for (auto _ : state) {
        // Opening is inside the loop: each iteration pays for open, parse and sample collection on
        // a fresh stream.
        auto file = korvel::filesystem::open_file(kMp4);
        auto input = korvel::TelemetryInput::parse_telemetry_stream(*file->stream, file->size, kMp4, nullptr, nullptr);
        // SkipWithError does not leave a range-based loop by itself, hence the return.
        if (!input || !input->samples) return state.SkipWithError("the clip did not parse");
        imu = korvel::collect_imu_samples(*input, std::nullopt).size();
    }
    state.counters["imu_records"] = double(imu);
}
BENCHMARK(BM_KorvelSonyMp4)->Unit(benchmark::kMillisecond);

void BM_ExifToolSonyMp4(benchmark::State& state) {
    if (!ensure_mp4()) return state.SkipWithError("cannot write the clip");
    // Discarding the output keeps terminal printing out of the time, but starting the shell and
    // the tool remains in it.
    const std::string cmd = "exiftool -ee -n -q '" + kMp4 + "' > /dev/null 2>&1";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) return state.SkipWithError("exiftool failed");
}
// The library normally picks the iteration count from the CPU time of its own thread, which barely
// grows while a child process works; without a fixed count this would repeat far too often.
// Compare the wall time, not the CPU column.
BENCHMARK(BM_ExifToolSonyMp4)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_KorvelMxfWalk(benchmark::State& state) {
    if (!ensure_mxf()) return state.SkipWithError("ffmpeg could not write the MXF");
    std::size_t n = 0;
    for (auto _ : state) {
        auto file = korvel::filesystem::open_file(kMxf);
        auto samples = korvel::sony::mxf::parse(*file->stream, file->size, {}, {});
        if (!samples) return state.SkipWithError("the walk failed");
        n = samples->size();
    }
    state.counters["samples"] = double(n);
    // Counts the full file size per iteration, whether or not the walk reads every payload.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(std::filesystem::file_size(kMxf)));
}
BENCHMARK(BM_KorvelMxfWalk)->Unit(benchmark::kMillisecond);

void BM_FfprobeMxfPackets(benchmark::State& state) {
    if (!ensure_mxf()) return state.SkipWithError("ffmpeg could not write the MXF");
    const std::string cmd = "ffprobe -v error -show_packets '" + kMxf + "' > /dev/null 2>&1";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) return state.SkipWithError("ffprobe failed");
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(std::filesystem::file_size(kMxf)));
}
// Fixed for the same reason as the ExifTool run: the work is done in a child process.
BENCHMARK(BM_FfprobeMxfPackets)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_PlainReadMxf(benchmark::State& state) {
    if (!ensure_mxf()) return state.SkipWithError("ffmpeg could not write the MXF");
    // One buffer of 1 MiB, allocated outside the loop so that only opening, reading and closing
    // are timed.
    std::vector<char> buf(1 << 20);
    for (auto _ : state) {
        std::FILE* f = std::fopen(kMxf.c_str(), "rb");
        // The last chunk is usually shorter than the buffer, so the sum takes what fread returned;
        // a return of 0 ends the loop.
        std::size_t total = 0, n = 0;
        while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) total += n;
        std::fclose(f);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(std::filesystem::file_size(kMxf)));
}
BENCHMARK(BM_PlainReadMxf)->Unit(benchmark::kMillisecond);

}  // namespace

// Every benchmark calls its own ensure function first, so a filter can run any one of them alone.
BENCHMARK_MAIN();
