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
    double focal;            // mm
    int sensor_w, sensor_h;  // the camera's full frame
    int video_w, video_h;    // what it records: the frame itself, or a full-width centre crop scaled
    double tolerance;        // px of the recorded frame
};

constexpr double k01 = 0.01, k05 = 0.05;

// Each rectilinear model at a calibrated focal length; each fisheye type; zooms between their
// calibrations (the engine blends the converter's positions linearly); the focal length
// calibrated twice; 16:9 and 17:9 videos of 3:2 and 4:3 cameras at the sizes cameras record; a
// portrait video.
constexpr OracleCase kCases[] = {
    {"poly3 at a calibration", "Tokina", "Tokina 28-70mm f/2.8 AT-X 287 Pro SV", 1.611, 28.0, 6000, 4000, 6000, 4000, k01},
    {"poly5 at a calibration", "Canon", "Canon PowerShot G12 & compatibles (Standard)", 4.63, 6.1, 5184, 3888, 5184, 3888, k01},
    {"ptlens at a calibration", "Apple", "iPhone XS back camera 4.25mm f/1.8 & compatibles", 6.118, 4.25, 5184, 3888, 5184, 3888, k01},
    {"ptlens at a calibration", "Canon", "Canon EF 17-40mm f/4L USM", 1.0, 40.0, 6000, 4000, 6000, 4000, k01},
    {"equidistant fisheye", "Zenit", "Zenitar MC 16mm f/2.8", 1.529, 16.0, 6000, 4000, 6000, 4000, k05},
    {"equisolid fisheye", "Olympus", "Olympus M.Zuiko Digital ED 8mm f/1.8 Fisheye Pro", 2.0, 8.0, 5184, 3888, 5184, 3888, k05},
    {"stereographic fisheye", "Olympus", "Olympus 9mm Body Cap Lens Fisheye", 2.0, 9.0, 5184, 3888, 5184, 3888, k05},
    {"poly3 zoom between calibrations", "Tokina", "Tokina 28-70mm f/2.8 AT-X 287 Pro SV", 1.611, 48.5, 6000, 4000, 6000, 4000, k01},
    {"ptlens zoom between calibrations", "Samsung", "Samsung NX 20-50mm f/3.5-5.6 ED", 1.528, 40.0, 6000, 4000, 6000, 4000, k01},
    {"ptlens zoom between calibrations", "Samsung", "Samsung NX 20-50mm f/3.5-5.6 ED", 1.528, 21.3, 6000, 4000, 6000, 4000, k01},
    {"ptlens zoom between calibrations", "Sigma", "Sigma 18-200mm f/3.5-6.3 DC", 1.53, 22.0, 6000, 4000, 6000, 4000, k01},
    {"ptlens zoom between calibrations", "Sigma", "Sigma 18-200mm f/3.5-6.3 DC", 1.53, 150.0, 6000, 4000, 6000, 4000, k01},
    {"ptlens zoom between calibrations", "Pentax", "smc Pentax-DA 18-55mm f/3.5-5.6 AL", 1.53, 20.7, 6000, 4000, 6000, 4000, k01},
    {"ptlens zoom between calibrations", "Canon", "Canon EF 17-40mm f/4L USM", 1.0, 18.1, 6000, 4000, 6000, 4000, k01},
    {"ptlens zoom whose radius turns back before the corner", "Tokina", "Tokina 11-16mm f/2.8 AT-X 116 AF Pro DX", 1.0, 11.5, 6000, 4000, 6000, 4000, k01},
    {"focal length calibrated twice", "Leica", "DMC-FZ28 & compatibles (Standard)", 5.6, 8.2, 5184, 3888, 5184, 3888, k01},
    {"16:9 video of a 3:2 camera", "Canon", "Canon EF 17-40mm f/4L USM", 1.0, 17.0, 6000, 4000, 3840, 2160, k01},
    {"16:9 video of a 3:2 camera, between calibrations", "Canon", "Canon EF 17-40mm f/4L USM", 1.0, 23.0, 6000, 4000, 1920, 1080, k01},
    {"17:9 video of a 3:2 camera", "Canon", "Canon EF 17-40mm f/4L USM", 1.0, 17.0, 6000, 4000, 4096, 2160, k01},
    {"16:9 video of a 3:2 camera", "Tokina", "Tokina 28-70mm f/2.8 AT-X 287 Pro SV", 1.611, 28.0, 6000, 4000, 1920, 1080, k01},
    {"16:9 video of a 3:2 camera, between calibrations", "Nikon", "NIKKOR Z 14-30mm f/4 S", 1.0, 24.6, 6000, 4000, 3840, 2160, k01},
    {"17:9 video of a 4:3 camera, between calibrations", "Olympus", "Olympus M.Zuiko Digital ED 14-42mm f/3.5-5.6", 2.0, 15.0, 5184, 3888, 4096, 2160, k01},
    {"16:9 video of a 4:3 camera", "Olympus", "Olympus M.Zuiko Digital ED 8mm f/1.8 Fisheye Pro", 2.0, 8.0, 5184, 3888, 1920, 1080, k05},
    {"portrait 16:9 video of a 3:2 camera", "Canon", "Canon EF 17-40mm f/4L USM", 1.0, 23.0, 6000, 4000, 1080, 1920, k01},
    {"portrait 16:9 video of a 3:2 camera", "Nikon", "NIKKOR Z 14-30mm f/4 S", 1.0, 24.6, 6000, 4000, 2160, 3840, k01},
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
    // As a user of the library corrects a recorded frame: on its own size, with the crop factor of
    // that frame (the sensor's full width, its centre rows).
    const double long_side = std::max(c.video_w, c.video_h), short_side = std::min(c.video_w, c.video_h);
    const double crop = c.crop * std::hypot(c.sensor_w, c.sensor_h) / std::hypot(c.sensor_w, c.sensor_w * short_side / long_side);
    lfModifier mod(lens, float(crop), c.video_w, c.video_h);
    const bool fisheye = is_fisheye(*lens);
    const int flags = LF_MODIFY_DISTORTION | (fisheye ? LF_MODIFY_GEOMETRY : 0);
    mod.Initialize(lens, LF_PF_F32, float(c.focal), 8.0f, 1000.0f, 1.0f, fisheye ? LF_RECTILINEAR : lens->Type, flags,
                   false);

    // Pixel centres at whole numbers: the library's frame centre is at (n - 1) / 2, the engine's
    // at n / 2 (its profiles' convention); each mapping is taken about its own centre.
    const double lx0 = (c.video_w - 1) / 2.0, ly0 = (c.video_h - 1) / 2.0;
    // The library's corrected image and our rays: its rectilinear image at the lens's focal
    // length in pixels (the library's measure of the frame), scaled by the scale-keeping term for
    // a rectilinear lens.
    const double F = c.focal * crop * std::hypot(c.video_w - 1.0, c.video_h - 1.0) / 43.266615305567871;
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
            const double ux = (double(i) / kN - 0.5) * c.video_w * spread;
            const double uy = (double(j) / kN - 0.5) * c.video_h * spread;
            float res[2];
            if (!mod.ApplyGeometryDistortion(float(lx0 + ux), float(ly0 + uy), 1, 1, res)) continue;
            if (!(res[0] >= 0 && res[1] >= 0 && res[0] <= c.video_w - 1 && res[1] <= c.video_h - 1)) continue;
            const auto d = distortion_models::distort_point(model, float(ux * ray_scale), float(uy * ray_scale), 1.0f, kp);
            const double ex = d.x * m[0][0], ey = d.y * m[1][1];
            out.worst = std::max(out.worst, std::hypot(ex - (res[0] - lx0), ey - (res[1] - ly0)));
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
        const int long_side = std::max(c.video_w, c.video_h), short_side = std::min(c.video_w, c.video_h);
        if (long_side * c.sensor_h != short_side * c.sensor_w) {
            // The loader took the copy made for the video's aspect, turned with its profile for a
            // portrait video.
            EXPECT_EQ(profile.identifier, key + (long_side == 4096 ? "/17:9" : "/16:9"));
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

// The inverse lens map (lens correction below full, the zoom's field of view, the overlay): a
// source pixel undistorted to its ray and sent back through the library's forward map lands
// where it started. Wide and long lenses, each radial model and a fisheye; the whole frame, and
// short rays near its centre, where the ray's own precision matters most.
struct InverseCase {
    const char* what;
    const char* maker;
    const char* model;
    double crop;
    double focal;
    int sensor_w, sensor_h;
    int video_w, video_h;
    double reach;  // the grid spans this fraction of the frame about its centre
};

constexpr InverseCase kInverseCases[] = {
    {"poly3, wide zoom", "Olympus", "Olympus M.Zuiko Digital ED 14-42mm f/3.5-5.6", 2.0, 15.0, 5184, 3888, 4096, 2160, 1.0},
    {"poly3, wide zoom", "Tamron", "Tamron SP AF 10-24mm f/3.5-4.5 Di II LD Aspherical (IF)", 1.53, 11.5, 6000, 4000, 4096, 2160, 1.0},
    {"poly3, long focal length", "Canon", "Canon PowerShot SX510 HS & compatibles", 5.58, 106.0, 4608, 3456, 4096, 2160, 1.0},
    {"poly3, short rays near the centre", "Olympus", "Olympus M.Zuiko Digital ED 14-42mm f/3.5-5.6", 2.0, 15.0, 5184, 3888, 4096, 2160, 0.01},
    {"poly5", "Canon", "Canon PowerShot G12 & compatibles (Standard)", 4.63, 6.1, 5184, 3888, 1920, 1080, 1.0},
    {"poly5, short rays near the centre", "Canon", "Canon PowerShot G12 & compatibles (Standard)", 4.63, 6.1, 5184, 3888, 1920, 1080, 0.01},
    {"ptlens, wide zoom", "Nikon", "NIKKOR Z 14-30mm f/4 S", 1.0, 24.6, 6000, 4000, 3840, 2160, 1.0},
    {"ptlens, long focal length", "Sigma", "Sigma 18-200mm f/3.5-6.3 DC", 1.53, 150.0, 6000, 4000, 3840, 2160, 1.0},
    {"ptlens, short rays near the centre", "Nikon", "NIKKOR Z 14-30mm f/4 S", 1.0, 24.6, 6000, 4000, 3840, 2160, 0.01},
    {"fisheye", "Olympus", "Olympus M.Zuiko Digital ED 8mm f/1.8 Fisheye Pro", 2.0, 8.0, 5184, 3888, 1920, 1080, 1.0},
};

TEST(LensCollectionOracle, TheInverseReturnsEverySourcePixelToItsPlace) {
    VX_REQUIRE_ORACLE(VANTORIX_LENS_COLLECTION, "the lens database (liblensfun-data-v1, liblensfun-dev)");
    Stabilizer s;
    for (const auto& c : kInverseCases) {
        const OracleCase as_oracle{c.what, c.maker, c.model, c.crop, c.focal, c.sensor_w, c.sensor_h, c.video_w, c.video_h, 0.0};
        const std::string key = key_of(as_oracle);
        SCOPED_TRACE(std::string(c.what) + ": " + key + " at " + focal_text(c.focal) + " mm, " + std::to_string(c.video_w) +
                     "x" + std::to_string(c.video_h));
        s.params().write()->video_size = {std::uint64_t(c.video_w), std::uint64_t(c.video_h)};
        ASSERT_TRUE(s.load_lens_profile(key));
        const LensProfile profile = *s.lens().read();
        const lfLens* lens = library_lens(as_oracle);
        ASSERT_NE(lens, nullptr);
        const double long_side = std::max(c.video_w, c.video_h), short_side = std::min(c.video_w, c.video_h);
        const double crop =
            c.crop * std::hypot(c.sensor_w, c.sensor_h) / std::hypot(c.sensor_w, c.sensor_w * short_side / long_side);
        lfModifier mod(lens, float(crop), c.video_w, c.video_h);
        const bool fisheye = is_fisheye(*lens);
        mod.Initialize(lens, LF_PF_F32, float(c.focal), 8.0f, 1000.0f, 1.0f, fisheye ? LF_RECTILINEAR : lens->Type,
                       LF_MODIFY_DISTORTION | (fisheye ? LF_MODIFY_GEOMETRY : 0), false);
        const double lx0 = (c.video_w - 1) / 2.0, ly0 = (c.video_h - 1) / 2.0;
        const double F = c.focal * crop * std::hypot(c.video_w - 1.0, c.video_h - 1.0) / 43.266615305567871;
        const double ray_to_library = F / (fisheye ? 1.0 : scale_term(*lens, c.focal));

        const LensIntrinsics li = lens_intrinsics_at({&profile, std::uint64_t(c.video_w), std::uint64_t(c.video_h)},
                                                     LensLookup{c.focal, std::nullopt});
        const DistortionModel model = distortion_model_from_name(profile.distortion_model.value_or(""));
        KernelParams kp;
        for (std::size_t k = 0; k < 12; ++k) kp.k[k] = float(li.distortion_coeffs[k]);
        const double fx = li.camera_matrix[0][0], fy = li.camera_matrix[1][1];

        // How far out the lens reaches: where its radius stops growing with the ray (a strong
        // barrel lens turns back before the frame's corner), else far beyond the frame. A pixel
        // further out has no ray; one inside has, and the inverse must find it.
        double reach = 0.0;
        for (int t = 1; t < 40000; ++t) {
            const auto f = distortion_models::distort_point(model, float(std::tan(t * 1.5707963267948966 / 40000)), 0.0f, 1.0f, kp);
            const double r = f.x * std::min(fx, fy);
            if (!(r > reach)) break;
            reach = r;
        }
        double own = 0.0, library = 0.0;
        int inverted = 0, points = 0;
        constexpr int kN = 32;
        for (int j = 0; j <= kN; ++j)
            for (int i = 0; i <= kN; ++i) {
                if (i == kN / 2 && j == kN / 2) continue;  // the centre itself has no direction
                // A source pixel, about the frame's centre.
                const double ox = (double(i) / kN - 0.5) * (c.video_w - 1) * c.reach;
                const double oy = (double(j) / kN - 0.5) * (c.video_h - 1) * c.reach;
                ++points;
                const auto u = distortion_models::undistort_point(model, {float(ox / fx), float(oy / fy)}, kp);
                const bool has_ray = std::hypot(ox, oy) < reach - 1.0;
                EXPECT_EQ(u.has_value(), has_ray || std::hypot(ox, oy) < reach)
                    << "at " << ox << ", " << oy << " px (the lens reaches " << reach << " px)";
                if (!u) continue;
                ++inverted;
                const auto back = distortion_models::distort_point(model, u->x, u->y, 1.0f, kp);
                own = std::max(own, std::hypot(back.x * fx - ox, back.y * fy - oy));
                float res[2];
                if (!mod.ApplyGeometryDistortion(float(lx0 + u->x * ray_to_library), float(ly0 + u->y * ray_to_library), 1, 1, res))
                    continue;
                library = std::max(library, std::hypot(res[0] - lx0 - ox, res[1] - ly0 - oy));
            }
        EXPECT_GT(inverted, points / 2);
        EXPECT_LT(own, 0.01) << "through the engine's own forward map";
        // Within the converter's hundredth of a pixel and the inverse's own.
        EXPECT_LT(library, 0.02) << "through the library's forward map";
        std::printf("%-40s %-70s %7.2f mm  fx %9.1f  worst %.5f px (own), %.5f px (library)\n", c.what, key.c_str(),
                    c.focal, fx, own, library);
    }
}

#elif VANTORIX_ORACLE_TESTS

TEST(LensCollectionOracle, TheEnginePutsEveryPointWhereTheLibraryDoes) {
    VX_REQUIRE_ORACLE(false, "the lens database's library (liblensfun-dev)");
}

#endif  // VANTORIX_ORACLE_TESTS && VX_LENSFUN

}  // namespace
}  // namespace vantorix::core
