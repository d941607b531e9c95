// The CPU resampler against OpenCV's remap on the same source and the same fixed-point map, and
// its own rules: matrix choice, background modes, fill and range flags, writing rules, buffer
// checks, bottom-up buffers, weight tables and half-precision conversion.

#if VANTORIX_ORACLE_TESTS
#include "oracle.hpp"
#endif

#include <vantorix/core/stabilization/cpu_undistort.hpp>
#include <vantorix/core/stabilization/distortion_models/distortion_models.hpp>
#include <vantorix/platform/log.hpp>

#if VANTORIX_ORACLE_TESTS
#include "../cbor/python_oracle.hpp"
#endif

#include <gtest/gtest.h>
#if VANTORIX_ORACLE_TESTS
#include <opencv2/imgproc.hpp>
#endif
#include <Eigen/Geometry>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

namespace vantorix::core::cpu_undistort {
namespace {

using distortion_models::Point2f;

// A frame of `type` with random content (components in 0..max), tightly packed.
struct Image {
    PixelType type;
    std::uint64_t width, height;
    std::vector<std::byte> bytes;
    std::int64_t stride() const { return std::int64_t(width * pixel_size(type)); }
    SourceImage source() const { return {bytes, width, height, stride()}; }
    TargetImage target() { return {bytes, width, height, stride()}; }
};

Image random_image(PixelType type, std::uint64_t w, std::uint64_t h, unsigned seed) {
    Image img{type, w, h, std::vector<std::byte>(w * h * pixel_size(type))};
    std::mt19937 rng(seed);
    const std::size_t n = w * h * 4;
    for (std::size_t i = 0; i < n; ++i) {
        switch (type) {
            case PixelType::RgbaU8: img.bytes[i] = std::byte(rng() & 0xff); break;
            case PixelType::RgbaU16: {
                const std::uint16_t v = std::uint16_t(rng());
                std::memcpy(img.bytes.data() + 2 * i, &v, 2);
                break;
            }
            case PixelType::RgbaF16: {
                const std::uint16_t v = f32_to_f16_software(float(rng() % 100000) / 100000.0f);
                std::memcpy(img.bytes.data() + 2 * i, &v, 2);
                break;
            }
            case PixelType::RgbaF32: {
                const float v = float(rng() % 1000000) / 1000000.0f;
                std::memcpy(img.bytes.data() + 4 * i, &v, 4);
                break;
            }
        }
    }
    return img;
}

Image blank(PixelType type, std::uint64_t w, std::uint64_t h, std::byte fill = std::byte{0x5a}) {
    return {type, w, h, std::vector<std::byte>(w * h * pixel_size(type), fill)};
}

float max_value(PixelType t) {
    return t == PixelType::RgbaU8 ? 255.0f : t == PixelType::RgbaU16 ? 65535.0f : 1.0f;
}

// Parameters of a frame of w × h in and out, one matrix, and a fisheye lens.
KernelParams frame_params(PixelType type, int w, int h, int taps) {
    KernelParams kp;
    kp.width = kp.output_width = w;
    kp.height = kp.output_height = h;
    kp.stride = kp.output_stride = w * int(pixel_size(type));
    kp.matrix_count = 1;
    kp.interpolation = taps;
    kp.bytes_per_pixel = int(pixel_size(type));
    kp.pix_element_count = 4;
    kp.background = {0.25f, 0.5f, 0.75f, 1.0f};
    kp.f = {float(w) * 0.8f, float(w) * 0.8f};
    kp.c = {float(w) / 2.0f, float(h) / 2.0f};
    kp.k = {0.05f, -0.01f, 0.002f, 0.0f};
    kp.fov = 1.0f;
    kp.lens_correction_amount = 1.0f;
    kp.input_vertical_stretch = kp.input_horizontal_stretch = 1.0f;
    kp.source_rect = {0, 0, w, h};
    kp.output_rect = {0, 0, w, h};
    kp.max_pixel_value = max_value(type);
    kp.pixel_value_limit = type == PixelType::RgbaU8 || type == PixelType::RgbaU16 ? max_value(type)
                                                                                    : std::numeric_limits<float>::max();
    return kp;
}

// Output pixel to ray: the inverse pinhole of the output, turned a little about each axis, so the
// source positions are fractional and some fall beyond the frame edge.
MatrixEntry turned_camera(const KernelParams& kp, double ax, double ay, double az, double zoom) {
    const Eigen::Matrix3d r = (Eigen::AngleAxisd(az, Eigen::Vector3d::UnitZ()) *
                               Eigen::AngleAxisd(ay, Eigen::Vector3d::UnitY()) *
                               Eigen::AngleAxisd(ax, Eigen::Vector3d::UnitX()))
                                  .toRotationMatrix();
    Eigen::Matrix3d k = Eigen::Matrix3d::Identity();
    k(0, 0) = k(1, 1) = kp.f[0] * zoom;
    k(0, 2) = kp.output_width / 2.0;
    k(1, 2) = kp.output_height / 2.0;
    return MatrixEntry::from(RowMatrix3f::from(r * k.inverse()));
}

#if VANTORIX_ORACLE_TESTS
// The source position of an output pixel as the resampler defines it (one matrix, no digital lens,
// no rotation), in f32 and in the same order of operations.
Point2f source_position(const KernelParams& kp, const MatrixEntry& m, float x, float y) {
    const float w = x * m.v[6] + y * m.v[7] + m.v[8] + kp.translation3d[2];
    const float X = x * m.v[0] + y * m.v[1] + m.v[2] + kp.translation3d[0];
    const float Y = x * m.v[3] + y * m.v[4] + m.v[5] + kp.translation3d[1];
    const Point2f d = distortion_models::distort_point(DistortionModel::OpenCVFisheye, X, Y, w, kp);
    Point2f uv{d.x * kp.f[0] + kp.c[0], d.y * kp.f[1] + kp.c[1]};
    uv.x = uv.x / kp.input_horizontal_stretch;
    uv.y = uv.y / kp.input_vertical_stretch;
    return {float(kp.source_rect[0]) + uv.x * float(kp.source_rect[2]) / float(kp.width),
            float(kp.source_rect[1]) + uv.y * float(kp.source_rect[3]) / float(kp.height)};
}
#endif

double component(const Image& img, std::size_t i) {
    switch (img.type) {
        case PixelType::RgbaU8: return double(std::uint8_t(img.bytes[i]));
        case PixelType::RgbaU16: {
            std::uint16_t v;
            std::memcpy(&v, img.bytes.data() + 2 * i, 2);
            return v;
        }
        case PixelType::RgbaF16: {
            std::uint16_t v;
            std::memcpy(&v, img.bytes.data() + 2 * i, 2);
            return f16_to_f32_software(v);
        }
        case PixelType::RgbaF32: {
            float v;
            std::memcpy(&v, img.bytes.data() + 4 * i, 4);
            return v;
        }
    }
    return 0;
}

#if VANTORIX_ORACLE_TESTS  // compares against an outside library or program
// ---- against cv::remap

TEST(CpuWarp, MatchesOpenCvRemapWithTheSameFixedPointMap) {
    struct Case {
        PixelType type;
        int taps;
        int cv_interpolation;
        double tolerance;  // in units of the pixel type
    };
    const std::vector<Case> cases = {
        {PixelType::RgbaF32, 2, cv::INTER_LINEAR, 5e-6},   {PixelType::RgbaF32, 4, cv::INTER_CUBIC, 5e-6},
        {PixelType::RgbaF32, 8, cv::INTER_LANCZOS4, 5e-6}, {PixelType::RgbaU8, 2, cv::INTER_LINEAR, 1.0},
        {PixelType::RgbaU8, 4, cv::INTER_CUBIC, 1.0},      {PixelType::RgbaU8, 8, cv::INTER_LANCZOS4, 1.0},
        {PixelType::RgbaU16, 2, cv::INTER_LINEAR, 1.0},    {PixelType::RgbaU16, 4, cv::INTER_CUBIC, 1.0},
        {PixelType::RgbaU16, 8, cv::INTER_LANCZOS4, 1.0},
    };
    const int w = 80, h = 56;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << int(c.type) << " taps " << c.taps);
        const Image src = random_image(c.type, w, h, 7);
        Image out = blank(c.type, w, h);
        const KernelParams kp = frame_params(c.type, w, h, c.taps);
        const MatrixEntry m = turned_camera(kp, 0.05, -0.08, 0.2, 0.9);
        ASSERT_TRUE(warp_frame_cpu(c.type, src.source(), out.target(), kp, DistortionModel::OpenCVFisheye,
                                   std::nullopt, std::span(&m, 1)));

