/*
 * Builds Insta360 files in memory, runs them through parse() and checks the tags and the state
 * that come out; the single record and field decoders are also called directly. The metadata
 * record fills Insta360State, which then governs the other records: the IMU layout, the
 * first-frame time that is subtracted, the lens offsets and the axis orientation. Several tests
 * therefore store the IMU and metadata records in an awkward order. Most tests use a new state for
 * each file, so that nothing carries over from the one before.
 */
#include "korvel/insta360/insta360.hpp"
#include "korvel/insta360/record.hpp"

#include "trailer_builder.hpp"

#include "korvel/util/memory_stream.hpp"
#include "vantorix/platform/log.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace korvel::insta360 {
namespace {

using dji::testing::Pb;
using testing::Bytes;
using testing::Record;

// 21 calibration numbers: fx, fy, cx, cy at 2 to 5, angles at 6 to 8, coefficients 12 to 16 and 1.
std::string offsets(double angle_z = 0.0) {
    // The literal fills positions 0 to 7 and angle_z is position 8. std::to_string writes six
    // decimals, so 90 becomes "90.000000".
    std::string s = "2_0.6_1000_1010_960_720_0_0_" + std::to_string(angle_z);
    // The remaining positions hold different numbers, such as 0.12 at position 12, so a value read
    // from the wrong place shows.
    for (int i = 9; i < 21; ++i) s += "_" + std::to_string(i == 17 ? 1920 : i == 18 ? 1440 : i * 0.01);
    return s;
}

// Encodes a metadata message. `first_frame` is in microseconds and reaches the state as
// milliseconds, 5000000 as 5000.
Bytes metadata(bool raw, std::string_view camera, std::string_view offset_v3, std::int64_t first_frame = 5'000'000) {
    Pb m;
    m.str(1, "IXSE42").str(2, camera).varint(24, std::uint64_t(first_frame)).key(25, 1);
    // Must directly follow key(25, 1), which announces eight bytes of fixed data.
    testing::lef64(m.d, 12.5);
    if (raw) m.varint(62, 1);
    // An empty string leaves the field out, which stands for a camera without lens offsets.
    if (!offset_v3.empty()) m.str(54, offset_v3);
    m.msg(19, Pb{}.varint(1, 3840).varint(2, 2880));
    m.msg(27, Pb{}.varint(1, 3840).varint(2, 2880).varint(3, 1920).varint(4, 1440));
    return m.d;
}

// The caller owns the state, so a test can inspect what the metadata left in it.
IoResult<std::vector<SampleInfo>> read(const Bytes& file, Insta360State& state) {
    MemoryStream stream(file);
    return parse(state, stream, file.size(), {}, {});
}

// Gives nullptr for a missing group or tag, so tests can also assert that something is absent.
template <typename T>
const T* value(const SampleInfo& s, TagGroup g, TagKey k) {
    auto group = s.tag_map->find(g);
    if (group == s.tag_map->end()) return nullptr;
    auto tag = group->second.find(k);
    return tag == group->second.end() ? nullptr : tag->second.value.get_as<T>();
}

TEST(Insta360Detect, Cases) {
    const std::string magic = "8db42d694ccc4187" "90edff439fe026bf";
    const auto w = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    // At least one byte has to come before the signature.
    EXPECT_FALSE(detect(std::nullopt, w(magic)));  // 32 bytes: the signature alone
    EXPECT_TRUE(detect(std::nullopt, w("x" + magic)));
    EXPECT_TRUE(detect("insv", w("x" + magic)));
    // A wrong extension rejects the file although its signature matches.
    EXPECT_FALSE(detect("txt", w("x" + magic)));
    EXPECT_FALSE(detect("360", w("x" + magic)));
    // A byte follows the signature here, so it no longer ends the buffer.
    EXPECT_FALSE(detect("mp4", w("x" + magic + "y")));
}

TEST(Insta360Trailer, RawImuThroughTheIndex) {
    // Accelerometer first, then gyroscope, each minus 32768: the first item gives (-32768, 32767,
    // 0) and (0, 1, -32768).
    const Bytes imu = testing::raw_imu({{6'000'000, {0, 65535, 32768, 32768, 32769, 0}}, {6'001'000, {1, 2, 3, 4, 5, 6}}});
    Bytes shutter4, shutter12;
    // This exposure lies before the first frame and has another value than record 12, so the test
    // can tell which of the two was kept.
    testing::le64(shutter4, 1500);
    testing::lef64(shutter4, 0.01);
    testing::le64(shutter12, 5'002'000);
    testing::lef64(shutter12, 0.02);
    // Created before the read so that it catches the warning about record 8.
    vantorix::log::CaptureSink sink;
    Insta360State state;
    // The IMU record stands before the metadata in the file, yet its layout and time base depend
    // on that metadata.
    auto samples = read(testing::insta360_file({{3, 0, imu}, {12, 0, shutter12}, {8, 0, Bytes(300, 0xAA)},
                                                {1, 1, metadata(true, "Insta360 GO 3", offsets())}, {4, 0, shutter4},
                                                {2, 0, Bytes(10, 1)}}),
                       state);
    ASSERT_TRUE(samples) << samples.error().debug_text();
    ASSERT_EQ(samples->size(), 1u);
    const SampleInfo& s = samples->front();
    EXPECT_TRUE(state.is_raw_gyro);
    EXPECT_EQ(state.camera_type, "Insta360 GO 3");
    EXPECT_EQ(state.first_frame_timestamp, 5'000'000.0);
    EXPECT_EQ(state.rolling_shutter_time, 12.5);
    EXPECT_FALSE(state.gyro_timestamp);

    const auto* gyro = value<Vec_TimeVector3_f64>(s, TagGroup::Gyroscope, TagKey::Data);
    const auto* accel = value<Vec_TimeVector3_f64>(s, TagGroup::Accelerometer, TagKey::Data);
    ASSERT_TRUE(gyro && accel);
    ASSERT_EQ(gyro->size(), 2u);
    // 6000000 µs stored as 6000 ms, then (6000 - 5000) / 1000.
    EXPECT_EQ((*gyro)[0], (TimeVector3<double>{1.0, 0.0, 1.0, -32768.0}));
    EXPECT_EQ((*accel)[0], (TimeVector3<double>{1.0, -32768.0, 32767.0, 0.0}));
    EXPECT_EQ(*value<double>(s, TagGroup::Gyroscope, TagKey::Scale), 16.384);  // no GyroConfigInfo
    // 32768 divided by the full range: 32768 / 16 = 2048 here, and 32768 / 2000 = 16.384 for the
    // gyroscope above.
    EXPECT_EQ(*value<double>(s, TagGroup::Accelerometer, TagKey::Scale), 2048.0);
    EXPECT_EQ(*value<std::string>(s, TagGroup::Gyroscope, TagKey::Unit), "deg/s");
    EXPECT_EQ(*value<std::string>(s, TagGroup::Gyroscope, TagKey::Orientation), "XYZ");
    EXPECT_EQ(*value<std::string>(s, TagGroup::Accelerometer, TagKey::Orientation), "XYZ");
    // Record 12 is handled after 4 in the index walk and replaces its tag; times are shifted too.
    const auto* shutter = value<Vec_TimeScalar_f64>(s, TagGroup::Exposure, TagKey::Data);
    ASSERT_TRUE(shutter);
    ASSERT_EQ(shutter->size(), 1u);
    EXPECT_DOUBLE_EQ((*shutter)[0].t, (5002.0 - 5000.0) / 1000.0);
    EXPECT_EQ((*shutter)[0].v, 0.02);
    const auto* thumb = value<Vec_u8>(s, TagGroup::Default, TagKey::file("thumbnail.h264"));
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->size(), 10u);

