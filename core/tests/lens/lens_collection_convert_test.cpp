// The build step that converts the lens database into the collection, run on small databases of
// our own: damaged files end it with a clear error, every setting or lens it leaves out is named
// with its file, lens and reason, and the same database gives the same files again.

#include <vantorix/testing/oracle.hpp>

#include <gtest/gtest.h>

#ifdef VX_LENSDB_CONVERT  // a build-time tool of the native build only
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

namespace vantorix::core {
namespace {

namespace fs = std::filesystem;

#ifdef VX_LENSDB_CONVERT

struct ConvertRun {
    int rc = -1;
    std::string output;  // stdout and stderr
};

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Converter : public ::testing::Test {
protected:
    fs::path root = fs::temp_directory_path() / ("vx_lensdb_convert_" + std::to_string(::getpid()));
    void SetUp() override {
        fs::remove_all(root);
        fs::create_directories(root / "own");
    }
    void TearDown() override { fs::remove_all(root); }

    // Runs the converter on a database folder holding the given files (none: an empty folder).
    ConvertRun convert(const std::optional<std::string>& xml, const std::string& out = "out") {
        const fs::path db = root / "db";
        fs::remove_all(db);
        fs::create_directories(db);
        if (xml) std::ofstream(db / "test.xml", std::ios::binary) << *xml;
        const fs::path log = root / "log.txt";
        // The library leaks the lens definition it refuses (its own allocation); a sanitizer
        // build's converter must not count that as ours.
        const std::string cmd = "ASAN_OPTIONS=detect_leaks=0 '" + std::string(VX_LENSDB_CONVERT) + "' '" +
                                db.string() + "' '" + (root / "own").string() + "' - '" + (root / out).string() +
                                "' > '" + log.string() + "' 2>&1";
        const int status = std::system(cmd.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_all(log)};
    }
};

std::string lens(const std::string& model, const std::string& calibration, const std::string& more = "",
                 const std::string& crop = "1.5", const std::string& aspect = "3:2") {
    return "  <lens>\n    <maker>Test</maker>\n    <model>" + model + "</model>\n    <mount>Test</mount>\n" + more +
           "    <cropfactor>" + crop + "</cropfactor>\n    <aspect-ratio>" + aspect + "</aspect-ratio>\n" +
           "    <calibration>\n      " + calibration + "\n    </calibration>\n  </lens>\n";
}

std::string database(const std::string& lenses) { return "<lensdatabase version=\"1\">\n" + lenses + "</lensdatabase>\n"; }

const std::string kGood = lens("Good", R"(<distortion model="ptlens" focal="20" a="0.01" b="-0.03" c="0.01"/>)");

TEST_F(Converter, DamagedDatabasesEndTheStepWithAClearError) {
    // A billion laughs: each entity ten of the one before.
    std::string bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE lensdatabase [\n <!ENTITY lol0 \"lol\">\n";
    for (int n = 1; n <= 9; ++n) {
        bomb += " <!ENTITY lol" + std::to_string(n) + " \"";
        for (int i = 0; i < 10; ++i) bomb += "&lol" + std::to_string(n - 1) + ";";
        bomb += "\">\n";
    }
    bomb += "]>\n<lensdatabase version=\"1\"><lens><maker>&lol9;</maker></lens></lensdatabase>\n";
    const std::string full = database(kGood);
    struct Case {
        const char* what;
        std::optional<std::string> xml;
        const char* message;
    };
    const Case cases[] = {
        {"truncated", full.substr(0, full.size() / 2), "test.xml\": not a lens database the library can read"},
        {"not XML", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "test.xml\": not a lens database the library can read"},
        {"empty file", std::string(), "test.xml\": not a lens database the library can read"},
        {"not XML up to its end tag", "\x01\x02 <<lens>> & </lensdatabase>", "test.xml\": not a lens database the library can read"},
        {"entity bomb", bomb, "test.xml\": not a lens database the library can read"},
        {"a lens the library refuses", database(lens("Crop zero", R"(<distortion model="poly3" focal="20" k1="0.01"/>)", "", "0")),
         "test.xml\": not a lens database the library can read"},
        {"an empty folder", std::nullopt, "no database files in"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ConvertRun r = convert(c.xml);
        EXPECT_EQ(r.rc, 1) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(root / "out")) << "nothing is written";
    }
}

TEST_F(Converter, NamesEverySettingAndLensItLeavesOutWithItsReason) {
    const std::string bad_fisheye = "    <type>equisolid</type>\n";
    struct Case {
        const char* what;
        std::string lens;
        const char* message;  // after "left out test.xml: Test "
    };
    const Case cases[] = {
        {"no calibration", lens("None", ""), "None (crop 1.5): no distortion calibration"},
        {"unknown model", lens("Model", R"(<distortion model="none" focal="20" k1="0.01"/>)"),
         "Model (crop 1.5) at 20 mm: an unknown distortion model"},
        {"a term that is not finite", lens("Nan", R"(<distortion model="ptlens" focal="20" a="nan" b="-0.03" c="0.01"/>)"),
         "Nan (crop 1.5) at 20 mm: a value that is not finite"},
        {"an infinite term", lens("Inf", R"(<distortion model="poly3" focal="20" k1="inf"/>)"),
         "Inf (crop 1.5) at 20 mm: a value that is not finite"},
        {"no positive scale term", lens("Scale", R"(<distortion model="poly3" focal="20" k1="1"/>)"),
         "Scale (crop 1.5) at 20 mm: no positive scale term"},
        {"no positive focal length", lens("Focal", R"(<distortion model="poly3" focal="0" k1="0.01"/>)"),
         "Focal (crop 1.5) at 0 mm: no positive focal length"},
        {"a coefficient beyond single precision", lens("Huge", R"(<distortion model="poly5" focal="20" k1="0.01" k2="1e37"/>)"),
         "Huge (crop 1.5) at 20 mm: a coefficient beyond single precision"},
        {"an absurd aspect", lens("Wide", R"(<distortion model="poly3" focal="20" k1="0.01"/>)", "", "1.5", "1000:1"),
         "Wide (crop 1.5): aspect ratio 1000 is absurd"},
        {"an aspect that is no number", lens("Aspect", R"(<distortion model="poly3" focal="20" k1="0.01"/>)", "", "1.5", "nan"),
         "Aspect (crop 1.5): aspect ratio nan is not positive"},
        {"a crop factor that is no number", lens("Crop", R"(<distortion model="poly3" focal="20" k1="0.01"/>)", "", "nan"),
         "Crop (crop nan): no positive crop factor"},
        {"a fisheye fit beyond 0.01 px", lens("Fisheye", R"(<distortion model="ptlens" focal="12" a="0.05" b="-0.1" c="0.05"/>)", bad_fisheye),
         "Fisheye (crop 1.5) at 12 mm: the fisheye fit is off by 0.9"},
        {"a fisheye whose radius turns back", lens("Circular", R"(<distortion model="poly3" focal="8" k1="-0.3"/>)", bad_fisheye),
         "Circular (crop 1.5) at 8 mm: no fisheye fit (the radius does not grow up to the frame's corner)"},
        {"a projection the models lack", lens("Pano", R"(<distortion model="poly3" focal="8" k1="-0.01"/>)", "    <type>panoramic</type>\n"),
         "Pano (crop 1.5): a projection the lens models lack (panoramic)"},
        {"a second model on one lens",
         lens("Mixed", R"(<distortion model="ptlens" focal="20" a="0.01" b="-0.03" c="0.01"/>
      <distortion model="poly3" focal="30" k1="0.01"/>)"),
         "Mixed (crop 1.5) at 30 mm: a poly3 calibration where the library interpolates the lens's ptlens calibrations"},
    };
    std::string all = kGood;
    for (const auto& c : cases) all += c.lens;
    const ConvertRun r = convert(database(all));
    ASSERT_EQ(r.rc, 0) << r.output;
    for (const auto& c : cases)
        EXPECT_NE(r.output.find(std::string("vx_lensdb_convert: left out test.xml: Test ") + c.message), std::string::npos)
            << c.what << "\n" << r.output;
    // The good lens and the mixed one's ptlens calibration are kept; nothing else.
    EXPECT_TRUE(fs::exists(root / "out/Test/Good_crop1.5.json"));
    EXPECT_TRUE(fs::exists(root / "out/Test/Mixed_crop1.5.json"));
    EXPECT_FALSE(fs::exists(root / "out/Test/Nan_crop1.5.json"));
    EXPECT_FALSE(fs::exists(root / "out/Test/Huge_crop1.5.json"));
}

// The library keeps the last of two calibrations at one focal length; a zoom gets positions
// between its calibrations and a stills lens its copies for video; the same database gives the
// same files, byte for byte.
TEST_F(Converter, IsReproducibleAndKeepsTheLibrarysChoice) {
    const std::string zoom = lens("Zoom", R"(<distortion model="ptlens" focal="18" a="0.02" b="-0.06" c="0.02"/>
      <distortion model="ptlens" focal="30" a="0.9" b="0.9" c="0.9"/>
      <distortion model="ptlens" focal="30" a="0.005" b="-0.01" c="0.002"/>
      <distortion model="ptlens" focal="55" a="0.001" b="0.004" c="-0.002"/>)");
    const std::string xml = database(kGood + zoom);
    ASSERT_EQ(convert(xml, "a").rc, 0);
    ASSERT_EQ(convert(xml, "b").rc, 0);
    std::map<std::string, std::string> a, b;
    for (const auto& e : fs::recursive_directory_iterator(root / "a"))
        if (e.is_regular_file()) a[fs::relative(e.path(), root / "a").generic_string()] = read_all(e.path());
    for (const auto& e : fs::recursive_directory_iterator(root / "b"))
        if (e.is_regular_file()) b[fs::relative(e.path(), root / "b").generic_string()] = read_all(e.path());
    EXPECT_EQ(a, b);
    const std::string z = a["Test/Zoom_crop1.5.json"];
    ASSERT_FALSE(z.empty());
    // The second calibration at 30 mm counts (the first, with no positive scale term, would be
    // left out and named).
    // The zoom's positions lie beside its profile: the frame's centre, then one a line (key, mm,
    // focal length in pixels, coefficients).
    const std::string zp = a["Test/Zoom_crop1.5.positions"];
    ASSERT_EQ(zp.rfind("2304 1536\n18 18 ", 0), 0u) << zp;
    EXPECT_NE(zp.find("\n30 30 "), std::string::npos) << zp;
    EXPECT_EQ(convert(xml, "c").output.find("at 30 mm"), std::string::npos);
    // Positions between the calibrations, beside the three calibrated ones.
    const auto positions = static_cast<std::size_t>(std::count(zp.begin(), zp.end(), '\n')) - 1;
    EXPECT_GT(positions, 6u) << zp;
    EXPECT_EQ(z.find("interpolations"), std::string::npos) << z;
    EXPECT_NE(z.find("\"identifier\": \"lensdb:Test/Zoom/crop 1.5/16:9\"}"), std::string::npos) << z;
    EXPECT_NE(z.find("{\"width\": 4608, \"height\": 2430, \"identifier\": \"lensdb:Test/Zoom/crop 1.5/17:9\"}"),
              std::string::npos)
        << z;
}

#elif VANTORIX_ORACLE_TESTS

TEST(Converter, DamagedDatabasesEndTheStepWithAClearError) {
    VX_REQUIRE_ORACLE(false, "the lens database's library (liblensfun-dev), which the converter is built on");
}

#endif  // VX_LENSDB_CONVERT

}  // namespace
}  // namespace vantorix::core
