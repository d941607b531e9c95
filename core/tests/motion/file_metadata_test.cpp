// The motion record's CBOR form: byte form checked by Python's cbor2, round trips, and the
// reader's refusals of malformed and hostile input.

#include <vantorix/core/cbor/writer.hpp>
#include <vantorix/core/motion/file_metadata.hpp>

#include "../cbor/python_oracle.hpp"

#include <vantorix/testing/oracle.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace vantorix::core {
namespace {

using cbor::Writer;
using test::to_hex;
using J = nlohmann::ordered_json;

// Sets all sixteen members to non-default values, so a member lost in writing or reading shows up.
// The Python literal in FullRecordDecodesWithCbor2AndRoundTrips repeats these values by hand, so
// change both together.
FileMetadata full_record() {
    FileMetadata m;
    m.imu_orientation = "YxZ";
    korvel::IMUData a;
    a.timestamp_ms = 0.5;
    a.gyro = std::array<double, 3>{1.0, -2.5, 0.1};
    // Python's == does not tell -0.0 from 0.0, so cbor2's comparison cannot notice a lost sign
    // here. That is left to the byte comparison of the re-encoded record.
    a.accl = std::array<double, 3>{0.0, 9.81, -0.0};
    korvel::IMUData b;
    b.timestamp_ms = 1.5;
    b.magn = std::array<double, 3>{100.0, 200.0, 300.0};
    m.raw_imu = {a, b};
    // Quat takes w first, while the record stores x, y, z, w: this identity is expected as [0, 0,
    // 0, 1]. The keys sit on encoding edges: -1 is the first negative, 23 the last key to fit in
    // the initial byte, and 24 the first to need a second byte.
    m.quaternions.insert_or_assign(-1, Quat(1.0, 0.0, 0.0, 0.0));
    // The single negative component exposes a swapped order: w 0.5, x 0.5, y -0.5, z 0.5 must come
    // out as [0.5, -0.5, 0.5, 0.5].
    m.quaternions.insert_or_assign(24, Quat(0.5, 0.5, -0.5, 0.5));
    m.gravity_vectors.emplace();
    m.gravity_vectors->insert_or_assign(-1, Vec3{0.0, 0.0, 1.0});
    m.image_orientations.emplace();
    m.image_orientations->insert_or_assign(23, Quat(0.0, 1.0, 0.0, 0.0));
    m.detected_source = "GoPro MAX";
    m.frame_readout_time = 15.3;
    m.frame_rate = 29.97002997002997;
    CameraIdentifier cam;
    cam.brand = "GoPro";
    cam.model = "MAX";
    cam.lens_model = "";
    cam.lens_info = "Wide";
    // An absent optional is still written, as its key with null, so the map keeps the same member
    // count whatever is set.
    cam.focal_length = std::nullopt;
    cam.camera_setting = "HERO";
    cam.fps = 29970;
    cam.video_width = 848;
    cam.video_height = 480;
    cam.additional = "EIS";
    cam.identifier = "GoPro_MAX_Wide";
    m.camera_identifier = cam;
    m.lens_profile = J::parse(R"({"name":"x","calib_dimension":{"w":848,"h":480}})");
    m.lens_positions.insert_or_assign(1000, 24.0);
    LensParams lp;
    // 0.1f is not the double 0.1, so the Python side packs 0.1 to four bytes and back before
    // comparing, and also looks for the 0xfa head of a single-width float.
    lp.focal_length = 0.1f;
    // 4294967295 is the largest u32. The malformed cases refuse 4294967296, so together they fix
    // both sides of the limit.
    lp.pixel_pitch = U32Pair{4294967295u, 7u};
    lp.capture_area_size = U32Pair{848u, 480u};
    m.lens_params.insert_or_assign(1000, lp);
    // An entry with nothing set is kept as a map of five nulls, neither dropped nor written as
    // null.
    m.lens_params.insert_or_assign(2000, LensParams{});
    m.has_accurate_timestamps = true;
    // 18446744073709551615 is 2^64-1 and does not fit a signed 64-bit integer, while -3 does not
    // fit an unsigned one. Both survive only if the JSON conversion keeps the two integer kinds
    // apart.
    m.additional_data = J::parse(R"({"usable_logs":["0;0;1000"],"n":-3,"u":18446744073709551615})");
    m.per_frame_time_offsets = {0.25, -1.1};
    // The null is an element in its own right and must keep its place, since the entries are found
    // by position.
    m.per_frame_data = {J(nullptr), J::parse(R"({"k":[1,2.5]})")};
    return m;
}

TEST(FileMetadataCbor, DefaultRecordIsSixteenDefaultsAndReadsBack) {
    const auto bytes = FileMetadata{}.serialize_cbor();
    ASSERT_FALSE(bytes.empty());
    // A CBOR map head is 0xa0 plus the member count while the count is below 24: 0xa0 + 16 = 0xb0.
    // Adding a member to the record changes this byte and the expected list in the Python script
    // below.
    EXPECT_EQ(bytes[0], 0xb0);
    auto back = FileMetadata::deserialize_cbor(bytes);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->serialize_cbor(), bytes);
    // additional_data is a plain JSON value rather than an optional, so its empty state is JSON
    // null.
    EXPECT_TRUE(back->additional_data.is_null());
#if VANTORIX_ORACLE_TESTS
    // The checks above need no Python and have already run when this line is reached.
    VX_REQUIRE_ORACLE(test::python_has("cbor2"), "python3 with cbor2");
    auto out = test::run_python(R"PY(
import sys, cbor2
d = cbor2.loads(bytes.fromhex(sys.argv[1]))
expected = [("imu_orientation", None), ("raw_imu", []), ("quaternions", {}), ("gravity_vectors", None),
            ("image_orientations", None), ("detected_source", None), ("frame_readout_time", None),
            ("frame_rate", None), ("camera_identifier", None), ("lens_profile", None), ("lens_positions", {}),
            ("lens_params", {}), ("has_accurate_timestamps", False), ("additional_data", None),
            ("per_frame_time_offsets", []), ("per_frame_data", [])]
print("OK" if list(d.items()) == expected else repr(d))
)PY",
                                to_hex(bytes));
    ASSERT_TRUE(out);
    // print adds the newline. On a mismatch the script prints the decoded record instead, so the
    // failure message shows what was read.
    EXPECT_EQ(*out, "OK\n");
