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
    auto t = seek_target(pos_, bytes_.size(), offset, from);
    if (t) pos_ = static_cast<std::size_t>(*t);
    return t;
}

}  // namespace korvel
