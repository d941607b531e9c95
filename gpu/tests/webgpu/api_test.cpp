// Our WebGPU declarations against the API's own tables (the reference page written from Dawn's
// header for the library the bundle carries, read here at run time): every struct's size,
// alignment, members in order with offsets and sizes, the enum, flag and format values, every
// entry point's return type and parameters; then the library itself: its sha256 and every entry
// point resolved.

#include "runtime.hpp"
#include "webgpu_api.hpp"
#include <vantorix/testing/oracle.hpp>

#include <gtest/gtest.h>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <array>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace api = vantorix::gpu::webgpu::api;

namespace {

// Holds two descriptions of one C interface against each other: the numbers the compiler works out
// from our declarations, and the tables parsed with regular expressions out of a Markdown page.
// The page's text is read anew for each fixture test and turned into maps keyed by name; our lists
// are then walked against those maps, so a name we list that the page lacks fails, while a page
// entry we do not list passes unnoticed. The library tests need no page. They work on the file
// itself and on state shared by the whole process, the library path and the loaded library, so the
// order set path, load, use, shut down matters there.
std::filesystem::path design_page() {
    // The page lies beside the test data directory, not in it: a data directory of /r/tests/data
    // gives /r/tests/design/webgpu-c-api.md. A trailing slash on the macro's value would change
    // the result, since parent_path would then strip only the slash.
    return std::filesystem::path(VANTORIX_TEST_DATA_DIR).parent_path() / "design" / "webgpu-c-api.md";
}

// Gives the whole page as one string, so that each parser can run its own line stream over it, as
// often as it needs. A file that cannot be opened gives an empty string and no error, which is why
// the fixture tests for the file first.
std::string read_page() {
    std::ifstream in(design_page());
    std::stringstream s;
    // Inserting the stream buffer copies the file in one go, newlines included; the parsers rely
    // on those newlines to split the text again. With nothing to read the insertion sets the fail
    // bit on s, but str() still returns an empty string.
    s << in.rdbuf();
    return s.str();
}

// One struct member as either side sees it. The same type serves our table and the parsed page, so
// the two lists can be compared index by index.
struct Member {
    std::string name;
    // Both are in bytes, the offset counted from the start of the struct. The type is filled by
    // position in braces, name then offset then size, in our table and in page_structs alike; as
    // both numbers have one type, the compiler would not notice a swap made on one side.
    std::size_t offset, size;
};
// One of our structs as the compiler lays it out. The name carries no WGPU prefix, because
// page_structs strips it from its keys and the two are matched by that name.
struct Layout {
    std::string name;
    std::size_t size, align;
    // Kept in declaration order. The comparison goes by index, so an entry listed out of order
    // fails on names and offsets even when the struct itself is right.
    std::vector<Member> members;
};

// Ours, member by member as our header declares them.
const std::vector<Layout>& our_layouts() {
    // Built once, on the first call, and shared from then on. sizeof, alignof and offsetof are
    // worked out for the target being built, so pointer width and packing show up in these
    // numbers. The quoted names are typed by hand next to them: a member renamed in the header
    // stops the build here, while a wrong string is caught later against the page. A struct left
    // out of this table is not compared at all, so a new declaration needs its own row.
    static const std::vector<Layout> t{
    {"StringView", sizeof(api::StringView), alignof(api::StringView),
     {{"data", offsetof(api::StringView, data), sizeof(api::StringView::data)},
     {"length", offsetof(api::StringView, length), sizeof(api::StringView::length)}}},
    {"ChainedStruct", sizeof(api::ChainedStruct), alignof(api::ChainedStruct),
     {{"next", offsetof(api::ChainedStruct, next), sizeof(api::ChainedStruct::next)},
     {"sType", offsetof(api::ChainedStruct, sType), sizeof(api::ChainedStruct::sType)}}},
    {"Future", sizeof(api::Future), alignof(api::Future),
     {{"id", offsetof(api::Future, id), sizeof(api::Future::id)}}},
    {"FutureWaitInfo", sizeof(api::FutureWaitInfo), alignof(api::FutureWaitInfo),
     {{"future", offsetof(api::FutureWaitInfo, future), sizeof(api::FutureWaitInfo::future)},
     {"completed", offsetof(api::FutureWaitInfo, completed), sizeof(api::FutureWaitInfo::completed)}}},
    {"InstanceCapabilities", sizeof(api::InstanceCapabilities), alignof(api::InstanceCapabilities),
     {{"nextInChain", offsetof(api::InstanceCapabilities, nextInChain), sizeof(api::InstanceCapabilities::nextInChain)},
     {"timedWaitAnyEnable", offsetof(api::InstanceCapabilities, timedWaitAnyEnable), sizeof(api::InstanceCapabilities::timedWaitAnyEnable)},
     {"timedWaitAnyMaxCount", offsetof(api::InstanceCapabilities, timedWaitAnyMaxCount), sizeof(api::InstanceCapabilities::timedWaitAnyMaxCount)}}},
    {"InstanceDescriptor", sizeof(api::InstanceDescriptor), alignof(api::InstanceDescriptor),
     {{"nextInChain", offsetof(api::InstanceDescriptor, nextInChain), sizeof(api::InstanceDescriptor::nextInChain)},
     {"capabilities", offsetof(api::InstanceDescriptor, capabilities), sizeof(api::InstanceDescriptor::capabilities)}}},
    {"RequestAdapterOptions", sizeof(api::RequestAdapterOptions), alignof(api::RequestAdapterOptions),
     {{"nextInChain", offsetof(api::RequestAdapterOptions, nextInChain), sizeof(api::RequestAdapterOptions::nextInChain)},
     {"featureLevel", offsetof(api::RequestAdapterOptions, featureLevel), sizeof(api::RequestAdapterOptions::featureLevel)},
     {"powerPreference", offsetof(api::RequestAdapterOptions, powerPreference), sizeof(api::RequestAdapterOptions::powerPreference)},
     {"forceFallbackAdapter", offsetof(api::RequestAdapterOptions, forceFallbackAdapter), sizeof(api::RequestAdapterOptions::forceFallbackAdapter)},
     {"backendType", offsetof(api::RequestAdapterOptions, backendType), sizeof(api::RequestAdapterOptions::backendType)},
     {"compatibleSurface", offsetof(api::RequestAdapterOptions, compatibleSurface), sizeof(api::RequestAdapterOptions::compatibleSurface)}}},
    {"AdapterInfo", sizeof(api::AdapterInfo), alignof(api::AdapterInfo),
     {{"nextInChain", offsetof(api::AdapterInfo, nextInChain), sizeof(api::AdapterInfo::nextInChain)},
     {"vendor", offsetof(api::AdapterInfo, vendor), sizeof(api::AdapterInfo::vendor)},
     {"architecture", offsetof(api::AdapterInfo, architecture), sizeof(api::AdapterInfo::architecture)},
     {"device", offsetof(api::AdapterInfo, device), sizeof(api::AdapterInfo::device)},
     {"description", offsetof(api::AdapterInfo, description), sizeof(api::AdapterInfo::description)},
     {"backendType", offsetof(api::AdapterInfo, backendType), sizeof(api::AdapterInfo::backendType)},
     {"adapterType", offsetof(api::AdapterInfo, adapterType), sizeof(api::AdapterInfo::adapterType)},
     {"vendorID", offsetof(api::AdapterInfo, vendorID), sizeof(api::AdapterInfo::vendorID)},
     {"deviceID", offsetof(api::AdapterInfo, deviceID), sizeof(api::AdapterInfo::deviceID)},
     {"subgroupMinSize", offsetof(api::AdapterInfo, subgroupMinSize), sizeof(api::AdapterInfo::subgroupMinSize)},
     {"subgroupMaxSize", offsetof(api::AdapterInfo, subgroupMaxSize), sizeof(api::AdapterInfo::subgroupMaxSize)}}},
    {"Limits", sizeof(api::Limits), alignof(api::Limits),
     {{"nextInChain", offsetof(api::Limits, nextInChain), sizeof(api::Limits::nextInChain)},
     {"maxTextureDimension1D", offsetof(api::Limits, maxTextureDimension1D), sizeof(api::Limits::maxTextureDimension1D)},
     {"maxTextureDimension2D", offsetof(api::Limits, maxTextureDimension2D), sizeof(api::Limits::maxTextureDimension2D)},
     {"maxTextureDimension3D", offsetof(api::Limits, maxTextureDimension3D), sizeof(api::Limits::maxTextureDimension3D)},
     {"maxTextureArrayLayers", offsetof(api::Limits, maxTextureArrayLayers), sizeof(api::Limits::maxTextureArrayLayers)},
     {"maxBindGroups", offsetof(api::Limits, maxBindGroups), sizeof(api::Limits::maxBindGroups)},
     {"maxBindGroupsPlusVertexBuffers", offsetof(api::Limits, maxBindGroupsPlusVertexBuffers), sizeof(api::Limits::maxBindGroupsPlusVertexBuffers)},
     {"maxBindingsPerBindGroup", offsetof(api::Limits, maxBindingsPerBindGroup), sizeof(api::Limits::maxBindingsPerBindGroup)},
     {"maxDynamicUniformBuffersPerPipelineLayout", offsetof(api::Limits, maxDynamicUniformBuffersPerPipelineLayout), sizeof(api::Limits::maxDynamicUniformBuffersPerPipelineLayout)},
     {"maxDynamicStorageBuffersPerPipelineLayout", offsetof(api::Limits, maxDynamicStorageBuffersPerPipelineLayout), sizeof(api::Limits::maxDynamicStorageBuffersPerPipelineLayout)},
     {"maxSampledTexturesPerShaderStage", offsetof(api::Limits, maxSampledTexturesPerShaderStage), sizeof(api::Limits::maxSampledTexturesPerShaderStage)},
     {"maxSamplersPerShaderStage", offsetof(api::Limits, maxSamplersPerShaderStage), sizeof(api::Limits::maxSamplersPerShaderStage)},
     {"maxStorageBuffersPerShaderStage", offsetof(api::Limits, maxStorageBuffersPerShaderStage), sizeof(api::Limits::maxStorageBuffersPerShaderStage)},
     {"maxStorageTexturesPerShaderStage", offsetof(api::Limits, maxStorageTexturesPerShaderStage), sizeof(api::Limits::maxStorageTexturesPerShaderStage)},
     {"maxUniformBuffersPerShaderStage", offsetof(api::Limits, maxUniformBuffersPerShaderStage), sizeof(api::Limits::maxUniformBuffersPerShaderStage)},
     {"maxUniformBufferBindingSize", offsetof(api::Limits, maxUniformBufferBindingSize), sizeof(api::Limits::maxUniformBufferBindingSize)},
     {"maxStorageBufferBindingSize", offsetof(api::Limits, maxStorageBufferBindingSize), sizeof(api::Limits::maxStorageBufferBindingSize)},
     {"minUniformBufferOffsetAlignment", offsetof(api::Limits, minUniformBufferOffsetAlignment), sizeof(api::Limits::minUniformBufferOffsetAlignment)},
     {"minStorageBufferOffsetAlignment", offsetof(api::Limits, minStorageBufferOffsetAlignment), sizeof(api::Limits::minStorageBufferOffsetAlignment)},
     {"maxVertexBuffers", offsetof(api::Limits, maxVertexBuffers), sizeof(api::Limits::maxVertexBuffers)},
     {"maxBufferSize", offsetof(api::Limits, maxBufferSize), sizeof(api::Limits::maxBufferSize)},
     {"maxVertexAttributes", offsetof(api::Limits, maxVertexAttributes), sizeof(api::Limits::maxVertexAttributes)},
     {"maxVertexBufferArrayStride", offsetof(api::Limits, maxVertexBufferArrayStride), sizeof(api::Limits::maxVertexBufferArrayStride)},
     {"maxInterStageShaderVariables", offsetof(api::Limits, maxInterStageShaderVariables), sizeof(api::Limits::maxInterStageShaderVariables)},
     {"maxColorAttachments", offsetof(api::Limits, maxColorAttachments), sizeof(api::Limits::maxColorAttachments)},
     {"maxColorAttachmentBytesPerSample", offsetof(api::Limits, maxColorAttachmentBytesPerSample), sizeof(api::Limits::maxColorAttachmentBytesPerSample)},
     {"maxComputeWorkgroupStorageSize", offsetof(api::Limits, maxComputeWorkgroupStorageSize), sizeof(api::Limits::maxComputeWorkgroupStorageSize)},
     {"maxComputeInvocationsPerWorkgroup", offsetof(api::Limits, maxComputeInvocationsPerWorkgroup), sizeof(api::Limits::maxComputeInvocationsPerWorkgroup)},
     {"maxComputeWorkgroupSizeX", offsetof(api::Limits, maxComputeWorkgroupSizeX), sizeof(api::Limits::maxComputeWorkgroupSizeX)},
     {"maxComputeWorkgroupSizeY", offsetof(api::Limits, maxComputeWorkgroupSizeY), sizeof(api::Limits::maxComputeWorkgroupSizeY)},
     {"maxComputeWorkgroupSizeZ", offsetof(api::Limits, maxComputeWorkgroupSizeZ), sizeof(api::Limits::maxComputeWorkgroupSizeZ)},
     {"maxComputeWorkgroupsPerDimension", offsetof(api::Limits, maxComputeWorkgroupsPerDimension), sizeof(api::Limits::maxComputeWorkgroupsPerDimension)},
     {"maxImmediateSize", offsetof(api::Limits, maxImmediateSize), sizeof(api::Limits::maxImmediateSize)}}},
    {"QueueDescriptor", sizeof(api::QueueDescriptor), alignof(api::QueueDescriptor),
     {{"nextInChain", offsetof(api::QueueDescriptor, nextInChain), sizeof(api::QueueDescriptor::nextInChain)},
     {"label", offsetof(api::QueueDescriptor, label), sizeof(api::QueueDescriptor::label)}}},
    {"DeviceDescriptor", sizeof(api::DeviceDescriptor), alignof(api::DeviceDescriptor),
     {{"nextInChain", offsetof(api::DeviceDescriptor, nextInChain), sizeof(api::DeviceDescriptor::nextInChain)},
     {"label", offsetof(api::DeviceDescriptor, label), sizeof(api::DeviceDescriptor::label)},
     {"requiredFeatureCount", offsetof(api::DeviceDescriptor, requiredFeatureCount), sizeof(api::DeviceDescriptor::requiredFeatureCount)},
     {"requiredFeatures", offsetof(api::DeviceDescriptor, requiredFeatures), sizeof(api::DeviceDescriptor::requiredFeatures)},
     {"requiredLimits", offsetof(api::DeviceDescriptor, requiredLimits), sizeof(api::DeviceDescriptor::requiredLimits)},
     {"defaultQueue", offsetof(api::DeviceDescriptor, defaultQueue), sizeof(api::DeviceDescriptor::defaultQueue)},
     {"deviceLostCallbackInfo", offsetof(api::DeviceDescriptor, deviceLostCallbackInfo), sizeof(api::DeviceDescriptor::deviceLostCallbackInfo)},
     {"uncapturedErrorCallbackInfo", offsetof(api::DeviceDescriptor, uncapturedErrorCallbackInfo), sizeof(api::DeviceDescriptor::uncapturedErrorCallbackInfo)}}},
    {"RequestAdapterCallbackInfo", sizeof(api::RequestAdapterCallbackInfo), alignof(api::RequestAdapterCallbackInfo),
     {{"nextInChain", offsetof(api::RequestAdapterCallbackInfo, nextInChain), sizeof(api::RequestAdapterCallbackInfo::nextInChain)},
     {"mode", offsetof(api::RequestAdapterCallbackInfo, mode), sizeof(api::RequestAdapterCallbackInfo::mode)},
     {"callback", offsetof(api::RequestAdapterCallbackInfo, callback), sizeof(api::RequestAdapterCallbackInfo::callback)},
     {"userdata1", offsetof(api::RequestAdapterCallbackInfo, userdata1), sizeof(api::RequestAdapterCallbackInfo::userdata1)},
     {"userdata2", offsetof(api::RequestAdapterCallbackInfo, userdata2), sizeof(api::RequestAdapterCallbackInfo::userdata2)}}},
    {"RequestDeviceCallbackInfo", sizeof(api::RequestDeviceCallbackInfo), alignof(api::RequestDeviceCallbackInfo),
     {{"nextInChain", offsetof(api::RequestDeviceCallbackInfo, nextInChain), sizeof(api::RequestDeviceCallbackInfo::nextInChain)},
     {"mode", offsetof(api::RequestDeviceCallbackInfo, mode), sizeof(api::RequestDeviceCallbackInfo::mode)},
     {"callback", offsetof(api::RequestDeviceCallbackInfo, callback), sizeof(api::RequestDeviceCallbackInfo::callback)},
     {"userdata1", offsetof(api::RequestDeviceCallbackInfo, userdata1), sizeof(api::RequestDeviceCallbackInfo::userdata1)},
     {"userdata2", offsetof(api::RequestDeviceCallbackInfo, userdata2), sizeof(api::RequestDeviceCallbackInfo::userdata2)}}},
    {"DeviceLostCallbackInfo", sizeof(api::DeviceLostCallbackInfo), alignof(api::DeviceLostCallbackInfo),
     {{"nextInChain", offsetof(api::DeviceLostCallbackInfo, nextInChain), sizeof(api::DeviceLostCallbackInfo::nextInChain)},
     {"mode", offsetof(api::DeviceLostCallbackInfo, mode), sizeof(api::DeviceLostCallbackInfo::mode)},
     {"callback", offsetof(api::DeviceLostCallbackInfo, callback), sizeof(api::DeviceLostCallbackInfo::callback)},
     {"userdata1", offsetof(api::DeviceLostCallbackInfo, userdata1), sizeof(api::DeviceLostCallbackInfo::userdata1)},
     {"userdata2", offsetof(api::DeviceLostCallbackInfo, userdata2), sizeof(api::DeviceLostCallbackInfo::userdata2)}}},
    {"UncapturedErrorCallbackInfo", sizeof(api::UncapturedErrorCallbackInfo), alignof(api::UncapturedErrorCallbackInfo),
     {{"nextInChain", offsetof(api::UncapturedErrorCallbackInfo, nextInChain), sizeof(api::UncapturedErrorCallbackInfo::nextInChain)},
     {"callback", offsetof(api::UncapturedErrorCallbackInfo, callback), sizeof(api::UncapturedErrorCallbackInfo::callback)},
     {"userdata1", offsetof(api::UncapturedErrorCallbackInfo, userdata1), sizeof(api::UncapturedErrorCallbackInfo::userdata1)},
     {"userdata2", offsetof(api::UncapturedErrorCallbackInfo, userdata2), sizeof(api::UncapturedErrorCallbackInfo::userdata2)}}},
    {"BufferMapCallbackInfo", sizeof(api::BufferMapCallbackInfo), alignof(api::BufferMapCallbackInfo),
     {{"nextInChain", offsetof(api::BufferMapCallbackInfo, nextInChain), sizeof(api::BufferMapCallbackInfo::nextInChain)},
     {"mode", offsetof(api::BufferMapCallbackInfo, mode), sizeof(api::BufferMapCallbackInfo::mode)},
     {"callback", offsetof(api::BufferMapCallbackInfo, callback), sizeof(api::BufferMapCallbackInfo::callback)},
     {"userdata1", offsetof(api::BufferMapCallbackInfo, userdata1), sizeof(api::BufferMapCallbackInfo::userdata1)},
     {"userdata2", offsetof(api::BufferMapCallbackInfo, userdata2), sizeof(api::BufferMapCallbackInfo::userdata2)}}},
    {"QueueWorkDoneCallbackInfo", sizeof(api::QueueWorkDoneCallbackInfo), alignof(api::QueueWorkDoneCallbackInfo),
     {{"nextInChain", offsetof(api::QueueWorkDoneCallbackInfo, nextInChain), sizeof(api::QueueWorkDoneCallbackInfo::nextInChain)},
     {"mode", offsetof(api::QueueWorkDoneCallbackInfo, mode), sizeof(api::QueueWorkDoneCallbackInfo::mode)},
     {"callback", offsetof(api::QueueWorkDoneCallbackInfo, callback), sizeof(api::QueueWorkDoneCallbackInfo::callback)},
     {"userdata1", offsetof(api::QueueWorkDoneCallbackInfo, userdata1), sizeof(api::QueueWorkDoneCallbackInfo::userdata1)},
     {"userdata2", offsetof(api::QueueWorkDoneCallbackInfo, userdata2), sizeof(api::QueueWorkDoneCallbackInfo::userdata2)}}},
    {"PopErrorScopeCallbackInfo", sizeof(api::PopErrorScopeCallbackInfo), alignof(api::PopErrorScopeCallbackInfo),
     {{"nextInChain", offsetof(api::PopErrorScopeCallbackInfo, nextInChain), sizeof(api::PopErrorScopeCallbackInfo::nextInChain)},
     {"mode", offsetof(api::PopErrorScopeCallbackInfo, mode), sizeof(api::PopErrorScopeCallbackInfo::mode)},
     {"callback", offsetof(api::PopErrorScopeCallbackInfo, callback), sizeof(api::PopErrorScopeCallbackInfo::callback)},
     {"userdata1", offsetof(api::PopErrorScopeCallbackInfo, userdata1), sizeof(api::PopErrorScopeCallbackInfo::userdata1)},
     {"userdata2", offsetof(api::PopErrorScopeCallbackInfo, userdata2), sizeof(api::PopErrorScopeCallbackInfo::userdata2)}}},
    {"BufferDescriptor", sizeof(api::BufferDescriptor), alignof(api::BufferDescriptor),
     {{"nextInChain", offsetof(api::BufferDescriptor, nextInChain), sizeof(api::BufferDescriptor::nextInChain)},
     {"label", offsetof(api::BufferDescriptor, label), sizeof(api::BufferDescriptor::label)},
     {"usage", offsetof(api::BufferDescriptor, usage), sizeof(api::BufferDescriptor::usage)},
     {"size", offsetof(api::BufferDescriptor, size), sizeof(api::BufferDescriptor::size)},
     {"mappedAtCreation", offsetof(api::BufferDescriptor, mappedAtCreation), sizeof(api::BufferDescriptor::mappedAtCreation)}}},
    {"Extent3D", sizeof(api::Extent3D), alignof(api::Extent3D),
     {{"width", offsetof(api::Extent3D, width), sizeof(api::Extent3D::width)},
     {"height", offsetof(api::Extent3D, height), sizeof(api::Extent3D::height)},
     {"depthOrArrayLayers", offsetof(api::Extent3D, depthOrArrayLayers), sizeof(api::Extent3D::depthOrArrayLayers)}}},
    {"Origin3D", sizeof(api::Origin3D), alignof(api::Origin3D),
     {{"x", offsetof(api::Origin3D, x), sizeof(api::Origin3D::x)},
     {"y", offsetof(api::Origin3D, y), sizeof(api::Origin3D::y)},
     {"z", offsetof(api::Origin3D, z), sizeof(api::Origin3D::z)}}},
    {"TextureDescriptor", sizeof(api::TextureDescriptor), alignof(api::TextureDescriptor),
     {{"nextInChain", offsetof(api::TextureDescriptor, nextInChain), sizeof(api::TextureDescriptor::nextInChain)},
     {"label", offsetof(api::TextureDescriptor, label), sizeof(api::TextureDescriptor::label)},
     {"usage", offsetof(api::TextureDescriptor, usage), sizeof(api::TextureDescriptor::usage)},
     {"dimension", offsetof(api::TextureDescriptor, dimension), sizeof(api::TextureDescriptor::dimension)},
     {"size", offsetof(api::TextureDescriptor, size), sizeof(api::TextureDescriptor::size)},
     {"format", offsetof(api::TextureDescriptor, format), sizeof(api::TextureDescriptor::format)},
     {"mipLevelCount", offsetof(api::TextureDescriptor, mipLevelCount), sizeof(api::TextureDescriptor::mipLevelCount)},
     {"sampleCount", offsetof(api::TextureDescriptor, sampleCount), sizeof(api::TextureDescriptor::sampleCount)},
     {"viewFormatCount", offsetof(api::TextureDescriptor, viewFormatCount), sizeof(api::TextureDescriptor::viewFormatCount)},
     {"viewFormats", offsetof(api::TextureDescriptor, viewFormats), sizeof(api::TextureDescriptor::viewFormats)}}},
    {"TextureViewDescriptor", sizeof(api::TextureViewDescriptor), alignof(api::TextureViewDescriptor),
     {{"nextInChain", offsetof(api::TextureViewDescriptor, nextInChain), sizeof(api::TextureViewDescriptor::nextInChain)},
     {"label", offsetof(api::TextureViewDescriptor, label), sizeof(api::TextureViewDescriptor::label)},
     {"format", offsetof(api::TextureViewDescriptor, format), sizeof(api::TextureViewDescriptor::format)},
     {"dimension", offsetof(api::TextureViewDescriptor, dimension), sizeof(api::TextureViewDescriptor::dimension)},
     {"baseMipLevel", offsetof(api::TextureViewDescriptor, baseMipLevel), sizeof(api::TextureViewDescriptor::baseMipLevel)},
     {"mipLevelCount", offsetof(api::TextureViewDescriptor, mipLevelCount), sizeof(api::TextureViewDescriptor::mipLevelCount)},
     {"baseArrayLayer", offsetof(api::TextureViewDescriptor, baseArrayLayer), sizeof(api::TextureViewDescriptor::baseArrayLayer)},
     {"arrayLayerCount", offsetof(api::TextureViewDescriptor, arrayLayerCount), sizeof(api::TextureViewDescriptor::arrayLayerCount)},
     {"aspect", offsetof(api::TextureViewDescriptor, aspect), sizeof(api::TextureViewDescriptor::aspect)},
     {"usage", offsetof(api::TextureViewDescriptor, usage), sizeof(api::TextureViewDescriptor::usage)}}},
    {"ShaderModuleDescriptor", sizeof(api::ShaderModuleDescriptor), alignof(api::ShaderModuleDescriptor),
     {{"nextInChain", offsetof(api::ShaderModuleDescriptor, nextInChain), sizeof(api::ShaderModuleDescriptor::nextInChain)},
     {"label", offsetof(api::ShaderModuleDescriptor, label), sizeof(api::ShaderModuleDescriptor::label)}}},
    {"ShaderSourceWGSL", sizeof(api::ShaderSourceWGSL), alignof(api::ShaderSourceWGSL),
     {{"chain", offsetof(api::ShaderSourceWGSL, chain), sizeof(api::ShaderSourceWGSL::chain)},
     {"code", offsetof(api::ShaderSourceWGSL, code), sizeof(api::ShaderSourceWGSL::code)}}},
    {"BufferBindingLayout", sizeof(api::BufferBindingLayout), alignof(api::BufferBindingLayout),
     {{"nextInChain", offsetof(api::BufferBindingLayout, nextInChain), sizeof(api::BufferBindingLayout::nextInChain)},
     {"type", offsetof(api::BufferBindingLayout, type), sizeof(api::BufferBindingLayout::type)},
     {"hasDynamicOffset", offsetof(api::BufferBindingLayout, hasDynamicOffset), sizeof(api::BufferBindingLayout::hasDynamicOffset)},
     {"minBindingSize", offsetof(api::BufferBindingLayout, minBindingSize), sizeof(api::BufferBindingLayout::minBindingSize)}}},
    {"SamplerBindingLayout", sizeof(api::SamplerBindingLayout), alignof(api::SamplerBindingLayout),
     {{"nextInChain", offsetof(api::SamplerBindingLayout, nextInChain), sizeof(api::SamplerBindingLayout::nextInChain)},
     {"type", offsetof(api::SamplerBindingLayout, type), sizeof(api::SamplerBindingLayout::type)}}},
    {"TextureBindingLayout", sizeof(api::TextureBindingLayout), alignof(api::TextureBindingLayout),
     {{"nextInChain", offsetof(api::TextureBindingLayout, nextInChain), sizeof(api::TextureBindingLayout::nextInChain)},
     {"sampleType", offsetof(api::TextureBindingLayout, sampleType), sizeof(api::TextureBindingLayout::sampleType)},
     {"viewDimension", offsetof(api::TextureBindingLayout, viewDimension), sizeof(api::TextureBindingLayout::viewDimension)},
     {"multisampled", offsetof(api::TextureBindingLayout, multisampled), sizeof(api::TextureBindingLayout::multisampled)}}},
    {"StorageTextureBindingLayout", sizeof(api::StorageTextureBindingLayout), alignof(api::StorageTextureBindingLayout),
     {{"nextInChain", offsetof(api::StorageTextureBindingLayout, nextInChain), sizeof(api::StorageTextureBindingLayout::nextInChain)},
     {"access", offsetof(api::StorageTextureBindingLayout, access), sizeof(api::StorageTextureBindingLayout::access)},
     {"format", offsetof(api::StorageTextureBindingLayout, format), sizeof(api::StorageTextureBindingLayout::format)},
     {"viewDimension", offsetof(api::StorageTextureBindingLayout, viewDimension), sizeof(api::StorageTextureBindingLayout::viewDimension)}}},
    {"BindGroupLayoutEntry", sizeof(api::BindGroupLayoutEntry), alignof(api::BindGroupLayoutEntry),
     {{"nextInChain", offsetof(api::BindGroupLayoutEntry, nextInChain), sizeof(api::BindGroupLayoutEntry::nextInChain)},
     {"binding", offsetof(api::BindGroupLayoutEntry, binding), sizeof(api::BindGroupLayoutEntry::binding)},
     {"visibility", offsetof(api::BindGroupLayoutEntry, visibility), sizeof(api::BindGroupLayoutEntry::visibility)},
     {"bindingArraySize", offsetof(api::BindGroupLayoutEntry, bindingArraySize), sizeof(api::BindGroupLayoutEntry::bindingArraySize)},
     {"buffer", offsetof(api::BindGroupLayoutEntry, buffer), sizeof(api::BindGroupLayoutEntry::buffer)},
     {"sampler", offsetof(api::BindGroupLayoutEntry, sampler), sizeof(api::BindGroupLayoutEntry::sampler)},
     {"texture", offsetof(api::BindGroupLayoutEntry, texture), sizeof(api::BindGroupLayoutEntry::texture)},
     {"storageTexture", offsetof(api::BindGroupLayoutEntry, storageTexture), sizeof(api::BindGroupLayoutEntry::storageTexture)}}},
    {"BindGroupLayoutDescriptor", sizeof(api::BindGroupLayoutDescriptor), alignof(api::BindGroupLayoutDescriptor),
     {{"nextInChain", offsetof(api::BindGroupLayoutDescriptor, nextInChain), sizeof(api::BindGroupLayoutDescriptor::nextInChain)},
     {"label", offsetof(api::BindGroupLayoutDescriptor, label), sizeof(api::BindGroupLayoutDescriptor::label)},
     {"entryCount", offsetof(api::BindGroupLayoutDescriptor, entryCount), sizeof(api::BindGroupLayoutDescriptor::entryCount)},
     {"entries", offsetof(api::BindGroupLayoutDescriptor, entries), sizeof(api::BindGroupLayoutDescriptor::entries)}}},
    {"BindGroupEntry", sizeof(api::BindGroupEntry), alignof(api::BindGroupEntry),
     {{"nextInChain", offsetof(api::BindGroupEntry, nextInChain), sizeof(api::BindGroupEntry::nextInChain)},
     {"binding", offsetof(api::BindGroupEntry, binding), sizeof(api::BindGroupEntry::binding)},
     {"buffer", offsetof(api::BindGroupEntry, buffer), sizeof(api::BindGroupEntry::buffer)},
     {"offset", offsetof(api::BindGroupEntry, offset), sizeof(api::BindGroupEntry::offset)},
     {"size", offsetof(api::BindGroupEntry, size), sizeof(api::BindGroupEntry::size)},
     {"sampler", offsetof(api::BindGroupEntry, sampler), sizeof(api::BindGroupEntry::sampler)},
     {"textureView", offsetof(api::BindGroupEntry, textureView), sizeof(api::BindGroupEntry::textureView)}}},
    {"BindGroupDescriptor", sizeof(api::BindGroupDescriptor), alignof(api::BindGroupDescriptor),
     {{"nextInChain", offsetof(api::BindGroupDescriptor, nextInChain), sizeof(api::BindGroupDescriptor::nextInChain)},
     {"label", offsetof(api::BindGroupDescriptor, label), sizeof(api::BindGroupDescriptor::label)},
     {"layout", offsetof(api::BindGroupDescriptor, layout), sizeof(api::BindGroupDescriptor::layout)},
     {"entryCount", offsetof(api::BindGroupDescriptor, entryCount), sizeof(api::BindGroupDescriptor::entryCount)},
     {"entries", offsetof(api::BindGroupDescriptor, entries), sizeof(api::BindGroupDescriptor::entries)}}},
    {"PipelineLayoutDescriptor", sizeof(api::PipelineLayoutDescriptor), alignof(api::PipelineLayoutDescriptor),
     {{"nextInChain", offsetof(api::PipelineLayoutDescriptor, nextInChain), sizeof(api::PipelineLayoutDescriptor::nextInChain)},
     {"label", offsetof(api::PipelineLayoutDescriptor, label), sizeof(api::PipelineLayoutDescriptor::label)},
     {"bindGroupLayoutCount", offsetof(api::PipelineLayoutDescriptor, bindGroupLayoutCount), sizeof(api::PipelineLayoutDescriptor::bindGroupLayoutCount)},
     {"bindGroupLayouts", offsetof(api::PipelineLayoutDescriptor, bindGroupLayouts), sizeof(api::PipelineLayoutDescriptor::bindGroupLayouts)},
     {"immediateSize", offsetof(api::PipelineLayoutDescriptor, immediateSize), sizeof(api::PipelineLayoutDescriptor::immediateSize)}}},
    {"ConstantEntry", sizeof(api::ConstantEntry), alignof(api::ConstantEntry),
     {{"nextInChain", offsetof(api::ConstantEntry, nextInChain), sizeof(api::ConstantEntry::nextInChain)},
     {"key", offsetof(api::ConstantEntry, key), sizeof(api::ConstantEntry::key)},
     {"value", offsetof(api::ConstantEntry, value), sizeof(api::ConstantEntry::value)}}},
    {"ComputeState", sizeof(api::ComputeState), alignof(api::ComputeState),
     {{"nextInChain", offsetof(api::ComputeState, nextInChain), sizeof(api::ComputeState::nextInChain)},
     {"module", offsetof(api::ComputeState, module), sizeof(api::ComputeState::module)},
     {"entryPoint", offsetof(api::ComputeState, entryPoint), sizeof(api::ComputeState::entryPoint)},
     {"constantCount", offsetof(api::ComputeState, constantCount), sizeof(api::ComputeState::constantCount)},
     {"constants", offsetof(api::ComputeState, constants), sizeof(api::ComputeState::constants)}}},
    {"ComputePipelineDescriptor", sizeof(api::ComputePipelineDescriptor), alignof(api::ComputePipelineDescriptor),
     {{"nextInChain", offsetof(api::ComputePipelineDescriptor, nextInChain), sizeof(api::ComputePipelineDescriptor::nextInChain)},
     {"label", offsetof(api::ComputePipelineDescriptor, label), sizeof(api::ComputePipelineDescriptor::label)},
     {"layout", offsetof(api::ComputePipelineDescriptor, layout), sizeof(api::ComputePipelineDescriptor::layout)},
     {"compute", offsetof(api::ComputePipelineDescriptor, compute), sizeof(api::ComputePipelineDescriptor::compute)}}},
    {"VertexState", sizeof(api::VertexState), alignof(api::VertexState),
     {{"nextInChain", offsetof(api::VertexState, nextInChain), sizeof(api::VertexState::nextInChain)},
     {"module", offsetof(api::VertexState, module), sizeof(api::VertexState::module)},
     {"entryPoint", offsetof(api::VertexState, entryPoint), sizeof(api::VertexState::entryPoint)},
     {"constantCount", offsetof(api::VertexState, constantCount), sizeof(api::VertexState::constantCount)},
     {"constants", offsetof(api::VertexState, constants), sizeof(api::VertexState::constants)},
     {"bufferCount", offsetof(api::VertexState, bufferCount), sizeof(api::VertexState::bufferCount)},
     {"buffers", offsetof(api::VertexState, buffers), sizeof(api::VertexState::buffers)}}},
    {"PrimitiveState", sizeof(api::PrimitiveState), alignof(api::PrimitiveState),
     {{"nextInChain", offsetof(api::PrimitiveState, nextInChain), sizeof(api::PrimitiveState::nextInChain)},
     {"topology", offsetof(api::PrimitiveState, topology), sizeof(api::PrimitiveState::topology)},
     {"stripIndexFormat", offsetof(api::PrimitiveState, stripIndexFormat), sizeof(api::PrimitiveState::stripIndexFormat)},
     {"frontFace", offsetof(api::PrimitiveState, frontFace), sizeof(api::PrimitiveState::frontFace)},
     {"cullMode", offsetof(api::PrimitiveState, cullMode), sizeof(api::PrimitiveState::cullMode)},
     {"unclippedDepth", offsetof(api::PrimitiveState, unclippedDepth), sizeof(api::PrimitiveState::unclippedDepth)}}},
    {"MultisampleState", sizeof(api::MultisampleState), alignof(api::MultisampleState),
     {{"nextInChain", offsetof(api::MultisampleState, nextInChain), sizeof(api::MultisampleState::nextInChain)},
     {"count", offsetof(api::MultisampleState, count), sizeof(api::MultisampleState::count)},
     {"mask", offsetof(api::MultisampleState, mask), sizeof(api::MultisampleState::mask)},
     {"alphaToCoverageEnabled", offsetof(api::MultisampleState, alphaToCoverageEnabled), sizeof(api::MultisampleState::alphaToCoverageEnabled)}}},
    {"ColorTargetState", sizeof(api::ColorTargetState), alignof(api::ColorTargetState),
     {{"nextInChain", offsetof(api::ColorTargetState, nextInChain), sizeof(api::ColorTargetState::nextInChain)},
     {"format", offsetof(api::ColorTargetState, format), sizeof(api::ColorTargetState::format)},
     {"blend", offsetof(api::ColorTargetState, blend), sizeof(api::ColorTargetState::blend)},
     {"writeMask", offsetof(api::ColorTargetState, writeMask), sizeof(api::ColorTargetState::writeMask)}}},
    {"FragmentState", sizeof(api::FragmentState), alignof(api::FragmentState),
     {{"nextInChain", offsetof(api::FragmentState, nextInChain), sizeof(api::FragmentState::nextInChain)},
     {"module", offsetof(api::FragmentState, module), sizeof(api::FragmentState::module)},
     {"entryPoint", offsetof(api::FragmentState, entryPoint), sizeof(api::FragmentState::entryPoint)},
     {"constantCount", offsetof(api::FragmentState, constantCount), sizeof(api::FragmentState::constantCount)},
     {"constants", offsetof(api::FragmentState, constants), sizeof(api::FragmentState::constants)},
     {"targetCount", offsetof(api::FragmentState, targetCount), sizeof(api::FragmentState::targetCount)},
     {"targets", offsetof(api::FragmentState, targets), sizeof(api::FragmentState::targets)}}},
    {"RenderPipelineDescriptor", sizeof(api::RenderPipelineDescriptor), alignof(api::RenderPipelineDescriptor),
     {{"nextInChain", offsetof(api::RenderPipelineDescriptor, nextInChain), sizeof(api::RenderPipelineDescriptor::nextInChain)},
     {"label", offsetof(api::RenderPipelineDescriptor, label), sizeof(api::RenderPipelineDescriptor::label)},
     {"layout", offsetof(api::RenderPipelineDescriptor, layout), sizeof(api::RenderPipelineDescriptor::layout)},
     {"vertex", offsetof(api::RenderPipelineDescriptor, vertex), sizeof(api::RenderPipelineDescriptor::vertex)},
     {"primitive", offsetof(api::RenderPipelineDescriptor, primitive), sizeof(api::RenderPipelineDescriptor::primitive)},
     {"depthStencil", offsetof(api::RenderPipelineDescriptor, depthStencil), sizeof(api::RenderPipelineDescriptor::depthStencil)},
     {"multisample", offsetof(api::RenderPipelineDescriptor, multisample), sizeof(api::RenderPipelineDescriptor::multisample)},
     {"fragment", offsetof(api::RenderPipelineDescriptor, fragment), sizeof(api::RenderPipelineDescriptor::fragment)}}},
    {"CommandEncoderDescriptor", sizeof(api::CommandEncoderDescriptor), alignof(api::CommandEncoderDescriptor),
     {{"nextInChain", offsetof(api::CommandEncoderDescriptor, nextInChain), sizeof(api::CommandEncoderDescriptor::nextInChain)},
     {"label", offsetof(api::CommandEncoderDescriptor, label), sizeof(api::CommandEncoderDescriptor::label)}}},
    {"ComputePassDescriptor", sizeof(api::ComputePassDescriptor), alignof(api::ComputePassDescriptor),
     {{"nextInChain", offsetof(api::ComputePassDescriptor, nextInChain), sizeof(api::ComputePassDescriptor::nextInChain)},
     {"label", offsetof(api::ComputePassDescriptor, label), sizeof(api::ComputePassDescriptor::label)},
     {"timestampWrites", offsetof(api::ComputePassDescriptor, timestampWrites), sizeof(api::ComputePassDescriptor::timestampWrites)}}},
    {"Color", sizeof(api::Color), alignof(api::Color),
     {{"r", offsetof(api::Color, r), sizeof(api::Color::r)},
     {"g", offsetof(api::Color, g), sizeof(api::Color::g)},
     {"b", offsetof(api::Color, b), sizeof(api::Color::b)},
     {"a", offsetof(api::Color, a), sizeof(api::Color::a)}}},
    {"RenderPassColorAttachment", sizeof(api::RenderPassColorAttachment), alignof(api::RenderPassColorAttachment),
     {{"nextInChain", offsetof(api::RenderPassColorAttachment, nextInChain), sizeof(api::RenderPassColorAttachment::nextInChain)},
     {"view", offsetof(api::RenderPassColorAttachment, view), sizeof(api::RenderPassColorAttachment::view)},
     {"depthSlice", offsetof(api::RenderPassColorAttachment, depthSlice), sizeof(api::RenderPassColorAttachment::depthSlice)},
     {"resolveTarget", offsetof(api::RenderPassColorAttachment, resolveTarget), sizeof(api::RenderPassColorAttachment::resolveTarget)},
     {"loadOp", offsetof(api::RenderPassColorAttachment, loadOp), sizeof(api::RenderPassColorAttachment::loadOp)},
     {"storeOp", offsetof(api::RenderPassColorAttachment, storeOp), sizeof(api::RenderPassColorAttachment::storeOp)},
     {"clearValue", offsetof(api::RenderPassColorAttachment, clearValue), sizeof(api::RenderPassColorAttachment::clearValue)}}},
    {"RenderPassDescriptor", sizeof(api::RenderPassDescriptor), alignof(api::RenderPassDescriptor),
     {{"nextInChain", offsetof(api::RenderPassDescriptor, nextInChain), sizeof(api::RenderPassDescriptor::nextInChain)},
     {"label", offsetof(api::RenderPassDescriptor, label), sizeof(api::RenderPassDescriptor::label)},
     {"colorAttachmentCount", offsetof(api::RenderPassDescriptor, colorAttachmentCount), sizeof(api::RenderPassDescriptor::colorAttachmentCount)},
     {"colorAttachments", offsetof(api::RenderPassDescriptor, colorAttachments), sizeof(api::RenderPassDescriptor::colorAttachments)},
     {"depthStencilAttachment", offsetof(api::RenderPassDescriptor, depthStencilAttachment), sizeof(api::RenderPassDescriptor::depthStencilAttachment)},
     {"occlusionQuerySet", offsetof(api::RenderPassDescriptor, occlusionQuerySet), sizeof(api::RenderPassDescriptor::occlusionQuerySet)},
     {"timestampWrites", offsetof(api::RenderPassDescriptor, timestampWrites), sizeof(api::RenderPassDescriptor::timestampWrites)}}},
    {"CommandBufferDescriptor", sizeof(api::CommandBufferDescriptor), alignof(api::CommandBufferDescriptor),
     {{"nextInChain", offsetof(api::CommandBufferDescriptor, nextInChain), sizeof(api::CommandBufferDescriptor::nextInChain)},
     {"label", offsetof(api::CommandBufferDescriptor, label), sizeof(api::CommandBufferDescriptor::label)}}},
    {"TexelCopyBufferLayout", sizeof(api::TexelCopyBufferLayout), alignof(api::TexelCopyBufferLayout),
     {{"offset", offsetof(api::TexelCopyBufferLayout, offset), sizeof(api::TexelCopyBufferLayout::offset)},
     {"bytesPerRow", offsetof(api::TexelCopyBufferLayout, bytesPerRow), sizeof(api::TexelCopyBufferLayout::bytesPerRow)},
     {"rowsPerImage", offsetof(api::TexelCopyBufferLayout, rowsPerImage), sizeof(api::TexelCopyBufferLayout::rowsPerImage)}}},
    {"TexelCopyBufferInfo", sizeof(api::TexelCopyBufferInfo), alignof(api::TexelCopyBufferInfo),
     {{"layout", offsetof(api::TexelCopyBufferInfo, layout), sizeof(api::TexelCopyBufferInfo::layout)},
     {"buffer", offsetof(api::TexelCopyBufferInfo, buffer), sizeof(api::TexelCopyBufferInfo::buffer)}}},
    {"TexelCopyTextureInfo", sizeof(api::TexelCopyTextureInfo), alignof(api::TexelCopyTextureInfo),
     {{"texture", offsetof(api::TexelCopyTextureInfo, texture), sizeof(api::TexelCopyTextureInfo::texture)},
     {"mipLevel", offsetof(api::TexelCopyTextureInfo, mipLevel), sizeof(api::TexelCopyTextureInfo::mipLevel)},
     {"origin", offsetof(api::TexelCopyTextureInfo, origin), sizeof(api::TexelCopyTextureInfo::origin)},
     {"aspect", offsetof(api::TexelCopyTextureInfo, aspect), sizeof(api::TexelCopyTextureInfo::aspect)}}},
    };
    // The reference points to static storage, so callers can loop over it directly and keep
    // references to its elements.
    return t;
}

// The page's counterpart of Layout. It has no name of its own because the name is the key of the
// map that holds it.
struct PageStruct {
    // The zeros are there just for the moment between the map creating the entry and the heading's
    // two numbers being stored.
    std::size_t size = 0, align = 0;
    std::vector<Member> members;
};

// "##### `WGPUName` — N bytes, alignment A" and its member rows "| # | `m` | `type` | off | size |".
std::map<std::string, PageStruct> page_structs(const std::string& page) {
    // Works as a small state machine over the lines: a struct heading opens an entry, the rows
    // below add members to it, and the next heading closes it. Lines that are neither are passed
    // over, so prose between the tables does no harm.
    std::map<std::string, PageStruct> out;
    // The dash is a multi-byte UTF-8 character which this char regex matches byte for byte, so
    // page and source must share that encoding. Exactly five # signs followed by white space are
    // asked for; a heading of another level does not open a struct.
    const std::regex head(R"(^#####\s+`WGPU(\w+)`\s+—\s+(\d+) bytes, alignment (\d+))");
    // The row number and the type are matched but not captured: the three groups are name, offset
    // and size. For example "| 1 | `length` | `size_t` | 8 | 8 |" gives length, 8, 8. The type
    // cell may hold anything but a backtick, so pointer types with spaces and stars pass.
    const std::regex row(R"(^\|\s*\d+\s*\|\s*`(\w+)`\s*\|\s*`[^`]*`\s*\|\s*(\d+)\s*\|\s*(\d+)\s*\|)");
    std::istringstream lines(page);
    std::string line;
    // Points into the map. That stays valid while more structs are added, because std::map does
    // not move its elements on insertion; a hash map with values held inline or a vector would not
    // give that. Null means that no struct is open.
    PageStruct* current = nullptr;
    // None of the patterns is tied to the end of the line, so a carriage return left over from
    // Windows line endings does not spoil a match.
    while (std::getline(lines, line)) {
        std::smatch m;
        // Must be tried before the plain # test below, since a struct heading starts with # as
        // well and would otherwise close the table instead of opening one.
        if (std::regex_search(line, m, head)) {
            // Creates the entry, or finds it again if the page repeats a heading. In that case
            // size and alignment are overwritten but the new rows are added after the old ones,
            // which shows up later as a wrong member count.
            current = &out[m[1]];
            current->size = std::stoul(m[2]);
            current->align = std::stoul(m[3]);
        } else if (line.starts_with("#")) {
            // Any other heading ends the struct. Without this, a numbered table in a later section
            // with cells of the same shape would be added to the last struct read.
            current = nullptr;
        } else if (current && std::regex_search(line, m, row)) {
            // The row number is not used, so the order of the rows on the page is what becomes the
            // member order.
            current->members.push_back({m[1], std::stoul(m[2]), std::stoul(m[3])});
        }
    }
    // A page whose format no longer fits the patterns gives an empty map, not an error; the test
    // guards against that with its minimum count.
    return out;
}

// Fixture for the tests that need the page. GoogleTest makes a new object and calls SetUp for each
// of them, so none sees text changed by another, at the price of reading the file each time.
class Page : public ::testing::Test {
protected:
    void SetUp() override {
        // Asked before the read, because an absent file would come back as empty text and the
        // tests would then complain of missing structs instead of a missing page. The message
        // carries the full path that was looked for.
        VX_REQUIRE_ORACLE(std::filesystem::exists(design_page()), "the WebGPU reference page " + design_page().string());
        page_ = read_page();
    }
    // The raw Markdown. Each test parses out of it just the tables it needs.
    std::string page_;
};

// Walks our table and looks each struct up on the page. The check runs one way: structs that the
// page has and we do not declare are ignored.
TEST_F(Page, EveryStructHasTheLibrarysLayout) {
    const auto structs = page_structs(page_);
    // Shows that the parser really understood the page. If its format changed and few headings
    // matched, this reports the cause at once, before a lookup fails on whatever struct comes
    // first.
    ASSERT_GT(structs.size(), 50u);
    for (const Layout& ours : our_layouts()) {
        // Adds the struct's name to each failure reported below, as the size and alignment checks
        // do not print it themselves.
        SCOPED_TRACE(ours.name);
        const auto it = structs.find(ours.name);
        // Has to be fatal, since the lines below go through the iterator. A fatal failure leaves
        // the whole test, so the structs after this one are not compared in that run.
        ASSERT_NE(it, structs.end()) << "not on the page";
        EXPECT_EQ(ours.size, it->second.size);
        EXPECT_EQ(ours.align, it->second.align);
        // Fatal too, because the loop uses one index for both lists and would read past the end of
        // the shorter one. It also catches a member that was left out of our table but stands on
        // the page.
        ASSERT_EQ(ours.members.size(), it->second.members.size());
        // These checks are not fatal, so one run shows the full extent of a mismatch: a member
        // inserted early, for instance, shifts the names and offsets of those after it.
        for (std::size_t i = 0; i < ours.members.size(); ++i) {
            EXPECT_EQ(ours.members[i].name, it->second.members[i].name) << "member " << i;
            EXPECT_EQ(ours.members[i].offset, it->second.members[i].offset) << ours.members[i].name;
            EXPECT_EQ(ours.members[i].size, it->second.members[i].size) << ours.members[i].name;
        }
    }
}

// "| `WGPUEnum` | `A` 0 · `B` 1 · … |" → value by "Enum_Name"; hex and decimal.
std::map<std::string, std::uint64_t> page_values(const std::string& page) {
    // Collects values of several table shapes into one map. The keys have the form Type_Name
    // without the WGPU prefix, such as TextureFormat_RGBA8Unorm, which is the form the test's
    // macros build from our own identifiers.
    std::map<std::string, std::uint64_t> out;
    // Takes the type from the first cell and the whole second cell as one piece, up to the next
    // bar. Rows whose second cell is a bare number match as well, but they hold no backticked
    // items and so add nothing in this pass.
    const std::regex row(R"(^\|\s*`WGPU(\w+)`\s*\|([^|]*)\|)");
    // The hexadecimal form has to come first. Alternatives are tried in order, so with the decimal
    // one in front "0x10" would match as just its leading 0 and give a wrong value without any
    // error.
    const std::regex item(R"(`(\w+)`\s+(0x[0-9A-Fa-f]+|\d+))");
    std::istringstream lines(page);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, row)) continue;
        const std::string type = m[1];
        // A named copy is needed: the iterator below keeps positions inside this string, so it
        // must outlive the loop. The string produced by m[2] on its own would be gone after the
        // expression.
        const std::string cells = m[2];
        // Steps through the items of the cell. From "`A` 0 · `B` 0x10" in a row for WGPUEnum come
        // Enum_A = 0 and Enum_B = 16. Base 0 lets stoull choose by prefix; it also means that a
        // decimal written with a leading zero would be read as octal.
        for (auto i = std::sregex_iterator(cells.begin(), cells.end(), item); i != std::sregex_iterator(); ++i)
            out[type + "_" + (*i)[1].str()] = std::stoull((*i)[2].str(), nullptr, 0);
    }
    // "| `rgba8unorm` | `WGPUTextureFormat_RGBA8Unorm` | 0x00000012 |" and the sType/feature/constant rows
    const std::regex named(R"(^\|\s*`[^`]*`\s*\|\s*`WGPU(\w+)`\s*\|\s*(0x[0-9A-Fa-f]+))");
    // For rows with the full name in the first cell and the number right after it. The group takes
    // everything after WGPU, underscore included, so a constant such as WGPU_STRLEN is stored
    // under "_STRLEN".
    const std::regex sname(R"(^\|\s*`WGPU(\w+)`\s*\|\s*(0x[0-9A-Fa-f]+|\d+)\s*\|)");
    // A second stream over the same text, since the first one has reached its end.
    std::istringstream again(page);
    while (std::getline(again, line)) {
        // Shared by the two searches in the next line: if the first fails, the second fills it
        // afresh. In both patterns group 1 is the name and group 2 the number, which is why one
        // assignment serves either. For the format row quoted above, the key is
        // TextureFormat_RGBA8Unorm and 0x00000012 becomes 18.
        std::smatch m;
        if (std::regex_search(line, m, named) || std::regex_search(line, m, sname)) out[m[1]] = std::stoull(m[2], nullptr, 0);
    }
    // Where a key was found in both passes, the value from the second one stands.
    return out;
}

