/*
 * Two constant tables answer two lookups, each by a scan from the first row: a format gives its
 * WebGPU name, and a DXGI number gives the texture format that stands for it. Nothing is written
 * at run time, so both functions may be called from any thread and in any order. Each format the
 * DXGI table yields also has a name row, so the results chain: DXGI 87 gives BGRA8Unorm, whose
 * name is "bgra8unorm".
 */
#include "texture_format.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace vantorix::gpu {

namespace {

using F = TextureFormat;

// One row of the name table. The view is of a string literal, so a lookup can hand it out without
// copying and the caller has nothing to free.
struct Named {
    F format;
    std::string_view name;
};

// There is a row for each enumerator except Undefined, which is left to the fallback of the
// lookup. A format added to the enumeration needs a row here too, or it prints as "undefined".
constexpr Named kNames[] = {
    {F::R8Unorm, "r8unorm"},
    {F::R8Snorm, "r8snorm"},
    {F::R8Uint, "r8uint"},
    {F::R8Sint, "r8sint"},
    {F::R16Uint, "r16uint"},
    {F::R16Sint, "r16sint"},
    {F::R16Float, "r16float"},
    {F::RG8Unorm, "rg8unorm"},
    {F::RG8Snorm, "rg8snorm"},
    {F::RG8Uint, "rg8uint"},
    {F::RG8Sint, "rg8sint"},
    {F::R32Float, "r32float"},
    {F::R32Uint, "r32uint"},
    {F::R32Sint, "r32sint"},
    {F::RG16Uint, "rg16uint"},
    {F::RG16Sint, "rg16sint"},
    {F::RG16Float, "rg16float"},
    {F::RGBA8Unorm, "rgba8unorm"},
    {F::RGBA8UnormSrgb, "rgba8unorm-srgb"},
    {F::RGBA8Snorm, "rgba8snorm"},
    {F::RGBA8Uint, "rgba8uint"},
    {F::RGBA8Sint, "rgba8sint"},
    {F::BGRA8Unorm, "bgra8unorm"},
    {F::BGRA8UnormSrgb, "bgra8unorm-srgb"},
    {F::RGB10A2Uint, "rgb10a2uint"},
    {F::RGB10A2Unorm, "rgb10a2unorm"},
    {F::RG11B10Ufloat, "rg11b10ufloat"},
    {F::RGB9E5Ufloat, "rgb9e5ufloat"},
    {F::RG32Float, "rg32float"},
    {F::RG32Uint, "rg32uint"},
    {F::RG32Sint, "rg32sint"},
    {F::RGBA16Uint, "rgba16uint"},
    {F::RGBA16Sint, "rgba16sint"},
    {F::RGBA16Float, "rgba16float"},
    {F::RGBA32Float, "rgba32float"},
    {F::RGBA32Uint, "rgba32uint"},
    {F::RGBA32Sint, "rgba32sint"},
    {F::Depth32Float, "depth32float"},
    {F::Depth32FloatStencil8, "depth32float-stencil8"},
    {F::BC1RGBAUnorm, "bc1-rgba-unorm"},
    {F::BC1RGBAUnormSrgb, "bc1-rgba-unorm-srgb"},
    {F::BC2RGBAUnorm, "bc2-rgba-unorm"},
    {F::BC2RGBAUnormSrgb, "bc2-rgba-unorm-srgb"},
    {F::BC3RGBAUnorm, "bc3-rgba-unorm"},
    {F::BC3RGBAUnormSrgb, "bc3-rgba-unorm-srgb"},
    {F::BC4RUnorm, "bc4-r-unorm"},
    {F::BC4RSnorm, "bc4-r-snorm"},
    {F::BC5RGUnorm, "bc5-rg-unorm"},
    {F::BC5RGSnorm, "bc5-rg-snorm"},
    {F::BC6HRGBUfloat, "bc6h-rgb-ufloat"},
    {F::BC6HRGBFloat, "bc6h-rgb-float"},
    {F::BC7RGBAUnorm, "bc7-rgba-unorm"},
    {F::BC7RGBAUnormSrgb, "bc7-rgba-unorm-srgb"},
    {F::R16Unorm, "r16unorm"},
    {F::RG16Unorm, "rg16unorm"},
    {F::RGBA16Unorm, "rgba16unorm"},
    {F::R16Snorm, "r16snorm"},
    {F::RG16Snorm, "rg16snorm"},
    {F::RGBA16Snorm, "rgba16snorm"},
};

// DXGI_FORMAT values (the Direct3D enumeration's numbers) and the texture format each maps to.
constexpr std::pair<std::uint32_t, F> kDxgi[] = {
    {2, F::RGBA32Float},        {3, F::RGBA32Uint},        {4, F::RGBA32Sint},
    {10, F::RGBA16Float},       {11, F::RGBA16Unorm},      {12, F::RGBA16Uint},
    {13, F::RGBA16Snorm},       {14, F::RGBA16Sint},       {16, F::RG32Float},
    {17, F::RG32Uint},          {18, F::RG32Sint},         {20, F::Depth32FloatStencil8},
    {24, F::RGB10A2Unorm},      {25, F::RGB10A2Uint},      {26, F::RG11B10Ufloat},
    {27, F::RGBA8Unorm},        {28, F::RGBA8Unorm},       {29, F::RGBA8UnormSrgb},
    {30, F::RGBA8Uint},         {31, F::RGBA8Snorm},       {32, F::RGBA8Sint},
    {34, F::RG16Float},         {35, F::RG16Unorm},        {36, F::RG16Uint},
    {37, F::RG16Snorm},         {38, F::RG16Sint},         {40, F::Depth32Float},
    {41, F::R32Float},          {42, F::R32Uint},          {43, F::R32Sint},
    {49, F::RG8Unorm},          {50, F::RG8Uint},          {51, F::RG8Snorm},
    {52, F::RG8Sint},           {54, F::R16Float},         {56, F::R16Unorm},
    {57, F::R16Uint},           {58, F::R16Snorm},         {59, F::R16Sint},
    {61, F::R8Unorm},           {62, F::R8Uint},           {63, F::R8Snorm},
    {64, F::R8Sint},            {67, F::RGB9E5Ufloat},     {71, F::BC1RGBAUnorm},
    {72, F::BC1RGBAUnormSrgb},  {74, F::BC2RGBAUnorm},     {75, F::BC2RGBAUnormSrgb},
    {77, F::BC3RGBAUnorm},      {78, F::BC3RGBAUnormSrgb}, {80, F::BC4RUnorm},
    {81, F::BC4RSnorm},         {83, F::BC5RGUnorm},       {84, F::BC5RGSnorm},
    {87, F::BGRA8Unorm},        {91, F::BGRA8UnormSrgb},   {95, F::BC6HRGBUfloat},
    {96, F::BC6HRGBFloat},      {98, F::BC7RGBAUnorm},     {99, F::BC7RGBAUnormSrgb},
};

}  // namespace

// The first match ends the scan, and as no format is listed twice the order of the rows does not
// matter. A raw number cast to the enumeration is accepted as well: 0x26 matches no row and falls
// through.
std::string_view texture_format_name(TextureFormat format) {
    for (const Named& n : kNames)
        if (n.format == format) return n.name;
    // A printable word instead of an empty view lets callers put the result straight into a
    // message.
    return "undefined";
}

// The map cannot be turned round, since numbers may share a format: 27 and 28 both give
// RGBA8Unorm.
std::expected<TextureFormat, std::string> dxgi_to_texture_format(std::uint32_t dxgi) {
    for (const auto& [value, format] : kDxgi)
        if (value == dxgi) return format;
    // The number is printed in decimal, as the enumeration's values are usually quoted: 0 matches
    // no row and ends the message with DXGI_FORMAT(0).
    return std::unexpected(fmt::format("Unsupported texture format: DXGI_FORMAT({})", dxgi));
}

}  // namespace vantorix::gpu
