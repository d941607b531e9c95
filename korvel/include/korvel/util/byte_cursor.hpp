#pragma once
// A read position over borrowed bytes: what every tag parse function reads from, and an in-memory
// `Stream` for code written against streams. It never reads outside its bytes: a read that would
// run past the end fails with UnexpectedEof and leaves the position unchanged.

#include "korvel/util/io.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

namespace korvel {

class ByteCursor final : public Stream {
public:
    ByteCursor() = default;
    explicit ByteCursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::span<const std::uint8_t> bytes() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }
    std::size_t pos() const { return pos_; }
    std::size_t remaining() const { return pos_ >= bytes_.size() ? 0 : bytes_.size() - pos_; }
    bool at_end() const { return pos_ >= bytes_.size(); }
    // The unread bytes.
    std::span<const std::uint8_t> rest() const { return bytes_.subspan(bytes_.size() - remaining()); }

    // Stream interface. Seeking before the start fails (InvalidInput); seeking past the end is
    // allowed and later reads give 0 bytes, as with a file.
    IoResult<std::size_t> read(std::span<std::uint8_t> out) override;
    IoResult<std::uint64_t> seek(std::int64_t offset, SeekFrom from) override;

    // Borrows the next n bytes.
    IoResult<std::span<const std::uint8_t>> read_bytes(std::size_t n) {
        if (n > remaining()) return std::unexpected(IoError::unexpected_eof());
        auto s = bytes_.subspan(pos_, n);
        pos_ += n;
        return s;
    }
    IoResult<void> skip(std::size_t n) {
        if (n > remaining()) return std::unexpected(IoError::unexpected_eof());
        pos_ += n;
        return {};
    }

    // Fixed-size numbers; `T` is an integer or float type, read big- or little-endian.
    template <typename T>
    IoResult<T> read_be() { return read_number<T, std::endian::big>(); }
    template <typename T>
    IoResult<T> read_le() { return read_number<T, std::endian::little>(); }

    IoResult<std::uint8_t> read_u8() { return read_be<std::uint8_t>(); }
    IoResult<std::int8_t> read_i8() { return read_be<std::int8_t>(); }
    IoResult<std::uint16_t> read_u16_be() { return read_be<std::uint16_t>(); }
    IoResult<std::int16_t> read_i16_be() { return read_be<std::int16_t>(); }
    IoResult<std::uint32_t> read_u32_be() { return read_be<std::uint32_t>(); }
    IoResult<std::int32_t> read_i32_be() { return read_be<std::int32_t>(); }
    IoResult<std::uint64_t> read_u64_be() { return read_be<std::uint64_t>(); }
    IoResult<std::int64_t> read_i64_be() { return read_be<std::int64_t>(); }
    IoResult<float> read_f32_be() { return read_be<float>(); }
    IoResult<double> read_f64_be() { return read_be<double>(); }
    IoResult<std::uint16_t> read_u16_le() { return read_le<std::uint16_t>(); }
    IoResult<std::int16_t> read_i16_le() { return read_le<std::int16_t>(); }
    IoResult<std::uint32_t> read_u32_le() { return read_le<std::uint32_t>(); }
    IoResult<std::int32_t> read_i32_le() { return read_le<std::int32_t>(); }
    IoResult<std::uint64_t> read_u64_le() { return read_le<std::uint64_t>(); }
    IoResult<std::int64_t> read_i64_le() { return read_le<std::int64_t>(); }
    IoResult<float> read_f32_le() { return read_le<float>(); }
    IoResult<double> read_f64_le() { return read_le<double>(); }

private:
    template <typename T, std::endian E>
    IoResult<T> read_number() {
        static_assert(std::is_arithmetic_v<T>);
        if (sizeof(T) > remaining()) return std::unexpected(IoError::unexpected_eof());
        using U = std::conditional_t<sizeof(T) == 1, std::uint8_t,
                  std::conditional_t<sizeof(T) == 2, std::uint16_t,
                  std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
        U u;
        std::memcpy(&u, bytes_.data() + pos_, sizeof(T));
        if constexpr (sizeof(T) > 1 && E != std::endian::native) u = std::byteswap(u);
        pos_ += sizeof(T);
        return std::bit_cast<T>(u);
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

}  // namespace korvel
