// The suite functions this host serves. Each checks its handles against the live objects, then
// the host's failure rules, then does its work under the host lock.

#include "registry.hpp"
#include "vantorix/host/video.hpp"
#include "vantorix/host/host.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace vantorix::host {

// Returned by reference so that callers can set it as well as read it. It starts null, and the
// functions here that read it check for that.
Host*& current_host() {
    static Host* host = nullptr;
    return host;
}

// A smooth pattern that can be computed for whatever position: red varies along x, green along y,
// blue along a diagonal, and alpha is 1. The colour values stay between 0.1 and 0.9, so storing
// them does not clip. At x = 24.25, a quarter of red's period of 97, the sine is 1 and red is 0.9.
float test_pattern(double x, double y, int c) {
    constexpr double kTau = 6.283185307179586;
    switch (c) {
        case 0: return float(0.5 + 0.4 * std::sin(kTau * x / 97.0));
        case 1: return float(0.5 + 0.4 * std::sin(kTau * y / 61.0));
        case 2: return float(0.5 + 0.4 * std::sin(kTau * (x + 2.0 * y) / 173.0));
        default: return 1.0f;
    }
}

// A name that is neither RGB nor Alpha counts as four components. held_components below makes the
// same choice, and the two must agree, since one sizes the rows and the other fills them.
int component_count(std::string_view components) {
    if (components == "OfxImageComponentRGB") return 3;
    if (components == "OfxImageComponentAlpha") return 1;
    return 4;
}

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// The registry is asked before the cast, so a stale handle or one of another kind gives null.
// Callers hold the host lock from before this call until they are done with the object: its
// destructor has to take that lock to unregister, so it cannot get past that point in the
// meantime.
PropertySet* as_props(OfxPropertySetHandle h) {
    return is_live(h, ObjectKind::PropertySet) ? reinterpret_cast<PropertySet*>(h) : nullptr;
}
// Takes a plain const pointer, since the progress suite passes its instance as void*, not as a
// typed effect handle.
Effect* as_effect(const void* h) { return is_live(h, ObjectKind::Effect) ? static_cast<Effect*>(const_cast<void*>(h)) : nullptr; }
ParamSet* as_param_set(OfxParamSetHandle h) {
    return is_live(h, ObjectKind::ParamSet) ? reinterpret_cast<ParamSet*>(h) : nullptr;
}
Param* as_param(OfxParamHandle h) { return is_live(h, ObjectKind::Param) ? reinterpret_cast<Param*>(h) : nullptr; }
Clip* as_clip(OfxImageClipHandle h) { return is_live(h, ObjectKind::Clip) ? reinterpret_cast<Clip*>(h) : nullptr; }

// Answers with the host's failure rule for this call, if it has one.
#define VX_RULE(host, ...)                                                    \
    if (auto injected = (host).failure_for(__VA_ARGS__)) return *injected;

// ---- Property suite ----

template <class T>
OfxStatus prop_set(const char* fn, OfxPropertySetHandle h, const char* name, int index, T value) {
    // Tests run in a fixed order: handle, name, failure rule, index. A rule is thus asked for just
    // when the handle and name are usable, and it can replace the answer before anything is
    // stored.
    Lock lock(host_mutex());
    PropertySet* props = as_props(h);
    if (props == nullptr) return ofx::kOfxStatErrBadHandle;
    if (name == nullptr) return ofx::kOfxStatErrValue;
    VX_RULE(props->host(), fn, name, index);
    if (index < 0) return ofx::kOfxStatErrBadIndex;
    // An unknown name is created here, with an empty list.
    auto& values = props->values()[name];
    // The first value fixes the property's type: after propSetInt, propSetDouble on the same name
    // gives kOfxStatErrValue. An empty list takes whichever type comes first.
    if (!values.empty() && !std::holds_alternative<T>(values.front())) return ofx::kOfxStatErrValue;
    // Slots skipped over are filled with T{}: setting index 2 of a new int property to 7 gives 0,
    // 0, 7. PropertySet::set fills them with the new value instead.
    if (values.size() <= static_cast<std::size_t>(index)) values.resize(static_cast<std::size_t>(index) + 1, T{});
    values[static_cast<std::size_t>(index)] = value;
    props->host().event(fmt::format("{} {}.{}[{}] = {}", fn, props->label(), name, index, show_value(Value(value))));
    return ofx::kOfxStatOK;
}

template <class T, class In>
OfxStatus prop_set_n(const char* fn, OfxPropertySetHandle h, const char* name, int count, const In* values) {
    Lock lock(host_mutex());
    PropertySet* props = as_props(h);
    if (props == nullptr) return ofx::kOfxStatErrBadHandle;
    if (name == nullptr || values == nullptr) return ofx::kOfxStatErrValue;
    VX_RULE(props->host(), fn, name, count);
    // A count of 0 is accepted and leaves the property present but empty, provided the values
    // pointer is not null.
    if (count < 0) return ofx::kOfxStatErrBadIndex;
    std::vector<Value> stored;
    std::string shown;
    for (int i = 0; i < count; ++i) {
        // T turns a const char* into a std::string, so that the host keeps its own copy of the
        // text and not the plug-in's pointer.
        stored.emplace_back(T(values[i]));
        shown += (i ? ", " : "") + show_value(stored.back());
    }
    // The whole list is replaced, so unlike the single-value setter this may change the property's
    // length and type. After setting four ints, setting two doubles leaves just the two doubles.
    props->values()[name] = std::move(stored);
    props->host().event(fmt::format("{} {}.{} = [{}]", fn, props->label(), name, shown));
    return ofx::kOfxStatOK;
}

template <class T>
OfxStatus prop_get(const char* fn, OfxPropertySetHandle h, const char* name, int index, T* out) {
    Lock lock(host_mutex());
    PropertySet* props = as_props(h);
    if (props == nullptr) return ofx::kOfxStatErrBadHandle;
    if (name == nullptr || out == nullptr) return ofx::kOfxStatErrValue;
    VX_RULE(props->host(), fn, name, index);
    // Looked up with find, not operator[], so reading an unknown name does not create it.
    auto it = props->values().find(name);
    if (it == props->values().end()) return ofx::kOfxStatErrUnknown;
    if (index < 0 || static_cast<std::size_t>(index) >= it->second.size()) return ofx::kOfxStatErrBadIndex;
    const Value& v = it->second[static_cast<std::size_t>(index)];
    // Text needs its own branch because a Value holds std::string, not char*. The pointer handed
    // out leads into the host's string, so it lasts until that value is changed or removed.
    if constexpr (std::is_same_v<T, char*>) {
        // A raw pointer stored under a text property is handed out as is (tests use it for null).
        if (const auto* raw = std::get_if<void*>(&v))
            *out = static_cast<char*>(*raw);
        else if (const auto* text = std::get_if<std::string>(&v))
            *out = const_cast<char*>(text->c_str());
        else
            return ofx::kOfxStatErrValue;
    } else {
        // Nothing is converted: reading an int property as a double fails.
        if (!std::holds_alternative<T>(v)) return ofx::kOfxStatErrValue;
        *out = std::get<T>(v);
    }
    return ofx::kOfxStatOK;
}

template <class T>
OfxStatus prop_get_n(const char* fn, OfxPropertySetHandle h, const char* name, int count, T* out) {
    Lock lock(host_mutex());
    PropertySet* props = as_props(h);
    if (props == nullptr) return ofx::kOfxStatErrBadHandle;
    if (name == nullptr || out == nullptr) return ofx::kOfxStatErrValue;
    VX_RULE(props->host(), fn, name, count);
    auto it = props->values().find(name);
    if (it == props->values().end()) return ofx::kOfxStatErrUnknown;
    // Asking for fewer values than there are is fine: 2 of 4 gives the first two. Asking for 5 of
    // 4 fails before out is touched.
    if (count < 0 || static_cast<std::size_t>(count) > it->second.size()) return ofx::kOfxStatErrBadIndex;
    for (int i = 0; i < count; ++i) {
        const Value& v = it->second[static_cast<std::size_t>(i)];
        // The type is checked value by value, so with a mixed list the slots before the odd one
        // have been written when the error comes back.
        if constexpr (std::is_same_v<T, char*>) {
            if (!std::holds_alternative<std::string>(v)) return ofx::kOfxStatErrValue;
            out[i] = const_cast<char*>(std::get<std::string>(v).c_str());
        } else {
            if (!std::holds_alternative<T>(v)) return ofx::kOfxStatErrValue;
            out[i] = std::get<T>(v);
        }
    }
    return ofx::kOfxStatOK;
}

