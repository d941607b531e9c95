// Per-frame state: the transform cache, the per-pixel-type values and the frame's kernel record.

#include <vantorix/core/stabilization/stabilization.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace vantorix::core {

namespace {

// Keeps the low 32 bits instead of clamping: 2^32 + 5 becomes 5, and 2^31 turns negative.
std::int32_t cut32(std::uint64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }


}  // namespace

// The last row counts only its pixels, not a full stride: 10x3 pixels of 4 bytes at stride 64 need
// 64 * 2 + 40 = 168 bytes. An overflow at any step gives nullopt.
std::optional<std::size_t> required_buffer_bytes(std::pair<std::size_t, std::size_t> size, std::int64_t stride,
                                                 std::size_t pixel_size) {
    // Must precede the arithmetic below, where a height of 0 would wrap size.second - 1.
    if (size.first == 0 || size.second == 0) return std::size_t{0};
    // Negating in unsigned arithmetic keeps the most negative stride well defined; -64 gives 64.
    const std::uint64_t step = stride < 0 ? 0 - static_cast<std::uint64_t>(stride) : static_cast<std::uint64_t>(stride);
    std::uint64_t rows, row, total;
    if (__builtin_mul_overflow(step, static_cast<std::uint64_t>(size.second - 1), &rows)) return std::nullopt;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(size.first), static_cast<std::uint64_t>(pixel_size), &row))
        return std::nullopt;
    if (__builtin_add_overflow(rows, row, &total)) return std::nullopt;
    return static_cast<std::size_t>(total);
}

// A hit also renews the entry's last_used, which puts it last in line for eviction by insert. A
// miss returns null and leaves the clock alone.
std::shared_ptr<const FrameTransform> FrameTransformCache::find(std::int64_t timestamp_us) {
    for (auto& e : entries_)
        if (e.timestamp == timestamp_us) {
            e.last_used = ++clock_;
            return e.transform;
        }
    return nullptr;
}

// Unlike find, leaves last_used untouched, so looking here does not keep an entry alive.
std::shared_ptr<const FrameTransform> FrameTransformCache::peek(std::int64_t timestamp_us) const {
    for (const auto& e : entries_)
        if (e.timestamp == timestamp_us) return e.transform;
    return nullptr;
}

// Replaces in place when the timestamp is already present, so a timestamp has at most one entry
// and a replacement evicts nothing.
void FrameTransformCache::insert(std::int64_t timestamp_us, std::shared_ptr<const FrameTransform> transform) {
    for (auto& e : entries_)
        if (e.timestamp == timestamp_us) {
            e.transform = std::move(transform);
            e.last_used = ++clock_;
            return;
        }
    if (entries_.size() >= kCapacity) {
        // The smallest last_used is the entry neither found nor written for longest: of 4, 9 and
        // 6, the 4 goes.
        auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                       [](const Entry& a, const Entry& b) { return a.last_used < b.last_used; });
        entries_.erase(oldest);
    }
    entries_.push_back({timestamp_us, ++clock_, std::move(transform)});
}

void FrameTransformCache::clear() {
    entries_.clear();
    // The generation changes with each clear, while clock_ keeps counting up.
    ++generation_;
}

// The float types have a nominal maximum of 1 but a limit of the largest float, so the limit
// leaves room for values above 1. For the integer types both numbers coincide.
PixelTypeValues pixel_type_values(PixelType type) {
    constexpr float f32_max = std::numeric_limits<float>::max();
    switch (type) {
        case PixelType::RgbaF32: return {16, 4, 1.0f, f32_max};
        case PixelType::RgbaF16: return {8, 4, 1.0f, f32_max};
        case PixelType::RgbaU16: return {8, 4, 65535.0f, 65535.0f};
        case PixelType::RgbaU8: break;
    }
    return {4, 4, 255.0f, 255.0f};
}

