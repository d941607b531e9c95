#pragma once
// The process-wide thread pool's parallel loop, as the engine runs it.

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <cstddef>

namespace vantorix::core {

// Runs body(i) for i in [0, n) on the pool and waits. Isolated: while this thread waits for its
// rows it runs only tasks of this loop, never an unrelated task that could take a lock the caller
// holds (our locks are not recursive). Every pool loop that may run under a member lock goes
// through here.
template <class Body>
void parallel_for_isolated(std::size_t n, std::size_t grain, const Body& body) {
    if (n == 0) return;
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain == 0 ? 1 : grain),
                          [&](const tbb::blocked_range<std::size_t>& r) {
                              for (std::size_t i = r.begin(); i != r.end(); ++i) body(i);
                          });
    });
}

}  // namespace vantorix::core
