// The OpenCL warp of a 3840x2160 frame on the machine's OpenCL device (PoCL here) beside the CPU
// warp measured in the same run, for every lens model, pixel format and kernel: the kernel alone
// (the device's own time, from the queue's event profiling), the transfers (the rest of the frame:
// parameter writes, host memory mapped in place or copied, the wait), and the whole frame, in
// host memory as a host hands it (page-aligned, and at malloc's alignment); each case's output is
// first checked against the CPU warp's. Then the processor set-up, cold (program build for a new
// key) and warm (the key unchanged).
// The device is the first the OpenCL loader offers (every device type: PoCL's is a CPU one).

#include "warp_fixture.hpp"

#include <vantorix/gpu/opencl.hpp>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

using namespace vantorix::core;
using namespace vantorix::gpu;
using namespace warp_fixture;

const PixelType kTypes[] = {PixelType::RgbaU8, PixelType::RgbaU16, PixelType::RgbaF32};
const int kTaps[] = {2, 4, 8};

bool have_device() {
    BackendSwitches::set_opencl_device_types(kDeviceTypeAll, kDeviceTypeCpu);
    const cl::Api* api = cl::loaded_api();
    return api && !list_opencl_devices(*api, cl::CL_DEVICE_TYPE_ALL).empty();
}

// Host memory of one frame at a chosen alignment (page-aligned as large host images usually are,
// or 16 bytes past a page as malloc gives).
struct HostImage {
    std::unique_ptr<std::byte, decltype(&std::free)> block{nullptr, &std::free};
    std::span<std::byte> bytes;
    HostImage(std::size_t size, std::size_t offset) {
        block.reset(static_cast<std::byte*>(std::aligned_alloc(4096, (size + offset + 4095) / 4096 * 4096)));
        bytes = {block.get() + offset, size};
    }
};

// The largest difference of two frames in steps (8/16-bit) or in value (float).
double max_difference(PixelType type, std::span<const std::byte> a, std::span<const std::byte> b) {
    double worst = 0.0;
    const std::size_t n = a.size() / (type == PixelType::RgbaU8 ? 1 : type == PixelType::RgbaU16 ? 2 : 4);
    for (std::size_t i = 0; i < n; ++i) {
        double p = 0.0, q = 0.0;
        if (type == PixelType::RgbaU8) {
            p = double(std::to_integer<int>(a[i]));
            q = double(std::to_integer<int>(b[i]));
        } else if (type == PixelType::RgbaU16) {
            std::uint16_t u, v;
            std::memcpy(&u, a.data() + 2 * i, 2);
            std::memcpy(&v, b.data() + 2 * i, 2);
            p = u, q = v;
        } else {
            float u, v;
            std::memcpy(&u, a.data() + 4 * i, 4);
            std::memcpy(&v, b.data() + 4 * i, 4);
            p = u, q = v;
        }
        worst = std::max(worst, std::abs(p - q));
    }
    return worst;
}

struct Case {
    int lens;
    PixelType type;
    int taps;
    std::string name() const {
        return std::string(kLenses[lens].name) + "/" + type_name(type) + "/taps:" + std::to_string(taps);
    }
};

// The CPU warp's output of each case, the reference the OpenCL output is checked against.
std::map<std::string, std::vector<std::byte>>& cpu_outputs() {
    static std::map<std::string, std::vector<std::byte>> outputs;
    return outputs;
}

void run_cpu(benchmark::State& state, Case c) {
    const Transform t = make_transform(c.type, c.taps, kLenses[c.lens]);
    const auto& in = frame(c.type);
    std::vector<std::byte> out(in.size());
    const std::int64_t stride = std::int64_t(kW * pixel_size(c.type));
    for (auto _ : state) {
        auto r = warp_frame_cpu(c.type, {in, kW, kH, stride}, {out, kW, kH, stride}, t.kp, kLenses[c.lens].model,
                                std::nullopt, t.matrices);
        if (!r) return state.SkipWithError("warp refused the frame");
        benchmark::DoNotOptimize(out.data());
    }
    cpu_outputs()[c.name()] = std::move(out);
}

// The kernel's and the whole frame's milliseconds of each case (kernel from event profiling).
struct OpenClTimes {
    double kernel = 0.0, whole = 0.0;
};
std::map<std::string, OpenClTimes>& opencl_times() {
    static std::map<std::string, OpenClTimes> times;
    return times;
}

