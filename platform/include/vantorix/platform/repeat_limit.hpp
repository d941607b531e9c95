#pragma once
// A warning that may be hit once per record, entry or frame: the first few occurrences of one call
// are written, the rest only counted and reported once at the end, so a damaged or crafted input
// cannot flood the log file. Not thread-safe: one limit belongs to one loop or one load.

#include "vantorix/platform/log.hpp"

#include <cstddef>
#include <string_view>

namespace vantorix::log {

class RepeatLimit {
public:
    static constexpr std::size_t kDefaultShown = 20;
    explicit RepeatLimit(std::size_t shown = kDefaultShown) : shown_(shown) {}

    // True while the occurrence is to be written; counts every call.
    bool admit() { return ++count_ <= shown_; }
    std::size_t count() const { return count_; }
    // The occurrences counted but not written.
    std::size_t suppressed() const { return count_ > shown_ ? count_ - shown_ : 0; }

    // Writes "{what} … and {n} more like it" once, when any were held back, and starts counting
    // afresh.
    void flush(Level level, std::string_view target, std::string_view what) {
        if (const auto n = suppressed(); n > 0) VX_LOG(level, target, "{} … and {} more like it", what, n);
        count_ = 0;
    }

private:
    std::size_t shown_;
    std::size_t count_ = 0;
};

}  // namespace vantorix::log
