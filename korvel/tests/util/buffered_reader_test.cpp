#include "korvel/util/buffered_reader.hpp"

#include "korvel/util/memory_stream.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <random>

namespace korvel {
namespace {

std::vector<std::uint8_t> counting_bytes(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    return v;
}

// A stream that counts the reads made of it.
class Counting final : public Stream {
public:
    explicit Counting(std::vector<std::uint8_t> b) : m(std::move(b)) {}
    IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
        ++reads;
        return m.read(out);
    }
    IoResult<std::uint64_t> seek(std::int64_t o, SeekFrom f) override { return m.seek(o, f); }
    MemoryStream m;
    int reads = 0;
};

// Random reads, exact reads, relative and absolute seeks through the buffer against the same
// operations on the bare stream: bytes and positions must agree at every step.
TEST(BufferedReader, AgreesWithTheBareStream) {
    const auto data = counting_bytes(5000);
    for (std::size_t capacity : {1u, 16u, 100u, 8192u}) {
        SCOPED_TRACE(capacity);
        MemoryStream bare(data), inner(data);
        BufferedReader buf(inner, capacity);
        std::mt19937 rng(static_cast<unsigned>(capacity));
        for (int step = 0; step < 2000; ++step) {
            const int op = std::uniform_int_distribution<int>(0, 4)(rng);
            if (op == 0 || op == 1) {
                std::vector<std::uint8_t> a(std::uniform_int_distribution<std::size_t>(0, 300)(rng)), b(a.size());
                if (op == 0) {
                    auto ra = bare.read_exact(a), rb = buf.read_exact(b);
                    ASSERT_EQ(ra.has_value(), rb.has_value());
                    if (!ra) {
                        // A failed exact read leaves the position unspecified: realign both.
                        ASSERT_TRUE(bare.seek(0, SeekFrom::End));
                        ASSERT_TRUE(buf.seek(0, SeekFrom::End));
                        continue;
                    }
                } else {
                    // The bare stream reads as much as the buffered one delivered.
                    auto rb = buf.read(b);
                    ASSERT_TRUE(rb);
                    a.resize(*rb);
                    b.resize(*rb);
                    ASSERT_TRUE(bare.read_exact(a));
                }
                ASSERT_EQ(a, b);
            } else if (op == 2) {
                const auto off = std::uniform_int_distribution<std::int64_t>(-400, 400)(rng);
                auto ra = bare.seek(off, SeekFrom::Current);
                auto rb = buf.seek_relative(off);
                ASSERT_EQ(ra.has_value(), rb.has_value());
            } else if (op == 3) {
                const auto to = std::uniform_int_distribution<std::int64_t>(0, 5200)(rng);
                ASSERT_EQ(bare.seek(to, SeekFrom::Start), buf.seek(to, SeekFrom::Start));
            } else {
                const auto off = std::uniform_int_distribution<std::int64_t>(-300, 300)(rng);
                auto ra = bare.seek(off, SeekFrom::Current);
                auto rb = buf.seek(off, SeekFrom::Current);
                ASSERT_EQ(ra.has_value(), rb.has_value());
                if (ra) {
                    ASSERT_EQ(*ra, *rb);
                }
            }
            ASSERT_EQ(bare.position(), buf.position());
        }
    }
}

TEST(BufferedReader, FillsOnceForManySmallReads) {
    // Counts the inner reads: 1000 two-byte reads through an 8 KiB buffer need one of them
    // (plus the one that finds the end).
    Counting inner(counting_bytes(2000));
    BufferedReader buf(inner);
    std::uint8_t two[2];
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(buf.read_exact(two));
    EXPECT_EQ(inner.reads, 1);
    // Backwards within the buffer keeps it: no new inner read.
    ASSERT_TRUE(buf.seek_relative(-10));
    ASSERT_TRUE(buf.read_exact(two));
    EXPECT_EQ(two[0], counting_bytes(2000)[1990]);
    EXPECT_EQ(buf.position(), 1992u);
    EXPECT_EQ(inner.reads, 1);
    std::uint8_t rest[8];
    ASSERT_TRUE(buf.read_exact(rest));
    EXPECT_FALSE(buf.read_exact(two));
    EXPECT_EQ(buf.position(), 2000u);
}

// A reader that steps back to a position it has just read (a resynchronisation after a misread
// message) is served from the buffer: it must not read the rest of the file again per step.
TEST(BufferedReader, SeeksFromTheStartInsideTheBufferReadNothingAgain) {
    Counting inner(counting_bytes(3000));
    const auto data = counting_bytes(3000);
    BufferedReader buf(inner, 1000);
    std::uint8_t one[1];
    ASSERT_TRUE(buf.seek(500, SeekFrom::Start));
    ASSERT_TRUE(buf.read_exact(one));
    EXPECT_EQ(inner.reads, 1);
    struct Case { std::int64_t to; bool refills; };
    // The buffer holds bytes 500 to 1499; both of its ends are inside it.
    for (const Case c : {Case{503, false}, Case{500, false}, Case{1499, false}, Case{1000, false}, Case{1500, false},
                         Case{499, true}, Case{2500, true}}) {
        SCOPED_TRACE(c.to);
        const int before = inner.reads;
        auto at = buf.seek(c.to, SeekFrom::Start);
        ASSERT_TRUE(at);
        EXPECT_EQ(*at, static_cast<std::uint64_t>(c.to));
        EXPECT_EQ(buf.position(), static_cast<std::uint64_t>(c.to));
        ASSERT_TRUE(buf.read_exact(one));
        EXPECT_EQ(one[0], data[static_cast<std::size_t>(c.to)]);
        // At the buffer's end the seek keeps it, and the read after it needs the next bytes.
        const bool reads_on = c.refills || c.to == 1500;
        EXPECT_EQ(inner.reads - before, reads_on ? 1 : 0);
        if (reads_on) {
            // The buffer back over 500..1499 for the next case.
            ASSERT_TRUE(buf.seek(500, SeekFrom::Start));
            ASSERT_TRUE(buf.fill_buf());
        }
    }
}

}  // namespace
}  // namespace korvel