void run_opencl(benchmark::State& state, Case c, std::size_t offset) {
    if (!have_device()) return state.SkipWithError("no OpenCL device");
    const Transform t = make_transform(c.type, c.taps, kLenses[c.lens]);
    const FrameTransform ft = frame_transform(t);
    const auto& source = frame(c.type);
    HostImage in(source.size(), offset), out(source.size(), offset);
    std::memcpy(in.bytes.data(), source.data(), source.size());
    const FrameBufferPair buffers{desc(c.type, {PixelBufferRef::Cpu{in.bytes}}), desc(c.type, {PixelBufferRef::Cpu{out.bytes}})};
    auto processor = OpenClProcessor::create(t.kp, opencl_pixel_types(c.type), kLenses[c.lens].model, std::nullopt,
                                             buffers, 0);
    if (!processor) return state.SkipWithError(processor.error().debug().c_str());
    // checked against the CPU warp before it is timed
    if (auto done = (*processor)->run(buffers, ft, {}); !done) return state.SkipWithError(done.error().debug().c_str());
    const auto reference = cpu_outputs().find(c.name());
    if (reference == cpu_outputs().end()) return state.SkipWithError("no CPU warp output to compare with");
    const double diff = max_difference(c.type, out.bytes, reference->second);
    if (diff > (c.type == PixelType::RgbaF32 ? 1e-4 : 1.0))
        return state.SkipWithError(fmt::format("differs from the CPU warp by {}", diff).c_str());
    double kernel = 0.0;
    for (auto _ : state) {
        auto done = (*processor)->run(buffers, ft, {});
        if (!done) return state.SkipWithError(done.error().debug().c_str());
        kernel += (*processor)->last_kernel_ms().value_or(0.0);
    }
    if (offset == 0) opencl_times()[c.name()].kernel = kernel / double(state.iterations());
}

// Set-up: a processor built for a new key (the program compiled for it) ...
void BM_SetUpCold(benchmark::State& state) {
    if (!have_device()) return state.SkipWithError("no OpenCL device");
    const PixelType type = PixelType::RgbaU8;
    const Transform t = make_transform(type, 8);
    std::vector<std::byte> in = frame(type), out(in.size());
    const FrameBufferPair buffers{desc(type, {PixelBufferRef::Cpu{in}}), desc(type, {PixelBufferRef::Cpu{out}})};
    for (auto _ : state) {
        auto p = OpenClProcessor::create(t.kp, opencl_pixel_types(type), DistortionModel::OpenCVFisheye, std::nullopt,
                                         buffers, 0);
        if (!p) return state.SkipWithError(p.error().debug().c_str());
    }
}

// ... and a frame's set-up whose key is unchanged (it returns at once).
void BM_SetUpWarm(benchmark::State& state) {
    if (!have_device()) return state.SkipWithError("no OpenCL device");
    Stabilization s;
    s.size = s.output_size = {kW, kH};
    GpuProcessors processors;
    install_gpu_arms({make_opencl_arm()});
    const PixelType type = PixelType::RgbaU8;
    std::vector<std::byte> in = frame(type), out(in.size());
    const FrameBufferPair buffers{desc(type, {PixelBufferRef::Cpu{in}}), desc(type, {PixelBufferRef::Cpu{out}})};
    init_backends(s, processors, 0, buffers, type);
    if (s.backend.first != BackendKind::OpenCL) return state.SkipWithError("no OpenCL processor");
    for (auto _ : state) init_backends(s, processors, 0, buffers, type);
}

std::vector<Case> cases() {
    std::vector<Case> out;
    for (int lens = 0; lens < kLensCount; ++lens)
        for (PixelType type : kTypes)
            for (int taps : kTaps) out.push_back({lens, type, taps});
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (const Case& c : cases()) {
        // the CPU warp of a case runs first: its output is the OpenCL run's reference
        benchmark::RegisterBenchmark(("cpu/" + c.name()).c_str(), run_cpu, c)
            ->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
        benchmark::RegisterBenchmark(("opencl/" + c.name()).c_str(), run_opencl, c, std::size_t(0))
            ->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
        benchmark::RegisterBenchmark(("opencl_malloc/" + c.name()).c_str(), run_opencl, c, std::size_t(16))
            ->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
    }
    benchmark::RegisterBenchmark("BM_SetUpCold", BM_SetUpCold)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
    benchmark::RegisterBenchmark("BM_SetUpWarm", BM_SetUpWarm)->Unit(benchmark::kMicrosecond)->UseRealTime();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nOpenCL over the CPU warp in this run (kernel: the device's own time from event profiling;\n"
                "transfers: the rest of the frame; whole: one frame in page-aligned host memory; malloc: the\n"
                "whole frame in host memory at malloc's alignment)\n");
    std::printf("%-9s %-4s %-4s %8s %9s %9s %8s %9s %9s %9s %9s\n", "lens", "type", "taps", "cpu ms", "kernel ms",
                "transf ms", "whole ms", "kern/cpu", "trans/cpu", "whole/cpu", "mallc/cpu");
    for (const Case& c : cases()) {
        const auto get = [&](const std::string& name) {
            const auto it = reporter.ms.find(name + "/iterations:5/real_time");
            return it == reporter.ms.end() ? 0.0 : it->second;
        };
        const double cpu = get("cpu/" + c.name()), whole = get("opencl/" + c.name()),
                     unaligned = get("opencl_malloc/" + c.name());
        const double kernel = opencl_times()[c.name()].kernel;
        if (cpu == 0.0 || whole == 0.0) continue;
        std::printf("%-9s %-4s %-4d %8.1f %9.1f %9.1f %8.1f %9.2f %9.2f %9.2f %9.2f\n", kLenses[c.lens].name,
                    type_name(c.type), c.taps, cpu, kernel, whole - kernel, whole, kernel / cpu, (whole - kernel) / cpu,
                    whole / cpu, unaligned / cpu);
    }
    return 0;
}
