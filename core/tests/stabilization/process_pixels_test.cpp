// The pixel-processing entry: its refusals, the transform cache, the deferred recomputations, a
// stabilization-quality measurement on a synthetic scene, and renders in all four pixel formats
// from several threads at once.

#include <vantorix/core/stabilization/process_pixels.hpp>

#include "vantorix/testing/test_host.hpp"

#include <vantorix/platform/log.hpp>

#include <gtest/gtest.h>
#if VANTORIX_ORACLE_TESTS
#include <opencv2/calib3d.hpp>
#endif

#include <Eigen/Geometry>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>

namespace vantorix::core {
namespace {

using platform::RwLocked;

using namespace test_host;

#if VANTORIX_ORACLE_TESTS  // compares against an outside library or program
// Where each source pixel looks: OpenCV's fisheye undistortion, then the row's camera turned into
// the stabilized (identity) camera, as a point of the plane z = 1 in front of it.
std::vector<cv::Point2d> source_plane_points() {
    std::vector<cv::Point2d> pixels;
    pixels.reserve(kW * kH);
    for (std::size_t y = 0; y < kH; ++y)
        for (std::size_t x = 0; x < kW; ++x) pixels.emplace_back(static_cast<double>(x), static_cast<double>(y));
    const cv::Matx33d k(kFx, 0, kCx, 0, kFy, kCy, 0, 0, 1);
    const cv::Vec4d d(kFisheye[0], kFisheye[1], kFisheye[2], kFisheye[3]);
    std::vector<cv::Point2d> rays;
    cv::fisheye::undistortPoints(pixels, rays, k, d, cv::noArray(), cv::noArray(),
                                 cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 50, 1e-12));
    const Eigen::Matrix3d flip = Eigen::Vector3d(-1.0, 1.0, 1.0).asDiagonal();
    std::vector<cv::Point2d> plane(rays.size());
    for (std::size_t y = 0; y < kH; ++y) {
        const double t = kFrameMs - kReadoutMs / 2 + static_cast<double>(y) * kReadoutMs / kH;
        const Eigen::Matrix3d to_stable = flip * Eigen::Quaterniond(camera_at(t)).toRotationMatrix() * flip;
        for (std::size_t x = 0; x < kW; ++x) {
            const auto& r = rays[y * kW + x];
            const Eigen::Vector3d w = to_stable * Eigen::Vector3d(r.x, r.y, 1.0);
            plane[y * kW + x] = {w.x() / w.z(), w.y() / w.z()};
        }
    }
    return plane;
}

#endif  // VANTORIX_ORACLE_TESTS

#if VANTORIX_ORACLE_TESTS  // compares against an outside library or program
TEST(ProcessPixels, WarpedWithItsExactMotionTheSceneLandsWhereTheStableCameraSeesIt) {
    TestHost host;
    host.update_compute_params();
    // The source holds the plane coordinates it shows (a linear ramp, so the resampler's
    // interpolation of it is exact up to the lens's curvature within a pixel).
    Frame src(PixelType::RgbaF32, kW, kH);
    const auto plane = source_plane_points();
    for (std::size_t y = 0; y < kH; ++y)
        for (std::size_t x = 0; x < kW; ++x) {
            const auto& p = plane[y * kW + x];
            src.set(x, y, {static_cast<float>(p.x), static_cast<float>(p.y), 1.0f, 1.0f});
        }
    for (Interpolation kernel : {Interpolation::Bilinear, Interpolation::Lanczos4}) {
        host.stab.write()->interpolation = kernel;
        host.stab.write()->frame_transforms.clear();
        Frame out(PixelType::RgbaF32, kW, kH);
        auto done = process_pixels(host, static_cast<std::int64_t>(kFrameMs * 1000), pair_of(src, out), PixelType::RgbaF32);
        ASSERT_TRUE(done) << done.error().debug();
        EXPECT_EQ(done->backend, "CPU");
        double sum = 0.0;
        std::size_t count = 0;
        for (std::size_t y = kH / 6; y < kH * 5 / 6; ++y)
            for (std::size_t x = kW / 6; x < kW * 5 / 6; ++x) {
                const auto v = out.get(x, y);
                ASSERT_GT(v[2], 0.999f) << x << "," << y;  // inside the source frame
                const double ex = (static_cast<double>(x) - kCx) / kFx, ey = (static_cast<double>(y) - kCy) / kFy;
                const double dx = (v[0] - ex) * kFx, dy = (v[1] - ey) * kFy;
                sum += dx * dx + dy * dy;
                ++count;
            }
        const double rms = std::sqrt(sum / static_cast<double>(count));
        EXPECT_LT(rms, 0.1) << "interpolation " << static_cast<int>(kernel);
        std::printf("residual %.4f px RMS (kernel %d)\n", rms, static_cast<int>(kernel));
    }
}

#endif  // VANTORIX_ORACLE_TESTS

TEST(ProcessPixels, RendersEveryPixelTypeFromSeveralThreadsAlike) {
    TestHost host;
    host.update_compute_params();
    const PixelType types[] = {PixelType::RgbaF32, PixelType::RgbaF16, PixelType::RgbaU16, PixelType::RgbaU8};
    auto content = [](std::size_t x, std::size_t y) {
        const float fx = static_cast<float>(x), fy = static_cast<float>(y);
        return std::array<float, 4>{0.5f + 0.4f * std::sin(fx * 0.05f), 0.5f + 0.4f * std::cos(fy * 0.07f),
                                    (fx + fy) / (kW + kH), 1.0f};
    };
    std::vector<Frame> sources;
    for (PixelType t : types) {
        sources.emplace_back(t, kW, kH);
        for (std::size_t y = 0; y < kH; ++y)
            for (std::size_t x = 0; x < kW; ++x) sources.back().set(x, y, content(x, y));
    }
    const std::int64_t times[] = {900000, 1000000, 1033333};
    // Reference: one thread, one frame at a time.
    std::vector<std::vector<Frame>> reference(4);
    for (std::size_t f = 0; f < 4; ++f)
        for (std::int64_t t : times) {
            reference[f].emplace_back(types[f], kW, kH);
            ASSERT_TRUE(process_pixels(host, t, pair_of(sources[f], reference[f].back()), types[f]));
        }
    host.stab.write()->frame_transforms.clear();
    // Now every type and time from its own thread at once, twice over.
    std::vector<std::vector<Frame>> outputs(8);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (std::size_t i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            const std::size_t f = i % 4;
            for (std::int64_t t : times) {
                outputs[i].emplace_back(types[f], kW, kH);
                if (!process_pixels(host, t, pair_of(sources[f], outputs[i].back()), types[f])) ++failures;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    for (std::size_t i = 0; i < 8; ++i)
        for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(outputs[i][k].bytes, reference[i % 4][k].bytes) << i << " " << k;
    // The pixel types agree with the f32 render within their quantisation.
    const float step[] = {1e-6f, 2e-3f, 2.0f / 65535.0f, 1.5f / 255.0f};
    for (std::size_t f = 1; f < 4; ++f) {
        float worst = 0.0f;
        for (std::size_t y = 40; y < kH - 40; ++y)
            for (std::size_t x = 40; x < kW - 40; ++x) {
                const auto a = reference[0][1].get(x, y), b = reference[f][1].get(x, y);
                for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(a[c] - b[c]));
            }
        EXPECT_LE(worst, step[f]) << "type " << f;
    }
}

TEST(ProcessPixels, Refusals) {
    TestHost host;
    Frame in(PixelType::RgbaU8, 64, 8), out(PixelType::RgbaU8, 64, 8);
    auto err = [&](FrameBufferPair b, PixelType t = PixelType::RgbaU8) {
        auto r = process_pixels(host, 0, b, t);
        return r ? std::optional<CoreError>() : std::optional<CoreError>(r.error());
    };
    // Before the clip's first snapshot there is nothing to stabilize with.
    EXPECT_EQ(err(pair_of(in, out)), CoreError(CoreError::NoStabilizationData{0}));
    // The 64 x 8 frames below: a lens of their own size, so that they show the source (the clip's
    // 640 x 480 lens turned by the camera's motion would show nothing of it).
    host.lens.write()->fisheye_params.camera_matrix = {{8.0, 0.0, 32.0}, {0.0, 8.0, 4.0}, {0.0, 0.0, 1.0}};
    host.update_compute_params();
    {
        auto st = host.stab.write();
        st->size = st->output_size = {64, 8};
    }

    FrameBufferPair empty = pair_of(in, out);
    empty.input.data.value = PixelBufferRef::Cpu{};
    empty.output.data.value = PixelBufferRef::Cpu{};
    EXPECT_EQ(err(empty), CoreError(CoreError::InputBufferEmpty{}));
    empty.input = in.desc();
    EXPECT_EQ(err(empty), CoreError(CoreError::OutputBufferEmpty{}));

    // Short buffers are refused before anything is touched; so are wrapping sizes.
    FrameBufferPair short_in = pair_of(in, out);
    short_in.input.data.value = PixelBufferRef::Cpu{std::span(in.bytes).first(in.bytes.size() - 1)};
    EXPECT_EQ(err(short_in), CoreError(CoreError::BufferTooSmall{}));
    FrameBufferPair wide = pair_of(in, out);
    wide.output.stride = -4096;  // bottom-up rows 4 KiB apart need 7 x 4 KiB + one row
    EXPECT_EQ(err(wide), CoreError(CoreError::BufferTooSmall{}));
    FrameBufferPair huge = pair_of(in, out);
    huge.input.size = {SIZE_MAX / 2, 8};
    EXPECT_EQ(err(huge), CoreError(CoreError::BufferTooSmall{}));
    EXPECT_EQ(err(pair_of(in, out), PixelType::RgbaF32), CoreError(CoreError::BufferTooSmall{}));

    Frame low_in(PixelType::RgbaU8, 64, 3), low_out(PixelType::RgbaU8, 64, 3);
    EXPECT_EQ(err(pair_of(low_in, low_out)), CoreError(CoreError::SizeTooSmall{}));

    // A cached transform that no longer fits the state's sizes.
    ASSERT_EQ(err(pair_of(in, out)), std::nullopt);
    host.stab.write()->size = {32, 8};
    EXPECT_EQ(err(pair_of(in, out)), CoreError(CoreError::SizeMismatch{{32, 8}, {64, 8}}));
    host.stab.write()->size = {64, 8};
    host.stab.write()->output_size = {64, 9};
    EXPECT_EQ(err(pair_of(in, out)), CoreError(CoreError::SizeMismatch{{64, 9}, {64, 8}}));
    host.stab.write()->output_size = {64, 8};
    // A stride below the width (in the record's units).
    Frame narrow_in(PixelType::RgbaU8, 64, 8);
    FrameBufferPair narrow = pair_of(narrow_in, out);
    narrow.input.size = {8, 8};
    narrow.input.stride = 32;
    host.stab.write()->frame_transforms.clear();
    EXPECT_EQ(err(narrow), CoreError(CoreError::InvalidStride{32, 64}));

    // Buffers that are not in host memory: no back end here takes them.
    FrameBufferPair gpu = pair_of(in, out);
    gpu.input.data.value = PixelBufferRef::OpenGL{7, nullptr};
    host.stab.write()->size = {64, 8};
    EXPECT_EQ(err(gpu), CoreError(CoreError::Unknown{}));
}

TEST(ProcessPixels, AFrameThatCannotShowThePictureIsAnErrorThatSaysWhy) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::function<void(TestHost&)> spoil;
        const char* says;
    };
    const Case cases[] = {
        {"an infinite focal length", [](TestHost& h) { h.lens.write()->fisheye_params.camera_matrix[0][0] = INFINITY; },
         "non-finite lens or zoom value"},
        {"a NaN coefficient", [&](TestHost& h) { h.lens.write()->fisheye_params.distortion_coeffs[1] = nan; },
         "non-finite lens or zoom value"},
        {"NaN orientations everywhere",
         [&](TestHost& h) {
             auto g = h.gyro->write();
             for (auto& [t, q] : g->correction_quaternions) q = Quat(nan, nan, nan, nan);
         },
         "non-finite camera orientation in every row"},
        // Values that reach the engine unchecked (its own keyframes, a record built in code) made
        // frames of one colour: the position offsets, the rotations and the correction amount.
        {"a NaN position offset", [&](TestHost& h) { h.keyframes.write()->set(KeyframeKind::ZoomingCenterX, 0, nan); },
         "non-finite position offset"},
        {"an offset past the float range", [&](TestHost& h) { h.params_.write()->adaptive_zoom_center_offset = {0.0, 1e300}; },
         "non-finite position offset"},
        {"a NaN video rotation", [&](TestHost& h) { h.keyframes.write()->set(KeyframeKind::VideoRotation, 0, nan); },
         "non-finite camera orientation in every row"},
        {"an infinite lens correction", [&](TestHost& h) { h.params_.write()->lens_correction_amount = -INFINITY; },
         "non-finite lens correction amount"},
        // Every ray lands far off the source: a frame of background, not a picture.
        {"a principal point ten million pixels off the frame",
         [](TestHost& h) {
             auto l = h.lens.write();
             l->identifier = "crafted-lens";
             l->fisheye_params.camera_matrix[0][2] = 1e7;
             l->fisheye_params.camera_matrix[1][2] = 1e7;
         },
         "maps no output pixel into the source through the lens crafted-lens"},
        {"every row turned to look behind the camera",
         [](TestHost& h) {
             auto g = h.gyro->write();
             for (auto& [t, q] : g->correction_quaternions) q = Quat(0.0, 0.0, 1.0, 0.0);
         },
         "maps no output pixel into the source through the lens"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        c.spoil(host);
        host.update_compute_params();
        Frame in(PixelType::RgbaF32, kW, kH), out(PixelType::RgbaF32, kW, kH);
        log::CaptureSink sink;
        auto r = process_pixels(host, static_cast<std::int64_t>(kFrameMs * 1000), pair_of(in, out), PixelType::RgbaF32);
        ASSERT_FALSE(r) << "rendered by " << r->backend;
        EXPECT_NE(r.error().display().find(c.says), std::string::npos) << r.error().display();
        EXPECT_TRUE(sink.contains(c.says));
    }
    // The same frame unspoiled renders.
    TestHost host;
    host.update_compute_params();
    Frame in(PixelType::RgbaF32, kW, kH), out(PixelType::RgbaF32, kW, kH);
    EXPECT_TRUE(process_pixels(host, static_cast<std::int64_t>(kFrameMs * 1000), pair_of(in, out), PixelType::RgbaF32));
}

TEST(ProcessPixels, TheTransformCacheFollowsTimestampsAndBufferGeometry) {
    TestHost host;
    host.update_compute_params();
    host.params_.write()->fps_scale = 2.0;
    Frame in(PixelType::RgbaU8, kW, kH), out(PixelType::RgbaU8, kW, kH);
    ASSERT_TRUE(process_pixels(host, 1001, pair_of(in, out), PixelType::RgbaU8));
    // 1001 / 2 = 500.5 rounds away from zero.
    EXPECT_TRUE(host.stab.read()->frame_transforms.peek(501));
    const auto first = host.stab.read()->frame_transforms.peek(501);

    log::CaptureSink sink;
    ASSERT_TRUE(process_pixels(host, 1001, pair_of(in, out), PixelType::RgbaU8));
    EXPECT_EQ(host.stab.read()->frame_transforms.peek(501), first);  // reused
    EXPECT_TRUE(sink.entries().empty());

    FrameBufferPair rect = pair_of(in, out);
    rect.output.rect = PixelBufferDesc::Rect{0, 0, kW / 2, kH};
    ASSERT_TRUE(process_pixels(host, 1001, rect, PixelType::RgbaU8));
    EXPECT_TRUE(sink.contains("Updating stab params at 501"));
    EXPECT_FALSE(sink.contains("Stride mismatch"));
    EXPECT_NE(host.stab.read()->frame_transforms.peek(501), first);

    sink.clear();
    Frame padded_in(PixelType::RgbaU8, kW, kH);
    padded_in.bytes.resize(padded_in.bytes.size() + kH * 64);
    FrameBufferPair strided = pair_of(padded_in, out);
    strided.input.stride += 64;
    strided.output.rect = PixelBufferDesc::Rect{0, 0, kW / 2, kH};
    ASSERT_TRUE(process_pixels(host, 1001, strided, PixelType::RgbaU8));
    EXPECT_TRUE(sink.contains(fmt::format("Stride mismatch ({} != {} || {} != {})", kW * 4, kW * 4 + 64, kW * 4, kW * 4)));
    EXPECT_FALSE(sink.contains("Updating stab params"));

    // Bounded: scrubbing through many frames keeps at most the cache's capacity.
    host.params_.write()->fps_scale.reset();
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(process_pixels(host, i * 33333, pair_of(in, out), PixelType::RgbaU8));
    EXPECT_EQ(host.stab.read()->frame_transforms.size(), FrameTransformCache::kCapacity);
}

TEST(ProcessPixels, ARecomputeRequestedWhileOneRunsIsKept) {
    TestHost host;
    host.update_compute_params();
    Frame in(PixelType::RgbaU8, kW, kH), out(PixelType::RgbaU8, kW, kH);
    host.pending_.smoothing = true;
    host.pending_.compute_params = true;
    host.during_smoothing = [&] { host.pending_.smoothing = true; };  // another change arrives meanwhile
    ASSERT_TRUE(process_pixels(host, 0, pair_of(in, out), PixelType::RgbaU8));
    EXPECT_EQ(host.smoothing_runs, 1);
    EXPECT_EQ(host.snapshot_runs, 2);
    EXPECT_TRUE(host.pending_.smoothing);
    host.during_smoothing = nullptr;
    ASSERT_TRUE(process_pixels(host, 0, pair_of(in, out), PixelType::RgbaU8));
    EXPECT_EQ(host.smoothing_runs, 2);
    EXPECT_FALSE(host.pending_.smoothing);
    EXPECT_EQ(host.zoom_runs, 0);
}

TEST(ProcessPixels, TheEightBitScaleIsAppliedPerBackEnd) {
    TestHost host;
    host.update_compute_params();
    host.stab.write()->backend = {BackendKind::Wgsl, 5};
    Frame in(PixelType::RgbaU8, kW, kH), out(PixelType::RgbaU8, kW, kH);
    ASSERT_TRUE(process_pixels(host, 0, pair_of(in, out), PixelType::RgbaU8));
    const auto cached = host.stab.read()->frame_transforms.peek(0);
    // The cached record keeps the CPU's scale; the GPU abstraction reads its own.
    EXPECT_EQ(cached->kernel_params.max_pixel_value, 255.0f);
    const auto gpu = kernel_params_for_backend(cached->kernel_params, PixelType::RgbaU8, BackendKind::Wgsl);
    EXPECT_EQ(gpu.max_pixel_value, 1.0f);
    EXPECT_EQ(gpu.pixel_value_limit, 1.0f);
    EXPECT_EQ(kernel_params_for_backend(cached->kernel_params, PixelType::RgbaU16, BackendKind::Wgsl).max_pixel_value, 255.0f);
    EXPECT_EQ(kernel_params_for_backend(cached->kernel_params, PixelType::RgbaU8, BackendKind::OpenCL).max_pixel_value, 255.0f);
}

// Declines every frame after noting the drawing bytes it was offered.
class RecordingBackend final : public FrameBackend {
public:
    std::vector<std::size_t> offered;
    std::optional<std::expected<ProcessedFrame, CoreError>> process(const Stabilization&, const FrameBufferPair&, PixelType,
                                                                   const Frame& frame, ProcessedFrame) override {
        offered.push_back(frame.drawing.size());
        return std::nullopt;
    }
};

TEST(ProcessPixels, TheCanvasIsSentWhileDrawnAndOnceAfterItsCleared) {
    TestHost host;
    host.update_compute_params();
    auto recorder = std::make_shared<RecordingBackend>();
    {
        auto s = host.stab.write();
        s->canvas.allocate(kW, kH, kW, kH);
        s->backends.insert(s->backends.begin(), recorder);  // in front of the CPU, as GPU back ends go
    }
    const std::size_t cells = host.stab.read()->canvas.data.size();
    ASSERT_GT(cells, 0u);
    Frame in(PixelType::RgbaU8, kW, kH), out(PixelType::RgbaU8, kW, kH);
    for (int frame = 0; frame < 4; ++frame) {
        host.draw_next = frame == 0;
        auto r = process_pixels(host, frame * 33333, pair_of(in, out), PixelType::RgbaU8);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->backend, "CPU");  // the declining back end fell through to the CPU
    }
    EXPECT_EQ(recorder->offered, (std::vector<std::size_t>{cells, cells, 0, 0}));
    EXPECT_FLOAT_EQ(host.stab.read()->frame_transforms.peek(0)->kernel_params.canvas_scale, 1.0f);
}


