// The lens-profile database, loaded from a small tree embedded by the build's own embedding step
// (tests/lens/profile_tree) and from the compiled-in collection.

#include <vantorix/core/lens/lens_profile_database.hpp>

#include <vantorix/platform/log.hpp>
#include <vantorix/platform/system.hpp>
#include <vantorix/platform/utf8.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace vantorix::core::testing {
const EmbeddedProfileTree& lens_test_tree();
}

namespace vantorix::core {
namespace {

using log::CaptureSink;
using log::Level;

constexpr std::string_view kTarget = "vantorix_core::lens_profile_database";

std::vector<std::string> messages(const CaptureSink& sink, Level level) {
    std::vector<std::string> out;
    for (const auto& e : sink.filter(level, kTarget))
        if (e.level == level) out.push_back(e.message);
    return out;
}

// "Loaded N lens profiles in X.XXXms": whole milliseconds, then exactly three decimals.
bool is_loaded_record(const std::string& m, std::size_t n) {
    const std::string head = "Loaded " + std::to_string(n) + " lens profiles in ";
    if (m.rfind(head, 0) != 0 || m.size() < head.size() + 7 || m.substr(m.size() - 2) != "ms") return false;
    const std::string number = m.substr(head.size(), m.size() - head.size() - 2);
    const auto dot = number.find('.');
    if (dot == std::string::npos || dot == 0 || number.size() - dot - 1 != 3) return false;
    for (std::size_t i = 0; i < number.size(); ++i)
        if (i != dot && !(number[i] >= '0' && number[i] <= '9')) return false;
    return true;
}

TEST(EmbeddedTree, ListingsSortedWithPathsAndBytes) {
    const auto& tree = testing::lens_test_tree();
    std::vector<std::string> root;
    for (const auto& e : tree.root) root.emplace_back(e.path);
    EXPECT_EQ(root, (std::vector<std::string>{"A", "AB.json", "LICENSE", "bad", "presets"}));
    const EmbeddedEntry& a = tree.root[0];
    ASSERT_TRUE(a.is_folder);
    std::vector<std::string> children;
    for (const auto& e : a.children) children.emplace_back(e.path);
    EXPECT_EQ(children, (std::vector<std::string>{"A/B.json", "A/C.json", "A/D.json", "A/E.json", "A/F.json", "A/readme.txt"}));
    EXPECT_EQ(tree.root[2].bytes(), "Test tree licence text.\n");
    const EmbeddedEntry& latin1 = tree.root[3].children[0];
    EXPECT_EQ(latin1.path, "bad/latin1.json");
    EXPECT_EQ(latin1.bytes(), "{\"name\": \"caf\xe9\"}\n");
}

TEST(LensProfileDatabase, LoadsTheTestTree) {
    CaptureSink sink;
    LensProfileDatabase db;
    EXPECT_EQ(db.get_by_id("DUP"), nullptr);  // never loaded: nothing
    db.load_all(testing::lens_test_tree());
    EXPECT_TRUE(db.loaded);

    std::set<std::string> keys;
    for (const auto& [k, p] : db.profiles) keys.insert(k);
    EXPECT_EQ(keys, (std::set<std::string>{"A/B.json", "AB.json", "DUP", "E-1080", "E-4K", "F-zoom",
                                           "presets/My.Preset.vantorix"}));

    // Of two files in one folder with one identifier, the later in the listing is walked first.
    EXPECT_EQ(db.profiles.at("DUP").name, "D");
    EXPECT_EQ(db.profiles.at("E-4K").path_to_file, "A/E.json");
    EXPECT_TRUE(db.profiles.at("E-4K").is_copy);
    EXPECT_EQ(db.profiles.at("E-4K").calib_dimension, (Dimensions{3840, 2160}));

    const auto warnings = messages(sink, Level::Warn);
    EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                        "Lens profile already present: DUP, path_to_file: A/C.json from A/D.json"),
              warnings.end());
    EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                        "Lens profile already present: E-1080, path_to_file: A/E.json from A/E.json"),
              warnings.end());
    const auto errors = messages(sink, Level::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Error parsing lens profile: bad/truncated.json: EOF while parsing an object at line 2 column 0");

    bool loaded_line = false, dir_line = false;
    for (const auto& m : messages(sink, Level::Info)) {
        loaded_line |= is_loaded_record(m, 7);
        dir_line |= m.starts_with("Lens profiles directory: ") || m.starts_with("No lens profiles directory: ");
    }
    EXPECT_TRUE(loaded_line);
    EXPECT_TRUE(dir_line);

    // A second load adds nothing and reports no duplicates.
    sink.clear();
    db.load_all(testing::lens_test_tree());
    EXPECT_EQ(db.profiles.size(), 7u);
    EXPECT_TRUE(messages(sink, Level::Warn).empty());
}

