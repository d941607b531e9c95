// The OpenCL processor: set-up (program, queue, device memory, shared images) and the frame run.

#include <vantorix/gpu/opencl.hpp>
#include "bounded_cache.hpp"

#include <vantorix/core/stabilization/cpu_undistort.hpp>
#include <vantorix/platform/log.hpp>

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <shared_mutex>

namespace vantorix::gpu {

namespace detail {
// Both are defined elsewhere. The record is shared beyond a single processor, so set-up holds the
// exclusive lock for as long as it reads or rewrites the record, and the reference from
// slot_record is to be used only while that lock is held.
std::unique_lock<std::shared_mutex> lock_slot_exclusive();
std::optional<OpenClContextRecord>& slot_record();
}  // namespace detail

namespace {

using namespace cl;

constexpr const char* kLogTarget = "vantorix_core::gpu::opencl";

// Direct3D 11 sharing, looked up per platform (NV or KHR suffix).
using CreateFromD3D11Texture2D = cl_mem (*)(cl_context, cl_mem_flags, void*, cl_uint, cl_int*);
using EnqueueD3D11Objects = cl_int (*)(cl_command_queue, cl_uint, const cl_mem*, cl_uint, const cl_event*, cl_event*);

// Gives the text for error messages. The switch has no default, so a value outside its cases falls
// through to "Unknown" instead of leaving the function without a result.
std::string_view kind_name(BufferKind k) {
    switch (k) {
        case BufferKind::None: return "None";
        case BufferKind::Cpu: return "Cpu";
        case BufferKind::OpenCL: return "OpenCL";
        case BufferKind::DirectX11: return "DirectX11";
        case BufferKind::OpenGL: return "OpenGL";
        case BufferKind::Vulkan: return "Vulkan";
        case BufferKind::CUDABuffer: return "CUDABuffer";
    }
    return "Unknown";
}

// The cast to unsigned comes before the negation, so even the lowest 64-bit stride has a defined
// result, where a signed negation would overflow. A bottom-up stride of -7680 gives 7680.
std::uint64_t abs_stride(std::int64_t s) { return s < 0 ? 0 - static_cast<std::uint64_t>(s) : static_cast<std::uint64_t>(s); }

// The bytes a frame of this geometry covers: |stride| × (height − 1) + width × pixel size.
std::uint64_t frame_bytes(const PixelBufferDesc& d, std::size_t pixel) {
    // An empty frame covers nothing. Without this exit, height − 1 would wrap to a huge count for
    // zero rows.
    if (d.size.first == 0 || d.size.second == 0) return 0;
    // The last row counts only its pixels, not its padding. For 1920 × 1080 pixels of 4 bytes and
    // a stride of 8192 this is 8192 × 1079 + 7680 = 8846848 bytes, which is 512 less than stride ×
    // height.
    return abs_stride(d.stride) * (d.size.second - 1) + d.size.first * pixel;
}

}  // namespace

// The device objects of one side of the frame, filled by make_frame_buffers. These are plain
// handles: copying the struct adds no reference, and State's destructor gives back the one
// reference each handle stands for. Which members are set depends on the buffer kind: host memory
// starts with a length alone, and a shared texture has both an image and a buffer.
struct FrameMemory {
    cl_mem buffer = nullptr;  // what the kernel reads or writes (null for the host's OpenCL memory)
    // The byte count agreed at set-up. Host memory handed over later must have exactly this size,
    // and a shared image must come to the same number of bytes.
    std::size_t length = 0;
    cl_mem image = nullptr;   // shared with the host's texture
    // The texture the image was made from, kept so that a frame with another OpenGL texture can be
    // told apart.
    cl_GLuint gl_texture = 0;
};

// A buffer over the host's own memory, used in place (kept while the host hands the same memory).
struct InPlace {
    cl_mem buffer = nullptr;
    const void* pointer = nullptr;
    std::size_t length = 0;
};

// One program of the processor, built for one set of features.
struct Program {
    cl_program program = nullptr;
    cl_kernel kernel = nullptr;
};

// Everything that outlives a frame. create fills it step by step and may give up at any step, so
// each handle starts null and the destructor copes with a half-filled state. The sizes, the
// output's dimensions and the buffer kinds are fixed at set-up, and run checks each frame against
// them; the program, the in-place buffers and the last event may change from frame to frame.
struct OpenClProcessor::State {
    const Api* api = nullptr;
    cl_device_id device = nullptr;
    cl_context context = nullptr;  // retained
    cl_platform_id platform = nullptr;
    cl_command_queue queue = nullptr;  // retained (ours or the host's)
    // by the features they are built for; the first is the set-up's
    BoundedCache<OpenClFeatures, Program, 8> programs;
    // Borrowed from an entry of `programs`, which owns it, so the destructor does not release it
    // separately. It must be set again whenever kernel_for may have dropped an entry.
    cl_kernel kernel = nullptr;  // the current frame's
    FrameMemory source, destination;
    InPlace in_place_source, in_place_destination;
    cl_mem params_buffer = nullptr, matrices_buffer = nullptr, drawing_buffer = nullptr;
    std::size_t matrices_floats = 0, drawing_len = 0;
    // The first number counts groups, not pixels: 1920 columns give 240 work-items and 1921 give
    // 241. The exact width is passed to the kernel apart, as `columns`.
    std::size_t global[2] = {0, 0};  // work-items: groups of 8 columns, rows
    cl_int columns = 0;
    std::size_t pixel = 0;
    // The event of the latest kernel run, owned here. It is kept after the frame so that
    // last_kernel_ms can read its times.
    cl_event last_kernel = nullptr;
    // what a program is built from, beside the frame's features
    OpenClPixelTypes types;
    DistortionModel lens = DistortionModel::OpenCVFisheye;
    std::optional<DistortionModel> digital;
    // Decided once in create from the strides and sizes, and passed into the text of every
    // program, including those built later for other features.
    bool index_32 = false;
    std::vector<std::uint8_t> background;  // the background pixel, for copied output buffers
    BufferKind input_kind = BufferKind::None, output_kind = BufferKind::None;
    CreateFromD3D11Texture2D d3d_create = nullptr;
    EnqueueD3D11Objects d3d_acquire = nullptr, d3d_release = nullptr;

    // Runs for a finished processor and for a set-up that failed midway. Without an `api` nothing
    // was made yet, and there is no function table to release with. The context goes last, after
    // the objects made in it.
    ~State() {
        if (!api) return;
        if (last_kernel) api->clReleaseEvent(last_kernel);
        for (const auto& [features, p] : programs) release(p);
        for (cl_mem m : {params_buffer, matrices_buffer, drawing_buffer, source.buffer, destination.buffer,
                         in_place_source.buffer, in_place_destination.buffer})
            if (m) api->clReleaseMemObject(m);
        // When both sides share one Direct3D 11 texture, the two image handles are the same
        // object. make_frame_buffers took a second reference for that case, so releasing both is
        // balanced.
        if (source.image) api->clReleaseMemObject(source.image);
        if (destination.image) api->clReleaseMemObject(destination.image);
        if (queue) api->clReleaseCommandQueue(queue);
        if (context) api->clReleaseContext(context);
    }

