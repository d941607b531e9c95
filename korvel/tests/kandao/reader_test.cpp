/*
 * Builds Kandao IMU files in memory and checks what parse() makes of them. F appends sections one
 * after another, read() parses the bytes, and the tests look at the samples, one for each device
 * block. Device markers divide the data into blocks, and a block's time and duration come from its
 * records. The order of the F calls is the order in the file, so it decides which block a section
 * belongs to.
 */
#include "korvel/kandao/kandao.hpp"

#include "../mp4/mp4_fixture.hpp"
#include "korvel/input/reader_types.hpp"
#include "korvel/tags/tag_map.hpp"
#include "korvel/util/memory_stream.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <memory>

namespace korvel::kandao {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Little-endian file bytes; each section starts where the one before ends, which is where the
// reader's next 17-byte window starts. `end` pads the last section so a window still fits.
struct F {
    Bytes d;
    template <typename T>
    F& put(T v) {
        // The width comes from T, so callers cast: std::uint32_t(0) writes four bytes, a plain 0
        // would write an int.
        d = mp4::testing::cat({d, mp4::testing::LE{}.put(v).d});
        return *this;
    }
    F& str(std::string_view s) { d.insert(d.end(), s.begin(), s.end()); return *this; }
    F& zeros(std::size_t n) { d.insert(d.end(), n, 0); return *this; }
    F& end() { return zeros(17); }

