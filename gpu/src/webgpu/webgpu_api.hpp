/*
 * A caller fills a descriptor struct, passes it to a member of `Procs`, and gets back a handle, a
 * status or, for asynchronous calls, a `Future` whose result arrives in a callback. That future
 * goes into a `FutureWaitInfo` for `InstanceWaitAny`. A single macro list of entry points is
 * expanded twice, into the members of `Procs` and into the table that pairs each symbol name with
 * the code storing its address, so the two cannot drift apart. The table must be filled before the
 * first call, because its members start as null. Order, width and padding of the struct members
 * are part of the binary interface.
 */
#pragma once
// Our own declarations of the part of the WebGPU C API (Dawn's `webgpu.h` of the library the
// bundle carries) that the WebGPU back end calls: its structs, enums and flags with the
// layouts of that library on x86-64 (Linux and Win64 alike), and one table of entry points resolved
// at run time. Nothing here is declared under the library's own `wgpu*` names: the entry points
// are members of `Procs`, filled by `dlsym`, so our binary neither defines nor imports them.
//
// Struct members keep the C API's names so that their layout can be compared with the tables
// they were written from (tests/wgpu/api_layout_test.cpp). Zeroed members are not the C API's
// defaults everywhere: the `make_*` helpers below set the non-zero defaults.

#include <cstddef>
#include <cstdint>
#include <limits>

