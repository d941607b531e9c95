#pragma once
// What the tests that run on a real WebGPU device share: the library of the build tree, an
// adapter (Dawn's OpenGL ES back end on llvmpipe here), and frames to warp on the GPU and on the
// CPU warp.

#include <vantorix/gpu/setup.hpp>
#include <vantorix/core/stabilization/cpu_undistort.hpp>
#include <vantorix/core/stabilization/frame_transform.hpp>
#include <vantorix/core/stabilization/kernel_params.hpp>
#include <vantorix/core/stabilization/row_matrix.hpp>
#include "processor.hpp"
#include "runtime.hpp"
#include <vantorix/testing/oracle.hpp>
#include <vantorix/testing/pixel_values.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

namespace vantorix::gpu::webgpu::test {

using core::cpu_undistort::PixelType;

// True when a usable adapter is listed (loading the build tree's library first).
inline bool have_adapter() {
    static const bool ok = [] {
        const std::filesystem::path lib = VANTORIX_WEBGPU_LIBRARY;
        if (lib.empty() || !std::filesystem::exists(lib)) return false;
        set_library_path(lib);
        return !list_gpu_adapters().empty();
    }();
    return ok;
}

// At the end of the test program, as the plug-in's Unload does: every thread cache's processors,
// then the adapters, the instance and our EGL display. What stays is what Dawn and Mesa keep by
// design in libraries that stay loaded.
class ShutdownAtEnd : public ::testing::Environment {
public:
    void TearDown() override {
        gpu::release_thread_caches();
        gpu::wait_for_processor_hand_offs();
        EXPECT_TRUE(shutdown_webgpu());
    }
};
inline ::testing::Environment* const kShutdownAtEnd = ::testing::AddGlobalTestEnvironment(new ShutdownAtEnd);

#if defined(_WIN32)
// Where the Windows build is tested (Wine without a GPU) none of Dawn's Windows back ends finds an
// adapter (the library test below shows each one's reason); on a Windows machine with a GPU these
// tests run.
#define VX_REQUIRE_WGPU_ADAPTER()                                                                             \
    if (!::vantorix::gpu::webgpu::test::have_adapter()) GTEST_SKIP() << "no WebGPU adapter on this system"
#else
#define VX_REQUIRE_WGPU_ADAPTER()                                                                             \
    VX_REQUIRE_ORACLE(::vantorix::gpu::webgpu::test::have_adapter(),                                           \
                      "a WebGPU adapter (libwebgpu_wrapper.so fetched by the build; libegl-mesa0 and "        \
                      "libgl1-mesa-dri for Dawn's OpenGL ES back end)")
#endif

inline std::size_t pixel_bytes(PixelType t) { return core::cpu_undistort::pixel_size(t); }
inline float full_scale(PixelType t) {
    return t == PixelType::RgbaU8 ? 255.0f : t == PixelType::RgbaU16 ? 65535.0f : 1.0f;
}

// One component in [0, 1] stored as the pixel type's value; one read in its units.
inline void store(PixelType t, std::byte* p, float v) { vantorix::testing::store_component(t, p, v); }
inline float load(PixelType t, const std::byte* p) { return vantorix::testing::load_component(t, p); }

// A smooth, colourful source frame (so that results near a sub-pixel step differ little) with a
// little per-pixel texture, rows `stride` bytes apart.
inline std::vector<std::byte> make_source(PixelType t, std::size_t w, std::size_t h, std::size_t stride) {
    std::vector<std::byte> img(stride * h, std::byte{0x5A});
    const std::size_t c = pixel_bytes(t) / 4;
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const float fx = float(x), fy = float(y);
            const float v[4] = {0.5f + 0.35f * std::sin(fx * 0.11f) * std::cos(fy * 0.07f),
                                0.5f + 0.4f * std::sin(fx * 0.05f + fy * 0.09f),
                                float(x + 2 * y) / float(w + 2 * h), 0.6f + 0.3f * std::cos(fy * 0.13f)};
            for (std::size_t k = 0; k < 4; ++k) store(t, img.data() + y * stride + x * 4 * c + k * c, v[k]);
        }
    return img;
}

// A camera that looks at the frame through `lens`, slightly rotated and zoomed out (so that the
// edges and the background show), with one matrix per row when `rolling`.
struct Scene {
    KernelParams params;
    std::vector<MatrixEntry> matrices;
};

