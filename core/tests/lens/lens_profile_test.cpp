// Reading and writing lens profiles: the text reader's messages and positions, the value reader,
// and round trips through the writer.

#include <vantorix/core/lens/lens_profile.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace vantorix::core {
namespace {

// One row of the text reader's table. The error is matched as a whole string, so a change to its
// wording, its quoting or its line and column makes the row fail.
struct TextCase {
    const char* text;
    const char* error;  // whole error text; nullptr when the text must be accepted
};

// Holds no state and only ties the parameter type to the suite. The plain TESTs further down share
// its name without a clash, because instantiated parameter tests are registered under the prefixed
// name Cases/ProfileFromJson.
class ProfileFromJson : public ::testing::TestWithParam<TextCase> {};

// Each row is either accepted as a whole or rejected with one exact message. Accepted rows check
// only that reading succeeds; the values read are checked in ReadsEveryKind.
TEST_P(ProfileFromJson, MessageAndPosition) {
    auto p = LensProfile::from_json(GetParam().text);
    if (!GetParam().error) {
        // The streamed part is evaluated only when the check fails, so error() is not called on a
        // result that holds a profile.
        EXPECT_TRUE(p.has_value()) << GetParam().text << ": " << p.error().text();
        // Leaves before the lines below, which read an error that an accepted text does not have.
        return;
    }
    ASSERT_FALSE(p.has_value()) << GetParam().text;
    EXPECT_EQ(p.error().text(), GetParam().error) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileFromJson,
    ::testing::Values(
        TextCase{"", "EOF while parsing a value at line 1 column 0"},
        TextCase{" \n\t", "EOF while parsing a value at line 2 column 1"},
        TextCase{"null", "invalid type: null, expected struct LensProfile at line 1 column 4"},
        TextCase{"\"x\"", "invalid type: string \"x\", expected struct LensProfile at line 1 column 3"},
        TextCase{"{}", nullptr},
        TextCase{"[]", nullptr},
        TextCase{"{} \r\n ", nullptr},
        TextCase{"{} x", "trailing characters at line 1 column 4"},
        TextCase{R"({"fps": 30, "fps": 25})", "duplicate field `fps` at line 1 column 17"},
        TextCase{R"({"crop": null, "crop": 1.0})", "duplicate field `crop` at line 1 column 21"},
        TextCase{R"({"Name": 1, "name": "x", "Name": [{}]})", nullptr},
        TextCase{R"({"note": null})", "invalid type: null, expected a string at line 1 column 13"},
        TextCase{R"({"name": 5})", "invalid type: integer `5`, expected a string at line 1 column 10"},
        TextCase{R"({"name": {"a": 1}})", "invalid type: map, expected a string at line 1 column 9"},
        TextCase{R"({"official": 1})", "invalid type: integer `1`, expected a boolean at line 1 column 14"},
        TextCase{R"({"official": "true"})", "invalid type: string \"true\", expected a boolean at line 1 column 19"},
        TextCase{R"({"fps": "30"})", "invalid type: string \"30\", expected f64 at line 1 column 12"},
        TextCase{R"({"fps": true})", "invalid type: boolean `true`, expected f64 at line 1 column 12"},
        TextCase{R"({"num_images": 15.0})", "invalid type: floating point `15.0`, expected usize at line 1 column 19"},
        TextCase{R"({"num_images": 1e3})", "invalid type: floating point `1000.0`, expected usize at line 1 column 18"},
        TextCase{R"({"num_images": -1})", "invalid value: integer `-1`, expected usize at line 1 column 17"},
        TextCase{R"({"num_images": [1]})", "invalid type: sequence, expected usize at line 1 column 15"},
        TextCase{R"({"calib_dimension": {"w": 1}})", "missing field `h` at line 1 column 28"},
        TextCase{R"({"calib_dimension": {"h": 1}})", "missing field `w` at line 1 column 28"},
        TextCase{R"({"calib_dimension": {"w": 1, "w": 2, "h": 3}})", "duplicate field `w` at line 1 column 32"},
        TextCase{R"({"calib_dimension": [1]})", "invalid length 1, expected struct Dimensions with 2 elements at line 1 column 23"},
        TextCase{R"({"calib_dimension": [1, 2, 3]})", "trailing characters at line 1 column 28"},
        TextCase{R"({"calib_dimension": [1, 2,]})", "trailing comma at line 1 column 27"},
        TextCase{R"({"calib_dimension": null})", "invalid type: null, expected struct Dimensions at line 1 column 24"},
        TextCase{R"({"output_dimension": null, "frame_readout_time": null, "sync_settings": null})", nullptr},
        TextCase{R"({"fisheye_params": {"camera_matrix": [[1, 2]]}})", "invalid length 2, expected an array of length 3 at line 1 column 44"},
        TextCase{R"({"fisheye_params": {"camera_matrix": [[1, 2, 3, 4]]}})", "trailing characters at line 1 column 49"},
        TextCase{R"({"fisheye_params": {"camera_matrix": [5]}})", "invalid type: integer `5`, expected an array of length 3 at line 1 column 39"},
        TextCase{R"({"fisheye_params": {"camera_matrix": {}}})", "invalid type: map, expected a sequence at line 1 column 37"},
        TextCase{R"({"compatible_settings": null})", "invalid type: null, expected a sequence at line 1 column 28"},
        TextCase{R"({"parsed_interpolations": null})", "invalid type: null, expected a map at line 1 column 30"},
        TextCase{R"({"parsed_interpolations": {"wide": {}}})", "invalid value: expected key to be a number in quotes at line 1 column 28"},
        TextCase{R"({"parsed_interpolations": {"": {}}})", "invalid value: expected key to be a number in quotes at line 1 column 28"},
        TextCase{R"({"parsed_interpolations": {"+5": {}}})", "invalid value: expected key to be a number in quotes at line 1 column 28"},
        TextCase{R"({"parsed_interpolations": {"2.5": {}}})", "invalid type: floating point `2.5`, expected i64 at line 1 column 31"},
        TextCase{R"({"parsed_interpolations": {"9223372036854775808": {}}})", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 47"},
        TextCase{R"({"parsed_interpolations": {"12ab": {}}})", "expected `\"` at line 1 column 31"},
        TextCase{R"({"parsed_interpolations": {"\u0031": {}}})", "invalid value: expected key to be a number in quotes at line 1 column 28"},
        TextCase{R"({"parsed_interpolations": {"1": {"fps": "x"}}})", "invalid type: string \"x\", expected f64 at line 1 column 43"},
        TextCase{R"({"name": "x")", "EOF while parsing an object at line 1 column 12"},
        TextCase{R"({"name": "x)", "EOF while parsing a string at line 1 column 11"},
        TextCase{R"({"compatible_settings": [1, )", "EOF while parsing a value at line 1 column 28"},
        TextCase{R"({"compatible_settings": [1)", "EOF while parsing a list at line 1 column 26"},
        TextCase{R"({"name": "x",})", "trailing comma at line 1 column 14"},
        TextCase{R"({"name" "x"})", "expected `:` at line 1 column 9"},
        TextCase{R"({"x": [1 2]})", "expected `,` or `]` at line 1 column 10"},
        TextCase{R"({"x": 1e999})", "number out of range at line 1 column 11"},
        TextCase{"{\"name\": \"a\nb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"}));

// One text that mixes the accepted spellings: dimensions as an array and as an object with its
// members swapped, an unknown member to pass over, nulls for optional fields, and repeated keys in
// places where they are allowed.
TEST(ProfileFromJson, ReadsEveryKind) {
    auto p = LensProfile::from_json(R"({
        "name": "GoPro \u00e9", "fps": 30, "num_images": 15, "official": true, "crop": null,
        "calib_dimension": [3840, 2160], "orig_dimension": {"h": 1080, "w": 1920, "extra": [1, {"x": []}]},
        "output_dimension": {"w": 10, "h": 20},
        "fisheye_params": {"RMS_error": 1, "camera_matrix": [[1, 0, 2], [0, 3, 4], [0, 0, 1]],
                           "distortion_coeffs": [0.1, -2, 3e-3], "radial_distortion_limit": 2.5},
        "compatible_settings": [null, {"width": 1920, "b": 1.0}],
        "sync_settings": {"z": 1, "a": 2, "z": 3}, "distortion_model": null, "digital_lens": "gopro_superview",
        "digital_lens_params": [], "interpolations": {"24": {"focal_length": 24}},
        "parsed_interpolations": {"7": {"name": "seven"}, "-5": {"name": "minus five"}, "7": {"name": "later"}},
        "use_opencv_fisheye": {"any": [[["deep"]]]}
    })");
    // Stops the test here on failure, since every line below dereferences the result.
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_EQ(p->name, "GoPro \xc3\xa9");
    // An integer in the text is accepted for a floating-point field. The reverse is refused: 15.0
    // for num_images is an error in the table above.
    EXPECT_EQ(p->fps, 30.0);
    EXPECT_EQ(p->num_images, 15u);
    EXPECT_TRUE(p->official);
    EXPECT_FALSE(p->crop);
    // The array form gives the width first, then the height.
    EXPECT_EQ(p->calib_dimension, (Dimensions{3840, 2160}));
    // Members are matched by name, so height before width makes no difference, and the nested
    // "extra" value is skipped.
    EXPECT_EQ(p->orig_dimension, (Dimensions{1920, 1080}));
    EXPECT_EQ(p->output_dimension, (Dimensions{10, 20}));
    ASSERT_EQ(p->fisheye_params.camera_matrix.size(), 3u);
    EXPECT_EQ(p->fisheye_params.camera_matrix[1][2], 4.0);
    // An exact comparison: 3e-3 has to be read as the same double that the compiler makes of
    // 0.003.
    EXPECT_EQ(p->fisheye_params.distortion_coeffs, (std::vector<double>{0.1, -2.0, 0.003}));
    EXPECT_EQ(p->fisheye_params.radial_distortion_limit, 2.5);
    ASSERT_EQ(p->compatible_settings.size(), 2u);
    // Entries of this list are kept as raw JSON and not checked against a structure, so even a
    // null stays in its place.
    EXPECT_TRUE(p->compatible_settings[0].is_null());
    // The raw value 1.0 stays a floating-point number and does not turn into the integer 1, which
    // matters when it is written out again.
    EXPECT_TRUE(p->compatible_settings[1]["b"].is_number_float());
    // A raw object keeps a repeated key at its first place with the last value.
    EXPECT_EQ(json::to_string(*p->sync_settings), R"({"z":3,"a":2})");
    EXPECT_FALSE(p->distortion_model);
    EXPECT_EQ(p->digital_lens, "gopro_superview");
    // An empty array gives a present but empty list, unlike null, which leaves the optional unset
    // as for distortion_model above.
    EXPECT_EQ(p->digital_lens_params, std::vector<double>{});
    // Three entries were given but the key 7 occurs twice. The later one replaces the earlier,
    // whereas a repeated field of the profile itself is an error.
    ASSERT_EQ(p->parsed_interpolations.size(), 2u);
    // The keys are numbers and the map is ordered by them, so the negative one comes first.
    EXPECT_EQ(p->parsed_interpolations.begin()->first, -5);
    EXPECT_EQ(p->parsed_interpolations.at(7).name, "later");
}

// A profile may also be given as an array whose elements fill the fields by position. A short
// array is accepted, and the fields it does not reach keep their defaults.
TEST(ProfileFromJson, ArrayForm) {
    auto p = LensProfile::from_json(R"(["a", "b", "c"])");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name, "a");
    EXPECT_EQ(p->note, "b");
    EXPECT_EQ(p->calibrated_by, "c");
    LensProfile rest = *p;
    // With the three given fields blanked, equality with a default profile shows that nothing else
    // was touched.
    rest.name = rest.note = rest.calibrated_by = "";
    EXPECT_EQ(rest, LensProfile{});

