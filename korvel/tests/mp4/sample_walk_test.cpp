/*
 * Checks walk_metadata_samples on MP4 files built in memory: which track it picks, which samples
 * it delivers and at what times, and how it reacts to cancellation and to a size that differs from
 * the file's. walk() reads the box tree from the bytes, runs the walk over it and appends what the
 * callback receives to a list, which the tests compare afterwards. Because it appends, a test that
 * walks twice into one list has to clear it in between.
 */
#include "korvel/mp4/sample_walk.hpp"
#include "vantorix/platform/log.hpp"

#include "korvel/util/memory_stream.hpp"
#include "mp4_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace korvel::mp4 {
namespace {

using namespace testing;

// An own copy of one delivered sample, so that it can still be compared once the stream inside
// walk() is gone.
struct Seen {
    std::uint64_t index;
    std::uint64_t track;
    std::int64_t start_us, end_us;
    double start_ms, duration_ms;
    Bytes bytes;
};

// The tree and the budget get the real file size; size_override reaches the walk alone. Its "not
// given" value is ~0 rather than 0, because 0 is an input of its own, the unknown size.
IoResult<std::optional<std::size_t>> walk(const Bytes& file, std::vector<Seen>& seen, const CancelFlag& cancel = {},
                                          int* progress_calls = nullptr, std::uint64_t size_override = ~0ull) {
    MemoryStream stream(file);
    auto tree = read_tree(stream, file.size());
    if (!tree) return std::unexpected(tree.error());
    ProgressCallback progress = [&](double) {
        if (progress_calls) ++*progress_calls;
    };
    DecodeBudget budget(file.size());
    return walk_metadata_samples(stream, size_override == ~0ull ? file.size() : size_override, *tree, budget, progress,
                                 cancel,
                                 [&](const MetadataSample& s) {
                                     seen.push_back({s.index, s.track_index, s.start_us, s.end_us, s.start_ms,
                                                     s.duration_ms, Bytes(s.bytes.begin(), s.bytes.end())});
                                 });
}

TrackLayout meta(std::uint32_t timescale, std::vector<std::pair<std::uint32_t, std::uint32_t>> stts) {
    TrackLayout t;
    t.timescale = timescale;
    t.stts = std::move(stts);
    return t;
}

TEST(MetadataSampleWalk, SkipsShortSamplesWithoutCountingThemAndTimesInWholeMicroseconds) {
    TrackLayout video;
    video.handler = "vide";
    video.name = "Video";
    // 30000/1001 timing: 1001 ticks of a 30000 timescale are 33366.666 us, truncated to whole us.
    const std::vector<Bytes> samples = {Bytes(4, 0xAA), Bytes(5, 0x01), Bytes{}, Bytes(7, 0x02)};
    const Bytes file = file_with_samples({video, meta(30000, {{4, 1001}})}, 1, samples);
    std::vector<Seen> seen;
    auto r = walk(file, seen);
    ASSERT_TRUE(r) << r.error().debug_text();
    // The result is the track's index in the file: 1, as the video track comes first.
    EXPECT_EQ(*r, std::optional<std::size_t>(1));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].index, 0u);  // the 4-byte sample before it is not counted
    EXPECT_EQ(seen[0].track, 1u);
    EXPECT_EQ(seen[0].bytes, samples[1]);
    EXPECT_EQ(seen[0].start_us, 33366);
    EXPECT_EQ(seen[0].end_us, 66733);
    EXPECT_DOUBLE_EQ(seen[0].start_ms, 33.366);
    // The duration is the difference of the two truncated times, 33.367 ms, not 1001/30000 s
    // worked out afresh.
    EXPECT_DOUBLE_EQ(seen[0].duration_ms, 66.733 - 33.366);
    EXPECT_EQ(seen[1].index, 1u);
    EXPECT_EQ(seen[1].bytes, samples[3]);
    // The empty third sample is left out as well, yet its ticks still count: 3 * 1001 / 30000 s is
    // 100100 us.
    EXPECT_EQ(seen[1].start_us, 100100);
}

TEST(MetadataSampleWalk, TakesTheFirstMetadataTrackWithATimescaleAndATable) {
    TrackLayout no_scale = meta(1000, {{1, 1000}});
    no_scale.timescale.reset();
    TrackLayout no_table = meta(1000, {{1, 1000}});
    no_table.drop_stts = true;
    TrackLayout good = meta(1000, {{1, 1000}});
    std::vector<Seen> seen;
    auto r = walk(file_with_samples({no_scale, no_table, good}, 2, {Bytes(8, 3)}), seen);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, std::optional<std::size_t>(2));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].track, 2u);

    TrackLayout video;
    video.handler = "vide";
    seen.clear();
    r = walk(file_with_samples({video}, 0, {Bytes(8, 3)}), seen);
    ASSERT_TRUE(r);
    // Finding no usable track is a success with an empty optional, not an error.
    EXPECT_FALSE(r->has_value());
    EXPECT_TRUE(seen.empty());
}

TEST(MetadataSampleWalk, CancelStopsBeforeTheNextSampleAndProgressIsReportedPerRead) {
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    std::vector<Seen> seen;
    int calls = 0;
    const Bytes file = file_with_samples({meta(1000, {{3, 10}})}, 0, {Bytes(8, 1), Bytes(8, 2), Bytes(8, 3)});
    ASSERT_TRUE(walk(file, seen, cancel, &calls));
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(calls, 3);

    cancel->store(true);
    seen.clear();
    calls = 0;
    // A walk cancelled from the start still returns a value; it just delivers nothing.
    ASSERT_TRUE(walk(file, seen, cancel, &calls));
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(calls, 0);

    // A size of 0 (unknown) reads the samples but reports nothing.
    cancel->store(false);
    seen.clear();
    // calls is not reset here: it is still 0 from the cancelled walk. The size of 0 must not be
    // taken for the end of the file, or no sample would arrive.
    ASSERT_TRUE(walk(file, seen, {}, &calls, 0));
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(calls, 0);
}

TEST(MetadataSampleWalk, SkipsASampleBeyondTheFileAndKeepsTheOthers) {
    // The caller's size says the file ends inside the last sample: that sample is skipped with a
    // warning (never read or allocated), the one before it is kept.
    const Bytes file = file_with_samples({meta(1000, {{2, 10}})}, 0, {Bytes(8, 1), Bytes(8, 2)});
    std::vector<Seen> seen;
    // The sink has to exist before the walk to catch its warning.
    vantorix::log::CaptureSink sink;
    auto r = walk(file, seen, {}, nullptr, file.size() - 3);
    ASSERT_TRUE(r) << r.error().debug_text();
    EXPECT_EQ(seen.size(), 1u);
    const auto warnings = sink.filter(vantorix::log::Level::Warn, "korvel::mp4");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message, "1 of 2 metadata samples lie beyond the end of the file (" +
                                       std::to_string(file.size() - 3) + " bytes) and are skipped");
}

}  // namespace
}  // namespace korvel::mp4