// A uniform frame stays exactly itself wherever the warp samples inside the frame, in every
// kernel and format: a weighted sum of equal components that lands a hair under them must not be
// written one level lower (opaque would no longer be opaque).
TEST(ProcessPixels, AUniformOpaqueFrameStaysItselfInEveryKernelAndFormat) {
    TestHost host;
    host.update_compute_params();
    const std::array<float, 4> colour{1.0f, 200.0f / 255.0f, 1.0f / 255.0f, 1.0f};
    for (PixelType type : {PixelType::RgbaU8, PixelType::RgbaU16, PixelType::RgbaF16, PixelType::RgbaF32}) {
        Frame in(type, kW, kH);
        for (std::size_t y = 0; y < kH; ++y)
            for (std::size_t x = 0; x < kW; ++x) in.set(x, y, colour);
        const auto expected = in.get(0, 0);
        for (Interpolation kernel : {Interpolation::Bilinear, Interpolation::Bicubic, Interpolation::Lanczos4}) {
            SCOPED_TRACE(::testing::Message() << "type " << int(type) << " kernel " << int(kernel));
            host.stab.write()->interpolation = kernel;
            host.stab.write()->frame_transforms.clear();
            Frame out(type, kW, kH);
            ASSERT_TRUE(process_pixels(host, 1000000, pair_of(in, out), type));
            // f32 keeps what the kernels' tabulated weights (six decimals, so their sum is 1 only
            // to about 1e-6 per tap) make of the sum; every stored format rounds that away.
            const float tolerance = type == PixelType::RgbaF32 ? 2e-5f : 0.0f;
            int off = 0;
            for (std::size_t y = kH / 6; y < kH * 5 / 6; ++y)
                for (std::size_t x = kW / 6; x < kW * 5 / 6; ++x) {
                    const auto v = out.get(x, y);
                    for (int c = 0; c < 4; ++c) off += std::abs(v[c] - expected[c]) > tolerance;
                }
            EXPECT_EQ(off, 0);
        }
    }
}