// Compares by name, so the order of the list below is free. Just the values listed are checked: an
// enumerator added to the header is not covered until it gets an entry here.
TEST_F(Page, EveryValueWeUseIsTheLibrarys) {
    const auto v = page_values(page_);
    // Pairs the page's key with our number. The number is widened to the 64 bits of the map's
    // values, so enums and flags are compared in the same way whatever their underlying type.
    struct Case {
        const char* name;
        std::uint64_t ours;
    };
// Builds key and value from the same two identifiers, so they cannot drift apart: V(LoadOp, Clear)
// becomes "LoadOp_Clear" with api::LoadOp::Clear. A name missing from our header is a compile
// error. The cast is needed because a scoped enumerator does not turn into an integer by itself.
#define V(type, value) Case{#type "_" #value, static_cast<std::uint64_t>(api::type::value)}
// For flags, which are constants in a namespace with a name of its own; hence the extra argument.
// F(map_mode, MapMode, Read) becomes "MapMode_Read" with api::map_mode::Read. There is no cast,
// and the braces reject a constant that would be narrowed.
#define F(ns, type, value) Case{#type "_" #value, api::ns::value}
    // The array takes its length from the entries, so adding one needs no other change. The two
    // macros are undefined right after it, which keeps their one-letter names from touching later
    // code.
    const Case cases[] = {
        V(SType, ShaderSourceWGSL), V(SType, DawnTogglesDescriptor), V(SType, RequestAdapterOptionsGetGLProc),
        V(SType, CompatibilityModeLimits),
        V(BackendType, Undefined), V(BackendType, Null), V(BackendType, D3D11), V(BackendType, D3D12),
        V(BackendType, Metal), V(BackendType, Vulkan), V(BackendType, OpenGL), V(BackendType, OpenGLES),
        V(AdapterType, DiscreteGPU), V(AdapterType, IntegratedGPU), V(AdapterType, CPU), V(AdapterType, Unknown),
        V(FeatureLevel, Compatibility), V(FeatureLevel, Core), V(PowerPreference, LowPower),
        V(PowerPreference, HighPerformance), V(CallbackMode, WaitAnyOnly), V(CallbackMode, AllowProcessEvents),
        V(CallbackMode, AllowSpontaneous), V(WaitStatus, Success), V(WaitStatus, TimedOut), V(WaitStatus, Error),
        V(Status, Success), V(Status, Error), V(RequestAdapterStatus, Success), V(RequestAdapterStatus, Unavailable),
        V(RequestDeviceStatus, Success), V(RequestDeviceStatus, Error), V(DeviceLostReason, Destroyed),
        V(DeviceLostReason, CallbackCancelled), V(DeviceLostReason, FailedCreation), V(ErrorType, NoError),
        V(ErrorType, Validation), V(ErrorType, OutOfMemory), V(ErrorFilter, Validation), V(PopErrorScopeStatus, Success),
        V(MapAsyncStatus, Success), V(MapAsyncStatus, Aborted), V(QueueWorkDoneStatus, Success),
        V(TextureDimension, D2),
        V(TextureViewDimension, D2), V(TextureAspect, All), V(TextureSampleType, BindingNotUsed),
        V(TextureSampleType, Float), V(TextureSampleType, UnfilterableFloat), V(TextureSampleType, Uint),
        V(BufferBindingType, BindingNotUsed), V(BufferBindingType, Uniform), V(BufferBindingType, Storage),
        V(BufferBindingType, ReadOnlyStorage), V(SamplerBindingType, BindingNotUsed),
        V(StorageTextureAccess, BindingNotUsed), V(PrimitiveTopology, TriangleStrip), V(FrontFace, CCW),
        V(CullMode, None), V(LoadOp, Clear), V(StoreOp, Store), V(TextureFormat, Undefined),
        V(TextureFormat, RGBA8Unorm), V(TextureFormat, RGBA16Uint), V(TextureFormat, RGBA16Float),
        V(TextureFormat, RGBA32Float), V(FeatureName, CoreFeaturesAndLimits), V(FeatureName, Float32Filterable),
        V(FeatureName, Float32Blendable), V(FeatureName, ShaderF16), V(FeatureName, TimestampQuery),
        V(FeatureName, SharedTextureMemoryDXGISharedHandle),
        F(buffer_usage, BufferUsage, MapRead), F(buffer_usage, BufferUsage, CopySrc), F(buffer_usage, BufferUsage, CopyDst),
        F(buffer_usage, BufferUsage, Uniform), F(buffer_usage, BufferUsage, Storage),
        F(texture_usage, TextureUsage, CopySrc), F(texture_usage, TextureUsage, CopyDst),
        F(texture_usage, TextureUsage, TextureBinding), F(texture_usage, TextureUsage, StorageBinding),
        F(texture_usage, TextureUsage, RenderAttachment), F(map_mode, MapMode, Read),
        F(shader_stage, ShaderStage, Vertex), F(shader_stage, ShaderStage, Fragment), F(shader_stage, ShaderStage, Compute),
        F(color_write_mask, ColorWriteMask, All),
    };
#undef V
#undef F
    for (const Case& c : cases) {
        // A copy, because the loop below may rewrite it. "TextureDimension_D2" has "_D2" at 16,
        // and 16 + 3 is its length of 19, so it becomes "TextureDimension_2D". The test for the
        // end of the name protects the back ends: "BackendType_D3D11" has "_D3" at 11, but 14 is
        // not 17, and the name stays as it is.
        std::string name = c.name;
        // our enumerators cannot start with a digit: D2 stands for 2D
        for (const char* d : {"_D1", "_D2", "_D3"})
            if (auto at = name.find(d); at != std::string::npos && at + 3 == name.size()) name.replace(at, 3, std::string("_") + d[2] + "D");
        // Placed after the rewriting, so a failure shows the name that was really looked up on the
        // page.
        SCOPED_TRACE(name);
        const auto it = v.find(name);
        // Fatal because the next line reads through the iterator; the entries after a missing one
        // are then not checked in this run.
        ASSERT_NE(it, v.end()) << "not on the page";
        EXPECT_EQ(c.ours, it->second);
    }
    // Checked apart from the list, as it belongs to no enum and its key starts with the
    // underscore. at() throws if the page has no such row, which GoogleTest reports as a failure
    // of this test.
    EXPECT_EQ(api::kStrlen, v.at("_STRLEN"));
}

