// Dispatch through the record's callbacks, as a host calls them: action names to typed actions,
// suite fetching on Load, result mapping, and the instance record's release.

#include "test_plugin.hpp"
#include "vantorix/ofx/properties.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <type_traits>
#include <stdexcept>

namespace vantorix::ofx {
namespace {

using testing::recorder;
using testing::test_get_plugin;

// Keeps only the text of the captured records at one level and target, so a test can match the
// whole list and notice an extra record.
std::vector<std::string> messages(const log::CaptureSink& capture, log::Level level, std::string_view target) {
    std::vector<std::string> out;
    for (const auto& e : capture.filter(level, target)) out.push_back(e.message);
    return out;
}

// Loads the plug-in at index 0 through a session before each test. That plug-in's recorder is
// shared between tests, so what an earlier test left in it has to be cleared here.
class Dispatch : public ::testing::Test {
protected:
    void SetUp() override {
        plugin = test_get_plugin(0);
        ASSERT_NE(plugin, nullptr);
        // A behaviour left by an earlier test may hold references to that test's locals, so it
        // must go before Load calls the plug-in.
        recorder(0) = {};
        session.emplace(host, *plugin);
        session->set_host();
        ASSERT_EQ(session->load(), kOfxStatOK);
        // Drops the recorded Load, so tests count just the actions they send themselves.
        recorder(0).seen.clear();
    }

