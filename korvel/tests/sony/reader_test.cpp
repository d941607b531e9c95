/*
 * Checks the Sony reader at several depths: maker detection in a text window, orientation
 * conversion, sample parsing from a whole MP4 file, and the pass that runs over parsed samples.
 * Inputs are built in memory, go through `detect`, `read` or `parse_rtmd`, and the results are
 * compared with fixed values. A `SonyState` travels beside the samples and collects the readout
 * time found in them. With VANTORIX_ORACLE_TESTS set, one test also writes its file to disk and
 * holds the same samples against ExifTool and ffprobe.
 */
#include "korvel/sony/sony.hpp"

#include "fixtures.hpp"
#include "korvel/mp4/sample_walk.hpp"
#include "korvel/sony/rtmd.hpp"
#include "korvel/util/memory_stream.hpp"
#include "oracle.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace korvel::sony {
namespace {

using namespace testing;

#if VANTORIX_ORACLE_TESTS
// The process id in the name keeps test programs that run side by side from sharing a file.
// Nothing is deleted here; the caller removes the file.
std::string temp_path(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("vx-sony-" + std::to_string(getpid()) + "-" + name)).string();
}

void write_file(const std::string& path, const Bytes& b) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file, so an outside program started next sees its content.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
#endif

IoResult<std::vector<SampleInfo>> read(const Bytes& file, SonyState& state, const CancelFlag& cancel = {}) {
    MemoryStream stream(file);
    return parse(state, stream, file.size(), [](double) {}, cancel);
}

// The span borrows the string's storage, so `s` must outlive it.
std::span<const std::uint8_t> window_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(SonyDetect, Cases) {
    // `manufacturer="Sony"` is 19 characters, so this padding puts `modelName` at byte 1020 and
    // its opening quote at byte 1030, across the 1024 limit. With 1000 in place of 1020 the
    // closing quote of FX3 falls on byte 1014 and the model is found.
    const std::string pad(1020 - 19, ' ');
    struct Case {
        const char* name;
        std::string window;
        bool sony;
        std::optional<std::string> model;
    };
    const Case cases[] = {
        {"model", "xx" + sony_xml("ILCE-7M4") + "yy", true, "ILCE-7M4"},
        {"no model", "<Device manufacturer=\"Sony\"/>", true, std::nullopt},
        {"model beyond 1024 bytes", "manufacturer=\"Sony\"" + std::string(1024, ' ') + "modelName=\"FX3\"", true,
         std::nullopt},
        {"quote beyond 1024 bytes", "manufacturer=\"Sony\"" + pad + "modelName=\"FX30\"", true, std::nullopt},
        {"quote just inside", "manufacturer=\"Sony\"" + std::string(1000 - 19, ' ') + "modelName=\"FX3\"", true, "FX3"},
        {"other maker", "manufacturer=\"Canon\" modelName=\"R5\"", false, std::nullopt},
        {"case matters", "manufacturer=\"sony\"", false, std::nullopt},
    };
    for (const Case& c : cases) {
        auto state = detect(window_of(c.window));
        EXPECT_EQ(state.has_value(), c.sony) << c.name;
        if (state) {
            EXPECT_EQ(state->model, c.model) << c.name;
            // Detection leaves the readout time unset; it comes from the samples, during `parse`.
            EXPECT_FALSE(state->frame_readout_time) << c.name;
        }
    }
}

