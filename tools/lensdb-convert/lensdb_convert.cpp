// Build-time converter: turns the public lens-correction database (the lensfun data, CC BY-SA 3.0)
// into lens-profile JSON files in folders by maker, merged with our own profiles and one LICENSE
// file, ready for the tree embedding step. The database is read through its own library
// (liblensfun), so its rules (which calibration counts, crop factors, aspect, interpolation along
// the focal length) are the library's; the bundle never links it.
//
//   vx_lensdb_convert <database folder> <own profiles folder> <licence text file or -> <output folder>
//
// The output folder is rewritten file by file only where contents change, so an unchanged
// database does not rebuild the embedded tree. Every calibration or lens left out is named.

#include <lensfun.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {(std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()};
}

// ---------------------------------------------------------------------------------------------
// Reading the database

struct Distortion {
    std::string model;  // poly3, poly5, ptlens
    double focal = 0.0;
    std::array<double, 3> terms{};  // k1 | k1 k2 | a b c
};

std::optional<std::string> model_name(lfDistortionModel m) {
    switch (m) {
        case LF_DIST_MODEL_POLY3: return "poly3";
        case LF_DIST_MODEL_POLY5: return "poly5";
        case LF_DIST_MODEL_PTLENS: return "ptlens";
        default: return std::nullopt;
    }
}

std::string type_name(lfLensType t) {
    switch (t) {
        case LF_RECTILINEAR: return "rectilinear";
        case LF_FISHEYE: return "fisheye";
        case LF_PANORAMIC: return "panoramic";
        case LF_EQUIRECTANGULAR: return "equirectangular";
        case LF_FISHEYE_ORTHOGRAPHIC: return "orthographic";
        case LF_FISHEYE_STEREOGRAPHIC: return "stereographic";
        case LF_FISHEYE_EQUISOLID: return "equisolid";
        case LF_FISHEYE_THOBY: return "fisheye_thoby";
        default: return "unknown";
    }
}

std::string ml_text(const lfMLstr s) { return s ? std::string(s) : std::string(); }

// Where a lens of the database comes from: its file (the last one naming it, as a later file
// overrides an earlier one in the library).
std::string lens_key(const lfLens& l) {
    return ml_text(l.Maker) + '\n' + ml_text(l.Model) + '\n' + std::to_string(l.CropFactor);
}

