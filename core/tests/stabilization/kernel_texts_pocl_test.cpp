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
std::vector<float> run_on_device(Device& d, std::size_t lens, std::size_t digital, const KernelParams& kp,
                                 const std::vector<cl_float4>& points, std::string& log) {
    std::string src = "#pragma OPENCL FP_CONTRACT OFF\n";
    src += kernel_params_opencl_declaration();
    src += opencl_texts()[lens];
    src += opencl_texts()[9 + digital];
    src +=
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
    const std::size_t global = points.size();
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

TEST(KernelTextsOnPocl, AgreeWithTheCpuFunctions) {
    Device device;
    VX_REQUIRE_ORACLE(open_device(device), "an OpenCL device (PoCL)");
    struct Case {
        std::size_t lens;
        std::array<float, 12> k;
    };
    const std::vector<Case> cases = {
        {0, {-0.4f, 0.02f, 0.0f, 0.0f}},  // folds over: some points have no solution
        {1, {-0.12f, 0.03f, 0.001f, -0.002f, -0.004f, 0.02f, -0.005f, 0.001f, 0.0005f, -0.0002f, 0.0003f, 0.0001f}},
        {2, {-0.08f}},
        {2, {}},  // the identity lens
        {3, {-0.08f, 0.012f}},
        {4, {0.01f, -0.05f, 0.02f}},
        {5, {-0.05f, 0.01f, 0.001f, 0.002f, -0.001f, 0.9f}},
    };
    // normalised points for the lens texts, also read as pixels (around the frame centre) below
    std::vector<cl_float4> points;
    for (int i = 0; i < 64; ++i) {
        const float r = 0.03f * float(i), a = 2.4f * float(i);
        points.push_back({{r * std::cos(a), r * std::sin(a), 1.0f + 0.01f * float(i), 0.0f}});
    }
    points.push_back({{0.0f, 0.0f, 1.0f, 0.0f}});  // the centre
    std::vector<cl_float4> pixels;
    for (int i = 0; i < 64; ++i) pixels.push_back({{200.0f + 23.0f * float(i), 100.0f + 13.0f * float(i), 1.0f, 0.0f}});
    for (const Case& c : cases) {
        for (std::size_t digital = 6; digital <= 9; ++digital) {
            KernelParams kp;
            kp.k = c.k;
            kp.width = kp.output_width = 1920;
            kp.height = kp.output_height = 1080;
            kp.digital_lens_params = {1.25f, 0.8f, 0.0f, 0.0f};
            std::string log;
            const auto lens_out = run_on_device(device, c.lens, digital, kp, points, log);
            ASSERT_FALSE(lens_out.empty()) << log;
            const auto pixel_out = run_on_device(device, c.lens, digital, kp, pixels, log);
            ASSERT_FALSE(pixel_out.empty()) << log;
            const auto model = DistortionModel(c.lens);
            for (std::size_t i = 0; i < points.size(); ++i) {
                const cl_float4 v = points[i];
                const auto u = undistort_point(model, {v.s[0], v.s[1]}, kp).value_or(Point2f{0.0f, 0.0f});
                const Point2f d = distort_point(model, v.s[0], v.s[1], v.s[2], kp);
                expect_close(lens_out[8 * i], u.x, "undistort x", i);
                expect_close(lens_out[8 * i + 1], u.y, "undistort y", i);
                expect_close(lens_out[8 * i + 2], d.x, "distort x", i);
                expect_close(lens_out[8 * i + 3], d.y, "distort y", i);
            }
            for (std::size_t i = 0; i < pixels.size(); ++i) {
                const cl_float4 v = pixels[i];
                Point2f du{v.s[0], v.s[1]}, dd{v.s[0], v.s[1]};
                if (digital != kNoDigitalLens) {
                    du = *undistort_point(DistortionModel(digital), du, kp);
                    dd = distort_point(DistortionModel(digital), dd.x, dd.y, 1.0f, kp);
                }
                expect_close(pixel_out[8 * i + 4], du.x, "digital undistort x", i);
                expect_close(pixel_out[8 * i + 5], du.y, "digital undistort y", i);
                expect_close(pixel_out[8 * i + 6], dd.x, "digital distort x", i);
                expect_close(pixel_out[8 * i + 7], dd.y, "digital distort y", i);
            }
        }
    }
}

}  // namespace
}  // namespace vantorix::core::distortion_models

#endif  // VANTORIX_ORACLE_TESTS