extern "C" {
OfxStatus prop_set_pointer(OfxPropertySetHandle h, const char* n, int i, void* v) { return prop_set<void*>("propSetPointer", h, n, i, v); }
OfxStatus prop_set_string(OfxPropertySetHandle h, const char* n, int i, const char* v) {
    // Tested here, ahead of the handle, since a std::string cannot be made from null.
    if (v == nullptr) return ofx::kOfxStatErrValue;
    return prop_set<std::string>("propSetString", h, n, i, std::string(v));
}
OfxStatus prop_set_double(OfxPropertySetHandle h, const char* n, int i, double v) { return prop_set<double>("propSetDouble", h, n, i, v); }
OfxStatus prop_set_int(OfxPropertySetHandle h, const char* n, int i, int v) { return prop_set<int>("propSetInt", h, n, i, v); }
OfxStatus prop_set_pointer_n(OfxPropertySetHandle h, const char* n, int c, void* const* v) {
    return prop_set_n<void*>("propSetPointerN", h, n, c, v);
}
OfxStatus prop_set_string_n(OfxPropertySetHandle h, const char* n, int c, const char* const* v) {
    // Each string is checked before prop_set_n converts them, so one null refuses the whole call
    // with the old list intact. A null array is left to prop_set_n, which tests the handle first.
    if (v != nullptr)
        for (int i = 0; i < c; ++i)
            if (v[i] == nullptr) return ofx::kOfxStatErrValue;
    return prop_set_n<std::string>("propSetStringN", h, n, c, v);
}
OfxStatus prop_set_double_n(OfxPropertySetHandle h, const char* n, int c, const double* v) {
    return prop_set_n<double>("propSetDoubleN", h, n, c, v);
}
OfxStatus prop_set_int_n(OfxPropertySetHandle h, const char* n, int c, const int* v) {
    return prop_set_n<int>("propSetIntN", h, n, c, v);
}
OfxStatus prop_get_pointer(OfxPropertySetHandle h, const char* n, int i, void** v) { return prop_get("propGetPointer", h, n, i, v); }
OfxStatus prop_get_string(OfxPropertySetHandle h, const char* n, int i, char** v) { return prop_get("propGetString", h, n, i, v); }
OfxStatus prop_get_double(OfxPropertySetHandle h, const char* n, int i, double* v) { return prop_get("propGetDouble", h, n, i, v); }
OfxStatus prop_get_int(OfxPropertySetHandle h, const char* n, int i, int* v) { return prop_get("propGetInt", h, n, i, v); }
OfxStatus prop_get_pointer_n(OfxPropertySetHandle h, const char* n, int c, void** v) { return prop_get_n("propGetPointerN", h, n, c, v); }
OfxStatus prop_get_string_n(OfxPropertySetHandle h, const char* n, int c, char** v) { return prop_get_n("propGetStringN", h, n, c, v); }
OfxStatus prop_get_double_n(OfxPropertySetHandle h, const char* n, int c, double* v) { return prop_get_n("propGetDoubleN", h, n, c, v); }
OfxStatus prop_get_int_n(OfxPropertySetHandle h, const char* n, int c, int* v) { return prop_get_n("propGetIntN", h, n, c, v); }
OfxStatus prop_reset(OfxPropertySetHandle h, const char* n) {
    Lock lock(host_mutex());
    PropertySet* props = as_props(h);
    if (props == nullptr) return ofx::kOfxStatErrBadHandle;
    if (n == nullptr) return ofx::kOfxStatErrValue;
    VX_RULE(props->host(), "propReset", n);
    return props->values().contains(std::string_view(n)) ? ofx::kOfxStatOK : ofx::kOfxStatErrUnknown;
}
OfxStatus prop_get_dimension(OfxPropertySetHandle h, const char* n, int* count) {
    Lock lock(host_mutex());
    PropertySet* props = as_props(h);
    if (props == nullptr) return ofx::kOfxStatErrBadHandle;
    if (n == nullptr || count == nullptr) return ofx::kOfxStatErrValue;
    VX_RULE(props->host(), "propGetDimension", n);
    // A property that exists with no values has dimension 0, while an unknown name is an error, so
    // a plug-in can tell the two apart.
    auto it = props->values().find(n);
    if (it == props->values().end()) return ofx::kOfxStatErrUnknown;
    *count = static_cast<int>(it->second.size());
    return ofx::kOfxStatOK;
}
}  // extern "C"

// ---- Image-effect suite ----

int bytes_per_component(std::string_view depth) {
    // Float takes the last return, as does a depth name not known here.
    if (depth == "OfxBitDepthByte") return 1;
    if (depth == "OfxBitDepthShort" || depth == "OfxBitDepthHalf") return 2;
    return 4;
}

// One component (0..1) stored in the depth's units; Half is left at zero (no conversion here).
void store(std::uint8_t* at, std::string_view depth, float v) {
    // Clamped before scaling, so that out-of-range colour does not wrap round in the narrow
    // integer: 1.2 becomes 255, and 0.5 becomes 127.5, which rounds to 128.
    if (depth == "OfxBitDepthByte") {
        *at = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
    } else if (depth == "OfxBitDepthShort") {
        // The same scaling over 16 bits: 1.0 gives 65535 and 0.5 gives 32768.
        const auto u = static_cast<std::uint16_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 65535.0f));
        // Copied bytewise, since a custom row stride can leave the address unaligned for a 16-bit
        // write.
        std::memcpy(at, &u, 2);
    } else if (depth == "OfxBitDepthFloat") {
        // Floats are stored unclamped, so a fill colour below 0 or above 1 reaches the plug-in as
        // it is.
        std::memcpy(at, &v, 4);
    }
}

// Which RGBA components (0..3) an image of `components` holds, in their order.
std::vector<int> held_components(std::string_view components) {
    if (components == "OfxImageComponentRGB") return {0, 1, 2};
    // A lone alpha image takes component 3 of the RGBA value, not component 0.
    if (components == "OfxImageComponentAlpha") return {3};
    return {0, 1, 2, 3};
}

// Writes every pixel of an image of `spec` (rows from the bottom up, as OFX lays them out) from
// `rgba(x, y)`, x and y counted from the image's bottom-left pixel: the components it holds.
template <class Rgba>
void fill_pixels(const ImageSpec& spec, void* data, int row_bytes, Rgba&& rgba) {
    // Worked out once for the whole image, as they depend on the spec and not on the pixel.
    const std::vector<int> held = held_components(spec.components);
    const int bpc = bytes_per_component(spec.pixel_depth);
    const std::size_t pixel = held.size() * std::size_t(bpc);
    for (int y = 0; y < spec.height; ++y) {
        // The stride may be negative, with data then pointing at the row highest in memory. For
        // three rows of 16 bytes and a stride of -16, data is at byte 32 of the buffer and y = 2
        // lands on byte 0. The signed offset makes both directions work with one formula.
        auto* row = static_cast<std::uint8_t*>(data) + std::ptrdiff_t(y) * row_bytes;
        for (int x = 0; x < spec.width; ++x) {
            const std::array<float, 4> v = rgba(x, y);
            // Components are packed without gaps inside a pixel; padding at the end of a row is
            // not written.
            for (std::size_t i = 0; i < held.size(); ++i)
                store(row + std::size_t(x) * pixel + i * std::size_t(bpc), spec.pixel_depth, v[std::size_t(held[i])]);
        }
    }
}