    host::Host host;
    OfxPlugin* plugin = nullptr;
    // Optional because the plug-in it needs is not known until SetUp. It is declared after host,
    // so it is destroyed first.
    std::optional<host::Session> session;
};

struct NameCase {
    const char* name;
    const char* typed;  // the debug form the plug-in sees; null when it must not see the action
    // This flag and the next say whether the typed action must carry the host's in and out
    // argument sets.
    bool wraps_in = false;
    bool wraps_out = false;
    bool warns = false;
};

TEST_F(Dispatch, ActionNamesBecomeTypedActions) {
    // The flags after the two strings are wraps_in, wraps_out and warns, in that order. The detach
    // action is registered under a string that really begins with k, so the same name without the
    // k stands among the unregistered ones.
    const NameCase cases[] = {
        {"OfxActionDescribe", "Describe(ImageEffectHandle {...})"},
        {"OfxActionUnload", "Unload"},
        {"OfxActionPurgeCaches", "PurgeCaches(ImageEffectHandle {...})"},
        {"OfxActionSyncPrivateData", "SyncPrivateData(ImageEffectHandle {...})"},
        {"OfxActionCreateInstance", "CreateInstance(ImageEffectHandle {...})"},
        {"OfxActionBeginInstanceChanged",
         "BeginInstanceChanged(ImageEffectHandle {...}, BeginInstanceChangedInArgs {...})", true},
        {"OfxActionInstanceChanged", "InstanceChanged(ImageEffectHandle {...}, InstanceChangedInArgs {...})", true},
        {"OfxActionEndInstanceChanged", "EndInstanceChanged(ImageEffectHandle {...}, EndInstanceChangedInArgs {...})",
         true},
        {"OfxActionOpenGLContextAttached", "OpenGLContextAttached(ImageEffectHandle {...})"},
        {"kOfxActionOpenGLContextDetached", "OpenGLContextDetached(ImageEffectHandle {...})"},
        {"OfxImageEffectActionGetRegionOfDefinition",
         "GetRegionOfDefinition(ImageEffectHandle {...}, GetRegionOfDefinitionInArgs {...}, "
         "GetRegionOfDefinitionOutArgs {...})",
         true, true},
        {"OfxImageEffectActionGetRegionsOfInterest",
         "GetRegionsOfInterest(ImageEffectHandle {...}, GetRegionsOfInterestInArgs {...}, "
         "GetRegionsOfInterestOutArgs {...})",
         true, true},
        {"OfxImageEffectActionGetTimeDomain", "GetTimeDomain(ImageEffectHandle {...}, GetTimeDomainOutArgs {...})",
         false, true},
        {"OfxImageEffectActionGetClipPreferences",
         "GetClipPreferences(ImageEffectHandle {...}, GetClipPreferencesOutArgs {...})", false, true},
        {"OfxImageEffectActionIsIdentity",
         "IsIdentity(ImageEffectHandle {...}, IsIdentityInArgs {...}, IsIdentityOutArgs {...})", true, true},
        {"OfxImageEffectActionRender", "Render(ImageEffectHandle {...}, RenderInArgs {...})", true},
        {"OfxImageEffectActionBeginSequenceRender",
         "BeginSequenceRender(ImageEffectHandle {...}, BeginSequenceRenderInArgs {...})", true},
        {"OfxImageEffectActionEndSequenceRender",
         "EndSequenceRender(ImageEffectHandle {...}, EndSequenceRenderInArgs {...})", true},
        {"OfxImageEffectActionDescribeInContext",
         "DescribeInContext(ImageEffectHandle {...}, DescribeInContextInArgs {...})", true},
        // Registered, but with no typed form: "not handled", without a Warn record.
        {"OfxActionBeginInstanceEdit", nullptr},
        {"OfxActionEndInstanceEdit", nullptr},
        {"OfxActionDialog", nullptr},
        {"OfxImageEffectActionGetFramesNeeded", nullptr},
        {"OfxImageEffectActionGetInverseDistortion", nullptr},
        {"OfxImageEffectActionInvokeHelp", nullptr},
        {"OfxImageEffectActionInvokeAbout", nullptr},
        {"OfxImageEffectActionVegasKeyframeUplift", nullptr},
        // Not registered: "not handled", with a Warn record.
        {"OfxActionOpenGLContextDetached", nullptr, false, false, true},
        {"OfxActionInstanceEdit", nullptr, false, false, true},
        {"ofxactionload", nullptr, false, false, true},
        {"", nullptr, false, false, true},
        {"Bad\xff\"name", nullptr, false, false, true},
    };
    host::Effect& effect = host.create_effect(false, "fx");
    // Both argument sets go along with each call in the loop, so a null in the recorder shows that
    // the dispatcher left the set out, not that the host sent none.
    host::PropertySet& in = host.create_property_set("in");
    host::PropertySet& out = host.create_property_set("out");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder(0).seen.clear();
        log::CaptureSink capture;
        const OfxStatus status = plugin->mainEntry(c.name, effect.handle(), in.handle(), out.handle());
        const auto warns = messages(capture, log::Level::Warn, "ofx::plugin");
        if (c.typed) {
            EXPECT_EQ(status, kOfxStatOK);
            // Asserted rather than expected, because the next line indexes the first entry.
            ASSERT_EQ(recorder(0).seen.size(), 1u);
            const auto& seen = recorder(0).seen[0];
            EXPECT_EQ(seen.action, c.typed);
            // Unload carries no effect in its typed form, so there is no handle to compare.
            if (seen.action != "Unload") {
                EXPECT_EQ(seen.effect, effect.handle());
            }
            EXPECT_EQ(seen.in_args, c.wraps_in ? in.handle() : nullptr);
            EXPECT_EQ(seen.out_args, c.wraps_out ? out.handle() : nullptr);
            EXPECT_TRUE(warns.empty());
            EXPECT_TRUE(capture.contains(std::string("Mapped action found: ") + c.typed));
        } else {
            EXPECT_EQ(status, kOfxStatReplyDefault);
            // The default reply must come from the dispatcher itself, without a call to the
            // plug-in.
            EXPECT_TRUE(recorder(0).seen.empty());
            if (c.warns) {
                // The name is logged quoted and escaped, so the empty name shows as a bare pair of
                // quotes and the byte 0xff as \xff.
                EXPECT_THAT(warns, ::testing::ElementsAre("map_action: No action matching " + quote_c_string(c.name)));
            } else {
                EXPECT_TRUE(warns.empty());
            }
        }
    }
    // Checks the escaping against a literal, since the warning above is compared with the output
    // of the same function.
    EXPECT_EQ(quote_c_string("Bad\xff\"name"), "\"Bad\\xff\\\"name\"");
    // A null name is not an action at all.
    EXPECT_EQ(plugin->mainEntry(nullptr, effect.handle(), nullptr, nullptr), kOfxStatFailed);
}

// An integer the plug-in returns goes to the host unchanged, 14 and 1 included. The error values
// and exceptions tried here all become kOfxStatFailed, so the host cannot tell them apart by
// status.
TEST_F(Dispatch, PluginResultsBecomeStatuses) {
    struct Case {
        std::function<ActionResult()> result;
        OfxStatus status;
        // The result as the log shows it; null for the throwing cases, where this line is not
        // checked.
        const char* shown;
    };
    const Case cases[] = {
        {[] { return ActionResult(0); }, 0, "Ok(0)"},
        {[] { return ActionResult(14); }, 14, "Ok(14)"},
        {[] { return ActionResult(1); }, 1, "Ok(1)"},
        {[] { return ActionResult(std::unexpected(BindingError::InvalidHandle)); }, kOfxStatFailed, "Err(InvalidHandle)"},
        {[] { return ActionResult(std::unexpected(BindingError::EnumNotFound)); }, kOfxStatFailed, "Err(EnumNotFound)"},
        {[]() -> ActionResult { throw std::runtime_error("boom"); }, kOfxStatFailed, nullptr},
        {[]() -> ActionResult { throw 42; }, kOfxStatFailed, nullptr},
    };
    host::Effect& effect = host.create_effect(true, "descriptor");
    for (const auto& c : cases) {
        // Refers to the current case, so each round has to install a new one.
        recorder(0).behaviour = [&](const PluginContext&, const Action&) { return c.result(); };
        log::CaptureSink capture;
        EXPECT_EQ(plugin->mainEntry("OfxActionDescribe", effect.handle(), nullptr, nullptr), c.status);
        if (c.shown) {
            // Doubled braces are how fmt writes a literal brace, so the expected text holds {...}.
            EXPECT_TRUE(capture.contains(
                fmt::format("Executed Describe(ImageEffectHandle {{...}}) of test::main -> {}", c.shown)));
        }
    }
}

// The log names the type that was thrown, not a base class: out_of_range is reported as such and
// not as std::exception. A type outside the std::exception family has no what() text, so the
// record can only say that the type is unknown.
TEST_F(Dispatch, CaughtExceptionsAreLoggedWithTypeAndMessage) {
    struct Case {
        std::function<ActionResult()> result;
        const char* logged;
    };
    struct Odd {};
    const Case cases[] = {
        {[]() -> ActionResult { throw std::runtime_error("boom"); }, "Describe(ImageEffectHandle {...}): caught std::runtime_error: boom"},
        {[]() -> ActionResult { throw std::out_of_range("index 7"); }, "Describe(ImageEffectHandle {...}): caught std::out_of_range: index 7"},
        {[]() -> ActionResult { throw Odd{}; }, "Describe(ImageEffectHandle {...}): caught an exception of unknown type"},
    };
    host::Effect& effect = host.create_effect(true, "descriptor");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        recorder(0).behaviour = [&](const PluginContext&, const Action&) { return c.result(); };
        log::CaptureSink capture;
        EXPECT_EQ(plugin->mainEntry("OfxActionDescribe", effect.handle(), nullptr, nullptr), kOfxStatFailed);
        // Matches the full list, so a second Error record for one exception would fail the test.
        EXPECT_THAT(messages(capture, log::Level::Error, "ofx::plugin"), ::testing::ElementsAre(c.logged));
    }
}

