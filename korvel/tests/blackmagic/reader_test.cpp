/*
 * Builds small clips in memory and checks how metadata, frame blocks and motion records become
 * JSON, reader state and sample tags. The metadata tests call the mapping functions directly; the
 * reader tests go through parse, which gives one clip-level sample followed by the frame samples,
 * and then look at the model and readout time left in the caller's reader. clip_items and
 * standard_clip supply the shared input, so changing a value there changes expected results in
 * several tests, the oracle ones included. When VANTORIX_ORACLE_TESTS is set, the same bytes are
 * also written to a temporary file and compared with what exiftool and ffprobe report.
 */
#include "korvel/blackmagic/blackmagic.hpp"

#include "../util/run_command.hpp"
#include "fixtures.hpp"
#include "korvel/tags/tag_map.hpp"
#include "korvel/util/json.hpp"
#include "korvel/util/memory_stream.hpp"
#include "vantorix/platform/log.hpp"
#include "vantorix/testing/oracle.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <bit>
#include <cctype>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <chrono>

namespace korvel::blackmagic {
namespace {

using namespace blackmagic::testing;

// The items run through the value types, with numbers picked at the edges of their ranges so that
// a wrong width or sign shows up: 0x8000 must become -32768 as type 66, while 0xFFF6 must stay
// 65526 as type 76. The parameters reach the camera name, the firmware text and the readout time.
std::vector<Item> clip_items(std::string camera = "Blackmagic Blackmagic Pocket Cinema Camera 6K",
                             std::string firmware = "7.9", float line_time = 4.5f) {
    // "i8" carries four bytes although its type needs one; only 0xFE counts and gives -2. The
    // order of the list matters too, because the JSON is expected to keep it.
    return {
        {"manufacturer", 1, text("Blackmagic Design")},
        {"camera_type", 1, text(camera)},
        {"firmware_version", 1, text(firmware)},
        {"braw_codec_bitrate", 77, W{}.u32(3000000).d},
        {"crop_origin", 70, cat({be_f32(12.9f), be_f32(4)})},
        {"sensor_area_captured", 71, cat({be_f32(6144), be_f32(3456)})},
        {"sensor_line_time", 23, be_f32(line_time)},
        {"aspect", 24, be_f64(1.8962962962962964)},
        {"i8", 65, Bytes{0xFE, 0x11, 0x22, 0x33}},
        {"i16", 66, W{}.u16(0x8000).d},
        {"i32", 67, W{}.u32(0xFFFFFFFF).d},
        {"i64", 74, W{}.u64(0x8000000000000000ull).d},
        {"u8", 75, Bytes{0xFF}},
        {"u16", 76, W{}.u16(0xFFF6).d},
        {"u64", 78, W{}.u64(0xFFFFFFFFFFFFFFFFull).d},
        {"reserved", 0, text("skip")},
        {"nan", 23, be_f32(std::numeric_limits<float>::quiet_NaN())},
        {"padded", 1, text(std::string("abc\0\0", 5))},
    };
}

// The block comes first, as the reader looks for it at the start of a sample; the filler behind it
// only makes the sample larger and can be sized to show how much of a frame is read.
Bytes frame(const std::vector<std::pair<std::string, Bytes>>& records, std::size_t image = 64) {
    return cat({bmdf(records), Bytes(image, 0xAB)});
}

// Frames: a valid one at 25/1 with 35mm, a 3-byte one (not counted), one that is no block
// (counted, no sample), one at 24000/1001 with 24.5mm. Motion: two tracks.
Bytes standard_clip(const std::vector<Item>& items = clip_items()) {
    // The two rates differ on purpose: the clip's frame rate must come out as 24000/1001, which
    // shows that the last rate found wins over the 25/1 of the first frame.
    std::vector<Bytes> frames = {
        frame({{"srte", W{}.u32(25).u32(1).d}, {"fcln", text(std::string("35mm\0\0\0", 7))},
               {"wtin", Bytes{0xFF, 0xF6}}, {"isoe", W{}.u32(400).d}}),
        Bytes{1, 2, 3},
        Bytes(32, 0x11),
        frame({{"srte", W{}.u32(24000).u32(1001).d}, {"fcln", text("24.5mm")}}),
    };
    // At 1000 ticks of a 1000 timescale the samples lie at 0, 1000, 2000 and 3000 ms. The last one
    // has four bytes after its 20-byte record, which must not disturb the record or add another.
    std::vector<Bytes> first = {motion("mogy", 1, 2, 3), motion("moac", 1, 2, 3), Bytes(19, 0),
                                cat({motion("mogy", 4, 5, 6), Bytes(4, 0xFF)})};
    // Gives the 19-byte sample a valid kind, so that it can be dropped only for being one byte
    // short of a full record, not for an unknown kind.
    first[2][4] = 'm', first[2][5] = 'o', first[2][6] = 'g', first[2][7] = 'y';
    // This track begins at 0 ms again, earlier than the accelerometer record of the first track,
    // so the result shows whether records are kept in track order or sorted by time.
    std::vector<Bytes> second = {motion("moac", -1, 0.5f, 9.81f), motion("xxxx", 1, 1, 1)};
    // The counts 4, 4 and 2 must equal the lengths of the sample lists: clip takes sizes and the
    // chunk entry from the lists, but the layouts get their count here.
    return clip(meta_box(items), {{video_track(4), frames}, {motion_track(4, 1000), first}, {motion_track(2, 500), second}});
}

// The stream lives only for this call, while the reader belongs to the caller, so a test can look
// at the reader's state after a failed parse as well as after a good one.
IoResult<std::vector<SampleInfo>> read(const Bytes& file, BlackmagicReader& reader, CancelFlag cancel = nullptr) {
    MemoryStream stream(file);
    return parse(reader, stream, file.size(), nullptr, cancel);
}

// Dereferences tag_map without a check, so the sample must have one. Tests that read both motion
// lists assert the returned pointers before using them.
template <typename T>
const T* value(const SampleInfo& s, TagGroup g, TagKey k) {
    // T must name the stored type exactly as the tests do, for example Vec_TimeVector3_f64 for
    // motion data; text_of is the way to compare a tag without knowing its type.
    return tag_value_as<T>(*s.tag_map, g, k);
}

// Uses at() for both the group and the key, so it suits tags that must be present. Tests for an
// absent tag go through find or contains instead.
std::string text_of(const SampleInfo& s, TagGroup g, TagKey k) {
    const auto& m = s.tag_map->at(g);
    return m.at(k).value.formatted_value();
}

TEST(BrawMetadata, EveryTypeIndicator) {
    // The sink has to exist before the read, since the message about the skipped item is logged
    // during it.
    vantorix::log::CaptureSink sink;
    const Bytes file = standard_clip();
    std::optional<double> readout;
    MemoryStream stream(file);
    auto meta = read_braw_metadata(readout, stream, file.size());
    ASSERT_TRUE(meta) << meta.error().debug_text();
    // The item of type 0 is missing here while a NaN stays as null. Floats are widened to double,
    // so 12.9f prints as 12.899999618530273, and the zero bytes of "padded" are kept, unlike
    // trailing zeros in frame text.
    EXPECT_EQ(write_json_compact(*meta),
              "{\"manufacturer\":\"Blackmagic Design\",\"camera_type\":\"Blackmagic Blackmagic Pocket Cinema Camera 6K\","
              "\"firmware_version\":\"7.9\",\"braw_codec_bitrate\":3000000,\"crop_origin\":[12.899999618530273,4.0],"
              "\"sensor_area_captured\":[6144.0,3456.0],\"sensor_line_time\":4.5,\"aspect\":1.8962962962962964,"
              "\"i8\":-2,\"i16\":-32768,\"i32\":-1,\"i64\":-9223372036854775808,\"u8\":255,\"u16\":65526,"
              "\"u64\":18446744073709551615,\"nan\":null,\"padded\":\"abc\\u0000\\u0000\"}");
    ASSERT_TRUE(readout);
    // The second element of the captured area is the line count: 3456 lines at 4.5 microseconds
    // each give 15.552 ms.
    EXPECT_DOUBLE_EQ(*readout, 3456 * 4.5 / 1000);
    // The skipped item is logged as its key with the type number in brackets.
    EXPECT_TRUE(sink.contains("reserved(0): "));
    // The stream must be back at its start afterwards, so that a caller can go on to parse it from
    // there.
    EXPECT_EQ(*stream.position(), 0u);
}

// The compact JSON text of a result, or its error kind when `json` is null.
void expect_result(const IoResult<Json>& r, const char* json, IoErrorKind kind, const char* name) {
    // A fatal assertion leaves only this helper, so the loop in the calling test still goes on to
    // its next case; the name in each message tells which one failed. The kind is not looked at
    // when JSON is expected.
    if (json) {
        ASSERT_TRUE(r) << name << ": " << r.error().debug_text();
        EXPECT_EQ(write_json_compact(*r), json) << name;
    } else {
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().kind, kind) << name;
    }
}

// Works on a byte window without a stream, which lets the structure cases pass damaged or cut-off
// boxes directly.
IoResult<Json> meta_of(const Bytes& window, std::optional<double>& readout) {
    return read_braw_metadata_window(readout, window);
}

// Each window isolates one rule of the key and item walk. Names are numbered from 1 across the key
// lists read so far, so an item placed before them finds no name, and a name that is not UTF-8 is
// dropped without using up a number.
TEST(BrawMetadata, StructureCases) {
    const Bytes hdlr = mp4::testing::fbox("hdlr", 0, W{}.u32(0).str("mdta").zeros(13).d);
    // The size counts the 8 header bytes: the key "a" is written with size 9.
    const auto key = [](std::string_view name) { return W{}.u32(std::uint32_t(8 + name.size())).str("mdta").str(name).d; };
    // The count is passed apart from the entries and is not derived from them, so a case that adds
    // a key must raise it too.
    const auto keys = [](const Bytes& entries, std::uint32_t count) { return box("keys", cat({W{}.u32(0).u32(count).d, entries})); };
    // The index is written as given, which lets cases use 0 or a number past the list. The item's
    // size covers its own 8 bytes plus the whole inner box: a one-byte value makes a 17-byte
    // "data" box and a 25-byte item.
    const auto item = [](std::uint32_t index, std::uint32_t type, const Bytes& v) {
        const Bytes data = box("data", W{}.u32(type).u32(0).bytes(v).d);
        return cat({W{}.u32(std::uint32_t(8 + data.size())).u32(index).d, data});
    };
    const auto meta = [&](std::initializer_list<Bytes> children) { return box("meta", cat({hdlr, cat(children)})); };
    // The metadata box is found by its type text with "hdlr" after the next four bytes. In
    // "....meta....hdl" that is one byte short, so nothing is found and the call fails; a "meta"
    // followed by other text is passed over and the search goes on.
    struct Case {
        const char* name;
        Bytes window;
        const char* json;  // nullptr: fails
        // A failing case expects InvalidData unless it names a kind: a missing metadata box is
        // invalid data, while a 4-byte integer given only 3 bytes is UnexpectedEof.
        IoErrorKind kind = IoErrorKind::InvalidData;
    } const cases[] = {
        {"ilst before keys adds nothing", meta({box("ilst", item(1, 1, text("x"))), keys(key("a"), 1)}), "{}"},
        {"two key lists count across", meta({keys(key("a"), 1), keys(key("b"), 1), box("ilst", item(2, 1, text("v")))}),
         "{\"b\":\"v\"}"},
        {"non-UTF-8 name shifts the names", meta({keys(cat({key("\xff"), key("c")}), 2), box("ilst", item(1, 1, text("v")))}),
         "{\"c\":\"v\"}"},
        {"repeated key keeps its place", meta({keys(cat({key("a"), key("b"), key("a")}), 3),
                                               box("ilst", cat({item(1, 75, {1}), item(2, 75, {2}), item(3, 75, {3})}))}),
         "{\"a\":3,\"b\":2}"},
        {"index 0 and past the list", meta({keys(key("a"), 1), box("ilst", cat({item(0, 75, {1}), item(2, 75, {2})}))}), "{}"},
        {"type 65 of 4 bytes uses one", meta({keys(key("a"), 1), box("ilst", item(1, 65, {0x80, 1, 2, 3}))}), "{\"a\":-128}"},
        {"type 77 of 3 bytes fails", meta({keys(key("a"), 1), box("ilst", item(1, 77, {1, 2, 3}))}), nullptr,
         IoErrorKind::UnexpectedEof},
        {"type 23 of 0.1", meta({keys(key("a"), 1), box("ilst", item(1, 23, be_f32(0.1f)))}), "{\"a\":0.10000000149011612}"},
        {"type 71", meta({keys(key("a"), 1), box("ilst", item(1, 71, cat({be_f32(4096), be_f32(2160)})))}),
         "{\"a\":[4096.0,2160.0]}"},
        {"invalid text is empty", meta({keys(key("a"), 1), box("ilst", item(1, 1, {0xC3}))}), "{\"a\":\"\"}"},
        {"meta without hdlr is passed over", cat({box("free", text("meta....xxxx....")), meta({keys(key("a"), 1)})}), "{}"},
        {"no metadata box", box("free", text("meta and more text here")), nullptr},
        {"meta too close to the end", text("....meta....hdl"), nullptr},
        // Sizes that leave their box end the walk there; nothing outside the window is read.
        {"item past the list", meta({keys(key("a"), 1), box("ilst", cat({item(1, 75, {7}), W{}.u32(4000).u32(1).d}))}),
         "{\"a\":7}"},
        {"value box past the list", meta({keys(key("a"), 1), box("ilst", W{}.u32(40).u32(1).u32(400).str("data").u32(75).u32(0).d)}),
         "{}"},
        {"box size beyond the window", [&] { Bytes b = meta({keys(key("a"), 1), box("ilst", item(1, 75, {9}))}); b[2] = 0x7F; return b; }(),
         "{\"a\":9}"},
    };
    for (const auto& c : cases) {
        // None of these windows holds the two sensor items, so the value set beforehand must
        // survive, whether the call succeeds or fails.
        std::optional<double> readout = 1.0;
        expect_result(meta_of(c.window, readout), c.json, c.kind, c.name);
        EXPECT_EQ(readout, 1.0) << c.name;
    }
}

// The readout needs both the line time and an area of two elements. An integer line time works as
// well as a float: 3000 lines times 10 gives 30 ms.
TEST(BrawMetadata, ReadoutTimeCases) {
    struct Case {
        const char* name;
        std::vector<Item> items;
        std::optional<double> readout;
    } const cases[] = {
        {"both", {{"sensor_area_captured", 71, cat({be_f32(6144), be_f32(3456)})}, {"sensor_line_time", 23, be_f32(4.5f)}}, 15.552},
        {"integer line time", {{"sensor_area_captured", 71, cat({be_f32(6144), be_f32(3000)})}, {"sensor_line_time", 77, W{}.u32(10).d}}, 30.0},
        {"no line time", {{"sensor_area_captured", 71, cat({be_f32(6144), be_f32(3456)})}}, 7.0},
        {"one element", {{"sensor_area_captured", 23, be_f32(3456)}, {"sensor_line_time", 23, be_f32(4.5f)}}, 7.0},
    };
    for (const auto& c : cases) {
        // 7.0 stands for a value the caller already had. With the line time missing, or the area
        // given as a single float, it must be left alone and not cleared.
        std::optional<double> readout = 7.0;
        ASSERT_TRUE(meta_of(meta_box(c.items), readout)) << c.name;
        ASSERT_TRUE(readout) << c.name;
        EXPECT_NEAR(*readout, *c.readout, 1e-12) << c.name;
    }
}

// Rules for the record walk in a frame block. A buffer of exactly 8 bytes is refused, while one
// extra byte is enough for an empty object. An empty record fails when another follows it, but at
// the end of the block it is not read at all.
TEST(BrawFrameMetadata, Cases) {
    struct Case {
        const char* name;
        // Two cases patch a size in place. In the 32-byte block the second record starts at byte
        // 20 (8 header bytes plus a 12-byte record), so b[20] = 0x10 makes that record far too
        // long and only the first is kept. b[1] = 1 raises a block size of 20 to 65556, and the
        // walk then stops at the end of the buffer.
        Bytes block;
        const char* json;  // nullptr: fails
        // Numbers that are too short name UnexpectedEof; a wrong block type, a buffer that is too
        // small or text that is not UTF-8 keep this default.
        IoErrorKind kind = IoErrorKind::InvalidData;
    } const cases[] = {
        {"8 bytes", W{}.u32(8).str("bmdf").d, nullptr},
        {"9 bytes, size 8", cat({W{}.u32(8).str("bmdf").d, Bytes{0}}), "{}"},
        {"another type", cat({W{}.u32(9).str("bmdx").d, Bytes{0}}), nullptr},
        {"sensor rate", bmdf({{"srte", Bytes{0, 0, 0x5D, 0xC0, 0, 0, 3, 0xE9}}}), "{\"sensor_rate\":[24000,1001]}"},
        {"tint is unsigned", bmdf({{"wtin", Bytes{0xFF, 0xF6}}, {"asti", Bytes{0, 5}}}),
         "{\"white_balance_tint\":65526,\"as_shot_tint\":5}"},
        {"text trailing zeros", bmdf({{"fcln", text(std::string("35mm\0\0\0", 7))}, {"aptr", Bytes(3, 0)}}),
         "{\"focal_length\":\"35mm\",\"aperture\":\"\"}"},
        {"inner zero stays", bmdf({{"dsnc", text(std::string("1\0m", 3))}}), "{\"distance\":\"1\\u0000m\"}"},
        {"floats", bmdf({{"expo", be_f32(0.5f)}, {"innd", be_f32(0.1f)}, {"agpf", be_f32(INFINITY)}}),
         "{\"exposure\":0.5,\"internal_nd\":0.10000000149011612,\"analog_gain\":null}"},
        {"repeated iso keeps its place", bmdf({{"isoe", W{}.u32(100).d}, {"wkel", W{}.u32(5600).d}, {"isoe", W{}.u32(800).d}}),
         "{\"iso\":800,\"white_balance_kelvin\":5600}"},
        {"unknown tag between", bmdf({{"isoe", W{}.u32(100).d}, {"zzzz", W{}.u32(1).d}, {"asct", W{}.u32(3200).d}}),
         "{\"iso\":100,\"as_shot_kelvin\":3200}"},
        {"short number fails", bmdf({{"srte", W{}.u32(25).d}}), nullptr, IoErrorKind::UnexpectedEof},
        {"empty record inside fails", bmdf({{"isoe", {}}, {"wkel", W{}.u32(1).d}}), nullptr, IoErrorKind::UnexpectedEof},
        {"empty record at the end is not read", bmdf({{"wkel", W{}.u32(1).d}, {"isoe", {}}}), "{\"white_balance_kelvin\":1}"},
        {"invalid text fails", bmdf({{"shtv", Bytes{0xFF}}}), nullptr},
        {"bytes behind the block", cat({bmdf({{"isoe", W{}.u32(1).d}}), W{}.u32(12).str("wkel").u32(9).d}), "{\"iso\":1}"},
        {"record past the block ends the walk", [] { Bytes b = bmdf({{"isoe", W{}.u32(1).d}, {"wkel", W{}.u32(2).d}}); b[20] = 0x10; return b; }(),
         "{\"iso\":1}"},
        {"block size past the buffer", [] { Bytes b = bmdf({{"isoe", W{}.u32(1).d}}); b[1] = 1; return b; }(), "{\"iso\":1}"},
    };
    for (const auto& c : cases) {
        expect_result(map_braw_metadata(c.block), c.json, c.kind, c.name);
    }
}

TEST(BrawReader, ClipAndFrames) {
    BlackmagicReader reader;
    auto samples = read(standard_clip(), reader);
    ASSERT_TRUE(samples) << samples.error().debug_text();
    // The maker's name stands twice at the front of the camera text, and both copies are removed.
    EXPECT_EQ(reader.model, "Pocket Cinema Camera 6K");
    ASSERT_TRUE(reader.frame_readout_time);
    EXPECT_DOUBLE_EQ(*reader.frame_readout_time, 15.552);  // below the 1000/23.976 ms period
    // The clip sample comes first, then one sample for each of the two frames that start with a
    // valid block.
    ASSERT_EQ(samples->size(), 3u);
    const SampleInfo& c = (*samples)[0];
    // The origin 12.9 is cut to 12, not rounded to 13.
    EXPECT_EQ(text_of(c, TagGroup::Imager, TagKey::CaptureAreaOrigin), "(12, 4)");
    EXPECT_EQ(text_of(c, TagGroup::Imager, TagKey::CaptureAreaSize), "(6144, 3456)");
    EXPECT_EQ(text_of(c, TagGroup::Imager, TagKey::PixelPitch), "(3759, 3759)");
    // 24000 / 1001 from the last frame, shown with the full digits of a double.
    EXPECT_EQ(text_of(c, TagGroup::Default, TagKey::FrameRate), "23.976023976023978");
    EXPECT_TRUE(text_of(c, TagGroup::Default, TagKey::Metadata).starts_with("{\"manufacturer\":\"Blackmagic Design\""));
    EXPECT_EQ(text_of(c, TagGroup::Gyroscope, TagKey::Orientation), "yxz");
    EXPECT_EQ(text_of(c, TagGroup::Accelerometer, TagKey::Unit), "m/s²");

    // Motion times are moved back by half the readout and then turned into seconds: a record at 0
    // ms gets t = -7.776 / 1000 = -0.007776.
    const double h = 15.552 / 2;
    const auto* gyro = value<Vec_TimeVector3_f64>(c, TagGroup::Gyroscope, TagKey::Data);
    const auto* acc = value<Vec_TimeVector3_f64>(c, TagGroup::Accelerometer, TagKey::Data);
    ASSERT_TRUE(gyro && acc);
    // Gyroscope values keep their sign. The second entry is the fourth sample of the first track,
    // at 3000 ms.
    EXPECT_EQ(*gyro, (Vec_TimeVector3_f64{{(0 - h) / 1000, 1, 2, 3}, {(3000 - h) / 1000, 4, 5, 6}}));
    // All three accelerometer axes are negated, so (1, 2, 3) becomes (-1, -2, -3). The entry at 0
    // ms follows the one at 1000 ms because the second track is appended without sorting, and the
    // record of kind "xxxx" adds nothing.
    EXPECT_EQ(*acc, (Vec_TimeVector3_f64{{(1000 - h) / 1000, -1, -2, -3}, {(0 - h) / 1000, 1, -0.5, -9.8100004196167}}));
    EXPECT_EQ(text_of(c, TagGroup::Gyroscope, TagKey::Data).substr(0, 38), "[TimeVector3 { t: -0.007776, x: 1.0, y");

    // Frame 1 (3 bytes) does not count; frame 2 counts without a sample.
    const SampleInfo& f0 = (*samples)[1];
    const SampleInfo& f3 = (*samples)[2];
    EXPECT_EQ(f0.sample_index, 0u);
    // The index and the time count differently: the 3-byte frame is left out of the index, so the
    // fourth frame is number 2, yet its time still comes from its place in the track, 3 * 1000 /
    // 25000 s = 120 ms.
    EXPECT_EQ(f3.sample_index, 2u);
    EXPECT_EQ(f0.track_index, 0u);
    EXPECT_EQ(f0.timestamp_ms, 0.0);
    EXPECT_EQ(f0.duration_ms, 40.0);
    EXPECT_EQ(f3.timestamp_ms, 120.0);
    EXPECT_EQ(text_of(f0, TagGroup::Lens, TagKey::FocalLength), "35.000");
    EXPECT_EQ(text_of(f3, TagGroup::Lens, TagKey::FocalLength), "24.500");
    // The frame's JSON follows the order of the records, and the padding zeros of the focal length
    // are gone.
    EXPECT_EQ(text_of(f0, TagGroup::Default, TagKey::Metadata),
              "{\"sensor_rate\":[25,1],\"focal_length\":\"35mm\",\"white_balance_tint\":65526,\"iso\":400}");
}

// The model is looked up by its exact text once the leading maker names are removed. "G2" with a
// small g loses both the pixel pitch and its special orientation, and a space at the end is kept
// and prevents a match. A text made only of maker names leaves an empty model, not an absent one.
TEST(BrawReader, ModelTable) {
    struct Case {
        std::string camera;
        std::optional<std::string> model;
        const char* pitch;  // nullptr: no tag
        const char* orientation;
    } const cases[] = {
        {"Blackmagic Pocket Cinema Camera 4K", "Pocket Cinema Camera 4K", "(4628, 4628)", "yxz"},
        {"Blackmagic Micro Studio Camera 4K G2", "Micro Studio Camera 4K G2", "(4628, 4628)", "yXZ"},
        {"Blackmagic Micro Studio Camera 4K g2", "Micro Studio Camera 4K g2", nullptr, "yxz"},
        {"Pocket Cinema Camera 6K Pro ", "Pocket Cinema Camera 6K Pro ", nullptr, "yxz"},
        {"Blackmagic Blackmagic ", "", nullptr, "yxz"},
    };
    for (const auto& k : cases) {
        BlackmagicReader reader;
        // A clip without tracks is enough, as the first sample comes from the clip metadata alone.
        auto samples = read(clip(meta_box({{"camera_type", 1, text(k.camera)}}), {}), reader);
        ASSERT_TRUE(samples) << k.camera;
        EXPECT_EQ(reader.model, k.model) << k.camera;
        // With no crop or area items in this clip, the pixel pitch is the only possible Imager
        // tag, so an unknown model must leave out the whole group.
        const auto& imager = (*samples)[0].tag_map->find(TagGroup::Imager);
        if (k.pitch) EXPECT_EQ(text_of((*samples)[0], TagGroup::Imager, TagKey::PixelPitch), k.pitch) << k.camera;
        else EXPECT_TRUE(imager == (*samples)[0].tag_map->end()) << k.camera;
        // The orientation is set even though the clip has no motion track, with "yxz" for models
        // that are not in the table.
        EXPECT_EQ(text_of((*samples)[0], TagGroup::Accelerometer, TagKey::Orientation), k.orientation) << k.camera;
    }
}

TEST(BrawReader, ReadoutCorrectionForFirmware79) {
    // A readout of 50 ms at 25 frames per second (40 ms period) is halved; 40 ms, or any other
    // firmware text, is kept.
    struct Case {
        std::string firmware;
        // With 1000 lines the line time in microseconds equals the readout in milliseconds, so 50
        // here means a readout of 50 ms.
        float line_time;  // 1000 lines
        double readout;
    } const cases[] = {{"7.9", 50, 25}, {"7.9", 40, 40}, {"7.9.1", 50, 50}, {"07.9", 50, 50}};
    for (const auto& k : cases) {
        std::vector<Item> items = {{"firmware_version", 1, text(k.firmware)},
                                   {"sensor_area_captured", 71, cat({be_f32(1000), be_f32(1000)})},
                                   {"sensor_line_time", 23, be_f32(k.line_time)}};
        // The frame supplies the rate that the period is worked out from, and the single motion
        // record at time 0 makes the time shift directly visible.
        const Bytes file = clip(meta_box(items), {{video_track(1), {frame({{"srte", W{}.u32(25).u32(1).d}})}},
                                                  {motion_track(1, 1, 1000), {motion("mogy", 0, 0, 0)}}});
        BlackmagicReader reader;
        auto samples = read(file, reader);
        ASSERT_TRUE(samples);
        EXPECT_EQ(reader.frame_readout_time, k.readout) << k.firmware << " " << k.line_time;
        // Shows that the motion times use the corrected readout: in the first case 50 ms becomes
        // 25 ms and the record lies at -0.0125 s. With the uncorrected value it would be at -0.025
        // s.
        EXPECT_DOUBLE_EQ(value<Vec_TimeVector3_f64>((*samples)[0], TagGroup::Gyroscope, TagKey::Data)->at(0).t,
                         -k.readout / 2 / 1000);
    }
}

// A rate with denominator 0 is taken as its numerator, so 25/0 gives 25.0, and a frame without a
// rate record does not clear the rate found earlier.
TEST(BrawReader, RatesAndFocalLengths) {
    struct Case {
        const char* name;
        std::vector<Bytes> frames;
        std::optional<std::string> rate;
    } const cases[] = {
        {"zero denominator", {frame({{"srte", W{}.u32(25).u32(0).d}})}, "25.0"},
        {"later frame without rate keeps it", {frame({{"srte", W{}.u32(30).u32(1).d}}), frame({{"isoe", W{}.u32(1).d}})}, "30.0"},
        {"no frames", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        BlackmagicReader reader;
        auto samples = read(clip(meta_box({}), {{video_track(c.frames.size()), c.frames}}), reader);
        ASSERT_TRUE(samples) << c.name;
        // The Default group must exist even with no items and no frames, because an empty metadata
        // box was still found; at() relies on that.
        const auto& tags = (*samples)[0].tag_map->at(TagGroup::Default);
        // Turns a missing tag into nullopt, so that "no rate" and a wrong rate go through the same
        // comparison.
        EXPECT_EQ(tags.contains(TagKey::FrameRate) ? std::optional(tags.at(TagKey::FrameRate).value.formatted_value())
                                                   : std::nullopt,
                  c.rate)
            << c.name;
    }
    // Focal lengths: "mm" removed everywhere, a space left in makes it unparsable.
    struct Focal {
        const char* text;
        const char* tag;  // nullptr: none
    } const focals[] = {{"35mm", "35.000"}, {"24.5mm", "24.500"}, {"35 mm", nullptr}, {"mm50mm", "50.000"}};
    // "mm50mm" becomes "50" and parses, while "35 mm" becomes "35 " with a space at the end and
    // does not.
    for (const auto& f : focals) {
        BlackmagicReader reader;
        auto samples = read(clip(meta_box({}), {{video_track(1), {frame({{"fcln", text(f.text)}})}}}), reader);
        ASSERT_TRUE(samples);
        // The frame must produce its sample in every case; a focal length that cannot be parsed
        // costs only the Lens group.
        ASSERT_EQ(samples->size(), 2u);
        const auto& map = *(*samples)[1].tag_map;
        if (f.tag) EXPECT_EQ(text_of((*samples)[1], TagGroup::Lens, TagKey::FocalLength), f.tag) << f.text;
        else EXPECT_FALSE(map.contains(TagGroup::Lens)) << f.text;
    }
}

TEST(BrawReader, FailuresAndCancel) {
    // No clip metadata box: no metadata tags, model empty, the motion still read.
    {
        BlackmagicReader reader;
        // A "free" box takes the place of the metadata box, so the rest of the file stays well
        // formed and only the clip metadata is missing.
        auto samples = read(clip(box("free", {}), {{motion_track(1), {motion("mogy", 1, 1, 1)}}}), reader);
        ASSERT_TRUE(samples);
        EXPECT_FALSE(reader.model);
        EXPECT_FALSE((*samples)[0].tag_map->contains(TagGroup::Default));
        EXPECT_EQ(value<Vec_TimeVector3_f64>((*samples)[0], TagGroup::Gyroscope, TagKey::Data)->size(), 1u);
    }
    // Cancelled before the call: the clip sample with its six motion tags, the lists empty.
    {
        BlackmagicReader reader;
        // The flag is already set when parse starts. Cancelling is not an error: the call succeeds
        // with what was gathered, which includes the model but no motion records and no frame
        // samples.
        auto cancel = std::make_shared<std::atomic<bool>>(true);
        auto samples = read(standard_clip(), reader, cancel);
        ASSERT_TRUE(samples);
        ASSERT_EQ(samples->size(), 1u);
        EXPECT_TRUE(value<Vec_TimeVector3_f64>((*samples)[0], TagGroup::Gyroscope, TagKey::Data)->empty());
        EXPECT_TRUE(value<Vec_TimeVector3_f64>((*samples)[0], TagGroup::Accelerometer, TagKey::Data)->empty());
        EXPECT_EQ(reader.model, "Pocket Cinema Camera 6K");
    }
    // A motion track with a zero timescale fails the call; the state keeps what was set.
    {
        BlackmagicReader reader;
        // The third argument is the timescale. The clip metadata is handled before the motion
        // tracks, so the model and the readout are already in the reader when the zero makes the
        // call fail.
        auto samples = read(clip(meta_box(clip_items()), {{motion_track(1, 1, 0), {motion("mogy", 1, 1, 1)}}}), reader);
        ASSERT_FALSE(samples);
        EXPECT_EQ(samples.error().kind, IoErrorKind::InvalidData);
        EXPECT_EQ(reader.model, "Pocket Cinema Camera 6K");
        EXPECT_TRUE(reader.frame_readout_time);
    }
    // Not a QuickTime file at all: the box-tree error.
    {
        BlackmagicReader reader;
        // Five bytes whose size field says 9, too few even for one 8-byte box header.
        EXPECT_FALSE(read(Bytes{0, 0, 0, 9, 'x'}, reader));
    }
}

TEST(BrawReader, FrameReadsStopAtTheMetadata) {
    // A 1 MiB frame costs a read of 8192 bytes.
    class Counting final : public Stream {
    public:
        explicit Counting(const Bytes& b) : inner_(b) {}
        // Adds up the bytes really delivered, not the size of the buffer asked for; failed reads
        // and seeks add nothing.
        IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
            auto n = inner_.read(out);
            if (n) total += *n;
            return n;
        }
        IoResult<std::uint64_t> seek(std::int64_t o, SeekFrom f) override { return inner_.seek(o, f); }
        std::uint64_t total = 0;

    private:
        MemoryStream inner_;
    };
    // Each frame has a small block in front of 1 MiB of filler, so the file is a little over 3 MiB
    // and the limit checked below is about 12 MiB.
    const Bytes file = clip(meta_box({}), {{video_track(3), {frame({{"isoe", W{}.u32(1).d}}, 1 << 20),
                                                             frame({{"isoe", W{}.u32(2).d}}, 1 << 20),
                                                             frame({{"isoe", W{}.u32(3).d}}, 1 << 20)}}});
    Counting stream(file);
    BlackmagicReader reader;
    auto samples = parse(reader, stream, file.size(), nullptr, nullptr);
    ASSERT_TRUE(samples);
    EXPECT_EQ(samples->size(), 4u);
    // The window read (at most 8 MiB head and tail of a file this size: all of it, twice for
    // the two tree parses and the metadata window) plus 3 x 8192 for the frames.
    EXPECT_LT(stream.total, 4 * file.size());
}

#if VANTORIX_ORACLE_TESTS
// The clock ticks in the name help keep files of different runs apart. The caller has to remove
// the file once the external program has read it.
std::string write_temp(const Bytes& file) {
    const auto path = std::filesystem::temp_directory_path() / ("braw_oracle" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".braw");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, and the
    // file is complete before the path is handed to another program.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    return path.string();
}

// ExifTool's tag name of a key: each "_"-separated word capitalised ("braw_codec_bitrate" gives
// "BrawCodecBitrate").
std::string exiftool_name(const std::string& key) {
    std::string out;
    bool up = true;
    for (char c : key) {
        if (c == '_') {
            up = true;
            continue;
        }
        // toupper needs a value in the range of unsigned char; a negative char would be undefined
        // behaviour. Digits pass through unchanged, so "i8" gives "I8".
        out += up ? char(std::toupper(static_cast<unsigned char>(c))) : c;
        up = false;
    }
    return out;
}

// Collects 6 bits per character and emits a byte whenever 8 are present. For "/g==" the values 63
// and 32 make the 12 bits 4064; shifted right by the 4 left over, that is 254, or 0xFE.
std::vector<std::uint8_t> base64(std::string_view s) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : s) {
        const auto at = alphabet.find(c);
        // The padding sign is not in the alphabet, so it ends the loop, and leftover bits of an
        // unfinished byte are dropped.
        if (at == std::string::npos) break;
        acc = acc << 6 | std::uint32_t(at);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // The cast keeps the low 8 bits, so older bits still standing higher in the
            // accumulator do no harm.
            out.push_back(std::uint8_t(acc >> bits));
        }
    }
    return out;
}

