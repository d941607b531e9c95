#pragma once
// An effect instance in the test host, ready to load Stabilizers and render: the GoPro clip as the
// Source (frames decoded by ffmpeg), projects written from it, and a scratch folder with no
// desktop-application settings. Shared by the render and stabilizer-for-instance tests.

#include "instance.hpp"
#include "vantorix/core/filesystem/filesystem.hpp"
#include "vantorix/core/stabilizer/stabilizer.hpp"
#include "vantorix/host/host.hpp"
#include "vantorix/ofx/registry.hpp"
#include "vantorix/platform/file.hpp"
#include "vantorix/platform/system.hpp"
#include "vantorix/platform/testing/fixtures.hpp"
#include "vantorix_plugin.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

namespace vantorix::plugin::testing {

namespace fs = std::filesystem;

// Absolute by this system's rules: on Windows the recordings' folder gets its drive.
inline const std::string kGoPro =
    platform::testing::system_absolute_path(std::string(VANTORIX_TEST_DATA_DIR) + "/gopro/max-heromode.mp4");
constexpr int kGoProWidth = 848, kGoProHeight = 480;
constexpr double kGoProFps = 30000.0 / 1001.0;
constexpr std::uint64_t kGoProFrames = 315;  // as ffprobe counts them

inline std::unique_ptr<ofx::Plugin> create_plugin() { return std::make_unique<VantorixPlugin>(); }
inline constexpr std::array<ofx::PluginDefinition, 1> kDefinitions{
    {{"vantorix_ofx::vantorix", "com.vantorix.stabilizer", 1, 2, &create_plugin}}};
inline int plugin_count() { return ofx::number_of_plugins(kDefinitions); }
inline OfxPlugin* plugin_at(int nth) { return ofx::get_plugin(kDefinitions, nth); }

// The clip's telemetry loaded into a Stabilizer, `adjust`ed, written as a project text.
inline std::string gopro_project(const std::function<void(core::Stabilizer&)>& adjust = {}) {
    core::Stabilizer s;
    std::optional<core::VideoMetadata> metadata;
    if (auto r = s.load_video_file(core::filesystem::path_to_url(kGoPro), metadata); !r) {
        ADD_FAILURE() << kGoPro << ": " << r.error().debug();
        return {};
    }
    if (adjust) adjust(s);
    auto text = s.export_project_data();
    return text ? *text : std::string();
}

class RenderFixture : public ::testing::Test {
public:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("vx-render-" + std::to_string(platform::process_id()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "config");
        // No desktop application was ever run here: opening it only logs.
        set_env("XDG_CONFIG_HOME", (dir / "config").string());
        session.set_plugin_file_path((dir / "Vantorix.ofx.bundle").string());
        session.set_host();
        ASSERT_EQ(session.load(), 0);
        ASSERT_EQ(session.describe(), 0);
        ASSERT_EQ(session.describe_in_context(), 0);
        // (the host starts the instance's parameters at their declared defaults)
        ASSERT_EQ(session.create_instance(), 0);
    }
    void TearDown() override {
        session.destroy_instance();
        for (const auto& [name, old] : saved_env) put_env(name, old);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void set_env(const std::string& name, const std::string& value) {
        if (!saved_env.contains(name)) saved_env[name] = platform::environment(name.c_str());
        put_env(name, value);
    }
    static void put_env(const std::string& name, const std::optional<std::string>& value) {
#if defined(_WIN32)
        (void)_putenv_s(name.c_str(), value ? value->c_str() : "");
#else
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
#endif
    }
    std::string file(const std::string& name, const std::string& text) {
        const fs::path p = dir / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }

    InstanceData& record() {
        void* block = std::get<void*>(*session.instance()->props.get("OfxPropInstanceData"));
        return *static_cast<ofx::TypedInstanceBlock<InstanceRecord>*>(static_cast<ofx::InstanceBlock*>(block))->value;
    }
    host::Param& param(const char* name) { return *session.instance()->params.find(name); }
    std::string text(const char* name) { return std::get<std::string>(param(name).value); }
    host::Clip& clip(const char* name) { return *session.instance()->find_clip(name); }
    // The value of a parameter set without an InstanceChanged, as a saved host project gives it.
    void set(const char* name, host::Value value) { param(name).value = std::move(value); }
    std::string status_label() { return param("Status").props.get_as<std::string>("OfxPropLabel").value_or(""); }

    // Both clips as the GoPro clip at `width` x `height` in `depth`, the Source decoded from it.
    void use_gopro(const std::string& depth = "OfxBitDepthByte", int width = kGoProWidth, int height = kGoProHeight) {
        for (const char* name : {"Source", "Output"}) {
            host::Clip& c = clip(name);
            c.spec.width = width;
            c.spec.height = height;
            c.spec.pixel_depth = depth;
            c.region_of_definition = {0, 0, double(width), double(height)};
            c.props.set("OfxImageEffectPropFrameRate", kGoProFps);
            c.props.set_all("OfxImageEffectPropFrameRange", {0.0, double(kGoProFrames - 1)});
            c.props.set("OfxImageEffectPropPixelDepth", depth);
        }
        clip("Source").spec.video = kGoPro;
    }

    fs::path dir;
    std::map<std::string, std::optional<std::string>> saved_env;
    host::Host host;
    host::Module module = host::Module::from_entry_points(&plugin_count, &plugin_at);
    host::Session session{host, *module.plugin(0)};
};

}  // namespace vantorix::plugin::testing
