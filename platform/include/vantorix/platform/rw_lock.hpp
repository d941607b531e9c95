#pragma once
// The one reader-writer lock of the engine: every member of a Stabilizer sits behind one.
//
// Modes
// - shared (read): any number of holders at once;
// - upgradable read: one holder at a time, alongside shared holders; it can turn into the
//   exclusive mode without letting a writer in between, so what it read stays true;
// - exclusive (write): one holder, nobody else.
//
// Policy
// - Writer preference: once a writer (or an upgrade) waits, no new shared or upgradable holder
//   is admitted until it has had its turn, so a stream of readers never starves a writer.
//   Readers already inside finish normally. Waiting writers are admitted in no particular order.
// - An upgrade waits only for the shared holders to leave; it goes before any waiting writer.
// - Not recursive. A thread never takes a lock it holds, in any mode: with a writer waiting, a
//   second shared acquisition by a reader blocks for ever. Pool loops run while a lock is held go
//   inside `tbb::this_task_arena::isolate` (see core's `parallel_for_isolated`), because a waiting
//   pool worker may otherwise pick up another task that takes the same lock.
// - Timed acquisitions measure their deadline on the steady clock from the call; a deadline that
//   cannot be represented waits without limit. They return false on time-out and then hold
//   nothing.
//
// Satisfies the standard Lockable, TimedLockable and SharedTimedLockable requirements, so
// std::unique_lock and std::shared_lock work with it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace vantorix::platform {

class RwLock {
public:
    using Clock = std::chrono::steady_clock;

    RwLock() = default;
    RwLock(const RwLock&) = delete;
    RwLock& operator=(const RwLock&) = delete;

    // Exclusive mode.
    void lock();
    bool try_lock();
    template <class Rep, class Period>
    bool try_lock_for(std::chrono::duration<Rep, Period> timeout) {
        return acquire_exclusive(deadline_after(timeout));
    }
    bool try_lock_until(Clock::time_point deadline) { return acquire_exclusive(deadline); }
    void unlock();

    // Shared mode.
    void lock_shared();
    bool try_lock_shared();
    template <class Rep, class Period>
    bool try_lock_shared_for(std::chrono::duration<Rep, Period> timeout) {
        return acquire_shared(deadline_after(timeout));
    }
    bool try_lock_shared_until(Clock::time_point deadline) { return acquire_shared(deadline); }
    void unlock_shared();

    // Upgradable read mode.
    void lock_upgradable();
    template <class Rep, class Period>
    bool try_lock_upgradable_for(std::chrono::duration<Rep, Period> timeout) {
        return acquire_upgradable(deadline_after(timeout));
    }
    void unlock_upgradable();
    // Upgradable -> exclusive; waits for the shared holders to leave. Never fails.
    void unlock_upgradable_and_lock();
    // Exclusive -> upgradable and upgradable -> shared, both without waiting.
    void unlock_and_lock_upgradable();
    void unlock_upgradable_and_lock_shared();

    // The deadline `timeout` from now, or Clock::time_point::max() (no limit) when that moment
    // cannot be represented.
    template <class Rep, class Period>
    static Clock::time_point deadline_after(std::chrono::duration<Rep, Period> timeout) {
        const auto now = Clock::now();
        const auto left = std::chrono::duration_cast<std::chrono::duration<double, Clock::period>>(Clock::time_point::max() - now);
        const auto want = std::chrono::duration_cast<std::chrono::duration<double, Clock::period>>(timeout);
        if (!(want < left)) return Clock::time_point::max();
        return now + std::chrono::duration_cast<Clock::duration>(timeout);
    }

private:
    bool acquire_exclusive(Clock::time_point deadline);
    bool acquire_shared(Clock::time_point deadline);
    bool acquire_upgradable(Clock::time_point deadline);
    // Waits on `cv` until `ready` or the deadline; max() waits without limit.
    template <class Pred>
    bool wait(std::unique_lock<std::mutex>& guard, std::condition_variable& cv, Clock::time_point deadline, Pred ready) {
        if (deadline == Clock::time_point::max()) {
            cv.wait(guard, ready);
            return true;
        }
        return cv.wait_until(guard, deadline, ready);
    }