// Both checks are made at compile time: if either signature changes, the tests stop building, so
// there is nothing left to check at run time.
TEST(ThreadFunction, ReturnsNothingAsTheStandardSays) {
    static_assert(std::is_same_v<std::invoke_result_t<OfxThreadFunctionV1*, unsigned int, unsigned int, void*>, void>);
    static_assert(std::is_same_v<decltype(OfxMultiThreadSuiteV1::multiThread),
                                 OfxStatus (*)(OfxThreadFunctionV1*, unsigned int, void*)>);
}

// The two callbacks leave one Info line each. The lines print addresses, not contents, so the
// expected text is built from the same pointers that were passed in.
TEST_F(Dispatch, CallRecords) {
    host::Effect& effect = host.create_effect(true, "descriptor");
    log::CaptureSink capture;
    // Kept in a variable because its address is compared; a second equal literal need not share
    // that address.
    const char* name = "OfxActionDescribe";
    plugin->mainEntry(name, effect.handle(), nullptr, nullptr);
    plugin->setHost(host.ofx_host());
    const auto infos = messages(capture, log::Level::Info, "ofx::registry");
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0], fmt::format("test::main:MainEntry {{ action: {}, handle: {}, in_args: 0x0, out_args: 0x0 }}",
                                    format_pointer(name), format_pointer(effect.handle())));
    // fetchSuite is a function pointer, so it is cast to an object pointer before format_pointer
    // can take it.
    EXPECT_EQ(infos[1], fmt::format("test::main:SetHost {{ host: OfxHost {{ host: {}, fetchSuite: {} }} }}",
                                    format_pointer(host.ofx_host()->host),
                                    format_pointer(reinterpret_cast<const void*>(host.ofx_host()->fetchSuite))));
}