// The clip metadata against ExifTool's Keys group: the same keys in the same order, the same
// texts and floats, and for the values it leaves binary (-b) the same bytes behind each number.
TEST(BrawOracle, ExifToolKeys) {
    VX_REQUIRE_ORACLE(vantorix::testing::has_program("exiftool"), "exiftool");
    std::vector<Item> items = clip_items();
    // ExifTool shows a text with its zero bytes cut and skips what it cannot decode; keep the
    // items both read the same way.
    std::erase_if(items, [](const Item& i) { return i.key == "padded" || i.key == "reserved" || i.key == "nan"; });
    // 0.1 has no exact float form, so this checks that both sides widen the same stored float.
    items.push_back({"float_tenth", 23, be_f32(0.1f)});
    for (Item& i : items)
        if (i.key == "i8") i.value.resize(1);  // ExifTool shows every value byte
    const Bytes file = standard_clip(items);
    const std::string path = write_temp(file);
    // The ordered JSON type keeps the keys in output order, which the comparison by position below
    // depends on. Exceptions are turned off for parsing, so output that is not JSON gives a
    // discarded value and fails the array check.
    const auto exif = nlohmann::ordered_json::parse(
        korvel::testing::run_command("exiftool -Keys:all -a -n -b -j -G1 '" + path + "' 2>/dev/null"), nullptr, false);
    std::filesystem::remove(path);
    ASSERT_TRUE(exif.is_array() && !exif.empty());
    std::vector<std::pair<std::string, nlohmann::ordered_json>> theirs;
    // The -G1 option puts the group in front of each name; entries of other groups are left out
    // and the 5 characters of "Keys:" are cut off.
    for (const auto& [k, v] : exif[0].items())
        if (k.starts_with("Keys:")) theirs.emplace_back(k.substr(5), v);

    std::optional<double> readout;
    auto ours = read_braw_metadata_window(readout, file);
    ASSERT_TRUE(ours);
    // Must stay fatal: the loop indexes theirs by position, so equal sizes keep it in range.
    ASSERT_EQ(ours->size(), theirs.size());
    std::size_t n = 0;
    for (const auto& [key, value] : ours->items()) {
        const auto& [name, v] = theirs[n++];
        EXPECT_EQ(exiftool_name(key), name);
        if (value.is_string()) {
            // ExifTool's JSON writes a text that reads as a number ("7.9") as a number.
            EXPECT_EQ(value.get<std::string>(), v.is_string() ? v.get<std::string>() : v.dump()) << key;
        } else if (v.is_number()) {
            EXPECT_NEAR(value.get<double>(), v.get<double>(), 1e-13 * std::fabs(v.get<double>())) << key;
        } else {
            ASSERT_TRUE(v.is_string() && v.get<std::string>().starts_with("base64:")) << key << " " << v.dump();
            // The view must refer to the string inside v, hence get_ref; a view of the copy
            // returned by get would dangle. The 7 characters skipped are "base64:".
            const auto bytes = base64(std::string_view(v.get_ref<const std::string&>()).substr(7));
            // An array value is a pair of big-endian floats, 4 bytes each, rebuilt here and
            // widened to double just as the reader does.
            if (value.is_array()) {
                ASSERT_EQ(bytes.size(), 8u) << key;
                for (std::size_t i = 0; i < 2; ++i) {
                    const std::uint32_t bits = std::uint32_t(bytes[4 * i]) << 24 | std::uint32_t(bytes[4 * i + 1]) << 16 |
                                               std::uint32_t(bytes[4 * i + 2]) << 8 | bytes[4 * i + 3];
                    EXPECT_EQ(value[i].get<double>(), double(std::bit_cast<float>(bits))) << key;
                }
            } else {
                // A big-endian integer of the item's width, signed when ours is negative.
                std::uint64_t u = 0;
                for (auto b : bytes) u = u << 8 | b;
                if (value.is_number_unsigned()) {
                    EXPECT_EQ(value.get<std::uint64_t>(), u) << key;
                } else {
                    // Moves the top bit of the value to bit 63 and shifts back with the sign. For
                    // the two bytes 0x80 0x00 the shift is 48, and the result is -32768.
                    const int shift = 64 - 8 * int(bytes.size());
                    EXPECT_EQ(value.get<std::int64_t>(), std::int64_t(u << shift) >> shift) << key;
                }
            }
        }
    }
}