#endif  // VANTORIX_ORACLE_TESTS
}

#if VANTORIX_ORACLE_TESTS
// A round trip alone would miss a mistake that writer and reader share, such as the same wrong
// quaternion order on both sides. Decoding the bytes with cbor2 gives an independent reading.
TEST(FileMetadataCbor, FullRecordDecodesWithCbor2AndRoundTrips) {
    const FileMetadata m = full_record();
    const auto bytes = m.serialize_cbor();
    auto back = FileMetadata::deserialize_cbor(bytes);
    ASSERT_TRUE(back) << back.error().message;
    // Comparing the re-encoded bytes covers every member the writer emits. The member comparisons
    // that follow help show which one differs.
    EXPECT_EQ(back->serialize_cbor(), bytes);
    EXPECT_EQ(back->raw_imu, m.raw_imu);
    EXPECT_EQ(back->quaternions, m.quaternions);
    EXPECT_EQ(back->lens_params, m.lens_params);
    EXPECT_EQ(back->camera_identifier, m.camera_identifier);
    EXPECT_EQ(*back->lens_profile, *m.lens_profile);
    EXPECT_EQ(back->additional_data, m.additional_data);

    // Python dictionaries compare equal in any order and 1 == 1.0, so the script checks key order
    // and some raw bytes separately. For example, 20 84 f9 00 00 is key -1, an array of four, then
    // a half-width 0.0. In the last needle, 6c is the head of a 12-byte text, "focal_length",
    // followed by the single-width 0.1.
    VX_REQUIRE_ORACLE(test::python_has("cbor2"), "python3 with cbor2");
    // cbor2 decodes the record to the expected structure; member order and the exact float widths
    // are checked on the raw bytes.
    auto out = test::run_python(R"PY(
import sys, struct, cbor2
raw = bytes.fromhex(sys.argv[1])
d = cbor2.loads(raw)
exp = {
 "imu_orientation": "YxZ",
 "raw_imu": [{"timestamp_ms": 0.5, "gyro": [1.0, -2.5, 0.1], "accl": [0.0, 9.81, -0.0], "magn": None},
             {"timestamp_ms": 1.5, "gyro": None, "accl": None, "magn": [100.0, 200.0, 300.0]}],
 "quaternions": {-1: [0.0, 0.0, 0.0, 1.0], 24: [0.5, -0.5, 0.5, 0.5]},
 "gravity_vectors": {-1: [0.0, 0.0, 1.0]},
 "image_orientations": {23: [1.0, 0.0, 0.0, 0.0]},
 "detected_source": "GoPro MAX", "frame_readout_time": 15.3, "frame_rate": 29.97002997002997,
 "camera_identifier": {"brand": "GoPro", "model": "MAX", "lens_model": "", "lens_info": "Wide",
   "focal_length": None, "camera_setting": "HERO", "fps": 29970, "video_width": 848, "video_height": 480,
   "additional": "EIS", "identifier": "GoPro_MAX_Wide"},
 "lens_profile": {"name": "x", "calib_dimension": {"w": 848, "h": 480}},
 "lens_positions": {1000: 24.0},
 "lens_params": {1000: {"focal_length": struct.unpack(">f", struct.pack(">f", 0.1))[0], "pixel_pitch": [4294967295, 7],
   "capture_area_origin": None, "capture_area_size": [848, 480], "pixel_focal_length": None},
   2000: {"focal_length": None, "pixel_pitch": None, "capture_area_origin": None, "capture_area_size": None,
   "pixel_focal_length": None}},
 "has_accurate_timestamps": True,
 "additional_data": {"usable_logs": ["0;0;1000"], "n": -3, "u": 18446744073709551615},
 "per_frame_time_offsets": [0.25, -1.1],
 "per_frame_data": [None, {"k": [1, 2.5]}],
}
problems = []
if d != exp: problems.append("value")
if list(d.keys()) != list(exp.keys()): problems.append("order")
if list(d["camera_identifier"].keys()) != list(exp["camera_identifier"].keys()): problems.append("camera order")
# -1 as 0x20, 24 as 0x18 0x18, 23 as 0x17 in key position; a single 0.1 as 0xfa.
for needle in ["20 84 f9 00 00".replace(" ", ""), "1818 84".replace(" ", ""), "17 84".replace(" ", ""),
               "6c666f63616c5f6c656e677468 fa3dcccccd".replace(" ", "")]:
    if needle not in raw.hex(): problems.append("missing " + needle)
print("OK" if not problems else ",".join(problems))
)PY",
                                to_hex(bytes));
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, "OK\n");
}
#endif  // VANTORIX_ORACLE_TESTS