struct SuiteCase {
    const char* suite;
    int version;
    // The name used in the log. Two versions of one suite share it, so the Error text does not
    // tell which version was missing.
    const char* label;
    // Whether Load must fail without this suite and version.
    bool required;
};

// Each round serves all the suites but one. A missing required suite fails Load before the plug-in
// sees the action. A missing optional one is logged as an Error too, but the fetch goes on and
// Load succeeds.
TEST_F(Dispatch, LoadFetchesSuites) {
    // The rows stand in fetch order, and the checks below use a row's index as the number of
    // requests that came before it, so a new suite must be added at its own place in that order.
    const SuiteCase cases[] = {
        {"OfxImageEffectSuite", 1, "ImageEffect", true},
        {"OfxPropertySuite", 1, "Property", true},
        {"OfxParameterSuite", 1, "Parameter", true},
        {"OfxMemorySuite", 1, "Memory", true},
        {"OfxMultiThreadSuite", 1, "MultiThread", true},
        {"OfxMessageSuite", 1, "Message", true},
        {"OfxMessageSuite", 2, "Message", false},
        {"OfxProgressSuite", 1, "Progress", true},
        {"OfxProgressSuite", 2, "Progress", false},
        {"OfxTimeLineSuite", 1, "TimeLine", true},
        {"OfxParametricParameterSuite", 1, "ParametricParameter", false},
        {"OfxImageEffectOpenGLRenderSuite", 1, "ImageEffectOpenGLRender", false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(fmt::format("{} v{}", c.suite, c.version));
        host::Host poor;
        poor.omit_suite(c.suite, c.version);
        host::Session s(poor, *plugin);
        s.set_host();
        recorder(0).seen.clear();
        // Drops the events recorded so far, so the count below covers Load alone.
        poor.clear_events();
        log::CaptureSink capture;
        const OfxStatus status = s.load();
        EXPECT_THAT(messages(capture, log::Level::Error, "ofx::plugin"),
                    ::testing::ElementsAre(std::string("Failed to load ") + c.label));
        const auto debugs = messages(capture, log::Level::Debug, "ofx::plugin");
        EXPECT_THAT(debugs, ::testing::Contains("Fetching suites"));
        // Property is row 1. With row 0 missing the fetch ends before reaching it, and with row 1
        // missing it is not found, so its line appears only from row 2 on.
        EXPECT_THAT(debugs, ::testing::Contains(::testing::StartsWith("Found suite 'Property' at 0x"))
                                .Times(i >= 2 ? 1 : 0));
        // The suites are asked for in order, and a missing required one ends the fetch.
        std::size_t fetched = 0;
        // starts_with yields a bool, which adds 1 for a fetch event and 0 for anything else.
        for (const auto& e : poor.events()) fetched += e.starts_with("fetchSuite ");
        if (c.required) {
            EXPECT_EQ(status, kOfxStatFailed);
            EXPECT_TRUE(recorder(0).seen.empty());
            // Without TimeLine, row 9, the host sees ten requests: nine that are served and the
            // one that is not.
            EXPECT_EQ(fetched, i + 1);
            EXPECT_FALSE(capture.contains("Loaded plugin"));
        } else {
            EXPECT_EQ(status, kOfxStatOK);
            ASSERT_EQ(recorder(0).seen.size(), 1u);
            EXPECT_EQ(recorder(0).seen[0].action, "Load");
            // A gap among the optional suites does not cut the fetch short, so all twelve requests
            // are made.
            EXPECT_EQ(fetched, std::size(cases));
            EXPECT_THAT(messages(capture, log::Level::Info, "ofx::plugin"), ::testing::ElementsAre("Loaded plugin"));
        }
    }
}

// With the four optional suites missing together, Load still succeeds and their slots stay null
// while the required ones are filled. The Error records follow the fetch order.
TEST_F(Dispatch, OptionalSuitesLeftEmpty) {
    host::Host poor;
    // The first element spells out std::pair so that the list's type can be deduced; the plain
    // braces after it convert to that type.
    for (auto [name, version] : {std::pair{"OfxMessageSuite", 2}, {"OfxProgressSuite", 2},
                                 {"OfxParametricParameterSuite", 1}, {"OfxImageEffectOpenGLRenderSuite", 1}})
        poor.omit_suite(name, version);
    host::Session s(poor, *plugin);
    s.set_host();
    // Takes a share of the bundle during Load, so its slots can be examined after the action has
    // returned.
    std::shared_ptr<const HostSuites> seen;
    recorder(0).behaviour = [&](const PluginContext& context, const Action&) {
        seen = context.suites;
        return ActionResult(0);
    };
    log::CaptureSink capture;
    ASSERT_EQ(s.load(), 0);
    EXPECT_THAT(messages(capture, log::Level::Error, "ofx::plugin"),
                ::testing::ElementsAre("Failed to load Message", "Failed to load Progress",
                                       "Failed to load ParametricParameter", "Failed to load ImageEffectOpenGLRender"));
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->message && seen->progress && seen->timeline && seen->image_effect);
    EXPECT_FALSE(seen->message_v2 || seen->progress_v2 || seen->parametric_parameter ||
                 seen->image_effect_opengl_render);
}

