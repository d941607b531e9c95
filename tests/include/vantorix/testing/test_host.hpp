/*
 * Supplies the fixed camera, lens and motion that the per-frame path is run against, and the pixel
 * memory it works on. The TestHost constructor fills the parameters, lens and gyro data but gives
 * the stabilization only its sizes; the rest reaches it when update_compute_params builds a
 * snapshot from those members and installs it. Counters and optional callbacks on the overrides
 * let a test see which steps ran and act in the middle of them. Frame converts between floats and
 * the bytes of its pixel type, and pair_of describes two frames as input and output.
 */
#pragma once
// A frame host for the per-frame path's tests (a fisheye camera that turns steadily, smoothed to
// the identity, so every frame shows motion and rolling shutter) and a host-memory frame of any
// pixel type. Used by the pixel-processing tests and the GPU back ends' tests.

#include <vantorix/core/stabilization/process_pixels.hpp>

#include <Eigen/Geometry>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <vector>

namespace vantorix::core::test_host {

using platform::RwLocked;

constexpr std::size_t kW = 640, kH = 480;
// The principal point is half of kW and kH, the exact centre of the frame.
constexpr double kFx = 420.0, kFy = 420.0, kCx = 320.0, kCy = 240.0;
const std::array<double, 4> kFisheye{0.03, 0.004, -0.001, 0.0002};
constexpr double kReadoutMs = 20.0;
constexpr double kFrameMs = 1000.0;

// The camera: a fixed 2-degree turn plus a constant angular velocity around the frame time.
inline Quat camera_at(double t_ms) {
    // The length of w is about 0.877 rad/s, so the camera turns about 1 degree during the 20 ms of
    // kReadoutMs.
    const Eigen::Vector3d w(0.6, -0.4, 0.5);  // rad/s
    const Quat q0(Eigen::AngleAxisd(2.0 * std::numbers::pi / 180.0, Eigen::Vector3d(0.3, 1.0, 0.2).normalized()));
    // Zero at kFrameMs, where the result is q0 alone; earlier times give a negative angle, such as
    // -0.877 rad at t_ms = 0.
    const double dt = (t_ms - kFrameMs) / 1000.0;
    return Quat(q0 * Eigen::Quaterniond(Eigen::AngleAxisd(w.norm() * dt, w.normalized())));
}

class TestHost final : public FrameHost {
public:
    RwLocked<StabilizationParams> params_;
    RwLocked<LensProfile> lens;
    RwLocked<KeyframeStore> keyframes;
    SharedGyroSource gyro = std::make_shared<RwLocked<GyroSource>>();
    RwLocked<Stabilization> stab;
    PendingWork pending_;
    std::atomic<int> smoothing_runs{0}, zoom_runs{0}, snapshot_runs{0};
    // May stay empty. It runs after smoothing_runs has gone up, so the callback already sees its
    // own run counted.
    std::function<void()> during_smoothing;

    // Each write guard but the last sits in its own block, so one lock is released before the next
    // is taken.
    TestHost() {
        {
            auto p = params_.write();
            p->size = p->output_size = p->requested_output_size = p->video_size = {kW, kH};
            p->fps = 30.0;
            // 90 frames at 30 fps last 3000 ms, the same span as the gyro samples below.
            p->frame_count = 90;
            p->frame_readout_time = kReadoutMs;
        }
        {
            auto l = lens.write();
            l->calib_dimension = {kW, kH};
            l->asymmetrical = true;
            l->fisheye_params.camera_matrix = {{kFx, 0.0, kCx}, {0.0, kFy, kCy}, {0.0, 0.0, 1.0}};
            l->fisheye_params.distortion_coeffs = {kFisheye.begin(), kFisheye.end()};
        }
        {
            // The smoothed camera is the identity: each correction is the camera orientation itself.
            auto g = gyro->write();
            g->duration_ms = 3000.0;
            // One sample per millisecond with both ends included, 3001 in all. The keys are in
            // microseconds while camera_at takes milliseconds: t = 1000 is stored under 1000000.
            for (int t = 0; t <= 3000; ++t) {
                g->quaternions.insert_or_assign(std::int64_t{t} * 1000, camera_at(t));
                g->correction_quaternions.insert_or_assign(std::int64_t{t} * 1000, camera_at(t));
            }
        }
        auto s = stab.write();
        s->size = s->output_size = {kW, kH};
    }

