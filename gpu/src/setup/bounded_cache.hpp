#pragma once
// A processor's kernels for frame settings other than its set-up's: a handful of values by key,
// found by a linear search, kept in the order they were added; when one more would pass
// `Capacity`, the oldest goes and is handed back (its owner releases it, or it releases itself).
// Not synchronised: a processor runs one frame at a time.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace vantorix::gpu {

template <class Key, class Value, std::size_t Capacity>
class BoundedCache {
    static_assert(Capacity > 0);

public:
    // The value of `key`, null when absent; valid until the next `add`.
    Value* find(const Key& key) {
        auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == key; });
        return it == entries_.end() ? nullptr : &it->second;
    }
    const Value* find(const Key& key) const { return const_cast<BoundedCache*>(this)->find(key); }
    // Adds the value of a key that is not in the cache; the oldest value when it had to go.
    std::optional<Value> add(Key key, Value value) {
        std::optional<Value> evicted;
        if (entries_.size() >= Capacity) {
            evicted.emplace(std::move(entries_.front().second));
            entries_.erase(entries_.begin());
        }
        entries_.emplace_back(std::move(key), std::move(value));
        return evicted;
    }
    std::size_t size() const { return entries_.size(); }
    // The entries (key, value) from the oldest to the newest.
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    std::vector<std::pair<Key, Value>> entries_;
};

}  // namespace vantorix::gpu
