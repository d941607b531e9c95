// The nine lens models against OpenCV where the two coincide, their round trips, their edge cases,
// and their OpenCL C and WGSL texts through clang's OpenCL front end and an npm WGSL parser.

#if VANTORIX_ORACLE_TESTS
#include "oracle.hpp"
#endif

#include <vantorix/core/stabilization/distortion_models/distortion_models.hpp>
#include <vantorix/platform/log.hpp>

#include <gtest/gtest.h>
#if VANTORIX_ORACLE_TESTS
#include <opencv2/calib3d.hpp>
#include <opencv2/ccalib/omnidir.hpp>
#endif

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace vantorix::core::distortion_models {
namespace {

KernelParams with_k(std::initializer_list<float> k) {
    KernelParams p;
    std::size_t i = 0;
    for (float v : k) p.k[i++] = v;
    return p;
}

struct Xy {
    double x, y;
};

// Normalised points over a disc of radius `r`, on a spiral so every direction is covered.
std::vector<Xy> spiral(double r, int n = 200) {
    std::vector<Xy> out;
    for (int i = 1; i <= n; ++i) {
        const double t = double(i) / n;
        const double a = i * 2.399963229728653;  // golden angle
        out.push_back({r * t * std::cos(a), r * t * std::sin(a)});
    }
    return out;
}

#if VANTORIX_ORACLE_TESTS  // compares against an outside library or program
std::vector<cv::Point2d> cv_spiral(double r, int n = 200) {
    std::vector<cv::Point2d> out;
    for (const Xy& p : spiral(r, n)) out.emplace_back(p.x, p.y);
    return out;
}

cv::Mat identity_k() { return cv::Mat::eye(3, 3, CV_64F); }

// ---- opencv_fisheye against cv::fisheye

TEST(Fisheye, DistortMatchesOpenCv) {
    const KernelParams p = with_k({0.05f, -0.01f, 0.003f, -0.0005f});
    const auto pts = cv_spiral(2.0);
    std::vector<cv::Point2d> expected;
    cv::fisheye::distortPoints(pts, expected, identity_k(), cv::Vec4d(0.05, -0.01, 0.003, -0.0005));
    for (std::size_t i = 0; i < pts.size(); ++i) {
        // a ray with z ≠ 1 gives the same point: the model divides by z first
        const Point2f d = distort_point(DistortionModel::OpenCVFisheye, float(pts[i].x * 2), float(pts[i].y * 2), 2.0f, p);
        EXPECT_NEAR(d.x, expected[i].x, 2e-6) << i;
        EXPECT_NEAR(d.y, expected[i].y, 2e-6) << i;
    }
}

TEST(Fisheye, UndistortMatchesOpenCvIncludingItsRejections) {
    // A lens whose angle polynomial folds over below a quarter turn, so the outer points have no
    // solution and both sides must reject them.
    const cv::Vec4d d(-0.4, 0.02, 0.0, 0.0);
    const KernelParams p = with_k({-0.4f, 0.02f, 0.0f, 0.0f});
    const auto pts = cv_spiral(2.2, 400);
    std::vector<cv::Point2d> expected;
    cv::fisheye::undistortPoints(pts, expected, identity_k(), d, cv::noArray(), cv::noArray(),
                                 cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 10, 1e-6));
    int valid = 0, rejected = 0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const auto u = undistort_point(DistortionModel::OpenCVFisheye, {float(pts[i].x), float(pts[i].y)}, p);
        const bool cv_rejects = expected[i].x == -1000000.0 && expected[i].y == -1000000.0;
        if (cv_rejects) {
            ++rejected;
            EXPECT_FALSE(u) << "point " << pts[i] << " is rejected by OpenCV";
            continue;
        }
        ASSERT_TRUE(u) << "point " << pts[i];
        ++valid;
        const double scale = std::max(1.0, std::hypot(expected[i].x, expected[i].y));
        EXPECT_NEAR(u->x, expected[i].x, 2e-5 * scale) << pts[i];
        EXPECT_NEAR(u->y, expected[i].y, 2e-5 * scale) << pts[i];
    }
    EXPECT_GT(valid, 100);
    EXPECT_GT(rejected, 10);
}

#endif  // VANTORIX_ORACLE_TESTS

