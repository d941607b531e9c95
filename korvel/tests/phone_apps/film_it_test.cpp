// Film it: the gyro samples of the MP4's metadata tracks, against ffprobe on the shared recording
// and on files from the MP4 test builder (two tracks, ctts, a zero timescale, cancellation, short
// payloads, ranges beyond the end).

#include "../mp4/mp4_fixture.hpp"
#include "helpers.hpp"
#include "korvel/filesystem/filesystem.hpp"
#include "korvel/util/byte_cursor.hpp"

#include <vantorix/testing/oracle.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

namespace korvel::phone_apps {
namespace {

using mp4::testing::Bytes;
using mp4::testing::file_with_samples;
using mp4::testing::TrackLayout;
using mp4::testing::W;
using testing::data_dir;
using testing::series;
using testing::tag_count;
using V = TimeVector3<double>;

// Builds a payload of three floats, 12 bytes, with `extra` zero bytes behind them. bit_cast keeps
// the exact bit pattern, so the tests can compare the values without a tolerance.
Bytes floats(float x, float y, float z, std::size_t extra = 0) {
    W w;
    for (float f : {x, y, z}) w.u32(std::bit_cast<std::uint32_t>(f));
    w.zeros(extra);
    return w.d;
}

// The stts pairs are sample count and ticks per sample: {5, 1000} at a timescale of 1000 is five
// samples of one second each.
TrackLayout meta_track(std::uint32_t timescale, std::vector<std::pair<std::uint32_t, std::uint32_t>> stts) {
    TrackLayout t;
    t.handler = "meta";
    t.name = "";
    t.sample_entry = "mett";
    t.timescale = timescale;
    t.stts = std::move(stts);
    return t;
}

IoResult<std::vector<SampleInfo>> read(const Bytes& file, const CancelFlag& cancel = nullptr, int* progress_calls = nullptr) {
    MemoryStream stream(file);
    ProgressCallback progress;
    // The pointer is captured by value and the count goes to the caller's variable. Without a
    // counter the callback stays empty, which parse has to accept.
    if (progress_calls) progress = [progress_calls](double) { ++*progress_calls; };
    return parse(PhoneAppSource{"/x/film.mp4", "Film it"}, stream, file.size(), progress, cancel);
}

Vec_TimeVector3_f64 gyro_of(const Bytes& file) {
    auto r = read(file);
    EXPECT_TRUE(r) << (r ? "" : r.error().debug_text());
    // After a failed parse this returns an empty list, with the failure already recorded above,
    // instead of dereferencing an error.
    return r ? series(r->front(), TagGroup::Gyroscope) : Vec_TimeVector3_f64{};
}

TEST(FilmIt, PayloadsAndTimes) {
    const Bytes file = file_with_samples({meta_track(1000, {{5, 1000}})}, 0,
                                         {floats(0.5f, -0.25f, 1.0f), floats(1, 2, 3), floats(4, 5, 6, 4), Bytes(8, 1), Bytes(4, 1)});
    int calls = 0;
    auto r = read(file, nullptr, &calls);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 1u);
    const SampleInfo& s = r->front();
    // The 16-byte payload counts with its first 12 bytes. The 8-byte one is too short for three
    // floats and gives no entry, although it is read, as the progress count below shows.
    EXPECT_EQ(series(s, TagGroup::Gyroscope), (Vec_TimeVector3_f64{V{0, 0.5, -0.25, 1}, V{1, 1, 2, 3}, V{2, 4, 5, 6}}));
    EXPECT_EQ(calls, 4);  // the 4-byte sample is not read
    EXPECT_EQ(tag_count(s), 3u);
    EXPECT_EQ(s.timestamp_ms, 0.0);
    // The list spans two seconds, but timestamp and duration both stay at 0 for this app.
    EXPECT_EQ(s.duration_ms, 0.0);
}

TEST(FilmIt, TracksAndTables) {
    {
        SCOPED_TRACE("two meta tracks, the first one's samples first; other tracks skipped");
        TrackLayout video = meta_track(1000, {{1, 1000}});
        video.handler = "vide";
        TrackLayout second = meta_track(10, {{1, 5}});
        second.sizes = std::vector<std::uint32_t>{12};
        const auto build = [&](std::uint64_t offset) {
            second.chunks = std::vector<std::uint64_t>{offset};
            return file_with_samples({video, meta_track(1000, {{2, 500}}), second}, 1, {floats(1, 2, 3), floats(4, 5, 6)});
        };
        // A first build with offset 0 serves to learn the file's size. The offset is a number in a
        // table and does not change that size, so the second build can point at the last 12 bytes,
        // where the payload (4, 5, 6) lies.
        const Bytes probe = build(0);
        const Bytes file = build(probe.size() - 12);  // the second track points at the last payload
        // The second track starts again at 0, so times may run backwards where one track's samples
        // follow another's.
        EXPECT_EQ(gyro_of(file), (Vec_TimeVector3_f64{V{0, 1, 2, 3}, V{0.5, 4, 5, 6}, V{0, 4, 5, 6}}));
    }
    {
        SCOPED_TRACE("composition offsets move the times; microseconds truncate");
        TrackLayout t = meta_track(3, {{2, 1}});
        t.ctts = std::vector<std::pair<std::uint32_t, std::int32_t>>{{2, 1}};
        // The offset of one tick moves the samples from 0 and 1 to 1 and 2 thirds of a second.
        // 666666 shows the truncation, as rounding would give 666667. The expected values are
        // divided by 1000 twice instead of once by a million, because the doubles are compared
        // exactly and the two ways can differ in the last bit.
        EXPECT_EQ(gyro_of(file_with_samples({t}, 0, {floats(1, 2, 3), floats(4, 5, 6)})),
                  (Vec_TimeVector3_f64{V{333333 / 1000.0 / 1000.0, 1, 2, 3}, V{666666 / 1000.0 / 1000.0, 4, 5, 6}}));
    }
    {
        SCOPED_TRACE("no meta track: an empty list");
        TrackLayout video = meta_track(1000, {{1, 1000}});
        // The sample entry is still "mett"; the handler alone takes the track out.
        video.handler = "vide";
        auto r = read(file_with_samples({video}, 0, {floats(1, 2, 3)}));
        ASSERT_TRUE(r);
        EXPECT_TRUE(series(r->front(), TagGroup::Gyroscope).empty());
        EXPECT_EQ(tag_count(r->front()), 3u);
    }
}

TEST(FilmIt, Errors) {
    {
        SCOPED_TRACE("a zero timescale with samples");
        auto r = read(file_with_samples({meta_track(0, {{1, 1000}})}, 0, {floats(1, 2, 3)}));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, IoErrorKind::Other);
    }
    {
        SCOPED_TRACE("a payload beyond the end of the file: refused before it is read");
        TrackLayout t = meta_track(1000, {{1, 1000}});
        t.sizes = std::vector<std::uint32_t>{0x7fffffff};
        Bytes file = file_with_samples({t}, 0, {floats(1, 2, 3)});
        // file_with_samples sets the sizes from the payloads; patch the stsz entry afterwards.
        const std::string stsz = "stsz";
        auto at = std::search(file.begin(), file.end(), stsz.begin(), stsz.end()) - file.begin();
        // Steps over the type, the version and flags, and the sample size and count fields, which
        // leads to the first entry of the size table.
        const std::size_t entry = static_cast<std::size_t>(at) + 4 + 4 + 8;
        // The entry is big-endian, so its first byte is the highest.
        file[entry] = 0x40;  // 12 → 0x4000000c bytes
        auto r = read(file);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, IoErrorKind::UnexpectedEof);
    }
    {
        SCOPED_TRACE("not an MP4");
        // These bytes form a complete box, 9 bytes long with one byte of content, so it is the
        // missing movie data that has to cause the error.
        EXPECT_FALSE(read(Bytes{0, 0, 0, 9, 'j', 'u', 'n', 'k', 1}));
    }
}

