// The rules of the set-up and the frame run: the requested limits and the retry on a refused
// limit (Dawn's own refusal text), the frame checks, padded read-back rows, the dispatch size,
// the size-mismatch texts and what a failed frame leaves behind; and a processor that moves
// between threads (Dawn's GL context is released after every action).

#include "webgpu_fixture.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace vantorix::gpu::webgpu::test {
namespace {

// The first row puts both counts above the ceiling: 10 and 8 come down to 6 and 4, and a buffer
// size of 2147483648 comes down to 2147483647. The second row has counts below the ceiling, which
// pass unchanged, while its binding size of 2147483656 comes down to 2147483652. In the third row
// everything is small enough to be taken as it is.
TEST(Limits, FourFollowTheAdapterTheRestAreFixed) {
    struct Case {
        std::uint32_t buffers, textures;
        std::uint64_t binding, buffer;
        std::uint32_t want_buffers, want_textures;
        std::uint64_t want_binding, want_buffer;
    };
    const Case cases[] = {
        {10, 8, 134217728, 2147483648ull, 6, 4, 134217728, 2147483647},
        {4, 2, 2147483656ull, 4294967296ull, 4, 2, 2147483652ull, 2147483647},
        {6, 4, 1024, 4096, 6, 4, 1024, 4096},
    };
    for (const Case& c : cases) {
        // Only the four followed limits are filled in, so the 8192, 65536 and 256 expected below
        // come from requested_limits itself and not from a value set on this adapter.
        api::Limits adapter{};
        adapter.maxStorageBuffersPerShaderStage = c.buffers;
        adapter.maxStorageTexturesPerShaderStage = c.textures;
        adapter.maxStorageBufferBindingSize = c.binding;
        adapter.maxBufferSize = c.buffer;
        const api::Limits l = requested_limits(adapter);
        EXPECT_EQ(l.maxStorageBuffersPerShaderStage, c.want_buffers);
        EXPECT_EQ(l.maxStorageTexturesPerShaderStage, c.want_textures);
        EXPECT_EQ(l.maxStorageBufferBindingSize, c.want_binding);
        EXPECT_EQ(l.maxBufferSize, c.want_buffer);
        EXPECT_EQ(l.maxTextureDimension2D, 8192u);
        EXPECT_EQ(l.maxUniformBufferBindingSize, 65536u);
        EXPECT_EQ(l.minStorageBufferOffsetAlignment, 256u);
        EXPECT_EQ(l.maxComputeInvocationsPerWorkgroup, 256u);
        // the members the table does not name stay "not asked for"
        EXPECT_EQ(l.maxInterStageShaderVariables, api::kLimitU32Undefined);
        EXPECT_EQ(l.maxColorAttachments, api::kLimitU32Undefined);
        EXPECT_EQ(l.maxBindGroupsPlusVertexBuffers, api::kLimitU32Undefined);
    }
}

TEST(Limits, RetryReadsDawnsRefusal) {
    const std::string dawn =
        "Required limit (11) is greater than the supported limit (10).\n"
        " - While validating maxStorageBuffersPerShaderStage\n"
        " - While validating required limits\n";
    // The text holds two "While validating" lines. The name has to come from the first, since the
    // second one ("required limits") names no limit. The numbers come from the parentheses: 11 was
    // asked for, 10 is allowed.
    const auto f = parse_limit_failure(dawn);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->name, "maxStorageBuffersPerShaderStage");
    EXPECT_EQ(f->requested, 11u);
    EXPECT_EQ(f->allowed, 10u);
    // the form other implementations write, and an alignment refusal, are not limit refusals here
    EXPECT_FALSE(parse_limit_failure(R"(FailedLimit { name: "max_storage_buffers_per_shader_stage", requested: 6, allowed: 4 })"));
    // This one says "lower than" where a refused maximum says "greater than". An alignment is a
    // minimum, so taking the supported number as a new ceiling would make no sense for it.
    EXPECT_FALSE(parse_limit_failure("Required limit (0) is lower than the supported limit (16).\n - While validating minUniformBufferOffsetAlignment"));