// Brings our spelling of a type or parameter list and the page's to one form, so that they can be
// compared as plain text. "(WGPUInstance a, size_t b)" and "Instance a, std::size_t b" both end as
// "Instancea,size_tb". Parameter names and the placing of const and * are kept, so they have to
// agree too.
std::string normalise(std::string s) {
    s = std::regex_replace(s, std::regex("WGPU"), "");
    // Has to run while the spaces are still there. The \b asks for a word boundary before std, and
    // once "const std::size_t" had been squeezed to "conststd::size_t" there would be none, so the
    // prefix would stay.
    s = std::regex_replace(s, std::regex(R"(\bstd::)"), "");
    // Drops parentheses along with white space, so it makes no difference whether a parameter list
    // is written with its enclosing pair.
    s = std::regex_replace(s, std::regex(R"([\s()]+)"), "");
    return s;
}

// Compares text with text: the strings that our entry table keeps for each function against the
// cells of the page. As in the other page tests, functions that we do not list are not looked at.
TEST_F(Page, EveryEntryPointHasTheLibrarysSignature) {
    std::map<std::string, std::pair<std::string, std::string>> page_fns;  // name → (result, parameters)
    // Wants three backticked cells: the function, its result and its parameters. The lower-case
    // wgpu keeps the type and enum tables out, as their names start with WGPU. The last two cells
    // may be empty and may hold a bar, since they end at the backtick.
    const std::regex row(R"(^\|\s*`(wgpu\w+)`\s*\|\s*`([^`]*)`\s*\|\s*`([^`]*)`\s*\|)");
    std::istringstream lines(page_);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        // A function listed twice keeps its last row.
        if (std::regex_search(line, m, row)) page_fns[m[1]] = {m[2], m[3]};
    }
    // The same guard as for the structs: too few rows means that the table's format has changed,
    // and it is better to say so than to report a single function as missing.
    ASSERT_GT(page_fns.size(), 100u);
    for (const auto& e : api::kProcEntries) {
        SCOPED_TRACE(e.symbol);
        // The symbol is looked up in full, wgpu prefix included, unlike the struct and value
        // names, which are stored without theirs.
        const auto it = page_fns.find(e.symbol);
        ASSERT_NE(it, page_fns.end()) << "not on the page";
        // Both sides go through normalise; doing it to one alone would leave prefixes or spaces on
        // the other and make equal signatures differ.
        EXPECT_EQ(normalise(e.result), normalise(it->second.first));
        EXPECT_EQ(normalise(e.parameters), normalise(it->second.second));
    }
}