TEST(Fisheye, EdgeCases) {
    const KernelParams zero;
    // four zero coefficients: the normalised point, both ways
    EXPECT_EQ(distort_point(DistortionModel::OpenCVFisheye, 3.0f, -1.5f, 1.5f, zero), (Point2f{2.0f, -1.0f}));
    EXPECT_EQ(undistort_point(DistortionModel::OpenCVFisheye, {2.0f, -1.0f}, zero), (Point2f{2.0f, -1.0f}));
    const KernelParams p = with_k({0.3f, 0.1f, 0.0f, 0.0f});
    EXPECT_EQ(distort_point(DistortionModel::OpenCVFisheye, 0.0f, 0.0f, 1.0f, p), (Point2f{0.0f, 0.0f}));
    EXPECT_EQ(undistort_point(DistortionModel::OpenCVFisheye, {0.0000005f, 0.0f}, p), (Point2f{0.0f, 0.0f}));
    // The CPU uses the kernels' (and OpenCV's) clamp at a quarter turn, not at a half turn, so
    // the CPU warp, the GPU kernels and the zoom fit see the same lens.
    const auto u = undistort_point(DistortionModel::OpenCVFisheye, {2.5f, 1.0f}, p);
    ASSERT_TRUE(u);
    EXPECT_NEAR(u->x, 2.890, 0.001);
    EXPECT_NEAR(u->y, 1.156, 0.001);
}

const std::vector<double> kStandard = {-0.12, 0.03, 0.001, -0.002, -0.004, 0.02, -0.005, 0.001,
                                       0.0005, -0.0002, 0.0003, 0.0001};

KernelParams standard_params() {
    KernelParams p;
    for (std::size_t i = 0; i < 12; ++i) p.k[i] = float(kStandard[i]);
    return p;
}

#if VANTORIX_ORACLE_TESTS
// ---- opencv_standard against cv::projectPoints and cv::undistortPointsIter

TEST(Standard, DistortMatchesProjectPoints) {
    const KernelParams p = standard_params();
    std::vector<cv::Point3d> rays;
    for (const auto& q : cv_spiral(0.9)) rays.push_back({q.x * 3.0, q.y * 3.0, 3.0});
    std::vector<cv::Point2d> expected;
    cv::projectPoints(rays, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), identity_k(), kStandard, expected);
    for (std::size_t i = 0; i < rays.size(); ++i) {
        const Point2f d = distort_point(DistortionModel::OpenCVStandard, float(rays[i].x), float(rays[i].y),
                                        float(rays[i].z), p);
        EXPECT_NEAR(d.x, expected[i].x, 2e-6) << i;
        EXPECT_NEAR(d.y, expected[i].y, 2e-6) << i;
    }
}

TEST(Standard, UndistortMatchesUndistortPointsIter) {
    const KernelParams p = standard_params();
    const auto pts = cv_spiral(0.8);
    std::vector<cv::Point2d> expected;
    cv::undistortPoints(pts, expected, identity_k(), kStandard, cv::noArray(), cv::noArray(),
                        cv::TermCriteria(cv::TermCriteria::COUNT, 20, 0.0));
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const auto u = undistort_point(DistortionModel::OpenCVStandard, {float(pts[i].x), float(pts[i].y)}, p);
        ASSERT_TRUE(u);
        EXPECT_NEAR(u->x, expected[i].x, 5e-6) << pts[i];
        EXPECT_NEAR(u->y, expected[i].y, 5e-6) << pts[i];
    }
}

#endif  // VANTORIX_ORACLE_TESTS

TEST(Standard, NegativeIcdistIsAbsentAndLogged) {
    log::CaptureSink sink;
    const KernelParams p = with_k({-1.0f});  // 1 - r² < 0 beyond r = 1
    EXPECT_FALSE(undistort_point(DistortionModel::OpenCVStandard, {1.5f, 0.0f}, p));
    const auto warns = sink.filter(log::Level::Warn, "vantorix_core::stabilization::distortion_models::opencv_standard");
    ASSERT_EQ(warns.size(), 1u);
    EXPECT_EQ(warns[0].message, "icdist < 0");
}

#if VANTORIX_ORACLE_TESTS
// ---- the radial polynomials: poly3 and poly5 are OpenCV's model with only k1 (and k2)

