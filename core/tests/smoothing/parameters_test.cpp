/*
 * Checks the parameter side of the smoothing methods: lookup by name, JSON descriptors, checksums
 * and cloning. Values go in through set_parameter or straight into public members, and come back
 * through get_parameter, the descriptors or the checksum, so each test compares two views of one
 * state. Descriptors are compared as serialized text, which makes key order and number formatting
 * part of the contract. Rejected names are observed through a log capture that has to exist before
 * the calls it counts.
 */
#include <vantorix/core/json/json.hpp>
#include <vantorix/core/smoothing/smoothing.hpp>
#include <vantorix/platform/log.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vantorix::core;

namespace {

// Taking ordered_json keeps keys in insertion order, so comparing the text also checks their
// order. A plain C string converts implicitly and comes out as a quoted, escaped JSON string.
std::string text_of(const nlohmann::ordered_json& v) { return json::to_string(v); }

// This is matched character for character inside the per_axis descriptor, so a changed space or
// line break here fails the descriptor test.
const char* kPerAxisQml =
    "Connections {\n"
    "    function onCheckedChanged() {\n"
    "        const checked = root.getParamElement('per_axis').checked;\n"
    "        root.getParamElement('smoothness-label').visible = !checked;\n"
    "        root.getParamElement('smoothness_pitch-label').visible = checked;\n"
    "        root.getParamElement('smoothness_yaw-label').visible = checked;\n"
    "        root.getParamElement('smoothness_roll-label').visible = checked;\n"
    "    }\n"
    "}";

}  // namespace

TEST(SmoothingParameters, ChecksumsFollowTheMembers) {
    Plain3d plain_changed;
    plain_changed.time_constant = 1.0;
    plain_changed.trim_range_only = true;
    EXPECT_EQ(NoSmoothing{}.get_checksum(), 0u);

    // trim_range_only is not fingerprinted; every other member is, bit by bit.
    DefaultAlgo d;
    d.trim_range_only = true;
    EXPECT_EQ(d.get_checksum(), 0x082fc0098dfde79aULL);
    plain_changed.trim_range_only = false;
    EXPECT_EQ(plain_changed.get_checksum(), 0xbffa9617e1a39336ULL);
    FixedCamera neg;
    // -0.0 == 0.0 is true in C++, yet the sign bits differ. Only a checksum over the bit pattern
    // can tell this camera from a default one.
    neg.yaw = -0.0;
    EXPECT_NE(neg.get_checksum(), FixedCamera{}.get_checksum());
    DefaultAlgo pa;
    pa.per_axis = true;
    EXPECT_NE(pa.get_checksum(), DefaultAlgo{}.get_checksum());
    DefaultAlgo sp;
    sp.second_pass = false;
    EXPECT_NE(sp.get_checksum(), DefaultAlgo{}.get_checksum());
}

