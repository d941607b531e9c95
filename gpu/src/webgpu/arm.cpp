// The WGSL processor behind the shared set-up's arm interface.

#include <vantorix/gpu/webgpu.hpp>

#include "processor.hpp"
#include "runtime.hpp"


namespace vantorix::gpu::webgpu {

namespace {

class WebGpuFrameProcessor final : public gpu::GpuProcessor {
public:
    explicit WebGpuFrameProcessor(std::unique_ptr<WgslProcessor> p) : p_(std::move(p)) {}
    std::expected<void, std::string> process_frame(const FrameBufferPair& buffers, const FrameTransform& transform,
                                                   std::span<const std::uint8_t> drawing) override {
        return p_->process_frame(buffers, transform, drawing);
    }

private:
    std::unique_ptr<WgslProcessor> p_;
};

class WebGpuArm final : public gpu::GpuArm {
public:
    std::string_view name() const override { return kBackendName; }
    BackendKind kind() const override { return BackendKind::Wgsl; }
    // Each render thread keeps its own processors (when the Stabilization asks for that).
    bool thread_cached() const override { return true; }
    // (also off once the adapter request found nothing to take: no set-up, no error, for every frame)
    bool switched_off() const override { return gpu::BackendSwitches::webgpu_off() || no_adapter_to_take(); }
    bool takes(BufferKind kind) const override {
        return kind == BufferKind::Cpu || kind == BufferKind::DirectX11 || kind == BufferKind::Vulkan ||
               kind == BufferKind::CUDABuffer;
    }
    std::expected<std::unique_ptr<gpu::GpuProcessor>, std::string> make_processor(
        const gpu::ProcessorRequest& r) override {
        auto p = WgslProcessor::create(r.params, r.type, r.lens_model, r.digital_lens, r.buffers, r.canvas_len);
        if (!p) return std::unexpected(p.error().debug());
        return std::make_unique<WebGpuFrameProcessor>(std::move(*p));
    }
};

}  // namespace

std::shared_ptr<gpu::GpuArm> make_webgpu_arm() { return std::make_shared<WebGpuArm>(); }

}  // namespace vantorix::gpu::webgpu
