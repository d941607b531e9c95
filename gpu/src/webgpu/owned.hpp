#pragma once
// One reference to a WebGPU object, given back to the library when its owner goes. The entry
// points come from the table loaded at run time, so the owner keeps the table beside the handle.
// Objects whose memory should go at once, whatever else still refers to them (buffers, textures,
// the device), are destroyed before their reference is released.

#include "webgpu_api.hpp"

#include <utility>

namespace vantorix::gpu::webgpu {

// `Release` and `Destroy` are members of `api::Procs` taking a `T`; no `Destroy`: release only.
template <class T, auto Release, auto Destroy = nullptr>
class Owned {
public:
    Owned() = default;
    Owned(const api::Procs& p, T handle) noexcept : p_(&p), handle_(handle) {}
    Owned(Owned&& other) noexcept : p_(other.p_), handle_(std::exchange(other.handle_, nullptr)) {}
    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) {
            reset();
            p_ = other.p_;
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { reset(); }

    T get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != nullptr; }
    void reset() noexcept {
        if (handle_) release_handle(*p_, std::exchange(handle_, nullptr));
    }

    // Gives back a reference that no owner holds (a handle passed through an interface of raw
    // handles).
    static void release_handle(const api::Procs& p, T handle) noexcept {
        if constexpr (Destroy != nullptr) (p.*Destroy)(handle);
        (p.*Release)(handle);
    }

private:
    const api::Procs* p_ = nullptr;
    T handle_ = nullptr;
};

using OwnedAdapter = Owned<api::Adapter, &api::Procs::AdapterRelease>;
using OwnedDevice = Owned<api::Device, &api::Procs::DeviceRelease, &api::Procs::DeviceDestroy>;
using OwnedQueue = Owned<api::Queue, &api::Procs::QueueRelease>;
using OwnedBuffer = Owned<api::Buffer, &api::Procs::BufferRelease, &api::Procs::BufferDestroy>;
// A buffer that lives on while another object (a bind group) refers to it.
using BufferReference = Owned<api::Buffer, &api::Procs::BufferRelease>;
using OwnedTexture = Owned<api::Texture, &api::Procs::TextureRelease, &api::Procs::TextureDestroy>;
using OwnedTextureView = Owned<api::TextureView, &api::Procs::TextureViewRelease>;
using OwnedShaderModule = Owned<api::ShaderModule, &api::Procs::ShaderModuleRelease>;
using OwnedBindGroupLayout = Owned<api::BindGroupLayout, &api::Procs::BindGroupLayoutRelease>;
using OwnedPipelineLayout = Owned<api::PipelineLayout, &api::Procs::PipelineLayoutRelease>;
using OwnedBindGroup = Owned<api::BindGroup, &api::Procs::BindGroupRelease>;
using OwnedRenderPipeline = Owned<api::RenderPipeline, &api::Procs::RenderPipelineRelease>;
using OwnedComputePipeline = Owned<api::ComputePipeline, &api::Procs::ComputePipelineRelease>;
using OwnedCommandEncoder = Owned<api::CommandEncoder, &api::Procs::CommandEncoderRelease>;
using OwnedCommandBuffer = Owned<api::CommandBuffer, &api::Procs::CommandBufferRelease>;
using OwnedRenderPass = Owned<api::RenderPassEncoder, &api::Procs::RenderPassEncoderRelease>;
using OwnedComputePass = Owned<api::ComputePassEncoder, &api::Procs::ComputePassEncoderRelease>;

}  // namespace vantorix::gpu::webgpu
