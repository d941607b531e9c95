// Frame-edge undistortion for the zoom.

#include <vantorix/core/stabilization/frame_transform.hpp>
#include <vantorix/core/stabilization/zoom_undistort.hpp>

#include <Eigen/Core>

#include <cmath>

namespace vantorix::core {

namespace {

constexpr double kDegToRad = 0.017453292519943295;

// The rotation of a unit quaternion (the unit form: 1 - 2(y^2 + z^2) on the diagonal).
Eigen::Matrix3d unit_quat_matrix(const Quat& q) {
    const double w = q.w(), x = q.x(), y = q.y(), z = q.z();
    Eigen::Matrix3d r;
    // Nothing is normalized here, so q must have unit length. For w = z = sqrt(0.5), a quarter
    // turn about z, the first row comes out as 0, -1, 0.
    r << 1.0 - 2.0 * (y * y + z * z), 2.0 * (x * y - z * w), 2.0 * (x * z + y * w),  //
        2.0 * (x * y + z * w), 1.0 - 2.0 * (x * x + z * z), 2.0 * (y * z - x * w),    //
        2.0 * (x * z - y * w), 2.0 * (y * z + x * w), 1.0 - 2.0 * (x * x + y * y);
    return r;
}

// Row-major floats for the per-point loop. The matrix product is finished in double before it is
// narrowed here.
struct Mat3f {
    float m[9];
    explicit Mat3f(const Eigen::Matrix3d& d) {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) m[3 * r + c] = static_cast<float>(d(r, c));
    }
};

}  // namespace

// A keyframed value at t takes precedence over the snapshot's fixed setting, separately for each
// angle.
ZoomFrameValues zoom_frame_values(const ComputeSnapshot& c, double t) {
    auto keyed = [&](KeyframeKind kind, double fallback) { return c.keyframes.value_at_timestamp(kind, t).value_or(fallback); };
    return {keyed(KeyframeKind::VideoRotation, c.video_rotation),
            {keyed(KeyframeKind::AdditionalRotationX, c.additional_rotation[0]),
             keyed(KeyframeKind::AdditionalRotationY, c.additional_rotation[1]),
             keyed(KeyframeKind::AdditionalRotationZ, c.additional_rotation[2])}};
}

// Looks up the keyed angles for this timestamp, then hands over to the overload below. A caller
// that already has them can call that one directly.
std::vector<Point2f> undistort_points_for_zoom(std::span<const Point2f> points, double timestamp_ms,
                                               const ComputeSnapshot& c, double amount) {
    if (points.empty()) return {};
    return undistort_points_for_zoom(points, timestamp_ms, c, amount, zoom_frame_values(c, timestamp_ms));
}