// Counts the bytes handed out.
class CountingStream final : public Stream {
public:
    explicit CountingStream(const Bytes& b) : inner_(b) {}
    IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
        auto n = inner_.read(out);
        // Adds what was really delivered, which can be less than the buffer holds; a failed read
        // adds nothing.
        if (n) read_ += *n;
        return n;
    }
    // Seeking is not counted, so skipping over a payload costs nothing in bytes_read().
    IoResult<std::uint64_t> seek(std::int64_t offset, SeekFrom from) override { return inner_.seek(offset, from); }
    std::uint64_t bytes_read() const { return read_; }

private:
    MemoryStream inner_;
    std::uint64_t read_ = 0;
};

TEST(FilmIt, ReadsOnlyTheThreeFloatsOfALargePayload) {
    Bytes big = floats(7, 8, 9);
    // Grows the payload to 4 MiB; resize keeps the three floats at its start.
    big.resize(4u << 20, 0xab);
    const Bytes file = file_with_samples({meta_track(1000, {{1, 1000}})}, 0, {big});
    CountingStream stream(file);
    auto r = parse(PhoneAppSource{"/x/film.mp4", "Film it"}, stream, file.size(), nullptr, nullptr);
    ASSERT_TRUE(r);
    EXPECT_EQ(series(r->front(), TagGroup::Gyroscope), (Vec_TimeVector3_f64{V{0, 7, 8, 9}}));
    // 64 KiB leaves ample room for the boxes and the 12 bytes of floats but is far less than the
    // payload.
    EXPECT_LT(stream.bytes_read(), 64u * 1024) << "the payload was read whole";
}

