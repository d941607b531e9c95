// The built bundle, loaded through the test host: its exported symbols, its record, the lifecycle
// of actions, hosts that lack suites, and the vantorix-host program.

#include "vantorix/host/host.hpp"
#include "vantorix/platform/library.hpp"
#include "vantorix/platform/system.hpp"
#include "vantorix/testing/oracle.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <dlfcn.h>
#include <malloc.h>
#endif

#include <array>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using vantorix::host::Host;
using vantorix::host::Module;
using vantorix::host::Session;

const fs::path kBundle = VANTORIX_BUNDLE_DIR;
const fs::path kArch = vantorix::platform::path_from_utf8(vantorix::host::bundle_architecture());
const fs::path kBinary = kBundle / "Contents" / kArch / "Vantorix.ofx";
constexpr OfxStatus kReplyDefault = 14;
constexpr OfxStatus kFailed = 1;  // kOfxStatFailed

// A private copy of the bundle: loading it gives a registry that no other test has touched. The
// library is unloaded before its folder is removed (Windows cannot delete a loaded DLL).
class FreshModule {
public:
    FreshModule() {
        static int counter = 0;
        root_ = fs::temp_directory_path() /
                fmt::format("vantorix-e2e-{}-{}", vantorix::platform::process_id(), counter++);
        const fs::path bundle = root_ / "Vantorix.ofx.bundle";
        fs::create_directories(bundle / "Contents" / kArch);
        // The binary and the libraries it carries.
        for (const auto& entry : fs::directory_iterator(kBinary.parent_path()))
            fs::copy_file(entry.path(), bundle / "Contents" / kArch / entry.path().filename(),
                          fs::copy_options::overwrite_existing);
        bundle_ = vantorix::platform::path_to_utf8(bundle);
        auto module = Module::open(bundle);
        EXPECT_TRUE(module) << module.error();
        if (module) module_ = *module;
    }
    ~FreshModule() {
        module_.unload();
        std::error_code ec;
        fs::remove_all(root_, ec);
        if (!ec) return;
        std::string left;
        std::error_code walk;
        for (auto it = fs::recursive_directory_iterator(root_, walk); !walk && it != fs::recursive_directory_iterator(); it.increment(walk))
            left += " " + it->path().filename().string();
        ADD_FAILURE() << "the bundle copy stays at " << root_.string() << ": " << ec.message() << "; left:" << left;
    }
    FreshModule(const FreshModule&) = delete;
    FreshModule& operator=(const FreshModule&) = delete;
    const Module* operator->() const { return &module_; }
    const Module& operator*() const { return module_; }
    // The bundle folder, UTF-8, as a host gives it in "OfxPluginPropFilePath".
    const std::string& bundle() const { return bundle_; }

private:
    fs::path root_;
    std::string bundle_;
    Module module_ = Module::from_entry_points(nullptr, nullptr);
};

const Module& shared_module() {
    static const Module module = [] {
        auto m = Module::open(kBundle);
        if (!m) ADD_FAILURE() << m.error();
        return *m;
    }();
    return module;
}

TEST(Bundle, ExportedRecord) {
    const Module& module = shared_module();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(module.number_of_plugins(), 1);
    OfxPlugin* plugin = module.plugin(0);
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(module.plugin(0), plugin);
    EXPECT_STREQ(plugin->pluginApi, "OfxImageEffectPluginAPI");
    EXPECT_EQ(plugin->apiVersion, 1);
    ASSERT_NE(plugin->pluginIdentifier, nullptr);
    // std::regex: GoogleTest's own matcher knows only a simple syntax on Windows.
    EXPECT_TRUE(std::regex_match(plugin->pluginIdentifier, std::regex("[a-z]+(\\.[A-Za-z0-9_]+)+")))
        << plugin->pluginIdentifier;
    EXPECT_EQ(plugin->pluginVersionMajor, 1u);
    EXPECT_EQ(plugin->pluginVersionMinor, 2u);
    EXPECT_NE(plugin->setHost, nullptr);
    EXPECT_NE(plugin->mainEntry, nullptr);
    for (int nth : {-1, 1, 2, INT_MAX, INT_MIN}) EXPECT_EQ(module.plugin(nth), nullptr) << nth;

    ASSERT_TRUE(vantorix::platform::DynamicLibrary::is_loaded(kBinary));
    auto library = vantorix::platform::DynamicLibrary::load(kBinary);  // one more reference, dropped below
    ASSERT_TRUE(library) << library.error();
    for (const char* word : {"NvOptimusEnablement", "AmdPowerXpressRequestHighPerformance"}) {
        auto* value = static_cast<const std::uint32_t*>(library->symbol(word));
        ASSERT_NE(value, nullptr) << word;
        EXPECT_EQ(*value, 1u) << word;
    }
}

