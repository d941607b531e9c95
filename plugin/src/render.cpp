#include "render.hpp"

#include "cuda_staging.hpp"
#include "host_keyframes.hpp"
#include "instance.hpp"
#include "process_switches.hpp"
#include "stabilizer_for_instance.hpp"
#include "try.hpp"

#include "korvel/util/numeric.hpp"
#include "vantorix/core/stabilization/process_pixels.hpp"
#include "vantorix/core/stabilizer/stabilizer.hpp"
#include "vantorix/ofx/properties.hpp"
#include "vantorix/platform/log.hpp"
#include "vantorix/platform/repeat_limit.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>

namespace vantorix::plugin {

namespace {

constexpr const char* kTarget = "vantorix_ofx::vantorix";

std::int64_t round_us(double value) { return korvel::round_saturating<std::int64_t>(value); }
std::size_t non_negative(std::int64_t value) { return value < 0 ? 0 : static_cast<std::size_t>(value); }

// Label and hint of each status, as the Status parameter shows them.
struct StatusText {
    const char* label;
    const char* hint;
};
constexpr StatusText kStatusTexts[] = {
    {"OK", "OK"},
    {"Timeline fps mismatch!", "Timeline frame rate doesn't match the clip frame rate!"},
    {"Not synced. Open in Vantorix",
     "Gyro data is not synced with the video, open the video in Vantorix and add sync points (eg. by doing autosync)"},
};

// The label and hint are written only when they change (every frame asks): when Render showed
// another status or other notices last, or something else wrote them since.
ofx::Result<void> show_sync_status(InstanceData& record, SyncStatus status, const std::vector<std::string>& notices) {
    const int code = static_cast<int>(status) + (notices.empty() ? 0 : InstanceData::kShownWithNotices);
    if (!notices.empty() || record.shown_sync_status.load() != code) {
        std::string hint = status_hint(status, notices);
        std::lock_guard lock(record.status_text_mutex);
        if (record.shown_sync_status.load() != code || (!notices.empty() && record.shown_status_hint != hint)) {
            VX_TRY(ofx::set_param_string_property(record.status_param, "OfxPropLabel", status_label(status)));
            VX_TRY(ofx::set_param_string_property(record.status_param, "OfxParamPropHint", hint));
            record.shown_sync_status.store(code);
            record.shown_status_hint = std::move(hint);
        }
    }
    auto shown = ofx::param_get_value(record.status_param);
    if (!shown) return std::unexpected(shown.error());
    const bool ok = status == SyncStatus::Ok;
    if (*shown != ok) {
        VX_TRY(ofx::param_set_value(record.status_param, ok));
        if (ok) set_status_display(record, true);
    }
    return {};
}

// A render-mode flag of the in-args: on only when it reads and is not 0.
bool flag(const ofx::PropertySetHandle& in, const char* name) {
    auto value = ofx::get_bool_property(in, name);
    return value && *value;
}

// A path written by the Resolve query, taken over once. True when the clip's media (not a project
// found beside it) was written: the desktop application is then opened if it cannot be loaded.
ofx::Result<bool> take_query_result(InstanceData& record) {
    if (!record.query_done->exchange(false)) return false;
    std::lock_guard lock(record.query_result->mutex);
    const auto& info = record.query_result->value;
    if (!info) return false;
    if (info->project_path) {
        VX_TRY(ofx::param_set_value<ofx::ParamKind::String>(record.gyrodata_param, *info->project_path));
        return false;
    }
    VX_TRY(ofx::param_set_value<ofx::ParamKind::String>(record.gyrodata_param, info->file_path));
    return true;
}

std::size_t bytes_per_component(ofx::PixelDepth depth) {
    switch (depth) {
        case ofx::PixelDepth::Byte: return 1;
        case ofx::PixelDepth::Short:
        case ofx::PixelDepth::Half: return 2;
        case ofx::PixelDepth::Float: return 4;
        case ofx::PixelDepth::None: break;
    }
    return 0;
}

std::optional<core::PixelType> pixel_type(ofx::PixelDepth depth) {
    switch (depth) {
        case ofx::PixelDepth::Byte: return core::PixelType::RgbaU8;
        case ofx::PixelDepth::Short: return core::PixelType::RgbaU16;
        case ofx::PixelDepth::Half: return core::PixelType::RgbaF16;
        case ofx::PixelDepth::Float: return core::PixelType::RgbaF32;
        case ofx::PixelDepth::None: break;
    }
    return std::nullopt;
}

// A CPU image's pixels as the engine addresses them: from the lowest address, which for a negative
// row stride is the image's last row, over |row bytes| x height bytes.
ofx::Result<std::span<std::byte>> cpu_pixels(const ofx::ImageHandle& image, ofx::PixelDepth depth) {
    ofx::Result<ofx::ImageDescriptor> d = std::unexpected(ofx::BindingError::InvalidValue);
    switch (depth) {
        case ofx::PixelDepth::Byte: d = ofx::image_descriptor_u8(image); break;
        case ofx::PixelDepth::Short:
        case ofx::PixelDepth::Half: d = ofx::image_descriptor_u16(image); break;
        case ofx::PixelDepth::Float: d = ofx::image_descriptor_f32(image); break;
        case ofx::PixelDepth::None: break;
    }
    if (!d) return std::unexpected(d.error());
    const std::size_t height = non_negative(std::int64_t{d->bounds.y2} - d->bounds.y1);
    const std::size_t step = static_cast<std::size_t>(std::llabs(d->row_bytes));
    auto* first = static_cast<std::byte*>(d->data);
    if (d->row_bytes < 0 && height > 0) first -= (height - 1) * step;
    return std::span<std::byte>(first, step * height);
}

constexpr std::string_view kRgba = "OfxImageComponentRGBA";

// One fetched image with what Render reads of it.
struct FetchedImage {
    OfxRectI bounds{};
    ofx::PixelDepth depth = ofx::PixelDepth::None;
    // As the host names them; RGBA (all the effect declared) when the host does not say.
    std::string components{kRgba};
    std::int64_t width() const { return std::int64_t{bounds.x2} - bounds.x1; }
    std::int64_t height() const { return std::int64_t{bounds.y2} - bounds.y1; }
    SignedSize size() const { return {width(), height()}; }
    // "RGBA Byte", "RGB Float": the components without the standard's prefix, then the depth.
    std::string format() const {
        std::string_view c = components;
        if (c.starts_with("OfxImageComponent")) c.remove_prefix(std::string_view("OfxImageComponent").size());
        return std::string(c) + " " + std::string(ofx::pixel_depth_name(depth));
    }
};

ofx::Result<FetchedImage> describe_image(const ofx::ImageHandle& image) {
    FetchedImage f;
    auto bounds = ofx::get_int_n_property(image, "OfxImagePropBounds");
    if (!bounds) return std::unexpected(bounds.error());
    auto depth = ofx::get_pixel_depth(image);
    if (!depth) return std::unexpected(depth.error());
    f.bounds = *bounds;
    f.depth = *depth;
    if (auto components = ofx::get_string_property(image, "OfxImageEffectPropComponents")) f.components = *components;
    return f;
}

// Frames refused for their images' format: a host that sends every frame so logs the first few,
// and how many more once a frame renders again.
struct FormatRefusals {
    std::mutex mutex;
    log::RepeatLimit limit;
    std::atomic<bool> counted{false};
};
FormatRefusals& format_refusals() {
    static FormatRefusals refusals;
    return refusals;
}

// The warp reads and writes RGBA pixels of the output's depth, both images alike: another format
// would be read as garbage (or run past a tightly packed image). The refusal is logged.
bool formats_fit(const FetchedImage& source, const FetchedImage& output) {
    const bool fit = source.components == kRgba && output.components == kRgba && source.depth == output.depth;
    FormatRefusals& refusals = format_refusals();
    if (!fit) {
        std::lock_guard lock(refusals.mutex);
        refusals.counted = true;
        if (refusals.limit.admit())
            VX_WARN(kTarget, "Failed to render: the Source image is {} and the output {}; the warp reads RGBA {} from the "
                    "Source and writes it to the output", source.format(), output.format(),
                    ofx::pixel_depth_name(output.depth));
    } else if (refusals.counted.load(std::memory_order_relaxed) && refusals.counted.exchange(false)) {
        std::lock_guard lock(refusals.mutex);
        refusals.limit.flush(log::Level::Warn, kTarget, "Failed to render: a Source image of another format");
    }
    return fit;
}

// The source size to look the Stabilizer up with before the Source image is fetched (its time
// depends on the Stabilizer's speed map): the output image's own size where the two clips share
// their region, else the Source clip's region, scaled when the images come at the render scale.
// Only a guess: the fetched image's size decides.
SignedSize expected_source_size(const std::optional<OfxRectD>& source_region, const std::optional<OfxRectD>& output_region,
                                const FetchedImage& output, bool images_at_scale, OfxPointD scale) {
    if (!source_region) return output.size();
    const OfxRectD& r = *source_region;
    if (output_region && r.x1 == output_region->x1 && r.y1 == output_region->y1 && r.x2 == output_region->x2 &&
        r.y2 == output_region->y2)
        return output.size();
    const OfxPointD s = images_at_scale ? scale : OfxPointD{1.0, 1.0};
    return {korvel::round_saturating<std::int64_t>((r.x2 - r.x1) * s.x),
            korvel::round_saturating<std::int64_t>((r.y2 - r.y1) * s.y)};
}

}  // namespace

double clip_length_ratio(std::uint64_t frame_count, std::optional<double> range_span) {
    if (!range_span || !(*range_span > 0.0)) return 1.0;
    const double last = static_cast<double>(frame_count) - 1.0;
    if (!(std::abs(last - *range_span) > 2.0)) return 1.0;
    return std::round(last / *range_span * 100.0) / 100.0;
}

FrameTime frame_time(double time, double first_frame, double clip_fps, double project_fps, double ratio,
                     const core::StabilizationParams& params) {
    const double factor = clip_fps / project_fps * ratio;
    const double frame = time - first_frame;
    FrameTime out{round_us(frame / clip_fps * 1'000'000.0 * factor), time};
    const std::int64_t remapped = core::remap_timestamp(params, out.timestamp_us);
    if (remapped != out.timestamp_us) {
        const double source_frame = std::round(static_cast<double>(remapped) / factor / 1'000'000.0 * clip_fps);
        out.source_time = source_frame + first_frame;
        out.timestamp_us = round_us(source_frame / clip_fps * 1'000'000.0 * factor);
    }
    return out;
}

bool at_render_scale(const OfxRectI& bounds, const OfxRectD& full, OfxPointD scale) {
    if (scale.x == 1.0 && scale.y == 1.0) return false;
    const double w = double(bounds.x2) - double(bounds.x1), h = double(bounds.y2) - double(bounds.y1);
    const double fw = full.x2 - full.x1, fh = full.y2 - full.y1;
    if (std::abs(w - fw) < 0.5 && std::abs(h - fh) < 0.5) return false;  // full-size images
    // Hosts round the scaled bounds outwards or to the nearest pixel: a pixel either way.
    return std::abs(w - fw * scale.x) <= 1.0 && std::abs(h - fh * scale.y) <= 1.0;
}

RenderRects render_rects(std::uint64_t sw, std::uint64_t sh, double video_aspect, std::uint64_t ow, std::uint64_t oh,
                         bool dont_draw_outside, OfxPointD scale, bool images_at_scale, bool opengl) {
    RenderRects out{fit_aspect_rect(sw, sh, video_aspect), std::nullopt};
    if (dont_draw_outside) {
        const PixelRect r = fit_aspect_rect(out.source.w, out.source.h, static_cast<double>(ow) / static_cast<double>(oh));
        out.output = PixelRect{r.x + out.source.x, r.y + out.source.y, r.w, r.h};
    }
    // Full-size images at a smaller scale: the host shows only the scaled part of the buffer.
    // Images that came at the scale are drawn whole, like a full-size render.
    if ((scale.x != 1.0 || scale.y != 1.0) && !images_at_scale && !opengl) {
        const auto w = korvel::round_saturating<std::uint64_t>(scale.x * static_cast<double>(ow));
        // Scales lie in (0, 1]; a larger one must not make the row offset wrap.
        const auto h = std::min(korvel::round_saturating<std::uint64_t>(scale.y * static_cast<double>(oh)), oh);
        out.output = PixelRect{0, oh - h, w, h};
    }
    return out;
}

const char* status_label(SyncStatus status) { return kStatusTexts[static_cast<std::size_t>(status)].label; }

std::string status_hint(SyncStatus status, const std::vector<std::string>& notices) {
    const std::string own = kStatusTexts[static_cast<std::size_t>(status)].hint;
    if (notices.empty()) return own;
    std::string hint;
    for (const std::string& n : notices) hint += (hint.empty() ? "" : " ") + n;
    if (status != SyncStatus::Ok) hint += " " + own;
    return hint;
}

SyncStatus sync_status(double clip_fps, double project_fps, bool accurate_timestamps, std::size_t sync_offsets) {
    if (std::abs(clip_fps - project_fps) > 0.01) return SyncStatus::FpsMismatch;
    if (!accurate_timestamps && sync_offsets == 0) return SyncStatus::NotSynced;
    return SyncStatus::Ok;
}

ofx::ActionResult render(const ofx::action::Render& action) {
    const ofx::PropertySetHandle& in = action.in_args.props;
    auto time = ofx::get_double_property(in, "OfxPropTime");
    if (!time) return std::unexpected(time.error());
    auto found = instance_record(action.handle);
    if (!found) return std::unexpected(found.error());
    InstanceData& record = **found;

    auto open_app_on_failure = take_query_result(record);
    if (!open_app_on_failure) return std::unexpected(open_app_on_failure.error());

    const bool opengl = flag(in, "OfxImageEffectPropOpenGLEnabled");
    const bool opencl = flag(in, "OfxImageEffectPropOpenCLEnabled");
    const bool metal = flag(in, "OfxImageEffectPropMetalEnabled");
    const bool cuda = flag(in, "OfxImageEffectPropCudaEnabled");

    // Declared in the reverse order of their release: the source, the Stabilizer, the output.
    auto output_cell = opengl ? ofx::clip_load_texture_mut(record.output_clip, *time)
                              : ofx::clip_get_image_mut(record.output_clip, *time);
    if (!output_cell) return std::unexpected(output_cell.error());
    auto output_access = (*output_cell)->borrow_mut();
    if (!output_access) return std::unexpected(output_access.error());
    ofx::ImageHandle& output_image = **output_access;
    auto output = describe_image(output_image);
    if (!output) return std::unexpected(output.error());

    auto scale = ofx::get_render_scale(in);
    if (!scale) return std::unexpected(scale.error());
    // The clips' full regions tell images at the render scale from full-size ones. A host that
    // does not give them is taken to send full-size images.
    std::optional<OfxRectD> source_region, output_region;
    if (auto r = ofx::clip_region_of_definition(record.source_clip, *time)) source_region = *r;
    if (auto r = ofx::clip_region_of_definition(record.output_clip, *time)) output_region = *r;
    const bool images_at_scale = output_region && at_render_scale(output->bounds, *output_region, *scale);

    // A render that waits (for another render's load, for a recompute) gives up only when the
    // host aborts it.
    const std::function<bool()> host_aborted = [&] {
        auto aborted = ofx::effect_abort(action.handle);
        return aborted && *aborted;
    };
    const SignedSize expected =
        expected_source_size(source_region, output_region, *output, images_at_scale, *scale);
    auto found_stabilizer =
        stabilizer_for_instance(record, output->depth, expected, output->bounds, *open_app_on_failure, host_aborted);
    if (!found_stabilizer) return std::unexpected(found_stabilizer.error());
    SharedStabilizer stabilizer = std::move(*found_stabilizer);

    FrameTime frame;
    core::StabilizationParams::Size video{0, 0};
    {
        auto params = stabilizer->params().read();
        const double project_fps = params->fps;
        auto clip_rate = ofx::get_frame_rate(record.source_clip);
        const double clip_fps = clip_rate ? *clip_rate : project_fps;
        video = params->video_size;
        bool accurate = false;
        std::size_t offsets = 0;
        {
            auto gyro = stabilizer->gyro().read();
            accurate = gyro->file_metadata.has_accurate_timestamps;
            offsets = gyro->offsets.size();
        }
        // Host times count from the clip's first frame (1 or 1001 in many hosts), the project's
        // from 0.
        auto range = ofx::get_frame_range(record.source_clip);
        const double first_frame = range && std::isfinite(range->min) ? range->min : 0.0;
        const double ratio =
            clip_length_ratio(params->frame_count, range ? std::optional(range->max - range->min) : std::nullopt);
        VX_TRY(show_sync_status(record, sync_status(clip_fps, project_fps, accurate, offsets), stabilizer->load_notices()));
        frame = frame_time(*time, first_frame, clip_fps, project_fps, ratio, *params);
    }

    // A host value refused where it entered (set, keyed or by an expression) fails its frames.
    if (auto refused = refused_at(*record.keyframe_state, *time)) {
        VX_WARN(kTarget, "Frame {} not rendered: {}", *time, refused->value.message());
        return ofx::kOfxStatFailed;
    }

    auto source_image = opengl ? ofx::clip_load_texture(record.source_clip, frame.source_time)
                               : ofx::clip_get_image(record.source_clip, frame.source_time);
    if (!source_image) return std::unexpected(source_image.error());
    auto source = describe_image(**source_image);
    if (!source) return std::unexpected(source.error());
    if (source->depth != ofx::PixelDepth::None && output->depth != ofx::PixelDepth::None &&
        !formats_fit(*source, *output))
        return ofx::kOfxStatErrImageFormat;
    // The Stabilizer is sized by the frame the render warps. A guess that missed (a host whose
    // Source image is not the size its region says) takes the one of the image's own size.
    if (source->size() != expected) {
        auto sized = stabilizer_for_instance(record, output->depth, source->size(), output->bounds,
                                             *open_app_on_failure, host_aborted);
        if (!sized) return std::unexpected(sized.error());
        stabilizer = std::move(*sized);
    }
    auto source_row_bytes = ofx::get_int_property(**source_image, "OfxImagePropRowBytes");
    if (!source_row_bytes) return std::unexpected(source_row_bytes.error());
    auto output_row_bytes = ofx::get_int_property(output_image, "OfxImagePropRowBytes");
    if (!output_row_bytes) return std::unexpected(output_row_bytes.error());

    const std::size_t sw = non_negative(source->width()), sh = non_negative(source->height());
    const std::size_t ow = non_negative(output->width()), oh = non_negative(output->height());
    auto dont_draw_outside = ofx::param_get_value_at_time(record.dont_draw_outside_param, frame.source_time);
    if (!dont_draw_outside) return std::unexpected(dont_draw_outside.error());
    const RenderRects rects = render_rects(sw, sh, static_cast<double>(video.first) / static_cast<double>(video.second),
                                           ow, oh, *dont_draw_outside, *scale, images_at_scale, opengl);
    auto as_rect = [](const PixelRect& r) { return core::PixelBufferDesc::Rect{r.x, r.y, r.w, r.h}; };
    core::FrameBufferPair buffers;
    buffers.input.rect = as_rect(rects.source);
    if (rects.output) buffers.output.rect = as_rect(*rects.output);
    if (auto rotation = ofx::param_get_value_at_time(record.input_rotation_param, frame.source_time)) {
        auto checked = core::checked_host_value(core::parameter_ranges::kInputRotation, *rotation);
        if (!checked) {
            VX_WARN(kTarget, "Frame {} not rendered: {}", *time, checked.error().message());
            return ofx::kOfxStatFailed;
        }
        buffers.input.rotation = static_cast<float>(*checked);
    }

    buffers.input.size = {sw, sh};
    buffers.output.size = {ow, oh};
    buffers.input.stride = *source_row_bytes;
    buffers.output.stride = *output_row_bytes;
    if (opencl) {
        auto queue = ofx::get_opencl_command_queue(in);
        if (!queue) return std::unexpected(queue.error());
        auto in_memory = ofx::get_image_data(**source_image);
        if (!in_memory) return std::unexpected(in_memory.error());
        auto out_memory = ofx::get_image_data(output_image);
        if (!out_memory) return std::unexpected(out_memory.error());
        buffers.input.data.value = core::PixelBufferRef::OpenCL{*in_memory, *queue};
        buffers.output.data.value = core::PixelBufferRef::OpenCL{*out_memory, *queue};
    } else if (metal) {
        // Metal buffers are not served: the frame fails, after the abort check like any other.
        auto aborted = ofx::effect_abort(action.handle);
        if (!aborted) return std::unexpected(aborted.error());
        return ofx::kOfxStatFailed;
    } else if (cuda) {
        if (!record.cuda_opencl_disabled.exchange(true)) disable_opencl();
        auto in_memory = ofx::get_image_data(**source_image);
        if (!in_memory) return std::unexpected(in_memory.error());
        auto out_memory = ofx::get_image_data(output_image);
        if (!out_memory) return std::unexpected(out_memory.error());
        buffers.input.data.value = core::PixelBufferRef::CUDABuffer{*in_memory};
        buffers.output.data.value = core::PixelBufferRef::CUDABuffer{*out_memory};
        buffers.input.copied_per_frame = buffers.output.copied_per_frame = true;
    } else if (opengl) {
        auto in_texture = ofx::get_int_property(**source_image, "OfxImageEffectPropOpenGLTextureIndex");
        if (!in_texture) return std::unexpected(in_texture.error());
        auto out_texture = ofx::get_int_property(output_image, "OfxImageEffectPropOpenGLTextureIndex");
        if (!out_texture) return std::unexpected(out_texture.error());
        buffers.input.data.value = core::PixelBufferRef::OpenGL{static_cast<std::uint32_t>(*in_texture), nullptr};
        buffers.output.data.value = core::PixelBufferRef::OpenGL{static_cast<std::uint32_t>(*out_texture), nullptr};
        buffers.input.stride = static_cast<std::int64_t>(sw * 4 * bytes_per_component(source->depth));
        buffers.output.stride = static_cast<std::int64_t>(ow * 4 * bytes_per_component(output->depth));
        buffers.input.copied_per_frame = buffers.output.copied_per_frame = true;
    } else {
        if (source->depth == ofx::PixelDepth::None || output->depth == ofx::PixelDepth::None) return ofx::kOfxStatFailed;
        auto in_pixels = cpu_pixels(**source_image, source->depth);
        if (!in_pixels) return std::unexpected(in_pixels.error());
        auto out_pixels = cpu_pixels(output_image, output->depth);
        if (!out_pixels) return std::unexpected(out_pixels.error());
        buffers.input.data.value = core::PixelBufferRef::Cpu{*in_pixels};
        buffers.output.data.value = core::PixelBufferRef::Cpu{*out_pixels};
    }

    auto aborted = ofx::effect_abort(action.handle);
    if (!aborted) return std::unexpected(aborted.error());
    if (*aborted) return ofx::kOfxStatFailed;

    const auto type = pixel_type(output->depth);
    if (!type) return ofx::kOfxStatFailed;
    // CUDA frames are rendered in host memory: copied there and back around the warp. A copy that
    // fails gives the host the GPU failure, so it can render the frame again on the CPU.
    std::optional<CudaStaging> staging;
    if (cuda) {
        auto staged = CudaStaging::stage(buffers);
        if (!staged) {
            VX_WARN(kTarget, "Failed to render: {}", staged.error());
            return ofx::kOfxStatGPURenderFailed;
        }
        staging.emplace(std::move(*staged));
    }
    auto processed = core::process_pixels(*stabilizer, frame.timestamp_us, staging ? staging->host_buffers() : buffers,
                                          *type, {.aborted = host_aborted});
    if (!processed) {
        VX_WARN(kTarget, "Failed to render: {}", processed.error().debug());
        // In a GPU render mode the host renders the frame again on the CPU when told so.
        return opencl || opengl || cuda ? ofx::kOfxStatGPURenderFailed : ofx::kOfxStatFailed;
    }
    if (staging) {
        if (auto copied = staging->copy_back(); !copied) {
            VX_WARN(kTarget, "Failed to render: {}", copied.error());
            return ofx::kOfxStatGPURenderFailed;
        }
    }
    VX_DEBUG(kTarget, "Frame at {} us rendered by {}", frame.timestamp_us, processed->backend);
    return ofx::kOfxStatOK;
}

}  // namespace vantorix::plugin
