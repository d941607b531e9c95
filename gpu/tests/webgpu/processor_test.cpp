// The WGSL processor on a real device (Dawn; here its OpenGL ES back end on llvmpipe) against the
// CPU warp: every pixel type, lens model, digital lens, kernel, background mode, rolling shutter
// both ways, the lens-correction blend, input rotation, limited range, the fill flag, on the render
// path (textures) and the compute path (buffers); and one processor across frames whose settings
// change its kernel.

#include "webgpu_fixture.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

namespace vantorix::gpu::webgpu::test {
namespace {

struct Case {
    const char* name;
    PixelType type;
    DistortionModel lens;
    std::optional<DistortionModel> digital;
    int interpolation;
    int background_mode;
    bool rolling = false;
    bool horizontal = false;
    bool compute = false;
    // extra settings
    float lens_correction = 1.0f;
    float input_rotation = 0.0f;
    bool limited_range = false;
    bool fill = false;
};

constexpr auto kFish = DistortionModel::OpenCVFisheye;

const Case kCases[] = {
    {"u8_fisheye_bilinear", PixelType::RgbaU8, kFish, {}, 2, 0},
    {"u8_fisheye_bicubic_rs", PixelType::RgbaU8, kFish, {}, 4, 0, true},
    {"u8_fisheye_lanczos_rs_h", PixelType::RgbaU8, kFish, {}, 8, 0, true, true},
    {"u16_standard_bilinear", PixelType::RgbaU16, DistortionModel::OpenCVStandard, {}, 2, 1},
    {"u16_poly3_bicubic_mirror", PixelType::RgbaU16, DistortionModel::Poly3, {}, 4, 2},
    {"u16_poly5_lanczos_margin", PixelType::RgbaU16, DistortionModel::Poly5, {}, 8, 3},
    {"f16_ptlens_bilinear", PixelType::RgbaF16, DistortionModel::PtLens, {}, 2, 0},
    {"f16_insta360_bicubic_rs", PixelType::RgbaF16, DistortionModel::Insta360, {}, 4, 1, true},
    {"f32_fisheye_lanczos_margin", PixelType::RgbaF32, kFish, {}, 8, 3},
    {"f32_standard_bilinear_mirror", PixelType::RgbaF32, DistortionModel::OpenCVStandard, {}, 2, 2},
    {"f32_insta360_lanczos", PixelType::RgbaF32, DistortionModel::Insta360, {}, 8, 0},
    {"u8_superview", PixelType::RgbaU8, DistortionModel::Poly3, DistortionModel::GoProSuperview, 2, 0},
    {"u16_hyperview", PixelType::RgbaU16, kFish, DistortionModel::GoProHyperview, 4, 1},
    {"f32_stretch", PixelType::RgbaF32, DistortionModel::PtLens, DistortionModel::DigitalStretch, 8, 0},
    {"u8_lens_blend", PixelType::RgbaU8, kFish, {}, 4, 0, false, false, false, 0.4f},
    {"f32_lens_blend_digital", PixelType::RgbaF32, DistortionModel::OpenCVStandard, DistortionModel::GoProSuperview, 2, 0,
     false, false, false, 0.6f},
    {"u16_poly3_lens_blend", PixelType::RgbaU16, DistortionModel::Poly3, {}, 4, 0, false, false, false, 0.4f},
    {"f32_poly5_lens_blend", PixelType::RgbaF32, DistortionModel::Poly5, {}, 2, 0, false, false, false, 0.4f},
    {"f32_ptlens_lens_blend", PixelType::RgbaF32, DistortionModel::PtLens, {}, 8, 0, false, false, false, 0.25f},
    {"compute_f32_ptlens_lens_blend", PixelType::RgbaF32, DistortionModel::PtLens, {}, 2, 0, false, false, true, 0.4f},
    {"u16_rotation", PixelType::RgbaU16, kFish, {}, 2, 1, false, false, false, 1.0f, 7.5f},
    {"u8_limited_range", PixelType::RgbaU8, kFish, {}, 4, 1, false, false, false, 1.0f, 0.0f, true},
    {"u16_limited_range_rs", PixelType::RgbaU16, DistortionModel::Poly5, {}, 2, 0, true, false, false, 1.0f, 0.0f, true},
    {"f32_fill", PixelType::RgbaF32, kFish, {}, 2, 0, false, false, false, 1.0f, 0.0f, false, true},
    {"compute_f32_fisheye_bilinear", PixelType::RgbaF32, kFish, {}, 2, 0, false, false, true},
    {"compute_f32_poly5_lanczos_rs", PixelType::RgbaF32, DistortionModel::Poly5, {}, 8, 3, true, false, true},
    {"compute_f32_hyperview_bicubic_mirror", PixelType::RgbaF32, DistortionModel::Insta360,
     DistortionModel::GoProHyperview, 4, 2, false, false, true},
};

// The largest allowed difference per component, in the pixel type's units.
float tolerance(PixelType t) {
    switch (t) {
        case PixelType::RgbaU8:
        case PixelType::RgbaU16: return 1.0f;
        case PixelType::RgbaF16: return 1e-3f;
        case PixelType::RgbaF32: break;
    }
    return 1e-4f;
}

struct Rendered {
    std::vector<std::byte> gpu, cpu;
    std::string backend_error;
};

Rendered render(const Case& c, std::size_t w, std::size_t h, std::size_t in_stride, std::size_t out_stride) {
    Scene scene = make_scene(c.type, w, h, in_stride, out_stride, c.lens, c.digital, c.interpolation,
                             c.background_mode, c.rolling, c.horizontal);
    KernelParams& k = scene.params;
    k.lens_correction_amount = c.lens_correction;
    k.input_rotation = c.input_rotation;
    if (c.limited_range) k.flags |= kernel_flags::kLimitedRange;
    if (c.fill) k.flags |= kernel_flags::kFillBackground;
    auto src = make_source(c.type, w, h, in_stride);
    Rendered r;
    r.gpu.assign(out_stride * h, std::byte{0x33});
    r.cpu = r.gpu;

    FrameTransform t;
    t.kernel_params = k;
    t.matrices = scene.matrices;
    const auto cpu = core::cpu_undistort::warp_frame_cpu(
        c.type, {src, w, h, std::int64_t(in_stride)}, {r.cpu, w, h, std::int64_t(out_stride)}, k, c.lens, c.digital,
        scene.matrices);
    EXPECT_TRUE(cpu.has_value());

    FrameBufferPair b = host_buffers(src, w, h, in_stride, r.gpu, out_stride);
    auto p = WgslProcessor::create(k, c.type, c.lens, c.digital, b, 0, HostResourceChoice{c.compute});
    if (!p) {
        r.backend_error = p.error().debug();
        return r;
    }
    EXPECT_EQ((*p)->pipeline(), c.compute ? WgslPipeline::Compute : WgslPipeline::Render);
    const auto done = (*p)->process_frame(b, t, {});
    if (!done) r.backend_error = done.error();
    return r;
}

// The worst difference over every component of the image, and how many exceed `tol`.
struct Diff {
    float worst = 0.0f;
    std::size_t over = 0;
    std::string where;
};
Diff compare(PixelType t, const std::vector<std::byte>& a, const std::vector<std::byte>& b, std::size_t w,
             std::size_t h, std::size_t stride, float tol) {
    Diff d;
    const std::size_t c = pixel_bytes(t) / 4;
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w * 4; ++x) {
            const float va = load(t, a.data() + y * stride + x * c);
            const float vb = load(t, b.data() + y * stride + x * c);
            const float e = std::abs(va - vb);
            if (!(e <= tol)) ++d.over;
            if (!(e <= d.worst)) {
                d.worst = e;
                d.where = fmt::format("({}, {}) channel {}: GPU {} CPU {}", x / 4, y, x % 4, va, vb);
            }
        }
    return d;
}

class AgainstCpuWarp : public ::testing::TestWithParam<Case> {};

TEST_P(AgainstCpuWarp, WithinOneStep) {
    VX_REQUIRE_WGPU_ADAPTER();
    const Case& c = GetParam();
    const std::size_t w = 160, h = 96;
    const std::size_t px = pixel_bytes(c.type);
    const std::size_t in_stride = w * px + 16 * px;  // padded rows
    const std::size_t out_stride = w * px + 4 * px;
    const Rendered r = render(c, w, h, in_stride, out_stride);
    ASSERT_TRUE(r.backend_error.empty()) << r.backend_error;
    // Every component within one step, but for a few pixels whose source position lies within
    // an ulp of a 1/32-pixel step (the GPU's division and fused operations differ there): those
    // may take the neighbouring step, which moves this source by at most 0.25 % of full scale.
    const Diff d = compare(c.type, r.gpu, r.cpu, w, h, out_stride, tolerance(c.type));
    EXPECT_LE(d.over, w * h * 4 / 2000) << "worst " << d.worst << " at " << d.where;
    EXPECT_LE(d.worst, std::max(tolerance(c.type), 0.0025f * full_scale(c.type))) << d.where;
}

INSTANTIATE_TEST_SUITE_P(Settings, AgainstCpuWarp, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One processor, frames whose settings differ from the first one's under the same key (lens
// blend, input rotation and background mode change its kernel; a source rectangle inside the frame
// moves the edge its taps stop at), then the first settings again: each frame as the CPU warp
// renders it, on both paths.
TEST(WgslProcessor, EveryFrameSettingUnderOneProcessorRendersAsTheCpuWarp) {
    VX_REQUIRE_WGPU_ADAPTER();
    struct Step {
        const char* name;
        int background_mode;
        float lens_correction;
        float input_rotation;
        bool inner_source = false;
    };
    const Step steps[] = {
        {"first", 0, 1.0f, 0.0f},           {"margin", 3, 1.0f, 0.0f},          {"blend", 0, 0.4f, 0.0f},
        {"rotation", 0, 1.0f, 7.5f},        {"all", 2, 0.6f, -3.0f},            {"repeat_inner_source", 1, 1.0f, 0.0f, true},
        {"inner_source", 0, 1.0f, 0.0f, true}, {"first_again", 0, 1.0f, 0.0f},
    };
    const std::size_t w = 160, h = 96;
    for (const bool compute : {false, true}) {
        const PixelType t = compute ? PixelType::RgbaF32 : PixelType::RgbaU16;
        const std::size_t stride = w * pixel_bytes(t);
        const Scene scene = make_scene(t, w, h, stride, stride, DistortionModel::Poly5, {}, 4, 0, true, false);
        auto src = make_source(t, w, h, stride);
        std::vector<std::byte> gpu(stride * h), cpu(stride * h);
        FrameBufferPair b = host_buffers(src, w, h, stride, gpu, stride);
        auto p = WgslProcessor::create(scene.params, t, DistortionModel::Poly5, {}, b, 0, HostResourceChoice{compute});
        ASSERT_TRUE(p.has_value()) << p.error().debug();
        for (const Step& step : steps) {
            SCOPED_TRACE(fmt::format("{} compute {}", step.name, compute));
            FrameTransform f;
            f.kernel_params = scene.params;
            f.matrices = scene.matrices;
            KernelParams& k = f.kernel_params;
            k.background_mode = step.background_mode;
            k.lens_correction_amount = step.lens_correction;
            k.input_rotation = step.input_rotation;
            if (step.inner_source) k.source_rect = {9, 5, int(w) - 21, int(h) - 12};
            std::fill(gpu.begin(), gpu.end(), std::byte{0x33});
            std::fill(cpu.begin(), cpu.end(), std::byte{0x33});
            const auto done = (*p)->process_frame(b, f, {});
            ASSERT_TRUE(done.has_value()) << done.error();
            ASSERT_TRUE(core::cpu_undistort::warp_frame_cpu(t, {src, w, h, std::int64_t(stride)}, {cpu, w, h, std::int64_t(stride)},
                                                      k, DistortionModel::Poly5, {}, f.matrices));
            const Diff d = compare(t, gpu, cpu, w, h, stride, tolerance(t));
            EXPECT_LE(d.over, w * h * 4 / 2000) << "worst " << d.worst << " at " << d.where;
            EXPECT_LE(d.worst, std::max(tolerance(t), 0.0025f * full_scale(t))) << d.where;
        }
    }
}

// A uniform opaque frame: integer formats give exactly the CPU warp's bytes (which keep opaque
// opaque inside, integer output rounded to nearest), floats within their tolerance; only the
// background taps at the edges differ from the source.
TEST(WgslProcessor, UniformFrameGivesTheCpuWarpsBytes) {
    VX_REQUIRE_WGPU_ADAPTER();
    for (PixelType t : {PixelType::RgbaU8, PixelType::RgbaU16, PixelType::RgbaF16, PixelType::RgbaF32}) {
        for (int n : {2, 4, 8}) {
            SCOPED_TRACE(fmt::format("type {} taps {}", int(t), n));
            const std::size_t w = 64, h = 16, stride = w * pixel_bytes(t);
            Scene s = make_scene(t, w, h, stride, stride, kFish, {}, n, 1, false, false);
            std::vector<std::byte> src(stride * h), out(stride * h), cpu(stride * h);
            for (std::size_t i = 0; i < w * h * 4; ++i) store(t, src.data() + i * (pixel_bytes(t) / 4), 1.0f);
            FrameBufferPair b = host_buffers(src, w, h, stride, out, stride);
            auto p = WgslProcessor::create(s.params, t, kFish, {}, b, 0);
            ASSERT_TRUE(p.has_value()) << p.error().debug();
            FrameTransform tr;
            tr.kernel_params = s.params;
            tr.matrices = s.matrices;
            ASSERT_TRUE((*p)->process_frame(b, tr, {}).has_value());
            ASSERT_TRUE(core::cpu_undistort::warp_frame_cpu(t, {src, w, h, std::int64_t(stride)}, {cpu, w, h, std::int64_t(stride)},
                                                      s.params, kFish, {}, s.matrices));
            const bool integral = t == PixelType::RgbaU8 || t == PixelType::RgbaU16;
            const Diff d = compare(t, out, cpu, w, h, stride, integral ? 0.0f : tolerance(t));
            EXPECT_EQ(d.over, 0u) << "worst " << d.worst << " at " << d.where;
            // the middle row is opaque white on both
            const std::size_t mid = (h / 2) * stride + (w / 2) * pixel_bytes(t);
            for (std::size_t c = 0; c < 4; ++c)
                EXPECT_EQ(load(t, out.data() + mid + c * pixel_bytes(t) / 4), integral ? full_scale(t) : load(t, cpu.data() + mid + c * pixel_bytes(t) / 4));
        }
    }
}

// Every output pixel lands exactly half a 1/32 step past a sub-pixel position (an identity lens
// shifted by 1/64 pixel): halves round away from zero, as on the CPU, not to even.
TEST(WgslProcessor, HalfStepPositionsRoundAsTheCpuWarp) {
    VX_REQUIRE_WGPU_ADAPTER();
    const std::size_t w = 160, h = 32, stride = w * 4;
    Scene s = make_scene(PixelType::RgbaU8, w, h, stride, stride, kFish, {}, 2, 0, false, false);
    s.params.k = {};
    s.params.f = {1.0f, 1.0f};
    s.params.c = {0.0f, 0.0f};
    s.matrices.assign(1, MatrixEntry{{1.0f, 0.0f, 1.0f / 64.0f, 0.0f, 1.0f, 1.0f / 64.0f, 0.0f, 0.0f, 1.0f}});
    auto src = make_source(PixelType::RgbaU8, w, h, stride);
    // a strong per-pixel pattern, so that the weight row matters
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = std::byte((i * 97) % 256);
    std::vector<std::byte> gpu(stride * h), cpu(stride * h);
    FrameBufferPair b = host_buffers(src, w, h, stride, gpu, stride);
    auto p = WgslProcessor::create(s.params, PixelType::RgbaU8, kFish, {}, b, 0);
    ASSERT_TRUE(p.has_value()) << p.error().debug();
    FrameTransform t;
    t.kernel_params = s.params;
    t.matrices = s.matrices;
    ASSERT_TRUE((*p)->process_frame(b, t, {}).has_value());
    ASSERT_TRUE(core::cpu_undistort::warp_frame_cpu(PixelType::RgbaU8, {src, w, h, std::int64_t(stride)},
                                              {cpu, w, h, std::int64_t(stride)}, s.params, kFish, {}, s.matrices));
    const Diff d = compare(PixelType::RgbaU8, gpu, cpu, w, h, stride, 1.0f);
    EXPECT_EQ(d.over, 0u) << "worst " << d.worst << " at " << d.where;
}

}  // namespace
}  // namespace vantorix::gpu::webgpu::test
