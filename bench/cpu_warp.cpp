// The CPU warp of a 3840×2160 frame (one rolling-shutter matrix per row) for each lens model, in
// each pixel format and kernel, on 1 and 8 threads, against what an OpenCV-based stabilizer does per
// frame: build a map for the frame's orientation (cv::fisheye::initUndistortRectifyMap for the
// fisheye, cv::initUndistortRectifyMap for the rectilinear models, cv::omnidir's for insta360) and
// cv::remap the frame through it; map and remap are timed apart, each iteration running all three
// one after the other (a busy machine slows them alike), and each one's best of five is kept. Also:
// the source positions alone per lens model, against the fisheye's timed beside them; the warp's
// per-pixel scalar path (AVX2 switched off) for a few cases; copying the frame. Ratios are printed
// at the end.

#include "warp_fixture.hpp"

#include <vantorix/core/stabilization/cpu_undistort.hpp>
#include <vantorix/core/stabilization/distortion_models/distortion_models.hpp>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#if VX_BENCH_OMNIDIR
#include <opencv2/ccalib/omnidir.hpp>
#endif
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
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

// One warp of the frame on `threads` threads; `sample` false times the source positions alone
// (the warp's batch preparation: output positions, the row matrix, both lens projections, the
// fixed-point positions), which are the same for every pixel format and kernel.
struct Warp {
    PixelType type;
    Transform t;
    DistortionModel model;
    std::vector<std::byte> out;
    Warp(PixelType type_, int taps, const Lens& lens)
        : type(type_), t(make_transform(type_, taps, lens)), model(lens.model), out(frame(type_).size()) {}
    bool run(int threads) {
        const auto& in = frame(type);
        const std::int64_t stride = std::int64_t(kW * pixel_size(type));
        bool ok = true;
        run_in_arena(threads, [&] {
            ok = warp_frame_cpu(type, {in, kW, kH, stride}, {out, kW, kH, stride}, t.kp, model, std::nullopt, t.matrices)
                     .has_value();
        });
        benchmark::DoNotOptimize(out.data());
        return ok;
    }
};

double ms_of(const auto& fn) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// ---- the map a per-frame OpenCV pipeline builds for each frame's orientation
//
// OpenCV's maps take one rotation per frame (no rolling shutter): the middle row's. Its map R is
// the inverse of the rotation our matrices apply, its new camera matrix our output pinhole.
enum class MapPeer { Fisheye, Rectilinear, Omnidir };
const char* map_peer_name(MapPeer p) {
    switch (p) {
        case MapPeer::Fisheye: return "cv::fisheye::initUndistortRectifyMap";
        case MapPeer::Rectilinear: return "cv::initUndistortRectifyMap";
        case MapPeer::Omnidir: return "cv::omnidir::initUndistortRectifyMap";
    }
    return "?";
}
MapPeer peer_of(DistortionModel m) {
    switch (m) {
        case DistortionModel::OpenCVFisheye: return MapPeer::Fisheye;
        case DistortionModel::Insta360: return MapPeer::Omnidir;
        default: return MapPeer::Rectilinear;
    }
}
const Lens& lens_of(MapPeer p) {
    return kLenses[p == MapPeer::Fisheye ? 0 : p == MapPeer::Omnidir ? 5 : 1];
}

