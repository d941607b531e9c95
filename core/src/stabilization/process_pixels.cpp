// The pixel-processing entry.

#include <vantorix/core/stabilization/process_pixels.hpp>

#include <vantorix/core/stabilization/cpu_undistort.hpp>

#include <korvel/util/numeric.hpp>
#include <korvel/util/text.hpp>
#include <vantorix/platform/log.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

namespace vantorix::core {

namespace {

constexpr const char* kLogTarget = "vantorix_core::stabilization";

void run_pending(FrameHost& z) {
    PendingWork& p = z.pending();
    if (p.smoothing.exchange(false)) z.recompute_smoothing();
    if (p.zoom.exchange(false)) z.compute_dynamic_zoom();
    if (p.compute_params.exchange(false)) z.update_compute_params();
}

bool differs(float a, float b) { return !(a == b); }

// Why a frame's transform cannot give a picture: non-finite lens, zoom, position, rotation or
// lens-correction values, or no row with a usable matrix (each non-finite one was zeroed), which
// would show nothing but background (or one colour).
std::optional<std::string> unusable(const FrameTransform& e) {
    const KernelParams& k = e.kernel_params;
    auto finite = [](auto values) { return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); }); };
    if (!finite(k.f) || !finite(k.c) || !finite(k.k) || !std::isfinite(k.fov) || !std::isfinite(k.input_vertical_stretch) ||
        !std::isfinite(k.input_horizontal_stretch) || !finite(k.digital_lens_params))
        return std::string("has a non-finite lens or zoom value");
    if (!finite(k.translation2d) || !finite(k.translation3d)) return std::string("has a non-finite position offset");
    if (!std::isfinite(k.input_rotation) || !std::isfinite(k.output_rotation))
        return std::string("has a non-finite input or output rotation");
    if (!std::isfinite(k.lens_correction_amount)) return std::string("has a non-finite lens correction amount");
    if (!e.matrices.empty() && std::all_of(e.matrices.begin(), e.matrices.end(), [](const MatrixEntry& m) {
            return std::all_of(m.v.begin(), m.v.end(), [](float v) { return v == 0.0f; });
        }))
        return std::string("has a non-finite camera orientation in every row");
    return std::nullopt;
}

// The lens as a log line names it: its key, else its maker and model as the profile gives them.
std::string lens_name(const LensProfile& lens) {
    if (!lens.identifier.empty()) return korvel::escape_for_log(lens.identifier);
    const std::string named = lens.camera_brand + (lens.camera_brand.empty() ? "" : " ") + lens.lens_model;
    if (!named.empty()) return korvel::escape_for_log(named);
    if (!lens.name.empty()) return korvel::escape_for_log(lens.name);
    return lens.fisheye_params.camera_matrix.empty() ? "(no lens profile)" : "(an unnamed lens profile)";
}

// Whether a cached transform still fits the buffers; logs why not.
bool fresh(const FrameTransform& e, const FrameBufferPair& b, std::int64_t t) {
    const KernelParams& k = e.kernel_params;
    const auto in_stride = static_cast<std::int32_t>(b.input.stride);
    const auto out_stride = static_cast<std::int32_t>(b.output.stride);
    bool ok = true;
    if (k.stride != in_stride || k.output_stride != out_stride) {
        VX_WARN(kLogTarget, "Stride mismatch ({} != {} || {} != {})", k.stride, b.input.stride, k.output_stride,
                b.output.stride);
        ok = false;
    }
    if (differs(k.input_rotation, b.input.rotation.value_or(0.0f)) ||
        differs(k.output_rotation, b.output.rotation.value_or(0.0f)) || k.source_rect != kernel_rect(b.input) ||
        k.output_rect != kernel_rect(b.output)) {
        VX_WARN(kLogTarget, "Updating stab params at {}", t);
        ok = false;
    }
    return ok;
}

std::optional<CoreError> check_host_buffer(const PixelBufferDesc& d, PixelType type) {
    const auto* span = d.cpu();
    if (!span) return std::nullopt;
    const auto need = required_buffer_bytes(d.size, d.stride, cpu_undistort::pixel_size(type));
    if (!need || span->size() < *need) return CoreError(CoreError::BufferTooSmall{});
    return std::nullopt;
}

// One of the two `stabilization` locks (`acquire` takes it within a time limit), waited for as long
// as another thread holds it: a long load or recompute is no error. Every `report_every` an Info
// line says what the frame waits for, and the host's abort ends the wait with an empty guard.
template <class Acquire>
auto acquire_waiting(Acquire acquire, const FrameWait& wait, std::int64_t t, const char* mode) {
    const auto start = std::chrono::steady_clock::now();
    const auto slice = wait.report_every > std::chrono::steady_clock::duration::zero() ? wait.report_every
                                                                                      : kStabilizationLockTimeout;
    auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    bool waited = false;
    for (;;) {
        auto guard = acquire(slice);
        if (guard) {
            if (waited) VX_INFO(kLogTarget, "Frame at {} us got the frame state ({}) after {:.1f} s", t, mode, seconds());
            return guard;
        }
        waited = true;
        VX_INFO(kLogTarget,
                "Frame at {} us has waited {:.1f} s for the frame state ({}), which another thread holds while "
                "it loads or recomputes the clip; waiting on",
                t, seconds(), mode);
        if (wait.aborted && wait.aborted()) {
            VX_INFO(kLogTarget, "Frame at {} us: the render was aborted while it waited for the frame state", t);
            return guard;
        }
    }
}

}  // namespace