TEST(Bundle, RegistryBuiltOnceUnderConcurrentFirstCalls) {
    const FreshModule module;
    std::vector<OfxPlugin*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = i % 2 ? module->plugin(0) : (module->number_of_plugins(), module->plugin(0)); });
    for (auto& t : threads) t.join();
    ASSERT_NE(seen[0], nullptr);
    for (OfxPlugin* p : seen) EXPECT_EQ(p, seen[0]);
}

// A host that loads and unloads the library again and again (a scan, a reload) gets back
// everything the library allocated; the sanitizer build's leak check sees the same.
TEST(Bundle, RepeatedLoadAndUnloadLeaksNothing) {
#if defined(_WIN32)
    GTEST_SKIP() << "counts the C library's heap through glibc's mallinfo2, which Windows lacks";
#else
    const fs::path root =
        fs::temp_directory_path() / fmt::format("vantorix-e2e-reload-{}", vantorix::platform::process_id());
    fs::create_directories(root);
    const fs::path copy = root / "Vantorix.ofx";
    fs::copy_file(kBinary, copy, fs::copy_options::overwrite_existing);
    auto cycle = [&] {
        void* library = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto count = reinterpret_cast<int (*)()>(dlsym(library, "OfxGetNumberOfPlugins"));
        auto get = reinterpret_cast<OfxPlugin* (*)(int)>(dlsym(library, "OfxGetPlugin"));
        ASSERT_TRUE(count && get);
        EXPECT_EQ(count(), 1);
        EXPECT_NE(get(0), nullptr);
        ASSERT_EQ(dlclose(library), 0);
        // Unloaded: a lookup without loading finds nothing.
        void* still = dlopen(copy.c_str(), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_EQ(still, nullptr);
        if (still) dlclose(still);
    };
    // The first loads' one-time costs (the loader's own tables, which it keeps) are not counted.
    for (int i = 0; i < 5; ++i) cycle();
    // Two windows of cycles: a leak grows the heap in both, while the loader's tables grow now and
    // then in one step, which can fall into one window only.
    constexpr int kCycles = 100;
    std::size_t kept[2];
    for (std::size_t& k : kept) {
        const std::size_t before = mallinfo2().uordblks;
        for (int i = 0; i < kCycles; ++i) cycle();
        const std::size_t after = mallinfo2().uordblks;
        k = after > before ? after - before : 0;
    }
    fs::remove_all(root);
    // Each cycle used to keep the registry (about 4 KB); allow less than one registry in all.
    EXPECT_LT(std::min(kept[0], kept[1]), 2048u) << "bytes kept over " << kCycles << " cycles: " << kept[0] << ", "
                                                 << kept[1];
#endif
}

TEST(Bundle, LifecycleOnAFreshLibrary) {
    const FreshModule module;
    Host host;
    Session session(host, *module->plugin(0));
    session.set_plugin_file_path(module.bundle());
    // Before setHost and Load: Unload is answered by the binding, the rest fail.
    EXPECT_EQ(session.unload(), 0);
    EXPECT_EQ(session.describe(), kFailed);
    EXPECT_EQ(session.load(), kFailed);
    session.set_host();
    EXPECT_EQ(session.unload(), 0);
    // Loaded: the effect answers its actions (Render fails, as no file is chosen), and Unload is
    // not the effect's to answer.
    EXPECT_EQ(session.load(), 0);
    EXPECT_EQ(session.describe(), 0);
    EXPECT_EQ(session.describe_in_context(), 0);
    EXPECT_EQ(session.create_instance(), 0);
    EXPECT_EQ(session.get_region_of_definition(), 0);
    EXPECT_EQ(session.run_named("OfxImageEffectActionRender"), kFailed);
    EXPECT_EQ(session.purge_caches(), 0);
    EXPECT_EQ(session.destroy_instance(), 0);
    EXPECT_EQ(session.unload(), kReplyDefault);
    EXPECT_EQ(host.image_counts().bad_releases, 0);
}

// A fresh copy of the bundle, loaded, described and with one instance, as a host has it before
// it renders.
struct OpenInstance {
    FreshModule module;
    Host host;
    Session session{host, *module->plugin(0)};
    OpenInstance() {
        session.set_host();
        session.set_plugin_file_path(module.bundle());
        EXPECT_EQ(session.load(), 0);
        EXPECT_EQ(session.describe(), 0);
        EXPECT_EQ(session.describe_in_context(), 0);
        EXPECT_EQ(session.create_instance(), 0);
    }
    // As a host ends before it unloads the binary: what the effect started (Dawn's DLL on
    // Windows among it) goes at Unload, so the copy's folder can be removed.
    ~OpenInstance() {
        EXPECT_EQ(session.destroy_instance(), 0);
        EXPECT_EQ(session.unload(), kReplyDefault);
    }
};

TEST(Bundle, OverlappingRendersFromManyThreads) {
    OpenInstance open;
    auto& [module, host, session] = open;
    ASSERT_NE(session.instance(), nullptr);
    const OfxPlugin* plugin = module->plugin(0);
    const void* instance = session.instance()->handle();
    auto& in = host.create_property_set("in");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i)
                // In-arguments without a time: each render is refused, none is processed.
                if (plugin->mainEntry("OfxImageEffectActionRender", instance, in.handle(), nullptr) != kFailed)
                    ++wrong;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(Bundle, RegionsOfDefinitionFromManyThreadsAtOnce) {
    OpenInstance open;
    auto& [module, host, session] = open;
    ASSERT_NE(session.instance(), nullptr);
    session.instance()->find_clip("Source")->region_of_definition = OfxRectD{10, 20, 1930, 1100};
    host.clear_thread_calls();
    const OfxPlugin* plugin = module->plugin(0);
    const void* instance = session.instance()->handle();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            auto& in = host.create_property_set("in");
            auto& out = host.create_property_set("out");
            in.set("OfxPropTime", 0.0);
            for (int i = 0; i < 200; ++i) {
                if (plugin->mainEntry("OfxImageEffectActionGetRegionOfDefinition", instance, in.handle(), out.handle()) != 0 ||
                    out.get_as<double>("OfxImageEffectPropRegionOfDefinition", 2) != 1930.0)
                    ++wrong;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    // The host's record: the four render threads each asked for the source's region.
    std::set<int> askers;
    for (const auto& call : host.thread_calls())
        if (call.what == "clipGetRegionOfDefinition") askers.insert(call.thread);
    EXPECT_EQ(askers.size(), 4u);
    EXPECT_FALSE(askers.contains(1));
}

struct SuiteCase {
    const char* name;
    int version;
    bool required;
};

class SuitesLeftOut : public ::testing::TestWithParam<SuiteCase> {};

TEST_P(SuitesLeftOut, LoadAndDescribe) {
    const SuiteCase& c = GetParam();
    const FreshModule module;
    Host host;
    host.omit_suite(c.name, c.version);
    Session session(host, *module->plugin(0));
    session.set_plugin_file_path(module.bundle());
    session.set_host();
    const OfxStatus load = session.load();
    const OfxStatus describe = session.describe();
    if (c.required) {
        EXPECT_EQ(load, kFailed);
        EXPECT_EQ(describe, kFailed);  // never loaded, so no suites
        EXPECT_EQ(session.unload(), 0);
    } else {
        EXPECT_EQ(load, 0);
        EXPECT_EQ(describe, 0);
    }
    const auto events = host.events();
    const std::string refused = fmt::format("fetchSuite \"{}\" v{} -> not offered", c.name, c.version);
    EXPECT_THAT(events, ::testing::Contains(refused));
    // A required suite that is missing ends the fetch there.
    const bool last = std::find(events.begin(), events.end(), refused) + 1 == std::find_if(events.begin(), events.end(), [](const std::string& e) {
                          return e.starts_with("mainEntry OfxActionLoad");
                      });
    EXPECT_EQ(last, c.required || std::string(c.name) == "OfxImageEffectOpenGLRenderSuite");
    // Loaded without it: the host ends with Unload, as before it unloads the binary.
    if (!c.required) EXPECT_EQ(session.unload(), kReplyDefault);
}

INSTANTIATE_TEST_SUITE_P(
    Each, SuitesLeftOut,
    ::testing::Values(SuiteCase{"OfxImageEffectSuite", 1, true}, SuiteCase{"OfxPropertySuite", 1, true},
                      SuiteCase{"OfxParameterSuite", 1, true}, SuiteCase{"OfxMemorySuite", 1, true},
                      SuiteCase{"OfxMultiThreadSuite", 1, true}, SuiteCase{"OfxMessageSuite", 1, true},
                      SuiteCase{"OfxMessageSuite", 2, false}, SuiteCase{"OfxProgressSuite", 1, true},
                      SuiteCase{"OfxProgressSuite", 2, false}, SuiteCase{"OfxTimeLineSuite", 1, true},
                      SuiteCase{"OfxParametricParameterSuite", 1, false},
                      SuiteCase{"OfxImageEffectOpenGLRenderSuite", 1, false}),
    [](const auto& info) { return fmt::format("{}_v{}", info.param.name, info.param.version); });

TEST(Bundle, DestroyInstanceWithAnUnreadableInstancePointer) {
    struct Case {
        const char* function;
        OfxStatus status;
        bool omit;
    };
    for (const Case& c : {Case{"propGetPointer", 9, false}, Case{"getPropertySet", 1, false},
                          Case{"propGetPointer", 0, true}}) {
        SCOPED_TRACE(c.function);
        const FreshModule module;
        Host host;
        if (c.omit) host.omit_function(c.function);
        Session session(host, *module->plugin(0));
        session.set_host();
        session.set_plugin_file_path(module.bundle());
        ASSERT_EQ(session.load(), 0);
        // A host that never gives pointers back cannot keep a record: the instance is made without
        // parameters, so that CreateInstance stores none.
        if (!c.omit) {
            ASSERT_EQ(session.describe_in_context(), 0);
        }
        EXPECT_EQ(session.create_instance() == 0, !c.omit);
        if (!c.omit) host.fail(c.function, c.status);
        // Neither the effect nor the binding can reach the record: the action fails.
        EXPECT_NE(session.destroy_instance(), 0);
        // Once the host answers again, the record is released.
        host.clear_failures();
        if (!c.omit) {
            EXPECT_EQ(session.destroy_instance(), 0);
        }
    }
}

TEST(Bundle, ActionNames) {
    OpenInstance open;
    auto& [module, host, session] = open;
    ASSERT_NE(session.instance(), nullptr);
    struct Case {
        const char* name;
        OfxStatus status;
    };
    // run_named gives each action the time and render scale only: an InstanceChanged without a
    // parameter name is refused, and so is a second description of the same parameters.
    const Case cases[] = {
        {"OfxActionDescribe", 0}, {"OfxActionPurgeCaches", 0}, {"OfxActionSyncPrivateData", kReplyDefault},
        {"OfxActionBeginInstanceChanged", kReplyDefault}, {"OfxActionInstanceChanged", kFailed},
        {"OfxActionEndInstanceChanged", kReplyDefault}, {"OfxActionBeginInstanceEdit", kReplyDefault},
        {"OfxActionEndInstanceEdit", kReplyDefault}, {"OfxActionOpenGLContextAttached", 0},
        {"kOfxActionOpenGLContextDetached", 0}, {"OfxActionDialog", kReplyDefault},
        {"OfxImageEffectActionGetRegionOfDefinition", 0}, {"OfxImageEffectActionGetRegionsOfInterest", kReplyDefault},
        {"OfxImageEffectActionGetTimeDomain", kReplyDefault}, {"OfxImageEffectActionGetFramesNeeded", kReplyDefault},
        {"OfxImageEffectActionGetClipPreferences", kReplyDefault}, {"OfxImageEffectActionIsIdentity", kReplyDefault},
        {"OfxImageEffectActionRender", kFailed}, {"OfxImageEffectActionBeginSequenceRender", kReplyDefault},
        {"OfxImageEffectActionEndSequenceRender", kReplyDefault}, {"OfxImageEffectActionDescribeInContext", kFailed},
        {"OfxImageEffectActionGetInverseDistortion", kReplyDefault}, {"OfxImageEffectActionInvokeHelp", kReplyDefault},
        {"OfxImageEffectActionInvokeAbout", kReplyDefault}, {"OfxImageEffectActionVegasKeyframeUplift", kReplyDefault},
        // Not registered: the OFX "not handled" reply as well.
        {"OfxActionOpenGLContextDetached", kReplyDefault}, {"OfxActionInstanceEdit", kReplyDefault},
        {"NoSuchAction", kReplyDefault}, {"", kReplyDefault}, {"\xc3\x28", kReplyDefault},
    };
    for (const Case& c : cases) EXPECT_EQ(session.run_named(c.name), c.status) << c.name;
    EXPECT_EQ(session.run(nullptr, session.instance()->handle()), kFailed);
}

#if VANTORIX_ORACLE_TESTS
// Tests that start programs (nm, python3, cmake and the host program) and read what they print.
// The Windows build checks its DLL's tables and runs its host program from CTest instead.

struct Outcome {
    int exit_code;
    std::string output;
};

// `argv` run through the shell, each argument quoted so that it reaches the program unchanged;
// `env` holds NAME=VALUE settings for it.
Outcome run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    auto append_quoted = [](std::string& out, std::string_view a) {
        out += " '";
        for (char c : a) {
            if (c == '\'') out.append("'\\''");
            else out.push_back(c);
        }
        out.push_back('\'');
    };
    std::string command = "exec env";
    for (const auto& e : env) append_quoted(command, e);
    for (const auto& a : argv) append_quoted(command, a);
    Outcome r{-1, {}};
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return r;
    std::array<char, 4096> buf;
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), pipe)) r.output.append(buf.data(), n);
    const int status = pclose(pipe);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(Bundle, ExportsExactlyTheFourSymbols) {
    const Outcome nm = run({VANTORIX_NM, "-D", "--defined-only", kBinary.string()});
    ASSERT_EQ(nm.exit_code, 0) << nm.output;
    std::set<std::string> names;
    std::istringstream lines(nm.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string address, kind, name;
        fields >> address >> kind >> name;
        if (!name.empty()) names.insert(name);
    }
    EXPECT_EQ(names, (std::set<std::string>{"OfxGetNumberOfPlugins", "OfxGetPlugin", "NvOptimusEnablement",
                                            "AmdPowerXpressRequestHighPerformance"}));
}

