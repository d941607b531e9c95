// Phone-app logs as people's tools leave them (a byte-order mark, a row cut by an app stopped
// mid-write, a short row, a line of megabytes, a clock that did not run or jumped), loaded into a
// clip from a file: the good samples are kept, what was dropped or is odd is said at Warning, and
// where the data are those of a clean log the motion is the clean log's.

#include <vantorix/core/stabilizer/stabilizer.hpp>

#include <vantorix/core/filesystem/filesystem.hpp>
#include <vantorix/platform/log.hpp>
#include <vantorix/platform/system.hpp>

#include "../../../korvel/tests/input/heap_limit.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace vantorix::core {
namespace {

namespace fs = std::filesystem;
constexpr std::size_t MiB = 1u << 20;
const std::string kBom = "\xEF\xBB\xBF";
constexpr std::string_view kHeader =
    "SamplingTime, AccelerationX, AccelerationY, AccelerationZ, GyroX, GyroY, GyroZ, MagneticFieldX, "
    "MagneticFieldY, MagneticFieldZ\n";
constexpr int kRows = 120;

// Row i of a 100 Hz Sensor Logger export, at time `t` seconds.
std::string row(int i, double t) {
    return fmt::format("{:.3f}, 0.01, 9.8, 0.02, {:.6f}, 0.2, -0.1, 30, -12, 4\n", t, 0.1 * std::sin(i / 10.0));
}
double time_of(int i) { return 1700000000.0 + i * 0.01; }

// The export of the rows given, each at its own time.
std::string clean_log(const std::vector<int>& rows) {
    std::string t(kHeader);
    for (int i : rows) t += row(i, time_of(i));
    return t;
}
std::vector<int> all_rows() {
    std::vector<int> v(kRows);
    for (int i = 0; i < kRows; ++i) v[static_cast<std::size_t>(i)] = i;
    return v;
}
std::vector<int> all_rows_but(int skipped) {
    auto v = all_rows();
    std::erase(v, skipped);
    return v;
}

class TextLogs : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("vx-text-logs-" + std::to_string(platform::process_id()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string write(const std::string& name, const std::string& text) {
        const fs::path p = dir / name;
        std::ofstream(p, std::ios::binary) << text;
        return filesystem::path_to_url(p.string());
    }

    struct Loaded {
        std::vector<korvel::IMUData> samples;
        std::vector<std::string> warnings;
        std::vector<std::string> notices;
    };
    // Loads the log as a clip's motion file, as the plug-in does for a side-car log.
    Loaded load(const std::string& url) {
        Stabilizer s;
        {
            auto p = s.params().write();
            p->fps = 30.0;
            p->duration_ms = 1200.0;
            p->video_size = {1920, 1080};
        }
        log::CaptureSink sink;
        auto r = apply_file_motion_data(s, url, false, std::nullopt, std::make_shared<std::atomic<bool>>(false));
        EXPECT_TRUE(r) << r.error().debug();
        Loaded out;
        out.samples = s.gyro().read()->file_metadata.raw_imu;
        for (const auto& e : sink.entries())
            if (e.level == log::Level::Warn) out.warnings.push_back(e.message);
        out.notices = s.load_notices();
        return out;
    }
    fs::path dir;
};

void expect_same_samples(const std::vector<korvel::IMUData>& got, const std::vector<korvel::IMUData>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].timestamp_ms, want[i].timestamp_ms) << i;
        EXPECT_EQ(got[i].gyro, want[i].gyro) << i;
        EXPECT_EQ(got[i].accl, want[i].accl) << i;
        EXPECT_EQ(got[i].magn, want[i].magn) << i;
    }
}