    std::string forty = "[";
    // Builds an empty string followed by 39 zeros. The first element suits name, but the second is
    // a number where note expects a string.
    for (int i = 0; i < 40; ++i) forty += i ? ",0" : "\"\"";
    auto long_form = LensProfile::from_json(forty + "]");
    ASSERT_FALSE(long_form);
    // The array is also longer than a profile has fields, yet elements are read in order, so the
    // wrong type in second place is reported before the length can matter.
    EXPECT_EQ(long_form.error().message, "invalid type: integer `0`, expected a string");
    // The full array of a default profile reads back, and one element more is too many.
    JsonValue arr = JsonValue::array();
    const JsonValue defaults = LensProfile{}.to_value().value();
    // Drops the names and keeps the values in the writer's order, which is the order the array
    // form reads.
    for (const auto& [k, v] : defaults.items()) arr.push_back(v);
    auto exact = LensProfile::from_json(json::to_string(arr));
    ASSERT_TRUE(exact) << exact.error().text();
    // A profile has 38 fields, so this is element 39.
    arr.push_back(1);
    auto over = LensProfile::from_json(json::to_string(arr));
    ASSERT_FALSE(over);
    // The text reader takes the elements it needs and then meets a further one, so it cannot name
    // a length. The value reader below has the whole array and reports its size, 39.
    EXPECT_EQ(over.error().message, "trailing characters");
    auto over_value = LensProfile::from_value(arr);
    ASSERT_FALSE(over_value);
    EXPECT_EQ(over_value.error().text(), "invalid length 39, expected fewer elements in array");
}

