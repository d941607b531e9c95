// Build-time converter: turns the XML files of the public lens-correction database (the lensfun
// data, CC BY-SA 3.0) into lens-profile JSON files in folders by maker, merged with our own
// profiles and one LICENSE file, ready for the tree embedding step.
//
//   vx_lensdb_convert <database folder> <own profiles folder> <licence text file or -> <output folder>
//
// The output folder is rewritten file by file only where contents change, so an unchanged
// database does not rebuild the embedded tree.

#include <expat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------------------------
// Reading the database

struct Distortion {
    std::string model;  // poly3, poly5, ptlens
    double focal = 0.0;
    std::array<double, 3> terms{};  // k1 | k1 k2 | a b c
};

struct Lens {
    std::string maker;
    std::string model;
    std::vector<std::string> mounts;
    std::string type = "rectilinear";
    std::optional<double> crop;
    double aspect = 1.5;  // the database's default when a lens names none
    std::vector<Distortion> distortions;
    std::string source;  // file name
};

struct Camera {
    std::string mount;
    double crop = 0.0;
};

struct Reader {
    std::vector<Lens> lenses;
    std::vector<Camera> cameras;
    std::string file;
    // Parser state
    std::vector<std::string> stack;
    std::string text;
    bool lang_attr = false;
    Lens lens;
    Camera camera;
    std::string camera_mount;
    bool bad_number = false;
};

double number(const char* s, bool& bad) {
    char* end = nullptr;
    const double v = std::strtod(s, &end);
    if (end == s || *end != '\0' || !std::isfinite(v)) bad = true;
    return v;
}

// "4:3" or a plain number.
double aspect_value(const std::string& s, bool& bad) {
    const auto colon = s.find(':');
    if (colon == std::string::npos) return number(s.c_str(), bad);
    const double a = number(s.substr(0, colon).c_str(), bad);
    const double b = number(s.substr(colon + 1).c_str(), bad);
    if (b == 0.0) bad = true;
    return b == 0.0 ? 1.5 : a / b;
}

std::string trimmed(std::string s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attrs) {
    auto& r = *static_cast<Reader*>(data);
    const std::string n = name;
    r.text.clear();
    r.lang_attr = false;
    for (int i = 0; attrs[i]; i += 2)
        if (std::string(attrs[i]) == "lang") r.lang_attr = true;
    const std::string parent = r.stack.empty() ? "" : r.stack.back();
    if (n == "lens" && parent == "lensdatabase") r.lens = Lens{}, r.lens.source = r.file;
    if (n == "camera" && parent == "lensdatabase") r.camera = Camera{};
    if (n == "distortion" && parent == "calibration" && r.stack.size() >= 2 && r.stack[r.stack.size() - 2] == "lens") {
        Distortion d;
        bool bad = false;
        for (int i = 0; attrs[i]; i += 2) {
            const std::string k = attrs[i];
            if (k == "model") d.model = attrs[i + 1];
            else if (k == "focal") d.focal = number(attrs[i + 1], bad);
            else if (k == "k1" || k == "a") d.terms[0] = number(attrs[i + 1], bad);
            else if (k == "k2" || k == "b") d.terms[1] = number(attrs[i + 1], bad);
            else if (k == "c") d.terms[2] = number(attrs[i + 1], bad);
        }
        if (bad) r.bad_number = true;
        else r.lens.distortions.push_back(d);
    }
    r.stack.push_back(n);
}

void XMLCALL on_end(void* data, const XML_Char* name) {
    auto& r = *static_cast<Reader*>(data);
    const std::string n = name;
    r.stack.pop_back();
    const std::string parent = r.stack.empty() ? "" : r.stack.back();
    const std::string t = trimmed(r.text);
    bool bad = false;
    if (parent == "lens") {
        // Names in other languages (a lang attribute) are translations; the plain one is the name.
        if (n == "maker" && !r.lang_attr) r.lens.maker = t;
        else if (n == "model" && !r.lang_attr) r.lens.model = t;
        else if (n == "mount") r.lens.mounts.push_back(t);
        else if (n == "type") r.lens.type = t;
        else if (n == "cropfactor") r.lens.crop = number(t.c_str(), bad);
        else if (n == "aspect-ratio") r.lens.aspect = aspect_value(t, bad);
    } else if (parent == "camera") {
        if (n == "mount") r.camera.mount = t;
        else if (n == "cropfactor") r.camera.crop = number(t.c_str(), bad);
    } else if (parent == "lensdatabase") {
        if (n == "lens") r.lenses.push_back(r.lens);
        if (n == "camera") r.cameras.push_back(r.camera);
    }
    if (bad) r.bad_number = true;
    r.text.clear();
}

void XMLCALL on_text(void* data, const XML_Char* s, int len) {
    static_cast<Reader*>(data)->text.append(s, static_cast<std::size_t>(len));
}