// The shared objects a binary asks the loader for, and its run path, as readelf reads them.
struct DynamicSection {
    std::vector<std::string> needed;
    std::vector<std::string> runpath;  // DT_RUNPATH and DT_RPATH entries
};

DynamicSection dynamic_section(const fs::path& binary) {
    const Outcome readelf = run({VANTORIX_READELF, "-d", "-W", binary.string()});
    EXPECT_EQ(readelf.exit_code, 0) << readelf.output;
    DynamicSection d;
    std::istringstream lines(readelf.output);
    const std::regex entry(R"(\((NEEDED|RUNPATH|RPATH)\)\s+[^\[]*\[(.*)\])");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, entry)) continue;
        (m[1] == "NEEDED" ? d.needed : d.runpath).push_back(m[2]);
    }
    return d;
}

// The bundle runs on any Linux: besides the C library it may only need what it carries beside its
// binary, found through $ORIGIN; its C++ runtime and oneTBB are inside it, so a host's own
// libstdc++ is never taken. Every carried library it needs is held to the same rule.
TEST(Bundle, NeedsNothingOutsideTheBundleButTheCLibrary) {
    if (VANTORIX_SANITIZED) GTEST_SKIP() << "the sanitizer build links the sanitizer and C++ runtimes on purpose";
    const std::set<std::string> c_library{"libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2", "libpthread.so.0",
                                          "libdl.so.2", "librt.so.1"};
    std::vector<fs::path> pending{kBinary};
    std::set<std::string> seen;
    while (!pending.empty()) {
        const fs::path binary = pending.back();
        pending.pop_back();
        if (!seen.insert(binary.filename().string()).second) continue;
        const DynamicSection d = dynamic_section(binary);
        EXPECT_FALSE(d.needed.empty()) << binary;
        for (const auto& lib : d.needed) {
            if (c_library.contains(lib)) continue;
            EXPECT_FALSE(lib.starts_with("libstdc++") || lib.starts_with("libgcc_s"))
                << binary.filename() << " takes the C++ runtime from the host: " << lib;
            const fs::path carried = kBinary.parent_path() / lib;
            EXPECT_TRUE(fs::exists(carried)) << binary.filename() << " needs " << lib << ", which the bundle lacks";
            EXPECT_EQ(d.runpath, std::vector<std::string>{"$ORIGIN"}) << binary.filename() << " needs " << lib;
            if (fs::exists(carried)) pending.push_back(carried);
        }
    }
    // The plug-in itself: a $ORIGIN run path and nothing that points outside the bundle.
    EXPECT_EQ(dynamic_section(kBinary).runpath, std::vector<std::string>{"$ORIGIN"});
}

