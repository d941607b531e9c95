// Default smoothing of an hour of 1 kHz orientations, with and without a keyframe provider.
//
// With a provider installed, every parameter can differ between samples, so the six parameter
// series are built through the provider (one locked call per lookup) before the passes run. The
// peer figure is a plain copy of the map: the floor any smoothing has to pay. The second argument
// is the number of worker threads the independent steps may use; the passes stay sequential.

#include <vantorix/core/smoothing/default_algo.hpp>

#include <benchmark/benchmark.h>
#include <oneapi/tbb/global_control.h>

#include <cmath>
#include <random>

using namespace vantorix::core;

namespace {

constexpr std::size_t kSamples = 3'600'000;  // one hour at 1 kHz
constexpr double kDurationMs = 3'600'000.0;

const QuatMap& hour_of_motion() {
    static const QuatMap path = [] {
        QuatMap m;
        m.reserve(kSamples);
        std::mt19937 gen(11);
        std::normal_distribution<double> shake(0.0, 0.002);
        for (std::size_t i = 0; i < kSamples; ++i) {
            const double t = static_cast<double>(i) / 1000.0;
            const double yaw = 0.3 * t + 0.2 * std::sin(0.7 * t) + shake(gen);
            const double pitch = 0.1 * std::sin(0.05 * t) + 0.05 * std::sin(40.0 * t) + shake(gen);
            const Quat q = Quat(Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitY())) *
                           Quat(Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitX()));
            m.insert_or_assign(static_cast<std::int64_t>(i) * 1000, q);
        }
        return m;
    }();
    return path;
}

void run(benchmark::State& state, const KeyframeStore& keyframes, bool per_axis) {
    const QuatMap& path = hour_of_motion();
    DefaultAlgo algo;
    algo.per_axis = per_axis;
    const StabilizationParams params;
    const tbb::global_control threads(tbb::global_control::max_allowed_parallelism,
                                      static_cast<std::size_t>(state.range(1)));
    for (auto _ : state) {
        QuatMap out = algo.smooth(path, kDurationMs, params, keyframes);
        benchmark::DoNotOptimize(out.back().second.w());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSamples));
}

void BM_CopyPeer(benchmark::State& state) {
    const QuatMap& path = hour_of_motion();
    for (auto _ : state) {
        QuatMap copy = path;
        benchmark::DoNotOptimize(copy.back().second.w());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSamples));
}

void BM_DefaultNoKeyframes(benchmark::State& state) { run(state, KeyframeStore{}, state.range(0) != 0); }

void BM_DefaultWithProvider(benchmark::State& state) {
    // The plug-in's provider answers the smoothness from the host's animation and nothing else,
    // so every other lookup falls back to the stored keyframes after one provider call.
    KeyframeStore keyframes;
    keyframes.timestamp_scale = 1.0;
    keyframes.set(KeyframeKind::SmoothingParamTimeConstant, 0, 1.0);
    keyframes.set(KeyframeKind::SmoothingParamTimeConstant, 1'800'000'000, 2.0);
    keyframes.set_custom_provider([](const KeyframeStore&, KeyframeKind kind, double t) -> std::optional<double> {
        if (kind == KeyframeKind::SmoothingParamSmoothness) return 0.4 + 0.1 * std::sin(t / 60000.0);
        return std::nullopt;
    });
    run(state, keyframes, state.range(0) != 0);
}

}  // namespace

BENCHMARK(BM_CopyPeer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DefaultNoKeyframes)
    ->ArgsProduct({{0, 1}, {1, 8}})
    ->ArgNames({"per_axis", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_DefaultWithProvider)
    ->ArgsProduct({{0, 1}, {1, 8}})
    ->ArgNames({"per_axis", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

BENCHMARK_MAIN();
