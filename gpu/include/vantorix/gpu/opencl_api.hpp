/*
 * Gives the rest of the back end a run-time table of OpenCL function pointers, with the handle
 * types, status codes and query names those calls need. A caller gets the table from `loaded_api`,
 * which fills it once per process, and makes each call through the pointer of the same name.
 * Handles are pointers to structs left incomplete here, so the compiler keeps a queue from being
 * passed as a buffer while the contents stay the driver's business. Types and signatures must
 * match the standard's binary interface exactly, since nothing at link time checks a pointer
 * resolved by name.
 */
#pragma once
// The OpenCL calls the back end makes, as a table of entry points resolved at run time from the
// ICD loader (libOpenCL.so.1; OpenCL.dll from the system folder on Windows): the bundle links no
// OpenCL library, so a machine without one renders on the CPU. Our own declarations of the few
// types and values used (the standard's numbers); a test checks them against the Khronos headers.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantorix::gpu::cl {

using cl_int = std::int32_t;
using cl_uint = std::uint32_t;
using cl_ulong = std::uint64_t;
using cl_bool = cl_uint;
using cl_bitfield = cl_ulong;
using cl_device_type = cl_bitfield;
using cl_mem_flags = cl_bitfield;
using cl_command_queue_properties = cl_bitfield;
using cl_map_flags = cl_bitfield;
using cl_profiling_info = cl_uint;
using cl_context_properties = std::intptr_t;
using cl_platform_info = cl_uint;
using cl_device_info = cl_uint;
using cl_context_info = cl_uint;
using cl_command_queue_info = cl_uint;
using cl_mem_info = cl_uint;
using cl_image_info = cl_uint;
using cl_program_build_info = cl_uint;
using cl_GLenum = cl_uint;
using cl_GLint = std::int32_t;
using cl_GLuint = cl_uint;

using cl_platform_id = struct _cl_platform_id*;
using cl_device_id = struct _cl_device_id*;
using cl_context = struct _cl_context*;
using cl_command_queue = struct _cl_command_queue*;
using cl_mem = struct _cl_mem*;
using cl_program = struct _cl_program*;
using cl_kernel = struct _cl_kernel*;
using cl_event = struct _cl_event*;

inline constexpr cl_int CL_SUCCESS = 0;
inline constexpr cl_int CL_DEVICE_NOT_FOUND = -1;
inline constexpr cl_int CL_OUT_OF_RESOURCES = -5;
inline constexpr cl_int CL_BUILD_PROGRAM_FAILURE = -11;
inline constexpr cl_int CL_INVALID_VALUE = -30;
inline constexpr cl_int CL_INVALID_MEM_OBJECT = -38;
inline constexpr cl_int CL_INVALID_PLATFORM = -32;
// Comes from the ICD extension: the loader itself is present but finds no platform installed, so
// it means an absence of devices rather than a broken call.
inline constexpr cl_int CL_PLATFORM_NOT_FOUND_KHR = -1001;
inline constexpr cl_bool CL_FALSE = 0;
inline constexpr cl_bool CL_TRUE = 1;

inline constexpr cl_platform_info CL_PLATFORM_VERSION = 0x0901;
inline constexpr cl_platform_info CL_PLATFORM_NAME = 0x0902;
inline constexpr cl_platform_info CL_PLATFORM_VENDOR = 0x0903;
inline constexpr cl_platform_info CL_PLATFORM_EXTENSIONS = 0x0904;

// Bits that combine with OR: GPU and accelerator together are 4 | 8 = 12. `setup.hpp` repeats
// these values as `kDeviceType...`, so both sets must stay equal for a switch's mask to reach
// clGetDeviceIDs unchanged.
inline constexpr cl_device_type CL_DEVICE_TYPE_CPU = 1 << 1;
inline constexpr cl_device_type CL_DEVICE_TYPE_GPU = 1 << 2;
inline constexpr cl_device_type CL_DEVICE_TYPE_ACCELERATOR = 1 << 3;
inline constexpr cl_device_type CL_DEVICE_TYPE_ALL = 0xFFFFFFFF;

