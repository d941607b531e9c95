#pragma once
// The OpenCL back end: listing and choosing a device, the process-wide context slot, the kernel
// template's specialisation, and the processor that warps frames on the device (host memory, the
// host's own OpenCL memory, or textures shared with the host's OpenGL or Direct3D 11).

#include <vantorix/gpu/opencl_api.hpp>
#include <vantorix/gpu/setup.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vantorix::gpu {

// The error value of the OpenCL back end.
struct OpenClError {
    enum class Kind : std::uint8_t { Api, NoDevice, Unavailable, UnsupportedBuffer };
    Kind kind = Kind::Api;
    std::string call;        // Api: the OpenCL call that failed
    cl::cl_int status = 0;   // Api: its status
    std::string build_log;   // a failed program build: the device's log
    std::string text;        // Unavailable / UnsupportedBuffer: what was refused

    static OpenClError api(std::string call, cl::cl_int status) { return {Kind::Api, std::move(call), status, {}, {}}; }
    static OpenClError unavailable(std::string why) { return {Kind::Unavailable, {}, 0, {}, std::move(why)}; }
    static OpenClError unsupported(std::string text) { return {Kind::UnsupportedBuffer, {}, 0, {}, std::move(text)}; }
    static OpenClError no_device() { return {Kind::NoDevice, {}, 0, {}, {}}; }

    // The debug form: `Api { call: "clBuildProgram", status: -11 (CL_BUILD_PROGRAM_FAILURE), log: "…" }`,
    // `NoDevice`, `Unavailable("…")`, `UnsupportedBuffer("…")`.
    std::string debug() const;
};

// ---- devices

// The OpenCL back end as an arm of the shared set-up (one processor per Stabilization).
std::shared_ptr<GpuArm> make_opencl_arm();

// How the listing and the choice read the OpenGL context current on the calling thread (for the
// sharing properties). The default reads EGL, then GLX (WGL on Windows); tests pass their own.
struct GlCurrent {
    void* (*context)() = nullptr;
    void* (*display)() = nullptr;                   // EGL/GLX display, or the WGL device context
    cl::cl_context_properties display_property = 0;  // CL_EGL_DISPLAY_KHR, CL_GLX_DISPLAY_KHR, CL_WGL_HDC_KHR
};
GlCurrent system_gl_current();

// One text per usable device, "{platform} {device}: {major}.{minor}", in enumeration order (the
// device types of `BackendSwitches::opencl_device_types`, at most 64 per platform; "Microsoft
// Basic Render Driver" left out). Empty when there is no OpenCL or no such device; never fails.
// Forgets a failed device search, so that the next choice searches again.
std::vector<std::string> list_opencl_devices();
std::vector<std::string> list_opencl_devices(const cl::Api& api, std::uint64_t device_types);

// The names of the devices that can share OpenGL textures (their extensions hold
// "cl_khr_gl_sharing"), among those listed.
std::vector<std::string> list_gl_sharing_devices(const cl::Api& api, std::uint64_t device_types);
std::vector<std::string> list_gl_sharing_devices();

// The sharing properties of the input's kind (without the platform): Direct3D 11 device, or the
// current OpenGL context and display; none for other kinds or without buffers.
std::vector<cl::cl_context_properties> opencl_context_properties(const std::optional<FrameBufferPair>& buffers,
                                                                 const GlCurrent& gl);
std::vector<cl::cl_context_properties> opencl_context_properties(const std::optional<FrameBufferPair>& buffers);

struct ChosenDevice {
    std::string name;   // "{vendor} {device}"
    std::string label;  // "[OpenCL] {platform} {device}"
};

