// The OpenCL entry points, resolved once from the system's ICD loader (a module of its own, so that
// a host program can use the same table without linking the engine).

#include <vantorix/gpu/opencl_api.hpp>

#include <vantorix/platform/library.hpp>

#include <fmt/format.h>

#include <mutex>

namespace vantorix::gpu::cl {

namespace {

#ifdef _WIN32
constexpr const char* kLoader = "OpenCL.dll";
#else
constexpr const char* kLoader = "libOpenCL.so.1";
#endif

// The table can be partly filled while ok is false, so ok has to be checked before api is used;
// error then says what went wrong.
struct Loaded {
    Api api;
    bool ok = false;
    std::string error;
};

// Appends each absent name to the list, separated by commas, so one error can report all of them
// at once. The slot is left null when the symbol is absent.
template <class F>
bool resolve(void* handle, const char* name, F& slot, std::string& missing) {
    slot = reinterpret_cast<F>(platform::DynamicLibrary::system_symbol(handle, name));
    if (!slot) missing += (missing.empty() ? "" : ", ") + std::string(name);
    return slot != nullptr;
}

// Sets ok as the very last step; both early returns leave it false with error filled in.
void load(Loaded* l) {
    const auto handle = platform::DynamicLibrary::load_system_for_process(kLoader);
    if (!handle) {
        l->error = handle.error();
        return;
    }
    // Names in missing make the load fail, while those in optional have no influence on ok.
    std::string missing, optional;
    Api& a = l->api;
// One token supplies both the symbol text and the field name, so the two cannot drift apart.
#define VX_CL(name) resolve(*handle, #name, a.name, missing)
    // The commas run every lookup in turn; joining them with && would stop at the first absent
    // symbol and cut the error list short.
    VX_CL(clGetPlatformIDs), VX_CL(clGetPlatformInfo), VX_CL(clGetDeviceIDs), VX_CL(clGetDeviceInfo);
    VX_CL(clCreateContext), VX_CL(clRetainContext), VX_CL(clReleaseContext);
    VX_CL(clCreateCommandQueue), VX_CL(clRetainCommandQueue), VX_CL(clReleaseCommandQueue), VX_CL(clGetCommandQueueInfo);
    VX_CL(clCreateBuffer), VX_CL(clRetainMemObject), VX_CL(clReleaseMemObject), VX_CL(clGetMemObjectInfo);
    VX_CL(clGetImageInfo), VX_CL(clCreateProgramWithSource), VX_CL(clBuildProgram), VX_CL(clGetProgramBuildInfo);
    VX_CL(clReleaseProgram), VX_CL(clCreateKernel), VX_CL(clReleaseKernel), VX_CL(clSetKernelArg);
    VX_CL(clEnqueueWriteBuffer), VX_CL(clEnqueueReadBuffer), VX_CL(clEnqueueFillBuffer), VX_CL(clEnqueueNDRangeKernel);
    VX_CL(clEnqueueCopyImageToBuffer), VX_CL(clEnqueueCopyBufferToImage), VX_CL(clFinish);
    VX_CL(clEnqueueMapBuffer), VX_CL(clEnqueueUnmapMemObject), VX_CL(clWaitForEvents), VX_CL(clReleaseEvent);
    VX_CL(clGetEventProfilingInfo);
    VX_CL(clGetExtensionFunctionAddressForPlatform);
#undef VX_CL
    // OpenGL sharing is optional: without it only OpenGL frames are refused.
    resolve(*handle, "clCreateFromGLTexture", a.clCreateFromGLTexture, optional);
    resolve(*handle, "clEnqueueAcquireGLObjects", a.clEnqueueAcquireGLObjects, optional);
    resolve(*handle, "clEnqueueReleaseGLObjects", a.clEnqueueReleaseGLObjects, optional);
    if (!missing.empty()) {
        l->error = fmt::format("{} lacks {}", kLoader, missing);
        return;
    }
    l->ok = true;
}

// A static object (plain data): the loader itself stays loaded for the process, but a bundle that
// is loaded and unloaded again keeps no table of an earlier load.
const Loaded& loaded() {
    // The language runs this initialiser once, with concurrent first callers waiting for it. A
    // failed load is kept like a good one and is not tried again while this module stays loaded.
    static const Loaded l = [] {
        Loaded made;
        load(&made);
        return made;
    }();
    return l;
}

}  // namespace

// Tests the same entry points that load() treats as required, which also serves a table filled by
// other code. The three OpenGL sharing functions are left out on purpose of being optional, so
// true says nothing about them. A new required function has to be added both here and in load().
bool Api::complete() const {
    return clGetPlatformIDs && clGetPlatformInfo && clGetDeviceIDs && clGetDeviceInfo && clCreateContext &&
           clRetainContext && clReleaseContext && clCreateCommandQueue && clRetainCommandQueue &&
           clReleaseCommandQueue && clGetCommandQueueInfo && clCreateBuffer && clRetainMemObject &&
           clReleaseMemObject && clGetMemObjectInfo && clGetImageInfo && clCreateProgramWithSource &&
           clBuildProgram && clGetProgramBuildInfo && clReleaseProgram && clCreateKernel && clReleaseKernel &&
           clSetKernelArg && clEnqueueWriteBuffer && clEnqueueReadBuffer && clEnqueueFillBuffer &&
           clEnqueueNDRangeKernel && clEnqueueCopyImageToBuffer && clEnqueueCopyBufferToImage && clFinish &&
           clEnqueueMapBuffer && clEnqueueUnmapMemObject && clWaitForEvents && clReleaseEvent &&
           clGetEventProfilingInfo &&
           clGetExtensionFunctionAddressForPlatform;
}

// Points into the static object, so callers must not free it. Even with a non-null table, the
// OpenGL sharing entries can be null and need their own check before a call.
const Api* loaded_api() {
    const Loaded& l = loaded();
    return l.ok ? &l.api : nullptr;
}

// Starts the load itself if nothing has yet, so it can be asked before loaded_api(). The text
// stays empty after a successful load.
std::string loader_error() { return loaded().error; }

// A status without a case keeps its number, so -10 becomes "CL_ERROR(-10)".
std::string error_name(cl_int status) {
    switch (status) {
        case 0: return "CL_SUCCESS";
        case -1: return "CL_DEVICE_NOT_FOUND";
        case -2: return "CL_DEVICE_NOT_AVAILABLE";
        case -3: return "CL_COMPILER_NOT_AVAILABLE";
        case -4: return "CL_MEM_OBJECT_ALLOCATION_FAILURE";
        case -5: return "CL_OUT_OF_RESOURCES";
        case -6: return "CL_OUT_OF_HOST_MEMORY";
        case -11: return "CL_BUILD_PROGRAM_FAILURE";
        case -30: return "CL_INVALID_VALUE";
        case -32: return "CL_INVALID_PLATFORM";
        case -33: return "CL_INVALID_DEVICE";
        case -34: return "CL_INVALID_CONTEXT";
        case -36: return "CL_INVALID_COMMAND_QUEUE";
        case -38: return "CL_INVALID_MEM_OBJECT";
        case -44: return "CL_INVALID_PROGRAM";
        case -46: return "CL_INVALID_KERNEL_NAME";
        case -48: return "CL_INVALID_KERNEL";
        case -49: return "CL_INVALID_ARG_INDEX";
        case -50: return "CL_INVALID_ARG_VALUE";
        case -51: return "CL_INVALID_ARG_SIZE";
        case -54: return "CL_INVALID_WORK_GROUP_SIZE";
        case -59: return "CL_INVALID_OPERATION";
        case -60: return "CL_INVALID_GL_OBJECT";
        case -61: return "CL_INVALID_BUFFER_SIZE";
        case -1000: return "CL_INVALID_GL_SHAREGROUP_REFERENCE_KHR";
        case -1001: return "CL_PLATFORM_NOT_FOUND_KHR";
        default: return fmt::format("CL_ERROR({})", status);
    }
}

}  // namespace vantorix::gpu::cl
