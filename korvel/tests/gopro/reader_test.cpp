// The GoPro reader: detection over windows, the sample loop over small MP4 files built here, the
// HERO5 settings walk, the orientation and quaternion timing, and the real MAX clip against
// ExifTool and ffprobe.

#include "fixtures.hpp"
#if VANTORIX_ORACLE_TESTS
#include "oracle.hpp"
#endif  // VANTORIX_ORACLE_TESTS
#include "korvel/filesystem/filesystem.hpp"
#include "korvel/gopro/gopro.hpp"
#include "korvel/gopro/klv.hpp"
#include "korvel/mp4/helpers.hpp"
#include "korvel/mp4/mp4.hpp"
#include "korvel/util/memory_stream.hpp"
#include "vantorix/platform/log.hpp"

#include <gmock/gmock.h>
#include <vantorix/testing/oracle.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

using namespace korvel;
using namespace gpmf_fixture;

namespace {

// Test data directory comes from the build definition; the clip is opened once in MaxClip setup
// and again where its box tree is checked.
const std::string kMax = std::string(VANTORIX_TEST_DATA_DIR) + "/gopro/max-heromode.mp4";

using mp4::fourcc;

// The settings box as cameras write it: size, "GPMF", a DEVC item around the settings items.
Bytes settings_box(const Bytes& items) {
    // The box size counts 16 bytes of headers: 4 for the size, 4 for "GPMF" and 8 for the DEVC
    // item header. With 24 bytes of items the size field reads 40. A window that ends before that
    // many bytes does not count as holding a box.
    Bytes b;
    put32(b, std::uint32_t(16 + items.size()));
    put_text(b, "GPMF");
    put_text(b, "DEVC");
    // Type 0 marks a nested item. With an element size of 1, the 16-bit count that follows is
    // simply the byte length of the items, so they must stay below 65536 bytes.
    b.push_back(0);
    b.push_back(1);
    put16(b, std::uint16_t(items.size()));
    append(b, items);
    return b;
}

// The model text starts 24 bytes into the record: four letters, then twenty filler bytes. The
// caller supplies the closing NUL as part of the view, which is why the cases give an explicit
// length; a plain literal would lose it and leave the name unterminated.
Bytes gpro_record(std::string_view model_with_nul) {
    Bytes b(24, 0x20);
    b[0] = 'G', b[1] = 'P', b[2] = 'R', b[3] = 'O';
    for (char c : model_with_nul) b.push_back(std::uint8_t(c));
    return b;
}

// The filler byte is not zero, so padding after an unterminated model name cannot end that name by
// accident.
Bytes padding(std::size_t n) { return Bytes(n, 0x55); }

IoResult<std::vector<SampleInfo>> read(gopro::GoProState& state, Stream& s, std::uint64_t size,
                                       CancelFlag cancel = nullptr) {
    return gopro::parse(state, s, size, nullptr, cancel);
}

// The memory stream lives only for this call, so the result must not depend on it afterwards. The
// length passed is the true file size, which the reader uses to reject samples that lie outside
// the file.
IoResult<std::vector<SampleInfo>> read_bytes(gopro::GoProState& state, const Bytes& file, CancelFlag cancel = nullptr) {
    MemoryStream s(file);
    return read(state, s, file.size(), std::move(cancel));
}

TrackSpec video_track(std::uint32_t timescale, std::uint32_t delta, int frames) {
    TrackSpec t;
    t.handler = "vide";
    t.handler_name = "GoPro AVC";
    t.timescale = timescale;
    for (int i = 0; i < frames; ++i) {
        t.deltas.push_back(delta);
        t.samples.push_back(Bytes{0, 0, 0, 1, 0x65});
    }
    return t;
}

// The two lists run in parallel, one delta per sample. Deltas are in timescale units, so at the
// default of 1000 they read directly as milliseconds. The handler and its name are left at the
// fixture's defaults.
TrackSpec meta_track(std::vector<std::uint32_t> deltas, std::vector<Bytes> samples, std::uint32_t timescale = 1000) {
    TrackSpec t;
    t.timescale = timescale;
    t.deltas = std::move(deltas);
    t.samples = std::move(samples);
    return t;
}

Bytes udta_sett(const Bytes& payload) { return box("udta", box("SETT", payload)); }

// Only bytes 5 and 7 carry meaning in these tests. The other ten stay zero so that the hex dumps
// expected in the log are easy to predict.
Bytes sett_payload(std::uint8_t stab, std::uint8_t lens) {
    Bytes p(12, 0);
    p[5] = stab;
    p[7] = lens;
    return p;
}

// Returns null both for a sample without a map and for a missing tag. The pointer refers into the
// sample's own map, so it is good only as long as the sample is.
const std::string* default_string(const SampleInfo& s, std::uint32_t code) {
    if (!s.tag_map) return nullptr;
    return tag_value_as<std::string>(*s.tag_map, TagGroup::Default, TagKey::unknown(code));
}

}  // namespace

// ---- detection ---------------------------------------------------------------------------------

struct DetectCase {
    const char* name;
    Bytes window;
    // When this is false the test stops after the first check, so the fields below it are not
    // compared for that row.
    bool recognised;
    std::optional<std::string> model;
    std::optional<double> readout;
    bool has_settings;
};

class GoProDetect : public ::testing::TestWithParam<DetectCase> {};

TEST_P(GoProDetect, State) {
    const DetectCase& c = GetParam();
    const auto state = gopro::detect(c.window);
    ASSERT_EQ(state.has_value(), c.recognised);
    // The remaining checks read through the optional, so a rejected window has to leave here.
    if (!state) return;
    EXPECT_EQ(state->model, c.model);
    EXPECT_EQ(state->frame_readout_time, c.readout);
    EXPECT_EQ(state->settings.has_value(), c.has_settings);
    // Detection never sees the metadata samples; this flag is raised later, by the timing step.
    EXPECT_FALSE(state->has_orientation_quaternions);
}

