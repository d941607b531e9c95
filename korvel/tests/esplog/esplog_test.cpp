// The ESP logger's block decoder against the logger encoder's own tables and the generated logs'
// expected raw values, and the reader's time base and factors.

#include "korvel/esplog/esplog.hpp"
#include "korvel/util/memory_stream.hpp"

#include <vantorix/platform/log.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <numbers>
#include <sstream>

namespace korvel::esplog {
namespace {

// The trailing slash lets each test append a bare file name.
const std::string kDir = std::string(VANTORIX_TEST_DATA_DIR) + "/esplog/";

// A file that cannot be opened yields an empty vector, because the stream buffer reports its end
// at once. The REQUIRE macro depends on that to detect missing data.
std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Integer rows of a CSV with one header line.
std::vector<std::vector<long long>> read_rows(const std::string& path) {
    // Stays empty when the file cannot be opened, which is how the table test recognises missing
    // data. A cell that does not start with a number makes std::stoll throw.
    std::vector<std::vector<long long>> rows;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<long long> row;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, ',')) row.push_back(std::stoll(cell));
        rows.push_back(std::move(row));
    }
    return rows;
}

// Works only directly in a test body: FAIL and GTEST_SKIP both return from the enclosing function,
// which must return void. An empty file counts as missing. With CI set in the environment, to
// whatever value, missing data is a failure, so a build server cannot skip these tests silently.
#define REQUIRE(bytes, name)                                          \
    if ((bytes).empty()) {                                            \
        if (std::getenv("CI")) FAIL() << "missing " << (name);        \
        GTEST_SKIP() << "missing " << (name);                         \
    }

TEST(LaplaceCdf, EqualsTheEncodersTables) {
    const auto rows = read_rows(kDir + "laplace_cdf_tables.csv");
    if (rows.empty()) {
        if (std::getenv("CI")) FAIL() << "missing tables";
        GTEST_SKIP();
    }
    // The exact row count keeps a truncated table from passing with fewer comparisons.
    ASSERT_EQ(rows.size(), 4128u);
    for (const auto& r : rows) {
        // Column 0 is k. A Laplace distribution has variance 2b², so this picks b for a variance
        // of 2^(k-6): k = 6 gives sqrt(0.5), about 0.707, and k = 7 gives b = 1.
        const double b = std::sqrt(std::ldexp(1.0, static_cast<int>(r[0]) - 6) * 0.5);
        ASSERT_EQ(laplace_cdf(b, static_cast<int>(r[1])), static_cast<std::uint32_t>(r[2])) << "k " << r[0] << " s " << r[1];
    }
    // The bisection agrees with the table at every slot boundary of one distribution.
    const double b = std::sqrt(0.5);
    // Symbol s owns the values from laplace_cdf(b, s) up to, but not including, laplace_cdf(b, s +
    // 1). Checking both ends of each slot catches an off-by-one in the search, and can pass only
    // if the table rises strictly over this whole range.
    for (int s = -128; s <= 128; ++s) {
        EXPECT_EQ(find_laplace_symbol(b, 15, laplace_cdf(b, s)), s);
        EXPECT_EQ(find_laplace_symbol(b, 15, laplace_cdf(b, s + 1) - 1), s);
    }
}

// Walks a log's records as the logger writes them, decoding every block: the raw samples of
// each block in order, and the accelerometer records.
struct Walk {
    std::vector<std::vector<Triple>> blocks;
    std::vector<std::pair<std::size_t, std::size_t>> extents;  // offset and length of each block
    // At most 1, since the walk stops at the first block that fails.
    std::size_t failed_blocks = 0;
};

// A reduced reader that shares only the block decoder with the real one. It steps from record to
// record by payload size; headers of type 1 and 4 set the counts n and k, which size the data
// records that follow until the next header.
Walk walk(const std::vector<std::uint8_t>& bytes) {
    Walk w;
    // Starts after the seven magic bytes.
    std::size_t pos = 7, n = 0, k = 0;
    Triple running{};
    while (pos < bytes.size()) {
        const std::uint8_t type = bytes[pos++];
        if (type == 1) {
            // The sample count is little-endian in payload bytes 1 and 2; byte 0 is passed over
            // here.
            n = bytes[pos + 1] | (bytes[pos + 2] << 8);
            pos += 3;
        } else if (type == 2 || type == 6) {
            pos += 4;
        } else if (type == 3) {
            std::vector<Triple> out(n);
            // At most 8000 bytes are offered to the decoder, fewer near the end of the log, so the
            // subspan never reaches past the buffer.
            const auto window = std::span(bytes).subspan(pos, std::min<std::size_t>(8000, bytes.size() - pos));
            auto r = decompress_esplog(running, window, out);
            if (!r) {
                // A failed block reports no consumed length, so the start of the next record is
                // unknown and the walk has to end.
                ++w.failed_blocks;
                break;
            }
            // An EXPECT is required here: the ASSERT macros return void and would not compile in a
            // function that returns a Walk.
            EXPECT_EQ(r->count, n);
            // Each block continues from the state the previous one ended with, so blocks must be
            // decoded in file order.
            running = r->running;
            // Stored before pos moves on, so the offset is the block's first byte, just after the
            // type byte.
            w.extents.emplace_back(pos, r->consumed);
            pos += r->consumed;
            w.blocks.push_back(out);
        } else if (type == 4) {
            k = bytes[pos];
            pos += 2;
        } else if (type == 5) {
            // Accelerometer samples take six bytes each, three 16-bit axes, and are stepped over
            // without being stored.
            pos += 6 * k;
        } else if (type == 7) {
            pos += 3;
        } else {
            // An unknown type, 0 included, ends the walk without counting as a failure.
            break;
        }
    }
    return w;
}

