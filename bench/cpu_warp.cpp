// The CPU warp of a 3840×2160 frame (fisheye lens, one rolling-shutter matrix per row) in each
// pixel format and kernel, on 1 and 8 threads, against OpenCV's remap with a precomputed
// fixed-point map of the same transform and against copying the frame. Our side computes every
// source position (the lens model per pixel); remap only reads its map. The warp's per-pixel
// scalar path (AVX2 switched off) runs beside it for a few cases. Ratios are printed at the end.

#include "warp_fixture.hpp"

#include <vantorix/core/stabilization/cpu_undistort.hpp>
#include <vantorix/core/stabilization/distortion_models/distortion_models.hpp>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <Eigen/Geometry>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace vantorix::core;
using namespace vantorix::core::cpu_undistort;
using namespace warp_fixture;

// One arena per benchmark, made before its timed loop: its threads are started once, as a host's
// pool is, and not inside each timed frame (OpenCV keeps its own pool the same way).
tbb::task_arena& arena_of(int threads) {
    static std::map<int, std::unique_ptr<tbb::task_arena>> arenas;
    auto& arena = arenas[threads];
    if (!arena) {
        arena = std::make_unique<tbb::task_arena>(threads);
        arena->execute([] { tbb::parallel_for(0, 1000, [](int) {}); });  // start its threads
    }
    return *arena;
}

void run_in_arena(int threads, const auto& fn) { arena_of(threads).execute(fn); }

const PixelType kTypes[] = {PixelType::RgbaU8, PixelType::RgbaU16, PixelType::RgbaF16, PixelType::RgbaF32};

void BM_Warp(benchmark::State& state) {
    const PixelType type = kTypes[state.range(0)];
    const int taps = int(state.range(1));
    const int threads = int(state.range(2));
    const Transform t = make_transform(type, taps);
    const auto& in = frame(type);
    std::vector<std::byte> out(in.size());
    const std::int64_t stride = std::int64_t(kW * pixel_size(type));
    for (auto _ : state) {
        run_in_arena(threads, [&] {
            auto r = warp_frame_cpu(type, {in, kW, kH, stride}, {out, kW, kH, stride}, t.kp,
                                    DistortionModel::OpenCVFisheye, std::nullopt, t.matrices);
            if (!r) state.SkipWithError("warp refused the frame");
        });
        benchmark::DoNotOptimize(out.data());
    }
}

// The same warp on the scalar path (the same bytes, one pixel at a time).
void BM_WarpScalar(benchmark::State& state) {
    const bool was = set_simd_enabled(false);
    BM_Warp(state);
    set_simd_enabled(was);
}

// The source positions alone: the warp's batch preparation (output positions, the row matrix,
// both fisheye projections, the fixed-point positions) with the sampling switched off. They are
// the same for every pixel format and kernel.
void BM_Positions(benchmark::State& state) {
    const bool was = set_sampling_enabled(false);
    BM_Warp(state);
    set_sampling_enabled(was);
}

void BM_CvRemap(benchmark::State& state) {
    cv::setNumThreads(int(state.range(2)));
    run_cv_remap(state, kTypes[state.range(0)], int(state.range(1)));
}

void BM_Memcpy(benchmark::State& state) {
    const PixelType type = kTypes[state.range(0)];
    const int threads = int(state.range(2));
    const auto& in = frame(type);
    std::vector<std::byte> out(in.size());
    const std::size_t row = kW * pixel_size(type);
    for (auto _ : state) {
        run_in_arena(threads, [&] {
            tbb::parallel_for(0, kH, [&](int y) { std::memcpy(out.data() + y * row, in.data() + y * row, row); });
        });
        benchmark::DoNotOptimize(out.data());
    }
}

