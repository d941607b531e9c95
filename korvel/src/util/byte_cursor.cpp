#include "korvel/util/byte_cursor.hpp"

#include <algorithm>

namespace korvel {

IoResult<std::size_t> ByteCursor::read(std::span<std::uint8_t> out) {
    if (pos_ >= bytes_.size()) return std::size_t{0};
    const std::size_t n = std::min(out.size(), bytes_.size() - pos_);
    std::memcpy(out.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return n;
}

IoResult<std::uint64_t> ByteCursor::seek(std::int64_t offset, SeekFrom from) {
    std::int64_t base = 0;
    switch (from) {
    case SeekFrom::Start: base = 0; break;
    case SeekFrom::Current: base = static_cast<std::int64_t>(pos_); break;
    case SeekFrom::End: base = static_cast<std::int64_t>(bytes_.size()); break;
    }
    std::int64_t target = 0;
    if (__builtin_add_overflow(base, offset, &target) || target < 0)
        return std::unexpected(IoError{IoErrorKind::InvalidInput, "invalid seek to a negative or overflowing position"});
    pos_ = static_cast<std::size_t>(target);
    return static_cast<std::uint64_t>(target);
}

}  // namespace korvel
