/*
 * Exercises a reader-writer lock with shared, upgradable and exclusive modes, both bare and
 * through a wrapper whose guards give access to the value it protects. The tests let threads
 * contend and report through atomics, which the main thread checks while they run or after joining
 * them. To show that a thread is still blocked, a test sleeps briefly and then looks at a flag; to
 * wait for an event, it polls with a time limit.
 */
#include <vantorix/platform/rw_lock.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using vantorix::platform::RwLock;
using vantorix::platform::RwLocked;

namespace {

// Spins until `cond` holds or two seconds pass.
template <class F>
bool eventually(F cond) {
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace

TEST(RwLock, ReadersHoldTheLockTogether) {
    RwLock lock;
    constexpr int n = 6;
    std::atomic<int> inside{0};
    std::atomic<bool> all_met{true};
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&] {
            std::shared_lock guard(lock);
            // The count is never lowered, so a reader that sees six and leaves first does not
            // spoil the condition for the others.
            ++inside;
            // Every reader waits inside until all are in: only possible when they share.
            if (!eventually([&] { return inside.load() == n; })) all_met = false;
        });
    for (auto& t : threads) t.join();
    EXPECT_TRUE(all_met);
}

TEST(RwLock, WritersExcludeEveryoneUnderContention) {
    RwLocked<std::pair<long, long>> value;
    std::atomic<bool> torn{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < 4; ++w)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                auto g = value.write();
                // The two halves differ between the increments, and the yield invites other
                // threads to run just then; a reader let in here would see them unequal and set
                // `torn`.
                ++g->first;
                std::this_thread::yield();
                ++g->second;
            }
        });
    for (int r = 0; r < 4; ++r)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                auto g = value.read();
                if (g->first != g->second) torn = true;
            }
        });
    for (int u = 0; u < 2; ++u)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                auto g = value.upgradable();
                if (g->first != g->second) torn = true;
                // Only odd rounds upgrade, so each of these threads adds 250 in its 500 rounds.
                if (i % 2) {
                    auto& v = g.upgrade();
                    ++v.first;
                    ++v.second;
                }
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_FALSE(torn);
    // 8000 from the writers and 500 from the upgraders: a lost increment would leave less than
    // 8500.
    EXPECT_EQ(value.read()->first, 4 * 2000 + 2 * 250);
    EXPECT_EQ(value.read()->second, 4 * 2000 + 2 * 250);
}

TEST(RwLock, AWaitingWriterGoesBeforeNewReaders) {
    RwLock lock;
    lock.lock_shared();
    std::atomic<bool> writer_in{false};
    std::atomic<bool> late_reader_in{false};
    std::atomic<bool> late_reader_saw_writer{false};
    std::thread writer([&] {
        lock.lock();
        writer_in = true;
        // Still exclusive while asleep: the late reader can get in only after `writer_in` was set,
        // or ahead of the writer, when it reads false.
        std::this_thread::sleep_for(20ms);
        lock.unlock();
    });
    // The writer is waiting once a new shared acquisition is refused.
    ASSERT_TRUE(eventually([&] { return !lock.try_lock_shared() || (lock.unlock_shared(), false); }));
    if (lock.try_lock_shared_for(10ms)) {
        ADD_FAILURE() << "a new reader came in while a writer waited";
        lock.unlock_shared();
    }
    std::thread late_reader([&] {
        lock.lock_shared();
        late_reader_saw_writer = writer_in.load();
        late_reader_in = true;
        lock.unlock_shared();
    });
    // Gives the late reader time to slip in, were it allowed to, while the first shared hold still
    // keeps the writer out.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(late_reader_in);
    EXPECT_FALSE(writer_in);
    lock.unlock_shared();
    writer.join();
    late_reader.join();
    EXPECT_TRUE(late_reader_saw_writer);
}