// A decoded frame (top-down RGBA rows, 8 or 16 bits) as the pixels of an image of the spec.
void fill_from_frame(const ImageSpec& spec, const std::vector<std::uint8_t>& frame, void* data, int row_bytes) {
    // Anything but Byte reads 16-bit samples, Float included, whose values are then spread over 0
    // to 1. This must match the flag fetch_image passes to the decoder.
    const bool sixteen = spec.pixel_depth != "OfxBitDepthByte";
    const std::size_t w = std::size_t(spec.width);
    fill_pixels(spec, data, row_bytes, [&](int x, int y) {
        // Turns the picture over: y counts from the bottom while the frame starts at the top, so
        // with a height of 1080, y = 0 reads row 1079. The result counts components, four to a
        // pixel; a 16-bit sample takes two bytes at twice that position, low byte first.
        const std::size_t at = (std::size_t(spec.height - 1 - y) * w + std::size_t(x)) * 4;
        std::array<float, 4> v{};
        for (std::size_t c = 0; c < 4; ++c)
            v[c] = sixteen ? float(frame[2 * (at + c)] | (frame[2 * (at + c) + 1] << 8)) / 65535.0f
                           : float(frame[at + c]) / 255.0f;
        return v;
    });
}

// Builds an image for a clip, fills its pixels and hands it to the host. The caller holds the host
// lock. The spec and frame are passed in, not read from the clip, so that an image made after
// decoding matches the spec its frame was decoded for.
Image& make_image(Host& host, Clip& clip, OfxTime time, bool texture, const ImageSpec& spec,
                  std::optional<OfxPointD> scale, const std::vector<std::uint8_t>* frame = nullptr) {
    auto image = std::make_unique<Image>(host, fmt::format("{}:{}@{}", texture ? "texture" : "image", clip.name, time));
    image->texture = texture;
    image->output = clip.is_output();
    image->thread = host.thread_index();
    image->spec = spec;
    const int bpp = component_count(spec.components) * bytes_per_component(spec.pixel_depth);
    // Without an explicit stride rows are tightly packed: 1920 pixels of RGBA Float at 16 bytes
    // each make 30720 bytes.
    const int row_bytes = spec.row_bytes.value_or(spec.width * bpp);
    const OfxRectI bounds = spec.bounds.value_or(OfxRectI{0, 0, spec.width, spec.height});
    // A negative height counts as 0, which gives an empty buffer and a null data pointer instead
    // of a huge size after conversion.
    const std::size_t height = spec.height > 0 ? static_cast<std::size_t>(spec.height) : 0;
    // The sign of the stride is just a direction, so the size goes by its absolute value.
    const std::size_t bytes = height * static_cast<std::size_t>(std::abs(row_bytes));
    // A clip that keeps images reuses a free buffer of exactly the size needed. Its old contents
    // are still there, since resizing to the same size changes nothing, so a plug-in that leaves
    // pixels unwritten shows the earlier image.
    if (clip.keep_images) {
        image->kept_by = clip.kept_buffers;
        auto& free = clip.kept_buffers->free;
        auto same = std::find_if(free.begin(), free.end(), [&](const auto& b) { return b.size() == bytes; });
        if (same != free.end()) {
            // Moved out and then struck from the free list, so that two images held at once do not
            // share one buffer.
            image->pixels = std::move(*same);
            free.erase(same);
        }
    }
    image->pixels.resize(bytes);
    // With null_data the image has its pixels but reports no address, which puts a plug-in's null
    // check to the test.
    void* data = image->pixels.empty() || spec.null_data ? nullptr : image->pixels.data();
    // A negative stride addresses rows from the last one down, as OFX allows.
    if (data != nullptr && row_bytes < 0 && height > 0)
        data = image->pixels.data() + (height - 1) * static_cast<std::size_t>(-row_bytes);
    if (data != nullptr) {
        // The fill goes first and the frame or pattern is drawn over it. A frame takes precedence
        // over the pattern.
        if (spec.fill) fill_pixels(spec, data, row_bytes, [&](int, int) { return *spec.fill; });
        if (frame != nullptr) {
            fill_from_frame(spec, *frame, data, row_bytes);
        } else if (spec.pattern) {
            const OfxPointD s = scale.value_or(OfxPointD{1.0, 1.0});
            fill_pixels(spec, data, row_bytes, [&](int x, int y) {
                // Pixel centres are mapped back to full-scale positions, so a scaled image shows
                // the same pattern made smaller. With bounds starting at 0 and scale 0.5, pixel 10
                // samples position 10.5 / 0.5 = 21.
                const double fx = (bounds.x1 + x + 0.5) / s.x, fy = (bounds.y1 + y + 0.5) / s.y;
                return std::array<float, 4>{test_pattern(fx, fy, 0), test_pattern(fx, fy, 1), test_pattern(fx, fy, 2),
                                            test_pattern(fx, fy, 3)};
            });
        }
    }
    PropertySet& p = image->props;
    // Has to come before attach_opencl_memory, which may replace this pointer with an OpenCL
    // buffer.
    p.set("OfxImagePropData", data);
    p.set_all("OfxImagePropBounds", {bounds.x1, bounds.y1, bounds.x2, bounds.y2});
    p.set_all("OfxImagePropRegionOfDefinition", {bounds.x1, bounds.y1, bounds.x2, bounds.y2});
    p.set("OfxImagePropRowBytes", row_bytes);
    p.set("OfxImageEffectPropPixelDepth", spec.pixel_depth);
    p.set("OfxImageEffectPropComponents", spec.components);
    // An image fetched with no scale set reports 1, 1.
    const OfxPointD shown = scale.value_or(OfxPointD{1.0, 1.0});
    p.set_all("OfxImageEffectPropRenderScale", {shown.x, shown.y});
    p.set("OfxPropTime", time);
    if (texture) {
        p.set("OfxImageEffectPropOpenGLTextureIndex", 1);
        p.set("OfxImageEffectPropOpenGLTextureTarget", 0x0DE1);
    }
    // Called once the pixels are filled, because it copies them into the buffer. After it the host
    // takes ownership of the image.
    host.attach_opencl_memory(*image);
    return host.add_image(std::move(image));
}

// The clip's frame range, (0, 99) when it has none.
std::pair<double, double> frame_range(const Clip& clip) {
    // Each end falls back by itself, so a range with just a first frame runs from there to 99.
    const auto first = clip.props.get_as<double>("OfxImageEffectPropFrameRange", 0);
    const auto last = clip.props.get_as<double>("OfxImageEffectPropFrameRange", 1);
    return {first.value_or(0.0), last.value_or(99.0)};
}