        const float s0 = c.taps == 2 ? 0.0f : c.taps == 4 ? 1.0f : 3.0f;
        cv::Mat map1(h, w, CV_16SC2), map2(h, w, CV_16UC1);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const Point2f p = source_position(kp, m, float(x), float(y));
                const std::int32_t x32 = round_saturate((p.x - s0) * 32.0f) + std::int32_t(32 * s0);
                const std::int32_t y32 = round_saturate((p.y - s0) * 32.0f) + std::int32_t(32 * s0);
                map1.at<cv::Vec2s>(y, x) = cv::Vec2s(short(x32 >> 5), short(y32 >> 5));
                map2.at<std::uint16_t>(y, x) = std::uint16_t((y32 & 31) * 32 + (x32 & 31));
            }
        }
        // OpenCV works in f32 on the same values; the integer types' writing rule (clamp, then
        // round to nearest, ties to even) is applied to its result. OpenCV's own integer paths round to
        // nearest with coarser fixed-point weights, which is not this resampler's rule.
        cv::Mat cv_src(h, w, CV_32FC4);
        for (std::size_t i = 0; i < std::size_t(w * h * 4); ++i) cv_src.ptr<float>()[i] = float(component(src, i));
        cv::Mat expected;
        const double mx = max_value(c.type);
        cv::remap(cv_src, expected, map1, map2, c.cv_interpolation, cv::BORDER_CONSTANT,
                  cv::Scalar(0.25 * mx, 0.5 * mx, 0.75 * mx, mx));
        const bool integer = c.type != PixelType::RgbaF32;
        double worst = 0.0;
        int exact = 0, background_pixels = 0;
        for (std::size_t i = 0; i < std::size_t(w * h * 4); ++i) {
            double want = expected.ptr<float>()[i];
            if (integer) want = std::nearbyint(std::clamp(want, 0.0, mx));
            const double got = component(out, i);
            worst = std::max(worst, std::abs(got - want));
            exact += got == want;
        }
        for (std::size_t i = 0; i < std::size_t(w * h); ++i)
            if (component(out, 4 * i) == (integer ? std::nearbyint(0.25 * mx) : 0.25) &&
                component(out, 4 * i + 2) == (integer ? std::nearbyint(0.75 * mx) : 0.75))
                ++background_pixels;
        EXPECT_LE(worst, c.tolerance);
        // Most components agree exactly; the rest sit at a rounding boundary that the tables'
        // six-decimal weights and OpenCV's exact ones fall on different sides of.
        if (integer) EXPECT_GT(exact, w * h * 4 * 9 / 10);
        EXPECT_GT(background_pixels, 10);  // the frame edge is in view
    }
}

#endif  // VANTORIX_ORACLE_TESTS

// A frame whose components are signed and, in 10 × 10 blocks, zeros of either sign: whole
// footprints of ±0 times weights of both signs give -0 products, which the sums must turn into
// the scalar path's +0. Half and float frames only; the others are `random_image`.
Image signed_image(PixelType type, std::uint64_t w, std::uint64_t h, unsigned seed) {
    if (type != PixelType::RgbaF16 && type != PixelType::RgbaF32) return random_image(type, w, h, seed);
    Image img{type, w, h, std::vector<std::byte>(w * h * pixel_size(type))};
    std::mt19937 rng(seed);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x)
            for (std::size_t c = 0; c < 4; ++c) {
                const bool zero = (x / 10 + y / 10) % 3 == 0;
                const float v = zero ? ((rng() & 1) ? -0.0f : 0.0f) : float(int(rng() % 200001) - 100000) / 100000.0f;
                const std::size_t i = (y * w + x) * 4 + c;
                if (type == PixelType::RgbaF32) {
                    std::memcpy(img.bytes.data() + 4 * i, &v, 4);
                } else {
                    const std::uint16_t half = f32_to_f16_software(v);
                    std::memcpy(img.bytes.data() + 2 * i, &half, 2);
                }
            }
    return img;
}

// The eight-lane paths (AVX2, where the processor has it) give the bytes of the per-pixel scalar
// path: every pixel type and kernel, a rolling-shutter matrix per row, each background mode, the
// radial limit, a stretched input, the range remap and the standard lens (every lens model has the
// test after the next); footprints inside and across a `source_rect` smaller than the frame; a roll so steep
// that eight neighbouring pixels land on many rows; signed components and zeros of both signs.
TEST(CpuWarp, EightLanePathsGiveTheScalarPathsBytes) {
    const int w = 203, h = 61;  // not a whole number of batches
    struct Setup {
        const char* what;
        int mode;
        float r_limit;
        float stretch;
        std::uint32_t flags;
        DistortionModel lens;
        bool inner_rect = false;  // source_rect 11 pixels in from the left and top, 17 from the right and bottom
        double roll = 0.2;
        bool signed_components = false;
    };
    const std::vector<Setup> setups = {
        {"plain", 0, 0.0f, 1.0f, 0, DistortionModel::OpenCVFisheye},
        {"edge repeat, radial limit", 1, 0.9f, 1.0f, 0, DistortionModel::OpenCVFisheye},
        {"mirror, stretched, limited range", 2, 0.0f, 1.25f, kernel_flags::kLimitedRange, DistortionModel::OpenCVFisheye},
        {"margin", 3, 0.0f, 1.0f, 0, DistortionModel::OpenCVFisheye},
        {"standard lens", 0, 0.0f, 1.0f, 0, DistortionModel::OpenCVStandard},
        {"source rect inside the frame", 0, 0.0f, 1.0f, 0, DistortionModel::OpenCVFisheye, true},
        {"source rect, edge repeat, limited range", 1, 0.0f, 1.0f, kernel_flags::kLimitedRange,
         DistortionModel::OpenCVFisheye, true},
        {"steep roll", 0, 0.0f, 1.0f, 0, DistortionModel::OpenCVFisheye, false, 1.2},
        {"signed components and zeros", 0, 0.0f, 1.0f, 0, DistortionModel::OpenCVFisheye, false, 0.2, true},
        {"signed, source rect, limited range", 0, 0.0f, 1.0f, kernel_flags::kLimitedRange,
         DistortionModel::OpenCVFisheye, true, 0.2, true},
    };
    const PixelType types[] = {PixelType::RgbaU8, PixelType::RgbaU16, PixelType::RgbaF16, PixelType::RgbaF32};
    for (const Setup& setup : setups)
        for (PixelType type : types)
            for (int taps : {2, 4, 8}) {
                SCOPED_TRACE(::testing::Message() << setup.what << ", type " << int(type) << ", taps " << taps);
                const Image src = setup.signed_components ? signed_image(type, w, h, 9) : random_image(type, w, h, 9);
                KernelParams kp = frame_params(type, w, h, taps);
                if (setup.inner_rect) kp.source_rect = {11, 11, w - 28, h - 28};
                kp.background_mode = setup.mode;
                kp.background_margin = 0.1f;
                kp.background_margin_feather = 0.05f;
                kp.r_limit = setup.r_limit;
                kp.input_horizontal_stretch = setup.stretch;
                kp.flags = setup.flags;
                kp.matrix_count = h;
                std::vector<MatrixEntry> rows;
                for (int y = 0; y < h; ++y)
                    rows.push_back(turned_camera(kp, 0.05, -0.08 + 0.002 * y, setup.roll, 0.9));
                Image scalar = blank(type, w, h), lanes = blank(type, w, h);
                const bool was = set_simd_enabled(false);
                ASSERT_TRUE(warp_frame_cpu(type, src.source(), scalar.target(), kp, setup.lens, std::nullopt, rows));
                set_simd_enabled(true);
                ASSERT_TRUE(warp_frame_cpu(type, src.source(), lanes.target(), kp, setup.lens, std::nullopt, rows));
                set_simd_enabled(was);
                ASSERT_EQ(lanes.bytes, scalar.bytes);
                EXPECT_NE(lanes.bytes, blank(type, w, h).bytes);
                if (setup.signed_components && type == PixelType::RgbaF32 && setup.flags == 0) {
                    // the frame must have given zeros of the sums, and no negative zero
                    std::size_t zeros = 0;
                    for (std::size_t i = 0; i < lanes.bytes.size() / 4; ++i) {
                        float v;
                        std::memcpy(&v, lanes.bytes.data() + 4 * i, 4);
                        if (v == 0.0f) ++zeros;
                        if (v == 0.0f) EXPECT_FALSE(std::signbit(v)) << "component " << i;
                    }
                    EXPECT_GT(zeros, 100u);
                }
            }
}

