/*
 * Feeds the IMU record reader and writer fixed inputs and compares the results exactly, down to
 * the wording of the JSON errors. The JSON tests go from text through a parsed value to a list of
 * records, and the map test goes the other way and back again. The binary test assembles its bytes
 * with a small chained writer, so that each malformed input differs from a valid list in one
 * chosen place. The tests share no state, and all input is built in memory.
 */
#include "korvel/imu/imu_data.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace korvel {
namespace {

using Triple = std::array<double, 3>;

// A row without a record must carry an error text, because the loop then compares the message with
// it. Rows with a record leave it null, and it is not looked at.
struct JsonCase {
    const char* text;
    std::optional<IMUData> record;  // the one record the list reads as, or none for an error
    const char* error;
};

// A record may be an object or a four-element array in field order. In objects, unknown keys are
// skipped, the last of two equal keys wins, and a missing reading equals a null one, but the
// timestamp is required. The timestamp 18446744073709551615 has no exact double, so it is expected
// as the nearest one, 2^64.
TEST(IMUDataJson, Records) {
    const JsonCase cases[] = {
        {R"({"timestamp_ms": 5, "gyro": [1, 2, 3]})", IMUData{5.0, Triple{1, 2, 3}, {}, {}}, nullptr},
        {R"({"timestamp_ms": 5, "gyro": null, "extra": {"deep": [1]}})", IMUData{5.0, {}, {}, {}}, nullptr},
        {R"({"magn": [0.5, 0.25, -1], "timestamp_ms": 2.5, "accl": [0, 0, 9.8]})",
         IMUData{2.5, {}, Triple{0, 0, 9.8}, Triple{0.5, 0.25, -1}}, nullptr},
        {R"({"timestamp_ms": 1, "timestamp_ms": 2})", IMUData{2.0, {}, {}, {}}, nullptr},
        {R"({"timestamp_ms": -3})", IMUData{-3.0, {}, {}, {}}, nullptr},
        {R"({"timestamp_ms": 18446744073709551615})", IMUData{18446744073709551615.0, {}, {}, {}}, nullptr},
        {R"([5, null, [0, 0, 9.8], null])", IMUData{5.0, {}, Triple{0, 0, 9.8}, {}}, nullptr},
        {R"([5, [1, 2, 3], [4, 5, 6], [7, 8, 9]])", IMUData{5.0, Triple{1, 2, 3}, Triple{4, 5, 6}, Triple{7, 8, 9}}, nullptr},
        {R"({"gyro": [1, 2, 3]})", std::nullopt, "missing field `timestamp_ms`"},
        {R"({})", std::nullopt, "missing field `timestamp_ms`"},
        {R"([5, null, null])", std::nullopt, "invalid length 3, expected struct IMUData with 4 elements"},
        {R"([])", std::nullopt, "invalid length 0, expected struct IMUData with 4 elements"},
        {R"([5, null, null, null, 1])", std::nullopt, "invalid length 5, expected fewer elements in array"},
        {R"({"timestamp_ms": 5, "gyro": [1, 2]})", std::nullopt, "invalid length 2, expected an array of length 3"},
        {R"({"timestamp_ms": 5, "gyro": [1, 2, 3, 4]})", std::nullopt, "invalid length 4, expected fewer elements in array"},
        {R"({"timestamp_ms": "5"})", std::nullopt, "invalid type: string \"5\", expected f64"},
        {R"({"timestamp_ms": null})", std::nullopt, "invalid type: null, expected f64"},
        {R"({"timestamp_ms": 5, "accl": [1, true, 3]})", std::nullopt, "invalid type: boolean `true`, expected f64"},
        {R"(["x", null, null, null])", std::nullopt, "invalid type: string \"x\", expected f64"},
        {R"(7)", std::nullopt, "invalid type: integer `7`, expected struct IMUData"},
        {R"("rec")", std::nullopt, "invalid type: string \"rec\", expected struct IMUData"},
        {R"(1.5)", std::nullopt, "invalid type: floating point `1.5`, expected struct IMUData"},
        {R"(null)", std::nullopt, "invalid type: null, expected struct IMUData"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The reader takes a list, so each text is wrapped as its single element. That way a bare
        // `7` or `null` reaches the record reader and fails with "expected struct IMUData" instead
        // of the error for a non-list.
        Json list = Json::array({Json::parse(c.text)});
        auto r = IMUData::deserialize(list);
        if (c.record) {
            ASSERT_TRUE(r) << r.error().message;
            ASSERT_EQ(r->size(), 1u);
            EXPECT_EQ((*r)[0], *c.record) << (*r)[0].debug_text();
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message, c.error);
            EXPECT_EQ(r.error().kind, IoErrorKind::InvalidData);
        }
    }
}

TEST(IMUDataJson, ListRules) {
    // The object and array forms may be mixed within one list, since the form is decided per
    // element.
    auto ok = IMUData::deserialize(Json::parse(R"([{"timestamp_ms": 1}, [2, null, null, null]])"));
    ASSERT_TRUE(ok);
    ASSERT_EQ(ok->size(), 2u);
    EXPECT_EQ((*ok)[1].timestamp_ms, 2.0);
    // One failing element fails the whole list.
    auto bad = IMUData::deserialize(Json::parse(R"([{"timestamp_ms": 1}, {"gyro": null}])"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "missing field `timestamp_ms`");
    struct Case {
        const char* text;
        const char* error;
    };
    // When the outer value is not a list, the error asks for a sequence, even for an object that
    // could be mistaken for a single record.
    for (const Case c : {Case{R"({"a": 1})", "invalid type: map, expected a sequence"},
                         Case{R"("x")", "invalid type: string \"x\", expected a sequence"},
                         Case{"null", "invalid type: null, expected a sequence"}}) {
        auto r = IMUData::deserialize(Json::parse(c.text));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.error);
    }
    // An empty list is a success with no records.
    EXPECT_TRUE(IMUData::deserialize(Json::array())->empty());
}

TEST(IMUDataMap, FourEntriesInOrderWithNulls) {
    const IMUData none{0.5, {}, {}, {}};
    // Comparing text pins what a value comparison could miss: the key order, the explicit null for
    // an absent reading and, below, the ".0" on whole numbers.
    EXPECT_EQ(write_json_compact(none.to_map()), R"({"timestamp_ms":0.5,"gyro":null,"accl":null,"magn":null})");
    const IMUData full{0.1, Triple{1, 2, 3}, Triple{4, 5, 6}, Triple{7, 8, 9}};
    EXPECT_EQ(write_json_compact(full.to_map()),
              R"({"timestamp_ms":0.1,"gyro":[1.0,2.0,3.0],"accl":[4.0,5.0,6.0],"magn":[7.0,8.0,9.0]})");
    EXPECT_EQ(*IMUData::from_map(full.to_map()), full);
    // from_map takes one bare record rather than a list. Null readings are accepted here too, so
    // the timestamp is the only thing left to complain about.
    auto missing = IMUData::from_map(Json::parse(R"({"gyro": null, "accl": null, "magn": null})"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "missing field `timestamp_ms`");
}

// Little-endian writer of the compact binary list for the tests.
struct BinaryList {
    std::vector<std::uint8_t> bytes;
    // The width written is the size of T, so callers name the type wherever the literal's own type
    // would give the wrong width: `put(1.0)` writes eight bytes, but a plain `put(2)` would write
    // an int. The bytes are copied in host order, which is little-endian on a little-endian
    // machine.
    template <typename T>
    BinaryList& put(T v) {
        std::uint8_t b[sizeof(T)];
        std::memcpy(b, &v, sizeof(T));
        bytes.insert(bytes.end(), b, b + sizeof(T));
        return *this;
    }
    // A present reading takes 25 bytes, a tag of 1 and three doubles; an absent one is the single
    // tag byte 0.
    BinaryList& reading(const std::optional<Triple>& t) {
        put<std::uint8_t>(t ? 1 : 0);
        if (t)
            for (double x : *t) put(x);
        return *this;
    }
    // The timestamp has no tag, and the readings follow in fixed order without names or lengths,
    // so a record takes from 11 to 83 bytes.
    BinaryList& record(const IMUData& d) {
        put(d.timestamp_ms);
        return reading(d.gyro).reading(d.accl).reading(d.magn);
    }
};

TEST(IMUDataBinary, Lists) {
    const IMUData a{1.5, Triple{1, 2, 3}, {}, Triple{-1, -2, -3}};
    const IMUData b{2.5, {}, {}, {}};
    BinaryList two;
    two.put<std::uint64_t>(2).record(a).record(b).put<std::uint32_t>(0xdeadbeef);  // trailing bytes ignored
    auto r = IMUData::deserialize_binary(two.bytes);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (std::vector<IMUData>{a, b}));
    // Guards the writer itself: 8 for the count, 8 + 25 + 1 + 25 = 59 for the first record, 8 + 3
    // = 11 for the second, and 4 trailing bytes.
    EXPECT_EQ(two.bytes.size(), 8u + 59u + 11u + 4u);

    BinaryList empty;
    empty.put<std::uint64_t>(0).put<std::uint8_t>(7);
    EXPECT_TRUE(IMUData::deserialize_binary(empty.bytes)->empty());

    // The kind separates input that ends too early from bytes that are there but hold an
    // impossible value.
    struct ErrorCase {
        std::vector<std::uint8_t> bytes;
        IoErrorKind kind;
    };
    // Promises two records and holds one, so the input ends where the second should start.
    BinaryList short_list;
    short_list.put<std::uint64_t>(2).record(a);
    BinaryList bad_tag;
    // A tag is either 0 or 1; 2 is rejected as invalid data although no bytes follow it.
    bad_tag.put<std::uint64_t>(1).put(1.0).put<std::uint8_t>(2);
    BinaryList cut;
    // The tag announces three doubles but only one follows.
    cut.put<std::uint64_t>(1).put(1.0).put<std::uint8_t>(1).put(1.0);
    BinaryList huge_count;  // the count alone must not size the allocation
    // The count is 2^64 - 1 with one record behind it. The expected result is the ordinary
    // end-of-input error, not a failed allocation.
    huge_count.put<std::uint64_t>(~0ull).record(b);
    const ErrorCase errors[] = {
        {{1, 2, 3}, IoErrorKind::UnexpectedEof},
        {short_list.bytes, IoErrorKind::UnexpectedEof},
        {bad_tag.bytes, IoErrorKind::InvalidData},
        {cut.bytes, IoErrorKind::UnexpectedEof},
        {huge_count.bytes, IoErrorKind::UnexpectedEof},
    };
    for (const auto& e : errors) {
        auto res = IMUData::deserialize_binary(e.bytes);
        ASSERT_FALSE(res);
        EXPECT_EQ(res.error().kind, e.kind);
    }
    // The message has to show the offending tag value.
    EXPECT_NE(IMUData::deserialize_binary(bad_tag.bytes).error().message.find('2'), std::string::npos);
}

}  // namespace
}  // namespace korvel
