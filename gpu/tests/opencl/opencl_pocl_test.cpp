// The OpenCL back end on PoCL (a real OpenCL compiler and runtime on the processor), through
// `process_pixels`, against the CPU resampler: every pixel format PoCL builds, every lens model and
// digital lens, kernel and background mode, rolling shutter along both axes, limited range; frames
// in host memory and in the test's own OpenCL memory handed over as a host does; and the frames
// that OpenCL cannot serve going to the CPU.

#if VANTORIX_ORACLE_TESTS

#include <vantorix/gpu/opencl.hpp>

#include "vantorix/testing/test_host.hpp"

#include <vantorix/platform/log.hpp>
#include <vantorix/testing/oracle.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdio>
#include <map>

namespace vantorix::gpu {
namespace {

using namespace cl;
using core::test_host::Frame;
using core::test_host::kH;
using core::test_host::kW;
using core::test_host::TestHost;

bool have_pocl() {
    const Api* api = loaded_api();
    return api && !list_opencl_devices(*api, CL_DEVICE_TYPE_ALL).empty();
}

struct PoclFixture : ::testing::Test {
    void SetUp() override {
        BackendSwitches::set_opencl_off(false);
        BackendSwitches::set_opencl_device_types(kDeviceTypeAll, kDeviceTypeCpu);
    }
    void TearDown() override {
        BackendSwitches::set_opencl_device_types(kDeviceTypeGpu | kDeviceTypeAccelerator, kDeviceTypeGpu);
    }
};

struct Settings {
    PixelType type = PixelType::RgbaU8;
    DistortionModel lens = DistortionModel::OpenCVFisheye;
    std::optional<DistortionModel> digital;
    Interpolation kernel = Interpolation::Bilinear;
    std::uint8_t background_mode = 0;
    bool horizontal_rs = false;
    bool limited_range = false;
    double lens_correction = 1.0;
    bool fill = false;
};

std::string describe(const Settings& s) {
    return fmt::format("type {} lens {} digital {} taps {} mode {} hrs {} limited {} correction {} fill {}",
                       static_cast<int>(s.type), distortion_model_name(s.lens),
                       s.digital ? distortion_model_name(*s.digital) : "-", static_cast<int>(s.kernel), s.background_mode,
                       s.horizontal_rs, s.limited_range, s.lens_correction, s.fill);
}

void apply(TestHost& host, const Settings& s, bool gpu) {
    host.update_compute_params();
    auto st = host.stab.write();
    st->compute.lens_model = s.lens;
    st->compute.digital_lens = s.digital;
    if (s.digital) st->compute.digital_lens_params = std::vector<double>{0.2, 0.1, 0.05, 0.0};
    st->compute.background_mode = s.background_mode;
    st->compute.background_color = {0.1f, 0.2f, 0.3f, 1.0f};
    st->compute.background_margin = 0.1;
    st->compute.background_margin_feather = 0.05;
    st->compute.horizontal_rs = s.horizontal_rs;
    st->compute.lens_correction_amount = s.lens_correction;
    st->interpolation = s.kernel;
    st->kernel_flags = (s.limited_range ? kernel_flags::kLimitedRange : 0) | (s.fill ? kernel_flags::kFillBackground : 0);
    st->frame_transforms.clear();
    if (gpu) {
        install_gpu_arms({make_opencl_arm()});
        add_gpu_backend(*st);
    }
}

Frame source(PixelType type) {
    Frame f(type, kW, kH);
    for (std::size_t y = 0; y < kH; ++y)
        for (std::size_t x = 0; x < kW; ++x) {
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            f.set(x, y, {0.5f + 0.45f * std::sin(fx * 0.11f + fy * 0.03f), 0.5f + 0.45f * std::cos(fy * 0.13f),
                         ((x / 16 + y / 16) % 2) ? 0.9f : 0.1f, 0.75f + 0.2f * std::sin(fx * 0.02f)});
        }
    return f;
}

// The largest difference of two frames of one size, in steps of the format (u8, u16) or in value
// (f16, f32).
double max_difference(const Frame& a, const Frame& b) {
    const double scale = a.type == PixelType::RgbaU8 ? 255.0 : a.type == PixelType::RgbaU16 ? 65535.0 : 1.0;
    double worst = 0.0;
    for (std::size_t y = 0; y < a.h; ++y)
        for (std::size_t x = 0; x < a.w; ++x) {
            const auto p = a.get(x, y), q = b.get(x, y);
            for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(double(p[c]) - double(q[c])) * scale);
        }
    return worst;
}

double tolerance(PixelType t) { return t == PixelType::RgbaF32 ? 1e-4 : t == PixelType::RgbaF16 ? 1e-3 : 1.0; }

// Renders the settings through the GPU back end and through the CPU alone: (OpenCL frame, CPU frame, backend).
struct Rendered {
    Frame gpu, cpu;
    std::string backend;
};
Rendered render(const Settings& s, const Frame& src_in) {
    Frame src = src_in;
    TestHost gpu_host, cpu_host;
    apply(gpu_host, s, true);
    apply(cpu_host, s, false);
    Rendered r{Frame(s.type, kW, kH), Frame(s.type, kW, kH), {}};
    auto done = process_pixels(gpu_host, 1000000, core::test_host::pair_of(src, r.gpu), s.type);
    EXPECT_TRUE(done) << describe(s) << ": " << done.error().debug();
    if (done) r.backend = done->backend;
    EXPECT_TRUE(process_pixels(cpu_host, 1000000, core::test_host::pair_of(src, r.cpu), s.type));
    return r;
}

TEST_F(PoclFixture, FramesOnPoclMatchTheCpuResampler) {
    VX_REQUIRE_ORACLE(have_pocl(), "PoCL (pocl-opencl-icd)");
    std::vector<Settings> cases;
    for (PixelType t : {PixelType::RgbaU8, PixelType::RgbaU16, PixelType::RgbaF32})
        for (Interpolation k : {Interpolation::Bilinear, Interpolation::Bicubic, Interpolation::Lanczos4})
            cases.push_back({.type = t, .kernel = k});
    for (DistortionModel m : {DistortionModel::OpenCVStandard, DistortionModel::Poly3, DistortionModel::Poly5,
                              DistortionModel::PtLens, DistortionModel::Insta360})
        cases.push_back({.type = PixelType::RgbaF32, .lens = m, .kernel = Interpolation::Bicubic});
    for (DistortionModel d : {DistortionModel::GoProSuperview, DistortionModel::GoProHyperview, DistortionModel::DigitalStretch})
        cases.push_back({.type = PixelType::RgbaU16, .digital = d});
    for (std::uint8_t mode : {1, 2, 3}) {
        cases.push_back({.type = PixelType::RgbaU8, .kernel = Interpolation::Bicubic, .background_mode = mode});
        cases.push_back({.type = PixelType::RgbaF32, .kernel = Interpolation::Lanczos4, .background_mode = mode});
    }
    cases.push_back({.type = PixelType::RgbaU8, .horizontal_rs = true});
    cases.push_back({.type = PixelType::RgbaF32, .kernel = Interpolation::Lanczos4, .horizontal_rs = true});
    cases.push_back({.type = PixelType::RgbaU16, .limited_range = true});
    cases.push_back({.type = PixelType::RgbaU8, .kernel = Interpolation::Bicubic, .limited_range = true});
    cases.push_back({.type = PixelType::RgbaF32, .lens_correction = 0.4});
    cases.push_back({.type = PixelType::RgbaU8, .lens = DistortionModel::Poly3, .lens_correction = 0.0});
    // Lens correction below full runs the radial models' inverse on every pixel.
    for (DistortionModel m : {DistortionModel::Poly3, DistortionModel::Poly5, DistortionModel::PtLens})
        cases.push_back({.type = PixelType::RgbaF32, .lens = m, .lens_correction = 0.4});
    cases.push_back({.type = PixelType::RgbaU16, .fill = true});

    std::map<PixelType, Frame> sources;
    for (PixelType t : {PixelType::RgbaU8, PixelType::RgbaU16, PixelType::RgbaF32}) sources.emplace(t, source(t));
    for (const Settings& s : cases) {
        const Rendered r = render(s, sources.at(s.type));
        EXPECT_EQ(r.backend, "OpenCL") << describe(s);
        const double diff = max_difference(r.gpu, r.cpu);
        // The lens-correction blend of the fisheye takes the device's tangent, a few ulp from the
        // CPU's: a position may land one 1/32-pixel step away, which moves a sample on the source's
        // sharp edges (a jump of 0.8) by 0.8 / 32.
        const bool device_tan = s.lens == DistortionModel::OpenCVFisheye && s.lens_correction < 1.0;
        EXPECT_LE(diff, device_tan ? 0.8 / 32 * (s.type == PixelType::RgbaF32 ? 1.0 : 256.0) + tolerance(s.type)
                                   : tolerance(s.type))
            << describe(s);
        if (std::getenv("VX_DUMP") && diff > tolerance(s.type)) {
            int n = 0;
            for (std::size_t y = 0; y < kH; ++y)
                for (std::size_t x = 0; x < kW; ++x) {
                    const auto p = r.gpu.get(x, y), q = r.cpu.get(x, y);
                    if (std::abs(p[0] - q[0]) > 0.004f && n++ < 5) std::printf("%zu,%zu gpu %f cpu %f\n", x, y, p[0], q[0]);
                }
            std::printf("%d differ\n", n);
        }
        // the frame shows something of the source, not only the background
        std::size_t changed = 0;
        for (std::size_t y = 0; y < kH; y += 7)
            for (std::size_t x = 0; x < kW; x += 7) changed += r.gpu.get(x, y) != r.gpu.get(0, 0);
        if (!s.fill) EXPECT_GT(changed, 1000u) << describe(s);
    }
}

TEST_F(PoclFixture, AHalfFloatKernelPoclCannotBuildLeavesItsLogAndTheCpuRenders) {
    VX_REQUIRE_ORACLE(have_pocl(), "PoCL (pocl-opencl-icd)");
    Settings s{.type = PixelType::RgbaF16, .kernel = Interpolation::Bicubic};
    log::CaptureSink capture;
    const Rendered r = render(s, source(PixelType::RgbaF16));
    // PoCL on this processor has no cl_khr_fp16: the build fails and says why
    bool build_log = false;
    for (const auto& e : capture.entries())
        build_log |= e.message.starts_with("OpenCL error init_backends: Api { call: \"clBuildProgram\", status: -11") &&
                     e.message.find("log: ") != std::string::npos;
    const Api* api = loaded_api();
    cl_platform_id p;
    cl_device_id d;
    api->clGetPlatformIDs(1, &p, nullptr);
    api->clGetDeviceIDs(p, CL_DEVICE_TYPE_ALL, 1, &d, nullptr);
    std::string ext(4096, '\0');
    api->clGetDeviceInfo(d, CL_DEVICE_EXTENSIONS, ext.size(), ext.data(), nullptr);
    if (ext.find("cl_khr_fp16") == std::string::npos) {
        EXPECT_TRUE(build_log);
        EXPECT_EQ(r.backend, "CPU");
        EXPECT_EQ(r.gpu.bytes, r.cpu.bytes);
    } else {
        EXPECT_EQ(r.backend, "OpenCL");
        EXPECT_LE(max_difference(r.gpu, r.cpu), tolerance(s.type));
    }
}

// The test's own context, queue and memory objects, made as a host makes them.
struct HostOpenCl {
    const Api* api = loaded_api();
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;
    cl_device_id device = nullptr;
    HostOpenCl() {
        cl_platform_id p;
        api->clGetPlatformIDs(1, &p, nullptr);
        api->clGetDeviceIDs(p, CL_DEVICE_TYPE_ALL, 1, &device, nullptr);
        cl_int e = 0;
        context = api->clCreateContext(nullptr, 1, &device, nullptr, nullptr, &e);
        queue = api->clCreateCommandQueue(context, device, 0, &e);
    }
    ~HostOpenCl() {
        api->clReleaseCommandQueue(queue);
        api->clReleaseContext(context);
    }
    cl_mem buffer(std::size_t size, const void* data = nullptr) {
        cl_int e = 0;
        cl_mem m = api->clCreateBuffer(context, CL_MEM_READ_WRITE, size, nullptr, &e);
        if (data) api->clEnqueueWriteBuffer(queue, m, CL_TRUE, 0, size, data, 0, nullptr, nullptr);
        return m;
    }
};

TEST_F(PoclFixture, TheHostsOwnOpenClMemoryIsWarpedOnItsQueue) {
    VX_REQUIRE_ORACLE(have_pocl(), "PoCL (pocl-opencl-icd)");
    HostOpenCl host_cl;
    for (PixelType t : {PixelType::RgbaU8, PixelType::RgbaF32}) {
        const Settings s{.type = t, .kernel = Interpolation::Lanczos4};
        Frame src = source(t), expected(t, kW, kH), got(t, kW, kH);
        TestHost cpu_host, gpu_host;
        apply(cpu_host, s, false);
        apply(gpu_host, s, true);
        ASSERT_TRUE(process_pixels(cpu_host, 1000000, core::test_host::pair_of(src, expected), t));
        cl_mem in = host_cl.buffer(src.bytes.size(), src.bytes.data());
        cl_mem out = host_cl.buffer(got.bytes.size());
        FrameBufferPair b = core::test_host::pair_of(src, got);
        b.input.data.value = PixelBufferRef::OpenCL{in, host_cl.queue};
        b.output.data.value = PixelBufferRef::OpenCL{out, host_cl.queue};
        auto done = process_pixels(gpu_host, 1000000, b, t);
        ASSERT_TRUE(done) << done.error().debug();
        EXPECT_EQ(done->backend, "OpenCL");
        host_cl.api->clEnqueueReadBuffer(host_cl.queue, out, CL_TRUE, 0, got.bytes.size(), got.bytes.data(), 0, nullptr, nullptr);
        EXPECT_LE(max_difference(got, expected), tolerance(t)) << static_cast<int>(t);
        // the slot took the host's context
        const auto slot = opencl_context_slot();
        ASSERT_TRUE(slot);
        EXPECT_EQ(slot->context, host_cl.context);

        // memory too short for the frame, or of another context: refused, and nothing else takes
        // an OpenCL frame
        cl_mem short_out = host_cl.buffer(got.bytes.size() / 2);
        HostOpenCl other;
        cl_mem foreign = other.buffer(got.bytes.size());
        for (cl_mem bad : {short_out, foreign}) {
            FrameBufferPair bb = b;
            bb.output.data.value = PixelBufferRef::OpenCL{bad, host_cl.queue};
            log::CaptureSink capture;
            auto refused = process_pixels(gpu_host, 1000000, bb, t);
            EXPECT_FALSE(refused);
            EXPECT_TRUE(capture.contains("OpenCL error undistort: UnsupportedBuffer"));
        }
        for (cl_mem m : {in, out, short_out}) host_cl.api->clReleaseMemObject(m);
        other.api->clReleaseMemObject(foreign);
    }
}

TEST_F(PoclFixture, AFrameTheDeviceCannotServeIsRenderedByTheCpu) {
    VX_REQUIRE_ORACLE(have_pocl(), "PoCL (pocl-opencl-icd)");
    const Settings s{.type = PixelType::RgbaU8, .kernel = Interpolation::Bicubic};
    Frame src = source(s.type), out(s.type, kW, kH), cpu(s.type, kW, kH);
    TestHost gpu_host, cpu_host;
    apply(gpu_host, s, true);
    apply(cpu_host, s, false);
    ASSERT_EQ(process_pixels(gpu_host, 1000000, core::test_host::pair_of(src, out), s.type)->backend, "OpenCL");
    ASSERT_TRUE(process_pixels(cpu_host, 1000000, core::test_host::pair_of(src, cpu), s.type));
    // the same geometry in a longer input buffer: the device buffer no longer fits
    std::vector<std::byte> longer(src.bytes.size() + 64);
    std::copy(src.bytes.begin(), src.bytes.end(), longer.begin());
    FrameBufferPair b = core::test_host::pair_of(src, out);
    b.input.data.value = PixelBufferRef::Cpu{longer};
    std::fill(out.bytes.begin(), out.bytes.end(), std::byte{0});
    log::CaptureSink capture;
    auto done = process_pixels(gpu_host, 1000000, b, s.type);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->backend, "CPU");
    EXPECT_TRUE(capture.contains("Buffer size mismatch input! "));
    EXPECT_EQ(out.bytes, cpu.bytes);
    // the broken processor is not kept: the next frame sets up OpenCL again
    done = process_pixels(gpu_host, 1000000, core::test_host::pair_of(src, out), s.type);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->backend, "OpenCL");
}