// The 8-bit bilinear sample runs in integers on the eight-lane path; it must give the f32
// sampler's bytes for every pair of 1/32 weights and every component, the extremes included.
// A scale of 33/32 walks the 5-bit positions through all 32 × 32 weight pairs; the sources mix
// random bytes with runs of 0 and 255 side by side, and the range remap takes the f32 sum.
TEST(CpuWarp, EightBitBilinearInIntegersIsTheF32Sample) {
    const int w = 96, h = 96;
    struct Source {
        const char* what;
        std::function<std::uint8_t(int x, int y, int c, std::mt19937&)> component;
    };
    const std::vector<Source> sources = {
        {"random", [](int, int, int, std::mt19937& rng) { return std::uint8_t(rng()); }},
        {"0 and 255 in a checkerboard",
         [](int x, int y, int c, std::mt19937&) { return std::uint8_t((x + y + c) % 2 ? 255 : 0); }},
        {"all 255", [](int, int, int, std::mt19937&) { return std::uint8_t(255); }},
        {"254 to 255 and 0 to 1", [](int x, int y, int c, std::mt19937& rng) {
             return std::uint8_t(((x / 3 + y / 5 + c) % 2 ? 254 : 0) + (rng() & 1)); }},
    };
    for (const Source& source : sources) {
        for (const std::int32_t flags : {0, std::int32_t(kernel_flags::kLimitedRange)}) {
            for (unsigned seed = 1; seed <= 4; ++seed) {
                SCOPED_TRACE(::testing::Message() << source.what << ", flags " << flags << ", seed " << seed);
                Image src = blank(PixelType::RgbaU8, w, h);
                std::mt19937 rng(seed);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        for (int c = 0; c < 4; ++c)
                            src.bytes[std::size_t((y * w + x) * 4 + c)] = std::byte(source.component(x, y, c, rng));
                KernelParams kp = frame_params(PixelType::RgbaU8, w, h, 2);
                kp.k = {0.0f, 0.0f, 0.0f, 0.0f};  // a pinhole: the matrix alone places the source
                kp.flags = flags;
                // source position = 33/32 × output position + an offset, through w = 1
                const float a = 33.0f / 32.0f, bx = float(seed) * 0.37f - 1.5f, by = float(seed) * 0.19f - 1.5f;
                const MatrixEntry m{{a / kp.f[0], 0.0f, (bx - kp.c[0]) / kp.f[0], 0.0f, a / kp.f[1],
                                     (by - kp.c[1]) / kp.f[1], 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f}};
                Image scalar = blank(PixelType::RgbaU8, w, h), lanes = blank(PixelType::RgbaU8, w, h);
                const bool was = set_simd_enabled(false);
                ASSERT_TRUE(warp_frame_cpu(PixelType::RgbaU8, src.source(), scalar.target(), kp,
                                           DistortionModel::OpenCVFisheye, std::nullopt, std::span(&m, 1)));
                set_simd_enabled(true);
                ASSERT_TRUE(warp_frame_cpu(PixelType::RgbaU8, src.source(), lanes.target(), kp,
                                           DistortionModel::OpenCVFisheye, std::nullopt, std::span(&m, 1)));
                set_simd_enabled(was);
                ASSERT_EQ(lanes.bytes, scalar.bytes);
            }
        }
    }
}
// A lens set-up of the every-lens test below.
struct LensSetup {
    const char* what;
    DistortionModel lens;
    std::optional<DistortionModel> digital;
    std::array<float, 12> k;
    float amount = 1.0f;         // lens_correction_amount: below 1 the blend undistorts every pixel
    float focal = 0.8f;          // f as a share of the frame width
    bool absent_in_blend = false;  // the blend meets points without an undistortion (edge, centre)
};

