// The host's own OpenCL: a context and queue on the first device, and OpenCL buffers for the
// images of an OpenCL render, as a host that renders through OpenCL hands them to a plug-in.

#include "vantorix/host/host.hpp"

#include "vantorix/gpu/opencl_api.hpp"

#include <fmt/format.h>

namespace vantorix::host {

namespace cl = gpu::cl;

// Owns the context and the queue made in it, and releases the queue first. Handles not yet made
// are null and skipped, so enable_opencl can return at any step and the shared pointer cleans up
// what exists.
struct Host::OpenCl {
    const cl::Api* api = nullptr;
    cl::cl_context context = nullptr;
    cl::cl_command_queue queue = nullptr;
    bool short_output = false;
    ~OpenCl() {
        if (queue) api->clReleaseCommandQueue(queue);
        if (context) api->clReleaseContext(context);
    }
};

namespace {
// Session::render sets this around its render action; image fetches on other threads are
// unaffected.
thread_local bool t_opencl_render = false;
}

void Host::set_opencl_render_on_this_thread(bool on) { t_opencl_render = on; }

std::expected<void, std::string> Host::enable_opencl(bool short_output) {
    const cl::Api* api = cl::loaded_api();
    if (!api) return std::unexpected(cl::loader_error());
    auto o = std::make_shared<OpenCl>();
    o->api = api;
    o->short_output = short_output;
    cl::cl_uint n = 0;
    cl::cl_platform_id platform = nullptr;
    // Takes the first platform listed and below its first device of whatever type, CPU or GPU.
    if (api->clGetPlatformIDs(1, &platform, &n) != cl::CL_SUCCESS || n == 0) return std::unexpected(std::string("no OpenCL platform"));
    cl::cl_device_id device = nullptr;
    if (api->clGetDeviceIDs(platform, cl::CL_DEVICE_TYPE_ALL, 1, &device, nullptr) != cl::CL_SUCCESS)
        return std::unexpected(std::string("no OpenCL device"));
    cl::cl_int e = 0;
    o->context = api->clCreateContext(nullptr, 1, &device, nullptr, nullptr, &e);
    if (e != cl::CL_SUCCESS) return std::unexpected(fmt::format("clCreateContext: {}", cl::error_name(e)));
    o->queue = api->clCreateCommandQueue(o->context, device, 0, &e);  // in order
    if (e != cl::CL_SUCCESS) return std::unexpected(fmt::format("clCreateCommandQueue: {}", cl::error_name(e)));
    // Stored last, so a failure above leaves the host's earlier OpenCL state as it was.
    opencl_ = std::move(o);
    properties().set("OfxImageEffectPropOpenCLRenderSupported", std::string("true"));
    return {};
}

void* Host::opencl_queue() const { return opencl_ ? static_cast<void*>(opencl_->queue) : nullptr; }

void Host::attach_opencl_memory(Image& image) {
    // In these cases the image keeps the ordinary memory pointer that make_image has put in its
    // properties.
    if (!opencl_ || !t_opencl_render || image.texture || image.pixels.empty()) return;
    const cl::Api& api = *opencl_->api;
    // With short_output an output buffer is half the size its pixels need: 4096 bytes of pixels
    // get a buffer of 2048.
    const std::size_t size = image.output && opencl_->short_output ? image.pixels.size() / 2 : image.pixels.size();
    cl::cl_int e = 0;
    cl::cl_mem m = api.clCreateBuffer(opencl_->context, cl::CL_MEM_READ_WRITE, size, nullptr, &e);
    if (e != cl::CL_SUCCESS) return;
    // The blocking write has finished with the pixels when it returns, so the plug-in finds the
    // buffer filled.
    api.clEnqueueWriteBuffer(opencl_->queue, m, cl::CL_TRUE, 0, size, image.pixels.data(), 0, nullptr, nullptr);
    image.cl_memory = m;
    // Replaces the memory pointer under the same property: during an OpenCL render the plug-in
    // reads a cl_mem here.
    image.props.set("OfxImagePropData", static_cast<void*>(m));
}

void Host::release_opencl_memory(Image& image) {
    if (!opencl_ || !image.cl_memory) return;
    const cl::Api& api = *opencl_->api;
    auto m = static_cast<cl::cl_mem>(image.cl_memory);
    // Source images are released without a read, since their pixels are already in host memory.
    if (image.output) {
        std::size_t size = 0;
        // The size is asked of the buffer, as a short one holds less than the image; the read then
        // covers the smaller of the two.
        api.clGetMemObjectInfo(m, cl::CL_MEM_SIZE, sizeof size, &size, nullptr);
        // the queue is in order: the plug-in's kernel has run before this read
        api.clEnqueueReadBuffer(opencl_->queue, m, cl::CL_TRUE, 0, std::min(size, image.pixels.size()), image.pixels.data(),
                                0, nullptr, nullptr);
    }
    api.clReleaseMemObject(m);
    image.cl_memory = nullptr;
}

}  // namespace vantorix::host
