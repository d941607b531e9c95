// Profiles derived from one calibration: rotated, expanded to compatible settings, and with their
// interpolations resolved.

#include <vantorix/core/lens/lens_profile.hpp>

#include <korvel/util/decode_budget.hpp>
#include <korvel/util/float_text.hpp>
#include <korvel/util/numeric.hpp>
#include <korvel/util/text.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

namespace vantorix::core {

namespace {

constexpr std::array<std::string_view, 9> kModelNames = {
    "opencv_fisheye", "opencv_standard", "poly3", "poly5", "ptlens", "insta360",
    "gopro_superview", "gopro_hyperview", "digital_stretch"};

std::uint64_t round_to_unsigned(double v) { return korvel::round_saturating<std::uint64_t>(v); }
std::uint64_t trunc_to_unsigned(double v) { return korvel::saturating_cast<std::uint64_t>(v); }
std::int64_t round_to_signed(double v) { return korvel::round_saturating<std::int64_t>(v); }

std::uint64_t even(std::uint64_t v) { return v & ~std::uint64_t{1}; }

bool is_unsigned_int(const JsonValue& v) { return v.is_number_unsigned(); }

const JsonValue* member(const JsonValue& obj, std::string_view name) {
    if (!obj.is_object()) return nullptr;
    for (const auto& [k, v] : obj.get_ref<const JsonValue::object_t&>())
        if (k == name) return &v;
    return nullptr;
}

JsonValue* member(JsonValue& obj, std::string_view name) {
    if (!obj.is_object()) return nullptr;
    for (auto& [k, v] : obj.get_ref<JsonValue::object_t&>())
        if (k == name) return &v;
    return nullptr;
}

// Removes a member by moving the last member into its place (the other members keep theirs).
void swap_remove(JsonValue& obj, std::string_view name) {
    auto& members = static_cast<std::vector<std::pair<const std::string, JsonValue>>&>(obj.get_ref<JsonValue::object_t&>());
    std::size_t at = members.size();
    for (std::size_t i = 0; i < members.size(); ++i)
        if (members[i].first == name) {
            at = i;
            break;
        }
    if (at == members.size()) return;
    // The keys are const inside the object, so it is rebuilt in the new order.
    JsonValue::object_t rebuilt;
    const std::size_t last = members.size() - 1;
    for (std::size_t i = 0; i < last; ++i) {
        auto& src = i == at ? members[last] : members[i];
        static_cast<std::vector<std::pair<const std::string, JsonValue>>&>(rebuilt).emplace_back(src.first,
                                                                                                 std::move(src.second));
    }
    obj.get_ref<JsonValue::object_t&>() = std::move(rebuilt);
}

// The heap bytes a value holds (its own slot aside): what a copy of it allocates.
std::uint64_t json_bytes(const JsonValue& value) {
    std::uint64_t bytes = 0;
    std::vector<const JsonValue*> pending{&value};
    while (!pending.empty()) {
        const JsonValue& v = *pending.back();
        pending.pop_back();
        if (v.is_string()) {
            bytes += v.get_ref<const std::string&>().size();
        } else if (v.is_array()) {
            bytes += v.size() * sizeof(JsonValue);
            for (const auto& e : v) pending.push_back(&e);
        } else if (v.is_object()) {
            for (const auto& [k, e] : v.get_ref<const JsonValue::object_t&>()) {
                bytes += sizeof(std::pair<const std::string, JsonValue>) + k.size();
                pending.push_back(&e);
            }
        }
    }
    return bytes;
}

// The heap bytes a copy of a profile allocates, its interpolations (raw and resolved) included.
std::uint64_t heap_bytes(const LensProfile& p, std::size_t depth = 0) {
    std::uint64_t bytes = 0;
    for (const std::string* t : {&p.name, &p.note, &p.calibrated_by, &p.camera_brand, &p.camera_model, &p.lens_model,
                                 &p.camera_setting, &p.identifier, &p.calibrator_version, &p.date, &p.path_to_file})
        bytes += t->size();
    for (const auto* t : {&p.distortion_model, &p.digital_lens, &p.checksum})
        if (*t) bytes += (*t)->size();
    bytes += p.fisheye_params.camera_matrix.size() * sizeof(std::array<double, 3>) +
             p.fisheye_params.distortion_coeffs.size() * sizeof(double);
    if (p.digital_lens_params) bytes += p.digital_lens_params->size() * sizeof(double);
    bytes += p.compatible_settings.size() * sizeof(JsonValue);
    for (const auto& e : p.compatible_settings) bytes += json_bytes(e);
    if (p.sync_settings) bytes += json_bytes(*p.sync_settings);
    if (p.interpolations) bytes += json_bytes(*p.interpolations);
    // (readers bound the nesting; deeper ones, built in code, are counted as one profile each)
    for (const auto& [k, sub] : p.parsed_interpolations)
        bytes += sizeof(LensProfile) + 4 * sizeof(void*) + (depth < json::kMaxDepth ? heap_bytes(sub, depth + 1) : 0);
    return bytes;
}

// What the copies made from one profile may allocate on the heap: the decode budget of the
// profile's own heap bytes, so that no profile within the count limits can multiply itself past
// it. (The copies' fixed part is bounded by the count limits themselves.)
korvel::DecodeBudget copies_budget(const LensProfile& p) { return korvel::DecodeBudget(heap_bytes(p)); }

JsonError spent_budget(const korvel::DecodeBudget& budget, std::string_view what, std::size_t count) {
    return JsonError{fmt::format("its {} {} need more than the {} bytes allowed for a profile of {} bytes", count, what,
                                 budget.limit(), budget.file_size())};
}

}  // namespace

DistortionModel distortion_model_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kModelNames.size(); ++i)
        if (kModelNames[i] == name) return static_cast<DistortionModel>(i);
    return DistortionModel::OpenCVFisheye;
}

