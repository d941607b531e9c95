// What a user sees of a set-up in the plug-in's log file and the Status parameter, through the
// bundle in vantorix-host as a host runs it: the switches of the environment (the render modes
// declared, the values refused), a correct set-up on a machine without a GPU (nothing above Info),
// and a damaged file, a clip without motion data, a project whose files are gone and a lens profile
// that does not load (each a warning, and the Status hint saying it).

#include "vantorix/platform/process.hpp"
#include "vantorix/platform/system.hpp"
#include "vantorix/testing/oracle.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>

#if !defined(_WIN32)

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kGoPro = std::string(VANTORIX_TEST_DATA_DIR) + "/gopro/max-heromode.mp4";

// A copy of the bundle in a scratch folder, so that its log file is this test's own.
class HostLog : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / fmt::format("vx-host-log-{}-{}", vantorix::platform::process_id(),
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "cwd");
        fs::copy(VANTORIX_BUNDLE_DIR, root / "Vantorix.ofx.bundle", fs::copy_options::recursive);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // vantorix-host with the environment's switches as a user has them (the tests' own
    // VANTORIX_WGPU_ADAPTERS left out) plus `environment`; its standard output.
    std::string host(const std::vector<std::string>& environment, const std::vector<std::string>& args) {
        fs::remove(root / "Vantorix.ofx.log");
        std::vector<std::string> all = {"-u", "VANTORIX_WGPU_ADAPTERS", "-u", "NO_OPENCL", "-u", "NO_WGPU",
                                        "-u", "VANTORIX_OPENCL_DEVICES", "-C", (root / "cwd").string()};
        all.insert(all.end(), environment.begin(), environment.end());
        all.push_back(VANTORIX_HOST_TOOL);
        all.push_back((root / "Vantorix.ofx.bundle").string());
        all.insert(all.end(), args.begin(), args.end());
        auto run = vantorix::platform::run_process("/usr/bin/env", all, {.timeout = std::chrono::seconds(120)});
        EXPECT_TRUE(run) << (run ? "" : run.error().message);
        if (!run) return {};
        EXPECT_EQ(run->exit_code, 0) << run->standard_error;
        return run->standard_output;
    }
    std::string log_file() {
        std::ifstream in(root / "Vantorix.ofx.log", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // The log's lines at `level` ("WARN", "ERROR"), without their time.
    std::vector<std::string> lines_at(const std::string& level) {
        std::vector<std::string> out;
        std::istringstream in(log_file());
        const std::string tag = "[" + level + "] ";
        for (std::string line; std::getline(in, line);)
            if (const auto at = line.find(tag); at != std::string::npos && at < 12) out.push_back(line.substr(at + tag.size()));
        return out;
    }
    std::vector<std::string> loud_lines() {
        auto out = lines_at("WARN");
        for (auto& e : lines_at("ERROR")) out.push_back(std::move(e));
        return out;
    }
    // The last value the plug-in wrote into a property of the Status parameter.
    static std::string last_status(const std::string& out, const std::string& property) {
        const std::string head = "propSetString param:Status." + property + "[0] = \"";
        std::string value;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            if (const auto at = line.find(head); at != std::string::npos) {
                value = line.substr(at + head.size());
                if (!value.empty()) value.pop_back();  // the closing quote
            }
        return value;
    }
    fs::path root;
};

// Each switch as the README gives it: the OpenCL render mode is declared only while OpenCL is on
// (any value of NO_OPENCL but the empty one switches it off), and a value a variable does not take
// is said once, naming the variable, the value and the values it takes.
TEST_F(HostLog, SwitchesTakeEffectBeforeDescribeAndRefusedValuesAreSaidOnce) {
    const std::vector<std::string> opencl_host = {"--host-string", "OfxImageEffectPropOpenCLRenderSupported=true",
                                                  "Load", "Describe", "Describe", "Unload"};
    const std::string declared = "descriptor.OfxImageEffectPropOpenCLRenderSupported[0] = \"true\"";
    // PoCL's device is a CPU one: listed once every device type is asked for.
    VX_REQUIRE_ORACLE(host({"VANTORIX_OPENCL_DEVICES=all"}, opencl_host).find(declared) != std::string::npos,
                      "PoCL (pocl-opencl-icd) as an OpenCL device");
    struct Case {
        std::vector<std::string> environment;
        bool declared;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {{"VANTORIX_OPENCL_DEVICES=all"}, true, {}},
        {{"VANTORIX_OPENCL_DEVICES=all", "NO_OPENCL=1"}, false, {}},
        {{"VANTORIX_OPENCL_DEVICES=all", "NO_OPENCL=0"}, false, {}},
        {{"VANTORIX_OPENCL_DEVICES=all", "NO_OPENCL="}, true, {}},
        {{"VANTORIX_OPENCL_DEVICES=CPU"},
         false,
         {"VANTORIX_OPENCL_DEVICES holds \"CPU\", a value it does not take (\"all\", or \"gpu\", \"cpu\" and "
          "\"accelerator\" joined by \"+\" such as \"cpu+gpu\", in lower case); GPUs and accelerators are used"}},
        {{"VANTORIX_OPENCL_DEVICES=all", "VANTORIX_WGPU_ADAPTERS=ALL"},
         true,
         {"VANTORIX_WGPU_ADAPTERS holds \"ALL\", a value it does not take (only \"all\", in lower case); software "
          "adapters are left out"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.environment));
        const std::string out = host(c.environment, opencl_host);
        EXPECT_EQ(out.find(declared) != std::string::npos, c.declared) << out;
        EXPECT_EQ(lines_at("WARN"), c.warnings) << log_file();
        EXPECT_TRUE(lines_at("ERROR").empty()) << log_file();
    }
    // With a case slip the software adapter stays left out, as the warning says.
    EXPECT_THAT(log_file(), Not(HasSubstr("[INFO] WebGPU adapter: llvmpipe")));
}

// A clean run on this machine (no GPU: llvmpipe left out on purpose, the frames on the CPU warp, no
// lens folder on disk): the log holds nothing above Info, and says why at Info.
TEST_F(HostLog, ACorrectSetUpLogsNothingAboveInfo) {
    const std::string out = host({}, {"--source-video", kGoPro, "--source-depth", "byte", "--threads", "2", "Load",
                                      "Describe", "DescribeInContext", "CreateInstance", "Set:gyrodata=" + kGoPro,
                                      "Render:0-3", "DestroyInstance", "Unload"});
    ASSERT_THAT(out, HasSubstr("Render:0-3 -> 0 (kOfxStatOK)"));
    EXPECT_EQ(last_status(out, "OfxPropLabel"), "OK");
    EXPECT_EQ(last_status(out, "OfxParamPropHint"), "OK");
    EXPECT_EQ(loud_lines(), std::vector<std::string>{}) << log_file();
    const std::string text = log_file();
    EXPECT_THAT(text, HasSubstr("[INFO] No lens profiles directory: looked for ./resources/camera_presets/"));
    EXPECT_THAT(text, Not(HasSubstr("Lens profiles directory: \n")));
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\[INFO\] WebGPU not set up \([^\n]*\): the frames go to the next back end)")))
        << text;
}

