/*
 * Checks which telemetry format is chosen from a file's bytes together with the extension of its
 * path. Each test keeps matching bytes and varies the path, so a changed result comes from the
 * extension alone. All but the last test also run the full parse, to see that the chosen format
 * leads to the right camera brand. The bytes are built in memory, except for the RED header, which
 * is read from the test data directory.
 */
#include "korvel/input/telemetry_input.hpp"

#include "../blackmagic/fixtures.hpp"
#include "../camm/fixtures.hpp"
#include "../util/test_bytes.hpp"
#include "../vuze/fixtures.hpp"
#include "korvel/util/memory_stream.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace korvel {
namespace {

using namespace camm::testing;

// The extension is compared without regard to case, and a path with no extension is accepted. The
// same bytes under `.insv` or `.bin` are not taken as CAMM.
TEST(CammProbe, ChainPlaceAndExtensionGate) {
    const Bytes file = camm_file({vec3(2, 1, 2, 3)});
    struct Case {
        const char* path;
        bool camm;
    } const cases[] = {{"a.mp4", true}, {"a.MOV", true}, {"a", true}, {"a.insv", false}, {"a.bin", false}};
    for (const auto& c : cases) {
        auto format = input::detect_format(file, c.path);
        // A rejected path may give no format or a different one; the test only requires that it is
        // not this one.
        EXPECT_EQ(format && std::holds_alternative<format::Camm>(*format), c.camm) << c.path;
    }
    MemoryStream stream(file);
    auto in = TelemetryInput::parse_telemetry_stream(stream, file.size(), "clip.mp4", nullptr, nullptr);
    ASSERT_TRUE(in);
    ASSERT_TRUE(in->samples);
    EXPECT_EQ(in->camera_brand(), "CAMM");
}

TEST(BlackmagicProbe, BothMarkersAndTheExtension) {
    using namespace blackmagic::testing;
    // Wraps the given metadata around one fixed motion track, so the two clips below differ in
    // their metadata only.
    const auto braw = [](std::vector<Item> items) {
        return clip(meta_box(items), {{motion_track(1), {motion("mogy", 1, 2, 3)}}});
    };
    const Bytes both = braw({{"manufacturer", 1, text("Blackmagic Design")}, {"braw_codec_bitrate", 77, W{}.u32(1).d},
                             {"camera_type", 1, text("Blackmagic Pocket Cinema Camera 4K")}});
    // Has the manufacturer but not the bitrate entry. Its row below keeps the accepted `.braw`
    // path, so the metadata must be what turns it down.
    const Bytes one = braw({{"manufacturer", 1, text("Blackmagic Design")}});
    struct Case {
        const char* name;
        // Rows point at the clips above instead of copying them, so both clips must outlive the
        // table.
        const Bytes* file;
        const char* path;
        bool blackmagic;
    } const cases[] = {
        {"braw", &both, "A001.braw", true}, {"no extension", &both, "A001", true},
        {"upper case", &both, "A001.BRAW", true}, {"mov is not offered", &both, "A001.mov", false},
        {"one marker", &one, "A001.braw", false},
    };
    for (const auto& c : cases) {
        auto format = input::detect_format(*c.file, c.path);
        EXPECT_EQ(format && std::holds_alternative<format::Blackmagic>(*format), c.blackmagic) << c.name;
    }
    MemoryStream stream(both);
    auto in = TelemetryInput::parse_telemetry_stream(stream, both.size(), "A001.braw", nullptr, nullptr);
    ASSERT_TRUE(in && in->samples);
    // The model drops the leading maker's name from the `camera_type` text, and the brand is
    // reported separately.
    EXPECT_EQ(in->camera_model(), "Pocket Cinema Camera 4K");
    EXPECT_EQ(in->camera_brand(), "Blackmagic");
}

TEST(RedProbe, RealHeaderAndExtensionGate) {
    // The directory macro must expand to a string literal, because it is joined to the rest of the
    // path at compile time.
    const std::string file = VANTORIX_TEST_DATA_DIR "/red/Red.r3d";
    const Bytes bytes = korvel::testing::read_file(file);
    auto format = input::detect_format(bytes, file);
    ASSERT_TRUE(format && std::holds_alternative<format::Red>(*format));
    // The format carries the list of clip files to read, here just the path that was passed in.
    EXPECT_EQ(std::get<format::Red>(*format).files, std::vector<std::string>{file});
    // Other extensions look for a clip beside the file, not at its bytes (a stem no clip has: on a
    // case-blind file system Red.R3D is the clip beside Red.mov).
    format = input::detect_format(bytes, VANTORIX_TEST_DATA_DIR "/red/Other.mov");
    EXPECT_FALSE(format && std::holds_alternative<format::Red>(*format));
    format = input::detect_format(bytes, VANTORIX_TEST_DATA_DIR "/red/Other.braw");
    EXPECT_FALSE(format && std::holds_alternative<format::Red>(*format));
    // The reader fails on the cut block; the input keeps the format and its files.
    MemoryStream stream(bytes);
    auto input = TelemetryInput::parse_telemetry_stream(stream, bytes.size(), file, nullptr, nullptr);
    ASSERT_TRUE(input);
    // A reader failure does not fail the call: the result is present and only its samples are
    // missing, so callers must check both.
    EXPECT_FALSE(input->samples);
    EXPECT_EQ(input->camera_brand(), "RED RAW");
}

TEST(VuzeProbe, ChainPlaceAndExtensionGate) {
    using namespace vuze::testing;
    // The device texts and the motion data sit in sibling boxes. The `modl` text "VuzeXR" is the
    // source of the model "XR" expected below, with the brand split off.
    const Bytes file = vuze_file(cat({text_box("modl", "VuzeXR"), text_box("slno", "1"), text_box("cali", "x: 1"),
                                      box("bmdt", imu(1000, {0, 0, 1}, {1, 2, 3}))}));
    struct Case {
        const char* path;
        bool vuze;
    } const cases[] = {{"v.mp4", true}, {"v.MOV", true}, {"v", true}, {"v.bin", false}};
    for (const auto& c : cases) {
        auto format = input::detect_format(file, c.path);
        EXPECT_EQ(format && std::holds_alternative<format::Vuze>(*format), c.vuze) << c.path;
    }
    MemoryStream stream(file);
    auto in = TelemetryInput::parse_telemetry_stream(stream, file.size(), "v.mp4", nullptr, nullptr);
    ASSERT_TRUE(in && in->samples);
    EXPECT_EQ(in->camera_model(), "XR");
    EXPECT_EQ(in->camera_brand(), "Vuze");
}

TEST(KandaoProbe, MarkersAndExtensionGate) {
    // The zero bytes are added through the count constructor because a C string literal would be
    // cut at the first of them when turned into a std::string.
    const std::string text = "NARWAL_DEVICE_ID=01KANDAO_IMU_DATA=" + std::string(60, '\0') + "GYROACC=";
    const Bytes file(text.begin(), text.end());
    struct Case {
        const char* path;
        // The gate is the reverse of the video formats above: `.bin` is accepted in either case,
        // as is no extension, while `.mp4` is refused even though the markers are present.
        bool kandao;
    } const cases[] = {{"imu.bin", true}, {"imu", true}, {"imu.BIN", true}, {"imu.mp4", false}};
    for (const auto& c : cases) {
        auto format = input::detect_format(file, c.path);
        EXPECT_EQ(format && std::holds_alternative<format::KanDao>(*format), c.kandao) << c.path;
    }
}

}  // namespace
}  // namespace korvel