const std::vector<LensSetup>& lens_setups() {
    using M = DistortionModel;
    static const std::vector<LensSetup> setups = {
        {"fisheye", M::OpenCVFisheye, std::nullopt, {0.05f, -0.01f, 0.002f, 0.004f}},
        // beyond the angle polynomial's largest value the search does not settle within ten steps or
        // settles on a negative angle
        {"fisheye, blend", M::OpenCVFisheye, std::nullopt, {-0.5f, 0.01f, 0.0f, 0.0f}, 0.3f, 0.5f, true},
        {"fisheye without coefficients, blend", M::OpenCVFisheye, std::nullopt, {}, 0.5f},
        {"standard", M::OpenCVStandard, std::nullopt,
         {-0.28f, 0.07f, 0.001f, -0.0005f, -0.008f, 0.01f, 0.002f, 0.0005f, 0.001f, -0.0002f, 0.0008f, 0.0001f}},
        // the radial denominator turns negative towards the corners: "icdist < 0", point absent
        {"standard, blend with rejected points", M::OpenCVStandard, std::nullopt,
         {-0.6f, 0.02f, 0.002f, -0.001f, 0.01f, 0.03f, -0.01f, 0.002f, 0.0005f, 0.0003f, -0.0004f, 0.0002f}, 0.25f,
         0.4f, true},
        {"poly3", M::Poly3, std::nullopt, {-0.12f}},
        // no inverse beyond the largest distorted radius, nor at the exact centre
        {"poly3, blend", M::Poly3, std::nullopt, {-0.3f}, 0.25f, 0.4f, true},
        {"poly3 without a coefficient, blend", M::Poly3, std::nullopt, {}, 0.5f},
        {"poly5", M::Poly5, std::nullopt, {-0.2f, 0.03f}},
        {"poly5, blend", M::Poly5, std::nullopt, {-0.35f, 0.04f}, 0.25f, 0.4f, true},
        {"ptlens", M::PtLens, std::nullopt, {0.01f, -0.05f, 0.02f}},
        {"ptlens, blend", M::PtLens, std::nullopt, {0.05f, -0.3f, 0.03f}, 0.25f, 0.4f, true},
        {"insta360", M::Insta360, std::nullopt, {-0.1f, 0.02f, -0.003f, 0.001f, -0.0005f, 0.8f}},
        // far from the centre the fixed-point search still moves after 199 steps
        {"insta360, blend", M::Insta360, std::nullopt, {-0.25f, 0.06f, -0.004f, 0.002f, -0.001f, 0.9f}, 0.25f, 0.35f},
        {"fisheye, superview", M::OpenCVFisheye, M::GoProSuperview, {0.05f, -0.01f, 0.002f, 0.0f}},
        {"fisheye, superview, blend", M::OpenCVFisheye, M::GoProSuperview, {0.05f, -0.01f, 0.002f, 0.0f}, 0.6f},
        {"poly5, hyperview", M::Poly5, M::GoProHyperview, {-0.2f, 0.03f}},
        {"poly5, hyperview, blend", M::Poly5, M::GoProHyperview, {-0.2f, 0.03f}, 0.4f},
        {"standard, stretch", M::OpenCVStandard, M::DigitalStretch, {-0.28f, 0.07f, 0.001f, -0.0005f, -0.008f}},
        {"insta360, stretch, blend", M::Insta360, M::DigitalStretch, {-0.1f, 0.02f, -0.003f, 0.001f, -0.0005f, 0.8f}, 0.5f},
    };
    return setups;
}

// The rolling-shutter layouts: one matrix, one per row, one per column.
enum class Layout { Single, Rows, Columns };

// One warp of `setup` on both paths: the same bytes, and the same warnings.
void expect_paths_agree(const LensSetup& setup, PixelType type, int taps, Layout layout, int w, int h) {
    const Image src = random_image(type, std::uint64_t(w), std::uint64_t(h), 17);
    KernelParams kp = frame_params(type, w, h, taps);
    kp.k = setup.k;
    kp.f = {float(w) * setup.focal, float(w) * setup.focal};
    kp.lens_correction_amount = setup.amount;
    kp.digital_lens_params = {1.1f, 0.9f, 0.0f, 0.0f};
    if (setup.digital) kp.flags |= kernel_flags::kDigitalLens;
    kp.background_mode = taps == 4 ? 1 : 0;
    std::vector<MatrixEntry> ms;
    const int count = layout == Layout::Single ? 1 : layout == Layout::Rows ? h : w;
    if (layout == Layout::Columns) kp.flags |= kernel_flags::kHorizontalRs;
    for (int i = 0; i < count; ++i)
        ms.push_back(turned_camera(kp, 0.04, -0.06 + 0.12 * i / count, 0.15, 1.0));
    kp.matrix_count = count;
    Image scalar = blank(type, std::uint64_t(w), std::uint64_t(h)), lanes = scalar;
    // each path's "icdist < 0" warnings, one per pixel the standard lens rejects
    auto rejected = [&](bool simd, Image& out) {
        vantorix::log::CaptureSink sink;
        const bool was = set_simd_enabled(simd);
        const bool ok = warp_frame_cpu(type, src.source(), out.target(), kp, setup.lens, setup.digital, ms).has_value();
        set_simd_enabled(was);
        EXPECT_TRUE(ok);
        return sink.filter(vantorix::log::Level::Warn, "vantorix_core::stabilization::distortion_models::opencv_standard").size();
    };
    const std::size_t scalar_rejected = rejected(false, scalar);
    EXPECT_EQ(rejected(true, lanes), scalar_rejected);
    if (setup.absent_in_blend && setup.lens == DistortionModel::OpenCVStandard) EXPECT_GT(scalar_rejected, 0u);
    ASSERT_NE(scalar.bytes, blank(type, std::uint64_t(w), std::uint64_t(h)).bytes);
    std::size_t differ = 0, first = 0;
    for (std::size_t i = 0; i < scalar.bytes.size(); ++i)
        if (scalar.bytes[i] != lanes.bytes[i] && differ++ == 0) first = i;
    EXPECT_EQ(differ, 0u) << "first at pixel " << first / pixel_size(type) % std::size_t(w) << ", "
                          << first / pixel_size(type) / std::size_t(w);
}

// The eight-lane positions and lens-correction blend give the scalar path's bytes for every lens
// model and digital lens: each format, kernel and rolling-shutter layout. The frame is 202 × 60
// (not a whole number of batches) so that the output centre is a pixel, where the blend's radial
// undistortion has no result; blend set-ups reach points without an undistortion near the edge
// (checked here through the public lens functions, so the fixture keeps doing so). Each set-up
// runs once more on a larger frame.
TEST(CpuWarp, EveryLensModelGivesTheScalarPathsBytes) {
    const int w = 202, h = 60;
    const PixelType types[] = {PixelType::RgbaU8, PixelType::RgbaU16, PixelType::RgbaF16, PixelType::RgbaF32};
    for (const LensSetup& setup : lens_setups()) {
        if (setup.absent_in_blend) {
            // how many output pixels the blend finds no undistortion for
            KernelParams kp = frame_params(PixelType::RgbaF32, w, h, 2);
            kp.k = setup.k;
            kp.f = {float(w) * setup.focal, float(w) * setup.focal};
            const float keep = 1.0f - setup.amount;
            const Point2f g{kp.f[0] / keep, kp.f[1] / keep}, o{float(w) / 2.0f, float(h) / 2.0f};
            int absent = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    if (!distortion_models::undistort_point(setup.lens, {(float(x) - o.x) / g.x, (float(y) - o.y) / g.y}, kp))
                        ++absent;
            EXPECT_GT(absent, 10) << setup.what;
            EXPECT_LT(absent, w * h / 2) << setup.what;
        }
        for (PixelType type : types)
            for (int taps : {2, 4, 8})
                for (Layout layout : {Layout::Single, Layout::Rows, Layout::Columns}) {
                    SCOPED_TRACE(::testing::Message() << setup.what << ", type " << int(type) << ", taps " << taps
                                                      << ", layout " << int(layout));
                    expect_paths_agree(setup, type, taps, layout, w, h);
                }
        SCOPED_TRACE(::testing::Message() << setup.what << ", 800 x 450");
        expect_paths_agree(setup, PixelType::RgbaF32, 2, Layout::Rows, 800, 450);
    }
}