// Every file must be a database file the library reads; one that is not ends the conversion.
bool load_database(const std::vector<fs::path>& xmls, lfDatabase& db, std::map<std::string, std::string>& source) {
    for (const auto& x : xmls) {
        std::error_code ec;
        if (!fs::is_regular_file(x, ec)) {
            std::cerr << "vx_lensdb_convert: " << x << ": not a file\n";
            return false;
        }
        const std::string bytes = read_file(x);
        const std::string name = x.filename().string();
        // The library takes a file cut short as the lenses before the cut, silently: a database
        // file ends with its root element's end tag.
        const auto last = bytes.find_last_not_of(" \t\r\n");
        if (last == std::string::npos || last + 1 < 15 || bytes.compare(last + 1 - 15, 15, "</lensdatabase>") != 0) {
            std::cerr << "vx_lensdb_convert: " << x << ": not a lens database the library can read (damaged XML: it does "
                         "not end with </lensdatabase>)\n";
            return false;
        }
        lfDatabase alone;
        if (alone.Load(name.c_str(), bytes.data(), bytes.size()) != LF_NO_ERROR ||
            db.Load(name.c_str(), bytes.data(), bytes.size()) != LF_NO_ERROR) {
            std::cerr << "vx_lensdb_convert: " << x
                      << ": not a lens database the library can read (damaged XML, or a lens it refuses: its warning "
                         "above says where)\n";
            return false;
        }
        for (const lfLens* const* l = alone.GetLenses(); l && *l; ++l) source[lens_key(**l)] = name;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// The conversion
//
// The database's models map an undistorted radius r_u to a distorted radius r_d, both in units of
// a reference length R (pixels): half the shorter side of a frame of the calibration's aspect
// ratio. The library measures a frame of n pixels between its outermost pixel centres, as
// spanning n - 1, and gives a frame of w x h the sensor's diagonal, so
//     R = hypot(w - 1, h - 1) / (2 sqrt(A^2 + 1)),
// and the profile is written in that measure for its calibration frame: the engine on that frame
// puts every point where the library does (about the frame's centre). The lens-profile loader
// keeps that measure when it serves a collection profile to a video of another size.
// Our models take a ray x_u = tan(angle) and give x_d, with the pixel radius f x_d. With f the
// focal length in pixels, F = focal_mm x hypot(w - 1, h - 1) / hypot(36 mm, 24 mm) x crop (the
// database's measure of the frame again, as its own change of projection uses it), a ray of
// radius x_u is the database's r_u = x_u F / (s R), where s is the database's scale-keeping
// factor (the value of its polynomial's constant term). Putting x = x_u and equating pixel radii,
// R r_d(r_u) = F x_d(x):
//   poly3:  R r_u (1 - k1 + k1 r_u^2)     with s = 1 - k1:
//           x_d = x (1 + k x^2),          k  = k1 / (1 - k1) (F / (s R))^2
//   poly5:  R r_u (1 + k1 r_u^2 + k2 r_u^4), s = 1:
//           x_d = x (1 + k0 x^2 + k1' x^4), k0 = k1 (F/R)^2, k1' = k2 (F/R)^4
//   ptlens: R r_u (a r_u^3 + b r_u^2 + c r_u + d), d = 1 - a - b - c = s:
//           x_d = x (k0 x^3 + k1 x^2 + k2 x + 1), k0 = a/d (F/(dR))^3, k1 = b/d (F/(dR))^2,
//           k2 = c/d (F/(dR))
// Check of poly3: R r_u (1 - k1)(1 + k1/(1 - k1) r_u^2) with r_u = x F / (s R) gives
// F x (1 + k1/(1 - k1) (F/(sR))^2 x^2). The corrected image of the database is then ours scaled
// by 1/s about the centre; the mapping between source pixels and rays is the same.
// The constant term must stay positive (s > 0), else the setting is left out.

constexpr double kFullFrameDiagonal = 43.266615305567871;  // hypot(36, 24) mm

struct Frame {
    int w = 0;
    int h = 0;
};

// Every calibration frame is 4608 wide: 3:2, 4:3, 16:9 and 1:1 give whole, even heights, and so do
// the full-width 16:9 and 17:9 (4096 x 2160) crops of each, so that a crop copy's size is the
// crop's exactly and the engine's resize to a video of that aspect stays uniform.
constexpr int kCalibWidth = 4608;

int even(double v) {
    const long n = std::lround(v);
    return static_cast<int>(n - n % 2);
}

Frame calib_frame(double aspect) { return {kCalibWidth, even(kCalibWidth / aspect)}; }

// The library's diagonal of a frame: between its outermost pixel centres.
double library_diagonal(Frame fr) { return std::hypot(fr.w - 1.0, fr.h - 1.0); }

double reference_length(Frame fr, double aspect) {
    return library_diagonal(fr) / (2.0 * std::sqrt(aspect * aspect + 1.0));
}

double focal_pixels(Frame fr, double focal_mm, double crop) {
    return focal_mm * library_diagonal(fr) * crop / kFullFrameDiagonal;
}

struct Converted {
    std::string model;  // our model name
    double f = 0.0;
    std::vector<double> coeffs;
    double worst_px = 0.0;  // fisheye fits only
};

template <class T>
struct Outcome {
    std::optional<T> value;
    std::string reason;  // when there is no value
};

std::optional<Converted> convert_rectilinear(const Distortion& d, double F, double R) {
    Converted c;
    c.f = F;
    if (d.model == "poly3") {
        const double s = 1.0 - d.terms[0];
        if (!(s > 0.0)) return std::nullopt;
        const double g = F / (s * R);
        c.model = "poly3";
        c.coeffs = {d.terms[0] / s * g * g};
    } else if (d.model == "poly5") {
        const double g = F / R;
        c.model = "poly5";
        c.coeffs = {d.terms[0] * g * g, d.terms[1] * g * g * g * g};
    } else {
        const double s = 1.0 - d.terms[0] - d.terms[1] - d.terms[2];
        if (!(s > 0.0)) return std::nullopt;
        const double g = F / (s * R);
        c.model = "ptlens";
        c.coeffs = {d.terms[0] / s * g * g * g, d.terms[1] / s * g * g, d.terms[2] / s * g};
    }
    return c;
}

// The database's distorted radius (pixels) of an undistorted radius (pixels).
double db_distort(const Distortion& d, double ru_px, double R) {
    const double r = ru_px / R;
    const auto& t = d.terms;
    double rd = r;
    if (d.model == "poly3") rd = r * (1.0 - t[0] + t[0] * r * r);
    else if (d.model == "poly5") rd = r * (1.0 + t[0] * r * r + t[1] * r * r * r * r);
    else if (d.model == "ptlens") rd = r * (t[0] * r * r * r + t[1] * r * r + t[2] * r + 1.0 - t[0] - t[1] - t[2]);
    return rd * R;
}

// Radius on the database's undistorted image of a fisheye type, for a ray at angle theta from the
// axis, in units of the focal length.
std::optional<double> projection(const std::string& type, double theta) {
    if (type == "fisheye") return theta;  // equidistant
    if (type == "equisolid") return 2.0 * std::sin(theta / 2.0);
    if (type == "stereographic") return 2.0 * std::tan(theta / 2.0);
    if (type == "orthographic") return std::sin(theta);
    if (type == "fisheye_thoby") return 1.47 * std::sin(0.713 * theta);
    return std::nullopt;
}

// Solves the small symmetric system A x = b by Gaussian elimination with partial pivoting.
bool solve(std::vector<std::vector<long double>> A, std::vector<long double> b, std::vector<long double>& x) {
    const std::size_t n = b.size();
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t p = i;
        for (std::size_t r = i + 1; r < n; ++r)
            if (std::fabs(A[r][i]) > std::fabs(A[p][i])) p = r;
        if (A[p][i] == 0.0L) return false;
        std::swap(A[i], A[p]);
        std::swap(b[i], b[p]);
        for (std::size_t r = i + 1; r < n; ++r) {
            const long double m = A[r][i] / A[i][i];
            for (std::size_t k = i; k < n; ++k) A[r][k] -= m * A[i][k];
            b[r] -= m * b[i];
        }
    }
    x.assign(n, 0.0L);
    for (std::size_t i = n; i-- > 0;) {
        long double s = b[i];
        for (std::size_t k = i + 1; k < n; ++k) s -= A[i][k] * x[k];
        x[i] = s / A[i][i];
    }
    return true;
}

// A fisheye-type lens: the ray angle theta gives the pixel radius R r_d(F g(theta) / R). The
// fisheye model gives f theta (1 + k0 theta^2 + k1 theta^4 + k2 theta^6 + k3 theta^8), which is
// linear in (f, f k0, ..., f k3): a least-squares fit over the angles the calibrated frame covers
// (up to its corner). Returns the fit with its worst error in pixels over those angles.
std::optional<Converted> convert_fisheye(const std::string& type, const Distortion& d, double F, double R, Frame fr) {
    if (!projection(type, 0.1)) return std::nullopt;
    auto radius = [&](double th) { return db_distort(d, F * *projection(type, th), R); };
    const double corner = std::hypot(fr.w / 2.0, fr.h / 2.0);
    // The angle of the frame's corner: the radius must grow monotonically up to it, below 90
    // degrees (the model takes rays in front of the camera).
    constexpr double kMaxTheta = 1.5533430342749532;  // 89 degrees
    constexpr int kSteps = 4000;
    double theta_max = -1.0;
    double prev = 0.0;
    for (int i = 1; i <= kSteps; ++i) {
        const double th = kMaxTheta * i / kSteps;
        const double r = radius(th);
        if (!(r > prev)) return std::nullopt;
        if (r >= corner) {
            // Bisect within the last step.
            double lo = kMaxTheta * (i - 1) / kSteps, hi = th;
            for (int k = 0; k < 60; ++k) {
                const double mid = 0.5 * (lo + hi);
                (radius(mid) < corner ? lo : hi) = mid;
            }
            theta_max = hi;
            break;
        }
        prev = r;
    }
    if (theta_max <= 0.0) return std::nullopt;
    constexpr int kSamples = 2000;
    std::vector<std::vector<long double>> A(5, std::vector<long double>(5, 0.0L));
    std::vector<long double> b(5, 0.0L);
    for (int i = 1; i <= kSamples; ++i) {
        const long double th = theta_max * i / kSamples;
        std::array<long double, 5> basis{};
        long double p = th;
        for (auto& v : basis) v = p, p *= th * th;
        const long double y = radius(double(th));
        for (int r = 0; r < 5; ++r) {
            for (int c = 0; c < 5; ++c) A[r][c] += basis[r] * basis[c];
            b[r] += basis[r] * y;
        }
    }
    std::vector<long double> a;
    if (!solve(A, b, a) || !(a[0] > 0.0L)) return std::nullopt;
    Converted c;
    c.model = "opencv_fisheye";
    c.f = double(a[0]);
    for (int i = 1; i < 5; ++i) c.coeffs.push_back(double(a[i] / a[0]));
    for (int i = 0; i <= 4 * kSamples; ++i) {
        const double th = theta_max * i / (4 * kSamples);
        const double t2 = th * th;
        const double model = c.f * th * (1 + c.coeffs[0] * t2 + c.coeffs[1] * t2 * t2 + c.coeffs[2] * t2 * t2 * t2 +
                                         c.coeffs[3] * t2 * t2 * t2 * t2);
        c.worst_px = std::max(c.worst_px, std::fabs(model - radius(th)));
    }
    return c;
}

// ---------------------------------------------------------------------------------------------
// Writing

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char ch : s) {
        if (ch == '"' || ch == '\\') out += '\\', out += char(ch);
        else if (ch < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", ch);
            out += buf;
        } else out += char(ch);
    }
    return out + "\"";
}

