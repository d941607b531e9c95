#include "korvel/tags/tag_key.hpp"

#include "korvel/util/text.hpp"

#include <array>

namespace korvel {
namespace {

constexpr std::array<std::string_view, 21> kGroupNames = {
    "Default", "Exposure", "Autofocus", "Colors", "Lens", "GPS", "Gyroscope", "Accelerometer",
    "Magnetometer", "Quaternion", "Position3D", "IBIS", "Imager", "LensOSS", "GravityVector",
    "CameraOrientation", "ImageOrientation", "Cooke", "UnknownGroup", "Custom", "Any",
};

constexpr std::array<std::string_view, 68> kKeyNames = {
    "Metadata", "IrisFStop", "IrisTStop", "FocusDistance", "MacroEnabled", "FocalLength",
    "LensZoom35mm", "LensZoomNative", "OpticalZoomPercent", "LensAttributes", "IrisRingPosition",
    "FocusRingPosition", "ZoomRingPosition", "ColorPrimaries", "CodingEquation",
    "CaptureGammaEquation", "AutoExposureMode", "AutoFocusMode", "ColorCorrectionSetting",
    "NDFilterSetting", "SensorWidth", "SensorHeight", "FrameRate", "SensorReadoutMode",
    "ShutterAngle", "ShutterSpeed", "ISOValue", "AutoWBMode", "WhiteBalance", "MasterBlackLevel",
    "KneePoint", "KneeSlope", "LuminanceDynamicRange", "CameraAttributes", "ColorMatrix",
    "GroupIdentifier", "StabilizationEnabled", "CaptureTimestamp", "FirstFrameTimestamp",
    "FrameReadoutTime", "ExposureTime", "TimeOffset", "SensorSizePixels", "PixelPitch",
    "CaptureAreaOrigin", "CaptureAreaSize", "Shading", "Distortion", "Name", "Enabled", "Data",
    "Data2", "Unit", "Matrix", "Temperature", "Scale", "Frequency", "TimestampMs", "TimestampUs",
    "Offset", "Count", "Orientation", "OrientationIn", "OrientationOut", "Unknown", "File",
    "Custom", "Any",
};

// Byte-wise unsigned comparison, a prefix first (std::string's compare on char may be signed).
std::strong_ordering compare_bytes(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x != y) return x <=> y;
    }
    return a.size() <=> b.size();
}

template <typename V>
std::strong_ordering compare(V va, std::uint32_t na, const std::string& ta, V vb, std::uint32_t nb,
                             const std::string& tb) {
    if (va != vb) return static_cast<unsigned>(va) <=> static_cast<unsigned>(vb);
    if (na != nb) return na <=> nb;
    return compare_bytes(ta, tb);
}

}  // namespace

std::string_view TagGroup::variant_name(Variant v) {
    return v < kGroupNames.size() ? kGroupNames[v] : std::string_view("Any");
}

std::string TagGroup::debug_text() const {
    std::string out(variant_name(variant_));
    if (variant_ == UnknownGroup) out += fmt::format("({})", number_);
    else if (variant_ == Custom) out += '(' + debug_quoted(text_) + ')';
    return out;
}

std::strong_ordering operator<=>(const TagGroup& a, const TagGroup& b) {
    return compare(a.variant_, a.number_, a.text_, b.variant_, b.number_, b.text_);
}

std::string_view TagKey::variant_name(Variant v) {
    return v < kKeyNames.size() ? kKeyNames[v] : std::string_view("Any");
}

std::string TagKey::debug_text() const {
    std::string out(variant_name(variant_));
    if (variant_ == Unknown) out += fmt::format("({})", number_);
    else if (variant_ == File || variant_ == Custom) out += '(' + debug_quoted(text_) + ')';
    return out;
}

std::strong_ordering operator<=>(const TagKey& a, const TagKey& b) {
    return compare(a.variant_, a.number_, a.text_, b.variant_, b.number_, b.text_);
}

}  // namespace korvel