TEST(ProfileFromJson, RecursionLimit) {
    // Profiles nest two levels per interpolation entry; skipped members do not count.
    auto nest = [](int levels) {
        // Each level opens two objects, the profile and its interpolation map, and the innermost
        // {} adds one more. So nest(63) is 127 objects deep and loads, while nest(64) is 129 deep
        // and is refused.
        std::string s;
        for (int i = 0; i < levels; ++i) s += R"({"parsed_interpolations": {"1": )";
        s += "{}";
        for (int i = 0; i < levels; ++i) s += "}}";
        return s;
    };
    EXPECT_TRUE(LensProfile::from_json(nest(63)));
    auto deep = LensProfile::from_json(nest(64));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().message, "recursion limit exceeded");
    // "other" is no field of a profile, so its 5000 nested arrays are passed over without counting
    // towards the limit.
    std::string skipped = R"({"other": )" + std::string(5000, '[') + std::string(5000, ']') + "}";
    EXPECT_TRUE(LensProfile::from_json(skipped));
    // sync_settings is a known field stored as raw JSON, so its value is built rather than skipped
    // and the depth limit applies to it: 200 levels are too many.
    std::string raw = R"({"sync_settings": )" + std::string(200, '[') + std::string(200, ']') + "}";
    auto r = LensProfile::from_json(raw);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "recursion limit exceeded");
}

