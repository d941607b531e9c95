#pragma once
// CUDA, loaded at run time by file name (never linked): the runtime and driver entry points the
// effect uses, the names of the driver's result codes, two-dimensional copies between device
// memory and device or host memory, and the memory that CUDA shares with a GPU device of ours.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

namespace vantorix::gpu {

// Our own declarations of the CUDA driver API's records and entry points that are used here
// (layouts as the driver's C interface fixes them for 64-bit systems).
namespace cuda {

using Result = int;  // CUresult; 0 is CUDA_SUCCESS
using DevicePtr = std::uint64_t;
using AllocationHandle = std::uint64_t;  // CUmemGenericAllocationHandle
using ExternalMemory = void*;

inline constexpr int kMemoryTypeHost = 1;
inline constexpr int kMemoryTypeDevice = 2;
inline constexpr int kAllocationPinned = 1;
inline constexpr int kHandlePosixFileDescriptor = 1;
inline constexpr int kHandleWin32 = 2;
inline constexpr int kLocationDevice = 1;
inline constexpr int kGranularityMinimum = 0;
inline constexpr int kAccessReadWrite = 3;
inline constexpr int kExternalOpaqueFd = 1;
inline constexpr int kExternalOpaqueWin32 = 2;
inline constexpr int kExternalD3D12Resource = 5;
inline constexpr unsigned kExternalDedicated = 1;

struct Memcpy2D {
    std::size_t srcXInBytes, srcY;
    int srcMemoryType;
    const void* srcHost;
    DevicePtr srcDevice;
    void* srcArray;
    std::size_t srcPitch;
    std::size_t dstXInBytes, dstY;
    int dstMemoryType;
    void* dstHost;
    DevicePtr dstDevice;
    void* dstArray;
    std::size_t dstPitch;
    std::size_t WidthInBytes, Height;
};
static_assert(sizeof(Memcpy2D) == 128);

struct Location {
    int type;
    int id;
};

struct AllocationProp {
    int type;
    int requestedHandleTypes;
    Location location;
    void* win32HandleMetaData;
    struct {
        unsigned char compressionType, gpuDirectRDMACapable;
        unsigned short usage;
        unsigned char reserved[4];
    } allocFlags;
};
static_assert(sizeof(AllocationProp) == 32);

struct AccessDesc {
    Location location;
    int flags;
};
static_assert(sizeof(AccessDesc) == 12);

struct ExternalMemoryHandleDesc {
    int type;
    union {
        int fd;
        struct {
            void* handle;
            const void* name;
        } win32;
        const void* nvSciBufObject;
    } handle;
    unsigned long long size;
    unsigned flags;
    unsigned reserved[16];
};
static_assert(sizeof(ExternalMemoryHandleDesc) == 104);

struct ExternalMemoryBufferDesc {
    unsigned long long offset, size;
    unsigned flags;
    unsigned reserved[16];
};
static_assert(sizeof(ExternalMemoryBufferDesc) == 88);

}  // namespace cuda

// The process's CUDA entry points. Handles and pointers stay valid for the life of the process
// (the libraries are never unloaded once loaded).
struct CudaFunctions {
    void* runtime = nullptr;
    void* driver = nullptr;
    std::string runtime_name;  // the file name of the runtime library that loaded

