#pragma once
// A read buffer in front of a `Stream`: many small reads (a packet header, a CSV row) cost one
// large read of the underlying stream. The caller picks the capacity (8 KiB for text logs, 128 KiB
// for packet streams). Positions are those of the underlying stream, corrected for the bytes that
// sit read-ahead in the buffer, so callers can mix reads, seeks and position queries freely.

#include "korvel/util/io.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace korvel {

class BufferedReader final : public Stream {
public:
    static constexpr std::size_t kDefaultCapacity = 8 * 1024;

    // Borrows `inner`, which must outlive the reader. A capacity of 0 is taken as 1. Reading
    // starts at the inner stream's current position.
    explicit BufferedReader(Stream& inner, std::size_t capacity = kDefaultCapacity);

    // Up to out.size() bytes; 0 at the end of the data. A request at least as large as the
    // capacity with an empty buffer goes straight to the inner stream (no copy through the buffer).
    IoResult<std::size_t> read(std::span<std::uint8_t> out) override;

    // Fills all of `out` or fails (UnexpectedEof at the end of the data; how much was consumed
    // then is unspecified). Bytes already buffered are copied without a call to the inner
    // stream, which makes small fixed-size reads (headers, packets) cheap.
    IoResult<void> read_exact(std::span<std::uint8_t> out) {
        if (out.size() <= filled_ - pos_) {
            if (!out.empty()) std::memcpy(out.data(), buf_.data() + pos_, out.size());
            pos_ += out.size();
            return {};
        }
        return Stream::read_exact(out);
    }

    // Moves the position. `Current` offsets count from the caller's position (the inner position
    // minus the buffered bytes not yet consumed). A `Current` or `Start` target inside the
    // buffered bytes keeps the buffer (at the cost of one position query of the inner stream);
    // any other target discards it. Errors are those of the inner stream's seek.
    IoResult<std::uint64_t> seek(std::int64_t offset, SeekFrom from) override;

    // Moves the position by `offset` bytes from the caller's position, keeping the buffer when the
    // target lies within it. Unlike seek(…, Current) it needs no position query when it does.
    IoResult<void> seek_relative(std::int64_t offset);

    // The buffered bytes, filling the buffer from the inner stream first when it is empty. An
    // empty span means the end of the data. The view lives until the next call on this reader.
    IoResult<std::span<const std::uint8_t>> fill_buf();
    // Marks `n` bytes of the span from fill_buf() as read (clamped to what is buffered).
    void consume(std::size_t n);

    // The bytes read ahead and not yet handed out.
    std::size_t buffered() const { return filled_ - pos_; }
    std::size_t capacity() const { return buf_.size(); }
    Stream& inner() { return inner_; }

private:
    Stream& inner_;
    std::vector<std::uint8_t> buf_;
    std::size_t pos_ = 0;
    std::size_t filled_ = 0;
};

}  // namespace korvel
