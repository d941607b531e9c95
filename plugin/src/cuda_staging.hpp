#pragma once
// The host's CUDA render mode, served through host memory: both frames are copied from the
// host's CUDA memory into host memory, the frame is rendered there by whichever back end takes
// host memory, and the output is copied back. So every back end (the CPU warp included) serves a
// CUDA frame, and no GPU device of ours has to import CUDA memory.

#include "vantorix/core/stabilization/frame_buffers.hpp"

#include <cstddef>
#include <expected>
#include <memory>
#include <string>

namespace vantorix::plugin {

// True when the CUDA runtime and driver libraries load (once per process).
bool cuda_render_available();

class CudaStaging {
public:
    // Copies both frames of `cuda` (buffers of kind CUDABuffer, rows of |stride| bytes) into host
    // memory that this record owns. Errors: CUDA not loaded, a buffer of another kind or without memory, a negative
    // stride, a failing copy (its driver error).
    static std::expected<CudaStaging, std::string> stage(const core::FrameBufferPair& cuda);

    // The two frames in host memory, valid as long as this record.
    const core::FrameBufferPair& host_buffers() const { return host_; }

    // Copies the host output back into the host's CUDA output. Errors: the failing copy's.
    std::expected<void, std::string> copy_back() const;

private:
    core::FrameBufferPair host_;
    void* cuda_output_ = nullptr;
    std::unique_ptr<std::byte[]> memory_[2];
};

}  // namespace vantorix::plugin
