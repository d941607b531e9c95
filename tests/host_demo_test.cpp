// The main job end to end, as scripts/demo runs it: a shaky clip with a known camera motion and
// its project, stabilized through the plug-in in vantorix-host on four threads, and the motion
// left between frames measured from the pictures. With the true motion log the residual must be a
// small part of the input shake; with a log that turns the wrong way, or says the camera never
// moved, it must not be, or the measurement would prove nothing.

#include "vantorix/platform/process.hpp"
#include "vantorix/platform/system.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>

#if VANTORIX_ORACLE_TESTS && !defined(_WIN32) && defined(VANTORIX_DEMO_CLIP_TOOL)

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Motion {
    double known = 0;   // rms frame-to-frame shift the generator's camera motion makes, pixels
    double before = 0;  // measured in the shaky clip
    double after = 0;   // measured in the stabilized one
};

class DemoJob : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / fmt::format("vx-demo-{}-{}", vantorix::platform::process_id(),
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string run(const std::string& program, const std::vector<std::string>& args) {
        auto r = vantorix::platform::run_process(program, args, {.timeout = 300s});
        EXPECT_TRUE(r) << (r ? "" : r.error().message);
        if (!r) return {};
        EXPECT_EQ(r->exit_code, 0) << r->standard_output << r->standard_error;
        return r->standard_output;
    }
    // Generates the clip with `log` as its motion log, stabilizes it, measures both.
    Motion stabilize(const std::string& log, int frames, const std::vector<std::string>& host_options = {}) {
        const std::string shaky = (dir / (log + ".mkv")).string(), project = (dir / (log + ".vantorix")).string();
        const std::string stable = (dir / (log + "-stable.mkv")).string();
        const std::string made = run(VANTORIX_DEMO_CLIP_TOOL, {"make", "--video", shaky, "--project", project, "--log",
                                                               log, "--size", "320x180", "--frames", std::to_string(frames)});
        Motion m;
        std::smatch known;
        if (std::regex_search(made, known, std::regex("at the centre: rms ([0-9.]+) pixels"))) m.known = std::stod(known[1]);
        std::vector<std::string> args{VANTORIX_BUNDLE_DIR, "--source-video", shaky, "--source-depth", "byte",
                                      "--threads", "4", "--output-video", stable};
        args.insert(args.end(), host_options.begin(), host_options.end());
        for (std::string a : {"Load", "Describe", "DescribeInContext", "CreateInstance"}) args.push_back(a);
        args.push_back("Set:gyrodata=" + project);
        args.push_back(fmt::format("Render:0-{}", frames - 1));
        args.push_back("DestroyInstance");
        args.push_back("Unload");
        const std::string host = run(VANTORIX_HOST_TOOL, args);
        EXPECT_NE(host.find(fmt::format("Render:0-{} -> 0 (kOfxStatOK)", frames - 1)), std::string::npos) << host;
        EXPECT_NE(host.find(fmt::format("output video: {} frames written", frames)), std::string::npos);
        const std::string measured = run(VANTORIX_DEMO_CLIP_TOOL, {"compare", "--before", shaky, "--after", stable});
        std::smatch match;
        const std::regex rms("  before: mean [0-9.]+, rms ([0-9.]+),[^\\n]*\\n  after:  mean [0-9.]+, rms ([0-9.]+),");
        EXPECT_TRUE(std::regex_search(measured, match, rms)) << measured;
        if (match.size() == 3) {
            m.before = std::stod(match[1]);
            m.after = std::stod(match[2]);
        }
        return m;
    }
    fs::path dir;
};

TEST_F(DemoJob, TheTrueMotionLogLeavesLittleOfTheShake) {
    const Motion m = stabilize("true", 30);
    EXPECT_GT(m.known, 2.0);  // the clip does shake: pixels per frame at 320 x 180
    // The measurement finds the motion the generator put in (rolling shutter and roll make the
    // picture's motion differ a little from the centre's).
    EXPECT_NEAR(m.before, m.known, 0.2 * m.known);
    EXPECT_LT(m.after, 0.15 * m.before);
}

// The frames rendered through WebGPU (on Dawn, the first back end here) leave
// the residual the CPU warp leaves (NO_WGPU: every frame on the CPU).
TEST_F(DemoJob, TheGpuAbstractionLeavesTheCpuRendersResidual) {
    const Motion gpu = stabilize("true", 30);
    const Motion cpu = stabilize("true", 30, {"--no-wgpu"});
    EXPECT_NEAR(gpu.before, cpu.before, 1e-9);
    EXPECT_NEAR(gpu.after, cpu.after, 0.01 * cpu.before) << "GPU " << gpu.after << ", CPU " << cpu.after;
    EXPECT_LT(gpu.after, 0.15 * gpu.before);
}

TEST_F(DemoJob, AWrongMotionLogLeavesTheShake) {
    for (const char* log : {"inverted", "none"}) {
        SCOPED_TRACE(log);
        const Motion m = stabilize(log, 30);
        EXPECT_GT(m.before, 2.0);
        EXPECT_GT(m.after, 0.5 * m.before);
    }
}

