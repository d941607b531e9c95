#pragma once
// A small least-recently-used map for the plug-in's caches of Stabilizers: a handful of entries
// (8 process-wide, 20 per instance), so a vector in recency order beats node-based containers.
// Not synchronised: each cache sits behind a mutex of its owner.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace vantorix::plugin {

template <class Key, class Value>
class LruCache {
public:
    explicit LruCache(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

    // The value of `key`, which becomes the most recently used entry; none when absent.
    std::optional<Value> get(const Key& key) {
        auto it = find(key);
        if (it == entries_.end()) return std::nullopt;
        std::rotate(entries_.begin(), it, it + 1);
        return entries_.front().second;
    }
    // The value without touching the order.
    std::optional<Value> peek(const Key& key) const {
        auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == key; });
        if (it == entries_.end()) return std::nullopt;
        return it->second;
    }
    // Stores `value` as the most recently used entry; when that makes one entry too many, the
    // least recently used one is dropped and returned.
    std::optional<std::pair<Key, Value>> put(Key key, Value value) {
        if (auto it = find(key); it != entries_.end()) entries_.erase(it);
        entries_.insert(entries_.begin(), {std::move(key), std::move(value)});
        if (entries_.size() <= capacity_) return std::nullopt;
        auto evicted = std::move(entries_.back());
        entries_.pop_back();
        return evicted;
    }
    // Removes `key`; true when it was there.
    bool erase(const Key& key) {
        auto it = find(key);
        if (it == entries_.end()) return false;
        entries_.erase(it);
        return true;
    }
    // The keys from the most to the least recently used.
    std::vector<Key> keys() const {
        std::vector<Key> out;
        out.reserve(entries_.size());
        for (const auto& e : entries_) out.push_back(e.first);
        return out;
    }
    // The values in the same order.
    std::vector<Value> values() const {
        std::vector<Value> out;
        out.reserve(entries_.size());
        for (const auto& e : entries_) out.push_back(e.second);
        return out;
    }
    // The most recently used entry's value (the current one), none when empty.
    std::optional<Value> most_recent() const {
        if (entries_.empty()) return std::nullopt;
        return entries_.front().second;
    }
    void clear() { entries_.clear(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    std::size_t capacity() const { return capacity_; }

private:
    auto find(const Key& key) {
        return std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == key; });
    }
    std::size_t capacity_;
    std::vector<std::pair<Key, Value>> entries_;  // most recently used first
};

}  // namespace vantorix::plugin