// A glibc symbol version as numbers ("GLIBC_2.3.4" -> {2, 3, 4}); empty for any other name.
std::vector<int> glibc_version(std::string_view name) {
    static const std::regex form(R"(GLIBC_(\d+(\.\d+)*))");
    std::match_results<std::string_view::const_iterator> m;
    if (!std::regex_match(name.begin(), name.end(), m, form)) return {};
    std::vector<int> parts;
    std::istringstream in(m[1].str());
    for (std::string part; std::getline(in, part, '.');) parts.push_back(std::stoi(part));
    return parts;
}

// The README states the C library the bundle needs; no file of the bundle may ask for more.
TEST(Bundle, AsksForNoGlibcNewerThanTheStatedFloor) {
    std::ifstream readme_file(VANTORIX_README);
    ASSERT_TRUE(readme_file) << VANTORIX_README;
    const std::string readme{std::istreambuf_iterator<char>(readme_file), {}};
    std::smatch stated;
    ASSERT_TRUE(std::regex_search(readme, stated, std::regex(R"(needs the GNU C library \(glibc\) (\d+\.\d+) or newer)")))
        << "the README's install section does not state the glibc the bundle needs";
    const std::vector<int> floor = glibc_version("GLIBC_" + stated[1].str());

    std::set<std::string> elf_files;
    for (const auto& entry : fs::recursive_directory_iterator(kBundle)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream file(entry.path(), std::ios::binary);
        char magic[4] = {};
        if (!file.read(magic, 4) || std::string_view(magic, 4) != "\x7f" "ELF") continue;
        elf_files.insert(entry.path().filename().string());
        const Outcome readelf = run({VANTORIX_READELF, "-V", "-W", entry.path().string()});
        ASSERT_EQ(readelf.exit_code, 0) << readelf.output;
        // The names after "Version needs section" are what the file asks the loader for.
        const std::size_t needs = readelf.output.find("Version needs section");
        ASSERT_NE(needs, std::string::npos) << entry.path() << " asks for no symbol versions";
        std::istringstream lines(readelf.output.substr(needs));
        const std::regex need(R"(Name: (GLIBC_\S+))");
        int glibc_needs = 0;
        for (std::string line; std::getline(lines, line);) {
            std::smatch m;
            if (!std::regex_search(line, m, need)) continue;
            ++glibc_needs;
            const std::vector<int> version = glibc_version(m[1].str());
            EXPECT_FALSE(version.empty()) << entry.path().filename() << " asks for " << m[1];
            EXPECT_LE(version, floor) << entry.path().filename() << " asks for " << m[1] << ", newer than glibc "
                                      << stated[1];
        }
        EXPECT_GT(glibc_needs, 0) << entry.path() << ": no glibc version read";
    }
    EXPECT_TRUE(elf_files.contains(kBinary.filename().string()));
}