TEST(ProfileFromJson, NullForPlainFloatTakesDefault) {
    // What the writer produces for NaN and infinities must load back.
    auto p = LensProfile::from_json(R"({"fps": null, "input_horizontal_stretch": null,
        "fisheye_params": {"RMS_error": null, "distortion_coeffs": [1.0, null]}})");
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_EQ(p->fps, 0.0);
    // A null inside the list becomes 0.0 and is not dropped, so the coefficients after it would
    // keep their positions.
    EXPECT_EQ(p->fisheye_params.distortion_coeffs, (std::vector<double>{1.0, 0.0}));
}

// Shared starting point for the round-trip, array-order and mutation tests. It is returned by
// value, so a test may change its copy freely. The interpolation keys are given out of order, and
// the raw values mix unsigned, negative and fractional numbers, so that a loss of order or of
// number kind becomes visible.
LensProfile rich_profile() {
    auto p = LensProfile::from_json(R"({
        "name": "Zoom", "calib_dimension": {"w": 1920, "h": 1080}, "orig_dimension": {"w": 1920, "h": 1080},
        "output_dimension": {"w": 1280, "h": 720}, "frame_readout_time": 15.5, "fps": 25.0,
        "input_horizontal_stretch": 1.0, "input_vertical_stretch": 0.75, "num_images": 3840,
        "fisheye_params": {"RMS_error": 0.25, "camera_matrix": [[1000.5, 0, 960], [0, 1001.25, 540], [0, 0, 1]],
                           "distortion_coeffs": [0.1, 0.2, -0.3, 1e-7]},
        "identifier": "Z", "compatible_settings": [{"width": 3840, "height": 2160, "x": -1, "y": 2.5}],
        "sync_settings": {"search_size": 3, "k": [1, -2, 0.5]}, "digital_lens_params": [1.5],
        "interpolations": {"24": {"focal_length": 24}},
        "parsed_interpolations": {"250": {"name": "b"}, "-1": {"name": "c"}, "90": {"name": "a"}}
    })");
    EXPECT_TRUE(p) << p.error().text();
    return *p;
}

