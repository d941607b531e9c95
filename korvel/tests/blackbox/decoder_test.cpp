// The decoder against the firmware projects' own decodes of real logs, the log viewer's frames of
// two hand-encoded logs, and small logs built here for what real files rarely show.

#include "korvel/blackbox/decoder.hpp"
#include "log_builder.hpp"
#include "reference.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <stdexcept>
#include <string>

namespace korvel::blackbox {
namespace {

using namespace korvel::blackbox::testing;

struct DecodedLog {
    std::vector<std::vector<std::int64_t>> main;  // the reference columns of each main frame
    // Main frames between a flight-mode event and the next intra frame. The firmware projects'
    // decoders do not read that event, take it for corruption and drop the inter frames up to the
    // next intra frame; we read it and keep them.
    std::vector<std::vector<std::int64_t>> after_mode_event;
    DecodeStats stats;
};

// Every readable log of a file, main frames projected onto the reference columns.
std::vector<DecodedLog> decode_main(std::span<const std::uint8_t> bytes) {
    std::vector<DecodedLog> out;
    LogSequence logs(bytes);
    while (auto next = logs.next()) {
        if (!*next) continue;
        Log& log = **next;
        std::vector<int> index;
        for (const auto& name : kReferenceFields) {
            auto it = std::ranges::find(log.main_field_names(), name);
            index.push_back(it == log.main_field_names().end() ? -1 : static_cast<int>(it - log.main_field_names().begin()));
        }
        DecodedLog d;
        bool after_mode_event = false;
        while (auto frame = log.next_frame()) {
            if (frame->kind == FrameKind::Event && frame->event.type == EventType::FlightMode) after_mode_event = true;
            if (frame->kind == FrameKind::Intra) after_mode_event = false;
            if (frame->kind != FrameKind::Intra && frame->kind != FrameKind::Inter) continue;
            std::vector<std::int64_t> row;
            for (int i : index) row.push_back(i < 0 ? 0 : frame->values[static_cast<std::size_t>(i)]);
            (after_mode_event ? d.after_mode_event : d.main).push_back(std::move(row));
        }
        d.stats = log.stats();
        out.push_back(std::move(d));
    }
    return out;
}

std::string row_text(const std::vector<std::int64_t>& row) {
    std::string s;
    for (auto v : row) s += std::to_string(v) + ",";
    return s;
}

struct ReferenceCase {
    const char* file;
    // Per log, the inter frames kept after a flight-mode event that the reference drops.
    std::vector<std::size_t> kept_after_mode_event;
};

class ReferenceDecode : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(ReferenceDecode, MainFramesEqualTheFirmwareDecoderRowForRow) {
    const std::string path = data_path(GetParam().file);
    const auto bytes = read_file(path);
    VX_REQUIRE_FILE(bytes, path);
    const auto expected = read_reference(path + ".decoded.csv");
    const auto got = decode_main(bytes);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t log = 0; log < got.size(); ++log) {
        const auto& g = got[log].main;
        const auto& e = expected[log];
        std::size_t first_diff = 0;
        while (first_diff < std::min(g.size(), e.size()) && g[first_diff] == e[first_diff]) ++first_diff;
        EXPECT_EQ(g.size(), e.size()) << "log " << log;
        if (first_diff < std::min(g.size(), e.size())) {
            ADD_FAILURE() << "log " << log << " row " << first_diff << ": got " << row_text(g[first_diff])
                          << " expected " << row_text(e[first_diff]);
        }
        EXPECT_EQ(got[log].after_mode_event.size(), GetParam().kept_after_mode_event.at(log)) << "log " << log;
        EXPECT_EQ(got[log].stats.corrupt_frames, 0u) << "log " << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Recordings, ReferenceDecode,
                         ::testing::Values(ReferenceCase{"btfl_001.bbl", {11, 1}}, ReferenceCase{"LOG00037.BFL", {0}},
                                           ReferenceCase{"bf400_tiny.bfl", {4}},
                                           ReferenceCase{"bf429_gps_3logs.bbl", {4, 6, 5}},
                                           ReferenceCase{"inav901_3logs.TXT", {14, 7, 5}}),
                         [](const auto& info) {
                             std::string n = info.param.file;
                             for (char& ch : n) if (ch == '.') ch = '_';
                             return n;
                         });

}  // namespace
}  // namespace korvel::blackbox

