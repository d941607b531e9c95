// The compiled-in collection with the public lens database converted into it: the whole tree
// loads, its keys stay apart from our own profiles' camera identifiers, and the converted
// coefficients reproduce the database's own library (liblensfun) through our lens models.

#include <vantorix/core/lens/lens_profile_database.hpp>
#include <vantorix/core/stabilization/distortion_models/distortion_models.hpp>
#include <vantorix/platform/log.hpp>
#include <vantorix/testing/oracle.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace vantorix::core {
namespace {

using log::CaptureSink;
using log::Level;

constexpr std::string_view kTarget = "vantorix_core::lens_profile_database";

// Under CI the collection must have been built in; elsewhere a build without the database skips.
#define VX_REQUIRE_COLLECTION() \
    VX_REQUIRE_ORACLE(VANTORIX_LENS_COLLECTION, "the lens database (liblensfun-data-v1, libexpat1-dev)")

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
        else ++files;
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
    EXPECT_EQ(db.profiles.size(), std::size_t(files - 1) + copies);  // less the LICENSE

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
    int converted = 0;
    for (const auto& [key, p] : db.profiles) {
        if (own.count(p.path_to_file)) {
            if (!p.identifier.empty()) own_ids.insert(p.identifier);
            continue;
        }
        ++converted;
        EXPECT_TRUE(key.starts_with("lensdb:")) << key;
        EXPECT_FALSE(p.camera_brand.empty()) << key;
        EXPECT_FALSE(p.lens_model.empty()) << key;
        ASSERT_TRUE(p.crop_factor) << key;
        ASSERT_TRUE(p.focal_length) << key;
        EXPECT_FALSE(p.is_copy) << key;
        EXPECT_GE(p.calib_dimension.w, p.calib_dimension.h) << key;
    }
    EXPECT_GT(converted, 1000);
    EXPECT_FALSE(own_ids.empty());
    // Each of our identifiers still finds our own profile.
    for (const auto& id : own_ids) {
        const LensProfile* p = db.get_by_id(id);
        ASSERT_NE(p, nullptr) << id;
        EXPECT_TRUE(own.count(p->path_to_file)) << id << " found " << p->path_to_file;
    }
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

#if VANTORIX_ORACLE_TESTS  // compares against an outside library

struct OracleLens {
    const char* identifier;
    const char* maker;  // as the database names it
    const char* model;
    double focal;  // mm
    bool fisheye;
    const char* what;
};

// Each model, a zoom at two focal lengths, a fisheye-type lens and action cameras of the database.
constexpr OracleLens kOracleLenses[] = {
    {"lensdb:Apple/iPhone XS back camera 4.25mm f/1.8 & compatibles/crop 6.118", "Apple",
     "iPhone XS back camera 4.25mm f/1.8 & compatibles", 4.25, false, "ptlens, 4:3"},
    {"lensdb:Tokina/Tokina 28-70mm f/2.8 AT-X 287 Pro SV/crop 1.611", "Tokina", "Tokina 28-70mm f/2.8 AT-X 287 Pro SV",
     28.0, false, "poly3 zoom, short end"},
    {"lensdb:Tokina/Tokina 28-70mm f/2.8 AT-X 287 Pro SV/crop 1.611", "Tokina", "Tokina 28-70mm f/2.8 AT-X 287 Pro SV",
     70.0, false, "poly3 zoom, long end"},
    {"lensdb:Canon/Canon PowerShot G12 & compatibles (Standard)/crop 4.63", "Canon",
     "Canon PowerShot G12 & compatibles (Standard)", 6.1, false, "poly5"},
    {"lensdb:Canon/Canon EF 17-40mm f/4L USM/crop 1", "Canon", "Canon EF 17-40mm f/4L USM", 17.0, false, "ptlens zoom, short end"},
    {"lensdb:Canon/Canon EF 17-40mm f/4L USM/crop 1", "Canon", "Canon EF 17-40mm f/4L USM", 40.0, false, "ptlens zoom, long end"},
    {"lensdb:GoPro/GoPro Hero3+ black & compatibles/crop 5.42", "GoPro", "GoPro Hero3+ black & compatibles", 15.0, false,
     "action camera, ptlens"},
    {"lensdb:GoPro/HERO4 black/crop 5", "GoPro", "HERO4 black", 3.0, true, "action camera, stereographic + poly3"},
};

struct Grid {
    double scale = 1.0;  // the database's scale-keeping term
    std::vector<std::array<double, 4>> forward;  // corrected -> source
    std::vector<std::array<double, 5>> reverse;  // source -> corrected, the library's round trip
};

std::optional<std::vector<Grid>> oracle_grids(const std::vector<std::pair<const OracleLens*, const LensProfile*>>& lenses) {
    std::ostringstream in;
    for (const auto& [l, p] : lenses)
        in << l->maker << '\t' << l->model << '\t' << *p->crop_factor << '\t' << l->focal << '\t' << p->calib_dimension.w
           << '\t' << p->calib_dimension.h << '\t' << (l->fisheye ? 1 : 0) << '\n';
    const auto input = std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "_lensfun_in.txt");
    std::ofstream(input) << in.str();
    const std::string cmd = "/usr/bin/python3 '" + std::string(VX_LENSFUN_ORACLE) + "' < '" + input.string() + "'";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    std::array<char, 4096> buf;
    for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0;) out.append(buf.data(), n);
    const int rc = ::pclose(pipe);
    std::filesystem::remove(input);
    if (rc != 0) return std::nullopt;
    std::vector<Grid> grids(1);
    std::istringstream s(out);
    for (std::string tag; s >> tag;) {
        if (tag == "S") s >> grids.back().scale;
        else if (tag == "E") grids.emplace_back();
        else {
            if (tag == "F") {
                std::array<double, 4> v{};
                s >> v[0] >> v[1] >> v[2] >> v[3];
                grids.back().forward.push_back(v);
            } else {
                std::array<double, 5> v{};
                s >> v[0] >> v[1] >> v[2] >> v[3] >> v[4];
                grids.back().reverse.push_back(v);
            }
        }
    }
    grids.pop_back();
    return grids;
}