// Pins the complete text of a default profile. The member order is part of the format, because the
// array form is read by position: moving a field here changes the meaning of arrays. Unset
// optionals are written as null and not left out, and floating-point zeros are written as 0.0.
TEST(ProfileWriter, AllMembersInOrder) {
    const JsonValue v = LensProfile{}.to_value().value();
    EXPECT_EQ(json::to_string(v),
              R"({"name":"","note":"","calibrated_by":"","camera_brand":"","camera_model":"","lens_model":"",)"
              R"("camera_setting":"","calib_dimension":{"w":0,"h":0},"orig_dimension":{"w":0,"h":0},)"
              R"("output_dimension":null,"frame_readout_time":null,"gyro_lpf":null,"input_horizontal_stretch":0.0,)"
              R"("input_vertical_stretch":0.0,"num_images":0,"fps":0.0,"crop":null,"official":false,"asymmetrical":false,)"
              R"("fisheye_params":{"RMS_error":0.0,"camera_matrix":[],"distortion_coeffs":[],"radial_distortion_limit":null},)"
              R"("identifier":"","calibrator_version":"","date":"","compatible_settings":[],"sync_settings":null,)"
              R"("distortion_model":null,"digital_lens":null,"digital_lens_params":null,"interpolations":null,)"
              R"("focal_length":null,"crop_factor":null,"global_shutter":false,"path_to_file":"","optimal_fov":null,)"
              R"("is_copy":false,"rating":null,"checksum":null,"parsed_interpolations":{}})");
}

