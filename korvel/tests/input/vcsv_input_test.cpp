// The vcsv log in the telemetry input: recognised through a side-car beside a video or as itself,
// a side-car without the magic or that is no regular file passed over, and a 20 MB log given
// directly read whole (checked against pandas and through korvel-dump).

#include "../util/run_command.hpp"
#include "korvel/filesystem/filesystem.hpp"
#include "korvel/input/telemetry_input.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

using namespace korvel;
namespace fs = std::filesystem;

namespace {

class VcsvInput : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("korvel_vcsv_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string write(const std::string& name, const std::string& content) {
        const auto p = dir_ / name;
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }

    static IoResult<TelemetryInput> load(const std::string& path) {
        auto f = filesystem::open_file(path);
        if (!f) return std::unexpected(f.error());
        return TelemetryInput::parse_telemetry_stream(*f->stream, f->size, path, nullptr, nullptr);
    }

    static std::size_t gyro_count(const TelemetryInput& in) {
        const auto* v = tag_value_as<Vec_TimeVector3_f64>(*in.samples->front().tag_map, TagGroup::Gyroscope, TagKey::Data);
        return v ? v->size() : 0;
    }

    fs::path dir_;
};

const std::string kLog = "VANTORIX IMU LOG\nvendor,ACME\nid,Cam_1\nt,gx,gy,gz\n1,2,3,4\n2,5,6,7\n";

TEST_F(VcsvInput, SidecarBesideAVideo) {
    const auto video = write("clip.MP4", std::string(4096, 'x'));
    const auto sidecar = write("clip.vcsv", kLog);
    auto in = load(video);
    ASSERT_TRUE(in.has_value()) << in.error().debug_text();
    ASSERT_TRUE(std::holds_alternative<format::Vcsv>(in->format));
    const auto& vc = std::get<format::Vcsv>(in->format);
    EXPECT_EQ(std::string(vc.data.begin(), vc.data.end()), kLog);  // the side-car, whole
    EXPECT_EQ(in->camera_brand(), "ACME");
    EXPECT_EQ(in->camera_model(), "Cam 1");
    ASSERT_TRUE(in->samples.has_value());
    EXPECT_EQ(gyro_count(*in), 2u);
}

TEST_F(VcsvInput, LogGivenDirectlyIsItself) {
    for (const char* name : {"log.vcsv", "log.csv", "log"}) {
        SCOPED_TRACE(name);
        auto in = load(write(name, kLog));
        ASSERT_TRUE(in.has_value());
        ASSERT_TRUE(std::holds_alternative<format::Vcsv>(in->format));
        EXPECT_EQ(gyro_count(*in), 2u);
    }
    // An extension outside the probe's list never reaches it.
    auto other = load(write("log.json", kLog));
    EXPECT_FALSE(other.has_value() && std::holds_alternative<format::Vcsv>(other->format));
}

TEST_F(VcsvInput, SidecarsThatDoNotCount) {
    // A side-car without the magic: the probe chain goes on with the video's own bytes, even when
    // those would be a log.
    write("a.vcsv", "not a log\n");
    auto a = load(write("a.csv", kLog));
    EXPECT_FALSE(a.has_value() && std::holds_alternative<format::Vcsv>(a->format));
    // A folder named like a side-car is not a file: the file itself is tested.
    fs::create_directories(dir_ / "b.vcsv");
    auto b = load(write("b.csv", kLog));
    ASSERT_TRUE(b.has_value());
    EXPECT_TRUE(std::holds_alternative<format::Vcsv>(b->format));
    // A log whose header is not UTF-8 is not recognised; one whose data rows are not UTF-8 is
    // recognised and has no samples.
    auto c = load(write("c.vcsv", "CAMERA IMU LOG\nvendor,\xFF\n"));
    EXPECT_FALSE(c.has_value() && std::holds_alternative<format::Vcsv>(c->format));
    auto d = load(write("d.vcsv", "CAMERA IMU LOG\n" + std::string(600, '#') + "\n1,\xFF,2,3\n"));
    ASSERT_TRUE(d.has_value());
    EXPECT_TRUE(std::holds_alternative<format::Vcsv>(d->format));
    EXPECT_FALSE(d->samples.has_value());
}

