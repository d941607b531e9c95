// Frame transform: keyframed values, the lens at the time, the zoom and the per-row matrices.

#include <vantorix/core/stabilization/frame_transform.hpp>
#include <vantorix/core/stabilization/parallel.hpp>

#include <korvel/util/numeric.hpp>

#include <Eigen/SVD>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantorix::core {

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kSingularCutoff = 1e-6;

bool all_finite(const Eigen::Matrix3d& m) { return m.allFinite(); }

// The per-frame list entry of frame n, or the fallback for a negative or missing frame.
double entry_or(const std::vector<double>& list, std::int64_t n, double fallback) {
    if (n < 0 || static_cast<std::uint64_t>(n) >= list.size()) return fallback;
    return list[static_cast<std::size_t>(n)];
}

// The output camera's inverse, prepared once per frame. Every row matrix is M = K_out G with G a
// rotation scaled by s = |p|^2, so pinv(M) = (G^T / s) V (s Sigma)^+ U^T: one decomposition of
// K_out serves all rows, with the 1e-6 cut-off applied to the row's own singular values s sigma_i.
struct OutputCameraInverse {
    // These stay unset when the matrix is not finite, so `finite` must be tested before they are
    // read.
    Eigen::Matrix3d u, v;
    Eigen::Vector3d sigma;
    bool finite = false;

    explicit OutputCameraInverse(const Eigen::Matrix3d& k) {
        finite = all_finite(k);
        if (!finite) return;
        Eigen::JacobiSVD<Eigen::Matrix3d> svd(k, Eigen::ComputeFullU | Eigen::ComputeFullV);
        u = svd.matrixU();
        v = svd.matrixV();
        sigma = svd.singularValues();
    }

    // The pseudo-inverse of K_out * g.
    Eigen::Matrix3d row_entry(const Eigen::Matrix3d& g, double s) const {
        // The test is written as `!(s > 0.0)` so that a NaN scale is caught too. The zero matrix
        // marks the row as unusable, and `process_pixels` refuses a frame in which every row is
        // zero.
        if (!finite || !all_finite(g) || !(s > 0.0) || !std::isfinite(s)) return Eigen::Matrix3d::Zero();
        Eigen::Vector3d inv;
        for (int i = 0; i < 3; ++i) {
            const double si = s * sigma(i);
            inv(i) = si > kSingularCutoff ? 1.0 / si : 0.0;
        }
        return (g.transpose() / s) * v * inv.asDiagonal() * u.transpose();
    }
};

MatrixEntry to_entry(const Eigen::Matrix3d& m) { return MatrixEntry::from(RowMatrix3f::from(m)); }

}  // namespace

// At 30 fps, 40 ms gives 1.2 and so frame 1.
std::int32_t frame_number_at(double timestamp_ms, double fps) {
    return korvel::round_saturating<std::int32_t>(timestamp_ms * fps / 1000.0);
}

// The half angles are combined so that `x_deg` turns about the j axis and `y_deg` about the i
// axis, which is not what the names suggest. 90 degrees in `x_deg` alone gives (w, i, j, k) =
// (0.707, 0, 0.707, 0), and three zeros give the identity.
Quat additional_rotation_quat(double x_deg, double y_deg, double z_deg) {
    const double hx = x_deg * kDegToRad / 2.0, hy = y_deg * kDegToRad / 2.0, hz = z_deg * kDegToRad / 2.0;
    const double cx = std::cos(hx), sx = std::sin(hx);
    const double cy = std::cos(hy), sy = std::sin(hy);
    const double cz = std::cos(hz), sz = std::sin(hz);
    const double w = cx * cy * cz + sx * sy * sz;
    const double i = cx * sy * cz - sx * cy * sz;
    const double j = sx * cy * cz + cx * sy * sz;
    const double k = cx * cy * sz - sx * sy * cz;
    return Quat(w, i, j, k);
}

// The quaternion is not normalised, so the result is the rotation times its squared length: (2, 0,
// 0, 0) gives 4 times the identity. `at_timestamp` passes that same factor to `row_entry`, and the
// two must stay in step.
Eigen::Matrix3d quat_rotation_matrix(const Quat& q) {
    const double w = q.w(), x = q.x(), y = q.y(), z = q.z();
    Eigen::Matrix3d r;
    r(0, 0) = w * w + x * x - y * y - z * z;
    r(0, 1) = 2.0 * (x * y - w * z);
    r(0, 2) = 2.0 * (x * z + w * y);
    r(1, 0) = 2.0 * (x * y + w * z);
    r(1, 1) = w * w - x * x + y * y - z * z;
    r(1, 2) = 2.0 * (y * z - w * x);
    r(2, 0) = 2.0 * (x * z - w * y);
    r(2, 1) = 2.0 * (y * z + w * x);
    r(2, 2) = w * w - x * x - y * y + z * z;
    return r;
}