    const Json* meta = value<Json>(s, TagGroup::Default, TagKey::Metadata);
    ASSERT_TRUE(meta);
    // The underscore-separated text of field 54 comes out as an array of numbers.
    EXPECT_EQ((*meta)["offset_v3"].size(), 21u);
    EXPECT_EQ((*meta)["offset_v3"][2], 1000.0);
    const Json* lens = value<Json>(s, TagGroup::Lens, TagKey::Data);
    ASSERT_TRUE(lens);
    EXPECT_EQ((*lens)["camera_model"], "GO 3");
    EXPECT_EQ((*lens)["output_dimension"]["h"], 2160);  // 3840 x 2880 is 4:3
    EXPECT_EQ((*lens)["frame_readout_time"], 12.5);
    // Focal length and centre are scaled from 1920 to 3840 pixels wide: 1000 becomes 2000 and 960
    // becomes 1920.
    EXPECT_EQ((*lens)["fisheye_params"]["camera_matrix"][0][0], 1000.0 / (1920.0 / 3840.0));
    EXPECT_EQ((*lens)["fisheye_params"]["camera_matrix"][0][2], 960.0 * (3840.0 / 1920.0));
    // Coefficients 0 to 4 come from positions 12 to 16, and the sixth from position 1.
    EXPECT_EQ((*lens)["fisheye_params"]["distortion_coeffs"][5], 0.6);

