// Box-tree and sample-table parse time: the GoPro recording, and sparse files of 1 GiB (head and
// tail window) and 8 GiB (64-bit media data, streamed) holding that recording's movie box. ffprobe
// listing the same packets runs in the same program as the peer.

#include "korvel/filesystem/filesystem.hpp"
#include "korvel/mp4/helpers.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

const std::string kGoPro = std::string(VANTORIX_TEST_DATA_DIR) + "/gopro/max-heromode.mp4";

// The recording's media data grown (as a hole) so the file is `size` bytes, movie box at the end.
std::string sparse_copy(std::uint64_t size, bool mdat64) {
    // The process id and the size in the name keep the two generated files, and those of runs
    // going on at the same time, apart.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("vantorix-bench-mp4-" + std::to_string(::getpid()) + "-" + std::to_string(size) + ".mp4"))
                                 .string();
    std::ifstream in(kGoPro, std::ios::binary);
    const std::vector<char> src((std::istreambuf_iterator<char>(in)), {});
    // Byte offset in this one recording where the tail to be moved begins; another recording would
    // need its own value.
    const std::size_t moov_at = 3638610;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Places the copied tail so that its last byte is the last byte of the file, whatever `size`
    // is.
    const std::uint64_t moov_pos = size - (src.size() - moov_at);
    auto be32 = [&](std::uint32_t v) {
        const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        out.write(b, 4);
    };
    // Both branches must put the media payload at byte 28, where the recording has it, because the
    // movie box is copied unchanged and its sample offsets count from the start of the file: 12 +
    // 16 here, 20 + 8 in the other branch.
    if (mdat64) {
        // A 12-byte free box keeps the payload at its offset after the 16-byte header.
        be32(12);
        out.write("free\0\0\0\0", 8);
        // A size field of 1 tells an MP4 reader that the real size follows the type as 64 bits,
        // needed here because nearly 8 GiB does not fit in 32.
        be32(1);
        out.write("mdat", 4);
        // The box starts at byte 12 and has to end exactly where the movie box begins, so its size
        // is the difference, high half first.
        be32(std::uint32_t((moov_pos - 12) >> 32));
        be32(std::uint32_t(moov_pos - 12));
    } else {
        out.write(src.data(), 20);
        be32(std::uint32_t(moov_pos - 20));
        out.write("mdat", 4);
    }
    out.write(src.data() + 28, std::streamsize(moov_at - 28));
    // Seeking past the written data leaves a gap that reads as zeros and, on a file system with
    // sparse files, takes up almost no disk space.
    out.seekp(std::streamoff(moov_pos));
    out.write(src.data() + moov_at, std::streamsize(src.size() - moov_at));
    return path;
}

void parse_file(benchmark::State& state, const std::string& path) {
    std::size_t samples = 0;
    for (auto _ : state) {
        // Opening is inside the timed loop, as ffprobe also has to open the file on each of its
        // runs.
        auto opened = korvel::filesystem::open_file(path);
        if (!opened) {
            state.SkipWithError("open failed");
            return;
        }
        auto f = korvel::parse_mp4_with_trim(*opened->stream, opened->size);
        if (!f) {
            state.SkipWithError("parse failed");
            return;
        }
        // Reset on each pass, so the counter reports the samples of one parse and not a sum over
        // the iterations.
        samples = 0;
        for (const auto& t : f->tracks)
            if (auto table = f->sample_table(t)) samples += table->size();
        benchmark::DoNotOptimize(samples);
    }
    state.counters["samples"] = double(samples);
}

void ffprobe_file(benchmark::State& state, const std::string& path) {
    // The single quotes keep a path with spaces as one shell argument; a path containing a single
    // quote would break the command.
    const std::string cmd = "ffprobe -v error -show_entries packet=pos,size,pts,duration -of csv '" + path + "'";
    for (auto _ : state) {
        FILE* p = ::popen(cmd.c_str(), "r");
        if (!p) {
            state.SkipWithError("ffprobe did not start");
            return;
        }
        // The output is read to its end so that ffprobe never stalls on a full pipe; the measured
        // time therefore covers process start, parsing and printing.
        char buf[65536];
        std::size_t total = 0, n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) total += n;
        ::pclose(p);
        benchmark::DoNotOptimize(total);
    }
}

struct SparseFiles {
    std::string window = sparse_copy(1ull << 30, false);
    std::string streamed = sparse_copy(8ull << 30, true);
    ~SparseFiles() {
        std::filesystem::remove(window);
        std::filesystem::remove(streamed);
    }
};
SparseFiles& files() {
    // Built on the first call, so a run filtered to the GoPro cases writes no large files. The
    // call is evaluated before the timed loop starts, and the destructor removes both files at
    // normal exit.
    static SparseFiles f;
    return f;
}

void BM_ParseGoPro(benchmark::State& s) { parse_file(s, kGoPro); }
void BM_FfprobeGoPro(benchmark::State& s) { ffprobe_file(s, kGoPro); }
void BM_ParseSparse1GiBWindow(benchmark::State& s) { parse_file(s, files().window); }
void BM_FfprobeSparse1GiB(benchmark::State& s) { ffprobe_file(s, files().window); }
void BM_ParseSparse8GiBStreamed(benchmark::State& s) { parse_file(s, files().streamed); }
void BM_FfprobeSparse8GiB(benchmark::State& s) { ffprobe_file(s, files().streamed); }

BENCHMARK(BM_ParseGoPro)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FfprobeGoPro)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseSparse1GiBWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfprobeSparse1GiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseSparse8GiBStreamed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfprobeSparse8GiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