bool read_xml(const fs::path& path, Reader& r) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) return false;
    XML_Parser p = XML_ParserCreate("UTF-8");
    XML_SetUserData(p, &r);
    XML_SetElementHandler(p, on_start, on_end);
    XML_SetCharacterDataHandler(p, on_text);
    r.file = path.filename().string();
    r.stack.clear();
    const bool ok = XML_Parse(p, bytes.data(), static_cast<int>(bytes.size()), 1) == XML_STATUS_OK;
    if (!ok)
        std::cerr << "vx_lensdb_convert: " << path << ": " << XML_ErrorString(XML_GetErrorCode(p)) << " at line "
                  << XML_GetCurrentLineNumber(p) << "\n";
    XML_ParserFree(p);
    return ok;
}

// ---------------------------------------------------------------------------------------------
// The conversion
//
// The database's models map an undistorted radius r_u to a distorted radius r_d, both in units of
// a reference length R (pixels): half the shorter side of a frame of the calibration's aspect
// ratio, measured the database's way (pixel centres at whole coordinates, the frame spanning
// w - 1 by h - 1). A frame of w x h pixels of that aspect has the same sensor diagonal, so
//     R = hypot(w - 1, h - 1) / (2 sqrt(A^2 + 1))        (= (h - 1) / 2 when w / h is exactly A).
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
// The constant term must stay positive (s > 0), else the lens is left out.

constexpr double kFullFrameDiagonal = 43.266615305567871;  // hypot(36, 24) mm

struct Frame {
    int w = 0;
    int h = 0;
};

// A frame of the calibration's aspect with a short side of 3240 pixels: 4:3, 3:2, 16:9 and 1:1 all
// give whole, even widths.
Frame calib_frame(double aspect) {
    const double a = aspect >= 1.0 ? aspect : 1.0 / aspect;
    constexpr int h = 3240;
    int w = static_cast<int>(std::lround(h * a));
    w -= w % 2;
    return {w, h};
}

double reference_length(Frame fr, double aspect) {
    const double a = aspect >= 1.0 ? aspect : 1.0 / aspect;
    return std::hypot(fr.w - 1.0, fr.h - 1.0) / (2.0 * std::sqrt(a * a + 1.0));
}

double focal_pixels(Frame fr, double focal_mm, double crop) {
    return focal_mm * std::hypot(fr.w - 1.0, fr.h - 1.0) * crop / kFullFrameDiagonal;
}

struct Converted {
    std::string model;  // our model name
    double f = 0.0;
    std::vector<double> coeffs;
    double worst_px = 0.0;  // fisheye fits only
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
    } else if (d.model == "ptlens") {
        const double s = 1.0 - d.terms[0] - d.terms[1] - d.terms[2];
        if (!(s > 0.0)) return std::nullopt;
        const double g = F / (s * R);
        c.model = "ptlens";
        c.coeffs = {d.terms[0] / s * g * g * g, d.terms[1] / s * g * g, d.terms[2] / s * g};
    } else {
        return std::nullopt;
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
std::optional<Converted> convert_fisheye(const Lens& lens, const Distortion& d, double F, double R, Frame fr) {
    if (!projection(lens.type, 0.1)) return std::nullopt;
    auto radius = [&](double th) { return db_distort(d, F * *projection(lens.type, th), R); };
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

struct Setting {
    double focal;
    Converted conv;
};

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
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", y, m, d);
        r.date = buf;
    }
    return r;
}

