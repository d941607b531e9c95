// Logs whose header holds many distinct keys, read as the Render action reads them: the telemetry
// input parses the log, then the engine merges its keyed metadata into the motion record. At 10k,
// 40k and 160k keys the cost per key ("ns_per_key") stays flat when both steps are linear; the
// peer is the same keys and values put into a plain hash map in the same run, and "x_peer" is our
// time over the peer's.

#include "peer_timing.hpp"

#include <vantorix/core/motion/telemetry_file.hpp>

#include <korvel/input/telemetry_input.hpp>
#include <korvel/util/memory_stream.hpp>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

enum Family { GenericImuLog, BlackboxCsv };

// The log's bytes and the path its detection goes by.
std::pair<std::vector<std::uint8_t>, std::string> log_with_keys(Family family, std::size_t keys) {
    std::string t;
    if (family == GenericImuLog) {
        t = "CAMERA IMU LOG\n";
        for (std::size_t i = 0; i < keys; ++i) fmt::format_to(std::back_inserter(t), "key{},{}\n", i, i);
        t += "t,gx,gy,gz\n0,1,2,3\n10,1,2,3\n";
    } else {
        t = "\"Product\",\"Blackbox flight data recorder by Nicholas Sherlock\"\n";
        for (std::size_t i = 0; i < keys; ++i) fmt::format_to(std::back_inserter(t), "\"key{}\",\"{}\"\n", i, i);
        t += "loopIteration,time,gyroADC[0],gyroADC[1],gyroADC[2]\n0,0,1,2,3\n1,1000,1,2,3\n";
    }
    return {std::vector<std::uint8_t>(t.begin(), t.end()), "log.csv"};
}

void keyed_metadata(benchmark::State& state, Family family) {
    const auto keys = static_cast<std::size_t>(state.range(0));
    const auto [bytes, path] = log_with_keys(family, keys);
    std::size_t merged = 0;
    double ours_s = 0.0;
    vantorix::bench::against_peer(
        state, "x_peer",
        [&] {
            const auto t0 = std::chrono::steady_clock::now();
            korvel::MemoryStream stream(bytes);
            auto input = korvel::TelemetryInput::parse_telemetry_stream(stream, bytes.size(), path, nullptr, nullptr);
            if (!input) return;
            auto md = vantorix::core::file_metadata_from_telemetry(*input, std::nullopt, 1920, 1080, 30.0);
            merged = md.additional_data.size();
            benchmark::DoNotOptimize(md);
            ours_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        },
        [&] {
            std::unordered_map<std::string, std::string> map;
            for (std::size_t i = 0; i < keys; ++i) map.insert_or_assign(fmt::format("key{}", i), fmt::format("{}", i));
            benchmark::DoNotOptimize(map);
        });
    if (merged < keys) state.SkipWithError("the metadata lost keys");
    const auto runs = static_cast<double>(state.iterations());
    state.counters["ns_per_key"] = runs > 0 ? ours_s * 1e9 / runs / static_cast<double>(keys) : 0.0;
}

void BM_GenericImuLogKeys(benchmark::State& state) { keyed_metadata(state, GenericImuLog); }
void BM_BlackboxCsvKeys(benchmark::State& state) { keyed_metadata(state, BlackboxCsv); }

}  // namespace

BENCHMARK(BM_GenericImuLogKeys)->Arg(10'000)->Arg(40'000)->Arg(160'000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlackboxCsvKeys)->Arg(10'000)->Arg(40'000)->Arg(160'000)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
