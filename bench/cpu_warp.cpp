// The CPU warp of a 3840×2160 frame (one rolling-shutter matrix per row) for each lens model, in
// each pixel format and kernel, on 1 and 8 threads, against what an OpenCV-based stabilizer does per
// frame: build a map for the frame's orientation (cv::fisheye::initUndistortRectifyMap for the
// fisheye, cv::initUndistortRectifyMap for the rectilinear models, cv::omnidir's for insta360) and
// cv::remap the frame through it; map and remap are timed apart. Also: the source positions alone
// per lens model, against the fisheye's; the warp's per-pixel scalar path (AVX2 switched off) for
// a few cases; copying the frame. Ratios are printed at the end; pass --benchmark_repetitions=N
// for the best of N.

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

// The lens models of the benchmark, each with coefficients of a real lens of its kind.
struct Lens {
    const char* name;
    DistortionModel model;
    std::array<float, 12> k;
    float f;  // focal length in pixels
};
const Lens kLenses[] = {
    {"fisheye", DistortionModel::OpenCVFisheye, {0.03f, -0.01f, 0.002f, 0.0f}, 1800.0f},
    {"standard", DistortionModel::OpenCVStandard, {-0.28f, 0.07f, 0.0005f, -0.0003f, -0.008f}, 1800.0f},
    {"poly3", DistortionModel::Poly3, {-0.05f}, 1800.0f},
    {"poly5", DistortionModel::Poly5, {-0.05f, 0.01f}, 1800.0f},
    {"ptlens", DistortionModel::PtLens, {0.01f, -0.03f, 0.01f}, 1800.0f},
    // the unified omnidirectional model's focal length is (1 + xi) times the pinhole's
    {"insta360", DistortionModel::Insta360, {-0.1f, 0.02f, 0.0f, 0.001f, -0.0005f, 0.9f}, 1800.0f * 1.9f},
};
constexpr int kLensCount = int(std::size(kLenses));

struct Transform {
    KernelParams kp;
    std::vector<MatrixEntry> matrices;
    Eigen::Matrix3d middle;  // the middle row's rotation (the frame's orientation for a per-frame map)
    Eigen::Matrix3d pinhole;  // the output camera
};

