#pragma once
// A readable, seekable stream over bytes held in memory: a window copied out of a file, a test
// fixture, a decoded payload.

#include "korvel/util/io.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <utility>
#include <vector>

namespace korvel {

class MemoryStream final : public Stream {
public:
    MemoryStream() = default;
    explicit MemoryStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
        if (pos_ >= bytes_.size()) return std::size_t{0};
        const std::size_t n = std::min<std::size_t>(out.size(), bytes_.size() - pos_);
        if (n != 0) std::memcpy(out.data(), bytes_.data() + pos_, n);
        pos_ += n;
        return n;
    }

    // Past the end is allowed; reads there give 0 bytes.
    IoResult<std::uint64_t> seek(std::int64_t offset, SeekFrom from) override {
        auto t = seek_target(pos_, bytes_.size(), offset, from);
        if (t) pos_ = *t;
        return t;
    }

    std::span<const std::uint8_t> bytes() const { return bytes_; }
    std::vector<std::uint8_t>& buffer() { return bytes_; }
    std::vector<std::uint8_t> take() && { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
    std::uint64_t pos_ = 0;
};

}  // namespace korvel