// clipGetImage and clipLoadTexture: the same fetch, told apart by `texture`. A video frame is
// decoded outside the host lock, so fetches from several render threads decode at once.
OfxStatus fetch_image(const char* fn, OfxImageClipHandle c, OfxTime time, OfxPropertySetHandle* out, bool texture) {
    // A unique_lock, not the usual guard, because the lock is given up and taken again around
    // decoding.
    std::unique_lock lock(host_mutex());
    Clip* clip = as_clip(c);
    if (clip == nullptr) return ofx::kOfxStatErrBadHandle;
    if (out == nullptr) return ofx::kOfxStatErrValue;
    VX_RULE(clip->props.host(), fn, clip->name);
    const auto [first, last] = frame_range(*clip);
    // Both ends belong to the range. Written as a negated inside test so that a NaN time, which
    // fails both comparisons, counts as outside. Output clips are exempt.
    if (clip->only_in_range && !clip->is_output() && !(time >= first && time <= last)) {
        clip->props.host().event(fmt::format("{} {} at {}: outside the clip's frames", fn, ofx::quote_c_string(clip->name), time));
        return ofx::kOfxStatFailed;
    }
    // Set per thread by Session::render, so a fetch made from a different thread than the
    // rendering one gets a full-size image.
    const std::optional<OfxPointD> scale = Host::image_scale_on_this_thread();
    std::shared_ptr<const std::vector<std::uint8_t>> frame;
    // A copy at the scale in force. It has to be one, since the clip's own spec may be changed
    // while the lock is released below.
    const ImageSpec spec = image_spec_at(clip->spec, scale);
    if (spec.video) {
        // Refused before decoding, since store writes nothing for half floats and the image would
        // lack the frame.
        if (spec.pixel_depth == "OfxBitDepthHalf") return ofx::kOfxStatErrUnsupported;
        const double n_time = time - first;
        // Frames are counted from the start of the clip's range and cut to whole numbers: time
        // 12.7 in a range from 10 gives frame 2. A time before the range, or one that is not
        // finite, gives -1.
        const long n = n_time < 0 || !std::isfinite(n_time) ? -1 : static_cast<long>(n_time);
        // Until the lock is back, the clip must not be touched; the decoder works from the copied
        // spec alone.
        lock.unlock();
        auto decoded = decode_video_frame(*spec.video, n, spec.width, spec.height, spec.pixel_depth != "OfxBitDepthByte");
        lock.lock();
        // The clip may have gone while the frame was decoded.
        if (!is_live(c, ObjectKind::Clip)) return ofx::kOfxStatErrBadHandle;
        if (!decoded) {
            clip->props.host().event(fmt::format("{} {} at {}: {}", fn, ofx::quote_c_string(clip->name), time, decoded.error()));
            return ofx::kOfxStatFailed;
        }
        // A spec changed meanwhile would get a frame that does not fit it.
        const ImageSpec now = image_spec_at(clip->spec, scale);
        if (now.video != spec.video || now.width != spec.width || now.height != spec.height ||
            now.pixel_depth != spec.pixel_depth || now.components != spec.components)
            return ofx::kOfxStatFailed;
        frame = std::move(*decoded);
    }
    // The frame is null for a clip without video, and the fill or pattern then makes the picture.
    // The shared pointer keeps a decoded frame alive until it has been copied in.
    Image& image = make_image(clip->props.host(), *clip, time, texture, spec, scale, frame.get());
    clip->props.host().event(fmt::format("{} {} at {}", fn, ofx::quote_c_string(clip->name), time));
    *out = image.props.handle();
    return ofx::kOfxStatOK;
}

// clipReleaseImage and clipFreeTexture. A handle that is no live property set is reported to the
// current host, so that a stale release still shows.
OfxStatus release_image(const char* fn, OfxPropertySetHandle image, bool texture) {
    Lock lock(host_mutex());
    Host* host = current_host();
    // A live handle leads to the host that owns it, which matters when several hosts exist. The
    // current host is the fallback for the rest.
    if (PropertySet* props = as_props(image)) host = &props->host();
    if (host == nullptr) return ofx::kOfxStatErrBadHandle;
    // An injected failure returns before the release, so the image stays with the host as
    // unreleased.
    VX_RULE(*host, fn);
    // The texture flag goes along with the handle, since both suites release through this
    // function.
    return host->release_image(image, texture) ? ofx::kOfxStatOK : ofx::kOfxStatErrBadHandle;
}

extern "C" {
OfxStatus get_property_set(OfxImageEffectHandle e, OfxPropertySetHandle* out) {
    Lock lock(host_mutex());
    Effect* effect = as_effect(e);
    if (effect == nullptr) return ofx::kOfxStatErrBadHandle;
    if (out == nullptr) return ofx::kOfxStatErrValue;
    VX_RULE(effect->props.host(), "getPropertySet");
    *out = effect->props.handle();
    return ofx::kOfxStatOK;
}
OfxStatus get_param_set(OfxImageEffectHandle e, OfxParamSetHandle* out) {
    Lock lock(host_mutex());
    Effect* effect = as_effect(e);
    if (effect == nullptr) return ofx::kOfxStatErrBadHandle;
    if (out == nullptr) return ofx::kOfxStatErrValue;
    VX_RULE(effect->props.host(), "getParamSet");
    *out = effect->params.handle();
    return ofx::kOfxStatOK;
}
// Defining a name again succeeds and gives the properties of the same clip, as add_clip returns
// the existing one. param_define treats a repeated name as an error.
OfxStatus clip_define(OfxImageEffectHandle e, const char* name, OfxPropertySetHandle* out) {
    Lock lock(host_mutex());
    Effect* effect = as_effect(e);
    if (effect == nullptr) return ofx::kOfxStatErrBadHandle;
    if (name == nullptr || out == nullptr) return ofx::kOfxStatErrValue;
    VX_RULE(effect->props.host(), "clipDefine", name);
    Clip& clip = effect->add_clip(name);
    effect->props.host().event(fmt::format("clipDefine {}", ofx::quote_c_string(name)));
    *out = clip.props.handle();
    return ofx::kOfxStatOK;
}
OfxStatus clip_get_handle(OfxImageEffectHandle e, const char* name, OfxImageClipHandle* clip, OfxPropertySetHandle* props) {
    Lock lock(host_mutex());
    Effect* effect = as_effect(e);
    if (effect == nullptr) return ofx::kOfxStatErrBadHandle;
    if (name == nullptr || clip == nullptr) return ofx::kOfxStatErrValue;
    VX_RULE(effect->props.host(), "clipGetHandle", name);
    Clip* found = effect->find_clip(name);
    // An unknown clip gives kOfxStatErrBadIndex, whereas paramGetHandle answers an unknown
    // parameter with kOfxStatErrUnknown.
    if (found == nullptr) return ofx::kOfxStatErrBadIndex;
    *clip = found->handle();
    // The property handle is an optional extra: a null pointer here just means the caller does not
    // want it.
    if (props != nullptr) *props = found->props.handle();
    return ofx::kOfxStatOK;
}
OfxStatus clip_get_property_set(OfxImageClipHandle c, OfxPropertySetHandle* out) {
    Lock lock(host_mutex());
    Clip* clip = as_clip(c);
    if (clip == nullptr) return ofx::kOfxStatErrBadHandle;
    if (out == nullptr) return ofx::kOfxStatErrValue;
    VX_RULE(clip->props.host(), "clipGetPropertySet", clip->name);
    *out = clip->props.handle();
    return ofx::kOfxStatOK;
}
OfxStatus clip_get_image(OfxImageClipHandle c, OfxTime time, const OfxRectD*, OfxPropertySetHandle* out) {
    return fetch_image("clipGetImage", c, time, out, false);
}
OfxStatus clip_release_image(OfxPropertySetHandle image) { return release_image("clipReleaseImage", image, false); }
OfxStatus clip_get_region_of_definition(OfxImageClipHandle c, OfxTime, OfxRectD* out) {
    Lock lock(host_mutex());
    Clip* clip = as_clip(c);
    if (clip == nullptr) return ofx::kOfxStatErrBadHandle;
    if (out == nullptr) return ofx::kOfxStatErrValue;
    VX_RULE(clip->props.host(), "clipGetRegionOfDefinition", clip->name);
    *out = clip->region_of_definition;
    return ofx::kOfxStatOK;
}
// The function returns a flag and has no status to report a bad handle with, so an unknown effect
// gets 0, which means carry on.
int effect_abort(OfxImageEffectHandle e) {
    Lock lock(host_mutex());
    Effect* effect = as_effect(e);
    return effect != nullptr && effect->props.host().aborting() ? 1 : 0;
}
OfxStatus image_memory_alloc(OfxImageEffectHandle, std::size_t bytes, OfxImageMemoryHandle* out) {
    if (out == nullptr) return ofx::kOfxStatErrValue;
    // Zero bytes are asked for as one, because malloc(0) may return null and that would look like
    // running out of memory. The block's address serves as the handle, so locking below has just
    // to return it.
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block == nullptr) return ofx::kOfxStatErrMemory;
    *out = static_cast<OfxImageMemoryHandle>(block);
    return ofx::kOfxStatOK;
}
OfxStatus image_memory_free(OfxImageMemoryHandle m) {
    // Freeing null does nothing, so a null handle is accepted.
    std::free(m);
    return ofx::kOfxStatOK;
}
// The memory does not move, so there is no lock count to keep, and the address stays the same from
// allocation to free.
OfxStatus image_memory_lock(OfxImageMemoryHandle m, void** out) {
    if (out == nullptr || m == nullptr) return ofx::kOfxStatErrBadHandle;
    *out = m;
    return ofx::kOfxStatOK;
}
OfxStatus image_memory_unlock(OfxImageMemoryHandle m) { return m == nullptr ? ofx::kOfxStatErrBadHandle : ofx::kOfxStatOK; }
}  // extern "C"

