// The bundle in the vantorix-host program, run as a child process the way a user runs it: the
// whole lifecycle, the parameter table with and without a fuscript beside the host, the region of
// definition, a host that lacks a property, the log file beside the bundle, the answers to what
// the plug-in sets and the record of threads.

#include "vantorix/platform/process.hpp"
#include "vantorix/platform/system.hpp"
#include "vantorix/testing/oracle.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#if !defined(_WIN32)

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

const fs::path kBundle = VANTORIX_BUNDLE_DIR;

// A copy of the bundle in a scratch folder (so its log file is this test's own), and a working
// folder for the host.
class HostLifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / fmt::format("vx-host-{}-{}", vantorix::platform::process_id(),
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "cwd");
        fs::copy(kBundle, root / "Vantorix.ofx.bundle", fs::copy_options::recursive);
        before = fs::current_path();
    }
    void TearDown() override {
        fs::current_path(before);
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // vantorix-host with `args` after the bundle, in the scratch working folder.
    vantorix::platform::ProcessOutput run(std::vector<std::string> args) {
        args.insert(args.begin(), (root / "Vantorix.ofx.bundle").string());
        fs::current_path(root / "cwd");
        auto run = vantorix::platform::run_process(VANTORIX_HOST_TOOL, args, {.timeout = std::chrono::seconds(120)});
        fs::current_path(before);
        EXPECT_TRUE(run) << (run ? "" : run.error().message);
        return run ? *run : vantorix::platform::ProcessOutput{-1, {}, {}, false};
    }
    std::string host(std::vector<std::string> args, int expected_exit = 0) {
        const auto out = run(std::move(args));
        EXPECT_EQ(out.exit_code, expected_exit) << out.standard_error;
        return out.standard_output;
    }
    std::string log_file() {
        std::ifstream in(root / "Vantorix.ofx.log", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    fs::path root;
    fs::path before;
};

TEST_F(HostLifecycle, WholeLifecycle) {
    const std::string out =
        host({"Load", "Describe", "DescribeInContext", "CreateInstance", "GetRegionOfDefinition", "Render",
              "Press:gyrodata", "PurgeCaches", "DestroyInstance", "Unload"});
    for (const char* line : {"Load -> 0 (kOfxStatOK)\n", "Describe -> 0 (kOfxStatOK)\n",
                             "DescribeInContext -> 0 (kOfxStatOK)\n", "CreateInstance -> 0 (kOfxStatOK)\n",
                             "GetRegionOfDefinition -> 0 (kOfxStatOK)\n", "  region of definition: 0, 0, 16, 8\n",
                             "Render -> 1 (kOfxStatFailed)\n", "Press:gyrodata -> 0 (kOfxStatOK)\n",
                             "PurgeCaches -> 0 (kOfxStatOK)\n", "DestroyInstance -> 0 (kOfxStatOK)\n",
                             "Unload -> 14 (kOfxStatReplyDefault)\n"})
        EXPECT_THAT(out, HasSubstr(line));
    // The descriptor's properties as the host kept them.
    EXPECT_THAT(out, HasSubstr("  OfxImageEffectPluginPropGrouping = \"Warp\"\n"));
    EXPECT_THAT(out, HasSubstr("  OfxImageEffectPropSupportedPixelDepths = \"OfxBitDepthByte\", \"OfxBitDepthShort\", "
                               "\"OfxBitDepthFloat\"\n"));
    EXPECT_THAT(out, HasSubstr("  OfxImageEffectPluginRenderThreadSafety = \"OfxImageEffectRenderFullySafe\"\n"));
    // The id the new instance made, and the host's "plug-in edited" answer to it.
    EXPECT_TRUE(std::regex_search(out, std::regex("\n  paramSetValue \"InstanceId\" = \"[1-9][0-9]{0,19}\"\n")));
    EXPECT_THAT(out, HasSubstr("  plug-in edited: InstanceChanged InstanceId -> kOfxStatOK\n"));
    // The Load, the describe actions and the instance actions all came on the host's one thread.
    EXPECT_THAT(out, HasSubstr("threads:\n  thread 1: mainEntry OfxActionLoad\n"));
    EXPECT_THAT(out, Not(HasSubstr("thread 2:")));
}

TEST_F(HostLifecycle, ParameterTableWithAndWithoutFuscript) {
    const std::string plain = host({"Load", "Describe", "DescribeInContext"});
    EXPECT_THAT(plain, HasSubstr("parameters:\n  OfxParamTypeGroup ProjectGroup\n    OfxPropLabel = \"Vantorix project\"\n"
                                 "  OfxParamTypeString InstanceId\n    OfxParamPropSecret = 1\n"));
    EXPECT_THAT(plain, HasSubstr("  OfxParamTypeDouble VideoSpeed\n    OfxParamPropDefault = 100\n"
                                 "    OfxParamPropDisplayMax = 1000\n    OfxParamPropDisplayMin = 0.0001\n"));
    EXPECT_THAT(plain, HasSubstr("  OfxParamTypePage Main\n    OfxParamPropPageChild = \"ProjectGroup\", "
                                 "\"AdjustGroup\", \"KeyframesGroup\", \"ToggleOverview\", \"DontDrawOutside\", "
                                 "\"IncludeProjectData\"\n"));
    EXPECT_THAT(plain, Not(HasSubstr("LoadCurrent")));

    fs::copy_file(VANTORIX_FAKE_PROGRAM, root / "cwd" / "fuscript");
    const std::string resolve = host({"Load", "Describe", "DescribeInContext"});
    EXPECT_THAT(resolve, HasSubstr("  OfxParamTypeString EmbeddedPreset\n    OfxParamPropScriptName = \"EmbeddedPreset\"\n"
                                   "    OfxParamPropSecret = 1\n  OfxParamTypePushButton LoadCurrent\n"
                                   "    OfxParamPropHint = \"Try to load project file for current video file, or try "
                                   "to stabilize that video file directly\"\n    OfxParamPropParent = \"ProjectGroup\"\n"
                                   "    OfxPropLabel = \"Load for current file\"\n  OfxParamTypeString gyrodata\n"));
    // Nothing else differs.
    const auto cut = [](const std::string& s) { return s.substr(s.find("parameters:")); };
    std::string without = cut(resolve);
    const auto at = without.find("  OfxParamTypePushButton LoadCurrent\n");
    without.erase(at, without.find("  OfxParamTypeString gyrodata\n") - at);
    EXPECT_EQ(without.substr(0, without.find("threads:")), cut(plain).substr(0, cut(plain).find("threads:")));
}

TEST_F(HostLifecycle, KeyframedEditIsReadThroughTheParameterSuite) {
    const std::string out = host({"Load", "DescribeInContext", "CreateInstance", "Key:FOV@2=1.5", "Set:Smoothness=0.25"});
    EXPECT_THAT(out, HasSubstr("Key:FOV@2=1.5 -> 0 (kOfxStatOK)\n  propSetString param:Status.OfxPropLabel[0] = "
                               "\"Calculating...\"\n"));
    EXPECT_THAT(out, HasSubstr("  FOV = 1 @2=1.5\n"));  // the key beside the declared default
    EXPECT_THAT(out, HasSubstr("  Smoothness = 0.25\n"));
    // Each edit reads the ten parameters' keys and values again.
    EXPECT_TRUE(std::regex_search(out, std::regex("thread 1: paramGetValue\n  thread 1: paramGetNumKeys\n")));
}

TEST_F(HostLifecycle, RenderStepsOfOneFrameAndOfARange) {
    // (no file is chosen: every frame fails, which the exit status says)
    const std::string out = host({"Load", "DescribeInContext", "CreateInstance", "Render:4", "Render:1-3"}, 3);
    EXPECT_THAT(out, HasSubstr("  render at 4 -> "));
    EXPECT_TRUE(std::regex_search(out, std::regex("\n  render at 1 -> [^\n]*\n  render at 2 -> [^\n]*\n"
                                                  "  render at 3 -> [^\n]*\nRender:1-3 -> ")))
        << out;
    // Renders run on render threads, not the host's first one.
    EXPECT_TRUE(std::regex_search(out, std::regex("\n  thread [2-9]: mainEntry OfxImageEffectActionRender")));
    EXPECT_THAT(out, Not(HasSubstr("thread 1: mainEntry OfxImageEffectActionRender")));
    // On four threads the frames are still reported in time order.
    const std::string four = host({"--threads", "4", "Load", "DescribeInContext", "CreateInstance", "Render:0-9"}, 3);
    std::string order;
    const std::regex line("\n  render at ([0-9]+) -> ");
    for (std::sregex_iterator it(four.begin(), four.end(), line), end; it != end; ++it)
        order += (*it)[1].str() + " ";
    EXPECT_EQ(order, "0 1 2 3 4 5 6 7 8 9 ");
    for (const char* bad : {"Render:", "Render:x", "Render:3-1", "Render:1-"})
        EXPECT_THAT(host({"Load", "CreateInstance", bad}, 2), Not(HasSubstr("render at"))) << bad;
}

// An argument or action the host refuses is named, with the reason; a refused action still ends
// the instance and unloads the plug-in, as a host that closes does.
TEST_F(HostLifecycle, RefusalsNameTheArgumentAndTheRunStillEnds) {
    const std::vector<std::string> open = {"Load", "DescribeInContext", "CreateInstance"};
    struct Case {
        std::vector<std::string> args;
        std::string said;
        bool instance;  // the run had made an instance (and loaded the plug-in)
        bool loaded;
    };
    auto after = [&](std::vector<std::string> more) {
        std::vector<std::string> all = open;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const Case cases[] = {
        {{"--bogus", "Load"}, "unknown option --bogus", false, false},
        {{"--threads", "abc", "Load"}, "--threads: not a number: abc", false, false},
        {{"--threads", "0", "Load"}, "--threads: not between 1 and 64: 0", false, false},
        {{"Load", "--threads"}, "--threads: needs a number of threads", false, false},
        {{"--render-scale", "2", "Load"}, "--render-scale: not above 0 and at most 1: 2", false, false},
        {{"--source-range", "30,1", "Load"}, "--source-range: the last frame is before the first: 30,1", false, false},
        {{"--source-components", "bgr", "Load"}, "--source-components: not rgba, rgb or alpha: bgr", false, false},
        {after({"Render:5-2"}), "Render:5-2: the last frame is before the first", true, true},
        {after({"Render:x"}), "Render:x: not a time or a range FIRST-LAST", true, true},
        {after({"Set:Bogus=1"}), "Set:Bogus=1: the plug-in has no parameter Bogus", true, true},
        {after({"Set:FOV=wide"}), "Set:FOV=wide: not a value of OfxParamTypeDouble FOV: wide", true, true},
        {after({"Key:FOV=2"}), "Key:FOV=2: not Key:NAME@TIME=VALUE", true, true},
        {{"Load", "Render:3"}, "Render:3: needs an instance (CreateInstance first)", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        const auto out = run(c.args);
        EXPECT_EQ(out.exit_code, 2);
        EXPECT_THAT(out.standard_error, HasSubstr("vantorix-host: " + c.said + "\n"));
        EXPECT_THAT(out.standard_error, Not(HasSubstr("usage:")));
        EXPECT_EQ(out.standard_output.find("\nDestroyInstance -> 0 (kOfxStatOK)\n") != std::string::npos, c.instance);
        EXPECT_EQ(out.standard_output.find("\nUnload -> ") != std::string::npos, c.loaded);
        if (c.loaded) {
            EXPECT_THAT(out.standard_output, HasSubstr("mainEntry OfxActionUnload"));
        }
        EXPECT_THAT(out.standard_output, Not(HasSubstr("render at")));
    }
}

// A new instance's parameters start at the defaults the descriptor declares, as hosts make them.
TEST_F(HostLifecycle, ParametersStartAtTheirDeclaredDefaults) {
    const std::string out = host({"Load", "Describe", "DescribeInContext", "CreateInstance"});
    const auto parameters = out.find("\nparameters:\n"), values = out.find("\ninstance parameter values:\n");
    ASSERT_NE(parameters, std::string::npos);
    ASSERT_NE(values, std::string::npos);
    const std::string declared = out.substr(parameters, values - parameters);
    const std::string instance = out.substr(values, out.find("\nthreads:\n") - values);
    // "  OfxParamTypeDouble FOV\n" … "    OfxParamPropDefault = 1\n" in the descriptor's table.
    const std::regex row(R"(  OfxParamType\w+ (\w+)\n((?:    [^\n]*\n)*))");
    const std::regex default_line(R"(    OfxParamPropDefault = ([^\n]*)\n)");
    std::size_t compared = 0;
    for (std::sregex_iterator it(declared.begin(), declared.end(), row), end; it != end; ++it) {
        const std::string name = (*it)[1], props = (*it)[2];
        std::smatch d;
        if (!std::regex_search(props, d, default_line) || d[1].str().find(',') != std::string::npos) continue;
        EXPECT_THAT(instance, HasSubstr("\n  " + name + " = " + d[1].str() + "\n")) << name;
        ++compared;
    }
    EXPECT_GE(compared, 10u);
    for (const char* value : {"\n  FOV = 1\n", "\n  VideoSpeed = 100\n", "\n  Smoothness = 0.5\n"})
        EXPECT_THAT(instance, HasSubstr(value));
}

// An output video that cannot be written is refused before anything is loaded or rendered.
TEST_F(HostLifecycle, AnOutputThatCannotBeWrittenIsRefusedBeforeRendering) {
    fs::create_directories(root / "folder");
    struct Case {
        std::string path;
        std::string said;
    };
    std::vector<Case> cases = {
        {(root / "missing" / "out.mkv").string(), "there is no folder " + (root / "missing").string()},
        {(root / "folder").string(), "is a folder"},
        // (a folder no file can be made in, whoever runs the test)
        {"/sys/out.mkv", "no file can be made in /sys: Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto out = run({"--output-video", c.path, "Load", "DescribeInContext", "CreateInstance", "Render:0-3"});
        EXPECT_EQ(out.exit_code, 1);
        EXPECT_THAT(out.standard_error, HasSubstr("vantorix-host: --output-video " + c.path + ": " + c.said));
        EXPECT_THAT(out.standard_output, Not(HasSubstr("library:")));
    }
    EXPECT_TRUE(fs::is_empty(root / "folder"));
}

// Frames and size of a video file, as ffprobe counts them: "frames,width,height".
std::string probed(const std::string& video) {
    const std::vector<std::string> args{"-v", "error", "-count_frames", "-show_entries",
                                        "stream=nb_read_frames,width,height", "-of", "csv=p=0:nk=1", video};
    auto r = vantorix::platform::run_process(*vantorix::platform::find_on_search_path("ffprobe"), args,
                                             {.timeout = std::chrono::seconds(60)});
    if (!r || r->exit_code != 0) return "ffprobe failed";
    // (ffprobe prints the entries in its own order: width, height, frames)
    return r->standard_output.substr(0, r->standard_output.find_last_not_of("\n") + 1);
}

// The GoPro clip's first 14 frames through the host as a user runs it: a range past their end
// renders the 14, leaves the failed frames out of the output video and says so in the exit
// status; numbered from 1001 at half scale every frame is whole and half the size, its Source
// fetched once; a Source of RGB components is refused.
TEST_F(HostLifecycle, FailedFramesAreLeftOutAndProxyRendersAreWhole) {
    VX_REQUIRE_ORACLE(vantorix::testing::has_program("ffmpeg") && vantorix::testing::has_program("ffprobe"),
                      "ffmpeg and ffprobe");
    const std::string gopro = std::string(VANTORIX_TEST_DATA_DIR) + "/gopro/max-heromode.mp4";
    const std::string clip = (root / "first14.mkv").string();
    const std::vector<std::string> cut_args{"-v", "error", "-nostdin", "-y", "-i", gopro, "-frames:v", "14",
                                            "-c:v", "ffv1", clip};
    auto cut = vantorix::platform::run_process(*vantorix::platform::find_on_search_path("ffmpeg"), cut_args,
                                               {.timeout = std::chrono::seconds(60)});
    ASSERT_TRUE(cut && cut->exit_code == 0);
    auto render = [&](std::vector<std::string> options, const std::string& range, const std::string& video) {
        options.insert(options.end(), {"--source-video", clip, "--source-depth", "byte", "--threads", "4",
                                       "--output-video", video, "Load", "DescribeInContext", "CreateInstance",
                                       "Set:gyrodata=" + gopro, "Render:" + range, "DestroyInstance", "Unload"});
        return run(options);
    };
    auto count = [](const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
        return n;
    };

    const std::string past = (root / "past.mkv").string();
    const auto past_end = render({}, "0-29", past);
    EXPECT_EQ(past_end.exit_code, 3) << past_end.standard_error;
    EXPECT_THAT(past_end.standard_error, HasSubstr("vantorix-host: 16 of 30 frames failed and were left out of the output video\n"));
    EXPECT_THAT(past_end.standard_output, HasSubstr("output video: 14 frames written to " + past + "\n"));
    EXPECT_EQ(count(past_end.standard_output, "), 1 source fetch\n"), 14u);
    EXPECT_EQ(count(past_end.standard_output, ", not written\n"), 16u);
    EXPECT_EQ(probed(past), "848,480,14");

    const std::string half = (root / "half.mkv").string();
    const auto proxy = render({"--source-range", "1001,1315", "--render-scale", "0.5"}, "1001-1014", half);
    EXPECT_EQ(proxy.exit_code, 0) << proxy.standard_error;
    EXPECT_EQ(count(proxy.standard_output, " -> 0 (kOfxStatOK), 1 source fetch\n"), 14u) << proxy.standard_output;
    EXPECT_EQ(probed(half), "424,240,14");

    const std::string rgb = (root / "rgb.mkv").string();
    const auto refused = render({"--source-components", "rgb"}, "0-1", rgb);
    EXPECT_EQ(refused.exit_code, 3);
    EXPECT_EQ(count(refused.standard_output, " -> 1000 (kOfxStatErrImageFormat), 1 source fetch, not written\n"), 2u)
        << refused.standard_output;
    EXPECT_THAT(refused.standard_output, HasSubstr("output video: 0 frames written"));
}

TEST_F(HostLifecycle, RegionOfDefinitionOfTheSource) {
    const std::string out = host({"--source-rod", "10,20,1930,1100", "Load", "DescribeInContext", "CreateInstance",
                                  "GetRegionOfDefinition"});
    EXPECT_THAT(out, HasSubstr("GetRegionOfDefinition -> 0 (kOfxStatOK)\n  region of definition: 10, 20, 1930, 1100\n"));
}

TEST_F(HostLifecycle, DescribeFailsWithoutMultipleClipDepths) {
    const std::string out = host({"--drop-host-property", "OfxImageEffectPropMultipleClipDepths", "Load", "Describe"});
    EXPECT_THAT(out, HasSubstr("Describe -> 1 (kOfxStatFailed)\n"));
    EXPECT_THAT(out, Not(HasSubstr("OfxPropLabel")));
}

TEST_F(HostLifecycle, LogFileLinesBesideTheBundle) {
    // The first Describe opens the file after its own records were written; the second one's reach
    // it. The Resolve query's Debug records carry the thread and the target; the binding's per-call
    // traces never reach the file.
    fs::copy_file(VANTORIX_FAKE_PROGRAM, root / "cwd" / "fuscript");
    const std::string out = host({"Load", "Describe", "Describe", "DescribeInContext", "CreateInstance",
                                  "Press:LoadCurrent", "Wait:500"});
    ASSERT_THAT(out, HasSubstr("Press:LoadCurrent -> 0 (kOfxStatOK)"));
    const std::string text = log_file();
    const std::regex info(R"(^\d\d:\d\d:\d\d \[INFO\] Host supports (OpenGL|OpenCL|CUDA|Metal): false$)");
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_GE(lines.size(), 4u) << text;
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(std::regex_match(lines[i], info)) << lines[i];
    EXPECT_THAT(lines[0], HasSubstr("OpenGL"));
    EXPECT_THAT(lines[3], HasSubstr("Metal"));
    // The fake fuscript printed nothing: both outputs in Debug records of the query's thread (not
    // the host's first), then the message, which off the main thread goes to the log.
    const std::regex debug(R"(\n\d\d:\d\d:\d\d \[DEBUG\] \(([0-9]+)\) vantorix_ofx::fuscript: fuscript stdout: \n)"
                           R"(\d\d:\d\d:\d\d \[DEBUG\] \(\1\) vantorix_ofx::fuscript: fuscript stderr: \n)"
                           R"(\d\d:\d\d:\d\d \[WARN\] Failed to query current video file path\.: This feature)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, debug)) << text;
    EXPECT_NE(m[1], "1");
    EXPECT_THAT(text, Not(HasSubstr(") ofx::")));
    EXPECT_THAT(text, Not(HasSubstr("\r")));
}

// The WebGPU adapters a host is offered on this machine without a GPU: Mesa's llvmpipe only with
// VANTORIX_WGPU_ADAPTERS=all; by default the log says it was left out and why. Either way the
// probe of the back ends leaves the host's console alone (no Vulkan loader's "Found no drivers!").
TEST_F(HostLifecycle, SoftwareAdaptersAreOfferedOnlyWhenAskedAndTheProbeKeepsTheConsoleQuiet) {
    auto describe = [&](const std::string& adapters) {
        fs::remove(root / "Vantorix.ofx.log");
        const std::vector<std::string> args = {"VANTORIX_WGPU_ADAPTERS=" + adapters, VANTORIX_HOST_TOOL,
                                               (root / "Vantorix.ofx.bundle").string(), "Load", "Describe",
                                               "Describe", "Unload"};
        // (the second Describe's records reach the log file the first one opened)
        auto run = vantorix::platform::run_process("/usr/bin/env", args, {.timeout = std::chrono::seconds(60)});
        EXPECT_TRUE(run && run->exit_code == 0) << (run ? run->standard_error : run.error().message);
        if (run) {
            EXPECT_THAT(run->standard_error, Not(HasSubstr("vkCreateInstance")));
            EXPECT_THAT(run->standard_error, Not(HasSubstr("Warning:")));
        }
        return log_file();
    };
    const std::string offered = describe("all");
    VX_REQUIRE_ORACLE(offered.find("[INFO] WebGPU adapter: llvmpipe") != std::string::npos,
                      "Mesa's llvmpipe as the WebGPU adapter (libegl-mesa0; a machine without a GPU)\n" + offered);
    const std::string by_default = describe("");
    EXPECT_THAT(by_default, Not(HasSubstr("WebGPU adapter: llvmpipe")));
    EXPECT_THAT(by_default, HasSubstr("[INFO] No WebGPU adapter\n"));
    EXPECT_TRUE(std::regex_search(by_default, std::regex(R"(WebGPU adapter llvmpipe [^\n]* \(Gl\) left out: a software rasterizer)")))
        << by_default;
}

}  // namespace

#endif