// The parameter is a file stem, shared by the .bin log and its .expected.csv.
class Blocks : public ::testing::TestWithParam<const char*> {};

TEST_P(Blocks, DecodeToTheWrittenRawValues) {
    const auto bytes = read_file(kDir + GetParam() + ".bin");
    REQUIRE(bytes, GetParam());
    const auto expected = read_rows(kDir + GetParam() + ".expected.csv");
    const auto w = walk(bytes);
    EXPECT_EQ(w.failed_blocks, 0u);
    // Runs on across blocks, while b and s restart; the CSV has the columns block, sample and
    // three raw axis values.
    std::size_t row = 0;
    for (std::size_t b = 0; b < w.blocks.size(); ++b) {
        for (std::size_t s = 0; s < w.blocks[b].size(); ++s, ++row) {
            ASSERT_LT(row, expected.size());
            const auto& e = expected[row];
            ASSERT_EQ(e[0], static_cast<long long>(b));
            ASSERT_EQ(e[1], static_cast<long long>(s));
            ASSERT_EQ(w.blocks[b][s], (Triple{static_cast<std::int32_t>(e[2]), static_cast<std::int32_t>(e[3]),
                                              static_cast<std::int32_t>(e[4])}))
                << "block " << b << " sample " << s;
        }
    }
    // Catches a walk that ended early: blocks that were never reached would leave expected rows
    // unread.
    EXPECT_EQ(row, expected.size());
}

INSTANTIATE_TEST_SUITE_P(Logs, Blocks, ::testing::Values("esplog_groups", "esplog_step_m128"));

IoResult<std::vector<SampleInfo>> read(std::vector<std::uint8_t> bytes, const CancelFlag& cancel = nullptr) {
    MemoryStream stream(std::move(bytes));
    return parse(stream, nullptr, cancel);
}

// Dereferences without a check, so the group must hold a Data tag of this type. The result is a
// reference into the sample's tag map, so the sample has to outlive it.
const Vec_TimeVector3_f64& series(const SampleInfo& s, TagGroup g) {
    return *tag_value_as<Vec_TimeVector3_f64>(*s.tag_map, g, TagKey::Data);
}

TEST(Reader, GroupsLogTimesAndFactors) {
    const auto bytes = read_file(kDir + "esplog_groups.bin");
    REQUIRE(bytes, "esplog_groups.bin");
    auto r = read(bytes);
    ASSERT_TRUE(r) << r.error().message;
    const auto& s = (*r)[0];
    const auto& gyro = series(s, TagGroup::Gyroscope);
    const auto& accel = series(s, TagGroup::Accelerometer);
    ASSERT_EQ(gyro.size(), 2400u);
    ASSERT_EQ(accel.size(), 48u);
    EXPECT_EQ(gyro.front().t, 0.0);
    EXPECT_NEAR(gyro.back().t, 1.899, 1e-9);
    // Sample 1600 at 1 ms spacing would fall at 1.6 s; the jump back of 0.5 s puts it at 1.1 s.
    // The remaining 799 steps then end at 1.899 s.
    EXPECT_NEAR(gyro[4 * 400].t, 1.1, 1e-9);  // group 4 follows the −0.5 s gap
    EXPECT_EQ(s.timestamp_ms, gyro.front().t);
    EXPECT_EQ(s.duration_ms, gyro.back().t - gyro.front().t);
    EXPECT_EQ(*tag_value_as<std::string>(*s.tag_map, TagGroup::Gyroscope, TagKey::Orientation), "zyX");
    EXPECT_EQ(*tag_value_as<std::string>(*s.tag_map, TagGroup::Gyroscope, TagKey::Unit), "deg/s");

    // Values: raw × f, f from the group's sample count and duration.
    const auto raw = read_rows(kDir + "esplog_groups.expected.csv");
    const double dt = gyro[1].t - gyro[0].t;
    // Dividing by dt turns a rotation per sample into one per second, and 180/π turns radians into
    // degrees. With dt = 0.001 s, f is about 0.000427.
    const double f = (((1.0 / dt) * 180.0) / std::numbers::pi) * 7.450580596923828e-9;
    // The tolerance is relative because dt comes from subtracting two stored times and carries
    // rounding error.
    EXPECT_NEAR(gyro[0].x, raw[0][2] * f, std::abs(raw[0][2] * f) * 1e-9);
    const auto raw_accel = read_rows(kDir + "esplog_groups.expected_accel.csv");
    ASSERT_EQ(raw_accel.size(), 48u);
    for (std::size_t i = 0; i < 48; ++i) {
        // Compared exactly, so the reader has to reach the same double as this single
        // multiplication.
        ASSERT_EQ(accel[i].x, raw_accel[i][2] * 0.0004882961516159551) << i;
        ASSERT_EQ(accel[i].z, raw_accel[i][4] * 0.0004882961516159551) << i;
    }
}

