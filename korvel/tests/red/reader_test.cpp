/*
 * Lays out small R3D segments and side-cars in a temporary folder and takes them through the two
 * steps of reading a clip. First detect looks at a window of bytes and the neighbouring files and
 * returns a state with the ordered file list; then parse reads those files, sets camera model and
 * frame rate in the same state, and returns a clip sample followed by one sample per frame block.
 * Natural ordering and the side-car text are tested directly, without a folder. The last tests use
 * a real recording and, in oracle builds, compare a built header with ExifTool.
 */
#include "korvel/red/red.hpp"

#include "../util/run_command.hpp"
#include "../util/test_bytes.hpp"
#include "fixtures.hpp"
#include "korvel/input/telemetry_input.hpp"
#include "korvel/tags/tag_map.hpp"
#include "vantorix/platform/log.hpp"
#include "vantorix/testing/oracle.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <chrono>

namespace korvel::red {
namespace {

using namespace red::testing;
namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
class RedFolder : public ::testing::Test {
protected:
    // The clock count together with the test name keeps tests and repeated runs apart. Any folder
    // of that name is removed first, because a leftover segment would join the lists under test.
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("vx_red_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // The stream is a temporary, so the file is flushed and closed before the path is returned and
    // can be read at once. Without bytes the file is created empty.
    std::string put(const std::string& name, const Bytes& bytes = {}) {
        const auto p = dir_ / name;
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return p.string();
    }
    // Gives a path without creating anything, which the missing-segment test relies on.
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

// Drops the changing folder part but keeps the order, since the order of the list is being tested.
std::vector<std::string> names(const R3dSegments& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(fs::path(f).filename().string());
    return out;
}

TEST(RedNaturalOrder, Cases) {
    // Runs of digits compare by value, so 9 sorts before 10 although the character 9 is greater
    // than 1. Other characters compare by byte: A (0x41) comes before a (0x61), and the dot of
    // clip.RMD (0x2E) before the underscore of clip_001.R3D (0x5F), which puts a side-car ahead of
    // its segments.
    struct Case {
        const char* a;
        const char* b;
        std::strong_ordering want;
    } const cases[] = {
        {"x_9.R3D", "x_10.R3D", std::strong_ordering::less},
        {"x_009.R3D", "x_010.R3D", std::strong_ordering::less},
        {"a01b", "a1c", std::strong_ordering::less},  // equal runs, b and c passed over, then bytes
        {"A", "a", std::strong_ordering::less},
        {"clip.RMD", "clip_001.R3D", std::strong_ordering::less},
        {"same", "same", std::strong_ordering::equal},
        {"ab", "a", std::strong_ordering::greater},
        {"x4294967296", "x1", std::strong_ordering::less},  // the run wraps to 0
    };
    for (const auto& c : cases) EXPECT_EQ(natural_compare(c.a, c.b), c.want) << c.a << " " << c.b;
}

TEST_F(RedFolder, SegmentListAndDetection) {
    const Bytes seg = red2(text_item(0xA0, "KOMODO 6K"));
    const std::string first = put("A001_C001_0101XX_001.R3D", seg);
    put("A001_C001_0101XX_010.R3D", seg);
    put("A001_C001_0101XX_002.R3D", seg);
    put("A001_C001_0101XX.RMD", Bytes{'<'});
    put("A001_C002_0101XX_001.R3D", seg);
    put("a001_c001_0101xx_003.R3D", seg);  // the prefix is case-sensitive
    put("A001_C001_0101XX_004.r3d", seg);  // the extension is not
    fs::create_directory(dir_ / "A001_C001_0101XX_005.R3D");  // not a regular file: left out
    // The files were created out of order, so the result shows sorting by number: 001, 002, 004,
    // 010. The C002 clip is left out for its different prefix.
    EXPECT_EQ(names(find_r3d_segments(first)),
              (std::vector<std::string>{"A001_C001_0101XX.RMD", "A001_C001_0101XX_001.R3D", "A001_C001_0101XX_002.R3D",
                                        "A001_C001_0101XX_004.r3d", "A001_C001_0101XX_010.R3D"}));

    auto state = detect(seg, first);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->files.size(), 5u);
    // The window does contain a model item, yet detect leaves the model unset; parse is the step
    // that fills it in.
    EXPECT_FALSE(state->camera_model);
    // Not RED2 at 4-7, or a window of 8 bytes.
    Bytes other = seg;
    // The path still names a real segment with neighbours, so these refusals show that the
    // window's bytes decide, not the file name.
    other[4] = 'X';
    EXPECT_FALSE(detect(other, first));
    EXPECT_FALSE(detect(Bytes(seg.begin(), seg.begin() + 8), first));
}

TEST_F(RedFolder, VideoBesideAClip) {
    put("clip.R3D", red2({}));
    put("clip_001.R3D", red2({}));
    const std::string video = put("clip.mp4", Bytes(16, 0));
    // Sixteen zero bytes carry no RED2 marker, so the state can only come from the files beside
    // the video.
    auto state = detect(Bytes(16, 0), video);
    ASSERT_TRUE(state);
    // The prefix comes from clip.R3D, which has no "_": its list is itself.
    EXPECT_EQ(names(state->files), std::vector<std::string>{"clip.R3D"});
    // A stem folder counts only with segments that share its prefix.
    const std::string lone = put("B002_C003.mov", Bytes(16, 0));
    fs::create_directory(dir_ / "B002_C003");
    // The folder exists, but there is no segment that begins like it yet, so the video is refused.
    EXPECT_FALSE(detect(Bytes(16, 0), lone));
    // B002_C009 shares the part B002 with the folder B002_C003. Adding this one file turns the
    // same call from a refusal into a match.
    put("B002_C009.R3D", red2({}));
    auto found = detect(Bytes(16, 0), lone);
    ASSERT_TRUE(found);
    EXPECT_EQ(names(found->files), std::vector<std::string>{"B002_C009.R3D"});
    EXPECT_FALSE(detect(Bytes(16, 0), put("nothing.mp4")));
}

TEST_F(RedFolder, ReaderBlocksImuAndSidecar) {
    vantorix::log::CaptureSink sink;
    // The lens name and the focal length of 50 set here compete with the side-car's values further
    // down.
    const Bytes header = red2(cat({text_item(0xA0, "KOMODO 6K"), f32_item(0x66, {25.0f}), item(0x40, 0x6B, W{}.u16(50).d),
                                   text_item(0x70, "Header lens")}));
    const Bytes frame = rdi(cat({f32_item(0x7F, {1, 2, 3}), f32_item(0x80, {4, 5, 6})}));
    // 34 bytes: one full record and one of 14 that adds only an acceleration.
    Bytes short_record = imu(1'500'000, {1, 2, 3, 0, 0, 0});
    // A full record takes 20 bytes: an 8-byte time in microseconds and six 16-bit values. Cutting
    // at 14 keeps the time and the first three, so there is no angular rate left to read.
    short_record.resize(14);
    const Bytes imu1 = cat({imu(1'000'000, {981, -100, 0, 15, -15, 0}), short_record});
    // The byte 0xFF is not valid UTF-8, so the second text block must add nothing to the CSV tag.
    // The XYZW block checks that an unknown name is stepped over by its size.
    const Bytes seg1 = cat({header, frame, rdx(1, {'a', ',', 'b', '\n'}), rdx(2, imu1), block("XYZW", Bytes(100, 0)),
                            rdx(1, {0xFF}), block("RDX\x02", Bytes(4088, 0))});
    // A later segment: a record before the first one gives a negative time.
    const Bytes seg2 = cat({block("RED2", Bytes(200, 0)), rdx(2, imu(500'000, {-32768, 0, 0, 0, 0, 10})), frame,
                            block("ZERO", {}, 0), frame});
    put("A_001.R3D", seg1);
    put("A_002.R3D", seg2);
    // The scene value is escaped twice, so it has to be unescaped twice to end up as A < B.
    const std::string rmd =
        "<lens type=\"string\" value=\"Cooke S7/i 32mm\"/><fittype type=\"string\" value=\"Fit Width 1.25x\"/>"
        "<scene type=\"string\" value=\"A &amp;lt; B\"/><focal_length type=\"string\" value=\"32mm\"/>";
    put("A.RMD", Bytes(rmd.begin(), rmd.end()));
    auto state = detect(seg1, path("A_001.R3D"));
    ASSERT_TRUE(state);
    ASSERT_EQ(names(state->files), (std::vector<std::string>{"A.RMD", "A_001.R3D", "A_002.R3D"}));
    auto samples = parse(*state, nullptr, nullptr);
    ASSERT_TRUE(samples) << samples.error().debug_text();
    EXPECT_EQ(state->camera_model, "KOMODO 6K");
    EXPECT_EQ(state->record_framerate, 25.0);
    // The clip sample and one per RDI block (the zero-size block ends the second file).
    ASSERT_EQ(samples->size(), 3u);
    const GroupedTagMap& clip = *(*samples)[0].tag_map;
    EXPECT_EQ(*tag_value_as<std::string>(clip, TagGroup::Default, TagKey::custom("CSV")), "a,b\n");
    EXPECT_EQ(*tag_value_as<std::string>(clip, TagGroup::Lens, TagKey::Name), "Cooke S7/i 32mm");
    const auto& acc = *tag_value_as<Vec_TimeVector3_f64>(clip, TagGroup::Accelerometer, TagKey::Data);
    const auto& gyro = *tag_value_as<Vec_TimeVector3_f64>(clip, TagGroup::Gyroscope, TagKey::Data);
    // Three records carry an acceleration, but the shortened one has no rotation, hence three
    // against two.
    ASSERT_EQ(acc.size(), 3u);
    ASSERT_EQ(gyro.size(), 2u);
    // Raw accelerations are divided by 100 with the sign turned: 981 gives -9.81 and -100 gives
    // 1.0. The comparison treats -0.0 and 0.0 as equal.
    EXPECT_EQ(acc[0], (TimeVector3<double, double>{0.0, -9.81, 1.0, -0.0}));
    // Times are seconds since the first record read in the clip: (1,500,000 - 1,000,000) /
    // 1,000,000 = 0.5.
    EXPECT_EQ(acc[1].t, 0.5);
    // The origin carries over into the second segment, so 500,000 gives -0.5. The value -32768 has
    // no positive counterpart in 16 bits, so turning its sign leaves it as it was and the result
    // is -327.68.
    EXPECT_EQ(acc[2], (TimeVector3<double, double>{-0.5, -327.68, -0.0, -0.0}));
    // Rotation rates are divided by 10 and keep their sign: 15 gives 1.5.
    EXPECT_EQ(gyro[0], (TimeVector3<double, double>{0.0, 1.5, -1.5, 0.0}));
    EXPECT_EQ(gyro[1].t, -0.5);
    EXPECT_EQ(*tag_value_as<std::string>(clip, TagGroup::Gyroscope, TagKey::Unit), "deg/s");
    EXPECT_EQ(*tag_value_as<std::string>(clip, TagGroup::Gyroscope, TagKey::Orientation), "zyx");
    EXPECT_EQ(clip.at(TagGroup::Default).at(TagKey::FrameRate).value.formatted_value(), "25");
    // Header items come first and side-car fields are merged in after them. The side-car's
    // focal_length replaces the header's 50 at its old position, new keys go to the end, and the
    // fit type contributes only the number 1.25. The header's lens_name stays here although the
    // Lens tag now holds the side-car's lens.
    EXPECT_EQ(clip.at(TagGroup::Default).at(TagKey::Metadata).value.formatted_value(),
              "{\"camera_model\":\"KOMODO 6K\",\"record_framerate\":25.0,\"focal_length\":\"32mm\",\"lens_name\":\"Header lens\","
              "\"horizontal_stretch\":1.25,\"lens\":\"Cooke S7/i 32mm\",\"scene\":\"A < B\"}");
    EXPECT_EQ((*samples)[1].tag_map->at(TagGroup::Default).at(TagKey::Metadata).value.formatted_value(),
              "{\"camera_acceleration\":[1.0,2.0,3.0],\"camera_rotation\":[4.0,5.0,6.0]}");
}

TEST_F(RedFolder, PerFrameFallbackAndEdges) {
    const Bytes frame = rdi(cat({f32_item(0x7F, {1, 2, 3}), f32_item(0x80, {4, 5, 6})}));
    const Bytes long_rdi = [&] {
        Bytes b = frame;
        // Bytes 94 and 95 are the big-endian length of the frame's item run: 0x0FA9 is 15 * 256 +
        // 169 = 4009.
        b[94] = 0x0F, b[95] = 0xA9;  // 4009 bytes
        return b;
    }();
    put("F_001.R3D", cat({red2(f32_item(0x66, {50.0f})), frame, long_rdi, frame}));
    // The state is filled in by hand, without detect, so only the listed file is read.
    RedReader reader{std::nullopt, std::nullopt, {path("F_001.R3D")}};
    auto samples = parse(reader, nullptr, nullptr);
    ASSERT_TRUE(samples);
    // The frame with the overlong run still counts as a sample, which gives one clip sample and
    // three frames.
    ASSERT_EQ(samples->size(), 4u);
    EXPECT_TRUE((*samples)[2].tag_map->empty());  // the too-long run is not read
    const auto& acc = *tag_value_as<Vec_TimeVector3_f64>(*(*samples)[0].tag_map, TagGroup::Accelerometer, TagKey::Data);
    // Without motion records in the file, the clip's series is built from the frames' own
    // acceleration and rotation items. Only two of the three frames have them.
    ASSERT_EQ(acc.size(), 2u);
    EXPECT_EQ(acc[0], (TimeVector3<double, double>{0.0, -1, -2, -3}));
    // One step is 1 / 50 = 0.02 seconds. Had the empty frame been counted, the second entry would
    // be at 0.04.
    EXPECT_EQ(acc[1].t, 0.02);  // the empty frame took no step

    // No frame rate: no fallback.
    put("G_001.R3D", cat({red2(text_item(0xA0, "x")), frame}));
    RedReader no_rate{std::nullopt, std::nullopt, {path("G_001.R3D")}};
    samples = parse(no_rate, nullptr, nullptr);
    ASSERT_TRUE(samples);
    // The tag itself must exist even so, because the pointer is dereferenced; only its list is
    // empty.
    EXPECT_TRUE(tag_value_as<Vec_TimeVector3_f64>(*(*samples)[0].tag_map, TagGroup::Gyroscope, TagKey::Data)->empty());

    // Cancelled: each file still has its first block read.
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    samples = parse(reader, nullptr, cancel);
    ASSERT_TRUE(samples);
    // The first block of the file is the header, so no frame is reached and the clip sample stands
    // alone.
    EXPECT_EQ(samples->size(), 1u);

    // A missing segment fails; only a side-car gives the empty clip sample.
    RedReader missing{std::nullopt, std::nullopt, {path("nope_001.R3D")}};
    EXPECT_FALSE(parse(missing, nullptr, nullptr));
    put("S.RMD", Bytes{'x'});
    RedReader sidecar{std::nullopt, std::nullopt, {path("S.RMD")}};
    samples = parse(sidecar, nullptr, nullptr);
    ASSERT_TRUE(samples);
    EXPECT_EQ(samples->size(), 1u);
    // The side-car's single character holds no field, and with no segment there are no items
    // either, so the metadata tag is absent rather than empty.
    EXPECT_FALSE(tag_value_as<Json>(*(*samples)[0].tag_map, TagGroup::Default, TagKey::Metadata));
}

TEST(RedRealFile, CutInsideItsPaddedBlock) {
    const std::string file = VANTORIX_TEST_DATA_DIR "/red/Red.r3d";
    const Bytes bytes = korvel::testing::read_file(file);
    auto state = detect(bytes, file);
    ASSERT_TRUE(state);
    // The extension is lower case here and the file still lists itself.
    ASSERT_EQ(state->files, std::vector<std::string>{file});
    auto samples = parse(*state, nullptr, nullptr);
    // Data that ends inside a block fails the whole parse; the part read before it is not
    // returned.
    ASSERT_FALSE(samples);
    EXPECT_EQ(samples.error().kind, IoErrorKind::UnexpectedEof);
    // A failed parse must leave the file list as it was.
    EXPECT_EQ(state->files, std::vector<std::string>{file});
}

TEST(RedSidecar, Fields) {
    const auto map = [](const std::string& s) { return parse_rmd_text(Bytes(s.begin(), s.end())); };
    EXPECT_EQ(map("<lens type=\"string\" value=\"Cooke S7/i 32mm\"/>").at("lens"), "Cooke S7/i 32mm");
    // The same element with another type attribute is ignored.
    EXPECT_TRUE(map("<lens type=\"text\" value=\"Cooke\"/>").empty());
    // Of two elements with one name the first wins, unlike repeated items in a header, where the
    // last value replaces the earlier one.
    EXPECT_EQ(map("<take type=\"string\" value=\"1\"/><take type=\"string\" value=\"2\"/>").at("take"), "1");
    // An int field is kept as its text, not as a number.
    EXPECT_EQ(map("<poster_frame type=\"int\" value=\"12\"/>").at("poster_frame"), "12");
    EXPECT_TRUE(map("<shot type=\"string\" value=\"\"/>").empty());
    // The quotient is written with three decimals: 24000 / 1001 = 23.97602... becomes 23.976. A
    // plus sign is accepted. A zero, negative or empty part gives no entry, and neither does
    // 4294967296, which is one more than 32 bits can hold.
    struct Rate {
        const char* num;
        const char* den;
        const char* text;  // nullptr: none
    } const rates[] = {{"24000", "1001", "23.976"}, {"25", "1", "25.000"}, {"+24", "1", "24.000"}, {"0", "1", nullptr},
                       {"24", "0", nullptr},        {"24", "", nullptr},   {"-24", "1", nullptr}, {"4294967296", "1", nullptr}};
    for (const auto& r : rates) {
        auto m = map(std::string("<frame_rate_override num=\"") + r.num + "\" den=\"" + r.den + "\"/>");
        if (r.text) EXPECT_EQ(m.at("frame_rate_override"), r.text) << r.num << "/" << r.den;
        else EXPECT_FALSE(m.contains("frame_rate_override")) << r.num << "/" << r.den;
    }
}

#if VANTORIX_ORACLE_TESTS
// A segment laid out as cameras write it (the record count at 0x40, the first marker as the
// record before the item run): ExifTool finds the same run and reads the same items.
TEST_F(RedFolder, ExifToolReadsTheBuiltHeader) {
    VX_REQUIRE_ORACLE(vantorix::testing::has_program("exiftool"), "exiftool");
    Bytes run = cat({text_item(0x00, "01:00:00:00"), text_item(0x71, "KOMODO 6K"), text_item(0xA0, "KOMODO 6K"),
                     f32_item(0x66, {23.976f}), item(0x40, 0x6B, W{}.u16(35).d), item(0x40, 0x3B, W{}.u16(800).d),
                     text_item(0x56, "A001_C001_0101XX_001.R3D")});
    while (run.size() < 320) run = cat({run, text_item(0x76, "production")});
    const std::string file = put("A001_C001_0101XX_001.R3D", red2(run));
    const std::string listing = korvel::testing::run_command("exiftool -v3 '" + file + "' 2>/dev/null");
    EXPECT_NE(listing.find("Red directory, " + std::to_string(run.size()) + " bytes"), std::string::npos) << listing;
    EXPECT_NE(listing.find("Model = KOMODO 6K"), std::string::npos);
    EXPECT_NE(listing.find("OriginalFileName = A001_C001_0101XX_001.R3D"), std::string::npos);
    EXPECT_NE(listing.find("ISO = 800"), std::string::npos);
    EXPECT_NE(listing.find("FocalLength = 35"), std::string::npos);
    // The same file is now read by this library, so both readers are held to the same model and
    // focal length.
    RedReader reader{std::nullopt, std::nullopt, {file}};
    auto samples = parse(reader, nullptr, nullptr);
    ASSERT_TRUE(samples);
    EXPECT_EQ(reader.camera_model, "KOMODO 6K");
    EXPECT_EQ(*tag_value_as<float>(*(*samples)[0].tag_map, TagGroup::Lens, TagKey::FocalLength), 35.0f);
}
#endif

}  // namespace
}  // namespace korvel::red
