/*
 * Runs small Sony and Cooke files, built in memory, through the full probe chain. Each row pairs
 * some content with a path, which separates what the extension decides, whether a probe is tried,
 * from what the bytes decide, which container is read. A final parse checks the metadata taken
 * from the Sony MP4.
 */
#include "korvel/input/telemetry_input.hpp"

#include "../sony/fixtures.hpp"
#include "korvel/util/memory_stream.hpp"

#include <gtest/gtest.h>

namespace korvel {
namespace {

using namespace sony::testing;

IoResult<TelemetryInput> input_of(const Bytes& file, const std::string& path) {
    MemoryStream stream(file);
    return TelemetryInput::parse_telemetry_stream(stream, file.size(), path, nullptr, nullptr);
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(SonyAndCookeProbes, OrderExtensionsAndContainerChoice) {
    // Two rtmd samples, hence the 2 expected in the MP4 rows. The second one carries 20000, which
    // comes back below as a readout time of 20.0.
    const Bytes mp4 = sony_mp4({rtmd_sample(item(0x810B, hex("03 20"))), rtmd_sample(item(0xE40E, W{}.u32(20000).d))});
    // An MXF whose XML marker sits in a header metadata fill item, with one ANC element.
    const std::string xml = sony_xml("FX6");
    const Bytes mxf = items({klv(kFill, text(xml)), klv(kAnc, anc_element(item(0x810B, hex("03 20"))))});
    const std::string cooke = "RecordType: rt.header.lens.info\nModel: S7i\n";
    struct Case {
        const char* name;
        Bytes file;
        std::string path;
        const char* format;  // nullptr: not recognised
        std::size_t samples;
    };
    // The MP4 and MXF bytes each appear under the other's extension and must keep their own sample
    // count, 2 and 1. The Cooke text holds only a header, so its samples must be present but
    // empty.
    const Case cases[] = {
        {"sony mp4", mp4, "clip.MP4", "Sony", 2},
        {"no extension", mp4, "clip", "Sony", 2},
        {"mp4 named mxf reads as mp4", mp4, "clip.mxf", "Sony", 2},
        {"mxf", mxf, "clip.mxf", "Sony", 1},
        {"mxf named mp4 reads as mxf", mxf, "clip.mp4", "Sony", 1},
        {"360 is not offered to Sony", mp4, "clip.360", nullptr, 0},
        {"GoPro comes first", items({text("GoPro MET"), mp4}), "clip.mov", "GoPro", 0},
        {"cooke yml", text(cooke), "lens.yml", "Cooke", 0},
        {"cooke yaml", text(cooke), "lens.YAML", "Cooke", 0},
        {"cooke txt is not offered", text(cooke), "lens.txt", nullptr, 0},
    };
    for (const Case& c : cases) {
        auto r = input_of(c.file, c.path);
        if (!c.format) {
            EXPECT_FALSE(r) << c.name;
            continue;
        }
        ASSERT_TRUE(r) << c.name << ": " << r.error().debug_text();
        EXPECT_STREQ(detected_format_name(r->format), c.format) << c.name;
        // The GoPro row only proves the order of the chain; its sample count in the table is not
        // compared.
        if (std::string(c.format) != "GoPro") {
            ASSERT_TRUE(r->samples) << c.name;
            EXPECT_EQ(r->samples->size(), c.samples) << c.name;
        }
    }
    auto sony = input_of(mp4, "a.mp4");
    ASSERT_TRUE(sony);
    EXPECT_EQ(sony->camera_model(), "ILCE-7SM3");
    EXPECT_EQ(sony->frame_readout_time(), 20.0);
    // X and Y change places and Z turns to lower case, so the result depends on both the format
    // state and the letters passed in.
    EXPECT_EQ(TelemetryInput::normalize_imu_orientation(sony->format, "XYZ"), "YXz");
}

}  // namespace
}  // namespace korvel