// Works on a copy: RgbaU8 on Wgsl gets a 0 to 1 value range in place of 0 to 255, and other
// combinations pass through unchanged.
KernelParams kernel_params_for_backend(const KernelParams& params, PixelType type, BackendKind kind) {
    KernelParams out = params;
    if (type == PixelType::RgbaU8 && kind == BackendKind::Wgsl) {
        out.max_pixel_value = 1.0f;
        out.pixel_value_limit = 1.0f;
    }
    return out;
}

// Writes s.kernel_flags as well as returning the transform, so the caller needs exclusive use of
// s.
FrameTransform frame_kernel_params(Stabilization& s, std::int64_t timestamp_us, const FrameBufferPair& buffers,
                                   PixelType type) {
    const ComputeSnapshot& c = s.compute;
    const double t_ms = static_cast<double>(timestamp_us) / 1000.0;
    const std::int32_t frame = frame_number_at(t_ms, c.fps);

    // Both bits are cleared before being set again, so a digital lens or horizontal readout
    // switched off since the previous frame does not linger. Other flags survive.
    s.kernel_flags = (s.kernel_flags & ~(kernel_flags::kDigitalLens | kernel_flags::kHorizontalRs)) |
                     (c.digital_lens ? kernel_flags::kDigitalLens : 0) | (c.horizontal_rs ? kernel_flags::kHorizontalRs : 0);

    // Comes first because the assignments below overwrite fields of its kernel_params, and
    // fitted_fov is read further down.
    FrameTransform t = FrameTransform::at_timestamp(c, t_ms, frame);
    KernelParams& k = t.kernel_params;
    k.width = cut32(s.size.first);
    k.height = cut32(s.size.second);
    k.output_width = cut32(s.output_size.first);
    k.output_height = cut32(s.output_size.second);
    k.stride = static_cast<std::int32_t>(buffers.input.stride);
    k.output_stride = static_cast<std::int32_t>(buffers.output.stride);
    k.interpolation = static_cast<std::int32_t>(s.interpolation);
    k.background = c.background_color;
    const PixelTypeValues v = pixel_type_values(type);
    k.bytes_per_pixel = v.bytes_per_pixel;
    k.pix_element_count = v.pix_element_count;
    k.max_pixel_value = v.max_pixel_value;
    k.pixel_value_limit = v.pixel_value_limit;
    k.canvas_scale = static_cast<float>(s.canvas.scale);
    k.flags = s.kernel_flags;
    k.input_rotation = buffers.input.rotation.value_or(0.0f);
    k.output_rotation = buffers.output.rotation.value_or(0.0f);
    k.source_rect = kernel_rect(buffers.input);
    k.output_rect = kernel_rect(buffers.output);

    float q = 1.0f;
    if (c.show_overview || c.show_safe_area) {
        const float fv = static_cast<float>(c.keyframes.value_at_timestamp(KeyframeKind::Fov, t_ms).value_or(c.fov));
        // The overview wins when both are shown. With fv = 0.5 it gives 1 + 1 / 0.5 = 3 under
        // adaptive zoom, otherwise 2. For the safe area alone, fv = 1.2 and a fitted_fov of 0.8
        // give 1.5 without adaptive zoom.
        if (c.show_overview)
            q = c.adaptive_zoom_window != 0.0 ? 1.0f + 1.0f / fv : 2.0f;
        else
            q = c.adaptive_zoom_window != 0.0 ? fv : fv / static_cast<float>(t.fitted_fov);
    }
    const float w = static_cast<float>(s.output_size.first), h = static_cast<float>(s.output_size.second);
    // Margins of a centred rectangle 1/q the output size: w = 1920 and q = 2 give hx = 480, so x
    // runs from 480 to 1440. q = 1 covers the whole output, and q below 1 makes the margins
    // negative.
    const float hx = (w - w / q) / 2.0f, hy = (h - h / q) / 2.0f;
    k.safe_area_rect = {hx, hy, w - hx, h - hy};
    return t;
}

}  // namespace vantorix::core
