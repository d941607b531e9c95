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

    IoResult<std::uint64_t> seek(std::int64_t offset, SeekFrom from) override {
        std::int64_t base = 0;
        if (from == SeekFrom::Current) base = static_cast<std::int64_t>(pos_);
        if (from == SeekFrom::End) base = static_cast<std::int64_t>(bytes_.size());
        std::int64_t target = 0;
        if (__builtin_add_overflow(base, offset, &target) || target < 0)
            return std::unexpected(IoError{IoErrorKind::InvalidInput,
                                           "invalid seek to a negative or overflowing position"});
        pos_ = static_cast<std::uint64_t>(target);  // past the end is allowed; reads give 0
        return pos_;
    }

    std::span<const std::uint8_t> bytes() const { return bytes_; }
    std::vector<std::uint8_t>& buffer() { return bytes_; }
    std::vector<std::uint8_t> take() && { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
    std::uint64_t pos_ = 0;
};

}  // namespace korvel