std::string_view distortion_model_name(DistortionModel model) {
    const auto i = static_cast<std::size_t>(model);
    return i < kModelNames.size() ? kModelNames[i] : kModelNames[0];
}

namespace {

JsonError depth_error() { return JsonError{"recursion limit exceeded"}; }

// Profiles nest through their interpolations. Readers bound that depth; a profile built in code
// can nest deeper, and past the readers' limit the derivations fail instead of recursing on.
bool rotate_in_place(LensProfile& p, std::size_t depth) {
    if (depth >= json::kMaxDepth) return false;
    std::swap(p.calib_dimension.w, p.calib_dimension.h);
    std::swap(p.orig_dimension.w, p.orig_dimension.h);
    if (p.output_dimension) std::swap(p.output_dimension->w, p.output_dimension->h);
    std::swap(p.input_horizontal_stretch, p.input_vertical_stretch);
    auto& m = p.fisheye_params.camera_matrix;
    if (m.size() == 3) {
        std::swap(m[0][0], m[1][1]);
        std::swap(m[0][2], m[1][2]);
    }
    for (auto& e : p.compatible_settings) {
        JsonValue* w = member(e, "width");
        JsonValue* h = member(e, "height");
        if (w && h && is_unsigned_int(*w) && is_unsigned_int(*h)) std::swap(*w, *h);
    }
    for (auto& [k, sub] : p.parsed_interpolations)
        if (!rotate_in_place(sub, depth + 1)) return false;
    return true;
}

// The fx, cx (row 0) and fy, cy (row 1) numbers of each member of raw interpolations, scaled as
// the profile's own matrix is: resolution copies them over the scaled matrix later.
void scale_raw_interpolations(JsonValue& interpolations, double rw, double rh, double focal_factor = 1.0) {
    if (!interpolations.is_object()) return;
    for (auto& [name, v] : interpolations.get_ref<JsonValue::object_t&>()) {
        JsonValue* cm = member(v, "camera_matrix");
        if (!cm || !cm->is_array()) continue;
        auto scale = [&](std::size_t row, std::size_t col, double ratio) {
            if (row >= cm->size() || !(*cm)[row].is_array() || col >= (*cm)[row].size()) return;
            JsonValue& e = (*cm)[row][col];
            if (e.is_number()) e = e.get<double>() * ratio;
        };
        scale(0, 0, rw * focal_factor);
        scale(0, 2, rw);
        scale(1, 1, rh * focal_factor);
        scale(1, 2, rh);
    }
}

bool frame_in_place(LensProfile& p, std::uint64_t w, std::uint64_t h, double focal_factor, std::size_t depth) {
    if (depth >= json::kMaxDepth) return false;
    if (p.calib_dimension.w != 0 && p.calib_dimension.h != 0) {
        const double rw = static_cast<double>(w) / static_cast<double>(p.calib_dimension.w);
        const double rh = static_cast<double>(h) / static_cast<double>(p.calib_dimension.h);
        auto scale = [&](Dimensions& d) {
            d.w = round_to_unsigned(static_cast<double>(d.w) * rw);
            d.h = round_to_unsigned(static_cast<double>(d.h) * rh);
        };
        scale(p.orig_dimension);
        if (p.output_dimension) scale(*p.output_dimension);
        p.calib_dimension = {w, h};
        auto& m = p.fisheye_params.camera_matrix;
        if (m.size() >= 2) {
            m[0][0] *= rw * focal_factor;
            m[0][2] *= rw;
            m[1][1] *= rh * focal_factor;
            m[1][2] *= rh;
        }
        if (p.interpolations) scale_raw_interpolations(*p.interpolations, rw, rh, focal_factor);
    }
    for (auto& [k, sub] : p.parsed_interpolations)
        if (!frame_in_place(sub, w, h, focal_factor, depth + 1)) return false;
    return true;
}

// Scales the sizes (rounded to even) and, when both ratios agree, the camera matrix. The
// interpolations are scaled alike, resolved or still raw, so that a rescaled zoom clip keeps its
// focal lengths whichever comes first.
bool resize_in_place(LensProfile& p, double rw, double rh, std::size_t depth) {
    if (depth >= json::kMaxDepth) return false;
    auto scale = [&](Dimensions& d) {
        d.w = even(round_to_unsigned(static_cast<double>(d.w) * rw));
        d.h = even(round_to_unsigned(static_cast<double>(d.h) * rh));
    };
    scale(p.calib_dimension);
    scale(p.orig_dimension);
    auto& m = p.fisheye_params.camera_matrix;
    if (m.size() >= 2 && std::fabs(rw - rh) < 0.001) {
        m[0][0] *= rw;
        m[0][2] *= rw;
        m[1][1] *= rh;
        m[1][2] *= rh;
        if (p.interpolations) scale_raw_interpolations(*p.interpolations, rw, rh);
    }
    if (p.output_dimension) scale(*p.output_dimension);
    for (auto& [k, sub] : p.parsed_interpolations)
        if (!resize_in_place(sub, rw, rh, depth + 1)) return false;
    return true;
}

}  // namespace

