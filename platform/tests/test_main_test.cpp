// The test main stops oneTBB's workers before the program exits. Checked where nothing but exit
// handlers runs any more: an exit handler registered here fails the program when it has more
// threads than before the workers started (the system may run threads of its own, such as a
// Windows process's thread pool, which count on both sides).

#include "vantorix/platform/testing/fixtures.hpp"

#include <oneapi/tbb/parallel_for.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace vantorix::platform::testing {
namespace {

std::size_t g_threads_before_workers = 0;

// A joined thread can stay in the system's list a moment longer: the count is taken again for up
// to two seconds before the program fails.
void fail_if_workers_are_left() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::size_t n = 0;
    do {
        auto count = thread_count();
        if (!count) return;
        n = *count;
        if (n <= g_threads_before_workers) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < until);
    std::fprintf(stderr, "TestMain: %zu threads still running at exit, %zu before oneTBB's workers started\n", n,
                 g_threads_before_workers);
    std::fflush(stderr);
    std::_Exit(3);
}

TEST(TestMain, StopsOneTbbWorkersBeforeTheProgramExits) {
    if (::testing::UnitTest::GetInstance()->test_to_run_count() != 1)
        GTEST_SKIP() << "checked only when it runs alone (as CTest runs it): other tests start threads of the system";
    auto before = thread_count();
    if (!before) {
        report_missing_fixture("thread count", before.error());
        GTEST_SKIP() << before.error();
    }
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor: oneTBB starts no worker";
    // Long enough that workers join in.
    std::atomic<int> done{0};
    oneapi::tbb::parallel_for(0, 256, [&](int) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
        while (std::chrono::steady_clock::now() < until) {
        }
        ++done;
    });
    ASSERT_EQ(done, 256);
    const auto during = thread_count();
    ASSERT_TRUE(during) << during.error();
    EXPECT_GT(*during, *before) << "no worker was started: the check at exit would prove nothing";
    g_threads_before_workers = *before;
    std::atexit(fail_if_workers_are_left);
}

}  // namespace
}  // namespace vantorix::platform::testing