namespace korvel::blackbox {
namespace {

using namespace korvel::blackbox::testing;

FrameKind kind_of(const std::string& type) {
    static const std::map<std::string, FrameKind> kinds{{"I", FrameKind::Intra},  {"P", FrameKind::Inter},
                                                        {"S", FrameKind::Slow},   {"G", FrameKind::Gps},
                                                        {"H", FrameKind::GpsHome}, {"E", FrameKind::Event}};
    return kinds.at(type);
}

class ViewerGolden : public ::testing::TestWithParam<const char*> {};

TEST_P(ViewerGolden, EveryFrameEqualsTheViewerParser) {
    const std::string path = data_path(std::string(GetParam()) + ".bbl");
    const auto bytes = read_file(path);
    VX_REQUIRE_FILE(bytes, path);
    std::ifstream golden_in(data_path(std::string(GetParam()) + ".golden.json"));
    ASSERT_TRUE(golden_in) << "missing golden frames";
    const auto golden = nlohmann::json::parse(golden_in);

    LogSequence logs(bytes);
    auto next = logs.next();
    ASSERT_TRUE(next && *next);
    Log& log = **next;
    EXPECT_FALSE(logs.next());
    for (const auto& expected : golden.at("frames")) {
        auto frame = log.next_frame();
        ASSERT_TRUE(frame) << "frames end before " << expected.dump();
        EXPECT_EQ(frame->kind, kind_of(expected.at("frameType").get<std::string>())) << expected.dump();
        // The viewer measures a frame up to and including the marker byte of the next one.
        const bool followed = frame->offset + frame->length < bytes.size();
        EXPECT_EQ(frame->length + (followed ? 1 : 0), expected.at("frameLength").get<std::size_t>()) << expected.dump();
        if (frame->kind == FrameKind::Event) {
            const auto& e = expected.at("frame");
            EXPECT_EQ(static_cast<int>(frame->event.type), e.at("event").get<int>());
            std::vector<std::int64_t> data;
            for (const auto& [k, v] : e.at("data").items()) data.push_back(v.get<std::int64_t>());
            EXPECT_EQ(frame->event.values, data) << expected.dump();
        } else {
            EXPECT_EQ(std::vector<std::int64_t>(frame->values.begin(), frame->values.end()),
                      expected.at("frame").get<std::vector<std::int64_t>>());
        }
    }
    EXPECT_FALSE(log.next_frame());
    EXPECT_EQ(log.stats().corrupt_frames, 0u);
}

INSTANTIATE_TEST_SUITE_P(HandEncoded, ViewerGolden, ::testing::Values("viewer_simple", "viewer_complex"));

// A log of two main fields (iteration, time) and one signed value coded as given.
LogBuilder minimal_log(std::string_view p_encoding = "9,0,0", std::string_view p_predictor = "6,2,1",
                       int data_version = 2) {
    LogBuilder b;
    b.start(data_version).fields('I', "loopIteration,time,x", "0,0,1", "0,0,0", "1,1,0");
    b.fields('P', "", "", p_predictor, p_encoding);
    return b;
}

std::vector<std::vector<std::int64_t>> main_frames(Log& log) {
    std::vector<std::vector<std::int64_t>> out;
    while (auto f = log.next_frame()) {
        if (f->kind == FrameKind::Intra || f->kind == FrameKind::Inter) out.emplace_back(f->values.begin(), f->values.end());
    }
    return out;
}

// The first log of `bytes`; a refused or missing log fails the test (the exception ends it, as
// gtest reports an exception from a test body).
Log only_log(const std::vector<std::uint8_t>& bytes) {
    LogSequence logs(bytes);
    auto next = logs.next();
    if (!next || !*next) throw std::runtime_error(next ? "log refused: " + next->error().message : "no log");
    return std::move(**next);
}

TEST(Decoder, TimeIsUnwrappedPastTheThirtyTwoBitCounter) {
    auto b = minimal_log();
    // 72 minutes of uptime: the microsecond counter wraps between the second and third frame.
    b.marker('I').uvb(0).uvb(0xFFFFF000u).svb(1);
    b.marker('P').svb(0x800).svb(0);   // time 0xFFFFF800
    b.marker('P').svb(0).svb(0);       // straight line: 0x1_0000_0000 (wrapped to 0 in 32 bits)
    b.marker('P').svb(0).svb(0);
    b.marker('I').uvb(4).uvb(0x1000).svb(1);  // an intra frame after the wrap
    b.end_of_log();
    auto log = only_log(b.bytes);
    const auto frames = main_frames(log);
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames[1][1], 0xFFFFF800LL);
    EXPECT_EQ(frames[2][1], 0x100000000LL);
    EXPECT_EQ(frames[3][1], 0x100000800LL);
    EXPECT_EQ(frames[4][1], 0x100001000LL);
    EXPECT_EQ(frames[4][0], 4);
}

TEST(Decoder, HeaderLinesOfAnyLengthAndSeveralLogsPerFile) {
    std::string names = "loopIteration,time";
    std::string zeros = "0,0", enc = "1,1", pred = "0,0";
    for (int i = 0; i < 150; ++i) {
        names += ",someRatherLongFieldName[" + std::to_string(i) + "]";
        zeros += ",0";
        enc += ",1";
        pred += ",0";
    }
    ASSERT_GT(names.size(), 4000u);
    LogBuilder b;
    b.start().fields('I', names, zeros, pred, enc).fields('P', "", "", pred, enc);
    b.marker('I');
    for (int i = 0; i < 152; ++i) b.uvb(static_cast<std::uint32_t>(i));
    b.end_of_log();
    // A second log whose main fields lack "time" is refused; a third one reads again.
    b.start().fields('I', "loopIteration,clock", "0,0", "0,0", "1,1").fields('P', "", "", "6,1", "9,0");
    b.marker('I').uvb(0).uvb(5).end_of_log();
    auto third = minimal_log();
    third.marker('I').uvb(7).uvb(9).svb(-3).end_of_log();
    b.bytes.insert(b.bytes.end(), third.bytes.begin(), third.bytes.end());

    LogSequence logs(b.bytes);
    ASSERT_EQ(logs.log_count(), 3u);
    auto first = logs.next();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((**first).main_field_names().size(), 152u);
    EXPECT_EQ((**first).main_field_names().back(), "someRatherLongFieldName[149]");
    auto f = main_frames(**first);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0][151], 151);
    auto second = logs.next();
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second);
    auto last = logs.next();
    ASSERT_TRUE(last && *last);
    EXPECT_EQ(main_frames(**last), (std::vector<std::vector<std::int64_t>>{{7, 9, -3}}));
    EXPECT_FALSE(logs.next());
}

