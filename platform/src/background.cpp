#include "vantorix/platform/background.hpp"

#include <algorithm>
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
    std::mutex mutex;
    std::list<Entry> entries;
};

// Never destroyed: a thread may still report its end while the process exits.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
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

std::size_t background_thread_count() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.entries.size();
}

}  // namespace vantorix::platform
