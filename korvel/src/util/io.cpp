#include "korvel/util/io.hpp"

#include "korvel/util/text.hpp"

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
    return "Other";
}

std::string IoError::debug_text() const {
    // An error that carries no message shows its kind alone.
    if (message.empty()) return fmt::format("Kind({})", io_error_kind_name(kind));
    // The message may hold file-derived text: escape it so the record stays on one line.
    return fmt::format("Custom {{ kind: {}, error: {} }}", io_error_kind_name(kind), debug_quoted(message));
}

IoResult<void> Stream::read_exact(std::span<std::uint8_t> out) {
    while (!out.empty()) {
        auto n = read(out);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return std::unexpected(IoError::unexpected_eof());
        out = out.subspan(*n);
    }
    return {};
}

}  // namespace korvel
