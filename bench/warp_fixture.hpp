#pragma once
// What the warp benchmarks share: a 3840x2160 frame transform (one rolling-shutter matrix per row,
// a camera turning during the readout) for each lens model of the table below, the fisheye by
// default; random frames per pixel format; and the fixed-point map of the fisheye transform for
// OpenCV's remap.

#include <vantorix/core/stabilization/cpu_undistort.hpp>
#include <vantorix/core/stabilization/distortion_models/distortion_models.hpp>
#include <vantorix/core/stabilization/frame_buffers.hpp>
#include <vantorix/core/stabilization/frame_transform.hpp>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <Eigen/Geometry>

#include <array>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <vector>

namespace warp_fixture {

using namespace vantorix::core;
using namespace vantorix::core::cpu_undistort;

inline constexpr int kW = 3840, kH = 2160;

inline const char* type_name(PixelType t) {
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
inline const Lens kLenses[] = {
    {"fisheye", DistortionModel::OpenCVFisheye, {0.03f, -0.01f, 0.002f, 0.0f}, 1800.0f},
    {"standard", DistortionModel::OpenCVStandard, {-0.28f, 0.07f, 0.0005f, -0.0003f, -0.008f}, 1800.0f},
    {"poly3", DistortionModel::Poly3, {-0.05f}, 1800.0f},
    {"poly5", DistortionModel::Poly5, {-0.05f, 0.01f}, 1800.0f},
    {"ptlens", DistortionModel::PtLens, {0.01f, -0.03f, 0.01f}, 1800.0f},
    // the unified omnidirectional model's focal length is (1 + xi) times the pinhole's
    {"insta360", DistortionModel::Insta360, {-0.1f, 0.02f, 0.0f, 0.001f, -0.0005f, 0.9f}, 1800.0f * 1.9f},
};
inline constexpr int kLensCount = int(std::size(kLenses));

struct Transform {
    KernelParams kp;
    std::vector<MatrixEntry> matrices;
    Eigen::Matrix3d middle;  // the middle row's rotation (the frame's orientation for a per-frame map)
    Eigen::Matrix3d pinhole;  // the output camera
};

inline Transform make_transform(PixelType type, int taps, const Lens& lens = kLenses[0]) {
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
    // The whole output is safe area, as in a frame without the safe-area overlay: an empty
    // rectangle would darken every GPU pixel outside it.
    kp.safe_area_rect = {0.0f, 0.0f, float(kW), float(kH)};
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

// The transform as the back ends take it.
inline FrameTransform frame_transform(const Transform& t) {
    FrameTransform ft;
    ft.kernel_params = t.kp;
    ft.matrices = t.matrices;
    return ft;
}

// Tightly packed host memory of `w` x `h` pixels of `type` (the benchmark's frame size by default).
inline PixelBufferDesc desc(PixelType type, PixelBufferRef ref, int w = kW, int h = kH) {
    PixelBufferDesc d;
    d.data = std::move(ref);
    d.size = {std::size_t(w), std::size_t(h)};
    d.stride = std::int64_t(w) * std::int64_t(pixel_size(type));
    return d;
}

inline std::vector<std::byte> random_frame(PixelType type) {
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

inline const std::vector<std::byte>& frame(PixelType type) {
    static std::map<PixelType, std::vector<std::byte>> frames;
    auto it = frames.find(type);
    if (it == frames.end()) it = frames.emplace(type, random_frame(type)).first;
    return it->second;
}

// The fixed-point map of the same transform: each pixel's source position through its row's
// matrix and the lens, rounded to 1/32 pixel.
inline std::pair<cv::Mat, cv::Mat> remap_maps(const Transform& t) {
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


// OpenCV's remap of the frame of `type` with the map above, the peer of every warp benchmark.
inline void run_cv_remap(benchmark::State& state, PixelType type, int taps) {
    static const auto maps = remap_maps(make_transform(PixelType::RgbaF32, 2));
    const int cv_type = type == PixelType::RgbaU8 ? CV_8UC4 : type == PixelType::RgbaU16 ? CV_16UC4 : CV_32FC4;
    // OpenCV has no half-float images: an f16 run remaps the f32 frame
    const PixelType source = type == PixelType::RgbaF16 ? PixelType::RgbaF32 : type;
    const cv::Mat src(kH, kW, cv_type, const_cast<std::byte*>(frame(source).data()));
    cv::Mat dst(kH, kW, cv_type);
    const int interpolation = taps == 2 ? cv::INTER_LINEAR : taps == 4 ? cv::INTER_CUBIC : cv::INTER_LANCZOS4;
    for (auto _ : state) {
        cv::remap(src, dst, maps.first, maps.second, interpolation, cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0, 0));
        benchmark::DoNotOptimize(dst.data);
    }
}

// Keeps each run's time so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ms;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) ms[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace warp_fixture