// ---- Parameter suite ----

extern "C" {
OfxStatus param_define(OfxParamSetHandle s, const char* type, const char* name, OfxPropertySetHandle* out) {
    Lock lock(host_mutex());
    ParamSet* set = as_param_set(s);
    if (set == nullptr) return ofx::kOfxStatErrBadHandle;
    if (type == nullptr || name == nullptr) return ofx::kOfxStatErrValue;
    VX_RULE(set->props.host(), "paramDefine", name);
    // The first definition stays as it is when the name is taken.
    if (set->find(name) != nullptr) return ofx::kOfxStatErrExists;
    set->params.push_back(std::make_unique<Param>(set->props.host(), type, name));
    set->props.host().event(fmt::format("paramDefine {} {}", type, ofx::quote_c_string(name)));
    // Optional: a plug-in may define a parameter without asking for its properties.
    if (out != nullptr) *out = set->params.back()->props.handle();
    return ofx::kOfxStatOK;
}
// Gives the handle of the parameter itself, for the value calls, and on request that of its
// properties. These are separate objects, registered under separate kinds.
OfxStatus param_get_handle(OfxParamSetHandle s, const char* name, OfxParamHandle* param, OfxPropertySetHandle* props) {
    Lock lock(host_mutex());
    ParamSet* set = as_param_set(s);
    if (set == nullptr) return ofx::kOfxStatErrBadHandle;
    if (name == nullptr || param == nullptr) return ofx::kOfxStatErrValue;
    VX_RULE(set->props.host(), "paramGetHandle", name);
    Param* p = set->find(name);
    if (p == nullptr) return ofx::kOfxStatErrUnknown;
    *param = p->handle();
    if (props != nullptr) *props = p->props.handle();
    return ofx::kOfxStatOK;
}
OfxStatus param_set_get_property_set(OfxParamSetHandle s, OfxPropertySetHandle* out) {
    Lock lock(host_mutex());
    ParamSet* set = as_param_set(s);
    if (set == nullptr) return ofx::kOfxStatErrBadHandle;
    if (out == nullptr) return ofx::kOfxStatErrValue;
    VX_RULE(set->props.host(), "paramSetGetPropertySet");
    *out = set->props.handle();
    return ofx::kOfxStatOK;
}
OfxStatus param_get_property_set(OfxParamHandle h, OfxPropertySetHandle* out) {
    Lock lock(host_mutex());
    Param* p = as_param(h);
    if (p == nullptr) return ofx::kOfxStatErrBadHandle;
    if (out == nullptr) return ofx::kOfxStatErrValue;
    VX_RULE(p->props.host(), "paramGetPropertySet", p->name);
    *out = p->props.handle();
    return ofx::kOfxStatOK;
}
}  // extern "C"

// Writes a parameter's value through the out-pointer its type calls for.
OfxStatus write_value(const Param& p, const Value& v, va_list args) {
    // The kind of value held decides how the caller's pointer is read from the argument list.
    // Exactly one argument is taken, and it must be a pointer to that kind.
    if (std::holds_alternative<int>(v)) {
        int* out = va_arg(args, int*);
        if (out == nullptr) return ofx::kOfxStatErrValue;
        *out = std::get<int>(v);
    } else if (std::holds_alternative<double>(v)) {
        double* out = va_arg(args, double*);
        if (out == nullptr) return ofx::kOfxStatErrValue;
        *out = std::get<double>(v);
    } else if (std::holds_alternative<std::string>(v)) {
        // The plug-in receives a pointer into the stored string, so v must refer to the
        // parameter's own storage and not to a temporary. It lasts until that value is changed.
        char** out = va_arg(args, char**);
        if (out == nullptr) return ofx::kOfxStatErrValue;
        *out = const_cast<char*>(std::get<std::string>(v).c_str());
    } else if (std::holds_alternative<void*>(v) && p.type == "OfxParamTypeString") {
        // A raw pointer as a text value is handed out as is (tests use it for null).
        char** out = va_arg(args, char**);
        if (out == nullptr) return ofx::kOfxStatErrValue;
        *out = static_cast<char*>(std::get<void*>(v));
    } else {
        return ofx::kOfxStatErrUnsupported;
    }
    return ofx::kOfxStatOK;
}

// Reads the value argument of the type the parameter holds into `out`; false when unusable.
bool read_value(const Param& p, va_list args, Value& out) {
    // Goes by the kind of the current value, so setting a parameter does not change its kind. When
    // false is returned, out has not been touched.
    if (std::holds_alternative<int>(p.value)) {
        out = va_arg(args, int);
    } else if (std::holds_alternative<double>(p.value)) {
        // Also covers a float passed by the caller, which C promotes to double in a variadic call.
        out = va_arg(args, double);
    } else if (std::holds_alternative<std::string>(p.value)) {
        const char* text = va_arg(args, const char*);
        if (text == nullptr) return false;
        out = std::string(text);
    } else {
        return false;
    }
    return true;
}

// A key counts just at exactly its own time, without interpolation: with keys at 0 and 10, time 5
// gives the plain value. Returns a reference so that text handed out by write_value points into
// the parameter.
const Value& value_at(const Param& p, double time) {
    if (auto it = p.keys.find(time); it != p.keys.end()) return it->second;
    return p.value;
}