TEST(RadialPolynomials, Poly3AndPoly5MatchOpenCvRadialTerms) {
    struct Case {
        DistortionModel model;
        std::vector<double> cv_coeffs;  // k1 k2 p1 p2
        KernelParams params;
    };
    const std::vector<Case> cases = {
        {DistortionModel::Poly3, {-0.08, 0, 0, 0}, with_k({-0.08f})},
        {DistortionModel::Poly5, {-0.08, 0.012, 0, 0}, with_k({-0.08f, 0.012f})},
    };
    for (const Case& c : cases) {
        const auto pts = cv_spiral(1.0);
        std::vector<cv::Point3d> rays;
        for (const auto& q : pts) rays.push_back({q.x, q.y, 1.0});
        std::vector<cv::Point2d> projected, undistorted;
        cv::projectPoints(rays, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), identity_k(), c.cv_coeffs, projected);
        cv::undistortPoints(pts, undistorted, identity_k(), c.cv_coeffs, cv::noArray(), cv::noArray(),
                            cv::TermCriteria(cv::TermCriteria::COUNT, 100, 0.0));
        for (std::size_t i = 0; i < pts.size(); ++i) {
            const Point2f d = distort_point(c.model, float(pts[i].x), float(pts[i].y), 1.0f, c.params);
            EXPECT_NEAR(d.x, projected[i].x, 2e-6);
            EXPECT_NEAR(d.y, projected[i].y, 2e-6);
            const auto u = undistort_point(c.model, {float(pts[i].x), float(pts[i].y)}, c.params);
            ASSERT_TRUE(u) << int(c.model) << " " << pts[i];
            EXPECT_NEAR(u->x, undistorted[i].x, 2e-5);
            EXPECT_NEAR(u->y, undistorted[i].y, 2e-5);
        }
    }
}

#endif  // VANTORIX_ORACLE_TESTS

TEST(RadialPolynomials, EdgeCases) {
    for (DistortionModel m : {DistortionModel::Poly3, DistortionModel::Poly5, DistortionModel::PtLens}) {
        const KernelParams p = with_k({0.1f, 0.02f, 0.01f});
        EXPECT_FALSE(undistort_point(m, {0.0f, 0.0f}, p)) << int(m);  // the exact centre
    }
    // A zero cubic term is the identity lens, not a lens that rejects every point.
    const KernelParams none;
    EXPECT_EQ(undistort_point(DistortionModel::Poly3, {0.4f, -0.3f}, none), (Point2f{0.4f, -0.3f}));
    EXPECT_EQ(distort_point(DistortionModel::Poly3, 0.4f, -0.3f, 1.0f, none), (Point2f{0.4f, -0.3f}));
    // A strongly folded ptlens where Newton's method cannot settle within six corrections.
    const KernelParams folded = with_k({-2.0f, 1.0f, 0.3f});
    EXPECT_FALSE(undistort_point(DistortionModel::PtLens, {3.0f, 0.0f}, folded));
}

#if VANTORIX_ORACLE_TESTS
// ---- insta360 against OpenCV's omnidirectional model (no third radial term there)

TEST(Insta360, DistortMatchesOmnidirProjectPoints) {
    const double xi = 0.9;
    const cv::Vec4d d(-0.05, 0.01, 0.002, -0.001);  // k1 k2 p1 p2
    const KernelParams p = with_k({-0.05f, 0.01f, 0.0f, 0.002f, -0.001f, float(xi)});
    std::vector<cv::Vec3d> rays;
    for (const auto& q : cv_spiral(1.5)) rays.push_back({q.x * 2.0, q.y * 2.0, 2.0});
    rays.push_back({1.0, 0.2, -0.2});  // slightly behind the camera: the unified model still maps it
    cv::Mat projected;
    cv::Mat K = identity_k();
    cv::omnidir::projectPoints(rays, projected, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), K, xi, d);
    for (std::size_t i = 0; i < rays.size(); ++i) {
        const cv::Vec2d e = projected.at<cv::Vec2d>(int(i));
        const Point2f r = distort_point(DistortionModel::Insta360, float(rays[i][0]), float(rays[i][1]),
                                        float(rays[i][2]), p);
        EXPECT_NEAR(r.x, e[0], 3e-6 * std::max(1.0, std::abs(e[0]))) << i;
        EXPECT_NEAR(r.y, e[1], 3e-6 * std::max(1.0, std::abs(e[1]))) << i;
    }
}

// ---- every model: undistort ∘ distort is the identity

#endif  // VANTORIX_ORACLE_TESTS

