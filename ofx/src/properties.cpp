/*
 * Reads and writes host properties through the OFX property suite. A fixed-name accessor turns its
 * handle into a PropertyTarget and passes it on with the OFX property name; the generic helpers
 * pick the suite function, call it and turn its status into a Result. Reads are traced after the
 * call, with their outcome, and writes before it, with the value. A target without a suite gives
 * SuiteNotInitialized instead of a call. Nothing is cached here, so a repeated read asks the host
 * again.
 */
#include "vantorix/ofx/properties.hpp"

#include "vantorix/platform/log.hpp"
#include "vantorix/platform/utf8.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace vantorix::ofx {

namespace {

constexpr const char* kTarget = "ofx::property";

// Asked before any text is built, so a property access costs no formatting while debug logging is
// off.
bool tracing() { return log::enabled(log::Level::Debug, kTarget); }

// Overloads chosen by the value's type, which lets the generic trace lambdas below call
// format_value on whatever they hold.
std::string format_value(bool v) { return v ? "true" : "false"; }
std::string format_value(int v) { return fmt::format("{}", v); }
std::string format_value(double v) { return format_double(v); }
std::string format_value(void* v) { return format_pointer(v); }
// Doubled braces are fmt's escape for literal ones: {0, 0, 1920, 1080} prints as OfxRectI { x1: 0,
// y1: 0, x2: 1920, y2: 1080 }.
std::string format_value(const OfxRectI& r) {
    return fmt::format("OfxRectI {{ x1: {}, y1: {}, x2: {}, y2: {} }}", r.x1, r.y1, r.x2, r.y2);
}
std::string format_value(const OfxRectD& r) {
    return fmt::format("OfxRectD {{ x1: {}, y1: {}, x2: {}, y2: {} }}", format_double(r.x1), format_double(r.y1),
                       format_double(r.x2), format_double(r.y2));
}
std::string format_value(const OfxPointD& p) {
    return fmt::format("OfxPointD {{ x: {}, y: {} }}", format_double(p.x), format_double(p.y));
}
std::string format_value(const OfxRangeD& r) {
    return fmt::format("OfxRangeD {{ min: {}, max: {} }}", format_double(r.min), format_double(r.max));
}

// The start shared by read and write traces: the set's address, the quoted name and the index, as
// in 0x7f10."OfxPropLabel"[0].
std::string trace_head(PropertyTarget t, const char* name, int index) {
    return fmt::format("{}.{}[{}]", format_pointer(t.set), quote_c_string(name), index);
}

// The index is fixed at 0 because the reads in this binding ask for element 0, or for a run of
// values that starts there. Failures are traced as well, by error name.
template <class T, class Show>
void trace_read(PropertyTarget t, const char* name, const Result<T>& outcome, Show show) {
    if (!tracing()) return;
    std::string line = trace_head(t, name, 0);
    if (outcome)
        line += fmt::format(" -> Ok({})", show(*outcome));
    else
        line += fmt::format(" -> Err({})", binding_error_name(outcome.error()));
    log::write(log::Level::Debug, kTarget, line);
}

// `show` gives the written value's text; it runs only when the trace is kept.
template <class Show>
void trace_write(PropertyTarget t, const char* name, int index, Show show) {
    // The line records an attempt: it is written even when the suite function turns out to be
    // missing or the host then refuses the value.
    if (!tracing()) return;
    log::write(log::Level::Debug, kTarget, fmt::format("{} <- {}", trace_head(t, name, index), show()));
}

// A read whose out-value is one scalar; callers have checked `fn`.
template <class T, class Fn, class... A>
Result<T> raw_read(Fn fn, A... args) {
    // Zeroed first, so a host that reports success without writing yields 0 or null instead of an
    // indeterminate value.
    T out{};
    // The suite's getters take the out pointer last, after set, name and index, so it can be
    // appended to whatever the caller passed.
    if (auto r = check_status(fn(args..., &out)); !r) return std::unexpected(r.error());
    return out;
}

// The null test has to come before raw_read, which calls fn unchecked. That early return leaves no
// trace line; a failure reported by the host does.
template <class T, class Fn>
Result<T> read_one(PropertyTarget t, const char* name, Fn fn) {
    if (fn == nullptr) return std::unexpected(BindingError::SuiteNotInitialized);
    auto outcome = raw_read<T>(fn, t.set, name, 0);
    trace_read(t, name, outcome, [](const T& v) { return format_value(v); });
    return outcome;
}

// Puts the property set in front and forwards the rest untouched, so callers list name, index or
// count, and value in the order the suite function declares them.
template <class Fn, class... A>
Result<void> write_call(PropertyTarget t, Fn fn, A... args) {
    if (fn == nullptr) return std::unexpected(BindingError::SuiteNotInitialized);
    return check_status(fn(t.set, args...));
}

// The suite function, or null when the target has no suite: one null test then covers both.
#define VX_SUITE_FN(t, member) ((t).suite != nullptr ? (t).suite->member : nullptr)

// Copies the host's text at once, so the result does not depend on how long the host keeps its
// buffer. With check_utf8 the caller is promised valid UTF-8; without it the bytes come back as
// they are.
Result<std::string> read_text(PropertyTarget t, const char* name, bool check_utf8) {
    auto fn = VX_SUITE_FN(t, propGetString);
    if (fn == nullptr) return std::unexpected(BindingError::SuiteNotInitialized);
    char* text = nullptr;
    Result<std::string> outcome;
    if (auto r = check_status(fn(t.set, name, 0, &text)); !r) {
        outcome = std::unexpected(r.error());
    } else {
        // A null pointer from a successful call counts as empty text, since constructing a
        // std::string from null is undefined.
        outcome = std::string(text == nullptr ? "" : text);
        // Leaves before the trace, so bytes that are not UTF-8 never reach quote_text.
        if (check_utf8 && !platform::is_valid_utf8(*outcome)) return std::unexpected(BindingError::InvalidResultEncoding);
    }
    // The quoting follows the check: verified text stays readable, while unverified bytes outside
    // printable ASCII show as \xNN.
    trace_read(t, name, outcome, [&](const std::string& s) { return check_utf8 ? quote_text(s) : quote_c_string(s); });
    return outcome;
}

// Converts first, because the host needs a NUL-terminated pointer; if that fails, nothing is
// traced or sent. The converted text is a local, so its pointer is good only until this call
// returns.
Result<void> write_string_at(PropertyTarget t, const char* name, int index, std::string_view value) {
    auto text = to_host_text(value);
    if (!text) return std::unexpected(text.error());
    trace_write(t, name, index, [&] { return quote_text(*text); });
    return write_call(t, VX_SUITE_FN(t, propSetString), name, index, text->c_str());
}

// Compares the host's text with each label exactly, case included: "OfxBitDepthHalf" gives
// PixelDepth::Half, and "half" gives EnumNotFound. The UTF-8 check is skipped because malformed
// text simply matches no label.
template <class E, std::size_t N>
Result<E> read_enum(PropertyTarget t, const char* name, const std::pair<const char*, E> (&table)[N]) {
    auto text = read_text(t, name, false);
    if (!text) return std::unexpected(text.error());
    for (const auto& [label, value] : table)
        if (*text == label) return value;
    return std::unexpected(BindingError::EnumNotFound);
}

// The host's spellings. A depth added to the enum also needs a row here, or reading it ends in
// EnumNotFound.
constexpr std::pair<const char*, PixelDepth> kPixelDepths[] = {
    {"OfxBitDepthNone", PixelDepth::None},   {"OfxBitDepthByte", PixelDepth::Byte},
    {"OfxBitDepthShort", PixelDepth::Short}, {"OfxBitDepthHalf", PixelDepth::Half},
    {"OfxBitDepthFloat", PixelDepth::Float},
};
constexpr std::pair<const char*, ChangeReason> kChangeReasons[] = {
    {"OfxChangeUserEdited", ChangeReason::UserEdited},
    {"OfxChangePluginEdited", ChangeReason::PluginEdited},
    {"OfxChangeTime", ChangeReason::Time},
};

// Collects bounds, row length and pixel address in three host reads and stops at the first that
// fails, passing its error on.
Result<ImageDescriptor> image_descriptor(const ImageHandle& image, std::size_t bytes_per_pixel) {
    auto bounds = get_int_n_property(image, "OfxImagePropBounds");
    if (!bounds) return std::unexpected(bounds.error());
    auto row_bytes = get_int_property(image, "OfxImagePropRowBytes");
    if (!row_bytes) return std::unexpected(row_bytes.error());
    auto data = get_image_data(image);
    if (!data) return std::unexpected(data.error());
    // The host's layout is checked before anyone walks the pixels with it.
    const std::int64_t width = std::int64_t{bounds->x2} - bounds->x1;
    // Widened before subtracting, because the difference of two ints can overflow: from
    // -2000000000 to 2000000000 is 4000000000, which needs 64 bits.
    const std::int64_t height = std::int64_t{bounds->y2} - bounds->y1;
    // OFX allows a negative row length, for rows that run backwards in memory, so only its size is
    // compared.
    const std::int64_t stride = std::llabs(std::int64_t{*row_bytes});
    // A row 1920 pixels wide at 4 bytes each needs 7680 bytes: a stride of 7680, -7680 or a padded
    // 8192 passes, 7679 does not. An empty image passes too, provided its data pointer is not
    // null.
    if (*data == nullptr || width < 0 || height < 0 || stride < width * static_cast<std::int64_t>(bytes_per_pixel))
        return std::unexpected(BindingError::InvalidValue);
    // The row length keeps the host's sign, so adding it to a row's address leads to the next row
    // in either direction.
    return ImageDescriptor{*data, *bounds, static_cast<std::ptrdiff_t>(*row_bytes), bytes_per_pixel};
}

}  // namespace

