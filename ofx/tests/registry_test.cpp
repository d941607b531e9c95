// The registry behind the exports: one build, stable records, the two action maps and the
// registration records.

#include "test_plugin.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <set>

namespace vantorix::ofx {
namespace {

using testing::registration_records;
using testing::test_get_plugin;
using testing::test_number_of_plugins;

// Pins what a host sees through the two exports and the tables behind them. The registry is built
// once and must already exist when this test opens its sink, so registration lines are absent here
// and a later test takes them from registration_records(). Repeated calls must return the same
// count and the same OfxPlugin address. The remaining tests cover index limits, the log of the
// build, and the maps from action name to code, including how add_action_mapping treats malformed
// names.
TEST(Registry, ExportsBuildOnceAndKeepTheirRecords) {
    log::CaptureSink capture;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(test_number_of_plugins(), 4);
    OfxPlugin* first = test_get_plugin(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(test_get_plugin(0), first);
    EXPECT_STREQ(first->pluginApi, "OfxImageEffectPluginAPI");
    EXPECT_EQ(first->apiVersion, 1);
    EXPECT_STREQ(first->pluginIdentifier, "org.example.main");
    EXPECT_EQ(first->pluginVersionMajor, 1u);
    EXPECT_EQ(first->pluginVersionMinor, 2u);
    EXPECT_NE(first->setHost, nullptr);
    EXPECT_NE(first->mainEntry, nullptr);
    // Every entry has callbacks of its own.
    std::set<OfxPluginEntryPoint*> entries;
    // An OFX entry point is not told which plugin it is called for, so two plugins sharing one
    // function could not be told apart; four distinct addresses rule that out.
    for (int i = 0; i < 4; ++i) entries.insert(test_get_plugin(i)->mainEntry);
    EXPECT_EQ(entries.size(), 4u);
    // Already built: no second set of registration records.
    EXPECT_TRUE(capture.filter(log::Level::Info, "ofx::registry").empty());
}

TEST(Registry, IndexOutsideTheEntriesGivesNull) {
    // Indices 0 to 3 are valid, so 4 is the first one past the end and -1 the first one before it.
    for (int nth : {-1, 4, 5, INT_MAX, INT_MIN}) EXPECT_EQ(test_get_plugin(nth), nullptr) << nth;
}

TEST(Registry, RegistrationRecords) {
    std::vector<std::string> infos, debugs;
    // Separates the one Info line per plugin from the Debug lines per action, keeping their order.
    for (const auto& e : registration_records()) {
        if (e.level == log::Level::Info && e.target == "ofx::registry") infos.push_back(e.message);
        if (e.level == log::Level::Debug && e.target == "ofx::plugin") debugs.push_back(e.message);
    }
    EXPECT_THAT(infos, ::testing::ElementsAre(
                           "Registered plugin module:test::main id:\"org.example.main\" index:0",
                           "Registered plugin module:test::fresh_a id:\"org.example.fresh_a\" index:1",
                           "Registered plugin module:test::fresh_b id:\"org.example.fresh_b\" index:2",
                           "Registered plugin module:test::fresh_c id:\"org.example.fresh_c\" index:3"));
    // 15 global and 14 image-effect names per entry, in registration order.
    ASSERT_EQ(debugs.size(), 4u * 29u);
    // The first plugin's block spans 0 to 28: global actions up to 14, image-effect actions from
    // 15.
    EXPECT_EQ(debugs[0], "kOfxActionLoad GlobalAction::Load");
    EXPECT_EQ(debugs[13], "kOfxActionOpenGLContextDetached GlobalAction::OpenGLContextDetached");
    EXPECT_EQ(debugs[14], "kOfxActionDialog GlobalAction::Dialog");
    EXPECT_EQ(debugs[15], "kOfxImageEffectActionGetRegionOfDefinition ImageEffectAction::GetRegionOfDefinition");
    // Position is not the code: BeginSequenceRender is registered before Render here, yet its code
    // is 7 and Render's is 6.
    EXPECT_EQ(debugs[21], "kOfxImageEffectActionBeginSequenceRender ImageEffectAction::BeginSequenceRender");
    EXPECT_EQ(debugs[22], "kOfxImageEffectActionRender ImageEffectAction::Render");
    EXPECT_EQ(debugs[28], "kOfxImageEffectActionVegasKeyframeUplift ImageEffectAction::VegasKeyframeUplift");
}

TEST(Registry, ActionMaps) {
    const PluginEntry& entry = *current_registry()->entries[0];
    ASSERT_EQ(entry.global_actions.size(), 15u);
    ASSERT_EQ(entry.image_effect_actions.size(), 14u);
    EXPECT_EQ(entry.global_actions.at("kOfxActionOpenGLContextDetached"), 14);
    // This key keeps its leading k, so a lookup without it must miss.
    EXPECT_FALSE(entry.global_actions.contains("OfxActionOpenGLContextDetached"));
    std::set<int> global_codes;
    for (const auto& [name, code] : entry.global_actions) global_codes.insert(code);
    // Fifteen distinct codes with 11 absent, so they cannot simply run from 0 to 14. The
    // image-effect codes below have no gap.
    EXPECT_FALSE(global_codes.contains(11));
    EXPECT_EQ(global_codes.size(), 15u);
    std::set<int> effect_codes;
    for (const auto& [name, code] : entry.image_effect_actions) effect_codes.insert(code);
    EXPECT_EQ(effect_codes, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
    EXPECT_EQ(entry.image_effect_actions.at("OfxImageEffectActionRender"), 6);
    EXPECT_EQ(entry.image_effect_actions.at("OfxImageEffectActionBeginSequenceRender"), 7);
}

TEST(Registry, AddActionMapping) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view bytes;
        bool registered;
        const char* error;  // the Error record, if any
    };
    // A name is accepted when its one zero byte is the last byte; an inner zero, a missing
    // terminator or no bytes at all logs an error. The message lists the bytes in decimal, so O,
    // zero, f, zero reads 79, 0, 102, 0.
    const Case cases[] = {
        {"Good\0"sv, true, nullptr},
        {"O\0f\0"sv, false, "Was unable to add [79, 0, 102, 0] key, this is a bug"},
        {"NoNul"sv, false, "Was unable to add [78, 111, 78, 117, 108] key, this is a bug"},
        {""sv, false, "Was unable to add [] key, this is a bug"},
        {"\xff\xfe\0"sv, false, nullptr},  // not UTF-8: left out without a record
    };
    for (const auto& c : cases) {
        log::CaptureSink capture;
        // Starts empty for each case, so the size below is 0 or 1 by that case alone.
        ActionNameMap map;
        add_action_mapping(map, c.bytes, 3);
        EXPECT_EQ(map.size(), c.registered ? 1u : 0u) << c.bytes.size();
        const auto errors = capture.filter(log::Level::Error, "ofx::plugin");
        if (c.error) {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].message, c.error);
        } else {
            EXPECT_TRUE(errors.empty());
        }
    }
    ActionNameMap map;
    add_action_mapping(map, "Twice\0"sv, 1);
    // Adding a name again replaces its code, so the later 2 wins over 1.
    add_action_mapping(map, "Twice\0"sv, 2);
    EXPECT_EQ(map.at("Twice"), 2);
}

}  // namespace
}  // namespace vantorix::ofx