TEST(RwLock, TimedAcquisitionsGiveUpAndLeaveNothingBehind) {
    RwLock lock;
    lock.lock_shared();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(lock.try_lock_for(30ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
    // The writer that gave up no longer holds readers back.
    EXPECT_TRUE(lock.try_lock_shared_for(10ms));
    // Two releases for two shared holds: the one from the start and the one the timed call just
    // took.
    lock.unlock_shared();
    lock.unlock_shared();

    lock.lock();
    std::thread other([&] {
        EXPECT_FALSE(lock.try_lock_shared_for(20ms));
        EXPECT_FALSE(lock.try_lock_for(20ms));
        EXPECT_FALSE(lock.try_lock_upgradable_for(20ms));
    });
    other.join();
    lock.unlock();
    // Succeeds only if the three attempts that timed out left neither a hold nor a waiting mark.
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();

    RwLocked<int> guarded(5);
    auto w = guarded.write();
    std::thread timed([&] {
        auto g = guarded.try_read_for(10ms);
        EXPECT_FALSE(g);
        auto h = guarded.try_write_for(10ms);
        EXPECT_FALSE(h);
    });
    timed.join();
}

TEST(RwLock, AnUnrepresentableDeadlineWaitsWithoutLimit) {
    // Adding such a limit to the present time would overflow a nanosecond clock; the deadline must
    // become the farthest time point instead of wrapping into the past.
    EXPECT_EQ(RwLock::deadline_after(std::chrono::hours::max()), RwLock::Clock::time_point::max());
    EXPECT_EQ(RwLock::deadline_after(std::chrono::nanoseconds::max()), RwLock::Clock::time_point::max());
    EXPECT_LT(RwLock::deadline_after(30s), RwLock::Clock::time_point::max());
    RwLock lock;
    EXPECT_TRUE(lock.try_lock_for(std::chrono::hours::max()));
    lock.unlock();
}

TEST(RwLock, UpgradableReadsAlongsideReadersAndUpgradesWithoutAWriterInBetween) {
    RwLocked<int> value(1);
    auto up = value.upgradable();
    // Readers still come in; a second upgradable reader and writers do not.
    EXPECT_TRUE(value.try_read_for(10ms));
    std::thread second([&] { EXPECT_FALSE(value.raw_lock().try_lock_upgradable_for(10ms)); });
    second.join();

    // Taken before the writer starts, since a waiting writer holds new readers back. It lives on
    // the heap so that `reset()` can release it at a chosen moment.
    auto reader = std::make_unique<RwLocked<int>::ReadGuard>(value.read());
    std::atomic<bool> writer_done{false};
    std::atomic<int> writer_saw{0};
    std::thread writer([&] {
        auto w = value.write();
        writer_saw = *w;
        *w = 100;
        writer_done = true;
    });
    std::atomic<bool> upgraded{false};
    std::thread upgrader([&] {
        const int seen = *up;
        int& v = up.upgrade();
        upgraded = true;
        EXPECT_EQ(v, seen);  // no writer ran between the read and the upgrade
        // Stores 2, then gives up the lock by moving the guard into a scope that ends at once.
        // `up` itself lives until the test ends, so without this the writer could not get in and
        // its join would not return.
        v = seen + 1;
        { auto drop = std::move(up); }
    });
    std::this_thread::sleep_for(20ms);
    // The upgrade waits for the remaining reader.
    EXPECT_FALSE(upgraded);
    EXPECT_FALSE(writer_done);
    reader.reset();
    upgrader.join();
    writer.join();
    EXPECT_TRUE(upgraded);
    EXPECT_EQ(writer_saw, 2);  // the upgrade went first
    EXPECT_EQ(*value.read(), 100);
}

TEST(RwLock, DowngradesKeepTheLockHeld) {
    RwLock lock;
    lock.lock();
    lock.unlock_and_lock_upgradable();
    EXPECT_TRUE(lock.try_lock_shared());  // readers are back
    lock.unlock_shared();
    // Fails because of the upgradable hold, which admits readers but no writer.
    EXPECT_FALSE(lock.try_lock());
    lock.unlock_upgradable_and_lock_shared();
    EXPECT_FALSE(lock.try_lock());
    // The hold is now merely shared, so another thread can become the upgradable reader beside it.
    std::thread up([&] { EXPECT_TRUE(lock.try_lock_upgradable_for(50ms)); lock.unlock_upgradable(); });
    up.join();
    lock.unlock_shared();
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
}