extern "C" {
OfxStatus param_get_value(OfxParamHandle h, ...) {
    Lock lock(host_mutex());
    Param* p = as_param(h);
    if (p == nullptr) return ofx::kOfxStatErrBadHandle;
    VX_RULE(p->props.host(), "paramGetValue", p->name);
    va_list args;
    // Started after the checks, since each va_start needs its va_end and the checks and the rule
    // may return early.
    va_start(args, h);
    OfxStatus status = write_value(*p, p->value, args);
    va_end(args);
    return status;
}
OfxStatus param_get_value_at_time(OfxParamHandle h, OfxTime time, ...) {
    Lock lock(host_mutex());
    Param* p = as_param(h);
    if (p == nullptr) return ofx::kOfxStatErrBadHandle;
    VX_RULE(p->props.host(), "paramGetValueAtTime", p->name);
    va_list args;
    // va_start names the last fixed argument, which is time here and not the handle.
    va_start(args, time);
    OfxStatus status = write_value(*p, value_at(*p, time), args);
    va_end(args);
    return status;
}
OfxStatus param_get_derivative(OfxParamHandle h, OfxTime, ...) {
    Lock lock(host_mutex());
    // The handle is still checked, so a stale one is reported as such and not as an unsupported
    // call.
    return as_param(h) == nullptr ? ofx::kOfxStatErrBadHandle : ofx::kOfxStatErrUnsupported;
}
OfxStatus param_get_integral(OfxParamHandle h, OfxTime, OfxTime, ...) {
    Lock lock(host_mutex());
    return as_param(h) == nullptr ? ofx::kOfxStatErrBadHandle : ofx::kOfxStatErrUnsupported;
}
OfxStatus param_set_value(OfxParamHandle h, ...) {
    Lock lock(host_mutex());
    Param* p = as_param(h);
    if (p == nullptr) return ofx::kOfxStatErrBadHandle;
    VX_RULE(p->props.host(), "paramSetValue", p->name);
    va_list args;
    va_start(args, h);
    // Read into a local first, so that an argument that cannot be used leaves the parameter as it
    // was.
    Value v;
    const bool read = read_value(*p, args, v);
    va_end(args);
    if (!read) return ofx::kOfxStatErrValue;
    // Logged before the move below, after which v no longer holds the text.
    p->props.host().event(fmt::format("paramSetValue {} = {}", ofx::quote_c_string(p->name), show_value(v)));
    p->value = std::move(v);
    // Notes the change for the Session, which answers with an InstanceChanged after the plug-in's
    // outermost action has returned.
    p->props.host().note_plugin_edit(*p);
    return ofx::kOfxStatOK;
}
OfxStatus param_set_value_at_time(OfxParamHandle h, OfxTime time, ...) {
    Lock lock(host_mutex());
    Param* p = as_param(h);
    if (p == nullptr) return ofx::kOfxStatErrBadHandle;
    VX_RULE(p->props.host(), "paramSetValueAtTime", p->name);
    va_list args;
    va_start(args, time);
    Value v;
    const bool read = read_value(*p, args, v);
    va_end(args);
    if (!read) return ofx::kOfxStatErrValue;
    p->props.host().event(fmt::format("paramSetValueAtTime {} @{} = {}", ofx::quote_c_string(p->name), time, show_value(v)));
    // Adds a key or replaces the one at exactly this time. The plain value is left alone and still
    // answers for times without a key.
    p->keys[time] = std::move(v);
    p->props.host().note_plugin_edit(*p);
    return ofx::kOfxStatOK;
}
OfxStatus param_get_num_keys(OfxParamHandle h, unsigned int* out) {
    Lock lock(host_mutex());
    Param* p = as_param(h);
    if (p == nullptr) return ofx::kOfxStatErrBadHandle;
    if (out == nullptr) return ofx::kOfxStatErrValue;
    VX_RULE(p->props.host(), "paramGetNumKeys", p->name);
    *out = static_cast<unsigned int>(p->keys.size());
    return ofx::kOfxStatOK;
}
OfxStatus param_get_key_time(OfxParamHandle h, unsigned int nth, OfxTime* out) {
    Lock lock(host_mutex());
    Param* p = as_param(h);
    if (p == nullptr) return ofx::kOfxStatErrBadHandle;
    if (out == nullptr) return ofx::kOfxStatErrValue;
    VX_RULE(p->props.host(), "paramGetKeyTime", p->name);
    // Tested before std::next, which must not step past the end. With no keys, index 0 is already
    // out of range.
    if (nth >= p->keys.size()) return ofx::kOfxStatErrBadIndex;
    *out = std::next(p->keys.begin(), static_cast<long>(nth))->first;
    return ofx::kOfxStatOK;
}
// Direction 0 looks for a key at exactly this time, a positive one for the next later key and a
// negative one for the nearest earlier key. With keys at 0, 10 and 20 and time 10, the answers are
// 1, 2 and 0. The search relies on the keys being walked in ascending time.
OfxStatus param_get_key_index(OfxParamHandle h, OfxTime time, int direction, int* out) {
    Lock lock(host_mutex());
    Param* p = as_param(h);
    if (p == nullptr) return ofx::kOfxStatErrBadHandle;
    if (out == nullptr) return ofx::kOfxStatErrValue;
    VX_RULE(p->props.host(), "paramGetKeyIndex", p->name);
    int i = 0;
    for (auto it = p->keys.begin(); it != p->keys.end(); ++it, ++i) {
        if ((direction == 0 && it->first == time) || (direction > 0 && it->first > time)) {
            *out = i;
            return ofx::kOfxStatOK;
        }
        // An earlier key is the nearest when it is the last one or when the key after it is at or
        // past the time. For time 15 with keys at 0, 10 and 20, key 0 is passed over because 10 is
        // still before 15, and index 1 is returned.
        if (direction < 0 && it->first < time && (std::next(it) == p->keys.end() || std::next(it)->first >= time)) {
            *out = i;
            return ofx::kOfxStatOK;
        }
    }
    // No key fits: for instance time 15 with direction 0 in the example above, or a parameter
    // without keys.
    return ofx::kOfxStatFailed;
}
OfxStatus param_delete_key(OfxParamHandle h, OfxTime time) {
    Lock lock(host_mutex());
    Param* p = as_param(h);
    if (p == nullptr) return ofx::kOfxStatErrBadHandle;
    VX_RULE(p->props.host(), "paramDeleteKey", p->name);
    // erase gives the number of keys removed, so a time without a key is reported as an error.
    return p->keys.erase(time) ? ofx::kOfxStatOK : ofx::kOfxStatErrBadIndex;
}
OfxStatus param_delete_all_keys(OfxParamHandle h) {
    Lock lock(host_mutex());
    Param* p = as_param(h);
    if (p == nullptr) return ofx::kOfxStatErrBadHandle;
    VX_RULE(p->props.host(), "paramDeleteAllKeys", p->name);
    // From here on reads at whatever time give the plain value, which is not changed. The plug-in
    // gets a reply for it as for a set value.
    p->keys.clear();
    p->props.host().note_plugin_edit(*p);
    return ofx::kOfxStatOK;
}
OfxStatus param_copy(OfxParamHandle to, OfxParamHandle from, OfxTime, const OfxRangeD*) {
    Lock lock(host_mutex());
    Param* a = as_param(to);
    Param* b = as_param(from);
    if (a == nullptr || b == nullptr) return ofx::kOfxStatErrBadHandle;
    // Both must hold the same kind of value. The target keeps its kind that way, on which
    // read_value and write_value depend.
    if (a->value.index() != b->value.index()) return ofx::kOfxStatErrValue;
    a->value = b->value;
    a->keys = b->keys;
    return ofx::kOfxStatOK;
}
OfxStatus param_edit_begin(OfxParamSetHandle s, const char*) {
    Lock lock(host_mutex());
    return as_param_set(s) == nullptr ? ofx::kOfxStatErrBadHandle : ofx::kOfxStatOK;
}
OfxStatus param_edit_end(OfxParamSetHandle s) {
    Lock lock(host_mutex());
    return as_param_set(s) == nullptr ? ofx::kOfxStatErrBadHandle : ofx::kOfxStatOK;
}
}  // extern "C"

// ---- Memory, threads, messages, progress, time line ----

std::string format_message(const char* format, va_list args) {
    // A null format must not reach vsnprintf, and gives empty text.
    if (format == nullptr) return {};
    // Longer text is cut to 1023 characters, as vsnprintf leaves room for the terminating null and
    // stays within the given size.
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    return buffer;
}

// message and setPersistentMessage: recorded with `prefix` before the type.
OfxStatus record_message(const char* fn, std::string_view prefix, const char* type, const char* id,
                         const std::string& text) {
    Lock lock(host_mutex());
    // With no host alive the message is dropped and the call still succeeds. The failure rule is
    // asked for within this branch, as rules belong to a host.
    if (Host* host = current_host()) {
        VX_RULE(*host, fn);
        host->add_message(fmt::format("{}{} {}: {}", prefix, type ? type : "", id ? id : "", text));
    }
    return ofx::kOfxStatOK;
}