    struct Case {
        const char* name;
        std::uint64_t allowed;
        bool handled;
    };
    // The last two rows must be turned down although their text parses. 1 << 33 is 8589934592,
    // more than the 32-bit count can hold, and maxTextureDimension2D is not one of the four limits
    // that follow the adapter.
    const Case cases[] = {{"maxStorageBuffersPerShaderStage", 4, true},  {"maxStorageTexturesPerShaderStage", 2, true},
                          {"maxStorageBufferBindingSize", 134217728, true}, {"maxBufferSize", 4294967296ull, true},
                          {"maxStorageBuffersPerShaderStage", 1ull << 33, false}, {"maxTextureDimension2D", 4096, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh set of limits for each case, so a value lowered by one row cannot carry over
        // into the next.
        api::Limits l = requested_limits(api::Limits{});
        const api::Limits before = l;
        // The 99 is the same in every row and need not match what l asks for: the result is judged
        // by the allowed number alone.
        const auto parsed = parse_limit_failure(fmt::format(
            "Required limit (99) is greater than the supported limit ({}).\n - While validating {}\n", c.allowed, c.name));
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(apply_limit_failure(l, *parsed), c.handled);
        // A row that was turned down has no new value to look up. Without this,
        // maxTextureDimension2D would fall through to the last arm of the chain below, which
        // stands for maxBufferSize without testing the name.
        if (!c.handled) continue;
        const std::string n = c.name;
        const std::uint64_t got = n == "maxStorageBuffersPerShaderStage"    ? l.maxStorageBuffersPerShaderStage
                                  : n == "maxStorageTexturesPerShaderStage" ? l.maxStorageTexturesPerShaderStage
                                  : n == "maxStorageBufferBindingSize"      ? l.maxStorageBufferBindingSize
                                                                            : l.maxBufferSize;
        EXPECT_EQ(got, c.allowed);
        // every other limit unchanged
        EXPECT_EQ(l.maxTextureDimension2D, before.maxTextureDimension2D);
        EXPECT_EQ(l.maxUniformBufferBindingSize, before.maxUniformBufferBindingSize);
    }
}

TEST(FrameRun, PaddedRowsAndDispatch) {
    // Rows are rounded up to the next multiple of 256. 7200 lies between 28 * 256 = 7168 and 29 *
    // 256 = 7424, so it becomes 7424; 7680 is exactly 30 * 256 and stays.
    EXPECT_EQ(padded_bytes_per_row(7200), 7424u);
    EXPECT_EQ(padded_bytes_per_row(7680), 7680u);
    EXPECT_EQ(padded_bytes_per_row(7684), 7936u);
    EXPECT_EQ(padded_bytes_per_row(1), 256u);
    EXPECT_EQ(std::uint64_t(padded_bytes_per_row(7200)) * 1080, 8017920u);
    // One group covers 8 pixels and a started group counts in full: 1920 / 8 is 240, one pixel
    // more needs a 241st group, and an empty row needs none.
    EXPECT_EQ(dispatch_count(1921), 241u);
    EXPECT_EQ(dispatch_count(1920), 240u);
    EXPECT_EQ(dispatch_count(1), 1u);
    EXPECT_EQ(dispatch_count(0), 0u);

    // rows 7424 bytes apart into rows of 7200: the first 7200 of each; a short last row too
    const std::size_t rows = 5, padded = 7424, stride = 7200;
    std::vector<std::byte> src(rows * padded);
    // The pattern repeats every 251 bytes, which does not divide the row distance of 7424. The
    // same column one row further down is therefore 11 higher (modulo 251), and a row read from
    // the wrong offset shows up.
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = std::byte(i * 7 % 251);
    // The target is 100 bytes short of five full rows, 35900 instead of 36000, so the last row has
    // room for 7100 bytes and copy_rows must stop there.
    std::vector<std::byte> dst(rows * stride - 100, std::byte{0});
    copy_rows(src, padded, dst, stride, rows);
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t x = 0; x < stride && r * stride + x < dst.size(); ++x)
            ASSERT_EQ(dst[r * stride + x], src[r * padded + x]) << r << ", " << x;
}

