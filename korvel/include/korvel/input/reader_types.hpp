#pragma once
// What the telemetry input hands to every reader besides the stream: the progress callback and the
// shared cancel flag. Header-only so that the readers can take them without linking the input.

#include <atomic>
#include <functional>
#include <memory>

namespace korvel {

// Called by readers while they read; the value's scale is the reader's own and callers ignore it.
using ProgressCallback = std::function<void(double)>;

// Set by another thread to ask the reading to stop; readers only read it.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

inline bool is_cancelled(const CancelFlag& flag) {
    return flag && flag->load(std::memory_order_relaxed);
}

}  // namespace korvel
