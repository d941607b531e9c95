/*
 * Holds the shared parts of stream handling: error text, seek arithmetic and read loops built on a
 * stream's own read(). A read() that returns zero bytes is taken as the end of the data. Failures
 * travel back as IoError values, and the loops stop at the first one.
 */
#include "korvel/util/io.hpp"

#include "korvel/util/text.hpp"

#include <algorithm>

namespace korvel {

std::string_view io_error_kind_name(IoErrorKind kind) {
    switch (kind) {
    case IoErrorKind::NotFound: return "NotFound";
    case IoErrorKind::PermissionDenied: return "PermissionDenied";
    case IoErrorKind::InvalidInput: return "InvalidInput";
    case IoErrorKind::InvalidData: return "InvalidData";
    case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
    case IoErrorKind::Unsupported: return "Unsupported";
    case IoErrorKind::Interrupted: return "Interrupted";
    case IoErrorKind::OutOfMemory: return "OutOfMemory";
    case IoErrorKind::Other: return "Other";
    }
    // Reached for a value that matches no enumerator.
    return "Other";
}

std::string IoError::debug_text() const {
    // An error that carries no message shows its kind alone.
    if (message.empty()) return fmt::format("Kind({})", io_error_kind_name(kind));
    // The message may hold file-derived text: escape it so the record stays on one line.
    return fmt::format("Custom {{ kind: {}, error: {} }}", io_error_kind_name(kind), debug_quoted(message));
}

// The result may lie past `size`; just negative or overflowing positions fail. With size 100, an
// offset of -10 from the end gives 90.
IoResult<std::uint64_t> seek_target(std::uint64_t current, std::uint64_t size, std::int64_t offset, SeekFrom from) {
    const std::uint64_t base = from == SeekFrom::Start ? 0 : from == SeekFrom::Current ? current : size;
    std::int64_t target = 0;
    // The base is checked before it is cast to a signed type, where a larger value would turn
    // negative.
    if (base > std::uint64_t(INT64_MAX) || __builtin_add_overflow(std::int64_t(base), offset, &target) || target < 0)
        return std::unexpected(IoError{IoErrorKind::InvalidInput, "invalid seek to a negative or overflowing position"});
    return std::uint64_t(target);
}

// Repeats short reads until `out` is full. On failure the bytes already read stay in the buffer
// and the stream is not moved back.
IoResult<void> Stream::read_exact(std::span<std::uint8_t> out) {
    while (!out.empty()) {
        auto n = read(out);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return std::unexpected(IoError::unexpected_eof());
        out = out.subspan(*n);
    }
    return {};
}

IoResult<std::vector<std::uint8_t>> read_to_end(Stream& stream, std::uint64_t size_hint, std::uint64_t limit) {
    std::vector<std::uint8_t> out;
    // The hint affects just the initial reservation, capped by the limit and 256 MiB, so a huge
    // hint does not claim that much memory.
    out.reserve(std::size_t(std::min<std::uint64_t>({size_hint, limit, 256ull << 20})));
    std::uint8_t buf[65536];
    for (;;) {
        auto n = stream.read(buf);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        // `out` never exceeds the limit, so the subtraction cannot wrap. Data of exactly `limit`
        // bytes passes.
        if (*n > limit - out.size())
            return std::unexpected(IoError::invalid_data(fmt::format("the data is larger than {} bytes", limit)));
        out.insert(out.end(), buf, buf + *n);
    }
    return out;
}

}  // namespace korvel