// Writes one profile as a value and as text, reads each back and expects an equal profile.
// Equality can be used because the profile holds no NaN, which would compare unequal to itself.
TEST(ProfileWriter, RoundTrips) {
    const LensProfile p = rich_profile();
    const JsonValue v = p.to_value().value();
    // Interpolation keys in ascending numeric order, each a complete profile.
    std::string keys;
    for (const auto& [k, sub] : v["parsed_interpolations"].items()) {
        keys += k + ",";
        // Nested profiles are written with all 38 members too, although the source gave each of
        // them only a name.
        EXPECT_EQ(sub.size(), 38u);
    }
    // Sorted as text the keys would come out as -1, 250, 90, so this tells numeric order from
    // string order.
    EXPECT_EQ(keys, "-1,90,250,");
    // 25.0 has no fraction but must stay a floating-point number, while the count below must stay
    // an unsigned integer.
    EXPECT_TRUE(v["fps"].is_number_float());
    EXPECT_TRUE(v["num_images"].is_number_unsigned());

    auto from_value = LensProfile::from_value(v);
    ASSERT_TRUE(from_value) << from_value.error().text();
    EXPECT_EQ(*from_value, p);
    auto from_text = LensProfile::from_json(p.to_json().value());
    ASSERT_TRUE(from_text) << from_text.error().text();
    EXPECT_EQ(*from_text, p);
    // Raw values keep their number kinds through the round trip.
    EXPECT_EQ(json::to_string(from_text->compatible_settings[0]), R"({"width":3840,"height":2160,"x":-1,"y":2.5})");
    // Writing the profile that was read gives the first text again, character for character.
    EXPECT_EQ(from_text->to_json(), p.to_json().value());
}

// An array gives the fields in the order the writer writes them: each element lands in its own
// member. Every field of the profile holds a value no other field of its kind holds.
TEST(ProfileFromJson, ArrayFormFollowsTheWritersOrder) {
    // Two neighbouring fields of one type could change places and the array would still read
    // without an error. Only values that differ between them reveal it, so fields that
    // rich_profile leaves empty or alike are set here.
    LensProfile p = rich_profile();
    p.note = "note";
    p.calibrated_by = "by";
    p.camera_brand = "brand";
    p.camera_model = "model";
    p.lens_model = "lens";
    p.camera_setting = "setting";
    // rich_profile gives the calibration and original dimensions the same 1920 by 1080, which
    // would hide a swap of the two.
    p.orig_dimension = {4000, 3000};
    p.gyro_lpf = 1.5;
    p.input_horizontal_stretch = 1.25;
    p.crop = 2.5;
    p.official = true;
    p.calibrator_version = "version";
    p.date = "date";
    p.distortion_model = "opencv_fisheye";
    p.digital_lens = "digital";
    p.focal_length = 3.5;
    p.crop_factor = 4.5;
    p.global_shutter = true;
    p.path_to_file = "path";
    p.optimal_fov = 5.5;
    p.rating = 6.5;
    p.checksum = "sum";
    const JsonValue object = p.to_value().value();
    JsonValue array = JsonValue::array();
    // From here only the position says which field a value belongs to. Both readers then have to
    // agree with the writer's order.
    for (const auto& [k, v] : object.items()) array.push_back(v);
    auto from_value = LensProfile::from_value(array);
    ASSERT_TRUE(from_value) << from_value.error().text();
    EXPECT_EQ(*from_value, p);
    auto from_text = LensProfile::from_json(json::to_string(array));
    ASSERT_TRUE(from_text) << from_text.error().text();
    EXPECT_EQ(*from_text, p);
}

// JSON has no spelling for NaN or the infinities, so the writer puts null in their place. The
// output stays readable, but the numbers themselves are lost, so this round trip does not give an
// equal profile.
TEST(ProfileWriter, NonFiniteNumbersBecomeNullAndLoadBack) {
    LensProfile p;
    p.fps = std::nan("");
    p.gyro_lpf = std::numeric_limits<double>::infinity();
    p.fisheye_params.distortion_coeffs = {1.0, std::nan("")};
    p.digital_lens_params = std::vector<double>{-std::numeric_limits<double>::infinity()};
    const JsonValue v = p.to_value().value();
    EXPECT_TRUE(v["fps"].is_null());
    EXPECT_TRUE(v["gyro_lpf"].is_null());
    // The element is replaced and not removed, so the list keeps its length of two.
    EXPECT_EQ(json::to_string(v["fisheye_params"]["distortion_coeffs"]), "[1.0,null]");
    EXPECT_EQ(json::to_string(v["digital_lens_params"]), "[null]");
    auto back = LensProfile::from_value(v);
    ASSERT_TRUE(back) << back.error().text();
    // A plain number has no unset state, so null reads as 0.0. The optional gyro_lpf below comes
    // back unset instead.
    EXPECT_EQ(back->fps, 0.0);
    EXPECT_FALSE(back->gyro_lpf);
    EXPECT_EQ(back->fisheye_params.distortion_coeffs, (std::vector<double>{1.0, 0.0}));
}

