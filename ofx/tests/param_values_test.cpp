// The typed parameter-value wrappers for every kind: values and keys through the test host, the
// null-function test before any call, and the status, name and text rules.

#include "direct.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace vantorix::ofx {
namespace {

// Drives the typed parameter wrappers against the test host and checks both ends of each call:
// what the wrapper returns, and what the host object holds or the host's event log shows. The
// fixture links the two ends by name, since param() creates the host object and returns a typed
// handle, while host_param() finds that object again for direct inspection. A test that removes
// host functions must load again and fetch its handle again before calling the wrappers.
class ParamValues : public testing::Direct {
protected:
    // The checks are EXPECT because ASSERT macros return void and cannot stand in a function that
    // returns a handle.
    template <ParamKind Kind>
    ParamHandle<Kind> param(const char* type, const char* name) {
        // A second call with the same name reuses the parameter the effect already holds, along
        // with its value and keys; type counts only when the parameter is created.
        if (effect->params.find(name) == nullptr)
            effect->params.params.push_back(std::make_unique<host::Param>(host, type, name));
        auto set = effect_param_set(handle);
        EXPECT_TRUE(set);
        auto p = get_param_handle<Kind>(*set, name);
        EXPECT_TRUE(p);
        return *p;
    }
    // Dereferences the lookup directly, so param() must have created the name first.
    host::Param& host_param(const char* name) { return *effect->params.find(name); }
};

// One round of every wrapper on one kind: set, get, keys at two times, count, delete all.
template <ParamKind Kind>
void round_trip(const ParamHandle<Kind>& p, host::Param& hp, ParamArgument<Kind> now, ParamArgument<Kind> at3,
                ParamArgument<Kind> at7) {
    // A failed ASSERT leaves only this helper; the calling test carries on with its next kind.
    ASSERT_TRUE(param_set_value(p, now));
    EXPECT_EQ(param_get_value(p).value(), ParamValue<Kind>(now));
    // Setting without a time must not create a key.
    EXPECT_EQ(param_get_num_keys(p).value(), 0u);
    ASSERT_TRUE(param_set_value_at_time(p, 3.0, at3));
    ASSERT_TRUE(param_set_value_at_time(p, 7.0, at7));
    EXPECT_EQ(param_get_num_keys(p).value(), 2u);
    EXPECT_EQ(param_get_value_at_time(p, 3.0).value(), ParamValue<Kind>(at3));
    EXPECT_EQ(param_get_value_at_time(p, 7.0).value(), ParamValue<Kind>(at7));
    // Counts on the host's side too, so the wrapper's own count is not the only evidence.
    EXPECT_EQ(hp.keys.size(), 2u);
    ASSERT_TRUE(param_delete_all_keys(p));
    EXPECT_EQ(param_get_num_keys(p).value(), 0u);
    // With the keys gone, time 3.0 falls back to the unkeyed value: for the double round that is
    // 1.5 again, not the -2.25 keyed there.
    EXPECT_EQ(param_get_value_at_time(p, 3.0).value(), ParamValue<Kind>(now));
}

TEST_F(ParamValues, EveryKindRoundTrips) {
    const auto d = param<ParamKind::Double>("OfxParamTypeDouble", "d");
    // 1e-300 would turn into zero if the value passed through a float on its way.
    round_trip<ParamKind::Double>(d, host_param("d"), 1.5, -2.25, 1e-300);
    const auto i = param<ParamKind::Integer>("OfxParamTypeInteger", "i");
    // 2147483647 is the largest 32-bit int, so narrowing or an off-by-one in the conversion would
    // show.
    round_trip<ParamKind::Integer>(i, host_param("i"), 42, -7, 2147483647);
    const auto c = param<ParamKind::Choice>("OfxParamTypeChoice", "c");
    round_trip<ParamKind::Choice>(c, host_param("c"), 2, 0, 5);
    const auto b = param<ParamKind::Boolean>("OfxParamTypeBoolean", "b");
    round_trip<ParamKind::Boolean>(b, host_param("b"), true, false, true);
    const auto s = param<ParamKind::String>("OfxParamTypeString", "s");
    // The last text is five bytes for three characters, so multi-byte UTF-8 has to survive both
    // directions.
    round_trip<ParamKind::String>(s, host_param("s"), "now", "at three", "\xc3\xa9t\xc3\xa9");
}

TEST_F(ParamValues, BooleansAreSentAsOneOrZeroAndReadAsNonZero) {
    auto b = param<ParamKind::Boolean>("OfxParamTypeBoolean", "b");
    ASSERT_TRUE(param_set_value(b, true));
    EXPECT_EQ(std::get<int>(host_param("b").value), 1);
    // Planted in the host directly, because a bool argument cannot carry 5; a reader that compared
    // with 1 would return false here.
    host_param("b").value = 5;
    EXPECT_TRUE(param_get_value(b).value());
    host_param("b").value = 0;
    EXPECT_FALSE(param_get_value(b).value());
}

TEST_F(ParamValues, NullFunctionsGiveSuiteNotInitializedWithoutACall) {
    auto d = param<ParamKind::Double>("OfxParamTypeDouble", "d");
    // These are the functions behind the six wrappers called below. Fetching a handle does not
    // depend on them, so param() still succeeds.
    for (const char* fn : {"paramGetValue", "paramGetValueAtTime", "paramSetValue", "paramSetValueAtTime",
                           "paramDeleteAllKeys", "paramGetNumKeys"})
        host.omit_function(fn);
    // Omitting a function takes effect for the wrappers through this load, and the handle is then
    // fetched anew.
    load();
    d = param<ParamKind::Double>("OfxParamTypeDouble", "d");
    // Drops what the load and the handle fetch recorded, so the empty log below speaks for the
    // wrapper calls alone.
    host.clear_events();
    EXPECT_EQ(param_get_value(d).error(), BindingError::SuiteNotInitialized);
    EXPECT_EQ(param_get_value_at_time(d, 1.0).error(), BindingError::SuiteNotInitialized);
    EXPECT_EQ(param_set_value(d, 2.0).error(), BindingError::SuiteNotInitialized);
    EXPECT_EQ(param_set_value_at_time(d, 1.0, 2.0).error(), BindingError::SuiteNotInitialized);
    EXPECT_EQ(param_delete_all_keys(d).error(), BindingError::SuiteNotInitialized);
    EXPECT_EQ(param_get_num_keys(d).error(), BindingError::SuiteNotInitialized);
    EXPECT_TRUE(host.events().empty());
    // The refused set of 2.0 left the host's value at zero.
    EXPECT_EQ(std::get<double>(host_param("d").value), 0.0);

    // A handle without any parameter suite at all says the same.
    DoubleParamHandle bare{};
    EXPECT_EQ(param_get_num_keys(bare).error(), BindingError::SuiteNotInitialized);
    EXPECT_EQ(param_set_value(bare, 1.0).error(), BindingError::SuiteNotInitialized);
}

TEST_F(ParamValues, FailingStatusesAreMapped) {
    auto i = param<ParamKind::Integer>("OfxParamTypeInteger", "i");
    struct Case {
        OfxStatus status;
        BindingError error;
    };
    // Three statuses have an error of their own; the others tried here, including -1, which is no
    // named OFX status, fall back to UnknownError.
    const Case cases[] = {{kOfxStatErrBadHandle, BindingError::InvalidHandle},
                          {kOfxStatErrBadIndex, BindingError::InvalidIndex},
                          {kOfxStatErrValue, BindingError::InvalidValue},
                          {kOfxStatFailed, BindingError::UnknownError},
                          {kOfxStatErrUnsupported, BindingError::UnknownError},
                          {-1, BindingError::UnknownError}};
    for (const auto& c : cases) {
        // Clearing first leaves one injected status per function in each round.
        host.clear_failures();
        for (const char* fn : {"paramGetValue", "paramGetValueAtTime", "paramSetValue", "paramSetValueAtTime",
                               "paramDeleteAllKeys", "paramGetNumKeys"})
            host.fail(fn, c.status);
        EXPECT_EQ(param_get_value(i).error(), c.error) << c.status;
        EXPECT_EQ(param_get_value_at_time(i, 0.0).error(), c.error) << c.status;
        EXPECT_EQ(param_set_value(i, 3).error(), c.error) << c.status;
        EXPECT_EQ(param_set_value_at_time(i, 0.0, 3).error(), c.error) << c.status;
        EXPECT_EQ(param_delete_all_keys(i).error(), c.error) << c.status;
        EXPECT_EQ(param_get_num_keys(i).error(), c.error) << c.status;
    }
    host.clear_failures();
    EXPECT_EQ(std::get<int>(host_param("i").value), 0);  // no failed set got through
    EXPECT_TRUE(host_param("i").keys.empty());
}

TEST_F(ParamValues, StringRules) {
    auto s = param<ParamKind::String>("OfxParamTypeString", "s");
    host.clear_events();
    using namespace std::string_view_literals;
    // The sv literal keeps the embedded zero and a length of 3; a plain C string would end after
    // the a and be accepted as valid text.
    EXPECT_EQ(param_set_value(s, "a\0b"sv).error(), BindingError::InvalidNameEncoding);
    EXPECT_EQ(param_set_value_at_time(s, 1.0, "a\0b"sv).error(), BindingError::InvalidNameEncoding);
    EXPECT_TRUE(host.events().empty());
    // 0xff cannot occur in UTF-8, so the read reports a result error, distinct from the name error
    // given for refused input.
    host_param("s").value = std::string("\xff\xfe");
    EXPECT_EQ(param_get_value(s).error(), BindingError::InvalidResultEncoding);
    // A null string pointer from the host reads as empty text, not as an error.
    host_param("s").value = static_cast<void*>(nullptr);
    EXPECT_EQ(param_get_value(s).value(), "");
    // The value is copied: changing the host's text afterwards leaves the read one alone.
    host_param("s").value = std::string("first");
    auto first = param_get_value(s);
    host_param("s").value = std::string("second");
    EXPECT_EQ(first.value(), "first");
}

}  // namespace
}  // namespace vantorix::ofx