// Rows [y0, y1) of the map, written into the rows of map1 and map2 (CV_16SC2 and CV_16UC1): the
// new camera matrix's principal point moves up by y0, so the strip's first row is row y0.
void peer_map_rows(MapPeer peer, const Transform& t, int y0, int y1, cv::Mat& map1, cv::Mat& map2) {
    const Lens& lens = lens_of(peer);
    cv::Matx33d K(lens.f, 0, kW / 2.0, 0, lens.f, kH / 2.0, 0, 0, 1);
    cv::Matx33d P, R;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            P(i, j) = t.pinhole(i, j);
            R(i, j) = t.middle(j, i);  // the inverse rotation
        }
    P(1, 2) -= y0;
    cv::Mat strip1 = map1.rowRange(y0, y1), strip2 = map2.rowRange(y0, y1);
    const cv::Size size(kW, y1 - y0);
    const auto& k = lens.k;
    switch (peer) {
        case MapPeer::Fisheye:
            cv::fisheye::initUndistortRectifyMap(K, cv::Vec4d(k[0], k[1], k[2], k[3]), R, P, size, CV_16SC2, strip1, strip2);
            break;
        case MapPeer::Rectilinear:
            cv::initUndistortRectifyMap(K, cv::Mat(1, 12, CV_32F, const_cast<float*>(k.data())), R, P, size, CV_16SC2,
                                        strip1, strip2);
            break;
        case MapPeer::Omnidir:
#if VX_BENCH_OMNIDIR
            // (its distortion has two radial terms; the third of ours is 0 here)
            cv::omnidir::initUndistortRectifyMap(K, cv::Vec4d(k[0], k[1], k[3], k[4]), cv::Mat(1, 1, CV_64F, cv::Scalar(k[5])),
                                                 R, P, size, CV_16SC2, strip1, strip2, cv::omnidir::RECTIFY_PERSPECTIVE);
#endif
            break;
    }
}

// The whole map on `threads` threads. The fisheye and omnidirectional maps run on one thread in
// OpenCV: with more threads they are built in strips side by side (on our pool, as our warp's
// rows are). The rectilinear map runs on OpenCV's own threads.
void peer_map(MapPeer peer, const Transform& t, int threads, cv::Mat& map1, cv::Mat& map2) {
    if (peer == MapPeer::Rectilinear || threads == 1) return peer_map_rows(peer, t, 0, kH, map1, map2);
    constexpr int kStrips = 64;
    run_in_arena(threads, [&] {
        tbb::parallel_for(0, kStrips, [&](int s) {
            peer_map_rows(peer, t, kH * s / kStrips, kH * (s + 1) / kStrips, map1, map2);
        });
    });
}

// Each iteration warps one frame with our warp and then runs the per-frame OpenCV pipeline on the
// same frame: the lens's map for the frame's orientation, then cv::remap through that map, with the
// same kernel and threads (f16 frames: OpenCV's f32 remap, it has no half-precision images). The
// three are timed apart in every iteration, so a busy machine slows all of them alike; the
// counters are each one's best over the iterations. Arguments: lens, pixel type, taps, threads.
void BM_PerFrame(benchmark::State& state) {
    const Lens& lens = kLenses[state.range(0)];
    const PixelType type = kTypes[state.range(1)];
    const int taps = int(state.range(2));
    const int threads = int(state.range(3));
    Warp warp(type, taps, lens);
    const MapPeer peer = peer_of(lens.model);
    const Transform peer_t = make_transform(PixelType::RgbaU8, 2, lens_of(peer));
    const PixelType cv_pixels = type == PixelType::RgbaF16 ? PixelType::RgbaF32 : type;
    const int cv_type = type == PixelType::RgbaU8 ? CV_8UC4 : type == PixelType::RgbaU16 ? CV_16UC4 : CV_32FC4;
    const cv::Mat src(kH, kW, cv_type, const_cast<std::byte*>(frame(cv_pixels).data()));
    cv::Mat dst(kH, kW, cv_type), map1(kH, kW, CV_16SC2), map2(kH, kW, CV_16UC1);
    const void* map_data = map1.data;
    const int interpolation = taps == 2 ? cv::INTER_LINEAR : taps == 4 ? cv::INTER_CUBIC : cv::INTER_LANCZOS4;
    double ours = 1e300, map = 1e300, remap = 1e300;
    for (auto _ : state) {
        const double o = ms_of([&] {
            if (!warp.run(threads)) state.SkipWithError("warp refused the frame");
        });
        state.SetIterationTime(o / 1000.0);
        cv::setNumThreads(threads);
        const double m = ms_of([&] { peer_map(peer, peer_t, threads, map1, map2); });
        const double r = ms_of([&] {
            cv::remap(src, dst, map1, map2, interpolation, cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0, 0));
        });
        benchmark::DoNotOptimize(dst.data);
        ours = std::min(ours, o);
        map = std::min(map, m);
        remap = std::min(remap, r);
    }
    if (map1.data != map_data) state.SkipWithError("the map was not written in place");
    state.counters["warp_ms"] = ours;
    state.counters["map_ms"] = map;
    state.counters["remap_ms"] = remap;
    state.counters["pipeline"] = ours / (map + remap);
    state.counters["remap"] = ours / remap;
}

