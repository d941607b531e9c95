#pragma once
// The I/O vocabulary of the telemetry library: the error every parse and read returns, and the
// readable, seekable stream that readers are handed.

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

enum class IoErrorKind : std::uint8_t {
    NotFound,
    PermissionDenied,
    InvalidInput,
    InvalidData,
    UnexpectedEof,
    Unsupported,
    Interrupted,
    OutOfMemory,
    Other,
};

std::string_view io_error_kind_name(IoErrorKind kind);

struct IoError {
    IoErrorKind kind = IoErrorKind::Other;
    std::string message;

    static IoError invalid_data(std::string message) { return {IoErrorKind::InvalidData, std::move(message)}; }
    static IoError unexpected_eof(std::string message = "failed to fill whole buffer") {
        return {IoErrorKind::UnexpectedEof, std::move(message)};
    }
    static IoError other(std::string message) { return {IoErrorKind::Other, std::move(message)}; }

    // The debug text: `Custom { kind: InvalidData, error: "message" }` (the message quoted with
    // escapes), or `Kind(InvalidData)` for an error without a message.
    std::string debug_text() const;
    friend bool operator==(const IoError&, const IoError&) = default;
};

template <typename T>
using IoResult = std::expected<T, IoError>;

enum class SeekFrom : std::uint8_t { Start, Current, End };

// The absolute position a seek asks for, for streams whose bytes are all at hand: `from` the start,
// the current position or the end (`size`). Before the start or beyond 2^63 is InvalidInput; past
// the end is allowed (reads there give 0 bytes).
IoResult<std::uint64_t> seek_target(std::uint64_t current, std::uint64_t size, std::int64_t offset, SeekFrom from);

// A readable, seekable byte stream (a file, a memory buffer, an installed file function's stream).
class Stream {
public:
    virtual ~Stream() = default;
    // Reads up to out.size() bytes; 0 means the end of the data.
    virtual IoResult<std::size_t> read(std::span<std::uint8_t> out) = 0;
    // Moves the position; the result is the new position from the start.
    virtual IoResult<std::uint64_t> seek(std::int64_t offset, SeekFrom from) = 0;
    // Fills all of `out` or fails with UnexpectedEof.
    IoResult<void> read_exact(std::span<std::uint8_t> out);
    IoResult<std::uint64_t> position() { return seek(0, SeekFrom::Current); }
};

// Reads `stream` from its position to its end. `size_hint` (the expected byte count) only sizes
// the first reservation, capped so a wrong hint cannot exhaust memory. More than `limit` bytes is
// an InvalidData error ("... larger than N bytes") rather than an ever-growing buffer.
IoResult<std::vector<std::uint8_t>> read_to_end(Stream& stream, std::uint64_t size_hint = 0,
                                                std::uint64_t limit = UINT64_MAX);

}  // namespace korvel

template <>
struct fmt::formatter<korvel::IoError> : fmt::formatter<std::string_view> {
    auto format(const korvel::IoError& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.debug_text(), ctx);
    }
};
