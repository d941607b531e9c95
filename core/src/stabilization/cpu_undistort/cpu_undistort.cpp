// The CPU warp: checks the buffers, sets a frame up and runs its rows on the pool, the rows of
// warp_rows.hpp as they are or, on a processor with AVX2 and F16C, those built for it in
// cpu_undistort_x8_*.cpp.

#include <vantorix/platform/log.hpp>

#include "warp_rows.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

// After oneTBB: with MinGW, <cpuid.h>'s __cpuid macro breaks the <intrin.h> that oneTBB includes.
#if VX_WARP_AVX2
#include "cpu_features.hpp"
#endif

#include <limits>
#include <memory>
#include <vector>

namespace vantorix::core::cpu_undistort {
namespace {

using namespace warp;

constexpr const char* kLogTarget = "vantorix_core::stabilization::cpu_undistort";

// Every half's f32 value (256 KiB): a source tap then costs four loads instead of a conversion
// call, and the values are those of the conversion itself.
const std::vector<float>& half_table() {
    static const std::vector<float> table = [] {
        std::vector<float> t(65536);
        for (std::uint32_t h = 0; h < 65536; h += 4) {
            const auto f = f16x4_to_f32x4({std::uint16_t(h), std::uint16_t(h + 1), std::uint16_t(h + 2), std::uint16_t(h + 3)});
            std::memcpy(t.data() + h, f.data(), 16);
        }
        return t;
    }();
    return table;
}

void warp_rows(const Frame& fr, std::uint64_t rows, RowFn row_fn) {
    // Isolated: while this thread waits for its rows it runs only this loop's tasks, never one
    // that could take a lock the caller holds.
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, rows), [&](const tbb::blocked_range<std::uint64_t>& r) {
            for (std::uint64_t y = r.begin(); y != r.end(); ++y) row_fn(fr, y);
        });
    });
}

template <class Px, class K>
struct ScalarRow {
    static void run(const Frame& fr, std::uint64_t y) { warp_row_cpu<Px, K, false>(fr, y); }
};

// Bytes an image of this shape needs, or nothing when it cannot be addressed at all.
std::optional<std::uint64_t> bytes_needed(std::uint64_t width, std::uint64_t height, std::int64_t stride,
                                          std::size_t pixel) {
    if (width == 0 || height == 0) return 0;
    const std::uint64_t abs_stride = stride < 0 ? std::uint64_t(0) - std::uint64_t(stride) : std::uint64_t(stride);
    std::uint64_t rows = 0, row = 0, total = 0;
    if (__builtin_mul_overflow(abs_stride, height - 1, &rows) || __builtin_mul_overflow(width, pixel, &row) ||
        __builtin_add_overflow(rows, row, &total))
        return std::nullopt;
    return total;
}

template <class Span>
auto first_row(Span bytes, std::uint64_t height, std::int64_t stride) {
    // A bottom-up buffer starts with the image's last row.
    return stride < 0 ? bytes.data() + (height - 1) * (std::uint64_t(0) - std::uint64_t(stride)) : bytes.data();
}

// Whether the eight-lane lens functions cover this lens model (0..5) and digital lens (6..8).
bool lanes_know(DistortionModel lens, std::optional<DistortionModel> digital) {
    const auto index = [](DistortionModel m) { return unsigned(m); };
    return index(lens) <= index(DistortionModel::Insta360) &&
           (!digital || (index(*digital) >= index(DistortionModel::GoProSuperview) &&
                         index(*digital) <= index(DistortionModel::DigitalStretch)));
}

std::atomic<bool> g_simd_enabled{true};
std::atomic<bool> g_sampling_enabled{true};

// The per-column tables of a frame, kept by the calling thread from one frame to the next (render
// threads warp frame after frame of one size). A frame warped while the thread's tables are in
// use (a nested call) gets tables of its own.
struct ColumnTableSet {
    std::vector<float> x;
    std::unique_ptr<bool[]> inside;  // (not a std::vector<bool>, which packs bits)
    std::size_t inside_size = 0;
    bool busy = false;
};

