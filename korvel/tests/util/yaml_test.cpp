/*
 * Checks the YAML reader from single scalars up to whole streams of documents. Results are
 * compared as compact JSON text, errors by their place and wording. Limits on nodes, depth and
 * alias bytes are tried from both sides, with texts that expand or nest without measure. Where
 * Node and js-yaml are present, the same texts go through both readers, and the places where they
 * differ are listed and checked too.
 */
#include "korvel/util/yaml.hpp"

#include "run_command.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>
#include <unistd.h>

namespace korvel {
namespace {

TEST(YamlToJson, CoreSchemaScalars) {
    struct Case {
        const char* text;
        const char* json;
    };
    // Only the schema's own spellings count: NULL is null, nUll stays a string. Leading zeros are
    // decimal (007 is 7), octal needs 0o. Integers beyond 64 bits turn into doubles, so
    // 0x10000000000000000, which is 2^64, prints as 1.8446744073709552e19.
    const Case cases[] = {
        {"~", "null"}, {"null", "null"}, {"NULL", "null"}, {"", "null"}, {"nUll", "\"nUll\""},
        {"true", "true"}, {"False", "false"}, {"TRUE", "true"}, {"yes", "\"yes\""}, {"on", "\"on\""},
        {"42", "42"}, {"-17", "-17"}, {"+5", "5"}, {"007", "7"}, {"0o17", "15"}, {"0x1F", "31"}, {"0x", "\"0x\""},
        {"1.5", "1.5"}, {"-2e3", "-2000.0"}, {".5", "0.5"}, {"1.", "1.0"}, {"1e", "\"1e\""}, {"24.0", "24.0"},
        {"18446744073709551615", "18446744073709551615"}, {"-9223372036854775808", "-9223372036854775808"},
        {"99999999999999999999", "1e20"}, {"2020-05-27", "\"2020-05-27\""}, {"7065.0102", "7065.0102"},
        {"1_000", "\"1_000\""}, {"0x10000000000000000", "1.8446744073709552e19"}, {"0b101", "\"0b101\""}, {".inf", "null"}, {"abc", "\"abc\""},
    };
    for (const Case& c : cases) EXPECT_EQ(write_json_compact(yaml::plain_scalar_to_json(c.text)), c.json) << c.text;
    // The JSON writer prints null for infinity and NaN alike, so these two are checked on the
    // double itself.
    EXPECT_TRUE(std::isinf(yaml::plain_scalar_to_json("-.Inf").get<double>()));
    EXPECT_TRUE(std::isnan(yaml::plain_scalar_to_json(".NaN").get<double>()));
}

TEST(YamlToJson, DocumentsQuotesTagsAndBudgets) {
    // Quotes make a string, while the tag !!str is ignored and leaves 5 a number. The second "a"
    // replaces the value but keeps the first one's place in the object.
    auto d = yaml::documents_to_json("a: '5'\nb: \"true\"\nc: !!str 5\nd: [1, {e: ~}]\na: 6\n---\n- x\n");
    ASSERT_TRUE(d) << d.error();
    ASSERT_EQ(d->size(), 2u);
    EXPECT_EQ(write_json_compact((*d)[0]), R"({"a":6,"b":"true","c":5,"d":[1,{"e":null}]})");
    EXPECT_EQ(write_json_compact((*d)[1]), R"(["x"])");
    // Empty text is a success with no documents, not an error and not one null.
    EXPECT_TRUE(yaml::documents_to_json("")->empty());
    EXPECT_FALSE(yaml::documents_to_json("a: [1, 2"));
    EXPECT_FALSE(yaml::documents_to_json("? [1, 2]\n: x\n"));  // a key that is not a scalar

    // Misplaced indicators (yaml-cpp looped forever on these) and control characters are errors.
    for (const char* stuck : {",", " ,", "!,", "! ,", "!a,", "!x ,", "&a ,", "!x ?", "!x -", "!x :", "a: 1\n---\n,",
                              "!x\n,", "&a !x ,", "a: b\n%\n,4,0]\n"})
        EXPECT_FALSE(yaml::documents_to_json(stuck)) << stuck;
    // Control characters are no YAML text.
    EXPECT_FALSE(yaml::documents_to_json(std::string_view("\0,@R\0\0", 6)));
    EXPECT_FALSE(yaml::documents_to_json("a: b\x01"));
    // Tab, carriage return and line feed are the control characters that stay allowed, here as a
    // separator after the colon and as a CRLF line end.
    EXPECT_TRUE(yaml::documents_to_json("a:\tb\r\nc: d\n"));
    // Outside brackets a comma inside a plain scalar is ordinary text; it fails above where it
    // stands at the start of a node.
    EXPECT_TRUE(yaml::documents_to_json("a, b"));
    EXPECT_TRUE(yaml::documents_to_json("!x a"));

    // Seventy nested sequences pass the default depth limit. The second number of the Limits below
    // raises it to 100, and the same text reads.
    std::string deep = "a: ";
    for (int i = 0; i < 70; ++i) deep += "[";
    for (int i = 0; i < 70; ++i) deep += "]";
    EXPECT_FALSE(yaml::documents_to_json(deep));
    EXPECT_TRUE(yaml::documents_to_json(deep, {1'000'000, 100}));
    const std::string shared = "a: &a [1, 2, 3, 4]\nb: &b [*a, *a, *a, *a]\nc: [*b, *b, *b, *b]\n";
    EXPECT_TRUE(yaml::documents_to_json(shared));
    // The first number bounds the nodes after expansion: b holds 4 copies of a 5-node sequence, 21
    // nodes, and c holds 4 copies of b, 85 nodes, far more than 40 from three short lines.
    auto limited = yaml::documents_to_json(shared, {40, 64});
    ASSERT_FALSE(limited);
    EXPECT_NE(limited.error().find("too large"), std::string::npos);
}

#if VANTORIX_ORACLE_TESTS  // runs an outside program
// js-yaml with its core schema reads the same documents to the same values.
TEST(YamlToJson, AgreesWithJsYaml) {
    const auto module = std::filesystem::path(VANTORIX_BINARY_DIR) / "node_oracles" / "node_modules" / "js-yaml";
    if (!std::filesystem::exists(module) || korvel::testing::run_command("command -v node 2>/dev/null").empty()) {
        // On CI a missing tool is a failure, so the comparison cannot drop out unnoticed;
        // elsewhere the test is skipped.
        if (std::getenv("CI")) FAIL() << "node or js-yaml is missing";
        GTEST_SKIP() << "node or js-yaml is missing";
    }
    const std::string text =
        "k1: ~\nk2: True\nk3: 0o17\nk4: 0x1f\nk5: -1.25e-3\nk6: .5\nk7: \"007\"\nk8: 007\nk9: 2020-05-27\n"
        "k10: [a, 'b', {c: 1.0}]\nk11: |\n  line1\n  line2\nk12: >-\n  folded\n  text\nk13: &x {y: 2}\nk14: *x\n"
        "k15: -0\nk16: 12e3\nk17: 'it''s'\nk18: \"tab\\tand \\u00e9\"\nk19: 1.0e+2\nk20: Null\n";
    const std::string path = (std::filesystem::temp_directory_path() / ("vx-yaml-" + std::to_string(getpid()) + ".yml")).string();
    // The temporary stream is destroyed at the end of the statement, so the file is complete
    // before node reads it.
    std::ofstream(path, std::ios::binary) << text;
    // The script is passed to the shell in double quotes, so it may hold only single quotes and no
    // dollar sign.
    const std::string script = "const y=require('" + module.string() + "');const fs=require('fs');"
                               "process.stdout.write(JSON.stringify(y.load(fs.readFileSync('" + path + "','utf8'),{schema:y.CORE_SCHEMA})))";
    const std::string out = korvel::testing::run_command("node -e \"" + script + "\"");
    std::filesystem::remove(path);
    auto mine = yaml::documents_to_json(text);
    ASSERT_TRUE(mine) << mine.error();
    const nlohmann::json theirs = nlohmann::json::parse(out);
    // Both sides are compared as nlohmann::json, where key order does not count and 1.0 equals the
    // 1 that JSON.stringify prints.
    EXPECT_EQ(nlohmann::json::parse(write_json_compact(mine->at(0))), theirs) << out;
}
#endif  // VANTORIX_ORACLE_TESTS

// Forms the real files use, each with the value it must give (documents as one JSON array).
TEST(YamlReader, FormsOfRealFiles) {
    struct Case {
        const char* text;
        const char* json;
    };
    const Case cases[] = {
        // OpenCV's FileStorage: "%YAML:1.0" with its colon, tagged matrices, flow data over lines.
        {"%YAML:1.0\n---\nK: !!opencv-matrix\n   rows: 2\n   cols: 2\n   dt: d\n   data: [ 1., 0.,\n       -2.5e-01, 3 ]\n"
         "name: \"cam 1\"\n",
         R"([{"K":{"rows":2,"cols":2,"dt":"d","data":[1.0,0.0,-0.25,3]},"name":"cam 1"}])"},
        {"%YAML:1.0\nsize: [ 1920, 1080 ]\n", R"([{"size":[1920,1080]}])"},
        {"a:\n  b:\n    - 1\n    - x: y\n      z: ~\n  c: [1, {d: e}]\nf:\n- g\n- - h\n", R"([{"a":{"b":[1,{"x":"y","z":null}],"c":[1,{"d":"e"}]},"f":["g",["h"]]}])"},
        {"a: |\n  one\n   two\n\nb: >-\n  folded\n  text\n\n  para\nc: |+\n  k\n\nd: end\n",
         R"([{"a":"one\n two\n","b":"folded text\npara","c":"k\n\n","d":"end"}])"},
        {"a: \"t\\tq\\\"\\u00e9\\x41\\\n   b\"\nb: 'it''s\n  folded'\nc: plain\n  over lines\n",
         "[{\"a\":\"t\\tq\\\"\u00e9Ab\",\"b\":\"it's folded\",\"c\":\"plain over lines\"}]"},
        {"a: &x {y: 2}\nb: *x\nc: [*x, &s t, *s]\n", R"([{"a":{"y":2},"b":{"y":2},"c":[{"y":2},"t","t"]}])"},
        {"# lens\n---\na: 1 # note\n...\n--- b\n---\n", R"([{"a":1},"b",null])"},
        {"a: '5'\nb: \"true\"\nc: 5\nd: 0x10\ne: 1e3\nf: .NaN\ng: 2020-05-27\n", R"([{"a":"5","b":"true","c":5,"d":16,"e":1000.0,"f":null,"g":"2020-05-27"}])"},
        {"a: 1\r\nb:\r\n  - 2\r\n", R"([{"a":1,"b":[2]}])"},
    };
    for (const Case& c : cases) {
        auto d = yaml::documents_to_json(c.text);
        ASSERT_TRUE(d) << c.text << "\n" << d.error();
        // The vector of documents is wrapped into one JSON array, so a stream of several documents
        // is compared in a single string.
        EXPECT_EQ(write_json_compact(Json(*d)), c.json) << c.text;
    }
}

TEST(YamlReader, ErrorsSayWhere) {
    struct Case {
        const char* text;
        const char* where;
    };
    // Lines and columns count from 1. In "k: v\x01" four characters come first, so the control
    // character is at column 5. An unterminated quote or bracket is reported where it opens, not
    // at the end of the text.
    const Case cases[] = {
        {"a: 1\nb: \"open\n", "line 2, column 4: unterminated quoted scalar"},
        {"a: 1\n  b: 2\n", "line 2, column 4:"},
        {"a: [1, 2\n", "line 1, column 4: unterminated flow sequence"},
        {"a: *nope\n", "line 1, column 4: unknown alias"},
        {"a: b: c\n", "line 1, column 5:"},
        {"x: 1\ny\n", "line 2, column 2:"},
        {"a:\n\tb: 1\n", "line 2, column 2: a tab character in the indentation"},
        {"? a\n: b\n", "line 1, column 1: explicit mapping keys"},
        {"a: \"\\q\"\n", "line 1, column 6: unknown escape"},
        {"k: v\x01\n", "line 1, column 5: a character YAML does not allow"},
    };
    for (const Case& c : cases) {
        auto d = yaml::documents_to_json(c.text);
        ASSERT_FALSE(d) << c.text;
        // rfind with position 0 matches at the start only, so this is a prefix test. Rows that end
        // in a colon fix the place and leave the wording open.
        EXPECT_EQ(d.error().rfind(c.where, 0), 0u) << c.text << " -> " << d.error();
    }
}

// Texts on which yaml-cpp never returned, deep nesting and alias bombs: each ends with a value or
// an error.
TEST(YamlReader, HostileTextsEnd) {
    // The result is dropped on purpose: what counts here is that the call returns.
    for (const char* text : {"\"\",,T \"0", "\"\",,", "'',x ,", "!x ,", "&a ,\n,", "%\n,", "- - - - ,", "{a: [}", "[a, ]]"})
        (void)yaml::documents_to_json(text);
    EXPECT_FALSE(yaml::documents_to_json("\"\",,T \"0"));
    std::string deep_block, deep_seq;
    // Each line is indented one blank more than the one before, so every key is the value of the
    // previous key, 5000 levels deep in about 12.5 million characters.
    for (int i = 0; i < 5000; ++i) deep_block += std::string(static_cast<std::size_t>(i), ' ') + "k:\n";
    for (int i = 0; i < 100000; ++i) deep_seq += "- ";
    // The brackets are never closed, yet the error must name the depth: the limit has to strike on
    // the way down, before the missing ends are noticed.
    for (const std::string& t : {deep_block, deep_seq, std::string(100000, '['), std::string(100000, '{')}) {
        auto d = yaml::documents_to_json(t);
        ASSERT_FALSE(d);
        EXPECT_NE(d.error().find("nested too deeply"), std::string::npos) << d.error();
    }
    std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    // Each line holds ten aliases of the line before, so the count grows tenfold per letter: a has
    // 10 scalars, b 100, and k would have 10^11. The budget must stop this during expansion, since
    // the result would not fit in memory.
    for (char c = 'b'; c <= 'k'; ++c)
        laughs += fmt::format("{}: &{} [*{p}, *{p}, *{p}, *{p}, *{p}, *{p}, *{p}, *{p}, *{p}, *{p}]\n", c, c, fmt::arg("p", static_cast<char>(c - 1)));
    auto bomb = yaml::documents_to_json(laughs);
    ASSERT_FALSE(bomb);
    EXPECT_NE(bomb.error().find("too large"), std::string::npos);
    // A long flat text is read (nothing in it is quadratic).
    std::string wide;
    for (int i = 0; i < 200000; ++i) wide += fmt::format("k{}: [{}, \"{}\"]\n", i, i, i);
    auto big = yaml::documents_to_json(wide);
    ASSERT_TRUE(big) << big.error();
    // Each of the 200000 keys is distinct, so none may be merged or lost.
    EXPECT_EQ((*big)[0].size(), 200000u);
    EXPECT_EQ((*big)[0]["k199999"][1], "199999");
}

// What aliases add is counted in bytes: a long scalar aliased a few hundred times, or aliases
// nested a few deep over it, passes the node budget by far but not the byte budget, which is the
// readers' decode budget of the text unless the caller sets one.
TEST(YamlReader, AliasesExpandWithinAByteBudget) {
    const std::string scalar(8000, 'x');
    std::string wide = "a: &a \"" + scalar + "\"\nb: [*a";
    // Two hundred aliases of 8000 characters add 1.6 million bytes, from a text of less than 9000
    // characters and with few nodes.
    for (int i = 1; i < 200; ++i) wide += ", *a";
    wide += "]\n";
    std::string nested = "l0: &l0 \"" + scalar + "\"\n";
    // Each level holds eight aliases of the one below, so l5 alone stands for 8^5 = 32768 copies
    // of the scalar, about 262 million bytes.
    for (int d = 1; d <= 5; ++d) nested += fmt::format("l{}: &l{} [*l{p}, *l{p}, *l{p}, *l{p}, *l{p}, *l{p}, *l{p}, *l{p}]\n", d, d, fmt::arg("p", d - 1));
    // Anchors nested over one aliased value: each anchor's copy counts too.
    std::string anchors = "a: &a \"" + std::string(100'000, 'y') + "\"\nb: [*a, *a, *a, *a, *a]\nc: ";
    // The six aliases alone add 600000 bytes. The sixty anchors around the last one each keep the
    // value again, some 6 million bytes more, which is what takes this text over the limit.
    for (int d = 0; d < 60; ++d) anchors += fmt::format("&n{} [", d);
    anchors += "*a";
    anchors += std::string(60, ']') + "\n";
    for (const std::string* text : {&wide, &nested, &anchors}) {
        auto d = yaml::documents_to_json(*text);
        ASSERT_FALSE(d) << text->substr(0, 40);
        EXPECT_NE(d.error().find("YAML document too large (aliases expand to more than"), std::string::npos) << d.error();
    }
    // The same text with room for it reads in full.
    yaml::Limits roomy;
    // 8 MiB leaves ample room for the 1.6 million bytes that the aliases add, and the full result
    // proves that the refusal came from the budget and not from the syntax.
    roomy.max_alias_bytes = 8u << 20;
    auto w = yaml::documents_to_json(wide, roomy);
    ASSERT_TRUE(w) << w.error();
    EXPECT_EQ((*w)[0]["b"].size(), 200u);
    EXPECT_EQ((*w)[0]["b"][199], scalar);

    // The count is exact: the anchor's copy and the alias's, each a node and its text.
    const std::size_t one = sizeof(Json) + 3;
    // The limit is inclusive: exactly two copies pass, and one byte less is refused.
    for (const auto& [limit, ok] : {std::pair{2 * one, true}, std::pair{2 * one - 1, false}}) {
        yaml::Limits l;
        l.max_alias_bytes = limit;
        EXPECT_EQ(yaml::documents_to_json("a: &a xyz\nb: *a\n", l).has_value(), ok) << limit;
    }

    // A budget handed in spans several texts, as the pieces of one file.
    DecodeBudget budget(0);
    yaml::Limits shared;
    // Limits holds a pointer to the budget, so the budget has to outlive the calls, and what one
    // call spends is gone for the next.
    shared.budget = &budget;
    // A piece costs the anchor's copy and four aliases, about 500000 bytes. Two pieces stay just
    // below 1048576, the third goes past it.
    std::string piece = "a: &a \"" + std::string(100'000, 'z') + "\"\nb: [*a, *a, *a, *a]\n";
    EXPECT_TRUE(yaml::documents_to_json(piece, shared));
    EXPECT_TRUE(yaml::documents_to_json(piece, shared));
    auto third = yaml::documents_to_json(piece, shared);
    ASSERT_FALSE(third);
    EXPECT_NE(third.error().find("past the file's decode budget of 1048576 bytes"), std::string::npos) << third.error();
    EXPECT_TRUE(budget.exhausted());
}

#if VANTORIX_ORACLE_TESTS  // runs an outside program
// --- js-yaml as oracle ---------------------------------------------------------------------------

// What js-yaml makes of each text: {"ok": [documents]} or {"error": message}.
std::optional<nlohmann::json> js_yaml_read(const nlohmann::json& input) {
    const auto module = std::filesystem::path(VANTORIX_BINARY_DIR) / "node_oracles" / "node_modules" / "js-yaml";
    // An empty optional means that the tool is not there; the caller decides through
    // REQUIRE_ORACLE whether that skips or fails.
    if (!std::filesystem::exists(module) || korvel::testing::run_command("command -v node 2>/dev/null").empty()) return std::nullopt;
    const std::string path = (std::filesystem::temp_directory_path() / ("vx-yaml-in-" + std::to_string(getpid()) + ".json")).string();
    // With the replace handler, invalid UTF-8 in a text is written as U+FFFD; the default handler
    // would throw.
    std::ofstream(path, std::ios::binary) << input.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const std::string out = korvel::testing::run_command("node '" + std::string(VANTORIX_SOURCE_DIR) + "/korvel/tests/util/yaml_oracle.js' '" +
                                                         module.string() + "' '" + path + "'");
    std::filesystem::remove(path);
    // parse throws when the output is no JSON, so a script that died without printing cannot pass
    // for an agreement.
    return nlohmann::json::parse(out);
}
// This has to be a macro: FAIL and GTEST_SKIP return from the function they stand in, which must
// be the test itself. The do-while makes it a single statement.
#define REQUIRE_ORACLE(result)                                   \
    do {                                                         \
        if (!(result)) {                                         \
            if (std::getenv("CI")) FAIL() << "node or js-yaml is missing"; \
            GTEST_SKIP() << "node or js-yaml is missing";        \
        }                                                        \
    } while (0)

// Our documents in the oracle's terms (numbers compare by value, 1.0 == 1).
nlohmann::json ours(std::string_view text) {
    auto d = yaml::documents_to_json(text);
    if (!d) return {{"error", d.error()}};
    // Writing and parsing again turns the result into nlohmann::json, which ignores key order.
    // Infinity and NaN have become null by then.
    return {{"ok", nlohmann::json::parse(write_json_compact(Json(*d)))}};
}

// Both readers give the same documents, or both refuse.
TEST(YamlReader, AgreesWithJsYamlOnTexts) {
    // Valid and broken texts are mixed, since refusing the same texts is part of the agreement.
    const std::vector<std::string> texts = {
        "a: 1\nb: [1, 2, {c: d}]\n", "- a\n- b: c\n  d: e\n- - x\n  - y\n", "key:\n- a\n- b\nother: x\n",
        "a: |\n  line1\n  line2\n\nb: >\n  folded\n  text\n\n  para\n    more\n  back\nc: |-\n  x\n\n\nd: |+\n  y\n\n\ne: end\n",
        "%YAML:1.0\n---\ncamera_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n   data: [ 1.0, 0., 3.,\n       4., 5., 6. ]\n",
        "%YAML 1.2\n---\na: \"esc \\t \\u00e9 \\x41 \\\\ \\\" \\/\"\nb: 'it''s'\nc: \"multi\n  line\n\n  text\"\nd: plain\n  multi\n\n  line\n",
        "a: &x {y: 2}\nb: *x\nc: &s hello\nd: *s\n", "--- a\n--- b\n...\n--- \n", "", "---\n", "a: b: c\n", "a\nb: c\n",
        "\"\",,T \"0", "[a, b: c, {d: e}, \"f\": g]\n", "{a, b: , : c}\n", "a: |\n  text", "- |\n  lit\n- >-\n  f\n  g\n",
        "x: 1.0\ny: 0x1F\nz: -.inf\nw: ~\nv: 007\nu: 1e3\n", "a:\n  b:\n    c: 1\n  d: 2\ne: 3\n", "a: \"x\\\n   y\"\n", "- a\n  - b\n",
        "a: [1,\n  2]\n", "a: 1 # c\n# c2\nb: 2\n", "a:\n\tb: 1\n", "--- |\nfoo\nbar\n", "- 1\n-\n- 3\n",
        "seq:\n  - a\n  -   b\n  - c: d\n    e: f\n", "\"key\": value\n'k2': v2\n", "a: \"unterminated\n", "[a, b", "a: b\n  c: d\n",
        "a: 1\n  b: 2\n", "a: 1\n b: 2\n", "a: - b\n", "- a: 1\n  b: 2\n- c: 3\n", "a: [a #b, c]\n", "url: http://x.y/z\ntime: 12:30:00\n",
        "a: >2\n   x\n  y\n", "a: |1\n  x\n", "---\na: 1\n...\n---\nb: 2\n", "a:   \n  - x\n", "a: -\n", "-\n  a\n", "k: v\n---\n- x\n",
        "a: \"a\\x\"\n", "a: [1, 2]]\n", "a: }\n", ",\n", "!x ,\n", "- ,\n", "a: ,b\n", "a: b,c\n", "a: \"\"\nb: ''\nc: \" x \"\n",
        "a: >\n\n  x\n\n\n  y\n\n", "a: |\n\n\n  x\n", "a: |\n    x\n  y\n", "a: >\n  x\n   y\n  z\n", "- >\n a\n b\n\n c\n",
        "top:\n  - |\n    block in seq\n  - x\n", "a:\n  - b\n  -\n    c: d\n", "a: b # comment\nc: \"d\" # c\ne: [f] # c\n", "a: b#c\n",
        "a: 1\n...\n", "--- >\n  x\n  y\n", "a: \"line1\n\n\n  line2\"\n", "a: 'x\n  y'\n", "a: *unknown\n", "a: &x\n  b: 1\nc: *x\n",
        "- &x a\n- *x\n- [*x, *x]\n", "{a: [1, 2], b: {c: d}}\n", "[]\n", "{}\n", "a: []\nb: {}\n", "- - - x\n", "a:\n- b\n-\n  - c\n",
        "a: b\n---\nc\n", "\"a\\u00e9\\U0001F600\"\n", "key with spaces: value with spaces\n", "- \"a\" \n- b\n", "a: 1\n\n\nb: 2\n",
        "- a\n-b\n", "a: -1\nb: +1\nc: .5\nd: 1.\ne: -0.0\nf: 0o7\ng: 0O7\nh: 0X1\n", "a: True\nb: tRUE\nc: yes\nd: NO\ne: ~\n",
        "a:\n  # comment\n  b: 1\n", "a: [\n]\n", "[a\nb]\n", "{a: b\nc: d}\n", "!!map\na: 1\n", "&anc\n- 1\n", "a: \"x\" y\n",
        "a: 'x' 'y'\n", "- [a, b] c\n", "a:\n  b\n  c\n", "a: b\n  c\n", "- a\n b\n", "a: |\n  x\nb: y\n", "a: |\n x\n  y\n z\n",
        "a: !tag\n  - 1\n", "1: one\n2.5: x\ntrue: y\n", "[1, 2.0, -3e2, .inf, -.Inf, .nan, 0o17, 0x1f, null, ~, true]\n",
    };
    const auto theirs = js_yaml_read(texts);
    REQUIRE_ORACLE(theirs);
    // Answers are matched to texts by index, so a missing one would shift the rest.
    ASSERT_EQ(theirs->size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const nlohmann::json mine = ours(texts[i]);
        const nlohmann::json& js = (*theirs)[i];
        // If either side refuses, both must. The messages are not compared, as each reader has its
        // own wording.
        if (js.contains("error") || mine.contains("error"))
            EXPECT_EQ(js.contains("error"), mine.contains("error")) << texts[i] << "\nours: " << mine << "\njs-yaml: " << js;
        else
            EXPECT_EQ(mine["ok"], js["ok"]) << texts[i] << "\njs-yaml: " << js;
    }
}

// Where we read differently from js-yaml, on purpose.
TEST(YamlReader, DiffersFromJsYamlOnPurpose) {
    struct Case {
        const char* text;
        const char* ours;  // documents, or "error"
        const char* why;
    };
    const Case cases[] = {
        {"a: 1\na: 2\n", R"([{"a":2}])", "a repeated key takes the last value (js-yaml refuses the text)"},
        {"# only a comment\n", "[]", "a stream of comments holds no document (js-yaml gives one null)"},
        {"...\n", "[]", "an end marker alone holds no document (js-yaml gives one null)"},
        {"&a key: v\nk2: *a\n", R"([{"key":"v","k2":"key"}])", "an anchor before a key names the key (js-yaml refuses)"},
        {"a: !!str\nb: !!str 5\n", R"([{"a":null,"b":5}])", "tags are ignored: an empty tagged node is null, a tagged scalar typed as plain"},
        {"- !x a\n", R"([["a"]])", "local tags are ignored (js-yaml refuses unknown tags)"},
        {"%YAML:1.0\nk: v\n", R"([{"k":"v"}])", "OpenCV's header without \"---\" is read (js-yaml wants the marker)"},
        {"? a\n: b\n", "error", "explicit keys are refused, no file of ours uses them"},
        {"[a, b]: c\n", "error", "a key that is not a scalar is refused (js-yaml joins it into text)"},
        {"a: \"\\ud800\"\n", "error", "a surrogate escape is no Unicode scalar value (js-yaml keeps a lone surrogate)"},
        {"1.0: a\n0x1f: b\n~: c\n", R"([{"1.0":"a","0x1f":"b","~":"c"}])", "keys are the text written (js-yaml converts them through their value)"},
        {"k: v\x7F\n", "error", "control characters are refused anywhere, comments too"},
        {"--- |\nfoo\n--- |\nbar\n", R"(["foo\n","bar\n"])", "a \"---\" line ends a top-level literal scalar (js-yaml reads it as text)"},
        {"\"a\\\n\n\nb\"\n", R"(["a\n\nb"])", "empty lines after an escaped line break stay line feeds (js-yaml drops them)"},
        {"--- >\nx\ny\n", R"(["x y\n"])", "a top-level folded scalar at column 0 keeps its final break (js-yaml makes it a space)"},
        {"!!map\n", "[null]", "a tag alone is an empty node, null (js-yaml builds an empty mapping)"},
    };
    std::vector<std::string> texts;
    for (const Case& c : cases) texts.emplace_back(c.text);
    // The oracle may be absent here. The loop still checks our side of each row, and the skip
    // comes only after it.
    const auto theirs = js_yaml_read(texts);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const nlohmann::json mine = ours(c.text);
        if (std::string_view(c.ours) == "error") EXPECT_TRUE(mine.contains("error")) << c.text << ": " << c.why;
        else EXPECT_EQ(mine.value("ok", nlohmann::json()), nlohmann::json::parse(c.ours)) << c.text << ": " << c.why;
        // A row must still be a difference. Once js-yaml gives the same answer the test fails, so
        // the list cannot go stale.
        if (theirs) EXPECT_NE((*theirs)[i], mine) << c.text << ": js-yaml agrees now: " << c.why;
    }
    REQUIRE_ORACLE(theirs);
}

// Corpus texts on which we differ from js-yaml on purpose.
struct CorpusDiff {
    // Compared with the whole file name in the corpus directory, so a seed that is renamed or
    // changed under a new name needs its entry updated.
    const char* file;
    const char* why;
};
// A listed file is not merely passed over: the corpus test demands that the two readers still
// disagree on it.
const CorpusDiff kCorpusDiffers[] = {
    {"14ce726220b8fb9f348ccd79d43e8d169c236ce8",
     "a \"---\" line ends a top-level literal scalar and starts a document (js-yaml reads it as text)"},
    {"5f50f7171962b629a02c6e32e75423e9089475e0",
     "a \"---\" line ends a top-level literal scalar and starts a document (js-yaml reads it as text)"},
    {"ae62039a65a1f39a054403a73dd1b13e6f19beac",
     "a \"---\" line ends a top-level literal scalar and starts a document (js-yaml reads it as text)"},
    {"b88e83033c2acd5b6e1e8c047c4eec3ac3a03c94",
     "a \"---\" line ends a top-level literal scalar and starts a document (js-yaml reads it as text)"},
    {"c9fa3e3fc6744ef515f7495c86e9b3e14dffb712",
     "a \"---\" line ends a top-level literal scalar and starts a document (js-yaml reads it as text)"},
    {"32c0cbd9f54212ae3145fa60516bde70c4a02cab",
     "empty lines after an escaped line break stay line feeds (js-yaml drops them)"},
    {"9b897deea243344c78714440962e4d131717c249",
     "empty lines after an escaped line break stay line feeds (js-yaml drops them)"},
    {"d9c22c1c4c90e0d48657c3628e3e054cade84b13",
     "empty lines after an escaped line break stay line feeds (js-yaml drops them)"},
    {"3c394dd4c6fe961c07bb46661d45bfe330b37d68",
     "a top-level folded scalar at column 0 keeps its final line break (js-yaml makes it a space)"},
    {"a0262d95ba90cb254e84f345b2ed9d4cfffbc953",
     "a top-level folded scalar at column 0 keeps its final line break (js-yaml makes it a space)"},
    {"6cad3a655305df5ff6b36d2674b623e77243ed2c",
     "a tag alone is an empty node, null (js-yaml builds an empty mapping for !!map)"},
    {"ab4cdd4f07b5af0f729d209f3621c19c0ad97cf6",
     "a tag alone is an empty node, null (js-yaml builds an empty mapping for !!map)"},
};

// The YAML fuzz target's corpus: where both readers accept a text, they give the same documents.
TEST(YamlReader, AgreesWithJsYamlOnFuzzCorpus) {
    const std::filesystem::path dir = std::filesystem::path(VANTORIX_SOURCE_DIR) / "korvel/fuzz/seeds/cooke_yaml";
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir)) files.push_back(e.path().string());
    // Directory iteration has no fixed order; sorting gives the same sequence on each run.
    std::sort(files.begin(), files.end());
    // Guards against a moved or nearly empty directory, with which the loop below would prove
    // little.
    ASSERT_GT(files.size(), 100u);
    // Paths are sent instead of texts, so the replacement of invalid UTF-8 in the request cannot
    // alter the contents.
    const auto theirs = js_yaml_read(nlohmann::json{{"files", files}});
    REQUIRE_ORACLE(theirs);
    ASSERT_EQ(theirs->size(), files.size());
    std::size_t compared = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::ifstream in(files[i], std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration.
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const nlohmann::json mine = ours(text);
        const nlohmann::json& js = (*theirs)[i];
        // A refusal by either side ends the comparison here, unlike in the test on fixed texts:
        // fuzz seeds are mostly odd input, and just the accepted ones are held to equal values.
        if (!mine.contains("ok") || !js.contains("ok")) continue;
        // Blank lines or comments alone: no document for us, one null for js-yaml (see above).
        if (mine["ok"].empty() && js["ok"] == nlohmann::json::array({nullptr})) continue;
        const std::string name = std::filesystem::path(files[i]).filename().string();
        const auto known = std::find_if(std::begin(kCorpusDiffers), std::end(kCorpusDiffers),
                                        [&](const CorpusDiff& d) { return name == d.file; });
        if (known != std::end(kCorpusDiffers)) {
            EXPECT_NE(mine["ok"], js["ok"]) << name << ": js-yaml agrees now: " << known->why;
            continue;
        }
        // Counted after the exits above, so known differences and refused texts do not add to it.
        ++compared;
        EXPECT_EQ(mine["ok"], js["ok"]) << files[i];
    }
    // More than a quarter of the files must really have been compared; otherwise a reader that
    // refuses nearly everything would pass.
    EXPECT_GT(compared, files.size() / 4);
}

#endif  // VANTORIX_ORACLE_TESTS

}  // namespace
}  // namespace korvel