#if defined(VANTORIX_OLDER_HOST)
// A host that has Debian 11's C++ runtime (GCC 10) loaded when it scans its plug-ins, as a host
// does that carries its own runtime or runs on an older distribution.
TEST(Bundle, LoadsInAHostThatHasAnOlderCxxRuntime) {
    if (VANTORIX_SANITIZED) GTEST_SKIP() << "the sanitizer build takes the C++ runtime from the process on purpose";
    const fs::path root = VANTORIX_OLDER_RUNTIME_DIR;
    const Outcome fetch = run({VANTORIX_DEBIAN_FETCH, "binary", "bullseye", root.string(), "libstdc++6"});
    const fs::path runtime = root / "usr/lib/x86_64-linux-gnu/libstdc++.so.6";
    VX_REQUIRE_ORACLE(fetch.exit_code == 0 && fs::exists(runtime), "Debian 11's libstdc++6 (" + fetch.output + ")");
    // It is the older runtime: GCC 10's version names, none of GCC 11's.
    const Outcome versions = run({VANTORIX_READELF, "-V", "-W", runtime.string()});
    ASSERT_THAT(versions.output, ::testing::HasSubstr("GLIBCXX_3.4.28"));
    ASSERT_THAT(versions.output, ::testing::Not(::testing::HasSubstr("GLIBCXX_3.4.29")));

    const Outcome host = run({VANTORIX_OLDER_HOST, runtime.string(), kBinary.string()});
    EXPECT_EQ(host.exit_code, 0) << host.output;
    EXPECT_EQ(host.output, "plug-ins 1\nplug-in 0: com.vantorix.stabilizer OfxImageEffectPluginAPI v1.2\n");
    for (const std::string& lib : dynamic_section(kBinary).needed)
        EXPECT_FALSE(lib.starts_with("libstdc++") || lib.starts_with("libgcc_s")) << "the plug-in needs " << lib;
}
#endif