class ColumnTables {
public:
    explicit ColumnTables(std::size_t columns) {
        thread_local ColumnTableSet kept;
        t_ = kept.busy ? &own_ : &kept;
        t_->busy = true;
        if (t_->x.size() < columns) t_->x.resize(columns);
        if (t_->inside_size < columns) {
            t_->inside.reset(new bool[columns]);
            t_->inside_size = columns;
        }
    }
    ~ColumnTables() { t_->busy = false; }
    ColumnTables(const ColumnTables&) = delete;
    ColumnTables& operator=(const ColumnTables&) = delete;
    float* x() { return t_->x.data(); }
    bool* inside() { return t_->inside.get(); }

private:
    ColumnTableSet own_;
    ColumnTableSet* t_;
};

}  // namespace

bool set_simd_enabled(bool enabled) { return g_simd_enabled.exchange(enabled); }
bool set_sampling_enabled(bool enabled) { return g_sampling_enabled.exchange(enabled); }

std::size_t pixel_size(PixelType type) {
    switch (type) {
        case PixelType::RgbaU8: return 4;
        case PixelType::RgbaU16: return 8;
        case PixelType::RgbaF16: return 8;
        case PixelType::RgbaF32: return 16;
    }
    return 16;
}

std::string_view to_string(WarpError error) {
    switch (error) {
        case WarpError::ZeroOutputStride: return "the output stride is 0";
        case WarpError::InputTooShort: return "the input buffer is shorter than its rows";
        case WarpError::OutputTooShort: return "the output buffer is shorter than its rows";
        case WarpError::OutputRowsOverlap: return "the output stride is not a whole row of pixels";
        case WarpError::PixelSizeMismatch: return "bytes per pixel do not match the pixel type";
        case WarpError::MatrixCountMismatch: return "the matrix count does not match the matrices";
        case WarpError::SourceRectOutsideInput: return "the source rectangle reaches outside the input";
    }
    return "unknown warp error";
}

namespace {

// What a frame's positions need: everything of the Frame but its images and column tables.
Frame frame_geometry(const KernelParams& kp, DistortionModel lens, std::optional<DistortionModel> digital_lens,
                     std::span<const MatrixEntry> matrices) {
    Frame fr{};
    fr.kp = &kp;
    fr.matrices = matrices;
    fr.lens = lens;
    if ((kp.flags & kernel_flags::kDigitalLens) != 0) fr.digital = digital_lens;
    for (std::size_t c = 0; c < 4; ++c) fr.background[c] = kp.background[c] * kp.max_pixel_value;
    fr.out_width = float(kp.output_width);
    fr.out_height = float(kp.output_height);
    fr.width = float(kp.width);
    fr.height = float(kp.height);
    fr.centre = {fr.out_width / 2.0f, fr.out_height / 2.0f};
    const float keep = std::max(1.0f - kp.lens_correction_amount, 0.001f);
    fr.g = {kp.f[0] / kp.fov / keep, kp.f[1] / kp.fov / keep};
    const auto& q = kp.source_rect;
    // An empty source rectangle reads nothing: every tap is background.
    const bool empty_rect = q[2] <= 0 || q[3] <= 0;
    fr.qx = q[0];
    fr.qy = q[1];
    fr.qw = empty_rect ? 0 : q[2];
    fr.qh = empty_rect ? 0 : q[3];
    fr.fqx = float(q[0]);
    fr.fqy = float(q[1]);
    fr.fqw = float(q[2]);
    fr.fqh = float(q[3]);
    fr.ux = float(kp.output_rect[0]);
    fr.uy = float(kp.output_rect[1]);
    fr.uw = float(kp.output_rect[2]);
    fr.uh = float(kp.output_rect[3]);
    fr.rotate = kp.input_rotation != 0.0f;
    fr.stretch_x = kp.input_horizontal_stretch > 0.001f && kp.input_horizontal_stretch != 1.0f;
    fr.stretch_y = kp.input_vertical_stretch > 0.001f && kp.input_vertical_stretch != 1.0f;
    const float angle = kp.input_rotation * 0.017453292f;
    fr.rot_cos = std::cos(angle);
    fr.rot_sin = std::sin(angle);
    return fr;
}

}  // namespace