std::expected<ProcessedFrame, CoreError> process_pixels(FrameHost& z, std::int64_t t, const FrameBufferPair& buffers,
                                                        PixelType type, const FrameWait& wait) {
    if (const auto* in = buffers.input.cpu(); in && in->empty()) return std::unexpected(CoreError::InputBufferEmpty{});
    if (const auto* out = buffers.output.cpu(); out && out->empty())
        return std::unexpected(CoreError::OutputBufferEmpty{});
    // Every host-memory buffer is checked against its rows before anything can touch a pixel.
    if (auto e = check_host_buffer(buffers.input, type)) return std::unexpected(*e);
    if (auto e = check_host_buffer(buffers.output, type)) return std::unexpected(*e);

    {
        auto p = z.params().read();
        if (p->fps_scale) t = korvel::round_saturating<std::int64_t>(static_cast<double>(t) / *p->fps_scale);
    }
    run_pending(z);

    auto& member = z.stabilization();
    // What the frame takes in its exclusive section and warps with, whatever is installed later.
    std::shared_ptr<const FrameTransform> transform;
    DistortionModel lens_model = DistortionModel::OpenCVFisheye;
    std::optional<DistortionModel> digital_lens;
    Stabilization::Size taken_size{0, 0}, taken_output_size{0, 0};
    {
        auto s = acquire_waiting([&](auto d) { return member.try_write_for(d); }, wait, t, "exclusive");
        if (!s) return std::unexpected(CoreError::Unknown{});
        // Frames of the default snapshot would show nothing of the clip's motion.
        if (!s->compute.from_clip) {
            VX_WARN(kLogTarget, "No stab data at {}", t);
            return std::unexpected(CoreError::NoStabilizationData{t});
        }
        z.draw_frame_overlays(s->canvas, t);
        for (const auto& backend : s->backends) backend->prepare(*s, t, buffers, type);
        transform = s->frame_transforms.find(t);
        if (!transform || !fresh(*transform, buffers, t)) {
            FrameTransform made = frame_kernel_params(*s, t, buffers, type);
            made.maps_source = cpu_undistort::maps_into_source(made.kernel_params, s->compute.lens_model,
                                                               s->compute.digital_lens, made.matrices);
            transform = std::make_shared<const FrameTransform>(std::move(made));
            s->frame_transforms.insert(t, transform);
        }
        if (auto why = unusable(*transform)) {
            VX_WARN(kLogTarget, "Frame at {} us not rendered: {}", t, *why);
            return std::unexpected(CoreError(korvel::IoError::invalid_data(fmt::format("the frame at {} us {}", t, *why))));
        }
        lens_model = s->compute.lens_model;
        digital_lens = s->compute.digital_lens;
        taken_size = s->size;
        taken_output_size = s->output_size;
    }
    z.between_frame_locks(t);

    auto s = acquire_waiting([&](auto d) { return member.try_read_for(d); }, wait, t, "shared");
    if (!s) return std::unexpected(CoreError::Unknown{});
    if (buffers.input.size.second < 4 || buffers.output.size.second < 4) return std::unexpected(CoreError::SizeTooSmall{});
    // Another thread may have installed a new snapshot between the two locks: the frame is still
    // warped with the transform it holds, computed from the snapshot it saw.
    // The canvas goes to the back ends while it holds drawings and once more after it was
    // cleared; after that they get empty drawing bytes until something is drawn again.
    // `sent_empty` is the one value changed under the shared lock; it is atomic for that.
    const OverlayCanvas& canvas = s->canvas;
    const bool was_sent_empty = const_cast<OverlayCanvas&>(canvas).sent_empty.exchange(!canvas.dirty);
    const std::span<const std::uint8_t> drawing =
        canvas.dirty || !was_sent_empty ? std::span<const std::uint8_t>(canvas.data) : std::span<const std::uint8_t>();

    const KernelParams& k = transform->kernel_params;
    const SizePair size{taken_size.first, taken_size.second};
    const SizePair output_size{taken_output_size.first, taken_output_size.second};
    const SizePair k_size{static_cast<std::uint64_t>(static_cast<std::uint32_t>(k.width)),
                          static_cast<std::uint64_t>(static_cast<std::uint32_t>(k.height))};
    const SizePair k_output{static_cast<std::uint64_t>(static_cast<std::uint32_t>(k.output_width)),
                            static_cast<std::uint64_t>(static_cast<std::uint32_t>(k.output_height))};
    if (size != k_size) return std::unexpected(CoreError::SizeMismatch{size, k_size});
    if (output_size != k_output) return std::unexpected(CoreError::SizeMismatch{output_size, k_output});
    // A bottom-up buffer has a negative stride; its row length is what must cover the width.
    if (std::abs(static_cast<std::int64_t>(k.stride)) < k.width) return std::unexpected(CoreError::InvalidStride{k.stride, k.width});
    if (std::abs(static_cast<std::int64_t>(k.output_stride)) < k.output_width)
        return std::unexpected(CoreError::InvalidStride{k.output_stride, k.output_width});

    // A lens (or zoom) that sends every output pixel past the source would give a frame of
    // background that looks rendered.
    if (!transform->maps_source) {
        const std::string lens = lens_name(s->compute.lens);
        VX_WARN(kLogTarget, "Frame at {} us not rendered: it maps no output pixel into the source through the lens {}", t,
                lens);
        return std::unexpected(CoreError(korvel::IoError::invalid_data(
            fmt::format("the frame at {} us maps no output pixel into the source through the lens {}", t, lens))));
    }

    const ProcessedFrame result{transform->focal_length, {}, transform->fov, transform->fitted_fov};
    const FrameBackend::Frame frame{*transform, drawing, lens_model, digital_lens};
    for (const auto& backend : s->backends)
        if (auto done = backend->process(*s, buffers, type, frame, result)) return std::move(*done);
    return std::unexpected(CoreError::Unknown{});
}

}  // namespace vantorix::core
