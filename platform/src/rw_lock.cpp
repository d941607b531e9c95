// Reader-writer lock: one mutex guards the counters, three condition variables wake the kinds
// of waiters that may now proceed.

#include <vantorix/platform/rw_lock.hpp>

namespace vantorix::platform {

void RwLock::lock() { acquire_exclusive(Clock::time_point::max()); }

// Does not look at writers_waiting_, so it may take the lock ahead of writers already queued.
bool RwLock::try_lock() {
    std::lock_guard guard(mutex_);
    if (writer_ || upgradable_ || shared_ != 0) return false;
    writer_ = true;
    return true;
}

bool RwLock::acquire_exclusive(Clock::time_point deadline) {
    std::unique_lock guard(mutex_);
    // Counting this writer before it waits holds back new shared and upgradable acquirers, so a
    // steady stream of readers cannot starve it.
    ++writers_waiting_;
    const bool got = wait(guard, writers_cv_, deadline, [&] { return !writer_ && !upgradable_ && shared_ == 0; });
    --writers_waiting_;
    if (got) {
        writer_ = true;
        return true;
    }
    // A time-out may leave readers waiting only because this writer was counted.
    if (writers_waiting_ == 0) readers_cv_.notify_all();
    return false;
}

void RwLock::unlock() {
    {
        std::lock_guard guard(mutex_);
        writer_ = false;
    }
    writers_cv_.notify_all();
    readers_cv_.notify_all();
}

void RwLock::lock_shared() { acquire_shared(Clock::time_point::max()); }

bool RwLock::try_lock_shared() {
    std::lock_guard guard(mutex_);
    if (writer_ || writers_waiting_ != 0) return false;
    ++shared_;
    return true;
}

bool RwLock::acquire_shared(Clock::time_point deadline) {
    std::unique_lock guard(mutex_);
    if (!wait(guard, readers_cv_, deadline, [&] { return !writer_ && writers_waiting_ == 0; })) return false;
    ++shared_;
    return true;
}

// Only the last reader wakes others: going from 2 to 1 frees nobody, since writers and an
// upgrading holder both wait for shared_ == 0.
void RwLock::unlock_shared() {
    bool last;
    {
        std::lock_guard guard(mutex_);
        last = --shared_ == 0;
    }
    if (last) {
        upgrade_cv_.notify_all();
        writers_cv_.notify_all();
    }
}

void RwLock::lock_upgradable() { acquire_upgradable(Clock::time_point::max()); }

bool RwLock::acquire_upgradable(Clock::time_point deadline) {
    std::unique_lock guard(mutex_);
    // Readers already inside do not matter here, since an upgradable holder coexists with them but
    // excludes writers and other upgradable holders.
    if (!wait(guard, readers_cv_, deadline, [&] { return !writer_ && !upgradable_ && writers_waiting_ == 0; }))
        return false;
    upgradable_ = true;
    return true;
}

void RwLock::unlock_upgradable() {
    {
        std::lock_guard guard(mutex_);
        upgradable_ = false;
    }
    writers_cv_.notify_all();
    readers_cv_.notify_all();
}

void RwLock::unlock_upgradable_and_lock() {
    std::unique_lock guard(mutex_);
    // Counted as a waiting writer, so no new reader comes in while the current ones leave.
    ++writers_waiting_;
    // upgradable_ stays true during this wait, which releases the mutex, so no other writer can
    // slip in before the upgrade completes.
    upgrade_cv_.wait(guard, [&] { return shared_ == 0; });
    --writers_waiting_;
    upgradable_ = false;
    writer_ = true;
}

void RwLock::unlock_and_lock_upgradable() {
    {
        std::lock_guard guard(mutex_);
        // Both flags change under one mutex hold, so no waiting writer ever sees the lock free in
        // between.
        writer_ = false;
        upgradable_ = true;
    }
    // Plain readers may now join, while writers are still blocked by upgradable_ and need no
    // wake-up.
    readers_cv_.notify_all();
}

void RwLock::unlock_upgradable_and_lock_shared() {
    {
        std::lock_guard guard(mutex_);
        upgradable_ = false;
        ++shared_;
    }
    writers_cv_.notify_all();
    readers_cv_.notify_all();
}

}  // namespace vantorix::platform