// Like TextCase, but the text is first parsed into a document and the profile is read from that.
// The expected errors therefore mostly carry no line or column.
struct ValueCase {
    const char* json;
    const char* error;  // nullptr: accepted
};

class ProfileFromValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ProfileFromValue, Message) {
    auto doc = json::parse(GetParam().json);
    // The row's text must be valid JSON in itself; otherwise it would test the parser and never
    // reach the value reader.
    ASSERT_TRUE(doc) << GetParam().json;
    auto p = LensProfile::from_value(*doc);
    if (!GetParam().error) {
        EXPECT_TRUE(p) << GetParam().json << ": " << p.error().text();
        return;
    }
    ASSERT_FALSE(p) << GetParam().json;
    EXPECT_EQ(p.error().text(), GetParam().error) << GetParam().json;
}

// Where the two readers differ, the rows say so. An array that is too long is reported by its
// length, as in "invalid length 3" for three dimensions, where the text reader says "trailing
// characters". Interpolation keys are still parsed as number text, so some of their errors do have
// a position, counted within the key: "2.5" is found to be no integer at column 3, and "007" fails
// at column 2, at the digit after its leading zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileFromValue,
    ::testing::Values(
        ValueCase{"{}", nullptr}, ValueCase{"[]", nullptr},
        ValueCase{R"("x")", "invalid type: string \"x\", expected struct LensProfile"},
        ValueCase{"null", "invalid type: null, expected struct LensProfile"},
        ValueCase{R"({"use_opencv_fisheye": [1, {"a": null}]})", nullptr},
        ValueCase{R"({"name": 5})", "invalid type: integer `5`, expected a string"},
        ValueCase{R"({"name": null})", "invalid type: null, expected a string"},
        ValueCase{R"({"distortion_model": null})", nullptr},
        ValueCase{R"({"num_images": 15.0})", "invalid type: floating point `15.0`, expected usize"},
        ValueCase{R"({"num_images": -1})", "invalid value: integer `-1`, expected usize"},
        ValueCase{R"({"num_images": 15})", nullptr},
        ValueCase{R"({"official": 0})", "invalid type: integer `0`, expected a boolean"},
        ValueCase{R"({"calib_dimension": [1, 2, 3]})", "invalid length 3, expected fewer elements in array"},
        ValueCase{R"({"calib_dimension": [1]})", "invalid length 1, expected struct Dimensions with 2 elements"},
        ValueCase{R"({"calib_dimension": {"w": 1}})", "missing field `h`"},
        ValueCase{R"({"fisheye_params": {"camera_matrix": [[1, 2, 3, 4]]}})", "invalid length 4, expected fewer elements in array"},
        ValueCase{R"({"fisheye_params": {"camera_matrix": [[1, 2]]}})", "invalid length 2, expected an array of length 3"},
        ValueCase{R"({"fisheye_params": [0.5, [], [], null, 1]})", "invalid length 5, expected fewer elements in array"},
        ValueCase{R"({"compatible_settings": null})", "invalid type: null, expected a sequence"},
        ValueCase{R"({"sync_settings": null})", nullptr},
        ValueCase{R"({"parsed_interpolations": null})", "invalid type: null, expected a map"},
        ValueCase{R"({"parsed_interpolations": {"1x": {}}})", "invalid value: expected key to be a number in quotes"},
        ValueCase{R"({"parsed_interpolations": {"": {}}})", "invalid value: expected key to be a number in quotes"},
        ValueCase{R"({"parsed_interpolations": {"+5": {}}})", "invalid value: expected key to be a number in quotes"},
        ValueCase{R"({"parsed_interpolations": {"2.5": {}}})", "invalid type: floating point `2.5`, expected i64 at line 1 column 3"},
        ValueCase{R"({"parsed_interpolations": {"007": {}}})", "invalid number at line 1 column 2"},
        // Escapes were decoded when the document was read, so "\u0031" is the key 1 here.
        ValueCase{R"({"parsed_interpolations": {"\u0031": {}}})", nullptr},
        ValueCase{R"({"parsed_interpolations": {"-3": {"fps": "x"}}})", "invalid type: string \"x\", expected f64"}));