std::string profile_json(const Lens& lens, double crop, Frame fr, const std::vector<Setting>& settings,
                         const std::string& identifier, const Release& release) {
    const Setting& base = settings.front();
    std::string mounts;
    for (const auto& m : lens.mounts) mounts += (mounts.empty() ? "" : ", ") + m;
    std::ostringstream o;
    o << "{\n"
      << "  \"name\": " << json_string(lens.maker + " " + lens.model) << ",\n"
      << "  \"note\": "
      << json_string("From the lensfun database (" + lens.source + "), " + lens.type + " lens" +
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
    if (settings.size() > 1) {
        // A zoom: one profile, its calibrated focal lengths as interpolations by focal length.
        o << "  \"interpolations\": {";
        for (std::size_t i = 0; i < settings.size(); ++i) {
            const auto& s = settings[i];
            o << (i ? "," : "") << "\n    " << json_string(focal_key(s.focal)) << ": {\"focal_length\": " << num(s.focal)
              << ", \"camera_matrix\": " << matrix(s.conv.f, fr) << ", \"distortion_coeffs\": " << coeff_list(s.conv.coeffs)
              << "}";
        }
        o << "\n  },\n";
    }
    o << "  \"focal_length\": " << num(base.focal) << ",\n"
      << "  \"crop_factor\": " << num(crop) << ",\n"
      << "  \"is_copy\": false,\n"
      << "  \"rating\": null\n"
      << "}\n";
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

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {(std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()};
}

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
    Reader reader;
    for (const auto& x : xmls)
        if (!read_xml(x, reader)) return 1;

    std::map<std::string, std::string> files;  // output path -> contents
    std::set<std::string> own_identifiers;
    // Our own profiles first: they keep their paths, and converted names step aside for them.
    for (fs::recursive_directory_iterator it(own_dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        const std::string rel = fs::relative(it->path(), own_dir).generic_string();
        files[rel] = read_file(it->path());
    }

    const Release release = release_of(db_dir);
    std::map<std::string, double> mount_crop;
    for (const auto& c : reader.cameras)
        if (c.crop > 0.0 && !mount_crop.count(c.mount)) mount_crop[c.mount] = c.crop;

    int rect = 0, fisheye = 0, left_out_projection = 0, left_out_fit = 0, left_out_scale = 0, no_crop = 0,
        no_calibration = 0, zooms = 0, left_out_focal = 0;
    double worst_fit = 0.0;
    std::string worst_fit_lens;
    std::set<std::string> identifiers;
    for (const auto& lens : reader.lenses) {
        if (lens.distortions.empty()) {
            ++no_calibration;
            continue;
        }
        std::optional<double> crop = lens.crop;
        for (const auto& m : lens.mounts)
            if (!crop && mount_crop.count(m)) crop = mount_crop[m];
        if (!crop || !(*crop > 0.0)) {
            ++no_crop;
            continue;
        }
        const Frame fr = calib_frame(lens.aspect);
        const double R = reference_length(fr, lens.aspect);
        const bool rectilinear = lens.type == "rectilinear";
        // One profile per lens and model: the calibrated focal lengths, ascending, the first of
        // each focal length kept.
        std::map<std::string, std::map<double, Distortion>> by_model;
        for (const auto& d : lens.distortions) by_model[d.model].emplace(d.focal, d);
        for (const auto& [model, by_focal] : by_model) {
            std::vector<Setting> settings;
            for (const auto& [focal, d] : by_focal) {
                if (!(focal > 0.0)) {
                    ++left_out_focal;
                    continue;
                }
                const double F = focal_pixels(fr, focal, *crop);
                std::optional<Converted> c;
                if (rectilinear) {
                    c = convert_rectilinear(d, F, R);
                    if (!c) ++left_out_scale;
                } else if (!projection(lens.type, 0.1)) {
                    ++left_out_projection;
                } else {
                    c = convert_fisheye(lens, d, F, R, fr);
                    if (c && c->worst_px > 0.01) {
                        std::cerr << "vx_lensdb_convert: left out " << lens.maker << " " << lens.model << " at " << focal
                                  << " mm: the fisheye model is off by " << c->worst_px << " px\n";
                        c.reset();
                    }
                    if (!c) ++left_out_fit;
                    else if (c->worst_px > worst_fit) worst_fit = c->worst_px, worst_fit_lens = lens.maker + " " + lens.model;
                }
                if (c) settings.push_back({focal, *c});
            }
            if (settings.empty()) continue;
            (rectilinear ? rect : fisheye) += static_cast<int>(settings.size());
            if (settings.size() > 1) ++zooms;
            // Keys of the collection: a prefix no camera identifier has (those start with the
            // camera's brand and hold its frame size), then maker, model, crop factor and model.
            std::string id_base = "lensdb:" + lens.maker + "/" + lens.model + "/crop " + focal_key(*crop);
            if (by_model.size() > 1) id_base += "/" + model;
            std::string id = id_base;
            for (int n = 2; identifiers.count(id); ++n) id = id_base + "#" + std::to_string(n);
            identifiers.insert(id);
            const std::string folder = safe_name(lens.maker);
            std::string base = folder + "/" + safe_name(lens.model) + "_crop" + safe_name(focal_key(*crop));
            if (by_model.size() > 1) base += "_" + model;
            std::string path = base + ".json";
            for (int n = 2; files.count(path); ++n) path = base + "_" + std::to_string(n) + ".json";
            files[path] = profile_json(lens, *crop, fr, settings, id, release);
        }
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
    if (reader.bad_number) std::cout << "vx_lensdb_convert: values that were no numbers were skipped\n";
    std::cout << "vx_lensdb_convert: " << reader.lenses.size() << " lenses read from " << xmls.size() << " files; "
              << rect << " rectilinear settings converted exactly, " << fisheye
              << " fisheye-type settings fitted to opencv_fisheye (worst " << worst_fit << " px, " << worst_fit_lens
              << "); " << zooms << " zooms kept as one profile with interpolations; left out: " << left_out_projection
              << " settings of a projection the models lack, " << left_out_fit << " fisheye settings not fitted within 0.01 px, "
              << left_out_scale << " settings without a positive scale term, " << left_out_focal
              << " settings without a focal length, " << no_crop << " lenses without a crop factor, "
              << no_calibration << " lenses without a distortion calibration\n";
    return 0;
}