namespace vantorix::gpu::webgpu::api {

using Bool = std::uint32_t;
using Flags = std::uint64_t;

// As a length this means that the text ends at its NUL and the library measures it. Any other
// length is taken as given, and the text then needs no terminator.
inline constexpr std::size_t kStrlen = std::numeric_limits<std::size_t>::max();
// As a binding size this means everything from the offset to the end of the buffer: with an offset
// of 256 in a buffer of 1024 bytes, 768 bytes are bound.
inline constexpr std::uint64_t kWholeSize = std::numeric_limits<std::uint64_t>::max();
// The same idea for mapped ranges. It is a constant of its own because map offsets and sizes are
// size_t while binding sizes are uint64_t.
inline constexpr std::size_t kWholeMapSize = std::numeric_limits<std::size_t>::max();
// Marks a limit about which the caller states no wish. Zero could not serve, because it would
// count as a real value.
inline constexpr std::uint32_t kLimitU32Undefined = 0xFFFFFFFFu;
inline constexpr std::uint64_t kLimitU64Undefined = std::numeric_limits<std::uint64_t>::max();
// A stride left out. The API accepts this only where the stride is not needed to find a further
// row or image, such as a copy one row high.
inline constexpr std::uint32_t kCopyStrideUndefined = 0xFFFFFFFFu;
// The value for color attachments that are not 3D views. 0 would name the first slice instead of
// saying that there is none.
inline constexpr std::uint32_t kDepthSliceUndefined = 0xFFFFFFFFu;
// Takes every mip level from the base level on: a base of 2 in a texture of 5 levels gives levels
// 2, 3 and 4.
inline constexpr std::uint32_t kMipLevelCountUndefined = 0xFFFFFFFFu;
// The same for array layers, counted from the base layer; the view's dimension still decides how
// many layers are allowed.
inline constexpr std::uint32_t kArrayLayerCountUndefined = 0xFFFFFFFFu;

// ---- handles: pointers to incomplete structs
#define VX_WGPU_HANDLE(Name) \
    struct Name##Impl;       \
    using Name = Name##Impl*;
// Each handle is a pointer to its own incomplete type, so passing a Buffer where a Texture is
// expected does not compile. Copying a handle copies only the pointer and adds no reference; each
// owned reference has to be given back through the matching Release entry point.
VX_WGPU_HANDLE(Adapter)
VX_WGPU_HANDLE(BindGroup)
VX_WGPU_HANDLE(BindGroupLayout)
VX_WGPU_HANDLE(Buffer)
VX_WGPU_HANDLE(CommandBuffer)
VX_WGPU_HANDLE(CommandEncoder)
VX_WGPU_HANDLE(ComputePassEncoder)
VX_WGPU_HANDLE(ComputePipeline)
VX_WGPU_HANDLE(Device)
VX_WGPU_HANDLE(Instance)
VX_WGPU_HANDLE(PipelineLayout)
VX_WGPU_HANDLE(QuerySet)
VX_WGPU_HANDLE(Queue)
VX_WGPU_HANDLE(RenderPassEncoder)
VX_WGPU_HANDLE(RenderPipeline)
VX_WGPU_HANDLE(Sampler)
VX_WGPU_HANDLE(ShaderModule)
VX_WGPU_HANDLE(Surface)
VX_WGPU_HANDLE(Texture)
VX_WGPU_HANDLE(TextureView)
#undef VX_WGPU_HANDLE

// ---- enums (4 bytes each)
enum class SType : std::uint32_t {
    // The library reads this number to learn which struct a chain link really is. A wrong value
    // would make it reject the link or read it with another struct's layout, so the numbers must
    // equal those of the loaded library.
    ShaderSourceWGSL = 0x00000002,
    DawnTogglesDescriptor = 0x0005000A,
    RequestAdapterOptionsGetGLProc = 0x0005000D,
    CompatibilityModeLimits = 0x00020000,
};
enum class BackendType : std::uint32_t {
    // Undefined in an adapter request leaves the choice to the library; in an adapter's
    // information the value names the back end actually in use.
    Undefined = 0, Null = 1, WebGPU = 2, D3D11 = 3, D3D12 = 4, Metal = 5, Vulkan = 6, OpenGL = 7, OpenGLES = 8
};
// Nothing here has the value 0, so a zeroed `AdapterInfo` holds none of these kinds until the
// library has filled it in.
enum class AdapterType : std::uint32_t { DiscreteGPU = 1, IntegratedGPU = 2, CPU = 3, Unknown = 4 };
// Compatibility admits adapters that cannot meet the core feature set, as is common with OpenGL
// ES; Core asks for the full set.
enum class FeatureLevel : std::uint32_t { Undefined = 0, Compatibility = 1, Core = 2 };
enum class PowerPreference : std::uint32_t { Undefined = 0, LowPower = 1, HighPerformance = 2 };
// Decides where a callback may run: only inside `InstanceWaitAny`, also inside
// `InstanceProcessEvents`, or at any time and on any thread. With the last mode the data behind
// the userdata pointers needs its own synchronization.
enum class CallbackMode : std::uint32_t { WaitAnyOnly = 1, AllowProcessEvents = 2, AllowSpontaneous = 3 };
// Speaks of the wait alone. Success means that a future completed, not that its operation worked;
// that is told by the status its callback receives.
enum class WaitStatus : std::uint32_t { Success = 1, TimedOut = 2, Error = 3 };
// Success is 1, not 0, so a result must be compared with the enumerator. Used as a truth value,
// Error would count as true as well.
enum class Status : std::uint32_t { Success = 1, Error = 2 };
// The adapter handle is usable only with Success. Unavailable is the ordinary answer when nothing
// matches the options, as opposed to a request that failed.
enum class RequestAdapterStatus : std::uint32_t { Success = 1, CallbackCancelled = 2, Unavailable = 3, Error = 4 };
enum class RequestDeviceStatus : std::uint32_t { Success = 1, CallbackCancelled = 2, Error = 3 };
// Destroyed is what an intended `DeviceDestroy` or the last release reports, so a lost-device
// handler has to tell it from Unknown before treating the loss as a failure.
enum class DeviceLostReason : std::uint32_t { Unknown = 1, Destroyed = 2, CallbackCancelled = 3, FailedCreation = 4 };
enum class ErrorType : std::uint32_t { NoError = 1, Validation = 2, OutOfMemory = 3, Internal = 4, Unknown = 5 };
// Numbered differently from `ErrorType`: Validation is 1 here and 2 there, so a cast from one to
// the other names the wrong kind.
enum class ErrorFilter : std::uint32_t { Validation = 1, OutOfMemory = 2, Internal = 3 };
// Tells whether the pop itself worked. Whether the scope caught an error is in the callback's
// separate `ErrorType`, where NoError means that it caught nothing.
enum class PopErrorScopeStatus : std::uint32_t { Success = 1, CallbackCancelled = 2, Error = 3 };
// Aborted is reported when the buffer is unmapped or destroyed while the mapping is still pending;
// the range must not be read then.
enum class MapAsyncStatus : std::uint32_t { Success = 1, CallbackCancelled = 2, Error = 3, Aborted = 4 };
enum class QueueWorkDoneStatus : std::uint32_t { Success = 1, CallbackCancelled = 2, Error = 3 };
enum class TextureDimension : std::uint32_t { Undefined = 0, D1 = 1, D2 = 2, D3 = 3 };
// The numbers do not follow `TextureDimension`: D3 is 6 here and 3 there, and 3 here is D2Array.
// Convert by name, never by cast.
enum class TextureViewDimension : std::uint32_t { Undefined = 0, D1 = 1, D2 = 2, D2Array = 3, Cube = 4, CubeArray = 5, D3 = 6 };
enum class TextureAspect : std::uint32_t { Undefined = 0, All = 1, StencilOnly = 2, DepthOnly = 3 };
// UnfilterableFloat is the type for 32-bit float textures when the device lacks Float32Filterable;
// such a binding can be loaded from but not sampled with a filtering sampler.
enum class TextureSampleType : std::uint32_t {
    BindingNotUsed = 0, Undefined = 1, Float = 2, UnfilterableFloat = 3, Depth = 4, Sint = 5, Uint = 6
};
// The type must agree with the shader's declaration: ReadOnlyStorage goes with var<storage, read>,
// and Storage with var<storage, read_write>.
enum class BufferBindingType : std::uint32_t { BindingNotUsed = 0, Undefined = 1, Uniform = 2, Storage = 3, ReadOnlyStorage = 4 };
enum class SamplerBindingType : std::uint32_t { BindingNotUsed = 0, Undefined = 1, Filtering = 2, NonFiltering = 3, Comparison = 4 };
enum class StorageTextureAccess : std::uint32_t { BindingNotUsed = 0, Undefined = 1, WriteOnly = 2, ReadOnly = 3, ReadWrite = 4 };
enum class PrimitiveTopology : std::uint32_t { Undefined = 0, PointList = 1, LineList = 2, LineStrip = 3, TriangleList = 4, TriangleStrip = 5 };
enum class IndexFormat : std::uint32_t { Undefined = 0, Uint16 = 1, Uint32 = 2 };
enum class FrontFace : std::uint32_t { Undefined = 0, CCW = 1, CW = 2 };
enum class CullMode : std::uint32_t { Undefined = 0, None = 1, Front = 2, Back = 3 };
// Load keeps what the texture held, while Clear fills it with the attachment's clearValue. A pass
// that covers every pixel still has to name one of them.
enum class LoadOp : std::uint32_t { Undefined = 0, Load = 1, Clear = 2 };
// Discard lets the driver drop the result at the end of the pass, so a target that is read or
// copied later needs Store.
enum class StoreOp : std::uint32_t { Undefined = 0, Store = 1, Discard = 2 };
// Lists only some formats, but the fixed 32-bit base lets it carry any other value:
// `vantorix::gpu::TextureFormat::BGRA8Unorm` (0x17) survives a static_cast unchanged. Inside this
// namespace the plain name means this enumeration and hides the outer one.
enum class TextureFormat : std::uint32_t {
    Undefined = 0x00000000,
    RGBA8Unorm = 0x00000012,
    RGBA16Uint = 0x00000020,
    RGBA16Float = 0x00000022,
    RGBA32Float = 0x00000023,
};
// Optional abilities. A device has one only if it was put in `requiredFeatures` at creation, and
// asking for one that the adapter lacks makes the request fail, so `AdapterHasFeature` comes
// first.
enum class FeatureName : std::uint32_t {
    CoreFeaturesAndLimits = 0x00000012,
    Float32Filterable = 0x0000000D,
    Float32Blendable = 0x0000000E,
    ShaderF16 = 0x0000000A,
    TimestampQuery = 0x00000003,
    SharedTextureMemoryDXGISharedHandle = 0x00050025,
};

// ---- bit sets (64-bit)
namespace buffer_usage {
// Flags are joined with |. MapRead goes only with CopyDst and MapWrite only with CopySrc, so a
// readback buffer is 0x1 | 0x8 = 0x9, and storage data reaches the CPU through a copy into such a
// buffer.
inline constexpr Flags None = 0x0, MapRead = 0x1, MapWrite = 0x2, CopySrc = 0x4, CopyDst = 0x8, Index = 0x10,
                       Vertex = 0x20, Uniform = 0x40, Storage = 0x80, Indirect = 0x100, QueryResolve = 0x200;
}
namespace texture_usage {
// The same words have other values than for buffers: CopySrc is 0x1 here and 0x4 there, and 0x8 is
// StorageBinding here but CopyDst there. Both sets are plain integers, so the compiler accepts a
// mix-up.
inline constexpr Flags None = 0x0, CopySrc = 0x1, CopyDst = 0x2, TextureBinding = 0x4, StorageBinding = 0x8,
                       RenderAttachment = 0x10;
}
namespace map_mode {
// A mapping takes exactly one of Read and Write, and the buffer must have been created with the
// matching Map usage.
inline constexpr Flags None = 0x0, Read = 0x1, Write = 0x2;
}
namespace shader_stage {
// A binding seen by several stages joins their flags: Vertex | Fragment is 0x3. A stage that uses
// a binding without being named here fails when the pipeline is created.
inline constexpr Flags None = 0x0, Vertex = 0x1, Fragment = 0x2, Compute = 0x4;
}
namespace color_write_mask {
// All joins the four channel bits, 1 + 2 + 4 + 8 = 0xF; None turns off writing to the target.
inline constexpr Flags None = 0x0, All = 0xF;
}

// ---- basics
struct StringView {
    // Borrowed, not owned. A text handed to a callback is valid only during that callback, so it
    // has to be copied to be kept.
    const char* data = nullptr;
    // With the null data above, this default makes an absent string, which is not the same as an
    // empty one of length 0: an absent entry point name, for example, lets the library choose.
    std::size_t length = kStrlen;
};
// Header of an extension struct. It must be the first member of that struct, so that a pointer to
// it is also a pointer to the whole. Every link has to stay alive until the call that receives the
// chain returns.
struct ChainedStruct {
    ChainedStruct* next = nullptr;
    // Zero names no extension; each struct put into a chain must set its own tag, as the two
    // chained structs below do in their initializers.
    SType sType{};
};
struct Future {
    // Zero is never a real future. A call that returned it has nothing to wait for.
    std::uint64_t id = 0;
};
// One element of the array given to `InstanceWaitAny`. The 8-byte id, the 4-byte flag and 4 bytes
// of padding make 16 bytes, the step by which the library walks the array.
struct FutureWaitInfo {
    Future future;
    // Written by the library during the wait. When several futures are waited for, this tells
    // which of them are done.
    Bool completed = 0;
};

// ---- callbacks
using RequestAdapterCallback = void (*)(RequestAdapterStatus status, Adapter adapter, StringView message,
                                        void* userdata1, void* userdata2);
using RequestDeviceCallback = void (*)(RequestDeviceStatus status, Device device, StringView message, void* userdata1,
                                       void* userdata2);
using DeviceLostCallback = void (*)(const Device* device, DeviceLostReason reason, StringView message, void* userdata1,
                                    void* userdata2);
using UncapturedErrorCallback = void (*)(const Device* device, ErrorType type, StringView message, void* userdata1,
                                         void* userdata2);
using BufferMapCallback = void (*)(MapAsyncStatus status, StringView message, void* userdata1, void* userdata2);
using QueueWorkDoneCallback = void (*)(QueueWorkDoneStatus status, StringView message, void* userdata1, void* userdata2);
using PopErrorScopeCallback = void (*)(PopErrorScopeStatus status, ErrorType type, StringView message, void* userdata1,
                                       void* userdata2);

// Passed by value to the asynchronous entry points, so its 40 bytes are part of the call itself.
// The layout is the same for every Callback type, since each is a plain function pointer. A handle
// that arrives in a request callback belongs to the receiver, who has to release it.
template <class Callback>
struct CallbackInfo {
    ChainedStruct* nextInChain = nullptr;
    // Zero is not a valid mode, so the caller must choose one of the three.
    CallbackMode mode{};
    Callback callback = nullptr;
    // Two untouched pointers handed back to the callback. What they point to must live until the
    // callback has run, even if the caller stops waiting before that.
    void* userdata1 = nullptr;
    void* userdata2 = nullptr;
};
using RequestAdapterCallbackInfo = CallbackInfo<RequestAdapterCallback>;
using RequestDeviceCallbackInfo = CallbackInfo<RequestDeviceCallback>;
using DeviceLostCallbackInfo = CallbackInfo<DeviceLostCallback>;
using BufferMapCallbackInfo = CallbackInfo<BufferMapCallback>;
using QueueWorkDoneCallbackInfo = CallbackInfo<QueueWorkDoneCallback>;
using PopErrorScopeCallbackInfo = CallbackInfo<PopErrorScopeCallback>;
// Written out instead of using the template because it has no mode: this callback belongs to no
// future and can run for any error that no error scope caught. Without the mode the struct takes
// 32 bytes, not 40.
struct UncapturedErrorCallbackInfo {
    ChainedStruct* nextInChain = nullptr;
    UncapturedErrorCallback callback = nullptr;
    void* userdata1 = nullptr;
    void* userdata2 = nullptr;
};

// ---- instance and adapter
struct InstanceCapabilities {
    ChainedStruct* nextInChain = nullptr;
    // Must be set on the instance for `InstanceWaitAny` to accept a timeout other than 0; without
    // it a wait can only poll.
    Bool timedWaitAnyEnable = 0;
    // The number of futures a single timed wait must be able to take.
    std::size_t timedWaitAnyMaxCount = 0;
};
struct InstanceDescriptor {
    // Place for Dawn's own extension structs, such as one tagged DawnTogglesDescriptor.
    ChainedStruct* nextInChain = nullptr;
    InstanceCapabilities capabilities;
};
// The zeroed defaults leave every choice to the library. Naming a back end narrows the search to
// it, so trying several back ends in order takes one request for each.
struct RequestAdapterOptions {
    ChainedStruct* nextInChain = nullptr;
    FeatureLevel featureLevel{};
    PowerPreference powerPreference{};
    Bool forceFallbackAdapter = 0;
    BackendType backendType{};
    // Null when nothing is presented to a window, which suits compute work and rendering to
    // textures.
    Surface compatibleSurface = nullptr;
};
// Dawn's GL procedure and display for the adapter request (a C++-only struct of Dawn's, laid out
// as a chained C struct).
using GlProc = void (*)();
using GetGlProc = GlProc (*)(const char* name);
// Linked into `RequestAdapterOptions::nextInChain` for the OpenGL ES back end: the library loads
// its GL functions through getProc and works on the given display. The display has to outlive
// every adapter and device made from it.
struct RequestAdapterOptionsGetGLProc {
    ChainedStruct chain{nullptr, SType::RequestAdapterOptionsGetGLProc};
    GetGlProc getProc = nullptr;
    void* display = nullptr;
};
// Filled by `AdapterGetInfo`. The four texts belong to the library until `AdapterInfoFreeMembers`
// gets the struct, so whatever is kept must be copied before that call.
struct AdapterInfo {
    ChainedStruct* nextInChain = nullptr;
    StringView vendor;
    StringView architecture;
    StringView device;
    StringView description;
    BackendType backendType{};
    AdapterType adapterType{};
    std::uint32_t vendorID = 0;
    std::uint32_t deviceID = 0;
    std::uint32_t subgroupMinSize = 0;
    std::uint32_t subgroupMaxSize = 0;
};
// Serves in both directions: the library fills it in for `AdapterGetLimits` and `DeviceGetLimits`,
// and the caller passes it as requiredLimits. Members left undefined ask for nothing, so a request
// names only what it needs. A device gets the default limits, not the adapter's best ones, unless
// higher values are requested.
struct Limits {
    ChainedStruct* nextInChain = nullptr;
    std::uint32_t maxTextureDimension1D = kLimitU32Undefined;
    std::uint32_t maxTextureDimension2D = kLimitU32Undefined;
    std::uint32_t maxTextureDimension3D = kLimitU32Undefined;
    std::uint32_t maxTextureArrayLayers = kLimitU32Undefined;
    std::uint32_t maxBindGroups = kLimitU32Undefined;
    std::uint32_t maxBindGroupsPlusVertexBuffers = kLimitU32Undefined;
    std::uint32_t maxBindingsPerBindGroup = kLimitU32Undefined;
    std::uint32_t maxDynamicUniformBuffersPerPipelineLayout = kLimitU32Undefined;
    std::uint32_t maxDynamicStorageBuffersPerPipelineLayout = kLimitU32Undefined;
    std::uint32_t maxSampledTexturesPerShaderStage = kLimitU32Undefined;
    std::uint32_t maxSamplersPerShaderStage = kLimitU32Undefined;
    std::uint32_t maxStorageBuffersPerShaderStage = kLimitU32Undefined;
    std::uint32_t maxStorageTexturesPerShaderStage = kLimitU32Undefined;
    std::uint32_t maxUniformBuffersPerShaderStage = kLimitU32Undefined;
    // The first 64-bit member. The chain pointer and the 14 values of 4 bytes before it take 8 +
    // 56 = 64 bytes, so it needs no padding.
    std::uint64_t maxUniformBufferBindingSize = kLimitU64Undefined;
    std::uint64_t maxStorageBufferBindingSize = kLimitU64Undefined;
    // Of the two alignment limits the smaller value is the better one, unlike the max members, and
    // each is a power of two. A dynamic offset must be a multiple of it.
    std::uint32_t minUniformBufferOffsetAlignment = kLimitU32Undefined;
    std::uint32_t minStorageBufferOffsetAlignment = kLimitU32Undefined;
    std::uint32_t maxVertexBuffers = kLimitU32Undefined;
    // The three 32-bit members before this one end at byte 92, so the compiler adds 4 bytes and
    // places it at 96. Moving or dropping a member shifts everything after it away from what the
    // library reads.
    std::uint64_t maxBufferSize = kLimitU64Undefined;
    std::uint32_t maxVertexAttributes = kLimitU32Undefined;
    std::uint32_t maxVertexBufferArrayStride = kLimitU32Undefined;
    std::uint32_t maxInterStageShaderVariables = kLimitU32Undefined;
    std::uint32_t maxColorAttachments = kLimitU32Undefined;
    std::uint32_t maxColorAttachmentBytesPerSample = kLimitU32Undefined;
    std::uint32_t maxComputeWorkgroupStorageSize = kLimitU32Undefined;
    std::uint32_t maxComputeInvocationsPerWorkgroup = kLimitU32Undefined;
    std::uint32_t maxComputeWorkgroupSizeX = kLimitU32Undefined;
    std::uint32_t maxComputeWorkgroupSizeY = kLimitU32Undefined;
    std::uint32_t maxComputeWorkgroupSizeZ = kLimitU32Undefined;
    std::uint32_t maxComputeWorkgroupsPerDimension = kLimitU32Undefined;
    std::uint32_t maxImmediateSize = kLimitU32Undefined;
};

// ---- device
struct QueueDescriptor {
    ChainedStruct* nextInChain = nullptr;
    StringView label;
};
// Takes 144 bytes with its nested structs. The arrays and limits it points to are read during the
// request call and may be locals, but whatever the two callbacks use through their userdata must
// last as long as the device can report something.
struct DeviceDescriptor {
    ChainedStruct* nextInChain = nullptr;
    StringView label;
    std::size_t requiredFeatureCount = 0;
    const FeatureName* requiredFeatures = nullptr;
    // Null asks for the default limits.
    const Limits* requiredLimits = nullptr;
    QueueDescriptor defaultQueue;
    DeviceLostCallbackInfo deviceLostCallbackInfo;
    UncapturedErrorCallbackInfo uncapturedErrorCallbackInfo;
};

// ---- buffers, textures, views
struct BufferDescriptor {
    ChainedStruct* nextInChain = nullptr;
    StringView label;
    Flags usage = 0;
    // In bytes. A buffer created with mappedAtCreation needs a multiple of 4.
    std::uint64_t size = 0;
    // Lets the caller fill the buffer at once through `BufferGetMappedRange`, even without the
    // MapWrite usage. It must be unmapped before a submitted command uses it.
    Bool mappedAtCreation = 0;
};
// Only the width has to be set for a one-dimensional size; height and depth start at 1, because an
// extent of 0 would make a texture invalid and a copy empty.
struct Extent3D {
    std::uint32_t width = 0;
    std::uint32_t height = 1;
    std::uint32_t depthOrArrayLayers = 1;
};
struct Origin3D {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t z = 0;
};
// The usage and the format have no working default and must be set. Everything done with the
// texture later is checked against the usage given here.
struct TextureDescriptor {
    ChainedStruct* nextInChain = nullptr;
    StringView label;
    Flags usage = 0;
    TextureDimension dimension{};
    Extent3D size;
    TextureFormat format{};
    std::uint32_t mipLevelCount = 1;
    std::uint32_t sampleCount = 1;
    // Formats other than its own in which the texture may be viewed, for example the sRGB twin of
    // a format. A view in an unlisted format fails.
    std::size_t viewFormatCount = 0;
    const TextureFormat* viewFormats = nullptr;
};
// With the defaults a view covers the whole texture: an Undefined format or dimension is taken
// from the texture, and the two counts run to the last level and layer.
struct TextureViewDescriptor {
    ChainedStruct* nextInChain = nullptr;
    StringView label;
    TextureFormat format{};
    TextureViewDimension dimension{};
    std::uint32_t baseMipLevel = 0;
    std::uint32_t mipLevelCount = kMipLevelCountUndefined;
    std::uint32_t baseArrayLayer = 0;
    std::uint32_t arrayLayerCount = kArrayLayerCountUndefined;
    TextureAspect aspect{};
    // Zero inherits the texture's usage; other flags may only narrow it.
    Flags usage = 0;
};

// ---- shaders, layouts, bind groups
struct ShaderModuleDescriptor {
    ChainedStruct* nextInChain = nullptr;
    StringView label;
};
// A shader module gets its text through this link: `ShaderModuleDescriptor::nextInChain` points to
// `chain`. The descriptor alone carries no code.
struct ShaderSourceWGSL {
    ChainedStruct chain{nullptr, SType::ShaderSourceWGSL};
    StringView code;
};
// Inside a layout entry the three kinds not used stay 0 (BindingNotUsed): these member defaults
// are the entry's, not the standalone structs' (whose Undefined counts as used).
struct BufferBindingLayout {
    ChainedStruct* nextInChain = nullptr;
    BufferBindingType type = BufferBindingType::BindingNotUsed;
    Bool hasDynamicOffset = 0;
    // Zero puts off the size check from the creation of the pipeline and bind group to each draw
    // or dispatch.
    std::uint64_t minBindingSize = 0;
};
struct SamplerBindingLayout {
    ChainedStruct* nextInChain = nullptr;
    SamplerBindingType type = SamplerBindingType::BindingNotUsed;
};
struct TextureBindingLayout {
    ChainedStruct* nextInChain = nullptr;
    TextureSampleType sampleType = TextureSampleType::BindingNotUsed;
    TextureViewDimension viewDimension{};
    Bool multisampled = 0;
};
struct StorageTextureBindingLayout {
    ChainedStruct* nextInChain = nullptr;
    StorageTextureAccess access = StorageTextureAccess::BindingNotUsed;
    TextureFormat format{};
    TextureViewDimension viewDimension{};
};
// Exactly one of the four layouts at the end may be in use; the others keep BindingNotUsed. All
// four are always present, which brings an entry to 24 + 16 + 24 + 24 bytes of layouts after 32
// bytes of its own, 120 in all.
struct BindGroupLayoutEntry {
    ChainedStruct* nextInChain = nullptr;
    std::uint32_t binding = 0;
    Flags visibility = 0;
    // Zero declares a single binding rather than an array of them.
    std::uint32_t bindingArraySize = 0;
    BufferBindingLayout buffer;
    SamplerBindingLayout sampler;
    TextureBindingLayout texture;
    StorageTextureBindingLayout storageTexture;
};
struct BindGroupLayoutDescriptor {
    ChainedStruct* nextInChain = nullptr;
    StringView label;
    std::size_t entryCount = 0;
    const BindGroupLayoutEntry* entries = nullptr;
};
// Exactly one of buffer, sampler and textureView is set, matching the kind in the layout entry
// with the same binding number. Entries are matched by that number, not by their position in the
// array.
struct BindGroupEntry {
    ChainedStruct* nextInChain = nullptr;
    std::uint32_t binding = 0;
    Buffer buffer = nullptr;
    // Must be a multiple of the device's minimum offset alignment for the kind of buffer binding.
    std::uint64_t offset = 0;
    std::uint64_t size = kWholeSize;
    Sampler sampler = nullptr;
    TextureView textureView = nullptr;
};
struct BindGroupDescriptor {
    ChainedStruct* nextInChain = nullptr;
    StringView label;
    BindGroupLayout layout = nullptr;
    std::size_t entryCount = 0;
    const BindGroupEntry* entries = nullptr;
};
struct PipelineLayoutDescriptor {
    ChainedStruct* nextInChain = nullptr;
    StringView label;
    std::size_t bindGroupLayoutCount = 0;
    // The position in this array is the group index that the shader's @group and the SetBindGroup
    // calls use.
    const BindGroupLayout* bindGroupLayouts = nullptr;
    std::uint32_t immediateSize = 0;
};

// ---- pipelines
struct ConstantEntry {
    ChainedStruct* nextInChain = nullptr;
    // The name of the shader's override constant, or its number in decimal digits when it was
    // declared with @id.
    StringView key;
    // Always passed as a double and converted to the type the shader declares; a value that does
    // not fit that type makes the pipeline creation fail.
    double value = 0.0;
};
struct ComputeState {
    ChainedStruct* nextInChain = nullptr;
    ShaderModule module = nullptr;
    // May stay absent when the module has exactly one entry point for the stage.
    StringView entryPoint;
    std::size_t constantCount = 0;
    const ConstantEntry* constants = nullptr;
};
struct ComputePipelineDescriptor {
    ChainedStruct* nextInChain = nullptr;
    StringView label;
    // Null derives the layout from the shader. Its groups are then fetched with
    // `ComputePipelineGetBindGroupLayout`, which gives a reference to release, and bind groups
    // made from them fit only this pipeline.
    PipelineLayout layout = nullptr;
    ComputeState compute;
};
// Declared without a body so that the pointer below has its type. With a bufferCount of 0 it stays
// null, and the vertex shader has to work out its positions itself, for example from the vertex
// index.
struct VertexBufferLayout;
struct VertexState {
    ChainedStruct* nextInChain = nullptr;
    ShaderModule module = nullptr;
    StringView entryPoint;
    std::size_t constantCount = 0;
    const ConstantEntry* constants = nullptr;
    std::size_t bufferCount = 0;
    const VertexBufferLayout* buffers = nullptr;
};
struct PrimitiveState {
    ChainedStruct* nextInChain = nullptr;
    PrimitiveTopology topology{};
    // Needed only for indexed strips, where it fixes the index value that starts a new strip; it
    // stays Undefined for lists.
    IndexFormat stripIndexFormat{};
    FrontFace frontFace{};
    CullMode cullMode{};
    Bool unclippedDepth = 0;
};
// The defaults mean no multisampling: one sample, with every bit of the mask on. A zeroed mask
// would discard all output.
struct MultisampleState {
    ChainedStruct* nextInChain = nullptr;
    std::uint32_t count = 1;
    std::uint32_t mask = 0xFFFFFFFFu;
    Bool alphaToCoverageEnabled = 0;
};
struct BlendState;
struct ColorTargetState {
    ChainedStruct* nextInChain = nullptr;
    TextureFormat format{};
    // Null writes the shader's color as it is, without blending.
    const BlendState* blend = nullptr;
    // Starts as All, because a zeroed mask would let the pipeline run and write nothing.
    Flags writeMask = color_write_mask::All;
};
struct FragmentState {
    ChainedStruct* nextInChain = nullptr;
    ShaderModule module = nullptr;
    StringView entryPoint;
    std::size_t constantCount = 0;
    const ConstantEntry* constants = nullptr;
    std::size_t targetCount = 0;
    // The position in this array is the @location of the fragment output, and the formats have to
    // equal those of the pass's attachments.
    const ColorTargetState* targets = nullptr;
};
struct DepthStencilState;
struct RenderPipelineDescriptor {
    ChainedStruct* nextInChain = nullptr;
    StringView label;
    PipelineLayout layout = nullptr;
    VertexState vertex;
    PrimitiveState primitive;
    // Null for a pipeline without depth and stencil; the pass must then have no such attachment
    // either.
    const DepthStencilState* depthStencil = nullptr;
    MultisampleState multisample;
    const FragmentState* fragment = nullptr;
};

// ---- encoding, passes, copies
struct CommandEncoderDescriptor {
    ChainedStruct* nextInChain = nullptr;
    StringView label;
};
struct PassTimestampWrites;
struct ComputePassDescriptor {
    ChainedStruct* nextInChain = nullptr;
    StringView label;
    // Null records no times; writing them needs the TimestampQuery feature.
    const PassTimestampWrites* timestampWrites = nullptr;
};
struct Color {
    double r = 0.0, g = 0.0, b = 0.0, a = 0.0;
};
// The loadOp and storeOp start as Undefined and must both be set; clearValue counts only with a
// loadOp of Clear.
struct RenderPassColorAttachment {
    ChainedStruct* nextInChain = nullptr;
    TextureView view = nullptr;
    std::uint32_t depthSlice = kDepthSliceUndefined;
    // Set only when the view is multisampled; it then receives the resolved single-sample image.
    TextureView resolveTarget = nullptr;
    LoadOp loadOp{};
    StoreOp storeOp{};
    Color clearValue;
};
struct RenderPassDepthStencilAttachment;
struct RenderPassDescriptor {
    ChainedStruct* nextInChain = nullptr;
    StringView label;
    std::size_t colorAttachmentCount = 0;
    const RenderPassColorAttachment* colorAttachments = nullptr;
    const RenderPassDepthStencilAttachment* depthStencilAttachment = nullptr;
    QuerySet occlusionQuerySet = nullptr;
    const PassTimestampWrites* timestampWrites = nullptr;
};
struct CommandBufferDescriptor {
    ChainedStruct* nextInChain = nullptr;
    StringView label;
};
// Describes rows of texels in linear memory, both for buffer copies and for `QueueWriteTexture`.
struct TexelCopyBufferLayout {
    std::uint64_t offset = 0;
    // For copies between a buffer and a texture this must be a multiple of 256: 100 texels of
    // rgba8unorm are 400 bytes, so the stride is 512 and each row ends with 112 unused bytes.
    // `QueueWriteTexture` has no such rule and takes 400.
    std::uint32_t bytesPerRow = kCopyStrideUndefined;
    // Needed only when more than one layer or depth slice is copied.
    std::uint32_t rowsPerImage = kCopyStrideUndefined;
};
struct TexelCopyBufferInfo {
    TexelCopyBufferLayout layout;
    Buffer buffer = nullptr;
};
// An origin of zero and level 0 address the start of the texture. The members fill 28 bytes, and
// the pointer's alignment rounds the struct up to 32.
struct TexelCopyTextureInfo {
    Texture texture = nullptr;
    std::uint32_t mipLevel = 0;
    Origin3D origin;
    TextureAspect aspect{};
};

// ---- the entry points: return type, name (the library's symbol is "wgpu" + name), parameters.
// The parameter lists are written as the API's tables give them, without the "WGPU" prefix.
#define VX_WGPU_PROCS(X)                                                                                              \
    X(Instance, CreateInstance, (const InstanceDescriptor* descriptor))                                               \
    X(Status, GetInstanceCapabilities, (InstanceCapabilities* capabilities))                                          \
    X(Future, InstanceRequestAdapter,                                                                                 \
      (Instance instance, const RequestAdapterOptions* options, RequestAdapterCallbackInfo callbackInfo))             \
    X(WaitStatus, InstanceWaitAny,                                                                                    \
      (Instance instance, size_t futureCount, FutureWaitInfo* futures, uint64_t timeoutNS))                           \
    X(void, InstanceProcessEvents, (Instance instance))                                                               \
    X(void, InstanceRelease, (Instance instance))                                                                     \
    X(Status, AdapterGetInfo, (Adapter adapter, AdapterInfo* info))                                                   \
    X(void, AdapterInfoFreeMembers, (AdapterInfo adapterInfo))                                                        \
    X(Status, AdapterGetLimits, (Adapter adapter, Limits* limits))                                                    \
    X(Bool, AdapterHasFeature, (Adapter adapter, FeatureName feature))                                                \
    X(Future, AdapterRequestDevice,                                                                                   \
      (Adapter adapter, const DeviceDescriptor* descriptor, RequestDeviceCallbackInfo callbackInfo))                  \
    X(void, AdapterAddRef, (Adapter adapter))                                                                         \
    X(void, AdapterRelease, (Adapter adapter))                                                                        \
    X(Queue, DeviceGetQueue, (Device device))                                                                         \
    X(Status, DeviceGetLimits, (Device device, Limits* limits))                                                       \
    X(Bool, DeviceHasFeature, (Device device, FeatureName feature))                                                   \
    X(void, DevicePushErrorScope, (Device device, ErrorFilter filter))                                                \
    X(Future, DevicePopErrorScope, (Device device, PopErrorScopeCallbackInfo callbackInfo))                           \
    X(void, DeviceDestroy, (Device device))                                                                           \
    X(void, DeviceRelease, (Device device))                                                                           \
    X(Buffer, DeviceCreateBuffer, (Device device, const BufferDescriptor* descriptor))                                \
    X(Texture, DeviceCreateTexture, (Device device, const TextureDescriptor* descriptor))                             \
    X(TextureView, TextureCreateView, (Texture texture, const TextureViewDescriptor* descriptor))                     \
    X(ShaderModule, DeviceCreateShaderModule, (Device device, const ShaderModuleDescriptor* descriptor))              \
    X(BindGroupLayout, DeviceCreateBindGroupLayout, (Device device, const BindGroupLayoutDescriptor* descriptor))     \
    X(BindGroup, DeviceCreateBindGroup, (Device device, const BindGroupDescriptor* descriptor))                       \
    X(PipelineLayout, DeviceCreatePipelineLayout, (Device device, const PipelineLayoutDescriptor* descriptor))        \
    X(ComputePipeline, DeviceCreateComputePipeline, (Device device, const ComputePipelineDescriptor* descriptor))     \
    X(RenderPipeline, DeviceCreateRenderPipeline, (Device device, const RenderPipelineDescriptor* descriptor))        \
    X(BindGroupLayout, ComputePipelineGetBindGroupLayout, (ComputePipeline computePipeline, uint32_t groupIndex))     \
    X(BindGroupLayout, RenderPipelineGetBindGroupLayout, (RenderPipeline renderPipeline, uint32_t groupIndex))        \
    X(CommandEncoder, DeviceCreateCommandEncoder, (Device device, const CommandEncoderDescriptor* descriptor))        \
    X(Future, BufferMapAsync,                                                                                         \
      (Buffer buffer, MapMode mode, size_t offset, size_t size, BufferMapCallbackInfo callbackInfo))                  \
    X(void*, BufferGetMappedRange, (Buffer buffer, size_t offset, size_t size))                                       \
    X(const void*, BufferGetConstMappedRange, (Buffer buffer, size_t offset, size_t size))                            \
    X(void, BufferUnmap, (Buffer buffer))                                                                             \
    X(void, BufferDestroy, (Buffer buffer))                                                                           \
    X(void, BufferRelease, (Buffer buffer))                                                                           \
    X(ComputePassEncoder, CommandEncoderBeginComputePass,                                                             \
      (CommandEncoder commandEncoder, const ComputePassDescriptor* descriptor))                                       \
    X(void, ComputePassEncoderSetPipeline, (ComputePassEncoder computePassEncoder, ComputePipeline pipeline))         \
    X(void, ComputePassEncoderSetBindGroup,                                                                           \
      (ComputePassEncoder computePassEncoder, uint32_t groupIndex, BindGroup group, size_t dynamicOffsetCount,        \
       const uint32_t* dynamicOffsets))                                                                               \
    X(void, ComputePassEncoderDispatchWorkgroups,                                                                     \
      (ComputePassEncoder computePassEncoder, uint32_t workgroupCountX, uint32_t workgroupCountY,                     \
       uint32_t workgroupCountZ))                                                                                     \
    X(void, ComputePassEncoderEnd, (ComputePassEncoder computePassEncoder))                                           \
    X(void, ComputePassEncoderRelease, (ComputePassEncoder computePassEncoder))                                       \
    X(RenderPassEncoder, CommandEncoderBeginRenderPass,                                                               \
      (CommandEncoder commandEncoder, const RenderPassDescriptor* descriptor))                                        \
    X(void, RenderPassEncoderSetPipeline, (RenderPassEncoder renderPassEncoder, RenderPipeline pipeline))             \
    X(void, RenderPassEncoderSetBindGroup,                                                                            \
      (RenderPassEncoder renderPassEncoder, uint32_t groupIndex, BindGroup group, size_t dynamicOffsetCount,          \
       const uint32_t* dynamicOffsets))                                                                               \
    X(void, RenderPassEncoderDraw,                                                                                    \
      (RenderPassEncoder renderPassEncoder, uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex,       \
       uint32_t firstInstance))                                                                                       \
    X(void, RenderPassEncoderEnd, (RenderPassEncoder renderPassEncoder))                                              \
    X(void, RenderPassEncoderRelease, (RenderPassEncoder renderPassEncoder))                                          \
    X(void, CommandEncoderCopyBufferToTexture,                                                                        \
      (CommandEncoder commandEncoder, const TexelCopyBufferInfo* source, const TexelCopyTextureInfo* destination,     \
       const Extent3D* copySize))                                                                                     \
    X(void, CommandEncoderCopyTextureToBuffer,                                                                        \
      (CommandEncoder commandEncoder, const TexelCopyTextureInfo* source, const TexelCopyBufferInfo* destination,     \
       const Extent3D* copySize))                                                                                     \
    X(void, CommandEncoderCopyBufferToBuffer,                                                                         \
      (CommandEncoder commandEncoder, Buffer source, uint64_t sourceOffset, Buffer destination,                       \
       uint64_t destinationOffset, uint64_t size))                                                                    \
    X(CommandBuffer, CommandEncoderFinish, (CommandEncoder commandEncoder, const CommandBufferDescriptor* descriptor)) \
    X(void, CommandEncoderRelease, (CommandEncoder commandEncoder))                                                   \
    X(void, CommandBufferRelease, (CommandBuffer commandBuffer))                                                      \
    X(void, QueueWriteBuffer, (Queue queue, Buffer buffer, uint64_t bufferOffset, const void* data, size_t size))     \
    X(void, QueueWriteTexture,                                                                                        \
      (Queue queue, const TexelCopyTextureInfo* destination, const void* data, size_t dataSize,                       \
       const TexelCopyBufferLayout* dataLayout, const Extent3D* writeSize))                                           \
    X(void, QueueSubmit, (Queue queue, size_t commandCount, const CommandBuffer* commands))                           \
    X(Future, QueueOnSubmittedWorkDone, (Queue queue, QueueWorkDoneCallbackInfo callbackInfo))                        \
    X(void, QueueRelease, (Queue queue))                                                                              \
    X(void, TextureDestroy, (Texture texture))                                                                        \
    X(void, TextureRelease, (Texture texture))                                                                        \
    X(void, TextureViewRelease, (TextureView textureView))                                                            \
    X(void, ShaderModuleRelease, (ShaderModule shaderModule))                                                         \
    X(void, BindGroupLayoutRelease, (BindGroupLayout bindGroupLayout))                                                \
    X(void, BindGroupRelease, (BindGroup bindGroup))                                                                  \
    X(void, PipelineLayoutRelease, (PipelineLayout pipelineLayout))                                                   \
    X(void, ComputePipelineRelease, (ComputePipeline computePipeline))                                                \
    X(void, RenderPipelineRelease, (RenderPipeline renderPipeline))

using MapMode = Flags;
using std::size_t;
using std::uint32_t;
using std::uint64_t;

// One pointer per entry point, filled from the loaded library.
struct Procs {
// Turns a list row into a null function pointer: (void, BufferUnmap, (Buffer buffer)) becomes
// void(*BufferUnmap)(Buffer buffer) = nullptr. The types in the list are looked up only here, at
// the expansion, which is why `MapMode` and the unqualified integer names are brought in just
// above.
#define VX_WGPU_MEMBER(ret, name, params) ret(*name) params = nullptr;
    VX_WGPU_PROCS(VX_WGPU_MEMBER)
#undef VX_WGPU_MEMBER
};

// The entry points by symbol name with the member they fill: for the loader and the tests.
struct ProcEntry {
    // Must match the exported name exactly, as the loader looks it up by this text.
    const char* symbol;        // "wgpuCreateInstance"
    // Made from the source text by the preprocessor, with runs of white space reduced to one
    // blank, so parameters spread over two lines in the list still give a text on one line.
    const char* parameters;    // the parameter list as written above
    const char* result;        // the return type as written above
    // Stores an address in the member of this row. Each row has its own function because each
    // member has its own pointer type; the loader can thus walk the table without knowing any of
    // them.
    void (*assign)(Procs& procs, void* address);
};
// Each row of the list yields its texts and a lambda without captures, which converts to the plain
// pointer `assign`. The address goes from void* through a generic function pointer to the member's
// exact type. No check of the signature is possible at that point, so a wrong parameter list in
// the macro shows up only as a broken call.
inline constexpr ProcEntry kProcEntries[] = {
#define VX_WGPU_ENTRY(ret, name, params)                                                                      \
    {"wgpu" #name, #params, #ret,                                                                    \
     [](Procs& p, void* a) { p.name = reinterpret_cast<decltype(Procs::name)>(reinterpret_cast<void (*)()>(a)); }},
    VX_WGPU_PROCS(VX_WGPU_ENTRY)
#undef VX_WGPU_ENTRY
};
// Follows the list by itself, so a new entry point needs one row in the macro and nothing else
// here.
inline constexpr std::size_t kProcCount = sizeof(kProcEntries) / sizeof(kProcEntries[0]);

}  // namespace vantorix::gpu::webgpu::api