extern "C" {
OfxStatus memory_alloc(void*, std::size_t bytes, void** out) {
    // As in image_memory_alloc, zero bytes become one so that null means out of memory and nothing
    // else.
    if (out == nullptr) return ofx::kOfxStatErrValue;
    *out = std::malloc(bytes == 0 ? 1 : bytes);
    return *out == nullptr ? ofx::kOfxStatErrMemory : ofx::kOfxStatOK;
}
OfxStatus memory_free(void* block) {
    std::free(block);
    return ofx::kOfxStatOK;
}
OfxStatus multi_thread(OfxThreadFunctionV1 fn, unsigned int n, void* arg) {
    if (fn == nullptr) return ofx::kOfxStatErrValue;
    // Run in sequence on the caller's thread: enough for a test host, and deterministic.
    for (unsigned int i = 0; i < n; ++i) fn(i, n, arg);
    return ofx::kOfxStatOK;
}
OfxStatus multi_thread_num_cpus(unsigned int* out) {
    if (out == nullptr) return ofx::kOfxStatErrValue;
    *out = 1;
    return ofx::kOfxStatOK;
}
OfxStatus multi_thread_index(unsigned int* out) {
    if (out == nullptr) return ofx::kOfxStatErrValue;
    *out = 0;
    return ofx::kOfxStatOK;
}
// multi_thread starts no threads, so no caller is a spawned one.
int multi_thread_is_spawned(void) { return 0; }
OfxStatus mutex_create(OfxMutexHandle* out, int count) {
    if (out == nullptr) return ofx::kOfxStatErrValue;
    auto* m = new std::recursive_mutex();
    // The mutex is handed over already locked count times by the calling thread. With a count of 2
    // that thread must unlock twice before another can enter; 0 gives it unlocked. It is
    // recursive, so the repeated locking does not block.
    for (int i = 0; i < count; ++i) m->lock();
    *out = reinterpret_cast<OfxMutexHandle>(m);
    return ofx::kOfxStatOK;
}
OfxStatus mutex_destroy(const OfxMutexHandle m) {
    // Deleting null is harmless, but C++ leaves destroying a mutex that is still held undefined,
    // so the plug-in has to unlock it first.
    delete reinterpret_cast<std::recursive_mutex*>(m);
    return ofx::kOfxStatOK;
}
OfxStatus mutex_lock(const OfxMutexHandle m) {
    if (m == nullptr) return ofx::kOfxStatErrBadHandle;
    // This is the plug-in's own mutex and may block, so the host lock is not taken around it: a
    // thread waiting here would otherwise stop the others from calling the host.
    reinterpret_cast<std::recursive_mutex*>(m)->lock();
    return ofx::kOfxStatOK;
}
OfxStatus mutex_unlock(const OfxMutexHandle m) {
    if (m == nullptr) return ofx::kOfxStatErrBadHandle;
    reinterpret_cast<std::recursive_mutex*>(m)->unlock();
    return ofx::kOfxStatOK;
}
OfxStatus mutex_try_lock(const OfxMutexHandle m) {
    if (m == nullptr) return ofx::kOfxStatErrBadHandle;
    // Succeeds again for the thread that already owns the mutex, since it is recursive.
    // kOfxStatFailed means another thread has it.
    return reinterpret_cast<std::recursive_mutex*>(m)->try_lock() ? ofx::kOfxStatOK : ofx::kOfxStatFailed;
}
OfxStatus message(void*, const char* type, const char* id, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Formatted before the host lock is taken in record_message, and va_end follows at once, so a
    // failure rule there cannot leave the list open.
    const std::string text = format_message(format, args);
    va_end(args);
    return record_message("message", "", type, id, text);
}
OfxStatus set_persistent_message(void*, const char* type, const char* id, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = format_message(format, args);
    va_end(args);
    // The prefix sets it apart in the record: type "error", id "x" and text "bad" are kept as
    // "persistent error x: bad".
    return record_message("setPersistentMessage", "persistent ", type, id, text);
}
OfxStatus clear_persistent_message(void*) { return ofx::kOfxStatOK; }
OfxStatus progress_start_v1(void*, const char* label) {
    Lock lock(host_mutex());
    // The label may be null and is then shown as empty text. The instance is not looked up; the
    // event goes to the current host.
    if (Host* host = current_host()) host->event(fmt::format("progressStart {}", ofx::quote_c_string(label ? label : "")));
    return ofx::kOfxStatOK;
}
// Version 2 adds one more string to the arguments; the event recorded is the same for both.
OfxStatus progress_start_v2(void*, const char* label, const char*) { return progress_start_v1(nullptr, label); }
OfxStatus progress_update(void* instance, double) {
    // The host never cancels on its own; a test asks for it with set_abort.
    Lock lock(host_mutex());
    // kOfxStatReplyNo asks the plug-in to stop. A handle that is no live effect gets kOfxStatOK
    // and the work goes on.
    Effect* effect = as_effect(instance);
    return effect != nullptr && effect->props.host().aborting() ? ofx::kOfxStatReplyNo : ofx::kOfxStatOK;
}
OfxStatus progress_end(void*) { return ofx::kOfxStatOK; }
OfxStatus get_time(void*, double* time) {
    if (time == nullptr) return ofx::kOfxStatErrValue;
    *time = 0.0;
    return ofx::kOfxStatOK;
}
OfxStatus goto_time(void*, double) { return ofx::kOfxStatOK; }
OfxStatus get_time_bounds(void*, double* t1, double* t2) {
    // Both pointers are tested before either is written. The range given, 0 to 99, is the one a
    // new Clip starts with.
    if (t1 == nullptr || t2 == nullptr) return ofx::kOfxStatErrValue;
    *t1 = 0.0;
    *t2 = 99.0;
    return ofx::kOfxStatOK;
}

// Parametric parameters are not kept by this host; it says so rather than pretend.
OfxStatus parametric_get_value(OfxParamHandle, int, OfxTime, double, double*) { return ofx::kOfxStatErrUnsupported; }
OfxStatus parametric_get_n(OfxParamHandle, int, double, int*) { return ofx::kOfxStatErrUnsupported; }
OfxStatus parametric_get_nth(OfxParamHandle, int, double, int, double*, double*) { return ofx::kOfxStatErrUnsupported; }
OfxStatus parametric_set_nth(OfxParamHandle, int, double, int, double, double, bool) { return ofx::kOfxStatErrUnsupported; }
OfxStatus parametric_add(OfxParamHandle, int, double, double, double, bool) { return ofx::kOfxStatErrUnsupported; }
OfxStatus parametric_delete(OfxParamHandle, int, int) { return ofx::kOfxStatErrUnsupported; }
OfxStatus parametric_delete_all(OfxParamHandle, int) { return ofx::kOfxStatErrUnsupported; }

OfxStatus clip_load_texture(OfxImageClipHandle c, OfxTime time, const char*, const OfxRectD*, OfxPropertySetHandle* out) {
    // The set flag gives the image its texture properties and keeps attach_opencl_memory from
    // making a buffer for it.
    return fetch_image("clipLoadTexture", c, time, out, true);
}
OfxStatus clip_free_texture(OfxPropertySetHandle texture) { return release_image("clipFreeTexture", texture, true); }
OfxStatus flush_resources(void) { return ofx::kOfxStatOK; }
}  // extern "C"

#undef VX_RULE

// Puts a suite table on the heap behind a shared_ptr<void>. The pointer remembers how to delete
// the real type, so tables of different suites can be kept in one container.
template <class Suite>
std::shared_ptr<void> table(Suite suite) {
    return std::make_shared<Suite>(suite);
}

}  // namespace

// Gives the spec an image has at a render scale: size, bounds and stride change, the rest is
// copied. Without a scale the spec comes back as it is. Session::render rounds its window in the
// same way, so the two have to change together.
ImageSpec image_spec_at(const ImageSpec& full, std::optional<OfxPointD> scale) {
    if (!scale) return full;
    ImageSpec s = full;
    const OfxRectI b = full.bounds.value_or(OfxRectI{0, 0, full.width, full.height});
    // Rounded outwards, so that a partly covered pixel is kept: bounds from 3 to 10 at scale 0.5
    // run from 1.5 to 5 and become 1 to 5.
    const OfxRectI scaled{int(std::floor(b.x1 * scale->x)), int(std::floor(b.y1 * scale->y)),
                          int(std::ceil(b.x2 * scale->x)), int(std::ceil(b.y2 * scale->y))};
    // For a spec without bounds: a width of 101 at 0.5 gives 51. A negative result is raised to 0.
    s.width = std::max(0, int(std::ceil(full.width * scale->x)));
    s.height = std::max(0, int(std::ceil(full.height * scale->y)));
    if (full.bounds) {
        s.bounds = scaled;
        // With bounds the size follows from them, since rounding both ends can add a pixel: 1 to 3
        // at 0.5 becomes 0 to 2, two pixels wide, where scaling the width of 2 would give one.
        s.width = std::max(0, scaled.x2 - scaled.x1);
        s.height = std::max(0, scaled.y2 - scaled.y1);
    }
    if (full.row_bytes) {
        const int pixel = component_count(full.components) * bytes_per_component(full.pixel_depth);
        // The padding in bytes is kept as it is and not scaled. For 100 pixels of RGBA Byte and a
        // stride of 416 it is 16, so at scale 0.5 the stride is 50 * 4 + 16 = 216. A stride of
        // -416 becomes -216, keeping its direction.
        const int padding = std::abs(*full.row_bytes) - full.width * pixel;
        s.row_bytes = (*full.row_bytes < 0 ? -1 : 1) * (s.width * pixel + padding);
    }
    return s;
}

