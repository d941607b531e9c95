#include "shaky_clip.hpp"

#include <vantorix/core/lens/lens_profile.hpp>
#include <vantorix/core/motion/file_metadata.hpp>
#include <vantorix/core/stabilization/distortion_models/distortion_models.hpp>
#include <vantorix/core/stabilizer/stabilizer.hpp>
#include <vantorix/host/video.hpp>

#include <Eigen/Geometry>
#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include <array>
#include <cmath>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>

namespace vantorix::demo {

namespace {

constexpr double kPi = std::numbers::pi;

// The world's texture: for each colour, a sum of plane waves over the direction of view. Smooth
// everywhere on the sphere (no seam, no pole), with detail from coarse to a few pixels, so every
// part of a frame has texture to match and nothing aliases.
class World {
public:
    World() {
        std::mt19937 random(20261229);
        std::uniform_real_distribution<double> unit(-1.0, 1.0), phase(0.0, 2 * kPi);
        for (auto& channel : waves_)
            for (Wave& w : channel) {
                Eigen::Vector3d dir(unit(random), unit(random), unit(random));
                while (dir.norm() < 0.2) dir = {unit(random), unit(random), unit(random)};
                // Spatial frequencies from 6 to 40 per radian, amplitudes falling with them.
                const double freq = 6.0 * std::pow(40.0 / 6.0, (unit(random) + 1.0) / 2.0);
                w.k = dir.normalized() * freq;
                w.phase = phase(random);
                w.amplitude = 0.16 * std::sqrt(6.0 / freq);
            }
    }
    std::array<double, 3> colour(const Eigen::Vector3d& d) const {
        // A soft-edged checker of 2-degree squares ahead of the camera (it looks along -z) shows
        // the shake as blur in an average of frames.
        const double yaw = std::atan2(d.x(), -d.z()), pitch = std::asin(std::clamp(d.y(), -1.0, 1.0));
        const double cells = 180.0 / 2.0;
        const double checker = 0.8 + 0.2 * std::tanh(3.0 * std::sin(yaw * cells) * std::sin(pitch * cells));
        std::array<double, 3> c{};
        for (std::size_t ch = 0; ch < 3; ++ch) {
            double v = 0.5;
            for (const Wave& w : waves_[ch]) v += w.amplitude * std::sin(w.k.dot(d) + w.phase);
            c[ch] = std::clamp(v * checker, 0.0, 1.0);
        }
        return c;
    }

private:
    struct Wave {
        Eigen::Vector3d k;
        double phase = 0;
        double amplitude = 0;
    };
    std::array<std::array<Wave, 10>, 3> waves_;
};

std::expected<std::string, std::string> read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

core::Quat camera_orientation(double t_ms, double shake_degrees) {
    const double t = t_ms / 1000.0;
    const double a = shake_degrees * kPi / 180.0;
    const auto wave = [t](double hz, double phase) { return std::sin(2 * kPi * hz * t + phase); };
    const double yaw = a * (0.6 * wave(2.3, 0.4) + 0.4 * wave(5.1, 1.1));
    const double pitch = a * (0.6 * wave(2.9, 2.0) + 0.4 * wave(6.3, 0.3));
    const double roll = 0.5 * a * wave(3.4, 0.9);
    const Eigen::Quaterniond q = Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitY()) *
                                 Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitX()) *
                                 Eigen::AngleAxisd(roll, Eigen::Vector3d::UnitZ());
    return core::Quat(q.w(), q.x(), q.y(), q.z());
}

