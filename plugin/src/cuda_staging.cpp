/*
 * Moves a frame pair from CUDA memory to host memory, and the rendered output back. cuda_frame
 * checks each descriptor and reduces it to a Frame; stage then allocates, copies and points the
 * descriptors in host_ at the copies. The caller renders into host_buffers and then calls
 * copy_back, which writes to the device address that stage kept in cuda_output_. This record does
 * not own that device memory, so it must still be valid at that point.
 */
#include "cuda_staging.hpp"

#include "vantorix/gpu/backends.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace vantorix::plugin {

namespace {

struct Frame {
    void* memory = nullptr;
    std::size_t row_bytes = 0;
    std::size_t rows = 0;
};

std::expected<Frame, std::string> cuda_frame(const core::PixelBufferDesc& d, const char* which) {
    const auto* c = std::get_if<core::PixelBufferRef::CUDABuffer>(&d.data.value);
    if (c == nullptr || c->buffer == nullptr) return std::unexpected(fmt::format("The {} frame is not CUDA memory", which));
    // The stride becomes an unsigned byte count below, where a negative one would turn into a huge
    // size.
    if (d.stride < 0) return std::unexpected(fmt::format("The {} CUDA frame has a negative row stride", which));
    return Frame{c->buffer, static_cast<std::size_t>(d.stride), d.size.second};
}

gpu::cuda::DevicePtr device(void* memory) { return reinterpret_cast<gpu::cuda::DevicePtr>(memory); }

}  // namespace

bool cuda_render_available() { return gpu::cuda_functions() != nullptr; }

std::expected<CudaStaging, std::string> CudaStaging::stage(const core::FrameBufferPair& cuda_buffers) {
    const gpu::CudaFunctions* cuda = gpu::cuda_functions();
    if (cuda == nullptr) return std::unexpected(gpu::cuda_library().error());
    auto in = cuda_frame(cuda_buffers.input, "source");
    if (!in) return std::unexpected(in.error());
    auto out = cuda_frame(cuda_buffers.output, "output");
    if (!out) return std::unexpected(out.error());
    CudaStaging s;
    // Copying the whole pair keeps each frame's size and stride; the loop then redirects the data
    // to host memory.
    s.host_ = cuda_buffers;
    s.cuda_output_ = out->memory;
    const Frame* frames[2] = {&*in, &*out};
    core::PixelBufferDesc* host[2] = {&s.host_.input, &s.host_.output};
    for (int i = 0; i < 2; ++i) {
        const Frame& f = *frames[i];
        // Not zeroed: the copy writes every byte. No memory kept past the frame (nothing of the
        // bundle outlives a host's render threads).
        const std::size_t bytes = f.row_bytes * f.rows;
        // Row padding is included: a stride of 7680 bytes and 1080 rows take 8294400 bytes.
        s.memory_[i].reset(new std::byte[bytes]);
        // The output too: the warp leaves pixels outside its output rectangle as the host had them.
        if (auto copied = gpu::cuda_copy_device_to_host(*cuda, s.memory_[i].get(), f.row_bytes, device(f.memory),
                                                              f.row_bytes, f.row_bytes, f.rows);
            !copied)
            return std::unexpected(copied.error());
        host[i]->data.value = core::PixelBufferRef::Cpu{std::span<std::byte>(s.memory_[i].get(), bytes)};
        host[i]->copied_per_frame = false;
    }
    // The spans point at heap blocks, so they stay valid when the record is moved.
    return s;
}

std::expected<void, std::string> CudaStaging::copy_back() const {
    const gpu::CudaFunctions* cuda = gpu::cuda_functions();
    if (cuda == nullptr) return std::unexpected(gpu::cuda_library().error());
    const auto& out = host_.output;
    // The dereference relies on stage having put a Cpu buffer into this descriptor.
    const std::span<std::byte>& memory = *out.cpu();
    const auto row_bytes = static_cast<std::size_t>(out.stride);
    return gpu::cuda_copy_host_to_device(*cuda, device(cuda_output_), row_bytes, memory.data(), row_bytes, row_bytes,
                                               out.size.second);
}

}  // namespace vantorix::plugin