// The suites belong to the plug-in's entry, not to the host that was set last: setHost leaves them
// alone, and a Load swaps them only if it succeeds. The bundle's address serves as its identity.
TEST_F(Dispatch, FailedLoadKeepsSuitesSecondLoadReplacesThem) {
    host::Effect& effect = host.create_effect(true, "descriptor");
    // Sends a Describe and returns the address of the bundle the plug-in saw, or null if the call
    // never reached it.
    auto describe_suites = [&] {
        recorder(0).seen.clear();
        EXPECT_EQ(plugin->mainEntry("OfxActionDescribe", effect.handle(), nullptr, nullptr), 0);
        return recorder(0).seen.empty() ? nullptr : recorder(0).seen[0].suites;
    };
    // This is the bundle fetched by the Load in SetUp.
    const HostSuites* first = describe_suites();
    ASSERT_NE(first, nullptr);
    // A second setHost keeps the suites but hands the plug-in the new host's property set.
    host::Host other;
    plugin->setHost(other.ofx_host());
    EXPECT_EQ(describe_suites(), first);
    EXPECT_EQ(recorder(0).seen[0].host_props, other.ofx_host()->host);
    // A failed Load keeps them too.
    other.omit_suite("OfxTimeLineSuite");
    EXPECT_EQ(plugin->mainEntry("OfxActionLoad", nullptr, nullptr, nullptr), kOfxStatFailed);
    EXPECT_EQ(describe_suites(), first);
    // The full host has to go back in first, because Load asks the host that was set last and the
    // other one lacks TimeLine.
    plugin->setHost(host.ofx_host());
    // A successful Load replaces them.
    EXPECT_EQ(plugin->mainEntry("OfxActionLoad", nullptr, nullptr, nullptr), 0);
    const HostSuites* second = describe_suites();
    EXPECT_NE(second, nullptr);
    EXPECT_NE(second, first);
}

