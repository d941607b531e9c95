#include "korvel/util/io.hpp"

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
    std::string escaped;
    for (char c : message) {
        if (c == '"' || c == '\\') escaped.push_back('\\');
        escaped.push_back(c);
    }
    return fmt::format("Custom {{ kind: {}, error: \"{}\" }}", io_error_kind_name(kind), escaped);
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