TEST(ParamCheck, RefusesWhatTheDeviceCannotTake) {
    api::Limits device = requested_limits(api::Limits{});
    // Set by hand so that the table does not depend on the defaults: 128 MiB for one binding, 256
    // MiB for one buffer. 3840 x 2160 at 16 bytes a pixel is 132710400 and fits the binding. 4096
    // x 2160 is 141557760, which is too much for the binding but not for a buffer, so that size
    // passes on the render path alone.
    device.maxStorageBufferBindingSize = 134217728;
    device.maxBufferSize = 268435456;
    struct Case {
        const char* name;
        std::size_t w, h;
        PixelType type;
        bool compute;
        std::int64_t stride_delta;
        bool ok;
    };
    // Most rows sit right at an edge: 3 rows are refused and 4 accepted, and 8193 is one past the
    // 8192 texture limit from requested_limits. The compute path takes the f32 type here and
    // refuses both u8 and u16.
    const Case cases[] = {
        {"1920x1080 u8 render", 1920, 1080, PixelType::RgbaU8, false, 0, true},
        {"height 3", 64, 3, PixelType::RgbaU8, false, 0, false},
        {"height 4", 64, 4, PixelType::RgbaU8, false, 0, true},
        {"width 15", 15, 16, PixelType::RgbaU8, false, 0, false},
        {"wider than the texture limit", 8193, 16, PixelType::RgbaU8, false, 0, false},
        {"3840x2160 f32 compute fits 128 MiB", 3840, 2160, PixelType::RgbaF32, true, 0, true},
        {"4096x2160 f32 compute exceeds the binding", 4096, 2160, PixelType::RgbaF32, true, 0, false},
        {"4096x2160 f32 render", 4096, 2160, PixelType::RgbaF32, false, 0, true},
        {"u8 on the buffer path", 64, 16, PixelType::RgbaU8, true, 0, false},
        {"u16 on the buffer path", 64, 16, PixelType::RgbaU16, true, 0, false},
        {"bottom-up rows", 64, 16, PixelType::RgbaU8, false, -1, false},
        {"stride below a row", 64, 16, PixelType::RgbaU8, false, -4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t px = pixel_bytes(c.type);
        // A delta of -1 is a marker, not a byte count: it turns the whole stride negative, which
        // means bottom-up rows. Other deltas are added to the tight row length, so -4 gives 252
        // bytes for a row that needs 256.
        const std::int64_t stride = c.stride_delta == -1 ? -std::int64_t(c.w * px) : std::int64_t(c.w * px) + c.stride_delta;
        FrameBufferPair b;
        // Input and output get the same size and stride, so a refusal does not tell which side
        // caused it.
        b.input.size = b.output.size = {c.w, c.h};
        b.input.stride = b.output.stride = stride;
        KernelParams k;
        k.width = k.output_width = int(c.w);
        k.height = k.output_height = int(c.h);
        k.interpolation = 2;
        // check_frame returns a value when it refuses and nothing when the frame is acceptable,
        // hence the negation.
        EXPECT_EQ(!check_frame(k, b, c.type, c.compute, device).has_value(), c.ok);
    }
}

// The tests from here on run a real device, so they ask for an adapter before the body starts. The
// table tests above use plain TEST and need none.
class OnDevice : public ::testing::Test {
protected:
    void SetUp() override { VX_REQUIRE_WGPU_ADAPTER(); }
};

// A source, an output and the matching scene for one frame. The buffers refer to src and out of
// this very object, so a copy of a Frame would still draw into the original's output, and the
// Frame has to live as long as its buffers are in use.
struct Frame {
    std::size_t w, h, stride;
    PixelType type = PixelType::RgbaU8;
    std::vector<std::byte> src, out;
    Scene scene;
    FrameBufferPair buffers;
    FrameTransform transform;
    // The output starts as 0x11 and not zero. The CPU results it is compared with start from the
    // same fill, so a byte that neither side writes compares equal.
    Frame(std::size_t w_, std::size_t h_, std::size_t stride_, PixelType t = PixelType::RgbaU8)
        : w(w_), h(h_), stride(stride_), type(t), src(make_source(t, w_, h_, stride_)), out(stride_ * h_, std::byte{0x11}),
          scene(make_scene(t, w_, h_, stride_, stride_, DistortionModel::OpenCVFisheye, {}, 2, 0, true, false)) {
        buffers = host_buffers(src, w, h, stride, out, stride);
        transform.kernel_params = scene.params;
        transform.matrices = scene.matrices;
    }
};

TEST_F(OnDevice, SizeMismatchesLeaveTheOutputUntouched) {
    Frame f(64, 16, 64 * 4);
    // The processor is built for 16 rows of 256 bytes, 4096 bytes a side. The cases below hand
    // that same processor frames that no longer agree with it.
    auto p = WgslProcessor::create(f.scene.params, f.type, DistortionModel::OpenCVFisheye, {}, f.buffers, 32);
    ASSERT_TRUE(p.has_value()) << p.error().debug();
    struct Case {
        const char* name;
        std::function<void(FrameBufferPair&, FrameTransform&, std::vector<std::uint8_t>&)> change;
        std::string text;
    };
    // In each text the first number is what the processor has and the second is what the frame
    // brings: 15 rows * 256 = 3840, 16 rows * 260 = 4160, and 17 matrices * 48 bytes against 16 *
    // 48.
    const Case cases[] = {
        {"input rows", [](FrameBufferPair& b, FrameTransform&, auto&) { b.input.size.second = 15; }, size_mismatch(4096, 3840)},
        {"output stride", [](FrameBufferPair& b, FrameTransform&, auto&) { b.output.stride = 260; }, size_mismatch(4096, 4160)},
        {"more matrices", [](FrameBufferPair&, FrameTransform& t, auto&) { t.matrices.resize(17); }, size_mismatch(16 * 48, 17 * 48)},
        {"canvas longer than the drawing buffer", [](FrameBufferPair&, FrameTransform&, auto& d) { d.assign(40, 1); },
         size_mismatch(16, 40)},
    };
    // The table builds its expected texts with size_mismatch itself, so the wording is pinned once
    // as a literal. Otherwise a change to the helper would alter both sides of the comparison and
    // go unnoticed.
    EXPECT_EQ(size_mismatch(4096, 3840), "Buffer size mismatch! 4096 vs 3840");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case changes its own copies. The copied buffers still point at f.out, so the
        // comparison with the saved output watches the memory the processor would have written.
        FrameBufferPair b = f.buffers;
        FrameTransform t = f.transform;
        std::vector<std::uint8_t> drawing;
        c.change(b, t, drawing);
        const auto before = f.out;
        const auto r = (*p)->process_frame(b, t, drawing);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.text);
        EXPECT_EQ(f.out, before);
    }
    // a different width with the same rows and stride passes the checks; fewer matrices too
    FrameBufferPair narrower = f.buffers;
    // The size check multiplies rows by stride, so a width of 60 leaves 16 * 256 = 4096 as it was.
    narrower.output.size.first = 60;
    FrameTransform fewer = f.transform;
    fewer.matrices.resize(1);
    // The count has to go down with the list, or the parameters would still announce matrices that
    // are no longer there.
    fewer.kernel_params.matrix_count = 1;
    EXPECT_TRUE((*p)->process_frame(narrower, fewer, {}).has_value());
}

