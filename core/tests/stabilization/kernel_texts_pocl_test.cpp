// The OpenCL C lens texts run on PoCL (OpenCL on the processor) and give what the CPU functions
// give: the same formulas, up to the last bits of the two math libraries' atan and tan, and (0, 0)
// where the CPU reports no solution.

// PoCL is an oracle: builds without the oracle tests (the Windows one) leave this file out.
#if VANTORIX_ORACLE_TESTS

#include "oracle.hpp"

#include <vantorix/core/stabilization/distortion_models/distortion_models.hpp>

#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace vantorix::core::distortion_models {
namespace {

struct Device {
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;
    cl_device_id device = nullptr;
    ~Device() {
        if (queue) clReleaseCommandQueue(queue);
        if (context) clReleaseContext(context);
    }
};

bool open_device(Device& d) {
    cl_uint n = 0;
    if (clGetPlatformIDs(0, nullptr, &n) != CL_SUCCESS || n == 0) return false;
    std::vector<cl_platform_id> platforms(n);
    clGetPlatformIDs(n, platforms.data(), nullptr);
    for (cl_platform_id p : platforms) {
        if (clGetDeviceIDs(p, CL_DEVICE_TYPE_ALL, 1, &d.device, nullptr) != CL_SUCCESS) continue;
        cl_int err = 0;
        d.context = clCreateContext(nullptr, 1, &d.device, nullptr, nullptr, &err);
        if (err != CL_SUCCESS) return false;
        d.queue = clCreateCommandQueue(d.context, d.device, 0, &err);
        return err == CL_SUCCESS;
    }
    return false;
}

// Runs the four functions of (lens text, digital-lens text) on every point; per point the result
// is (undistort x, y, distort x, y, digital undistort x, y, digital distort x, y).
// With `lanes` the eight-lane texts run instead, eight points per work-item (the count a multiple
// of eight), with the same layout of results.
std::vector<float> run_on_device(Device& d, std::size_t lens, std::size_t digital, const KernelParams& kp,
                                 const std::vector<cl_float4>& points, std::string& log, bool lanes = false) {
    std::string src = "#pragma OPENCL FP_CONTRACT OFF\n";
    src += kernel_params_opencl_declaration();
    const auto& texts = lanes ? opencl_lane_texts() : opencl_texts();
    src += texts[lens];
    src += texts[9 + digital];
    src += lanes ?
        "__kernel void eval(__global const KernelParams* params, __global const float4* in, __global float* out) {\n"
        "    const int i = get_global_id(0);\n"
        "    float8 x, y, z;\n"
        "    for (int l = 0; l < 8; ++l) {\n"
        "        const float4 v = in[8 * i + l];\n"
        "        ((float*)&x)[l] = v.x; ((float*)&y)[l] = v.y; ((float*)&z)[l] = v.z;\n"
        "    }\n"
        "    float8 r[8] = {x, y, x, y, x, y, x, y};\n"
        "    undistort_point8(&r[0], &r[1], params);\n"
        "    distort_point8(&r[2], &r[3], z, params);\n"
        "    digital_undistort_point8(&r[4], &r[5], params);\n"
        "    digital_distort_point8(&r[6], &r[7], params);\n"
        "    for (int l = 0; l < 8; ++l)\n"
        "        for (int j = 0; j < 8; ++j) out[64 * i + 8 * l + j] = ((float*)&r[j])[l];\n"
        "}\n" :
        "__kernel void eval(__global const KernelParams* params, __global const float4* in, __global float4* out) {\n"
        "    const int i = get_global_id(0);\n"
        "    const float4 v = in[i];\n"
        "    out[2 * i] = (float4)(undistort_point(v.xy, params), distort_point(v.x, v.y, v.z, params));\n"
        "    out[2 * i + 1] = (float4)(digital_undistort_point(v.xy, params), digital_distort_point(v.xy, params));\n"
        "}\n";
    const char* text = src.c_str();
    cl_int err = 0;
    cl_program program = clCreateProgramWithSource(d.context, 1, &text, nullptr, &err);
    std::vector<float> out(points.size() * 8, -1.0f);
    if (clBuildProgram(program, 1, &d.device, "-cl-std=CL1.2", nullptr, nullptr) != CL_SUCCESS) {
        std::size_t size = 0;
        clGetProgramBuildInfo(program, d.device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
        log.resize(size);
        clGetProgramBuildInfo(program, d.device, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr);
        clReleaseProgram(program);
        return {};
    }
    cl_kernel kernel = clCreateKernel(program, "eval", &err);
    cl_mem params = clCreateBuffer(d.context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, sizeof kp,
                                   const_cast<KernelParams*>(&kp), &err);
    cl_mem in = clCreateBuffer(d.context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, points.size() * sizeof(cl_float4),
                               const_cast<cl_float4*>(points.data()), &err);
    cl_mem result = clCreateBuffer(d.context, CL_MEM_WRITE_ONLY, out.size() * sizeof(float), nullptr, &err);
    clSetKernelArg(kernel, 0, sizeof params, &params);
    clSetKernelArg(kernel, 1, sizeof in, &in);
    clSetKernelArg(kernel, 2, sizeof result, &result);
    const std::size_t global = lanes ? points.size() / 8 : points.size();
    clEnqueueNDRangeKernel(d.queue, kernel, 1, nullptr, &global, nullptr, 0, nullptr, nullptr);
    clEnqueueReadBuffer(d.queue, result, CL_TRUE, 0, out.size() * sizeof(float), out.data(), 0, nullptr, nullptr);
    clReleaseMemObject(result);
    clReleaseMemObject(in);
    clReleaseMemObject(params);
    clReleaseKernel(kernel);
    clReleaseProgram(program);
    return out;
}

void expect_close(float got, float want, const char* what, std::size_t point) {
    const float tol = 2e-5f * std::max(1.0f, std::abs(want));
    if (std::isnan(want)) EXPECT_TRUE(std::isnan(got)) << what << " point " << point;
    else EXPECT_NEAR(got, want, tol) << what << " point " << point;
}

// The bits of the CPU functions (NaN where they give NaN).
void expect_same(float got, float want, const char* what, std::size_t point) {
    if (std::isnan(want)) EXPECT_TRUE(std::isnan(got)) << what << " point " << point;
    else EXPECT_EQ(got, want) << what << " point " << point;
}

// The device's results (run_on_device's layout) against the CPU functions, point by point; where
// `undistorted` is given (the same layout) it stands in for the CPU's undistortion.
void expect_cpu_results(void (*expect)(float, float, const char*, std::size_t), std::size_t lens, std::size_t digital,
                        const KernelParams& kp, const std::vector<cl_float4>& points, const std::vector<float>& lens_out,
                        const std::vector<cl_float4>& pixels, const std::vector<float>& pixel_out,
                        const std::vector<float>* undistorted = nullptr) {
    const auto model = DistortionModel(lens);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const cl_float4 v = points[i];
        auto u = undistort_point(model, {v.s[0], v.s[1]}, kp).value_or(Point2f{0.0f, 0.0f});
        if (undistorted) u = {(*undistorted)[8 * i], (*undistorted)[8 * i + 1]};
        const Point2f d = distort_point(model, v.s[0], v.s[1], v.s[2], kp);
        expect(lens_out[8 * i], u.x, "undistort x", i);
        expect(lens_out[8 * i + 1], u.y, "undistort y", i);
        expect(lens_out[8 * i + 2], d.x, "distort x", i);
        expect(lens_out[8 * i + 3], d.y, "distort y", i);
    }
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const cl_float4 v = pixels[i];
        Point2f du{v.s[0], v.s[1]}, dd{v.s[0], v.s[1]};
        if (digital != kNoDigitalLens) {
            du = *undistort_point(DistortionModel(digital), du, kp);
            dd = distort_point(DistortionModel(digital), dd.x, dd.y, 1.0f, kp);
        }
        expect(pixel_out[8 * i + 4], du.x, "digital undistort x", i);
        expect(pixel_out[8 * i + 5], du.y, "digital undistort y", i);
        expect(pixel_out[8 * i + 6], dd.x, "digital distort x", i);
        expect(pixel_out[8 * i + 7], dd.y, "digital distort y", i);
    }
}