std::uint32_t be32(const std::string& d, std::size_t at) {
    return std::uint32_t(std::uint8_t(d[at])) << 24 | std::uint32_t(std::uint8_t(d[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(d[at + 2])) << 8 | std::uint32_t(std::uint8_t(d[at + 3]));
}

// Adds `shift` to every 32-bit chunk offset (stco) in the boxes of moov[begin, end).
void shift_chunk_offsets(std::string& moov, std::size_t begin, std::size_t end, std::uint32_t shift) {
    for (std::size_t at = begin; at + 8 <= end;) {
        const std::size_t size = be32(moov, at);
        if (size < 8 || at + size > end) return;
        const std::string type = moov.substr(at + 4, 4);
        if (type == "trak" || type == "mdia" || type == "minf" || type == "stbl")
            shift_chunk_offsets(moov, at + 8, at + size, shift);
        if (type == "stco")
            for (std::size_t k = 0, n = be32(moov, at + 12); k < n && at + 20 + 4 * k <= at + size; ++k) {
                const std::size_t p = at + 16 + 4 * k;
                const std::uint32_t v = be32(moov, p) + shift;
                for (int b = 0; b < 4; ++b) moov[p + b] = char(v >> (24 - 8 * b));
            }
        at += size;
    }
}

// The clip with its index (moov) first, as cameras that write it first lay it out (the chunk
// offsets moved by its size), cut after `keep` of its bytes: a recording that stopped early.
std::string cut_camera_file(const std::string& from, const fs::path& to, double keep) {
    std::ifstream in(from, std::ios::binary);
    const std::string d{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::map<std::string, std::string> top;
    for (std::size_t at = 0; at + 8 <= d.size();) {
        const std::size_t size = be32(d, at);
        if (size < 8) return {};
        top[d.substr(at + 4, 4)] = d.substr(at, size);
        at += size;
    }
    std::string moov = top["moov"];
    shift_chunk_offsets(moov, 8, moov.size(), static_cast<std::uint32_t>(moov.size()));
    const std::string whole = top["ftyp"] + moov + top["mdat"];
    std::ofstream(to, std::ios::binary) << whole.substr(0, static_cast<std::size_t>(static_cast<double>(whole.size()) * keep));
    return to.string();
}

// What the user must act on: each a warning in the log and the Status hint leading with it (the
// label stays the status's own). A damaged file's reader warnings reach the log.
TEST_F(HostLog, DamagedAndMissingFilesAreWarnedAndShownInTheStatusHint) {
    const std::string cut = cut_camera_file(kGoPro, root / "cut.mp4", 0.6);
    ASSERT_FALSE(cut.empty());
    const std::string plain = (root / "plain clip.mp4").string();
    VX_REQUIRE_ORACLE(std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=320x180:rate=30000/1001 -t 1 "
                                   "-pix_fmt yuv420p '" + plain + "'")
                                      .c_str()) == 0,
                      "ffmpeg");
    const std::string project = (root / "moved.vantorix").string(), gone = (root / "gone.mp4").string();
    std::ofstream(project) << fmt::format(
        R"({{"videofile": "{0}", "video_info": {{"width": 848, "height": 480, "fps": 29.97002997002997,)"
        R"( "duration_ms": 10510.5, "num_frames": 315}}, "gyro_source": {{"filepath": "{0}"}}}})",
        gone);
    const std::string not_synced =
        "Gyro data is not synced with the video, open the video in Vantorix and add sync points (eg. by doing autosync)";
    struct Case {
        std::string what, gyrodata, lens;
        std::string warning;  // a regular expression for the warning that must be there
        std::size_t warnings;  // how many there are
        std::string label, hint;  // the hint's start
    };
    const Case cases[] = {
        {"a recording cut short", cut, "",
         R"(^\d+ of \d+ metadata samples lie beyond the end of the file \(\d+ bytes\) and are skipped$)", 0, "OK", "OK"},
        {"a clip without motion data", plain, "",
         "^No motion data in " + plain + R"( \(Unsupported file format\): its frames are not stabilized\.$)", 1,
         "Not synced. Open in Vantorix",
         "No motion data in " + plain + " (Unsupported file format): its frames are not stabilized. " + not_synced},
        {"a project whose video is gone", project, "",
         "^The video file " + gone + " that the project " + project +
             R"( names is missing: the clip has no motion data\.$)",
         1, "Not synced. Open in Vantorix",
         "The video file " + gone + " that the project " + project + " names is missing: the clip has no motion data. " +
             not_synced},
        {"a lens profile whose file is gone", kGoPro, (root / "lens.json").string(),
         "^The lens profile " + (root / "lens.json").string() +
             R"( failed to load \(open: No such file or directory[^)]*\)\): the clip keeps the lens it had\.$)",
         1, "OK", "The lens profile " + (root / "lens.json").string() + " failed to load ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"--source-video", kGoPro, "--source-depth", "byte", "Load", "Describe",
                                         "DescribeInContext", "CreateInstance"};
        if (!c.lens.empty()) args.push_back("Set:EmbeddedLensProfile=" + c.lens);
        for (std::string a : {"Set:gyrodata=" + c.gyrodata, std::string("Render:0-1"), std::string("DestroyInstance"),
                              std::string("Unload")})
            args.push_back(a);
        const std::string out = host({}, args);
        ASSERT_THAT(out, HasSubstr("Render:0-1 -> 0 (kOfxStatOK)"));
        const auto warnings = lines_at("WARN");
        const auto found = std::count_if(warnings.begin(), warnings.end(),
                                         [&](const std::string& w) { return std::regex_search(w, std::regex(c.warning)); });
        EXPECT_GE(found, 1) << log_file();
        if (c.warnings) EXPECT_EQ(warnings.size(), c.warnings) << log_file();
        EXPECT_TRUE(lines_at("ERROR").empty()) << log_file();
        EXPECT_EQ(last_status(out, "OfxPropLabel"), c.label);
        EXPECT_THAT(last_status(out, "OfxParamPropHint"), ::testing::StartsWith(c.hint));
    }
}

}  // namespace

#endif