// Each of these owns a registry entry that no other test touches.
TEST(DispatchFresh, BeforeSetHostAndLoad) {
    OfxPlugin* plugin = test_get_plugin(1);
    host::Host host;
    host::Effect& effect = host.create_effect(true, "descriptor");
    log::CaptureSink capture;
    // Unload before any Load is answered with OK without calling the plug-in, while actions that
    // need the suites fail.
    EXPECT_EQ(plugin->mainEntry("OfxActionUnload", nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(plugin->mainEntry("OfxActionDescribe", effect.handle(), nullptr, nullptr), kOfxStatFailed);
    EXPECT_EQ(plugin->mainEntry("OfxImageEffectActionRender", effect.handle(), nullptr, nullptr), kOfxStatFailed);
    // No host has been set yet, so Load fails before it starts to fetch.
    EXPECT_EQ(plugin->mainEntry("OfxActionLoad", nullptr, nullptr, nullptr), kOfxStatFailed);
    EXPECT_FALSE(capture.contains("Fetching suites"));
    EXPECT_TRUE(recorder(1).seen.empty());
    // A Load that misses a required suite leaves the entry without suites.
    host.omit_suite("OfxTimeLineSuite");
    plugin->setHost(host.ofx_host());
    EXPECT_EQ(plugin->mainEntry("OfxActionLoad", nullptr, nullptr, nullptr), kOfxStatFailed);
    EXPECT_TRUE(capture.contains("Failed to load TimeLine"));
    EXPECT_EQ(plugin->mainEntry("OfxActionDescribe", effect.handle(), nullptr, nullptr), kOfxStatFailed);
    // The entry still does not count as loaded, so Unload passes over the plug-in again and
    // returns OK.
    EXPECT_EQ(plugin->mainEntry("OfxActionUnload", nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(recorder(1).seen.empty());
    // Once loaded, Unload reaches the plug-in like any other action.
    host::Host good;
    plugin->setHost(good.ofx_host());
    EXPECT_EQ(plugin->mainEntry("OfxActionLoad", nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(plugin->mainEntry("OfxActionUnload", nullptr, nullptr, nullptr), 0);
    // Entry 0 is the Load and entry 1 the Unload; the calls before them recorded nothing.
    ASSERT_EQ(recorder(1).seen.size(), 2u);
    EXPECT_EQ(recorder(1).seen[1].action, "Unload");
}

// A host record with a null fetchSuite can be set, but Load then fails before the fetch begins.
TEST(DispatchFresh, HostWithoutFetchSuite) {
    OfxPlugin* plugin = test_get_plugin(2);
    host::Host host;
    // The host pointer is a valid one, so the null function alone accounts for the failure.
    OfxHost broken{host.ofx_host()->host, nullptr};
    plugin->setHost(&broken);
    plugin->setHost(nullptr);  // ignored, not a crash
    log::CaptureSink capture;
    EXPECT_EQ(plugin->mainEntry("OfxActionLoad", nullptr, nullptr, nullptr), kOfxStatFailed);
    EXPECT_FALSE(capture.contains("Fetching suites"));
    EXPECT_EQ(plugin->mainEntry("OfxActionUnload", nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(recorder(2).seen.empty());
}

// ---- The instance record ----

struct Tracked {
    // A counter shared with the test; destroying a Tracked that still owns its share adds one.
    std::shared_ptr<int> released;
    explicit Tracked(std::shared_ptr<int> r) : released(std::move(r)) {}
    // Moving empties the source's pointer, so a moved-from temporary does not count as a release.
    // Declaring this also rules out copying, so one record cannot turn into two that are both
    // counted.
    Tracked(Tracked&&) = default;
    ~Tracked() {
        if (released) ++*released;
    }
};

// Gives the plug-in a behaviour that stores a Tracked on CreateInstance and looks it up on
// DestroyInstance. The behaviour never frees the record, so a release that is counted comes from
// the binding.
class InstanceRecord : public Dispatch {
protected:
    void SetUp() override {
        // Must run first: it resets the recorder, which would wipe out the behaviour installed
        // below.
        Dispatch::SetUp();
        instance = &host.create_effect(false, "instance");
        // The host starts with a null pointer, so a non-null value later on shows that a store
        // took place.
        instance->props.set("OfxPropInstanceData", static_cast<void*>(nullptr));
        recorder(0).behaviour = [this](const PluginContext&, const Action& action) -> ActionResult {
            if (const auto* create = std::get_if<action::CreateInstance>(&action)) {
                // The outcome is set aside for the test. The action returns 0 either way, so a
                // failed store does not show in the status.
                store_result = set_instance_data(create->handle, Tracked(released));
            } else if (const auto* destroy = std::get_if<action::DestroyInstance>(&action)) {
                auto record = instance_data<Tracked>(destroy->handle);
                // Needs both checks, because a successful lookup can still yield a null record.
                seen_record = record && *record != nullptr;
            }
            return ActionResult(0);
        };
    }
    OfxStatus run(const char* action) { return plugin->mainEntry(action, instance->handle(), nullptr, nullptr); }
    // Reads the host's property directly, past the binding under test; a missing value counts as
    // null.
    void* stored() const { return instance->props.get_as<void*>("OfxPropInstanceData").value_or(nullptr); }

    host::Effect* instance = nullptr;
    std::shared_ptr<int> released = std::make_shared<int>(0);
    Result<void> store_result;
    bool seen_record = false;
};

// The release comes after the plug-in's handler has returned. The count is 0 after create, 1 after
// destroy, and stays 1 when destroy is sent a second time.
TEST_F(InstanceRecord, ReleasedOnceAfterDestroyInstance) {
    ASSERT_EQ(run("OfxActionCreateInstance"), 0);
    ASSERT_TRUE(store_result);
    EXPECT_NE(stored(), nullptr);
    EXPECT_EQ(*released, 0);
    ASSERT_EQ(run("OfxActionDestroyInstance"), 0);
    EXPECT_TRUE(seen_record);  // the plug-in still sees it while handling the action
    EXPECT_EQ(*released, 1);
    EXPECT_EQ(stored(), nullptr);  // no dangling address stays with the host
    // Preset to true, so the false below proves that the handler ran again and found no record.
    seen_record = true;
    ASSERT_EQ(run("OfxActionDestroyInstance"), 0);
    EXPECT_FALSE(seen_record);
    EXPECT_EQ(*released, 1);
}

// An exception in the handler gives a failed status, yet the record is released and the host's
// pointer cleared, so the cleanup does not depend on the handler's success.
TEST_F(InstanceRecord, ThrowingDestroyStillReleasesAndClears) {
    ASSERT_EQ(run("OfxActionCreateInstance"), 0);
    ASSERT_NE(stored(), nullptr);
    // Replaced only after create, so that a record exists when the handler throws.
    recorder(0).behaviour = [](const PluginContext&, const Action& action) -> ActionResult {
        if (std::holds_alternative<action::DestroyInstance>(action)) throw std::logic_error("half torn down");
        return ActionResult(0);
    };
    log::CaptureSink capture;
    EXPECT_EQ(run("OfxActionDestroyInstance"), kOfxStatFailed);
    EXPECT_EQ(*released, 1);
    EXPECT_EQ(stored(), nullptr);
    EXPECT_TRUE(capture.contains("caught std::logic_error: half torn down"));
}

// When the host refuses to hand out the pointer, the dispatcher has no address to release. It
// reports failure and leaves the record in place, so a later destroy can still free it.
TEST_F(InstanceRecord, UnreadablePointerFailsDestroyAndKeepsTheRecord) {
    ASSERT_EQ(run("OfxActionCreateInstance"), 0);
    // Fails reads of this one property. The handler returns 0 regardless, so the failed status
    // below comes from the dispatcher.
    host.fail("propGetPointer", kOfxStatErrBadHandle, "OfxPropInstanceData");
    EXPECT_EQ(run("OfxActionDestroyInstance"), kOfxStatFailed);
    EXPECT_EQ(*released, 0);
    host.clear_failures();
    EXPECT_EQ(run("OfxActionDestroyInstance"), 0);
    EXPECT_EQ(*released, 1);
}

// The record is not yet in the host's hands when a store fails, so set_instance_data must free it.
// The cases fail at different steps: getting the property set, writing the pointer, and finding no
// function to write it with.
TEST_F(InstanceRecord, FailedStoreReleasesTheRecord) {
    struct Case {
        const char* function;
        OfxStatus status;
        // When set, the function is left out of the suite table and the status above is not used.
        bool omit;
        BindingError error;
    };
    const Case cases[] = {
        {"getPropertySet", kOfxStatFailed, false, BindingError::UnknownError},
        {"propSetPointer", kOfxStatErrValue, false, BindingError::InvalidValue},
        {"propSetPointer", 0, true, BindingError::SuiteNotInitialized},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        host::Host poor;
        host::Session s(poor, *plugin);
        s.set_host();
        // The omission has to come before Load, which fetches the tables. Injected failures are
        // added after it, so they cannot disturb Load itself.
        if (c.omit) poor.omit_function(c.function);
        ASSERT_EQ(s.load(), 0);
        if (!c.omit) poor.fail(c.function, c.status);
        host::Effect& fx = poor.create_effect(false, "instance");
        *released = 0;
        // The action succeeds because the handler returns 0; the error shows in store_result.
        ASSERT_EQ(plugin->mainEntry("OfxActionCreateInstance", fx.handle(), nullptr, nullptr), 0);
        ASSERT_FALSE(store_result);
        EXPECT_EQ(store_result.error(), c.error);
        // Exactly one release: the temporary handed to set_instance_data has been moved from and
        // adds nothing.
        EXPECT_EQ(*released, 1);
    }
}

}  // namespace
}  // namespace vantorix::ofx
