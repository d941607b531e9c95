#pragma once
// A sequential recurrence, state = step(state, i), run on several threads with exactly the bits of
// the one-thread loop.
//
// The smoothing filters forget their past: two runs of one filter started from different states
// draw together by the blend factor every step and, within some steps, become the same bits, after
// which they stay the same (a step is a fixed function of its state and its inputs). So the
// sweep is cut into blocks; every block but the first starts a warm-up's length before its first
// index from a guessed state and runs its block from where the warm-up leaves it, all blocks at
// once. Then, in order, each block is checked against the exact state the previous one leaves: where
// they differ, the block runs again from the exact state until its new state equals the state it
// stored at the same index (from there on the stored states are the exact ones), or to its end.
// The result equals the one-thread loop's whatever the guesses, the warm-up or the filter do; a
// filter that does not forget costs the sequential time again, never a different result.

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <vector>

namespace vantorix::core::detail {

// `count` indices from `first`, upwards or downwards.
struct Sweep {
    std::size_t first = 0;
    std::size_t count = 0;
    bool ascending = true;
    std::size_t index(std::size_t p) const { return ascending ? first + p : first - p; }
};

// Whether two states hold the same bits (a signed zero or a NaN payload counts too). A state is
// plain numbers without padding: a double, or a quaternion of four.
template <typename S>
bool same_bits(const S& a, const S& b) {
    static_assert(sizeof(S) % sizeof(double) == 0);
    return std::memcmp(&a, &b, sizeof(S)) == 0;
}

// The threads a parallel loop may use now: the pool's limit, or less where a caller capped it.
inline std::size_t usable_threads() {
    const auto cap = tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
    const auto arena = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
    return std::max<std::size_t>(1, std::min(cap, arena));
}

// Runs `s = step(s, i)` then `out(i) = s` for the indices of `sweep` in order, from `start`.
// `step(s, i)` must read only inputs that `out` never writes, and be a pure function of its
// arguments. `guess(i)`: a state near the one that enters index i, where a block's warm-up starts.
// `warmup`: steps a block runs before its first index; 0 runs the sweep on this thread alone.
template <typename S, typename Step, typename Guess, typename Out>
void run_exact_recurrence(const Sweep& sweep, S start, Step&& step, Guess&& guess, Out&& out, std::size_t warmup) {
    const std::size_t n = sweep.count;
    auto run = [&](S s, std::size_t from, std::size_t to) {
        for (std::size_t p = from; p < to; ++p) {
            const std::size_t i = sweep.index(p);
            s = step(s, i);
            out(i) = s;
        }
    };
    // A block shorter than four warm-ups would spend more on warming than it saves.
    const std::size_t blocks =
        warmup == 0 ? 1 : std::min(usable_threads(), n / std::max<std::size_t>(1, warmup * 4));
    if (blocks < 2) {
        run(start, 0, n);
        return;
    }
    auto begin_of = [&](std::size_t b) { return n / blocks * b + std::min(b, n % blocks); };

    std::vector<S> entry(blocks, start);  // the state each block started its first index with
    tbb::parallel_for(std::size_t(0), blocks, [&](std::size_t b) {
        const std::size_t begin = begin_of(b);
        S s = start;
        if (b > 0) {
            const std::size_t from = begin - warmup;
            s = guess(sweep.index(from));
            for (std::size_t p = from; p < begin; ++p) s = step(s, sweep.index(p));
        }
        entry[b] = s;
        run(s, begin, begin_of(b + 1));
    });

    for (std::size_t b = 1; b < blocks; ++b) {
        const std::size_t begin = begin_of(b), end = begin_of(b + 1);
        S s = out(sweep.index(begin - 1));  // exact: the blocks before are checked
        if (same_bits(s, entry[b])) continue;
        for (std::size_t p = begin; p < end; ++p) {
            const std::size_t i = sweep.index(p);
            s = step(s, i);
            auto& stored = out(i);
            if (same_bits(stored, s)) break;
            stored = s;
        }
    }
}

}  // namespace vantorix::core::detail

