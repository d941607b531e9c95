/*
 * Turns a run of tag, length and value records into a map of described values, grouped by subject.
 * parse_rtmd starts walk at depth 0; walk cuts out each record, asks rtmd_tag_info to describe it
 * and inserts the result, calling itself for the container tag 0x8300 and merging what comes back.
 * rtmd_tag_info finds the tag in a sorted static table whose rows name the group, key, description
 * and the function that wraps the bytes. Values are not decoded during the walk: the reader and
 * formatter are stored with a copy of the bytes. Unlisted tags are kept as raw bytes.
 */
#include "korvel/sony/rtmd.hpp"

#include "korvel/sony/rtmd_values.hpp"
#include "korvel/tags/format.hpp"
#include "vantorix/platform/log.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace korvel::sony {

namespace {

using namespace rtmd;

constexpr std::string_view kTarget = "korvel::sony";

// The group and key columns of the table: a fixed variant, a custom name, an UnknownGroup number,
// or (keys only) Unknown with the local tag itself.
struct G {
    // Decides which of the two fields below make looks at: name matters only for Custom and number
    // only for UnknownGroup. For other variants both are ignored, so their defaults do no harm.
    TagGroup::Variant variant = TagGroup::Default;
    // A borrowed pointer, given string literals by the rows of the table, so nothing has to free
    // it. Build a Custom group through custom(), because of(TagGroup::Custom) would leave this
    // null and make would pass that null on.
    const char* name = nullptr;
    // Used by the last two rows of the table, where unknown_group(0xF000) places 0xF010 and 0xF020
    // in one shared group. Their keys still differ, because self() takes the local tag.
    std::uint32_t number = 0;
    static constexpr G of(TagGroup::Variant v) { return {v, nullptr, 0}; }
    static constexpr G custom(const char* n) { return {TagGroup::Custom, n, 0}; }
    static constexpr G unknown_group(std::uint32_t n) { return {TagGroup::UnknownGroup, nullptr, n}; }
    // Runs for each matched tag, so the table itself only has to hold plain pieces. The two
    // special variants must be tested before the final return, which passes on the variant alone
    // and would lose the name or the number.
    TagGroup make() const {
        if (variant == TagGroup::Custom) return TagGroup::custom(name);
        if (variant == TagGroup::UnknownGroup) return TagGroup::unknown_group(number);
        return TagGroup(variant);
    }
};

// The key counterpart of G. It has no number field, because the only number an Unknown key needs
// is the local tag, and that is supplied when make is called.
struct K {
    TagKey::Variant variant = TagKey::Metadata;
    const char* name = nullptr;
    static constexpr K of(TagKey::Variant v) { return {v, nullptr}; }
    static constexpr K custom(const char* n) { return {TagKey::Custom, n}; }
    // Marks a row whose key is its own tag. Rows 0xE400 and 0xE401 both use self() in the IBIS
    // group, yet they get the distinct keys unknown(0xE400) and unknown(0xE401).
    static constexpr K self() { return {TagKey::Unknown, nullptr}; }
    // The tag argument matters only for the Unknown variant. post_process_samples depends on that
    // result: it looks up the two Cooke pieces as TagKey::unknown(0xE208) and
    // TagKey::unknown(0xE209), so giving those rows a named key would stop them from being joined.
    TagKey make(std::uint16_t tag) const {
        if (variant == TagKey::Custom) return TagKey::custom(name);
        if (variant == TagKey::Unknown) return TagKey::unknown(tag);
        return TagKey(variant);
    }
};

using MakeValue = TagValue (*)(std::vector<std::uint8_t>);

// Each combination of type, reader and formatter becomes a separate function with the same
// signature, so one MakeValue column can serve rows of different types. Read and Format are
// template arguments because a plain function pointer has no room to carry them as captured state.
template <typename T, auto Read, auto Format>
TagValue lazy(std::vector<std::uint8_t> bytes) {
    // Only attaches the reader and formatter to the bytes; neither is called here, so a malformed
    // value does not make the walk fail. That is why users such as mxf_frame_rate_tag check
    // parse_failed() after get(). Note the order: the formatter is passed before the reader, the
    // reverse of the template parameters.
    return TagValue::raw<T>(Format, Read, std::move(bytes));
}

// Raw bytes only: nothing to decode (the Sony reader joins the Cooke pieces from these bytes).
TagValue unknown_value(std::vector<std::uint8_t> bytes) { return TagValue::unknown(std::move(bytes)); }

// One table entry, holding what rtmd_tag_info needs to describe a tag. Supporting a new tag means
// adding a row at its sorted place with a reader that matches the value's layout, then raising the
// asserted row count. No change to the walk is needed.
struct Row {
    // The sort key for find_row. Values must rise strictly down the table: a row out of order can
    // be missed by the binary search, and of two rows with the same tag only the first would be
    // found.
    std::uint16_t tag;
    G group;
    // Other code finds values by group and key, not by tag number. mxf_frame_rate_tag expects row
    // 0x8106 under Default and FrameRate, and post_process_samples expects row 0xE40E under Imager
    // and FrameReadoutTime, so renaming either key cuts that link.
    K key;
    // Text for people, which no lookup here uses. It may repeat, as "ISO value" does, and it is
    // empty for the two Cooke pieces, which post_process_samples replaces with one described
    // entry.
    const char* description;
    // Called without a null check, so each row must supply a function. The type it wraps is also
    // relied on elsewhere: post_process_samples asks for the readout time with lazy_as<double>, so
    // changing the type in row 0xE40E means changing that call too.
    MakeValue make;
};

// In the order of the local tags, so a lookup is a binary search.
const Row kTable[] = {
    {0x3210, G::of(TagGroup::Colors), K::of(TagKey::CaptureGammaEquation), "Capture Gamma Equation", &lazy<Uuid, &read_ul, &format_gamma_equation>},
    {0x3219, G::of(TagGroup::Colors), K::of(TagKey::ColorPrimaries), "Color Primaries", &lazy<Uuid, &read_ul, &format_color_primaries>},
    {0x321A, G::of(TagGroup::Colors), K::of(TagKey::CodingEquation), "Coding Equations", &lazy<Uuid, &read_ul, &format_coding_equation>},
    {0x8000, G::of(TagGroup::Lens), K::of(TagKey::IrisFStop), "Iris", &lazy<float, &read_iris_value, &format_f_stop>},
    {0x8001, G::of(TagGroup::Lens), K::of(TagKey::FocusDistance), "Focus Position (Image Plane)", &lazy<float, &read_focus_distance, &format_metres>},
    {0x8002, G::of(TagGroup::Lens), K::of(TagKey::FocusDistance), "Focus Position (Front Lens Vertex)", &lazy<float, &read_focus_distance, &format_metres>},
    {0x8003, G::of(TagGroup::Lens), K::of(TagKey::MacroEnabled), "Macro Setting", &lazy<bool, &read_macro_flag, &format_display<bool>>},
    {0x8004, G::of(TagGroup::Lens), K::of(TagKey::LensZoom35mm), "LensZoom (35mm Still Camera Equivalent)", &lazy<float, &read_lens_zoom, &format_millimetres>},
    {0x8005, G::of(TagGroup::Lens), K::of(TagKey::FocalLength), "LensZoom (Actual Focal Length)", &lazy<float, &read_lens_zoom, &format_millimetres>},
    {0x8006, G::of(TagGroup::Lens), K::of(TagKey::OpticalZoomPercent), "Optical Extender Magnification", &lazy<std::uint16_t, &read_u16_be, &format_zoom_percent>},
    {0x8007, G::of(TagGroup::Lens), K::of(TagKey::LensAttributes), "Lens Attributes", &lazy<std::string, &read_utf8_string, &korvel::format_string>},
    {0x8008, G::of(TagGroup::Lens), K::of(TagKey::IrisTStop), "Iris", &lazy<float, &read_iris_value, &format_t_stop>},
    {0x8009, G::of(TagGroup::Lens), K::of(TagKey::IrisRingPosition), "Iris Ring Position", &lazy<float, &read_ring_position, &format_percent>},
    {0x800A, G::of(TagGroup::Lens), K::of(TagKey::FocusRingPosition), "Focus Ring Position", &lazy<float, &read_ring_position, &format_percent>},
    {0x800B, G::of(TagGroup::Lens), K::of(TagKey::ZoomRingPosition), "Zoom Ring Position", &lazy<float, &read_ring_position, &format_percent>},
    {0x8100, G::of(TagGroup::Exposure), K::of(TagKey::AutoExposureMode), "AutoExposure Mode", &lazy<Uuid, &read_ul, &format_exposure_mode>},
    {0x8101, G::of(TagGroup::Autofocus), K::of(TagKey::AutoFocusMode), "Auto Focus Sensing Area Setting", &lazy<std::uint8_t, &read_u8, &format_focus_area>},
    {0x8102, G::of(TagGroup::Colors), K::of(TagKey::ColorCorrectionSetting), "Color Correction Filter Wheel Setting", &lazy<std::uint8_t, &read_u8, &format_color_filter>},
    {0x8103, G::of(TagGroup::Default), K::of(TagKey::NDFilterSetting), "Neutral Density Filter Wheel Setting", &lazy<std::uint16_t, &read_u16_be, &format_nd_filter>},
    {0x8104, G::of(TagGroup::Default), K::of(TagKey::SensorWidth), "Imager Dimension (Effective Width)", &lazy<float, &read_imager_dimension, &format_millimetres>},
    {0x8105, G::of(TagGroup::Default), K::of(TagKey::SensorHeight), "Imager Dimension (Effective Height)", &lazy<float, &read_imager_dimension, &format_millimetres>},
    {0x8106, G::of(TagGroup::Default), K::of(TagKey::FrameRate), "Capture Frame Rate", &lazy<double, &read_rational, &format_fps>},
    {0x8107, G::of(TagGroup::Default), K::of(TagKey::SensorReadoutMode), "Image Sensor Readout Mode", &lazy<std::uint8_t, &read_u8, &format_readout_mode>},
    {0x8108, G::of(TagGroup::Exposure), K::of(TagKey::ShutterAngle), "Shutter Angle", &lazy<float, &read_shutter_angle, &format_shutter_angle>},
    {0x8109, G::of(TagGroup::Exposure), K::of(TagKey::ShutterSpeed), "Shutter Speed", &lazy<u32x2, &read_u32_pair, &format_shutter_speed>},
    {0x810A, G::of(TagGroup::Exposure), K::custom("MasterGainAdjustment"), "Camera Master Gain Adjustment", &lazy<float, &read_master_gain, &format_percent>},
    {0x810B, G::of(TagGroup::Exposure), K::of(TagKey::ISOValue), "ISO Sensitivity", &lazy<std::uint16_t, &read_u16_be, &format_display<std::uint16_t>>},
    {0x810C, G::of(TagGroup::Default), K::custom("ElectricalExtenderMagnification"), "Electrical Extender Magnification", &lazy<std::uint16_t, &read_u16_be, &format_zoom_percent>},
    {0x810D, G::of(TagGroup::Colors), K::of(TagKey::AutoWBMode), "Auto White Balance Mode", &lazy<std::uint8_t, &read_u8, &format_white_balance_mode>},
    {0x810E, G::of(TagGroup::Colors), K::of(TagKey::WhiteBalance), "White Balance", &lazy<std::uint16_t, &read_u16_be, &format_kelvin>},
    {0x810F, G::of(TagGroup::Colors), K::of(TagKey::MasterBlackLevel), "Camera Master BlackLevel", &lazy<float, &read_u16_tenths, &format_f32_2dp>},
    {0x8110, G::of(TagGroup::Colors), K::of(TagKey::KneePoint), "Camera Knee Point", &lazy<float, &read_u16_tenths, &format_f32_2dp>},
    {0x8111, G::of(TagGroup::Colors), K::of(TagKey::KneeSlope), "Camera Knee Slope", &lazy<double, &read_rational, &format_f64_2dp>},
    {0x8112, G::of(TagGroup::Colors), K::of(TagKey::LuminanceDynamicRange), "Camera Luminance Dynamic Range", &lazy<float, &read_u16_tenths, &format_f32_2dp>},
    {0x8113, G::of(TagGroup::Default), K::custom("SettingFileURI"), "Camera Setting File URI", &lazy<std::string, &read_utf8_string, &korvel::format_string>},
    {0x8114, G::of(TagGroup::Default), K::of(TagKey::CameraAttributes), "Camera Attributes", &lazy<std::string, &read_utf8_string, &korvel::format_string>},
    {0x8115, G::of(TagGroup::Exposure), K::custom("ISOValue2"), "Exposure Index of Photo Meter", &lazy<std::uint16_t, &read_u16_be, &format_display<std::uint16_t>>},
    {0x8116, G::of(TagGroup::Colors), K::custom("GammaforCDL"), "Gamma for CDL", &lazy<std::uint8_t, &read_u8, &format_cdl_gamma>},
    {0x8117, G::of(TagGroup::Colors), K::custom("ASCCDLValue"), "ASC CDL V1.2", &lazy<Json, &read_asc_cdl, &korvel::format_json>},
    {0x8118, G::of(TagGroup::Colors), K::of(TagKey::ColorMatrix), "Color matrix", &lazy<Json, &read_color_matrix, &korvel::format_json>},
    {0x8119, G::of(TagGroup::Exposure), K::custom("ISOValue4"), "ISO value", &lazy<std::uint32_t, &read_u32_be, &format_display<std::uint32_t>>},
    {0x811E, G::of(TagGroup::Exposure), K::custom("ISOValue5"), "ISO value", &lazy<std::uint32_t, &read_u32_be, &format_display<std::uint32_t>>},
    {0x8500, G::of(TagGroup::GPS), K::custom("GPSVersionID"), "GPS version ID", &lazy<std::uint32_t, &read_u32_be, &format_gps_version>},
    {0x8501, G::of(TagGroup::GPS), K::custom("GPSLatitudeRef"), "GPS latitude ref", &lazy<std::uint8_t, &read_u8, &format_latitude_ref>},
    {0x8502, G::of(TagGroup::GPS), K::custom("GPSLatitude"), "GPS latitude", &lazy<f64x3, &read_rational_triple, &format_triple>},
    {0x8503, G::of(TagGroup::GPS), K::custom("GPSLongitudeRef"), "GPS longitude ref", &lazy<std::uint8_t, &read_u8, &format_longitude_ref>},
    {0x8504, G::of(TagGroup::GPS), K::custom("GPSLongitude"), "GPS longitude", &lazy<f64x3, &read_rational_triple, &format_triple>},
    {0x8505, G::of(TagGroup::GPS), K::custom("GPSAltitudeRef"), "GPS altitude ref", &lazy<std::uint8_t, &read_u8, &format_display<std::uint8_t>>},
    {0x8506, G::of(TagGroup::GPS), K::custom("GPSAltitude"), "GPS altitude", &lazy<double, &read_rational, &format_display<double>>},
    {0x8507, G::of(TagGroup::GPS), K::custom("GPSTimeStamp"), "GPS timestamp", &lazy<f64x3, &read_rational_triple, &format_triple>},
    {0x8509, G::of(TagGroup::GPS), K::custom("GPSStatus"), "GPS status", &lazy<std::uint8_t, &read_u8, &format_gps_status>},
    {0x850A, G::of(TagGroup::GPS), K::custom("GPSMeasureMode"), "GPS measure mode", &lazy<std::uint8_t, &read_u8, &format_measure_mode>},
    {0x850B, G::of(TagGroup::GPS), K::custom("DOP"), "DOP", &lazy<double, &read_rational, &format_display<double>>},
    {0x850C, G::of(TagGroup::GPS), K::custom("GPSSpeedRef"), "GPS speed ref", &lazy<std::uint8_t, &read_u8, &format_speed_unit>},
    {0x850D, G::of(TagGroup::GPS), K::custom("GPSSpeed"), "GPS speed", &lazy<double, &read_rational, &format_display<double>>},
    {0x850E, G::of(TagGroup::GPS), K::custom("GPSTrackRef"), "GPS track ref", &lazy<std::uint8_t, &read_u8, &format_track_ref>},
    {0x8512, G::of(TagGroup::GPS), K::custom("GPSMapDatum"), "GPS map datum", &lazy<std::string, &read_utf8_string, &korvel::format_string>},
    {0x851D, G::of(TagGroup::GPS), K::custom("GPSDateStamp"), "GPS date stamp", &lazy<std::string, &read_utf8_string, &korvel::format_string>},
    {0xE000, G::of(TagGroup::Default), K::of(TagKey::GroupIdentifier), "UDAM Set Identifier", &lazy<Uuid, &read_ul, &format_ul>},
    {0xE101, G::of(TagGroup::Default), K::custom("EffectiveMarkerCoverage"), "Effective marker coverage", &lazy<u32x2, &read_u32_pair, &format_u32_pair_by>},
    {0xE102, G::of(TagGroup::Default), K::custom("EffectiveMarkerAspectRatio"), "Effective marker aspect ratio", &lazy<u32x2, &read_u32_pair, &format_u32_pair_by>},
    {0xE103, G::of(TagGroup::Default), K::custom("CameraProcessDiscriminationCode"), "Camera process discrimination code", &lazy<std::uint16_t, &read_u16_be, &format_process_code>},
    {0xE104, G::of(TagGroup::Default), K::custom("RotaryShutterMode"), "Rotary shutter mode", &lazy<bool, &read_flag, &format_display<bool>>},
    {0xE105, G::of(TagGroup::Default), K::custom("RawBlackCodeValue"), "RawBlack code value", &lazy<std::uint16_t, &read_u16_be, &format_display<std::uint16_t>>},
    {0xE106, G::of(TagGroup::Default), K::custom("RawGrayCodeValue"), "RawGray code value", &lazy<std::uint16_t, &read_u16_be, &format_display<std::uint16_t>>},
    {0xE107, G::of(TagGroup::Default), K::custom("RawWhiteCodeValue"), "RawWhite code value", &lazy<std::uint16_t, &read_u16_be, &format_display<std::uint16_t>>},
    {0xE108, G::of(TagGroup::Default), K::self(), "Unknown_e108", &lazy<Uuid, &read_ul, &format_ul>},
    {0xE109, G::of(TagGroup::Default), K::custom("MonitoringDescriptions"), "Monitoring descriptions", &lazy<std::string, &read_utf8_string, &korvel::format_string>},
    {0xE10B, G::of(TagGroup::Default), K::custom("MonitoringBaseCurve"), "Monitoring base curve", &lazy<Uuid, &read_ul, &format_gamma_equation>},
    {0xE10D, G::of(TagGroup::Default), K::self(), "Unknown_e10d", &lazy<Uuid, &read_ul, &format_ul>},
    {0xE10E, G::of(TagGroup::Default), K::self(), "Unknown_e10e", &lazy<Uuid, &read_ul, &format_ul>},
    {0xE10F, G::of(TagGroup::Default), K::self(), "Unknown_e10f", &lazy<u32x2, &read_u32_pair, &format_u32_pair_by>},
    {0xE111, G::of(TagGroup::Default), K::self(), "Unknown_e111", &lazy<Uuid, &read_ul, &format_ul>},
    {0xE112, G::of(TagGroup::Default), K::self(), "Unknown_e112", &lazy<Uuid, &read_ul, &format_ul>},
    {0xE113, G::of(TagGroup::Default), K::self(), "Unknown_e113", &lazy<std::string, &read_utf8_string, &korvel::format_string>},
    {0xE114, G::of(TagGroup::Default), K::custom("PostCDLTransform"), "Post-CDL transform", &lazy<std::string, &read_utf8_string, &korvel::format_string>},
    {0xE201, G::of(TagGroup::Cooke), K::of(TagKey::Data), "BinaryMetadata", &lazy<Json, &read_cooke_metadata, &korvel::format_json>},
    {0xE202, G::of(TagGroup::Cooke), K::custom("UserMetadata"), "UserMetadata", &lazy<std::string, &read_utf8_string, &korvel::format_string>},
    {0xE203, G::of(TagGroup::Cooke), K::custom("CalibrationType"), "CalibrationType", &lazy<std::uint8_t, &read_u8, &format_calibration_unit>},
    {0xE208, G::of(TagGroup::Cooke), K::self(), "", &unknown_value},
    {0xE209, G::of(TagGroup::Cooke), K::self(), "", &unknown_value},
    {0xE300, G::of(TagGroup::Default), K::of(TagKey::StabilizationEnabled), "Stabilization", &lazy<std::uint8_t, &read_u8, &format_display<std::uint8_t>>},
    {0xE301, G::of(TagGroup::Exposure), K::custom("ISOValue3"), "ISO value", &lazy<std::uint32_t, &read_u32_be, &format_display<std::uint32_t>>},
    {0xE304, G::of(TagGroup::Default), K::of(TagKey::CaptureTimestamp), "Capture timestamp", &lazy<std::uint64_t, &read_capture_timestamp, &format_capture_timestamp>},
    {0xE400, G::of(TagGroup::IBIS), K::self(), "IBIS position/rotation 3xi32", &lazy<Vector3_i32, &read_vector3_i32, &format_debug<Vector3_i32>>},
    {0xE401, G::of(TagGroup::IBIS), K::self(), "IBIS position/rotation u8", &lazy<std::uint8_t, &read_u8, &format_display<std::uint8_t>>},
    {0xE402, G::of(TagGroup::IBIS), K::self(), "IBIS position/rotation i32", &lazy<std::int32_t, &read_i32_be, &format_display<std::int32_t>>},
    {0xE403, G::of(TagGroup::IBIS), K::self(), "IBIS position/rotation u8", &lazy<std::uint8_t, &read_u8, &format_display<std::uint8_t>>},
    {0xE404, G::of(TagGroup::IBIS), K::self(), "IBIS position/rotation 3xi16", &lazy<Vector3_i16, &read_vector3_i16, &format_debug<Vector3_i16>>},
    {0xE405, G::of(TagGroup::Imager), K::of(TagKey::SensorSizePixels), "Sensor pixel size", &lazy<u32x2, &read_u16_pair, &format_pair_debug>},
    {0xE406, G::of(TagGroup::Imager), K::self(), "Imager i32", &lazy<std::int32_t, &read_i32_be, &format_display<std::int32_t>>},
    {0xE407, G::of(TagGroup::Imager), K::of(TagKey::PixelPitch), "Pixel pitch", &lazy<u32x2, &read_i16_pair, &format_pair_debug>},
    {0xE408, G::of(TagGroup::Imager), K::self(), "Imager i32", &lazy<std::int32_t, &read_i32_be, &format_display<std::int32_t>>},
    {0xE409, G::of(TagGroup::Imager), K::of(TagKey::CaptureAreaOrigin), "Sensor crop origin", &lazy<u32x2, &read_u32_pair, &format_pair_debug>},
    {0xE40A, G::of(TagGroup::Imager), K::of(TagKey::CaptureAreaSize), "Sensor crop size", &lazy<u32x2, &read_u32_pair, &format_pair_debug>},
    {0xE40B, G::of(TagGroup::Imager), K::self(), "Imager i32", &lazy<std::int32_t, &read_i32_be, &format_display<std::int32_t>>},
    {0xE40C, G::of(TagGroup::Imager), K::of(TagKey::FirstFrameTimestamp), "First frame timestamp", &lazy<double, &read_micros_as_ms, &format_milliseconds>},
    {0xE40D, G::of(TagGroup::Imager), K::of(TagKey::ExposureTime), "Exposure time", &lazy<double, &read_micros_as_ms, &format_milliseconds>},
    {0xE40E, G::of(TagGroup::Imager), K::of(TagKey::FrameReadoutTime), "Frame readout time", &lazy<double, &read_micros_as_ms, &format_milliseconds>},
    {0xE40F, G::of(TagGroup::IBIS), K::of(TagKey::Data), "IBIS TimeOffset table 1", &lazy<Vec_TimeVector3_i32, &read_ibis_table, &format_debug<Vec_TimeVector3_i32>>},
    {0xE410, G::of(TagGroup::LensOSS), K::self(), "Lens OSS position/rotation 3xi32", &lazy<std::string, &read_oss_vector3_i32_text, &korvel::format_string>},
    {0xE411, G::of(TagGroup::LensOSS), K::self(), "Lens OSS position/rotation u8", &lazy<std::uint8_t, &read_u8, &format_display<std::uint8_t>>},
    {0xE412, G::of(TagGroup::LensOSS), K::self(), "Lens OSS position/rotation i32", &lazy<std::int32_t, &read_i32_be, &format_display<std::int32_t>>},
    {0xE413, G::of(TagGroup::LensOSS), K::self(), "Lens OSS position/rotation u8", &lazy<std::uint8_t, &read_u8, &format_display<std::uint8_t>>},
    {0xE414, G::of(TagGroup::LensOSS), K::self(), "Lens OSS position/rotation 3xi16", &lazy<std::string, &read_oss_vector3_i16_text, &korvel::format_string>},
    {0xE415, G::of(TagGroup::LensOSS), K::self(), "Lens OSS i32", &lazy<std::int32_t, &read_i32_be, &format_display<std::int32_t>>},
    {0xE416, G::of(TagGroup::LensOSS), K::of(TagKey::Data), "Lens OSS TimeOffset table", &lazy<Vec_TimeVector3_i32, &read_oss_table, &format_debug<Vec_TimeVector3_i32>>},
    {0xE420, G::custom("LensDistortion"), K::of(TagKey::Enabled), "LensDistortion bool", &lazy<bool, &read_flag, &format_display<bool>>},
    {0xE421, G::custom("LensDistortion"), K::of(TagKey::Data), "LensDistortion Table", &lazy<Json, &read_lens_distortion, &korvel::format_json>},
    {0xE422, G::custom("FocalPlaneDistortion"), K::of(TagKey::Enabled), "FocalPlaneDistortion bool", &lazy<bool, &read_flag, &format_display<bool>>},
    {0xE423, G::custom("FocalPlaneDistortion"), K::of(TagKey::Data), "FocalPlaneDistortion Table", &lazy<Json, &read_focal_plane_distortion, &korvel::format_json>},
    {0xE424, G::custom("MeshCorrection"), K::of(TagKey::Enabled), "MeshCorrection::Mesh bool", &lazy<bool, &read_flag, &format_display<bool>>},
    {0xE425, G::custom("MeshCorrection"), K::self(), "MeshCorrection::Mesh i16", &lazy<std::int16_t, &read_i16_be, &format_display<std::int16_t>>},
    {0xE42F, G::custom("MeshCorrection"), K::of(TagKey::Data), "MeshCorrection::Mesh", &lazy<Json, &read_mesh_correction, &korvel::format_json>},
    {0xE430, G::of(TagGroup::Gyroscope), K::self(), "Gyro position/rotation 3xi32", &lazy<Vector3_i32, &read_vector3_i32, static_cast<std::string (*)(const Vector3_i32&)>(&format_vector3_spaced)>},
    {0xE431, G::of(TagGroup::Gyroscope), K::self(), "Gyro position/rotation u8", &lazy<std::uint8_t, &read_u8, &format_display<std::uint8_t>>},
    {0xE432, G::of(TagGroup::Gyroscope), K::self(), "Gyro position/rotation i32", &lazy<std::int32_t, &read_i32_be, &format_display<std::int32_t>>},
    {0xE433, G::of(TagGroup::Gyroscope), K::self(), "Gyro position/rotation u8", &lazy<std::uint8_t, &read_u8, &format_display<std::uint8_t>>},
    {0xE434, G::of(TagGroup::Gyroscope), K::self(), "Gyro position/rotation 3xi16", &lazy<Vector3_i16, &read_vector3_i16, static_cast<std::string (*)(const Vector3_i16&)>(&format_vector3_spaced)>},
    {0xE435, G::of(TagGroup::Gyroscope), K::of(TagKey::Frequency), "Gyroscope frequency", &lazy<std::int32_t, &read_i32_be, &format_hertz>},
    {0xE436, G::of(TagGroup::Gyroscope), K::self(), "Sampling scaler (1000000)", &lazy<std::int32_t, &read_i32_be, &format_display<std::int32_t>>},
    {0xE437, G::of(TagGroup::Gyroscope), K::of(TagKey::TimeOffset), "Gyroscope offset", &lazy<double, &read_micros_as_ms, &format_milliseconds>},
    {0xE438, G::of(TagGroup::Gyroscope), K::self(), "Gyroscope is radians", &lazy<bool, &read_flag, &format_display<bool>>},
    {0xE439, G::of(TagGroup::Gyroscope), K::of(TagKey::Scale), "Gyroscope scale", &lazy<float, &read_f32_be, &format_display<float>>},
    {0xE43A, G::of(TagGroup::Gyroscope), K::of(TagKey::Orientation), "Gyroscope orientation", &lazy<std::string, &read_imu_orientation, &korvel::format_string>},
    {0xE43B, G::of(TagGroup::Gyroscope), K::of(TagKey::Data), "Gyroscope data", &lazy<Vec_Vector3_i16, &read_gyro_samples, &format_debug<Vec_Vector3_i16>>},
    {0xE440, G::of(TagGroup::Accelerometer), K::self(), "Accelerometer position/rotation 3xi32", &lazy<Vector3_i32, &read_vector3_i32, static_cast<std::string (*)(const Vector3_i32&)>(&format_vector3_spaced)>},
    {0xE441, G::of(TagGroup::Accelerometer), K::self(), "Accelerometer position/rotation u8", &lazy<std::uint8_t, &read_u8, &format_display<std::uint8_t>>},
    {0xE442, G::of(TagGroup::Accelerometer), K::self(), "Accelerometer position/rotation i32", &lazy<std::int32_t, &read_i32_be, &format_display<std::int32_t>>},
    {0xE443, G::of(TagGroup::Accelerometer), K::self(), "Accelerometer position/rotation u8", &lazy<std::uint8_t, &read_u8, &format_display<std::uint8_t>>},
    {0xE444, G::of(TagGroup::Accelerometer), K::self(), "Accelerometer position/rotation 3xi16", &lazy<Vector3_i16, &read_vector3_i16, static_cast<std::string (*)(const Vector3_i16&)>(&format_vector3_spaced)>},
    {0xE445, G::of(TagGroup::Accelerometer), K::of(TagKey::Frequency), "Accelerometer frequency", &lazy<std::int32_t, &read_i32_be, &format_hertz>},
    {0xE446, G::of(TagGroup::Accelerometer), K::self(), "Sampling scaler (1000000)", &lazy<std::int32_t, &read_i32_be, &format_display<std::int32_t>>},
    {0xE447, G::of(TagGroup::Accelerometer), K::of(TagKey::TimeOffset), "Accelerometer offset", &lazy<double, &read_micros_as_ms, &format_milliseconds>},
    {0xE448, G::of(TagGroup::Accelerometer), K::self(), "Accelerometer is m/s²", &lazy<bool, &read_flag, &format_display<bool>>},
    {0xE449, G::of(TagGroup::Accelerometer), K::of(TagKey::Scale), "Accelerometer scale", &lazy<float, &read_f32_be, &format_display<float>>},
    {0xE44A, G::of(TagGroup::Accelerometer), K::of(TagKey::Orientation), "Accelerometer orientation", &lazy<std::string, &read_imu_orientation, &korvel::format_string>},
    {0xE44B, G::of(TagGroup::Accelerometer), K::of(TagKey::Data), "Accelerometer data", &lazy<Vec_Vector3_i16, &read_accl_samples, &format_debug<Vec_Vector3_i16>>},
    {0xE450, G::of(TagGroup::IBIS), K::of(TagKey::Data2), "IBIS TimeOffset table 2", &lazy<Vec_TimeVector3_i32, &read_ibis_table_i16, &format_debug<Vec_TimeVector3_i32>>},
    {0xF010, G::unknown_group(0xF000), K::self(), "Large unknown", &unknown_value},
    {0xF020, G::unknown_group(0xF000), K::self(), "Large unknown", &unknown_value},
};
constexpr std::size_t kTableSize = std::size(kTable);
// Makes a row added or lost by accident stop the build; a deliberate change must update the
// number. It checks the count only, so the ascending order of the tags still has to be kept by
// hand.
static_assert(kTableSize == 141);

// Returns the row for a tag, or null when the tag is not listed. The pointer refers to static
// storage, so callers may keep it and must not free it.
const Row* find_row(std::uint16_t tag) {
    const Row* end = kTable + kTableSize;
    // Finds the first row whose tag is not below the wanted one, which need not be a match. For
    // 0x8508, which is not listed, it stops at 0x8509.
    const Row* it = std::lower_bound(kTable, end, tag, [](const Row& r, std::uint16_t t) { return r.tag < t; });
    // The end test must come first: a tag above the last row, such as 0xF021, gives end, which
    // must not be dereferenced. The equality test then turns a near miss into null.
    return it != end && it->tag == tag ? it : nullptr;
}

// Joins two bytes with the high one first, so 81 06 becomes 0x8106. It does no bounds check; walk
// makes sure that at least two bytes remain before reading a tag, and four before reading a
// length.
std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

// Reads records of a 2-byte tag, a 2-byte length and the value, for the outer data and for nested
// sets alike. Damage is handled in two ways: a cut-off record header or too much nesting returns
// an error and discards the map, while an end marker or an oversized length stops the loop and
// keeps what was collected. Empty input gives an empty map.
IoResult<GroupedTagMap> walk(std::span<const std::uint8_t> bytes, int depth) {
    // The outermost call has depth 0, so sets nested up to kMaxRtmdNesting levels are accepted and
    // one more is an error. The limit is needed because the input controls the recursion: a nested
    // set costs only four bytes of header, so a small block could otherwise demand thousands of
    // calls.
    if (depth > kMaxRtmdNesting)
        return std::unexpected(IoError::invalid_data("RTMD sets nested too deeply"));
    GroupedTagMap map;
    std::size_t pos = 0;
    const std::size_t size = bytes.size();
    while (pos < size) {
        // Reached with a single byte left over, which cannot hold a tag. That counts as truncated
        // data, not as padding, even if the byte is zero.
        if (size - pos < 2) return std::unexpected(IoError::unexpected_eof());
        const std::uint16_t tag = be16(bytes, pos);
        // Either value ends this set, and the bytes after it are ignored. The test stands before
        // the length check so that data ending in just two zero bytes finishes normally instead of
        // failing as truncated. Inside a nested set only that set ends; the outer walk goes on
        // after it.
        if (tag == 0x0000 || tag == 0xFFFF) break;
        // Must be handled before a length is read. A label starts 06 0E 2B 34, so treating it as
        // an ordinary record would take 0x2B34, or 11060, as its length and lose the records that
        // follow.
        if (tag == 0x060E) {
            pos += 16;  // a universal label, no length field; one past the end ends the walk
            continue;
        }
        // Guarantees a complete record header, which also keeps the unsigned subtraction for
        // available from wrapping below zero.
        if (size - pos < 4) return std::unexpected(IoError::unexpected_eof());
        const std::size_t length = be16(bytes, pos + 2);
        const std::size_t available = size - pos - 4;
        // With 10 bytes left, 4 belong to the header and 6 are available, so a length of 8 stops
        // the walk here. This is a warning and not an error, so the tags read before the damaged
        // record survive.
        if (length > available) {
            VX_WARN(kTarget, "Invalid tag: {:02x}, len: {}, Available: {}", tag, length, available);
            break;
        }
        // A view into the input, within bounds thanks to the check above. A length of 0 gives an
        // empty view, and the tag is still recorded.
        const auto value = bytes.subspan(pos + 4, length);
        // This tag holds further records instead of a value. In 83 00 00 06 81 0B 00 02 03 20 the
        // six inner bytes are walked as their own set and give tag 0x810B with the value bytes 03
        // 20. The merge puts inner tags beside the outer ones, and the container gets no entry of
        // its own.
        if (tag == 0x8300) {
            auto nested = walk(value, depth + 1);
            // An error inside a nested set fails the whole parse, including tags already collected
            // outside it. An oversized length inside the set does not come this way, because the
            // inner walk returns its partial map.
            if (!nested) return std::unexpected(nested.error());
            merge_grouped_tag_maps(map, std::move(*nested));
        } else {
            TagDescription d = rtmd_tag_info(tag, value);
            // Keeps the original tag number on the entry, since a named group and key no longer
            // show it. It has to be set before the next line moves the description into the map.
            d.native_id = tag;
            insert_tag(map, std::move(d));
        }
        // Steps over header and value, so a record with a 2-byte value advances 6 bytes. The step
        // is at least 4, so zero-length records cannot stall the loop, and it cannot pass the end
        // because length was checked against available.
        pos += 4 + length;
    }
    return map;
}

}  // namespace