TEST(Decoder, CorruptFramesAreSkippedAndInterFramesWaitForTheNextIntraFrame) {
    auto b = minimal_log();
    b.marker('I').uvb(0).uvb(1000).svb(5);
    b.marker('P').svb(1000).svb(1);  // 1, 2000, 6
    b.raw({0x01, 0x02});             // garbage: the P frame before it is not closed by a marker
    b.marker('P').svb(1000).svb(1);  // history broken: dropped
    b.marker('I').uvb(3).uvb(4000).svb(9);
    b.marker('P').svb(1000).svb(-1);  // 4, 5000, 8
    b.marker('P').svb(0);             // cut short at the end of the file
    auto log = only_log(b.bytes);
    const auto frames = main_frames(log);
    EXPECT_EQ(frames, (std::vector<std::vector<std::int64_t>>{{0, 1000, 5}, {3, 4000, 9}, {4, 5000, 8}}));
    EXPECT_GE(log.stats().corrupt_frames, 2u);
    EXPECT_GE(log.stats().skipped_bytes, 2u);
    EXPECT_GE(log.stats().desync_frames, 1u);
}

TEST(Decoder, MainFramesThatLeapOrGoBackAreDroppedUnlessTheLogResumed) {
    auto b = minimal_log();
    b.marker('I').uvb(0).uvb(1000).svb(1);
    b.marker('I').uvb(100000).uvb(2000).svb(2);  // iteration leaps: desync
    b.marker('I').uvb(10).uvb(500).svb(3);       // time goes back: desync
    b.marker('E').raw({14}).uvb(500000).uvb(90000000);  // logging resumed much later
    b.marker('I').uvb(500001).uvb(90001000).svb(4);
    b.end_of_log();
    auto log = only_log(b.bytes);
    const auto frames = main_frames(log);
    EXPECT_EQ(frames, (std::vector<std::vector<std::int64_t>>{{0, 1000, 1}, {500001, 90001000, 4}}));
    EXPECT_EQ(log.stats().desync_frames, 2u);
}

