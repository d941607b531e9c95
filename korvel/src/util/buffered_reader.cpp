#include "korvel/util/buffered_reader.hpp"

#include <algorithm>
#include <cstring>

namespace korvel {

BufferedReader::BufferedReader(Stream& inner, std::size_t capacity)
    : inner_(inner), buf_(std::max<std::size_t>(capacity, 1)) {}

IoResult<std::span<const std::uint8_t>> BufferedReader::fill_buf() {
    if (pos_ >= filled_) {
        auto n = inner_.read(buf_);
        if (!n) return std::unexpected(n.error());
        pos_ = 0;
        filled_ = *n;
    }
    return std::span<const std::uint8_t>(buf_.data() + pos_, filled_ - pos_);
}

void BufferedReader::consume(std::size_t n) { pos_ = std::min(filled_, pos_ + n); }

IoResult<std::size_t> BufferedReader::read(std::span<std::uint8_t> out) {
    if (out.empty()) return std::size_t{0};
    if (pos_ >= filled_ && out.size() >= buf_.size()) {
        pos_ = filled_ = 0;
        return inner_.read(out);
    }
    auto avail = fill_buf();
    if (!avail) return std::unexpected(avail.error());
    const std::size_t n = std::min(out.size(), avail->size());
    if (n != 0) std::memcpy(out.data(), avail->data(), n);
    consume(n);
    return n;
}

IoResult<void> BufferedReader::seek_relative(std::int64_t offset) {
    const auto back = static_cast<std::int64_t>(pos_);
    const auto ahead = static_cast<std::int64_t>(filled_ - pos_);
    if (offset >= -back && offset <= ahead) {
        pos_ = static_cast<std::size_t>(back + offset);
        return {};
    }
    auto r = seek(offset, SeekFrom::Current);
    if (!r) return std::unexpected(r.error());
    return {};
}

IoResult<std::uint64_t> BufferedReader::seek(std::int64_t offset, SeekFrom from) {
    if (from == SeekFrom::Current) {
        const auto remaining = static_cast<std::int64_t>(filled_ - pos_);
        const auto back = static_cast<std::int64_t>(pos_);
        if (offset >= -back && offset <= remaining) {
            // Inside the buffer: the inner position tells where the caller now stands.
            auto inner_pos = inner_.seek(0, SeekFrom::Current);
            if (!inner_pos) return std::unexpected(inner_pos.error());
            pos_ = static_cast<std::size_t>(back + offset);
            return *inner_pos - static_cast<std::uint64_t>(filled_ - pos_);
        }
        // The inner stream stands `remaining` bytes ahead of the caller. Splitting the seek in two
        // keeps a large offset from overflowing when the remainder is taken off.
        std::uint64_t result = 0;
        if (offset < INT64_MIN + remaining) {
            auto r = inner_.seek(-remaining, SeekFrom::Current);
            if (!r) return std::unexpected(r.error());
            pos_ = filled_ = 0;
            auto r2 = inner_.seek(offset, SeekFrom::Current);
            if (!r2) return std::unexpected(r2.error());
            result = *r2;
        } else {
            auto r = inner_.seek(offset - remaining, SeekFrom::Current);
            if (!r) return std::unexpected(r.error());
            result = *r;
        }
        pos_ = filled_ = 0;
        return result;
    }
    if (from == SeekFrom::Start && filled_ != 0 && offset >= 0) {
        // A target inside the buffered bytes is served from them: a reader that steps back over
        // what it just read (a resynchronisation) must not read the rest of the file again.
        auto inner_pos = inner_.seek(0, SeekFrom::Current);
        if (!inner_pos) return std::unexpected(inner_pos.error());
        const std::uint64_t buffer_start = *inner_pos - std::min<std::uint64_t>(*inner_pos, filled_);
        const auto target = static_cast<std::uint64_t>(offset);
        if (*inner_pos >= filled_ && target >= buffer_start && target <= *inner_pos) {
            pos_ = static_cast<std::size_t>(target - buffer_start);
            return target;
        }
    }
    auto r = inner_.seek(offset, from);
    if (!r) return std::unexpected(r.error());
    pos_ = filled_ = 0;
    return *r;
}

}  // namespace korvel