inline Scene make_scene(PixelType t, std::size_t w, std::size_t h, std::size_t in_stride, std::size_t out_stride,
                        DistortionModel lens, std::optional<DistortionModel> digital, int interpolation,
                        int background_mode, bool rolling, bool horizontal) {
    Scene s;
    KernelParams& k = s.params;
    k.width = int(w);
    k.height = int(h);
    k.stride = int(in_stride);
    k.output_width = int(w);
    k.output_height = int(h);
    k.output_stride = int(out_stride);
    k.interpolation = interpolation;
    k.background_mode = background_mode;
    k.flags = (digital ? kernel_flags::kDigitalLens : 0) | (horizontal ? kernel_flags::kHorizontalRs : 0);
    k.bytes_per_pixel = int(pixel_bytes(t));
    k.pix_element_count = 4;
    k.background = {0.1f, 0.2f, 0.3f, 1.0f};
    const float f = float(w) * 0.55f;
    k.f = {f, f * 1.02f};
    k.c = {float(w) / 2.0f + 1.5f, float(h) / 2.0f - 0.75f};
    switch (lens) {
        case DistortionModel::OpenCVFisheye: k.k = {0.05f, -0.01f, 0.002f, 0.0005f}; break;
        case DistortionModel::OpenCVStandard: k.k = {-0.12f, 0.03f, 0.001f, -0.0005f, -0.002f, 0.001f}; break;
        case DistortionModel::Poly3: k.k = {-0.06f}; break;
        case DistortionModel::Poly5: k.k = {-0.05f, 0.012f}; break;
        case DistortionModel::PtLens: k.k = {0.01f, -0.03f, 0.02f}; break;
        case DistortionModel::Insta360: k.k = {0.02f, -0.004f, 0.0f, 0.0001f, -0.0002f, 0.9f}; break;
        default: break;
    }
    k.fov = 1.0f;
    k.lens_correction_amount = 1.0f;
    k.input_vertical_stretch = 1.0f;
    k.input_horizontal_stretch = 1.0f;
    k.background_margin = 0.1f;
    k.background_margin_feather = 0.05f;
    k.canvas_scale = 1.0f;
    k.source_rect = {0, 0, int(w), int(h)};
    k.output_rect = {0, 0, int(w), int(h)};
    k.digital_lens_params = {1.1f, 0.93f, 0.0f, 0.0f};
    k.safe_area_rect = {0.0f, 0.0f, float(w), float(h)};
    k.max_pixel_value = full_scale(t);
    k.pixel_value_limit = t == PixelType::RgbaU8 || t == PixelType::RgbaU16 ? full_scale(t) : 3.4028235e38f;
    const std::size_t rows = rolling ? (horizontal ? w : h) : 1;
    k.matrix_count = int(rows);
    for (std::size_t r = 0; r < rows; ++r) {
        const double a = 0.04 + 0.00015 * double(r);
        const double zoom = 1.12;
        const double ca = std::cos(a), sa = std::sin(a);
        // ray = R_z(a) * Kinv(out) with the output camera's focal length f / zoom
        const double fo = f / zoom, cx = double(w) / 2.0, cy = double(h) / 2.0;
        const double m[9] = {ca / fo, -sa / fo, (-ca * cx + sa * cy) / fo, sa / fo, ca / fo, (-sa * cx - ca * cy) / fo, 0.0, 0.0, 1.0};
        MatrixEntry e;
        for (int i = 0; i < 9; ++i) e.v[i] = float(m[i]);
        s.matrices.push_back(e);
    }
    return s;
}

inline FrameBufferPair host_buffers(std::vector<std::byte>& in, std::size_t w, std::size_t h, std::size_t in_stride,
                                    std::vector<std::byte>& out, std::size_t out_stride) {
    FrameBufferPair b;
    b.input.data.value = PixelBufferRef::Cpu{std::span<std::byte>(in)};
    b.input.size = {w, h};
    b.input.stride = std::int64_t(in_stride);
    b.output.data.value = PixelBufferRef::Cpu{std::span<std::byte>(out)};
    b.output.size = {w, h};
    b.output.stride = std::int64_t(out_stride);
    return b;
}

}  // namespace vantorix::gpu::webgpu::test