// One inter frame per case: a group encoding of the value fields and the bytes coding them.
struct EncodingCase {
    const char* name;
    int data_version;
    const char* encodings;  // of the value fields a, b, c, d
    std::vector<int> bytes;
    std::vector<std::int64_t> values;
};

class Encodings : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(Encodings, DecodeAsTheFirmwareWritesThem) {
    const auto& c = GetParam();
    LogBuilder b;
    b.start(c.data_version).fields('I', "loopIteration,time,a,b,c,d", "0,0,1,1,1,1", "0,0,0,0,0,0", "1,1,0,0,0,0");
    b.fields('P', "", "", "6,2,0,0,0,0", std::string("9,0,") + c.encodings);
    b.marker('I').uvb(0).uvb(100).svb(0).svb(0).svb(0).svb(0);
    b.marker('P').svb(0);
    for (int v : c.bytes) b.raw({v});
    b.end_of_log();
    auto log = only_log(b.bytes);
    const auto frames = main_frames(log);
    ASSERT_EQ(frames.size(), 2u) << c.name;
    EXPECT_EQ(std::vector<std::int64_t>(frames[1].begin() + 2, frames[1].end()), c.values) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Encodings,
    ::testing::Values(
        // Selector: a and b 4-bit, c 8-bit, d 16-bit. Version 2 packs nibbles high first and
        // stores 16 bits big-endian; version 1 takes both nibbles of one byte low first and
        // stores 16 bits little-endian.
        EncodingCase{"tag8_4s16 v2", 2, "8,8,8,8", {0xE5, 0x3F, 0x80, 0x12, 0x34}, {3, -1, -128, 0x1234}},
        EncodingCase{"tag8_4s16 v1", 1, "8,8,8,8", {0xE5, 0x3F, 0x80, 0x12, 0x34}, {-1, 3, -128, 0x3412}},
        // Version 2, a 4-bit value first leaves the 8- and 16-bit values straddling bytes.
        EncodingCase{"tag8_4s16 v2 odd nibble", 2, "8,8,8,8", {0x39, 0x7A, 0xBC, 0xDE, 0xF0}, {7, -85, -12817, 0}},
        // Selector 3: widths 1, 2 and 4 bytes (two-bit groups lowest first), little-endian.
        EncodingCase{"tag2_3s32 sized", 2, "7,7,7,0", {0xC0 | 0x04 | 0x30, 0xFF, 0x34, 0x12, 0x78, 0x56, 0x34, 0x92, 1},
                     {-1, 0x1234, static_cast<std::int32_t>(0x92345678u), -1}},
        EncodingCase{"tag2_3s32 2-bit", 2, "7,7,7,0", {0x1B, 2}, {1, -2, -1, 1}},
        EncodingCase{"tag2_3s32 4-bit", 2, "7,7,7,0", {0x47, 0x8F, 0}, {7, -8, -1, 0}},
        EncodingCase{"tag2_3s32 6-bit", 2, "7,7,7,0", {0xA0, 0x1F, 0x3F, 0}, {-32, 31, -1, 0}},
        // 5, 5 and 4 bits; then 8, 7 and 7 bits.
        EncodingCase{"tag2_3svariable 554", 2, "10,10,10,0", {0x40 | (0x0F << 1) | 1, 0x08, 0}, {15, -16, -8, 0}},
        EncodingCase{"tag2_3svariable 877", 2, "10,10,10,0", {0x80 | 0x20, 0x1F, 0xC0, 0}, {-128, 63, -64, 0}},
        // A group of three: the header byte marks which fields carry a value.
        EncodingCase{"tag8_8svb", 2, "6,6,6,0", {0x05, 0x03, 0x04, 0x05}, {-2, 0, 2, -3}},
        EncodingCase{"tag8_8svb lone", 2, "0,0,0,6", {0x02, 0x04, 0x06, 0x07}, {1, 2, 3, -4}},
        EncodingCase{"neg_14bit", 2, "3,3,0,9", {0x05, 0xFF, 0x7F, 0x01}, {-5, 1, -1, 0}}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n) if (ch == ' ' || ch == '-') ch = '_';
        return n;
    });

