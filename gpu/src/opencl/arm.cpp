// The OpenCL back end as an arm of the shared set-up.

#include <vantorix/gpu/opencl.hpp>

namespace vantorix::gpu {

namespace {

class OpenClArm final : public GpuArm {
public:
    std::string_view name() const override { return "OpenCL"; }
    BackendKind kind() const override { return BackendKind::OpenCL; }
    // One OpenCL processor per Stabilization (its device memory follows the clip's frame size).
    bool thread_cached() const override { return false; }
    bool switched_off() const override { return BackendSwitches::opencl_off(); }
    // Once a device search found nothing, frames that need a device of our own go to the other back
    // ends without a set-up (and an error line) each; the host's own OpenCL memory names its device.
    bool takes(BufferKind k) const override {
        if (k == BufferKind::OpenCL) return true;
        return (k == BufferKind::Cpu || k == BufferKind::DirectX11 || k == BufferKind::OpenGL) &&
               !opencl_device_search_failed();
    }
    std::expected<std::unique_ptr<GpuProcessor>, std::string> make_processor(const ProcessorRequest& r) override {
        auto made = OpenClProcessor::create(r.params, opencl_pixel_types(r.type), r.lens_model, r.digital_lens, r.buffers,
                                            r.canvas_len);
        if (!made) return std::unexpected(made.error().debug());
        return std::unique_ptr<GpuProcessor>(std::move(*made));
    }
};

}  // namespace

std::shared_ptr<GpuArm> make_opencl_arm() { return std::make_shared<OpenClArm>(); }

}  // namespace vantorix::gpu
