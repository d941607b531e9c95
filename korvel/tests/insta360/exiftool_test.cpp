// Trailers made from the record layout decoded by ExifTool (Debian's, `-ee -n`): its TimeCode,
// Accelerometer, AngularVelocity, ExposureTime, VideoTimeStamp, GPS, SerialNumber and Model equal
// what the reader keeps. ExifTool reads a footer's format and id bytes as one little-endian u16,
// so the records carry format 0 (and the metadata format 1) for it to find them.
#if VANTORIX_ORACLE_TESTS

#include "korvel/insta360/insta360.hpp"

#include "trailer_builder.hpp"

#include "../support/exiftool.hpp"
#include "../util/run_command.hpp"
#include "korvel/util/memory_stream.hpp"
#include "vantorix/testing/oracle.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace korvel::insta360 {
namespace {

using dji::testing::Pb;
using testing::Bytes;

using korvel::testing::ExifToolDoc;
// Saves the bytes as a scratch file, runs ExifTool on it and splits the printed text into
// documents. `scratch` is a named local, so it lives until the command has finished.
std::vector<ExifToolDoc> exiftool_docs(const Bytes& file, const char* name) {
    const korvel::testing::ScratchFile scratch(file, "vx-insta360-", name);
    // `-a` keeps repeated tags and `-G3` prints the document number beside each tag, which tells
    // one record item from the next; `-n` gives plain numbers that numbers() can read back.
    return korvel::testing::exiftool_docs(korvel::testing::run_command("exiftool -ee -n -a -G3 -s '" + scratch.path() + "' 2>/dev/null"));
}

std::vector<double> numbers(const std::string& text) {
    std::istringstream in(text);
    std::vector<double> out;
    double v;
    while (in >> v) out.push_back(v);
    return out;
}

// Builds the same set of records in either IMU layout. Metadata field 62 tells the reader which
// one it gets: a raw item takes 20 bytes (u64 time and six u16), a float item 56 (u64 time and six
// doubles).
Bytes records(bool raw) {
    Pb m;
    m.str(1, "IXSE42ABC").str(2, "Insta360 X3");
    if (raw) m.varint(62, 1);
    // The raw values include both ends and the middle of the u16 range. The reader centres them on
    // 32768, so 0 becomes -32768, 65535 becomes 32767 and 32768 becomes 0.
    const Bytes imu = raw ? testing::raw_imu({{1'000'123, {0, 65535, 32768, 40000, 1, 32769}},
                                              {1'002'123, {12345, 54321, 100, 200, 300, 65000}}})
                          : testing::float_imu({{1'000'123, {0.5, -1.25, 9.8, 0.01, -0.02, 0.03}},
                                                {1'002'123, {0.25, 1.0, -9.8, 0.1, 0.2, -0.3}}});
    Bytes shutter, lapse, gps;
    for (auto [t, v] : {std::pair{1500, 0.01}, std::pair{1533, 0.02}}) {
        testing::le64(shutter, std::uint64_t(t));
        testing::lef64(shutter, v);
    }
    testing::le64(lapse, 123456);
    testing::le64(lapse, 123789);
    // One GPS item of 53 bytes: seconds, a u16 of milliseconds, the status letter, latitude and
    // longitude each followed by its hemisphere letter, then speed, track and altitude.
    testing::le64(gps, 1'600'000'000);
    testing::le16(gps, 0);
    gps.push_back('A');
    testing::lef64(gps, 44.5);
    gps.push_back('S');
    testing::lef64(gps, 170.25);
    gps.push_back('W');
    for (double v : {10.0, 90.0, 300.0}) testing::lef64(gps, v);
    // Nothing below checks a tag from the last three records; they just have to leave the parse
    // successful.
    return testing::insta360_file({{1, 1, m.d}, {3, 0, imu}, {4, 0, shutter}, {6, 0, lapse}, {7, 0, gps},
                                   {2, 0, Bytes(5, 0)}, {10, 0, Bytes{}}, {9, 0, Bytes(48, 0)}});
}

template <typename T>
const T& value(const SampleInfo& s, TagGroup g, TagKey k) {
    // `at` throws when the group or tag is missing, and the pointer is dereferenced as it comes,
    // so T has to be the stored type. The reference points into the sample, which must outlive it.
    return *s.tag_map->at(g).at(k).value.get_as<T>();
}

// Goes through ExifTool's documents in order with one counter per kind of record. The document's
// tags choose the branch, and the counter picks the reader's item at the same position.
TEST(Insta360ExifTool, RecordsEqualExifTool) {
    VX_REQUIRE_ORACLE(vantorix::testing::has_program("exiftool"), "exiftool (Debian package libimage-exiftool-perl)");
    for (bool raw : {false, true}) {
        const Bytes file = records(raw);
        const auto docs = exiftool_docs(file, raw ? "raw.insv" : "float.insv");
        Insta360State state;
        MemoryStream stream(file);
        auto samples = parse(state, stream, file.size(), {}, {});
        ASSERT_TRUE(samples) << samples.error().debug_text();
        const SampleInfo& s = samples->front();
        const auto& accel = value<Vec_TimeVector3_f64>(s, TagGroup::Accelerometer, TagKey::Data);
        const auto& gyro = value<Vec_TimeVector3_f64>(s, TagGroup::Gyroscope, TagKey::Data);
        const auto& shutter = value<Vec_TimeScalar_f64>(s, TagGroup::Exposure, TagKey::Data);
        const auto& lapse = value<Vec_f64>(s, TagGroup::Default, TagKey::custom("Timestamps"));
        const auto& gps = value<Vec_GpsData>(s, TagGroup::GPS, TagKey::Data);
        const Json& meta = value<Json>(s, TagGroup::Default, TagKey::Metadata);
        std::size_t imu = 0, exposures = 0, stamps = 0, fixes = 0, names = 0;
        for (const ExifToolDoc& d : docs) {
            if (d.contains("Accelerometer")) {
                ASSERT_LT(imu, accel.size());
                const auto a = numbers(d.at("Accelerometer").front()), g = numbers(d.at("AngularVelocity").front());
                // TimeCode is in milliseconds: 1000123 µs reads 1000.123, while the raw reader
                // holds 1.000123 s. Multiplying back by 1000 may round, hence the tolerant
                // comparison.
                const double time = numbers(d.at("TimeCode").front()).at(0);
                // Raw times are rebased to seconds (no first-frame time here), float times stay ms.
                EXPECT_DOUBLE_EQ(raw ? accel[imu].t * 1000.0 : accel[imu].t, time);
                // One counter indexes both lists, since an IMU item holds an accelerometer and a
                // gyroscope triple.
                const std::array<double, 3> ours_a = {accel[imu].x, accel[imu].y, accel[imu].z};
                const std::array<double, 3> ours_g = {gyro[imu].x, gyro[imu].y, gyro[imu].z};
                for (int k = 0; k < 3; ++k) {
                    if (raw) {
                        // ExifTool prints the centred count divided by 1000, so 32767 shows as
                        // 32.767. Rounding after the multiplication restores the whole number the
                        // reader keeps.
                        EXPECT_EQ(ours_a[k], std::round(a.at(k) * 1000.0)) << imu << "/" << k;
                        EXPECT_EQ(ours_g[k], std::round(g.at(k) * 1000.0)) << imu << "/" << k;
                    } else {
                        EXPECT_EQ(ours_a[k], a.at(k)) << imu << "/" << k;
                        EXPECT_EQ(ours_g[k], g.at(k)) << imu << "/" << k;
                    }
                }
                ++imu;
            } else if (d.contains("ExposureTime")) {
                ASSERT_LT(exposures, shutter.size());
                EXPECT_EQ(shutter[exposures].v, numbers(d.at("ExposureTime").front()).at(0));
                // The exposure time follows the IMU rule: 1500 µs is 1.5 ms in a float file and
                // 0.0015 s in a raw one.
                EXPECT_DOUBLE_EQ(raw ? shutter[exposures].t * 1000.0 : shutter[exposures].t, numbers(d.at("TimeCode").front()).at(0));
                ++exposures;
            } else if (d.contains("VideoTimeStamp")) {
                ASSERT_LT(stamps, lapse.size());
                // No rescaling by layout here, unlike the TimeCode values.
                EXPECT_EQ(lapse[stamps], numbers(d.at("VideoTimeStamp").front()).at(0));
                ++stamps;
            } else if (d.contains("GPSLatitude")) {
                ASSERT_LT(fixes, gps.size());
                EXPECT_EQ(gps[fixes].lat, numbers(d.at("GPSLatitude").front()).at(0));
                EXPECT_EQ(gps[fixes].lon, numbers(d.at("GPSLongitude").front()).at(0));
                EXPECT_EQ(gps[fixes].speed, numbers(d.at("GPSSpeed").front()).at(0));
                EXPECT_EQ(gps[fixes].track, numbers(d.at("GPSTrack").front()).at(0));
                EXPECT_EQ(gps[fixes].altitude, numbers(d.at("GPSAltitude").front()).at(0));
                // 1600000000 s after the epoch is this UTC time, so both sides are checked against
                // the same instant.
                EXPECT_EQ(d.at("GPSDateTime").front(), "2020:09:13 12:26:40Z");
                EXPECT_EQ(gps[fixes].unix_timestamp, 1'600'000'000.0);
                ++fixes;
            }
            // A separate `if`, so the names are also compared in a document that already matched a
            // branch above.
            if (d.contains("SerialNumber")) {
                EXPECT_EQ(meta["serial_number"], d.at("SerialNumber").front());
                EXPECT_EQ(meta["camera_type"], d.at("Model").front());
                EXPECT_EQ(state.camera_type, d.at("Model").front());
                ++names;
            }
        }
        // Without these counts, output with missing documents, or none, would pass the loop
        // unnoticed. The names may appear in more than one document, hence "at least one".
        EXPECT_EQ(imu, accel.size());
        EXPECT_EQ(exposures, shutter.size());
        EXPECT_EQ(stamps, lapse.size());
        EXPECT_EQ(fixes, gps.size());
        EXPECT_GE(names, 1u);
    }
}

}  // namespace
}  // namespace korvel::insta360

#endif