inline constexpr cl_device_info CL_DEVICE_TYPE = 0x1000;
inline constexpr cl_device_info CL_DEVICE_GLOBAL_MEM_SIZE = 0x101F;
inline constexpr cl_device_info CL_DEVICE_NAME = 0x102B;
inline constexpr cl_device_info CL_DEVICE_VENDOR = 0x102C;
inline constexpr cl_device_info CL_DEVICE_VERSION = 0x102F;
inline constexpr cl_device_info CL_DEVICE_EXTENSIONS = 0x1030;
inline constexpr cl_device_info CL_DEVICE_PLATFORM = 0x1031;

// Context properties are passed as name and value pairs ending in a single 0. The element type is
// pointer-sized so that a platform, display or device pointer fits in a value.
inline constexpr cl_context_properties CL_CONTEXT_PLATFORM = 0x1084;
inline constexpr cl_context_properties CL_GL_CONTEXT_KHR = 0x2008;
inline constexpr cl_context_properties CL_EGL_DISPLAY_KHR = 0x2009;
inline constexpr cl_context_properties CL_GLX_DISPLAY_KHR = 0x200A;
inline constexpr cl_context_properties CL_WGL_HDC_KHR = 0x200B;
inline constexpr cl_context_properties CL_CONTEXT_D3D11_DEVICE_KHR = 0x401D;

inline constexpr cl_command_queue_info CL_QUEUE_CONTEXT = 0x1090;
inline constexpr cl_command_queue_info CL_QUEUE_DEVICE = 0x1091;
// Has to be set when the queue is created; events of a queue without it carry no timestamps.
inline constexpr cl_command_queue_properties CL_QUEUE_PROFILING_ENABLE = 1 << 1;
inline constexpr cl_map_flags CL_MAP_READ = 1 << 0;
// The mapped region's old contents are undefined, so every byte that matters must be written
// before unmapping. It cannot be combined with CL_MAP_READ.
inline constexpr cl_map_flags CL_MAP_WRITE_INVALIDATE_REGION = 1 << 2;
// Start and end are device times in nanoseconds, each read as a cl_ulong: a difference of
// 2,500,000 is 2.5 ms.
inline constexpr cl_profiling_info CL_PROFILING_COMMAND_START = 0x1282;
inline constexpr cl_profiling_info CL_PROFILING_COMMAND_END = 0x1283;

// The first three flags state how kernels access the memory, not the host, and exclude one
// another.
inline constexpr cl_mem_flags CL_MEM_READ_WRITE = 1 << 0;
inline constexpr cl_mem_flags CL_MEM_WRITE_ONLY = 1 << 1;
inline constexpr cl_mem_flags CL_MEM_READ_ONLY = 1 << 2;
// The buffer uses the caller's memory as its storage, so that memory must outlive the buffer.
// CL_MEM_COPY_HOST_PTR copies during creation instead, and the two cannot be combined.
inline constexpr cl_mem_flags CL_MEM_USE_HOST_PTR = 1 << 3;
inline constexpr cl_mem_flags CL_MEM_ALLOC_HOST_PTR = 1 << 4;
inline constexpr cl_mem_flags CL_MEM_COPY_HOST_PTR = 1 << 5;
// These three limit what the host may do and also exclude one another; reading, writing or mapping
// against the limit fails with a status.
inline constexpr cl_mem_flags CL_MEM_HOST_WRITE_ONLY = 1 << 7;
inline constexpr cl_mem_flags CL_MEM_HOST_READ_ONLY = 1 << 8;
inline constexpr cl_mem_flags CL_MEM_HOST_NO_ACCESS = 1 << 9;

