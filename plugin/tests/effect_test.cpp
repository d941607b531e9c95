// The effect driven in-process through the test host, as a host drives it: the descriptor, the
// parameter table, the instance record, the region of definition and the parameter changes.

#include "cuda_staging.hpp"
#include "instance.hpp"
#include "instance_changed.hpp"
#include "messages.hpp"
#include "parameters.hpp"
#include "process_switches.hpp"
#include "vantorix/gpu/opencl.hpp"
#include "vantorix/gpu/cuda.hpp"
#include "vantorix/host/host.hpp"
#include "vantorix/ofx/registry.hpp"
#include "vantorix/platform/file.hpp"
#include "vantorix/platform/log.hpp"
#include "vantorix/platform/system.hpp"
#include "vantorix/platform/testing/fake_program.hpp"
#include "vantorix/platform/testing/fixtures.hpp"
#include "vantorix_plugin.hpp"
#include "vantorix/testing/oracle.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <shared_mutex>
#include <thread>

namespace vantorix::plugin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Each call makes a new plug-in object whose atomic flags all start as false.
std::unique_ptr<ofx::Plugin> create() { return std::make_unique<VantorixPlugin>(); }
// The table has static storage because `count` and `get` hand it to the registry on each call. Its
// size of 1 is why the fixture asks the module for entry 0.
constexpr std::array<ofx::PluginDefinition, 1> kDefinitions{
    {{"vantorix_ofx::vantorix", "com.vantorix.stabilizer", 1, 2, &create}}};
// Plain functions without captures, since `Module::from_entry_points` is given their addresses in
// place of a loaded library's exports. Both must read the same table, or the count and the entries
// would disagree.
int count() { return ofx::number_of_plugins(kDefinitions); }
OfxPlugin* get(int nth) { return ofx::get_plugin(kDefinitions, nth); }

// The fake program by this system's absolute path: under Wine the build's POSIX path gets a drive.
const std::string& fake_program() {
    // Worked out on the first call and kept for the whole process, so the returned reference stays
    // valid in every test.
    static const std::string path = platform::testing::system_absolute_path(VANTORIX_FAKE_PROGRAM);
    return path;
}

// Why a test of the desktop's dialogs does not run on Windows.
constexpr const char* kNoDialogUnderWine =
    "the Windows open-file dialog is a modal window of the system, which nobody closes under a headless Wine";

