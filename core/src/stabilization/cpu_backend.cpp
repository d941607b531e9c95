// The CPU resampler as a frame back end.

#include <vantorix/core/stabilization/stabilization.hpp>

#include <vantorix/platform/log.hpp>

namespace vantorix::core {

namespace {

// Adapts the CPU warp to the frame back end interface. It has no fields, so one instance carries
// nothing from frame to frame.
class CpuBackend final : public FrameBackend {
public:
    // The returned optional is never empty here: each path gives either the finished frame or an
    // error. The caller's result is taken by value and returned with only the back end name
    // changed.
    std::optional<std::expected<ProcessedFrame, CoreError>> process(const Stabilization&, const FrameBufferPair& b,
                                                                   PixelType type, const Frame& frame,
                                                                   ProcessedFrame result) override {
        const auto* in = b.input.cpu();
        const auto* out = b.output.cpu();
        // Not in host memory: the resampler cannot reach it, and nothing comes after it.
        if (!in || !out) return std::unexpected(CoreError::Unknown{});
        const cpu_undistort::SourceImage src{*in, b.input.size.first, b.input.size.second, b.input.stride};
        const cpu_undistort::TargetImage dst{*out, b.output.size.first, b.output.size.second, b.output.stride};
        // The parameters are prepared for this pixel type with no GPU kind, and the warp must
        // receive this copy rather than the frame's own.
        const KernelParams params = kernel_params_for_backend(frame.transform.kernel_params, type, BackendKind::None);
        auto warped = cpu_undistort::warp_frame_cpu(type, src, dst, params, frame.lens_model, frame.digital_lens,
                                                    frame.transform.matrices);
        if (!warped) {
            // The reason is kept only in the log, as the caller receives Unknown.
            VX_ERROR("vantorix_core::stabilization", "CPU warp refused the frame: {}", cpu_undistort::to_string(warped.error()));
            return std::unexpected(CoreError::Unknown{});
        }
        result.backend = "CPU";
        return result;
    }
};

}  // namespace

std::shared_ptr<FrameBackend> make_cpu_backend() { return std::make_shared<CpuBackend>(); }

}  // namespace vantorix::core