    int (*cudaDeviceSynchronize)() = nullptr;
    int (*cudaGetDevice)(int*) = nullptr;
    int (*cudaFree)(void*) = nullptr;
    cuda::Result (*cuMemExportToShareableHandle)(void*, cuda::AllocationHandle, int, unsigned long long) = nullptr;
    cuda::Result (*cuMemGetAllocationGranularity)(std::size_t*, const cuda::AllocationProp*, int) = nullptr;
    cuda::Result (*cuMemCreate)(cuda::AllocationHandle*, std::size_t, const cuda::AllocationProp*, unsigned long long) = nullptr;
    cuda::Result (*cuMemFree)(cuda::DevicePtr) = nullptr;
    cuda::Result (*cuMemAddressReserve)(cuda::DevicePtr*, std::size_t, std::size_t, cuda::DevicePtr, unsigned long long) = nullptr;
    cuda::Result (*cuMemMap)(cuda::DevicePtr, std::size_t, std::size_t, cuda::AllocationHandle, unsigned long long) = nullptr;
    cuda::Result (*cuMemSetAccess)(cuda::DevicePtr, std::size_t, const cuda::AccessDesc*, std::size_t) = nullptr;
    cuda::Result (*cuMemUnmap)(cuda::DevicePtr, std::size_t) = nullptr;
    cuda::Result (*cuMemRelease)(cuda::AllocationHandle) = nullptr;
    cuda::Result (*cuMemcpy)(cuda::DevicePtr, cuda::DevicePtr, std::size_t) = nullptr;
    cuda::Result (*cuMemcpy2D_v2)(const cuda::Memcpy2D*) = nullptr;
    cuda::Result (*cuMemAddressFree)(cuda::DevicePtr, std::size_t) = nullptr;
    cuda::Result (*cuCtxSynchronize)() = nullptr;
    cuda::Result (*cuMemGetAddressRange_v2)(cuda::DevicePtr*, std::size_t*, cuda::DevicePtr) = nullptr;
    cuda::Result (*cuImportExternalMemory)(cuda::ExternalMemory*, const cuda::ExternalMemoryHandleDesc*) = nullptr;
    cuda::Result (*cuExternalMemoryGetMappedBuffer)(cuda::DevicePtr*, cuda::ExternalMemory,
                                                    const cuda::ExternalMemoryBufferDesc*) = nullptr;
    cuda::Result (*cuDestroyExternalMemory)(cuda::ExternalMemory) = nullptr;
};

// How libraries are found: `open` loads a library by its bare file name through the system's own
// search (the loader's path on Linux, the DLL search order on Windows) and returns its handle or
// null; `symbol` resolves a name; `close` unloads a library that is not kept.
struct LibraryLoader {
    std::function<void*(const char* name)> open;
    std::function<void*(void* library, const char* name)> symbol;
    std::function<void(void* library)> close;
};

// The system's loader. On Linux a library that loads stays mapped even when closed
// (RTLD_NODELETE), so memory it allocated is never left to an unmapped module.
LibraryLoader system_library_loader();

// The runtime library's file names, newest first ("libcudart.so.12" … on Linux,
// "cudart64_121.dll" … on Windows), and the driver library's.
std::span<const char* const> cuda_runtime_names();
const char* cuda_driver_name();

// Loads the runtime (the first name of `cuda_runtime_names` that opens: later names are not
// tried) and the driver, and resolves the twenty entry points. Errors: "CUDA runtime library not
// found (tried …)", "CUDA driver library <name> not found", "<name> is missing from <library>";
// on each of them the libraries opened so far are closed.
std::expected<CudaFunctions, std::string> load_cuda_library(const LibraryLoader& loader);

// The process's CUDA: loaded once on the first call (concurrent first callers wait for that one
// loading), through the system loader; a failure is kept and never retried. The reference
// lives as long as the process.
const std::expected<CudaFunctions, std::string>& cuda_library();
// The process's entry points, or null when loading failed.
const CudaFunctions* cuda_functions();

// The name of a CUresult code as the driver's enumeration spells it ("CUDA_SUCCESS",
// "CUDA_ERROR_INVALID_VALUE", …); a code the table does not know gives "CUDA_ERROR(<code>)".
std::string cuda_error_name(cuda::Result code);

// The calling thread's current CUDA device; 0 without CUDA or when the call fails.
int cuda_current_device(const CudaFunctions* cuda);

// cuCtxSynchronize; a failure is logged. Does nothing without CUDA.
void cuda_synchronize(const CudaFunctions* cuda);

// Copies `height` rows of `width` bytes between device memory, the source rows at a pitch of
// `width` rounded up to `source_alignment`, the destination's at `width` rounded up to
// `destination_alignment` (alignments of 0 count as 1). A failure is logged. Does nothing
// without CUDA.
void cuda_copy_2d(const CudaFunctions* cuda, std::size_t height, std::size_t width, cuda::DevicePtr destination,
                  cuda::DevicePtr source, std::size_t destination_alignment, std::size_t source_alignment);

// One two-dimensional copy between host and device memory: `height` rows of `width` bytes, each
// side at its own pitch (pitches below `width` are refused). Returns the driver's error as
// "Call to cuMemcpy2D_v2 failed: <name>".
std::expected<void, std::string> cuda_copy_device_to_host(const CudaFunctions& cuda, void* host, std::size_t host_pitch,
                                                          cuda::DevicePtr device, std::size_t device_pitch,
                                                          std::size_t width, std::size_t height);
std::expected<void, std::string> cuda_copy_host_to_device(const CudaFunctions& cuda, cuda::DevicePtr device,
                                                          std::size_t device_pitch, const void* host,
                                                          std::size_t host_pitch, std::size_t width, std::size_t height);

}  // namespace vantorix::gpu