bool maps_into_source(const KernelParams& kp, DistortionModel lens, std::optional<DistortionModel> digital_lens,
                      std::span<const MatrixEntry> matrices) {
    // Frames the warp refuses or fills on purpose are not this question's.
    if (kp.matrix_count < 1 || matrices.size() != std::size_t(kp.matrix_count)) return true;
    if ((kp.flags & kernel_flags::kFillBackground) != 0 || !(kp.output_width > 0) || !(kp.output_height > 0)) return true;
    const Frame fr = frame_geometry(kp, lens, digital_lens, matrices);
    // The edge modes show the source's edge wherever a position exists; the others only where it
    // falls on the source.
    const bool any_position = kp.background_mode == 1 || kp.background_mode == 2;
    // Rotated frames are sampled about their centre: a position inside the circle around the
    // frame can reach it.
    const auto length = [](float x, float y) { return std::sqrt(x * x + y * y); };  // (hypot: a newer C library)
    const float reach = fr.rotate ? length(fr.width, fr.height) / 2.0f : 0.0f;
    const auto lands = [&](float x, float y) {
        if (any_position) return true;
        if (fr.rotate) return length(x - fr.width / 2.0f, y - fr.height / 2.0f) < reach;
        return x > -1.0f && x < fr.width && y > -1.0f && y < fr.height;
    };
    // A grid over the output frame, its edges included, one batch per row of the grid; the rows
    // from the middle outwards, where a frame that shows anything shows it first.
    constexpr std::size_t kSteps = 48;
    static_assert(kSteps <= kBatch);
    Batch b;
    for (std::size_t n = 0; n < kSteps; ++n) {
        const std::size_t j = n % 2 == 0 ? kSteps / 2 + n / 2 : kSteps / 2 - 1 - n / 2;
        const float yo = (fr.out_height - 1.0f) * float(j) / float(kSteps - 1);
        for (std::size_t k = 0; k < kBatch; ++k) {
            const float xo = (fr.out_width - 1.0f) * float(std::min(k, kSteps - 1)) / float(kSteps - 1);
            b.px[k] = xo + kp.translation2d[0];
            b.py[k] = yo + kp.translation2d[1];
            b.inside[k] = k < kSteps;
        }
        if (kp.lens_correction_amount < 1.0f) blend_scalar(fr, b, kSteps);
        positions_scalar(fr, b);
        for (std::size_t k = 0; k < kSteps; ++k)
            if (b.ok[k] && lands(b.sx[k], b.sy[k])) return true;
    }
    return false;
}

