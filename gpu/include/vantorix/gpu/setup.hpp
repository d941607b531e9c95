#pragma once
// The GPU back ends' shared set-up: which GPU back end serves a frame's buffers and settings (the
// installed back ends in their order, the CPU warp behind them), the processing key that names
// everything a built processor depends on, each thread's cache of processors, the release of an
// ended thread's processors on a joined thread of its own, and the process-wide switches.
//
// A GPU back end plugs in as a `GpuArm`; the plug-in installs its ordered list with
// `install_gpu_arms`, and the set-up walks it without knowing any back end by name.
// `make_gpu_backend` gives the frame back end that goes in front of the CPU resampler in
// `Stabilization::backends`.

#include <vantorix/gpu/engine_types.hpp>
#include <vantorix/core/error/core_error.hpp>
#include <vantorix/core/stabilization/frame_buffers.hpp>
#include <vantorix/core/stabilization/stabilization.hpp>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantorix::gpu {

// ---- switches

// What the environment variables of the back-end switches say. A variable counts as set when it
// holds a non-empty value.
//   NO_OPENCL                  set (to any value, "0" too): the OpenCL back end is off
//   NO_WGPU                    set (to any value, "0" too): the WebGPU back end is off
//   VANTORIX_OPENCL_DEVICES    the OpenCL device types listed and chosen: "all", or the words "gpu",
//                              "cpu" and "accelerator" joined by "+" ("gpu+accelerator", the
//                              default when unset, "cpu", "cpu+gpu" …), lower-case
//   VANTORIX_WGPU_ADAPTERS     "all": WebGPU's software adapters are listed and chosen too
// A value a variable does not take (a case slip included) keeps that variable's default.
struct SwitchSettings {
    bool opencl_off = false;
    bool webgpu_off = false;
    std::uint64_t device_types = 0;
    std::uint64_t fallback_type = 0;
    bool webgpu_software = false;
    // One line for each value a variable does not take, naming the variable, the value and the
    // values it takes.
    std::vector<std::string> warnings;
};

// The settings of an environment; `lookup` gives a variable's value, none when it is unset.
SwitchSettings read_switch_settings(const std::function<std::optional<std::string>(const char*)>& lookup);

// The process-wide back-end switches: the process environment's settings, read once on the first
// question into atomics. Nothing here (or anywhere) calls setenv, so render threads never race
// with a change of the environment.
class BackendSwitches {
public:
    static bool opencl_off();
    static bool webgpu_off();
    // OpenCL device-type mask (CL_DEVICE_TYPE_* bits) of the listing and the choice.
    static std::uint64_t opencl_device_types();
    // The device type the choice falls back to when no ranking word matches (GPU by default;
    // CPU when only CPU devices are asked for).
    static std::uint64_t opencl_fallback_type();
    // Whether WebGPU's software adapters are listed and chosen.
    static bool webgpu_software_adapters();

    // Writes the process environment's warnings (SwitchSettings::warnings) at Warn, once per
    // process: the plug-in calls it when its log file is open, which the first question may
    // precede. Later calls write nothing.
    static void log_unknown_values();

    // Hosts and tests change the switches here, never through the environment.
    static void set_opencl_off(bool off);
    static void set_webgpu_off(bool off);
    static void set_opencl_device_types(std::uint64_t mask, std::uint64_t fallback_type);
    static void set_webgpu_software_adapters(bool offered);

    // The device-type mask of a VANTORIX_OPENCL_DEVICES value; absent for an unknown value.
    static std::optional<std::uint64_t> parse_device_types(std::string_view text);
};

inline constexpr std::uint64_t kDeviceTypeCpu = 1ull << 1;
inline constexpr std::uint64_t kDeviceTypeGpu = 1ull << 2;
inline constexpr std::uint64_t kDeviceTypeAccelerator = 1ull << 3;
inline constexpr std::uint64_t kDeviceTypeAll = 0xFFFFFFFFull;

// ---- key and checksums

// The standard CRC-32 (zlib's, PNG's): reflected, initial value all ones, final complement.
// `previous` continues a CRC over more bytes (feeding in pieces gives the CRC of the whole).
std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t previous = 0);

