#pragma once
// The frame buffers a host hands to the per-frame path: where the pixels live (host memory or a
// GPU object of the host's), the buffer's size, row stride, optional image rectangle and rotation.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>

namespace vantorix::core {

// The memory of one frame. Handles are the host's; the engine never releases them.
struct PixelBufferRef {
    struct None {};
    // Host memory. An input buffer is only read.
    struct Cpu {
        std::span<std::byte> buffer;
    };
    struct OpenCL {
        void* texture = nullptr;
        void* queue = nullptr;
    };
    struct DirectX11 {
        void* texture = nullptr;
        void* device = nullptr;
        void* device_context = nullptr;
    };
    struct OpenGL {
        std::uint32_t texture = 0;
        void* context = nullptr;
    };
    struct Vulkan {
        void* texture = nullptr;
        void* device = nullptr;
        void* physical_device = nullptr;
        void* instance = nullptr;
    };
    struct CUDABuffer {
        void* buffer = nullptr;
    };
    // The variant index is the tag: 0 None, 1 Cpu, 2 OpenCL, 3 DirectX11, 4 OpenGL, 5 Vulkan, 6 CUDABuffer.
    std::variant<None, Cpu, OpenCL, DirectX11, OpenGL, Vulkan, CUDABuffer> value;
};

enum class BufferKind : std::uint8_t { None = 0, Cpu = 1, OpenCL = 2, DirectX11 = 3, OpenGL = 4, Vulkan = 5, CUDABuffer = 6 };
inline BufferKind kind_of(const PixelBufferRef& ref) { return static_cast<BufferKind>(ref.value.index()); }

struct PixelBufferDesc {
    using Rect = std::array<std::size_t, 4>;  // x, y, width, height

    PixelBufferRef data;
    std::pair<std::size_t, std::size_t> size{0, 0};  // width, height in pixels
    // Bytes from one image row to the next. Negative: the rows are stored bottom-up and a host
    // memory buffer starts at the last image row.
    std::int64_t stride = 0;
    std::optional<Rect> rect;     // the part that holds the image; absent: the whole buffer
    std::optional<float> rotation;  // degrees; absent: 0
    bool copied_per_frame = false;  // the handle is valid for this frame only

    // The host-memory span, or null for other kinds.
    const std::span<std::byte>* cpu() const {
        const auto* c = std::get_if<PixelBufferRef::Cpu>(&data.value);
        return c ? &c->buffer : nullptr;
    }
};

// The source frame (only read) and the output frame (written in place).
struct FrameBufferPair {
    PixelBufferDesc input;
    PixelBufferDesc output;
};

// The image rectangle as the kernel record holds it (x, y, w, h, each cut to 32 bits): the
// buffer's `rect`, or the whole buffer.
inline std::array<std::int32_t, 4> kernel_rect(const PixelBufferDesc& d) {
    auto cut = [](std::size_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); };
    if (d.rect) return {cut((*d.rect)[0]), cut((*d.rect)[1]), cut((*d.rect)[2]), cut((*d.rect)[3])};
    return {0, 0, cut(d.size.first), cut(d.size.second)};
}

// Bytes a host-memory frame of this geometry needs: |stride| x (height - 1) + width x pixel size;
// absent when that does not fit in 64 bits.
std::optional<std::size_t> required_buffer_bytes(std::pair<std::size_t, std::size_t> size, std::int64_t stride,
                                                 std::size_t pixel_size);

}  // namespace vantorix::core