TEST(SonyOrientation, Conversion) {
    // Three characters are converted by swapping the first two and flipping the case of the third:
    // "XYZ" gives "YXz". A digit has no case, so "XY1" gives "YX1". Other lengths come back
    // unchanged. The last input is three bytes but two UTF-8 characters, so it must count as too
    // short.
    const std::pair<std::string, std::string> cases[] = {
        {"XYZ", "YXz"}, {"yXz", "XyZ"}, {"zxY", "xzy"}, {"XY1", "YX1"}, {"XY", "XY"},
        {"XYZW", "XYZW"}, {"", ""}, {"X\xC3\xBF", "X\xC3\xBF"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(convert_imu_orientation(in), out) << in;
}

// Per frame: iris, shutter, ISO, capture time and the motion blocks; values change per frame.
Bytes frame(int i) {
    // Keep `i` between 0 and 9: it goes into the low digit of the packed seconds byte, so 0x10 + 5
    // reads as second 15. The iris value also has to fit 16 bits; at 5 it is 28672 + 4985 = 33657.
    // The motion values include -32768 to cover the lowest 16-bit number.
    return items({item(0x8000, W{}.u16(std::uint16_t(0x7000 + 997 * i)).d),
                  item(0x8109, W{}.u32(1).u32(std::uint32_t(48 + i)).d), item(0x810B, W{}.u16(std::uint16_t(640 + 10 * i)).d),
                  item(0xE304, W{}.u8(0).u8(0x20).u8(0x24).u8(0x07).u8(0x15).u8(0x10).u8(0x20).u8(std::uint8_t(0x10 + i)).d),
                  item(0xE43B, imu_block({{std::int16_t(i), std::int16_t(-2 * i), 300}, {-7, std::int16_t(i * 100), -32768}})),
                  item(0xE44B, imu_block({{std::int16_t(4096 + i), 12, std::int16_t(-4096)}})),
                  item(0xE40E, W{}.u32(std::uint32_t(15000 + i)).d)});
}

#if VANTORIX_ORACLE_TESTS  // runs an outside program
TEST(SonyMp4, SamplesMatchExifToolAndFfprobe) {
    SONY_REQUIRE_TOOL("exiftool");
    SONY_REQUIRE_TOOL("ffprobe");
    std::vector<Bytes> samples;
    for (int i = 0; i < 6; ++i) samples.push_back(rtmd_sample(frame(i)));
    const Bytes file = sony_mp4(samples);
    const std::string path = temp_path("mp4.mp4");
    write_file(path, file);

    SonyState state;
    auto read_samples = read(file, state);
    ASSERT_TRUE(read_samples) << read_samples.error().debug_text();
    ASSERT_EQ(read_samples->size(), 6u);
    // A later sample's readout time replaces an earlier one, so the last frame decides: 15000 + 5
    // becomes 15.005.
    EXPECT_EQ(state.frame_readout_time, 15.005);

    // The byte ranges the shared walk reads, for ffprobe's packet positions and sizes.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    {
        MemoryStream stream(file);
        auto tree = mp4::read_tree(stream, file.size());
        ASSERT_TRUE(tree);
        DecodeBudget budget(file.size());
        ASSERT_TRUE(mp4::walk_metadata_samples(stream, file.size(), *tree, budget, {}, {}, [&](const mp4::MetadataSample& m) {
            ranges.emplace_back(m.offset, m.bytes.size());
        }));
    }
    // The `-n` option asks for plain numbers and `-G3` puts the document in front of the name.
    // Parsing with exceptions off turns bad output into a discarded value, which the array check
    // below then catches.
    const auto exif = nlohmann::json::parse(
        run("exiftool -ee -n -j -G3 -FNumber -ExposureTime -ISO -DateTime -PitchRollYaw -Accelerometer '" + path +
            "' 2>/dev/null"),
        nullptr, false);
    ASSERT_TRUE(exif.is_array() && !exif.empty());
    std::istringstream packets(
        run("ffprobe -v error -select_streams 1 -show_entries packet=pts,duration,pos,size -of csv=p=0 '" + path +
            "' 2>/dev/null"));
    std::string line;
    std::size_t k = 0;
    auto numbers = [](const std::string& text) {
        std::vector<double> v;
        std::istringstream in(text);
        for (double d; in >> d;) v.push_back(d);
        return v;
    };
    while (std::getline(packets, line)) {
        // This guards the indexing that follows, should ffprobe list more packets than the reader
        // returned samples.
        ASSERT_LT(k, read_samples->size());
        const SampleInfo& s = (*read_samples)[k];
        // ExifTool counts documents from 1 and the reader counts samples from 0, so sample 0 is
        // compared with "Doc1:".
        const std::string doc = "Doc" + std::to_string(k + 1) + ":";
        const auto& e = exif[0];
        ASSERT_TRUE(s.tag_map);
        const GroupedTagMap& m = *s.tag_map;
        // ffprobe: pts, duration (30000 timescale), byte position and size.
        std::vector<double> p;
        std::istringstream in(line);
        for (std::string f; std::getline(in, f, ',');) p.push_back(std::stod(f));
        ASSERT_EQ(p.size(), 4u);
        EXPECT_NEAR(s.timestamp_ms, p[0] * 1000.0 / 30000.0, 1e-3) << k;
        EXPECT_NEAR(s.duration_ms, p[1] * 1000.0 / 30000.0, 2e-3) << k;
        // ffprobe prints fields in its own order, not the order asked for, so column 2 is the size
        // and column 3 the position.
        EXPECT_EQ(p[2], double(samples[k].size())) << k;
        EXPECT_EQ(p[3], double(ranges.at(k).first)) << k;
        EXPECT_EQ(p[2], double(ranges.at(k).second)) << k;
        EXPECT_EQ(s.sample_index, k);
        EXPECT_EQ(s.track_index, 1u);
        // ExifTool: FNumber to f32 precision, the rest exactly.
        EXPECT_EQ(*tag_value_as<float>(m, TagGroup::Lens, TagKey::IrisFStop), float(e[doc + "FNumber"].get<double>())) << k;
        const auto* shutter = tag_value_as<u32x2>(m, TagGroup::Exposure, TagKey::ShutterSpeed);
        // ExifTool prints ten significant digits.
        EXPECT_NEAR(double((*shutter)[0]) / double((*shutter)[1]), e[doc + "ExposureTime"].get<double>(), 1e-11) << k;
        EXPECT_EQ(*tag_value_as<std::uint16_t>(m, TagGroup::Exposure, TagKey::ISOValue), e[doc + "ISO"].get<int>()) << k;
        const auto* when = tag_value_as<std::uint64_t>(m, TagGroup::Default, TagKey::CaptureTimestamp);
        std::string date = e[doc + "DateTime"].get<std::string>();  // "2024:07:15 10:20:1x"
        // The replacement stops after ten characters so that the date gets dashes while the colons
        // of the time stay: "2024:07:15 10:20:10" becomes "2024-07-15 10:20:10".
        std::replace(date.begin(), date.begin() + 10, ':', '-');
        EXPECT_EQ(m.at(TagGroup::Default).at(TagKey::CaptureTimestamp).value.formatted_value(), date + " UTC") << k;
        EXPECT_NE(*when, 0u);
        std::vector<double> gyro;
        for (const auto& v : *tag_value_as<Vec_Vector3_i16>(m, TagGroup::Gyroscope, TagKey::Data))
            gyro.insert(gyro.end(), {double(v.x), double(v.y), double(v.z)});
        EXPECT_EQ(gyro, numbers(e[doc + "PitchRollYaw"].get<std::string>())) << k;
        std::vector<double> accl;
        for (const auto& v : *tag_value_as<Vec_Vector3_i16>(m, TagGroup::Accelerometer, TagKey::Data))
            accl.insert(accl.end(), {double(v.x), double(v.y), double(v.z)});
        const auto& a = e[doc + "Accelerometer"];
        EXPECT_EQ(accl, a.is_string() ? numbers(a.get<std::string>()) : numbers(a.dump())) << k;
        // `frame` writes accelerometer data but no separate unit item, so the unit must have been
        // added while the file was read.
        EXPECT_EQ(*tag_value_as<std::string>(m, TagGroup::Accelerometer, TagKey::Unit), "g");
        ++k;
    }
    // Without this count, empty ffprobe output would skip the loop and the test would pass with
    // nothing compared.
    EXPECT_EQ(k, 6u);
    std::filesystem::remove(path);
}
#endif  // VANTORIX_ORACLE_TESTS

TEST(SonyMp4, ShortSamplesAreCountedOrSkippedAsTheirLengthSays) {
    Bytes s28 = rtmd_sample({});
    Bytes s29 = rtmd_sample(hex("80"));
    Bytes s30 = rtmd_sample(hex("00 00"));
    Bytes no_header = rtmd_sample(item(0x8000, hex("80 00")));
    // The payload stays valid and one header byte changes, so the header alone is the reason this
    // sample gives no tags.
    no_header[1] = 0x1D;
    Bytes good = rtmd_sample(item(0x810B, hex("03 20")));
    const std::vector<Bytes> samples = {hex("00 1C 00 00"), s28, s29, s30, no_header, good};
    SonyState state;
    auto r = read(sony_mp4(samples, 1000, 40), state);
    ASSERT_TRUE(r) << r.error().debug_text();
    // The 4-byte sample is neither read nor counted; 28, 29 and the bad header count but give none.
    ASSERT_EQ(r->size(), 2u);
    // Index and time follow different counts. The sample with two zero bytes is fourth in the
    // file, so it starts at 3 x 40 = 120 ms, but the uncounted 4-byte sample before it leaves it
    // at index 2. The last one likewise has time 5 x 40 = 200 ms and index 4.
    EXPECT_EQ((*r)[0].sample_index, 2u);
    EXPECT_TRUE((*r)[0].tag_map->empty());
    EXPECT_EQ((*r)[0].timestamp_ms, 120.0);
    EXPECT_EQ((*r)[0].duration_ms, 40.0);
    EXPECT_EQ((*r)[1].sample_index, 4u);
    EXPECT_EQ((*r)[1].timestamp_ms, 200.0);
    EXPECT_FALSE(state.frame_readout_time);
}

TEST(SonyMp4, CancelBeforeTheFirstSampleGivesNoSamples) {
    // The flag is already set when reading starts. Cancelling is reported as success with an empty
    // list, not as an error.
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    SonyState state;
    auto r = read(sony_mp4({rtmd_sample(frame(0))}), state, cancel);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
}

TEST(SonyMp4, UnreadableFilesFail) {
    SonyState state;
    EXPECT_FALSE(read(hex("00 00"), state));          // not even four bytes
    EXPECT_FALSE(read(Bytes(64, 0xEE), state));       // no box tree
}

// `stream` must decode, because the map is dereferenced whatever the check says. EXPECT is used
// since the ASSERT macros return without a value and can't stand in a function that has a result.
SampleInfo sample_of(const Bytes& stream) {
    auto map = parse_rtmd(stream);
    EXPECT_TRUE(map);
    return SampleInfo{std::move(*map), 0, 0, 0.0, 0.0};
}

TEST(SonyPostProcess, UnitsReadoutTimeAndCookeJoin) {
    // A Cooke lens header in two pieces: "N" + "LZ" + "M050" in 0xE208, the end marker in 0xE209.
    std::vector<SampleInfo> samples;
    samples.push_back(sample_of(items({item(0xE445, hex("00 00 00 64")), item(0xE40E, W{}.u32(30500).d),
                                       item(0xE208, hex("4E 4C 5A 4D 30 35 30")), item(0xE209, hex("0A 0D"))})));
    samples.push_back(sample_of(items({item(0xE40E, W{}.u32(31000).d), item(0xE209, hex("4E 55 49 0A 0D"))})));
    samples.push_back(sample_of(items({item(0xE40E, hex("00 01")), item(0xE208, {}), item(0xE209, {})})));
    // A default-made sample, for which nothing was parsed, must pass through the joining and unit
    // steps too.
    samples.push_back(SampleInfo{});
    std::optional<double> readout;
    post_process_samples(samples, readout);

    // The third sample's readout time fails to decode and is ignored.
    EXPECT_EQ(readout, 31.0);
    const GroupedTagMap& a = *samples[0].tag_map;
    EXPECT_EQ(a.at(TagGroup::Accelerometer).at(TagKey::Unit).value.formatted_value(), "g");
    // The unit goes only where accelerometer tags exist; the group is not created just to hold it.
    EXPECT_FALSE(samples[1].tag_map->contains(TagGroup::Accelerometer));
    const TagMap& cooke = a.at(TagGroup::Cooke);
    // Joining replaces both pieces with one `Data2` entry. It has no native id, as it stems from
    // two tags, and its "M050" becomes the focal length 50.
    EXPECT_FALSE(cooke.contains(TagKey::unknown(0xE208)));
    EXPECT_FALSE(cooke.contains(TagKey::unknown(0xE209)));
    const TagDescription& joined = cooke.at(TagKey::Data2);
    EXPECT_EQ(joined.description, "BinaryMetadata2");
    EXPECT_FALSE(joined.native_id);
    EXPECT_EQ(joined.value.formatted_value(), R"([{"RecordType":"rt.header.lens.info","LensType":"zoom","MaxFocalLength":50}])");
    // Only 0xE209 there: its bytes alone.
    EXPECT_EQ(samples[1].tag_map->at(TagGroup::Cooke).at(TagKey::Data2).value.formatted_value(),
              R"([{"RecordType":"rt.header.lens.info","Units":"imperial"}])");
    // Both empty: the group is left as it was.
    const TagMap& empty = samples[2].tag_map->at(TagGroup::Cooke);
    EXPECT_TRUE(empty.contains(TagKey::unknown(0xE208)));
    EXPECT_FALSE(empty.contains(TagKey::Data2));
}

}  // namespace
}  // namespace korvel::sony