TEST(AllModels, RoundTrip) {
    struct Case {
        DistortionModel model;
        KernelParams params;
        double radius;  // normalised (lens models) or pixels from the centre (digital lenses)
        double tolerance;  // relative to the point's size
    };
    KernelParams digital;
    digital.width = digital.output_width = 1920;
    digital.height = digital.output_height = 1080;
    digital.digital_lens_params = {1.25f, 0.8f, 0.0f, 0.0f};
    const std::vector<Case> cases = {
        {DistortionModel::OpenCVFisheye, with_k({0.05f, -0.01f, 0.003f, -0.0005f}), 2.5, 1e-6},
        {DistortionModel::OpenCVStandard, standard_params(), 0.8, 1e-6},
        {DistortionModel::Poly3, with_k({-0.08f}), 1.0, 1e-6},
        // The radius search stops once |F| < 1e-5, so the radius is only that exact (poly3's F is
        // scaled by 1 / k[0] and gets much closer).
        {DistortionModel::Poly5, with_k({-0.08f, 0.012f}), 1.0, 2e-5},
        {DistortionModel::PtLens, with_k({0.01f, -0.05f, 0.02f}), 1.0, 2e-5},
        {DistortionModel::Insta360, with_k({-0.05f, 0.01f, 0.001f, 0.002f, -0.001f, 0.9f}), 1.2, 1e-6},
        // The two GoPro lenses' directions are approximations of each other's inverse by their
        // published constants, good to about 2e-6 and 1e-5 of the frame.
        {DistortionModel::GoProSuperview, digital, 700.0, 3e-6},
        {DistortionModel::GoProHyperview, digital, 700.0, 2e-5},
        {DistortionModel::DigitalStretch, digital, 900.0, 1e-6},
    };
    for (const Case& c : cases) {
        const bool is_digital = c.model >= DistortionModel::GoProSuperview;
        double worst = 0.0;
        for (const auto& q : spiral(c.radius)) {
            const float x = float(is_digital ? q.x + 960.0 : q.x);
            const float y = float(is_digital ? q.y * 0.5 + 540.0 : q.y);
            const Point2f d = distort_point(c.model, x, y, 1.0f, c.params);
            const auto u = undistort_point(c.model, d, c.params);
            ASSERT_TRUE(u) << int(c.model) << " at " << x << ", " << y;
            // Relative to the point's size: f32 cannot hold a pixel position closer than that.
            const double scale = std::max(1.0, std::hypot(double(x), double(y)));
            worst = std::max(worst, std::hypot(double(u->x) - x, double(u->y) - y) / scale);
        }
        EXPECT_LE(worst, c.tolerance) << "model " << int(c.model);
    }
}

TEST(DigitalLenses, EdgeCases) {
    KernelParams p;
    p.width = p.output_width = 1920;
    p.height = p.output_height = 1080;
    for (DistortionModel m : {DistortionModel::GoProSuperview, DistortionModel::GoProHyperview}) {
        // z is ignored
        EXPECT_EQ(distort_point(m, 700.0f, 200.0f, 1.0f, p), distort_point(m, 700.0f, 200.0f, -7.0f, p));
        const Point2f c = distort_point(m, 960.0f, 540.0f, 1.0f, p);
        EXPECT_NEAR(c.x, 960.0f, 0.01f);
        EXPECT_NEAR(c.y, 540.0f, 0.01f);
        EXPECT_EQ(*undistort_point(m, {960.0f, 540.0f}, p), (Point2f{960.0f, 540.0f}));
    }
    // far from the centre the square root's argument is negative: NaN, unchecked
    EXPECT_TRUE(std::isnan(distort_point(DistortionModel::GoProHyperview, 1900.0f, 540.0f, 1.0f, p).x));
    p.digital_lens_params = {1.0f, 1.0f, 0.0f, 0.0f};
    EXPECT_EQ(distort_point(DistortionModel::DigitalStretch, 12.5f, 7.0f, 3.0f, p), (Point2f{12.5f, 7.0f}));
    EXPECT_EQ(*undistort_point(DistortionModel::DigitalStretch, {12.5f, 7.0f}, p), (Point2f{12.5f, 7.0f}));
}

// ---- the kernel texts