TEST(Decoder, PredictorsFromHeadersAndOtherFrames) {
    LogBuilder b;
    b.start().header("minthrottle", "1070").header("vbatref", "4095").header("motorOutput", "158,2047");
    b.fields('I', "loopIteration,time,motor[0],motor[1],vbat,rc,thr", "0,0,0,0,0,1,0", "0,0,11,5,9,8,4", "1,1,1,0,3,0,1");
    b.fields('P', "", "", "6,10,1,1,1,3,1", "9,0,0,0,0,0,0");
    b.fields('H', "GPS_home[0],GPS_home[1]", "1,1", "0,0", "0,0");
    b.fields('G', "time,GPS_coord[0],GPS_coord[1]", "0,1,1", "10,7,7", "1,0,0");
    // motor[0] = 158 + 2, motor[1] = motor[0] + (-10), vbat = 4095 - 5, rc = 1500 + 3, thr = 1070 + 7
    b.marker('I').uvb(0).uvb(1000).uvb(2).svb(-10).uvb(5).svb(3).uvb(7);
    b.marker('H').svb(100).svb(-200);
    b.marker('G').uvb(25).svb(1).svb(2);
    b.end_of_log();
    auto log = only_log(b.bytes);
    std::vector<std::vector<std::int64_t>> gps;
    std::vector<std::int64_t> main;
    while (auto f = log.next_frame()) {
        if (f->kind == FrameKind::Gps) gps.emplace_back(f->values.begin(), f->values.end());
        if (f->kind == FrameKind::Intra) main.assign(f->values.begin(), f->values.end());
    }
    EXPECT_EQ(main, (std::vector<std::int64_t>{0, 1000, 160, 150, 4090, 1503, 1077}));
    EXPECT_EQ(gps, (std::vector<std::vector<std::int64_t>>{{1025, 101, -198}}));
}

TEST(Decoder, IncrementCountsTheIterationsTheLoggingRateLeavesOut) {
    LogBuilder b;
    b.start(2, "1/4").fields('I', "loopIteration,time", "0,0", "0,0", "1,1").fields('P', "", "", "6,2", "9,0");
    b.marker('I').uvb(0).uvb(0).marker('P').svb(100).marker('P').svb(0).end_of_log();
    auto log = only_log(b.bytes);
    const auto frames = main_frames(log);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1][0], 4);
    EXPECT_EQ(frames[2][0], 8);
    EXPECT_EQ(frames[2][1], 200);
}