TEST(ProfileFromValue, BoundedDepthOnBuiltDocuments) {
    // A document built in code has no depth limit of its own.
    JsonValue v = JsonValue::object();
    // Every round wraps the document in two more objects, so the result is 401 objects deep,
    // counting the empty one in the middle. The reader has to count depth itself, since no parser
    // has bounded this document.
    for (int i = 0; i < 200; ++i) {
        JsonValue outer = JsonValue::object();
        // Indexing creates the missing members on the way. Moving the inner document in avoids
        // copying the whole nest on each round; v is given a new value on the next line before it
        // is used again.
        outer["parsed_interpolations"]["1"] = std::move(v);
        v = std::move(outer);
    }
    auto p = LensProfile::from_value(v);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message, "recursion limit exceeded");
}

}  // namespace
}  // namespace vantorix::core

#include <random>

namespace vantorix::core {
namespace {

TEST(ProfileFromJson, MutatedTextsFailCleanly) {
    // Damaged profile texts: every one is either read or rejected with a positioned error, and a
    // document that reads also reads back from its own compact text.
    const std::string base = rich_profile().to_json().value();
    // A fixed seed gives the same sequence of damaged texts on every run, so a failing text can be
    // produced again.
    std::mt19937 rng(12345);
    // JSON punctuation, digits, the letters of true, false and null, a space and a backslash, so
    // that many edits land close to valid syntax. The last two are a control character, which may
    // not stand raw in a string, and a byte that never occurs in UTF-8.
    const char alphabet[] = "{}[]\",:0123456789.-eE \\untfalsr\x01\xff";
    for (int round = 0; round < 5000; ++round) {
        std::string text = base;
        const int edits = 1 + static_cast<int>(rng() % 4);
        // The check for an empty text guards the remainder below, since erasing could leave
        // nothing and a remainder by zero is undefined.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const std::size_t at = rng() % text.size();
            // The array's size includes the terminating zero, so one is taken off to keep it out
            // of the choice.
            const char c = alphabet[rng() % (sizeof alphabet - 1)];
            switch (rng() % 3) {
                case 0: text[at] = c; break;
                case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c); break;
                // Removes one to eight bytes. Near the end fewer may be left, and erase then stops
                // at the end of the string.
                default: text.erase(at, 1 + rng() % 8); break;
            }
        }
        auto p = LensProfile::from_json(text);
        if (!p) {
            // Lines count from 1, so this asks for a real position. A damaged text that still
            // reads is equally acceptable, as an edit may change only a value.
            EXPECT_GE(p.error().line, 1u) << text;
        }
        // Parsed apart from the profile, because a text can be valid JSON and still be no valid
        // profile, for instance with a number where a string belongs.
        auto doc = json::parse(text);
        if (doc) {
            auto again = json::parse(json::to_string(*doc));
            ASSERT_TRUE(again) << text;
            // Compares the written forms and not the damaged text, whose spacing or number
            // spelling may differ. One pass through the writer must reach a form that a second
            // pass leaves unchanged.
            EXPECT_EQ(json::to_string(*again), json::to_string(*doc));
        }
    }
}

}  // namespace
}  // namespace vantorix::core