// The frames of a video as RGBA bytes, decoded by ffmpeg.
std::vector<std::uint8_t> decoded(const std::string& video) {
    const std::string cmd = "ffmpeg -v error -i '" + video + "' -f rawvideo -pix_fmt rgba -";
    std::FILE* p = popen(cmd.c_str(), "r");
    std::vector<std::uint8_t> out;
    if (!p) return out;
    std::uint8_t buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.insert(out.end(), buf, buf + n);
    pclose(p);
    return out;
}

bool have_pocl() { return std::system("clinfo -l 2>/dev/null | grep -q 'Device #'") == 0; }

// OpenCL mode: the host's own PoCL context, queue and buffers handed to the plug-in (PoCL's device
// is a CPU one, so every device type is offered), against the CPU-mode render through the CPU warp.
TEST_F(DemoJob, OpenClModeRendersWhatCpuModeRendersAndAFailureEndsOnTheCpu) {
    if (!have_pocl()) {
        if (std::getenv("CI")) FAIL() << "oracle missing under CI: PoCL (scripts/install-deps)";
        GTEST_SKIP() << "PoCL missing";
    }
    constexpr int kFrames = 6;
    const std::string shaky = (dir / "clip.mkv").string(), project = (dir / "clip.vantorix").string();
    run(VANTORIX_DEMO_CLIP_TOOL, {"make", "--video", shaky, "--project", project, "--log", "true", "--size", "320x180",
                                  "--frames", std::to_string(kFrames)});
    auto render = [&](const std::string& out, std::vector<std::string> extra) {
        // (--no-wgpu: a CPU-mode frame is the CPU warp's, not WebGPU's)
        std::vector<std::string> args = {"VANTORIX_OPENCL_DEVICES=all", VANTORIX_HOST_TOOL, VANTORIX_BUNDLE_DIR, "--no-wgpu"};
        args.insert(args.end(), extra.begin(), extra.end());
        for (std::string a : {"--source-video", shaky.c_str(), "--source-depth", "byte", "--threads", "2", "--output-video",
                              out.c_str(), "Load", "Describe", "DescribeInContext", "CreateInstance"})
            args.push_back(a);
        args.push_back("Set:gyrodata=" + project);
        args.push_back(fmt::format("Render:0-{}", kFrames - 1));
        args.push_back("Unload");
        return run("/usr/bin/env", args);
    };
    // the CPU mode through the CPU warp: no OpenCL device of the default types here, and the GPU
    // abstraction switched off
    const std::string cpu_video = (dir / "cpu.mkv").string();
    const std::string cpu = run(VANTORIX_HOST_TOOL, {VANTORIX_BUNDLE_DIR, "--no-wgpu", "--source-video", shaky, "--source-depth", "byte",
                                                     "--output-video", cpu_video, "Load", "Describe", "DescribeInContext",
                                                     "CreateInstance", "Set:gyrodata=" + project,
                                                     fmt::format("Render:0-{}", kFrames - 1), "Unload"});
    ASSERT_NE(cpu.find(fmt::format("Render:0-{} -> 0 (kOfxStatOK)", kFrames - 1)), std::string::npos) << cpu;
    const std::string cl_video = (dir / "opencl.mkv").string();
    const std::string cl = render(cl_video, {"--opencl"});
    EXPECT_NE(cl.find("descriptor.OfxImageEffectPropOpenCLRenderSupported[0] = \"true\""), std::string::npos) << cl;
    std::size_t in_opencl = 0;
    for (std::size_t at = 0; (at = cl.find(", in OpenCL mode\n", at)) != std::string::npos; ++at) ++in_opencl;
    EXPECT_EQ(in_opencl, std::size_t(kFrames)) << cl;
    const auto a = decoded(cpu_video), b = decoded(cl_video);
    ASSERT_EQ(a.size(), std::size_t(kFrames) * 320 * 180 * 4);
    ASSERT_EQ(a.size(), b.size());
    std::size_t over_one = 0, differ = 0;
    int worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const int d = std::abs(int(a[i]) - int(b[i]));
        differ += d > 0;
        over_one += d > 1;
        worst = std::max(worst, d);
    }
    std::printf("OpenCL mode against CPU mode: %zu of %zu bytes differ, %zu by more than one, worst %d\n", differ,
                a.size(), over_one, worst);
    EXPECT_LE(worst, 1);

    // output buffers too short for the frame: every OpenCL render fails with 1002 and the host
    // renders the frame again in CPU mode
    const std::string failed_video = (dir / "failed.mkv").string();
    const std::string failed = render(failed_video, {"--opencl-short-output"});
    std::size_t again = 0;
    for (std::size_t at = 0; (at = failed.find("rendered again in CPU mode after the OpenCL render failed (1002)", at)) !=
                             std::string::npos;
         ++at)
        ++again;
    EXPECT_EQ(again, std::size_t(kFrames)) << failed;
    EXPECT_NE(failed.find(fmt::format("Render:0-{} -> 0 (kOfxStatOK)", kFrames - 1)), std::string::npos);
    const auto c = decoded(failed_video);
    ASSERT_EQ(c.size(), a.size());
    int worst_failed = 0;
    for (std::size_t i = 0; i < a.size(); ++i) worst_failed = std::max(worst_failed, std::abs(int(a[i]) - int(c[i])));
    EXPECT_LE(worst_failed, 1);
}

}  // namespace

#endif
