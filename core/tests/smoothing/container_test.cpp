/*
 * Drives a container of four smoothing methods, one of them selected by index, through its
 * settings in memory and in project JSON. Project text passes through a parse helper into
 * apply_project_settings, which selects a method by name and then hands the parameters to that
 * method alone. write_project_settings goes the other way and adds the selected method, its
 * parameters and the horizon lock to an object. Each method keeps its own values while another is
 * selected.
 */
#include <vantorix/core/json/json.hpp>
#include <vantorix/core/smoothing/smoothing.hpp>

#include <gtest/gtest.h>

using namespace vantorix::core;
using Json = nlohmann::ordered_json;

namespace {

// EXPECT is used since ASSERT needs a function that returns void. Bad text marks the test as
// failed and yields a null value, so the caller never reads an empty optional.
Json parse(const char* text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : Json();
}

}  // namespace

TEST(SmoothingContainer, NewContainerDefaults) {
    Smoothing s;
    EXPECT_EQ(s.current_index(), 1u);
    EXPECT_EQ(s.current().get_name(), "Default");
    EXPECT_EQ(s.method_names(), (std::vector<std::string>{"No smoothing", "Default", "Plain 3D", "Fixed camera"}));
    EXPECT_FALSE(s.horizon_lock_enabled);
    EXPECT_EQ(s.horizon_lock_amount, 100.0);
    EXPECT_EQ(s.horizon_lock_roll, 0.0);
    // An index past the end is clamped to the last method, here from 99 to 3.
    s.set_current_index(99);
    EXPECT_EQ(s.current_index(), 3u);
}

// A known name selects its method, and the match is case-sensitive: "plain 3d" is unknown and
// falls back to Default at index 1. A missing or non-string method leaves the selection alone.
TEST(SmoothingContainer, SelectingTheMethodFromAProject) {
    struct Case {
        const char* stabilization;
        std::size_t index;
    };
    const Case cases[] = {
        {R"({"method":"Plain 3D"})", 2},     {R"({"method":"plain 3d"})", 1},
        {R"({"method":""})", 1},             {R"({"method":"No smoothing"})", 0},
        {R"({"method":"Fixed camera"})", 3}, {R"({"method":3})", 3},  // not a string: unchanged
        {R"({})", 3},
    };
    for (const auto& c : cases) {
        Smoothing s;
        // Starts away from the default index 1, so that falling back to Default and leaving the
        // selection unchanged give different results.
        s.set_current_index(3);
        s.apply_project_settings(parse(c.stabilization));
        EXPECT_EQ(s.current_index(), c.index) << c.stabilization;
    }
}

// Entries without a string name or a usable value are skipped, as is the bare string. The later
// faulty time_constant entries therefore do not disturb the 2 set by the first.
TEST(SmoothingContainer, ParametersOnlyOfTheSelectedMethod) {
    Smoothing s;
    s.apply_project_settings(parse(R"({"method":"Plain 3D","smoothing_params":[
        {"name":"time_constant","value":2},{"name":"trim_range_only","value":1.0},
        {"name":"time_constant"},{"value":5},{"name":7,"value":1},{"name":"time_constant","value":null},"x"]})"));
    EXPECT_EQ(s.current().get_parameter("time_constant"), 2.0);
    EXPECT_EQ(s.current().get_parameter("trim_range_only"), 1.0);
    // Equal checksums show that Default still has its initial parameters after settings meant for
    // Plain 3D.
    EXPECT_EQ(s.methods()[1]->get_checksum(), DefaultAlgo{}.get_checksum());

    // Switching away and back keeps the values.
    s.select_by_name("Default");
    s.current().set_parameter("smoothness", 0.75);
    s.select_by_name("Plain 3D");
    s.select_by_name("Default");
    EXPECT_EQ(s.current().get_parameter("smoothness"), 0.75);
    EXPECT_EQ(s.methods()[2]->get_parameter("time_constant"), 2.0);

    // A copy owns its own methods.
    Smoothing copy = s;
    // Writes through the copy; if the two shared their methods, the original would read 0.1 here
    // instead of 0.75.
    copy.current().set_parameter("smoothness", 0.1);
    EXPECT_EQ(s.current().get_parameter("smoothness"), 0.75);
    EXPECT_EQ(copy.current_index(), 1u);
}

TEST(SmoothingContainer, HorizonLockFromAndToAProject) {
    Smoothing s;
    s.apply_project_settings(parse(R"({"horizon_lock_amount":0.0000005,"horizon_lock_roll":10})"));
    // The tiny amount is stored exactly but is too small to switch the lock on. While the lock is
    // off the amount is written as 0.0, yet the roll is still written as 10.0.
    EXPECT_EQ(s.horizon_lock_amount, 0.0000005);
    EXPECT_EQ(s.horizon_lock_roll, 10.0);
    EXPECT_FALSE(s.horizon_lock_enabled);
    Json out = Json::object();
    s.write_project_settings(out);
    EXPECT_EQ(json::to_string(out["horizon_lock_amount"]), "0.0");
    EXPECT_EQ(json::to_string(out["horizon_lock_roll"]), "10.0");

    s.apply_project_settings(parse(R"({"horizon_lock_amount":50})"));  // without the roll: unchanged
    EXPECT_EQ(s.horizon_lock_amount, 0.0000005);
    EXPECT_FALSE(s.horizon_lock_enabled);
    s.set_horizon_lock(0.5, -2.0);
    EXPECT_TRUE(s.horizon_lock_enabled);
    s.set_horizon_lock(0.0, 0.0);
    EXPECT_FALSE(s.horizon_lock_enabled);
}

TEST(SmoothingContainer, WritingTheCurrentMethod) {
    Smoothing s;
    Json out = Json::object();
    s.write_project_settings(out);
    // Compared as text, which also pins the order of the keys. Booleans appear as 0.0, and the
    // amount is 0.0 although the member holds 100, because the lock is off.
    EXPECT_EQ(json::to_string(out),
              R"({"method":"Default","smoothing_params":[{"name":"smoothness","value":0.5},{"name":"smoothness_pitch","value":0.5},)"
              R"({"name":"smoothness_yaw","value":0.5},{"name":"smoothness_roll","value":0.5},{"name":"per_axis","value":0.0},)"
              R"({"name":"trim_range_only","value":0.0},{"name":"max_smoothness","value":1.0},{"name":"alpha_0_1s","value":0.1}],)"
              R"("horizon_lock_amount":0.0,"horizon_lock_roll":0.0})");
    s.select_by_name("No smoothing");
    // A fresh object, so that no key of the first write can remain in the second.
    out = Json::object();
    s.write_project_settings(out);
    EXPECT_EQ(json::to_string(out), R"({"method":"No smoothing","smoothing_params":[],"horizon_lock_amount":0.0,"horizon_lock_roll":0.0})");

    // Read back, the written settings give the same method and parameters.
    Smoothing a;
    a.select_by_name("Fixed camera");
    a.current().set_parameter("yaw", 12.5);
    a.set_horizon_lock(80.0, 3.0);
    out = Json::object();
    a.write_project_settings(out);
    Smoothing b;
    // The new container starts on Default with the lock off, so the method, its yaw and the lock
    // must all come from the written object. The lock is on again because of the amount of 80.
    b.apply_project_settings(out);
    EXPECT_EQ(b.current_index(), 3u);
    EXPECT_EQ(b.current().get_checksum(), a.current().get_checksum());
    EXPECT_TRUE(b.horizon_lock_enabled);
    EXPECT_EQ(b.horizon_lock_amount, 80.0);
}
