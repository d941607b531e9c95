// Per-frame cost of the frame transform of a 3840x2160 frame with a 30 ms rolling-shutter readout
// (2160 row matrices), at 1 and 8 threads. The peer computes the same rows the literal way, one
// singular value decomposition per row, in the same run; the transform decomposes the output
// camera once and reuses it for every row.

#include <vantorix/core/stabilization/frame_transform.hpp>

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <Eigen/Geometry>

using namespace vantorix::core;

namespace {

struct Scene {
    StabilizationParams params;
    LensProfile lens;
    SharedGyroSource gyro = std::make_shared<vantorix::platform::RwLocked<GyroSource>>();
    ComputeSnapshot snapshot;

    Scene() {
        params.size = params.output_size = params.requested_output_size = params.video_size = {3840, 2160};
        params.fps = 60.0;
        params.frame_readout_time = 30.0;
        lens.calib_dimension = {3840, 2160};
        lens.fisheye_params.camera_matrix = {{1800.0, 0.0, 0.0}, {0.0, 1800.0, 0.0}, {0.0, 0.0, 1.0}};
        lens.fisheye_params.distortion_coeffs = {0.02, 0.01, 0.0, 0.0};
        {
            auto g = gyro->write();
            g->duration_ms = 60000.0;
            for (int t = 0; t <= 60000; ++t) {
                const Quat q(Eigen::AngleAxisd(0.001 * t, Eigen::Vector3d(0.3, 1.0, 0.2).normalized()));
                g->quaternions.insert_or_assign(std::int64_t{t} * 1000, q);
                g->correction_quaternions.insert_or_assign(std::int64_t{t} * 1000, q);
            }
        }
        snapshot = ComputeSnapshot::from_values(params, lens, KeyframeStore{}, gyro);
    }
};

const Scene& scene() {
    static const Scene s;
    return s;
}

void BM_RowMatrices(benchmark::State& state) {
    tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(0)));
    const auto& s = scene();
    double t = 1000.0;
    for (auto _ : state) {
        auto ft = FrameTransform::at_timestamp(s.snapshot, t, 60);
        benchmark::DoNotOptimize(ft.matrices.data());
        t += 16.0;
        if (t > 50000.0) t = 1000.0;
    }
    state.SetItemsProcessed(state.iterations() * 2160);
}

// The peer: the rows of one frame, each inverted through its own decomposition.
void BM_RowMatricesPerRowSvd(benchmark::State& state) {
    tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(0)));
    const auto& s = scene();
    Eigen::Matrix3d k_out;
    k_out << 1800.0, 0.0, 1920.0, 0.0, 1800.0, 1080.0, 0.0, 0.0, 1.0;
    std::vector<MatrixEntry> rows(2160);
    double t = 1000.0;
    for (auto _ : state) {
        auto g = s.gyro->read();
        tbb::parallel_for(std::size_t{0}, rows.size(), [&](std::size_t i) {
            const Quat q = quat_at_timestamp(*g, g->quaternions, t - 15.0 + static_cast<double>(i) * 30.0 / 2160.0);
            rows[i] = MatrixEntry::from(RowMatrix3f::from(pseudo_inverse(k_out * quat_rotation_matrix(q))));
        });
        benchmark::DoNotOptimize(rows.data());
        t += 16.0;
        if (t > 50000.0) t = 1000.0;
    }
    state.SetItemsProcessed(state.iterations() * 2160);
}

}  // namespace

BENCHMARK(BM_RowMatrices)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RowMatricesPerRowSvd)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_MAIN();