std::string num(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    std::string s = buf;
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

std::string short_num(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

std::string focal_key(double focal) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.6g", focal);
    return buf;
}

// File and folder names: letters, digits and a few marks; everything else becomes "_".
std::string safe_name(const std::string& s) {
    std::string out;
    for (unsigned char ch : s) {
        const bool keep = std::isalnum(ch) || ch == '.' || ch == '-' || ch == '+';
        if (keep) out += char(ch);
        else if (out.empty() || out.back() != '_') out += '_';
    }
    while (!out.empty() && (out.back() == '_' || out.back() == '.')) out.pop_back();
    while (!out.empty() && (out.front() == '_' || out.front() == '.')) out.erase(out.begin());
    return out.empty() ? "unnamed" : out;
}

std::string matrix(double f, Frame fr) {
    return "[[" + num(f) + ", 0.0, " + num(fr.w / 2.0) + "], [0.0, " + num(f) + ", " + num(fr.h / 2.0) +
           "], [0.0, 0.0, 1.0]]";
}

std::string coeff_list(const std::vector<double>& c) {
    std::string s = "[";
    for (std::size_t i = 0; i < c.size(); ++i) s += (i ? ", " : "") + num(c[i]);
    return s + "]";
}

// Which release of the database the profiles come from: its timestamp (seconds since 1970).
struct Release {
    std::string version;  // "lensfun database 1645386247"
    std::string date;     // "2022-02-20", empty without a timestamp
};

Release release_of(const fs::path& db_dir) {
    Release r{"lensfun database", ""};
    std::ifstream in(db_dir / "timestamp.txt");
    long long t = 0;
    if (in >> t && t > 0) {
        r.version += " " + std::to_string(t);
        // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
        long long z = t / 86400 + 719468;
        const long long era = (z >= 0 ? z : z - 146096) / 146097;
        const long long doe = z - era * 146097;
        const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        const long long mp = (5 * doy + 2) / 153;
        const long long d = doy - (153 * mp + 2) / 5 + 1;
        const long long m = mp < 10 ? mp + 3 : mp - 9;
        const long long y = yoe + era * 400 + (m <= 2);
        char buf[48];
        std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", y, m, d);
        r.date = buf;
    }
    return r;
}

// ---------------------------------------------------------------------------------------------
// Settings: one lens at one focal length

// What converting a setting needs of its lens.
struct LensGeometry {
    std::string type;  // rectilinear or a fisheye type
    double crop = 1.0;
    double aspect = 1.5;  // at least 1
    Frame fr;
    double R = 0.0;
};

bool fits_single(double v) { return std::isfinite(v) && std::fabs(v) <= double(FLT_MAX); }

std::string px(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4g", v);
    return buf;
}

// The engine keeps coefficients in single precision and refuses what is not finite: such a
// setting is refused here with its reason instead.
Outcome<Converted> convert_setting(const LensGeometry& g, const Distortion& d) {
    for (double t : d.terms)
        if (!std::isfinite(t)) return {std::nullopt, "a value that is not finite"};
    const double F = focal_pixels(g.fr, d.focal, g.crop);
    std::optional<Converted> c;
    if (g.type == "rectilinear") {
        c = convert_rectilinear(d, F, g.R);
        if (!c) return {std::nullopt, "no positive scale term"};
    } else {
        c = convert_fisheye(g.type, d, F, g.R, g.fr);
        if (!c) return {std::nullopt, "no fisheye fit (the radius does not grow up to the frame's corner)"};
        if (c->worst_px > 0.01)
            return {std::nullopt, "the fisheye fit is off by " + px(c->worst_px) + " px (more than 0.01 px)"};
    }
    if (!fits_single(c->f)) return {std::nullopt, "a focal length in pixels beyond single precision"};
    for (double k : c->coeffs)
        if (!fits_single(k)) return {std::nullopt, "a coefficient beyond single precision"};
    return {c, {}};
}

// The pixel radius our model gives a ray at angle theta from the axis.
double model_radius(const Converted& c, double theta) {
    const auto& k = c.coeffs;
    if (c.model == "opencv_fisheye") {
        const double t2 = theta * theta;
        return c.f * theta * (1 + t2 * (k[0] + t2 * (k[1] + t2 * (k[2] + t2 * k[3]))));
    }
    const double x = std::tan(theta);
    if (c.model == "poly3") return c.f * x * (1 + k[0] * x * x);
    if (c.model == "poly5") return c.f * x * (1 + x * x * (k[0] + k[1] * x * x));
    return c.f * x * (1 + x * (k[2] + x * (k[1] + x * k[0])));  // ptlens
}

Converted lerp(const Converted& a, const Converted& b, double t) {
    Converted c = a;
    c.f = a.f * (1.0 - t) + b.f * t;
    for (std::size_t i = 0; i < c.coeffs.size(); ++i) c.coeffs[i] = a.coeffs[i] * (1.0 - t) + b.coeffs[i] * t;
    return c;
}

// How far, in pixels of a 6000-pixel-wide frame, the blend puts a ray from where the exact
// setting puts it, over the rays that land on the frame: out to the frame's corner, or to where
// the lens's radius stops growing (a strong barrel distortion that never reaches the corner).
double blend_error(const Converted& blended, const Converted& exact, Frame fr) {
    const double corner = std::hypot(fr.w / 2.0, fr.h / 2.0);
    constexpr int kSteps = 512;
    constexpr double kMaxTheta = 1.5533430342749532;  // 89 degrees
    double worst = 0.0, last = 0.0;
    for (int i = 1; i <= kSteps; ++i) {
        const double th = kMaxTheta * i / kSteps;
        const double r = model_radius(exact, th);
        if (!(r > last)) break;
        last = r;
        worst = std::max(worst, std::fabs(model_radius(blended, th) - r));
        if (!(r < corner)) break;
    }
    return worst * 6000.0 / fr.w;
}

struct Setting {
    double focal;
    Converted conv;
};

// Focal lengths as the profile writes them (six digits), so the key is the position converted.
double position(double focal) { return std::strtod(focal_key(focal).c_str(), nullptr); }

// The library's own setting at a focal length (its interpolation between calibrations).
Outcome<Converted> library_setting(const lfLens& lens, const LensGeometry& g, double focal) {
    lfLensCalibDistortion r{};
    if (!lens.InterpolateDistortion(float(focal), r)) return {std::nullopt, "the library gives no distortion there"};
    const auto model = model_name(r.Model);
    if (!model) return {std::nullopt, "an unknown distortion model"};
    return convert_setting(g, {*model, focal, {r.Terms[0], r.Terms[1], r.Terms[2]}});
}

// The engine blends the neighbouring positions of a zoom linearly; the library interpolates its
// terms along the focal length, and our coefficients grow with a power of the focal length (a ray
// of the same angle lies further out on the longer lens), so a blend between two calibrations is
// off by up to 20 px. Between two calibrations the positions are spaced evenly (from the library's
// own interpolation), as few as keep the blend within kBlendTolerance of the library at the
// quarter points of every step; the blend's error shrinks with the square of the step, which
// gives the first guess of their number.
// Their number grows with one over the square root of the tolerance; they are written apart
// from the profiles (positions_text), as values, since a whole profile per position would not fit
// in memory once loaded.
constexpr double kBlendTolerance = 0.01;  // px at 6000 wide
constexpr int kMaxSteps = 4096;
// The engine refuses a profile with more interpolations than this (kMaxInterpolations), also
// when a project stores it.
constexpr std::size_t kMaxPositions = 4096;

// The worst blend error over the quarter points of [a, b]; none when the library has no setting
// there.
Outcome<double> step_error(const lfLens& lens, const LensGeometry& g, const Setting& a, const Setting& b) {
    double worst = 0.0;
    for (double t : {0.25, 0.5, 0.75}) {
        const double focal = a.focal + (b.focal - a.focal) * t;
        const auto exact = library_setting(lens, g, focal);
        if (!exact.value) return {std::nullopt, "at " + px(focal) + " mm (between calibrations): " + exact.reason};
        worst = std::max(worst, blend_error(lerp(a.conv, b.conv, t), *exact.value, g.fr));
    }
    return {worst, {}};
}

// The positions strictly between two calibrations; the reason when the library's interpolation
// there cannot be converted.
Outcome<std::vector<Setting>> positions_between(const lfLens& lens, const LensGeometry& g, const Setting& a,
                                                const Setting& b) {
    const auto whole = step_error(lens, g, a, b);
    if (!whole.value) return {std::nullopt, whole.reason};
    int steps = std::max(1, static_cast<int>(std::ceil(std::sqrt(*whole.value / kBlendTolerance))));
    for (; steps <= kMaxSteps; ++steps) {
        std::vector<Setting> between;
        bool fits = true;
        Setting prev = a;
        for (int i = 1; i <= steps && fits; ++i) {
            Setting next = b;
            if (i < steps) {
                const double focal = position(a.focal + (b.focal - a.focal) * i / steps);
                if (!(focal > prev.focal && focal < b.focal))
                    return {std::nullopt, "positions closer than the focal lengths' six digits"};
                const auto s = library_setting(lens, g, focal);
                if (!s.value) return {std::nullopt, "at " + px(focal) + " mm (between calibrations): " + s.reason};
                next = {focal, *s.value};
            }
            const auto e = step_error(lens, g, prev, next);
            if (!e.value) return {std::nullopt, e.reason};
            fits = *e.value <= kBlendTolerance;
            if (i < steps) between.push_back(next);
            prev = next;
        }
        if (fits) return {between, {}};
    }
    return {std::nullopt, "more than " + std::to_string(kMaxSteps) + " positions needed between calibrations"};
}

// ---------------------------------------------------------------------------------------------
// Profiles

struct LensInfo {
    std::string maker;
    std::string model;
    std::string file;
    std::string type;
    std::vector<std::string> mounts;
};

// A full-width centre crop of the calibrated frame that a camera records video in.
struct CropCopy {
    std::string aspect;  // "16:9"
    Frame fr;
};

// Video aspects: 16:9 and the 17:9 of 4096 x 2160.
std::vector<CropCopy> crop_copies(Frame fr) {
    std::vector<CropCopy> out;
    const std::pair<const char*, double> aspects[] = {{"16:9", 16.0 / 9.0}, {"17:9", 4096.0 / 2160.0}};
    for (const auto& [name, a] : aspects)
        if (double(fr.w) / fr.h < a - 0.01) out.push_back({name, {fr.w, even(fr.w / a)}});
    return out;
}

std::string profile_json(const LensInfo& lens, double crop, Frame fr, const std::vector<Setting>& settings,
                         const std::string& identifier, const Release& release) {
    const Setting& base = settings.front();
    std::string mounts;
    for (const auto& m : lens.mounts) mounts += (mounts.empty() ? "" : ", ") + m;
    std::ostringstream o;
    o << "{\n"
      << "  \"name\": " << json_string(lens.maker + " " + lens.model) << ",\n"
      << "  \"note\": "
      << json_string("From the lensfun database (" + lens.file + "), " + lens.type + " lens" +
                     (mounts.empty() ? "" : ", mounts " + mounts) + "; crop factor " + focal_key(crop) +
                     ". Licence CC BY-SA 3.0, see LICENSE.")
      << ",\n"
      << "  \"calibrated_by\": \"lensfun database contributors\",\n"
      << "  \"camera_brand\": " << json_string(lens.maker) << ",\n"
      << "  \"camera_model\": \"\",\n"
      << "  \"lens_model\": " << json_string(lens.model) << ",\n"
      << "  \"camera_setting\": \"\",\n"
      << "  \"calib_dimension\": {\"w\": " << fr.w << ", \"h\": " << fr.h << "},\n"
      << "  \"orig_dimension\": {\"w\": " << fr.w << ", \"h\": " << fr.h << "},\n"
      << "  \"input_horizontal_stretch\": 1.0,\n"
      << "  \"input_vertical_stretch\": 1.0,\n"
      << "  \"official\": false,\n"
      << "  \"asymmetrical\": false,\n"
      << "  \"fisheye_params\": {\"RMS_error\": 0.0, \"camera_matrix\": " << matrix(base.conv.f, fr)
      << ", \"distortion_coeffs\": " << coeff_list(base.conv.coeffs) << "},\n"
      << "  \"identifier\": " << json_string(identifier) << ",\n"
      // The engine takes a profile with a calibrating tool's version as a calibration.
      << "  \"calibrator_version\": " << json_string(release.version) << ",\n"
      << "  \"date\": " << json_string(release.date) << ",\n"
      << "  \"distortion_model\": " << json_string(base.conv.model) << ",\n";
    // A video of a stills camera is a full-width centre crop of its sensor: the same pixels per
    // ray and the same centre, a lower frame. The lens-profile loader picks the copy of the
    // video's aspect, so the resize to the video's size stays uniform.
    const auto crops = crop_copies(fr);
    if (!crops.empty()) {
        o << "  \"compatible_settings\": [";
        for (std::size_t i = 0; i < crops.size(); ++i)
            o << (i ? "," : "") << "\n    {\"width\": " << crops[i].fr.w << ", \"height\": " << crops[i].fr.h
              << ", \"identifier\": " << json_string(identifier + "/" + crops[i].aspect) << "}";
        o << "\n  ],\n";
    }
    o << "  \"focal_length\": " << num(base.focal) << ",\n"
      << "  \"crop_factor\": " << num(crop) << ",\n"
      << "  \"is_copy\": false,\n"
      << "  \"rating\": null\n"
      << "}\n";
    return o.str();
}

// A zoom's positions, beside its profile as "<profile path less .json>.positions": the centre of
// the calibrated frame on the first line, then one position a line: its interpolation key, its
// focal length in mm, its focal length in pixels and the model's coefficients. The database reads
// them into the profile's interpolations only when the profile is looked up, so loading the
// collection never holds the thousands of positions a dense zoom carries. Ten digits keep the
// blend far below a thousandth of a pixel.
std::string positions_text(const std::vector<Setting>& settings, Frame fr) {
    std::ostringstream o;
    o << fr.w / 2 << ' ' << fr.h / 2 << '\n';
    for (const auto& s : settings) {
        o << focal_key(s.focal) << ' ' << short_num(s.focal) << ' ' << short_num(s.conv.f);
        for (double k : s.conv.coeffs) o << ' ' << short_num(k);
        o << '\n';
    }
    return o.str();
}

bool write_if_changed(const fs::path& path, const std::string& text) {
    {
        std::ifstream old(path, std::ios::binary);
        if (old) {
            const std::string prev((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
            if (prev == text) return true;
        }
    }
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    return static_cast<bool>(f);
}

// What is left out, one line each: file, lens and reason.
struct Report {
    int left_out = 0;
    void drop(const LensInfo& l, double crop, const std::string& what) {
        ++left_out;
        std::cout << "vx_lensdb_convert: left out " << l.file << ": " << l.maker << " " << l.model << " (crop "
                  << focal_key(crop) << ")" << (what.starts_with("at ") ? " " : ": ") << what << "\n";
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: vx_lensdb_convert <database folder> <own profiles> <licence file or -> <output>\n";
        return 2;
    }
    const fs::path db_dir = argv[1], own_dir = argv[2], out_dir = argv[4];
    const std::string licence_file = argv[3];

    std::vector<fs::path> xmls;
    std::error_code ec;
    for (fs::directory_iterator it(db_dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".xml") xmls.push_back(it->path());
    if (ec || xmls.empty()) {
        std::cerr << "vx_lensdb_convert: no database files in " << db_dir << "\n";
        return 1;
    }
    std::sort(xmls.begin(), xmls.end());
    lfDatabase db;
    std::map<std::string, std::string> source;
    if (!load_database(xmls, db, source)) return 1;

    std::map<std::string, std::string> files;  // output path -> contents
    // Our own profiles first: they keep their paths, and converted names step aside for them.
    for (fs::recursive_directory_iterator it(own_dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        const std::string rel = fs::relative(it->path(), own_dir).generic_string();
        files[rel] = read_file(it->path());
    }

    const Release release = release_of(db_dir);
    Report report;
    int lenses = 0, rect = 0, fisheye = 0, zooms = 0, added = 0, copies = 0;
    long positions_written = 0;
    std::size_t most_positions = 0;
    double worst_fit = 0.0;
    std::string worst_fit_lens;
    std::set<std::string> identifiers;
    for (const lfLens* const* it = db.GetLenses(); it && *it; ++it) {
        const lfLens& L = **it;
        ++lenses;
        const auto from = source.find(lens_key(L));
        LensInfo info{ml_text(L.Maker), ml_text(L.Model), from != source.end() ? from->second : "?", type_name(L.Type), {}};
        for (char** m = L.Mounts; m && *m; ++m) info.mounts.push_back(*m);
        const double crop = position(L.CropFactor);
        if (!L.CalibDistortion || !L.CalibDistortion[0]) {
            report.drop(info, crop, "no distortion calibration");
            continue;
        }
        if (!(std::isfinite(crop) && crop > 0.0)) {
            report.drop(info, crop, "no positive crop factor");
            continue;
        }
        const double raw_aspect = L.AspectRatio;
        if (!(std::isfinite(raw_aspect) && raw_aspect > 0.0)) {
            report.drop(info, crop, "aspect ratio " + px(raw_aspect) + " is not positive");
            continue;
        }
        LensGeometry g;
        g.type = info.type;
        g.crop = crop;
        g.aspect = raw_aspect >= 1.0 ? raw_aspect : 1.0 / raw_aspect;
        if (g.aspect > 10.0) {
            report.drop(info, crop, "aspect ratio " + px(raw_aspect) + " is absurd");
            continue;
        }
        g.fr = calib_frame(g.aspect);
        g.R = reference_length(g.fr, g.aspect);
        if (g.type != "rectilinear" && !projection(g.type, 0.1)) {
            report.drop(info, crop, "a projection the lens models lack (" + g.type + ")");
            continue;
        }

        // The calibrations the library interpolates: its own choice among two at one focal length,
        // and of one model where a lens mixes them (it warns and takes one); the others named.
        lfLensCalibDistortion probe{};
        std::optional<std::string> lib_model;
        if (L.InterpolateDistortion(L.CalibDistortion[0]->Focal, probe)) lib_model = model_name(probe.Model);
        lfLens clean(L);
        while (clean.CalibDistortion && clean.CalibDistortion[0]) clean.RemoveCalibDistortion(0);
        std::set<double> focals;
        for (lfLensCalibDistortion** c = L.CalibDistortion; *c; ++c) {
            const auto m = model_name((*c)->Model);
            const double focal = position((*c)->Focal);
            const std::string at = "at " + focal_key(focal) + " mm: ";
            if (!m) report.drop(info, crop, at + "an unknown distortion model");
            else if (!(std::isfinite(focal) && focal > 0.0)) report.drop(info, crop, at + "no positive focal length");
            else if (!std::all_of(std::begin((*c)->Terms), std::end((*c)->Terms), [](float t) { return std::isfinite(t); }))
                report.drop(info, crop, at + "a value that is not finite");
            else if (m != lib_model)
                report.drop(info, crop, at + "a " + *m + " calibration where the library interpolates the lens's " +
                                            lib_model.value_or("none") + " calibrations");
            else {
                clean.AddCalibDistortion(*c);
                focals.insert(focal);
            }
        }

        std::vector<Setting> calibrated;
        for (double focal : focals) {
            const auto s = library_setting(clean, g, focal);
            if (s.value) calibrated.push_back({focal, *s.value});
            else report.drop(info, crop, "at " + focal_key(focal) + " mm: " + s.reason);
        }
        if (calibrated.empty()) continue;
        std::vector<Setting> settings{calibrated.front()};
        for (std::size_t i = 1; i < calibrated.size(); ++i) {
            const auto between = positions_between(clean, g, calibrated[i - 1], calibrated[i]);
            if (between.value) {
                added += static_cast<int>(between.value->size());
                settings.insert(settings.end(), between.value->begin(), between.value->end());
            } else {
                report.drop(info, crop, "between " + focal_key(calibrated[i - 1].focal) + " and " +
                                            focal_key(calibrated[i].focal) + " mm: " + between.reason);
            }
            settings.push_back(calibrated[i]);
        }
        if (settings.size() > kMaxPositions) {
            report.drop(info, crop, "needs " + std::to_string(settings.size()) + " positions, more than the engine's " +
                                        std::to_string(kMaxPositions));
            continue;
        }
        (g.type == "rectilinear" ? rect : fisheye) += static_cast<int>(calibrated.size());
        for (const auto& s : calibrated)
            if (s.conv.worst_px > worst_fit) worst_fit = s.conv.worst_px, worst_fit_lens = info.maker + " " + info.model;
        if (calibrated.size() > 1) ++zooms;

        // Keys of the collection: a prefix no camera identifier has (those start with the
        // camera's brand and hold its frame size), then maker, model and crop factor.
        const std::string id_base = "lensdb:" + info.maker + "/" + info.model + "/crop " + focal_key(crop);
        std::string id = id_base;
        for (int n = 2; identifiers.count(id); ++n) id = id_base + "#" + std::to_string(n);
        identifiers.insert(id);
        const std::string base = safe_name(info.maker) + "/" + safe_name(info.model) + "_crop" + safe_name(focal_key(crop));
        std::string path = base + ".json";
        for (int n = 2; files.count(path); ++n) path = base + "_" + std::to_string(n) + ".json";
        files[path] = profile_json(info, crop, g.fr, settings, id, release);
        if (settings.size() > 1) {
            files[path.substr(0, path.size() - 5) + ".positions"] = positions_text(settings, g.fr);
            positions_written += static_cast<long>(settings.size());
            most_positions = std::max(most_positions, settings.size());
        }
        copies += static_cast<int>(crop_copies(g.fr).size());
    }

    // LICENSE: ours, then the database's attribution and licence.
    std::string licence = files.count("LICENSE") ? files["LICENSE"] : std::string{};
    licence +=
        "\nThe other lens profiles are adapted from the lensfun lens database (Debian package\n"
        "liblensfun-data-v1; distortion calibrations by the lensfun contributors, originally based on\n"
        "the PTLens database by Tom Niemann and Andrew Zabolotny's lensfun), converted to this\n"
        "program's lens-profile format when the program is built. They are licensed under the\n"
        "Creative Commons Attribution-Share Alike 3.0 Unported License, as is the database; the\n"
        "adaptation is distributed under the same licence.\n";
    if (licence_file != "-") {
        const std::string text = read_file(licence_file);
        const auto at = text.find("Creative Commons Attribution-Share Alike 3.0 Unported License\n");
        if (at != std::string::npos) licence += "\n" + text.substr(at);
    }
    files["LICENSE"] = licence;

    // Remove stale outputs, then write what changed.
    std::set<fs::path> wanted;
    for (const auto& [p, _] : files) wanted.insert(out_dir / p);
    if (fs::exists(out_dir)) {
        std::vector<fs::path> stale;
        for (fs::recursive_directory_iterator it(out_dir, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file() && !wanted.count(it->path())) stale.push_back(it->path());
        for (const auto& p : stale) fs::remove(p, ec);
    }
    for (const auto& [p, text] : files)
        if (!write_if_changed(out_dir / p, text)) {
            std::cerr << "vx_lensdb_convert: cannot write " << (out_dir / p) << "\n";
            return 1;
        }
    std::cout << "vx_lensdb_convert: " << lenses << " lenses read from " << xmls.size() << " files; " << rect
              << " rectilinear settings converted exactly, " << fisheye
              << " fisheye-type settings fitted to opencv_fisheye (worst " << worst_fit << " px, " << worst_fit_lens
              << "); " << zooms << " zooms with " << added << " positions added between calibrations (" << positions_written << " positions in all, at most "
              << most_positions << " in one zoom); " << copies
              << " copies for video crops; " << report.left_out << " calibrations or lenses left out (named above)\n";
    return 0;
}