// The half-precision instance reads and writes halves around the f32 arithmetic, nothing else.
TEST(CpuWarp, HalfPrecisionIsTheF32WarpOfTheSameValues) {
    const int w = 40, h = 30;
    const Image half = random_image(PixelType::RgbaF16, w, h, 3);
    Image wide = blank(PixelType::RgbaF32, w, h);
    for (std::size_t i = 0; i < std::size_t(w * h * 4); ++i) {
        const float v = float(component(half, i));
        std::memcpy(wide.bytes.data() + 4 * i, &v, 4);
    }
    for (int taps : {2, 4, 8}) {
        KernelParams kp16 = frame_params(PixelType::RgbaF16, w, h, taps);
        KernelParams kp32 = frame_params(PixelType::RgbaF32, w, h, taps);
        const MatrixEntry m = turned_camera(kp32, -0.03, 0.1, -0.3, 1.1);
        Image out16 = blank(PixelType::RgbaF16, w, h), out32 = blank(PixelType::RgbaF32, w, h);
        ASSERT_TRUE(warp_frame_cpu(PixelType::RgbaF16, half.source(), out16.target(), kp16,
                                   DistortionModel::OpenCVFisheye, std::nullopt, std::span(&m, 1)));
        ASSERT_TRUE(warp_frame_cpu(PixelType::RgbaF32, wide.source(), out32.target(), kp32,
                                   DistortionModel::OpenCVFisheye, std::nullopt, std::span(&m, 1)));
        for (std::size_t i = 0; i < std::size_t(w * h * 4); ++i) {
            float v;
            std::memcpy(&v, out32.bytes.data() + 4 * i, 4);
            std::uint16_t got;
            std::memcpy(&got, out16.bytes.data() + 2 * i, 2);
            ASSERT_EQ(got, f32_to_f16_software(v)) << "component " << i << " taps " << taps;
        }
    }
}

// ---- rules of the row function, on a source whose red component is its own x coordinate

Image ramp(std::uint64_t w, std::uint64_t h) {
    Image img = blank(PixelType::RgbaF32, w, h);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) {
            const float px[4] = {float(x), float(y), 0.0f, 1.0f};
            std::memcpy(img.bytes.data() + (y * w + x) * 16, px, 16);
        }
    return img;
}

std::array<float, 4> pixel_f32(const Image& img, std::uint64_t x, std::uint64_t y) {
    std::array<float, 4> v;
    std::memcpy(v.data(), img.bytes.data() + (y * img.width + x) * 16, 16);
    return v;
}

// No lens (zero fisheye coefficients, f = 1, c = 0): the matrix maps output pixels straight to
// source pixels.
KernelParams plain_params(int w, int h) {
    KernelParams kp = frame_params(PixelType::RgbaF32, w, h, 2);
    kp.f = {1.0f, 1.0f};
    kp.c = {0.0f, 0.0f};
    kp.k = {};
    return kp;
}

MatrixEntry shift(float dx, float dy) {
    RowMatrix3f m = RowMatrix3f::identity();
    m(0, 2) = dx;
    m(1, 2) = dy;
    return MatrixEntry::from(m);
}

TEST(CpuWarp, RollingShutterPicksTheMatrixOfTheRowThePointLandsOn) {
    const int w = 16, h = 12;
    const Image src = ramp(w, h);
    KernelParams kp = plain_params(w, h);
    // Matrix i shifts by i / 4 pixels, and the middle matrix (6) also moves rows down by 2, so
    // output row y picks matrix y + 2 (clamped to the last), from where the middle one lands.
    std::vector<MatrixEntry> ms;
    for (int i = 0; i < h; ++i) ms.push_back(shift(float(i) / 4.0f, i == h / 2 ? 2.0f : 0.0f));
    kp.matrix_count = h;
    Image out = blank(PixelType::RgbaF32, w, h);
    ASSERT_TRUE(warp_frame_cpu(PixelType::RgbaF32, src.source(), out.target(), kp, DistortionModel::OpenCVFisheye,
                               std::nullopt, ms));
    for (int y = 0; y < h; ++y) {
        const int index = std::min(y + 2, h - 1);
        const float want_y = index == h / 2 ? float(y) + 2.0f : float(y);
        const auto px = pixel_f32(out, 3, std::uint64_t(y));
        EXPECT_FLOAT_EQ(px[0], 3.0f + float(index) / 4.0f) << "row " << y;
        if (want_y <= h - 1) EXPECT_FLOAT_EQ(px[1], want_y) << "row " << y;
    }
    // By column with horizontal rolling shutter.
    kp.flags = kernel_flags::kHorizontalRs;
    std::vector<MatrixEntry> cols;
    for (int i = 0; i < w; ++i) cols.push_back(shift(0.0f, float(i) / 8.0f));
    kp.matrix_count = w;
    ASSERT_TRUE(warp_frame_cpu(PixelType::RgbaF32, src.source(), out.target(), kp, DistortionModel::OpenCVFisheye,
                               std::nullopt, cols));
    EXPECT_FLOAT_EQ(pixel_f32(out, 5, 2)[1], 2.0f + 5.0f / 8.0f);
}

TEST(CpuWarp, BackgroundModes) {
    const int w = 20, h = 8;
    const Image src = ramp(w, h);
    struct Case {
        int mode;
        float source_x;  // where output pixel (0, 3) lands
        float want_red;  // NaN: the background
    };
    const float bg = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Case> cases = {
        {0, 100.0f, bg},   {1, 100.0f, 19.0f}, {1, -40.0f, 0.0f}, {2, 20.0f, 14.0f},
        {2, -2.0f, 8.0f},  {2, 10.0f, 10.0f},  {3, 10.0f, 10.0f},
    };
    for (const Case& c : cases) {
        KernelParams kp = plain_params(w, h);
        kp.background_mode = c.mode;
        const MatrixEntry m = shift(c.source_x, 0.0f);
        Image out = blank(PixelType::RgbaF32, w, h);
        ASSERT_TRUE(warp_frame_cpu(PixelType::RgbaF32, src.source(), out.target(), kp,
                                   DistortionModel::OpenCVFisheye, std::nullopt, std::span(&m, 1)));
        const auto px = pixel_f32(out, 0, 3);
        if (std::isnan(c.want_red)) {
            EXPECT_EQ(px, (std::array<float, 4>{0.25f, 0.5f, 0.75f, 1.0f})) << "mode " << c.mode;
        } else {
            EXPECT_FLOAT_EQ(px[0], c.want_red) << "mode " << c.mode << " at " << c.source_x;
            EXPECT_FLOAT_EQ(px[1], 3.0f);
        }
    }
    // Margin with feather near the edge: a blend of the position and the one scaled to the centre.
    KernelParams kp = plain_params(w, h);
    kp.background_mode = 3;
    kp.background_margin = 0.5f;
    kp.background_margin_feather = 0.5f;  // feather = 3.5 pixels
    const MatrixEntry m = shift(1.0f, 0.0f);
    Image out = blank(PixelType::RgbaF32, w, h);
    ASSERT_TRUE(warp_frame_cpu(PixelType::RgbaF32, src.source(), out.target(), kp, DistortionModel::OpenCVFisheye,
                               std::nullopt, std::span(&m, 1)));
    // output (1, 4) lands on (2, 4): alpha = 2 / 3.5; the second position is x = ((2/20 - 0.5)·0.5 + 0.5)·20 = 6
    const float alpha = 2.0f / 3.5f;
    EXPECT_NEAR(pixel_f32(out, 1, 4)[0], alpha * 2.0f + (1.0f - alpha) * 6.0f, 1e-4f);
}

