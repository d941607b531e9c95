// The CPU warp of a 3840×2160 frame (fisheye lens, one rolling-shutter matrix per row) in each
// pixel format and kernel, on 1 and 8 threads, against OpenCV's remap with a precomputed
// fixed-point map of the same transform and against copying the frame. Our side computes every
// source position (the lens model per pixel); remap only reads its map. The warp's per-pixel
// scalar path (AVX2 switched off) runs beside it for a few cases. Ratios are printed at the end.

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

constexpr int kW = 3840, kH = 2160;

const char* type_name(PixelType t) {
    switch (t) {
        case PixelType::RgbaU8: return "u8";
        case PixelType::RgbaU16: return "u16";
        case PixelType::RgbaF16: return "f16";
        case PixelType::RgbaF32: return "f32";
    }
    return "?";
}

struct Transform {
    KernelParams kp;
    std::vector<MatrixEntry> matrices;
};

Transform make_transform(PixelType type, int taps) {
    Transform t;
    KernelParams& kp = t.kp;
    kp.width = kp.output_width = kW;
    kp.height = kp.output_height = kH;
    kp.stride = kp.output_stride = kW * int(pixel_size(type));
    kp.matrix_count = kH;
    kp.interpolation = taps;
    kp.bytes_per_pixel = int(pixel_size(type));
    kp.pix_element_count = 4;
    kp.background = {0.0f, 0.0f, 0.0f, 1.0f};
    kp.f = {1800.0f, 1800.0f};
    kp.c = {kW / 2.0f, kH / 2.0f};
    kp.k = {0.03f, -0.01f, 0.002f, 0.0f};
    kp.fov = 1.0f;
    kp.lens_correction_amount = 1.0f;
    kp.input_vertical_stretch = kp.input_horizontal_stretch = 1.0f;
    kp.source_rect = kp.output_rect = {0, 0, kW, kH};
    const bool integer = type == PixelType::RgbaU8 || type == PixelType::RgbaU16;
    kp.max_pixel_value = type == PixelType::RgbaU8 ? 255.0f : type == PixelType::RgbaU16 ? 65535.0f : 1.0f;
    kp.pixel_value_limit = integer ? kp.max_pixel_value : 3.4028235e38f;
    Eigen::Matrix3d k = Eigen::Matrix3d::Identity();
    k(0, 0) = k(1, 1) = 1800.0 * 1.1;  // zoomed in a little, as a stabilized frame is
    k(0, 2) = kW / 2.0;
    k(1, 2) = kH / 2.0;
    for (int row = 0; row < kH; ++row) {
        const double s = double(row) / kH - 0.5;  // a camera turning during the readout
        const Eigen::Matrix3d r = (Eigen::AngleAxisd(0.01 + 0.004 * s, Eigen::Vector3d::UnitZ()) *
                                   Eigen::AngleAxisd(0.02 * s, Eigen::Vector3d::UnitY()) *
                                   Eigen::AngleAxisd(0.005, Eigen::Vector3d::UnitX()))
                                      .toRotationMatrix();
        t.matrices.push_back(MatrixEntry::from(RowMatrix3f::from(r * k.inverse())));
    }
    return t;
}

std::vector<std::byte> random_frame(PixelType type) {
    std::vector<std::byte> f(std::size_t(kW) * kH * pixel_size(type));
    std::mt19937 rng(1);
    if (type == PixelType::RgbaF32) {
        for (std::size_t i = 0; i < f.size() / 4; ++i) {
            const float v = float(rng() % 1000) / 1000.0f;
            std::memcpy(f.data() + 4 * i, &v, 4);
        }
    } else if (type == PixelType::RgbaF16) {
        for (std::size_t i = 0; i < f.size() / 2; ++i) {
            const std::uint16_t v = f32_to_f16_software(float(rng() % 1000) / 1000.0f);
            std::memcpy(f.data() + 2 * i, &v, 2);
        }
    } else {
        for (auto& b : f) b = std::byte(rng());
    }
    return f;
}

const std::vector<std::byte>& frame(PixelType type) {
    static std::map<PixelType, std::vector<std::byte>> frames;
    auto it = frames.find(type);
    if (it == frames.end()) it = frames.emplace(type, random_frame(type)).first;
    return it->second;
}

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

// The fixed-point map of the same transform: each pixel's source position through its row's
// matrix and the lens, rounded to 1/32 pixel.
std::pair<cv::Mat, cv::Mat> remap_maps(const Transform& t) {
    cv::Mat map1(kH, kW, CV_16SC2), map2(kH, kW, CV_16UC1);
    for (int y = 0; y < kH; ++y) {
        const auto& m = t.matrices[std::size_t(y)].v;
        for (int x = 0; x < kW; ++x) {
            const float fx = float(x), fy = float(y);
            const float w = fx * m[6] + fy * m[7] + m[8];
            const float X = fx * m[0] + fy * m[1] + m[2];
            const float Y = fx * m[3] + fy * m[4] + m[5];
            const auto d = distortion_models::distort_point(DistortionModel::OpenCVFisheye, X, Y, w, t.kp);
            const std::int32_t x32 = round_saturate((d.x * t.kp.f[0] + t.kp.c[0]) * 32.0f);
            const std::int32_t y32 = round_saturate((d.y * t.kp.f[1] + t.kp.c[1]) * 32.0f);
            map1.at<cv::Vec2s>(y, x) = cv::Vec2s(short(x32 >> 5), short(y32 >> 5));
            map2.at<std::uint16_t>(y, x) = std::uint16_t((y32 & 31) * 32 + (x32 & 31));
        }
    }
    return {map1, map2};
}

void BM_CvRemap(benchmark::State& state) {
    const PixelType type = kTypes[state.range(0)];
    const int taps = int(state.range(1));
    const int threads = int(state.range(2));
    const Transform t = make_transform(type, taps);
    static const auto maps = remap_maps(make_transform(PixelType::RgbaF32, 2));
    const int cv_type = type == PixelType::RgbaU8 ? CV_8UC4 : type == PixelType::RgbaU16 ? CV_16UC4 : CV_32FC4;
    const cv::Mat src(kH, kW, cv_type, const_cast<std::byte*>(frame(type).data()));
    cv::Mat dst(kH, kW, cv_type);
    const int interpolation = taps == 2 ? cv::INTER_LINEAR : taps == 4 ? cv::INTER_CUBIC : cv::INTER_LANCZOS4;
    cv::setNumThreads(threads);
    for (auto _ : state) {
        cv::remap(src, dst, maps.first, maps.second, interpolation, cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0, 0));
        benchmark::DoNotOptimize(dst.data);
    }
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

// Keeps each run's time so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ms;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) ms[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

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