// Delegating: once the empty profile exists, a failing assignment runs the destructor.
LensProfile::LensProfile(const LensProfile& other) : LensProfile() { *this = other; }

LensProfile::~LensProfile() {
    for (JsonValue& e : compatible_settings) json::release(e);
    if (sync_settings) json::release(*sync_settings);
    if (interpolations) json::release(*interpolations);
}

std::expected<LensProfile, JsonError> LensProfile::rotated() const {
    LensProfile p = *this;
    if (!rotate_in_place(p, 0)) return std::unexpected(depth_error());
    return p;
}

std::expected<LensProfile, JsonError> LensProfile::framed(std::uint64_t width, std::uint64_t height,
                                                          double focal_factor) const {
    LensProfile p = *this;
    if (width == 0 || height == 0) return p;
    if (!frame_in_place(p, width, height, focal_factor, 0)) return std::unexpected(depth_error());
    return p;
}

std::expected<std::vector<LensProfile>, JsonError> LensProfile::expand_compatible_settings() const {
    std::vector<LensProfile> out;
    out.reserve(compatible_settings.size() + 1);
    out.push_back(*this);
    // The copies start from one profile without the list: each carrying it (clear() keeps the
    // capacity) made the expansion quadratic in the number of entries. Each copy is drawn from
    // the profile's budget: a large free member would otherwise be copied for every entry.
    LensProfile base = *this;
    std::vector<JsonValue>().swap(base.compatible_settings);
    korvel::DecodeBudget budget = copies_budget(*this);
    const std::uint64_t copy_bytes = heap_bytes(base);
    for (const auto& e : compatible_settings) {
        if (!e.is_object()) continue;
        if (!budget.draw(copy_bytes + json_bytes(e)))
            return std::unexpected(spent_budget(budget, "compatible settings", compatible_settings.size()));
        LensProfile p = base;

        const JsonValue* wv = member(e, "width");
        const JsonValue* hv = member(e, "height");
        if (wv && hv) {
            const std::uint64_t W = is_unsigned_int(*wv) ? wv->get<std::uint64_t>() : 0;
            const std::uint64_t H = is_unsigned_int(*hv) ? hv->get<std::uint64_t>() : 0;
            if (W > 0 && H > 0) {
                double rw = static_cast<double>(W) / static_cast<double>(p.calib_dimension.w);
                const double rh = static_cast<double>(H) / static_cast<double>(p.calib_dimension.h);
                if (const JsonValue* dl = member(e, "digital_lens"); dl && dl->is_string()) {
                    const auto& s = dl->get_ref<const std::string&>();
                    if (s == "gopro_superview")
                        rw /= 1.33333333333;
                    else if (s == "gopro_hyperview")
                        rw /= 1.55555555555;
                }
                if (!resize_in_place(p, rw, rh, 0)) return std::unexpected(depth_error());
            }
        }
        auto number_or_none = [&](std::string_view name, std::optional<double>& field) {
            if (const JsonValue* v = member(e, name))
                field = v->is_number() ? std::optional<double>(v->get<double>()) : std::nullopt;
        };
        number_or_none("frame_readout_time", p.frame_readout_time);
        if (const JsonValue* v = member(e, "fps"); v && v->is_number()) p.fps = v->get<double>();
        number_or_none("crop", p.crop);
        if (const JsonValue* v = member(e, "interpolations")) p.interpolations = *v;
        if (const JsonValue* v = member(e, "digital_lens"))
            p.digital_lens = v->is_string() ? std::optional<std::string>(v->get<std::string>()) : std::nullopt;
        number_or_none("focal_length", p.focal_length);
        number_or_none("crop_factor", p.crop_factor);
        if (const JsonValue* v = member(e, "sync_settings")) {
            if (!p.sync_settings) {
                p.sync_settings = *v;
            } else {
                // The entry's pattern replaces the profile's instead of being merged into it.
                if (member(*v, "custom_sync_pattern") && member(*p.sync_settings, "custom_sync_pattern"))
                    swap_remove(*p.sync_settings, "custom_sync_pattern");
                merge_json(*p.sync_settings, *v);
            }
        }
        if (const JsonValue* v = member(e, "identifier")) p.identifier = v->is_string() ? v->get<std::string>() : std::string();
        p.is_copy = true;
        out.push_back(std::move(p));
    }
    return out;
}

