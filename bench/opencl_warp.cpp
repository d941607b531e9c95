// The OpenCL warp of a 3840x2160 frame in each pixel format and kernel: the kernel alone (the
// frame in the device's own memory, as a host's OpenCL buffers are) and with the upload and the
// read-back (host memory), beside the CPU warp and OpenCV's remap with a precomputed map in the same
// run; and the processor set-up, cold (program build for a new key) and warm (the key unchanged).
// The device is the first the OpenCL loader offers (every device type: PoCL's is a CPU one).

#include "warp_fixture.hpp"

#include <vantorix/core/gpu/opencl.hpp>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <map>
#include <string>

namespace {

using namespace vantorix::core;
using namespace vantorix::core::gpu;
using namespace warp_fixture;
namespace cl = vantorix::core::gpu::cl;

const PixelType kTypes[] = {PixelType::RgbaU8, PixelType::RgbaU16, PixelType::RgbaF32};

struct Device {
    const cl::Api* api = cl::loaded_api();
    cl::cl_context context = nullptr;
    cl::cl_command_queue queue = nullptr;
    Device() {
        if (!api) return;
        BackendSwitches::set_opencl_device_types(kDeviceTypeAll, kDeviceTypeCpu);
        cl::cl_platform_id p;
        cl::cl_device_id d;
        if (api->clGetPlatformIDs(1, &p, nullptr) != cl::CL_SUCCESS ||
            api->clGetDeviceIDs(p, cl::CL_DEVICE_TYPE_ALL, 1, &d, nullptr) != cl::CL_SUCCESS)
            return;
        cl::cl_int e = 0;
        context = api->clCreateContext(nullptr, 1, &d, nullptr, nullptr, &e);
        queue = api->clCreateCommandQueue(context, d, 0, &e);
    }
};
Device& device() {
    static Device d;
    return d;
}

// The frame in host memory (upload and read-back in each frame) or in the device's memory.
void run_opencl(benchmark::State& state, bool device_memory) {
    const PixelType type = kTypes[state.range(0)];
    const int taps = int(state.range(1));
    Device& dev = device();
    if (!dev.queue) return state.SkipWithError("no OpenCL device");
    Transform t = make_transform(type, taps);
    const FrameTransform ft = frame_transform(t);
    std::vector<std::byte> in = frame(type), out(in.size());
    FrameBufferPair buffers{desc(type, {PixelBufferRef::Cpu{in}}), desc(type, {PixelBufferRef::Cpu{out}})};
    cl::cl_mem din = nullptr, dout = nullptr;
    if (device_memory) {
        cl::cl_int e = 0;
        din = dev.api->clCreateBuffer(dev.context, cl::CL_MEM_READ_WRITE, in.size(), nullptr, &e);
        dout = dev.api->clCreateBuffer(dev.context, cl::CL_MEM_READ_WRITE, out.size(), nullptr, &e);
        dev.api->clEnqueueWriteBuffer(dev.queue, din, cl::CL_TRUE, 0, in.size(), in.data(), 0, nullptr, nullptr);
        buffers.input.data.value = PixelBufferRef::OpenCL{din, dev.queue};
        buffers.output.data.value = PixelBufferRef::OpenCL{dout, dev.queue};
    }
    auto processor = OpenClProcessor::create(t.kp, opencl_pixel_types(type), DistortionModel::OpenCVFisheye,
                                             std::nullopt, buffers, 0);
    if (!processor) return state.SkipWithError(processor.error().debug().c_str());
    for (auto _ : state) {
        auto done = (*processor)->run(buffers, ft, {});
        if (!done) return state.SkipWithError(done.error().debug().c_str());
    }
    processor->reset();
    if (din) dev.api->clReleaseMemObject(din);
    if (dout) dev.api->clReleaseMemObject(dout);
}
void BM_OpenClKernel(benchmark::State& state) { run_opencl(state, true); }
void BM_OpenClWithCopies(benchmark::State& state) { run_opencl(state, false); }

void BM_CpuWarp(benchmark::State& state) {
    const PixelType type = kTypes[state.range(0)];
    const Transform t = make_transform(type, int(state.range(1)));
    const auto& in = frame(type);
    std::vector<std::byte> out(in.size());
    const std::int64_t stride = std::int64_t(kW * pixel_size(type));
    for (auto _ : state) {
        auto r = warp_frame_cpu(type, {in, kW, kH, stride}, {out, kW, kH, stride}, t.kp, DistortionModel::OpenCVFisheye,
                                std::nullopt, t.matrices);
        if (!r) return state.SkipWithError("warp refused the frame");
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_CvRemap(benchmark::State& state) { run_cv_remap(state, kTypes[state.range(0)], int(state.range(1))); }

// Set-up: a processor built for a new key (the program compiled for it) ...
void BM_SetUpCold(benchmark::State& state) {
    Device& dev = device();
    if (!dev.queue) return state.SkipWithError("no OpenCL device");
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
    if (!device().queue) return state.SkipWithError("no OpenCL device");
    Stabilization s;
    s.size = s.output_size = {kW, kH};
    GpuProcessors processors;
    const PixelType type = PixelType::RgbaU8;
    std::vector<std::byte> in = frame(type), out(in.size());
    const FrameBufferPair buffers{desc(type, {PixelBufferRef::Cpu{in}}), desc(type, {PixelBufferRef::Cpu{out}})};
    init_backends(s, processors, 0, buffers, type);
    if (s.backend.first != BackendKind::OpenCL) return state.SkipWithError("no OpenCL processor");
    for (auto _ : state) init_backends(s, processors, 0, buffers, type);
}

void warp_args(benchmark::internal::Benchmark* b) {
    for (int t = 0; t < 3; ++t)
        for (int taps : {2, 4, 8}) b->Args({t, taps});
    b->ArgNames({"type", "taps"})->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
}
BENCHMARK(BM_OpenClKernel)->Apply(warp_args);
BENCHMARK(BM_OpenClWithCopies)->Apply(warp_args);
BENCHMARK(BM_CpuWarp)->Apply(warp_args);
BENCHMARK(BM_CvRemap)->Apply(warp_args);
BENCHMARK(BM_SetUpCold)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SetUpWarm)->Unit(benchmark::kMicrosecond)->UseRealTime();


}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nratios in this run (OpenCL over the CPU warp and over cv::remap; kernel alone, and with the copies)\n");
    std::printf("%-5s %-5s %10s %10s %10s %10s %10s %10s %10s %10s\n", "type", "taps", "kernel ms", "copies ms", "cpu ms",
                "remap ms", "kern/cpu", "kern/remap", "copy/cpu", "copy/remap");
    const char* names[] = {"u8", "u16", "f32"};
    for (int t = 0; t < 3; ++t)
        for (int taps : {2, 4, 8}) {
            const std::string args = "/type:" + std::to_string(t) + "/taps:" + std::to_string(taps) + "/iterations:3/real_time";
            const auto get = [&](const char* name) {
                const auto it = reporter.ms.find(std::string(name) + args);
                return it == reporter.ms.end() ? 0.0 : it->second;
            };
            const double k = get("BM_OpenClKernel"), c = get("BM_OpenClWithCopies"), w = get("BM_CpuWarp"),
                         r = get("BM_CvRemap");
            if (k == 0.0 || w == 0.0 || r == 0.0) continue;
            std::printf("%-5s %-5d %10.1f %10.1f %10.1f %10.1f %10.2f %10.2f %10.2f %10.2f\n", names[t], taps, k, c, w, r,
                        k / w, k / r, c / w, c / r);
        }
    return 0;
}