// The CRC-32 of one buffer description: size, stride, rectangle, and the handles its kind names
// (the rotation never enters; with `copied_per_frame` the per-frame handle does not either). A
// CUDA buffer's checksum takes the calling thread's current CUDA device (see
// `set_cuda_device_query`).
std::uint32_t checksum(const PixelBufferDesc& desc);

// The CRC-32 of the two descriptions' checksums (input then output, 4 little-endian bytes each):
// the key of the frame buffers an OpenCL context was made for.
std::uint32_t buffers_key(const FrameBufferPair& buffers);

// Tells buffer checksums how to ask the calling thread's current CUDA device (the CUDA loader
// installs it once loaded); without one the device counts as 0. Process-wide.
using CudaDeviceQuery = int (*)();
void set_cuda_device_query(CudaDeviceQuery query);

// The calling thread's number: unique in the process, assigned on the thread's first ask.
std::uint64_t thread_number();

// The processing key text: buffers key | lens model | digital lens ("" for none) | tap count |
// kernel flags | (w, h) | (output w, output h) | interpolation name | pixel type | ThreadId(n).
// The pixel type is part of it: a 16-bit and a half-float frame of one size have the same
// buffers, and a processor made for one cannot run the other.
std::string processing_cache_key(const Stabilization& stabilization, const FrameBufferPair& buffers, PixelType type);
// The CRC-32 of that text's UTF-8 bytes.
std::uint32_t processing_cache_key_hash(const Stabilization& stabilization, const FrameBufferPair& buffers,
                                        PixelType type);

// ---- processors and arms

// A built GPU processor: device programs and memory for one processing key.
class GpuProcessor {
public:
    virtual ~GpuProcessor() = default;
    // Warps one frame. Any failure (a size that does not fit, a copy or device error) is an error
    // text, so that the frame goes to the next back end; success means the output holds the frame.
    virtual std::expected<void, std::string> process_frame(const FrameBufferPair& buffers,
                                                           const FrameTransform& transform,
                                                           std::span<const std::uint8_t> drawing) = 0;
};

// What an arm gets to build a processor for a frame.
struct ProcessorRequest {
    const KernelParams& params;  // the frame's, as `frame_kernel_params` computes them
    PixelType type;
    DistortionModel lens_model;
    std::optional<DistortionModel> digital_lens;
    const FrameBufferPair& buffers;
    std::size_t canvas_len;  // bytes of the overlay canvas data: the drawing buffer's size
};

// One GPU back end as the set-up sees it.
class GpuArm {
public:
    virtual ~GpuArm() = default;
    // The back end's name in `ProcessedFrame::backend` ("OpenCL", "WebGPU").
    virtual std::string_view name() const = 0;
    // What `Stabilization::backend` records for a processor of this arm; one arm per kind.
    virtual BackendKind kind() const = 0;
    // Whether its processors live in the calling thread's cache when the Stabilization asks for
    // that (`use_thread_cache`), rather than in the Stabilization's own slot.
    virtual bool thread_cached() const = 0;
    // Whether its switch is off (BackendSwitches).
    virtual bool switched_off() const = 0;
    // Whether it serves input buffers of this kind.
    virtual bool takes(BufferKind input_kind) const = 0;
    // Builds a processor, or gives the error in its debug form (variant name and content). May
    // also throw; the set-up catches it.
    virtual std::expected<std::unique_ptr<GpuProcessor>, std::string> make_processor(const ProcessorRequest& request) = 0;
};

// The installed GPU back ends, in the order the set-up tries them.
using GpuArms = std::vector<std::shared_ptr<GpuArm>>;

// Installs the GPU back ends (empty: none, every frame goes to the CPU warp), process-wide; set-ups
// and frames that start afterwards use them. Null entries are dropped.
void install_gpu_arms(GpuArms arms);

// The installed list; the returned list stays valid (and its arms alive) while the caller holds it,
// also when another list is installed meanwhile.
std::shared_ptr<const GpuArms> gpu_arms();

// The installed arm of that kind, or null.
std::shared_ptr<GpuArm> installed_arm(BackendKind kind);

// ---- per-thread processor cache