    cl_mem make_buffer(cl_mem_flags flags, std::size_t size, cl_int& e) {
        return api->clCreateBuffer(context, flags, size, nullptr, &e);
    }

    // Fills the three Direct3D 11 function pointers for the platform. They are extension
    // functions, so they are asked for by name at run time, and the extension string decides which
    // names exist. The NV form is preferred when a platform offers both.
    std::expected<void, OpenClError> look_up_d3d11() {
        std::size_t size = 0;
        std::string ext;
        // The usual two calls: the first asks for the size alone, the second fills the text. If
        // the first fails, the text stays empty, no suffix is found and the caller gets an error.
        if (api->clGetPlatformInfo(platform, CL_PLATFORM_EXTENSIONS, 0, nullptr, &size) == CL_SUCCESS) {
            ext.resize(size);
            api->clGetPlatformInfo(platform, CL_PLATFORM_EXTENSIONS, size, ext.data(), nullptr);
        }
        const char* suffix = ext.find("cl_nv_d3d11_sharing") != std::string::npos    ? "NV"
                             : ext.find("cl_khr_d3d11_sharing") != std::string::npos ? "KHR"
                                                                                      : nullptr;
        if (!suffix) return std::unexpected(OpenClError::api("clGetExtensionFunctionAddressForPlatform", CL_INVALID_PLATFORM));
        // Joins the base name and the suffix, so "clCreateFromD3D11Texture2D" with "NV" asks for
        // "clCreateFromD3D11Texture2DNV".
        auto fn = [&](const char* base) {
            return api->clGetExtensionFunctionAddressForPlatform(platform, (std::string(base) + suffix).c_str());
        };
        d3d_create = reinterpret_cast<CreateFromD3D11Texture2D>(fn("clCreateFromD3D11Texture2D"));
        d3d_acquire = reinterpret_cast<EnqueueD3D11Objects>(fn("clEnqueueAcquireD3D11Objects"));
        d3d_release = reinterpret_cast<EnqueueD3D11Objects>(fn("clEnqueueReleaseD3D11Objects"));
        // All three are needed for one frame: create the image, acquire it, release it. A platform
        // that lacks one of them is refused here, at set-up, instead of failing in the middle of a
        // frame.
        if (!d3d_create || !d3d_acquire || !d3d_release)
            return std::unexpected(OpenClError::api("clGetExtensionFunctionAddressForPlatform", CL_INVALID_PLATFORM));
        return {};
    }

    // The device memory of one side of the frame.
    std::expected<FrameMemory, OpenClError> make_frame_buffers(const KernelParams& k, const PixelBufferDesc& d,
                                                               bool input, const FrameMemory* in_side) {
        FrameMemory m;
        cl_int e = CL_SUCCESS;
        // Used for the host's OpenCL memory only. The other kinds take their length from the
        // host's span, from the image or from the stride.
        const std::uint64_t covered = frame_bytes(d, pixel);
        switch (kind_of(d.data)) {
            case BufferKind::Cpu: {
                // Host memory is used in place where it can be; the copied buffer is made only for
                // memory that cannot (`copied_buffer`).
                m.length = d.cpu()->size();
                return m;
            }
            // No device memory is made here, but the host's queue, if given, replaces the one
            // create made, together with the context and device. This is why create calls this
            // method before it makes the parameter, matrix and drawing buffers and the program:
            // those must belong to the context the frames run in.
            case BufferKind::OpenCL: {
                const auto& ref = std::get<PixelBufferRef::OpenCL>(d.data.value);
                if (ref.queue) {
                    auto host_queue = static_cast<cl_command_queue>(ref.queue);
                    cl_device_id dev = nullptr;
                    cl_context ctx = nullptr;
                    if ((e = api->clGetCommandQueueInfo(host_queue, CL_QUEUE_DEVICE, sizeof dev, &dev, nullptr)) != CL_SUCCESS)
                        return std::unexpected(OpenClError::api("clGetCommandQueueInfo", e));
                    if ((e = api->clGetCommandQueueInfo(host_queue, CL_QUEUE_CONTEXT, sizeof ctx, &ctx, nullptr)) != CL_SUCCESS)
                        return std::unexpected(OpenClError::api("clGetCommandQueueInfo", e));
                    if (host_queue != queue) {
                        // The new object is retained before the old one is released, so this state
                        // holds a valid reference throughout. The context below is handled the
                        // same way.
                        api->clRetainCommandQueue(host_queue);
                        if (queue) api->clReleaseCommandQueue(queue);
                        queue = host_queue;
                    }
                    if (ctx != context) {
                        api->clRetainContext(ctx);
                        if (context) api->clReleaseContext(context);
                        context = ctx;
                    }
                    device = dev;
                    // The slot takes the host's device and context (retained for it).
                    auto& rec = detail::slot_record();
                    // The caller holds the slot's exclusive lock, so none is taken here. The slot
                    // keeps a reference of its own, apart from this state's, and the old context
                    // is released through the function table it was recorded with, before that
                    // table is replaced.
                    if (rec && rec->context != ctx) {
                        api->clRetainContext(ctx);
                        if (rec->context) rec->api->clReleaseContext(rec->context);
                        rec->context = ctx;
                        rec->device = dev;
                        rec->api = api;
                    }
                }
                // The host's memory object is bound to the kernel every frame.
                m.length = static_cast<std::size_t>(covered);
                return m;
            }
            case BufferKind::DirectX11: {
                const auto& ref = std::get<PixelBufferRef::DirectX11>(d.data.value);
                // Looked up once per state; when both sides are Direct3D 11, the second finds the
                // pointers already set.
                if (!d3d_create)
                    if (auto ok = look_up_d3d11(); !ok) return std::unexpected(ok.error());
                // Input and output may be the same texture. The output then takes the input's
                // image with one more reference instead of creating a second image over that
                // texture. `in_side_desc` is set by create around the output's call, the one call
                // that passes `in_side`.
                if (!input && in_side && in_side->image &&
                    std::get_if<PixelBufferRef::DirectX11>(&in_side_desc->data.value) &&
                    std::get<PixelBufferRef::DirectX11>(in_side_desc->data.value).texture == ref.texture) {
                    api->clRetainMemObject(in_side->image);
                    m.image = in_side->image;
                } else {
                    m.image = d3d_create(context, input ? CL_MEM_READ_ONLY : CL_MEM_WRITE_ONLY, ref.texture, 0, &e);
                    if (e != CL_SUCCESS || !m.image) return std::unexpected(OpenClError::api("clCreateFromD3D11Texture2D", e));
                }
                // The size comes from the image itself, not from the stride as for OpenGL below.
                m.length = image_bytes(m.image, k.bytes_per_pixel);
                // The kernel works on this linear buffer and copy_shared moves the pixels between
                // it and the image, so the host needs no access. The size is at least one pixel
                // because OpenCL refuses a buffer of zero bytes.
                m.buffer = make_buffer(input ? CL_MEM_READ_ONLY | CL_MEM_HOST_NO_ACCESS : CL_MEM_READ_WRITE | CL_MEM_HOST_NO_ACCESS,
                                       std::max<std::size_t>(m.length, pixel), e);
                if (e != CL_SUCCESS) {
                    // `m` has no destructor and has not reached the state yet, so the image must
                    // be given back here or it would leak.
                    api->clReleaseMemObject(m.image);
                    return std::unexpected(OpenClError::api("clCreateBuffer", e));
                }
                return m;
            }
            case BufferKind::OpenGL: {
                const auto& ref = std::get<PixelBufferRef::OpenGL>(d.data.value);
                if (!api->clCreateFromGLTexture)
                    return std::unexpected(OpenClError::unavailable("the OpenCL loader has no OpenGL sharing"));
                m.image = api->clCreateFromGLTexture(context, input ? CL_MEM_READ_ONLY : CL_MEM_WRITE_ONLY, GL_TEXTURE_2D,
                                                     0, ref.texture, &e);
                if (e != CL_SUCCESS || !m.image) return std::unexpected(OpenClError::api("clCreateFromGLTexture", e));
                m.gl_texture = ref.texture;
                // Counts whole rows, padding included. run compares this with the texture's own
                // size, so a padded stride does not pass: 1920 × 1080 pixels of 4 bytes with
                // stride 8192 give 8847360 here against 8294400 for the texture.
                m.length = static_cast<std::size_t>(abs_stride(d.stride) * d.size.second);
                m.buffer = make_buffer(input ? CL_MEM_READ_ONLY | CL_MEM_HOST_NO_ACCESS : CL_MEM_READ_WRITE | CL_MEM_HOST_NO_ACCESS,
                                       std::max<std::size_t>(m.length, pixel), e);
                if (e != CL_SUCCESS) {
                    api->clReleaseMemObject(m.image);
                    return std::unexpected(OpenClError::api("clCreateBuffer", e));
                }
                return m;
            }
            default: break;
        }
        return std::unexpected(OpenClError::unsupported(fmt::format("Unsupported buffer {}", kind_name(kind_of(d.data)))));
    }