// Rows padded to 256 on the way back: 1800 x 8 u8 (7200 → 7424) and 1921 x 16 (7684 → 7936) come
// back as the CPU warp renders them.
TEST_F(OnDevice, PaddedReadBackMatchesTheCpuWarp) {
    // The third size is the counter-example: 1920 * 4 = 7680 is already a multiple of 256, so
    // those rows come back without padding.
    for (auto [w, h] : {std::pair<std::size_t, std::size_t>{1800, 8}, {1921, 16}, {1920, 8}}) {
        SCOPED_TRACE(fmt::format("{}x{}", w, h));
        Frame f(w, h, w * 4);
        auto p = WgslProcessor::create(f.scene.params, f.type, DistortionModel::OpenCVFisheye, {}, f.buffers, 0);
        ASSERT_TRUE(p.has_value()) << p.error().debug();
        ASSERT_TRUE((*p)->process_frame(f.buffers, f.transform, {}).has_value());
        std::vector<std::byte> cpu(f.out.size(), std::byte{0x11});
        ASSERT_TRUE(core::cpu_undistort::warp_frame_cpu(f.type, {f.src, w, h, std::int64_t(w * 4)}, {cpu, w, h, std::int64_t(w * 4)},
                                                  f.scene.params, DistortionModel::OpenCVFisheye, {}, f.scene.matrices));
        // GPU and CPU may round differently, so a difference of 1 is accepted everywhere and a
        // larger one in at most one byte of 2000. For 1800 x 8 that is 28 of 57600 bytes.
        std::size_t over = 0;
        for (std::size_t i = 0; i < cpu.size(); ++i) over += std::abs(int(cpu[i]) - int(f.out[i])) > 1;
        EXPECT_LE(over, cpu.size() / 2000);
    }
}

