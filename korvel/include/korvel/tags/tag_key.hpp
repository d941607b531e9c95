#pragma once
// The group of a tag (`TagGroup`) and its key within the group (`TagKey`). Both order by variant
// position, then by payload: numbers as u32, texts byte by byte as unsigned bytes (a prefix first).
//
// Variants without payload convert implicitly: `TagGroup g = TagGroup::Gyroscope;`. The payload
// variants are built with `TagGroup::unknown_group(n)`, `TagGroup::custom("Angle")`,
// `TagKey::unknown(fourcc)`, `TagKey::file("x")`, `TagKey::custom("DeviceID")`.

#include <fmt/format.h>

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvel {

struct TagGroupVariants {
    enum Variant : std::uint8_t {
        Default, Exposure, Autofocus, Colors, Lens, GPS, Gyroscope, Accelerometer, Magnetometer,
        Quaternion, Position3D, IBIS, Imager, LensOSS, GravityVector, CameraOrientation,
        ImageOrientation, Cooke, UnknownGroup, Custom, Any,
    };
};

class TagGroup : public TagGroupVariants {
public:
    TagGroup() = default;
    TagGroup(Variant v) : variant_(v) {}  // NOLINT: implicit on purpose
    static TagGroup unknown_group(std::uint32_t number) {
        TagGroup g(UnknownGroup);
        g.number_ = number;
        return g;
    }
    static TagGroup custom(std::string name) {
        TagGroup g(Custom);
        g.text_ = std::move(name);
        return g;
    }

    Variant variant() const { return variant_; }
    // The payload of UnknownGroup (0 otherwise).
    std::uint32_t number() const { return number_; }
    // The payload of Custom (empty otherwise).
    const std::string& name() const { return text_; }

    // The variant name, or the name with its payload: UnknownGroup(7), Custom("Angle").
    std::string debug_text() const;
    static std::string_view variant_name(Variant v);

    friend bool operator==(const TagGroup& a, const TagGroup& b) {
        return a.variant_ == b.variant_ && a.number_ == b.number_ && a.text_ == b.text_;
    }
    friend std::strong_ordering operator<=>(const TagGroup& a, const TagGroup& b);

private:
    Variant variant_ = Default;
    std::uint32_t number_ = 0;
    std::string text_;
};

struct TagKeyVariants {
    enum Variant : std::uint8_t {
        Metadata, IrisFStop, IrisTStop, FocusDistance, MacroEnabled, FocalLength, LensZoom35mm,
        LensZoomNative, OpticalZoomPercent, LensAttributes, IrisRingPosition, FocusRingPosition,
        ZoomRingPosition, ColorPrimaries, CodingEquation, CaptureGammaEquation, AutoExposureMode,
        AutoFocusMode, ColorCorrectionSetting, NDFilterSetting, SensorWidth, SensorHeight,
        FrameRate, SensorReadoutMode, ShutterAngle, ShutterSpeed, ISOValue, AutoWBMode,
        WhiteBalance, MasterBlackLevel, KneePoint, KneeSlope, LuminanceDynamicRange,
        CameraAttributes, ColorMatrix, GroupIdentifier, StabilizationEnabled, CaptureTimestamp,
        FirstFrameTimestamp, FrameReadoutTime, ExposureTime, TimeOffset, SensorSizePixels,
        PixelPitch, CaptureAreaOrigin, CaptureAreaSize, Shading, Distortion, Name, Enabled, Data,
        Data2, Unit, Matrix, Temperature, Scale, Frequency, TimestampMs, TimestampUs, Offset, Count,
        Orientation, OrientationIn, OrientationOut, Unknown, File, Custom, Any,
    };
};

class TagKey : public TagKeyVariants {
public:
    TagKey() = default;
    TagKey(Variant v) : variant_(v) {}  // NOLINT: implicit on purpose
    // A key number of the file format (GoPro: the FourCC, first character most significant).
    static TagKey unknown(std::uint32_t number) {
        TagKey k(Unknown);
        k.number_ = number;
        return k;
    }
    static TagKey file(std::string name) {
        TagKey k(File);
        k.text_ = std::move(name);
        return k;
    }
    static TagKey custom(std::string name) {
        TagKey k(Custom);
        k.text_ = std::move(name);
        return k;
    }

    Variant variant() const { return variant_; }
    std::uint32_t number() const { return number_; }
    const std::string& name() const { return text_; }

    // The variant name, or the name with its payload: Unknown(1296649798), Custom("DeviceID").
    std::string debug_text() const;
    static std::string_view variant_name(Variant v);

    friend bool operator==(const TagKey& a, const TagKey& b) {
        return a.variant_ == b.variant_ && a.number_ == b.number_ && a.text_ == b.text_;
    }
    friend std::strong_ordering operator<=>(const TagKey& a, const TagKey& b);

private:
    Variant variant_ = Metadata;
    std::uint32_t number_ = 0;
    std::string text_;
};

}  // namespace korvel

template <>
struct fmt::formatter<korvel::TagGroup> : fmt::formatter<std::string_view> {
    auto format(const korvel::TagGroup& g, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(g.debug_text(), ctx);
    }
};
template <>
struct fmt::formatter<korvel::TagKey> : fmt::formatter<std::string_view> {
    auto format(const korvel::TagKey& k, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(k.debug_text(), ctx);
    }
};
