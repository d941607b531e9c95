#pragma once
// The group of a tag (`TagGroup`) and its key within the group (`TagKey`). Both order by variant
// position, then by payload: numbers as u32, texts byte by byte as unsigned bytes (a prefix first).
//
// Variants without payload convert implicitly: `TagGroup g = TagGroup::Gyroscope;`. The payload
// variants are built with `TagGroup::unknown_group(n)`, `TagGroup::custom("Angle")`,
// `TagKey::unknown(fourcc)`, `TagKey::file("x")`, `TagKey::custom("DeviceID")`.

#include <fmt/format.h>

#include <compare>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace korvel {

namespace detail {

// What TagGroup and TagKey share: one of `V::Variant`, with a number or a text as payload for the
// variants that carry one (`V::numbered`, `V::named`). `Self` is the derived type, which adds the
// constructors of the payload variants.
template <class Self, class V>
class TagVariant : public V {
public:
    using Variants = V;
    using Variant = typename V::Variant;

    TagVariant() = default;
    TagVariant(Variant v) : variant_(v) {}  // NOLINT: implicit on purpose

    Variant variant() const { return variant_; }
    // The payload of a numbered variant (0 otherwise).
    std::uint32_t number() const { return number_; }
    // The payload of a named variant (empty otherwise).
    const std::string& name() const { return text_; }

    // The variant name, or the name with its payload: UnknownGroup(7), Custom("Angle").
    std::string debug_text() const;
    static std::string_view variant_name(Variant v);

    friend bool operator==(const Self& a, const Self& b) {
        return a.variant() == b.variant() && a.number() == b.number() && a.name() == b.name();
    }
    friend std::strong_ordering operator<=>(const Self& a, const Self& b) { return order(a, b); }

protected:
    static Self with_number(Variant v, std::uint32_t number) {
        Self s(v);
        s.number_ = number;
        return s;
    }
    static Self with_text(Variant v, std::string text) {
        Self s(v);
        s.text_ = std::move(text);
        return s;
    }

private:
    static std::strong_ordering order(const TagVariant& a, const TagVariant& b);

    Variant variant_{};  // the first variant
    std::uint32_t number_ = 0;
    std::string text_;
};

template <class T>
concept TagVariantType =
    requires { typename T::Variants; } && std::derived_from<T, TagVariant<T, typename T::Variants>>;

}  // namespace detail

struct TagGroupVariants {
    enum Variant : std::uint8_t {
        Default, Exposure, Autofocus, Colors, Lens, GPS, Gyroscope, Accelerometer, Magnetometer,
        Quaternion, Position3D, IBIS, Imager, LensOSS, GravityVector, CameraOrientation,
        ImageOrientation, Cooke, UnknownGroup, Custom, Any,
    };
    static constexpr bool numbered(Variant v) { return v == UnknownGroup; }
    static constexpr bool named(Variant v) { return v == Custom; }
};

class TagGroup : public detail::TagVariant<TagGroup, TagGroupVariants> {
public:
    using TagVariant::TagVariant;
    static TagGroup unknown_group(std::uint32_t number) { return with_number(UnknownGroup, number); }
    static TagGroup custom(std::string name) { return with_text(Custom, std::move(name)); }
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
    static constexpr bool numbered(Variant v) { return v == Unknown; }
    static constexpr bool named(Variant v) { return v == File || v == Custom; }
};

class TagKey : public detail::TagVariant<TagKey, TagKeyVariants> {
public:
    using TagVariant::TagVariant;
    // A key number of the file format (GoPro: the FourCC, first character most significant).
    static TagKey unknown(std::uint32_t number) { return with_number(Unknown, number); }
    static TagKey file(std::string name) { return with_text(File, std::move(name)); }
    static TagKey custom(std::string name) { return with_text(Custom, std::move(name)); }
};

}  // namespace korvel

template <korvel::detail::TagVariantType T>
struct fmt::formatter<T> : fmt::formatter<std::string_view> {
    auto format(const T& v, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(v.debug_text(), ctx);
    }
};