    std::mutex mutex_;
    std::condition_variable readers_cv_;   // shared and upgradable candidates
    std::condition_variable writers_cv_;   // exclusive candidates
    std::condition_variable upgrade_cv_;   // the upgrading holder
    std::uint32_t shared_ = 0;             // shared holders
    std::uint32_t writers_waiting_ = 0;    // exclusive candidates and a pending upgrade
    bool writer_ = false;
    bool upgradable_ = false;
};

// A value behind its own RwLock. The guards give access for as long as they live.
template <class T>
class RwLocked {
public:
    RwLocked() = default;
    explicit RwLocked(T value) : value_(std::move(value)) {}
    RwLocked(const RwLocked&) = delete;
    RwLocked& operator=(const RwLocked&) = delete;

    class ReadGuard {
    public:
        const T& operator*() const { return *value_; }
        const T* operator->() const { return value_; }
        explicit operator bool() const { return lock_.owns_lock(); }

    private:
        friend class RwLocked;
        ReadGuard(const T* v, std::shared_lock<RwLock> l) : value_(v), lock_(std::move(l)) {}
        const T* value_;
        std::shared_lock<RwLock> lock_;
    };

    class WriteGuard {
    public:
        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }
        explicit operator bool() const { return lock_.owns_lock(); }
        void unlock() { lock_.unlock(); }

    private:
        friend class RwLocked;
        WriteGuard(T* v, std::unique_lock<RwLock> l) : value_(v), lock_(std::move(l)) {}
        T* value_;
        std::unique_lock<RwLock> lock_;
    };

    // Upgradable read: reads alongside readers, `upgrade()` turns it into a write.
    class UpgradeGuard {
    public:
        UpgradeGuard(const UpgradeGuard&) = delete;
        UpgradeGuard& operator=(const UpgradeGuard&) = delete;
        UpgradeGuard(UpgradeGuard&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), exclusive_(o.exclusive_) {}
        ~UpgradeGuard() {
            if (!owner_) return;
            if (exclusive_)
                owner_->lock_.unlock();
            else
                owner_->lock_.unlock_upgradable();
        }
        const T& operator*() const { return owner_->value_; }
        const T* operator->() const { return &owner_->value_; }
        explicit operator bool() const { return owner_ != nullptr; }
        // Waits for the readers to leave; afterwards `value()` may be changed.
        T& upgrade() {
            if (!exclusive_) owner_->lock_.unlock_upgradable_and_lock();
            exclusive_ = true;
            return owner_->value_;
        }
        bool upgraded() const { return exclusive_; }

    private:
        friend class RwLocked;
        explicit UpgradeGuard(RwLocked* o) : owner_(o) {}
        RwLocked* owner_;
        bool exclusive_ = false;
    };

    ReadGuard read() const { return {&value_, std::shared_lock<RwLock>(lock_)}; }
    WriteGuard write() { return {&value_, std::unique_lock<RwLock>(lock_)}; }
    UpgradeGuard upgradable() {
        lock_.lock_upgradable();
        return UpgradeGuard(this);
    }
    // Timed forms: a guard that converts to false (and gives no access) on time-out.
    template <class Rep, class Period>
    ReadGuard try_read_for(std::chrono::duration<Rep, Period> timeout) const {
        std::shared_lock<RwLock> l(lock_, std::defer_lock);
        if (!l.try_lock_for(timeout)) return {nullptr, std::move(l)};
        return {&value_, std::move(l)};
    }
    template <class Rep, class Period>
    WriteGuard try_write_for(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock<RwLock> l(lock_, std::defer_lock);
        if (!l.try_lock_for(timeout)) return {nullptr, std::move(l)};
        return {&value_, std::move(l)};
    }

    RwLock& raw_lock() const { return lock_; }

private:
    T value_{};
    mutable RwLock lock_;
};

}  // namespace vantorix::platform