TEST(FilmIt, Cancellation) {
    const Bytes file = file_with_samples({meta_track(1000, {{2, 1000}})}, 0, {floats(1, 2, 3), floats(4, 5, 6)});
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    auto r = read(file, cancel);
    // Cancelling is not an error: the result is a success with an empty list and the usual three
    // tags.
    ASSERT_TRUE(r);
    EXPECT_TRUE(series(r->front(), TagGroup::Gyroscope).empty());
    EXPECT_EQ(tag_count(r->front()), 3u);
}

#if VANTORIX_ORACLE_TESTS
// The shared recording: ffprobe's packets (byte range and time) give the expected samples, the
// values decoded here from the bytes ffprobe points at.
TEST(FilmIt, RecordingAgainstFfprobe) {
    VX_REQUIRE_ORACLE(vantorix::testing::has_program("ffprobe"), "ffprobe");
    const std::string path = data_dir() + "/filmit/filmit_gyro.mp4";
    auto bytes = filesystem::read_whole_file(path);
    ASSERT_TRUE(bytes);
    std::istringstream packets(testing::run_command("ffprobe -v error -show_entries packet=pts,size,pos -of csv=p=0 '" + path + "'"));
    Vec_TimeVector3_f64 want;
    std::size_t count = 0;
    for (std::string line; std::getline(packets, line);) {
        long long pts = 0, size = 0, pos = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%lld,%lld,%lld", &pts, &size, &pos), 3) << line;
        ++count;
        // Short packets count towards the 5 but give no value, which leaves 3 expected samples.
        if (size < 12) continue;
        const std::span<const std::uint8_t> all(*bytes);
        ByteCursor c(all.subspan(static_cast<std::size_t>(pos), 12));
        // The declarators are evaluated from left to right, so the cursor yields x, y and z in the
        // order of the bytes.
        const float x = *c.read_be<float>(), y = *c.read_be<float>(), z = *c.read_be<float>();
        want.push_back({static_cast<double>(pts) / 1000.0, x, y, z});  // the track's timescale is 1000
    }
    EXPECT_EQ(count, 5u);
    ASSERT_EQ(want.size(), 3u);
    EXPECT_EQ(gyro_of(*bytes), want);
    // These are the floats 0.1, 0.2 and 0.3 widened to double. The check on `want` makes sure that
    // the expected values themselves were decoded correctly.
    EXPECT_EQ(want[1], (V{1.0, 0.10000000149011612, 0.20000000298023224, 0.30000001192092896}));  // expected.json
}
#endif

}  // namespace
}  // namespace korvel::phone_apps
