// The IMU sample builder over long recordings: an hour of gyroscope and accelerometer readings at
// 1 kHz and at 8 kHz (28.8 million readings per group), laid out as a camera writes them: one
// metadata sample per second with a scale, a unit-free i16 payload per group and a stream time.
// Reports the readings built per second, the time against a peer that only converts the same
// readings into samples (no tag lookups, no timing, no blending), and the peak resident memory of
// the process against the input's readings plus the output samples (target: at most 1.2).

#include "korvel/input/imu_builder.hpp"
#include "korvel/input/telemetry_input.hpp"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>

using namespace korvel;

namespace {

template <typename T>
TagValue decoded(T v) {
    return TagValue::decoded<T>(format_debug<T>, std::move(v));
}

TagDescription tag(TagGroup g, TagKey k, TagValue v) { return TagDescription{g, k, std::nullopt, "bench", std::move(v)}; }

// One hour at `rate_hz`, split into one-second samples.
TelemetryInput hour_of_readings(int rate_hz) {
    std::vector<SampleInfo> samples;
    samples.reserve(3600);
    for (int s = 0; s < 3600; ++s) {
        GroupedTagMap map;
        for (TagGroup g : {TagGroup(TagGroup::Gyroscope), TagGroup(TagGroup::Accelerometer)}) {
            Vec_Vector3_i16 v(static_cast<std::size_t>(rate_hz));
            for (int i = 0; i < rate_hz; ++i)
                v[static_cast<std::size_t>(i)] = {std::int16_t(i % 977), std::int16_t(-(i % 613)), std::int16_t(i % 331)};
            insert_tag(map, tag(g, TagKey::Data, decoded(std::move(v))));
            insert_tag(map, tag(g, TagKey::Scale, decoded(std::int16_t(100))));
            insert_tag(map, tag(g, TagKey::TimestampUs, decoded(std::uint64_t(s) * 1'000'000u)));
            insert_tag(map, tag(g, TagKey::Orientation, decoded(std::string("XYZ"))));
        }
        samples.push_back(SampleInfo{std::move(map), std::uint64_t(s), 0, s * 1000.0, 1000.0});
    }
    return TelemetryInput{format::GoPro{}, std::move(samples), std::nullopt};
}

// The floor: every gyroscope reading, and the accelerometer reading beside it, scaled into a
// sample of an exactly reserved list.
std::vector<IMUData> convert_only(const TelemetryInput& input) {
    std::size_t n = 0;
    for (const SampleInfo& s : *input.samples)
        n += tag_value_as<Vec_Vector3_i16>(s.tag_map->at(TagGroup::Gyroscope), TagKey::Data)->size();
    std::vector<IMUData> out;
    out.reserve(n);
    double t = 0.0;
    for (const SampleInfo& s : *input.samples) {
        const auto& g = *tag_value_as<Vec_Vector3_i16>(s.tag_map->at(TagGroup::Gyroscope), TagKey::Data);
        const auto& a = *tag_value_as<Vec_Vector3_i16>(s.tag_map->at(TagGroup::Accelerometer), TagKey::Data);
        for (std::size_t i = 0; i < g.size(); ++i) {
            IMUData d;
            d.timestamp_ms = t;
            d.gyro = std::array<double, 3>{g[i].x / 100.0, g[i].y / 100.0, g[i].z / 100.0};
            d.accl = std::array<double, 3>{a[i].x / 100.0, a[i].y / 100.0, a[i].z / 100.0};
            out.push_back(d);
            t += 1.0;
        }
    }
    return out;
}

double seconds_of(auto&& fn) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_CollectImuSamplesHour(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(0));
    const TelemetryInput input = hour_of_readings(rate);
    std::size_t input_bytes = 0;
    for (const SampleInfo& s : *input.samples)
        for (const auto& [group, tags] : *s.tag_map)
            if (const auto* v = tag_value_as<Vec_Vector3_i16>(tags, TagKey::Data)) input_bytes += v->size() * sizeof((*v)[0]);
    std::size_t built = 0;
    double collect_s = 0.0, peer_s = 0.0;
    for (auto _ : state) {
        collect_s += seconds_of([&] {
            auto imu = collect_imu_samples(input, std::nullopt);
            built = imu.size();
            benchmark::DoNotOptimize(imu.data());
        });
        state.PauseTiming();
        peer_s += seconds_of([&] {
            auto imu = convert_only(input);
            benchmark::DoNotOptimize(imu.data());
        });
        state.ResumeTiming();
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double peak = double(usage.ru_maxrss) * 1024.0;
    const double floor_bytes = double(input_bytes) + double(built) * double(sizeof(IMUData));
    state.counters["readings"] = double(built);
    state.counters["readings_per_s"] = benchmark::Counter(double(built) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["x_convert_peer"] = collect_s / peer_s;
    state.counters["peak_rss_MiB"] = peak / 1048576.0;
    state.counters["peak_over_in_out"] = peak / floor_bytes;
}
BENCHMARK(BM_CollectImuSamplesHour)->Arg(1000)->Arg(8000)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