struct Case {
    std::size_t lens;
    std::array<float, 12> k;
};

std::vector<Case> lens_cases() {
    return {
        {0, {-0.4f, 0.02f, 0.0f, 0.0f}},  // folds over: some points have no solution
        {1, {-0.12f, 0.03f, 0.001f, -0.002f, -0.004f, 0.02f, -0.005f, 0.001f, 0.0005f, -0.0002f, 0.0003f, 0.0001f}},
        {2, {-0.08f}},
        {2, {}},  // the identity lens
        {3, {-0.08f, 0.012f}},
        {4, {0.01f, -0.05f, 0.02f}},
        {5, {-0.05f, 0.01f, 0.001f, 0.002f, -0.001f, 0.9f}},
    };
}

// normalised points for the lens texts (a spiral: neighbours need different numbers of steps)
std::vector<cl_float4> normalised_points() {
    std::vector<cl_float4> points;
    for (int i = 0; i < 64; ++i) {
        const float r = 0.03f * float(i), a = 2.4f * float(i);
        points.push_back({{r * std::cos(a), r * std::sin(a), 1.0f + 0.01f * float(i), 0.0f}});
    }
    points.push_back({{0.0f, 0.0f, 1.0f, 0.0f}});  // the centre
    return points;
}

// pixels around the frame centre for the digital lenses
std::vector<cl_float4> pixel_points() {
    std::vector<cl_float4> pixels;
    for (int i = 0; i < 64; ++i) pixels.push_back({{200.0f + 23.0f * float(i), 100.0f + 13.0f * float(i), 1.0f, 0.0f}});
    return pixels;
}