bool said(const std::vector<std::string>& lines, std::string_view text) {
    return std::ranges::any_of(lines, [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

TEST_F(TextLogs, GoodSamplesKeptAndTheRestSaidAloud) {
    const std::string clean = clean_log(all_rows());
    struct Case {
        const char* name;
        std::function<std::string()> text;
        std::optional<std::vector<int>> same_as;  // the clean log of these rows gives the same motion
        std::size_t samples;
        std::vector<std::string> warnings;  // each in some Warning
        const char* notice;                 // in a load notice, or none wanted
    };
    const Case cases[] = {
        {"clean", [&] { return clean; }, all_rows(), kRows, {}, nullptr},
        {"byte-order mark", [&] { return kBom + clean; }, all_rows(), kRows, {}, nullptr},
        {"last row cut", [&] { return clean_log(all_rows_but(kRows - 1)) + "1700000001.190, 0.01, 9.8, 0.02, 0.0"; },
         all_rows_but(kRows - 1), kRows - 1, {"Skipping the CSV row at line 121: 5 fields where the header has 10"},
         nullptr},
        {"a short row in the middle",
         [&] {
             std::string t = clean_log(all_rows_but(60));
             return t.insert(t.find(row(61, time_of(61))), "1700000000.600, 0.01, 9.8\n");
         },
         all_rows_but(60), kRows - 1, {"Skipping the CSV row at line 62: 3 fields where the header has 10"}, nullptr},
        {"a 30 MB line",
         [&] {
             std::string t = clean;
             return t.insert(t.find(row(30, time_of(30))), std::string(30 * MiB, ',') + "\n");
         },
         all_rows(), kRows, {"Skipping the CSV row at line 32: longer than a row can be"}, nullptr},
        {"every row at one time",
         [&] {
             std::string t(kHeader);
             for (int i = 0; i < kRows; ++i) t += row(i, time_of(0));
             return t;
         },
         std::vector<int>{kRows - 1}, 1, {"119 of 120 gyroscope readings share their time with a later reading"}, nullptr},
        {"a clock jump of 10,000 s",
         [&] {
             std::string t(kHeader);
             for (int i = 0; i < kRows; ++i) t += row(i, time_of(i) + (i >= 60 ? 10000.0 : 0.0));
             return t;
         },
         std::nullopt, kRows, {"The motion data has a gap of 10000.010 s after 0.590 s (its samples are 10.000 ms apart)"},
         "the smoothing takes the samples as evenly spaced"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string url = write("crafted.csv", c.text());
        Loaded got;
        std::size_t peak = 0;
        {
            heap_limit::Scope limit(32 * MiB);
            try {
                got = load(url);
            } catch (const std::bad_alloc&) {
                ADD_FAILURE() << "the load went past the heap limit";
            }
            peak = heap_limit::disarm();
        }
        EXPECT_LT(peak, 32 * MiB);
        EXPECT_EQ(got.samples.size(), c.samples);
        for (const auto& w : c.warnings) EXPECT_TRUE(said(got.warnings, w)) << w << "\nin: " << fmt::format("{}", fmt::join(got.warnings, "\n"));
        if (c.warnings.empty())
            for (std::string_view odd : {"Skipping", "share their time", "gap of"}) EXPECT_FALSE(said(got.warnings, odd)) << odd;
        if (c.notice) EXPECT_TRUE(said(got.notices, c.notice));
        else EXPECT_TRUE(got.notices.empty()) << got.notices.front();
        if (c.same_as) expect_same_samples(got.samples, load(write("clean.csv", clean_log(*c.same_as))).samples);
    }
}

// A real Sensor Logger export saved again with a byte-order mark: its time column is still found,
// and its 32 readings are those a CSV reader nobody here wrote gives for the file.
TEST_F(TextLogs, ARealExportWithAByteOrderMarkReadsAsWithout) {
    const fs::path folder = fs::path(VANTORIX_TEST_DATA_DIR) / "sensor_logger";
    std::ifstream in(folder / "android_2026-11-15" / "GyroscopeUncalibrated.csv", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(text.empty());
    std::ifstream expected_in(folder / "expected.json");
    const auto expected = nlohmann::json::parse(expected_in)["android_2026-11-15"]["lists"]["gyroscope"];
    ASSERT_EQ(expected.size(), 32u);

    for (const std::string& head : {std::string(), kBom}) {
        SCOPED_TRACE(head.empty() ? "as exported" : "with a byte-order mark");
        const Loaded got = load(write("GyroscopeUncalibrated.csv", head + text));
        ASSERT_EQ(got.samples.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const auto& e = expected[i];
            EXPECT_NEAR(got.samples[i].timestamp_ms, e[0].get<double>() * 1000.0, 5e-4) << i;
            ASSERT_TRUE(got.samples[i].gyro);
            for (std::size_t axis = 0; axis < 3; ++axis)
                EXPECT_NEAR((*got.samples[i].gyro)[axis], e[axis + 1].get<double>() * 57.29577951308232, 1e-12) << i;
        }
    }
}

}  // namespace
}  // namespace vantorix::core