TEST(CpuWarp, PointsWithoutASourceShowTheBackground) {
    const int w = 12, h = 6;
    const Image src = ramp(w, h);
    const std::array<float, 4> background{0.25f, 0.5f, 0.75f, 1.0f};
    // behind the camera, in every background mode
    for (int mode : {0, 1, 2, 3}) {
        KernelParams kp = plain_params(w, h);
        kp.background_mode = mode;
        RowMatrix3f back = RowMatrix3f::identity();
        back(2, 2) = -1.0f;
        const MatrixEntry m = MatrixEntry::from(back);
        Image out = blank(PixelType::RgbaF32, w, h);
        ASSERT_TRUE(warp_frame_cpu(PixelType::RgbaF32, src.source(), out.target(), kp,
                                   DistortionModel::OpenCVFisheye, std::nullopt, std::span(&m, 1)));
        EXPECT_EQ(pixel_f32(out, 4, 2), background) << "mode " << mode;
    }
    // A non-finite position (here a digital lens outside its domain gives NaN) is the background,
    // not the top-left source pixel.
    KernelParams kp = plain_params(w, h);
    kp.flags = kernel_flags::kDigitalLens;
    kp.background_mode = 1;
    const MatrixEntry m = shift(0.0f, 0.0f);
    Image out = blank(PixelType::RgbaF32, w, h);
    ASSERT_TRUE(warp_frame_cpu(PixelType::RgbaF32, src.source(), out.target(), kp, DistortionModel::OpenCVFisheye,
                               DistortionModel::GoProHyperview, std::span(&m, 1)));
    EXPECT_EQ(pixel_f32(out, 0, 3), background);
    EXPECT_NE(pixel_f32(out, 6, 3), background);  // the centre maps
    // r_limit
    kp = plain_params(w, h);
    kp.r_limit = 5.0f;
    ASSERT_TRUE(warp_frame_cpu(PixelType::RgbaF32, src.source(), out.target(), kp, DistortionModel::OpenCVFisheye,
                               std::nullopt, std::span(&m, 1)));
    EXPECT_EQ(pixel_f32(out, 10, 5), background);
    EXPECT_FLOAT_EQ(pixel_f32(out, 3, 2)[0], 3.0f);
}

TEST(CpuWarp, FillFlagRangeRemapAndWritingRules) {
    struct Case {
        PixelType type;
        std::array<float, 4> background;  // 0..1
        std::array<double, 4> written;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Case> cases = {
        // half a level between two rounds to the even one: 127.5 to 128, 32767.5 to 32768
        {PixelType::RgbaU8, {255.9f / 255.0f, -3.0f / 255.0f, nan, 0.5f}, {255, 0, 0, 128}},
        {PixelType::RgbaU16, {65535.9f / 65535.0f, -1.0f, nan, 0.5f}, {65535, 0, 0, 32768}},
        {PixelType::RgbaF32, {2.5f, -1.0f, 0.125f, 1.0f}, {2.5, -1.0, 0.125, 1.0}},
        {PixelType::RgbaF16, {2.5f, -1.0f, 0.125f, 70000.0f}, {2.5, -1.0, 0.125, INFINITY}},
    };
    for (const Case& c : cases) {
        const int w = 6, h = 4;
        const Image src = random_image(c.type, w, h, 1);
        Image out = blank(c.type, w, h);
        KernelParams kp = frame_params(c.type, w, h, 2);
        kp.background = c.background;
        kp.flags = kernel_flags::kFillBackground | kernel_flags::kLimitedRange;  // the fill is never remapped
        const MatrixEntry m = turned_camera(kp, 0, 0, 0, 1);
        ASSERT_TRUE(warp_frame_cpu(c.type, src.source(), out.target(), kp, DistortionModel::OpenCVFisheye,
                                   std::nullopt, std::span(&m, 1)));
        for (std::size_t i = 0; i < std::size_t(w * h); ++i)
            for (std::size_t ch = 0; ch < 4; ++ch)
                EXPECT_EQ(component(out, 4 * i + ch), c.written[ch]) << "type " << int(c.type) << " ch " << ch;
    }
    // The range remap applies to sampled colours (and background colours), after sampling.
    const int w = 8, h = 6;
    Image src = blank(PixelType::RgbaU8, w, h, std::byte{255});
    KernelParams kp = frame_params(PixelType::RgbaU8, w, h, 2);
    kp.flags = kernel_flags::kLimitedRange;
    const MatrixEntry m = MatrixEntry::from(RowMatrix3f::from(turned_camera(kp, 0, 0, 0, 1).matrix().to_eigen()));
    Image out = blank(PixelType::RgbaU8, w, h);
    ASSERT_TRUE(warp_frame_cpu(PixelType::RgbaU8, src.source(), out.target(), kp, DistortionModel::OpenCVFisheye,
                               std::nullopt, std::span(&m, 1)));
    EXPECT_EQ(component(out, (3 * w + 4) * 4), std::nearbyint(255.0f * 0.87843137f + 16.0f));  // 240
}

// `translation2d` moves the output position before the lens and the matrix: through a pinhole
// whose matrix maps every output pixel onto the same source pixel, a translation by whole pixels
// shows the source shifted by them, on both paths.
TEST(CpuWarp, TranslationShiftsThePicture) {
    const int w = 150, h = 40, tx = 7, ty = -3;
    for (PixelType type : {PixelType::RgbaU8, PixelType::RgbaF32})
        for (int taps : {2, 8})
            for (bool simd : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "type " << int(type) << ", taps " << taps << ", simd " << simd);
                const Image src = random_image(type, w, h, 5);
                KernelParams kp = frame_params(type, w, h, taps);
                kp.k = {0.0f, 0.0f, 0.0f, 0.0f};
                const MatrixEntry m{{1.0f / kp.f[0], 0.0f, -kp.c[0] / kp.f[0], 0.0f, 1.0f / kp.f[1], -kp.c[1] / kp.f[1],
                                     0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f}};
                kp.translation2d = {float(tx), float(ty)};
                Image out = blank(type, w, h);
                const bool was = set_simd_enabled(simd);
                ASSERT_TRUE(warp_frame_cpu(type, src.source(), out.target(), kp, DistortionModel::OpenCVFisheye,
                                           std::nullopt, std::span(&m, 1)));
                set_simd_enabled(was);
                const std::size_t px = pixel_size(type);
                int compared = 0;
                for (int y = 8; y < h - 8; ++y)
                    for (int x = 8; x < w - 16; ++x, ++compared) {
                        const auto got = out.bytes.begin() + std::ptrdiff_t((y * w + x) * px);
                        const auto want = src.bytes.begin() + std::ptrdiff_t(((y + ty) * w + x + tx) * px);
                        ASSERT_TRUE(std::equal(got, got + std::ptrdiff_t(px), want)) << "at " << x << ", " << y;
                    }
                EXPECT_GT(compared, 2000);
            }
}

// A thread keeps its column tables from frame to frame: after frames of other sizes and output
// areas, a frame's bytes are those it has as the first frame of a thread.
TEST(CpuWarp, AThreadsFramesOfOtherSizesLeaveAFramesBytes) {
    for (PixelType type : {PixelType::RgbaU8, PixelType::RgbaF32}) {
        SCOPED_TRACE(int(type));
        struct Frame {
            int w, h;
            std::array<int, 4> output_rect;
        };
        const Frame frames[] = {{150, 40, {0, 0, 150, 40}}, {150, 40, {30, 4, 100, 30}}, {40, 24, {0, 0, 40, 24}}};
        auto warp = [&](const Frame& f) {
            const Image src = random_image(type, std::uint64_t(f.w), std::uint64_t(f.h), 7);
            KernelParams kp = frame_params(type, f.w, f.h, 2);
            kp.output_rect = f.output_rect;
            const MatrixEntry m = turned_camera(kp, 0.02, -0.03, 0.05, 1.0);
            Image out = blank(type, std::uint64_t(f.w), std::uint64_t(f.h));
            EXPECT_TRUE(warp_frame_cpu(type, src.source(), out.target(), kp, DistortionModel::OpenCVFisheye,
                                       std::nullopt, std::span(&m, 1)));
            return out.bytes;
        };
        // each frame as the first of a new thread, with no tables kept yet
        std::vector<std::vector<std::byte>> alone;
        for (const Frame& f : frames) std::thread([&] { alone.push_back(warp(f)); }).join();
        EXPECT_NE(alone[0], alone[1]);  // the output areas differ, so do their column tables
        for (int round = 0; round < 2; ++round)
            for (std::size_t i : {0u, 1u, 2u, 0u, 2u, 1u}) EXPECT_EQ(warp(frames[i]), alone[i]) << "frame " << i;
    }
}