// The iterations each rate leaves out, as its definition gives them: iteration f is logged when
// (f mod I + num - 1) mod denom < num. P frames that only increment follow that count exactly,
// across the I interval's wrap and for num above denom too.
TEST(Decoder, IncrementSkipsWhatEveryLoggingRateLeavesOut) {
    struct Rate {
        std::int64_t i, num, denom;
    };
    for (const Rate rate : {Rate{32, 1, 4}, Rate{7, 3, 5}, Rate{10, 1, 3}, Rate{5, 2, 3}, Rate{9, 7, 4}, Rate{6, 1, 6},
                            Rate{100, 1, 64}, Rate{1, 1, 1}}) {
        SCOPED_TRACE(fmt::format("I interval {}, P interval {}/{}", rate.i, rate.num, rate.denom));
        const auto logged = [&](std::int64_t f) { return (f % rate.i + rate.num - 1) % rate.denom < rate.num; };
        std::vector<std::int64_t> expected{0};
        for (int k = 0; k < 40; ++k) {
            std::int64_t f = expected.back() + 1;
            while (!logged(f)) ++f;
            expected.push_back(f);
        }
        LogBuilder b;
        b.header("Product", "Blackbox flight data recorder by Nicholas Sherlock")
            .header("Data version", "2")
            .header("I interval", std::to_string(rate.i))
            .header("P interval", fmt::format("{}/{}", rate.num, rate.denom))
            .fields('I', "loopIteration,time", "0,0", "0,0", "1,1")
            .fields('P', "", "", "6,2", "9,0");
        b.marker('I').uvb(0).uvb(0).marker('P').svb(10);
        for (std::size_t k = 1; k + 1 < expected.size(); ++k) b.marker('P').svb(0);
        auto log = only_log(b.end_of_log().bytes);
        std::vector<std::int64_t> iterations;
        for (const auto& frame : main_frames(log)) iterations.push_back(frame[0]);
        EXPECT_EQ(iterations, expected);
    }
}

// An encoding number is refused exactly when the decoder has no such encoding.
TEST(Decoder, AcceptsTheEncodingsItDecodes) {
    constexpr std::array<int, 8> kKnown{0, 1, 3, 6, 7, 8, 9, 10};
    for (int n = 0; n <= 12; ++n) {
        LogBuilder b;
        b.start();
        b.fields('I', "loopIteration,time", "0,0", "0,0", "1," + std::to_string(n));
        b.fields('P', "", "", "6,2", "9,0");
        b.marker('I').uvb(0).uvb(0);
        LogSequence logs(b.bytes);
        auto next = logs.next();
        ASSERT_TRUE(next) << n;
        if (std::ranges::find(kKnown, n) != kKnown.end()) {
            EXPECT_TRUE(*next) << n << ": " << next->error().message;
        } else {
            ASSERT_FALSE(*next) << n;
            EXPECT_EQ(next->error(), IoError::invalid_data("unknown blackbox encoding")) << n;
        }
    }
}

TEST(Decoder, RefusesHeadersItCannotDecode) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"no main fields", ""},
        {"unknown encoding", "12"},
        {"unknown predictor", "p"},
        {"unequal lengths", "short"},
    };
    for (const auto& [name, what] : cases) {
        LogBuilder b;
        b.start();
        if (what == "12") b.fields('I', "loopIteration,time", "0,0", "0,0", "1,12");
        if (what == "p") b.fields('I', "loopIteration,time", "0,0", "0,40", "1,1");
        if (what == "short") b.fields('I', "loopIteration,time", "0,0", "0", "1,1");
        if (!what.empty()) b.fields('P', "", "", "6,2", "9,0");
        b.marker('I').uvb(0).uvb(0);
        LogSequence logs(b.bytes);
        auto next = logs.next();
        ASSERT_TRUE(next) << name;
        EXPECT_FALSE(*next) << name;
        if (!*next) {
            EXPECT_EQ(next->error().kind, IoErrorKind::InvalidData) << name;
        }
    }
}

TEST(Decoder, GyroScaleIsReadAsFloatBits) {
    for (const auto& [text, expected] : std::vector<std::pair<std::string, float>>{
             {"0x3f800000", 1.0f}, {"0x3d4ccccd", 0.05f}, {"0.25", 0.25f}, {"nonsense", 1.0f}}) {
        auto b = minimal_log();
        b.header("gyro_scale", text);
        auto log = only_log(b.bytes);
        EXPECT_FLOAT_EQ(log.gyro_scale(), expected) << text;
    }
}

}  // namespace
}  // namespace korvel::blackbox
