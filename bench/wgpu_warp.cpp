// A 3840×2160 frame (fisheye lens, one rolling-shutter matrix per row) through the WebGPU back
// end (Dawn; here its OpenGL ES back end on llvmpipe), in each pixel format and kernel: the pass
// alone and the whole frame with upload and read-back; beside it, in the same run, the OpenCL back
// end (whatever device the ICD loader offers, PoCL here), the CPU warp and OpenCV's remap with a
// precomputed map. Then the set-up's latency: the first processor of the process (cold: library,
// EGL display, instance, adapter, device, kernel) and the next ones (warm: a device and kernel of
// their own). Best of three; printed as milliseconds and as ratios over the CPU warp and remap.
//
//   bench_wgpu_warp [--quick]   (--quick: u8 and f32 bilinear only)

#include <vantorix/core/gpu/opencl.hpp>
#include <vantorix/core/gpu/setup.hpp>
#include <vantorix/core/stabilization/cpu_undistort.hpp>
#include <vantorix/core/wgpu/processor.hpp>
#include <vantorix/core/wgpu/runtime.hpp>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace vantorix::core;
using cpu_undistort::PixelType;
namespace wg = vantorix::core::wgpu;

constexpr std::size_t kW = 3840, kH = 2160;

const char* type_name(PixelType t) {
    switch (t) {
        case PixelType::RgbaU8: return "u8";
        case PixelType::RgbaU16: return "u16";
        case PixelType::RgbaF16: return "f16";
        case PixelType::RgbaF32: return "f32";
    }
    return "?";
}

FrameTransform make_transform(PixelType type, int taps) {
    FrameTransform t;
    KernelParams& k = t.kernel_params;
    const int px = int(cpu_undistort::pixel_size(type));
    k.width = k.output_width = int(kW);
    k.height = k.output_height = int(kH);
    k.stride = k.output_stride = int(kW) * px;
    k.matrix_count = int(kH);
    k.interpolation = taps;
    k.bytes_per_pixel = px;
    k.pix_element_count = 4;
    k.background = {0.0f, 0.0f, 0.0f, 1.0f};
    k.f = {1800.0f, 1800.0f};
    k.c = {kW / 2.0f, kH / 2.0f};
    k.k = {0.03f, -0.01f, 0.002f, 0.0f};
    k.fov = 1.0f;
    k.lens_correction_amount = 1.0f;
    k.input_horizontal_stretch = k.input_vertical_stretch = 1.0f;
    k.canvas_scale = 1.0f;
    k.source_rect = k.output_rect = {0, 0, int(kW), int(kH)};
    k.safe_area_rect = {0.0f, 0.0f, float(kW), float(kH)};
    k.max_pixel_value = type == PixelType::RgbaU8 ? 255.0f : type == PixelType::RgbaU16 ? 65535.0f : 1.0f;
    k.pixel_value_limit = type == PixelType::RgbaU8 || type == PixelType::RgbaU16 ? k.max_pixel_value : 3.4e38f;
    for (std::size_t r = 0; r < kH; ++r) {
        const double a = 0.02 + 1e-5 * double(r), ca = std::cos(a), sa = std::sin(a), f = 1800.0 / 1.1;
        const double cx = kW / 2.0, cy = kH / 2.0;
        const double m[9] = {ca / f, -sa / f, (-ca * cx + sa * cy) / f, sa / f, ca / f, (-sa * cx - ca * cy) / f, 0, 0, 1};
        MatrixEntry e;
        for (int i = 0; i < 9; ++i) e.v[i] = float(m[i]);
        t.matrices.push_back(e);
    }
    return t;
}

double best_ms(int runs, const std::function<bool()>& once) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!once()) return -1.0;
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

