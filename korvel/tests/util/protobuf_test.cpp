/*
 * Feeds hand-built wire bytes to the Decoder and checks values, error paths and limits. A
 * MessageSpec names the fields and their kinds, read_message walks the bytes and calls the handler
 * for each accepted field, and a handler can descend into a child through Field::message. The
 * self-nesting Node serves the depth check.
 */
#include "korvel/util/protobuf.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace korvel::protobuf {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A self-nesting message: field 1 a count, field 2 a child of the same message.
constexpr FieldSpec kNodeFields[] = {{1, "count", FieldKind::Varint}, {2, "child", FieldKind::Len}};
constexpr MessageSpec kNode{"Node", kNodeFields};

struct Node {
    std::uint64_t count = 0;
};

// A child is merged into the same Node as its parent, so however deep the count sits, it ends up
// in n. Anything but field 1 is taken as the child, since kNode lists just these two.
Result<void> merge(Node& n, const Field& f) {
    if (f.number() == 1) {
        n.count = f.u64();
        return {};
    }
    return f.message(kNode, [&](const Field& g) { return merge(n, g); });
}

Result<void> read_node(Decoder& d, std::span<const std::uint8_t> bytes, Node& out) {
    return d.read_message(bytes, kNode, [&](const Field& f) { return merge(out, f); });
}

// Builds from the inside out: 08 05 is count = 5, and each level puts key 0x12 (field 2, wire type
// 2) and the length in front. One level gives 12 02 08 05.
Bytes nested(int levels) {
    Bytes b = {0x08, 0x05};
    for (int i = 0; i < levels; ++i) {
        Bytes outer = {0x12, std::uint8_t(b.size())};
        // From 128 bytes on the length needs a two-byte varint, low seven bits first: 130 becomes
        // 82 01. Two bytes reach up to 16383.
        if (b.size() >= 0x80) outer = {0x12, std::uint8_t(b.size() | 0x80), std::uint8_t(b.size() >> 7)};
        outer.insert(outer.end(), b.begin(), b.end());
        b = outer;
    }
    return b;
}

TEST(ProtobufWire, WrongWireTypeFailsOrIsSkipped) {
    const Bytes bytes = {0x0a, 0x01, 0x00, 0x08, 0x07};  // count as length-delimited, then as varint
    Node fail_node;
    Decoder strict;
    auto r = strict.read_message(bytes, kNode, [&](const Field& f) -> Result<void> { fail_node.count = f.u64(); return {}; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().fields, (std::vector<FieldName>{{"Node", "count"}}));
    EXPECT_EQ(r.error().message(), "wrong wire type 2, expected 0 (Node.count)");

    // Under Skip the mismatched record is noted in skipped() and reading goes on, so the later
    // varint 7 still arrives.
    Decoder lenient(MismatchPolicy::Skip);
    Node node;
    ASSERT_TRUE(lenient.read_message(bytes, kNode, [&](const Field& f) -> Result<void> { node.count = f.u64(); return {}; }));
    EXPECT_EQ(node.count, 7u);
    ASSERT_EQ(lenient.skipped().size(), 1u);
    EXPECT_EQ(lenient.skipped()[0].fields, (std::vector<FieldName>{{"Node", "count"}}));
}

TEST(ProtobufWire, SubMessageNestingIsBounded) {
    // With a limit of 10, ten child levels are the last that pass; the eleventh below fails.
    for (int levels : {5, 10}) {
        Decoder d(MismatchPolicy::Fail, 10);
        Node node;
        auto r = read_node(d, nested(levels), node);
        EXPECT_TRUE(r) << levels;
        EXPECT_EQ(node.count, 5u);
    }
    Decoder d(MismatchPolicy::Fail, 10);
    Node node;
    auto r = read_node(d, nested(11), node);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().fields.size(), 11u);  // every enclosing child field, innermost first
    EXPECT_EQ(r.error().fields.front(), (FieldName{"Node", "child"}));
}

TEST(ProtobufWire, VarintsAndFixedValues) {
    // A 10-byte varint holding 2^64 - 1, a fixed64 double, then a key with field 1 and wire 1.
    constexpr FieldSpec fields[] = {{1, "big", FieldKind::Varint}, {2, "value", FieldKind::Fixed64}};
    const MessageSpec spec{"M", fields};
    // Nine bytes carry 63 bits and the final 0x01 sets bit 63. Key 0x11 is field 2 with wire type
    // 1, and the double is little-endian: 1.5 is 0x3ff8000000000000, so it ends in f8 3f.
    Bytes bytes = {0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01, 0x11, 0, 0, 0, 0, 0, 0, 0xf8, 0x3f};
    std::uint64_t big = 0;
    double value = 0;
    Decoder d;
    ASSERT_TRUE(d.read_message(bytes, spec, [&](const Field& f) -> Result<void> {
        if (f.number() == 1) big = f.u64();
        else value = f.f64();
        return {};
    }));
    EXPECT_EQ(big, ~std::uint64_t{0});
    EXPECT_EQ(value, 1.5);
}

}  // namespace
}  // namespace korvel::protobuf
