// A lens of the compiled-in collection chosen by its key or its text, and a camera video whose identifier no
// profile of the collection carries: the clip loads and keeps the lens it had.

#include <vantorix/core/stabilizer/stabilizer.hpp>

#include <vantorix/core/filesystem/filesystem.hpp>
#include <vantorix/platform/testing/fixtures.hpp>
#include <vantorix/testing/oracle.hpp>

#include <gtest/gtest.h>

namespace vantorix::core {
namespace {

const std::string kClip = platform::testing::system_absolute_path(std::string(VANTORIX_TEST_DATA_DIR) + "/gopro/max-heromode.mp4");
constexpr std::string_view kZoom = "lensdb:Canon/Canon EF 17-40mm f/4L USM/crop 1";

TEST(CollectionLens, LoadsByItsKeyAndAClipOfAnotherCameraKeepsIt) {
    Stabilizer s;
    s.lens_db().write()->load_all();
    VX_REQUIRE_ORACLE(s.lens_db().read()->find(kZoom) != nullptr,
                      "the lens database built in (liblensfun-data-v1, liblensfun-dev)");
    // The engine takes a converted profile as a calibration (it names its calibrating source),
    // by its key and as the JSON text a user would load from a file.
    const std::string path = s.lens_db().read()->find(kZoom)->path_to_file;
    std::string text;
    for (const auto& folder : embedded_lens_profiles().root)
        for (const auto& e : folder.children)
            if (e.path == path) text = e.bytes();
    ASSERT_FALSE(text.empty()) << path;
    ASSERT_TRUE(s.load_lens_profile(text));
    ASSERT_TRUE(s.load_lens_profile(kZoom));
    {
        const auto lens = s.lens().read();
        EXPECT_EQ(lens->identifier, kZoom);
        EXPECT_EQ(lens->distortion_model, "ptlens");
        EXPECT_GE(lens->parsed_interpolations.size(), 3u);
    }

    std::optional<VideoMetadata> md;
    ASSERT_TRUE(s.load_video_file(filesystem::path_to_url(kClip), md));
    std::string key;
    {
        const auto camera = s.camera_id().read();
        ASSERT_TRUE(camera->has_value());
        key = (*camera)->identifier;
    }
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(s.lens_db().read()->find(key), nullptr) << key;
    // No profile for this camera: the lens chosen before stays.
    EXPECT_EQ(s.lens().read()->identifier, kZoom);
    EXPECT_EQ(md->width, 848u);
}

}  // namespace
}  // namespace vantorix::core
