// Decoding the motion record's CBOR form when the keys arrive out of order: 400,000 orientations
// with descending timestamps (about 7 MB) and an object of 80,000 members inside the record's
// free-form data. Each is measured beside its peer in the same run, the same amount of data in
// the order the writer emits (ascending keys; an array instead of an object), so the printed
// "vs_in_order" counter is the cost of the order alone: near 1 when decoding stays n log n.

#include <vantorix/core/cbor/writer.hpp>
#include <vantorix/core/motion/file_metadata.hpp>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using vantorix::core::FileMetadata;
using vantorix::core::cbor::Writer;

constexpr int kQuats = 400'000;
constexpr int kMembers = 80'000;

std::vector<std::uint8_t> quaternion_record(bool descending) {
    Writer w;
    w.begin_map(1);
    w.write_text("quaternions");
    w.begin_map(kQuats);
    for (int i = 0; i < kQuats; ++i) {
        const int k = descending ? kQuats - 1 - i : i;
        w.write_int(static_cast<std::int64_t>(k) * 1000);
        w.begin_array(4);
        for (double c : {0.5, -0.5, 0.5, 0.5 + k * 1e-9}) w.write_float(c);
    }
    return w.take();
}

std::vector<std::uint8_t> object_record(bool object) {
    Writer w;
    w.begin_map(1);
    w.write_text("additional_data");
    if (object)
        w.begin_map(kMembers);
    else
        w.begin_array(kMembers);
    for (int i = 0; i < kMembers; ++i) {
        if (object) w.write_text("member" + std::to_string(i));
        w.write_uint(static_cast<std::uint64_t>(i));
    }
    return w.take();
}

double seconds_to_decode(const std::vector<std::uint8_t>& bytes) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = FileMetadata::deserialize_cbor(bytes);
    benchmark::DoNotOptimize(r);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Times the hostile form per iteration; the peer is decoded alongside in each iteration.
void decode_against_peer(benchmark::State& state, const std::vector<std::uint8_t>& hostile,
                         const std::vector<std::uint8_t>& peer) {
    if (!FileMetadata::deserialize_cbor(hostile) || !FileMetadata::deserialize_cbor(peer)) {
        state.SkipWithError("the record does not decode");
        return;
    }
    double hostile_s = 0, peer_s = 0;
    for (auto _ : state) {
        const double h = seconds_to_decode(hostile);
        hostile_s += h;
        peer_s += seconds_to_decode(peer);
        state.SetIterationTime(h);
    }
    state.counters["bytes"] = static_cast<double>(hostile.size());
    state.counters["vs_in_order"] = peer_s > 0 ? hostile_s / peer_s : 0.0;
}

void BM_DescendingQuaternions(benchmark::State& state) {
    static const auto hostile = quaternion_record(true);
    static const auto peer = quaternion_record(false);
    decode_against_peer(state, hostile, peer);
}
BENCHMARK(BM_DescendingQuaternions)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ObjectOfManyMembers(benchmark::State& state) {
    static const auto hostile = object_record(true);
    static const auto peer = object_record(false);
    decode_against_peer(state, hostile, peer);
}
BENCHMARK(BM_ObjectOfManyMembers)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