#if !defined(_WIN32)
// Hashes the file with the system's sha256sum and compares the digest with the one fixed at build
// time. It is compiled just where popen and that program can be expected, and it does not load the
// library.
TEST(Library, IsTheKnownFile) {
    const std::filesystem::path lib = VANTORIX_WEBGPU_LIBRARY;
    // The macro may be an empty string when the build has no library, so emptiness is tested along
    // with existence.
    VX_REQUIRE_ORACLE(!lib.empty() && std::filesystem::exists(lib), "libwebgpu_wrapper.so fetched by the build (npm)");
    VX_REQUIRE_ORACLE(vantorix::testing::has_program("sha256sum"), "sha256sum");
    // The single quotes keep a path with spaces together as one argument to the shell.
    const std::string cmd = "sha256sum '" + lib.string() + "'";
    // Room for 127 characters and the terminating zero at a time. The digest's line also carries
    // the path and can be longer; the loop below then joins the pieces.
    std::array<char, 128> buf{};
    std::string out;
    // If the command cannot be started, out stays empty and the comparison at the end fails, so no
    // separate error path is needed here.
    if (FILE* f = popen(cmd.c_str(), "r")) {
        while (fgets(buf.data(), buf.size(), f)) out += buf.data();
        pclose(f);
    }
    // sha256sum prints the digest first: 256 bits at four bits a hex digit make 64 characters, and
    // the file name after them is cut off. On shorter or empty output substr returns what there is
    // and does not throw, because position 0 is valid even in an empty string.
    EXPECT_EQ(out.substr(0, 64), VANTORIX_WEBGPU_LIBRARY_SHA256);
}
#endif