TEST(CpuWarp, OutputRectAndSourceRect) {
    const int w = 16, h = 10;
    const Image src = ramp(w, h);
    KernelParams kp = plain_params(w, h);
    // The output image sits at (4, 2) in a buffer, 8 × 5 pixels of it, scaled up to the full size.
    kp.output_rect = {4, 2, 8, 5};
    const MatrixEntry m = shift(0.0f, 0.0f);
    Image out = blank(PixelType::RgbaF32, w, h);
    const Image before = out;
    ASSERT_TRUE(warp_frame_cpu(PixelType::RgbaF32, src.source(), out.target(), kp, DistortionModel::OpenCVFisheye,
                               std::nullopt, std::span(&m, 1)));
    EXPECT_EQ(pixel_f32(out, 3, 2), pixel_f32(before, 3, 2));    // left of the rectangle: untouched
    EXPECT_EQ(pixel_f32(out, 12, 4), pixel_f32(before, 12, 4));  // right of it
    EXPECT_EQ(pixel_f32(out, 5, 7), pixel_f32(before, 5, 7));    // below it
    EXPECT_FLOAT_EQ(pixel_f32(out, 5, 3)[0], 2.0f);             // (5 - 4) · 16 / 8
    EXPECT_FLOAT_EQ(pixel_f32(out, 5, 3)[1], 2.0f);             // (3 - 2) · 10 / 5
    // A zero-sized output rectangle maps nowhere: nothing changes.
    kp.output_rect = {0, 0, 0, 0};
    Image untouched = blank(PixelType::RgbaF32, w, h);
    ASSERT_TRUE(warp_frame_cpu(PixelType::RgbaF32, src.source(), untouched.target(), kp,
                               DistortionModel::OpenCVFisheye, std::nullopt, std::span(&m, 1)));
    EXPECT_EQ(untouched.bytes, blank(PixelType::RgbaF32, w, h).bytes);
    // A source rectangle: only its pixels are read; outside it taps weigh the background.
    kp = plain_params(w, h);
    kp.source_rect = {2, 1, 8, 5};  // source x' = 2 + x · 8 / 16
    Image poisoned = src;
    for (std::uint64_t x = 0; x < std::uint64_t(w); ++x) {  // row 0 lies outside the rectangle
        const float nan4[4] = {NAN, NAN, NAN, NAN};
        std::memcpy(poisoned.bytes.data() + x * 16, nan4, 16);
    }
    ASSERT_TRUE(warp_frame_cpu(PixelType::RgbaF32, poisoned.source(), out.target(), kp,
                               DistortionModel::OpenCVFisheye, std::nullopt, std::span(&m, 1)));
    EXPECT_FLOAT_EQ(pixel_f32(out, 4, 4)[0], 4.0f);  // 2 + 4 · 0.5
    EXPECT_FLOAT_EQ(pixel_f32(out, 4, 4)[1], 3.0f);  // 1 + 4 · 0.5
    // Shifted up by a pixel, output row 0 lands at y' = 0.5: half the weight on the background.
    const MatrixEntry up = shift(0.0f, -1.0f);
    ASSERT_TRUE(warp_frame_cpu(PixelType::RgbaF32, poisoned.source(), out.target(), kp,
                               DistortionModel::OpenCVFisheye, std::nullopt, std::span(&up, 1)));
    EXPECT_FLOAT_EQ(pixel_f32(out, 4, 0)[0], 0.5f * 0.25f + 0.5f * 4.0f);
    EXPECT_FLOAT_EQ(pixel_f32(out, 4, 0)[1], 0.5f * 0.5f + 0.5f * 1.0f);
}

// ---- buffers

TEST(CpuWarp, RefusesBadBuffersBeforeTouchingAPixel) {
    const int w = 10, h = 6;
    const Image src = random_image(PixelType::RgbaU8, w, h, 2);
    const KernelParams kp = frame_params(PixelType::RgbaU8, w, h, 2);
    const MatrixEntry m = turned_camera(kp, 0, 0, 0, 1);
    struct Case {
        const char* what;
        SourceImage in;
        std::size_t out_bytes;
        std::int64_t out_stride;
        KernelParams params;
        std::size_t matrices;
        WarpError error;
    };
    KernelParams wrong_size = kp;
    wrong_size.bytes_per_pixel = 8;
    KernelParams two = kp;
    two.matrix_count = 2;
    KernelParams rect = kp;
    rect.source_rect = {2, 0, w, h};
    const std::size_t full = std::size_t(w * h * 4);
    const std::vector<Case> cases = {
        {"input short by a byte", {std::span(src.bytes).first(full - 1), 10, 6, 40}, full, 40, kp, 1, WarpError::InputTooShort},
        {"input with a wider stride", {src.bytes, 10, 6, 48}, full, 40, kp, 1, WarpError::InputTooShort},
        {"output short by a byte", src.source(), full - 1, 40, kp, 1, WarpError::OutputTooShort},
        {"output stride 0", src.source(), full, 0, kp, 1, WarpError::ZeroOutputStride},
        {"output rows overlap", src.source(), full, 36, kp, 1, WarpError::OutputRowsOverlap},
        {"output stride not whole pixels", src.source(), 2 * full, 42, kp, 1, WarpError::OutputRowsOverlap},
        {"pixel size", src.source(), full, 40, wrong_size, 1, WarpError::PixelSizeMismatch},
        {"matrix count", src.source(), full, 40, two, 1, WarpError::MatrixCountMismatch},
        {"source rect", src.source(), full, 40, rect, 1, WarpError::SourceRectOutsideInput},
    };
    for (const Case& c : cases) {
        std::vector<std::byte> out(c.out_bytes, std::byte{0x77});
        log::CaptureSink sink;
        const auto r = warp_frame_cpu(PixelType::RgbaU8, c.in, {out, 10, 6, c.out_stride}, c.params,
                                      DistortionModel::OpenCVFisheye, std::nullopt, std::span(&m, 1).first(c.matrices));
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
        EXPECT_EQ(out, std::vector<std::byte>(c.out_bytes, std::byte{0x77})) << c.what;
        if (c.error == WarpError::ZeroOutputStride) {
            const auto errors = sink.filter(log::Level::Error, "vantorix_core::stabilization::cpu_undistort");
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].message, "buffers.output_size: (10, 6, 0)");
        }
    }
}

