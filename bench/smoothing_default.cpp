// Default smoothing of an hour of 1 kHz orientations, with and without a keyframe provider.
//
// With a provider installed, every parameter can differ between samples, so the six parameter
// series are built through the provider (one locked call per lookup) before the passes run. The
// peer figures are a plain copy of the map, the floor any smoothing has to pay, and four bare SLERP
// passes: forward, backward, forward, backward, each step the library's arc cosine, a sine and a
// division on the chain from one state to the next. The smoothing makes those four passes in
// order (each starts where the one before ended, the third waits for the whole first pass's
// deviation), so as long as its results stay those of these library calls it cannot take less
// than they do, whatever the thread count. The second argument is the number of worker threads
// the independent steps may use. The ratios to both peers are printed at the end.

#include <vantorix/core/smoothing/default_algo.hpp>

#include <benchmark/benchmark.h>
#include <oneapi/tbb/global_control.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>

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

// One SLERP step toward q by t, as the smoothing takes it (the shorter way round).
void bare_slerp_step(Quat& s, const Quat& q, double t) {
    double c = s.w() * q.w() + s.x() * q.x() + s.y() * q.y() + s.z() * q.z();
    const double sign = c < 0.0 ? -1.0 : 1.0;
    c *= sign;
    if (c >= 1.0) return;
    const double theta = std::acos(c);
    const double sigma = std::sqrt(1.0 - c * c);
    const double wa = std::sin((1.0 - t) * theta) / sigma;
    const double wb = sign * std::sin(t * theta) / sigma;
    s = Quat(wa * s.w() + wb * q.w(), wa * s.x() + wb * q.x(), wa * s.y() + wb * q.y(), wa * s.z() + wb * q.z());
}

void BM_SlerpChainPeer(benchmark::State& state) {
    const QuatMap& path = hour_of_motion();
    const double alpha = time_constant_to_alpha(1000.0, 1.0);
    std::vector<Quat> work(kSamples);
    for (auto _ : state) {
        for (std::size_t i = 0; i < kSamples; ++i) work[i] = path.items()[i].second;
        for (int pass = 0; pass < 4; ++pass) {
            Quat s = work[pass % 2 == 0 ? 0 : kSamples - 1];
            if (pass % 2 == 0) {
                for (std::size_t i = 0; i < kSamples; ++i) bare_slerp_step(s, work[i], alpha), work[i] = s;
            } else {
                for (std::size_t i = kSamples; i-- > 0;) bare_slerp_step(s, work[i], alpha), work[i] = s;
            }
        }
        benchmark::DoNotOptimize(work.back().w());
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
BENCHMARK(BM_SlerpChainPeer)->Unit(benchmark::kMillisecond)->Iterations(2);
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

namespace {

// Keeps every run's wall time (ms) by name while printing as usual.
class Recorder : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ms;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                ms[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();
    const auto find = [&](const std::string& prefix) {
        for (const auto& [name, ms] : recorder.ms)
            if (name.rfind(prefix, 0) == 0) return ms;
        return 0.0;
    };
    const double copy = find("BM_CopyPeer"), chain = find("BM_SlerpChainPeer");
    std::printf("\nratios (smoothing over the copy of the map, and over four bare SLERP passes)\n");
    std::printf("%-58s %10s %10s %10s\n", "run", "ms", "/copy", "/slerp");
    for (const auto& [name, ms] : recorder.ms) {
        if (name.rfind("BM_Default", 0) != 0) continue;
        std::printf("%-58s %10.1f %10.2f %10.2f\n", name.c_str(), ms, copy > 0 ? ms / copy : 0.0,
                    chain > 0 ? ms / chain : 0.0);
    }
    return 0;
}