// Functions are looked up by their field name in the suite struct, such as "propSetInt", since
// VX_FN passes the field as text.
bool omitted(const Host& host, std::string_view function) { return host.omitted_functions_.contains(function); }

// Builds a fresh table for the named suite and version. Omitted functions are left null at this
// point, so a later change to the host's list does not reach a table already made. The name and
// version must both match.
std::shared_ptr<void> make_suite(Host& host, std::string_view name, int version) {
#define VX_FN(field, impl) s.field = omitted(host, #field) ? nullptr : &impl
    if (name == "OfxPropertySuite" && version == 1) {
        // Starts with all fields null, so a field without a VX_FN line below would read as missing
        // and not as a random address.
        OfxPropertySuiteV1 s{};
        VX_FN(propSetPointer, prop_set_pointer);
        VX_FN(propSetString, prop_set_string);
        VX_FN(propSetDouble, prop_set_double);
        VX_FN(propSetInt, prop_set_int);
        VX_FN(propSetPointerN, prop_set_pointer_n);
        VX_FN(propSetStringN, prop_set_string_n);
        VX_FN(propSetDoubleN, prop_set_double_n);
        VX_FN(propSetIntN, prop_set_int_n);
        VX_FN(propGetPointer, prop_get_pointer);
        VX_FN(propGetString, prop_get_string);
        VX_FN(propGetDouble, prop_get_double);
        VX_FN(propGetInt, prop_get_int);
        VX_FN(propGetPointerN, prop_get_pointer_n);
        VX_FN(propGetStringN, prop_get_string_n);
        VX_FN(propGetDoubleN, prop_get_double_n);
        VX_FN(propGetIntN, prop_get_int_n);
        VX_FN(propReset, prop_reset);
        VX_FN(propGetDimension, prop_get_dimension);
        return table(s);
    }
    // Memory and image memory are separate suites' business: the image memory functions come with
    // this table, memoryAlloc and memoryFree with OfxMemorySuite.
    if (name == "OfxImageEffectSuite" && version == 1) {
        OfxImageEffectSuiteV1 s{};
        VX_FN(getPropertySet, get_property_set);
        VX_FN(getParamSet, get_param_set);
        VX_FN(clipDefine, clip_define);
        VX_FN(clipGetHandle, clip_get_handle);
        VX_FN(clipGetPropertySet, clip_get_property_set);
        VX_FN(clipGetImage, clip_get_image);
        VX_FN(clipReleaseImage, clip_release_image);
        VX_FN(clipGetRegionOfDefinition, clip_get_region_of_definition);
        VX_FN(abort, effect_abort);
        VX_FN(imageMemoryAlloc, image_memory_alloc);
        VX_FN(imageMemoryFree, image_memory_free);
        VX_FN(imageMemoryLock, image_memory_lock);
        VX_FN(imageMemoryUnlock, image_memory_unlock);
        return table(s);
    }
    if (name == "OfxParameterSuite" && version == 1) {
        OfxParameterSuiteV1 s{};
        VX_FN(paramDefine, param_define);
        VX_FN(paramGetHandle, param_get_handle);
        VX_FN(paramSetGetPropertySet, param_set_get_property_set);
        VX_FN(paramGetPropertySet, param_get_property_set);
        VX_FN(paramGetValue, param_get_value);
        VX_FN(paramGetValueAtTime, param_get_value_at_time);
        VX_FN(paramGetDerivative, param_get_derivative);
        VX_FN(paramGetIntegral, param_get_integral);
        VX_FN(paramSetValue, param_set_value);
        VX_FN(paramSetValueAtTime, param_set_value_at_time);
        VX_FN(paramGetNumKeys, param_get_num_keys);
        VX_FN(paramGetKeyTime, param_get_key_time);
        VX_FN(paramGetKeyIndex, param_get_key_index);
        VX_FN(paramDeleteKey, param_delete_key);
        VX_FN(paramDeleteAllKeys, param_delete_all_keys);
        VX_FN(paramCopy, param_copy);
        VX_FN(paramEditBegin, param_edit_begin);
        VX_FN(paramEditEnd, param_edit_end);
        return table(s);
    }
    if (name == "OfxMemorySuite" && version == 1) {
        OfxMemorySuiteV1 s{};
        VX_FN(memoryAlloc, memory_alloc);
        VX_FN(memoryFree, memory_free);
        return table(s);
    }
    if (name == "OfxMultiThreadSuite" && version == 1) {
        OfxMultiThreadSuiteV1 s{};
        VX_FN(multiThread, multi_thread);
        VX_FN(multiThreadNumCPUs, multi_thread_num_cpus);
        VX_FN(multiThreadIndex, multi_thread_index);
        VX_FN(multiThreadIsSpawnedThread, multi_thread_is_spawned);
        VX_FN(mutexCreate, mutex_create);
        VX_FN(mutexDestroy, mutex_destroy);
        VX_FN(mutexLock, mutex_lock);
        VX_FN(mutexUnLock, mutex_unlock);
        VX_FN(mutexTryLock, mutex_try_lock);
        return table(s);
    }
    if (name == "OfxMessageSuite" && version == 1) {
        OfxMessageSuiteV1 s{};
        VX_FN(message, message);
        return table(s);
    }
    // Version 2 has a table of its own with the two persistent calls added; the plain message
    // function is the same in both.
    if (name == "OfxMessageSuite" && version == 2) {
        OfxMessageSuiteV2 s{};
        VX_FN(message, message);
        VX_FN(setPersistentMessage, set_persistent_message);
        VX_FN(clearPersistentMessage, clear_persistent_message);
        return table(s);
    }
    if (name == "OfxProgressSuite" && version == 1) {
        OfxProgressSuiteV1 s{};
        VX_FN(progressStart, progress_start_v1);
        VX_FN(progressUpdate, progress_update);
        VX_FN(progressEnd, progress_end);
        return table(s);
    }
    // The versions differ in the arguments of progressStart, hence two functions for it; update
    // and end are shared.
    if (name == "OfxProgressSuite" && version == 2) {
        OfxProgressSuiteV2 s{};
        VX_FN(progressStart, progress_start_v2);
        VX_FN(progressUpdate, progress_update);
        VX_FN(progressEnd, progress_end);
        return table(s);
    }
    if (name == "OfxTimeLineSuite" && version == 1) {
        OfxTimeLineSuiteV1 s{};
        VX_FN(getTime, get_time);
        VX_FN(gotoTime, goto_time);
        VX_FN(getTimeBounds, get_time_bounds);
        return table(s);
    }
    // The suite is there and its calls answer kOfxStatErrUnsupported, so a plug-in that fetches it
    // gets a table, not null, and learns of the limit at its first call.
    if (name == "OfxParametricParameterSuite" && version == 1) {
        OfxParametricParameterSuiteV1 s{};
        VX_FN(parametricParamGetValue, parametric_get_value);
        VX_FN(parametricParamGetNControlPoints, parametric_get_n);
        VX_FN(parametricParamGetNthControlPoint, parametric_get_nth);
        VX_FN(parametricParamSetNthControlPoint, parametric_set_nth);
        VX_FN(parametricParamAddControlPoint, parametric_add);
        VX_FN(parametricParamDeleteControlPoint, parametric_delete);
        VX_FN(parametricParamDeleteAllControlPoints, parametric_delete_all);
        return table(s);
    }
    if (name == "OfxImageEffectOpenGLRenderSuite" && version == 1) {
        OfxImageEffectOpenGLRenderSuiteV1 s{};
        VX_FN(clipLoadTexture, clip_load_texture);
        VX_FN(clipFreeTexture, clip_free_texture);
        VX_FN(flushResources, flush_resources);
        return table(s);
    }
#undef VX_FN
    // An unknown suite or an unserved version, such as OfxPropertySuite version 2, gives an empty
    // pointer.
    return nullptr;
}

}  // namespace vantorix::host