// A least-recently-used map of at most 20 processors by processing-key hash. One per thread
// (`thread_cache()`), used by its own thread; `release_thread_caches` empties the live ones.
class ProcessorCache {
public:
    static constexpr std::size_t kCapacity = 20;

    ProcessorCache();
    ~ProcessorCache();
    ProcessorCache(const ProcessorCache&) = delete;
    ProcessorCache& operator=(const ProcessorCache&) = delete;

    // Whether a processor is stored under key; the recency order stays.
    bool contains(std::uint32_t key) const;
    bool is_empty() const;
    std::size_t size() const;
    // Stores the processor as the most recently used; one under the same key is released, and on a
    // full cache the least recently used one is released first.
    void insert(std::uint32_t key, std::unique_ptr<GpuProcessor> processor);
    // Releases the processor stored under key (one whose frame failed); nothing when there is none.
    void erase(std::uint32_t key);
    // Releases every processor.
    void clear();

    // Runs the frame on the processor under key, made the most recently used, and gives `result`
    // with `backend_name`. No processor under key: NoCachedGpuInstance with `key_text`. A processor
    // that fails the frame is erased (the next frame builds a new one) and its error text returned
    // in `failure`; the result is then empty and the frame goes to the next back end.
    std::optional<std::expected<ProcessedFrame, CoreError>> process_frame(
        std::uint32_t key, std::string_view key_text, std::string_view backend_name, const FrameBufferPair& buffers,
        const FrameTransform& transform, std::span<const std::uint8_t> drawing, ProcessedFrame result,
        std::string& failure);

    // Takes every processor out (for the hand-off); the cache is empty afterwards.
    struct Entries;
    std::unique_ptr<Entries> take_all();

private:
    std::unique_ptr<Entries> entries_;
    mutable std::mutex lock_;  // only `release_thread_caches` reaches a cache from another thread
    friend void release_thread_caches();
};

// The calling thread's cache, made empty on the thread's first use. When the thread ends, its
// processors are handed to a release thread of their own (`HandOffs`), never released on the
// ending thread. Not to be used while the thread is being torn down.
ProcessorCache& thread_cache();

// Releases the processors of every live thread's cache (the host's render threads that still
// run). For Unload: the host renders nothing then.
void release_thread_caches();

// Waits until every release thread started for an ended thread's cache has finished (they are
// joined). Unload calls it; so does the library's close.
void wait_for_processor_hand_offs();

// How many release threads were started since the process began (for tests).
std::size_t processor_hand_offs_started();

// ---- the frame back end

// The per-Stabilization state of the GPU back ends: one slot per back-end kind, holding the
// processor of an arm that does not keep its processors in the thread caches.
struct GpuProcessors {
    struct Slot {
        std::unique_ptr<GpuProcessor> processor;
        std::mutex lock;  // one frame at a time on the processor
    };
    std::array<Slot, 3> slots;  // by BackendKind (None's slot stays empty)
    Slot& of(BackendKind kind) { return slots[static_cast<std::size_t>(kind)]; }
};

// Sets up or keeps the GPU processors for the frame's processing key `key` (its hash, made once
// per frame by the caller; under the Stabilization's exclusive lock): returns at once when the
// recorded key is unchanged; else walks the installed arms in order, skipping those switched off
// or not taking the input's kind, and records in `stabilization.backend` the first one set up; a
// failure is logged and leaves the next one (finally the CPU) to run.
void init_backends(Stabilization& stabilization, GpuProcessors& processors, std::int64_t timestamp_us,
                   const FrameBufferPair& buffers, PixelType type, std::uint32_t key);
// The same with the key made here.
void init_backends(Stabilization& stabilization, GpuProcessors& processors, std::int64_t timestamp_us,
                   const FrameBufferPair& buffers, PixelType type);

// The GPU back ends as one frame back end, to go in front of the CPU resampler. Each
// Stabilization needs its own (it holds that Stabilization's processors).
std::shared_ptr<FrameBackend> make_gpu_backend();

// Puts a GPU back end in front of the CPU resampler of `stabilization` (once).
void add_gpu_backend(Stabilization& stabilization);

}  // namespace vantorix::gpu