TEST(FileMetadataCbor, LensProfileStringObjectAndNull) {
    // The profile may be any JSON value: a plain string, a nested object or null.
    for (const char* profile : {R"("GoPro_HERO_Wide")", R"({"a":{"b":[1,true,null]}})", "null"}) {
        FileMetadata m;
        m.lens_profile = J::parse(profile);
        auto back = FileMetadata::deserialize_cbor(m.serialize_cbor());
        ASSERT_TRUE(back);
        // The string_view makes this a comparison of contents; == on two const char pointers would
        // compare addresses.
        if (std::string_view(profile) == "null") {
            // An optional holding JSON null and an empty optional are both written as null, so the
            // reader cannot tell them apart and returns the empty one.
            EXPECT_FALSE(back->lens_profile.has_value());
        } else {
            ASSERT_TRUE(back->lens_profile);
            // Comparing the dumped text is stricter than comparing values: it also tells the
            // integer 1 from the float 1.0.
            EXPECT_EQ(back->lens_profile->dump(), J::parse(profile).dump());
        }
    }
}

// A top-level map with the given members, each written by its own function.
std::vector<std::uint8_t> record(std::vector<std::pair<std::string, std::function<void(Writer&)>>> members) {
    Writer w;
    // The count comes from the list, so a name given twice counts twice, which is how the
    // duplicate-member case is built. Each function must write exactly one CBOR item, or the
    // following keys are read out of step.
    w.begin_map(members.size());
    for (auto& [k, f] : members) {
        w.write_text(k);
        f(w);
    }
    return w.take();
}