// Another thread installs a new snapshot after the frame took its transform and before it warps:
// the frame is warped with what it took, exactly as without the new snapshot.
TEST(ProcessPixels, ASnapshotInstalledBetweenTheLocksDoesNotFailTheFrame) {
    TestHost host;
    host.update_compute_params();
    Frame in(PixelType::RgbaU8, kW, kH), reference(PixelType::RgbaU8, kW, kH), out(PixelType::RgbaU8, kW, kH);
    for (std::size_t y = 0; y < kH; ++y)
        for (std::size_t x = 0; x < kW; ++x) in.set(x, y, {float(x % 7) / 7.0f, float(y % 5) / 5.0f, 0.5f, 1.0f});
    ASSERT_TRUE(process_pixels(host, 1000000, pair_of(in, reference), PixelType::RgbaU8));
    host.stab.write()->frame_transforms.clear();
    int swaps = 0;
    host.between_locks = [&] {
        ++swaps;
        host.update_compute_params();  // empties the transform cache
        host.lens.write()->fisheye_params.distortion_coeffs[0] = 0.2;  // a later snapshot would differ
    };
    log::CaptureSink sink;
    auto done = process_pixels(host, 1000000, pair_of(in, out), PixelType::RgbaU8);
    ASSERT_TRUE(done) << done.error().debug();
    EXPECT_EQ(swaps, 1);
    EXPECT_FALSE(sink.contains("No stab data"));
    EXPECT_EQ(out.bytes, reference.bytes);
}

