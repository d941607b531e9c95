/*
 * Fixes the one-line JSON output and the phrases that name an unexpected value. The expected
 * strings are exact, so key order, number layout and escapes are part of the contract: keys come
 * out in the order they were inserted, "b" before "a".
 */
#include "korvel/util/json.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace korvel {
namespace {

TEST(JsonCompact, LayoutAndEscapes) {
    Json j = Json::object();
    j["b"] = 1;
    // Number layout depends on size: 1.0 keeps its decimal point, 1e16 and 1.25e-7 take an
    // exponent, 1e-5 is spelled out; NaN has no JSON number and becomes null.
    j["a"] = Json::array({1.0, -0.5, 1e16, 1.25e-7, 1e-5, std::numeric_limits<double>::quiet_NaN()});
    j["s"] = std::string("q\"\\\n\x01\xc3\xa9");
    j["n"] = nullptr;
    j["t"] = true;
    j["neg"] = -7;
    j["big"] = std::numeric_limits<std::uint64_t>::max();
    j["o"] = Json::object();
    j["e"] = Json::array();
    EXPECT_EQ(write_json_compact(j),
              "{\"b\":1,\"a\":[1.0,-0.5,1e16,1.25e-7,0.00001,null],\"s\":\"q\\\"\\\\\\n\\u0001\xc3\xa9\","
              "\"n\":null,\"t\":true,\"neg\":-7,\"big\":18446744073709551615,\"o\":{},\"e\":[]}");
}

TEST(JsonCompact, InvalidUtf8IsReplacedAndDeepNestingIsFine) {
    EXPECT_EQ(write_json_compact(Json(std::string("a\xff"))), "\"a\xef\xbf\xbd\"");
    Json deep = Json::array();
    Json* cur = &deep;
    for (int i = 0; i < 100000; ++i) {
        cur->push_back(Json::array());
        // A parent gets no second element, so this pointer into it stays valid while the chain
        // grows to 100001 arrays, two brackets each.
        cur = &(*cur)[0];
    }
    const std::string s = write_json_compact(deep);
    EXPECT_EQ(s.size(), 2u * 100001u);
}

TEST(JsonCompact, UnexpectedTexts) {
    EXPECT_EQ(json_unexpected_text(Json(nullptr)), "null");
    EXPECT_EQ(json_unexpected_text(Json(true)), "boolean `true`");
    EXPECT_EQ(json_unexpected_text(Json(5)), "integer `5`");
    EXPECT_EQ(json_unexpected_text(Json(-3)), "integer `-3`");
    EXPECT_EQ(json_unexpected_text(Json(15.0)), "floating point `15.0`");
    EXPECT_EQ(json_unexpected_text(Json("a\"b")), "string \"a\\\"b\"");
    EXPECT_EQ(json_unexpected_text(Json::array()), "sequence");
    EXPECT_EQ(json_unexpected_text(Json::object()), "map");
}

}  // namespace
}  // namespace korvel
