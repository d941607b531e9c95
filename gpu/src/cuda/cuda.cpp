/*
 * Opens the CUDA runtime and driver libraries at run time, resolves a fixed set of their entry
 * points into one function table, and wraps a few of those for device lookup, waiting and pitched
 * 2D copies. cuda_library() does the load once and keeps its outcome, success or failure;
 * cuda_functions() turns that into a pointer, null after a failed load. The wrappers that take the
 * table by pointer accept that null and do nothing or answer 0, and they only log a failed call.
 * The two host copies take the table by reference, so their caller must already hold one, and they
 * return the error text instead.
 */
#include "vantorix/gpu/cuda.hpp"

#include "vantorix/platform/library.hpp"
#include "vantorix/platform/log.hpp"
#include "vantorix/platform/process_lifetime.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <mutex>
#include <utility>

namespace vantorix::gpu {

namespace {

constexpr const char* kTarget = "vantorix_core::gpu";

#if defined(_WIN32)
// Listed newest first. load_cuda_library reads the name of the opened library back out of this
// array by index, so the array it searches and the array it indexes must stay the same one.
constexpr std::array<const char*, 9> kRuntimeNames = {
    "cudart64_121.dll", "cudart64_120.dll", "cudart64_110.dll", "cudart64_101.dll", "cudart64_91.dll",
    "cudart64_90.dll",  "cudart64_80.dll",  "cudart64_75.dll",  "cudart64_65.dll"};
constexpr const char* kDriverName = "nvcuda.dll";
#else
// CUDA 12.1 and 12.0 both install libcudart.so.12.
constexpr std::array<const char*, 8> kRuntimeNames = {"libcudart.so.12",  "libcudart.so.11.0", "libcudart.so.10.1",
                                                      "libcudart.so.9.1", "libcudart.so.9.0",  "libcudart.so.8.0",
                                                      "libcudart.so.7.5", "libcudart.so.6.5"};
constexpr const char* kDriverName = "libcuda.so.1";
#endif

struct CodeName {
    int code;
    const char* name;
};

// Searched from the front by cuda_error_name, so the ascending order is for readers only; if a
// code were entered twice, the first entry would win.
constexpr CodeName kErrorNames[] = {
    {0, "CUDA_SUCCESS"},
    {1, "CUDA_ERROR_INVALID_VALUE"},
    {2, "CUDA_ERROR_OUT_OF_MEMORY"},
    {3, "CUDA_ERROR_NOT_INITIALIZED"},
    {4, "CUDA_ERROR_DEINITIALIZED"},
    {5, "CUDA_ERROR_PROFILER_DISABLED"},
    {6, "CUDA_ERROR_PROFILER_NOT_INITIALIZED"},
    {7, "CUDA_ERROR_PROFILER_ALREADY_STARTED"},
    {8, "CUDA_ERROR_PROFILER_ALREADY_STOPPED"},
    {34, "CUDA_ERROR_STUB_LIBRARY"},
    {100, "CUDA_ERROR_NO_DEVICE"},
    {101, "CUDA_ERROR_INVALID_DEVICE"},
    {102, "CUDA_ERROR_DEVICE_NOT_LICENSED"},
    {200, "CUDA_ERROR_INVALID_IMAGE"},
    {201, "CUDA_ERROR_INVALID_CONTEXT"},
    {202, "CUDA_ERROR_CONTEXT_ALREADY_CURRENT"},
    {205, "CUDA_ERROR_MAP_FAILED"},
    {206, "CUDA_ERROR_UNMAP_FAILED"},
    {207, "CUDA_ERROR_ARRAY_IS_MAPPED"},
    {208, "CUDA_ERROR_ALREADY_MAPPED"},
    {209, "CUDA_ERROR_NO_BINARY_FOR_GPU"},
    {210, "CUDA_ERROR_ALREADY_ACQUIRED"},
    {211, "CUDA_ERROR_NOT_MAPPED"},
    {212, "CUDA_ERROR_NOT_MAPPED_AS_ARRAY"},
    {213, "CUDA_ERROR_NOT_MAPPED_AS_POINTER"},
    {214, "CUDA_ERROR_ECC_UNCORRECTABLE"},
    {215, "CUDA_ERROR_UNSUPPORTED_LIMIT"},
    {216, "CUDA_ERROR_CONTEXT_ALREADY_IN_USE"},
    {217, "CUDA_ERROR_PEER_ACCESS_UNSUPPORTED"},
    {218, "CUDA_ERROR_INVALID_PTX"},
    {219, "CUDA_ERROR_INVALID_GRAPHICS_CONTEXT"},
    {220, "CUDA_ERROR_NVLINK_UNCORRECTABLE"},
    {221, "CUDA_ERROR_JIT_COMPILER_NOT_FOUND"},
    {222, "CUDA_ERROR_UNSUPPORTED_PTX_VERSION"},
    {223, "CUDA_ERROR_JIT_COMPILATION_DISABLED"},
    {224, "CUDA_ERROR_UNSUPPORTED_EXEC_AFFINITY"},
    {300, "CUDA_ERROR_INVALID_SOURCE"},
    {301, "CUDA_ERROR_FILE_NOT_FOUND"},
    {302, "CUDA_ERROR_SHARED_OBJECT_SYMBOL_NOT_FOUND"},
    {303, "CUDA_ERROR_SHARED_OBJECT_INIT_FAILED"},
    {304, "CUDA_ERROR_OPERATING_SYSTEM"},
    {400, "CUDA_ERROR_INVALID_HANDLE"},
    {401, "CUDA_ERROR_ILLEGAL_STATE"},
    {500, "CUDA_ERROR_NOT_FOUND"},
    {600, "CUDA_ERROR_NOT_READY"},
    {700, "CUDA_ERROR_ILLEGAL_ADDRESS"},
    {701, "CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES"},
    {702, "CUDA_ERROR_LAUNCH_TIMEOUT"},
    {703, "CUDA_ERROR_LAUNCH_INCOMPATIBLE_TEXTURING"},
    {704, "CUDA_ERROR_PEER_ACCESS_ALREADY_ENABLED"},
    {705, "CUDA_ERROR_PEER_ACCESS_NOT_ENABLED"},
    {708, "CUDA_ERROR_PRIMARY_CONTEXT_ACTIVE"},
    {709, "CUDA_ERROR_CONTEXT_IS_DESTROYED"},
    {710, "CUDA_ERROR_ASSERT"},
    {711, "CUDA_ERROR_TOO_MANY_PEERS"},
    {712, "CUDA_ERROR_HOST_MEMORY_ALREADY_REGISTERED"},
    {713, "CUDA_ERROR_HOST_MEMORY_NOT_REGISTERED"},
    {714, "CUDA_ERROR_HARDWARE_STACK_ERROR"},
    {715, "CUDA_ERROR_ILLEGAL_INSTRUCTION"},
    {716, "CUDA_ERROR_MISALIGNED_ADDRESS"},
    {717, "CUDA_ERROR_INVALID_ADDRESS_SPACE"},
    {718, "CUDA_ERROR_INVALID_PC"},
    {719, "CUDA_ERROR_LAUNCH_FAILED"},
    {720, "CUDA_ERROR_COOPERATIVE_LAUNCH_TOO_LARGE"},
    {800, "CUDA_ERROR_NOT_PERMITTED"},
    {801, "CUDA_ERROR_NOT_SUPPORTED"},
    {802, "CUDA_ERROR_SYSTEM_NOT_READY"},
    {803, "CUDA_ERROR_SYSTEM_DRIVER_MISMATCH"},
    {804, "CUDA_ERROR_COMPAT_NOT_SUPPORTED_ON_DEVICE"},
    {805, "CUDA_ERROR_MPS_CONNECTION_FAILED"},
    {806, "CUDA_ERROR_MPS_RPC_FAILURE"},
    {807, "CUDA_ERROR_MPS_SERVER_NOT_READY"},
    {808, "CUDA_ERROR_MPS_MAX_CLIENTS_REACHED"},
    {809, "CUDA_ERROR_MPS_MAX_CONNECTIONS_REACHED"},
    {900, "CUDA_ERROR_STREAM_CAPTURE_UNSUPPORTED"},
    {901, "CUDA_ERROR_STREAM_CAPTURE_INVALIDATED"},
    {902, "CUDA_ERROR_STREAM_CAPTURE_MERGE"},
    {903, "CUDA_ERROR_STREAM_CAPTURE_UNMATCHED"},
    {904, "CUDA_ERROR_STREAM_CAPTURE_UNJOINED"},
    {905, "CUDA_ERROR_STREAM_CAPTURE_ISOLATION"},
    {906, "CUDA_ERROR_STREAM_CAPTURE_IMPLICIT"},
    {907, "CUDA_ERROR_CAPTURED_EVENT"},
    {908, "CUDA_ERROR_STREAM_CAPTURE_WRONG_THREAD"},
    {909, "CUDA_ERROR_TIMEOUT"},
    {910, "CUDA_ERROR_GRAPH_EXEC_UPDATE_FAILURE"},
    {911, "CUDA_ERROR_EXTERNAL_DEVICE"},
    {999, "CUDA_ERROR_UNKNOWN"},
};

// Rounds up to the next multiple of alignment, which need not be a power of two: 1000 with 256
// gives 1255 / 256 = 4, times 256 = 1024, while 1024 stays 1024. An alignment of 0 or 1 returns
// the value unchanged, which also keeps 0 away from the division.
std::size_t round_up(std::size_t value, std::size_t alignment) {
    if (alignment <= 1) return value;
    return (value + alignment - 1) / alignment * alignment;
}

// Fn is deduced from the table slot, so the signature declared there is what the raw address is
// cast to; nothing checks it against the library. A missing symbol writes null to the slot and
// returns false.
template <class Fn>
bool resolve(const LibraryLoader& loader, void* library, const char* name, Fn& out) {
    void* address = loader.symbol(library, name);
    out = reinterpret_cast<Fn>(address);
    return address != nullptr;
}

}  // namespace

// load_cuda_library reaches the system only through these three callables, so a caller can hand it
// a different set. Handles travel between them as plain void pointers, with null meaning not
// opened.
LibraryLoader system_library_loader() {
    // A bare name goes through the system's search (LD_LIBRARY_PATH, the cache, the system folders;
    // Windows' DLL search order). Kept mapped after a close on Linux: memory the library handed
    // out must not outlive its code's mapping.
    platform::LibraryOptions options;
    options.lookup = platform::LibraryLookup::SystemSearch;
#if !defined(_WIN32)
    options.keep_mapped = true;
#endif
    LibraryLoader loader;
    // Captures options by copy because the callable outlives this function. The reason for a
    // failed open is dropped here: the caller sees only null and writes its own message.
    loader.open = [options](const char* name) -> void* {
        // release() gives the raw handle to the caller, who owes it a close through the callable
        // below.
        auto library = platform::DynamicLibrary::open(name, options);
        return library ? library->release() : nullptr;
    };
    loader.symbol = [](void* library, const char* name) { return platform::DynamicLibrary::symbol_of(library, name); };
    // Wraps the raw handle in a DynamicLibrary again, the reverse of the release() in open, so
    // that it can be unloaded.
    loader.close = [](void* library) { platform::DynamicLibrary::adopt(library).unload(); };
    return loader;
}

std::span<const char* const> cuda_runtime_names() { return kRuntimeNames; }
const char* cuda_driver_name() { return kDriverName; }

// All or nothing: the result is either a table with every entry point resolved and both libraries
// open, or an error text after whatever was opened has been closed again. On success the two
// handles travel in the table and are not closed here.
std::expected<CudaFunctions, std::string> load_cuda_library(const LibraryLoader& loader) {
    CudaFunctions f;
    const auto runtime = platform::open_first(kRuntimeNames, loader.open);
    if (!runtime)
        return std::unexpected(fmt::format("CUDA runtime library not found (tried {})", fmt::join(kRuntimeNames, ", ")));
    f.runtime = runtime->library;
    f.runtime_name = kRuntimeNames[runtime->index];
    VX_DEBUG(kTarget, "Loaded {}", f.runtime_name);
    f.driver = loader.open(kDriverName);
    if (f.driver == nullptr) {
        // The runtime is already open at this point and no table will carry its handle out, so it
        // has to be closed before returning.
        loader.close(f.runtime);
        return std::unexpected(fmt::format("CUDA driver library {} not found", kDriverName));
    }
    std::string missing;
    // Once one symbol is missing, the later calls do nothing, so the error names just the first
    // gap, for example "cudaFree is missing from libcudart.so.12". The slots skipped that way
    // don't matter, because the table is then thrown away.
    auto need = [&](void* library, const char* name, auto& fn) {
        if (missing.empty() && !resolve(loader, library, name, fn))
            missing = fmt::format("{} is missing from {}", name, library == f.runtime ? f.runtime_name : kDriverName);
    };
    need(f.runtime, "cudaDeviceSynchronize", f.cudaDeviceSynchronize);
    need(f.runtime, "cudaGetDevice", f.cudaGetDevice);
    need(f.runtime, "cudaFree", f.cudaFree);
    need(f.driver, "cuMemExportToShareableHandle", f.cuMemExportToShareableHandle);
    need(f.driver, "cuMemGetAllocationGranularity", f.cuMemGetAllocationGranularity);
    need(f.driver, "cuMemCreate", f.cuMemCreate);
    need(f.driver, "cuMemFree", f.cuMemFree);
    need(f.driver, "cuMemAddressReserve", f.cuMemAddressReserve);
    need(f.driver, "cuMemMap", f.cuMemMap);
    need(f.driver, "cuMemSetAccess", f.cuMemSetAccess);
    need(f.driver, "cuMemUnmap", f.cuMemUnmap);
    need(f.driver, "cuMemRelease", f.cuMemRelease);
    need(f.driver, "cuMemcpy", f.cuMemcpy);
    need(f.driver, "cuMemcpy2D_v2", f.cuMemcpy2D_v2);
    need(f.driver, "cuMemAddressFree", f.cuMemAddressFree);
    need(f.driver, "cuCtxSynchronize", f.cuCtxSynchronize);
    need(f.driver, "cuMemGetAddressRange_v2", f.cuMemGetAddressRange_v2);
    need(f.driver, "cuImportExternalMemory", f.cuImportExternalMemory);
    need(f.driver, "cuExternalMemoryGetMappedBuffer", f.cuExternalMemoryGetMappedBuffer);
    need(f.driver, "cuDestroyExternalMemory", f.cuDestroyExternalMemory);
    if (!missing.empty()) {
        // Closed in the reverse order of opening. From here on the addresses already stored in f
        // must not be called, and f is not returned.
        loader.close(f.driver);
        loader.close(f.runtime);
        return std::unexpected(missing);
    }
    return f;
}

// The first caller loads while concurrent callers wait in call_once; later ones get the stored
// result. A failure is stored as well, so CUDA libraries installed afterwards are not noticed by
// later calls. The reference points to a heap object that is not deleted here.
const std::expected<CudaFunctions, std::string>& cuda_library() {
    static std::once_flag once;
    static std::expected<CudaFunctions, std::string>* loaded = nullptr;
    std::call_once(once, [] {
        loaded = platform::keep_for_process(new std::expected<CudaFunctions, std::string>(
            load_cuda_library(system_library_loader())));
        // Inside the call_once, so the reason is logged once and not at each query. The single
        // star yields the expected object, whose test tells whether it holds a table.
        if (!*loaded) VX_DEBUG(kTarget, "{}", loaded->error());
    });
    return *loaded;
}

// The pointer leads into the object cuda_library() keeps, so callers must not free it. Calling
// this may trigger the load.
const CudaFunctions* cuda_functions() {
    const auto& loaded = cuda_library();
    return loaded ? &*loaded : nullptr;
}

// A code without an entry keeps its number: 12345 becomes "CUDA_ERROR(12345)".
std::string cuda_error_name(cuda::Result code) {
    for (const CodeName& c : kErrorNames)
        if (c.code == code) return c.name;
    return fmt::format("CUDA_ERROR({})", code);
}

// Answers 0 for a null table or a failed query too, so a result of 0 does not prove that CUDA is
// present.
int cuda_current_device(const CudaFunctions* cuda) {
    if (cuda == nullptr) return 0;
    int device = 0;
    if (cuda->cudaGetDevice(&device) != 0) return 0;
    return device;
}

// Blocks until the work of the calling thread's current context is done, so that context must be
// the one whose work matters. A failure is logged and the caller is not told.
void cuda_synchronize(const CudaFunctions* cuda) {
    if (cuda == nullptr) return;
    const cuda::Result r = cuda->cuCtxSynchronize();
    if (r != 0) VX_ERROR(kTarget, "Call to cuCtxSynchronize failed: {}", cuda_error_name(r));
}

// Copies device to device, with width in bytes. Pitches are derived, not passed, so both buffers
// must really have rows padded to their alignment: width 1000 with destination alignment 256 and
// source alignment 1 gives pitches of 1024 and 1000. Note that height comes before width here,
// unlike in the host copies.
void cuda_copy_2d(const CudaFunctions* cuda, std::size_t height, std::size_t width, cuda::DevicePtr destination,
                  cuda::DevicePtr source, std::size_t destination_alignment, std::size_t source_alignment) {
    if (cuda == nullptr) return;
    // The braces zero the fields not assigned below, so no stray offset or address reaches the
    // driver.
    cuda::Memcpy2D copy{};
    copy.srcMemoryType = cuda::kMemoryTypeDevice;
    copy.srcDevice = source;
    copy.srcPitch = round_up(width, source_alignment);
    copy.dstMemoryType = cuda::kMemoryTypeDevice;
    copy.dstDevice = destination;
    copy.dstPitch = round_up(width, destination_alignment);
    copy.WidthInBytes = width;
    copy.Height = height;
    const cuda::Result r = cuda->cuMemcpy2D_v2(&copy);
    if (r != 0) VX_ERROR(kTarget, "Call to cuMemcpy2D_v2 failed: {}", cuda_error_name(r));
}

namespace {

// Shared last step of both host copies. Pitches come from the caller there, so they are checked
// before the driver sees them: rows of 1920 four-byte pixels need 7680 bytes, so a pitch of 7600
// is refused and 7680, tightly packed, passes.
std::expected<void, std::string> copy_2d(const CudaFunctions& cuda, cuda::Memcpy2D copy) {
    if (copy.srcPitch < copy.WidthInBytes || copy.dstPitch < copy.WidthInBytes)
        return std::unexpected(fmt::format("A row pitch ({} or {} bytes) is below the row's {} bytes", copy.srcPitch,
                                           copy.dstPitch, copy.WidthInBytes));
    const cuda::Result r = cuda.cuMemcpy2D_v2(&copy);
    if (r != 0) return std::unexpected("Call to cuMemcpy2D_v2 failed: " + cuda_error_name(r));
    return {};
}

}  // namespace

// The memory type on each side selects which address field the driver reads, so srcDevice pairs
// with the device type and dstHost with the host type. Width and both pitches are in bytes, height
// is in rows.
std::expected<void, std::string> cuda_copy_device_to_host(const CudaFunctions& cuda, void* host, std::size_t host_pitch,
                                                          cuda::DevicePtr device, std::size_t device_pitch,
                                                          std::size_t width, std::size_t height) {
    cuda::Memcpy2D copy{};
    copy.srcMemoryType = cuda::kMemoryTypeDevice;
    copy.srcDevice = device;
    copy.srcPitch = device_pitch;
    copy.dstMemoryType = cuda::kMemoryTypeHost;
    copy.dstHost = host;
    copy.dstPitch = host_pitch;
    copy.WidthInBytes = width;
    copy.Height = height;
    return copy_2d(cuda, copy);
}

// The destination comes first here as well, so the device and host arguments swap places compared
// with cuda_copy_device_to_host.
std::expected<void, std::string> cuda_copy_host_to_device(const CudaFunctions& cuda, cuda::DevicePtr device,
                                                          std::size_t device_pitch, const void* host,
                                                          std::size_t host_pitch, std::size_t width, std::size_t height) {
    cuda::Memcpy2D copy{};
    copy.srcMemoryType = cuda::kMemoryTypeHost;
    copy.srcHost = host;
    copy.srcPitch = host_pitch;
    copy.dstMemoryType = cuda::kMemoryTypeDevice;
    copy.dstDevice = device;
    copy.dstPitch = device_pitch;
    copy.WidthInBytes = width;
    copy.Height = height;
    return copy_2d(cuda, copy);
}

}  // namespace vantorix::gpu