bool lensfun_available() {
    return std::system("/usr/bin/python3 -c 'import ctypes, lensfun; ctypes.CDLL(\"liblensfun.so.1\")' 2>/dev/null") == 0;
}

// The profile for one focal length: the zoom's interpolation entry, else the profile itself.
const LensProfile& at_focal(const LensProfile& p, double focal) {
    const auto it = p.parsed_interpolations.find(std::llround(focal * 1e6));
    return it != p.parsed_interpolations.end() ? it->second : p;
}

TEST(LensCollection, MatchesTheDatabaseLibraryWithinAHundredthOfAPixel) {
    VX_REQUIRE_COLLECTION();
    VX_REQUIRE_ORACLE(lensfun_available(), "liblensfun1 and python3-lensfun");
    const auto& db = collection();
    std::vector<std::pair<const OracleLens*, const LensProfile*>> lenses;
    for (const auto& l : kOracleLenses) {
        const LensProfile* p = db.get_by_id(l.identifier);
        ASSERT_NE(p, nullptr) << l.identifier;
        ASSERT_TRUE(p->crop_factor);
        lenses.emplace_back(&l, p);
    }
    const auto grids = oracle_grids(lenses);
    ASSERT_TRUE(grids);
    ASSERT_EQ(grids->size(), lenses.size());

    std::set<std::string> models;
    for (std::size_t i = 0; i < lenses.size(); ++i) {
        const OracleLens& l = *lenses[i].first;
        const LensProfile& p = at_focal(*lenses[i].second, l.focal);
        const Grid& g = (*grids)[i];
        SCOPED_TRACE(std::string(l.what) + ": " + l.identifier);
        ASSERT_TRUE(p.distortion_model);
        models.insert(*p.distortion_model);
        const DistortionModel model = distortion_model_from_name(*p.distortion_model);
        KernelParams kp;
        for (std::size_t k = 0; k < p.fisheye_params.distortion_coeffs.size(); ++k)
            kp.k[k] = float(p.fisheye_params.distortion_coeffs[k]);
        const double f = p.fisheye_params.camera_matrix.at(0)[0];
        // The frame's centre as the lens lookup takes it (half the calibrated size); the
        // library's pixel centres sit at whole numbers, ours half a pixel further on.
        const double cx = p.calib_dimension.w / 2.0, cy = p.calib_dimension.h / 2.0;
        constexpr double kHalf = 0.5;
        // Ray of a point of the library's corrected image: the rectilinear image at the lens's
        // focal length for a fisheye type, else ours scaled by the scale-keeping term.
        const double ray_scale =
            l.fisheye ? 1.0 / (l.focal * *p.crop_factor *
                               std::hypot(p.calib_dimension.w - 1.0, p.calib_dimension.h - 1.0) / 43.266615305567871)
                      : g.scale / f;
        ASSERT_GT(g.forward.size(), 90u);
        double worst = 0.0;
        int used = 0;
        for (const auto& v : g.forward) {
            const float x = float((v[0] + kHalf - cx) * ray_scale), y = float((v[1] + kHalf - cy) * ray_scale);
            const auto d = distortion_models::distort_point(model, x, y, 1.0f, kp);
            const double px = d.x * f + cx - kHalf, py = d.y * f + cy - kHalf;
            // Only points that land on the calibrated frame count.
            if (v[2] < 0 || v[3] < 0 || v[2] > p.calib_dimension.w - 1.0 || v[3] > p.calib_dimension.h - 1.0) continue;
            ++used;
            worst = std::max(worst, std::hypot(px - v[2], py - v[3]));
        }
        EXPECT_GT(used, 40);
        EXPECT_LT(worst, 0.01) << "corrected -> source";
        const double worst_forward = worst;
        // Source -> corrected, over the whole source frame: the library inverts its model by
        // iteration, and where its own forward map takes the result back within a thousandth of
        // a pixel, our forward map must take it back to the source point within a hundredth.
        // Our own inverse must find a point for every source pixel; it stops its Newton search
        // at a residual of 1e-5 in normalised units, so its distance from the library's result
        // (printed) is that solver's, not the conversion's.
        worst = 0.0;
        double worst_inverse = 0.0;
        used = 0;
        for (const auto& v : g.reverse) {
            if (std::hypot(v[0] + kHalf - cx, v[1] + kHalf - cy) < 1e-6) continue;  // the centre has no direction
            const float sx = float((v[0] + kHalf - cx) / f), sy = float((v[1] + kHalf - cy) / f);
            const auto u = distortion_models::undistort_point(model, {sx, sy}, kp);
            ASSERT_TRUE(u) << v[0] << " " << v[1];
            worst_inverse = std::max(worst_inverse, std::hypot(u->x / ray_scale + cx - kHalf - v[2],
                                                               u->y / ray_scale + cy - kHalf - v[3]));
            if (v[4] > 0.001) continue;
            const float x = float((v[2] + kHalf - cx) * ray_scale), y = float((v[3] + kHalf - cy) * ray_scale);
            const auto d = distortion_models::distort_point(model, x, y, 1.0f, kp);
            ++used;
            worst = std::max(worst, std::hypot(d.x * f + cx - kHalf - v[0], d.y * f + cy - kHalf - v[1]));
        }
        EXPECT_GT(used, 40);
        EXPECT_LT(worst, 0.01) << "source -> corrected -> source";
        std::printf("%-40s worst %.4f px (corrected -> source), %.4f px (library's inverse), our inverse %.4f px "
                    "from the library's\n",
                    l.what, worst_forward, worst, worst_inverse);
    }
    EXPECT_EQ(models, (std::set<std::string>{"poly3", "poly5", "ptlens", "opencv_fisheye"}));
}

#endif  // VANTORIX_ORACLE_TESTS

}  // namespace
}  // namespace vantorix::core