std::expected<ShakyClip, std::string> make_shaky_clip(const ShakyClipOptions& o) {
    if (o.width < 16 || o.height < 16 || o.width > 8192 || o.height > 8192 || o.frames < 2 || !(o.fps > 0))
        return std::unexpected("the clip needs a size of 16 x 16 or more, two frames or more and a frame rate");
    const auto text = read_text(o.lens_profile);
    if (!text) return std::unexpected(text.error());
    const auto lens = core::LensProfile::from_json(*text);
    if (!lens) return std::unexpected("the lens profile " + o.lens_profile + " does not parse");
    const auto& m = lens->fisheye_params.camera_matrix;
    if (m.size() != 3 || lens->calib_dimension.w == 0 || lens->calib_dimension.h == 0)
        return std::unexpected("the lens profile has no calibration");
    if (core::distortion_model_from_name(lens->distortion_model.value_or("")) != core::DistortionModel::OpenCVFisheye)
        return std::unexpected("the generator sees through fisheye lens profiles only");

    // The calibration scaled to the clip, centred as the engine centres a symmetric profile.
    const double sx = double(o.width) / double(lens->calib_dimension.w);
    const double sy = double(o.height) / double(lens->calib_dimension.h);
    const double fx = m[0][0] * sx, fy = m[1][1] * sy;
    const double cx = o.width / 2.0, cy = o.height / 2.0;
    core::KernelParams kp{};
    for (std::size_t i = 0; i < 4 && i < lens->fisheye_params.distortion_coeffs.size(); ++i)
        kp.k[i] = float(lens->fisheye_params.distortion_coeffs[i]);
    const double readout = lens->frame_readout_time.value_or(0.0);

    // Each pixel's ray in the camera's own frame (x right, y up, z towards the viewer), 2 x 2
    // samples per pixel; the same for every frame.
    constexpr int kSub = 2;
    const std::size_t samples = std::size_t(o.width) * std::size_t(o.height) * kSub * kSub;
    std::vector<Eigen::Vector3d> rays(samples);
    std::vector<std::uint8_t> valid(samples);
    tbb::parallel_for(0, o.height, [&](int v) {
        for (int u = 0; u < o.width; ++u)
            for (int j = 0; j < kSub; ++j)
                for (int i = 0; i < kSub; ++i) {
                    const std::size_t at = ((std::size_t(v) * std::size_t(o.width) + std::size_t(u)) * kSub + j) * kSub + i;
                    const double px = u + (i + 0.5) / kSub, py = v + (j + 0.5) / kSub;
                    const auto ideal = core::distortion_models::undistort_point(
                        core::DistortionModel::OpenCVFisheye,
                        {float((px - cx) / fx), float((py - cy) / fy)}, kp);
                    valid[at] = ideal.has_value();
                    // Image coordinates (y down, z forward) into the camera's frame.
                    if (ideal) rays[at] = Eigen::Vector3d(ideal->x, -ideal->y, -1.0).normalized();
                }
    });

    const World world;
    auto writer = host::VideoWriter::open(o.video, o.width, o.height, "OfxBitDepthByte", o.fps);
    if (!writer) return std::unexpected(writer.error());
    host::RenderedImage frame;
    frame.spec.width = o.width;
    frame.spec.height = o.height;
    frame.spec.pixel_depth = "OfxBitDepthByte";
    frame.row_bytes = o.width * 4;
    frame.pixels.resize(std::size_t(frame.row_bytes) * std::size_t(o.height));
    for (int n = 0; n < o.frames; ++n) {
        const double t_frame = n * 1000.0 / o.fps;
        tbb::parallel_for(0, o.height, [&](int v) {
            // Rows are read from the top down over the readout time, centred on the frame's time.
            const double t = t_frame - readout / 2.0 + v * readout / o.height;
            const Eigen::Matrix3d r = camera_orientation(t, o.shake_degrees).toRotationMatrix();
            // OFX order: the top row of the picture is the last row of the image.
            auto* row = reinterpret_cast<std::uint8_t*>(frame.pixels.data()) +
                        std::size_t(o.height - 1 - v) * std::size_t(frame.row_bytes);
            for (int u = 0; u < o.width; ++u) {
                std::array<double, 3> sum{};
                for (int s = 0; s < kSub * kSub; ++s) {
                    const std::size_t at = (std::size_t(v) * std::size_t(o.width) + std::size_t(u)) * kSub * kSub + s;
                    if (!valid[at]) continue;
                    const auto c = world.colour(r * rays[at]);
                    for (std::size_t ch = 0; ch < 3; ++ch) sum[ch] += c[ch];
                }
                for (std::size_t ch = 0; ch < 3; ++ch)
                    row[u * 4 + int(ch)] = std::uint8_t(std::lround(sum[ch] / (kSub * kSub) * 255.0));
                row[u * 4 + 3] = 255;
            }
        });
        if (auto wrote = writer->write(frame); !wrote) return std::unexpected(wrote.error());
    }
    if (auto done = writer->finish(); !done) return std::unexpected(done.error());

    // The motion log: the orientation at 1 kHz over the clip and a little beyond, as a camera
    // that records its own orientation would give it, in a project the engine reads back.
    core::Stabilizer stabilizer;
    if (auto loaded = stabilizer.load_lens_profile(o.lens_profile); !loaded)
        return std::unexpected("the engine refused the lens profile " + o.lens_profile);
    const double duration_ms = o.frames * 1000.0 / o.fps;
    {
        auto params = stabilizer.params().write();
        params->fps = o.fps;
        params->frame_count = std::uint64_t(o.frames);
        params->duration_ms = duration_ms;
        params->video_size = {std::uint64_t(o.width), std::uint64_t(o.height)};
        params->frame_readout_time = readout;
    }
    {
        core::FileMetadata record;
        core::QuatMap::container entries;
        for (std::int64_t us = -200'000; us <= std::int64_t(duration_ms * 1000.0) + 200'000; us += 1000) {
            core::Quat q = camera_orientation(double(us) / 1000.0, o.shake_degrees);
            if (o.log == MotionLog::Inverted) q = q.conjugate();
            if (o.log == MotionLog::None) q = core::quat_identity();
            entries.emplace_back(us, q);
        }
        record.quaternions = core::QuatMap(std::move(entries));
        record.has_accurate_timestamps = true;
        record.frame_rate = o.fps;
        record.frame_readout_time = readout;
        record.detected_source = "vantorix-demo-clip";
        auto gyro = stabilizer.gyro().write();
        gyro->duration_ms = duration_ms;
        gyro->init_from_metadata(std::move(record));
        gyro->integration_method = 0;  // the recorded orientations as they are
        gyro->integrate();
    }
    stabilizer.input_file().write()->url = o.video;
    const auto project = stabilizer.export_project_data();
    if (!project) return std::unexpected("the project could not be written");
    std::ofstream out(o.project, std::ios::binary | std::ios::trunc);
    out << *project;
    if (!out.flush()) return std::unexpected("cannot write " + o.project);
    double squares = 0;
    for (int n = 0; n + 1 < o.frames; ++n) {
        const core::Quat a = camera_orientation(n * 1000.0 / o.fps, o.shake_degrees);
        const core::Quat b = camera_orientation((n + 1) * 1000.0 / o.fps, o.shake_degrees);
        const Eigen::AngleAxisd turn(Eigen::Quaterniond(a.conjugate() * b));
        const Eigen::Vector3d v = turn.axis() * turn.angle();
        squares += (fx * v.x()) * (fx * v.x()) + (fy * v.y()) * (fy * v.y());
    }
    return ShakyClip{readout, fx, std::sqrt(squares / (o.frames - 1))};
}

}  // namespace vantorix::demo
