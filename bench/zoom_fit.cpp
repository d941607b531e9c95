// The adaptive zoom of an hour of 60 fps frames (216,000 fits of 120 edge points and one
// refinement each) at 1 and 8 threads, and the temporal filters over the same hour. The peer is
// the frame-edge mapping alone (one call of 120 points per frame), the floor of every fit.

#include <vantorix/core/zooming/fov_iterative.hpp>
#include <vantorix/core/zooming/zoom_dynamic.hpp>

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <Eigen/Geometry>

#include <cmath>

using namespace vantorix::core;

namespace {

// Three benchmarks share one lazily built synthetic clip: a lens, a wobbling orientation track and
// a timestamp per frame. The fit and the bare edge mapping take the same polygon from a
// FovIterative over that snapshot, so their times can be set against each other. The filter
// benchmark borrows only the timestamps and makes its own field-of-view curve. All set-up comes
// before the timed loops, and each loop pass covers the whole hour.
constexpr std::size_t kFrames = 216000;

struct Clip {
    SharedGyroSource gyro = std::make_shared<vantorix::platform::RwLocked<GyroSource>>();
    ComputeSnapshot snapshot;
    std::vector<double> timestamps;

    Clip() {
        StabilizationParams params;
        params.size = params.output_size = params.requested_output_size = params.video_size = {3840, 2160};
        params.fps = 60.0;
        params.frame_count = kFrames;
        params.frame_readout_time = 15.0;
        LensProfile lens;
        lens.calib_dimension = {3840, 2160};
        lens.fisheye_params.camera_matrix = {{1800.0, 0.0, 0.0}, {0.0, 1800.0, 0.0}, {0.0, 0.0, 1.0}};
        lens.fisheye_params.distortion_coeffs = {0.02, 0.01, 0.0, 0.0};
        {
            // One orientation per 10 ms over the hour, a slow wobble.
            auto g = gyro->write();
            g->duration_ms = 3600000.0;
            // The end is inclusive, so orientations reach 3,600,000 ms, past the last frame at
            // about 3,599,983 ms. Keys are in microseconds: t = 10 is stored under 10,000.
            for (std::int64_t t = 0; t <= 3600000; t += 10) {
                const double s = static_cast<double>(t) / 1000.0;
                // The axis is normalized because AngleAxis expects a unit vector. The angle swings
                // within ±0.05 rad, with a period of about 9 s.
                const Quat q(Eigen::AngleAxisd(0.05 * std::sin(s * 0.7), Eigen::Vector3d(0.3, 1.0, 0.2).normalized()));
                g->quaternions.insert_or_assign(t * 1000, q);
                g->correction_quaternions.insert_or_assign(t * 1000, q);
            }
        }
        // The inner block has ended by here, so the write guard g is gone before the same gyro
        // source is handed over.
        snapshot = ComputeSnapshot::from_values(params, lens, KeyframeStore{}, gyro);
        timestamps.resize(kFrames);
        for (std::size_t i = 0; i < kFrames; ++i) timestamps[i] = static_cast<double>(i) * 1000.0 / 60.0;
    }
};

// Built on the first call and then reused by every benchmark. Callers fetch it before their timed
// loop, so building it is not measured.
const Clip& clip() {
    static const Clip c;
    return c;
}

void BM_ZoomFitHour(benchmark::State& state) {
    // The cap holds only while this object lives, so it must stay in scope for the whole loop.
    tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(0)));
    const Clip& c = clip();
    const FovIterative fitter(c.snapshot);
    const auto polygon = fitter.frame_edge_polygon();
    for (auto _ : state) {
        auto fovs = fitter.compute(polygon, fitter.centre(), c.timestamps);
        benchmark::DoNotOptimize(fovs.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFrames));
}

void BM_EdgeMappingHour(benchmark::State& state) {
    tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(0)));
    const Clip& c = clip();
    const FovIterative fitter(c.snapshot);
    const auto polygon = fitter.frame_edge_polygon();
    // Shared by all the parallel tasks, which only read it.
    const ZoomFrameValues values;
    for (auto _ : state) {
        tbb::parallel_for(std::size_t{0}, kFrames, [&](std::size_t i) {
            auto mapped = undistort_points_for_zoom(polygon, c.timestamps[i], fitter.snapshot(), 1.0, values);
            benchmark::DoNotOptimize(mapped.data());
        });
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFrames));
}

void BM_ZoomFilterHour(benchmark::State& state) {
    const Clip& c = clip();
    std::vector<double> fovs(kFrames);
    // A smooth curve between 0.75 and 0.95 that repeats about every 628 frames, or 10.5 s.
    for (std::size_t i = 0; i < kFrames; ++i) fovs[i] = 0.85 + 0.1 * std::sin(static_cast<double>(i) * 0.01);
    const KeyframeStore keys;
    for (auto _ : state) {
        auto out = filter_fovs_dynamic(fovs, c.timestamps, 60.0, 4.0, static_cast<int>(state.range(0)), keys, 1.0, true);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFrames));
}

}  // namespace

// Wall time is used because the work is spread over TBB threads, which the main thread's CPU time
// would miss.
BENCHMARK(BM_ZoomFitHour)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_EdgeMappingHour)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ZoomFilterHour)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_MAIN();