    // The marker is 17 characters long and so fills one window; the number follows as two
    // characters.
    F& device(std::string_view two) { return str("NARWAL_DEVICE_ID=").str(two); }
    F& header() { return str("KANDAO_IMU_DATA=").zeros(60); }
    F& gyroacc(std::uint32_t g, std::uint32_t a, std::vector<std::pair<std::uint64_t, std::array<std::int16_t, 6>>> records,
               std::optional<std::uint32_t> count = {}) {
        // The first zeros bring the marker and gyroscope scale to 17 bytes. Then come the
        // accelerometer scale and the record count, which `count` can set to a number that doesn't
        // match the records.
        str("GYROACC=").zeros(5).put(g).zeros(5).put(a).put(count.value_or(std::uint32_t(records.size())));
        for (auto& [t, v] : records) {
            put(t);
            for (auto x : v) put(x);
        }
        return *this;
    }
    F& mag(std::vector<std::pair<std::uint64_t, std::array<std::int16_t, 3>>> records) {
        str("MAG=").zeros(9).put(std::uint32_t(records.size()));
        for (auto& [t, v] : records) {
            put(t);
            for (auto x : v) put(x);
        }
        return *this;
    }
    F& expo(std::vector<std::uint64_t> times) {
        str("EXPO=").put(std::uint32_t(times.size()));
        // An exposure entry is the u64 time and four more bytes.
        for (auto t : times) put(t).put(std::uint32_t(0));
        return *this;
    }
};

IoResult<std::vector<SampleInfo>> read(const Bytes& file, CancelFlag cancel = nullptr) {
    MemoryStream stream(file);
    return parse(stream, file.size(), nullptr, cancel);
}

// The tag has to exist, as the pointer isn't checked. The reader writes it, as an empty list, for
// a device without records too.
const Vec_TimeVector3_f64& list(const SampleInfo& s, TagGroup g) {
    return *tag_value_as<Vec_TimeVector3_f64>(*s.tag_map, g, TagKey::Data);
}

TEST(KandaoDetect, Markers) {
    const auto text = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
    // Both markers are needed, in either order.
    EXPECT_TRUE(detect(text("xxGYROACC yy KANDAO_IMU_DATA zz")));
    EXPECT_FALSE(detect(text("KANDAO_IMU_DATA only")));
    EXPECT_FALSE(detect(text("GYROACC only")));
}

TEST(KandaoReader, SectionsScalesAndTimes) {
    // Device 7 gets two IMU sections, a magnetometer and an exposure section; device 8 gets a
    // single IMU record.
    const Bytes file = F{}
                           .header()
                           .gyroacc(2000, 16, {{1'000'000, {16384, 0, -16384, 0, -32768, 16384}}})
                           .device("07")
                           .gyroacc(2000, 16, {{1'010'000, {0, 0, 0, 0, 0, 0}}})
                           .mag({{1'005'000, {-120, 3, 4}}})
                           .expo({1'020'000})
                           .device("+8")
                           .gyroacc(0, 4, {{2'000'000, {100, 100, 100, 8192, 0, 0}}})
                           .end()
                           .d;
    auto samples = read(file);
    ASSERT_TRUE(samples) << samples.error().debug_text();
    ASSERT_EQ(samples->size(), 2u);
    const SampleInfo& a = (*samples)[0];
    // Data before the first device marker belongs to the first device block.
    EXPECT_EQ(*tag_value_as<std::uint32_t>(*a.tag_map, TagGroup::Default, TagKey::custom("DeviceID")), 7u);
    ASSERT_EQ(list(a, TagGroup::Gyroscope).size(), 2u);
    // Value * full scale / 32768, with the gyroscope first in the record: 16384 * 2000 / 32768 =
    // 1000. On the accelerometer, -32768 at scale 16 gives -16.
    EXPECT_EQ(list(a, TagGroup::Gyroscope)[0], (TimeVector3<double, double>{1.0, 1000.0, 0.0, -1000.0}));
    EXPECT_EQ(list(a, TagGroup::Accelerometer)[0], (TimeVector3<double, double>{1.0, 0.0, -16.0, 8.0}));
    EXPECT_EQ(list(a, TagGroup::Gyroscope)[1].t, 1.01);
    // Magnetometer values are kept as stored, and times turn from microseconds into seconds.
    EXPECT_EQ(list(a, TagGroup::Magnetometer), (Vec_TimeVector3_f64{{1.005, -120.0, 3.0, 4.0}}));
    // The exposure record moves the duration.
    EXPECT_EQ(a.timestamp_ms, 1000.0);
    // From the first record at 1000 ms to the exposure at 1020 ms; the IMU records alone would
    // give 10.
    EXPECT_EQ(a.duration_ms, 20.0);
    EXPECT_EQ(*tag_value_as<std::string>(*a.tag_map, TagGroup::Gyroscope, TagKey::Orientation), "xYz");
    EXPECT_EQ(*tag_value_as<std::string>(*a.tag_map, TagGroup::Magnetometer, TagKey::Unit), "μT");
    const SampleInfo& b = (*samples)[1];
    // A plus sign is accepted in the number, so "+8" is device 8.
    EXPECT_EQ(*tag_value_as<std::uint32_t>(*b.tag_map, TagGroup::Default, TagKey::custom("DeviceID")), 8u);
    // A full scale of 0: every gyroscope value is 0.
    EXPECT_EQ(list(b, TagGroup::Gyroscope), (Vec_TimeVector3_f64{{2.0, 0.0, 0.0, 0.0}}));
    EXPECT_EQ(list(b, TagGroup::Accelerometer), (Vec_TimeVector3_f64{{2.0, 1.0, 0.0, 0.0}}));
    EXPECT_EQ(b.duration_ms, 0.0);
}

TEST(KandaoReader, DeviceNumbersAndEdges) {
    struct Case {
        const char* name;
        Bytes file;
        // Without a valid device number no sample comes out, even when IMU data follows. In the
        // split case the window covers bytes 19 to 35 while the marker runs from 29 to 36, so its
        // "=" falls into the next window.
        std::size_t samples;
    } const cases[] = {
        {"minus sign is no number", F{}.device("-7").gyroacc(1, 1, {{1, {}}}).end().d, 0},
        {"high byte is no number", F{}.device("\x80" "7").d, 0},
        {"no records", F{}.device("12").end().d, 1},
        {"shorter than a window", Bytes(16, 0), 0},
        // A marker across two windows is not seen.
        {"split marker", F{}.device("01").zeros(10).str("GYROACC=").zeros(30).d, 1},
    };
    for (const auto& c : cases) {
        auto samples = read(c.file);
        ASSERT_TRUE(samples) << c.name;
        EXPECT_EQ(samples->size(), c.samples) << c.name;
        for (const auto& s : *samples) {
            // A device without records has the time 0.
            EXPECT_EQ(s.timestamp_ms, 0.0) << c.name;
            EXPECT_TRUE(list(s, TagGroup::Gyroscope).empty()) << c.name;
        }
    }
}

TEST(KandaoReader, CountBeyondTheFileAndCancel) {
    // A count of four billion records with one present fails; nothing is reserved for it.
    auto samples = read(F{}.device("01").gyroacc(1, 1, {{1, {}}}, 0xFFFFFFFFu).d);
    ASSERT_FALSE(samples);
    EXPECT_EQ(samples.error().kind, IoErrorKind::UnexpectedEof);
    // The flag is set before the call, so parse() succeeds without giving a sample.
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    samples = read(F{}.device("01").gyroacc(1, 1, {{1, {}}}).end().d, cancel);
    ASSERT_TRUE(samples);
    EXPECT_TRUE(samples->empty());
}

}  // namespace
}  // namespace korvel::kandao