KernelParams params_for(const Case& c) {
    KernelParams kp;
    kp.k = c.k;
    kp.width = kp.output_width = 1920;
    kp.height = kp.output_height = 1080;
    kp.digital_lens_params = {1.25f, 0.8f, 0.0f, 0.0f};
    return kp;
}

TEST(KernelTextsOnPocl, AgreeWithTheCpuFunctions) {
    Device device;
    VX_REQUIRE_ORACLE(open_device(device), "an OpenCL device (PoCL)");
    const std::vector<Case> cases = lens_cases();
    const std::vector<cl_float4> points = normalised_points(), pixels = pixel_points();
    for (const Case& c : cases) {
        for (std::size_t digital = 6; digital <= 9; ++digital) {
            const KernelParams kp = params_for(c);
            std::string log;
            const auto lens_out = run_on_device(device, c.lens, digital, kp, points, log);
            ASSERT_FALSE(lens_out.empty()) << log;
            const auto pixel_out = run_on_device(device, c.lens, digital, kp, pixels, log);
            ASSERT_FALSE(pixel_out.empty()) << log;
            expect_cpu_results(expect_close, c.lens, digital, kp, points, lens_out, pixels, pixel_out);
        }
    }
}

// The eight-lane texts give each lane what the CPU functions give its point, bit for bit: the
// searches stop per lane, a lane without a solution is (0, 0) beside lanes that have one. The
// fisheye's undistortion ends in the device's tangent, so it is held to the one-point text on the
// same device instead.
TEST(KernelTextsOnPocl, EightLanesGiveTheCpuFunctionsBits) {
    Device device;
    VX_REQUIRE_ORACLE(open_device(device), "an OpenCL device (PoCL)");
    std::vector<Case> cases = lens_cases();
    cases.push_back({0, {}});  // the identity fisheye
    std::vector<cl_float4> points = normalised_points();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // to a multiple of eight: a tiny radius, points far out, behind the camera, not a number
    for (const cl_float4 p : {cl_float4{{1e-7f, 0.0f, 1.0f, 0.0f}}, cl_float4{{2.5f, -1.8f, 1.0f, 0.0f}},
                              cl_float4{{-4.0f, 3.0f, 0.5f, 0.0f}}, cl_float4{{0.3f, 0.2f, -1.0f, 0.0f}},
                              cl_float4{{nan, 0.2f, 1.0f, 0.0f}}, cl_float4{{0.1f, 0.1f, 0.0f, 0.0f}},
                              cl_float4{{-0.7f, -0.9f, 1.3f, 0.0f}}})
        points.push_back(p);
    ASSERT_EQ(points.size() % 8, 0u);
    std::vector<cl_float4> pixels = pixel_points();
    for (std::size_t i = 0; i < 8; ++i) pixels.push_back({{1900.0f - 250.0f * float(i), 1070.0f - 140.0f * float(i), 1.0f, 0.0f}});
    for (const Case& c : cases) {
        for (std::size_t digital = 6; digital <= 9; ++digital) {
            const KernelParams kp = params_for(c);
            std::string log;
            const auto lens_out = run_on_device(device, c.lens, digital, kp, points, log, true);
            ASSERT_FALSE(lens_out.empty()) << log;
            const bool device_tan = c.lens == 0;
            const auto one_point = device_tan ? run_on_device(device, c.lens, digital, kp, points, log) : lens_out;
            ASSERT_FALSE(one_point.empty()) << log;
            const auto pixel_out = run_on_device(device, c.lens, digital, kp, pixels, log, true);
            ASSERT_FALSE(pixel_out.empty()) << log;
            expect_cpu_results(expect_same, c.lens, digital, kp, points, lens_out, pixels, pixel_out,
                               device_tan ? &one_point : nullptr);
        }
    }
}

}  // namespace
}  // namespace vantorix::core::distortion_models

#endif  // VANTORIX_ORACLE_TESTS