    // Bytes of the image without row padding. OpenCL reports a depth of 0 for a 2D image, hence
    // the minimum of 1: 1920 × 1080 × 1 × 4 = 8294400. A negative pixel size counts as 0 and so
    // gives 0 bytes.
    std::size_t image_bytes(cl_mem image, std::int32_t bpp) const {
        std::size_t w = 0, h = 0, depth = 0;
        api->clGetImageInfo(image, CL_IMAGE_WIDTH, sizeof w, &w, nullptr);
        api->clGetImageInfo(image, CL_IMAGE_HEIGHT, sizeof h, &h, nullptr);
        api->clGetImageInfo(image, CL_IMAGE_DEPTH, sizeof depth, &depth, nullptr);
        return w * h * std::max<std::size_t>(depth, 1) * static_cast<std::size_t>(std::max(bpp, 0));
    }

    // The input's description, lent by create while it makes the output's memory and null at other
    // times. It points at the caller's data, so it must not be kept past that call.
    const PixelBufferDesc* in_side_desc = nullptr;

    void release(const Program& p) const {
        if (p.kernel) api->clReleaseKernel(p.kernel);
        if (p.program) api->clReleaseProgram(p.program);
    }

    // Builds the program for the frame's features (the set-up's own arguments bound).
    std::expected<Program, OpenClError> build_program(const KernelParams& k) {
        const std::string text = opencl_program_text(types, lens, digital, k, index_32);
        Program p;
        cl_int e = CL_SUCCESS;
        const char* src = text.c_str();
        const std::size_t len = text.size();
        p.program = api->clCreateProgramWithSource(context, 1, &src, &len, &e);
        if (e != CL_SUCCESS) return std::unexpected(OpenClError::api("clCreateProgramWithSource", e));
        // Undoes what has been made so far. The kernel is still null when the build or the
        // kernel's creation fails, so it is released only if a later step fails.
        auto fail = [&](OpenClError err) {
            if (p.kernel) api->clReleaseKernel(p.kernel);
            api->clReleaseProgram(p.program);
            return std::unexpected(std::move(err));
        };
        // When the compiler rejects the program, its log is put into the error. The log is fetched
        // before `fail` releases the program it belongs to, and its closing zero bytes and
        // newlines are cut off.
        if ((e = api->clBuildProgram(p.program, 1, &device, "", nullptr, nullptr)) != CL_SUCCESS) {
            OpenClError err = OpenClError::api("clBuildProgram", e);
            std::size_t size = 0;
            if (api->clGetProgramBuildInfo(p.program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size) == CL_SUCCESS) {
                err.build_log.resize(size);
                api->clGetProgramBuildInfo(p.program, device, CL_PROGRAM_BUILD_LOG, size, err.build_log.data(), nullptr);
                while (!err.build_log.empty() && (err.build_log.back() == '\0' || err.build_log.back() == '\n'))
                    err.build_log.pop_back();
            }
            return fail(std::move(err));
        }
        p.kernel = api->clCreateKernel(p.program, "undistort_image", &e);
        if (e != CL_SUCCESS) return fail(OpenClError::api("clCreateKernel", e));
        // The kernel takes a 32-bit count. A local is enough, because clSetKernelArg copies the
        // value during the call.
        const cl_uint drawing_count = static_cast<cl_uint>(drawing_len);
        const struct {
            cl_uint index;
            std::size_t size;
            const void* value;
        } args[] = {{2, sizeof(cl_mem), &params_buffer}, {3, sizeof(cl_mem), &matrices_buffer},
                    {4, sizeof(cl_mem), &drawing_buffer}, {5, sizeof(cl_uint), &drawing_count},
                    {6, sizeof(cl_int), &columns}};
        for (const auto& a : args)
            if ((e = api->clSetKernelArg(p.kernel, a.index, a.size, a.value)) != CL_SUCCESS)
                return fail(OpenClError::api("clSetKernelArg", e));
        return p;
    }