TEST(Reader, StepOfMinus128IsAStep) {
    const auto bytes = read_file(kDir + "esplog_step_m128.bin");
    REQUIRE(bytes, "esplog_step_m128.bin");
    auto r = read(bytes);
    ASSERT_TRUE(r);
    EXPECT_EQ(series((*r)[0], TagGroup::Gyroscope).size(), 16u);
    EXPECT_EQ(series((*r)[0], TagGroup::Accelerometer).size(), 8u);
}

// A log built here: magic, then the given records.
std::vector<std::uint8_t> log_of(std::initializer_list<int> records) {
    // These seven bytes are the ones walk skips.
    std::vector<std::uint8_t> b{'E', 's', 'p', 'L', 'o', 'g', '0'};
    for (int v : records) b.push_back(static_cast<std::uint8_t>(v));
    return b;
}

TEST(Reader, RecordsBuiltHere) {
    vantorix::log::CaptureSink sink;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool ok;
        const char* log_text;
    };
    // Type 4 announces two samples, type 5 carries (32767, 0, 0) and (1, 2, 3), and type 2 holds
    // 0xE8 0x03 0 0, which is 1000 in little-endian. Each record is complete, yet the log is
    // rejected because it has no gyroscope samples.
    std::vector<std::uint8_t> accel_log = log_of({4, 2, 0, 5, 0xFF, 0x7F, 0, 0, 0, 0, 1, 0, 2, 0, 3, 0, 2, 0xE8, 3, 0, 0});
    // "cut record" has one of the two payload bytes of type 4. In the last case, type 1 takes
    // three bytes, the next 0 is read as a type and ends the log, and the 9 is never reached.
    const std::vector<Case> cases{
        {"revision 2", log_of({1, 2, 3, 0}), false, "Unknown error during decode: Unsupported algo revision"},
        {"only accelerometer", accel_log, false, "No samples decoded"},
        {"cut record", log_of({4, 2}), false, "Unknown error during decode"},
        {"type 0 ends quietly", log_of({1, 1, 0, 0, 0, 9}), false, "No samples decoded"},
    };
    for (const auto& c : cases) {
        // One sink serves all cases. Without clearing it, the "cut record" text would already be
        // found in the message logged for "revision 2".
        sink.clear();
        auto r = read(c.bytes);
        ASSERT_EQ(r.has_value(), c.ok) << c.name;
        if (!r) {
            // The caller gets the same general message for each failure; the specific reason goes
            // only to the log.
            EXPECT_EQ(r.error().message, "Could not decode any samples in this log file") << c.name;
        }
        EXPECT_TRUE(sink.contains(c.log_text)) << c.name;
    }
    EXPECT_FALSE(read({'E', 's', 'p'}));
}

TEST(Decoder, BlockHeaderRules) {
    std::vector<Triple> none;
    // With no output samples the block is just its six header bytes, and consumed has to report
    // them. In the second byte, k sits in the low five bits and the check above it: 6 | (1 << 5)
    // keeps k = 6 and sets the check to 1.
    const std::vector<std::uint8_t> ok{0, 6, 0, 0, 0x80, 0};
    const auto r = decompress_esplog({}, ok, none);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->consumed, 6u);
    EXPECT_FALSE(decompress_esplog({}, std::vector<std::uint8_t>{0, 6 | (1 << 5), 0, 0, 0x80, 0}, none));  // check 1
    EXPECT_FALSE(decompress_esplog({}, std::vector<std::uint8_t>{0, 0x10, 0, 0, 0x80, 0}, none));          // k = 16
    // A block cut by one byte fails instead of reading past the window.
    const auto bytes = read_file(kDir + "esplog_step_m128.bin");
    REQUIRE(bytes, "esplog_step_m128.bin");
    const auto w = walk(bytes);
    ASSERT_FALSE(w.extents.empty());
    const auto [offset, length] = w.extents[0];
    // The decoder takes the sample count from the size of the output span.
    std::vector<Triple> out(8);
    // The first block of a log starts from a zero state, as in walk, so it can be decoded alone.
    EXPECT_TRUE(decompress_esplog({}, std::span(bytes).subspan(offset, length), out));
    EXPECT_FALSE(decompress_esplog({}, std::span(bytes).subspan(offset, length - 1), out));
}

}  // namespace
}  // namespace korvel::esplog