// ffprobe's packets: the frame samples' times and the motion records' times and order.
TEST(BrawOracle, FfprobePackets) {
    VX_REQUIRE_ORACLE(vantorix::testing::has_program("ffprobe"), "ffprobe");
    const Bytes file = standard_clip();
    const std::string path = write_temp(file);
    const std::string csv = korvel::testing::run_command(
        "ffprobe -v error -show_entries packet=stream_index,pts,duration,pos,size -of csv=p=0 '" + path + "'");
    std::filesystem::remove(path);
    std::map<int, std::vector<std::array<long long, 5>>> packets;  // stream: pts, duration, size, pos
    std::istringstream lines(csv);
    for (std::string line; std::getline(lines, line);) {
        // Rows without five readable numbers are passed over. The columns are taken as size before
        // position, although the command names pos first; the check for 19 further down relies on
        // that.
        std::array<long long, 5> p{};
        if (std::sscanf(line.c_str(), "%lld,%lld,%lld,%lld,%lld", &p[0], &p[1], &p[2], &p[3], &p[4]) == 5)
            packets[int(p[0])].push_back(p);
    }
    // Operator[] makes an empty list for a stream that is not there, so missing output fails on
    // the size here and prints the text received.
    ASSERT_EQ(packets[0].size(), 4u) << csv;
    BlackmagicReader reader;
    auto samples = read(file, reader);
    ASSERT_TRUE(samples);
    // Frames 0 and 3 have samples; the video timescale is 25000.
    const std::size_t frames[] = {0, 3};
    for (std::size_t i = 0; i < 2; ++i) {
        // ffprobe lists every stored sample, also the two that yield no frame sample, so packet 3
        // has to be matched with the second frame sample.
        const auto& p = packets[0][frames[i]];
        // 25000 ticks per second are 25 per millisecond, so a packet time of 3000 is 120 ms.
        EXPECT_EQ((*samples)[1 + i].timestamp_ms, double(p[1]) / 25.0);
        EXPECT_EQ((*samples)[1 + i].duration_ms, double(p[2]) / 25.0);
    }
    // Motion records in track and table order; the first track's third sample (19 bytes) adds
    // nothing.
    const auto* gyro = value<Vec_TimeVector3_f64>((*samples)[0], TagGroup::Gyroscope, TagKey::Data);
    const double h = *reader.frame_readout_time / 2;
    // Stream 1 is the first motion track. Its timescale is 1000, so packet times are already
    // milliseconds and need only the half readout taken off.
    ASSERT_EQ(packets[1].size(), 4u);
    EXPECT_EQ(packets[1][2][3], 19);
    EXPECT_EQ(gyro->at(0).t, (double(packets[1][0][1]) - h) / 1000);
    // The second gyroscope entry belongs to packet 3: packet 1 holds an accelerometer record and
    // packet 2 is the short sample.
    EXPECT_EQ(gyro->at(1).t, (double(packets[1][3][1]) - h) / 1000);
}
#endif

}  // namespace
}  // namespace korvel::blackmagic