// Returns one point per input, in input order. A point goes from distorted pixel to lens ray, is
// rotated and projected to the output, and for an amount below 1 is mixed with its re-distorted
// position.
std::vector<Point2f> undistort_points_for_zoom(std::span<const Point2f> points, double t, const ComputeSnapshot& c,
                                               double amount, const ZoomFrameValues& values) {
    std::vector<Point2f> out;
    if (points.empty()) return out;
    const double rho = values.video_rotation_deg * kDegToRad;
    const Quat q_add = additional_rotation_quat(values.additional_rotation_deg[0], values.additional_rotation_deg[1],
                                                values.additional_rotation_deg[2]);

    const std::int32_t frame = frame_number_at(t, c.fps);
    const LensIntrinsics lens = lens_profile_at_timestamp(c, t);
    const auto& k = lens.camera_matrix;
    const double size_w = c.size.first, size_h = c.size.second;
    const double out_w = c.output_size.first, out_h = c.output_size.second;
    // Scales the intrinsics from the video's size to the processing size: a 3840 wide video at
    // 1920 gives 0.5, so a focal length of 3000 becomes 1500.
    const double s = size_w / static_cast<double>(c.video_size.first);
    const double z = size_w / out_w;
    const double hs = c.lens.input_horizontal_stretch > 0.01 ? c.lens.input_horizontal_stretch : 1.0;

    KernelParams kp;
    kp.width = static_cast<std::int32_t>(c.size.first);
    kp.height = static_cast<std::int32_t>(c.size.second);
    kp.output_width = static_cast<std::int32_t>(c.output_size.first);
    kp.output_height = static_cast<std::int32_t>(c.output_size.second);
    kp.f = {static_cast<float>(k[0][0] * s), static_cast<float>(k[1][1] * s)};
    kp.c = {static_cast<float>(k[0][2] * s), static_cast<float>(k[1][2] * s)};
    for (std::size_t i = 0; i < 12; ++i) kp.k[i] = static_cast<float>(lens.distortion_coeffs[i]);
    if (c.digital_lens_params)
        for (std::size_t i = 0; i < 4 && i < c.digital_lens_params->size(); ++i)
            kp.digital_lens_params[i] = static_cast<float>((*c.digital_lens_params)[i]);
    kp.reserved1 = kp.reserved2 = 1;

    Eigen::Matrix3d k_out;
    // The output camera is centred on the output, not on the lens's own centre. A scaled focal
    // length of 1500 with hs = 1 and z = 1920 / 1280 = 1.5 becomes 1000.
    k_out << k[0][0] * s / hs / z, k[0][1], out_w / 2.0,  //
        k[1][0], k[1][1] * s / hs / z, out_h / 2.0,      //
        k[2][0], k[2][1], k[2][2];
    Eigen::Matrix3d v;
    v << std::cos(rho), -std::sin(rho), 0.0, std::sin(rho), std::cos(rho), 0.0, 0.0, 0.0, 1.0;
    // Negates x before and after the rotation. With no rotation at all the two flips cancel and
    // k_out alone remains.
    const Eigen::Matrix3d d = Eigen::Vector3d(-1.0, 1.0, 1.0).asDiagonal();
    const Eigen::Matrix3d k_dv = k_out * d * v;

    const double readout = c.frame_readout_time;
    const double dim = c.horizontal_rs ? size_w : size_h;
    std::vector<Mat3f> matrices;
    {
        // The read lock lasts until this block ends; the matrices are built under it, and the
        // point loop runs without it.
        auto gyro = c.gyro->read();
        const auto& offsets = gyro->file_metadata.per_frame_time_offsets;
        // The sign is tested before the cast, which would turn a negative frame into a huge index.
        // Frames without an entry get no offset.
        const double t_adj = t + (frame >= 0 && static_cast<std::size_t>(frame) < offsets.size() ? offsets[static_cast<std::size_t>(frame)] : 0.0);
        const Quat q_f = quat_at_timestamp(*gyro, gyro->quaternions, t_adj);
        const Quat q_c = quat_at_timestamp(*gyro, gyro->correction_quaternions, t_adj);
        // Fixed for the frame; at() multiplies in the orientation at a row's own time. At tau =
        // t_adj that orientation cancels q_f, leaving q_add * q_c.
        const Quat base = Quat(Quat(q_add * q_c) * q_f.conjugate());
        // Centres the readout on t_adj: with 20 ms at 1000 ms it starts at 990, and y = 540 of
        // 1080 falls at 1000. A negative readout starts late and runs backwards.
        const double first = t_adj - readout / 2.0;
        auto at = [&](double tau) {
            const Quat m = Quat(base * quat_at_timestamp(*gyro, gyro->quaternions, tau));
            return Mat3f(k_dv * unit_quat_matrix(m) * d);
        };
        if (readout != 0.0) {
            matrices.reserve(points.size());
            // Takes the time from the point as passed in, before the stretch is applied below.
            for (const Point2f& p : points) matrices.push_back(at(first + (c.horizontal_rs ? p.x : p.y) * readout / dim));
        } else {
            // Without a readout time the whole frame shares one matrix, which the loop below
            // recognises by the vector's size.
            matrices.push_back(at(first));
        }
    }

    const float sx = c.lens.input_horizontal_stretch > 0.001 ? static_cast<float>(c.lens.input_horizontal_stretch) : 1.0f;
    const float sy = c.lens.input_vertical_stretch > 0.001 ? static_cast<float>(c.lens.input_vertical_stretch) : 1.0f;
    const float fx = kp.f[0], fy = kp.f[1], cx = kp.c[0], cy = kp.c[1];
    const float a = static_cast<float>(amount);
    const bool blend = amount < 1.0;
    const float hx = static_cast<float>(out_w) * 0.5f / sx;
    const float hy = static_cast<float>(out_h) * 0.5f / sy;
    const float wd = static_cast<float>(size_w);

    out.reserve(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        Point2f p{points[i].x * sx, points[i].y * sy};
        // The digital lens is undone in pixels, before the lens model, which takes coordinates
        // relative to the centre in focal lengths. If it cannot be undone, the stretched point is
        // used as it is.
        if (c.digital_lens)
            if (auto q = distortion_models::undistort_point(*c.digital_lens, p, kp)) p = *q;
        const auto u = distortion_models::undistort_point(c.lens_model, {(p.x - cx) / fx, (p.y - cy) / fy}, kp);
        if (!u) {
            // A marker instead of a skipped point keeps the output indices matched to the input.
            out.push_back({kUnmappedCoordinate, kUnmappedCoordinate});
            continue;
        }
        const float* m = matrices[matrices.size() == 1 ? 0 : i].m;
        const float X = m[0] * u->x + m[1] * u->y + m[2];
        const float Y = m[3] * u->x + m[4] * u->y + m[5];
        const float W = m[6] * u->x + m[7] * u->y + m[8];
        // The ray has a third component of 1, so dividing by W completes the perspective
        // projection.
        Point2f r{X / W, Y / W};
        if (blend) {
            // Distorts the projected point again, around half the output size divided by the
            // stretch, with the same focal lengths as the input side.
            Point2f b = distortion_models::distort_point(c.lens_model, (r.x - hx) / fx, (r.y - hy) / fy, 1.0f, kp);
            b = {b.x * fx + hx, b.y * fy + hy};
            if (c.digital_lens) {
                b = distortion_models::distort_point(*c.digital_lens, b.x, b.y, 1.0f, kp);
                // Shrinks x about the frame's middle: at wd = 1000, x = 1000 becomes 955 while 500
                // stays put.
                if (*c.digital_lens == DistortionModel::GoProSuperview) b.x = ((b.x / wd - 0.5f) * 0.91f + 0.5f) * wd;
                if (*c.digital_lens == DistortionModel::GoProHyperview) b.x = ((b.x / wd - 0.5f) * 0.81f + 0.5f) * wd;
            }
            // An amount of 0.75 with r.x = 100 and b.x = 120 gives 105; an amount of 0 returns b
            // alone.
            r = {a * r.x + (1.0f - a) * b.x, a * r.y + (1.0f - a) * b.y};
        }
        out.push_back(r);
    }
    return out;
}

}  // namespace vantorix::core
