// The compiled-in collection with the public lens database converted into it: the whole tree
// loads, its keys stay apart from our own profiles' camera identifiers, zooms carry their focal
// lengths and stills lenses their copies for video crops. (The library itself is the oracle of
// lens_collection_oracle_test.)

#include <vantorix/core/lens/lens_profile_database.hpp>
#include <vantorix/platform/log.hpp>
#include <vantorix/testing/oracle.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace vantorix::core {
namespace {

using log::CaptureSink;
using log::Level;

constexpr std::string_view kTarget = "vantorix_core::lens_profile_database";

// Under CI the collection must have been built in; elsewhere a build without the database skips.
#define VX_REQUIRE_COLLECTION() \
    VX_REQUIRE_ORACLE(VANTORIX_LENS_COLLECTION, "the lens database (liblensfun-data-v1, liblensfun-dev)")

const LensProfileDatabase& collection() {
    static const LensProfileDatabase* db = [] {
        auto* d = new LensProfileDatabase;
        d->load_all();
        return d;
    }();
    return *db;
}

// Paths of our own profiles in the tree (the sources' lens_profiles folder).
std::set<std::string> own_paths() {
    std::set<std::string> out;
    const std::filesystem::path root = VX_OWN_LENS_PROFILES;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file() && e.path().extension() == ".json")
            out.insert(std::filesystem::relative(e.path(), root).generic_string());
    return out;
}

void expect_sorted(std::span<const EmbeddedEntry> listing, int& files) {
    for (std::size_t i = 0; i < listing.size(); ++i) {
        if (i) EXPECT_LT(listing[i - 1].path, listing[i].path);
        if (listing[i].is_folder) expect_sorted(listing[i].children, files);
        else files += listing[i].path.ends_with(".json");
    }
}

TEST(LensCollection, WholeTreeLoadsWithoutErrors) {
    VX_REQUIRE_COLLECTION();
    const auto& tree = embedded_lens_profiles();
    int files = 0;
    expect_sorted(tree.root, files);
    EXPECT_GT(files, 1000);

    CaptureSink sink;
    LensProfileDatabase db;
    db.load_all();
    for (const auto& e : sink.filter(Level::Error, kTarget)) ADD_FAILURE() << e.message;
    // Every key is unique already: converted lenses carry distinct identifiers, and our own
    // profiles' copies for compatible settings have identifiers of their own.
    for (const auto& e : sink.filter(Level::Warn, kTarget))
        EXPECT_EQ(e.message.find("Lens profile already present"), std::string::npos) << e.message;
    // One stored profile per ".json" file, plus the expanded copies of our own profiles.
    std::size_t copies = 0;
    for (const auto& [k, p] : db.profiles) copies += p.is_copy;
    EXPECT_EQ(db.profiles.size(), std::size_t(files) + copies);

    // The licence: ours, then the database's attribution and its licence text.
    const EmbeddedEntry* licence = nullptr;
    for (const auto& e : tree.root)
        if (e.path == "LICENSE") licence = &e;
    ASSERT_NE(licence, nullptr);
    const std::string text(licence->bytes());
    EXPECT_NE(text.find("calibrated for the Vantorix project"), std::string::npos);
    EXPECT_NE(text.find("lensfun"), std::string::npos);
    EXPECT_NE(text.find("Creative Commons Attribution-Share Alike 3.0"), std::string::npos);
}

TEST(LensCollection, KeysStayApartFromOurCameraIdentifiers) {
    VX_REQUIRE_COLLECTION();
    const auto& db = collection();
    const auto own = own_paths();
    std::set<std::string> own_ids;
    int converted = 0, copies = 0;
    for (const auto& [key, p] : db.profiles) {
        if (own.count(p.path_to_file)) {
            if (!p.identifier.empty()) own_ids.insert(p.identifier);
            continue;
        }
        EXPECT_TRUE(key.starts_with("lensdb:")) << key;
        EXPECT_FALSE(p.camera_brand.empty()) << key;
        EXPECT_FALSE(p.lens_model.empty()) << key;
        ASSERT_TRUE(p.crop_factor) << key;
        ASSERT_TRUE(p.focal_length) << key;
        EXPECT_GE(p.calib_dimension.w, p.calib_dimension.h) << key;
        // A stills lens's copies for video: its key with the aspect appended, the full width of
        // its frame and the video's aspect.
        if (p.is_copy) {
            ++copies;
            const bool wide = key.ends_with("/16:9");
            EXPECT_TRUE(wide || key.ends_with("/17:9")) << key;
            EXPECT_EQ(p.calib_dimension.h * (wide ? 16u : 4096u), p.calib_dimension.w * (wide ? 9u : 2160u)) << key;
            const LensProfile* base = db.find(key.substr(0, key.size() - 5));
            ASSERT_NE(base, nullptr) << key;
            EXPECT_EQ(base->calib_dimension.w, p.calib_dimension.w) << key;
            EXPECT_EQ(base->fisheye_params.camera_matrix, p.fisheye_params.camera_matrix) << key;
            continue;
        }
        ++converted;
        if (p.calib_dimension.w * 9 < p.calib_dimension.h * 16) EXPECT_EQ(p.compatible_settings.size(), 2u) << key;
    }
    EXPECT_GT(converted, 1000);
    EXPECT_GT(copies, 1000);
    EXPECT_FALSE(own_ids.empty());
    // Each of our identifiers still finds our own profile.
    for (const auto& id : own_ids) {
        const LensProfile* p = db.get_by_id(id);
        ASSERT_NE(p, nullptr) << id;
        EXPECT_TRUE(own.count(p->path_to_file)) << id << " found " << p->path_to_file;
    }
}