    const auto warnings = sink.filter(vantorix::log::Level::Warn, "korvel::insta360::record");
    // Exactly one warning, so the other record ids in this file are known to the reader.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].message.find("Unknown Insta360 record: 8, size: 300, format: 0"), std::string::npos);
    EXPECT_EQ(warnings[0].message.find("00000100"), std::string::npos);  // at most 256 bytes dumped
}

TEST(Insta360Trailer, BackwardWalkDecodesTheImuWithTheMetadatasLayout) {
    // Without an index the walk meets the IMU record (stored last) before the metadata.
    const Bytes imu = testing::raw_imu({{6'000'000, {32768, 32768, 32768, 32768, 32768, 32769}}});
    Insta360State state;
    Pb range;
    // Accelerometer range 8 and gyroscope range 0, in the sub-message that holds the IMU
    // configuration.
    range.msg(65, Pb{}.varint(1, 8).varint(2, 0));
    Bytes meta = metadata(true, "Insta360 OneRS", "");
    // Protobuf fields can be joined by appending bytes, so this adds field 65 to the finished
    // message.
    meta.insert(meta.end(), range.d.begin(), range.d.end());
    auto samples = read(testing::insta360_file({{1, 1, meta}, {3, 0, imu}}, false), state);
    ASSERT_TRUE(samples) << samples.error().debug_text();
    const SampleInfo& s = samples->front();
    const auto* gyro = value<Vec_TimeVector3_f64>(s, TagGroup::Gyroscope, TagKey::Data);
    ASSERT_TRUE(gyro);
    EXPECT_EQ((*gyro)[0], (TimeVector3<double>{1.0, 0.0, 0.0, 1.0}));
    // 32768 / 8, taken from the range in the metadata.
    EXPECT_EQ(*value<double>(s, TagGroup::Accelerometer, TagKey::Scale), 4096.0);
    EXPECT_EQ(*value<double>(s, TagGroup::Gyroscope, TagKey::Scale), 16.384);  // a range of 0 is unknown
    EXPECT_EQ(*value<std::string>(s, TagGroup::Gyroscope, TagKey::Orientation), "yxz");
    // No offsets were written, so there is no lens profile.
    EXPECT_FALSE(value<Json>(s, TagGroup::Lens, TagKey::Data));
}

