#pragma once
// Parameter fingerprints: SipHash-1-3 with an all-zero key over the parameters' little-endian bytes.

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace vantorix::core::detail {

std::uint64_t siphash13(std::span<const std::uint8_t> data);

class ChecksumBytes {
public:
    void add(double v) {
        const auto bits = std::bit_cast<std::uint64_t>(v);
        for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
    void add(bool b) { bytes_.push_back(b ? 1 : 0); }
    std::uint64_t hash() const { return siphash13(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace vantorix::core::detail