// Used with GPRO records that name another model, so the result shows which source won.
const Bytes kMinfHero7 = text_item("MINF", "HERO7 Silver");
// One four-byte float; the rows that include it expect a frame readout time of exactly 8.0.
const Bytes kSrot8 = klv("SROT", 'f', 4, 1, f32s({8.0f}));

// The rows fix an order of trust: a model in the settings box beats the GPRO record (HERO7 Silver
// over HERO6), and GPRO fills in when the settings give only a readout time. In
// settings_walk_fails the item claims 200 one-byte elements but four bytes follow. In
// gpro_without_nul_in_1024 the NUL comes only after 1100 padding bytes. In box_at_start just two
// bytes precede "GPMF", too few for a size field; in box_past_window the size is 256 in a 28-byte
// window.
INSTANTIATE_TEST_SUITE_P(
    Windows, GoProDetect,
    ::testing::Values(
        DetectCase{"handler_name_only", cat(padding(40), Bytes{'G', 'o', 'P', 'r', 'o', ' ', 'M', 'E', 'T'}, padding(9)), true,
                   std::nullopt, std::nullopt, false},
        DetectCase{"gpro_hero5", cat(padding(8), gpro_record(std::string_view("HERO5 Black\0", 12))), true, "HERO5 Black",
                   std::nullopt, false},
        DetectCase{"gpro_without_nul_in_1024", cat(gpro_record("HERO5"), padding(1100), Bytes{0}), false, std::nullopt,
                   std::nullopt, false},
        DetectCase{"settings_model_and_readout",
                   cat(padding(4), settings_box(cat(kMinfHero7, kSrot8)), gpro_record(std::string_view("HERO6\0", 6))),
                   true, "HERO7 Silver", 8.0, true},
        DetectCase{"settings_model_no_readout",
                   cat(padding(4), settings_box(kMinfHero7), gpro_record(std::string_view("HERO6\0", 6))), true,
                   "HERO7 Silver", std::nullopt, true},
        DetectCase{"settings_readout_no_model",
                   cat(padding(4), settings_box(kSrot8), gpro_record(std::string_view("HERO6 Black\0", 12))), true,
                   "HERO6 Black", 8.0, true},
        // A settings walk that fails leaves the file recognised; the model still comes from GPRO.
        DetectCase{"settings_walk_fails",
                   cat(padding(4), settings_box(Bytes{'M', 'I', 'N', 'F', 'c', 1, 0, 200, 0, 0, 0, 0}),
                       gpro_record(std::string_view("HERO8\0", 6))),
                   true, "HERO8", std::nullopt, false},
        // "GPMFDEVC" too close to the start, a size below 16, or one past the window: no box.
        DetectCase{"box_at_start", Bytes{'x', 'x', 'G', 'P', 'M', 'F', 'D', 'E', 'V', 'C', 0, 0, 0, 0}, false,
                   std::nullopt, std::nullopt, false},
        DetectCase{"box_too_small_then_met",
                   cat(Bytes{0, 0, 0, 8}, Bytes{'G', 'P', 'M', 'F', 'D', 'E', 'V', 'C'}, padding(16),
                       Bytes{'G', 'o', 'P', 'r', 'o', ' ', 'M', 'E', 'T'}),
                   true, std::nullopt, std::nullopt, false},
        DetectCase{"box_past_window", cat(Bytes{0, 0, 1, 0}, Bytes{'G', 'P', 'M', 'F', 'D', 'E', 'V', 'C'}, padding(16)),
                   false, std::nullopt, std::nullopt, false},
        DetectCase{"nothing", padding(64), false, std::nullopt, std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the sample loop --------------------------------------------------------------------------------

TEST(GoProParse, SampleTimesIndexesAndSkips) {
    // The video track goes first so that the metadata track has index 1, which lets the
    // track_index check below tell a real index from a default zero.
    Mp4Spec spec;
    spec.tracks.push_back(video_track(30000, 1001, 3));
    // A 4-byte sample is neither read nor counted; an 8-byte DEVC sample is counted but gives nothing.
    spec.tracks.push_back(meta_track({1001, 7, 9, 1001, 998},
                                     {devc_sample(0, 2), Bytes{1, 2, 3, 4}, Bytes{'D', 'E', 'V', 'C', 0, 0, 0, 0},
                                      devc_sample(1001000, 2), devc_sample(2002000, 2)}));
    gopro::GoProState state;
    // An empty map is enough to produce the leading settings sample; its presence matters here,
    // not its contents.
    state.settings = GroupedTagMap{};
    auto samples = read_bytes(state, build_mp4(spec));
    ASSERT_TRUE(samples.has_value()) << samples.error().debug_text();
    // One settings sample plus the three samples that hold gyroscope data.
    ASSERT_EQ(samples->size(), 4u);
    // The settings sample first.
    EXPECT_EQ((*samples)[0].sample_index, 0u);
    EXPECT_EQ((*samples)[0].timestamp_ms, 0.0);
    EXPECT_EQ((*samples)[0].duration_ms, 0.0);
    struct Want {
        std::uint64_t index;
        double time, duration;
    };
    // Time runs on over samples that give no result: 1001 + 7 + 9 = 1017 for the fourth stored
    // sample, then 1017 + 1001 = 2018. The index does not: the 4-byte sample takes no number and
    // the 8-byte one takes 1, so the next result is 2.
    const Want want[] = {{0, 0.0, 1001.0}, {2, 1017.0, 1001.0}, {3, 2018.0, 998.0}};
    for (std::size_t i = 0; i < 3; ++i) {
        // The offset of one steps over the settings sample.
        const SampleInfo& s = (*samples)[i + 1];
        EXPECT_EQ(s.sample_index, want[i].index) << i;
        EXPECT_EQ(s.track_index, 1u);
        EXPECT_DOUBLE_EQ(s.timestamp_ms, want[i].time) << i;
        EXPECT_DOUBLE_EQ(s.duration_ms, want[i].duration) << i;
        // Fatal on purpose, since the next line reads through the map.
        ASSERT_TRUE(s.tag_map);
        EXPECT_NE(tag_value_as<Vec_Vector3_i16>(*s.tag_map, TagGroup::Gyroscope, TagKey::Data), nullptr);
    }
}

TEST(GoProParse, SampleThatFailsToParseIsLoggedAndSkipped) {
    // Nesting deeper than the walk allows fails that sample only; the others are kept.
    Bytes deep = devc_sample(0, 1);
    // The loop runs once more than the limit, and the DEVC wrapper adds a further level, so the
    // nesting is too deep whatever value the constant has. The message expected below spells out
    // 16, so it has to follow if the limit changes.
    for (int i = 0; i <= gopro::kMaxGpmfDepth; ++i) deep = nest("STRM", deep);
    deep = nest("DEVC", deep);
    Mp4Spec spec;
    spec.tracks.push_back(meta_track({1000, 1000, 1000}, {devc_sample(0, 2), deep, devc_sample(2000000, 2)}));
    gopro::GoProState state;
    // The sink must exist before the read, because the warning is logged while the samples are
    // walked.
    vantorix::log::CaptureSink sink;
    auto samples = read_bytes(state, build_mp4(spec));
    ASSERT_TRUE(samples.has_value()) << samples.error().debug_text();
    ASSERT_EQ(samples->size(), 2u);
    // The dropped sample still takes up its 1000 ms; the third sample keeps its own time and does
    // not slide into the gap.
    EXPECT_EQ((*samples)[1].timestamp_ms, 2000.0);
    const auto warnings = sink.filter(vantorix::log::Level::Warn, "korvel::gopro");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message, "Metadata sample 1 at 1000 ms is skipped: " +
                                       IoError::invalid_data("GPMF nesting deeper than 16 levels").debug_text());
}

TEST(GoProParse, DeltasGiveTimesAndDurations) {
    Mp4Spec spec;
    // The last delta is shorter, so a reader that reused the first delta for all durations would
    // be caught. Start times are running sums of the deltas before them: 0, 1001, 2002.
    spec.tracks.push_back(meta_track({1001, 1001, 998}, {devc_sample(0, 1), devc_sample(1, 1), devc_sample(2, 1)}));
    gopro::GoProState state;
    auto samples = read_bytes(state, build_mp4(spec));
    ASSERT_TRUE(samples.has_value());
    ASSERT_EQ(samples->size(), 3u);
    const double times[] = {0.0, 1001.0, 2002.0}, durations[] = {1001.0, 1001.0, 998.0};
    for (std::size_t i = 0; i < 3; ++i) {
        // Exact comparison is fine here: at a timescale of 1000 the values are whole milliseconds,
        // which a double holds exactly.
        EXPECT_EQ((*samples)[i].timestamp_ms, times[i]);
        EXPECT_EQ((*samples)[i].duration_ms, durations[i]);
        EXPECT_EQ((*samples)[i].track_index, 0u);
    }
}

TEST(GoProParse, ZeroTimescaleFailsTheRead) {
    Mp4Spec spec;
    // The last argument is the timescale. This file is small, so its box tree is read as it stands
    // and the zero is not repaired.
    spec.tracks.push_back(meta_track({1000}, {devc_sample(0, 1)}, 0));
    gopro::GoProState state;
    auto samples = read_bytes(state, build_mp4(spec));
    // A zero timescale ends the whole read with an error, unlike a single sample that fails to
    // parse, which costs only that sample.
    ASSERT_FALSE(samples.has_value());
    EXPECT_EQ(samples.error().kind, IoErrorKind::InvalidData);
}

TEST(GoProParse, ZeroTimescaleOfALargeFileIsRepaired) {
    // Above 10 MiB the box tree comes from the trimmed window, where a "GoPro MET" track with a
    // zero timescale gets 1000.
    Mp4Spec spec;
    spec.tracks.push_back(meta_track({1000, 500}, {devc_sample(0, 1), devc_sample(1, 1)}, 0));
    // The padding alone puts the file past the size limit, so the check does not depend on how
    // many bytes the boxes take.
    spec.mdat_padding = 11 * 1024 * 1024;
    gopro::GoProState state;
    vantorix::log::CaptureSink sink;
    auto samples = read_bytes(state, build_mp4(spec));
    ASSERT_TRUE(samples.has_value()) << samples.error().debug_text();
    ASSERT_EQ(samples->size(), 2u);
    // With the repaired timescale of 1000 the first delta of 1000 units becomes 1000 ms; the
    // second becomes a duration of 500 ms.
    EXPECT_EQ((*samples)[1].timestamp_ms, 1000.0);
    EXPECT_EQ((*samples)[1].duration_ms, 500.0);
    EXPECT_TRUE(sink.contains("timescale is 0"));
}

TEST(GoProParse, CancelBeforeFirstSampleKeepsSettingsAndHero5Tags) {
    Mp4Spec spec;
    spec.tracks.push_back(meta_track({1000, 1000}, {devc_sample(0, 1), devc_sample(1, 1)}));
    spec.moov_extra = udta_sett(sett_payload(0x10, 0x41));
    gopro::GoProState state;
    state.model = "HERO5 Black";
    state.settings = GroupedTagMap{};
    // The flag is set before the read begins, so no metadata sample may be returned.
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    auto samples = read_bytes(state, build_mp4(spec), cancel);
    // Cancelling is not an error: the caller gets a normal result with whatever was gathered up to
    // then.
    ASSERT_TRUE(samples.has_value());
    ASSERT_EQ(samples->size(), 1u);
    // Both tags are looked up in the settings sample, which shows that the SETT values are merged
    // into an existing first sample and that this still happens after a cancel.
    EXPECT_EQ(*default_string((*samples)[0], fourcc("EISA")), "Y");
    EXPECT_EQ(*default_string((*samples)[0], fourcc("VFOV")), "M");
}

// A stream that fails one read in the middle of the first box-tree parse: the second parse must
// start again at byte 0 to see the whole tree.
class FlakyStream final : public Stream {
public:
    // Reads are counted from 1, so fail_at = 3 makes the third call fail. Seeks are not counted.
    explicit FlakyStream(Bytes b, int fail_at) : inner_(std::move(b)), fail_at_(fail_at) {}
    IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
        // The test is for equality, so just one read fails and later ones succeed. The inner
        // stream is not touched on the failing call and its position stays where the second read
        // left it, which is what a fallback that forgot to seek would start from.
        if (++reads_ == fail_at_) return std::unexpected(IoError::other("flaky"));
        return inner_.read(out);
    }
    IoResult<std::uint64_t> seek(std::int64_t o, SeekFrom f) override { return inner_.seek(o, f); }

private:
    MemoryStream inner_;
    int reads_ = 0;
    int fail_at_;
};

TEST(GoProParse, FallbackParseStartsAtByteZero) {
    Mp4Spec spec;
    spec.tracks.push_back(meta_track({1000, 1000}, {devc_sample(0, 1), devc_sample(1, 1)}));
    const Bytes file = build_mp4(spec);
    // The third read has to fall inside the first parse of the box tree. If the parser comes to
    // read in larger pieces, this number may need to change for the fallback to be exercised at
    // all.
    FlakyStream s(file, 3);
    gopro::GoProState state;
    auto samples = read(state, s, file.size());
    ASSERT_TRUE(samples.has_value()) << samples.error().debug_text();
    // Finding both samples proves that the second parse saw the complete tree.
    EXPECT_EQ(samples->size(), 2u);
}

TEST(GoProParse, SampleSizeBeyondTheFileIsNeverAllocated) {
    Mp4Spec spec;
    spec.tracks.push_back(meta_track({1000, 1000}, {devc_sample(0, 1), devc_sample(1, 1)}));
    // The file is patched after it is built, because the builder works out the size table from the
    // real samples.
    Bytes file = build_mp4(spec);
    // Rewrite the second entry of the sample-size table to 2 GiB.
    const Bytes stsz = {'s', 't', 's', 'z'};
    // There is a single track, so the first match is the metadata track's table.
    auto it = std::search(file.begin(), file.end(), stsz.begin(), stsz.end());
    ASSERT_NE(it, file.end());
    // From the start of the type: 4 bytes of type, 4 of version and flags, 4 of common sample
    // size, 4 of entry count and 4 for the first entry. That lands on the top byte of the second
    // entry, as the numbers are big-endian; 0x80 there adds 0x80000000 to the size.
    const std::size_t second = std::size_t(it - file.begin()) + 4 + 4 + 4 + 4 + 4;
    file[second] = 0x80;
    gopro::GoProState state;
    vantorix::log::CaptureSink sink;
    auto samples = read_bytes(state, file);
    // The second sample lies beyond the file: skipped with a warning, never a 2 GiB buffer; the
    // first is kept.
    ASSERT_TRUE(samples) << samples.error().debug_text();
    ASSERT_EQ(samples->size(), 1u);
    EXPECT_EQ((*samples)[0].timestamp_ms, 0.0);
    // The shared metadata walk skips it and says so.
    const auto warnings = sink.filter(vantorix::log::Level::Warn, "korvel::mp4");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message, "1 of 2 metadata samples lie beyond the end of the file (" +
                                       std::to_string(file.size()) + " bytes) and are skipped");
}