    const RwLocked<StabilizationParams>& params() const override { return params_; }
    RwLocked<Stabilization>& stabilization() override { return stab; }
    PendingWork& pending() override { return pending_; }
    void recompute_smoothing() override {
        ++smoothing_runs;
        if (during_smoothing) during_smoothing();
    }
    void compute_dynamic_zoom() override { ++zoom_runs; }
    bool draw_next = false;
    void draw_frame_overlays(OverlayCanvas& canvas, std::int64_t) override {
        // Cleared on every call, so a point from an earlier frame does not stay. draw_next is not
        // reset here and holds until the test changes it.
        canvas.clear();
        if (draw_next) canvas.put_point(10, 10, 1, 3, false, false, 2);
    }
    std::function<void()> between_locks;
    void between_frame_locks(std::int64_t) override {
        if (between_locks) between_locks();
    }
    void update_compute_params() override {
        ++snapshot_runs;
        // Built before the write lock on stab is taken, so that lock covers the install alone.
        auto snapshot = ComputeSnapshot::from_members(params_, lens, keyframes, gyro);
        stab.write()->install(std::move(snapshot));
    }
};

// A host-memory frame of one pixel type.
struct Frame {
    PixelType type;
    std::size_t w, h;
    std::vector<std::byte> bytes;
    // Rows are packed without padding and the bytes start at zero, so a new frame reads as 0 in
    // every component, alpha included.
    Frame(PixelType t, std::size_t width, std::size_t height)
        : type(t), w(width), h(height), bytes(width * height * cpu_undistort::pixel_size(t)) {}
    std::int64_t stride() const { return static_cast<std::int64_t>(w * cpu_undistort::pixel_size(type)); }
    PixelBufferDesc desc() {
        PixelBufferDesc d;
        d.data.value = PixelBufferRef::Cpu{bytes};
        d.size = {w, h};
        d.stride = stride();
        return d;
    }
    // x must be below w and y below h. The two float types store values outside 0..1 as they come;
    // the integer types clamp them.
    void set(std::size_t x, std::size_t y, std::array<float, 4> v) {
        std::byte* p = bytes.data() + (y * w + x) * cpu_undistort::pixel_size(type);
        for (int c = 0; c < 4; ++c) {
            switch (type) {
                case PixelType::RgbaF32: std::memcpy(p + 4 * c, &v[c], 4); break;
                case PixelType::RgbaF16: {
                    const auto h16 = cpu_undistort::f32_to_f16_software(v[c]);
                    std::memcpy(p + 2 * c, &h16, 2);
                    break;
                }
                case PixelType::RgbaU16: {
                    // Clamping comes first because the cast would wrap: 1.5 would round to 98303
                    // and be stored as 32767. In range, 0.5 gives 32767.5, which lround takes up
                    // to 32768.
                    const auto u = static_cast<std::uint16_t>(std::lround(std::clamp(v[c], 0.0f, 1.0f) * 65535.0f));
                    std::memcpy(p + 2 * c, &u, 2);
                    break;
                }
                case PixelType::RgbaU8: p[c] = static_cast<std::byte>(std::lround(std::clamp(v[c], 0.0f, 1.0f) * 255.0f)); break;
            }
        }
    }
    // Components scaled to 0..1.
    std::array<float, 4> get(std::size_t x, std::size_t y) const {
        // Same offset as in set. Integer types return the nearest step, not the exact value set:
        // 0.5 in RgbaU8 is stored as 128 and reads back as about 0.502, so comparisons need a
        // tolerance.
        const std::byte* p = bytes.data() + (y * w + x) * cpu_undistort::pixel_size(type);
        std::array<float, 4> v{};
        for (int c = 0; c < 4; ++c) {
            switch (type) {
                case PixelType::RgbaF32: std::memcpy(&v[c], p + 4 * c, 4); break;
                case PixelType::RgbaF16: {
                    std::uint16_t h16;
                    std::memcpy(&h16, p + 2 * c, 2);
                    v[c] = cpu_undistort::f16_to_f32_software(h16);
                    break;
                }
                case PixelType::RgbaU16: {
                    std::uint16_t u;
                    std::memcpy(&u, p + 2 * c, 2);
                    v[c] = u / 65535.0f;
                    break;
                }
                case PixelType::RgbaU8: v[c] = static_cast<float>(std::to_integer<int>(p[c])) / 255.0f; break;
            }
        }
        return v;
    }
};

inline FrameBufferPair pair_of(Frame& in, Frame& out) { return {in.desc(), out.desc()}; }

}  // namespace vantorix::core::test_host
