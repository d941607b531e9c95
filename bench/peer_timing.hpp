#pragma once
// Timing against a peer in the same run: each iteration times `ours` (the reported manual time)
// and then `peer`; the counter `name` is their ratio over the whole run.

#include <benchmark/benchmark.h>

#include <chrono>

namespace vantorix::bench {

template <typename F>
double seconds(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

template <typename Ours, typename Peer>
void against_peer(benchmark::State& state, const char* name, Ours ours, Peer peer) {
    double ours_s = 0, peer_s = 0;
    for (auto _ : state) {
        const double s = seconds(ours);
        ours_s += s;
        peer_s += seconds(peer);
        state.SetIterationTime(s);
    }
    state.counters[name] = peer_s > 0 ? ours_s / peer_s : 0.0;
}

}  // namespace vantorix::bench