// Gives the enumerator's own name, so Byte and not the host's OfxBitDepthByte. A value outside the
// enumerators reads as None.
std::string_view pixel_depth_name(PixelDepth depth) {
    switch (depth) {
        case PixelDepth::None: return "None";
        case PixelDepth::Byte: return "Byte";
        case PixelDepth::Short: return "Short";
        case PixelDepth::Half: return "Half";
        case PixelDepth::Float: return "Float";
    }
    return "None";
}

// ---- Generic operations ----

namespace detail {

// OFX has no boolean property type, so this reads an int and takes anything but 0 as true. It does
// not go through read_one<int>, which would trace the raw number instead of true or false.
Result<bool> get_bool(PropertyTarget t, const char* name) {
    auto fn = VX_SUITE_FN(t, propGetInt);
    if (fn == nullptr) return std::unexpected(BindingError::SuiteNotInitialized);
    auto raw = raw_read<int>(fn, t.set, name, 0);
    Result<bool> outcome = raw ? Result<bool>(*raw != 0) : std::unexpected(raw.error());
    trace_read(t, name, outcome, [](bool v) { return format_value(v); });
    return outcome;
}

Result<int> get_int(PropertyTarget t, const char* name) { return read_one<int>(t, name, VX_SUITE_FN(t, propGetInt)); }

Result<double> get_double(PropertyTarget t, const char* name) {
    return read_one<double>(t, name, VX_SUITE_FN(t, propGetDouble));
}

Result<void*> get_pointer(PropertyTarget t, const char* name) {
    return read_one<void*>(t, name, VX_SUITE_FN(t, propGetPointer));
}

// The two differ only in the UTF-8 check: get_string fails with InvalidResultEncoding where
// get_c_string hands over the raw bytes.
Result<std::string> get_string(PropertyTarget t, const char* name) { return read_text(t, name, true); }
Result<std::string> get_c_string(PropertyTarget t, const char* name) { return read_text(t, name, false); }

// Fetches Count elements in one suite call and copies them bytewise into T, so T has to consist of
// exactly those elements in the host's order. For OfxRectI, values[0] to values[3] become x1, y1,
// x2 and y2.
template <class T, class Elem, int Count, class Fn>
Result<T> read_n(PropertyTarget t, const char* name, Fn fn) {
    if (fn == nullptr) return std::unexpected(BindingError::SuiteNotInitialized);
    // Zeroed, so elements the host leaves unwritten read as 0.
    Elem values[Count] = {};
    Result<T> outcome;
    if (auto r = check_status(fn(t.set, name, Count, values)); !r) {
        outcome = std::unexpected(r.error());
    } else {
        T v{};
        // Stops a wrong Count at compile time: OfxRangeD is two doubles, 16 bytes, which matches
        // double[2] but not double[4]. It cannot notice fields in a different order.
        static_assert(sizeof(T) == sizeof(values));
        // A byte copy, since reading the array through a pointer to T would break the aliasing
        // rules.
        std::memcpy(&v, values, sizeof v);
        outcome = v;
    }
    trace_read(t, name, outcome, [](const T& v) { return format_value(v); });
    return outcome;
}

// Despite the general name, this reads exactly four ints, as a rectangle.
Result<OfxRectI> get_int_n(PropertyTarget t, const char* name) {
    return read_n<OfxRectI, int, 4>(t, name, VX_SUITE_FN(t, propGetIntN));
}
Result<OfxRangeD> get_range_d(PropertyTarget t, const char* name) {
    return read_n<OfxRangeD, double, 2>(t, name, VX_SUITE_FN(t, propGetDoubleN));
}
Result<OfxPointD> get_point_d(PropertyTarget t, const char* name) {
    return read_n<OfxPointD, double, 2>(t, name, VX_SUITE_FN(t, propGetDoubleN));
}

// Stored as the int 1 or 0, the form get_bool reads back.
Result<void> set_bool(PropertyTarget t, const char* name, bool value) {
    trace_write(t, name, 0, [&] { return format_value(value); });
    return write_call(t, VX_SUITE_FN(t, propSetInt), name, 0, value ? 1 : 0);
}

Result<void> set_int(PropertyTarget t, const char* name, int value) {
    trace_write(t, name, 0, [&] { return format_value(value); });
    return write_call(t, VX_SUITE_FN(t, propSetInt), name, 0, value);
}

Result<void> set_double(PropertyTarget t, const char* name, double value) {
    trace_write(t, name, 0, [&] { return format_value(value); });
    return write_call(t, VX_SUITE_FN(t, propSetDouble), name, 0, value);
}

Result<void> set_string(PropertyTarget t, const char* name, std::string_view value) {
    return write_string_at(t, name, 0, value);
}

// Hands the caller's pointer to the host with no conversion or copy, so the value must be
// NUL-terminated; the callers here pass literals, which last as long as the library. The & in the
// trace sets these writes apart from converted ones.
Result<void> set_static_string(PropertyTarget t, const char* name, int index, const char* value) {
    trace_write(t, name, index, [&] { return fmt::format("&{}", quote_c_string(value)); });
    return write_call(t, VX_SUITE_FN(t, propSetString), name, index, value);
}

Result<void> set_rect_d(PropertyTarget t, const char* name, const OfxRectD& value) {
    trace_write(t, name, 0, [&] { return format_value(value); });
    // Listed field by field, which fixes the order the host receives whatever the struct's layout.
    const double values[4] = {value.x1, value.y1, value.x2, value.y2};
    // The 4 is a count: the N setters take one where the single-value setters take an index.
    return write_call(t, VX_SUITE_FN(t, propSetDoubleN), name, 4, static_cast<const double*>(values));
}

}  // namespace detail