// A frame waits for a lock that another thread (a long load or recompute) holds longer than the
// report interval: it says so in the log and renders once the lock is free; only the host's abort
// gives it up.
TEST(ProcessPixels, ALongHeldLockIsWaitedForUntilTheHostAborts) {
    using namespace std::chrono_literals;
    TestHost host;
    host.update_compute_params();
    Frame in(PixelType::RgbaU8, kW, kH), out(PixelType::RgbaU8, kW, kH);
    struct Case {
        const char* what;
        bool abort;
        bool rendered;
    };
    for (const Case c : {Case{"waited for", false, true}, Case{"aborted", true, false}}) {
        SCOPED_TRACE(c.what);
        log::CaptureSink sink;
        std::atomic<bool> held{false};
        std::thread holder([&] {
            auto lock = host.stab.write();
            held = true;
            std::this_thread::sleep_for(400ms);  // several report intervals
        });
        while (!held) std::this_thread::yield();
        std::atomic<int> asked{0};
        const FrameWait wait{.report_every = 50ms, .aborted = [&] { return ++asked, c.abort; }};
        auto done = process_pixels(host, 0, pair_of(in, out), PixelType::RgbaU8, wait);
        holder.join();
        EXPECT_EQ(done.has_value(), c.rendered);
        EXPECT_GE(asked, 1);
        EXPECT_TRUE(sink.contains("has waited")) << "the log says what the frame waits for";
        if (c.rendered) EXPECT_TRUE(sink.contains("got the frame state (exclusive) after"));
        else EXPECT_EQ(done.error(), CoreError(CoreError::Unknown{}));
    }
}

}  // namespace
}  // namespace vantorix::core