// A bottom-up buffer (negative stride) holds the same image with its rows in reverse order.
TEST(CpuWarp, NegativeStridesAddressFromTheLastRow) {
    const int w = 24, h = 18;
    const Image src = random_image(PixelType::RgbaU16, w, h, 5);
    const KernelParams kp = frame_params(PixelType::RgbaU16, w, h, 4);
    const MatrixEntry m = turned_camera(kp, 0.02, 0.03, 0.1, 0.95);
    Image top_down = blank(PixelType::RgbaU16, w, h);
    ASSERT_TRUE(warp_frame_cpu(PixelType::RgbaU16, src.source(), top_down.target(), kp,
                               DistortionModel::OpenCVFisheye, std::nullopt, std::span(&m, 1)));
    auto flipped = [&](const std::vector<std::byte>& b) {
        std::vector<std::byte> f(b.size());
        const std::size_t row = std::size_t(w) * 8;
        for (int y = 0; y < h; ++y) std::memcpy(f.data() + std::size_t(h - 1 - y) * row, b.data() + std::size_t(y) * row, row);
        return f;
    };
    const std::vector<std::byte> src_bottom_up = flipped(src.bytes);
    std::vector<std::byte> out_bottom_up(top_down.bytes.size());
    const std::int64_t stride = -std::int64_t(w * 8);
    ASSERT_TRUE(warp_frame_cpu(PixelType::RgbaU16, {src_bottom_up, std::uint64_t(w), std::uint64_t(h), stride},
                               {out_bottom_up, std::uint64_t(w), std::uint64_t(h), stride}, kp,
                               DistortionModel::OpenCVFisheye, std::nullopt, std::span(&m, 1)));
    EXPECT_EQ(flipped(out_bottom_up), top_down.bytes);
}

// ---- weight tables, from the kernels' definitions

TEST(CoefficientBlock, WeightsFollowTheirKernels) {
    const auto& b = coefficient_block();
    auto six = [](double v) { return std::round(v * 1e6) / 1e6; };
    for (int i = 0; i < 32; ++i) {
        const double x = i / 32.0;
        EXPECT_EQ(b[kBilinearOffset + 2 * i], float(1.0 - x));
        EXPECT_EQ(b[kBilinearOffset + 2 * i + 1], float(x));
        const double a = -0.75;
        const double w0 = ((a * (x + 1) - 5 * a) * (x + 1) + 8 * a) * (x + 1) - 4 * a;
        const double w1 = ((a + 2) * x - (a + 3)) * x * x + 1;
        const double w2 = ((a + 2) * (1 - x) - (a + 3)) * (1 - x) * (1 - x) + 1;
        const double cubic[4] = {w0, w1, w2, 1 - w0 - w1 - w2};
        for (int t = 0; t < 4; ++t) EXPECT_EQ(b[kBicubicOffset + 4 * i + t], float(six(cubic[t]))) << i << " " << t;
        double raw[8], sum = 0;
        for (int t = 0; t < 8; ++t) {
            const double d = x + 3 - t;
            const double pd = std::numbers::pi * d;
            raw[t] = d == 0 ? 1.0 : std::sin(pd) * std::sin(pd / 4) / (pd * pd / 4);
            sum += raw[t];
        }
        for (int t = 0; t < 8; ++t) {
            const bool lower = (i == 14 && t == 4) || (i == 18 && t == 3) || (i == 21 && t == 2);
            const double want = (std::round(raw[t] / sum * 1e6) - (lower ? 1.0 : 0.0)) / 1e6;
            EXPECT_EQ(b[kLanczosOffset + 8 * i + t], float(want)) << i << " " << t;
        }
    }
    EXPECT_EQ(b[kLanczosOffset + 8 * 14 + 4], 0.535873f);
    EXPECT_EQ(b[kLanczosOffset + 8 * 21 + 2], -0.125336f);
    EXPECT_EQ(b[kBicubicOffset + 4], -0.021996f);
    EXPECT_EQ((std::array<float, 4>{b[448 + 16], b[449 + 16], b[450 + 16], b[451 + 16]}),
              (std::array<float, 4>{254, 251, 71, 255}));  // Yellow
    EXPECT_EQ(b[kOverlayAlphaOffset + 3], 0.25f);
}

// ---- rounding and half precision

TEST(Rounding, HalvesAwayFromZeroSaturatingNanToZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<std::pair<float, std::int32_t>> cases = {
        {0.5f, 1}, {-0.5f, -1}, {1.5f, 2}, {2.5f, 3}, {-2.5f, -3}, {0.49999997f, 0}, {-0.49999997f, 0},
        {8388607.5f, 8388608}, {1e10f, 2147483647}, {-1e10f, -2147483647 - 1}, {nan, 0},
        {std::numeric_limits<float>::infinity(), 2147483647}, {-0.0f, 0}, {-7.25f, -7}};
    for (auto [v, want] : cases) EXPECT_EQ(round_saturate(v), want) << v;
}

TEST(HalfPrecision, SoftwareAndF16cAgreeOnEveryHalfAndOnFloats) {
    for (std::uint32_t h = 0; h < 65536; h += 4) {
        const std::array<std::uint16_t, 4> in{std::uint16_t(h), std::uint16_t(h + 1), std::uint16_t(h + 2), std::uint16_t(h + 3)};
        const auto out = f16x4_to_f32x4(in);
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i]), std::bit_cast<std::uint32_t>(f16_to_f32_software(in[i]))) << h + i;
    }
    // every 4099th f32 bit pattern, plus the edges of the half range
    std::vector<float> floats;
    for (std::uint64_t b = 0; b < (1ull << 32); b += 4099) floats.push_back(std::bit_cast<float>(std::uint32_t(b)));
    for (float v : {65504.0f, 65519.99f, 65520.0f, 6.1035156e-05f, 5.9604645e-08f, 2.9802322e-08f, 2.9802326e-08f,
                    -0.0f, std::numeric_limits<float>::infinity()})
        floats.push_back(v);
    while (floats.size() % 4) floats.push_back(0.0f);
    for (std::size_t i = 0; i < floats.size(); i += 4) {
        const auto h = f32x4_to_f16x4({floats[i], floats[i + 1], floats[i + 2], floats[i + 3]});
        for (int k = 0; k < 4; ++k) ASSERT_EQ(h[k], f32_to_f16_software(floats[i + k])) << floats[i + k];
    }
    if (!uses_f16c()) GTEST_SKIP() << "no F16C on this processor: only the software path was run";
}

#if VANTORIX_ORACLE_TESTS  // compares against an outside library or program
TEST(HalfPrecision, MatchesNumpy) {
    VX_REQUIRE_ORACLE(test::python_has("numpy"), "python3 with numpy");
    std::mt19937 rng(11);
    std::vector<std::uint32_t> bits;
    for (int i = 0; i < 20000; ++i) {
        const std::uint32_t b = rng();
        if (((b >> 23) & 0xff) != 0xff) bits.push_back(b);  // numpy keeps NaN payloads its own way
    }
    std::ostringstream arg;
    for (auto b : bits) arg << b << ' ';
    const std::string script =
        "import sys, numpy as np\n"
        "b = np.array([int(v) for v in open(sys.argv[1]).read().split()], dtype=np.uint32)\n"
        "h = b.view(np.float32).astype(np.float16)\n"
        "print(' '.join(str(int(v)) for v in h.view(np.uint16)))\n"
        "print(' '.join(str(int(v)) for v in np.arange(65536, dtype=np.uint32).astype(np.uint16).view(np.float16).astype(np.float32).view(np.uint32)[:31744]))\n";
    test::TempFile input("half_bits.txt", arg.str());
    const auto out = test::run_python(script, input.path());
    ASSERT_TRUE(out);
    std::istringstream in(*out);
    for (auto b : bits) {
        unsigned h;
        ASSERT_TRUE(in >> h);
        ASSERT_EQ(f32_to_f16_software(std::bit_cast<float>(b)), h) << std::bit_cast<float>(b);
    }
    for (std::uint32_t h = 0; h < 31744; ++h) {
        std::uint32_t f;
        ASSERT_TRUE(in >> f);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(f16_to_f32_software(std::uint16_t(h))), f) << h;
    }
}

#endif  // VANTORIX_ORACLE_TESTS

}  // namespace
}  // namespace vantorix::core::cpu_undistort