    // The kernel for the frame's features: one built before, or a new program (the oldest other
    // one goes when there are too many).
    std::expected<cl_kernel, OpenClError> kernel_for(const KernelParams& k) {
        const OpenClFeatures f = opencl_features(k);
        if (const Program* p = programs.find(f)) return p->kernel;
        auto built = build_program(k);
        if (!built) return std::unexpected(built.error());
        if (auto evicted = programs.add(f, *built)) release(*evicted);
        return built->kernel;
    }

    // A buffer over the host's memory, when the memory can serve the kernel directly: aligned to
    // the pixel (the kernel loads whole pixels) and of the set-up's length. The buffer made for
    // earlier memory goes when the host hands other memory.
    cl_mem in_place(InPlace& side, const void* pointer, std::size_t length, bool input) {
        // With 8-byte pixels an address of 4100 leaves a remainder of 4, so the memory cannot be
        // used directly. Null is no error here: the caller falls back to copied_buffer.
        if (reinterpret_cast<std::uintptr_t>(pointer) % pixel != 0 || length == 0) return nullptr;
        // The usual case for a host that hands the same memory each frame: no buffer is created.
        if (side.buffer && side.pointer == pointer && side.length == length) return side.buffer;
        if (side.buffer) api->clReleaseMemObject(side.buffer);
        // Cleared before the new buffer is tried. If that fails, the state would otherwise keep a
        // released handle, which the next frame could reuse and the destructor would release
        // again.
        side = {};
        cl_int e = CL_SUCCESS;
        // (the input's memory is only read: the buffer is read-only for the device and the host)
        const cl_mem_flags flags = CL_MEM_USE_HOST_PTR | (input ? CL_MEM_READ_ONLY | CL_MEM_HOST_WRITE_ONLY
                                                                : CL_MEM_WRITE_ONLY | CL_MEM_HOST_READ_ONLY);
        cl_mem m = api->clCreateBuffer(context, flags, length, const_cast<void*>(pointer), &e);
        if (e != CL_SUCCESS || !m) return nullptr;
        side = {m, pointer, length};
        return m;
    }

    // The device buffer of host memory that is copied (made on first need; an output buffer
    // starts as the background, so bytes between rows never show stale memory).
    std::expected<cl_mem, OpenClError> copied_buffer(FrameMemory& side, bool input) {
        if (side.buffer) return side.buffer;
        cl_int e = CL_SUCCESS;
        const std::size_t size = std::max<std::size_t>(side.length, pixel);
        side.buffer = make_buffer(input ? CL_MEM_READ_ONLY | CL_MEM_HOST_WRITE_ONLY
                                        : CL_MEM_WRITE_ONLY | CL_MEM_ALLOC_HOST_PTR | CL_MEM_HOST_READ_ONLY,
                                  size, e);
        if (e != CL_SUCCESS) {
            // Keeps the handle null after a failure, so the next frame tries again.
            side.buffer = nullptr;
            return std::unexpected(OpenClError::api("clCreateBuffer", e));
        }
        // OpenCL wants the filled size to be a multiple of the pattern, so it is rounded down to
        // whole pixels: 30 bytes of 4-byte pixels fill 28.
        if (!input && (e = api->clEnqueueFillBuffer(queue, side.buffer, background.data(), background.size(), 0,
                                                     size / pixel * pixel, 0, nullptr, nullptr)) != CL_SUCCESS)
            return std::unexpected(OpenClError::api("clEnqueueFillBuffer", e));
        return side.buffer;
    }

    // Copies a shared image into its buffer (`to_buffer`) or the buffer into the image, between the
    // image's acquire and release for OpenCL (OpenGL or Direct3D 11). A failed copy fails the frame.
    std::expected<void, OpenClError> copy_shared(cl_mem image, const FrameMemory& side, bool to_buffer, bool gl) {
        const std::size_t origin[3] = {0, 0, 0};
        std::size_t region[3] = {0, 0, 1};
        api->clGetImageInfo(image, CL_IMAGE_WIDTH, sizeof region[0], &region[0], nullptr);
        api->clGetImageInfo(image, CL_IMAGE_HEIGHT, sizeof region[1], &region[1], nullptr);
        // The copy moves width × height whole pixels without padding, so that many bytes must fit
        // in the side's buffer. This also covers an OpenGL texture opened for one frame, whose
        // size may differ from the set-up's.
        if (region[0] * region[1] * pixel > side.length) {
            const std::string text = fmt::format("Buffer size mismatch {}! {} vs {}", to_buffer ? "image_src" : "image_dst",
                                                 side.length, region[0] * region[1] * pixel);
            VX_ERROR(kLogTarget, "{}", text);
            return std::unexpected(OpenClError::unavailable(text));
        }
        const auto acquire = gl ? api->clEnqueueAcquireGLObjects : d3d_acquire;
        const auto release = gl ? api->clEnqueueReleaseGLObjects : d3d_release;
        if (const cl_int e = acquire(queue, 1, &image, 0, nullptr, nullptr); e != CL_SUCCESS)
            return std::unexpected(OpenClError::api(gl ? "clEnqueueAcquireGLObjects" : "clEnqueueAcquireD3D11Objects", e));
        const cl_int copy = to_buffer ? api->clEnqueueCopyImageToBuffer(queue, image, side.buffer, origin, region, 0, 0,
                                                                         nullptr, nullptr)
                                      : api->clEnqueueCopyBufferToImage(queue, side.buffer, image, 0, origin, region, 0,
                                                                         nullptr, nullptr);
        // Released before the copy's result is looked at, so a failed copy does not leave the
        // texture acquired by OpenCL.
        release(queue, 1, &image, 0, nullptr, nullptr);
        if (copy != CL_SUCCESS)
            return std::unexpected(OpenClError::api(to_buffer ? "clEnqueueCopyImageToBuffer" : "clEnqueueCopyBufferToImage", copy));
        return {};
    }