namespace {

// Bounds no real lens or camera reaches: a focal length or principal point of 1e8 pixels, a
// frame side of 2^20 pixels, a distortion coefficient of 1e6, a stretch of 100. Past them the
// lens models overflow or give nothing but background.
constexpr double kMaxPixels = 1e8;
constexpr std::uint64_t kMaxSide = std::uint64_t{1} << 20;
constexpr double kMaxCoefficient = 1e6;
constexpr double kMaxStretch = 100.0;

// The distortion brings the frame's edge to no less than this fraction of its undistorted radius
// (barrel distortion of the widest rectilinear fits stays within a factor of a few).
constexpr double kMinEdgeReach = 1.0 / 16.0;
// A real lens sees the corner of its calibration frame at an angle between a hundredth of a
// degree and a half turn: the frame's half diagonal over the focal length (the corner's radius in
// normalised camera coordinates, its angle in radians for an equidistant fisheye) lies within
// these. A focal length of 1e-3 px for a 64x36 frame would put the corner 36,700 radians out.
constexpr double kMinCornerRadius = 1.0 / 16384.0;
constexpr double kMaxCornerRadius = 3.14159265358979323846;
// The calibration frame and the video it is used for differ by at most this factor per side (the
// profile is scaled to the video; proxies and crops of a calibrated mode are far closer).
constexpr double kMaxCalibrationScale = 64.0;

// Why the model's radial map folds over between the frame's centre and the middle of its longer
// side (at the radius `edge` in normalised distorted coordinates): an image radius reached twice
// has no single ray, and the inverse map the warp needs gives nothing there. Walks the
// undistorted radius (or, for the fisheye models, the ray's angle) outwards until the distorted
// radius reaches the edge; none when it rises all the way (or the model's domain ends first).
std::optional<std::string> radial_fold(DistortionModel model, const std::vector<double>& coefficients, double edge) {
    std::array<double, 12> k{};
    for (std::size_t i = 0; i < k.size() && i < coefficients.size(); ++i) k[i] = coefficients[i];
    const double xi = k[5];
    // The walk's end: for the fisheye models the ray's largest angle, for the others the
    // undistorted radius of a ray 89.4 degrees off the axis.
    double limit = 100.0;
    switch (model) {
        case DistortionModel::OpenCVFisheye: limit = kMaxCornerRadius / 2.0; break;
        case DistortionModel::Insta360:
            // Rays with cos(theta) + xi <= 0 do not project.
            limit = xi > -1.0 ? 0.999 * std::acos(std::max(-xi, -1.0)) : 0.0;
            break;
        case DistortionModel::OpenCVStandard:
        case DistortionModel::Poly3:
        case DistortionModel::Poly5:
        case DistortionModel::PtLens: break;
        default: return std::nullopt;  // the digital lenses work on pixels, not on rays
    }
    const auto distorted = [&](double t) {
        const double t2 = t * t;
        switch (model) {
            case DistortionModel::OpenCVFisheye:
                return t * (1.0 + k[0] * t2 + k[1] * t2 * t2 + k[2] * t2 * t2 * t2 + k[3] * t2 * t2 * t2 * t2);
            case DistortionModel::OpenCVStandard:
                return t * (1.0 + k[0] * t2 + k[1] * t2 * t2 + k[4] * t2 * t2 * t2) /
                       (1.0 + k[5] * t2 + k[6] * t2 * t2 + k[7] * t2 * t2 * t2);
            case DistortionModel::Poly3: return t * (1.0 + k[0] * t2);
            case DistortionModel::Poly5: return t * (1.0 + k[0] * t2 + k[1] * t2 * t2);
            case DistortionModel::PtLens: return t * (k[0] * t2 * t + k[1] * t2 + k[2] * t + 1.0);
            default: {  // Insta360: the unified camera model's projection, then its radial terms
                const double r = std::sin(t) / (std::cos(t) + xi);
                const double r2 = r * r;
                return r * (1.0 + k[0] * r2 + k[1] * r2 * r2 + k[2] * r2 * r2 * r2);
            }
        }
    };
    // Fine steps up to the edge's own radius, then growing ones out to the domain's end.
    const double fine = std::min(edge, limit) / 128.0;
    double previous = 0.0;
    for (double t = fine; t <= limit;) {
        const double d = distorted(t);
        if (!(d > previous))
            return fmt::format("distortion coefficients whose map folds over {:.3g} of the way to the frame's edge",
                               previous / edge);
        if (d >= edge) {
            // A real lens bends the edge's ray by a fraction of its angle, not by orders of
            // magnitude: reached this close to the axis, the whole frame is a pinhole of rays.
            if (t < edge * kMinEdgeReach)
                return fmt::format("distortion coefficients that bring the frame's edge within {:.3g} of its radius",
                                   t / edge);
            return std::nullopt;
        }
        previous = d;
        const double next = t < std::min(edge, limit) ? t + fine : t * 1.05;
        if (next > limit && t < limit) {
            t = limit;
            continue;
        }
        t = next;
    }
    return std::nullopt;
}

bool known_model(const std::optional<std::string>& name) {
    return !name || name->empty() ||
           std::find(kModelNames.begin(), kModelNames.end(), std::string_view(*name)) != kModelNames.end();
}

std::optional<std::string> implausible_at(const LensProfile& p, std::size_t depth, Dimensions video) {
    if (depth >= json::kMaxDepth) return "interpolations nested too deep";
    const auto& m = p.fisheye_params.camera_matrix;
    if (!m.empty()) {
        if (m.size() < 2) return fmt::format("a camera matrix of {} row", m.size());
        for (const double f : {m[0][0], m[1][1]})
            if (!(f > 0.0 && f <= kMaxPixels)) return fmt::format("focal length {} px", f);
        for (const double c : {m[0][2], m[1][2]})
            if (!(std::fabs(c) <= kMaxPixels)) return fmt::format("principal point {} px", c);
        for (const auto& row : m)
            for (const double v : row)
                if (!std::isfinite(v)) return fmt::format("camera matrix value {}", v);
        for (const Dimensions* d : {&p.calib_dimension, &p.orig_dimension})
            if (d->w > kMaxSide || d->h > kMaxSide) return fmt::format("frame size {}x{}", d->w, d->h);
    }
    if (p.output_dimension && (p.output_dimension->w > kMaxSide || p.output_dimension->h > kMaxSide))
        return fmt::format("output size {}x{}", p.output_dimension->w, p.output_dimension->h);
    auto coefficient = [](double k) { return std::fabs(k) <= kMaxCoefficient; };
    for (const double k : p.fisheye_params.distortion_coeffs)
        if (!coefficient(k)) return fmt::format("distortion coefficient {}", k);
    if (p.digital_lens_params)
        for (const double k : *p.digital_lens_params)
            if (!coefficient(k)) return fmt::format("digital lens parameter {}", k);
    // The digital stretch divides the frame's coordinates by its first two parameters.
    if (p.digital_lens == "digital_stretch") {
        const std::size_t given = p.digital_lens_params ? p.digital_lens_params->size() : 0;
        for (std::size_t i = 0; i < 2; ++i) {
            const double k = i < given ? (*p.digital_lens_params)[i] : 0.0;
            if (!(std::fabs(k) >= 1.0 / kMaxStretch && std::fabs(k) <= kMaxStretch))
                return fmt::format("digital stretch factor {}", k);
        }
    }
    for (const double st : {p.input_horizontal_stretch, p.input_vertical_stretch})
        if (!(st >= 0.0 && st <= kMaxStretch)) return fmt::format("stretch {}", st);
    if (p.focal_length && !(*p.focal_length > 0.0 && *p.focal_length <= kMaxPixels))
        return fmt::format("focal length {} mm", *p.focal_length);
    if (p.frame_readout_time && !std::isfinite(*p.frame_readout_time))
        return fmt::format("frame readout time {} ms", *p.frame_readout_time);
    if (!std::isfinite(p.fps) || p.fps < 0.0) return fmt::format("frame rate {}", p.fps);
    if (!known_model(p.distortion_model)) return fmt::format("unknown distortion model \"{}\"", korvel::escape_for_log(*p.distortion_model));
    if (!known_model(p.digital_lens)) return fmt::format("unknown digital lens \"{}\"", korvel::escape_for_log(*p.digital_lens));
    // What a real lens has, beyond each value's own range (a filled profile only).
    if (!m.empty()) {
        const Dimensions& calib = p.calib_dimension;
        if (calib.w != 0 && calib.h != 0) {
            // (std::hypot would ask for a newer C library than the bundle's floor)
            const double w = double(calib.w), h = double(calib.h);
            const double corner = std::sqrt(w * w + h * h) / 2.0 / std::min(m[0][0], m[1][1]);
            // The optical centre lies on the picture (a shifted or cropped mode moves it, by less
            // than half a frame).
            for (const auto& [c, side] : {std::pair{m[0][2], calib.w}, std::pair{m[1][2], calib.h}})
                if (!(c >= -0.5 * double(side) && c <= 1.5 * double(side)))
                    return fmt::format("principal point {} px for a {}x{} calibration", c, calib.w, calib.h);
            if (!(corner >= kMinCornerRadius && corner <= kMaxCornerRadius))
                return fmt::format("a focal length of {} px for a {}x{} calibration (the corner {:.3g} degrees off the axis)",
                                   std::min(m[0][0], m[1][1]), calib.w, calib.h, corner * 180.0 / kMaxCornerRadius);
            if (video.w != 0 && video.h != 0) {
                const double scale = std::max(double(calib.w) / double(video.w), double(calib.h) / double(video.h));
                const double inverse = std::max(double(video.w) / double(calib.w), double(video.h) / double(calib.h));
                if (scale > kMaxCalibrationScale || inverse > kMaxCalibrationScale)
                    return fmt::format("a {}x{} calibration for a {}x{} video", calib.w, calib.h, video.w, video.h);
            }
            // Fitted coefficients may turn in the corners, outside what the calibration saw; across
            // the frame's width they rise.
            const double edge = double(std::max(calib.w, calib.h)) / 2.0 / std::min(m[0][0], m[1][1]);
            if (auto why = radial_fold(distortion_model_from_name(p.distortion_model.value_or("")),
                                       p.fisheye_params.distortion_coeffs, edge))
                return why;
        }
    }
    for (const auto& [key, sub] : p.parsed_interpolations)
        if (auto why = implausible_at(sub, depth + 1, video)) return fmt::format("{} in the interpolation at {}", *why, key);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> LensProfile::implausible(Dimensions video) const { return implausible_at(*this, 0, video); }

std::expected<void, JsonError> LensProfile::resolve_interpolations(const ProfileLookup& lookup) {
    if (!parsed_interpolations.empty()) return {};
    if (digital_lens) {
        const DistortionModel m = distortion_model_from_name(*digital_lens);
        const std::uint64_t a = trunc_to_unsigned(static_cast<double>(calib_dimension.w) /
                                                  static_cast<double>(calib_dimension.h) * 100.0);
        if (m == DistortionModel::GoProSuperview) {
            if (a == 133) calib_dimension.w = round_to_unsigned(static_cast<double>(calib_dimension.w) * 1.3333333333333);
            lens_model = "Superview";
        } else if (m == DistortionModel::GoProHyperview) {
            if (a == 114) calib_dimension.w = round_to_unsigned(static_cast<double>(calib_dimension.w) * 1.55555555555);
            lens_model = "Hyperview";
        }
    }
    if (!interpolations || !interpolations->is_object()) return {};

    ParsedInterpolations result;
    // Each entry starts from its base without the raw table and the compatible settings, made
    // once per base: a copy of the whole table per entry was quadratic in the entries. Every
    // copy is drawn from the profile's budget, as a base's other members (a long note, large
    // sync settings) are copied for each entry.
    korvel::DecodeBudget budget = copies_budget(*this);
    struct Base {
        LensProfile profile;
        std::uint64_t copy_bytes = 0;
    };
    std::map<const LensProfile*, Base> bases;
    auto base_of = [&](const LensProfile* src) -> const Base& {
        auto [it, added] = bases.try_emplace(src);
        if (added) {
            LensProfile& b = it->second.profile;
            b = src == this ? LensProfile(*this) : *src;
            b.interpolations.reset();
            std::vector<JsonValue>().swap(b.compatible_settings);
            it->second.copy_bytes = heap_bytes(b);
        }
        return it->second;
    };
    const std::size_t entries = interpolations->size();
    for (const auto& [name, v] : interpolations->get_ref<const JsonValue::object_t&>()) {
        if (!v.is_object()) continue;
        const auto value = korvel::parse_f64(name);
        if (!value) continue;
        const std::int64_t key = round_to_signed(*value * 1000000.0);

        const LensProfile* base_src = this;
        if (const JsonValue* id = member(v, "identifier"); id && id->is_string() && lookup)
            if (const LensProfile* found = lookup(id->get_ref<const std::string&>())) base_src = found;
        const Base& base = base_of(base_src);
        if (!budget.draw(base.copy_bytes)) return std::unexpected(spent_budget(budget, "interpolations", entries));
        LensProfile b = base.profile;

        if (const JsonValue* cm = member(v, "camera_matrix"); cm && cm->is_array()) {
            auto& m = b.fisheye_params.camera_matrix;
            for (std::size_t i = 0; i < cm->size() && i < m.size(); ++i) {
                const JsonValue& row = (*cm)[i];
                if (!row.is_array()) continue;
                for (std::size_t j = 0; j < 3 && j < row.size(); ++j)
                    if (row[j].is_number()) m[i][j] = row[j].get<double>();
            }
        }
        if (const JsonValue* dc = member(v, "distortion_coeffs"); dc && dc->is_array()) {
            auto& k = b.fisheye_params.distortion_coeffs;
            for (std::size_t i = 0; i < dc->size() && i < k.size(); ++i)
                if ((*dc)[i].is_number()) k[i] = (*dc)[i].get<double>();
        }
        if (const JsonValue* fl = member(v, "focal_length"); fl && fl->is_number()) b.focal_length = fl->get<double>();
        result.insert_or_assign(key, std::move(b));
    }
    parsed_interpolations = std::move(result);
    return {};
}

std::expected<void, JsonError> LensProfile::resolve_interpolations(
    const std::map<std::string, LensProfile, std::less<>>& lookup) {
    return resolve_interpolations([&](std::string_view key) -> const LensProfile* {
        auto it = lookup.find(key);
        return it == lookup.end() ? nullptr : &it->second;
    });
}

}  // namespace vantorix::core