// ---- HERO5 settings ------------------------------------------------------------------------------

struct SettCase {
    const char* name;
    Bytes moov_extra;
    std::optional<std::string> eisa, vfov;
    // The complete list of debug messages in order; an empty list means that none may be logged.
    std::vector<std::string> debug_records;
    // Bytes placed after the box tree. The default lets most rows leave it out, and a row that
    // sets it also gets a large file.
    Bytes file_extra = {};
};

class Hero5Settings : public ::testing::TestWithParam<SettCase> {};

TEST_P(Hero5Settings, Tags) {
    const SettCase& c = GetParam();
    // No tracks are added, so what the sample holds can come only from the SETT boxes.
    Mp4Spec spec;
    spec.moov_extra = c.moov_extra;
    spec.file_extra = c.file_extra;
    // Broken boxes after the tree only survive the box parser in a file large enough to be
    // parsed from its trimmed head and tail.
    if (!c.file_extra.empty()) spec.mdat_padding = 11 * 1024 * 1024;
    gopro::GoProState state;
    state.model = "HERO5 Session";
    vantorix::log::CaptureSink sink;
    auto samples = read_bytes(state, build_mp4(spec));
    ASSERT_TRUE(samples.has_value()) << samples.error().debug_text();
    // Without metadata samples the tags go into one empty sample.
    ASSERT_EQ(samples->size(), 1u);
    const SampleInfo& s = (*samples)[0];
    EXPECT_EQ(s.sample_index, 0u);
    EXPECT_EQ(s.timestamp_ms, 0.0);
    const auto* eisa = default_string(s, fourcc("EISA"));
    const auto* vfov = default_string(s, fourcc("VFOV"));
    // A missing tag becomes an empty optional, so that "must be absent" is compared in the same
    // way as a value.
    EXPECT_EQ(eisa ? std::optional<std::string>(*eisa) : std::nullopt, c.eisa);
    EXPECT_EQ(vfov ? std::optional<std::string>(*vfov) : std::nullopt, c.vfov);
    std::vector<std::string> debug;
    // The filter takes in everything the reader logs at debug level, so a new debug message on
    // this path would break the rows here.
    for (const auto& e : sink.filter(vantorix::log::Level::Debug, "korvel::gopro")) debug.push_back(e.message);
    EXPECT_EQ(debug, c.debug_records);
}

