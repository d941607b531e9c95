// Loading an hour of 1 kHz motion data from a project file: the `file_metadata` value (basE91 text
// of a zlib stream of CBOR) decoded whole, beside its peer in the same run, the CBOR decode of the
// same record without the two outer layers; "vs_cbor_only" is the cost of the text and compression
// layers. The older binary sample list is measured against the same CBOR peer. VANTORIX_BENCH_MINUTES
// shortens the recording.

#include <vantorix/core/project/encoded_values.hpp>

#include "hour_record.hpp"
#include "peer_timing.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using vantorix::core::FileMetadata;
namespace project = vantorix::core::project;

const FileMetadata& record() { return vantorix::bench::hour_record(); }

// Times `ours` per iteration and `peer` beside it; "vs_cbor_only" is their ratio over the run.
template <typename Ours, typename Peer>
void against_peer(benchmark::State& state, Ours ours, Peer peer) {
    vantorix::bench::against_peer(state, "vs_cbor_only", ours, peer);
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