// Whether the library file is mapped into this process now.
bool library_mapped(const std::filesystem::path& lib) {
#if defined(_WIN32)
    // GetModuleHandleW looks a module up without raising its reference count, so there is nothing
    // to release. That matters here: a check that held a reference would itself keep the DLL
    // loaded.
    return GetModuleHandleW(lib.c_str()) != nullptr;
#else
    // RTLD_NOLOAD makes dlopen report on a library that is already resident and return null
    // otherwise, so asking the question does not load it.
    void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_NOLOAD);
    // A successful dlopen raises the reference count even with RTLD_NOLOAD. Giving it back leaves
    // the count as it was found.
    if (h) dlclose(h);
    // The handle may already be closed at this point; it is just compared with null and not used.
    return h != nullptr;
#endif
}

// Every entry point resolves and an instance is made; the shutdown leaves the library resident on
// Linux and unloads the DLL on Windows (so the bundle can go), and the next use loads it again.
TEST(Library, EveryEntryPointResolvesAndTheShutdownUnloadsItOnWindows) {
    namespace webgpu = vantorix::gpu::webgpu;
    // The same build macro that is hashed above on other systems than Windows, here handed to the
    // loader.
    const std::filesystem::path lib = VANTORIX_WEBGPU_LIBRARY;
    VX_REQUIRE_ORACLE(!lib.empty() && std::filesystem::exists(lib), "the WebGPU library fetched by the build (npm)");
    // The path and the loaded library belong to the process, so an earlier test may have brought
    // the library in. The failure can be provoked just while nothing is loaded; otherwise this
    // part is skipped and the rounds below still run.
    if (!webgpu::optional_entry_point("wgpuCreateInstance")) {  // not loaded yet in this process
        // A missing file: the error names it and the system's reason; a later path is tried anew.
        const std::filesystem::path missing = lib.parent_path() / "no such folder" / lib.filename();
        // Keeps the right file name and puts a folder that should not exist before it: /a/lib.so
        // becomes /a/no such folder/lib.so. The path has to be set before procs() is called, as
        // that call does the loading.
        webgpu::set_library_path(missing);
        auto p = webgpu::procs();
        // Fatal, since error() may be read only when there is no value.
        ASSERT_FALSE(p.has_value());
        // rfind with start position 0 can match nowhere but at the very beginning, so this is a
        // test for a prefix that does not search the rest of the message.
        EXPECT_EQ(p.error().rfind("cannot load ", 0), 0u) << p.error();
        EXPECT_NE(p.error().find("no such folder"), std::string::npos) << p.error();
        // Checks that a reason follows the path without fixing its wording, which differs between
        // systems. The prefix has 12 characters; with a path of 40 the message must be longer than
        // 12 + 40 + 2 = 54, so a path followed by a bare two-character separator is not enough.
        EXPECT_GT(p.error().size(), std::string("cannot load ").size() + missing.string().size() + 2) << p.error();
    }
    // Replaces the missing path, if one was set above. That procs() succeeds afterwards shows that
    // the failed attempt was not remembered.
    webgpu::set_library_path(lib);
    // The second round is the real test of the shutdown: it asks for the entry points again after
    // the first round has shut everything down.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto p = webgpu::procs();
        // Fatal, because the table is read through p in the lines below. On failure the loader's
        // own message is printed.
        ASSERT_TRUE(p.has_value()) << p.error();
        // Views the table of function pointers as a plain array of words, so that it can be walked
        // by index without naming each member. Index i has to mean the same function here and in
        // kProcEntries, so both must keep the same order.
        const auto* words = reinterpret_cast<void* const*>(*p);
        // Backs up that view at compile time: the size must come to exactly one pointer for each
        // entry, so a member added to the struct without its entry, or the other way round, stops
        // the build.
        static_assert(sizeof(api::Procs) == api::kProcCount * sizeof(void*));
        // Not fatal, so one run names every symbol that was not found.
        for (std::size_t i = 0; i < api::kProcCount; ++i) EXPECT_NE(words[i], nullptr) << api::kProcEntries[i].symbol;
        // Shows that library_mapped does see the library when it is loaded. Without this, the
        // check after the shutdown could pass on Windows for the wrong reason, such as a path that
        // never matches.
        EXPECT_TRUE(library_mapped(lib));
        // Goes a step past finding symbols: an instance must really come out of the library.
        EXPECT_NE(webgpu::instance(), nullptr);
        // Where no back end finds an adapter (Wine without a GPU) the list is empty and nothing fails.
        for (const auto& a : webgpu::list_gpu_adapters()) std::printf("adapter: %s\n", a.c_str());
        // Fatal, as the state of the mapping checked next means something just after a shutdown
        // that succeeded. The pointers in words are not used past this point, because on Windows
        // the code they lead to is unmapped.
        ASSERT_TRUE(webgpu::shutdown_webgpu());
#if defined(_WIN32)
        // Checked in both rounds, so a reference left behind by the second load would be noticed
        // as well as one from the first.
        EXPECT_FALSE(library_mapped(lib)) << "the DLL stays loaded after the shutdown";
#else
        // Here the second round therefore starts with the library still mapped, and shows that the
        // runtime can be set up again on top of it.
        EXPECT_TRUE(library_mapped(lib));
#endif
    }
}

}  // namespace