TEST(SmoothingParameters, SetAndGetByExactName) {
    // The capture lives for the whole test, so the counts below accumulate from one method to the
    // next.
    vantorix::log::CaptureSink capture;
    DefaultAlgo d;
    // 0.1 still counts as off and 0.11 as on. The flag keeps no trace of the number written, so it
    // reads back as 1.0 and not 0.11.
    d.set_parameter("per_axis", 0.1);
    EXPECT_FALSE(d.per_axis);
    d.set_parameter("per_axis", 0.11);
    EXPECT_TRUE(d.per_axis);
    EXPECT_EQ(d.get_parameter("per_axis"), 1.0);
    // Ordered comparisons with NaN are false, so NaN cannot switch a flag on.
    d.set_parameter("trim_range_only", std::nan(""));
    EXPECT_FALSE(d.trim_range_only);
    for (const char* name : {"smoothness", "smoothness_pitch", "smoothness_yaw", "smoothness_roll", "max_smoothness",
                             "alpha_0_1s"}) {
        // -3.25 is exact in binary, so the equality below needs no tolerance.
        d.set_parameter(name, -3.25);  // no range check
        EXPECT_EQ(d.get_parameter(name), -3.25) << name;
    }
    EXPECT_TRUE(capture.filter(vantorix::log::Level::Error).empty());

    // The snapshot shows that a rejected name changes no fingerprinted member. Names are case
    // sensitive: "Smoothness" is not "smoothness".
    const DefaultAlgo before = d;
    d.set_parameter("Smoothness", 0.9);
    // second_pass is a public member but not a named parameter. Writing it logs an error and
    // leaves it true, and reading it gives 0.0, the answer for an unknown name, not the member's
    // value.
    d.set_parameter("second_pass", 0.0);
    EXPECT_EQ(d.get_checksum(), before.get_checksum());
    EXPECT_TRUE(d.second_pass);
    auto errors = capture.filter(vantorix::log::Level::Error, "vantorix_core::smoothing::default_algo");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].message, "Invalid parameter name: Smoothness");
    EXPECT_EQ(errors[1].message, "Invalid parameter name: second_pass");
    EXPECT_EQ(d.get_parameter("second_pass"), 0.0);

    Plain3d p;
    // 20.0 lies above the slider's upper end of 10.0 and is stored unclamped; the slider limits
    // only describe the user interface.
    p.set_parameter("time_constant", 20.0);
    EXPECT_EQ(p.time_constant, 20.0);
    p.set_parameter("smoothness", 1.0);
    EXPECT_EQ(p.get_parameter("smoothness"), 0.0);
    FixedCamera f;
    f.set_parameter("yaw", 45.0);
    f.set_parameter("time_constant", 1.0);
    EXPECT_EQ(f.get_parameter("yaw"), 45.0);
    EXPECT_EQ(f.get_parameter("smoothness"), 0.0);
    EXPECT_EQ(capture.filter(vantorix::log::Level::Error, "vantorix_core::smoothing::plain").size(), 1u);
    EXPECT_EQ(capture.filter(vantorix::log::Level::Error, "vantorix_core::smoothing::fixed").size(), 1u);

    NoSmoothing none;
    none.set_parameter("anything", 1.0);
    EXPECT_EQ(none.get_parameter("anything"), 0.0);
    // The four are two from DefaultAlgo and one each from Plain3d and FixedCamera. The total also
    // shows that reading an unknown name logs no error.
    EXPECT_EQ(capture.filter(vantorix::log::Level::Error).size(), 4u);  // NoSmoothing stays silent
}

