// The bundle as hosts load and unload it: render threads of the host that outlive Unload and the
// close of the library, many cycles in one process and many processes at once, and a host that
// never unloads. Nothing of the bundle may run once it is unmapped: such a thread crashes the
// process, which the exit status shows.

#include "vantorix/platform/process.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32) && defined(VANTORIX_UNLOAD_LOOP)

namespace {

namespace fs = std::filesystem;

const std::string kBundle = VANTORIX_BUNDLE_DIR;
const std::string kClip = std::string(VANTORIX_TEST_DATA_DIR) + "/gopro/max-heromode.mp4";

struct ChildRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

ChildRun run(const std::string& program, const std::vector<std::string>& args) {
    auto r = vantorix::platform::run_process(program, args, {.timeout = std::chrono::seconds(300)});
    if (!r) return {-1, {}, r.error().message};
    return {r->exit_code, r->standard_output, r->standard_error};
}

// Several runs at once, each on a thread of its own.
std::vector<ChildRun> run_at_once(const std::string& program, const std::vector<std::string>& args, int count) {
    std::vector<ChildRun> runs(static_cast<std::size_t>(count));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < runs.size(); ++i) threads.emplace_back([&, i] { runs[i] = run(program, args); });
    for (auto& t : threads) t.join();
    return runs;
}

// The loop's line for each cycle.
struct CycleLine {
    std::string text;
    std::string frames, threads, plugin_mapped, llvmpipe_rendering, llvmpipe_after;
};

std::vector<CycleLine> cycle_lines(const std::string& out) {
    const std::regex line(R"(cycle \d+: (\d+) frames rendered, (\d+) threads, plug-in mapped (yes|no), llvmpipe threads (\d+) while rendering, (\d+) after Unload)");
    std::vector<CycleLine> cycles;
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);) {
        std::smatch m;
        if (std::regex_match(l, m, line)) cycles.push_back({l, m[1], m[2], m[3], m[4], m[5]});
    }
    return cycles;
}

TEST(Unload, ManyCyclesInOneProcessWithTheHostsThreadsAlive) {
    const ChildRun r = run(VANTORIX_UNLOAD_LOOP, {kBundle, kClip, "--cycles", "25", "--threads", "4", "--frames", "2"});
    ASSERT_EQ(r.exit_code, 0) << r.err << r.out;  // 139: a thread ran in unmapped code
    const std::vector<CycleLine> cycles = cycle_lines(r.out);
    for (const CycleLine& c : cycles) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.frames, "8");  // every frame of every cycle: a reload after the close works
        // The pool's workers sleep in the plug-in, which links oneTBB in and so stays mapped once
        // a clip was loaded.
        EXPECT_EQ(c.plugin_mapped, "yes");
        // WebGPU rendered on Dawn's OpenGL ES device (Mesa's llvmpipe threads ran),
        // and Unload stopped every one of them (our EGL display was terminated).
        EXPECT_NE(c.llvmpipe_rendering, "0");
        EXPECT_EQ(c.llvmpipe_after, "0");
    }
    EXPECT_EQ(cycles.size(), 25u) << r.out;
    // The plug-in's other threads are gone after each cycle. The pool starts a worker when a loop
    // first finds one missing and keeps it, so the count may step up now and then (on a busy
    // machine even after many cycles), by no more than the pool's workers in all; a thread left
    // behind by every cycle would raise it cycle after cycle.
    int rises = 0;
    for (std::size_t i = 1; i < cycles.size(); ++i) rises += std::stoi(cycles[i].threads) > std::stoi(cycles[i - 1].threads);
    EXPECT_LE(rises, 3) << r.out;
    if (!cycles.empty()) {
        const int workers = static_cast<int>(std::max(1u, std::thread::hardware_concurrency())) - 1;
        EXPECT_LE(std::stoi(cycles.back().threads) - std::stoi(cycles.front().threads), workers) << r.out;
    }
}

// With WebGPU switched off nothing of it starts.
TEST(Unload, CyclesWithTheGpuAbstractionOff) {
    const ChildRun r = run(VANTORIX_UNLOAD_LOOP, {kBundle, kClip, "--cycles", "3", "--threads", "2", "--no-wgpu"});
    ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
    const std::vector<CycleLine> cycles = cycle_lines(r.out);
    for (const CycleLine& c : cycles) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.frames, "4");
        EXPECT_EQ(c.llvmpipe_rendering, "0");
        EXPECT_EQ(c.llvmpipe_after, "0");
    }
    EXPECT_EQ(cycles.size(), 3u) << r.out;
}

// Render threads that end before Unload leave nothing that holds the library, so the close
// would unmap it; the pool's workers, which run in the plug-in's code, live on. The plug-in stays
// mapped because it pinned itself at the first clip load.
TEST(Unload, RenderThreadsThatEndBeforeUnload) {
    const ChildRun r = run(VANTORIX_UNLOAD_LOOP, {kBundle, kClip, "--cycles", "4", "--threads", "4", "--passing-threads"});
    ASSERT_EQ(r.exit_code, 0) << r.err << r.out;  // 139: a worker ran in unmapped code
    const std::vector<CycleLine> cycles = cycle_lines(r.out);
    for (const CycleLine& c : cycles) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.frames, "8");
        EXPECT_EQ(c.plugin_mapped, "yes");
    }
    EXPECT_EQ(cycles.size(), 4u) << r.out;
}

TEST(Unload, ManyProcessesAtOnce) {
    for (int round = 0; round < 3; ++round) {
        const auto runs = run_at_once(VANTORIX_UNLOAD_LOOP, {kBundle, kClip, "--cycles", "3", "--threads", "4"}, 4);
        for (const ChildRun& r : runs) EXPECT_EQ(r.exit_code, 0) << "round " << round << ": " << r.err << r.out;
    }
}

// A host that renders and exits without DestroyInstance or Unload, and one that unloads without
// the close of the library (the process's exit unmaps it): both end cleanly.
TEST(Unload, HostsThatNeverUnloadExitCleanly) {
    const std::vector<std::string> host_args{kBundle,         "--source-size", "848x480", "--source-depth", "byte",
                                             "--threads",     "4",             "Load",    "Describe",       "DescribeInContext",
                                             "CreateInstance", "Set:gyrodata=" + kClip,   "Render:0-7"};
    for (int round = 0; round < 2; ++round)
        for (const ChildRun& r : run_at_once(VANTORIX_HOST_TOOL, host_args, 4)) {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_THAT(r.out, ::testing::HasSubstr("Render:0-7 -> 0 (kOfxStatOK)"));
        }
    const ChildRun kept = run(VANTORIX_UNLOAD_LOOP, {kBundle, kClip, "--cycles", "3", "--keep-loaded"});
    EXPECT_EQ(kept.exit_code, 0) << kept.err << kept.out;
}

}  // namespace

#endif
