/*
 * Checks the log text of IoError, where quotes and line breaks in the message are escaped, and the
 * way read_to_end treats the stream position, the size hint and the byte limit.
 */
#include "korvel/util/io.hpp"

#include <gtest/gtest.h>

namespace korvel {
namespace {

TEST(IoError, DebugText) {
    EXPECT_EQ(IoError::invalid_data("bad \"x\"").debug_text(), "Custom { kind: InvalidData, error: \"bad \\\"x\\\"\" }");
    EXPECT_EQ(IoError::unexpected_eof().debug_text(), "Custom { kind: UnexpectedEof, error: \"failed to fill whole buffer\" }");
    // File-derived text in a message cannot break the log line.
    EXPECT_EQ(IoError::other("a\nb").debug_text(), "Custom { kind: Other, error: \"a\\nb\" }");
    // Without a message the text shrinks to the kind alone.
    EXPECT_EQ((IoError{IoErrorKind::InvalidData, ""}).debug_text(), "Kind(InvalidData)");
    EXPECT_EQ(fmt::format("{}", IoError{IoErrorKind::NotFound, "gone"}), "Custom { kind: NotFound, error: \"gone\" }");
}

}  // namespace
}  // namespace korvel

#include "korvel/util/memory_stream.hpp"

namespace korvel {
namespace {

TEST(ReadToEnd, ReadsFromThePositionAndStopsAtTheLimit) {
    MemoryStream s(std::vector<std::uint8_t>(200000, 7));
    ASSERT_TRUE(s.seek(100, SeekFrom::Start));
    auto all = read_to_end(s, 1ull << 40);  // a wrong size hint only sizes the reservation
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all->size(), 199900u);
    ASSERT_TRUE(s.seek(0, SeekFrom::Start));
    // The limit is inclusive: 200000 bytes pass under a limit of 200000, while 199999 below gives
    // an error instead of a shortened result.
    EXPECT_TRUE(read_to_end(s, 0, 200000).has_value());
    ASSERT_TRUE(s.seek(0, SeekFrom::Start));
    auto capped = read_to_end(s, 0, 199999);
    ASSERT_FALSE(capped.has_value());
    EXPECT_EQ(capped.error().kind, IoErrorKind::InvalidData);
}

}  // namespace
}  // namespace korvel