// Directions whose singular value is at or below the cut-off are dropped instead of being blown
// up: diag(2, 4, 0) gives diag(0.5, 0.25, 0). A non-finite matrix gives zero, since the
// decomposition would have no meaning.
Eigen::Matrix3d pseudo_inverse(const Eigen::Matrix3d& m) {
    if (!all_finite(m)) return Eigen::Matrix3d::Zero();
    Eigen::JacobiSVD<Eigen::Matrix3d> svd(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Vector3d inv;
    for (int i = 0; i < 3; ++i) {
        const double s = svd.singularValues()(i);
        inv(i) = s > kSingularCutoff ? 1.0 / s : 0.0;
    }
    return svd.matrixV() * inv.asDiagonal() * svd.matrixU().transpose();
}

// Builds the output camera from the lens, zoom and stretch, then gives each row the inverse of
// that camera times the row's rotation, which takes output pixels back to rays of the source
// camera. A keyframed value wins over the snapshot's fixed one. `t` picks the keyframes, lens and
// orientation, while `n` only indexes the per-frame lists.
FrameTransform FrameTransform::at_timestamp(const ComputeSnapshot& c, double t, std::int64_t n) {
    auto keyed = [&](KeyframeKind kind, double fallback) {
        return c.keyframes.value_at_timestamp(kind, t).value_or(fallback);
    };
    const double rho = keyed(KeyframeKind::VideoRotation, c.video_rotation);
    const double margin = keyed(KeyframeKind::BackgroundMargin, c.background_margin);
    const double feather = keyed(KeyframeKind::BackgroundFeather, c.background_margin_feather);
    const double correction = keyed(KeyframeKind::LensCorrectionStrength, c.lens_correction_amount);
    const double zx = keyed(KeyframeKind::ZoomingCenterX, c.adaptive_zoom_center_offset.first);
    const double zy = keyed(KeyframeKind::ZoomingCenterY, c.adaptive_zoom_center_offset.second);
    const double ax = keyed(KeyframeKind::AdditionalRotationX, c.additional_rotation[0]);
    const double ay = keyed(KeyframeKind::AdditionalRotationY, c.additional_rotation[1]);
    const double az = keyed(KeyframeKind::AdditionalRotationZ, c.additional_rotation[2]);
    const Quat q_add = additional_rotation_quat(ax, ay, az);

    const LensIntrinsics lens = lens_profile_at_timestamp(c, t);
    const auto& k = lens.camera_matrix;
    const double size_w = c.size.first, size_h = c.size.second;
    const double out_w = c.output_size.first, out_h = c.output_size.second;
    // Brings focal lengths and centre from pixels of `video_size` to pixels of `size`: with 3840
    // and 1920 the factor is 0.5, and a focal length of 2000 becomes 1000.
    const double s = size_w / static_cast<double>(c.video_size.first);

    const double fv = keyed(KeyframeKind::Fov, c.fov);
    const double z = entry_or(c.fovs, n, 1.0);
    // `fov_out` shapes the picture and `fov_frame` is the value reported, so the overview's extra
    // 1.0 enters only the first. With a fov of 1 and a zoom entry of 0.8 at equal widths, the
    // overview gives 1.6 against 0.8. The floor of 0.001 keeps the later divisions away from zero.
    double fov_out = std::max((fv + (c.show_overview ? 1.0 : 0.0)) * z, 0.001) * size_w / out_w;
    double fov_frame = std::max(fv * z, 0.001);
    if (c.lens.optimal_fov) {
        // With a zoom list, only the reported value changes: 0.8 over an optimal 0.8 reports 1.0.
        // Without one, only the picture's value does.
        if (!c.fovs.empty())
            fov_frame /= *c.lens.optimal_fov;
        else
            fov_out *= *c.lens.optimal_fov;
    }

    // A stretch of 0.01 or less, zero included, counts as no stretch, because `hs` is a divisor
    // below.
    const double hs = c.lens.input_horizontal_stretch > 0.01 ? c.lens.input_horizontal_stretch : 1.0;
    Eigen::Matrix3d k_out;
    // The centre is that of the output picture, not the lens's own, which goes to the kernel in
    // `kp.c`.
    k_out << k[0][0] * s / hs / fov_out, k[0][1], out_w / 2.0,  //
        k[1][0], k[1][1] * s / hs / fov_out, out_h / 2.0,      //
        k[2][0], k[2][1], k[2][2];
    const OutputCameraInverse k_inv(k_out);

    const double cos_r = std::cos(rho * kDegToRad), sin_r = std::sin(rho * kDegToRad);
    Eigen::Matrix3d r_v;
    r_v << cos_r, -sin_r, 0.0, sin_r, cos_r, 0.0, 0.0, 0.0, 1.0;

    FrameTransform out;
    std::size_t rows = 1;
    {
        // Held until the block ends, because the row tasks below read the quaternions through it.
        auto gyro = c.gyro->read();
        double readout = c.frame_readout_time;
        // In a bottom-up buffer, row 0 is the last one read out, so time must run backwards over
        // the rows. A sideways readout goes by columns, which this flip does not reorder.
        if (c.framebuffer_inverted && !c.horizontal_rs) readout = -readout;
        const double dim = c.horizontal_rs ? size_w : size_h;
        const double row_time = readout / dim;
        const double t_f = t + entry_or(gyro->file_metadata.per_frame_time_offsets, n, 0.0);
        // `t_f` is the middle of the readout. With a readout of 20 over 1000 rows, row 0 lies at
        // `t_f` - 10 and row 500 at `t_f`.
        const double t_0 = t_f - readout / 2.0;
        // Without a readout time, a single matrix serves the whole frame.
        rows = readout != 0.0 ? static_cast<std::size_t>(dim) : 1;

        const Quat q_f = quat_at_timestamp(*gyro, gyro->quaternions, t_f);
        const Quat q_c = quat_at_timestamp(*gyro, gyro->correction_quaternions, t_f);
        // Undoes the camera's orientation at mid-frame. The row's own orientation is multiplied on
        // later, so at `t_f` the two cancel for unit quaternions and only the added and correction
        // rotations remain.
        const Quat base = Quat(Quat(q_add * q_c) * q_f.conjugate());
        const bool inverted = c.framebuffer_inverted;

        // Sized before the loop so that each task writes just its own slot and needs no lock.
        out.matrices.resize(rows);
        parallel_for_isolated(rows, 32, [&](std::size_t i) {
            const double t_i = readout != 0.0 ? t_0 + static_cast<double>(i) * row_time : t_f;
            const Quat p = Quat(base * quat_at_timestamp(*gyro, gyro->quaternions, t_i));
            Eigen::Matrix3d g = r_v * quat_rotation_matrix(p);
            // Together with one of the branches below, this negates a row and the matching column,
            // so `g` stays a scaled rotation, as `row_entry` requires. The two branches differ by
            // a flip of the y axis, in line with the row order of the buffer.
            g(0, 2) = -g(0, 2);
            g(2, 0) = -g(2, 0);
            if (!inverted) {
                g(0, 1) = -g(0, 1);
                g(1, 0) = -g(1, 0);
            } else {
                g(1, 2) = -g(1, 2);
                g(2, 1) = -g(2, 1);
            }
            out.matrices[i] = to_entry(k_inv.row_entry(g, p.coeffs().squaredNorm()));
        });
    }

    // Sizes, strides and rectangles are not filled in here, though `process_pixels` checks them
    // before it warps.
    KernelParams& kp = out.kernel_params;
    kp.matrix_count = static_cast<std::int32_t>(rows);
    kp.background_mode = c.background_mode;
    kp.f = {static_cast<float>(k[0][0] * s), static_cast<float>(k[1][1] * s)};
    kp.c = {static_cast<float>(k[0][2] * s), static_cast<float>(k[1][2] * s)};
    for (std::size_t i = 0; i < 12; ++i) kp.k[i] = static_cast<float>(lens.distortion_coeffs[i]);
    kp.fov = static_cast<float>(fov_out);
    kp.r_limit = static_cast<float>(lens.radial_distortion_limit);
    kp.lens_correction_amount = static_cast<float>(correction);
    kp.input_horizontal_stretch = static_cast<float>(lens.stretch[0]);
    kp.input_vertical_stretch = static_cast<float>(lens.stretch[1]);
    kp.background_margin = static_cast<float>(margin);
    kp.background_margin_feather = static_cast<float>(feather);
    const double zy_frame = c.framebuffer_inverted ? -zy : zy;
    // The offset is a fraction of the picture, enlarged as the view narrows: 0.1 of 1920 at a fov
    // of 0.8 gives 240 pixels.
    kp.translation2d = {static_cast<float>(size_w * zx / fov_out), static_cast<float>(size_h * zy_frame / fov_out)};
    kp.translation3d = {0.0f, 0.0f, 0.0f, 0.0f};
    if (c.digital_lens_params)
        for (std::size_t i = 0; i < 4 && i < c.digital_lens_params->size(); ++i)
            kp.digital_lens_params[i] = static_cast<float>((*c.digital_lens_params)[i]);
    kp.reserved1 = 1;
    kp.reserved2 = 1;

    out.focal_length = lens.focal_length;
    out.fov = fov_frame;
    out.fitted_fov = entry_or(c.fitted_fovs, n, 1.0);
    return out;
}

}  // namespace vantorix::core