// The returned writer holds its own copy of the values, so it can run after this call has ended.
// No length is checked, which lets the cases build triples of two or four and quaternions of
// three.
auto floats(std::vector<double> v) {
    return [v](Writer& w) {
        w.begin_array(v.size());
        for (double d : v) w.write_float(d);
    };
}

// Wraps one sample in an array of length one, the shape raw_imu expects; the given function must
// write exactly one item.
auto imu_list(std::function<void(Writer&)> sample) {
    return [sample](Writer& w) {
        w.begin_array(1);
        sample(w);
    };
}

// One row of the table below. The error is compared as the whole message, so rewording a reader
// error means editing the matching row.
struct ReadCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* error;  // nullptr: reads
};

// Each row breaks one rule, so that the message expected belongs to that rule alone.
TEST(FileMetadataCbor, ReaderRefusesMalformedRecords) {
    // Always writes a valid timestamp first, so only the length of gyro can be at fault.
    auto sample_map = [](std::vector<double> gyro) {
        return [gyro](Writer& w) {
            w.begin_map(2);
            w.write_text("timestamp_ms");
            w.write_float(1.0);
            w.write_text("gyro");
            floats(gyro)(w);
        };
    };
    // Writes lens_params' value as {0: {"pixel_pitch": [...]}}. The elements are 64-bit so that a
    // value beyond u32 can be written.
    auto pair_of = [](std::vector<std::uint64_t> v) {
        return [v](Writer& w) {
            w.begin_map(1);
            w.write_int(0);
            w.begin_map(1);
            w.write_text("pixel_pitch");
            w.begin_array(v.size());
            for (auto x : v) w.write_uint(x);
        };
    };
    // Numbers are not converted between kinds: an integer 1 is refused for a float member and for
    // a bool. The truncated row cuts the last byte of a default record, which is the empty array
    // of per_frame_data, so the input ends where a value is due.
    const ReadCase cases[] = {
        {"float as integer", record({{"frame_rate", [](Writer& w) { w.write_uint(1); }}}),
         "invalid type: integer `1`, expected float"},
        {"duplicate member",
         record({{"frame_rate", [](Writer& w) { w.write_float(1.0); }},
                 {"frame_rate", [](Writer& w) { w.write_float(2.0); }}}),
         "duplicate field `frame_rate`"},
        {"missing timestamp",
         record({{"raw_imu", imu_list([](Writer& w) {
                      // gyro has the right length here, leaving the missing timestamp as the only
                      // reason to refuse.
                      w.begin_map(1);
                      w.write_text("gyro");
                      floats({1, 2, 3})(w);
                  })}}),
         "missing field `timestamp_ms`"},
        {"sample as array",
         record({{"raw_imu", imu_list([](Writer& w) {
                      // Four items in the order of a sample's members: timestamp, gyro, accl,
                      // magn. Even so, a sample given by position is not accepted.
                      w.begin_array(4);
                      w.write_float(1.0);
                      w.write_null();
                      w.write_null();
                      w.write_null();
                  })}}),
         "invalid type: sequence, expected map"},
        {"triple of two", record({{"raw_imu", imu_list(sample_map({1, 2}))}}),
         "invalid length 2, expected an array of length 3"},
        {"triple of four", record({{"raw_imu", imu_list(sample_map({1, 2, 3, 4}))}}),
         "invalid length 4, expected an array of length 3"},
        {"quaternion of three",
         record({{"quaternions",
                  [](Writer& w) {
                      w.begin_map(1);
                      w.write_int(0);
                      floats({0, 0, 1})(w);
                  }}}),
         "invalid length 3, expected a matrix array"},
        {"pair of three", record({{"lens_params", pair_of({1, 2, 3})}}), "invalid length 3, expected a tuple of size 2"},
        {"pair of one", record({{"lens_params", pair_of({1})}}), "invalid length 1, expected a tuple of size 2"},
        {"pair element too large", record({{"lens_params", pair_of({4294967296ull, 1})}}),
         "invalid value: integer `4294967296`, expected u32"},
        {"bool as integer", record({{"has_accurate_timestamps", [](Writer& w) { w.write_uint(1); }}}),
         "expected bool"},
        {"top level array", [] { Writer w; w.begin_array(0); return w.take(); }(),
         "invalid type: sequence, expected map"},
        {"key too large",
         record({{"quaternions",
                  [](Writer& w) {
                      w.begin_map(1);
                      // 9223372036854775808 is 2^63, one more than the largest signed 64-bit
                      // value. It is valid as a CBOR unsigned integer but cannot be a timestamp
                      // key.
                      w.write_uint(9223372036854775808ull);
                      floats({0, 0, 0, 1})(w);
                  }}}),
         "integer too large"},
        {"integer key in record", [] { Writer w; w.begin_map(1); w.write_uint(1); w.write_null(); return w.take(); }(),
         "invalid type: integer `1`, expected str or bytes"},
        {"truncated", [] { auto b = FileMetadata{}.serialize_cbor(); b.resize(b.size() - 1); return b; }(),
         "EOF while parsing a value"},
        {"raw_imu of 2^64-1 samples", [] {
             Writer w;
             w.begin_map(1);
             w.write_text("raw_imu");
             // Taken while the record is incomplete, so that an array head can be added by hand:
             // 0x9b announces an eight-byte count, and eight 0xff bytes make it 2^64-1. The reader
             // must run into the end of the input and not reserve memory for the declared count.
             auto b = w.take();
             for (std::uint8_t x : {0x9b, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}) b.push_back(x);
             return b;
         }(),
         "EOF while parsing a value"},
        {"additional_data 257 deep", [] {
             Writer w;
             w.begin_map(1);
             w.write_text("additional_data");
             // The outer map counts as a level: 1 + 256 arrays = 257, one beyond the limit. The
             // last row uses 255 arrays, 256 levels in all, and must read.
             for (int i = 0; i < 256; ++i) w.begin_array(1);
             w.write_null();
             return w.take();
         }(),
         "recursion limit exceeded"},
        {"unknown key 257 deep", [] {
             Writer w;
             w.begin_map(1);
             // The value of an unknown member is skipped, yet the depth limit holds while skipping
             // too.
             w.write_text("future_member");
             for (int i = 0; i < 256; ++i) w.begin_array(1);
             w.write_null();
             return w.take();
         }(),
         "recursion limit exceeded"},
        {"additional_data 256 deep", [] {
             Writer w;
             w.begin_map(1);
             w.write_text("additional_data");
             for (int i = 0; i < 255; ++i) w.begin_array(1);
             w.write_null();
             return w.take();
         }(),
         nullptr},
    };
    for (const auto& c : cases) {
        auto r = FileMetadata::deserialize_cbor(c.bytes);
        if (!c.error) {
            EXPECT_TRUE(r) << c.name << ": " << r.error().message;
            continue;
        }
        // An assertion, since error() may only be used on a failed result. It ends the whole test,
        // so later rows do not run, whereas a wrong message lets the loop go on.
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message, c.error) << c.name;
    }
}

