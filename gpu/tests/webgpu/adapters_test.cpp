// Which WebGPU adapters are offered: software rasterizers and CPU adapters only with the switch
// (on a made-up list and on this machine's own llvmpipe), and the Vulkan driver check that keeps
// the loader's "Found no drivers!" off the host's console.

#include "webgpu_fixture.hpp"

#include <vantorix/gpu/setup.hpp>
#include <vantorix/gpu/webgpu.hpp>
#include "runtime.hpp"
#include <vantorix/platform/log.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace vantorix::gpu::webgpu {
namespace {

TEST(AdapterFilter, SoftwareAdaptersOnlyWithTheSwitch) {
    struct Case {
        const char* name;
        api::BackendType backend;
        api::AdapterType type;
        bool by_default;
        bool with_switch;
    };
    using B = api::BackendType;
    using T = api::AdapterType;
    const Case cases[] = {
        // Dawn reports llvmpipe on OpenGL ES as an unknown type: the name tells
        {"llvmpipe (LLVM 15.0.6, 256 bits)", B::OpenGLES, T::Unknown, false, true},
        {"LLVMPIPE (LLVM 19.1.7, 256 bits)", B::Vulkan, T::CPU, false, true},
        {"lavapipe", B::Vulkan, T::IntegratedGPU, false, true},
        {"Mesa softpipe", B::OpenGLES, T::Unknown, false, true},
        {"SwiftShader Device (Subzero)", B::Vulkan, T::CPU, false, true},
        {"Some CPU adapter", B::Vulkan, T::CPU, false, true},
        {"NVIDIA GeForce RTX 4070", B::Vulkan, T::DiscreteGPU, true, true},
        {"AMD Radeon Graphics (RADV RENOIR)", B::Vulkan, T::IntegratedGPU, true, true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", B::OpenGLES, T::Unknown, true, true},
        {"Microsoft Basic Render Driver", B::D3D12, T::CPU, false, false},
        {"Null backend", B::Null, T::CPU, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AdapterEntry e;
        e.name = c.name;
        e.backend = c.backend;
        e.type = c.type;
        const auto by_default = left_out_reason(e, false);
        EXPECT_EQ(!by_default.has_value(), c.by_default);
        EXPECT_EQ(!left_out_reason(e, true).has_value(), c.with_switch);
        // the reason a software adapter gives names the way back
        if (by_default && c.with_switch) {
            EXPECT_NE(by_default->find("VANTORIX_WGPU_ADAPTERS=all"), std::string::npos);
        }
    }
}

// The switch as the test program's environment set it, put back after each test; the list is
// made again by the next user.
class SoftwareAdapterSwitch : public ::testing::Test {
protected:
    void SetUp() override { was_ = gpu::BackendSwitches::webgpu_software_adapters(); }
    void TearDown() override {
        gpu::BackendSwitches::set_webgpu_software_adapters(was_);
        gpu::release_thread_caches();
        forget_adapters();
    }
    bool was_ = false;
};

bool names_llvmpipe(const std::vector<std::string>& texts) {
    return std::any_of(texts.begin(), texts.end(), [](const std::string& t) { return t.find("llvmpipe") != std::string::npos; });
}

// Mesa's llvmpipe (this machine's only adapter: it has no GPU) is left out of the list and the
// request by default, the log says which and why, and the switch offers it again.
TEST_F(SoftwareAdapterSwitch, ThisMachinesLlvmpipeIsLeftOutByDefault) {
    VX_REQUIRE_WGPU_ADAPTER();
    gpu::install_gpu_arms({make_webgpu_arm()});
    gpu::release_thread_caches();
    forget_adapters();
    gpu::BackendSwitches::set_webgpu_software_adapters(true);
    const std::vector<std::string> offered = list_gpu_adapters();
    VX_REQUIRE_ORACLE(names_llvmpipe(offered), "Mesa's llvmpipe as the WebGPU adapter (a machine without a GPU)");

    forget_adapters();
    gpu::BackendSwitches::set_webgpu_software_adapters(false);
    std::vector<std::string> listed;
    std::optional<std::pair<std::string, std::string>> requested;
    log::CaptureSink capture;
    listed = list_gpu_adapters();
    requested = init_gpu_adapter();
    EXPECT_FALSE(names_llvmpipe(listed));
    if (requested) {
        EXPECT_EQ(requested->first.find("llvmpipe"), std::string::npos) << requested->first;
    }
    const auto lines = capture.filter(log::Level::Info, kLogTarget);
    const bool said = std::any_of(lines.begin(), lines.end(), [](const log::CaptureSink::Entry& e) {
        return e.message.find("llvmpipe") != std::string::npos && e.message.find("left out: a software rasterizer") != std::string::npos;
    });
    EXPECT_TRUE(said) << "no Info record names the adapter left out";
    if (!requested) {
        // Nothing to take: every later frame's set-up neither asks Dawn again nor reports an error.
        EXPECT_TRUE(no_adapter_to_take());
        ASSERT_NE(gpu::installed_arm(BackendKind::Wgsl), nullptr);
        EXPECT_TRUE(gpu::installed_arm(BackendKind::Wgsl)->switched_off());
        capture.clear();
        EXPECT_FALSE(init_gpu_adapter().has_value());
        EXPECT_FALSE(capture.contains("AdapterInfo")) << "the adapter was asked for again";
    }

    gpu::BackendSwitches::set_webgpu_software_adapters(true);
    EXPECT_FALSE(no_adapter_to_take());
    requested = init_gpu_adapter();
    ASSERT_TRUE(requested.has_value());
    EXPECT_NE(requested->first.find("llvmpipe"), std::string::npos) << requested->first;
    EXPECT_TRUE(names_llvmpipe(list_gpu_adapters()));
}

// A scratch folder per test, with a made-up environment pointing into it.
class VulkanManifests : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("vx-vk-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_ / "home");
        // nothing of the machine's own folders is searched
        env_ = {{"HOME", (root_ / "home").string()},
                {"XDG_CONFIG_DIRS", (root_ / "etc-xdg").string()},
                {"XDG_DATA_DIRS", (root_ / "share").string()}};
    }
    void TearDown() override { std::filesystem::remove_all(root_); }
    void write(const std::filesystem::path& file) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << "{}";
    }
    bool listed() const {
        return vulkan_driver_manifest_listed([this](const char* name) -> std::optional<std::string> {
            if (name == std::string("XDG_CONFIG_HOME") || name == std::string("XDG_DATA_HOME")) return std::nullopt;
            auto it = env_.find(name);
            if (it == env_.end()) return std::nullopt;
            return it->second;
        });
    }
    bool system_folder_has_manifest() const {
        std::error_code ec;
        for (const auto& it : std::filesystem::directory_iterator("/etc/vulkan/icd.d", ec))
            if (it.path().extension() == ".json") return true;
        return false;
    }
    std::filesystem::path root_;
    std::map<std::string, std::string> env_;
};

TEST_F(VulkanManifests, ADriverIsThereOnlyWithAManifest) {
#ifdef _WIN32
    GTEST_SKIP() << "the Vulkan loader finds its drivers through the registry here";
#endif
    if (system_folder_has_manifest()) GTEST_SKIP() << "this machine has a Vulkan driver in /etc/vulkan/icd.d";
    EXPECT_FALSE(listed());
    write(root_ / "share" / "vulkan" / "icd.d" / "notes.txt");  // not a manifest
    std::filesystem::create_directories(root_ / "share" / "vulkan" / "icd.d" / "folder.json");
    EXPECT_FALSE(listed());
    struct Case {
        const char* where;
        std::filesystem::path file;
    };
    const Case cases[] = {
        {"XDG_DATA_DIRS", root_ / "share" / "vulkan" / "icd.d" / "radeon_icd.x86_64.json"},
        {"~/.local/share", root_ / "home" / ".local" / "share" / "vulkan" / "icd.d" / "lvp_icd.x86_64.json"},
        {"~/.config", root_ / "home" / ".config" / "vulkan" / "icd.d" / "nvidia_icd.json"},
        {"XDG_CONFIG_DIRS", root_ / "etc-xdg" / "vulkan" / "icd.d" / "intel_icd.x86_64.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        write(c.file);
        EXPECT_TRUE(listed());
        std::filesystem::remove(c.file);
        EXPECT_FALSE(listed());
    }
    // the loader's own variables name drivers anywhere: it is left to decide
    for (const char* name : {"VK_DRIVER_FILES", "VK_ICD_FILENAMES", "VK_ADD_DRIVER_FILES"}) {
        SCOPED_TRACE(name);
        env_[name] = "/nowhere/icd.json";
        EXPECT_TRUE(listed());
        env_[name] = "";
        EXPECT_FALSE(listed());
    }
}

}  // namespace
}  // namespace vantorix::gpu::webgpu
