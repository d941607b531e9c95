// Frames through `process_pixels` with WebGPU's arm in the shared set-up, on a real
// device: the frame is warped by WebGPU like the CPU warp warps it, a processor whose frame failed
// leaves the thread's cache (that frame comes from the CPU, the next one from a new processor),
// NO_WGPU's switch leaves every frame to the CPU, and releasing the thread caches lets the back
// end shut down.

#include "vantorix/testing/test_host.hpp"
#include "webgpu_fixture.hpp"

#include <vantorix/gpu/setup.hpp>
#include <vantorix/gpu/webgpu.hpp>
#include <vantorix/platform/log.hpp>

#include <fmt/format.h>

#include <thread>

namespace vantorix::gpu::webgpu::test {
namespace {

using core::test_host::TestHost;

struct Rig {
    TestHost host;
    core::test_host::Frame in, out;
    Rig(PixelType t, bool gpu) : in(t, core::test_host::kW, core::test_host::kH), out(t, core::test_host::kW, core::test_host::kH) {
        for (std::size_t y = 0; y < in.h; ++y)
            for (std::size_t x = 0; x < in.w; ++x)
                in.set(x, y, {0.5f + 0.4f * std::sin(float(x) * 0.05f), 0.5f + 0.4f * std::cos(float(y) * 0.07f),
                              float(x + y) / float(in.w + in.h), 1.0f});
        host.update_compute_params();
        auto s = host.stab.write();
        s->use_thread_cache = true;
        s->interpolation = Interpolation::Bicubic;
        if (gpu) gpu::add_gpu_backend(*s);
    }
    std::expected<ProcessedFrame, CoreError> frame(std::int64_t t_us) {
        FrameBufferPair b{in.desc(), out.desc()};
        return process_pixels(host, t_us, b, in.type);
    }
};

class ThroughProcessPixels : public ::testing::Test {
protected:
    void SetUp() override {
        VX_REQUIRE_WGPU_ADAPTER();
        gpu::install_gpu_arms({make_webgpu_arm()});
        opencl_was_off_ = gpu::BackendSwitches::opencl_off();
        gpu::BackendSwitches::set_opencl_off(true);  // the frame is WebGPU's, not PoCL's
    }
    void TearDown() override {
        gpu::BackendSwitches::set_opencl_off(opencl_was_off_);
        gpu::BackendSwitches::set_webgpu_off(false);
        gpu::release_thread_caches();
    }
    bool opencl_was_off_ = false;
};

// The difference of two renders of one frame: components over `tol`, and the worst.
std::pair<std::size_t, float> difference(PixelType t, const std::vector<std::byte>& a, const std::vector<std::byte>& b) {
    const float tol = t == PixelType::RgbaF32 ? 1e-4f : t == PixelType::RgbaF16 ? 1e-3f : 1.0f;
    std::size_t over = 0;
    float worst = 0.0f;
    const std::size_t c = pixel_bytes(t) / 4;
    for (std::size_t i = 0; i < a.size(); i += c) {
        const float e = std::abs(load(t, &a[i]) - load(t, &b[i]));
        over += !(e <= tol);
        worst = std::max(worst, e);
    }
    return {over, worst};
}

// Each pixel type on a thread of its own (so each has its own processor cache).
TEST_F(ThroughProcessPixels, WebGpuRendersAsTheCpuWarp) {
    for (PixelType t : {PixelType::RgbaU8, PixelType::RgbaU16, PixelType::RgbaF16, PixelType::RgbaF32}) {
        std::thread([t] {
            SCOPED_TRACE(int(t));
            Rig gpu(t, true), cpu(t, false);
            const auto a = gpu.frame(1'000'000);
            const auto b = cpu.frame(1'000'000);
            ASSERT_TRUE(a.has_value());
            ASSERT_TRUE(b.has_value());
            EXPECT_EQ(a->backend, "WebGPU");
            EXPECT_EQ(b->backend, "CPU");
            const auto [over, worst] = difference(t, gpu.out.bytes, cpu.out.bytes);
            EXPECT_LE(over, gpu.out.bytes.size() / (pixel_bytes(t) / 4) / 2000) << "worst " << worst;
            gpu::release_thread_caches();
        }).join();
    }
}

// u16 and f16 frames of one size on one thread: the f16 frame never goes through the u16
// processor (it is rendered as the CPU renders it).
TEST_F(ThroughProcessPixels, SameSizeOtherPixelTypeOnOneThread) {
    Rig u16(PixelType::RgbaU16, true);
    ASSERT_EQ(u16.frame(1'000'000)->backend, "WebGPU");
    Rig f16(PixelType::RgbaF16, true), cpu(PixelType::RgbaF16, false);
    ASSERT_TRUE(f16.frame(1'000'000).has_value());
    ASSERT_TRUE(cpu.frame(1'000'000).has_value());
    const auto [over, worst] = difference(PixelType::RgbaF16, f16.out.bytes, cpu.out.bytes);
    EXPECT_LE(over, f16.out.bytes.size() / 2 / 2000) << "worst " << worst;
}

// A device destroyed under the processor, and one lost as a GPU reset loses it (only the loss
// makes the next set-up list the adapters again).
TEST_F(ThroughProcessPixels, AFailedFrameIsTheCpusAndTheNextSetsUpAgain) {
    struct Cause {
        const char* name;
        bool (*arm)();
        bool relists;
    };
    const Cause causes[] = {
        {"destroyed", [] { destroy_devices_of_next_frames(1); return true; }, false},
        {"lost", [] { return lose_devices_of_next_frames(1); }, true},
    };
    Rig gpu(PixelType::RgbaU8, true), cpu(PixelType::RgbaU8, false);
    const std::size_t live = live_devices().load();
    ASSERT_EQ(gpu.frame(1'000'000)->backend, "WebGPU");
    EXPECT_EQ(live_devices().load(), live + 1);
    std::int64_t t = 1'033'333;
    for (const Cause& cause : causes) {
        SCOPED_TRACE(cause.name);
        t += 33'333;
        ASSERT_TRUE(cause.arm());
        ::vantorix::log::CaptureSink log;
        std::fill(gpu.out.bytes.begin(), gpu.out.bytes.end(), std::byte{0});
        const auto failed = gpu.frame(t);
        ASSERT_TRUE(failed.has_value());
        EXPECT_EQ(failed->backend, "CPU");
        ASSERT_TRUE(cpu.frame(t).has_value());
        EXPECT_EQ(gpu.out.bytes, cpu.out.bytes);  // the CPU's frame, byte for byte
        EXPECT_EQ(live_devices().load(), live);   // the broken processor is gone
        EXPECT_EQ(log.contains("WebGPU device lost: lost on purpose by a test"), cause.relists);
        log.clear();
        EXPECT_EQ(gpu.frame(t + 100)->backend, "WebGPU");
        EXPECT_EQ(live_devices().load(), live + 1);
        EXPECT_EQ(log.contains("WebGPU adapter: AdapterInfo"), cause.relists) << "adapters listed again";
    }
}

TEST_F(ThroughProcessPixels, SwitchedOffEveryFrameIsTheCpus) {
    gpu::BackendSwitches::set_webgpu_off(true);
    Rig gpu(PixelType::RgbaF32, true);
    const std::size_t live = live_devices().load();
    EXPECT_EQ(gpu.frame(1'000'000)->backend, "CPU");
    EXPECT_EQ(live_devices().load(), live);
}

TEST_F(ThroughProcessPixels, ReleasedCachesLetTheBackEndShutDown) {
    {
        Rig gpu(PixelType::RgbaU16, true);
        ASSERT_EQ(gpu.frame(1'000'000)->backend, "WebGPU");
    }
    // the processor stays in this thread's cache after its Stabilizer is gone
    EXPECT_GT(live_devices().load(), 0u);
    EXPECT_FALSE(shutdown_webgpu());
    gpu::release_thread_caches();
    EXPECT_EQ(live_devices().load(), 0u);
    EXPECT_TRUE(shutdown_webgpu());
    // and everything starts again on the next use
    Rig again(PixelType::RgbaU16, true);
    EXPECT_EQ(again.frame(1'000'000)->backend, "WebGPU");
    EXPECT_FALSE(list_gpu_adapters().empty());
}

}  // namespace
}  // namespace vantorix::gpu::webgpu::test