TEST(SmoothingParameters, DescriptorsByteForByte) {
    DefaultAlgo d;
    // Key order differs between entries: "smoothness" has unit before precision, "max_smoothness"
    // has precision before unit. Building all sliders with one shared key order would break this
    // text.
    const std::string default_text =
        R"([{"name":"smoothness","description":"Smoothness","type":"SliderWithField","from":0.001,"to":1.0,"value":0.5,"default":0.5,"unit":"","precision":3,"keyframe":"SmoothingParamSmoothness"},)"
        R"({"name":"smoothness_pitch","description":"Pitch smoothness","type":"SliderWithField","from":0.001,"to":1.0,"value":0.5,"default":0.5,"unit":"","precision":3,"keyframe":"SmoothingParamPitch"},)"
        R"({"name":"smoothness_yaw","description":"Yaw smoothness","type":"SliderWithField","from":0.001,"to":1.0,"value":0.5,"default":0.5,"unit":"","precision":3,"keyframe":"SmoothingParamYaw"},)"
        R"({"name":"smoothness_roll","description":"Roll smoothness","type":"SliderWithField","from":0.001,"to":1.0,"value":0.5,"default":0.5,"unit":"","precision":3,"keyframe":"SmoothingParamRoll"},)"
        R"({"name":"per_axis","description":"Per axis","advanced":true,"type":"CheckBox","default":false,"value":0.0,"custom_qml":)" +
        text_of(kPerAxisQml) +
        R"(},{"name":"trim_range_only","description":"Only within trim range","advanced":true,"type":"CheckBox","default":false,"value":0.0},)"
        R"({"name":"max_smoothness","description":"Max smoothness","advanced":true,"type":"SliderWithField","from":0.1,"to":5.0,"value":1.0,"default":1.0,"precision":3,"unit":"s","keyframe":"SmoothingParamTimeConstant"},)"
        R"({"name":"alpha_0_1s","description":"Max smoothness at high velocity","advanced":true,"type":"SliderWithField","from":0.01,"to":1.0,"value":0.1,"default":0.1,"precision":3,"unit":"s","keyframe":"SmoothingParamTimeConstant2"}])";
    EXPECT_EQ(text_of(d.get_parameters_json()), default_text);

    // The check boxes' "default" is the current value; a value that is not finite shows null.
    d.per_axis = true;
    // Indices follow the descriptor order: 2 is smoothness_yaw and 4 is per_axis. JSON cannot
    // express infinity, and is_null() requires the null to be in the tree already, not just in the
    // printed text.
    d.smoothness_yaw = std::numeric_limits<double>::infinity();
    auto j = d.get_parameters_json();
    EXPECT_EQ(text_of(j[4]["default"]), "true");
    EXPECT_EQ(text_of(j[4]["value"]), "1.0");
    EXPECT_TRUE(j[2]["value"].is_null());

    Plain3d p;
    // An out-of-range value is shown as it is, and the slider's default stays 0.25, whereas the
    // check box's default follows the flag to true.
    p.time_constant = 20.0;
    p.trim_range_only = true;
    EXPECT_EQ(text_of(p.get_parameters_json()),
              R"([{"name":"time_constant","description":"Smoothness","type":"SliderWithField","from":0.01,"to":10.0,"value":20.0,"default":0.25,"unit":"s","keyframe":"SmoothingParamTimeConstant"},)"
              R"({"name":"trim_range_only","description":"Only within trim range","advanced":true,"type":"CheckBox","default":true,"value":1.0}])");

    // Limits and defaults are JSON integers (-180, 0) while the value is a float (0.0). Ordinary
    // literals are used because a raw string would not turn \xc2\xb0 into the two UTF-8 bytes of
    // the degree sign.
    EXPECT_EQ(text_of(FixedCamera{}.get_parameters_json()),
              "[{\"name\":\"roll\",\"description\":\"Roll angle\",\"type\":\"SliderWithField\",\"from\":-180,\"to\":180,\"value\":0.0,\"default\":0,\"unit\":\"\xc2\xb0\",\"keyframe\":\"SmoothingParamRoll\"},"
              "{\"name\":\"pitch\",\"description\":\"Pitch angle\",\"type\":\"SliderWithField\",\"from\":-90,\"to\":90,\"value\":0.0,\"default\":0,\"unit\":\"\xc2\xb0\",\"keyframe\":\"SmoothingParamPitch\"},"
              "{\"name\":\"yaw\",\"description\":\"Yaw angle\",\"type\":\"SliderWithField\",\"from\":-180,\"to\":180,\"value\":0.0,\"default\":0,\"unit\":\"\xc2\xb0\",\"keyframe\":\"SmoothingParamYaw\"}]");

    EXPECT_EQ(text_of(NoSmoothing{}.get_parameters_json()), "[]");
    const Smoothing all;
    for (const auto& m : all.methods()) EXPECT_EQ(text_of(m->get_status_json()), "[]");
}

TEST(SmoothingParameters, CloneCopiesEveryMember) {
    // Each member gets a value other than its default, so one forgotten by the copy shows up as a
    // difference.
    DefaultAlgo d;
    d.smoothness = 0.1;
    d.smoothness_pitch = 0.2;
    d.smoothness_yaw = 0.3;
    d.smoothness_roll = 0.4;
    d.max_smoothness = 2.0;
    d.alpha_0_1s = 0.05;
    d.per_axis = true;
    d.second_pass = false;
    d.trim_range_only = true;
    auto c = d.clone_boxed();
    // The clone arrives as a base pointer. The cast proves its dynamic type and gives access to
    // second_pass, which get_parameter cannot report.
    auto* dc = dynamic_cast<DefaultAlgo*>(c.get());
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(dc->get_checksum(), d.get_checksum());
    EXPECT_FALSE(dc->second_pass);
    // The checksum leaves this flag out, so equal checksums would not reveal its loss.
    EXPECT_TRUE(dc->trim_range_only);

    Plain3d p;
    p.time_constant = 3.0;
    p.trim_range_only = true;
    auto pc = p.clone_boxed();
    EXPECT_EQ(pc->get_parameter("time_constant"), 3.0);
    EXPECT_EQ(pc->get_parameter("trim_range_only"), 1.0);

    FixedCamera f;
    f.roll = 1.0;
    f.pitch = 2.0;
    f.yaw = 3.0;
    EXPECT_EQ(f.clone_boxed()->get_checksum(), f.get_checksum());
    EXPECT_EQ(NoSmoothing{}.clone_boxed()->get_name(), "No smoothing");
}