// The compute path of 1921 pixels across dispatches 241 groups; the invocations past the row
// (1921..1927) must write nothing, or they would overwrite the next row's first pixels.
TEST_F(OnDevice, ComputePathWritesOnlyItsPixels) {
    const std::size_t w = 1921, h = 8, stride = w * 16;
    Frame f(w, h, stride, PixelType::RgbaF32);
    auto p = WgslProcessor::create(f.scene.params, f.type, DistortionModel::OpenCVFisheye, {}, f.buffers, 0, {true});
    ASSERT_TRUE(p.has_value()) << p.error().debug();
    // Without this check a fall back to the render path would pass unnoticed, and the test would
    // say nothing about the compute dispatch.
    ASSERT_EQ((*p)->pipeline(), WgslPipeline::Compute);
    ASSERT_TRUE((*p)->process_frame(f.buffers, f.transform, {}).has_value());
    std::vector<std::byte> cpu(f.out.size(), std::byte{0x11});
    ASSERT_TRUE(core::cpu_undistort::warp_frame_cpu(f.type, {f.src, w, h, std::int64_t(stride)}, {cpu, w, h, std::int64_t(stride)},
                                              f.scene.params, DistortionModel::OpenCVFisheye, {}, f.scene.matrices));
    std::size_t over = 0;
    // Steps through the floats, not the bytes. There are 61472 of them, so 30 may be off. Seven
    // stray pixels at each of the 7 row boundaries would touch 196 floats, well above that.
    for (std::size_t i = 0; i < cpu.size(); i += 4) over += std::abs(load(f.type, &cpu[i]) - load(f.type, &f.out[i])) > 1e-4f;
    EXPECT_LE(over, cpu.size() / 4 / 2000);
}