// The lens folder on disk is only named in the log: its absence is no fault of the set-up, so it
// is said at Info with the places looked in, and no line names an empty folder.
TEST(LensProfileDatabase, LensFolderOnDiskIsNamedAtInfo) {
    namespace fs = std::filesystem;
    const fs::path scratch = fs::temp_directory_path() / fmt::format("vx-lens-dir-{}", platform::process_id());
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    const fs::path before = fs::current_path();
    fs::current_path(scratch);
    struct Case {
        const char* folder;  // made in the working folder first; none for ""
        std::string line;
    };
    const fs::path cwd_path = fs::canonical(scratch);
    const std::string cwd = platform::path_to_utf8(cwd_path);
    const Case cases[] = {
        {"", "No lens profiles directory: looked for ./resources/camera_presets/, ./camera_presets/ and "
             "./lens_profiles/ in " + cwd},
        {"lens_profiles", "Lens profiles directory: " + platform::path_to_utf8(cwd_path / "lens_profiles")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        if (*c.folder) fs::create_directories(scratch / c.folder);
        CaptureSink sink;
        LensProfileDatabase db;
        db.load_all(testing::lens_test_tree());
        std::vector<std::string> lines;
        for (const auto& m : messages(sink, Level::Info))
            if (m.find("lens profiles directory") != std::string::npos || m.starts_with("Lens profiles directory"))
                lines.push_back(m);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with(c.line)) << lines[0];
        for (const auto& m : messages(sink, Level::Warn)) EXPECT_EQ(m.find("lens directory"), std::string::npos) << m;
    }
    fs::current_path(before);
    fs::remove_all(scratch);
}

TEST(LensProfileDatabase, Checksums) {
    LensProfileDatabase db;
    db.load_all(testing::lens_test_tree());
    // Expected values: Python's zlib.crc32 of the checksum texts, e.g. for A/B.json
    // "|19201080|1000.000000001001.00000000|960.00000000540.00000000|0.100000000.200000000.000000000.00000000".
    EXPECT_EQ(db.profiles.at("A/B.json").checksum, "fc9aabec");
    // "E-4K|38402160|2000.000000002000.00000000|1920.000000001080.00000000|0.010000000.020000000.030000000.04000000"
    EXPECT_EQ(db.profiles.at("E-4K").checksum, "8d0ddd7d");
    // One matrix row: no checksum computed.
    EXPECT_FALSE(db.profiles.at("AB.json").checksum);
    // A preset project is a placeholder named after its file, checksummed by its path.
    const LensProfile& preset = db.profiles.at("presets/My.Preset.vantorix");
    EXPECT_EQ(preset.name, "My.Preset");
    EXPECT_EQ(preset.path_to_file, "presets/My.Preset.vantorix");
    EXPECT_EQ(preset.checksum, "76d66f13");
}

TEST(LensProfileDatabase, ResolvesInterpolationsAgainstStoredProfiles) {
    LensProfileDatabase db;
    db.load_all(testing::lens_test_tree());
    const LensProfile& f = db.profiles.at("F-zoom");
    ASSERT_EQ(f.parsed_interpolations.size(), 3u);
    EXPECT_EQ(f.parsed_interpolations.at(35000000).name, "E");  // its base is the profile E-1080
    EXPECT_EQ(f.parsed_interpolations.at(35000000).focal_length, 35.0);
    EXPECT_EQ(f.parsed_interpolations.at(70000000).fisheye_params.camera_matrix[0][0], 3500.0);
    EXPECT_EQ(f.parsed_interpolations.at(70000000).fisheye_params.distortion_coeffs,
              (std::vector<double>{0.3, 0.0, 0.0, 0.0}));

    // A profile loaded later (a user's file) resolves against the loaded database.
    auto user = LensProfile::from_json(R"({"name": "user", "interpolations": {"50": {"identifier": "DUP"}}})");
    ASSERT_TRUE(user);
    user->resolve_interpolations(db);
    EXPECT_EQ(user->parsed_interpolations.at(50000000).name, "D");
}