// A frame zoomed out past the source's edges, on an output wider and taller than its output
// area, straight through the processor: footprints wholly inside the source (the tap loop without
// tests), footprints across its edge (taps outside weigh the background), points outside the
// source, pixels outside the output area (the kernel writes the background, nothing else does)
// and a last work-item of four lanes. The CPU warp is the reference.
TEST_F(PoclFixture, AFrameAcrossTheSourceEdgeMatchesTheCpuWarpOnBothTapPaths) {
    VX_REQUIRE_ORACLE(have_pocl(), "PoCL (pocl-opencl-icd)");
    constexpr int sw = 96, sh = 64;       // source
    constexpr int ow = 100, oh = 70;      // output buffer (100 = 12 groups of eight and four lanes)
    constexpr int aw = 88, ah = 60;       // output area, from (6, 4)
    struct Case {
        PixelType type;
        int taps;
        std::int32_t background_mode;
        float input_rotation = 0.0f;
        std::int32_t next_background_mode = -1;  // the next frame's, when it changes (another program)
    };
    const Case cases[] = {{PixelType::RgbaU8, 2, 0},  {PixelType::RgbaU8, 8, 0},        {PixelType::RgbaU16, 4, 0},
                          {PixelType::RgbaF32, 2, 0}, {PixelType::RgbaF32, 8, 0},       {PixelType::RgbaF32, 4, 3},
                          {PixelType::RgbaU8, 4, 1},  {PixelType::RgbaF32, 4, 0, 12.0f, 2}};
    for (const Case& c : cases) {
        const std::string what = fmt::format("type {} taps {} mode {} rotation {}", static_cast<int>(c.type), c.taps,
                                             c.background_mode, c.input_rotation);
        const std::size_t px = core::cpu_undistort::pixel_size(c.type);
        Frame src(c.type, sw, sh);
        std::uint32_t seed = 7;
        for (int y = 0; y < sh; ++y)
            for (int x = 0; x < sw; ++x) {
                std::array<float, 4> v;
                for (float& ch : v) ch = float((seed = seed * 1664525u + 1013904223u) >> 8) / float(1 << 24);
                src.set(std::size_t(x), std::size_t(y), v);
            }
        KernelParams k;
        k.width = sw, k.height = sh, k.stride = sw * int(px);
        k.output_width = aw, k.output_height = ah, k.output_stride = ow * int(px);
        k.output_rect = {6, 4, aw, ah};
        k.source_rect = {0, 0, sw, sh};
        k.safe_area_rect = {0.0f, 0.0f, float(aw), float(ah)};
        k.interpolation = c.taps;
        k.bytes_per_pixel = int(px);
        k.pix_element_count = 4;
        k.background = {0.9f, 0.1f, 0.6f, 1.0f};
        k.background_mode = c.background_mode;
        k.input_rotation = c.input_rotation;
        k.background_margin = 0.1f;
        k.background_margin_feather = 0.05f;
        k.f = {60.0f, 60.0f};
        k.c = {sw / 2.0f, sh / 2.0f};
        k.k = {0.03f, -0.01f, 0.002f, 0.0f};
        k.fov = 1.0f;
        k.lens_correction_amount = 1.0f;
        k.input_horizontal_stretch = k.input_vertical_stretch = 1.0f;
        const bool integer = c.type != PixelType::RgbaF32;
        k.max_pixel_value = c.type == PixelType::RgbaU8 ? 255.0f : c.type == PixelType::RgbaU16 ? 65535.0f : 1.0f;
        k.pixel_value_limit = integer ? k.max_pixel_value : 3.4028235e38f;
        // the output camera sees wider than the source, turned a little, turning during the readout
        Eigen::Matrix3d cam = Eigen::Matrix3d::Identity();
        cam(0, 0) = cam(1, 1) = 60.0 * 0.7;
        cam(0, 2) = aw / 2.0;
        cam(1, 2) = ah / 2.0;
        std::vector<MatrixEntry> matrices;
        for (int row = 0; row < sh; ++row) {
            const double s = double(row) / sh - 0.5;
            const Eigen::Matrix3d r = (Eigen::AngleAxisd(0.05 + 0.01 * s, Eigen::Vector3d::UnitZ()) *
                                       Eigen::AngleAxisd(0.03 * s, Eigen::Vector3d::UnitY()))
                                          .toRotationMatrix();
            matrices.push_back(MatrixEntry::from(core::RowMatrix3f::from(r * cam.inverse())));
        }
        k.matrix_count = sh;

        // the reference: the CPU warp leaves the pixels outside the output area, which show the background
        std::vector<std::byte> expected(std::size_t(ow) * oh * px), got(expected.size(), std::byte{0xA5});
        Frame bg_pixel(c.type, 1, 1);
        bg_pixel.set(0, 0, {0.9f, 0.1f, 0.6f, 1.0f});
        for (std::size_t i = 0; i < expected.size(); i += px) std::memcpy(expected.data() + i, bg_pixel.bytes.data(), px);
        ASSERT_TRUE(warp_frame_cpu(c.type, {src.bytes, sw, sh, k.stride}, {expected, ow, oh, k.output_stride}, k,
                                   DistortionModel::OpenCVFisheye, std::nullopt, matrices))
            << what;

        PixelBufferDesc in = src.desc(), out;
        out.data.value = PixelBufferRef::Cpu{got};
        out.size = {ow, oh};
        out.stride = k.output_stride;
        auto processor = OpenClProcessor::create(k, opencl_pixel_types(c.type), DistortionModel::OpenCVFisheye,
                                                 std::nullopt, {in, out}, 0);
        ASSERT_TRUE(processor) << what << ": " << processor.error().debug();
        FrameTransform t;
        t.kernel_params = k;
        t.matrices = matrices;
        auto done = (*processor)->run({in, out}, t, {});
        ASSERT_TRUE(done) << what << ": " << done.error().debug();

        // what the frame holds: the background outside the area, source pixels, and (mode 0)
        // points past the source inside the area (exactly the background with bilinear weights)
        std::size_t background_inside = 0, sampled = 0;
        Frame a(c.type, ow, oh), b(c.type, ow, oh);
        a.bytes = got;
        b.bytes = expected;
        const double worst = max_difference(a, b);
        for (std::size_t y = 0; y < std::size_t(oh); ++y)
            for (std::size_t x = 0; x < std::size_t(ow); ++x) {
                const bool area = x >= 6 && x < 6 + aw && y >= 4 && y < 4 + ah;
                const bool is_bg = std::memcmp(expected.data() + (y * ow + x) * px, bg_pixel.bytes.data(), px) == 0;
                background_inside += area && is_bg;
                sampled += area && !is_bg;
            }
        EXPECT_LE(worst, tolerance(c.type)) << what;
        EXPECT_GT(sampled, std::size_t(aw * ah / 2)) << what;
        if (c.background_mode == 0 && c.taps == 2) {
            EXPECT_GT(background_inside, std::size_t(100)) << what;
        }

        // The next frame, as hosts hand it: new pixels in the same input memory, the output in
        // other memory (and for one case another background mode, then the first one again, whose
        // program is found, not rebuilt). The processor sees the new pixels and writes where it is
        // told.
        std::reverse(src.bytes.begin(), src.bytes.end());
        std::vector<std::pair<std::int32_t, const char*>> next_frames{
            {c.next_background_mode >= 0 ? c.next_background_mode : c.background_mode, "next frame"}};
        if (c.next_background_mode >= 0) next_frames.push_back({c.background_mode, "the first frame's settings again"});
        for (const auto& [mode, label] : next_frames) {
            k.background_mode = mode;
            t.kernel_params = k;
            std::vector<std::byte> expected2 = expected, got2(expected.size(), std::byte{0x5A});
            ASSERT_TRUE(warp_frame_cpu(c.type, {src.bytes, sw, sh, k.stride}, {expected2, ow, oh, k.output_stride}, k,
                                       DistortionModel::OpenCVFisheye, std::nullopt, matrices));
            out.data.value = PixelBufferRef::Cpu{got2};
            done = (*processor)->run({in, out}, t, {});
            ASSERT_TRUE(done) << what << ": " << done.error().debug();
            a.bytes = got2;
            b.bytes = expected2;
            EXPECT_LE(max_difference(a, b), tolerance(c.type)) << what << " (" << label << ")";
        }

        // fewer matrices than the parameters name: refused, nothing read past them
        t.matrices.resize(matrices.size() / 2);
        log::CaptureSink capture;
        EXPECT_FALSE((*processor)->run({in, out}, t, {})) << what;
        EXPECT_TRUE(capture.contains("Buffer size mismatch matrices! ")) << what;
    }
}

}  // namespace
}  // namespace vantorix::gpu

#endif  // VANTORIX_ORACLE_TESTS
