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

const auto& names_of(TagGroupVariants) { return kGroupNames; }
const auto& names_of(TagKeyVariants) { return kKeyNames; }

}  // namespace

namespace detail {

template <class Self, class V>
std::string_view TagVariant<Self, V>::variant_name(Variant v) {
    const auto& names = names_of(V{});
    return v < names.size() ? names[v] : std::string_view("Any");
}

template <class Self, class V>
std::string TagVariant<Self, V>::debug_text() const {
    std::string out(variant_name(variant_));
    if (V::numbered(variant_)) out += fmt::format("({})", number_);
    else if (V::named(variant_)) out += '(' + debug_quoted(text_) + ')';
    return out;
}

template <class Self, class V>
std::strong_ordering TagVariant<Self, V>::order(const TagVariant& a, const TagVariant& b) {
    if (a.variant_ != b.variant_) return static_cast<unsigned>(a.variant_) <=> static_cast<unsigned>(b.variant_);
    if (a.number_ != b.number_) return a.number_ <=> b.number_;
    return compare_bytes(a.text_, b.text_);
}

template class TagVariant<TagGroup, TagGroupVariants>;
template class TagVariant<TagKey, TagKeyVariants>;

}  // namespace detail

}  // namespace korvel