TEST(LensProfileDatabase, ExpandedCopiesCarryScaledInterpolations) {
    // The loader expands a profile while its interpolations are still raw and resolves them
    // afterwards: the 4K copy's interpolated focal length and centre are those of 4K.
    static constexpr std::string_view text = R"({"name": "zoom", "identifier": "Z-1080",
        "calib_dimension": {"w": 1920, "h": 1080}, "orig_dimension": {"w": 1920, "h": 1080},
        "fisheye_params": {"camera_matrix": [[1000, 0, 960], [0, 1000, 540], [0, 0, 1]]},
        "interpolations": {"24": {"camera_matrix": [[1200, 0, 950], [0, 1200, 530], [0, 0, 1]]}},
        "compatible_settings": [{"width": 3840, "height": 2160, "identifier": "Z-4K"}]})";
    static const EmbeddedEntry file{
        false, "Zoom/zoom.json",
        std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size()), {}};
    static const EmbeddedEntry folder{true, "Zoom", {}, std::span<const EmbeddedEntry>(&file, 1)};
    const EmbeddedProfileTree tree{std::span<const EmbeddedEntry>(&folder, 1)};

    LensProfileDatabase db;
    db.load_all(tree);
    struct Case {
        const char* key;
        double fx, cx, cy;
    } cases[] = {{"Z-1080", 1200, 950, 530}, {"Z-4K", 2400, 1900, 1060}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const LensProfile& p = db.profiles.at(c.key);
        const auto& m = p.parsed_interpolations.at(24000000).fisheye_params.camera_matrix;
        EXPECT_EQ(m[0][0], c.fx);
        EXPECT_EQ(m[1][1], c.fx);
        EXPECT_EQ(m[0][2], c.cx);
        EXPECT_EQ(m[1][2], c.cy);
    }
}

EmbeddedEntry file_entry(std::string_view path, std::string_view text) {
    return {false, path, std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size()), {}};
}

// A zoom whose positions the tree keeps apart ("X.positions" beside "X.json") is looked up whole:
// the same profile, byte for byte once written, as one whose file carries them as interpolations,
// its copies (one resized, one a full-width crop) included; the stored map holds it without them.
TEST(LensProfileDatabase, PositionsKeptApartAreGivenWholeOnLookup) {
    // The same profile twice: once with its positions inline, once with them beside it.
    static const std::string head = R"({"name": "zoom", "calibrator_version": "v",
        "calib_dimension": {"w": 4608, "h": 3072}, "orig_dimension": {"w": 4608, "h": 3072},
        "fisheye_params": {"camera_matrix": [[3000.5, 0.0, 2304.0], [0.0, 3000.5, 1536.0], [0.0, 0.0, 1.0]],
                           "distortion_coeffs": [0.01, -0.002]},
        "distortion_model": "poly5", "focal_length": 17.0,)";
    auto settings = [](const char* id) {
        return fmt::format(R"("identifier": "{0}", "compatible_settings": [{{"width": 9216, "height": 6144, "identifier": "{0}/2x"}},
            {{"width": 4608, "height": 2592, "identifier": "{0}/16:9"}}]}})", id);
    };
    static const std::string inline_text = head + R"( "interpolations": {
        "17": {"focal_length": 17, "camera_matrix": [[3000.5, 0, 2304], [0, 3000.5, 1536]], "distortion_coeffs": [0.01, -0.002]},
        "20.25": {"focal_length": 20.25, "camera_matrix": [[3574, 0, 2304], [0, 3574, 1536]], "distortion_coeffs": [0.0125, -1e-3]},
        "40": {"focal_length": 40, "camera_matrix": [[7060.25, 0, 2304], [0, 7060.25, 1536]], "distortion_coeffs": [0.03, 0.004]}},
        )" + settings("IN");
    static const std::string apart_text = head + settings("AP");
    static constexpr std::string_view positions = "2304 1536\n17 17 3000.5 0.01 -0.002\n20.25 20.25 3574 0.0125 -1e-3\n40 40 7060.25 0.03 0.004\n";
    static constexpr std::string_view damaged = "2304 1536\n17 17 3000.5 0.01 -0.002\n20.25 20.25 x 0.0125 -1e-3\n";
    static const std::string damaged_text = head + R"("identifier": "BAD"})";
    static const EmbeddedEntry files[] = {file_entry("Z/apart.json", apart_text), file_entry("Z/apart.positions", positions),
                                          file_entry("Z/bad.json", damaged_text), file_entry("Z/bad.positions", damaged),
                                          file_entry("Z/inline.json", inline_text)};
    static const EmbeddedEntry folder{true, "Z", {}, std::span<const EmbeddedEntry>(files)};
    const EmbeddedProfileTree tree{std::span<const EmbeddedEntry>(&folder, 1)};

    CaptureSink sink;
    LensProfileDatabase db;
    db.load_all(tree);
    EXPECT_EQ(db.profiles.size(), 7u);
    // As written out (a project), apart from the keys and what follows from them.
    auto written = [](LensProfile p) {
        p.identifier.clear();
        p.path_to_file.clear();
        p.checksum.reset();
        p.compatible_settings.clear();
        for (auto& [k, sub] : p.parsed_interpolations) sub.identifier.clear(), sub.path_to_file.clear(), sub.checksum.reset();
        return p.to_json().value();
    };
    for (const char* suffix : {"", "/2x", "/16:9"}) {
        SCOPED_TRACE(suffix);
        const std::string in = std::string("IN") + suffix, ap = std::string("AP") + suffix;
        const LensProfile* a = db.find(ap);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->parsed_interpolations.size(), 3u);
        EXPECT_EQ(written(*a), written(db.profiles.at(in)));
        EXPECT_EQ(a->checksum, db.profiles.at(ap).checksum);
        EXPECT_EQ(db.find(ap), a);  // made once, then kept
        // Stored without them.
        EXPECT_FALSE(db.profiles.at(ap).interpolations);
        EXPECT_TRUE(db.profiles.at(ap).parsed_interpolations.empty());
    }
    // The resized copy's positions are resized with it.
    EXPECT_EQ(db.find("AP/2x")->parsed_interpolations.at(40000000).fisheye_params.camera_matrix[0][0], 14120.5);
    // By path too, and the resolution of a user's profile sees the whole zoom.
    EXPECT_EQ(db.get_by_id("apart.json")->parsed_interpolations.size(), 3u);
    auto user = LensProfile::from_json(R"({"name": "user", "interpolations": {"50": {"identifier": "AP"}}})");
    ASSERT_TRUE(user);
    user->resolve_interpolations(db);
    EXPECT_EQ(user->parsed_interpolations.at(50000000).parsed_interpolations.size(), 3u);

    // Damaged positions: named, and the profile is given as stored.
    EXPECT_TRUE(messages(sink, Level::Error).empty());
    const LensProfile* bad = db.find("BAD");
    ASSERT_NE(bad, nullptr);
    EXPECT_TRUE(bad->parsed_interpolations.empty());
    const auto errors = messages(sink, Level::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Error reading the interpolation positions of Z/bad.json: position 2 has a value that is no number");
}

