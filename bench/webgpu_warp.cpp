// A 3840×2160 frame (one rolling-shutter matrix per row) through the WebGPU back end (Dawn; here its
// OpenGL ES back end on llvmpipe) for every lens model of the shared warp fixture, pixel format and
// kernel. Each case first checks the GPU's frame against the CPU warp's (within one step of the
// format, as the GPU tests allow) and is timed only when it agrees: the kernel pass alone, the
// transfers alone (parameters, matrices, upload and read-back without the pass) and the whole
// frame, each over the CPU warp measured in the same run. Before the table: the set-up's latency
// (cold: library, EGL display, instance, adapter, device, kernel; warm: a device and kernel of
// their own) and what releasing Dawn's GL context after each action costs. Best of three runs (or
// of --runs N: a software rasterizer on a shared machine varies from run to run).
//
//   bench_webgpu_warp [--quick] [--runs N] [--lens NAME]…   (--quick: u8 and f32 bilinear only;
//                                                         --lens: only these lens models, by the
//                                                         fixture's names)

#include "warp_fixture.hpp"

#include <vantorix/core/stabilization/cpu_undistort.hpp>
#include "processor.hpp"
#include "runtime.hpp"
#include <vantorix/testing/pixel_values.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace {

using namespace vantorix::core;
using namespace warp_fixture;
namespace wg = vantorix::gpu::webgpu;

double process_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