    // The frame's shared image of one side (an OpenGL or Direct3D 11 buffer `d`): copied into the
    // side's buffer before the kernel for the input, from it after the kernel for the output. An
    // OpenGL texture other than the set-up's is opened for this frame alone as `per_frame`, which
    // the caller releases.
    std::expected<void, OpenClError> shared_image_step(const PixelBufferDesc& d, const FrameMemory& side, bool input,
                                                       cl_mem& per_frame) {
        // Without a shared image there is nothing to copy, and that counts as success.
        if (!side.image) return {};
        const bool gl = kind_of(d.data) == BufferKind::OpenGL;
        cl_mem image = side.image;
        if (gl) {
            const auto& ref = std::get<PixelBufferRef::OpenGL>(d.data.value);
            if (ref.texture != side.gl_texture) {
                cl_int e = CL_SUCCESS;
                // Stored through the caller's reference, so the image outlives this call: the copy
                // queued below may not have run when this method returns.
                per_frame = api->clCreateFromGLTexture(context, input ? CL_MEM_READ_ONLY : CL_MEM_WRITE_ONLY, GL_TEXTURE_2D,
                                                       0, ref.texture, &e);
                if (e != CL_SUCCESS) return std::unexpected(OpenClError::api("clCreateFromGLTexture", e));
                image = per_frame;
            }
        }
        return copy_shared(image, side, input, gl);
    }
};

namespace {

// The background pixel in the frame's format (written where the kernel writes nothing).
std::vector<std::uint8_t> background_pixel(const KernelParams& k, std::size_t pixel) {
    float v[4];
    for (int c = 0; c < 4; ++c) v[c] = k.background[static_cast<std::size_t>(c)] * k.max_pixel_value;
    std::vector<std::uint8_t> out(pixel);
    // Clamps to 0..max and rounds to the nearest integer. The comparisons are written so that a
    // NaN fails the first one and becomes 0. A component of 0.5 with a maximum of 255 gives 127.5,
    // which the default rounding takes to 128.
    auto unsigned_of = [](float x, float max) {
        x = x > 0.0f ? x : 0.0f;
        x = x < max ? x : max;
        return static_cast<std::uint32_t>(std::nearbyint(x));
    };
    switch (pixel) {
        case 4:
            for (int c = 0; c < 4; ++c) out[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(unsigned_of(v[c], 255.0f));
            break;
        case 8:
            // Two formats have 8-byte pixels, and the largest pixel value tells them apart: above
            // 1 means 16-bit integers, otherwise half floats.
            if (k.max_pixel_value > 1.0f) {
                for (int c = 0; c < 4; ++c) {
                    const auto u = static_cast<std::uint16_t>(unsigned_of(v[c], 65535.0f));
                    std::memcpy(out.data() + 2 * c, &u, 2);
                }
            } else {
                const auto h = core::cpu_undistort::f32x4_to_f16x4({v[0], v[1], v[2], v[3]});
                std::memcpy(out.data(), h.data(), 8);
            }
            break;
        default: std::memcpy(out.data(), v, 16); break;
    }
    return out;
}

}  // namespace

OpenClProcessor::OpenClProcessor(std::unique_ptr<State> state) : s_(std::move(state)) {}
OpenClProcessor::~OpenClProcessor() = default;

std::expected<std::unique_ptr<OpenClProcessor>, OpenClError> OpenClProcessor::create(
    const KernelParams& k, const OpenClPixelTypes& types, DistortionModel lens, std::optional<DistortionModel> digital,
    const FrameBufferPair& buffers, std::size_t canvas_len) {
    // Bottom-up frames (negative strides) are addressed from their last row, as on the CPU.
    if (k.height < 4 || k.output_height < 4 || k.stride == 0)
        return std::unexpected(OpenClError::unavailable(fmt::format("a frame of {} / {} rows with stride {}", k.height,
                                                                    k.output_height, k.stride)));
    // The size is tested first, so the remainders never divide by zero. With 4-byte pixels a
    // stride of 7682 leaves 2 and is refused, while -7680 leaves 0 and passes.
    if (k.bytes_per_pixel <= 0 || k.stride % k.bytes_per_pixel != 0 || k.output_stride % k.bytes_per_pixel != 0)
        return std::unexpected(OpenClError::unavailable("a row stride that is not a whole number of pixels"));

    const std::uint32_t key = buffers_key(buffers);
    const auto* host = std::get_if<PixelBufferRef::OpenCL>(&buffers.input.data.value);
    const bool host_queue = host && host->queue;
    const auto record = opencl_context_slot();
    // A recorded context is reused while it was chosen for the same kinds of buffers; otherwise
    // the device is chosen anew. A failed choice ends set-up only if the host brought no queue.
    if (!record || record->buffers_key != key) {
        auto chosen = choose_opencl_device(buffers);
        // The host's own queue names the device and context to use, whatever the choice found.
        if (!chosen && !host_queue) return std::unexpected(chosen.error());
    }

    auto s = std::make_unique<State>();
    // Taken after the choice above and held until set-up ends, because make_frame_buffers may
    // rewrite the record. The record is then read again under the lock instead of relying on the
    // earlier copy.
    auto slot_lock = detail::lock_slot_exclusive();
    auto& rec = detail::slot_record();
    // No choice left a record, but the host's queue can supply one: its device and context are
    // asked from the queue itself. The slot's reference to the context is taken just before the
    // record is stored, so the error exits above it have nothing to give back.
    if (!rec && host_queue) {
        const Api* loaded = cl::loaded_api();
        if (!loaded) return std::unexpected(OpenClError::unavailable(cl::loader_error()));
        auto q = static_cast<cl_command_queue>(host->queue);
        OpenClContextRecord r{loaded, nullptr, nullptr, nullptr, key};
        cl_int qe = loaded->clGetCommandQueueInfo(q, CL_QUEUE_DEVICE, sizeof r.device, &r.device, nullptr);
        if (qe == CL_SUCCESS) qe = loaded->clGetCommandQueueInfo(q, CL_QUEUE_CONTEXT, sizeof r.context, &r.context, nullptr);
        if (qe != CL_SUCCESS) return std::unexpected(OpenClError::api("clGetCommandQueueInfo", qe));
        loaded->clGetDeviceInfo(r.device, CL_DEVICE_PLATFORM, sizeof r.platform, &r.platform, nullptr);
        loaded->clRetainContext(r.context);
        rec = r;
    }
    if (!rec) return std::unexpected(OpenClError::unavailable("no OpenCL context"));
    s->api = rec->api;
    const Api& api = *s->api;
    s->device = rec->device;
    s->context = rec->context;
    // A reference of the processor's own, so its context stays valid even if the slot later moves
    // to another one.
    api.clRetainContext(s->context);
    s->platform = rec->platform;
    s->pixel = static_cast<std::size_t>(k.bytes_per_pixel);
    s->input_kind = kind_of(buffers.input.data);
    s->output_kind = kind_of(buffers.output.data);

    cl_int e = CL_SUCCESS;
    // (profiled: the kernel's own time is read from its event)
    s->queue = api.clCreateCommandQueue(s->context, s->device, CL_QUEUE_PROFILING_ENABLE, &e);
    if (e != CL_SUCCESS) return std::unexpected(OpenClError::api("clCreateCommandQueue", e));
    s->background = background_pixel(k, s->pixel);

    auto source = s->make_frame_buffers(k, buffers.input, true, nullptr);
    if (!source) return std::unexpected(source.error());
    s->source = *source;
    s->in_side_desc = &buffers.input;
    // The input side must be stored first, since the output may take over its image.
    auto destination = s->make_frame_buffers(k, buffers.output, false, &s->source);
    s->in_side_desc = nullptr;
    if (!destination) return std::unexpected(destination.error());
    s->destination = *destination;

    const bool horizontal = (k.flags & kernel_flags::kHorizontalRs) != 0;
    // One matrix for each line along the shutter's direction: columns when the horizontal flag is
    // set, rows otherwise. Each takes 12 floats, so 1080 rows need 12960 floats or 51840 bytes.
    // run accepts fewer matrices than this but not more.
    const std::size_t rows = static_cast<std::size_t>(std::max(horizontal ? k.width : k.height, 1));
    s->matrices_floats = rows * 12;
    // A canvas of zero bytes still gets a 4-byte buffer, since OpenCL refuses an empty one and the
    // kernel's drawing argument must be bound. run checks a non-empty drawing against this
    // adjusted length.
    s->drawing_len = std::max<std::size_t>(canvas_len, 4);
    const cl_mem_flags upload = CL_MEM_READ_ONLY | CL_MEM_HOST_WRITE_ONLY;
    s->params_buffer = s->make_buffer(upload, sizeof(KernelParams), e);
    if (e != CL_SUCCESS) return std::unexpected(OpenClError::api("clCreateBuffer", e));
    s->drawing_buffer = s->make_buffer(upload, s->drawing_len, e);
    if (e != CL_SUCCESS) return std::unexpected(OpenClError::api("clCreateBuffer", e));
    s->matrices_buffer = s->make_buffer(upload, s->matrices_floats * sizeof(float), e);
    if (e != CL_SUCCESS) return std::unexpected(OpenClError::api("clCreateBuffer", e));

    const std::size_t columns = buffers.output.size.first, out_rows = buffers.output.size.second;
    // Leaves room to round the width up to a multiple of 8 without passing the 32-bit limit.
    if (columns > static_cast<std::size_t>(INT32_MAX - 8) || out_rows > static_cast<std::size_t>(INT32_MAX))
        return std::unexpected(OpenClError::unavailable("an output wider or taller than 32-bit pixel numbers"));
    s->columns = static_cast<cl_int>(columns);
    // Rounded up, so a last group of fewer than 8 columns still gets a work-item.
    s->global[0] = (columns + 7) / 8;
    s->global[1] = out_rows;
    // 32-bit byte offsets where every byte the kernel addresses lies below 2^31 from its row 0
    const auto span = [](std::int64_t stride, std::uint64_t rows_, std::uint64_t width, std::size_t pixel) {
        return abs_stride(stride) * (rows_ + 1) + (width + 8) * pixel;
    };
    // The larger of the kernel's parameters and the buffer's own size is taken, so the choice
    // holds for both. Negative parameters count as 0.
    const std::uint64_t in_rows = std::max<std::uint64_t>({std::uint64_t(std::max(k.height, 0)), buffers.input.size.second, 1});
    const std::uint64_t o_rows = std::max<std::uint64_t>({std::uint64_t(std::max(k.output_height, 0)), out_rows, 1});
    s->index_32 = span(k.stride, in_rows, std::max<std::uint64_t>(buffers.input.size.first, std::uint64_t(std::max(k.width, 0))), s->pixel) < (1ull << 31) &&
                  span(k.output_stride, o_rows, columns, s->pixel) < (1ull << 31);
    s->types = types;
    s->lens = lens;
    s->digital = digital;
    // Comes after the buffers, the output width and the settings above, since build_program reads
    // them from the state. Building now also reports a compile error at set-up rather than on the
    // first frame.
    auto program = s->build_program(k);
    if (!program) return std::unexpected(program.error());
    s->programs.add(opencl_features(k), *program);
    s->kernel = program->kernel;
    for (cl_kernel kernel : {s->kernel}) {
        // the host's OpenCL memory and host memory are bound per frame
        if (s->source.buffer && (e = api.clSetKernelArg(kernel, 0, sizeof(cl_mem), &s->source.buffer)) != CL_SUCCESS)
            return std::unexpected(OpenClError::api("clSetKernelArg", e));
        if (s->destination.buffer &&
            (e = api.clSetKernelArg(kernel, 1, sizeof(cl_mem), &s->destination.buffer)) != CL_SUCCESS)
            return std::unexpected(OpenClError::api("clSetKernelArg", e));
    }
    return std::unique_ptr<OpenClProcessor>(new OpenClProcessor(std::move(s)));
}

// The device's time from the kernel's start to its end, without uploads and copies. The times are
// in nanoseconds, so 2500000 becomes 2.5. There is no value before the first kernel run, nor when
// the queue does not record times, which can be so for a queue of the host's.
std::optional<double> OpenClProcessor::last_kernel_ms() const {
    const State& s = *s_;
    if (!s.last_kernel) return std::nullopt;
    cl_ulong start = 0, end = 0;
    if (s.api->clGetEventProfilingInfo(s.last_kernel, CL_PROFILING_COMMAND_START, sizeof start, &start, nullptr) != CL_SUCCESS ||
        s.api->clGetEventProfilingInfo(s.last_kernel, CL_PROFILING_COMMAND_END, sizeof end, &end, nullptr) != CL_SUCCESS)
        return std::nullopt;
    return double(end - start) / 1e6;
}

// Runs the frame and turns an error into its debug text for callers that do not deal in OpenCL
// errors.
std::expected<void, std::string> OpenClProcessor::process_frame(const FrameBufferPair& buffers,
                                                                const FrameTransform& transform,
                                                                std::span<const std::uint8_t> drawing) {
    auto done = run(buffers, transform, drawing);
    if (!done) return std::unexpected(done.error().debug());
    return {};
}

// Checks the frame against the set-up, picks the kernel, queues the input, the kernel and the
// output in that order, and returns once the device is done with the caller's memory. The checks
// come before anything is queued, apart from those on the frame's own memory.
std::expected<void, OpenClError> OpenClProcessor::run(const FrameBufferPair& b, const FrameTransform& t,
                                                      std::span<const std::uint8_t> drawing) {
    State& s = *s_;
    const Api& api = *s.api;
    const KernelParams& k = t.kernel_params;
    // Logs the text and returns it as the error, so a frame refused for its size also shows up in
    // the log.
    auto mismatch = [](std::string text) {
        VX_ERROR(kLogTarget, "{}", text);
        return std::unexpected(OpenClError::unavailable(std::move(text)));
    };
    const std::size_t needed_floats = t.matrices.size() * 12;
    // A frame may bring fewer matrices than the buffer holds; more would write past its end.
    if (s.matrices_floats < needed_floats)
        return mismatch(fmt::format("Buffer size mismatch matrices! {} vs {}", s.matrices_floats, needed_floats));
    if (static_cast<std::size_t>(k.bytes_per_pixel) != s.pixel)
        return mismatch(fmt::format("Buffer size mismatch pixel! {} vs {}", s.pixel, k.bytes_per_pixel));
    if (s.source.image) {
        const std::size_t img = s.image_bytes(s.source.image, k.bytes_per_pixel);
        if (img != s.source.length) return mismatch(fmt::format("Buffer size mismatch image_src! {} vs {}", s.source.length, img));
    }
    if (s.destination.image) {
        const std::size_t img = s.image_bytes(s.destination.image, k.bytes_per_pixel);
        if (img != s.destination.length)
            return mismatch(fmt::format("Buffer size mismatch image_dst! {} vs {}", s.destination.length, img));
    }
    if (!drawing.empty() && drawing.size() != s.drawing_len)
        return mismatch(fmt::format("Buffer size mismatch drawing_buffer! {} vs {}", s.drawing_len, drawing.size()));
    // The set-up made device memory for these kinds alone; another kind would meet missing images
    // or buffers below.
    if (kind_of(b.input.data) != s.input_kind || kind_of(b.output.data) != s.output_kind)
        return std::unexpected(OpenClError::unsupported("buffer kinds differ from the set-up's"));
    // Must match exactly: the width is a bound argument of each cached kernel, and the work size
    // was computed from both dimensions.
    if (b.output.size.first != std::size_t(s.columns) || b.output.size.second != s.global[1])
        return mismatch(fmt::format("Buffer size mismatch output size! ({}, {}) vs ({}, {})", s.columns, s.global[1],
                                    b.output.size.first, b.output.size.second));
    // The kernel reads the source rectangle only: it must lie inside the input.
    const auto& q = k.source_rect;
    // An empty rectangle passes, as nothing is read from it. The sums are made in 64 bits, so
    // large 32-bit values cannot wrap. For a 1920-wide input, a left edge of 100 and a width of
    // 1900 reach 2000 and are refused.
    if (q[2] > 0 && q[3] > 0 &&
        (q[0] < 0 || q[1] < 0 || std::uint64_t(q[0]) + std::uint64_t(q[2]) > b.input.size.first ||
         std::uint64_t(q[1]) + std::uint64_t(q[3]) > b.input.size.second))
        return mismatch("the source rectangle reaches outside the input");
    // The kernel addresses memory by the sizes and strides in its parameters, while the memory
    // checks use the buffers' descriptions. The two must agree, or those checks would not cover
    // what the kernel touches.
    if (std::uint64_t(std::max(k.width, 0)) > b.input.size.first || std::uint64_t(std::max(k.height, 0)) > b.input.size.second ||
        k.stride != b.input.stride || k.output_stride != b.output.stride)
        return mismatch("the frame's parameters do not fit its buffers");

    // At least one matrix is needed, and the count told to the kernel may not exceed the number
    // uploaded for this frame.
    if (k.matrix_count < 1 || std::size_t(k.matrix_count) > t.matrices.size())
        return mismatch(fmt::format("Buffer size mismatch matrices! {} vs {}", t.matrices.size(), k.matrix_count));

    // A frame with features not seen before compiles a program here, so it can take much longer
    // than the others.
    auto chosen = s.kernel_for(k);
    if (!chosen) return std::unexpected(chosen.error());
    s.kernel = *chosen;

    cl_int e = CL_SUCCESS;
    // Writes below do not wait: until the frame's last command is done the queue may still read
    // the caller's memory, so every way out waits for the queue.
    struct Drain {
        const Api& api;
        cl_command_queue queue;
        bool armed = true;
        ~Drain() {
            if (armed) api.clFinish(queue);
        }
    } drain{api, s.queue};
    if (!drawing.empty() &&
        (e = api.clEnqueueWriteBuffer(s.queue, s.drawing_buffer, CL_FALSE, 0, drawing.size(), drawing.data(), 0, nullptr, nullptr)) != CL_SUCCESS)
        return std::unexpected(OpenClError::api("clEnqueueWriteBuffer", e));

    cl_mem per_frame_input = nullptr, per_frame_output = nullptr;
    // Holds references to the two handles, so it sees images that are opened later in the frame.
    // On an early exit it runs before `drain`, being declared after it; that is in order, because
    // OpenCL keeps a released object until the queued commands that use it have finished.
    struct Release {
        const Api& api;
        cl_mem& a;
        cl_mem& b;
        ~Release() {
            if (a) api.clReleaseMemObject(a);
            if (b) api.clReleaseMemObject(b);
        }
    } release{api, per_frame_input, per_frame_output};

    // A host OpenCL memory object: used only in its own context and when it covers the frame.
    auto host_memory = [&](const PixelBufferDesc& d) -> std::expected<cl_mem, OpenClError> {
        auto mem = static_cast<cl_mem>(std::get<PixelBufferRef::OpenCL>(d.data.value).texture);
        if (!mem) return std::unexpected(OpenClError::unsupported("no OpenCL memory object"));
        cl_context ctx = nullptr;
        std::size_t size = 0;
        if ((e = api.clGetMemObjectInfo(mem, CL_MEM_CONTEXT, sizeof ctx, &ctx, nullptr)) != CL_SUCCESS)
            return std::unexpected(OpenClError::api("clGetMemObjectInfo", e));
        if ((e = api.clGetMemObjectInfo(mem, CL_MEM_SIZE, sizeof size, &size, nullptr)) != CL_SUCCESS)
            return std::unexpected(OpenClError::api("clGetMemObjectInfo", e));
        // A kernel cannot take memory of another context, so the mismatch is reported here in
        // clear words.
        if (ctx != s.context) return std::unexpected(OpenClError::unsupported("OpenCL memory of another context"));
        // Asks for whole rows, the last one's padding included: stride 8192 and 1080 rows need
        // 8847360 bytes.
        const std::uint64_t need = abs_stride(d.stride) * d.size.second;
        if (size < need)
            return std::unexpected(OpenClError::unsupported(fmt::format("OpenCL memory of {} bytes for a frame of {}", size, need)));
        return mem;
    };

    cl_mem source = s.source.buffer;
    switch (kind_of(b.input.data)) {
        case BufferKind::Cpu: {
            const auto* in = b.input.cpu();
            // The device buffer and the in-place buffer both rely on the set-up's length, so a
            // different size is refused even if it is larger.
            if (in->size() != s.source.length)
                return mismatch(fmt::format("Buffer size mismatch input! {} vs {}", s.source.length, in->size()));
            if (cl_mem direct = s.in_place(s.in_place_source, in->data(), in->size(), true)) {
                // mapped for writing and unmapped: the device sees what the host wrote since the
                // last frame (nothing moves where the device works in host memory)
                void* mapped = api.clEnqueueMapBuffer(s.queue, direct, CL_FALSE, CL_MAP_WRITE_INVALIDATE_REGION, 0,
                                                      in->size(), 0, nullptr, nullptr, &e);
                if (e != CL_SUCCESS) return std::unexpected(OpenClError::api("clEnqueueMapBuffer", e));
                if ((e = api.clEnqueueUnmapMemObject(s.queue, direct, mapped, 0, nullptr, nullptr)) != CL_SUCCESS)
                    return std::unexpected(OpenClError::api("clEnqueueUnmapMemObject", e));
                source = direct;
            } else {
                auto copied = s.copied_buffer(s.source, true);
                if (!copied) return std::unexpected(copied.error());
                source = *copied;
                // Does not block, so the caller's memory must stay valid until the frame ends; the
                // waits at the end of this method and in `drain` see to that.
                if ((e = api.clEnqueueWriteBuffer(s.queue, source, CL_FALSE, 0, in->size(), in->data(), 0, nullptr, nullptr)) != CL_SUCCESS)
                    return std::unexpected(OpenClError::api("clEnqueueWriteBuffer", e));
            }
            break;
        }
        case BufferKind::OpenCL: {
            auto mem = host_memory(b.input);
            if (!mem) return std::unexpected(mem.error());
            source = *mem;
            break;
        }
        case BufferKind::DirectX11:
        case BufferKind::OpenGL:
            // Queued ahead of the kernel, so the buffer holds the texture's pixels when the kernel
            // reads it. `source` already names that buffer.
            if (auto copied = s.shared_image_step(b.input, s.source, true, per_frame_input); !copied) return copied;
            break;
        case BufferKind::None: break;
        default:
            return std::unexpected(OpenClError::unsupported(fmt::format("Unsupported input buffer {}", kind_name(kind_of(b.input.data)))));
    }

    cl_mem destination = s.destination.buffer;
    bool destination_in_place = false;
    const auto* host_out = b.output.cpu();
    if (kind_of(b.output.data) == BufferKind::OpenCL) {
        auto mem = host_memory(b.output);
        if (!mem) return std::unexpected(mem.error());
        destination = *mem;
    } else if (host_out) {
        if (host_out->size() != s.destination.length)
            return mismatch(fmt::format("Buffer size mismatch output! {} vs {}", s.destination.length, host_out->size()));
        // The same choice as for the input: the host's memory directly where it can be used,
        // otherwise a device buffer that is read back after the kernel.
        if (cl_mem direct = s.in_place(s.in_place_destination, host_out->data(), host_out->size(), false)) {
            destination = direct;
            destination_in_place = true;
        } else {
            auto copied = s.copied_buffer(s.destination, false);
            if (!copied) return std::unexpected(copied.error());
            destination = *copied;
        }
    }
    if (!source || !destination) return std::unexpected(OpenClError::unsupported("no device memory for the frame"));
    // Bound on every frame, because both the memory and the kernel can differ from the last one,
    // and a newly built kernel has these two arguments unset.
    if ((e = api.clSetKernelArg(s.kernel, 0, sizeof(cl_mem), &source)) != CL_SUCCESS ||
        (e = api.clSetKernelArg(s.kernel, 1, sizeof(cl_mem), &destination)) != CL_SUCCESS)
        return std::unexpected(OpenClError::api("clSetKernelArg", e));

    // Parameters and matrices are uploaded without blocking, straight from the caller's transform.
    // Only the matrices this frame brings are written; `matrix_count` was checked above to stay
    // within them.
    if ((e = api.clEnqueueWriteBuffer(s.queue, s.params_buffer, CL_FALSE, 0, sizeof k, &k, 0, nullptr, nullptr)) != CL_SUCCESS)
        return std::unexpected(OpenClError::api("clEnqueueWriteBuffer", e));
    if ((e = api.clEnqueueWriteBuffer(s.queue, s.matrices_buffer, CL_FALSE, 0, needed_floats * sizeof(float), t.matrices.data(),
                                      0, nullptr, nullptr)) != CL_SUCCESS)
        return std::unexpected(OpenClError::api("clEnqueueWriteBuffer", e));
    // The kernel writes every pixel of the output, the background where it samples nothing.
    cl_event kernel_done = nullptr;
    if ((e = api.clEnqueueNDRangeKernel(s.queue, s.kernel, 2, nullptr, s.global, nullptr, 0, nullptr, &kernel_done)) != CL_SUCCESS)
        return std::unexpected(OpenClError::api("clEnqueueNDRangeKernel", e));
    // The old event goes only after the new run was queued, so a failure there leaves the last
    // good timing readable.
    if (s.last_kernel) api.clReleaseEvent(s.last_kernel);
    s.last_kernel = kernel_done;

    cl_event last = nullptr;  // the frame is complete once this is (null: the queue is finished)
    switch (kind_of(b.output.data)) {
        case BufferKind::Cpu: {
            if (destination_in_place) {
                // mapped for reading: the host memory holds the output (nothing moves where the
                // device wrote it in place)
                void* mapped = api.clEnqueueMapBuffer(s.queue, destination, CL_FALSE, CL_MAP_READ, 0, host_out->size(), 0,
                                                      nullptr, nullptr, &e);
                if (e != CL_SUCCESS) return std::unexpected(OpenClError::api("clEnqueueMapBuffer", e));
                if ((e = api.clEnqueueUnmapMemObject(s.queue, destination, mapped, 0, nullptr, &last)) != CL_SUCCESS)
                    return std::unexpected(OpenClError::api("clEnqueueUnmapMemObject", e));
            } else if ((e = api.clEnqueueReadBuffer(s.queue, destination, CL_FALSE, 0, host_out->size(), host_out->data(), 0,
                                                    nullptr, &last)) != CL_SUCCESS) {
                return std::unexpected(OpenClError::api("clEnqueueReadBuffer", e));
            }
            break;
        }
        case BufferKind::DirectX11:
        case BufferKind::OpenGL:
            // The kernel has written into the side's buffer; this copies the result into the
            // texture, behind the kernel in the queue.
            if (auto copied = s.shared_image_step(b.output, s.destination, false, per_frame_output); !copied) return copied;
            break;
        default: break;
    }
    // From here on each path waits by itself, so the guard would only wait a second time.
    drain.armed = false;
    if (last) {
        // The output's last command: its completion follows every command before it in the queue.
        e = api.clWaitForEvents(1, &last);
        api.clReleaseEvent(last);
        if (e != CL_SUCCESS) {
            // The wait failed, so it proves nothing about the commands before it. Since the guard
            // is off, the queue is finished here before the caller gets its memory back.
            api.clFinish(s.queue);
            return std::unexpected(OpenClError::api("clWaitForEvents", e));
        }
        return {};
    }
    // The host's OpenCL memory and shared textures: every command has run (the texture goes back
    // to OpenGL only after it) and its errors are seen.
    if ((e = api.clFinish(s.queue)) != CL_SUCCESS) return std::unexpected(OpenClError::api("clFinish", e));
    return {};
}

}  // namespace vantorix::gpu
