// A 3840×2160 frame (fisheye lens, one rolling-shutter matrix per row) through the WebGPU back
// end (Dawn; here its OpenGL ES back end on llvmpipe), in each pixel format and kernel: the pass
// alone and the whole frame with upload and read-back; beside it, in the same run, the OpenCL back
// end (whatever device the ICD loader offers, PoCL here), the CPU warp and OpenCV's remap with a
// precomputed map. Then the set-up's latency: the first processor of the process (cold: library,
// EGL display, instance, adapter, device, kernel) and the next ones (warm: a device and kernel of
// their own). Best of three; printed as milliseconds and as ratios over the CPU warp and remap.
//
//   bench_wgpu_warp [--quick]   (--quick: u8 and f32 bilinear only)

#include "warp_fixture.hpp"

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
using namespace warp_fixture;
namespace wg = vantorix::core::wgpu;

// The shared 4K fisheye transform, as the back ends take it.
FrameTransform make_frame_transform(PixelType type, int taps) { return frame_transform(make_transform(type, taps)); }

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
    gpu::BackendSwitches::set_wgpu_software_adapters(true);  // and WebGPU on a software adapter (llvmpipe) too

    // set-up latency, cold then warm (u8 bilinear)
    {
        const FrameTransform t = make_frame_transform(PixelType::RgbaU8, 2);
        std::vector<std::byte> in(std::size_t(kW) * kH * 4), out(in.size());
        const FrameBufferPair b{desc(PixelType::RgbaU8, {PixelBufferRef::Cpu{in}}),
                                desc(PixelType::RgbaU8, {PixelBufferRef::Cpu{out}})};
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
        const int w = 64, h = 16;
        FrameTransform t = make_frame_transform(PixelType::RgbaU8, 2);
        KernelParams& k = t.kernel_params;
        k.width = k.output_width = w;
        k.height = k.output_height = h;
        k.stride = k.output_stride = w * 4;
        k.matrix_count = h;
        k.source_rect = k.output_rect = {0, 0, w, h};
        t.matrices.resize(h);
        std::vector<std::byte> in(std::size_t(w) * h * 4), out(in.size());
        const FrameBufferPair b{desc(PixelType::RgbaU8, {PixelBufferRef::Cpu{in}}, w, h),
                                desc(PixelType::RgbaU8, {PixelBufferRef::Cpu{out}}, w, h)};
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
        const std::size_t px = pixel_size(type);
        std::vector<std::byte> in = frame(type), out(in.size());
        const FrameBufferPair b{desc(type, {PixelBufferRef::Cpu{in}}), desc(type, {PixelBufferRef::Cpu{out}})};
        // remap's map of the same transform, made once (its cost is not counted)
        static const auto maps = remap_maps(make_transform(PixelType::RgbaF32, 2));
        const int cv_type = type == PixelType::RgbaU8 ? CV_8UC4 : type == PixelType::RgbaU16 ? CV_16UC4 : CV_32FC4;
        const cv::Mat src = type == PixelType::RgbaF16 ? cv::Mat() : cv::Mat(kH, kW, cv_type, in.data());  // none for f16
        cv::Mat dst(kH, kW, cv_type);
        for (int n : taps) {
            const FrameTransform t = make_frame_transform(type, n);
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
                return warp_frame_cpu(type, {in, kW, kH, std::int64_t(kW * px)}, {out, kW, kH, std::int64_t(kW * px)},
                                      t.kernel_params, DistortionModel::OpenCVFisheye, {}, t.matrices)
                    .has_value();
            });
            const int interp = n == 2 ? cv::INTER_LINEAR : n == 4 ? cv::INTER_CUBIC : cv::INTER_LANCZOS4;
            const double remap = type == PixelType::RgbaF16 ? -1 : best_ms(3, [&] {
                cv::remap(src, dst, maps.first, maps.second, interp, cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0, 0));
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
