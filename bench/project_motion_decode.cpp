// Loading an hour of 1 kHz motion data from a project file: the `file_metadata` value (basE91 text
// of a zlib stream of CBOR) decoded whole, beside its peer in the same run, the CBOR decode of the
// same record without the two outer layers; "vs_cbor_only" is the cost of the text and compression
// layers. The older binary sample list is measured against the same CBOR peer. VANTORIX_BENCH_MINUTES
// shortens the recording.

#include <vantorix/core/project/encoded_values.hpp>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using vantorix::core::FileMetadata;
namespace project = vantorix::core::project;

double minutes() {
    const char* m = std::getenv("VANTORIX_BENCH_MINUTES");
    return m ? std::max(0.1, std::atof(m)) : 60.0;
}

const FileMetadata& record() {
    static const FileMetadata md = [] {
        FileMetadata m;
        const auto n = static_cast<std::size_t>(minutes() * 60.0 * 1000.0);
        m.raw_imu.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            korvel::IMUData s;
            const double t = double(i);
            s.timestamp_ms = t;
            s.gyro = std::array<double, 3>{std::sin(t * 1e-3) * 20.0, std::cos(t * 7e-4) * 5.0, 0.01 * std::sin(t)};
            s.accl = std::array<double, 3>{0.1 * std::cos(t * 1e-2), 9.81 + 0.05 * std::sin(t * 3e-3), -0.2};
            m.raw_imu.push_back(s);
        }
        m.detected_source = "GoPro HERO";
        return m;
    }();
    return md;
}

template <typename F>
double seconds(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Times `ours` per iteration and `peer` beside it; "vs_cbor_only" is their ratio over the run.
template <typename Ours, typename Peer>
void against_peer(benchmark::State& state, Ours ours, Peer peer) {
    double ours_s = 0, peer_s = 0;
    for (auto _ : state) {
        const double s = seconds(ours);
        ours_s += s;
        peer_s += seconds(peer);
        state.SetIterationTime(s);
    }
    state.counters["vs_cbor_only"] = peer_s > 0 ? ours_s / peer_s : 0.0;
}

const std::vector<std::uint8_t>& cbor_form() {
    static const std::vector<std::uint8_t> cbor = record().serialize_cbor();
    return cbor;
}

void decode_cbor() {
    auto md = FileMetadata::deserialize_cbor(cbor_form());
    benchmark::DoNotOptimize(md);
}

void BM_FileMetadataValue(benchmark::State& state) {
    static const std::string text = project::encode_compressed_value(record());
    against_peer(
        state,
        [] {
            auto md = project::decode_compressed_value(text);
            benchmark::DoNotOptimize(md);
        },
        decode_cbor);
    state.counters["samples"] = double(record().raw_imu.size());
    state.counters["text_bytes"] = double(text.size());
}
BENCHMARK(BM_FileMetadataValue)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LegacySampleList(benchmark::State& state) {
    static const std::vector<std::uint8_t> legacy = project::encode_legacy_imu_list(record().raw_imu);
    against_peer(
        state,
        [] {
            auto list = project::decode_legacy_imu_list(legacy);
            benchmark::DoNotOptimize(list);
        },
        decode_cbor);
}
BENCHMARK(BM_LegacySampleList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
