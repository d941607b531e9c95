// The OpenGL side of the OpenCL back end on a real OpenGL context: an EGL surfaceless context on
// Mesa made current on the test's thread, as a host's is on its render thread. The sharing
// properties name that context and its display; PoCL has no cl_khr_gl_sharing, so no device is
// offered for OpenGL rendering (the plug-in then declares no OpenGL mode) and an OpenGL frame finds
// no back end.

#if VANTORIX_ORACLE_TESTS && !defined(_WIN32)

#include <vantorix/gpu/opencl.hpp>

#include "vantorix/testing/test_host.hpp"

#include <vantorix/platform/library.hpp>
#include <vantorix/platform/log.hpp>
#include <vantorix/testing/oracle.hpp>

#include <gtest/gtest.h>

#include <cstdio>

namespace vantorix::gpu {
namespace {

using namespace cl;

// The EGL calls used here, by their standard names and values.
using EGLDisplay = void*;
using EGLContext = void*;
using EGLint = std::int32_t;
constexpr EGLint kEglNone = 0x3038, kEglContextClientVersion = 0x3098;
constexpr unsigned kEglOpenGlEsApi = 0x30A0, kEglPlatformSurfacelessMesa = 0x31DD;

struct Egl {
    void* lib = nullptr;
    void* (*get_proc)(const char*) = nullptr;
    EGLDisplay (*get_platform_display)(unsigned, void*, const EGLint*) = nullptr;
    unsigned (*initialize)(EGLDisplay, EGLint*, EGLint*) = nullptr;
    unsigned (*bind_api)(unsigned) = nullptr;
    EGLContext (*create_context)(EGLDisplay, void*, EGLContext, const EGLint*) = nullptr;
    unsigned (*make_current)(EGLDisplay, void*, void*, EGLContext) = nullptr;
    EGLContext (*current_context)() = nullptr;
    unsigned (*destroy_context)(EGLDisplay, EGLContext) = nullptr;
    EGLDisplay display = nullptr;
    EGLContext context = nullptr;

    template <class F>
    void get(F& f, const char* name) {
        f = reinterpret_cast<F>(platform::DynamicLibrary::system_symbol(lib, name));
    }
    // A surfaceless OpenGL ES context, current on the calling thread; false when Mesa cannot.
    bool open() {
        auto l = platform::DynamicLibrary::load_system_for_process("libEGL.so.1");
        if (!l) return false;
        lib = *l;
        get(get_proc, "eglGetProcAddress");
        get(initialize, "eglInitialize");
        get(bind_api, "eglBindAPI");
        get(create_context, "eglCreateContext");
        get(make_current, "eglMakeCurrent");
        get(current_context, "eglGetCurrentContext");
        get(destroy_context, "eglDestroyContext");
        if (!get_proc || !initialize || !create_context || !make_current) return false;
        get_platform_display = reinterpret_cast<decltype(get_platform_display)>(get_proc("eglGetPlatformDisplayEXT"));
        if (!get_platform_display) return false;
        display = get_platform_display(kEglPlatformSurfacelessMesa, nullptr, nullptr);
        EGLint major = 0, minor = 0;
        if (!display || !initialize(display, &major, &minor)) return false;
        bind_api(kEglOpenGlEsApi);
        const EGLint attributes[] = {kEglContextClientVersion, 2, kEglNone};
        context = create_context(display, nullptr /* no config */, nullptr, attributes);
        return context && make_current(display, nullptr, nullptr, context);
    }
    ~Egl() {
        if (context) {
            make_current(display, nullptr, nullptr, nullptr);
            destroy_context(display, context);
        }
        // The display is not terminated: Mesa would unload its driver with allocations still
        // live, which the leak checker reports from an unknown module. It stays for the process,
        // as a host's does.
    }
};

TEST(OpenClOpenGl, ASharedContextNamesTheCurrentEglContextAndPoclOffersNoSharing) {
    Egl egl;
    VX_REQUIRE_ORACLE(egl.open(), "EGL surfaceless on Mesa (libegl-mesa0)");
    ASSERT_EQ(egl.current_context(), egl.context);

    const GlCurrent gl = system_gl_current();
    EXPECT_EQ(gl.display_property, CL_EGL_DISPLAY_KHR);
    ASSERT_TRUE(gl.context && gl.display);
    EXPECT_EQ(gl.context(), egl.context);
    EXPECT_EQ(gl.display(), egl.display);
    PixelBufferDesc d;
    d.size = {64, 32};
    d.stride = 256;
    FrameBufferPair b{d, d};
    b.input.data.value = PixelBufferRef::OpenGL{7, nullptr};
    b.output.data.value = PixelBufferRef::OpenGL{8, nullptr};
    EXPECT_EQ(opencl_context_properties(b),
              (std::vector<cl_context_properties>{CL_GL_CONTEXT_KHR, reinterpret_cast<cl_context_properties>(egl.context),
                                                  CL_EGL_DISPLAY_KHR,
                                                  reinterpret_cast<cl_context_properties>(egl.display)}));

    const Api* api = loaded_api();
    VX_REQUIRE_ORACLE(api && !list_opencl_devices(*api, CL_DEVICE_TYPE_ALL).empty(), "PoCL (pocl-opencl-icd)");
    const auto sharing = list_gl_sharing_devices(*api, CL_DEVICE_TYPE_ALL);
    std::printf("OpenCL devices: %zu, of them sharing OpenGL textures: %zu -> the OpenGL render mode is %s\n",
                list_opencl_devices(*api, CL_DEVICE_TYPE_ALL).size(), sharing.size(),
                sharing.empty() ? "not declared" : "declared");
    if (!sharing.empty()) return;  // a device that shares textures: nothing more to show here

    // An OpenGL frame: the OpenCL set-up fails (no sharing), nothing else takes textures.
    BackendSwitches::set_opencl_off(false);
    BackendSwitches::set_opencl_device_types(kDeviceTypeAll, kDeviceTypeCpu);
    core::test_host::TestHost host;
    host.update_compute_params();
    install_gpu_arms({make_opencl_arm()});
    add_gpu_backend(*host.stab.write());
    PixelBufferDesc in = d, out = d;
    in.size = out.size = {core::test_host::kW, core::test_host::kH};
    in.stride = out.stride = core::test_host::kW * 4;
    in.data.value = PixelBufferRef::OpenGL{7, nullptr};
    out.data.value = PixelBufferRef::OpenGL{8, nullptr};
    log::CaptureSink capture;
    auto done = process_pixels(host, 1000000, {in, out}, PixelType::RgbaU8);
    BackendSwitches::set_opencl_device_types(kDeviceTypeGpu | kDeviceTypeAccelerator, kDeviceTypeGpu);
    EXPECT_FALSE(done);
    EXPECT_TRUE(capture.contains("OpenCL error init_backends: "));
}

}  // namespace
}  // namespace vantorix::gpu

#endif
