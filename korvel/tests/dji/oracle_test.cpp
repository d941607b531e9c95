// The DJI reader against tools nobody here wrote: ExifTool 13.59 (npm exiftool-vendored.pl; the
// Debian 12.57 does not decode djmd tracks) for the message fields, ffprobe for the sample times.
#if VANTORIX_ORACLE_TESTS

#include "korvel/dji/dji.hpp"

#include "fixtures.hpp"

#include "../support/exiftool.hpp"
#include "../util/run_command.hpp"
#include "korvel/mp4/sample_walk.hpp"
#include "vantorix/testing/oracle.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace korvel::dji {
namespace {

using testing::Bytes;
using testing::Pb;
using testing::quat;

// Only builds the path below the build directory. Nothing here checks that the script exists, so a
// test has to do that before it calls exiftool_docs.
std::string exiftool_13() {
    return (std::filesystem::path(VANTORIX_BINARY_DIR) / "node_oracles" / "node_modules" / "exiftool-vendored.pl" / "bin" /
            "exiftool")
        .string();
}

using korvel::testing::ExifToolDoc;
// Runs the script through perl with -ee for the timed samples, -u for tags ExifTool has no name
// for, -n for unformatted numbers, -a to keep repeated tags and -G3 to tell the samples apart.
// Both paths stand between single quotes in a shell command, so neither may contain one. Errors
// are dropped, so a failed run shows up only as missing documents.
std::vector<ExifToolDoc> exiftool_docs(const std::string& path) {
    return korvel::testing::exiftool_docs(
        korvel::testing::run_command("perl '" + exiftool_13() + "' -ee -u -n -a -G3 -s '" + path + "' 2>/dev/null"));
}

// "0x6666663f (int32u ..., float 0.9)": the four bytes as stored, little-endian.
float exif_float(const std::string& v) {
    EXPECT_EQ(v.rfind("0x", 0), 0u) << v;
    // Skips "0x" and reads exactly eight hex digits; std::stoul throws if there are none. What
    // follows them in the text is ignored.
    const auto u = static_cast<std::uint32_t>(std::stoul(v.substr(2, 8), nullptr, 16));
    // "0x6666663f" parses to 0x6666663f, swaps to 0x3f666666 and is 0.9f bit for bit. No decimal
    // rounding takes part, so callers can compare with EXPECT_EQ.
    return std::bit_cast<float>(std::byteswap(u));
}
// Decimal only: a value printed as "0x..." would come back as 0, so float fields have to go
// through exif_float.
std::uint64_t exif_uint(const std::string& v) { return std::stoull(v); }

// Six samples: the first holds clip, stream and frame parts, the others a frame part alone. The
// first has two attitudes and the rest three, with values that change per sample, so a shifted or
// mixed-up sample cannot match.
Bytes oracle_file() {
    Pb first;
    first.msg(1, testing::clip_part("DJI Mini 4 Pro", 16'666'000, 1234.5f, {0.1f, -0.2f, 0.03f, 1e-5f, 7.0f}, 29.97f));
    first.msg(2, testing::stream_part(59.94f));
    // frame_sample already returns a whole message with its own field 3 key, so its bytes are
    // appended as they are; msg() would nest them one level too deep.
    first.bytes(testing::frame_sample(987'654'321, {quat(0.9f, 0.1f, -0.2f, 0.3f), quat(0.8f, -0.1f, 0.25f, 0.5f)}, 0.5f).d);
    std::vector<Bytes> samples = {first};
    for (int i = 1; i < 6; ++i) {
        const float a = 0.1f * float(i);
        // 16'683 µs is one frame at 59.94 fps, rounded down, which agrees with the stream part's
        // rate.
        samples.push_back(testing::frame_sample(987'654'321 + 16'683 * std::uint64_t(i),
                                                {quat(0.7f - a, a, -a, 0.3f), quat(0.6f, 0.2f * a, 0.1f, -0.4f + a),
                                                 quat(-0.5f, 0.5f, -0.5f, 0.5f)},
                                                0.25f));
    }
    return testing::djmd_file(samples);
}

TEST(DjiOracle, MessageFieldsEqualExifTool) {
    VX_REQUIRE_ORACLE(std::filesystem::exists(exiftool_13()) && vantorix::testing::has_program("perl"),
                      "ExifTool 13.59 (npm exiftool-vendored.pl, installed by scripts/test)");
    const Bytes file = oracle_file();
    const korvel::testing::ScratchFile scratch(file, "vx-dji-", "oracle.mp4");
    const auto docs = exiftool_docs(scratch.path());
    // One document per sample. This has to hold before docs[0] is indexed.
    ASSERT_EQ(docs.size(), 6u);
    // Every tag read below starts with this protocol's name, so a different protocol is reported
    // here rather than as a missing tag.
    ASSERT_EQ(docs[0].at("Protocol").at(0), "dvtm_wm169.proto");

    // The raw messages of each sample.
    MemoryStream stream(file);
    auto tree = mp4::read_tree(stream, file.size());
    ASSERT_TRUE(tree);
    std::vector<ProductMeta> decoded;
    DecodeBudget budget(file.size());
    ASSERT_TRUE(mp4::walk_metadata_samples(stream, file.size(), *tree, budget, {}, {}, [&](const mp4::MetadataSample& s) {
        auto m = decode_product_meta(s.bytes);
        // ASSERT_TRUE leaves only the lambda, not the test. A sample that fails to decode leaves
        // the vector short, and the size check after the walk then stops the test.
        ASSERT_TRUE(m);
        decoded.push_back(std::move(*m));
    }));
    ASSERT_EQ(decoded.size(), docs.size());
    for (std::size_t i = 0; i < docs.size(); ++i) {
        const ExifToolDoc& d = docs[i];
        // oracle_file gives each sample a frame header and an attitude message, so these optionals
        // are dereferenced without a check.
        const auto& frame = *decoded[i].frame_meta;
        // A tag name spells the path of field numbers: 3-1-2 is the frame part, its header, its
        // timestamp.
        EXPECT_EQ(frame.frame_meta_header->frame_timestamp, exif_uint(d.at("Dvtm_wm169_3-1-2").at(0))) << i;
        const auto& att = frame.imu_frame_meta->imu_attitude_after_fusion->attitude;
        const std::string base = "Dvtm_wm169_3-3-2-3-";
        // quat writes all four components even when they are zero, so counting the first one is
        // enough for the four lookups by k.
        ASSERT_EQ(att.size(), d.at(base + "1").size()) << i;
        for (std::size_t k = 0; k < att.size(); ++k) {
            EXPECT_EQ(att[k].quaternion_w, exif_float(d.at(base + "1")[k])) << i << "/" << k;
            EXPECT_EQ(att[k].quaternion_x, exif_float(d.at(base + "2")[k])) << i << "/" << k;
            EXPECT_EQ(att[k].quaternion_y, exif_float(d.at(base + "3")[k])) << i << "/" << k;
            EXPECT_EQ(att[k].quaternion_z, exif_float(d.at(base + "4")[k])) << i << "/" << k;
        }
        EXPECT_EQ(frame.imu_frame_meta->imu_attitude_after_fusion->offset, exif_float(d.at("Dvtm_wm169_3-3-2-4").at(0)));
    }

    // What the reader keeps of the clip part.
    const ExifToolDoc& clip = docs[0];
    // Nanoseconds to milliseconds: 16'666'000 becomes 16.666.
    const double readout = double(exif_uint(clip.at("Dvtm_wm169_1-4-1").at(0))) / 1e6;
    const double focal = exif_float(clip.at("Dvtm_wm169_1-8-1").at(0));
    const double sensor_fps = exif_float(clip.at("Dvtm_wm169_1-11-1").at(0));
    const double frame_rate = exif_float(clip.at("Dvtm_wm169_2-3-3").at(0));
    std::string product = clip.at("Dvtm_wm169_1-1-10").at(0);
    DjiState state;
    auto samples = testing::read_djmd(file, state);
    ASSERT_TRUE(samples);
    ASSERT_EQ(samples->size(), 6u);
    EXPECT_EQ("DJI " + state.model.value_or(""), product);
    ASSERT_TRUE(state.frame_readout_time);
    // 16.666 / (59.94 / 29.97) is about 8.333 ms. The comparison is exact, so the grouping of the
    // divisions matters: another order may round differently.
    EXPECT_EQ(*state.frame_readout_time, readout / (frame_rate / sensor_fps));
    auto g = samples->front().tag_map->find(TagGroup::Lens);
    ASSERT_NE(g, samples->front().tag_map->end());
    const Json& profile = *g->second.find(TagKey::Data)->second.value.get_as<Json>();
    EXPECT_EQ(profile["fisheye_params"]["camera_matrix"][0][0].get<double>(), focal);
    // The first sample's attitude times: (i - offset) / n of a sensor frame, scaled by the rates.
    const auto& q = *samples->front().tag_map->find(TagGroup::Quaternion)->second.find(TagKey::Data)->second.value.get_as<Vec_TimeQuaternion_f64>();
    const double offset = exif_float(clip.at("Dvtm_wm169_3-3-2-4").at(0));
    ASSERT_EQ(q.size(), 2u);
    // With offset 0.5 and two attitudes, entry 1 lies (1 - 0.5) / 2 = 0.25 into a sensor frame of
    // 33.37 ms, or 8.34 ms, and dividing by the rate ratio of 2 gives about 4.17 ms. The first
    // frame header is the time base, so it adds nothing.
    EXPECT_DOUBLE_EQ(q[1].t, ((1.0 - offset) / 2.0 * (1000.0 / sensor_fps)) / (frame_rate / sensor_fps));
}

TEST(DjiOracle, SampleTimesEqualFfprobeAndExifTool) {
    VX_REQUIRE_ORACLE(vantorix::testing::has_program("ffprobe"), "ffprobe (Debian package ffmpeg)");
    VX_REQUIRE_ORACLE(std::filesystem::exists(exiftool_13()), "ExifTool 13.59 (npm exiftool-vendored.pl)");
    const Bytes file = oracle_file();
    const korvel::testing::ScratchFile scratch(file, "vx-dji-", "times.mp4");
    // Selects data streams only, so packets of the video track are not counted. Each output line
    // is "pts,duration" in seconds.
    const std::string probe = korvel::testing::run_command(
        "ffprobe -v quiet -select_streams d -show_entries packet=pts_time,duration_time -of csv=p=0 '" + scratch.path() + "'");
    const auto docs = exiftool_docs(scratch.path());
    DjiState state;
    auto samples = testing::read_djmd(file, state);
    ASSERT_TRUE(samples);
    std::istringstream lines(probe);
    std::string line;
    std::size_t i = 0;
    while (std::getline(lines, line)) {
        // Fails on a surplus ffprobe packet before the sample list is indexed past its end.
        ASSERT_LT(i, samples->size());
        const double pts = std::stod(line.substr(0, line.find(',')));
        // ffprobe rounds to whole microseconds, the reader truncates to them.
        EXPECT_NEAR((*samples)[i].timestamp_ms, pts * 1000.0, 0.001 + 1e-9) << i;
        const double exif_us = std::stod(docs.at(i).at("SampleTime").at(0)) * 1e6;
        // The product can land just below a whole microsecond, where floor would lose a full one;
        // adding 1e-6 prevents that before the value is turned into milliseconds.
        EXPECT_EQ((*samples)[i].timestamp_ms, std::floor(exif_us + 1e-6) / 1000.0) << i;
        EXPECT_NEAR((*samples)[i].duration_ms, std::stod(docs.at(i).at("SampleDuration").at(0)) * 1000.0, 1e-3) << i;
        ++i;
    }
    // Catches too few packets, including no output at all, in which case the loop body never ran.
    EXPECT_EQ(i, samples->size());
}

}  // namespace
}  // namespace korvel::dji

#endif