// Chooses the device by the ranking words (then the fallback type), makes its context with the
// buffers' sharing properties and stores it in the slot (releasing the context it replaces).
// On failure the slot keeps what it held. A search that found no device is remembered (see
// `opencl_device_search_failed`).
std::expected<ChosenDevice, OpenClError> choose_opencl_device(const std::optional<FrameBufferPair>& buffers);
std::expected<ChosenDevice, OpenClError> choose_opencl_device(const cl::Api& api, std::uint64_t device_types,
                                                              std::uint64_t fallback_type,
                                                              const std::optional<FrameBufferPair>& buffers,
                                                              const GlCurrent& gl);

// True when a choice found no device for these device types and the devices were not listed
// since (`list_opencl_devices` forgets it); the choice then fails with NoDevice at once. Without
// arguments: for the loaded call table and the switches' device types (false without OpenCL).
bool opencl_device_search_failed(const cl::Api& api, std::uint64_t device_types);
bool opencl_device_search_failed();

// The process-wide context slot's record (a copy: the context may be released once a later
// choice replaces it, so holders retain what they keep).
struct OpenClContextRecord {
    const cl::Api* api = nullptr;
    cl::cl_device_id device = nullptr;
    cl::cl_context context = nullptr;
    cl::cl_platform_id platform = nullptr;
    std::uint32_t buffers_key = 0;
};
std::optional<OpenClContextRecord> opencl_context_slot();

// ---- kernel template

struct OpenClPixelTypes {
    std::string_view data_type, data_convert, data_type_f, data_convert_f;
};
OpenClPixelTypes opencl_pixel_types(PixelType type);

// What of a frame's parameters a program is built for beside its format and lens: the tap count,
// the flags, the background mode, and whether it blends the lens correction or rotates the input.
// A frame whose features differ runs another program of the processor.
struct OpenClFeatures {
    std::int32_t interpolation = 0;
    std::int32_t flags = 0;
    std::int32_t background_mode = 0;  // 1 to 3, 0 for every other mode (one sample)
    bool lens_blend = false;
    bool input_rotation = false;
    bool operator==(const OpenClFeatures&) const = default;
};
OpenClFeatures opencl_features(const KernelParams& params);
// Their definitions in the program (with 32-bit byte offsets when `index_32`).
std::string opencl_features_text(const KernelParams& params, bool index_32);

// The template text (lines ending in CR LF) and its specialisation for one processor.
std::string_view opencl_kernel_template();
std::string opencl_program_text(const OpenClPixelTypes& types, DistortionModel lens,
                                std::optional<DistortionModel> digital_lens, const KernelParams& params,
                                bool index_32 = false);

// ---- processor

class OpenClProcessor final : public GpuProcessor {
public:
    // Builds the processor for the frame's parameters and buffers on the slot's device (choosing
    // it when the slot was made for other buffers), or the error.
    static std::expected<std::unique_ptr<OpenClProcessor>, OpenClError> create(
        const KernelParams& params, const OpenClPixelTypes& types, DistortionModel lens,
        std::optional<DistortionModel> digital_lens, const FrameBufferPair& buffers, std::size_t canvas_len);

    ~OpenClProcessor() override;
    OpenClProcessor(const OpenClProcessor&) = delete;
    OpenClProcessor& operator=(const OpenClProcessor&) = delete;

    // Warps one frame; every mismatch and device failure is an error (the next back end renders
    // the frame). Blocks until the output is complete.
    std::expected<void, OpenClError> run(const FrameBufferPair& buffers, const FrameTransform& transform,
                                         std::span<const std::uint8_t> drawing);
    std::expected<void, std::string> process_frame(const FrameBufferPair& buffers, const FrameTransform& transform,
                                                   std::span<const std::uint8_t> drawing) override;

    // The device time of the last frame's kernel in milliseconds, from the queue's event profiling
    // (absent on a host's queue made without profiling, or before the first frame).
    std::optional<double> last_kernel_ms() const;

    struct State;

private:
    explicit OpenClProcessor(std::unique_ptr<State> state);
    std::unique_ptr<State> s_;
};

}  // namespace vantorix::gpu