// A host, a scratch folder (the bundle's folder, the fake programs), the desktop application's
// settings store moved to a scratch place, and the environment the fake programs read; all undone
// afterwards.
class EffectTest : public ::testing::Test {
protected:
    // The order matters: the environment and the settings store are redirected before
    // `session.load()`, so that no action of the plug-in sees the user's own. Describe is left to
    // the tests, which may first change what the host offers. A failed ASSERT here keeps the test
    // body from running.
    void SetUp() override {
        // The process id and the test's name keep tests that run side by side apart:
        // RegionOfDefinition in process 4711 works in "vx-effect-4711-RegionOfDefinition".
        dir = fs::temp_directory_path() / ("vx-effect-" + std::to_string(platform::process_id()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that ended before its TearDown may have left a folder of the same name; its old
        // records would be counted as runs of this test.
        fs::remove_all(dir);
        fs::create_directories(dir / "bin");
        auto opened = platform::testing::AppSettingsStore::open();
        ASSERT_TRUE(opened) << opened.error();
        store = std::move(*opened);
        // No dialog program but a fake one of the test's own is found (POSIX; Windows has its own).
        if (platform::posix_paths()) set("PATH", platform::path_to_utf8(dir / "bin"));
        set("VX_FAKE_RECORD", platform::path_to_utf8(dir / "record"));
        // Only the path is set: the fixture creates no bundle folder there.
        session.set_plugin_file_path(platform::path_to_utf8(dir / "Vantorix.ofx.bundle"));
        // OFX requires the host to be handed over before the first action, so this stays ahead of
        // the load.
        session.set_host();
        ASSERT_EQ(session.load(), 0);
    }
    // Leaves the scratch folder before removing it, because Windows does not delete a process's
    // current folder. The error code overload keeps a failed removal from throwing out of a test
    // that has passed. The members are still alive here; the environment and the store are put
    // back by their destructors afterwards.
    void TearDown() override {
        if (cwd_changed) fs::current_path(before);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void set(const std::string& name, const std::string& value) { env.set(name, value); }
    // Writes `text` byte for byte (binary mode, so "\n" stays one byte on Windows too), creating
    // parent folders as needed, and returns the path in UTF-8. A second call with the same name
    // replaces the content, which the tests use to change what the fake dialog answers.
    std::string file(const std::string& name, const std::string& text) {
        const fs::path p = (dir / platform::path_from_utf8(name)).make_preferred();
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return platform::path_to_utf8(p);
    }
    // The same spelling of a path that `file` returns, but nothing is created.
    std::string at(const std::string& relative) const {
        return platform::path_to_utf8((dir / platform::path_from_utf8(relative)).make_preferred());
    }
    std::string install(const std::string& relative) {
        return platform::testing::install_fake_program(fake_program(), dir, relative);
    }
    // The ASSERT returns from this helper only: a refused write is reported as a failure, yet the
    // calling test runs on. The same holds for the ASSERTs in `ready`.
    void setting(const std::string& name, const std::string& value) {
        auto written = store->write(name, value);
        ASSERT_TRUE(written) << written.error();
    }
    // The old folder is stored before the change, so TearDown has a valid place to return to even
    // if the change throws. Call it once per test: a second call would overwrite `before` with the
    // folder entered first.
    void enter(const fs::path& folder) {
        before = fs::current_path();
        cwd_changed = true;
        fs::current_path(folder);
    }
    // The three steps build on each other: the instance is made from the clips and parameters that
    // describe_in_context defined on the descriptor. A test that needs another host or descriptor
    // makes its changes first, or runs the steps itself.
    void ready() {
        ASSERT_EQ(session.describe(), 0);
        ASSERT_EQ(session.describe_in_context(), 0);
        ASSERT_EQ(session.create_instance(), 0);
    }
    // The host keeps only a `void*`, which has to be cast back to the base `InstanceBlock` first
    // and then down to the typed block, since the two need not share an address. Valid only
    // between a successful create_instance and destroy_instance; after a failed creation the
    // property holds null.
    InstanceData& record() {
        void* block = std::get<void*>(*session.instance()->props.get("OfxPropInstanceData"));
        return *static_cast<ofx::TypedInstanceBlock<InstanceRecord>*>(static_cast<ofx::InstanceBlock*>(block))->value;
    }
    // The parameter must exist on the instance: the result of `find` is dereferenced unchecked.
    // Assigning to its `value` changes what the plug-in reads but sends no change action;
    // `user_edit` does that.
    host::Param& param(const char* name) { return *session.instance()->params.find(name); }
    // `std::get` throws when the parameter's value is of another type, so this is for string
    // parameters alone.
    std::string text(const char* name) { return std::get<std::string>(param(name).value); }
    // Reads the record folder again on each call, so a loop can poll it for programs that were
    // started without waiting. It is the folder VX_FAKE_RECORD names in SetUp.
    std::vector<std::vector<std::string>> runs() { return platform::testing::read_fake_runs(dir / "record"); }

    fs::path dir;
    // Meaningful only while `cwd_changed` is true.
    fs::path before;
    bool cwd_changed = false;
    // The order of these members is part of the set-up: they are destroyed from the last to the
    // first, so the session goes before the module and the host it was built from, and the store
    // and the environment are restored last, when no plug-in code can run any more.
    platform::testing::ScopedEnvironment env;
    std::unique_ptr<platform::testing::AppSettingsStore> store;
    host::Host host;
    host::Module module = host::Module::from_entry_points(&count, &get);
    // Needs `host` and `module` to be constructed already, hence its place after both.
    host::Session session{host, *module.plugin(0)};
};

// ---- Describe ----

TEST_F(EffectTest, DescriptorProperties) {
    // Describe alone is enough here: the properties below belong to the effect's descriptor, and
    // no parameter or instance is involved.
    ASSERT_EQ(session.describe(), 0);
    const host::PropertySet& p = session.descriptor()->props;
    using V = std::vector<host::Value>;
    // `get_all` compares the whole list of values, so a surplus value or one of another type fails
    // as well as a wrong one.
    EXPECT_EQ(p.get_all("OfxImageEffectPluginPropGrouping"), V{std::string("Warp")});
    for (const char* label : {"OfxPropLabel", "OfxPropShortLabel", "OfxPropLongLabel"})
        EXPECT_EQ(p.get_all(label), V{std::string("Vantorix")}) << label;
    EXPECT_EQ(p.get_all("OfxImageEffectPropSupportedPixelDepths"),
              (V{std::string("OfxBitDepthByte"), std::string("OfxBitDepthShort"), std::string("OfxBitDepthFloat")}));
    EXPECT_EQ(p.get_all("OfxImageEffectPropSupportedContexts"), V{std::string("OfxImageEffectContextFilter")});
    EXPECT_EQ(p.get_all("OfxImageEffectPropSupportsTiles"), V{0});
    EXPECT_EQ(p.get_all("OfxImageEffectPluginPropSingleInstance"), V{0});
    EXPECT_EQ(p.get_all("OfxImageEffectPluginPropHostFrameThreading"), V{0});
    EXPECT_EQ(p.get_all("OfxImageEffectPluginRenderThreadSafety"), V{std::string("OfxImageEffectRenderFullySafe")});
    EXPECT_EQ(p.get_all("OfxImageEffectPropSupportsMultiResolution"), V{1});
    EXPECT_EQ(p.get_all("OfxImageEffectPropTemporalClipAccess"), V{1});
    // A host with neither OpenCL nor OpenGL switches the OpenCL back end off, without setenv, and
    // is then offered neither render mode, whatever devices the machine has.
    EXPECT_TRUE(opencl_disabled());
    EXPECT_FALSE(p.has("OfxImageEffectPropOpenGLRenderSupported"));
    EXPECT_FALSE(p.has("OfxImageEffectPropOpenCLRenderSupported"));
    EXPECT_FALSE(p.has("OfxImageEffectPropCudaRenderSupported"));
}

TEST_F(EffectTest, DescribeFailsWithoutMultipleClipDepths) {
    // Describe reads this property before anything else and returns its error, so not one
    // descriptor property is written; the missing label below shows that.
    host.properties().erase("OfxImageEffectPropMultipleClipDepths");
    EXPECT_NE(session.describe(), 0);
    EXPECT_FALSE(session.descriptor()->props.has("OfxPropLabel"));
}

// OpenGL frames are served only through an OpenCL device that shares OpenGL textures; PoCL (the
// machine's OpenCL here) has none, so an OpenGL-only host is not told OpenGL works.
TEST_F(EffectTest, OpenGLIsDeclaredOnlyWithAnOpenClDeviceThatSharesOpenGLTextures) {
    host.properties().set("OfxImageEffectPropOpenGLRenderSupported", std::string("true"));
    // "needed" is a real answer of hosts but not the exact text "true", so describe takes this
    // host for one without OpenCL. With OpenGL as the only mode left, it enters the branch that
    // asks for sharing devices.
    host.properties().set("OfxImageEffectPropOpenCLRenderSupported", std::string("needed"));
    // Asked of the machine rather than assumed, so the test holds both with and without a device
    // that shares textures.
    const bool sharing = !gpu::list_gl_sharing_devices().empty();
    ASSERT_EQ(session.describe(), 0);
    EXPECT_EQ(session.descriptor()->props.has("OfxImageEffectPropOpenGLRenderSupported"), sharing);
    if (sharing) EXPECT_EQ(session.descriptor()->props.get_as<std::string>("OfxImageEffectPropOpenGLRenderSupported"), "true");
}

#if VANTORIX_ORACLE_TESTS
TEST_F(EffectTest, AListedOpenClDeviceDeclaresOpenClUnlessSwitchedOffAndOpenGLOnlyWithSharing) {
    // PoCL's device is a CPU: listed once every device type is asked for
    gpu::BackendSwitches::set_opencl_device_types(gpu::kDeviceTypeAll, gpu::kDeviceTypeCpu);
    // Counted while CPU devices are admitted; the device types are narrowed again further down,
    // after which PoCL's device would no longer be listed.
    const std::size_t devices = gpu::list_opencl_devices().size();
    const std::size_t sharing_devices = gpu::list_gl_sharing_devices().size();
    const bool listed = devices > 0, sharing = sharing_devices > 0;
    host.properties().set("OfxImageEffectPropOpenCLRenderSupported", std::string("true"));
    // Switched off (NO_OPENCL), the back end is never declared, whatever devices there are.
    const bool was_off = opencl_disabled();
    gpu::BackendSwitches::set_opencl_off(true);
    // The results are kept in variables and asserted later: an ASSERT that failed here would leave
    // the test with the process-wide switches still changed, and later tests would run with them.
    const int off_status = session.describe();
    const bool declared_while_off = session.descriptor()->props.has("OfxImageEffectPropOpenCLRenderSupported") ||
                                    session.descriptor()->props.has("OfxImageEffectPropOpenGLRenderSupported");
    // Both describes write to the same descriptor. Without this, a value left by the first could
    // pass for a declaration made by the second.
    session.descriptor()->props.erase("OfxImageEffectPropOpenCLRenderSupported");
    gpu::BackendSwitches::set_opencl_off(false);
    const int status = session.describe();
    // From here the switches are back in place, the off switch as it was found and the device
    // types without CPUs, so the checks below may end the test at any point.
    gpu::BackendSwitches::set_opencl_off(was_off);
    gpu::BackendSwitches::set_opencl_device_types(gpu::kDeviceTypeGpu | gpu::kDeviceTypeAccelerator,
                                                        gpu::kDeviceTypeGpu);
    VX_REQUIRE_ORACLE(listed, "PoCL (pocl-opencl-icd)");
    ASSERT_EQ(off_status, 0);
    EXPECT_FALSE(declared_while_off);
    ASSERT_EQ(status, 0);
    const host::PropertySet& p = session.descriptor()->props;
    EXPECT_EQ(p.get_as<std::string>("OfxImageEffectPropOpenCLRenderSupported"), "true");
    // OpenGL depends on the sharing devices even though OpenCL itself is declared: a device that
    // cannot share textures adds the OpenCL mode only.
    EXPECT_EQ(p.has("OfxImageEffectPropOpenGLRenderSupported"), sharing);
    std::printf("OpenCL devices: %zu, sharing OpenGL textures: %zu (OpenGL %s)\n", devices, sharing_devices,
                sharing ? "declared" : "not declared");
}
#endif
// CUDA frames are rendered through host memory, so the mode is declared whenever the host offers
// it and the CUDA libraries load (here the fake ones the tests' search path holds).
TEST_F(EffectTest, CudaIsDeclaredWhenTheHostSupportsItAndTheLibrariesLoad) {
    // The same question describe asks, so the expectation follows the machine. Outside Windows the
    // libraries have to load, and a failure prints the loader's error.
    const bool loads = cuda_render_available();
#if !defined(_WIN32)
    EXPECT_TRUE(loads) << vantorix::gpu::cuda_library().error();
#endif
    // One answer of the host and whether describe may declare CUDA for it. "needed" counts as no,
    // like every text but "true".
    struct Case {
        const char* host_value;
        bool declared;
    };
    // One descriptor for all: the declaring case comes last.
    for (const Case& c : {Case{"false", false}, Case{"needed", false}, Case{"true", true}}) {
        SCOPED_TRACE(c.host_value);
        host.properties().set("OfxImageEffectPropCudaRenderSupported", std::string(c.host_value));
        ASSERT_EQ(session.describe(), 0);
        const host::PropertySet& p = session.descriptor()->props;
        // Nothing erases the property between the cases, so once written it would still be there
        // for the next one; this is why the declaring case cannot come earlier.
        EXPECT_EQ(p.has("OfxImageEffectPropCudaRenderSupported"), c.declared && loads);
        if (c.declared && loads) {
            EXPECT_EQ(p.get_as<std::string>("OfxImageEffectPropCudaRenderSupported"), "true");
        }
        // This host offers neither OpenCL nor OpenGL, so describe has switched OpenCL off; CUDA
        // support does not bring it back.
        EXPECT_FALSE(p.has("OfxImageEffectPropOpenCLRenderSupported"));
    }
}

TEST_F(EffectTest, FirstDescriptorWriteRefusedEndsDescribe) {
    // The label is the second of describe's writes. The first, the grouping, is already on the
    // descriptor and stays there; the third, the short label, is never reached because the loop
    // returns at the first refusal.
    host.fail("propSetString", ofx::kOfxStatErrValue, std::string("OfxPropLabel"));
    EXPECT_NE(session.describe(), 0);
    const host::PropertySet& p = session.descriptor()->props;
    EXPECT_TRUE(p.has("OfxImageEffectPluginPropGrouping"));
    EXPECT_FALSE(p.has("OfxPropShortLabel"));
}

// ---- Clips and parameters ----

std::vector<std::string> table_names(bool with_load_current) {
    std::vector<std::string> names;
    // Goes by index because the row that may be left out is identified by its position, not by its
    // name.
    for (std::size_t i = 0; i < parameter_table().size(); ++i)
        if (i != kLoadCurrentRow || with_load_current) names.emplace_back(parameter_table()[i].name);
    return names;
}

// The names in the order the plug-in defined them, so comparing with `table_names` checks the
// order too.
std::vector<std::string> defined(const host::Effect& e) {
    std::vector<std::string> names;
    for (const auto& p : e.params.params) names.push_back(p->name);
    return names;
}

TEST_F(EffectTest, ParameterTable) {
    ASSERT_EQ(session.describe(), 0);
    // Drops the events of describe, so that the search below runs over the events of
    // describe_in_context alone.
    host.clear_events();
    ASSERT_EQ(session.describe_in_context(), 0);
    const host::Effect& d = *session.descriptor();
    EXPECT_THAT(defined(d), ElementsAreArray(table_names(false)));
    // The expected names come from the plug-in's own table, so a row added or lost there would go
    // unnoticed by the comparison above; the fixed number catches it.
    EXPECT_EQ(d.params.params.size(), 31u);
    ASSERT_EQ(d.clips.size(), 2u);
    EXPECT_EQ(d.clips[0]->name, "Output");
    EXPECT_EQ(d.clips[1]->name, "Source");
    EXPECT_EQ(d.clips[1]->props.get_as<std::string>("OfxImageEffectPropSupportedComponents"), "OfxImageComponentRGBA");

    // A double's writes in their order: default, display range, label, hint, script name, parent.
    const auto events = host.events();
    auto fov = std::find(events.begin(), events.end(), "paramDefine OfxParamTypeDouble \"FOV\"");
    ASSERT_NE(fov, events.end());
    // Takes the seven events right after the definition. A write added, dropped or moved among
    // them shifts the slice and fails the test.
    EXPECT_THAT(std::vector<std::string>(fov + 1, fov + 8),
                ElementsAreArray({"propSetDouble param:FOV.OfxParamPropDefault[0] = 1",
                                  "propSetDouble param:FOV.OfxParamPropDisplayMin[0] = 0.1",
                                  "propSetDouble param:FOV.OfxParamPropDisplayMax[0] = 3",
                                  "propSetString param:FOV.OfxPropLabel[0] = \"FOV\"",
                                  "propSetString param:FOV.OfxParamPropHint[0] = \"FOV\"",
                                  "propSetString param:FOV.OfxParamPropScriptName[0] = \"FOV\"",
                                  "propSetString param:FOV.OfxParamPropParent[0] = \"AdjustGroup\""}));
    // Dereferences the search result directly, so it must be given the name of a defined
    // parameter.
    auto find_param = [&](const char* name) { return std::find_if(d.params.params.begin(), d.params.params.end(), [&](const auto& p) { return p->name == name; })->get(); };
    const host::Param* speed = find_param("VideoSpeed");
    // The display range starts just above 0, so a speed of exactly zero lies outside it; the
    // default of 100 is normal speed in percent.
    EXPECT_EQ(speed->props.get_as<double>("OfxParamPropDisplayMin"), 0.0001);
    EXPECT_EQ(speed->props.get_as<double>("OfxParamPropDefault"), 100.0);
    const host::Param* status = find_param("Status");
    EXPECT_EQ(status->props.get_as<int>("OfxParamPropEnabled"), 0);
    // These parameters carry saved state rather than controls: they are hidden from the user and
    // so get neither a label nor a group.
    for (const char* hidden : {"InstanceId", "ProjectData", "EmbeddedLensProfile", "EmbeddedPreset"}) {
        const host::Param* p = find_param(hidden);
        EXPECT_EQ(p->props.get_as<int>("OfxParamPropSecret"), 1) << hidden;
        EXPECT_FALSE(p->props.has("OfxParamPropParent")) << hidden;
        EXPECT_FALSE(p->props.has("OfxPropLabel")) << hidden;
    }
    EXPECT_FALSE(find_param("InstanceId")->props.has("OfxParamPropScriptName"));
    EXPECT_EQ(find_param("gyrodata")->props.get_as<std::string>("OfxParamPropStringMode"), "OfxParamStringIsSingleLine");
    EXPECT_FALSE(find_param("IncludeProjectData")->props.has("OfxParamPropScriptName"));
    const host::Param* page = find_param("Main");
    EXPECT_EQ(page->type, "OfxParamTypePage");
    // The page lists groups and ungrouped parameters only. FOV, for one, is missing because its
    // parent AdjustGroup stands for it. The order is compared as well.
    EXPECT_EQ(page->props.get_all("OfxParamPropPageChild"),
              (std::vector<host::Value>{std::string("ProjectGroup"), std::string("AdjustGroup"),
                                        std::string("KeyframesGroup"), std::string("ToggleOverview"),
                                        std::string("DontDrawOutside"), std::string("IncludeProjectData")}));
}

TEST_F(EffectTest, LoadCurrentOnlyWhereFuscriptIsBesideTheHost) {
    // The fake program lies in the folder that then becomes the current one, where the plug-in
    // finds it. Without it the LoadCurrent row is left out, as ParameterTable shows.
    install(std::string("host/") + std::string(fuscript_name()));
    enter(dir / "host");
    ASSERT_EQ(session.describe_in_context(), 0);
    const auto names = defined(*session.descriptor());
    EXPECT_THAT(names, ElementsAreArray(table_names(true)));
    // Guards the two index accesses below, which need at least seven names.
    ASSERT_GT(names.size(), 6u);
    EXPECT_EQ(names[5], "LoadCurrent");
    EXPECT_EQ(names[6], "gyrodata");
    const host::Param& load = *session.descriptor()->params.params[5];
    EXPECT_EQ(load.props.get_as<std::string>("OfxPropLabel"), "Load for current file");
    EXPECT_EQ(load.props.get_as<std::string>("OfxParamPropParent"), "ProjectGroup");
}

TEST_F(EffectTest, RefusedScriptNamesAreIgnoredRefusedSecretsAreNot) {
    // A host may not know script names. The refusal is passed over for each parameter, so the full
    // count of 31 is still defined.
    host.fail("propSetString", ofx::kOfxStatErrUnsupported, std::string("OfxParamPropScriptName"));
    ASSERT_EQ(session.describe_in_context(), 0);
    EXPECT_EQ(session.descriptor()->params.params.size(), 31u);
}

TEST_F(EffectTest, RefusedSecretEndsTheDescriptionAtTheSecondRow) {
    // A refused secret flag would leave an internal parameter visible, so it ends the action.
    // ProjectGroup has no such flag; InstanceId, the second row, was defined before its flag was
    // refused and therefore remains in the list.
    host.fail("propSetInt", ofx::kOfxStatErrUnsupported, std::string("OfxParamPropSecret"));
    EXPECT_NE(session.describe_in_context(), 0);
    EXPECT_THAT(defined(*session.descriptor()), ElementsAreArray({"ProjectGroup", "InstanceId"}));
}

// ---- Instance record ----

TEST_F(EffectTest, NewInstanceMakesItsIdAndTheHostAnswersTheEdit) {
    ready();
    const std::string id = text("InstanceId");
    EXPECT_FALSE(id.empty());
    // Together with the digits-only check this fits an unsigned 64-bit number in decimal: the
    // largest, 18446744073709551615, has 20 digits.
    EXPECT_LE(id.size(), 20u);
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos);
    // No leading zeros: "0" passes, "012" does not.
    EXPECT_TRUE(id == "0" || id[0] != '0');
    EXPECT_TRUE(record().own_instance_id);
    // Writing the new id makes the host send a change action back into the plug-in while
    // create_instance is still running. Exactly one such reply means the id was written once.
    EXPECT_THAT(session.plugin_edit_replies(), ElementsAreArray({"InstanceChanged InstanceId -> kOfxStatOK"}));
    // The plug-in's own write triggers nothing: no cache was emptied, no id made again.
    EXPECT_EQ(text("InstanceId"), id);
}

TEST_F(EffectTest, SavedInstanceKeepsItsId) {
    // Has to come before `ready`, since the saved value must be in place when the instance is
    // created.
    session.set_saved_value("InstanceId", std::string("12345"));
    ready();
    EXPECT_EQ(text("InstanceId"), "12345");
    // A saved id is kept but not counted as the instance's own: the instance may be a copy that
    // shares it with the original. FirstAdjustmentOfACopyGivesItItsOwnId shows what follows from
    // that.
    EXPECT_FALSE(record().own_instance_id);
    EXPECT_TRUE(session.plugin_edit_replies().empty());
}

TEST_F(EffectTest, MissingParameterLeavesNoRecord) {
    ASSERT_EQ(session.describe_in_context(), 0);
    auto& params = session.descriptor()->params.params;
    // Removed from the descriptor after it was described, so the new instance lacks a parameter
    // the plug-in looks up at creation.
    params.erase(std::find_if(params.begin(), params.end(), [](const auto& p) { return p->name == "InputRotation"; }));
    EXPECT_NE(session.create_instance(), 0);
    // The property exists and holds null, which is how later actions can tell that there is no
    // record.
    EXPECT_EQ(std::get<void*>(*session.instance()->props.get("OfxPropInstanceData")), nullptr);
    // Every later instance action fails and touches nothing.
    EXPECT_NE(session.get_region_of_definition(), 0);
    EXPECT_NE(session.user_edit("gyrodata"), 0);
}

TEST_F(EffectTest, RegionOfDefinition) {
    ready();
    struct Case {
        const char* what;
        OfxRectD source;
        OutputSize output;
        int dont_draw_outside;
        OfxRectD expected;
    };
    // OutputSize holds the output's width and height, then the clip's own. With a clip size given,
    // the output is scaled by source size over clip size: {1696, 480, 848, 480} on a 1920 x 1080
    // source gives 1696 * 1920 / 848 = 3840 wide and 480 * 1080 / 480 = 1080 high. Without one it
    // is used as it is: {64, 0} at origin (-5, 0) ends at x = 59, y = 0. Only 0 x 0 means that
    // nothing was loaded and the source's region is returned.
    const Case cases[] = {
        {"before any load", {0, 0, 1920, 1080}, {0, 0}, 0, {0, 0, 1920, 1080}},
        {"larger output", {0, 0, 1920, 1080}, {3840, 2160}, 0, {0, 0, 3840, 2160}},
        {"inside the source", {0, 0, 1920, 1080}, {3840, 2160}, 1, {0, 0, 1920, 1080}},
        // The output keeps the source's origin: (10, 20) + 1920 x 1080.
        {"source off the origin", {10, 20, 1930, 1100}, {1920, 1080}, 0, {10, 20, 1930, 1100}},
        {"width only", {-5, 0, 100, 50}, {64, 0}, 0, {-5, 0, 59, 0}},
        // A host that shows the clip at its project's size: the output is scaled with it.
        {"clip at the project's size", {0, 0, 1920, 1080}, {848, 480, 848, 480}, 0, {0, 0, 1920, 1080}},
        {"wider output of a scaled clip", {0, 0, 1920, 1080}, {1696, 480, 848, 480}, 0, {0, 0, 3840, 1080}},
        {"clip at its own size", {0, 0, 1440, 1080}, {1920, 1080, 1440, 1080}, 0, {0, 0, 1920, 1080}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        session.instance()->find_clip("Source")->region_of_definition = c.source;
        record().set_output_size(c.output);
        // Set directly, with no change action: the region is worked out from the current value on
        // every call.
        param("DontDrawOutside").value = c.dont_draw_outside;
        ASSERT_EQ(session.get_region_of_definition(), 0);
        ASSERT_TRUE(session.last_region());
        EXPECT_EQ(session.last_region()->x1, c.expected.x1);
        EXPECT_EQ(session.last_region()->y1, c.expected.y1);
        EXPECT_EQ(session.last_region()->x2, c.expected.x2);
        EXPECT_EQ(session.last_region()->y2, c.expected.y2);
    }
}

// A stand-in reference: the caches only count holders, so no Stabilizer needs to exist.
SharedStabilizer token() { return SharedStabilizer(static_cast<core::Stabilizer*>(nullptr), [](core::Stabilizer*) {}); }

TEST_F(EffectTest, PurgeAndDestroyReleaseOnlyWhatNobodyElseHolds) {
    ready();
    GlobalStabilizerCache& global = global_stabilizer_cache();
    // The pointer inside is null, yet the reference is counted like any other, because a
    // shared_ptr made with a deleter has its own count. Tests must therefore look at holders and
    // never at the object.
    SharedStabilizer held_elsewhere = token();  // another instance's cache, or a render
    // After each fill "solo" has two holders, the global cache and the record, and "shared" has
    // three, with `held_elsewhere`. Once the record lets go, one and two are left, so only "solo"
    // has no holder besides the global cache and leaves it.
    auto fill = [&] {
        // Takes both mutexes in one step, which cannot deadlock with code that locks them in
        // another order.
        std::scoped_lock lock(global.mutex, record().stabilizers_mutex);
        global.cache.clear();
        global.cache.put("solo", token());
        global.cache.put("shared", held_elsewhere);
        record().stabilizers.put("solo", *global.cache.peek("solo"));
        record().stabilizers.put("shared", held_elsewhere);
    };
    fill();
    ASSERT_EQ(session.purge_caches(), 0);
    {
        std::lock_guard lock(global.mutex);
        EXPECT_TRUE(record().stabilizers.empty());
        EXPECT_FALSE(global.cache.peek("solo"));
        EXPECT_TRUE(global.cache.peek("shared"));
    }
    // The instance goes on working after a purge; destroying it releases the same way.
    EXPECT_EQ(session.get_region_of_definition(), 0);
    // The purge emptied the record's cache, so destroying would otherwise have nothing to release.
    fill();
    // The record is gone after this; neither `record()` nor `fill` may be used below.
    ASSERT_EQ(session.destroy_instance(), 0);
    std::lock_guard lock(global.mutex);
    EXPECT_FALSE(global.cache.peek("solo"));
    EXPECT_TRUE(global.cache.peek("shared"));
    EXPECT_EQ(held_elsewhere.use_count(), 2);  // ours and the global cache's
    // The global cache outlives the test, so its entries are removed for the tests that follow.
    global.cache.clear();
}

TEST(InstanceCaches, EntriesOnlyTheCacheHoldsLeave) {
    GlobalStabilizerCache& global = global_stabilizer_cache();
    // A bare record without a host: `clear_instance_caches` needs only the caches.
    InstanceData r;
    {
        std::lock_guard lock(global.mutex);
        global.cache.clear();
        global.cache.put("a", token());
        global.cache.put("b", token());
        global.cache.put("c", token());
    }
    SharedStabilizer held;
    {
        std::lock_guard lock(global.mutex);
        held = *global.cache.peek("b");
    }
    r.stabilizers.put("a", *global.cache.peek("a"));
    r.stabilizers.put("b", held);
    // Holders before the call: "a" has the global cache and the record, "b" has `held` as well,
    // "c" the global cache alone. Dropping the record's references leaves one for "a", which goes,
    // and two for "b", which stays. "c" also has just one, but it is not among this record's keys
    // and is left alone.
    clear_instance_caches(r);
    EXPECT_TRUE(r.stabilizers.empty());
    std::lock_guard lock(global.mutex);
    EXPECT_FALSE(global.cache.peek("a"));  // only the global cache held it
    EXPECT_TRUE(global.cache.peek("b"));   // someone else still does
    EXPECT_TRUE(global.cache.peek("c"));   // not this instance's key
    global.cache.clear();
}

TEST(InstanceCaches, LeastRecentlyUsedLeavesFirst) {
    // Room for two entries. Reading "a" moves it ahead of "b", so the third entry pushes out "b"
    // although "a" was put in first. `put` returns the pair that left, and `keys` lists the newest
    // first.
    LruCache<std::string, int> cache(2);
    cache.put("a", 1);
    cache.put("b", 2);
    EXPECT_EQ(cache.get("a"), 1);  // now the most recent
    const auto evicted = cache.put("c", 3);
    ASSERT_TRUE(evicted);
    EXPECT_EQ(evicted->first, "b");
    EXPECT_EQ(cache.keys(), (std::vector<std::string>{"c", "a"}));
    EXPECT_EQ(cache.most_recent(), 3);
}

TEST(InstanceIds, DecimalTextOfRandomNumbers) {
    std::set<std::string> ids;
    for (int i = 0; i < 100; ++i) ids.insert(new_instance_id());
    // The set drops duplicates, so a repeated id would make it smaller than 100.
    EXPECT_EQ(ids.size(), 100u);
    std::string other;
    // An id made on another thread must not repeat this thread's series, as equally seeded
    // generators would. The join comes before `other` is read.
    std::thread([&] { other = new_instance_id(); }).join();
    EXPECT_FALSE(ids.contains(other));
}

// ---- Parameter changes ----

TEST_F(EffectTest, BrowseStartsInTheClipsFolderAndWritesThePick) {
    if (!platform::posix_paths()) GTEST_SKIP() << kNoDialogUnderWine;
    ready();
    // PATH consists of this `bin` folder alone, so the fake is the only dialog program that can be
    // found.
    install("bin/zenity");
    set("VX_FAKE_STDOUT_FILE", file("picked", (dir / "media" / "new clip.mp4").string() + "\n"));
    param("gyrodata").value = std::string("/media/old/clip.mp4");
    // Cleared so that the check at the end can only pass if the change action set it again.
    record().sync_params_from_project = false;
    ASSERT_EQ(session.user_edit("Browse"), 0);
    // The program's answer ends in a line break, which must not become part of the path; the space
    // in the name must survive.
    EXPECT_EQ(text("gyrodata"), (dir / "media" / "new clip.mp4").string());
    const auto argv = runs();
    ASSERT_EQ(argv.size(), 1u);
    EXPECT_THAT(argv[0], ::testing::Contains("--filename=/media/old/"));
    EXPECT_THAT(argv[0], ::testing::Contains("--file-filter=Video files | *.mp4 *.mov *.mxf *.braw *.r3d *.insv"));
    // The host answers the write with a "gyrodata" change: the next load copies the project's values.
    EXPECT_THAT(session.plugin_edit_replies(), ::testing::Contains("InstanceChanged gyrodata -> kOfxStatOK"));
    EXPECT_TRUE(record().sync_params_from_project);
}

TEST_F(EffectTest, WithoutADialogProgramTheUserIsTold) {
    if (!platform::posix_paths()) GTEST_SKIP() << "Windows always has its own open-file dialog";
    // No program is installed in `bin`, so the search for a dialog fails. The user gets a message,
    // the action still succeeds and the path stays empty.
    ready();
    ASSERT_EQ(session.user_edit("Browse"), 0);
    EXPECT_THAT(host.messages(), ::testing::Contains(HasSubstr(std::string(platform::kNoDesktopDialog))));
    EXPECT_EQ(text("gyrodata"), "");
}

TEST_F(EffectTest, LoadLensStoresProfilesAndPresetsByExtension) {
    if (!platform::posix_paths()) GTEST_SKIP() << kNoDialogUnderWine;
    ready();
    install("bin/zenity");
    // Has to exist before the edits, since it is searched for lines they log.
    log::CaptureSink capture;
    const std::string preset = file("lenses/lens.JSON", "{\"preset\":true}");
    set("VX_FAKE_STDOUT_FILE", file("picked", preset + "\n"));
    ASSERT_EQ(session.user_edit("LoadLens"), 0);
    EXPECT_EQ(text("EmbeddedPreset"), "{\"preset\":true}");
    EXPECT_EQ(text("EmbeddedLensProfile"), "");
    EXPECT_TRUE(capture.contains("lens directory: None"));

    // The start folder is derived from the application's location: ".../app/Vantorix" gives
    // ".../app/camera_presets". The first pick ran without this setting, hence its "None".
    setting("exeLocation", (dir / "app" / "Vantorix").string());
    const std::string profile = file("lenses/lens.json", "{\"calib\":1}");
    set("VX_FAKE_STDOUT_FILE", file("picked", profile + "\n"));
    ASSERT_EQ(session.user_edit("LoadLens"), 0);
    EXPECT_EQ(text("EmbeddedLensProfile"), "{\"calib\":1}");
    EXPECT_TRUE(capture.contains("lens directory: Some(\"" + (dir / "app" / "camera_presets").string() + "\")"));
    // The record still holds the first dialog's run, so the last entry is the one to look at.
    EXPECT_THAT(runs().back(), ::testing::Contains("--filename=" + (dir / "app" / "camera_presets").string() + "/"));
}

TEST_F(EffectTest, OpenRecentProjectWritesTheLastSavedProject) {
    ready();
    // With no project saved in the settings the action succeeds and leaves the path untouched.
    ASSERT_EQ(session.user_edit("OpenRecentProject"), 0);
    EXPECT_EQ(text("gyrodata"), "");
    setting("lastProject", "/projects/last one.vantorix");
    ASSERT_EQ(session.user_edit("OpenRecentProject"), 0);
    EXPECT_EQ(text("gyrodata"), "/projects/last one.vantorix");
    EXPECT_TRUE(record().sync_params_from_project);
}

TEST_F(EffectTest, OpenVantorixStartsTheAppWithHostileTextsIntact) {
    ready();
    // No application location is set yet, so this edit only produces the message and starts
    // nothing.
    ASSERT_EQ(session.user_edit("OpenVantorix"), 0);
    EXPECT_THAT(host.messages(), ::testing::Contains(HasSubstr(std::string(kAppNotFound))));

    // Every character a shell would act on that a folder name of this system may hold.
    const std::string pwned = at("pwned");
    // If a shell ever read this text, the `touch` in it would create the file "pwned", which the
    // end of the test looks for. The Windows variant leaves out characters its file names cannot
    // hold and adds variable syntax and non-ASCII letters instead.
    const std::string weird = platform::posix_paths()
                                  ? "Vant orix \"q\" 'x' ; $(touch " + pwned + ")\nline"
                                  : "Vant orix 'x' ; $(touch pwned) %PATH% ^& R\xc3\xa9solve \xe6\x97\xa5\xe6\x9c\xac";
    // The program's name starts with a dash, so it would be taken for an option if it were passed
    // without its folder.
    const std::string app = install("apps/" + weird + (platform::posix_paths() ? "/-Vantorix" : "/-Vantorix.exe"));
    setting("exeLocation", app);
    // Begins like an option and contains quotes and a backslash; it has to arrive as the single
    // argument after "--open". No such file needs to exist.
    const std::string project = "-rf " + weird + "/clip $(id) \"q\\\" & echo > " + pwned + ".vantorix";
    param("gyrodata").value = project;
    ASSERT_EQ(session.user_edit("OpenVantorix"), 0);
    // Without a project the application is started with no arguments at all, not with an empty
    // one.
    param("gyrodata").value = std::string();
    ASSERT_EQ(session.user_edit("OpenVantorix"), 0);
    // Polls for up to 30 seconds (3000 times 10 ms), because the action returns before the started
    // programs have written their records.
    for (int i = 0; i < 3000 && runs().size() < 2; ++i) std::this_thread::sleep_for(10ms);
    const auto argv = runs();
    ASSERT_EQ(argv.size(), 2u);
    // Both were started without waiting: they may have run in either order.
    EXPECT_THAT(argv, ::testing::UnorderedElementsAre(std::vector<std::string>{app, "--open", project},
                                                      std::vector<std::string>{app}));
    EXPECT_FALSE(fs::exists(dir / "pwned"));
}

TEST_F(EffectTest, IncludeProjectDataEmbedsAProjectWithMotionData) {
    ready();
    // The project already holds motion samples, so its text is embedded exactly as it stands in
    // the file.
    const std::string with_motion = "{\"gyro_source\":{\"raw_imu\":[{\"timestamp_ms\":0}]}}";
    param("gyrodata").value = file("p.vantorix", with_motion);
    param("IncludeProjectData").value = 1;
    ASSERT_EQ(session.user_edit("IncludeProjectData"), 0);
    EXPECT_EQ(text("ProjectData"), with_motion);
    param("IncludeProjectData").value = 0;
    ASSERT_EQ(session.user_edit("IncludeProjectData"), 0);
    EXPECT_EQ(text("ProjectData"), "");
    // An unreadable project embeds nothing.
    param("ProjectData").value = std::string("old");
    // The file does not exist. The earlier embedding is replaced by an empty text, so data of
    // another project cannot remain.
    param("gyrodata").value = (dir / "missing.vantorix").string();
    param("IncludeProjectData").value = 1;
    ASSERT_EQ(session.user_edit("IncludeProjectData"), 0);
    EXPECT_EQ(text("ProjectData"), "");
}

TEST_F(EffectTest, FirstAdjustmentOfACopyGivesItItsOwnId) {
    ready();
    // `ready` has just given this instance an id of its own; resetting the flag puts it in the
    // state of an instance that came with a saved id.
    record().own_instance_id = false;  // as a copy the host made
    const std::string copied = text("InstanceId");
    ASSERT_EQ(session.user_edit("Smoothness", 0.7), 0);
    EXPECT_NE(text("InstanceId"), copied);
    EXPECT_TRUE(record().own_instance_id);
    EXPECT_EQ(param("Status").props.get_as<std::string>("OfxPropLabel"), "Calculating...");
    // The host keyframes were read in: Smoothness at 0.7.
    {
        // The keyframe state has its own lock, and reading needs only a shared hold on it.
        std::shared_lock lock(record().keyframe_state->lock);
        EXPECT_DOUBLE_EQ(record().keyframe_state->state.host_keyframes
                             .value_at_timestamp(core::KeyframeKind::SmoothingParamSmoothness, 0.0)
                             .value(),
                         0.7);
    }
    const std::string own = text("InstanceId");
    // The instance now owns its id, so a further adjustment must not make another.
    ASSERT_EQ(session.user_edit("Smoothness", 0.8), 0);
    EXPECT_EQ(text("InstanceId"), own);
    // The same name written by the plug-in itself changes nothing.
    param("Status").props.set("OfxPropLabel", std::string("OK"));
    // The label was set to "OK" as a marker: had the edit been handled like a user's, it would
    // read "Calculating..." again.
    ASSERT_EQ(session.instance_changed("Smoothness", "OfxChangePluginEdited"), 0);
    EXPECT_EQ(param("Status").props.get_as<std::string>("OfxPropLabel"), "OK");
    // A change reason that OFX does not define is answered with an error instead of being ignored.
    EXPECT_NE(session.instance_changed("Smoothness", "OfxChangeSomethingElse"), 0);
}

TEST_F(EffectTest, LoadCurrentAsksTheFuscriptBesideTheHost) {
    install(std::string("host/") + std::string(fuscript_name()));
    enter(dir / "host");
    ready();
    set("VX_FAKE_STDOUT_FILE", file("out", "25\n250\n00:00:10:00\n1.0\n1920x1080\n/clips/A001.mov\n"));
    ASSERT_EQ(session.user_edit("LoadCurrent"), 0);
    // The query runs in the background and sets the flag when it ends; the wait is limited to 30
    // seconds so that a lost query fails the test and does not hang it.
    for (int i = 0; i < 3000 && !record().query_done->load(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(record().query_done->load());
    // The result is shared with the thread that ran the query, hence the lock. The ASSERT above
    // makes sure there is a value to read.
    std::lock_guard lock(record().query_result->mutex);
    // The path is the last of the six lines the fake program prints.
    EXPECT_EQ(record().query_result->value->file_path, "/clips/A001.mov");
    // Waits up to 3 seconds for a second recorded run and goes on either way. TearDown removes the
    // record folder right afterwards.
    for (int i = 0; i < 300 && runs().size() < 2; ++i) std::this_thread::sleep_for(10ms);
}

}  // namespace
}  // namespace vantorix::plugin