Transform make_transform(PixelType type, int taps, const Lens& lens = kLenses[0]) {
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
    kp.f = {lens.f, lens.f};
    kp.c = {kW / 2.0f, kH / 2.0f};
    kp.k = lens.k;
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
    t.pinhole = k;
    for (int row = 0; row < kH; ++row) {
        const double s = double(row) / kH - 0.5;  // a camera turning during the readout
        const Eigen::Matrix3d r = (Eigen::AngleAxisd(0.01 + 0.004 * s, Eigen::Vector3d::UnitZ()) *
                                   Eigen::AngleAxisd(0.02 * s, Eigen::Vector3d::UnitY()) *
                                   Eigen::AngleAxisd(0.005, Eigen::Vector3d::UnitX()))
                                      .toRotationMatrix();
        if (row == kH / 2) t.middle = r;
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

// Arguments: lens, pixel type, taps, threads.
void BM_Warp(benchmark::State& state) {
    const Lens& lens = kLenses[state.range(0)];
    const PixelType type = kTypes[state.range(1)];
    const int taps = int(state.range(2));
    const int threads = int(state.range(3));
    const Transform t = make_transform(type, taps, lens);
    const auto& in = frame(type);
    std::vector<std::byte> out(in.size());
    const std::int64_t stride = std::int64_t(kW * pixel_size(type));
    for (auto _ : state) {
        run_in_arena(threads, [&] {
            auto r = warp_frame_cpu(type, {in, kW, kH, stride}, {out, kW, kH, stride}, t.kp, lens.model, std::nullopt,
                                    t.matrices);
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
// both lens projections, the fixed-point positions) with the sampling switched off. They are the
// same for every pixel format and kernel.
void BM_Positions(benchmark::State& state) {
    const bool was = set_sampling_enabled(false);
    BM_Warp(state);
    set_sampling_enabled(was);
}

// The fixed-point map of the fisheye transform: each pixel's source position through its row's
// matrix and the lens, rounded to 1/32 pixel. cv::remap's time is that of reading it.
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

// Arguments: -, pixel type, taps, threads.
void BM_CvRemap(benchmark::State& state) {
    const PixelType type = kTypes[state.range(1)];
    const int taps = int(state.range(2));
    const int threads = int(state.range(3));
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

// Arguments: map peer, -, -, threads. The fisheye and omnidirectional maps run on one thread in
// OpenCV: with more threads they are built in strips side by side (on our pool, as our warp's
// rows are). The rectilinear map runs on OpenCV's own threads.
void BM_CvMap(benchmark::State& state) {
    const MapPeer peer = MapPeer(state.range(0));
    const int threads = int(state.range(3));
    const Transform t = make_transform(PixelType::RgbaU8, 2, lens_of(peer));
    cv::Mat map1(kH, kW, CV_16SC2), map2(kH, kW, CV_16UC1);
    cv::setNumThreads(threads);
    const void* data = map1.data;
    for (auto _ : state) {
        if (peer == MapPeer::Rectilinear || threads == 1) {
            peer_map_rows(peer, t, 0, kH, map1, map2);
        } else {
            constexpr int kStrips = 64;
            run_in_arena(threads, [&] {
                tbb::parallel_for(0, kStrips, [&](int s) {
                    peer_map_rows(peer, t, kH * s / kStrips, kH * (s + 1) / kStrips, map1, map2);
                });
            });
        }
        benchmark::DoNotOptimize(map1.data);
    }
    if (map1.data != data) state.SkipWithError("the map was not written in place");
}

void BM_Memcpy(benchmark::State& state) {
    const PixelType type = kTypes[state.range(1)];
    const int threads = int(state.range(3));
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

constexpr int kThreads[] = {1, 8};

void names(benchmark::internal::Benchmark* b, double min_time) {
    b->ArgNames({"lens", "type", "taps", "threads"})->Unit(benchmark::kMillisecond)->MinTime(min_time)->UseRealTime();
}
void warp_args(benchmark::internal::Benchmark* b) {
    for (int lens = 0; lens < kLensCount; ++lens)
        for (int t = 0; t < 4; ++t)
            for (int taps : {2, 4, 8})
                for (int threads : kThreads) b->Args({lens, t, taps, threads});
    names(b, 0.3);
}
void remap_args(benchmark::internal::Benchmark* b) {
    for (int t : {0, 1, 3})  // OpenCV's remap has no half-precision images
        for (int taps : {2, 4, 8})
            for (int threads : kThreads) b->Args({0, t, taps, threads});
    names(b, 0.3);
}
void map_args(benchmark::internal::Benchmark* b) {
    for (int peer = 0; peer < 3; ++peer)
        for (int threads : kThreads) b->Args({peer, 0, 0, threads});
    names(b, 0.3);
}
void copy_args(benchmark::internal::Benchmark* b) {
    for (int t = 0; t < 4; ++t)
        for (int threads : kThreads) b->Args({0, t, 0, threads});
    names(b, 0.2);
}
void positions_args(benchmark::internal::Benchmark* b) {
    for (int lens = 0; lens < kLensCount; ++lens)
        for (int threads : kThreads) b->Args({lens, 0, 2, threads});
    names(b, 0.3);
}
void scalar_args(benchmark::internal::Benchmark* b) {
    for (int lens : {0, 1})
        for (int t : {0, 3})
            for (int taps : {2, 8}) b->Args({lens, t, taps, 1});
    names(b, 0.3);
}
BENCHMARK(BM_Warp)->Apply(warp_args);
BENCHMARK(BM_WarpScalar)->Apply(scalar_args);
BENCHMARK(BM_Positions)->Apply(positions_args);
BENCHMARK(BM_CvMap)->Apply(map_args);
BENCHMARK(BM_CvRemap)->Apply(remap_args);
BENCHMARK(BM_Memcpy)->Apply(copy_args);

// Keeps each case's best time (over --benchmark_repetitions) so the ratios can be printed after
// the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ms;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            const std::string name = r.run_name.function_name + "/" + r.run_name.args;
            const double t = r.GetAdjustedRealTime();
            auto [it, fresh] = ms.emplace(name, t);
            if (!fresh && t < it->second) it->second = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    const double* find(const std::string& bench, int lens, int type, int taps, int threads) const {
        const std::string name = bench + "/lens:" + std::to_string(lens) + "/type:" + std::to_string(type) +
                                 "/taps:" + std::to_string(taps) + "/threads:" + std::to_string(threads);
        const auto it = ms.find(name);
        return it == ms.end() ? nullptr : &it->second;
    }
};

std::string num(const double* v, double scale = 1.0, int precision = 2) {
    if (!v) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", precision, *v * scale);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter r;
    benchmark::RunSpecifiedBenchmarks(&r);

    std::printf("\nper frame: our warp (positions computed per pixel, one matrix per row) over the per-frame OpenCV\n"
                "pipeline, a map built for the frame's orientation and cv::remap of it (f16 against OpenCV's f32 remap)\n");
    std::printf("%-9s %-4s %-4s %-3s %9s %9s %9s %11s %11s\n", "lens", "type", "taps", "thr", "warp ms", "map ms",
                "remap ms", "warp/(m+r)", "warp/remap");
    std::map<int, double> worst;
    for (int lens = 0; lens < kLensCount; ++lens) {
        const int peer = int(peer_of(kLenses[lens].model));
        for (int t = 0; t < 4; ++t)
            for (int taps : {2, 4, 8})
                for (int threads : kThreads) {
                    const double* warp = r.find("BM_Warp", lens, t, taps, threads);
                    if (!warp) continue;
                    const double* map = r.find("BM_CvMap", peer, 0, 0, threads);
                    const double* remap = r.find("BM_CvRemap", 0, t == 2 ? 3 : t, taps, threads);
                    double pipeline = 0.0, over_pipeline = 0.0, over_remap = 0.0;
                    if (map && remap) {
                        pipeline = *map + *remap;
                        over_pipeline = *warp / pipeline;
                        worst[lens] = std::max(worst[lens], over_pipeline);
                    }
                    if (remap) over_remap = *warp / *remap;
                    std::printf("%-9s %-4s %-4d %-3d %9s %9s %9s %11s %11s\n", kLenses[lens].name, type_name(kTypes[t]),
                                taps, threads, num(warp).c_str(), num(map).c_str(), num(remap).c_str(),
                                map && remap ? num(&over_pipeline, 1.0, 3).c_str() : "-",
                                remap ? num(&over_remap, 1.0, 3).c_str() : "-");
                }
    }
    std::printf("\nworst warp/(map + remap) per lens over every format, kernel and thread count:\n");
    for (const auto& [lens, ratio] : worst)
        std::printf("  %-9s %.3f (peer %s)\n", kLenses[lens].name, ratio, map_peer_name(peer_of(kLenses[lens].model)));
#if !VX_BENCH_OMNIDIR
    std::printf("  (no cv::omnidir in this OpenCV: insta360 has no map peer)\n");
#endif

    std::printf("\nmaps alone (ms, 1 / 8 threads):");
    for (int peer = 0; peer < 3; ++peer)
        std::printf("  %s %s / %s", map_peer_name(MapPeer(peer)), num(r.find("BM_CvMap", peer, 0, 0, 1)).c_str(),
                    num(r.find("BM_CvMap", peer, 0, 0, 8)).c_str());
    std::printf("\n\nsource positions alone (no sampling), ms and over the fisheye's with the same threads\n");
    for (int threads : kThreads) {
        const double* fisheye = r.find("BM_Positions", 0, 0, 2, threads);
        if (!fisheye) continue;
        std::printf("threads %d:", threads);
        for (int lens = 0; lens < kLensCount; ++lens) {
            const double* pos = r.find("BM_Positions", lens, 0, 2, threads);
            if (!pos) continue;
            const double ratio = *pos / *fisheye;
            std::printf("  %s %s (%s)", kLenses[lens].name, num(pos).c_str(), num(&ratio, 1.0, 2).c_str());
        }
        std::printf("\n");
    }

    std::printf("\nscalar path over the eight-lane path (1 thread), and the warp over memcpy\n");
    for (int lens : {0, 1})
        for (int t : {0, 3})
            for (int taps : {2, 8}) {
                const double* scalar = r.find("BM_WarpScalar", lens, t, taps, 1);
                const double* warp = r.find("BM_Warp", lens, t, taps, 1);
                const double* copy = r.find("BM_Memcpy", 0, t, 0, 1);
                if (!scalar || !warp) continue;
                const double s = *scalar / *warp;
                const double c = copy ? *warp / *copy : 0.0;
                std::printf("  %-9s %-4s taps %d: scalar/warp %s, warp/memcpy %s\n", kLenses[lens].name,
                            type_name(kTypes[t]), taps, num(&s).c_str(), copy ? num(&c, 1.0, 1).c_str() : "-");
            }
    return 0;
}