// In these rows stabilisation byte 0x10 gives "Y", 0x00 and 0x02 give "N"; lens byte 0x41 gives
// "M" and 0x44 gives "L". An unknown byte sets no tag and logs the whole payload. In two_boxes the
// second box changes EISA to "N", but its lens byte 0x99 is unknown, so "L" from the first box
// stays. In size_past_end_ends_walk the stray box holds 0x02 and 0x44, so reading it would show up
// as "N" and "L" in place of "Y" and "M".
INSTANTIATE_TEST_SUITE_P(
    SettBoxes, Hero5Settings,
    ::testing::Values(
        SettCase{"known_bytes", udta_sett(sett_payload(0x10, 0x41)), "Y", "M", {}},
        SettCase{"unknown_bytes", udta_sett(sett_payload(0x07, 0x45)), std::nullopt, std::nullopt,
                 {"Unknown stab byte 00 00 00 00 00 07 00 45 00 00 00 00 ",
                  "Unknown lens byte 00 00 00 00 00 07 00 45 00 00 00 00 "}},
        SettCase{"eisa_off_unknown_lens", udta_sett(sett_payload(0x00, 0x43)), "N", std::nullopt,
                 {"Unknown lens byte 00 00 00 00 00 00 00 43 00 00 00 00 "}},
        SettCase{"short_payload_ignored", udta_sett(Bytes(8, 0x10)), std::nullopt, std::nullopt, {}},
        // The later box wins wherever its byte is known.
        SettCase{"two_boxes", cat(udta_sett(sett_payload(0x10, 0x44)), udta_sett(sett_payload(0x02, 0x99))), "N", "L",
                 {"Unknown lens byte 00 00 00 00 00 02 00 99 00 00 00 00 "}},
        // After the box tree, a box smaller than its header would move the walk backwards, and one
        // whose size runs past the end of the file would be read beyond the data: both end the walk.
        SettCase{"wrapping_size_ends_walk", udta_sett(sett_payload(0x10, 0x41)), "Y", "M", {},
                 Bytes{0, 0, 0, 4, 'f', 'r', 'e', 'e', 0, 0, 0, 0}},
        SettCase{"size_past_end_ends_walk", udta_sett(sett_payload(0x10, 0x41)), "Y", "M", {},
                 Bytes{0x7F, 0, 0, 0, 'S', 'E', 'T', 'T', 0, 0, 0, 0, 0, 0x02, 0, 0x44, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- orientation --------------------------------------------------------------------------------

struct OrientationCase {
    const char* name;
    Bytes stream_items;  // inside one gyroscope stream
    std::optional<std::string> model;
    // Empty means that the tag must be absent.
    std::optional<std::string> orientation;
    // Empty means that the matrix is not checked; it does not require it to be absent.
    std::optional<std::vector<float>> matrix;
};

class GoProOrientation : public ::testing::TestWithParam<OrientationCase> {};

TEST_P(GoProOrientation, Tag) {
    const OrientationCase& c = GetParam();
    // The items stand before GYRO in the same stream because settings in a stream apply to the
    // data item after them. One reading is enough to create the gyroscope group that the tag is
    // looked up in.
    auto map = gopro::parse_gpmf(nest("STRM", cat(c.stream_items, klv("GYRO", 's', 6, 1, be16s({1, 2, 3})))),
                                 TagGroup::Default, false);
    ASSERT_TRUE(map.has_value());
    // Orientation is a separate step that edits the parsed map in place, so it has to run before
    // the lookups below.
    gopro::parse_gopro_orientation(c.model, *map);
    const TagMap& gyro = map->at(TagGroup::Gyroscope);
    const auto* o = tag_value_as<std::string>(gyro, TagKey::Orientation);
    EXPECT_EQ(o ? std::optional<std::string>(*o) : std::nullopt, c.orientation);
    if (o) {
        EXPECT_EQ(gyro.at(TagKey::Orientation).description, "IMUO");
    }
    if (c.matrix) {
        const auto* m = tag_value_as<Vec_Vec_f32>(gyro, TagKey::Matrix);
        ASSERT_NE(m, nullptr);
        // The matrix is stored as one row of nine values, not as three rows of three.
        ASSERT_EQ(m->size(), 1u);
        EXPECT_EQ(m->front(), *c.matrix);
    }
}

// Each matrix row gives one letter: the column of its strong entry picks X, Y or Z, and a negative
// entry makes it lower case. So 0 -1 0 / 1 0 0 / 0 0 1 reads "yXZ". From letters, a row stands for
// an ORIO letter and a column for an ORIN letter, with -1 where the case differs: for ORIN "YxZ"
// and ORIO "XYZ", X meets x in column 1, giving 0 -1 0. A matrix goes before letters, and letters
// before the model. In weak_row the largest entry is 0.4, which settles no axis, so no tag is
// written.
INSTANTIATE_TEST_SUITE_P(
    Streams, GoProOrientation,
    ::testing::Values(
        OrientationCase{"same_letters_identity", cat(text_item("ORIN", "ZXY"), text_item("ORIO", "ZXY")), std::nullopt,
                        "XYZ", std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1}},
        OrientationCase{"letters_to_matrix", cat(text_item("ORIN", "YxZ"), text_item("ORIO", "XYZ")), std::nullopt,
                        "yXZ", std::vector<float>{0, -1, 0, 1, 0, 0, 0, 0, 1}},
        OrientationCase{"matrix_kept_over_letters",
                        cat(klv("MTRX", 'f', 36, 1, f32s({0, 0, 1, 1, 0, 0, 0, -1, 0})), text_item("ORIN", "XYZ"),
                            text_item("ORIO", "XYZ")),
                        std::nullopt, "ZXy", std::vector<float>{0, 0, 1, 1, 0, 0, 0, -1, 0}},
        // HERO6 writes the matrix as nine single floats: the same matrix, and it is taken over
        // the model's fixed orientation.
        OrientationCase{"nine_single_floats", klv("MTRX", 'f', 4, 9, f32s({0, 0, 1, 1, 0, 0, 0, -1, 0})), std::nullopt,
                        "ZXy", std::nullopt},
        OrientationCase{"nine_single_floats_over_letters",
                        cat(klv("MTRX", 'f', 4, 9, f32s({0, 1, 0, 0, 0, -1, 1, 0, 0})), text_item("ORIN", "XYZ"),
                            text_item("ORIO", "XYZ")),
                        "HERO6 Black", "YzX", std::nullopt},
        // A tag that holds no matrix does not hide the letters.
        OrientationCase{"eight_floats_are_no_matrix",
                        cat(klv("MTRX", 'f', 4, 8, f32s({0, 0, 1, 1, 0, 0, 0, -1})), text_item("ORIN", "YxZ"),
                            text_item("ORIO", "XYZ")),
                        std::nullopt, "yXZ", std::vector<float>{0, -1, 0, 1, 0, 0, 0, 0, 1}},
        OrientationCase{"weak_row", klv("MTRX", 'f', 36, 1, f32s({0.3f, -0.4f, 0.2f, 1, 0, 0, 0, 0, 1})), "HERO6",
                        std::nullopt, std::nullopt},
        OrientationCase{"letters_of_different_length", cat(text_item("ORIN", "XY"), text_item("ORIO", "XYZ")),
                        std::nullopt, std::nullopt, std::nullopt},
        OrientationCase{"hero7_silver", {}, "HERO7 Silver", "YXz", std::nullopt},
        OrientationCase{"hero6", {}, "HERO6 Black", "ZyX", std::nullopt},
        OrientationCase{"other_model", {}, "HERO9 Black", std::nullopt, std::nullopt},
        OrientationCase{"no_model", {}, std::nullopt, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- quaternion timing -------------------------------------------------------------------------

namespace {

// Builds one stream of n equal quaternions, with y and z zero. STMP, in microseconds, and SCAL
// come before the data so that they apply to it. With the usual scale of 32767, a raw 32767 means
// 1.0.
Bytes quat_stream(const char* key, std::uint64_t stmp, int n, int w, int x, int scale = 32767) {
    Bytes q;
    for (int i = 0; i < n; ++i) append(q, be16s({w, x, 0, 0}));
    Bytes s;
    put64(s, stmp);
    return nest("STRM", cat(klv("STMP", 'J', 8, 1, s), klv("SCAL", 's', 2, 1, be16s({scale})),
                            klv(key, 's', 8, std::uint16_t(n), q)));
}

// The camera stream holds the identity and the image stream a half turn about x, so their product
// is easy to work out by hand. A count of zero leaves that stream out altogether.
SampleInfo quat_sample(std::uint64_t stmp, int n_cori, int n_iori, int scale = 32767) {
    Bytes b;
    if (n_cori) append(b, quat_stream("CORI", stmp, n_cori, 32767, 0, scale));
    if (n_iori) append(b, quat_stream("IORI", stmp, n_iori, 0, 32767, scale));
    auto map = gopro::parse_gpmf(b, TagGroup::Default, false);
    // This function returns a value, and the ASSERT macros work only in void functions.
    EXPECT_TRUE(map.has_value());
    // The sample's own numbers are all zero, so the times the tests expect can come only from the
    // stream timestamps or the frame rate.
    return SampleInfo{std::move(*map), 0, 0, 0.0, 0.0};
}

// Returns an empty list when the sample has no joined quaternions, so a missing group shows up as
// a wrong element count.
std::vector<double> quat_times(const SampleInfo& s) {
    std::vector<double> t;
    if (const auto* q = tag_value_as<Vec_TimeQuaternion_f64>(*s.tag_map, TagGroup::Quaternion, TagKey::Data))
        for (const auto& e : *q) t.push_back(e.t);
    return t;
}

}  // namespace

TEST(GoProTiming, SpreadOverStreamTimestamps) {
    // The stamps are 100000 microseconds apart, which is 100 ms over 10 quaternions, or a step of
    // 10 ms.
    std::vector<SampleInfo> samples{quat_sample(0, 10, 10), quat_sample(100000, 10, 10)};
    gopro::GoProState state;
    gopro::gopro_sample_timing(state, samples, std::nullopt);
    EXPECT_TRUE(state.has_orientation_quaternions);
    EXPECT_THAT(quat_times(samples[0]), ::testing::ElementsAre(0, 10, 20, 30, 40, 50, 60, 70, 80, 90));
    // No next sample: the step of the previous sample is used again.
    EXPECT_THAT(quat_times(samples[1]), ::testing::ElementsAre(100, 110, 120, 130, 140, 150, 160, 170, 180, 190));
    const auto& q = tag_value_as<Vec_TimeQuaternion_f64>(*samples[0].tag_map, TagGroup::Quaternion, TagKey::Data)->front();
    // (1, 0, 0, 0) x (0, -1, 0, 0): the image quaternion's x is negated before the product.
    EXPECT_DOUBLE_EQ(q.v.w, 0.0);
    EXPECT_DOUBLE_EQ(q.v.x, -1.0);
    EXPECT_EQ(samples[0].tag_map->at(TagGroup::Quaternion).at(TagKey::Data).description, "Quaternion data");
}

TEST(GoProTiming, FrameRateGivesOneQuaternionPerFrame) {
    // The stamps lie 5 seconds apart on purpose. With a rate of 25 the step is 40 ms and the frame
    // count runs on across samples, so the second sample starts at 3 * 40 = 120 ms, not at 5000.
    std::vector<SampleInfo> samples{quat_sample(0, 3, 3), quat_sample(5000000, 2, 2)};
    gopro::GoProState state;
    gopro::gopro_sample_timing(state, samples, 25.0);
    EXPECT_THAT(quat_times(samples[0]), ::testing::ElementsAre(0, 40, 80));
    EXPECT_THAT(quat_times(samples[1]), ::testing::ElementsAre(120, 160));
}

TEST(GoProTiming, RateThatIsNoRateFallsBackToTimestamps) {
    // Zero, a negative value, NaN and infinity cannot give a usable frame step. The stamps are
    // then used: 1000 microseconds over two quaternions is 0.5 ms each.
    for (double rate : {0.0, -30.0, std::nan(""), HUGE_VAL}) {
        std::vector<SampleInfo> samples{quat_sample(0, 2, 2), quat_sample(1000, 2, 2)};
        gopro::GoProState state;
        gopro::gopro_sample_timing(state, samples, rate);
        EXPECT_THAT(quat_times(samples[0]), ::testing::ElementsAre(0.0, 0.5)) << rate;
    }
}

TEST(GoProTiming, SingleSampleAndUnpairedStreams) {
    std::vector<SampleInfo> one{quat_sample(777, 4, 4)};
    gopro::GoProState state;
    gopro::gopro_sample_timing(state, one, std::nullopt);
    // There is no next stamp to measure a step against and no earlier step to repeat, so all four
    // share one time. The stamp of 777 microseconds does not appear in it either.
    EXPECT_THAT(quat_times(one[0]), ::testing::ElementsAre(0, 0, 0, 0));

    // One sample lacks the image stream and the other has four camera quaternions against three
    // image ones. Neither can be paired one to one, so no joined group is written.
    std::vector<SampleInfo> unpaired{quat_sample(0, 4, 0), quat_sample(10, 4, 3)};
    gopro::GoProState state2;
    gopro::gopro_sample_timing(state2, unpaired, std::nullopt);
    // The flag reports that orientation streams were met, not that they could be joined.
    EXPECT_TRUE(state2.has_orientation_quaternions);
    EXPECT_FALSE(unpaired[0].tag_map->contains(TagGroup::Quaternion));
    EXPECT_FALSE(unpaired[1].tag_map->contains(TagGroup::Quaternion));
}

TEST(GoProTiming, NonPositiveScaleUsesTheDefault) {
    // Dividing by zero would give no finite values, and -5 would give wrong lengths. A result of
    // exactly -1 shows that 32767 was used as the divisor instead.
    for (int scale : {0, -5}) {
        std::vector<SampleInfo> samples{quat_sample(0, 1, 1, scale)};
        gopro::GoProState state;
        gopro::gopro_sample_timing(state, samples, std::nullopt);
        const auto* q = tag_value_as<Vec_TimeQuaternion_f64>(*samples[0].tag_map, TagGroup::Quaternion, TagKey::Data);
        ASSERT_NE(q, nullptr);
        EXPECT_TRUE(std::isfinite(q->front().v.x)) << scale;
        EXPECT_DOUBLE_EQ(q->front().v.x, -1.0) << scale;
    }
}

TEST(GoProTiming, FrameRateOfTheFirstVideoTrack) {
    // The metadata track comes first; the rate must still come from the video track (30000/1001).
    Bytes q0 = cat(Bytes{'D', 'E', 'V', 'C', 0, 1, 0, 0}, quat_stream("CORI", 0, 3, 32767, 0), quat_stream("IORI", 0, 3, 0, 32767));
    Mp4Spec spec;
    spec.tracks.push_back(meta_track({1000}, {q0}));
    spec.tracks.push_back(video_track(30000, 1001, 30));
    gopro::GoProState state;
    auto samples = read_bytes(state, build_mp4(spec));
    ASSERT_TRUE(samples.has_value());
    ASSERT_EQ(samples->size(), 1u);
    const auto t = quat_times((*samples)[0]);
    ASSERT_EQ(t.size(), 3u);
    // One frame lasts 1001 / 30000 s = 33.3667 ms, and two last 66.7333 ms; the times are rounded
    // to three decimals, that is to whole microseconds.
    EXPECT_DOUBLE_EQ(t[1], 33.367);
    EXPECT_DOUBLE_EQ(t[2], 66.733);
}

// ---- the real clip ------------------------------------------------------------------------------

class MaxClip : public ::testing::Test {
protected:
    // The clip is read once for all tests of the fixture. Detection must come first, because parse
    // needs the state it returns and then adds to it. If a check fails here, the pointers stay
    // null, which is why the tests test them before use.
    static void SetUpTestSuite() {
        auto file = filesystem::open_file(kMax);
        ASSERT_TRUE(file.has_value());
        // Detection is given only the first and last 4 MiB, so this also checks that the GoPro
        // marks lie within those edges.
        auto window = read_file_edges(*file->stream, file->size, 4 * 1024 * 1024);
        ASSERT_TRUE(window.has_value());
        auto s = gopro::detect(*window);
        ASSERT_TRUE(s.has_value());
        state_ = new gopro::GoProState(std::move(*s));
        auto samples = gopro::parse(*state_, *file->stream, file->size, nullptr, nullptr);
        ASSERT_TRUE(samples.has_value()) << samples.error().debug_text();
        samples_ = new std::vector<SampleInfo>(std::move(*samples));
    }
    // Deleting null does no harm, so this also works after a setup that stopped early.
    static void TearDownTestSuite() {
        delete samples_;
        delete state_;
    }
    // Shared by all tests of the fixture, which should only read them; a change made in one test
    // would be seen by the next.
    static gopro::GoProState* state_;
    static std::vector<SampleInfo>* samples_;
};
gopro::GoProState* MaxClip::state_ = nullptr;
std::vector<SampleInfo>* MaxClip::samples_ = nullptr;

TEST_F(MaxClip, StateFromTheSettingsBox) {
    ASSERT_NE(state_, nullptr);
    EXPECT_EQ(state_->model, "GoPro Max");
    ASSERT_TRUE(state_->frame_readout_time.has_value());
    // ExifTool: Sensor Readout Time 20.6007671356201.
    EXPECT_NEAR(*state_->frame_readout_time, 20.6007671356201, 1e-12);
    // Detection leaves this false, so a true value shows that parse updated the state it was
    // given.
    EXPECT_TRUE(state_->has_orientation_quaternions);
}

#if VANTORIX_ORACLE_TESTS
TEST_F(MaxClip, ScaledTriplesAndTimesMatchExifTool) {
    VX_REQUIRE_ORACLE(vantorix::testing::has_program("exiftool"), "exiftool");
    ASSERT_NE(samples_, nullptr);
    // The list has one entry per ExifTool document, in document order.
    auto docs = oracle::exiftool_samples(kMax);
    // ExifTool also lists a document for the second timed-metadata track; keep the sensor ones.
    std::erase_if(docs, [](const oracle::ExifSample& d) { return d.gyroscope.empty(); });
    ASSERT_EQ(docs.size(), 11u);
    ASSERT_EQ(samples_->size(), docs.size() + 1);  // the settings sample first
    for (std::size_t d = 0; d < docs.size(); ++d) {
        const SampleInfo& s = (*samples_)[d + 1];
        // ExifTool reports seconds and the reader milliseconds; the small tolerance covers only
        // the rounding of that conversion.
        EXPECT_NEAR(s.timestamp_ms, docs[d].sample_time_s * 1000.0, 1e-9) << d;
        EXPECT_NEAR(s.duration_ms, docs[d].sample_duration_s * 1000.0, 1e-9) << d;
        ASSERT_TRUE(s.tag_map);
        struct Stream {
            TagGroup group;
            const std::vector<double>* expected;
            // How many numbers ExifTool prints per reading. For the magnetometer it is 4 while the
            // reader keeps three, so the fourth is stepped over and not compared.
            int per_reading;
        };
        for (const Stream& st : {Stream{TagGroup::Gyroscope, &docs[d].gyroscope, 3},
                                 Stream{TagGroup::Accelerometer, &docs[d].accelerometer, 3},
                                 Stream{TagGroup::Magnetometer, &docs[d].magnetometer, 4}}) {
            const TagMap& tags = s.tag_map->at(st.group);
            const auto* data = tag_value_as<Vec_Vector3_i16>(tags, TagKey::Data);
            const auto* scale = tag_value_as<std::int16_t>(tags, TagKey::Scale);
            ASSERT_TRUE(data && scale) << st.group.debug_text();
            ASSERT_EQ(data->size() * st.per_reading, st.expected->size()) << st.group.debug_text() << " doc " << d;
            for (std::size_t i = 0; i < data->size(); ++i) {
                // The reader keeps the raw 16-bit values and stores the scale beside them, so the
                // division is done here to match ExifTool's scaled output.
                const double got[3] = {double((*data)[i].x) / *scale, double((*data)[i].y) / *scale,
                                       double((*data)[i].z) / *scale};
                for (int k = 0; k < 3; ++k) {
                    const double want = (*st.expected)[i * st.per_reading + k];
                    // The tolerance grows with the value for readings above 1 and stays at 1e-12
                    // for smaller ones, where a relative limit would become too tight near zero.
                    ASSERT_NEAR(got[k], want, 1e-12 * std::max(1.0, std::fabs(want)))
                        << st.group.debug_text() << " doc " << d << " reading " << i;
                }
            }
        }
        // Stream timestamps agree with ExifTool's TimeStamp of each stream.
        EXPECT_EQ(*tag_value_as<std::uint64_t>(s.tag_map->at(TagGroup::Gyroscope), TagKey::TimestampUs),
                  std::uint64_t(std::llround(docs[d].gyro_stmp_s * 1e6)));
        EXPECT_EQ(*tag_value_as<std::uint64_t>(s.tag_map->at(TagGroup::Accelerometer), TagKey::TimestampUs),
                  std::uint64_t(std::llround(docs[d].accl_stmp_s * 1e6)));
    }
}

TEST_F(MaxClip, SampleRangesAndTimesMatchFfprobe) {
    VX_REQUIRE_ORACLE(vantorix::testing::has_program("ffprobe"), "ffprobe");
    ASSERT_NE(samples_, nullptr);
    // The number is ffprobe's stream index and matches tracks[3] in the box tree below; both must
    // point to the same metadata track.
    const auto packets = oracle::ffprobe_packets(kMax, 3);
    ASSERT_EQ(packets.size(), 11u);
    auto file = filesystem::open_file(kMax);
    ASSERT_TRUE(file.has_value());
    // The tree is parsed again here to get at the byte ranges of the samples.
    auto tree = parse_mp4_with_trim(*file->stream, file->size);
    ASSERT_TRUE(tree.has_value());
    ASSERT_GT(tree->tracks.size(), 3u);
    const auto table = tree->sample_table(tree->tracks[3]);
    ASSERT_TRUE(table.has_value());
    ASSERT_EQ(table->size(), packets.size());
    for (std::size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ((*table)[i].start_offset, std::uint64_t(packets[i].pos));
        // The end offset is exclusive, so the difference is the sample's size in bytes.
        EXPECT_EQ((*table)[i].end_offset - (*table)[i].start_offset, std::uint64_t(packets[i].size));
        // The track's timescale is 1000, so ffprobe's pts and duration are milliseconds.
        const SampleInfo& s = (*samples_)[i + 1];
        EXPECT_EQ(s.track_index, 3u);
        EXPECT_EQ(s.sample_index, i);
        EXPECT_EQ(s.timestamp_ms, double(packets[i].pts));
        // ffprobe cuts the last packet at the movie's duration; the sample table does not.
        if (i + 1 < packets.size()) {
            EXPECT_EQ(s.duration_ms, double(packets[i].duration));
        }
    }
}
#endif  // VANTORIX_ORACLE_TESTS

TEST_F(MaxClip, OrientationAndQuaternionStreams) {
    ASSERT_NE(samples_, nullptr);
    // Starts at 1 because the first entry is the settings sample, which has no sensor or
    // orientation streams to check.
    for (std::size_t i = 1; i < samples_->size(); ++i) {
        const GroupedTagMap& m = *(*samples_)[i].tag_map;
        // MTRX 0 -1 0 / 1 0 0 / 0 0 1 in both sensor streams (ExifTool: Accelerometer Matrix).
        EXPECT_EQ(*tag_value_as<std::string>(m, TagGroup::Gyroscope, TagKey::Orientation), "yXZ");
        EXPECT_EQ(*tag_value_as<std::string>(m, TagGroup::Accelerometer, TagKey::Orientation), "yXZ");
        const auto* cori = tag_value_as<Vec_Quaternioni16>(m, TagGroup::CameraOrientation, TagKey::Data);
        const auto* iori = tag_value_as<Vec_Quaternioni16>(m, TagGroup::ImageOrientation, TagKey::Data);
        const auto* joined = tag_value_as<Vec_TimeQuaternion_f64>(m, TagGroup::Quaternion, TagKey::Data);
        ASSERT_TRUE(cori && iori && joined) << i;
        // Joining gives one timed quaternion for each camera orientation, so none may be lost or
        // added.
        EXPECT_EQ(joined->size(), cori->size());
        // The product of two unit quaternions has length 1. The inputs are 16-bit integers, so
        // their rounding calls for a tolerance far wider than that of a double.
        for (const auto& q : *joined) EXPECT_NEAR(std::sqrt(q.v.w * q.v.w + q.v.x * q.v.x + q.v.y * q.v.y + q.v.z * q.v.z), 1.0, 1e-3);
    }
}
