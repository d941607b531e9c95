// Pool loops run under a member lock must not let the waiting thread pick up an unrelated task
// that takes the same lock again.

#include <vantorix/core/stabilization/parallel.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vantorix::core {
namespace {

thread_local bool t_holds_member_lock = false;

TEST(ParallelForIsolated, AWaitingThreadRunsOnlyItsOwnLoop) {
    std::atomic<int> reentered{0};
    std::atomic<std::size_t> inner_done{0};
    // Outer tasks stand for frames that each hold a member lock while their rows run on the pool.
    tbb::parallel_for(0, 64, [&](int) {
        if (t_holds_member_lock) ++reentered;  // would be a second acquisition on this thread
        t_holds_member_lock = true;
        parallel_for_isolated(64, 1, [&](std::size_t) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
            while (std::chrono::steady_clock::now() < until) {
            }
            ++inner_done;
        });
        t_holds_member_lock = false;
    });
    EXPECT_EQ(reentered, 0);
    EXPECT_EQ(inner_done, 64u * 64u);
}

}  // namespace
}  // namespace vantorix::core
