// Camera intrinsics at a frame timestamp.

#include <vantorix/core/lens/lens_at_timestamp.hpp>

#include <korvel/util/numeric.hpp>

#include <algorithm>
#include <limits>

namespace vantorix::core {

namespace {

// The members of a profile that the intrinsics are made of. Built from references, so that a
// blend between two calibrated positions copies a few numbers rather than whole profiles.
struct LensValues {
    std::size_t rows = 0;  // rows of the camera matrix, all of them counted
    std::array<std::array<double, 3>, 3> m{};
    // The full length of the profile's list, which may exceed the twelve values kept in k. Entries
    // of k past the list stay zero.
    std::size_t coeff_count = 0;
    std::array<double, 12> k{};
    std::optional<double> crop;
    std::optional<double> focal_length;
    std::uint64_t calib_w = 0;
    std::uint64_t calib_h = 0;
    double stretch_h = 0.0;
    double stretch_v = 0.0;
    bool asymmetrical = false;
    std::optional<double> radial_distortion_limit;

    // Both loops are bounded by source and destination, so a short matrix or coefficient list
    // leaves zeros behind it and a long one is cut.
    static LensValues of(const LensProfile& p) {
        LensValues v;
        const auto& cm = p.fisheye_params.camera_matrix;
        v.rows = cm.size();
        for (std::size_t i = 0; i < 3 && i < cm.size(); ++i) v.m[i] = cm[i];
        const auto& k = p.fisheye_params.distortion_coeffs;
        v.coeff_count = k.size();
        for (std::size_t i = 0; i < 12 && i < k.size(); ++i) v.k[i] = k[i];
        v.crop = p.crop;
        v.focal_length = p.focal_length;
        v.calib_w = p.calib_dimension.w;
        v.calib_h = p.calib_dimension.h;
        v.stretch_h = p.input_horizontal_stretch;
        v.stretch_v = p.input_vertical_stretch;
        v.asymmetrical = p.asymmetrical;
        v.radial_distortion_limit = p.fisheye_params.radial_distortion_limit;
        return v;
    }
};

double lerp(double a, double b, double t) { return a * (1.0 - t) + b * t; }

// A sum can only overflow towards the sign of b, so that sign picks the limit returned.
std::int64_t sat_add(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return r;
}

// The snapshot's profile with the values of the two calibrated positions around it blended in.
LensValues blend(const LensProfile& base, const LensProfile& a, const LensProfile& b, double t) {
    // Whatever is not overwritten below stays the base's: the row and coefficient counts, the
    // asymmetry flag and the radial distortion limit.
    LensValues v = LensValues::of(base);
    const auto& ma = a.fisheye_params.camera_matrix;
    const auto& mb = b.fisheye_params.camera_matrix;
    // Only focal lengths and centre are blended, and only if all three matrices have the two rows
    // they sit in; otherwise the base's matrix stays.
    if (v.rows >= 2 && ma.size() >= 2 && mb.size() >= 2) {
        v.m[0][0] = lerp(ma[0][0], mb[0][0], t);
        v.m[1][1] = lerp(ma[1][1], mb[1][1], t);
        v.m[0][2] = lerp(ma[0][2], mb[0][2], t);
        v.m[1][2] = lerp(ma[1][2], mb[1][2], t);
    }
    const auto& ka = a.fisheye_params.distortion_coeffs;
    const auto& kb = b.fisheye_params.distortion_coeffs;
    // Lists of different lengths are not mixed; the base's coefficients then stay as they are.
    if (v.coeff_count != 0 && ka.size() == v.coeff_count && kb.size() == v.coeff_count)
        for (std::size_t i = 0; i < 12 && i < v.coeff_count; ++i) v.k[i] = lerp(ka[i], kb[i], t);
    // A missing crop counts as 1.0, so none and 2.0 at t = 0.5 give 1.5, and a blended result has
    // a crop even if the base has none.
    v.crop = lerp(a.crop.value_or(1.0), b.crop.value_or(1.0), t);
    if (a.focal_length && b.focal_length) v.focal_length = lerp(*a.focal_length, *b.focal_length, t);
    v.calib_w = korvel::round_saturating<std::uint64_t>(
        lerp(static_cast<double>(a.calib_dimension.w), static_cast<double>(b.calib_dimension.w), t));
    v.calib_h = korvel::round_saturating<std::uint64_t>(
        lerp(static_cast<double>(a.calib_dimension.h), static_cast<double>(b.calib_dimension.h), t));
    v.stretch_h = lerp(a.input_horizontal_stretch, b.input_horizontal_stretch, t);
    v.stretch_v = lerp(a.input_vertical_stretch, b.input_vertical_stretch, t);
    return v;
}

// Picks the values for a lens position: the base's without a position or table, an entry's own on
// an exact key, otherwise a blend of the two neighbours.
LensValues choose(const LensProfile& base, std::optional<double> position) {
    const auto& table = base.parsed_interpolations;
    if (!position || table.empty()) return LensValues::of(base);
    // Table keys are positions in millionths, rounded the same way when the interpolations are
    // resolved: 4.25 becomes 4250000.
    const std::int64_t k = korvel::round_saturating<std::int64_t>(*position * 1000000.0);
    if (auto it = table.find(k); it != table.end()) return LensValues::of(it->second);
    const std::int64_t first = table.begin()->first;
    const std::int64_t last = table.rbegin()->first;
    // Positions outside the table are pulled to one step inside its ends, so that they have a
    // neighbour on either side. With keys 1000000 and 2000000, position 5.0 gives c = 1999999 and
    // t = 0.999999.
    const std::int64_t c = std::max(std::min(k, sat_add(last, -1)), sat_add(first, 1));
    auto a = table.upper_bound(c);
    if (a == table.begin()) return LensValues::of(base);
    --a;
    // The clamp can land on a key that k missed: with keys 1000000 and 1000001, position 0 gives c
    // = 1000001.
    if (a->first == c) return LensValues::of(a->second);
    auto b = table.lower_bound(c);
    // Reached with a single entry, where c lies one past its key: that entry counts only on an
    // exact hit.
    if (b == table.end()) return LensValues::of(base);
    // The keys are converted before subtracting, since the difference of two distant int64 keys
    // could overflow.
    const double t = (static_cast<double>(c) - static_cast<double>(a->first)) /
                     (static_cast<double>(b->first) - static_cast<double>(a->first));
    return blend(base, a->second, b->second, t);
}

}  // namespace

std::int64_t lens_time_key(double timestamp_ms) { return korvel::ms_to_us_key(timestamp_ms); }

// Takes the matrix from the profile or a fallback, lets per-frame lens data override it, then
// scales it to video pixels if it is still in calibration pixels. Without a profile the default
// result is returned.
LensIntrinsics lens_intrinsics_at(const LensSnapshotView& snapshot, const LensLookup& found) {
    const std::optional<double>& lens_position = found.lens_position;
    const FrameLensParams* frame_params = found.frame_params ? &*found.frame_params : nullptr;
    LensIntrinsics out;
    if (!snapshot.profile) return out;
    // At least 1, because an unsized profile divides by these below.
    const double vw = static_cast<double>(std::max<std::uint64_t>(snapshot.video_width, 1));
    const double vh = static_cast<double>(std::max<std::uint64_t>(snapshot.video_height, 1));

    const LensValues v = choose(*snapshot.profile, lens_position);
    auto& m = out.camera_matrix;
    // Stays true while the matrix is in calibration pixels; each branch that computes it from the
    // video size clears it, or it would be scaled twice.
    bool scale = true;
    if (v.rows == 3) {
        const double crop = v.crop.value_or(1.0);
        m = v.m;
        // The crop divides the focal lengths only, not the centre: 1000 with a crop of 2 becomes
        // 500.
        m[0][0] = v.m[0][0] / crop;
        m[1][1] = v.m[1][1] / crop;
        if (!v.asymmetrical) {
            // Without a calibration size the centre is the video's; it is then scaled by the
            // stretch alone, like any other centre.
            const bool sized = v.calib_w != 0 && v.calib_h != 0;
            // The calibrated centre is replaced by the middle of the frame unless the profile is
            // marked asymmetrical.
            m[0][2] = sized ? static_cast<double>(v.calib_w) / 2.0 : vw / 2.0;
            m[1][2] = sized ? static_cast<double>(v.calib_h) / 2.0 : vh / 2.0;
        }
    } else {
        // No calibration: a plausible matrix already in video pixels, not scaled again.
        m = {};
        // Both focal lengths come from the width: a 1920 wide video gives 1536.
        m[0][0] = m[1][1] = 0.8 * vw;
        m[0][2] = vw / 2.0;
        m[1][2] = vh / 2.0;
        m[2][2] = 1.0;
        scale = false;
    }
    out.distortion_coeffs = v.k;
    out.focal_length = v.focal_length;

    // Profiles with four or more coefficients keep their calibrated matrix and focal length,
    // whatever the frame reports.
    if (v.coeff_count <= 3 && frame_params) {
        // A focal length in pixels takes precedence and leaves the reported focal length at the
        // profile's value.
        if (frame_params->pixel_focal_length) {
            const double p = *frame_params->pixel_focal_length;
            m[0][0] = p * snapshot.focal_scale_x;
            m[1][1] = p * snapshot.focal_scale_y;
            m[0][2] = vw / 2.0;
            m[1][2] = vh / 2.0;
            scale = false;
        } else if (frame_params->focal_length) {
            const double f = *frame_params->focal_length;
            // Reported even when the matrix cannot be derived from it for want of pitch or capture
            // area.
            out.focal_length = f;
            if (frame_params->pixel_pitch && frame_params->capture_area_size) {
                const double sensor_h = static_cast<double>((*frame_params->capture_area_size)[1]) *
                                        static_cast<double>((*frame_params->pixel_pitch)[1]) / 1000000.0;
                // A zero sensor height gives no focal length in pixels; the matrix stays.
                if (sensor_h > 0.0) {
                    // The quotient has no unit, so f and sensor_h must share one. With 3000 rows
                    // at a pitch of 2000, sensor_h is 6; f = 24 and a 1080 high video then give
                    // 4320.
                    const double fpx = f / sensor_h * vh;
                    m[0][0] = fpx * snapshot.focal_scale_x;
                    m[1][1] = fpx * snapshot.focal_scale_y;
                    m[0][2] = vw / 2.0;
                    m[1][2] = vh / 2.0;
                    scale = false;
                }
            }
        }
    }

    out.radial_distortion_limit = v.radial_distortion_limit.value_or(0.0);
    // Stretches of 0.01 or less, an unset zero included, count as 1.0. They are reported even when
    // the matrix is not scaled.
    out.stretch = {v.stretch_h > 0.01 ? v.stretch_h : 1.0, v.stretch_v > 0.01 ? v.stretch_v : 1.0};
    if (scale) {
        const bool sized = v.calib_w != 0 && v.calib_h != 0;
        const double ref_w = sized ? static_cast<double>(v.calib_w) : vw;
        const double ref_h = sized ? static_cast<double>(v.calib_h) : vh;
        // A 1920 wide calibration on a 3840 wide video without stretch gives 2, taking a focal
        // length of 1000 to 2000 and a centre of 960 to 1920.
        const double sx = vw / ref_w * out.stretch[0];
        const double sy = vh / ref_h * out.stretch[1];
        m[0][0] *= sx;
        m[0][2] *= sx;
        m[1][1] *= sy;
        m[1][2] *= sy;
    }
    return out;
}

}  // namespace vantorix::core
