// The IMU sample builder over long recordings: an hour of gyroscope and accelerometer readings at
// 1 kHz and at 8 kHz (28.8 million readings per group), laid out as a camera writes them: one
// metadata sample per second with a scale, a unit-free i16 payload per group and a stream time.
// Reports the readings built per second and the peak resident memory of the process.

#include "korvel/input/imu_builder.hpp"
#include "korvel/input/telemetry_input.hpp"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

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
    return TelemetryInput{format::GoPro{}, std::move(samples)};
}

void BM_CollectImuSamplesHour(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(0));
    const TelemetryInput input = hour_of_readings(rate);
    std::size_t built = 0;
    for (auto _ : state) {
        auto imu = collect_imu_samples(input, std::nullopt);
        built = imu.size();
        benchmark::DoNotOptimize(imu.data());
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["readings"] = double(built);
    state.counters["readings_per_s"] = benchmark::Counter(double(built) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["peak_rss_MiB"] = double(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_CollectImuSamplesHour)->Arg(1000)->Arg(8000)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