TEST(FileMetadataCbor, ReaderAcceptsWhatTheWriterNeverEmits) {
    // Unknown members of any shape, null/undefined optionals, repeated timestamp keys, tags in
    // front of members, indefinite lengths, single-width floats and trailing bytes.
    Writer w;
    // Counts the six keys written below. The value of the last, lens_positions, is appended as raw
    // bytes after take().
    w.begin_map(6);
    w.write_text("future");
    // The reader has to skip this nested value as exactly one item; stopping early or late would
    // make it misread frame_rate.
    w.write_json(J::parse(R"({"deep":[1,{"x":"y"}],"f":1.5})"));
    w.write_text("frame_rate");
    w.write_float(static_cast<double>(25.0f));
    w.write_text("detected_source");
    w.write_null();
    w.write_text("quaternions");
    w.begin_map(2);
    w.write_int(5);
    floats({0, 0, 0, 1})(w);
    w.write_int(5);
    floats({1, 0, 0, 0})(w);
    w.write_text("additional_data");
    w.write_float(std::numeric_limits<double>::quiet_NaN());
    w.write_text("lens_positions");
    // The bytes appended next are 0xbf to open the map, 0x21 for -2 (-1 - 1), 0xc1 for the tag,
    // 0xf9 0x43 0x00 for a half-width 3.5 (1.75 × 2), and 0xff to close it.
    auto b = w.take();
    // an indefinite map {-2: tag(1) 3.5}
    for (std::uint8_t x : {0xbf, 0x21, 0xc1, 0xf9, 0x43, 0x00, 0xff}) b.push_back(x);
    b.push_back(0x00);  // trailing byte, not examined
    auto r = FileMetadata::deserialize_cbor(b);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r->frame_rate, 25.0);
    EXPECT_FALSE(r->detected_source);
    ASSERT_EQ(r->quaternions.size(), 1u);
    // The first quaternion for key 5 has x = 0 and the second x = 1, so this also confirms that x
    // is stored first.
    EXPECT_EQ(r->quaternions.front().second.x(), 1.0);  // the last occurrence wins
    EXPECT_TRUE(r->additional_data.is_null());           // NaN has no JSON form
    ASSERT_EQ(r->lens_positions.size(), 1u);
    EXPECT_EQ(r->lens_positions.front().first, -2);
    EXPECT_EQ(r->lens_positions.front().second, 3.5);
    // raw_imu is not in the record at all: a missing member keeps its default and is no error.
    EXPECT_TRUE(r->raw_imu.empty());
}

