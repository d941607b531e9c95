#pragma once
// Texture formats of WebGPU (with its own enumeration values, so a
// value converts to the C API's format enum unchanged) and the map from Direct3D's DXGI formats.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vantorix::gpu {

enum class TextureFormat : std::uint32_t {
    Undefined = 0x00,
    R8Unorm = 0x01,
    R8Snorm = 0x02,
    R8Uint = 0x03,
    R8Sint = 0x04,
    R16Uint = 0x05,
    R16Sint = 0x06,
    R16Float = 0x07,
    RG8Unorm = 0x08,
    RG8Snorm = 0x09,
    RG8Uint = 0x0A,
    RG8Sint = 0x0B,
    R32Float = 0x0C,
    R32Uint = 0x0D,
    R32Sint = 0x0E,
    RG16Uint = 0x0F,
    RG16Sint = 0x10,
    RG16Float = 0x11,
    RGBA8Unorm = 0x12,
    RGBA8UnormSrgb = 0x13,
    RGBA8Snorm = 0x14,
    RGBA8Uint = 0x15,
    RGBA8Sint = 0x16,
    BGRA8Unorm = 0x17,
    BGRA8UnormSrgb = 0x18,
    RGB10A2Uint = 0x19,
    RGB10A2Unorm = 0x1A,
    RG11B10Ufloat = 0x1B,
    RGB9E5Ufloat = 0x1C,
    RG32Float = 0x1D,
    RG32Uint = 0x1E,
    RG32Sint = 0x1F,
    RGBA16Uint = 0x20,
    RGBA16Sint = 0x21,
    RGBA16Float = 0x22,
    RGBA32Float = 0x23,
    RGBA32Uint = 0x24,
    RGBA32Sint = 0x25,
    Depth32Float = 0x2A,
    Depth32FloatStencil8 = 0x2B,
    BC1RGBAUnorm = 0x2C,
    BC1RGBAUnormSrgb = 0x2D,
    BC2RGBAUnorm = 0x2E,
    BC2RGBAUnormSrgb = 0x2F,
    BC3RGBAUnorm = 0x30,
    BC3RGBAUnormSrgb = 0x31,
    BC4RUnorm = 0x32,
    BC4RSnorm = 0x33,
    BC5RGUnorm = 0x34,
    BC5RGSnorm = 0x35,
    BC6HRGBUfloat = 0x36,
    BC6HRGBFloat = 0x37,
    BC7RGBAUnorm = 0x38,
    BC7RGBAUnormSrgb = 0x39,
    R16Unorm = 0x50000,
    RG16Unorm = 0x50001,
    RGBA16Unorm = 0x50002,
    R16Snorm = 0x50003,
    RG16Snorm = 0x50004,
    RGBA16Snorm = 0x50005,
};

// WebGPU's name of a format ("rgba8unorm", "bc6h-rgb-ufloat"); "undefined" for Undefined and for
// values outside the enumeration. The view is of a static text.
std::string_view texture_format_name(TextureFormat format);

// The texture format that holds the texels of a Direct3D texture of DXGI format `dxgi`. The one
// typeless format served is R8G8B8A8_TYPELESS (as rgba8unorm). Any other format fails with
// "Unsupported texture format: DXGI_FORMAT(<value>)".
std::expected<TextureFormat, std::string> dxgi_to_texture_format(std::uint32_t dxgi);

}  // namespace vantorix::gpu