std::expected<void, WarpError> warp_frame_cpu(PixelType type, const SourceImage& input, const TargetImage& output,
                                              const KernelParams& kp, DistortionModel lens,
                                              std::optional<DistortionModel> digital_lens,
                                              std::span<const MatrixEntry> matrices) {
    const std::size_t pixel = pixel_size(type);
    if (output.stride == 0) {
        VX_ERROR(kLogTarget, "buffers.output_size: ({}, {}, {})", output.width, output.height, output.stride);
        return std::unexpected(WarpError::ZeroOutputStride);
    }
    if (kp.bytes_per_pixel < 0 || std::size_t(kp.bytes_per_pixel) != pixel)
        return std::unexpected(WarpError::PixelSizeMismatch);
    if (kp.matrix_count < 1 || matrices.size() != std::size_t(kp.matrix_count))
        return std::unexpected(WarpError::MatrixCountMismatch);
    const auto in_needed = bytes_needed(input.width, input.height, input.stride, pixel);
    if (!in_needed || input.bytes.size() < *in_needed) return std::unexpected(WarpError::InputTooShort);
    const auto out_needed = bytes_needed(output.width, output.height, output.stride, pixel);
    if (!out_needed || output.bytes.size() < *out_needed) return std::unexpected(WarpError::OutputTooShort);
    const std::uint64_t out_abs = output.stride < 0 ? std::uint64_t(0) - std::uint64_t(output.stride)
                                                    : std::uint64_t(output.stride);
    // Rows are written in parallel, so they must not share bytes.
    if (output.height > 1 && (out_abs % pixel != 0 || out_abs / pixel < output.width))
        return std::unexpected(WarpError::OutputRowsOverlap);
    const auto& q = kp.source_rect;
    if (q[2] > 0 && q[3] > 0 &&
        (q[0] < 0 || q[1] < 0 || std::uint64_t(q[0]) + std::uint64_t(q[2]) > input.width ||
         std::uint64_t(q[1]) + std::uint64_t(q[3]) > input.height))
        return std::unexpected(WarpError::SourceRectOutsideInput);
    if (output.width == 0 || output.height == 0) return {};

    Frame fr = frame_geometry(kp, lens, digital_lens, matrices);
    fr.src_row0 = first_row(input.bytes, input.height, input.stride);
    fr.src_stride = input.stride;
    fr.dst_row0 = first_row(output.bytes, output.height, output.stride);
    fr.dst_stride = output.stride;
    fr.dst_width = output.width;
    // Output positions depend on the column alone: computed once here, not once per row, into
    // tables the calling thread keeps from frame to frame.
    const std::uint64_t columns = (output.width + kBatch - 1) / kBatch * kBatch;
    ColumnTables tables(columns);
    float* column_x = tables.x();
    bool* column_inside = tables.inside();
    for (std::uint64_t n = 0; n < columns; ++n) {
        const float xo = (float(n) - fr.ux) * fr.out_width / fr.uw;
        column_inside[n] = n < output.width && xo >= 0.0f && xo < fr.out_width;
        column_x[n] = xo + kp.translation2d[0];
    }
    fr.column_x = column_x;
    fr.column_inside = column_inside;
    fr.fill = (kp.flags & kernel_flags::kFillBackground) != 0;
    fr.limited_range = (kp.flags & kernel_flags::kLimitedRange) != 0;
    fr.range_scale = kp.bytes_per_pixel == 1 ? kLimitedRangeLumaScale : kLimitedRangeChromaScale;
    fr.range_offset = (16.0f / 255.0f) * kp.max_pixel_value;
#if VX_WARP_AVX2
    static const bool has_avx2 = cpu_features().avx2 && cpu_features().f16c;
    fr.avx2 = has_avx2 && g_simd_enabled.load(std::memory_order_relaxed);
#endif
    fr.sample = g_sampling_enabled.load(std::memory_order_relaxed);
    // (the eight-lane gather addresses matrix entries by 32-bit float offsets)
    fr.simd = fr.avx2 && lanes_know(lens, fr.digital) && matrices.size() < (std::size_t(1) << 27);
    fr.simd_blend = fr.avx2 && lanes_know(lens, fr.digital);

    if (type == PixelType::RgbaF16) PixelF16::table.store(half_table().data(), std::memory_order_release);
#if VX_WARP_AVX2
    const RowFn row = fr.avx2 ? lanes_row(type, kp.interpolation) : row_for<ScalarRow>(type, kp.interpolation);
#else
    const RowFn row = row_for<ScalarRow>(type, kp.interpolation);
#endif
    if (row) warp_rows(fr, output.height, row);
    return {};
}

}  // namespace vantorix::core::cpu_undistort