// The source positions of a lens model and then the fisheye's, in each iteration: their best
// times and ratio. Arguments: lens, -, -, threads.
void BM_Positions(benchmark::State& state) {
    const int threads = int(state.range(3));
    Warp lens(PixelType::RgbaU8, 2, kLenses[state.range(0)]), fisheye(PixelType::RgbaU8, 2, kLenses[0]);
    const bool was = set_sampling_enabled(false);
    double ours = 1e300, base = 1e300;
    for (auto _ : state) {
        const double o = ms_of([&] { lens.run(threads); });
        state.SetIterationTime(o / 1000.0);
        ours = std::min(ours, o);
        base = std::min(base, ms_of([&] { fisheye.run(threads); }));
    }
    set_sampling_enabled(was);
    state.counters["positions_ms"] = ours;
    state.counters["fisheye_ms"] = base;
    state.counters["over_fisheye"] = ours / base;
}

// The warp's per-pixel scalar path (AVX2 switched off; the same bytes) and its eight-lane path in
// each iteration, one thread, and copying the frame. Arguments: lens, pixel type, taps, -.
void BM_ScalarPath(benchmark::State& state) {
    Warp warp(kTypes[state.range(1)], int(state.range(2)), kLenses[state.range(0)]);
    const auto& in = frame(warp.type);
    double scalar = 1e300, lanes = 1e300, copy = 1e300;
    for (auto _ : state) {
        const bool was = set_simd_enabled(false);
        const double s = ms_of([&] { warp.run(1); });
        set_simd_enabled(was);
        state.SetIterationTime(s / 1000.0);
        scalar = std::min(scalar, s);
        lanes = std::min(lanes, ms_of([&] { warp.run(1); }));
        copy = std::min(copy, ms_of([&] { std::memcpy(warp.out.data(), in.data(), in.size()); }));
        benchmark::DoNotOptimize(warp.out.data());
    }
    state.counters["scalar_over_lanes"] = scalar / lanes;
    state.counters["lanes_over_memcpy"] = lanes / copy;
}

constexpr int kThreads[] = {1, 8};

void names(benchmark::internal::Benchmark* b, int iterations) {
    b->ArgNames({"lens", "type", "taps", "threads"})->Unit(benchmark::kMillisecond)->Iterations(iterations)->UseManualTime();
}
void per_frame_args(benchmark::internal::Benchmark* b) {
    for (int lens = 0; lens < kLensCount; ++lens)
        for (int t = 0; t < 4; ++t)
            for (int taps : {2, 4, 8})
                for (int threads : kThreads) b->Args({lens, t, taps, threads});
    names(b, 5);
}
void positions_args(benchmark::internal::Benchmark* b) {
    for (int lens = 0; lens < kLensCount; ++lens)
        for (int threads : kThreads) b->Args({lens, 0, 0, threads});
    names(b, 7);
}
void scalar_args(benchmark::internal::Benchmark* b) {
    for (int lens : {0, 1})
        for (int t : {0, 3})
            for (int taps : {2, 8}) b->Args({lens, t, taps, 0});
    names(b, 3);
}
BENCHMARK(BM_PerFrame)->Apply(per_frame_args);
BENCHMARK(BM_Positions)->Apply(positions_args);
BENCHMARK(BM_ScalarPath)->Apply(scalar_args);