void warp_args(benchmark::internal::Benchmark* b) {
    for (int t = 0; t < 4; ++t)
        for (int taps : {2, 4, 8})
            for (int threads : {1, 8}) b->Args({t, taps, threads});
    b->ArgNames({"type", "taps", "threads"})->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime();
}
void remap_args(benchmark::internal::Benchmark* b) {
    for (int t : {0, 1, 3})  // OpenCV's remap has no half-precision images
        for (int taps : {2, 4, 8})
            for (int threads : {1, 8}) b->Args({t, taps, threads});
    b->ArgNames({"type", "taps", "threads"})->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime();
}
void copy_args(benchmark::internal::Benchmark* b) {
    for (int t = 0; t < 4; ++t)
        for (int threads : {1, 8}) b->Args({t, 0, threads});
    b->ArgNames({"type", "taps", "threads"})->Unit(benchmark::kMillisecond)->MinTime(0.2)->UseRealTime();
}
void positions_args(benchmark::internal::Benchmark* b) {
    for (int threads : {1, 8}) b->Args({0, 2, threads});
    b->ArgNames({"type", "taps", "threads"})->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime();
}
void scalar_args(benchmark::internal::Benchmark* b) {
    for (int t : {0, 3})
        for (int taps : {2, 8}) b->Args({t, taps, 1});
    b->ArgNames({"type", "taps", "threads"})->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime();
}
BENCHMARK(BM_Warp)->Apply(warp_args);
BENCHMARK(BM_WarpScalar)->Apply(scalar_args);
BENCHMARK(BM_Positions)->Apply(positions_args);
BENCHMARK(BM_CvRemap)->Apply(remap_args);
BENCHMARK(BM_Memcpy)->Apply(copy_args);


}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nratios (our warp, computing its positions, over remap with a precomputed map; and over memcpy)\n");
    std::printf("%-5s %-5s %-8s %10s %10s %12s %12s %12s\n", "type", "taps", "threads", "warp ms", "remap ms", "warp/remap",
                "warp/memcpy", "scalar/warp");
    for (int t = 0; t < 4; ++t) {
        for (int taps : {2, 4, 8}) {
            for (int threads : {1, 8}) {
                const std::string args = "/type:" + std::to_string(t) + "/taps:" + std::to_string(taps) +
                                         "/threads:" + std::to_string(threads) + "/min_time:0.500/real_time";
                const std::string copy = "BM_Memcpy/type:" + std::to_string(t) + "/taps:0/threads:" +
                                         std::to_string(threads) + "/min_time:0.200/real_time";
                const auto warp = reporter.ms.find("BM_Warp" + args);
                if (warp == reporter.ms.end()) continue;
                const auto remap = reporter.ms.find("BM_CvRemap" + args);
                const auto mem = reporter.ms.find(copy);
                const auto scalar = reporter.ms.find("BM_WarpScalar" + args);
                std::printf("%-5s %-5d %-8d %10.2f %10s %12s %12s %12s\n", type_name(kTypes[t]), taps, threads, warp->second,
                            remap == reporter.ms.end() ? "-" : std::to_string(remap->second).substr(0, 8).c_str(),
                            remap == reporter.ms.end() ? "-" : std::to_string(warp->second / remap->second).substr(0, 6).c_str(),
                            mem == reporter.ms.end() ? "-" : std::to_string(warp->second / mem->second).substr(0, 6).c_str(),
                            scalar == reporter.ms.end() ? "-" : std::to_string(scalar->second / warp->second).substr(0, 6).c_str());
            }
        }
    }
    std::printf("\nsource positions alone (no sampling), over remap's whole pass with the same threads\n");
    for (int threads : {1, 8}) {
        const std::string suffix = "/threads:" + std::to_string(threads) + "/min_time:0.500/real_time";
        const auto pos = reporter.ms.find("BM_Positions/type:0/taps:2" + suffix);
        if (pos == reporter.ms.end()) continue;
        std::printf("positions  threads %d: %8.2f ms", threads, pos->second);
        for (int t : {0, 1, 3})
            for (int taps : {2, 4}) {
                const auto remap = reporter.ms.find("BM_CvRemap/type:" + std::to_string(t) + "/taps:" +
                                                    std::to_string(taps) + suffix);
                if (remap != reporter.ms.end())
                    std::printf("  %s %s %.3f", type_name(kTypes[t]), taps == 2 ? "bilinear" : "bicubic",
                                pos->second / remap->second);
            }
        std::printf("\n");
    }
    return 0;
}