TEST(Insta360Trailer, FloatImuRotationAndNonNumericOffsets) {
    const Bytes imu = testing::float_imu({{7'000'000, {1, 0, 0, 1, 0, 0}}});
    Insta360State state;
    // A raw flag is absent, so the IMU items are read as doubles, and the 90 degree angle turns
    // the x axis onto y.
    auto samples = read(testing::insta360_file({{1, 1, metadata(false, "Insta360 X3", offsets(90.0))}, {3, 0, imu}}), state);
    ASSERT_TRUE(samples);
    const SampleInfo& s = samples->front();
    const auto& gyro = *value<Vec_TimeVector3_f64>(s, TagGroup::Gyroscope, TagKey::Data);
    // Float times stay in milliseconds after the first-frame time is subtracted: 2000, not 2.
    EXPECT_EQ(gyro[0].t, 7000.0 - 5000.0);
    // The cosine of 90 degrees isn't exactly 0 in doubles, hence the tolerance.
    EXPECT_NEAR(gyro[0].x, 0.0, 1e-15);
    EXPECT_NEAR(gyro[0].y, 1.0, 1e-15);
    EXPECT_EQ(*value<std::string>(s, TagGroup::Gyroscope, TagKey::Unit), "rad/s");
    EXPECT_EQ(*value<std::string>(s, TagGroup::Gyroscope, TagKey::Orientation), "Xyz");

    // A "nan" among the first 21 numbers: no profile rather than one from shifted positions.
    std::string bad = offsets();
    // Replaces the leading "2", position 0. Dropping it would move the other numbers down by one.
    bad.replace(0, 1, "nan");
    Insta360State other;
    auto none = read(testing::insta360_file({{1, 1, metadata(false, "Insta360 X3", bad)}, {3, 0, imu}}), other);
    ASSERT_TRUE(none);
    EXPECT_FALSE(value<Json>(none->front(), TagGroup::Lens, TagKey::Data));
}

TEST(Insta360Trailer, FailuresAndSkips) {
    // A raw item takes 20 bytes, so 21 bytes are no whole number of items.
    const Bytes imu21 = Bytes(21, 0);
    Insta360State state;
    EXPECT_FALSE(read(testing::insta360_file({{1, 1, metadata(true, "X", "")}, {3, 0, imu21}}), state));
    // Field number 0 is invalid in protobuf, and an undecodable metadata record fails the whole
    // read.
    EXPECT_FALSE(read(testing::insta360_file({{1, 1, Pb{}.varint(0, 1).d}}), state));  // metadata no message

    // An index of 25 bytes.
    Bytes bad_index = testing::insta360_file({{1, 1, metadata(false, "X", "")}}, false);
    {
        using namespace korvel::mp4::testing;
        Bytes head = cat({ftyp(), moov({})});
        Bytes file = head;
        // An index entry takes 10 bytes (id, format, size, offset), so 25 can't be split into
        // entries. The two zero bytes and the size that follow form the index's own footer.
        file.insert(file.end(), 25, 0);
        file.push_back(0);
        file.push_back(0);
        testing::le32(file, 25);
        Bytes tail(32, 0);
        // The trailer size runs from the end of the MP4 part to the end of the file. The tail
        // isn't appended yet, so its 72 bytes are added: 25 + 6 + 72 = 103.
        testing::le32(tail, std::uint32_t(file.size() + 72 - head.size()));
        testing::le32(tail, 0);
        for (char ch : std::string_view("8db42d694ccc4187" "90edff439fe026bf")) tail.push_back(std::uint8_t(ch));
        file.insert(file.end(), tail.begin(), tail.end());
        EXPECT_FALSE(read(file, state));
    }
    // No signature: not found.
    Bytes plain(200, 0);
    auto r = read(plain, state);
    ASSERT_FALSE(r);
    // The kind matters: a file without a trailer is told apart from other failures.
    EXPECT_EQ(r.error().kind, IoErrorKind::NotFound);
    // A record size beyond the file fails without allocating it.
    Bytes huge = testing::insta360_file({{7, 0, Bytes(53, 0)}}, false);
    huge[huge.size() - 72 - 4] = 0xFF;  // size of the last record's data: 0xFF0000..
    // The size is little-endian and this is its top byte, which makes it 0x7F0000FF, over 2 GB.
    huge[huge.size() - 72 - 1] = 0x7F;
    EXPECT_FALSE(read(huge, state));

    // Footer mismatch in the index: skipped; the other record is read.
    Bytes file = testing::insta360_file({{7, 0, Bytes(53, 0)}, {6, 0, Bytes(8, 0)}});
    // The footer starts after the MP4 part and the 53 data bytes. The boxes have to equal the
    // default head of insta360_file, or the offset points elsewhere.
    const std::size_t gps_footer = korvel::mp4::testing::cat({korvel::mp4::testing::ftyp(), korvel::mp4::testing::moov({}),
                                                              korvel::mp4::testing::box("mdat", Bytes(64, 0x11))}).size() + 53;
    file[gps_footer + 1] = 9;  // the footer's id no longer matches its entry
    Insta360State s2;
    auto ok = read(file, s2);
    ASSERT_TRUE(ok);
    EXPECT_FALSE(ok->front().tag_map->contains(TagGroup::GPS));
    EXPECT_TRUE(value<Vec_f64>(ok->front(), TagGroup::Default, TagKey::custom("Timestamps")));

    // A set cancel flag: one empty sample.
    MemoryStream stream(file);
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    // `s2` is already filled from the read before, but a cancelled parse still succeeds with an
    // empty tag map. Success alone therefore doesn't mean that data was read.
    auto cancelled = parse(s2, stream, file.size(), {}, cancel);
    ASSERT_TRUE(cancelled);
    EXPECT_TRUE(cancelled->front().tag_map->empty());
}

