// Integrating an hour of IMU samples: every integrator over an hour at 1 kHz (samples per
// second, and `x_rotate_peer`: the time against a plain loop that only rotates by the gyroscope
// rate into a reserved map, the floor of the sequential part, timed in the same run), and the VQF integrator's working memory for an hour at 8 kHz (the flight-controller
// case). VANTORIX_BENCH_MINUTES shortens both recordings (the memory counters are per sample, so
// they extrapolate).

#include <vantorix/core/motion/imu_integration/integrators.hpp>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>

namespace {

// Heap accounting for the memory benchmark: current and peak bytes through operator new.
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void note_alloc(std::size_t n) {
    const std::size_t now = g_live.fetch_add(n, std::memory_order_relaxed) + n;
    std::size_t peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

}  // namespace

void* operator new(std::size_t n) {
    void* p = std::malloc(n + 16);
    if (!p) throw std::bad_alloc();
    *static_cast<std::size_t*>(p) = n;
    note_alloc(n);
    return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    void* base = static_cast<char*>(p) - 16;
    g_live.fetch_sub(*static_cast<std::size_t*>(base), std::memory_order_relaxed);
    std::free(base);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using vantorix::core::QuatMap;
using korvel::IMUData;

double minutes() {
    const char* m = std::getenv("VANTORIX_BENCH_MINUTES");
    const double v = m ? std::atof(m) : 60.0;
    return v > 0.0 ? v : 60.0;
}

// A hand-held camera: slow sway on all axes, a little vibration, gravity with shake.
std::vector<IMUData> recording(double rate_hz) {
    const auto n = static_cast<std::size_t>(minutes() * 60.0 * rate_hz);
    std::vector<IMUData> s(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate_hz;
        s[i].timestamp_ms = t * 1000.0;
        s[i].gyro = std::array<double, 3>{20.0 * std::sin(0.7 * t) + 0.3 * std::sin(90.0 * t), 15.0 * std::sin(0.4 * t),
                                          10.0 * std::cos(0.9 * t)};
        s[i].accl = std::array<double, 3>{9.81 * std::cos(0.1 * std::sin(0.7 * t)), 0.2 * std::sin(3.0 * t),
                                          0.5 * std::sin(0.4 * t)};
    }
    return s;
}

const std::vector<IMUData>& hour_1khz() {
    static const std::vector<IMUData> s = recording(1000.0);
    return s;
}

using Fn = QuatMap (*)(std::span<const IMUData>, double);

// The floor: each sample's gyroscope rate turned into a rotation and applied, the orientation
// normalised and stored.
QuatMap rotate_only(std::span<const IMUData> samples, double duration_ms) {
    QuatMap out;
    out.reserve(samples.size());
    const double dt = duration_ms / 1000.0 / static_cast<double>(samples.size());
    vantorix::core::Quat q = vantorix::core::Quat::Identity();
    for (const IMUData& s : samples) {
        const auto& g = *s.gyro;
        const double wx = g[0] * 0.017453292519943295, wy = g[1] * 0.017453292519943295, wz = g[2] * 0.017453292519943295;
        const double n = std::sqrt(wx * wx + wy * wy + wz * wz);
        if (n > 0.0) {
            const double h = std::sin(n * dt / 2.0) / n;
            q = q * vantorix::core::Quat(std::cos(n * dt / 2.0), wx * h, wy * h, wz * h);
            q.normalize();
        }
        out.insert_or_assign(vantorix::core::key_truncated(s.timestamp_ms), q);
    }
    return out;
}

double seconds_of(auto&& fn) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void integrate(benchmark::State& state, Fn fn) {
    const auto& s = hour_1khz();
    const double duration = s.back().timestamp_ms + 1.0;
    double own = 0.0, peer = 0.0;
    for (auto _ : state) {
        own += seconds_of([&] {
            QuatMap out = fn(s, duration);
            benchmark::DoNotOptimize(out);
        });
        state.PauseTiming();
        peer += seconds_of([&] {
            QuatMap out = rotate_only(s, duration);
            benchmark::DoNotOptimize(out);
        });
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
    state.counters["samples"] = static_cast<double>(s.size());
    state.counters["x_rotate_peer"] = own / peer;
}

BENCHMARK_CAPTURE(integrate, bias_estimating, vantorix::core::BiasEstimatingIntegrator::integrate)
    ->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(integrate, vqf, vantorix::core::VqfIntegrator::integrate)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(integrate, gyro_only, vantorix::core::GyroOnlyIntegrator::integrate)
    ->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(integrate, accel_tilt, vantorix::core::AccelTiltIntegrator::integrate)
    ->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(integrate, pi_feedback, vantorix::core::PiFeedbackIntegrator::integrate)
    ->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(integrate, gradient_descent, vantorix::core::GradientDescentIntegrator::integrate)
    ->Unit(benchmark::kMillisecond)->Iterations(1);

// The VQF integrator's memory at 8 kHz: its peak (its arrays and the returned map), the part of it
// beyond the returned map, and the size of the sample list it reads.
void vqf_memory_8khz(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<IMUData> s = recording(8000.0);
        const double duration = s.back().timestamp_ms + 0.125;
        const std::size_t input_bytes = s.capacity() * sizeof(IMUData);
        const std::size_t base = g_live.load();
        g_peak.store(base);
        state.ResumeTiming();
        QuatMap out = vantorix::core::VqfIntegrator::integrate(s, duration);
        state.PauseTiming();
        const std::size_t peak = g_peak.load() - base;
        const std::size_t result = g_live.load() - base;
        const double n = static_cast<double>(s.size());
        state.counters["samples"] = n;
        state.counters["input_MiB"] = static_cast<double>(input_bytes) / 1048576.0;
        state.counters["peak_work_MiB"] = static_cast<double>(peak) / 1048576.0;
        state.counters["result_MiB"] = static_cast<double>(result) / 1048576.0;
        state.counters["peak_B_per_sample"] = static_cast<double>(peak) / n;
        // what it holds beyond the orientations it returns, which every integrator has to
        state.counters["work_B_per_sample"] = static_cast<double>(peak - result) / n;
        benchmark::DoNotOptimize(out);
        out = QuatMap{};
        s = {};
        state.ResumeTiming();
    }
}
BENCHMARK(vqf_memory_8khz)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