// Made on one thread that stays alive, frames on other threads meanwhile, released on yet another:
// exactly the frame the first thread renders. Each action releases Dawn's context from its thread;
// without that the context would still be current on the first thread when the others use it.
TEST_F(OnDevice, MovesBetweenThreads) {
    Frame f(96, 24, 96 * 4);
    // p and results carry no lock of their own. The first thread writes them before it sets the
    // stage under the mutex, the main thread reads them after seeing that stage, and the later
    // threads are joined one by one, so no two threads touch them at the same time.
    std::unique_ptr<WgslProcessor> p;
    std::vector<std::vector<std::byte>> results;
    std::mutex m;
    std::condition_variable cv;
    int stage = 0;  // 1: made and rendered on the first thread; 2: the others are done
    std::thread first([&] {
        auto made = WgslProcessor::create(f.scene.params, f.type, DistortionModel::OpenCVFisheye, {}, f.buffers, 0);
        if (made && (*made)->process_frame(f.buffers, f.transform, {})) {
            p = std::move(*made);
            // Stored as a copy, because the later frames draw into the same f.out.
            results.push_back(f.out);
        }
        std::unique_lock l(m);
        stage = 1;
        cv.notify_all();
        cv.wait(l, [&] { return stage == 2; });  // alive while the others render
    });
    {
        std::unique_lock l(m);
        // The predicate covers the case where the first thread has already set the stage and
        // notified before this wait begins.
        cv.wait(l, [&] { return stage == 1; });
    }
    ASSERT_TRUE(p);
    for (int i = 0; i < 3; ++i) {
        std::thread([&] {
            // Cleared before every frame, so a frame that reports success without writing anything
            // cannot pass for an earlier one.
            std::fill(f.out.begin(), f.out.end(), std::byte{0});
            if (p->process_frame(f.buffers, f.transform, {})) results.push_back(f.out);
        }).join();
    }
    // The device is released while the first thread is still waiting, since stage 2 is set after
    // this join.
    std::thread([&] { p.reset(); }).join();
    {
        std::lock_guard l(m);
        stage = 2;
    }
    cv.notify_all();
    first.join();
    // One frame from the first thread and three from the others. A failed frame adds nothing, so
    // it shows up here as a missing result.
    ASSERT_EQ(results.size(), 4u);
    for (const auto& r : results) EXPECT_EQ(r, results.front());
    EXPECT_EQ(live_devices().load(), 0u);
}

// Processors on four threads at once, each with its own device.
TEST_F(OnDevice, FourThreadsAtOnce) {
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&good] {
            // The frame and the processor belong to the thread. The counter is the one thing the
            // threads share, which is why it is atomic.
            Frame f(64, 16, 64 * 4);
            auto p = WgslProcessor::create(f.scene.params, f.type, DistortionModel::OpenCVFisheye, {}, f.buffers, 0);
            if (!p) return;
            bool all = true;
            std::vector<std::byte> first;
            for (int k = 0; k < 5; ++k) {
                all = all && (*p)->process_frame(f.buffers, f.transform, {}).has_value();
                // The first frame is the reference for the four that follow, which must match it
                // byte for byte. Once one step fails, the && keeps process_frame from being called
                // again.
                if (k == 0) first = f.out;
                all = all && first == f.out;
            }
            if (all) ++good;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 4);
}

// A lens index that is a digital lens has no lens functions: refused before any device is made.
TEST_F(OnDevice, ParamCheckBeforeAnyDevice) {
    Frame f(64, 16, 64 * 4);
    // Taken as a starting value and compared at the end, so the test holds whatever number of
    // devices is alive when it begins.
    const std::size_t before = live_devices().load();
    auto p = WgslProcessor::create(f.scene.params, f.type, DistortionModel::GoProSuperview, {}, f.buffers, 0);
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error().kind, GpuInitError::Kind::ParamCheck);
    // Only the parameters say 3 rows; the buffers still describe 16. That is one row below the
    // smallest height the ParamCheck table accepts.
    KernelParams small = f.scene.params;
    small.height = 3;
    auto q = WgslProcessor::create(small, f.type, DistortionModel::OpenCVFisheye, {}, f.buffers, 0);
    ASSERT_FALSE(q.has_value());
    EXPECT_EQ(q.error().kind, GpuInitError::Kind::ParamCheck);
    EXPECT_EQ(live_devices().load(), before);
}

}  // namespace
}  // namespace vantorix::gpu::webgpu::test