// Keeps each case's counters so the ratios can be printed after the table.
class CounterReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, std::map<std::string, double>> counters;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            auto& c = counters[r.run_name.function_name + "/" + r.run_name.args];
            for (const auto& [name, counter] : r.counters) c[name] = counter.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    const std::map<std::string, double>* find(const std::string& bench, int lens, int type, int taps, int threads) const {
        const std::string name = bench + "/lens:" + std::to_string(lens) + "/type:" + std::to_string(type) +
                                 "/taps:" + std::to_string(taps) + "/threads:" + std::to_string(threads);
        const auto it = counters.find(name);
        return it == counters.end() ? nullptr : &it->second;
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    CounterReporter r;
    benchmark::RunSpecifiedBenchmarks(&r);

    std::printf("\nper frame (best of each): our warp (positions computed per pixel, one matrix per row) against the\n"
                "per-frame OpenCV pipeline, a map built for the frame's orientation and cv::remap through it\n");
    std::printf("%-9s %-4s %-4s %-3s %9s %9s %9s %12s %11s\n", "lens", "type", "taps", "thr", "warp ms", "map ms",
                "remap ms", "warp/(m+r)", "warp/remap");
    std::map<int, std::pair<double, std::string>> worst;
    for (int lens = 0; lens < kLensCount; ++lens)
        for (int t = 0; t < 4; ++t)
            for (int taps : {2, 4, 8})
                for (int threads : kThreads) {
                    const auto* c = r.find("BM_PerFrame", lens, t, taps, threads);
                    if (!c) continue;
                    const double ratio = c->at("pipeline");
                    std::printf("%-9s %-4s %-4d %-3d %9.2f %9.2f %9.2f %12.3f %11.3f\n", kLenses[lens].name,
                                type_name(kTypes[t]), taps, threads, c->at("warp_ms"), c->at("map_ms"), c->at("remap_ms"),
                                ratio, c->at("remap"));
                    if (ratio > worst[lens].first)
                        worst[lens] = {ratio, std::string(type_name(kTypes[t])) + " taps " + std::to_string(taps) +
                                                  ", " + std::to_string(threads) + " thread(s)"};
                }
    std::printf("\nworst warp/(map + remap) per lens over every format, kernel and thread count:\n");
    for (const auto& [lens, w] : worst)
        std::printf("  %-9s %.3f (%s; peer %s)\n", kLenses[lens].name, w.first, w.second.c_str(),
                    map_peer_name(peer_of(kLenses[lens].model)));
#if !VX_BENCH_OMNIDIR
    std::printf("  (no cv::omnidir in this OpenCV: the insta360 map is not timed)\n");
#endif

    std::printf("\nsource positions alone (no sampling), best ms, and over the fisheye's timed beside them\n");
    for (int threads : kThreads) {
        std::printf("threads %d:", threads);
        for (int lens = 0; lens < kLensCount; ++lens)
            if (const auto* c = r.find("BM_Positions", lens, 0, 0, threads))
                std::printf("  %s %.2f (%.2f)", kLenses[lens].name, c->at("positions_ms"), c->at("over_fisheye"));
        std::printf("\n");
    }

    std::printf("\nscalar path over the eight-lane path (1 thread), and the eight-lane warp over memcpy\n");
    for (int lens : {0, 1})
        for (int t : {0, 3})
            for (int taps : {2, 8})
                if (const auto* c = r.find("BM_ScalarPath", lens, t, taps, 0))
                    std::printf("  %-9s %-4s taps %d: scalar/lanes %.2f, lanes/memcpy %.1f\n", kLenses[lens].name,
                                type_name(kTypes[t]), taps, c->at("scalar_over_lanes"), c->at("lanes_over_memcpy"));
    return 0;
}