TEST(Insta360Values, RecordDecoders) {
    Bytes b;
    testing::le64(b, 1500);
    testing::lef64(b, 0.01);
    ByteCursor c(b);
    auto shutter = parse_shutter_speed(c);
    ASSERT_TRUE(shutter);
    // The microseconds in the record become milliseconds: 1500 gives 1.5.
    EXPECT_EQ(shutter->at(0), (TimeScalar<double>{1.5, 0.01}));
    // 17 bytes are one item of 16 and a stray byte, which fails the record. push_back may move the
    // buffer, so a new cursor is made.
    b.push_back(0);
    ByteCursor c17(b);
    EXPECT_FALSE(parse_shutter_speed(c17));

    Bytes gps;
    testing::le64(gps, 1'600'000'000);
    testing::le16(gps, 250);
    gps.push_back('V');
    testing::lef64(gps, 44.5);
    gps.push_back('S');
    testing::lef64(gps, 170.25);
    gps.push_back('W');
    testing::lef64(gps, 10);
    testing::lef64(gps, 90);
    testing::lef64(gps, 300);
    ByteCursor gc(gps);
    auto fix = parse_gps_records(gc);
    ASSERT_TRUE(fix);
    // 'V' gives false, the 250 ms become .25 s, S and W make the coordinates negative, and the
    // speed 10 is multiplied by 3.6.
    EXPECT_EQ(fix->at(0), (GpsData{false, 1'600'000'000.25, -44.5, -170.25, 36.0, 90, 300}));

    Bytes aaa(48, 0);
    // Top byte of the little-endian u32 at offset 16. The item is otherwise zero, and this value
    // comes out as iso_value 100.
    aaa[16 + 3] = 0x02;  // 64 << 19 = 0x02000000
    ByteCursor ac(aaa);
    auto stats = parse_aaa_data(ac);
    ASSERT_TRUE(stats);
    EXPECT_EQ(write_json_compact(stats->at(0).v),
              R"({"ev_target":0.0,"exp_time":0.0,"data_stat":0,"luma_wg_grid":0,"luma_wg_y":0,"sum_wg_y":0,"iso_value":100})");

    // A group is a type byte, a u32 count and the timestamps. Type 18 takes two per entry, so a
    // count of 2 reads four numbers, while type 3 takes one.
    Bytes anchors = {18};
    testing::le32(anchors, 2);
    for (std::uint64_t v : {1, 2, 3, 4}) testing::le64(anchors, v);
    anchors.push_back(5);
    testing::le32(anchors, 0);  // count 0: nothing, the next group follows
    anchors.push_back(3);
    testing::le32(anchors, 1);
    testing::le64(anchors, 9);
    ByteCursor nc(anchors);
    auto groups = parse_anchors(nc);
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->size(), 2u);
    EXPECT_EQ(write_json_compact(groups->at(0)), R"({"type":18,"timestampType":0,"timestampList":[[1,2],[3,4]]})");
    EXPECT_EQ(write_json_compact(groups->at(1)), R"({"type":3,"timestampType":0,"timestampList":[[9]]})");
    Bytes short_anchor = {2};
    // The count promises a million entries but no data follows, so the decoder has to fail.
    testing::le32(short_anchor, 1000000);
    ByteCursor sc(short_anchor);
    EXPECT_FALSE(parse_anchors(sc));
}

TEST(Insta360Values, FieldDecoders) {
    // Each separator needs a number on both sides, and spaces aren't accepted.
    EXPECT_FALSE(parse_offset_string(""));
    EXPECT_FALSE(parse_offset_string("1.5_2_"));
    EXPECT_FALSE(parse_offset_string("_1"));
    EXPECT_FALSE(parse_offset_string("1__2"));
    EXPECT_FALSE(parse_offset_string(" 1"));
    EXPECT_EQ(write_json_compact(*parse_offset_string("1.5_2")), "[1.5,2.0]");
    // Infinity and nan count as numbers when the text is parsed and turn into null in the JSON.
    EXPECT_EQ(write_json_compact(*parse_offset_string("-3e2_INF_nan_+.5")), "[-300.0,null,null,0.5]");
    Bytes calib;
    for (int i = 0; i < 6; ++i) testing::lef64(calib, i + 0.5);
    testing::le64(calib, 77);
    // Six doubles and a u64 need 56 bytes. One byte less fails, while the extra bytes added next
    // are ignored.
    EXPECT_FALSE(parse_gyro_calib(std::span(calib).first(55)));
    calib.insert(calib.end(), 8, 0xEE);
    EXPECT_EQ(write_json_compact(*parse_gyro_calib(calib)), R"({"numbers":[0.5,1.5,2.5,3.5,4.5,5.5],"unix_timestamp":77})");
}

TEST(Insta360Metadata, OrientationsAndOutputHeights) {
    struct Case {
        std::string camera;
        bool offsets;
        std::string orientation;
    };
    // The orientation depends on the camera name and on whether offsets exist: OneRS gives "yxz"
    // without them and "Xyz" with them.
    for (const Case& c : {Case{"Insta360 GO 3", true, "XYZ"}, Case{"Insta360 GO 3", false, "yXZ"},
                          Case{"Insta360 OneRS", false, "yxz"}, Case{"Insta360 OneRS", true, "Xyz"},
                          Case{"Insta360 Go", false, "xyZ"}, Case{"Insta360 ONE X2", false, "xZy"}}) {
        Insta360State state;
        // The IMU record is empty, which shows that the orientation is set even without samples.
        auto s = read(testing::insta360_file({{1, 1, metadata(false, c.camera, c.offsets ? offsets() : "")},
                                              {3, 0, testing::float_imu({})}}),
                      state);
        ASSERT_TRUE(s);
        EXPECT_EQ(*value<std::string>(s->front(), TagGroup::Gyroscope, TagKey::Orientation), c.orientation) << c.camera;
    }
    struct Height {
        std::uint32_t w, h, out;
    };
    // The output height is the width times 9/16: 2880 gives 1620 and 3840 gives 2160, whatever the
    // input height.
    for (const Height& c : {Height{3840, 2880, 2160}, Height{2880, 2880, 1620}, Height{3840, 2160, 2160}}) {
        Insta360State state;
        GroupedTagMap map;
        std::vector<double> o(21, 1.0);
        // Zero angles leave the profile without a rotation.
        o[6] = o[7] = o[8] = 0.0;
        insta360_lens_profile(state, map, c.w, c.h, c.w, c.h, o);
        const Json& p = *map.at(TagGroup::Lens).at(TagKey::Data).value.get_as<Json>();
        EXPECT_EQ(p["output_dimension"]["h"], c.out) << c.w << "x" << c.h;
        EXPECT_EQ(p["camera_model"], "");
    }
    Insta360State named;
    named.camera_type = "Insta360 Insta360 ABC";
    GroupedTagMap map;
    insta360_lens_profile(named, map, 10, 10, 10, 10, std::vector<double>(21, 1.0));
    // Both "Insta360 " prefixes are removed, not just the first.
    EXPECT_EQ((*map.at(TagGroup::Lens).at(TagKey::Data).value.get_as<Json>())["camera_model"], "ABC");
}

}  // namespace
}  // namespace korvel::insta360
