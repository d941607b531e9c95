#pragma once
// The shared vocabulary of the motion data: quaternions, vectors and the timestamp-keyed maps
// that hold orientations, offsets and per-sample lens values.
//
// Keys are signed 64-bit microseconds. An hour of 8 kHz samples is 28.8 million entries, so the
// maps are flat sorted vectors (binary search, append in the common ascending case) instead of
// node-based trees.

#include <korvel/util/numeric.hpp>

#include <Eigen/Geometry>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

namespace vantorix::core {

// A unit quaternion, stored x, y, z, w (vector part first). Unaligned so that it packs tightly
// into the maps. Note: Eigen's four-argument constructor takes (w, x, y, z).
using Quat = Eigen::Quaternion<double, Eigen::DontAlign>;
using Vec3 = std::array<double, 3>;
using Mat3 = Eigen::Matrix3d;

inline Quat quat_identity() { return Quat(1.0, 0.0, 0.0, 0.0); }

// An ordered map keyed by a timestamp in microseconds, as a sorted vector of (key, value).
template <typename V>
class TimestampMap {
public:
    using key_type = std::int64_t;
    using mapped_type = V;
    using value_type = std::pair<std::int64_t, V>;
    using container = std::vector<value_type>;
    using iterator = typename container::iterator;
    using const_iterator = typename container::const_iterator;
    using reverse_iterator = typename container::reverse_iterator;
    using const_reverse_iterator = typename container::const_reverse_iterator;

    TimestampMap() = default;
    // Takes entries in any order and sorts them once; of entries with the same key the last one
    // in `entries` wins. For decoders: building a map of n unsorted entries through
    // `insert_or_assign` would cost O(n²).
    explicit TimestampMap(container entries) : items_(std::move(entries)) {
        std::stable_sort(items_.begin(), items_.end(),
                         [](const value_type& a, const value_type& b) { return a.first < b.first; });
        // Keep the last of each run of equal keys, moving it to the run's output place.
        std::size_t out = 0;
        for (std::size_t i = 0; i < items_.size(); ++i) {
            if (out > 0 && items_[out - 1].first == items_[i].first) {
                items_[out - 1].second = std::move(items_[i].second);
            } else {
                if (out != i) items_[out] = std::move(items_[i]);
                ++out;
            }
        }
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(out), items_.end());
    }

    iterator begin() { return items_.begin(); }
    iterator end() { return items_.end(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }
    reverse_iterator rbegin() { return items_.rbegin(); }
    reverse_iterator rend() { return items_.rend(); }
    const_reverse_iterator rbegin() const { return items_.rbegin(); }
    const_reverse_iterator rend() const { return items_.rend(); }

    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    void clear() { items_.clear(); }
    void reserve(std::size_t n) { items_.reserve(n); }
    void shrink_to_fit() { items_.shrink_to_fit(); }

    value_type& front() { return items_.front(); }
    value_type& back() { return items_.back(); }
    const value_type& front() const { return items_.front(); }
    const value_type& back() const { return items_.back(); }

    // First entry with key >= k.
    iterator lower_bound(std::int64_t k) {
        return std::lower_bound(items_.begin(), items_.end(), k, key_less);
    }
    const_iterator lower_bound(std::int64_t k) const {
        return std::lower_bound(items_.begin(), items_.end(), k, key_less);
    }
    // First entry with key > k.
    iterator upper_bound(std::int64_t k) {
        return std::upper_bound(items_.begin(), items_.end(), k, less_key);
    }
    const_iterator upper_bound(std::int64_t k) const {
        return std::upper_bound(items_.begin(), items_.end(), k, less_key);
    }
    // Entry with the greatest key <= k, or end().
    const_iterator floor(std::int64_t k) const {
        auto it = upper_bound(k);
        return it == items_.begin() ? items_.end() : std::prev(it);
    }
    iterator find(std::int64_t k) {
        auto it = lower_bound(k);
        return (it != items_.end() && it->first == k) ? it : items_.end();
    }
    const_iterator find(std::int64_t k) const {
        auto it = lower_bound(k);
        return (it != items_.end() && it->first == k) ? it : items_.end();
    }
    bool contains(std::int64_t k) const { return find(k) != items_.end(); }

    // Inserts or replaces the value under k. Ascending keys append in constant time.
    void insert_or_assign(std::int64_t k, V v) {
        if (items_.empty() || items_.back().first < k) {
            items_.emplace_back(k, std::move(v));
            return;
        }
        auto it = lower_bound(k);
        if (it != items_.end() && it->first == k)
            it->second = std::move(v);
        else
            items_.emplace(it, k, std::move(v));
    }
    // The value under k, inserted when missing: V{}, or the identity for quaternions (whose
    // default constructor leaves them uninitialised).
    V& operator[](std::int64_t k) {
        if (items_.empty() || items_.back().first < k) return items_.emplace_back(k, fresh()).second;
        auto it = lower_bound(k);
        if (it == items_.end() || it->first != k) it = items_.emplace(it, k, fresh());
        return it->second;
    }
    // Removes the entry under k; false when there is none.
    bool erase(std::int64_t k) {
        auto it = find(k);
        if (it == items_.end()) return false;
        items_.erase(it);
        return true;
    }

    const container& items() const { return items_; }

    friend bool operator==(const TimestampMap& a, const TimestampMap& b) {
        if (a.items_.size() != b.items_.size()) return false;
        for (std::size_t i = 0; i < a.items_.size(); ++i)
            if (a.items_[i].first != b.items_[i].first || !value_equal(a.items_[i].second, b.items_[i].second))
                return false;
        return true;
    }

private:
    static V fresh() {
        if constexpr (std::is_same_v<V, Quat>)
            return quat_identity();
        else
            return V{};
    }
    static bool key_less(const value_type& e, std::int64_t k) { return e.first < k; }
    static bool less_key(std::int64_t k, const value_type& e) { return k < e.first; }
    template <typename T>
    static bool value_equal(const T& a, const T& b) {
        if constexpr (requires { a.coeffs(); })
            return a.coeffs() == b.coeffs();
        else
            return a == b;
    }

    container items_;
};

// Orientation map: timestamp -> unit quaternion.
using QuatMap = TimestampMap<Quat>;
// Offset map: timestamp -> offset in milliseconds.
using OffsetMap = TimestampMap<double>;

// Key of a millisecond time, t × 1000 truncated toward zero (camera quaternions read from a file,
// integrator outputs, offset lookups).
inline std::int64_t key_truncated(double ms) { return korvel::saturating_cast<std::int64_t>(ms * 1000.0); }
// Key of a millisecond time, t × 1000 to the nearest integer, halves away from zero (tag data,
// keyframes, orientation lookups, sync-offset adjustment).
inline std::int64_t key_rounded(double ms) { return korvel::ms_to_us_key(ms); }

}  // namespace vantorix::core
