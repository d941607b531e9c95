#include "korvel/util/io.hpp"

#include <gtest/gtest.h>

namespace korvel {
namespace {

TEST(IoError, DebugText) {
    EXPECT_EQ(IoError::invalid_data("bad \"x\"").debug_text(), "Custom { kind: InvalidData, error: \"bad \\\"x\\\"\" }");
    EXPECT_EQ(IoError::unexpected_eof().debug_text(), "Custom { kind: UnexpectedEof, error: \"failed to fill whole buffer\" }");
    // File-derived text in a message cannot break the log line.
    EXPECT_EQ(IoError::other("a\nb").debug_text(), "Custom { kind: Other, error: \"a\\nb\" }");
    EXPECT_EQ((IoError{IoErrorKind::InvalidData, ""}).debug_text(), "Kind(InvalidData)");
    EXPECT_EQ(fmt::format("{}", IoError{IoErrorKind::NotFound, "gone"}), "Custom { kind: NotFound, error: \"gone\" }");
}

}  // namespace
}  // namespace korvel