inline constexpr cl_mem_info CL_MEM_SIZE = 0x1102;
inline constexpr cl_mem_info CL_MEM_CONTEXT = 0x1106;
inline constexpr cl_image_info CL_IMAGE_WIDTH = 0x1114;
inline constexpr cl_image_info CL_IMAGE_HEIGHT = 0x1115;
// Reads 0 for a 2D image, while the region of an image copy needs 1 as its third element, so the
// value cannot be passed on as it is.
inline constexpr cl_image_info CL_IMAGE_DEPTH = 0x1116;
inline constexpr cl_program_build_info CL_PROGRAM_BUILD_LOG = 0x1183;
inline constexpr cl_GLenum GL_TEXTURE_2D = 0x0DE1;

// The entry points, by the names of the OpenCL API. Null where the loader lacks one.
struct Api {
    cl_int (*clGetPlatformIDs)(cl_uint, cl_platform_id*, cl_uint*) = nullptr;
    // Text queries usually go in two calls, first for the size, then for the bytes. The size
    // counts the terminating NUL, so "abc" reports 4.
    cl_int (*clGetPlatformInfo)(cl_platform_id, cl_platform_info, std::size_t, void*, std::size_t*) = nullptr;
    cl_int (*clGetDeviceIDs)(cl_platform_id, cl_device_type, cl_uint, cl_device_id*, cl_uint*) = nullptr;
    cl_int (*clGetDeviceInfo)(cl_device_id, cl_device_info, std::size_t, void*, std::size_t*) = nullptr;
    // The create calls return the handle and report their status through the last pointer, unlike
    // most others, which return the status.
    cl_context (*clCreateContext)(const cl_context_properties*, cl_uint, const cl_device_id*,
                                  void (*)(const char*, const void*, std::size_t, void*), void*, cl_int*) = nullptr;
    cl_int (*clRetainContext)(cl_context) = nullptr;
    cl_int (*clReleaseContext)(cl_context) = nullptr;
    cl_command_queue (*clCreateCommandQueue)(cl_context, cl_device_id, cl_command_queue_properties, cl_int*) = nullptr;
    cl_int (*clRetainCommandQueue)(cl_command_queue) = nullptr;
    cl_int (*clReleaseCommandQueue)(cl_command_queue) = nullptr;
    cl_int (*clGetCommandQueueInfo)(cl_command_queue, cl_command_queue_info, std::size_t, void*, std::size_t*) = nullptr;
    cl_mem (*clCreateBuffer)(cl_context, cl_mem_flags, std::size_t, void*, cl_int*) = nullptr;
    cl_int (*clRetainMemObject)(cl_mem) = nullptr;
    cl_int (*clReleaseMemObject)(cl_mem) = nullptr;
    cl_int (*clGetMemObjectInfo)(cl_mem, cl_mem_info, std::size_t, void*, std::size_t*) = nullptr;
    cl_int (*clGetImageInfo)(cl_mem, cl_image_info, std::size_t, void*, std::size_t*) = nullptr;
    // The lengths array allows source text without a terminator; a null array or a zero length
    // means the string ends at its NUL.
    cl_program (*clCreateProgramWithSource)(cl_context, cl_uint, const char**, const std::size_t*, cl_int*) = nullptr;
    // Without a callback the call blocks until the build ends. After a failure the compiler's
    // messages are read per device with clGetProgramBuildInfo.
    cl_int (*clBuildProgram)(cl_program, cl_uint, const cl_device_id*, const char*, void (*)(cl_program, void*),
                             void*) = nullptr;
    cl_int (*clGetProgramBuildInfo)(cl_program, cl_device_id, cl_program_build_info, std::size_t, void*,
                                    std::size_t*) = nullptr;
    cl_int (*clReleaseProgram)(cl_program) = nullptr;
    cl_kernel (*clCreateKernel)(cl_program, const char*, cl_int*) = nullptr;
    cl_int (*clReleaseKernel)(cl_kernel) = nullptr;
    // The value is copied during the call, but a memory object set as an argument is not retained.
    // Arguments belong to the kernel object, so two threads must not set them on one kernel at
    // once.
    cl_int (*clSetKernelArg)(cl_kernel, cl_uint, std::size_t, const void*) = nullptr;
    // With a non-blocking write the host bytes must stay unchanged until the command completes.
    cl_int (*clEnqueueWriteBuffer)(cl_command_queue, cl_mem, cl_bool, std::size_t, std::size_t, const void*, cl_uint,
                                   const cl_event*, cl_event*) = nullptr;
    cl_int (*clEnqueueReadBuffer)(cl_command_queue, cl_mem, cl_bool, std::size_t, std::size_t, void*, cl_uint,
                                  const cl_event*, cl_event*) = nullptr;
    // Offset and size must be multiples of the pattern size: a 4-byte pattern fills 4096 bytes but
    // not 4098.
    cl_int (*clEnqueueFillBuffer)(cl_command_queue, cl_mem, const void*, std::size_t, std::size_t, std::size_t,
                                  cl_uint, const cl_event*, cl_event*) = nullptr;
    cl_int (*clEnqueueNDRangeKernel)(cl_command_queue, cl_kernel, cl_uint, const std::size_t*, const std::size_t*,
                                     const std::size_t*, cl_uint, const cl_event*, cl_event*) = nullptr;
    // The buffer side is tightly packed: 1920 x 1080 pixels of 4 bytes take 8,294,400 bytes, with
    // no row padding.
    cl_int (*clEnqueueCopyImageToBuffer)(cl_command_queue, cl_mem, cl_mem, const std::size_t*, const std::size_t*,
                                         std::size_t, cl_uint, const cl_event*, cl_event*) = nullptr;
    cl_int (*clEnqueueCopyBufferToImage)(cl_command_queue, cl_mem, cl_mem, std::size_t, const std::size_t*,
                                         const std::size_t*, cl_uint, const cl_event*, cl_event*) = nullptr;
    cl_int (*clFinish)(cl_command_queue) = nullptr;
    void* (*clEnqueueMapBuffer)(cl_command_queue, cl_mem, cl_bool, cl_map_flags, std::size_t, std::size_t, cl_uint,
                                const cl_event*, cl_event*, cl_int*) = nullptr;
    cl_int (*clEnqueueUnmapMemObject)(cl_command_queue, cl_mem, void*, cl_uint, const cl_event*, cl_event*) = nullptr;
    cl_int (*clWaitForEvents)(cl_uint, const cl_event*) = nullptr;
    // Each event handed back by an enqueue call holds a reference, which this call gives up.
    cl_int (*clReleaseEvent)(cl_event) = nullptr;
    cl_int (*clGetEventProfilingInfo)(cl_event, cl_profiling_info, std::size_t, void*, std::size_t*) = nullptr;
    cl_mem (*clCreateFromGLTexture)(cl_context, cl_mem_flags, cl_GLenum, cl_GLint, cl_GLuint, cl_int*) = nullptr;
    // Shared textures must be acquired before a command uses them and released before OpenGL
    // touches them again.
    cl_int (*clEnqueueAcquireGLObjects)(cl_command_queue, cl_uint, const cl_mem*, cl_uint, const cl_event*,
                                        cl_event*) = nullptr;
    cl_int (*clEnqueueReleaseGLObjects)(cl_command_queue, cl_uint, const cl_mem*, cl_uint, const cl_event*,
                                        cl_event*) = nullptr;
    // An address found this way belongs to the platform it was asked for, and a non-null result
    // alone does not prove that the extension is supported.
    void* (*clGetExtensionFunctionAddressForPlatform)(cl_platform_id, const char*) = nullptr;

    // Whether every entry point the back end needs is there (the OpenGL ones may be missing).
    bool complete() const;
};

// The process's table, loaded on first use from the system's ICD loader and kept for the process
// (the loader stays loaded: its vendor drivers cannot be unloaded safely while their allocations
// live). Null when there is no loader or it lacks an entry point; `loader_error` then says why.
const Api* loaded_api();
std::string loader_error();

// "CL_BUILD_PROGRAM_FAILURE" and the like; "CL_ERROR(<n>)" for a code without a name here.
std::string error_name(cl_int status);

}  // namespace vantorix::gpu::cl
