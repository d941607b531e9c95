// The bundle in the CUDA render mode, driven by vantorix-host as a host would: with the fake CUDA
// libraries on the loader's search path (their "device memory" is host memory, so the host's
// images serve as CUDA memory) the effect declares CUDA, and its CUDA renders of the GoPro clip
// are the very frames of its host-memory renders; a failing copy is the GPU render failure.

#include "vantorix/platform/process.hpp"
#include "vantorix/platform/system.hpp"
#include "vantorix/testing/oracle.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#if VANTORIX_ORACLE_TESTS && !defined(_WIN32) && defined(VANTORIX_FAKE_CUDA_DIR)

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class CudaBundle : public ::testing::Test {
protected:
    void SetUp() override {
        VX_REQUIRE_ORACLE(vantorix::platform::find_on_search_path("ffmpeg").has_value(), "ffmpeg");
        dir = fs::temp_directory_path() / fmt::format("vx-cuda-{}", vantorix::platform::process_id());
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // vantorix-host on the first frames of the GoPro clip; `env` adds to its environment.
    vantorix::platform::ProcessOutput host(const std::vector<std::string>& env, const std::vector<std::string>& options,
                                           const std::string& video) {
        std::vector<std::string> args = env;
        args.push_back(VANTORIX_HOST_TOOL);
        args.insert(args.end(), options.begin(), options.end());
        const std::string clip = std::string(VANTORIX_TEST_DATA_DIR) + "/gopro/max-heromode.mp4";
        for (const std::string& a : {std::string(VANTORIX_BUNDLE_DIR), std::string("--source-video"), clip,
                                     std::string("--source-depth"), std::string("byte"), std::string("--threads"),
                                     std::string("2"), std::string("--output-video"), video, std::string("Load"),
                                     std::string("Describe"), std::string("DescribeInContext"), std::string("CreateInstance"),
                                     "Set:gyrodata=" + clip, std::string("Render:100-105"), std::string("DestroyInstance"),
                                     std::string("Unload")})
            args.push_back(a);
        auto r = vantorix::platform::run_process("/usr/bin/env", args, {.timeout = 300s});
        EXPECT_TRUE(r) << (r ? "" : r.error().message);
        if (!r) return {};
        return *r;
    }
    std::string frame_hashes(const std::string& video) {
        const auto ffmpeg = vantorix::platform::find_on_search_path("ffmpeg");
        const std::vector<std::string> args{"-v", "error", "-nostdin", "-i", video, "-f", "framemd5", "-"};
        auto r = vantorix::platform::run_process(*ffmpeg, args, {.timeout = 120s});
        EXPECT_TRUE(r && r->exit_code == 0);
        return r ? r->standard_output : std::string();
    }
    fs::path dir;
    const std::string search_path = std::string("LD_LIBRARY_PATH=") + VANTORIX_FAKE_CUDA_DIR;
};

TEST_F(CudaBundle, CudaRendersEqualHostMemoryRenders) {
    const std::string cpu_video = (dir / "cpu.mkv").string(), cuda_video = (dir / "cuda.mkv").string();
    const auto cpu = host({search_path}, {}, cpu_video);
    ASSERT_EQ(cpu.exit_code, 0) << cpu.standard_output << cpu.standard_error;
    EXPECT_NE(cpu.standard_output.find("Render:100-105 -> 0 (kOfxStatOK)"), std::string::npos) << cpu.standard_output;
    EXPECT_EQ(cpu.standard_output.find("OfxImageEffectPropCudaRenderSupported"), std::string::npos);

    const auto cuda = host({search_path}, {"--cuda"}, cuda_video);
    ASSERT_EQ(cuda.exit_code, 0) << cuda.standard_output << cuda.standard_error;
    EXPECT_NE(cuda.standard_output.find("Render:100-105 -> 0 (kOfxStatOK)"), std::string::npos) << cuda.standard_output;
    EXPECT_NE(cuda.standard_output.find("OfxImageEffectPropCudaRenderSupported"), std::string::npos) << cuda.standard_output;

    const std::string a = frame_hashes(cpu_video), b = frame_hashes(cuda_video);
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a, b);
}

TEST_F(CudaBundle, WithoutCudaOrWithFailingCopies) {
    // The libraries are not found: CUDA is not declared, and a host that renders in CUDA mode all
    // the same gets the GPU render failure.
    const auto absent = host({}, {"--cuda"}, (dir / "absent.mkv").string());
    EXPECT_EQ(absent.standard_output.find("OfxImageEffectPropCudaRenderSupported"), std::string::npos);
    EXPECT_NE(absent.standard_output.find("Render:100-105 -> 1002"), std::string::npos) << absent.standard_output;
    const auto failing = host({search_path, "VX_FAKE_CUDA_FAIL=cuMemcpy2D_v2"}, {"--cuda"}, (dir / "failing.mkv").string());
    EXPECT_NE(failing.standard_output.find("Render:100-105 -> 1002"), std::string::npos) << failing.standard_output;
}

}  // namespace

#endif