#if VANTORIX_ORACLE_TESTS  // runs an outside program
// A log of 20 MB given directly: its window is a joined head and tail, so the reader reads the
// file whole. pandas reads the same file as the oracle; korvel-dump prints its groups.
TEST_F(VcsvInput, TwentyMegabyteLogIsReadWhole) {
    std::string log = "VANTORIX IMU LOG,1.0\nvendor,Gen\ntscale,0.000001\ngscale,0.0174533\nt,gx,gy,gz,ax,ay,az\n";
    std::size_t rows = 0;
    while (log.size() < 20u << 20) {
        const double a = std::sin(rows * 0.001), b = std::cos(rows * 0.002);
        log += fmt::format("{},{:.6f},{:.6f},{:.6f},{:.5f},{:.5f},{:.5f}\n", rows * 1000, a, b, a * b, b, -a, 1.0);
        ++rows;
    }
    const auto path = write("big.vcsv", log);
    auto in = load(path);
    ASSERT_TRUE(in.has_value());
    ASSERT_TRUE(std::holds_alternative<format::Vcsv>(in->format));
    EXPECT_TRUE(std::get<format::Vcsv>(in->format).data.empty());
    ASSERT_TRUE(in->samples.has_value());
    const auto& m = *in->samples->front().tag_map;
    const auto& gyro = *tag_value_as<Vec_TimeVector3_f64>(m, TagGroup::Gyroscope, TagKey::Data);
    const auto& accl = *tag_value_as<Vec_TimeVector3_f64>(m, TagGroup::Accelerometer, TagKey::Data);
    ASSERT_EQ(gyro.size(), rows);
    ASSERT_EQ(accl.size(), rows);
    EXPECT_DOUBLE_EQ(gyro.back().t, (rows - 1) * 1000 * 0.000001);

    double sum_t = 0, sum_gx = 0, sum_az = 0;
    for (const auto& v : gyro) sum_t += v.t, sum_gx += v.x;
    for (const auto& v : accl) sum_az += v.z;
    const std::string out = korvel::testing::run_command(
        korvel::testing::python() + " -c 'import pandas as pd,sys\n"
        "d=pd.read_csv(sys.argv[1], skiprows=4)\n"
        "print(len(d), (d.t*0.000001).sum(), d.gx.sum(), d.az.sum())' '" + path + "' 2>/dev/null");
    std::istringstream is(out);
    std::size_t n = 0;
    double pt = 0, pgx = 0, paz = 0;
    if (!(is >> n >> pt >> pgx >> paz)) {
        if (std::getenv("CI")) FAIL() << "pandas oracle missing";
        GTEST_SKIP() << "python3-pandas not available";
    }
    EXPECT_EQ(n, rows);
    EXPECT_NEAR(sum_t, pt, 1e-9 * std::abs(pt));
    EXPECT_NEAR(sum_gx, pgx, 1e-9 * (1 + std::abs(pgx)));
    EXPECT_NEAR(sum_az, paz, 1e-9 * (1 + std::abs(paz)));

    const std::string dump_tool = std::string(VANTORIX_BINARY_DIR) + "/tools/korvel-dump/korvel-dump";
    if (!fs::exists(dump_tool)) {
        if (std::getenv("CI")) FAIL() << "korvel-dump not built";
        GTEST_SKIP() << "korvel-dump not built";
    }
    const std::string dump = korvel::testing::run_command("'" + dump_tool + "' '" + path + "' | cut -c1-120");
    for (const char* want : {"Format: Vcsv", "data: 0 bytes", "  Gyroscope", "  Accelerometer", "  Magnetometer",
                             "Camera brand: \"Gen\"", "Scale \"Gyroscope scale\" [f64]"})
        EXPECT_NE(dump.find(want), std::string::npos) << want;
}
#endif  // VANTORIX_ORACLE_TESTS

}  // namespace