TEST(FileMetadataCbor, OutOfOrderKeysAndRepeatedMembersDecodeAsTheirLastEntries) {
    // Timestamp keys in descending order with repeats, and a JSON object whose members repeat:
    // the map ends up ascending with the last value of each key; an object member keeps its
    // first place and takes its last value (as the JSON text reader does).
    constexpr int n = 2000;
    Writer w;
    w.begin_map(2);
    w.write_text("lens_positions");
    // One more than n, for the repeated key 500 written after the loop.
    w.begin_map(n + 1);
    for (int i = n - 1; i >= 0; --i) {
        w.write_int(i * 10);
        w.write_float(static_cast<double>(i));
    }
    // Key 500 was already written with 50.0, at i = 50. The repeat arrives last and far from the
    // first, so merging neighbours alone would not catch it.
    w.write_int(500);
    w.write_float(-1.0);
    w.write_text("additional_data");
    w.begin_map(n + 1);
    for (int i = 0; i < n; ++i) {
        w.write_text("k" + std::to_string(i));
        w.write_uint(static_cast<std::uint64_t>(i));
    }
    // The repeat also changes the type, from the integer 7 to a text, so the old value must be
    // replaced as a whole.
    w.write_text("k7");
    w.write_text("again");
    auto r = FileMetadata::deserialize_cbor(w.take());
    ASSERT_TRUE(r) << r.error().message;
    // n and not n + 1, because the repeated key adds no entry. It also makes the indexing below
    // valid.
    ASSERT_EQ(r->lens_positions.size(), static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        // Entry i must have key i * 10, which proves ascending order although the keys were
        // written from 19990 down to 0.
        const auto& [k, v] = r->lens_positions.items()[static_cast<std::size_t>(i)];
        ASSERT_EQ(k, i * 10);
        ASSERT_EQ(v, k == 500 ? -1.0 : static_cast<double>(i));
    }
    const auto& data = r->additional_data;
    ASSERT_TRUE(data.is_object());
    ASSERT_EQ(data.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(data.begin().key(), "k0");
    // Still in eighth place: the repeat at the end of the input replaced the value without moving
    // the member.
    EXPECT_EQ(std::next(data.begin(), 7).key(), "k7");
    // On a const JSON object, operator[] needs the key to exist, as it cannot insert one.
    EXPECT_EQ(data["k7"], "again");
    EXPECT_EQ(data["k1999"], 1999u);
}

}  // namespace
}  // namespace vantorix::core