TEST(KernelTexts, TableShape) {
    for (const auto* table : {&opencl_texts(), &opencl_lane_texts(), &wgsl_texts()}) {
        for (std::size_t i = 0; i < 9; ++i) {
            EXPECT_EQ((*table)[i], (*table)[9 + i]);
            const bool digital = i >= 6;
            EXPECT_NE((*table)[i].find(digital ? "digital_undistort_point" : " undistort_point"), std::string_view::npos);
            EXPECT_NE((*table)[i].find(digital ? "digital_distort_point" : " distort_point"), std::string_view::npos);
        }
        EXPECT_NE((*table)[18].find("digital_undistort_point"), std::string_view::npos);
    }
}

// Each lens model with each digital lens, as a back end pastes them, and kernels calling all four
// (the one-point texts and the eight-lane texts).
#if VANTORIX_ORACLE_TESTS  // compares against an outside library or program
TEST(KernelTexts, OpenClCompiles) {
    VX_REQUIRE_OPENCL_FRONT_END();
    for (std::size_t lens = 0; lens < 6; ++lens) {
        for (std::size_t digital = 6; digital <= 9; ++digital) {
            std::ostringstream src;
            src << kernel_params_opencl_declaration() << opencl_texts()[lens] << opencl_texts()[9 + digital]
                << "__kernel void probe(__global const KernelParams* params, __global float2* out) {\n"
                   "    out[0] = undistort_point(out[0], params);\n"
                   "    out[1] = distort_point(out[1].x, out[1].y, 1.0f, params);\n"
                   "    out[2] = digital_undistort_point(out[2], params);\n"
                   "    out[3] = digital_distort_point(out[3], params);\n"
                   "}\n"
                << opencl_lane_texts()[lens] << opencl_lane_texts()[9 + digital]
                << "__kernel void probe8(__global const KernelParams* params, __global float8* out) {\n"
                   "    float8 x = out[0], y = out[1], u = out[2], v = out[3];\n"
                   "    undistort_point8(&x, &y, params);\n"
                   "    distort_point8(&x, &y, out[4], params);\n"
                   "    digital_undistort_point8(&u, &v, params);\n"
                   "    digital_distort_point8(&u, &v, params);\n"
                   "    out[0] = x + y + u + v;\n"
                   "}\n";
            test::TempFile file("lens_" + std::to_string(lens) + "_" + std::to_string(digital) + ".cl", src.str());
            auto r = test::run_command("clang-16 -x cl -cl-std=CL1.2 -Werror -Wno-unused-parameter -fsyntax-only " +
                                       file.path());
            ASSERT_TRUE(r);
            EXPECT_TRUE(r->ok) << "lens " << lens << " digital " << digital << ":\n" << r->output;
        }
    }
}

// The parser has no type checker, so this checks the grammar and that the four functions exist
// with their argument counts.
TEST(KernelTexts, WgslParses) {
    VX_REQUIRE_WGSL_PARSER();
    std::ostringstream js;
    js << "import * as W from '" << test::wgsl_reflect_module() << "';\n"
       << "const head = String.raw`" << kernel_params_wgsl_declaration()
       << "\n@group(0) @binding(0) var<uniform> params: KernelParams;\n`;\n"
       << "const texts = [\n";
    for (const auto& t : wgsl_texts()) js << "String.raw`" << t << "`,\n";
    js << "];\n"
       << "for (let lens = 0; lens < 6; ++lens) for (let d = 6; d <= 9; ++d) {\n"
       << "  const r = new W.WgslReflect(head + texts[lens] + texts[9 + d]);\n"
       << "  const f = Object.fromEntries(r.functions.map(f => [f.name, f.arguments.length]));\n"
       << "  console.log(lens, d, f.undistort_point, f.distort_point, f.digital_undistort_point,"
          " f.digital_distort_point);\n"
       << "}\n";
    test::TempFile file("lens_texts.mjs", js.str());
    auto r = test::run_command("node " + file.path());
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->ok) << r->output;
    std::istringstream in(r->output);
    int n = 0;
    for (int lens, d, a, b, c, e; in >> lens >> d >> a >> b >> c >> e; ++n) {
        EXPECT_EQ(a, 1) << lens;
        EXPECT_EQ(b, 3) << lens;
        EXPECT_EQ(c, 1) << d;
        EXPECT_EQ(e, 1) << d;
    }
    EXPECT_EQ(n, 24) << r->output;
}

#endif  // VANTORIX_ORACLE_TESTS

}  // namespace
}  // namespace vantorix::core::distortion_models