TEST(Bundle, InfoPlistIsAValidPropertyList) {
    const fs::path plist = kBundle / "Contents" / "Info.plist";
    const Outcome r = run({"/usr/bin/python3", "-c",
                          "import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); "
                          "print(d['CFBundleExecutable'], d['CFBundlePackageType'])",
                          plist.string()});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output, "Vantorix.ofx BNDL\n");
}

TEST(HostProgram, LoadDescribeUnload) {
    const Outcome r = run({VANTORIX_HOST_TOOL, kBundle.string()});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_THAT(r.output, ::testing::HasSubstr("OfxGetNumberOfPlugins -> 1\n"));
    EXPECT_THAT(r.output, ::testing::HasSubstr("api \"OfxImageEffectPluginAPI\" v1"));
    EXPECT_THAT(r.output, ::testing::HasSubstr("version 1.2\n"));
    EXPECT_THAT(r.output, ::testing::HasSubstr("Load -> 0 (kOfxStatOK)\n"));
    EXPECT_THAT(r.output, ::testing::HasSubstr("Describe -> 0 (kOfxStatOK)\n"));
    EXPECT_THAT(r.output, ::testing::HasSubstr("Unload -> 14 (kOfxStatReplyDefault)\n"));
    std::size_t served = 0;
    for (std::size_t at = 0; (at = r.output.find("-> served", at)) != std::string::npos; ++at) ++served;
    EXPECT_EQ(served, 12u);
}

