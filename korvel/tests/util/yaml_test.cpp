#include "korvel/util/yaml.hpp"

#include "run_command.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace korvel {
namespace {

TEST(YamlToJson, CoreSchemaScalars) {
    struct Case {
        const char* text;
        const char* json;
    };
    const Case cases[] = {
        {"~", "null"}, {"null", "null"}, {"NULL", "null"}, {"", "null"}, {"nUll", "\"nUll\""},
        {"true", "true"}, {"False", "false"}, {"TRUE", "true"}, {"yes", "\"yes\""}, {"on", "\"on\""},
        {"42", "42"}, {"-17", "-17"}, {"+5", "5"}, {"007", "7"}, {"0o17", "15"}, {"0x1F", "31"}, {"0x", "\"0x\""},
        {"1.5", "1.5"}, {"-2e3", "-2000.0"}, {".5", "0.5"}, {"1.", "1.0"}, {"1e", "\"1e\""}, {"24.0", "24.0"},
        {"18446744073709551615", "18446744073709551615"}, {"-9223372036854775808", "-9223372036854775808"},
        {"99999999999999999999", "1e20"}, {"2020-05-27", "\"2020-05-27\""}, {"7065.0102", "7065.0102"},
        {"1_000", "\"1_000\""}, {"0b101", "\"0b101\""}, {".inf", "null"}, {"abc", "\"abc\""},
    };
    for (const Case& c : cases) EXPECT_EQ(write_json_compact(yaml::plain_scalar_to_json(c.text)), c.json) << c.text;
    EXPECT_TRUE(std::isinf(yaml::plain_scalar_to_json("-.Inf").get<double>()));
    EXPECT_TRUE(std::isnan(yaml::plain_scalar_to_json(".NaN").get<double>()));
}

TEST(YamlToJson, DocumentsQuotesTagsAndBudgets) {
    auto d = yaml::documents_to_json("a: '5'\nb: \"true\"\nc: !!str 5\nd: [1, {e: ~}]\na: 6\n---\n- x\n");
    ASSERT_TRUE(d) << d.error();
    ASSERT_EQ(d->size(), 2u);
    EXPECT_EQ(write_json_compact((*d)[0]), R"({"a":6,"b":"true","c":5,"d":[1,{"e":null}]})");
    EXPECT_EQ(write_json_compact((*d)[1]), R"(["x"])");
    EXPECT_TRUE(yaml::documents_to_json("")->empty());
    EXPECT_FALSE(yaml::documents_to_json("a: [1, 2"));
    EXPECT_FALSE(yaml::documents_to_json("? [1, 2]\n: x\n"));  // a key that is not a scalar

    // Inputs on which the YAML parser would never return are refused up front.
    for (const char* stuck : {",", " ,", "!,", "! ,", "!a,", "!x ,", "&a ,", "!x ?", "!x -", "!x :", "a: 1\n---\n,",
                              "!x\n,", "&a !x ,", "a: b\n%\n,4,0]\n"})
        EXPECT_FALSE(yaml::documents_to_json(stuck)) << stuck;
    // Control characters are no YAML text (the parser can loop on them).
    EXPECT_FALSE(yaml::documents_to_json(std::string_view("\0,@R\0\0", 6)));
    EXPECT_FALSE(yaml::documents_to_json("a: b\x01"));
    EXPECT_TRUE(yaml::documents_to_json("a:\tb\r\nc: d\n"));
    EXPECT_TRUE(yaml::documents_to_json("a, b"));
    EXPECT_TRUE(yaml::documents_to_json("!x a"));

    std::string deep = "a: ";
    for (int i = 0; i < 70; ++i) deep += "[";
    for (int i = 0; i < 70; ++i) deep += "]";
    EXPECT_FALSE(yaml::documents_to_json(deep));
    EXPECT_TRUE(yaml::documents_to_json(deep, {1'000'000, 100}));
    const std::string shared = "a: &a [1, 2, 3, 4]\nb: &b [*a, *a, *a, *a]\nc: [*b, *b, *b, *b]\n";
    EXPECT_TRUE(yaml::documents_to_json(shared));
    auto limited = yaml::documents_to_json(shared, {40, 64});
    ASSERT_FALSE(limited);
    EXPECT_NE(limited.error().find("too large"), std::string::npos);
}

#if VANTORIX_ORACLE_TESTS  // runs an outside program
// js-yaml with its core schema reads the same documents to the same values.
TEST(YamlToJson, AgreesWithJsYaml) {
    const auto module = std::filesystem::path(VANTORIX_BINARY_DIR) / "node_oracles" / "node_modules" / "js-yaml";
    if (!std::filesystem::exists(module) || korvel::testing::run_command("command -v node 2>/dev/null").empty()) {
        if (std::getenv("CI")) FAIL() << "node or js-yaml is missing";
        GTEST_SKIP() << "node or js-yaml is missing";
    }
    const std::string text =
        "k1: ~\nk2: True\nk3: 0o17\nk4: 0x1f\nk5: -1.25e-3\nk6: .5\nk7: \"007\"\nk8: 007\nk9: 2020-05-27\n"
        "k10: [a, 'b', {c: 1.0}]\nk11: |\n  line1\n  line2\nk12: >-\n  folded\n  text\nk13: &x {y: 2}\nk14: *x\n"
        "k15: -0\nk16: 12e3\nk17: 'it''s'\nk18: \"tab\\tand \\u00e9\"\nk19: 1.0e+2\nk20: Null\n";
    const std::string path = (std::filesystem::temp_directory_path() / ("vx-yaml-" + std::to_string(getpid()) + ".yml")).string();
    std::ofstream(path, std::ios::binary) << text;
    const std::string script = "const y=require('" + module.string() + "');const fs=require('fs');"
                               "process.stdout.write(JSON.stringify(y.load(fs.readFileSync('" + path + "','utf8'),{schema:y.CORE_SCHEMA})))";
    const std::string out = korvel::testing::run_command("node -e \"" + script + "\"");
    std::filesystem::remove(path);
    auto mine = yaml::documents_to_json(text);
    ASSERT_TRUE(mine) << mine.error();
    const nlohmann::json theirs = nlohmann::json::parse(out);
    EXPECT_EQ(nlohmann::json::parse(write_json_compact(mine->at(0))), theirs) << out;
}
#endif  // VANTORIX_ORACLE_TESTS

}  // namespace
}  // namespace korvel
