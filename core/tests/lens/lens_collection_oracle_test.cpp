// The compiled-in collection against the lens database's own library (liblensfun, its lfModifier
// geometry distortion): a profile chosen as a project chooses it (by its key, through the
// lens-profile loader with the video's size), looked up at a focal length and run through our
// lens models, puts every point where the library puts it, at the frame sizes cameras record.

#include <vantorix/core/lens/lens_at_timestamp.hpp>
#include <vantorix/core/stabilization/distortion_models/distortion_models.hpp>
#include <vantorix/core/stabilizer/stabilizer.hpp>
#include <vantorix/testing/oracle.hpp>

#include <gtest/gtest.h>

#if VANTORIX_ORACLE_TESTS && VX_LENSFUN
#include <lensfun.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

namespace vantorix::core {
namespace {

#if VANTORIX_ORACLE_TESTS && VX_LENSFUN  // compares against an outside library

struct OracleCase {
    const char* what;
    const char* maker;  // as the database names the lens
    const char* model;
    double crop;
    double focal;           // mm
    int sensor_w, sensor_h;  // the camera's full frame
    int video_w, video_h;    // what it records: the frame itself, or a full-width centre crop scaled
    double tolerance;        // px of the recorded frame
};

constexpr double k01 = 0.01, k05 = 0.05;
// Between the calibrations of a zoom the engine blends the converter's positions linearly, which
// the converter keeps within a hundredth of a pixel of the library.
constexpr double kBlend = k01;

// Each rectilinear model at a calibrated focal length; each fisheye type; zooms between their
// calibrations; the focal length calibrated twice; 16:9 and 17:9 videos of a 3:2 camera.
constexpr OracleCase kCases[] = {
    {"poly3 at a calibration", "Tokina", "Tokina 28-70mm f/2.8 AT-X 287 Pro SV", 1.611, 28.0, 6000, 4000, 6000, 4000, k01},
    {"poly5 at a calibration", "Canon", "Canon PowerShot G12 & compatibles (Standard)", 4.63, 6.1, 5184, 3888, 5184, 3888, k01},
    {"ptlens at a calibration", "Apple", "iPhone XS back camera 4.25mm f/1.8 & compatibles", 6.118, 4.25, 5184, 3888, 5184, 3888, k01},
    {"ptlens at a calibration", "Canon", "Canon EF 17-40mm f/4L USM", 1.0, 40.0, 6000, 4000, 6000, 4000, k01},
    {"equidistant fisheye", "Zenit", "Zenitar MC 16mm f/2.8", 1.529, 16.0, 6000, 4000, 6000, 4000, k05},
    {"equisolid fisheye", "Olympus", "Olympus M.Zuiko Digital ED 8mm f/1.8 Fisheye Pro", 2.0, 8.0, 5184, 3888, 5184, 3888, k05},
    {"stereographic fisheye", "Olympus", "Olympus 9mm Body Cap Lens Fisheye", 2.0, 9.0, 5184, 3888, 5184, 3888, k05},
    {"poly3 zoom between calibrations", "Tokina", "Tokina 28-70mm f/2.8 AT-X 287 Pro SV", 1.611, 48.5, 6000, 4000, 6000, 4000, kBlend},
    {"ptlens zoom between calibrations", "Samsung", "Samsung NX 20-50mm f/3.5-5.6 ED", 1.528, 40.0, 6000, 4000, 6000, 4000, kBlend},
    {"ptlens zoom between calibrations", "Samsung", "Samsung NX 20-50mm f/3.5-5.6 ED", 1.528, 21.3, 6000, 4000, 6000, 4000, kBlend},
    {"ptlens zoom between calibrations", "Sigma", "Sigma 18-200mm f/3.5-6.3 DC", 1.53, 22.0, 6000, 4000, 6000, 4000, kBlend},
    {"ptlens zoom between calibrations", "Sigma", "Sigma 18-200mm f/3.5-6.3 DC", 1.53, 150.0, 6000, 4000, 6000, 4000, kBlend},
    {"ptlens zoom between calibrations", "Pentax", "smc Pentax-DA 18-55mm f/3.5-5.6 AL", 1.53, 20.7, 6000, 4000, 6000, 4000, kBlend},
    {"ptlens zoom between calibrations", "Canon", "Canon EF 17-40mm f/4L USM", 1.0, 18.1, 6000, 4000, 6000, 4000, kBlend},
    {"ptlens zoom whose radius turns back before the corner", "Tokina", "Tokina 11-16mm f/2.8 AT-X 116 AF Pro DX", 1.0, 11.5, 6000, 4000, 6000, 4000, kBlend},
    {"focal length calibrated twice", "Leica", "DMC-FZ28 & compatibles (Standard)", 5.6, 8.2, 5184, 3888, 5184, 3888, k01},
    {"16:9 video of a 3:2 camera", "Canon", "Canon EF 17-40mm f/4L USM", 1.0, 17.0, 6000, 4000, 3840, 2160, k05},
    {"16:9 video of a 3:2 camera, between calibrations", "Canon", "Canon EF 17-40mm f/4L USM", 1.0, 23.0, 6000, 4000, 3840, 2160, kBlend},
    {"17:9 video of a 3:2 camera", "Canon", "Canon EF 17-40mm f/4L USM", 1.0, 17.0, 6000, 4000, 4096, 2160, k05},
    {"16:9 video of a 3:2 camera", "Tokina", "Tokina 28-70mm f/2.8 AT-X 287 Pro SV", 1.611, 28.0, 6000, 4000, 3840, 2160, k05},
};

std::string focal_text(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

// The collection's key of a lens: maker, model and crop factor.
std::string key_of(const OracleCase& c) {
    return std::string("lensdb:") + c.maker + "/" + c.model + "/crop " + focal_text(c.crop);
}

const lfDatabase& library() {
    static const lfDatabase* db = [] {
        auto* d = new lfDatabase;
        std::vector<std::filesystem::path> xmls;
        for (const auto& e : std::filesystem::directory_iterator(VX_LENS_DATABASE_DIR))
            if (e.path().extension() == ".xml") xmls.push_back(e.path());
        std::sort(xmls.begin(), xmls.end());
        for (const auto& x : xmls) d->Load(x.c_str());
        return d;
    }();
    return *db;
}

const lfLens* library_lens(const OracleCase& c) {
    for (const lfLens* const* l = library().GetLenses(); l && *l; ++l)
        if (std::string((*l)->Maker) == c.maker && std::string((*l)->Model) == c.model &&
            std::fabs((*l)->CropFactor - c.crop) < 1e-3)
            return *l;
    return nullptr;
}

bool is_fisheye(const lfLens& l) { return l.Type != LF_RECTILINEAR; }

// The library's scale-keeping term at a focal length: its corrected image is ours scaled by it.
double scale_term(const lfLens& l, double focal) {
    lfLensCalibDistortion d{};
    if (!l.InterpolateDistortion(float(focal), d)) return 1.0;
    if (d.Model == LF_DIST_MODEL_POLY3) return 1.0 - d.Terms[0];
    if (d.Model == LF_DIST_MODEL_PTLENS) return 1.0 - d.Terms[0] - d.Terms[1] - d.Terms[2];
    return 1.0;
}

// Worst distance, in pixels of the recorded frame, between where the library and the engine put
// the points of the library's corrected image that land on the recorded frame; and how many did.
struct Outcome {
    double worst = 0.0;
    int points = 0;
};

Outcome compare(const OracleCase& c, const LensProfile& profile) {
    const lfLens* lens = library_lens(c);
    if (!lens) {
        ADD_FAILURE() << "the library has no such lens";
        return {};
    }
    // The library measures a frame of n pixels as spanning n - 1, the engine as spanning n: the
    // library's frame one pixel larger spans the camera's frame, with the same centre.
    lfModifier mod(lens, float(c.crop), c.sensor_w + 1, c.sensor_h + 1);
    const bool fisheye = is_fisheye(*lens);
    const int flags = LF_MODIFY_DISTORTION | (fisheye ? LF_MODIFY_GEOMETRY : 0);
    mod.Initialize(lens, LF_PF_F32, float(c.focal), 8.0f, 1000.0f, 1.0f, fisheye ? LF_RECTILINEAR : lens->Type, flags,
                   false);

    // The recorded frame: the sensor's full width, its centre rows, scaled to the video's size.
    const double scale = double(c.video_w) / c.sensor_w;
    const double crop_h = c.video_h / scale;
    const double sx0 = c.sensor_w / 2.0, sy0 = c.sensor_h / 2.0;
    // The library's corrected image and our rays: its rectilinear image at the lens's focal
    // length in pixels, scaled by the scale-keeping term for a rectilinear lens.
    const double F = c.focal * c.crop * std::hypot(c.sensor_w, c.sensor_h) / 43.266615305567871;
    const double ray_scale = (fisheye ? 1.0 : scale_term(*lens, c.focal)) / F;

    const LensIntrinsics li = lens_intrinsics_at({&profile, std::uint64_t(c.video_w), std::uint64_t(c.video_h)},
                                                 LensLookup{c.focal, std::nullopt});
    const DistortionModel model = distortion_model_from_name(profile.distortion_model.value_or(""));
    KernelParams kp;
    for (std::size_t k = 0; k < 12; ++k) kp.k[k] = float(li.distortion_coeffs[k]);
    const auto& m = li.camera_matrix;

    Outcome out;
    constexpr int kN = 24;
    for (int j = 0; j <= kN; ++j)
        for (int i = 0; i <= kN; ++i) {
            // A fisheye's rectilinear image is far wider than the frame: its grid is the central half.
            const double spread = fisheye ? 0.5 : 1.0;
            const double ux = sx0 + (double(i) / kN - 0.5) * c.sensor_w * spread;
            const double uy = sy0 + (double(j) / kN - 0.5) * crop_h * spread;
            float res[2];
            if (!mod.ApplyGeometryDistortion(float(ux), float(uy), 1, 1, res)) continue;
            // Where the library puts the point, in the recorded frame's pixels.
            const double lx = res[0] * scale, ly = (res[1] - sy0) * scale + c.video_h / 2.0;
            if (!(lx >= 0 && ly >= 0 && lx <= c.video_w && ly <= c.video_h)) continue;
            const auto d = distortion_models::distort_point(model, float((ux - sx0) * ray_scale),
                                                            float((uy - sy0) * ray_scale), 1.0f, kp);
            const double ex = d.x * m[0][0] + m[0][2], ey = d.y * m[1][1] + m[1][2];
            out.worst = std::max(out.worst, std::hypot(ex - lx, ey - ly));
            ++out.points;
        }
    return out;
}

TEST(LensCollectionOracle, TheEnginePutsEveryPointWhereTheLibraryDoes) {
    VX_REQUIRE_ORACLE(VANTORIX_LENS_COLLECTION, "the lens database (liblensfun-data-v1, liblensfun-dev)");
    Stabilizer s;
    s.lens_db().write()->load_all();
    for (const auto& c : kCases) {
        const std::string key = key_of(c);
        SCOPED_TRACE(std::string(c.what) + ": " + key + " at " + focal_text(c.focal) + " mm, " +
                     std::to_string(c.video_w) + "x" + std::to_string(c.video_h));
        // As a clip names a lens: the video's size is known, then the profile is loaded by its key.
        s.params().write()->video_size = {std::uint64_t(c.video_w), std::uint64_t(c.video_h)};
        ASSERT_TRUE(s.load_lens_profile(key));
        const LensProfile profile = *s.lens().read();
        if (c.video_w * c.sensor_h != c.video_h * c.sensor_w) {
            // The loader took the copy made for the video's aspect.
            EXPECT_EQ(profile.identifier, key + (c.video_w == 4096 ? "/17:9" : "/16:9"));
        }
        // Between two positions the blend is furthest from the library midway: a focal length
        // between them is checked there.
        OracleCase at = c;
        const auto& table = profile.parsed_interpolations;
        if (const auto b = table.upper_bound(std::llround(c.focal * 1e6));
            table.size() > 1 && !table.count(std::llround(c.focal * 1e6)) && b != table.begin() && b != table.end())
            at.focal = double(std::prev(b)->first + b->first) / 2e6;
        const Outcome o = compare(at, profile);
        EXPECT_GT(o.points, 100);
        EXPECT_LT(o.worst, c.tolerance);
        std::printf("%-50s %-60s %9.5f mm  worst %.4f px (%d points)\n", c.what, key.c_str(), at.focal, o.worst, o.points);
    }
}

#elif VANTORIX_ORACLE_TESTS

TEST(LensCollectionOracle, TheEnginePutsEveryPointWhereTheLibraryDoes) {
    VX_REQUIRE_ORACLE(false, "the lens database's library (liblensfun-dev)");
}

#endif  // VANTORIX_ORACLE_TESTS && VX_LENSFUN

}  // namespace
}  // namespace vantorix::core
