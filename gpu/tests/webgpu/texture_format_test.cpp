// The DXGI format map against two tables nobody here wrote: the WebGPU reference page's format
// table (WebGPU name, enumeration value and the DXGI formats that map to it) and, for the DXGI
// numbers of those names, the DXGI header of the MinGW-w64 toolchain.

#include "texture_format.hpp"
#include "vantorix/testing/oracle.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

using vantorix::gpu::dxgi_to_texture_format;
using vantorix::gpu::TextureFormat;
using vantorix::gpu::texture_format_name;

std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Mapped {
    std::string dxgi_name;
    std::uint32_t dxgi = 0;
    std::string webgpu_name;
    std::uint32_t value = 0;
};

// The rows of the reference page's texture-format table that name DXGI formats.
std::vector<Mapped> reference_rows(const std::string& page) {
    std::vector<Mapped> rows;
    const std::regex row(R"(\| `([a-z0-9-]+)` \| `WGPUTextureFormat_\w+` \| (0x[0-9A-Fa-f]+) \| ([^|]*) \|)");
    const std::regex dxgi(R"(([A-Z][A-Z0-9_]+) \((\d+)\))");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), row); it != std::sregex_iterator(); ++it) {
        const std::string cell = (*it)[3];
        for (auto d = std::sregex_iterator(cell.begin(), cell.end(), dxgi); d != std::sregex_iterator(); ++d)
            rows.push_back({(*d)[1], std::uint32_t(std::stoul((*d)[2])), (*it)[1],
                            std::uint32_t(std::stoul((*it)[2], nullptr, 16))});
    }
    return rows;
}

const std::filesystem::path kPage = std::filesystem::path(VANTORIX_TEST_DATA_DIR) / ".." / "design" / "webgpu-c-api.md";

TEST(DxgiFormat, EveryFormatOfTheReferenceTableMapsToItsWebGpuFormat) {
    VX_REQUIRE_ORACLE(std::filesystem::exists(kPage), kPage.string());
    const auto rows = reference_rows(read(kPage));
    ASSERT_EQ(rows.size(), 60u);
    std::set<std::uint32_t> seen;
    for (const Mapped& m : rows) {
        SCOPED_TRACE(m.dxgi_name);
        seen.insert(m.dxgi);
        auto mapped = dxgi_to_texture_format(m.dxgi);
        ASSERT_TRUE(mapped) << mapped.error();
        EXPECT_EQ(static_cast<std::uint32_t>(*mapped), m.value);
        EXPECT_EQ(texture_format_name(*mapped), m.webgpu_name);
    }
    EXPECT_EQ(seen.size(), 60u);
    // Every other value, up to past the last DXGI format, is refused with its number.
    for (std::uint32_t v = 0; v < 200; ++v) {
        if (seen.contains(v)) continue;
        auto mapped = dxgi_to_texture_format(v);
        ASSERT_FALSE(mapped) << v;
        EXPECT_EQ(mapped.error(), "Unsupported texture format: DXGI_FORMAT(" + std::to_string(v) + ")");
    }
}

TEST(DxgiFormat, TypelessAndSwizzledCases) {
    struct Case {
        std::uint32_t dxgi;
        const char* expected;  // null: refused
    };
    const Case cases[] = {
        {1, nullptr},                  // R32G32B32A32_TYPELESS
        {27, "rgba8unorm"},            // R8G8B8A8_TYPELESS, the one typeless format served
        {28, "rgba8unorm"},            // R8G8B8A8_UNORM
        {87, "bgra8unorm"},            // B8G8R8A8_UNORM keeps its channel order
        {88, nullptr},                 // B8G8R8X8_UNORM
        {11, "rgba16unorm"},           // R16G16B16A16_UNORM is not the 16-bit frame format
        {12, "rgba16uint"},
        {0xFFFFFFFF, nullptr},
    };
    for (const Case& c : cases) {
        auto mapped = dxgi_to_texture_format(c.dxgi);
        if (c.expected == nullptr) {
            EXPECT_FALSE(mapped) << c.dxgi;
        } else {
            ASSERT_TRUE(mapped) << c.dxgi;
            EXPECT_EQ(texture_format_name(*mapped), c.expected);
        }
    }
    EXPECT_EQ(dxgi_to_texture_format(0).error(), "Unsupported texture format: DXGI_FORMAT(0)");
    EXPECT_EQ(texture_format_name(TextureFormat::Undefined), "undefined");
}

#if VANTORIX_ORACLE_TESTS && !defined(_WIN32)
// The DXGI numbers the reference page gives its names, against the toolchain's enumeration.
TEST(DxgiFormat, ReferenceNumbersAreTheDxgiEnumerations) {
    const std::filesystem::path header = "/usr/share/mingw-w64/include/dxgiformat.h";
    VX_REQUIRE_ORACLE(std::filesystem::exists(header) && std::filesystem::exists(kPage), header.string());
    const std::string text = read(header);
    std::map<std::string, std::uint32_t> values;
    const std::regex entry(R"(DXGI_FORMAT_([A-Z0-9_]+) = (0x[0-9a-fA-F]+|\d+))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), entry); it != std::sregex_iterator(); ++it)
        values[(*it)[1]] = std::uint32_t(std::stoul((*it)[2], nullptr, 0));
    ASSERT_GT(values.size(), 100u);
    for (const Mapped& m : reference_rows(read(kPage))) {
        ASSERT_TRUE(values.contains(m.dxgi_name)) << m.dxgi_name;
        EXPECT_EQ(values[m.dxgi_name], m.dxgi) << m.dxgi_name;
    }
}
#endif

}  // namespace