// The plausibility check refuses what no lens has; every real profile, converted or our own, with
// its interpolations, passes it, for a video of its calibration size and for none.
TEST(LensCollection, EveryProfileIsPlausible) {
    VX_REQUIRE_COLLECTION();
    const auto& db = collection();
    std::size_t checked = 0, refused = 0;
    for (const auto& [key, stored] : db.profiles) {
        LensProfile p = stored;
        p.resolve_interpolations(db);
        const Dimensions own_size = p.calib_dimension;
        for (const Dimensions video : {Dimensions{}, own_size}) {
            if (auto why = p.implausible(video); why && ++refused <= 20) ADD_FAILURE() << key << ": " << *why;
        }
        ++checked;
    }
    EXPECT_GT(checked, 2000u);
    EXPECT_EQ(refused, 0u);
}

TEST(LensCollection, LookupByIdentifierAndPath) {
    VX_REQUIRE_COLLECTION();
    const auto& db = collection();
    struct Case {
        const char* id;
        const char* path;  // expected path_to_file, or null for no profile
    };
    const Case cases[] = {
        {"lensdb:Apple/iPhone XS back camera 4.25mm f/1.8 & compatibles/crop 6.118",
         "Apple/iPhone_XS_back_camera_4.25mm_f_1.8_compatibles_crop6.118.json"},
        {"iPhone_XS_back_camera_4.25mm", "Apple/iPhone_XS_back_camera_4.25mm_f_1.8_compatibles_crop6.118.json"},
        {"GoPro\\HERO4_black_crop5.json", "GoPro/HERO4_black_crop5.json"},
        {"lensdb:GoPro/HERO4 black/crop 5", "GoPro/HERO4_black_crop5.json"},
        // Camera identifiers of recordings whose camera no profile names: nothing.
        {"Sony-ILCE-7SM3-FE24mmF1.4GM-24.00mm-3840x2160@23976", nullptr},
        {"DJI-Avata2-wide-3840x2160@50000-EIS", nullptr},
    };
    for (const auto& c : cases) {
        const LensProfile* p = db.get_by_id(c.id);
        if (!c.path) {
            EXPECT_EQ(p, nullptr) << c.id;
            continue;
        }
        ASSERT_NE(p, nullptr) << c.id;
        EXPECT_EQ(p->path_to_file, c.path) << c.id;
    }
}

// A zoom lens is one profile whose calibrated focal lengths are its interpolations.
TEST(LensCollection, ZoomIsOneProfileWithItsFocalLengths) {
    VX_REQUIRE_COLLECTION();
    const LensProfile* zoom = collection().get_by_id("lensdb:Canon/Canon EF 17-40mm f/4L USM/crop 1");
    ASSERT_NE(zoom, nullptr);
    ASSERT_GE(zoom->parsed_interpolations.size(), 3u);
    EXPECT_EQ(zoom->parsed_interpolations.begin()->first, 17'000'000);
    EXPECT_EQ(zoom->parsed_interpolations.rbegin()->first, 40'000'000);
    EXPECT_EQ(zoom->focal_length, 17.0);
    // The longer focal length has the longer focal length in pixels.
    double last = 0.0;
    for (const auto& [key, p] : zoom->parsed_interpolations) {
        ASSERT_EQ(p.fisheye_params.camera_matrix.size(), 3u);
        EXPECT_GT(p.fisheye_params.camera_matrix[0][0], last) << key;
        last = p.fisheye_params.camera_matrix[0][0];
        EXPECT_EQ(p.fisheye_params.distortion_coeffs.size(), 3u);
        EXPECT_EQ(p.focal_length, key / 1e6);
    }
}

}  // namespace
}  // namespace vantorix::core