std::string ms(double v) {
    char b[32];
    if (v < 0) return "-";
    std::snprintf(b, sizeof b, "%.1f", v);
    return b;
}
std::string ratio(double a, double b) {
    char r[32];
    if (a < 0 || b <= 0) return "-";
    std::snprintf(r, sizeof r, "%.2f", a / b);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    if (std::string(VANTORIX_WGPU_LIBRARY).empty()) {
        std::fprintf(stderr, "no WebGPU library in this build\n");
        return 1;
    }
    wg::set_library_path(VANTORIX_WGPU_LIBRARY);
    // OpenCL beside it on whatever device there is (PoCL's CPU device on a machine without a GPU).
    gpu::BackendSwitches::set_opencl_device_types(gpu::kDeviceTypeAll, gpu::kDeviceTypeCpu);

    // set-up latency, cold then warm (u8 bilinear)
    {
        const FrameTransform t = make_transform(PixelType::RgbaU8, 2);
        std::vector<std::byte> in(kW * kH * 4), out(kW * kH * 4);
        FrameBufferPair b;
        b.input.data.value = PixelBufferRef::Cpu{in};
        b.output.data.value = PixelBufferRef::Cpu{out};
        b.input.size = b.output.size = {kW, kH};
        b.input.stride = b.output.stride = std::int64_t(kW * 4);
        std::vector<double> times;
        for (int i = 0; i < 4; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            auto p = wg::WgslProcessor::create(t.kernel_params, PixelType::RgbaU8, DistortionModel::OpenCVFisheye, {}, b, 0);
            times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            if (!p) {
                std::fprintf(stderr, "no WebGPU processor: %s\n", p.error().debug().c_str());
                return 1;
            }
        }
        std::printf("WebGPU set-up (3840x2160 u8 bilinear): cold %.1f ms, warm %.1f / %.1f / %.1f ms (each its own device)\n",
                    times[0], times[1], times[2], times[3]);
    }

    // What releasing Dawn's GL context after every action costs: small frames on one thread, with
    // the release (the default) and without it.
    {
        const std::size_t w = 64, h = 16;
        FrameTransform t = make_transform(PixelType::RgbaU8, 2);
        KernelParams& k = t.kernel_params;
        k.width = k.output_width = int(w);
        k.height = k.output_height = int(h);
        k.stride = k.output_stride = int(w * 4);
        k.matrix_count = int(h);
        k.source_rect = k.output_rect = {0, 0, int(w), int(h)};
        t.matrices.resize(h);
        std::vector<std::byte> in(w * h * 4), out(w * h * 4);
        FrameBufferPair b;
        b.input.data.value = PixelBufferRef::Cpu{in};
        b.output.data.value = PixelBufferRef::Cpu{out};
        b.input.size = b.output.size = {w, h};
        b.input.stride = b.output.stride = std::int64_t(w * 4);
        auto p = wg::WgslProcessor::create(k, PixelType::RgbaU8, DistortionModel::OpenCVFisheye, {}, b, 0);
        if (p) {
            auto frames = [&] {
                for (int i = 0; i < 200; ++i)
                    if (!(*p)->process_frame(b, t, {})) return false;
                return true;
            };
            const double with = best_ms(3, frames);
            wg::set_context_release(false);
            const double without = best_ms(3, frames);
            wg::set_context_release(true);
            (void)frames();
            std::printf("200 frames of 64x16: %.1f ms releasing the GL context after each action, %.1f ms keeping it "
                        "(%.3f ms per frame)\n",
                        with, without, (with - without) / 200.0);
        }
    }

    std::printf("\n%-4s %-4s %10s %10s %10s %10s %10s %10s %9s %9s %9s\n", "type", "taps", "wgpu pass", "wgpu frame",
                "opencl", "cpu warp", "cv remap", "frame/cpu", "fr/remap", "pass/cpu", "ocl/cpu");
    std::vector<PixelType> types{PixelType::RgbaU8, PixelType::RgbaU16, PixelType::RgbaF16, PixelType::RgbaF32};
    std::vector<int> taps{2, 4, 8};
    if (quick) {
        types = {PixelType::RgbaU8, PixelType::RgbaF32};
        taps = {2};
    }
    for (PixelType type : types) {
        const std::size_t px = cpu_undistort::pixel_size(type);
        std::vector<std::byte> in(kW * kH * px), out(kW * kH * px);
        for (std::size_t i = 0; i < in.size(); ++i) in[i] = std::byte((i * 2654435761u) >> 24);
        if (type == PixelType::RgbaF32 || type == PixelType::RgbaF16) {
            for (std::size_t i = 0; i < kW * kH * 4; ++i) {
                const float v = float(i % 1000) / 1000.0f;
                if (type == PixelType::RgbaF32) std::memcpy(&in[i * 4], &v, 4);
                else {
                    const auto h = cpu_undistort::f32_to_f16_software(v);
                    std::memcpy(&in[i * 2], &h, 2);
                }
            }
        }
        FrameBufferPair b;
        b.input.data.value = PixelBufferRef::Cpu{in};
        b.output.data.value = PixelBufferRef::Cpu{out};
        b.input.size = b.output.size = {kW, kH};
        b.input.stride = b.output.stride = std::int64_t(kW * px);
        // remap's map of the same transform, made once (its cost is not counted)
        cv::Mat mapx(int(kH), int(kW), CV_32FC1), mapy(int(kH), int(kW), CV_32FC1);
        for (int y = 0; y < int(kH); ++y)
            for (int x = 0; x < int(kW); ++x) {
                mapx.at<float>(y, x) = float(x) * 0.98f + 20.0f;
                mapy.at<float>(y, x) = float(y) * 0.98f + 10.0f;
            }
        const int cv_type = type == PixelType::RgbaU8 ? CV_8UC4 : type == PixelType::RgbaU16 ? CV_16UC4 : CV_32FC4;
        cv::Mat src(int(kH), int(kW), cv_type), dst(int(kH), int(kW), cv_type);
        for (int n : taps) {
            const FrameTransform t = make_transform(type, n);
            auto wp = wg::WgslProcessor::create(t.kernel_params, type, DistortionModel::OpenCVFisheye, {}, b, 0);
            double pass = -1, frame = -1, ocl = -1;
            if (wp) {
                frame = best_ms(3, [&] { return (*wp)->process_frame(b, t, {}).has_value(); });
                pass = best_ms(3, [&] { return (*wp)->run_pass_only(); });
                wp->reset();
            }
            auto op = gpu::OpenClProcessor::create(t.kernel_params, gpu::opencl_pixel_types(type), DistortionModel::OpenCVFisheye,
                                                   {}, b, 0);
            if (op) ocl = best_ms(3, [&] { return (*op)->process_frame(b, t, {}).has_value(); });
            const double cpu = best_ms(3, [&] {
                return cpu_undistort::warp_frame_cpu(type, {in, kW, kH, std::int64_t(kW * px)}, {out, kW, kH, std::int64_t(kW * px)},
                                                     t.kernel_params, DistortionModel::OpenCVFisheye, {}, t.matrices)
                    .has_value();
            });
            const int interp = n == 2 ? cv::INTER_LINEAR : n == 4 ? cv::INTER_CUBIC : cv::INTER_LANCZOS4;
            const double remap = type == PixelType::RgbaF16 ? -1 : best_ms(3, [&] {
                cv::remap(src, dst, mapx, mapy, interp, cv::BORDER_CONSTANT);
                return true;
            });
            std::printf("%-4s %-4d %10s %10s %10s %10s %10s %10s %9s %9s %9s\n", type_name(type), n, ms(pass).c_str(),
                        ms(frame).c_str(), ms(ocl).c_str(), ms(cpu).c_str(), ms(remap).c_str(), ratio(frame, cpu).c_str(),
                        ratio(frame, remap).c_str(), ratio(pass, cpu).c_str(), ratio(ocl, cpu).c_str());
            std::fflush(stdout);
        }
    }
    std::printf("\n(f16: OpenCV's remap has no half-precision images; '-': not available here)\n");
    wg::shutdown_wgpu();
    return 0;
}