// The best wall time of `runs` calls, and the best processor time the process spent in one (every
// thread's: a software rasterizer's work whatever else the machine runs).
struct Best {
    double wall = -1.0, cpu = -1.0;
};
Best best_of(int runs, const std::function<bool()>& once) {
    Best best{1e30, 1e30};
    for (int i = 0; i < runs; ++i) {
        const double c0 = process_cpu_ms();
        const auto t0 = std::chrono::steady_clock::now();
        if (!once()) return {};
        best.wall = std::min(best.wall, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        best.cpu = std::min(best.cpu, process_cpu_ms() - c0);
    }
    return best;
}
double best_ms(int runs, const std::function<bool()>& once) { return best_of(runs, once).wall; }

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

float full_scale(PixelType t) { return t == PixelType::RgbaU8 ? 255.0f : t == PixelType::RgbaU16 ? 65535.0f : 1.0f; }

// A smooth frame: where the GPU's arithmetic puts a position on the neighbouring 1/32 step (its
// division and fused operations differ from the CPU's within an ulp), the sample moves by a
// fraction of a step only, so the check below can be as tight as the GPU tests'. Timing does not
// depend on the content.
std::vector<std::byte> smooth_frame(PixelType t) {
    const std::size_t c = pixel_size(t) / 4;
    std::vector<std::byte> f(std::size_t(kW) * kH * pixel_size(t));
    for (std::size_t y = 0; y < std::size_t(kH); ++y)
        for (std::size_t x = 0; x < std::size_t(kW); ++x) {
            const float fx = float(x), fy = float(y);
            const float v[4] = {0.5f + 0.35f * std::sin(fx * 0.011f) * std::cos(fy * 0.007f),
                                0.5f + 0.4f * std::sin(fx * 0.005f + fy * 0.009f), float(x + 2 * y) / float(kW + 2 * kH),
                                1.0f};
            std::byte* p = f.data() + (y * kW + x) * 4 * c;
            for (std::size_t k = 0; k < 4; ++k) vantorix::testing::store_component(t, p + k * c, v[k]);
        }
    return f;
}

// The GPU's frame against the CPU's: every component within one step (1 for integers, 1e-3 for
// f16, 1e-4 for f32) but for at most 1 % of them, and none beyond 0.25 % of full scale (the GPU
// tests' bound). A 4K position's float has an ulp of 1/4096 pixel, so about one in a hundred lies
// within reach of the neighbouring 1/32 step on one side and not the other; where the frame's
// gradient is steep (16-bit units are fine) that neighbour is several steps away.
struct Check {
    bool ok = false;
    float worst = 0.0f;
    std::size_t over = 0;
    double share = 0.0;
};
Check check(PixelType t, const std::vector<std::byte>& gpu, const std::vector<std::byte>& cpu) {
    const float step = t == PixelType::RgbaF32 ? 1e-4f : t == PixelType::RgbaF16 ? 1e-3f : 1.0f;
    const std::size_t c = pixel_size(t) / 4;
    Check r;
    for (std::size_t i = 0; i < gpu.size(); i += c) {
        const float e = std::abs(vantorix::testing::load_component(t, &gpu[i]) - vantorix::testing::load_component(t, &cpu[i]));
        r.over += !(e <= step);
        if (!(e <= r.worst)) r.worst = e;
    }
    r.share = double(r.over) / double(gpu.size() / c);
    r.ok = r.share <= 0.01 && r.worst <= std::max(step, 0.0025f * full_scale(t));
    return r;
}

// Whether the adapter the processors run on times passes itself.
bool adapter_has_timestamp_queries() {
    auto loaded = wg::procs();
    if (!loaded) return false;
    wg::AdapterList& list = wg::gpu_adapters();
    std::shared_lock g(list.lock);
    const std::size_t index = wg::selected_adapter_index().load();
    if (index >= list.entries.size()) return false;
    return (*loaded)->AdapterHasFeature(list.entries[index].adapter.get(), wg::api::FeatureName::TimestampQuery) != 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false;
    int runs = 3;
    std::vector<std::string> lenses;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick") quick = true;
        else if (a == "--lens" && i + 1 < argc) lenses.push_back(argv[++i]);
        else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: bench_webgpu_warp [--quick] [--runs N] [--lens NAME]...\n");
            return 2;
        }
    }
    if (std::string(VANTORIX_WEBGPU_LIBRARY).empty()) {
        std::fprintf(stderr, "no WebGPU library in this build\n");
        return 1;
    }
    // This machine's adapter may be a software rasterizer, which is what is measured here.
    setenv("VANTORIX_WGPU_ADAPTERS", "all", 0);
    wg::set_library_path(VANTORIX_WEBGPU_LIBRARY);

    // set-up latency, cold then warm (u8 bilinear)
    {
        const FrameTransform t = frame_transform(make_transform(PixelType::RgbaU8, 2));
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
            if (i == 0) std::printf("adapter: %s\n", std::string((*p)->adapter_name()).c_str());
        }
        std::printf("WebGPU set-up (3840x2160 u8 bilinear): cold %.1f ms, warm %.1f / %.1f / %.1f ms (each its own device)\n",
                    times[0], times[1], times[2], times[3]);
    }

    // What releasing Dawn's GL context after every action costs: small frames on one thread, with
    // the release (the default) and without it.
    {
        const int w = 64, h = 16;
        FrameTransform t = frame_transform(make_transform(PixelType::RgbaU8, 2));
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

    const bool timestamps = adapter_has_timestamp_queries();
    std::printf("\nkernel pass: %s\n",
                timestamps ? "the adapter has timestamp queries, but this back end does not declare them; the pass "
                             "is timed on the host (its submission until the queue has done it)"
                           : "the adapter has no timestamp queries; the pass is timed on the host (its submission "
                             "until the queue has done it)");
    std::printf("transfers: parameters, matrices, input upload and read-back into host memory, without the pass\n");
    std::printf("pass cpu: the processor time all the process's threads spent in the pass\n\n");
    std::printf("%-9s %-4s %-4s %9s %9s %9s %9s %9s %9s %9s %9s %10s\n", "lens", "type", "taps", "pass", "transfer",
                "frame", "cpu warp", "pass/cpu", "xfer/cpu", "frame/cpu", "pass cpu", "check");
    std::vector<PixelType> types{PixelType::RgbaU8, PixelType::RgbaU16, PixelType::RgbaF16, PixelType::RgbaF32};
    std::vector<int> taps{2, 4, 8};
    if (quick) {
        types = {PixelType::RgbaU8, PixelType::RgbaF32};
        taps = {2};
    }
    int failed = 0;
    for (const Lens& lens : kLenses) {
        if (!lenses.empty() && std::find(lenses.begin(), lenses.end(), lens.name) == lenses.end()) continue;
        for (PixelType type : types) {
            const std::vector<std::byte> in = smooth_frame(type);
            std::vector<std::byte> in_copy = in, out(in.size()), cpu_out(in.size());
            const FrameBufferPair b{desc(type, {PixelBufferRef::Cpu{in_copy}}), desc(type, {PixelBufferRef::Cpu{out}})};
            const std::int64_t stride = std::int64_t(kW) * std::int64_t(pixel_size(type));
            for (int n : taps) {
                const FrameTransform t = frame_transform(make_transform(type, n, lens));
                auto cpu_once = [&] {
                    return warp_frame_cpu(type, {in, kW, kH, stride}, {cpu_out, kW, kH, stride}, t.kernel_params, lens.model,
                                          {}, t.matrices)
                        .has_value();
                };
                auto wp = wg::WgslProcessor::create(t.kernel_params, type, lens.model, {}, b, 0);
                std::string verdict = "no processor";
                double pass = -1, pass_cpu = -1, transfers = -1, whole = -1, cpu = -1;
                if (wp && (*wp)->process_frame(b, t, {}) && cpu_once()) {
                    const Check c = check(type, out, cpu_out);
                    char v[64];
                    std::snprintf(v, sizeof v, "%s %.3g %.2f%%", c.ok ? "ok" : "DIFFERS", double(c.worst), 100.0 * c.share);
                    verdict = v;
                    if (c.ok) {
                        whole = best_ms(runs, [&] { return (*wp)->process_frame(b, t, {}).has_value(); });
                        const Best p = best_of(runs, [&] { return (*wp)->run_pass_only(); });
                        pass = p.wall;
                        pass_cpu = p.cpu;
                        transfers = best_ms(runs, [&] { return (*wp)->run_transfers_only(b, t); });
                        cpu = best_ms(runs, cpu_once);
                    } else {
                        ++failed;
                    }
                } else {
                    ++failed;
                    if (!wp) verdict += std::string(": ") + wp.error().debug();
                }
                if (wp) wp->reset();  // its device goes before the next one is made
                std::printf("%-9s %-4s %-4d %9s %9s %9s %9s %9s %9s %9s %9s %10s\n", lens.name, type_name(type), n,
                            ms(pass).c_str(), ms(transfers).c_str(), ms(whole).c_str(), ms(cpu).c_str(),
                            ratio(pass, cpu).c_str(), ratio(transfers, cpu).c_str(), ratio(whole, cpu).c_str(),
                            ms(pass_cpu).c_str(), verdict.c_str());
                std::fflush(stdout);
            }
        }
    }
    std::printf("\n(milliseconds; the ratios are over the CPU warp of the same frame, measured in this run;\n"
                " check: the worst component difference from the CPU warp's frame, in the format's units, and the\n"
                " share of components more than one step apart)\n");
    wg::shutdown_webgpu();
    return failed == 0 ? 0 : 1;
}