// ---- Fixed-name accessors ----

Result<PixelDepth> get_pixel_depth(const ImageHandle& image) {
    return read_enum(property_target(image), "OfxImageEffectPropPixelDepth", kPixelDepths);
}
Result<PixelDepth> get_pixel_depth(const ClipHandle& clip) {
    return read_enum(property_target(clip), "OfxImageEffectPropPixelDepth", kPixelDepths);
}
Result<ChangeReason> get_change_reason(const PropertySetHandle& in_args) {
    return read_enum(property_target(in_args), "OfxPropChangeReason", kChangeReasons);
}
Result<std::string> get_prop_name(const PropertySetHandle& in_args) {
    return detail::get_string(property_target(in_args), "OfxPropName");
}
Result<std::string> get_plugin_file_path(const PropertySetHandle& descriptor) {
    return detail::get_string(property_target(descriptor), "OfxPluginPropFilePath");
}
Result<double> get_frame_rate(const ClipHandle& clip) {
    return detail::get_double(property_target(clip), "OfxImageEffectPropFrameRate");
}
Result<OfxRangeD> get_frame_range(const ClipHandle& clip) {
    return detail::get_range_d(property_target(clip), "OfxImageEffectPropFrameRange");
}
Result<OfxPointD> get_render_scale(const ImageHandle& image) {
    return detail::get_point_d(property_target(image), "OfxImageEffectPropRenderScale");
}
Result<OfxPointD> get_render_scale(const PropertySetHandle& render_in_args) {
    return detail::get_point_d(property_target(render_in_args), "OfxImageEffectPropRenderScale");
}
// A null address from a successful read is returned as a success; image_descriptor is what turns
// it into InvalidValue.
Result<void*> get_image_data(const ImageHandle& image) {
    return detail::get_pointer(property_target(image), "OfxImagePropData");
}
Result<void*> get_opencl_command_queue(const PropertySetHandle& render_in_args) {
    return detail::get_pointer(property_target(render_in_args), "OfxImageEffectPropOpenCLCommandQueue");
}
Result<void> set_region_of_definition(const PropertySetHandle& out_args, const OfxRectD& rect) {
    return detail::set_rect_d(property_target(out_args), "OfxImageEffectPropRegionOfDefinition", rect);
}
Result<void> set_descriptor_enabled(const PropertySetHandle& descriptor, bool enabled) {
    return detail::set_bool(property_target(descriptor), "OfxParamPropEnabled", enabled);
}
Result<void> set_param_secret(const PropertySetHandle& descriptor, bool secret) {
    return detail::set_bool(property_target(descriptor), "OfxParamPropSecret", secret);
}
Result<void> set_label(const PropertySetHandle& descriptor, std::string_view label) {
    return detail::set_string(property_target(descriptor), "OfxPropLabel", label);
}
Result<void> set_string_mode_single_line(const PropertySetHandle& descriptor) {
    return detail::set_static_string(property_target(descriptor), "OfxParamPropStringMode", 0,
                                     "OfxParamStringIsSingleLine");
}
// Fully safe tells the host that it may run several renders at the same time, even on one
// instance, so render code has to cope with that.
Result<void> set_render_thread_safety(const PropertySetHandle& descriptor) {
    return detail::set_static_string(property_target(descriptor), "OfxImageEffectPluginRenderThreadSafety", 0,
                                     "OfxImageEffectRenderFullySafe");
}
// RGBA is the single entry, which is why the pixel sizes at the end are multiples of four
// channels.
Result<void> set_supported_components(const PropertySetHandle& clip_descriptor) {
    return detail::set_static_string(property_target(clip_descriptor), "OfxImageEffectPropSupportedComponents", 0,
                                     "OfxImageComponentRGBA");
}
// A property with several values: the depth at position i goes to index i. Half is not offered,
// although kPixelDepths can read it. The first failing write ends the loop and leaves the earlier
// indexes set.
Result<void> set_supported_pixel_depths(const PropertySetHandle& descriptor) {
    static constexpr const char* kDepths[] = {"OfxBitDepthByte", "OfxBitDepthShort", "OfxBitDepthFloat"};
    for (int i = 0; i < static_cast<int>(std::size(kDepths)); ++i)
        if (auto r = detail::set_static_string(property_target(descriptor), "OfxImageEffectPropSupportedPixelDepths", i,
                                               kDepths[i]);
            !r)
            return r;
    return {};
}
// The children are parameter names in page order, index 0 first. They go through write_string_at,
// so each is converted before it is sent, unlike the depths above.
Result<void> set_page_children(const PropertySetHandle& page) {
    static constexpr const char* kChildren[] = {"ProjectGroup",   "AdjustGroup",     "KeyframesGroup",
                                                "ToggleOverview", "DontDrawOutside", "IncludeProjectData"};
    for (int i = 0; i < static_cast<int>(std::size(kChildren)); ++i)
        if (auto r = write_string_at(property_target(page), "OfxParamPropPageChild", i, kChildren[i]); !r) return r;
    return {};
}

// Four channels of 1, 2 or 4 bytes make 4, 8 or 16 bytes a pixel. The image's real depth is not
// looked up here, so the caller has to pick the function that matches get_pixel_depth.
Result<ImageDescriptor> image_descriptor_u8(const ImageHandle& image) { return image_descriptor(image, 4); }
Result<ImageDescriptor> image_descriptor_u16(const ImageHandle& image) { return image_descriptor(image, 8); }
Result<ImageDescriptor> image_descriptor_f32(const ImageHandle& image) { return image_descriptor(image, 16); }

}  // namespace vantorix::ofx
