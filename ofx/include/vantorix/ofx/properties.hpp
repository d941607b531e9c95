#pragma once
// Typed reads and writes of single host properties. Every operation leaves a Debug trace with the
// target ofx::property; the trace is only formatted when that level is enabled.

#include "vantorix/ofx/error.hpp"
#include "vantorix/ofx/suites.hpp"
#include "vantorix/ofx/text_forms.hpp"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantorix::ofx {

// The property set an operation addresses, with the property suite to reach it.
struct PropertyTarget {
    const OfxPropertySuiteV1* suite = nullptr;
    OfxPropertySetHandle set = nullptr;
};

inline PropertyTarget property_target(const PropertySetHandle& h) { return {h.property.get(), h.handle}; }
inline PropertyTarget property_target(const ClipHandle& h) { return {h.property.get(), h.props}; }
inline PropertyTarget property_target(const ImageHandle& h) { return {h.property().get(), h.handle()}; }
template <ParamKind K>
PropertyTarget property_target(const ParamHandle<K>& h) { return {h.property.get(), h.props}; }

template <class H>
concept PropertyHolder = requires(const H& h) {
    { property_target(h) } -> std::same_as<PropertyTarget>;
};

enum class PixelDepth : std::uint8_t { None = 0, Byte = 1, Short = 2, Half = 3, Float = 4 };
enum class ChangeReason : std::uint8_t { UserEdited = 0, PluginEdited = 1, Time = 2 };

// "None", "Byte", "Short", "Half", "Float".
std::string_view pixel_depth_name(PixelDepth depth);

// The memory layout of one fetched CPU image; valid while its image is held.
struct ImageDescriptor {
    void* data = nullptr;  // never null in a descriptor
    OfxRectI bounds{};
    std::ptrdiff_t row_bytes = 0;  // may be negative
    std::size_t bytes_per_pixel = 0;
};

// The generic operations on one property target.
namespace detail {
Result<bool> get_bool(PropertyTarget t, const char* name);
Result<int> get_int(PropertyTarget t, const char* name);
Result<double> get_double(PropertyTarget t, const char* name);
Result<std::string> get_string(PropertyTarget t, const char* name);
Result<std::string> get_c_string(PropertyTarget t, const char* name);
Result<void*> get_pointer(PropertyTarget t, const char* name);
Result<OfxRectI> get_int_n(PropertyTarget t, const char* name);
Result<OfxRangeD> get_range_d(PropertyTarget t, const char* name);
Result<OfxPointD> get_point_d(PropertyTarget t, const char* name);
Result<void> set_bool(PropertyTarget t, const char* name, bool value);
Result<void> set_int(PropertyTarget t, const char* name, int value);
Result<void> set_double(PropertyTarget t, const char* name, double value);
Result<void> set_string(PropertyTarget t, const char* name, std::string_view value);
Result<void> set_static_string(PropertyTarget t, const char* name, int index, const char* value);
Result<void> set_rect_d(PropertyTarget t, const char* name, const OfxRectD& value);
}  // namespace detail

// ---- Generic reads ----

template <PropertyHolder H>
Result<bool> get_bool_property(const H& h, const char* name) { return detail::get_bool(property_target(h), name); }
template <PropertyHolder H>
Result<int> get_int_property(const H& h, const char* name) { return detail::get_int(property_target(h), name); }
template <PropertyHolder H>
Result<double> get_double_property(const H& h, const char* name) { return detail::get_double(property_target(h), name); }
template <PropertyHolder H>
Result<std::string> get_string_property(const H& h, const char* name) {
    return detail::get_string(property_target(h), name);
}
template <PropertyHolder H>
Result<OfxRectI> get_int_n_property(const H& h, const char* name) { return detail::get_int_n(property_target(h), name); }
template <PropertyHolder H>
Result<void*> get_pointer_property(const H& h, const char* name) { return detail::get_pointer(property_target(h), name); }

// ---- Generic writes ----

template <PropertyHolder H>
Result<void> set_bool_property(const H& h, const char* name, bool value) {
    return detail::set_bool(property_target(h), name, value);
}
template <PropertyHolder H>
Result<void> set_int_property(const H& h, const char* name, int value) {
    return detail::set_int(property_target(h), name, value);
}
template <PropertyHolder H>
Result<void> set_double_property(const H& h, const char* name, double value) {
    return detail::set_double(property_target(h), name, value);
}
template <PropertyHolder H>
Result<void> set_string_property(const H& h, const char* name, std::string_view value) {
    return detail::set_string(property_target(h), name, value);
}
template <ParamKind K>
Result<void> set_param_string_property(const ParamHandle<K>& h, const char* name, std::string_view value) {
    return detail::set_string(property_target(h), name, value);
}
template <PropertyHolder H>
Result<void> set_static_string_property(const H& h, const char* name, int index, const char* value) {
    return detail::set_static_string(property_target(h), name, index, value);
}

// ---- Fixed-name accessors ----

Result<PixelDepth> get_pixel_depth(const ImageHandle& image);
Result<PixelDepth> get_pixel_depth(const ClipHandle& clip);
Result<ChangeReason> get_change_reason(const PropertySetHandle& in_args);
Result<std::string> get_prop_name(const PropertySetHandle& in_args);
Result<std::string> get_plugin_file_path(const PropertySetHandle& descriptor);
Result<double> get_frame_rate(const ClipHandle& clip);
Result<OfxRangeD> get_frame_range(const ClipHandle& clip);
Result<OfxPointD> get_render_scale(const ImageHandle& image);
Result<OfxPointD> get_render_scale(const PropertySetHandle& render_in_args);
Result<void*> get_image_data(const ImageHandle& image);
Result<void*> get_opencl_command_queue(const PropertySetHandle& render_in_args);
Result<void> set_region_of_definition(const PropertySetHandle& out_args, const OfxRectD& rect);
template <ParamKind K>
Result<void> set_param_enabled(const ParamHandle<K>& param, bool enabled) {
    return detail::set_bool(property_target(param), "OfxParamPropEnabled", enabled);
}
Result<void> set_descriptor_enabled(const PropertySetHandle& descriptor, bool enabled);
Result<void> set_param_secret(const PropertySetHandle& descriptor, bool secret);
Result<void> set_label(const PropertySetHandle& descriptor, std::string_view label);
Result<void> set_string_mode_single_line(const PropertySetHandle& descriptor);
Result<void> set_render_thread_safety(const PropertySetHandle& descriptor);
Result<void> set_supported_components(const PropertySetHandle& clip_descriptor);
Result<void> set_supported_pixel_depths(const PropertySetHandle& descriptor);
Result<void> set_page_children(const PropertySetHandle& page);

// ---- Image descriptors ----

// Bounds, row bytes, then data; an impossible layout (null data, negative size, rows shorter than
// width x bytes per pixel) is InvalidValue rather than a pointer to walk.
Result<ImageDescriptor> image_descriptor_u8(const ImageHandle& image);
Result<ImageDescriptor> image_descriptor_u16(const ImageHandle& image);
Result<ImageDescriptor> image_descriptor_f32(const ImageHandle& image);

}  // namespace vantorix::ofx
