#include "vantorix/platform/background.hpp"

#include <algorithm>
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace vantorix::platform {

namespace {

struct Entry {
    std::jthread thread;
    bool finished = false;
};

struct Registry {
    std::mutex mutex;          // declared first: a thread that ends locks it while `entries` goes
    std::list<Entry> entries;  // each jthread is stopped and joined when the list is destroyed
    // A library closed (or a process ended) without stop_background_threads: the threads are
    // still stopped and joined before its code goes.
    ~Registry() {
        std::lock_guard lock(mutex);
        for (Entry& e : entries) e.thread.request_stop();
    }
};

// Whether a thread was ever started: a library that never starts one (the usual case) makes no
// registry at all, so loading and closing it leaves nothing behind.
std::atomic<bool> g_any_started{false};

// Destroyed with the library's (or program's) other statics, not leaked: a library loaded and
// closed many times must give back what it took.
Registry& registry() {
    static Registry r;
    return r;
}

// Joins the threads that have ended; called with the mutex held, so it only joins ended ones.
void prune(Registry& r) {
    for (auto it = r.entries.begin(); it != r.entries.end();) {
        if (it->finished) {
            if (it->thread.joinable()) it->thread.join();  // ended: returns at once
            it = r.entries.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace

bool start_background_thread(std::function<void(std::stop_token)> work) {
    g_any_started = true;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    prune(r);
    try {
        Entry& entry = r.entries.emplace_back();
        entry.thread = std::jthread([&r, &entry, work = std::move(work)](std::stop_token stop) mutable {
            work(stop);
            std::lock_guard done(r.mutex);
            entry.finished = true;
        });
        return true;
    } catch (...) {
        if (!r.entries.empty() && !r.entries.back().thread.joinable()) r.entries.pop_back();
        return false;
    }
}

void stop_background_threads() {
    if (!g_any_started) return;
    Registry& r = registry();
    const auto self = std::this_thread::get_id();
    for (;;) {
        std::list<Entry> taken;
        {
            std::lock_guard lock(r.mutex);
            // The calling thread's own entry stays: a thread cannot join itself.
            for (auto it = r.entries.begin(); it != r.entries.end();) {
                auto next = std::next(it);
                if (it->thread.get_id() != self) taken.splice(taken.end(), r.entries, it);
                it = next;
            }
        }
        if (taken.empty()) return;
        for (Entry& e : taken) e.thread.request_stop();
        // The entries' addresses stay valid after the splice, so a thread that ends marks its own.
        for (Entry& e : taken)
            if (e.thread.joinable()) e.thread.join();
    }
}

}  // namespace vantorix::platform