TEST(LensProfileDatabase, GetById) {
    LensProfileDatabase db;
    db.load_all(testing::lens_test_tree());
    struct Case {
        const char* id;
        const char* key;  // nullptr: nothing found
    } cases[] = {
        {"DUP", "DUP"},
        {"A/B.json", "A/B.json"},
        // A whole-file-name match beats "AB.json", which also contains the text.
        {"B.json", "A/B.json"},
        {"A\\B.json", "A/B.json"},
        {"AB.json", "AB.json"},
        {"E.json", nullptr},  // E-1080 or E-4K: both come from A/E.json
        {"My.Preset", "presets/My.Preset.vantorix"},
        {"nothing", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const LensProfile* p = db.get_by_id(c.id);
        if (std::string_view(c.id) == "E.json") {
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->path_to_file, "A/E.json");
            continue;
        }
        if (!c.key) {
            EXPECT_EQ(p, nullptr) << c.id;
            continue;
        }
        ASSERT_NE(p, nullptr) << c.id;
        EXPECT_EQ(p, &db.profiles.at(c.key)) << c.id;
    }
    // The same answer on every call.
    EXPECT_EQ(db.get_by_id("E.json"), db.get_by_id("E.json"));
}

TEST(LensProfileDatabase, CompiledInCollection) {
    CaptureSink sink;
    LensProfileDatabase db;
    db.load_all();
    EXPECT_TRUE(messages(sink, Level::Error).empty());
    std::set<std::string> models;
    for (const auto& [k, p] : db.profiles)
        if (p.distortion_model) models.insert(*p.distortion_model);
    EXPECT_EQ(models.size(), 9u);
    for (const auto& m : models) EXPECT_EQ(distortion_model_name(distortion_model_from_name(m)), m);
    const LensProfile* runcam = db.get_by_id("Runcam-5Orange-wide-1920x1080@60000");
    ASSERT_NE(runcam, nullptr);
    EXPECT_EQ(runcam->path_to_file, "RunCam/Runcam_5_Orange_wide_1920x1080.json");
    ASSERT_TRUE(runcam->checksum);
    EXPECT_EQ(runcam->checksum->size(), 8u);
    // The superview calibration's width was corrected for the digital lens.
    EXPECT_EQ(db.profiles.at("GoPro-HERO11Black-Super-3840x2160@59940-NO-EIS").calib_dimension.w, 5333u);
    EXPECT_EQ(db.profiles.at("GoPro-HERO11Black-Super-3840x2160@59940-NO-EIS").lens_model, "Superview");
}

}  // namespace
}  // namespace vantorix::core