TEST(HostProgram, OptionsAndErrors) {
    const std::string tool = VANTORIX_HOST_TOOL;
    Outcome r = run({tool, "--omit-suite", "OfxTimeLineSuite", kBundle.string(), "Load", "Describe", "Unload"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_THAT(r.output, ::testing::HasSubstr("fetchSuite \"OfxTimeLineSuite\" v1 -> not offered"));
    EXPECT_THAT(r.output, ::testing::HasSubstr("Load -> 1 (kOfxStatFailed)\n"));
    EXPECT_THAT(r.output, ::testing::HasSubstr("Describe -> 1 (kOfxStatFailed)\n"));
    EXPECT_THAT(r.output, ::testing::HasSubstr("Unload -> 0 (kOfxStatOK)\n"));

    r = run({tool, "--fail", "propGetPointer=9", kBundle.string(), "Load", "CreateInstance", "DestroyInstance"});
    EXPECT_THAT(r.output, ::testing::HasSubstr("DestroyInstance -> 1 (kOfxStatFailed)\n"));

    EXPECT_EQ(run({tool, "/nonexistent/Nothing.ofx.bundle"}).exit_code, 1);
    EXPECT_EQ(run({tool}).exit_code, 2);
    EXPECT_EQ(run({tool, "--fail", "oops", kBundle.string()}).exit_code, 2);
}

TEST(Install, PutsTheBundleInThePluginFolder) {
    const fs::path dest = fs::temp_directory_path() / fmt::format("vantorix-install-{}", vantorix::platform::process_id());
    const Outcome r = run({VANTORIX_CMAKE, "--install", VANTORIX_BINARY_DIR, "--component", "ofx_bundle"},
                            {"DESTDIR=" + dest.string()});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const fs::path installed = dest / fs::path(VANTORIX_OFX_INSTALL_DIR).relative_path() / "Vantorix.ofx.bundle" / "Contents";
    EXPECT_TRUE(fs::is_regular_file(installed / "Info.plist"));
    EXPECT_TRUE(fs::is_regular_file(installed / kArch / "Vantorix.ofx"));
    EXPECT_EQ(fs::file_size(installed / kArch / "Vantorix.ofx"), fs::file_size(kBinary));
    fs::remove_all(dest);
}

#endif  // VANTORIX_ORACLE_TESTS

}  // namespace