// Describes one value and does not fail: an unknown tag gets a fallback entry, and bytes that do
// not suit their reader go unnoticed until the value is decoded. The tag number reaches the result
// only through Unknown keys, so walk records it separately.
TagDescription rtmd_tag_info(std::uint16_t tag, std::span<const std::uint8_t> value) {
    // The copy lets the description outlive the input. mxf::parse needs this, because its payload
    // buffer is destroyed at the end of each loop pass while the tags stay in the returned
    // samples.
    std::vector<std::uint8_t> bytes(value.begin(), value.end());
    if (const Row* row = find_row(tag))
        return TagDescription{row->group.make(), row->key.make(tag), std::nullopt, row->description,
                              row->make(std::move(bytes))};
    // Unlisted tags are kept, not dropped. A tag such as 0x8508 goes into unknown group 0 under
    // the key unknown(0x8508), with its bytes unchanged, so it can still be inspected.
    return TagDescription{TagGroup::unknown_group(0), TagKey::unknown(tag), std::nullopt, "Unknown",
                          unknown_value(std::move(bytes))};
}

// The bytes must begin directly at a tag. Callers remove their container's wrapping first:
// parse_mp4 cuts off the 28-byte header, and read_mxf_anc_payload drops the packet headers and the
// first four bytes of each accepted payload.
IoResult<GroupedTagMap> parse_rtmd(std::span<const std::uint8_t> bytes) { return walk(bytes, 0); }

}  // namespace korvel::sony
