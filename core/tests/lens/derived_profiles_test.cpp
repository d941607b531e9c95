// Rotated and expanded profiles, interpolation resolution and model names.

#include <vantorix/core/lens/lens_profile.hpp>

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <list>
#include <map>
#include <new>
#include <string>

namespace vantorix::core {
namespace {

// A failed read is recorded and a default profile returned, so the test runs on. gtest evaluates
// the streamed text just when the check fails, so error() is not called on a good result.
LensProfile parse_profile(const std::string& text) {
    auto p = LensProfile::from_json(text);
    EXPECT_TRUE(p) << p.error().text();
    return p ? *p : LensProfile{};
}

JsonValue doc(const char* text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : JsonValue();
}

// Horizontal and vertical values differ (1000 and 1100, 960 and 540, 1.25 and 0.5), as do the two
// off-diagonal entries, so a swap or a scale applied to the wrong axis shows up.
const char* kBase = R"({
    "name": "base", "identifier": "BASE", "calib_dimension": {"w": 1920, "h": 1080},
    "orig_dimension": {"w": 1920, "h": 1080}, "output_dimension": {"w": 1280, "h": 720},
    "input_horizontal_stretch": 1.25, "input_vertical_stretch": 0.5, "fps": 30.0,
    "fisheye_params": {"camera_matrix": [[1000, 0.5, 960], [0.25, 1100, 540], [0, 0, 1]],
                       "distortion_coeffs": [0.1, 0.2, 0.3, 0.4]}})";

TEST(DistortionModelNames, ExactNamesOnly) {
    // A name must match exactly; a capital letter, a trailing space or an empty name falls back to
    // 0, the number of opencv_fisheye.
    const std::pair<const char*, int> cases[] = {
        {"opencv_fisheye", 0}, {"opencv_standard", 1}, {"poly3", 2},          {"poly5", 3},
        {"ptlens", 4},         {"insta360", 5},        {"gopro_superview", 6}, {"gopro_hyperview", 7},
        {"digital_stretch", 8}, {"Poly5", 0},          {"", 0},               {"poly5 ", 0}};
    for (const auto& [name, number] : cases)
        EXPECT_EQ(static_cast<int>(distortion_model_from_name(name)), number) << name;
    EXPECT_EQ(distortion_model_name(DistortionModel::GoProHyperview), "gopro_hyperview");
}

TEST(RotatedProfile, SwapsEveryHorizontalQuantity) {
    LensProfile p = parse_profile(kBase);
    // Of the three entries, the first alone has two integer sizes and is swapped. A width of 1.0
    // is a float, so that entry keeps both its sizes, and a value that is not an object is carried
    // along.
    p.compatible_settings = {doc(R"({"a": 1, "width": 3840, "height": 2160})"), doc(R"({"width": 1.0, "height": 2})"),
                             doc("5")};
    p.parsed_interpolations[24000000] = parse_profile(kBase);
    const LensProfile r = p.rotated().value();
    EXPECT_EQ(r.calib_dimension, (Dimensions{1080, 1920}));
    EXPECT_EQ(r.orig_dimension, (Dimensions{1080, 1920}));
    EXPECT_EQ(r.output_dimension, (Dimensions{720, 1280}));
    EXPECT_EQ(r.input_horizontal_stretch, 0.5);
    EXPECT_EQ(r.input_vertical_stretch, 1.25);
    const auto& m = r.fisheye_params.camera_matrix;
    EXPECT_EQ(m[0][0], 1100.0);
    EXPECT_EQ(m[1][1], 1000.0);
    EXPECT_EQ(m[0][2], 540.0);
    EXPECT_EQ(m[1][2], 960.0);
    EXPECT_EQ(m[0][1], 0.5);  // the other entries stay
    EXPECT_EQ(m[1][0], 0.25);
    EXPECT_EQ(json::to_string(r.compatible_settings[0]), R"({"a":1,"width":2160,"height":3840})");
    EXPECT_EQ(json::to_string(r.compatible_settings[1]), R"({"width":1.0,"height":2})");
    EXPECT_EQ(r.parsed_interpolations.at(24000000).calib_dimension, (Dimensions{1080, 1920}));
    // Rotating twice gives the original back, which also covers members not checked one by one.
    EXPECT_EQ(r.rotated().value(), p);

    LensProfile two_rows = p;
    // A matrix cut to two rows is left as it is, while the sizes are still swapped.
    two_rows.fisheye_params.camera_matrix.pop_back();
    const LensProfile r2 = two_rows.rotated().value();
    EXPECT_EQ(r2.fisheye_params.camera_matrix, two_rows.fisheye_params.camera_matrix);
    EXPECT_EQ(r2.calib_dimension, (Dimensions{1080, 1920}));
}

TEST(ExpandedProfiles, SizesAndMatrix) {
    // Entry size divided by calibration size gives a ratio per axis, and the matrix follows when
    // the two ratios agree: 3840/1920 and 2160/1080 are both 2, so fx 1000 becomes 2000 and cy 540
    // becomes 1080.
    struct Case {
        const char* profile_size;  // calib_dimension w, h
        const char* entry;
        Dimensions calib;
        double fx, cx, fy, cy;
    } cases[] = {
        // Doubling: both ratios 2, the matrix follows.
        {"[1920, 1080]", R"({"width": 3840, "height": 2160})", {3840, 2160}, 2000, 1920, 2200, 1080},
        // 0.48 and 0.36 differ by 0.001 or more: sizes scale, the matrix stays.
        {"[4000, 3000]", R"({"width": 1920, "height": 1080})", {1920, 1080}, 1000, 960, 1100, 540},
        // An odd size is made even.
        {"[1000, 1000]", R"({"width": 1923, "height": 1081})", {1922, 1080}, 1000, 960, 1100, 540},
        // A float width or a width alone changes no size.
        {"[1920, 1080]", R"({"width": 1920.0, "height": 1080})", {1920, 1080}, 1000, 960, 1100, 540},
        {"[1920, 1080]", R"({"width": 3840})", {1920, 1080}, 1000, 960, 1100, 540},
    };
    for (const auto& c : cases) {
        LensProfile p = parse_profile(kBase);
        auto dims = json::parse(c.profile_size);
        p.calib_dimension = {(*dims)[0].get<std::uint64_t>(), (*dims)[1].get<std::uint64_t>()};
        p.compatible_settings = {doc(c.entry)};
        const auto out = p.expand_compatible_settings().value();
        // The profile itself comes first and the copy for the one entry follows at index 1. The
        // check is fatal because of that access.
        ASSERT_EQ(out.size(), 2u) << c.entry;
        const LensProfile& e = out[1];
        EXPECT_EQ(e.calib_dimension, c.calib) << c.entry;
        const auto& m = e.fisheye_params.camera_matrix;
        EXPECT_DOUBLE_EQ(m[0][0], c.fx) << c.entry;
        EXPECT_DOUBLE_EQ(m[0][2], c.cx) << c.entry;
        EXPECT_DOUBLE_EQ(m[1][1], c.fy) << c.entry;
        EXPECT_DOUBLE_EQ(m[1][2], c.cy) << c.entry;
    }
}

TEST(ExpandedProfiles, RoundsHalvesAwayThenEven) {
    LensProfile p = parse_profile(kBase);
    p.calib_dimension = {2000, 20000};
    p.orig_dimension = {1000, 1000};
    // The ratios are 3843/2000 = 1.9215 and 21628/20000 = 1.0814. They come from the size as
    // written: with the evened width 3842 the original width would be 1921 and then 1920, not
    // 1922.
    p.compatible_settings = {doc(R"({"width": 3843, "height": 21628})")};
    const auto e = p.expand_compatible_settings().value()[1];
    EXPECT_EQ(e.calib_dimension, (Dimensions{3842, 21628}));
    // 1921.5 rounds to 1922; 1081.4 rounds to 1081 and is made even.
    EXPECT_EQ(e.orig_dimension, (Dimensions{1922, 1080}));
}

TEST(ExpandedProfiles, SuperviewRatioUsesTheWrittenConstant) {
    LensProfile p = parse_profile(kBase);
    p.calib_dimension = {4000, 3000};
    p.orig_dimension = {4000, 3000};
    // For this lens the width ratio 3840/4000 = 0.96 is divided by the lens constant. The result
    // agrees with the height ratio 2160/3000 = 0.72, and the copy keeps the 4:3 shape of the
    // profile.
    p.compatible_settings = {doc(R"({"width": 3840, "height": 2160, "digital_lens": "gopro_superview"})")};
    const auto e = p.expand_compatible_settings().value()[1];
    // rw = 0.96 / 1.33333333333 = 0.72000000000180..., 4000 x rw = 2880.0000000072 -> 2880.
    EXPECT_EQ(e.calib_dimension, (Dimensions{2880, 2160}));
    EXPECT_EQ(e.digital_lens, "gopro_superview");
    // Naming a lens without a size must not divide anything: the copy keeps 4000x3000.
    p.compatible_settings = {doc(R"({"digital_lens": "gopro_superview"})")};
    const auto only_lens = p.expand_compatible_settings().value()[1];
    EXPECT_EQ(only_lens.calib_dimension, (Dimensions{4000, 3000}));
    EXPECT_EQ(only_lens.digital_lens, "gopro_superview");

    // Ratios within 0.001 of each other scale the matrix, by the ratio as divided.
    LensProfile h = parse_profile(kBase);
    h.compatible_settings = {doc(R"({"width": 2986, "height": 1080, "digital_lens": "gopro_hyperview"})")};
    const auto hv = h.expand_compatible_settings().value()[1];
    // The width ratio is about 0.99978 and the height ratio 1, which count as equal. fx becomes
    // about 999.78 although the size rounds back to 1920, so the matrix uses the unrounded ratio.
    // The exact comparison relies on dividing in this same order.
    const double rw = 2986.0 / 1920.0 / 1.55555555555;
    EXPECT_EQ(hv.fisheye_params.camera_matrix[0][0], 1000.0 * rw);
    EXPECT_EQ(hv.fisheye_params.camera_matrix[1][1], 1100.0);
    EXPECT_EQ(hv.calib_dimension, (Dimensions{1920, 1080}));  // 1919.57 rounds to 1920
}

TEST(ExpandedProfiles, ScalarMembers) {
    LensProfile p = parse_profile(kBase);
    p.frame_readout_time = 10.0;
    p.crop = 1.1;
    // null and 7 make no copy, so three entries yield one. In the third, a value of the wrong type
    // acts differently by member: text for frame_readout_time clears the 10.0, text for fps leaves
    // 30.0, and a number for identifier makes it empty. interpolations takes null as a value,
    // which differs from having none.
    p.compatible_settings = {doc("null"), doc("7"),
                             doc(R"({"frame_readout_time": "x", "fps": "y", "crop": 1.5, "identifier": 5,
                                    "interpolations": null, "digital_lens": 3, "focal_length": 24,
                                    "crop_factor": "z", "unknown": 1})")};
    const auto out = p.expand_compatible_settings().value();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], p);
    const LensProfile& e = out[1];
    EXPECT_TRUE(e.is_copy);
    // With its entries removed, a copy cannot be expanded again into copies of its own.
    EXPECT_TRUE(e.compatible_settings.empty());
    EXPECT_FALSE(e.frame_readout_time);
    EXPECT_EQ(e.fps, 30.0);
    EXPECT_EQ(e.crop, 1.5);
    EXPECT_EQ(e.identifier, "");
    ASSERT_TRUE(e.interpolations);
    EXPECT_TRUE(e.interpolations->is_null());
    EXPECT_FALSE(e.digital_lens);
    EXPECT_EQ(e.focal_length, 24.0);
    EXPECT_FALSE(e.crop_factor);
    EXPECT_EQ(p.expand_compatible_settings().value().front(), p);
    LensProfile none = parse_profile(kBase);
    EXPECT_EQ(none.expand_compatible_settings().value().size(), 1u);
}

TEST(ExpandedProfiles, SyncSettings) {
    // Arrays are joined and objects merged member by member, as the last case shows, but
    // custom_sync_pattern is replaced whole. In the second case the member order changes as if the
    // last member, search_size, moved into the gap left by the old pattern and the new one were
    // appended. Without settings in the profile the entry's are taken over.
    struct Case {
        const char* profile;  // nullptr: none
        const char* entry;
        const char* result;
    } cases[] = {
        {R"({"initial_offset": 0, "custom_sync_pattern": {"a": 1}})",
         R"({"custom_sync_pattern": {"b": 2}, "search_size": 3})",
         R"({"initial_offset":0,"custom_sync_pattern":{"b":2},"search_size":3})"},
        {R"({"custom_sync_pattern": [1], "initial_offset": 0, "search_size": 5})", R"({"custom_sync_pattern": [2]})",
         R"({"search_size":5,"initial_offset":0,"custom_sync_pattern":[2]})"},
        {nullptr, R"({"search_size": 3})", R"({"search_size":3})"},
        {R"({"a": [1], "b": {"c": 1}})", R"({"a": [2], "b": {"d": 2}})", R"({"a":[1,2],"b":{"c":1,"d":2}})"},
    };
    for (const auto& c : cases) {
        LensProfile p = parse_profile(kBase);
        if (c.profile) p.sync_settings = doc(c.profile);
        // The built string lives until the end of this full expression, long enough for doc to
        // parse it.
        p.compatible_settings = {doc((std::string(R"({"sync_settings": )") + c.entry + "}").c_str())};
        const auto e = p.expand_compatible_settings().value()[1];
        ASSERT_TRUE(e.sync_settings);
        EXPECT_EQ(json::to_string(*e.sync_settings), c.result) << c.entry;
    }
}

TEST(ExpandedProfiles, ResizedCopyCarriesResizedInterpolations) {
    LensProfile p = parse_profile(kBase);
    LensProfile zoom = parse_profile(kBase);
    zoom.fisheye_params.camera_matrix[0][0] = 3000;
    // This interpolation is already resolved when the profile is expanded, so its own matrix is
    // scaled: fx 3000 doubles to 6000.
    p.parsed_interpolations[70000000] = zoom;
    p.compatible_settings = {doc(R"({"width": 3840, "height": 2160})")};
    const auto e = p.expand_compatible_settings().value()[1];
    const auto& sub = e.parsed_interpolations.at(70000000);
    EXPECT_EQ(sub.calib_dimension, (Dimensions{3840, 2160}));
    EXPECT_EQ(sub.fisheye_params.camera_matrix[0][0], 6000.0);
}

TEST(ExpandedProfiles, RawInterpolationsScaleWithTheCopy) {
    // The interpolations are still raw when the copy is made (the database's order): resolving
    // the copy afterwards gives what resolving first and expanding then gives.
    struct Case {
        const char* entry;
        double fx, cx, fy, cy;  // of the copy's interpolation at 24
    } cases[] = {
        {R"({"width": 3840, "height": 2160})", 2400, 1920, 2640, 1080},
        // Ratios that differ leave the matrix, and so the interpolation, at calibration size.
        {R"({"width": 3840, "height": 1080})", 1200, 960, 1320, 540},
        // The entry's own interpolations are written for its size: taken as they stand.
        {R"({"width": 3840, "height": 2160, "interpolations": {"24": {"camera_matrix": [[5000]]}}})", 5000, 1920, 2200, 1080},
    };
    // In the first case the interpolation's fx 1200 and fy 1320 double to 2400 and 2640. In the
    // last, [[5000]] gives fx alone; the other cells come from the copy's own resized matrix,
    // hence 2 x 960 = 1920, 2 x 1100 = 2200 and 2 x 540 = 1080.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        LensProfile p = parse_profile(kBase);
        // The member x is neither a numeric key nor an object; scaling the raw values has to pass
        // over it.
        p.interpolations = doc(R"({"24": {"camera_matrix": [[1200, 0.5, 960], [0.25, 1320, 540]]}, "x": 1})");
        p.compatible_settings = {doc(c.entry)};

        LensProfile raw_copy = p.expand_compatible_settings().value()[1];
        raw_copy.resolve_interpolations(LensProfile::ProfileLookup{});
        const auto& m = raw_copy.parsed_interpolations.at(24000000).fisheye_params.camera_matrix;
        EXPECT_EQ(m[0][0], c.fx);
        EXPECT_EQ(m[0][2], c.cx);
        EXPECT_EQ(m[1][1], c.fy);
        EXPECT_EQ(m[1][2], c.cy);
        EXPECT_EQ(m[0][1], 0.5);  // the other entries are not scaled
        EXPECT_EQ(m[1][0], 0.25);

        // Resolving first works from the profile's own interpolations, where fx is 1200, and so
        // cannot agree with an entry that brings 5000. That entry is left out of the comparison.
        if (std::string_view(c.entry).find("interpolations") == std::string_view::npos) {
            LensProfile resolved = p;
            resolved.resolve_interpolations(LensProfile::ProfileLookup{});
            const LensProfile first = resolved.expand_compatible_settings().value()[1];
            EXPECT_EQ(first.parsed_interpolations.at(24000000).fisheye_params.camera_matrix, m);
        }
    }
}

TEST(DerivedProfiles, NestingPastTheLimitIsAnError) {
    // Only a profile built in code nests this deep; every derivation and the writer refuse it
    // instead of handing back a profile cut off at the limit.
    auto nested = [](std::size_t levels) {
        LensProfile p = parse_profile(kBase);
        p.compatible_settings = {doc(R"({"width": 3840, "height": 2160})")};
        // The count includes the innermost profile, so nested(1) has no interpolation. The entries
        // are copied to the outer profile before the inner one is moved into it; after the move
        // they could not be relied on.
        for (std::size_t i = 1; i < levels; ++i) {
            LensProfile outer = parse_profile(kBase);
            outer.compatible_settings = p.compatible_settings;
            outer.parsed_interpolations[1] = std::move(p);
            p = std::move(outer);
        }
        return p;
    };
    // kMaxDepth levels still pass and one more fails, so a limit off by one shows on one side or
    // the other.
    const LensProfile deepest_allowed = nested(json::kMaxDepth);
    EXPECT_TRUE(deepest_allowed.to_value());
    EXPECT_TRUE(deepest_allowed.to_json());
    EXPECT_TRUE(deepest_allowed.rotated());
    EXPECT_TRUE(deepest_allowed.expand_compatible_settings());

    const LensProfile too_deep = nested(json::kMaxDepth + 1);
    const std::string limit = "recursion limit exceeded";
    auto value = too_deep.to_value();
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().message, limit);
    ASSERT_FALSE(too_deep.to_json());
    EXPECT_EQ(too_deep.to_json().error().message, limit);
    auto rotated = too_deep.rotated();
    ASSERT_FALSE(rotated);
    EXPECT_EQ(rotated.error().message, limit);
    auto expanded = too_deep.expand_compatible_settings();
    ASSERT_FALSE(expanded);
    EXPECT_EQ(expanded.error().message, limit);
}

TEST(ResolvedInterpolations, KeysAndMembers) {
    // "30" holds no object and "wide" is not a number, so both are dropped. In the 70 entry, cells
    // that are missing or of the wrong type keep the base value: "x" leaves 0, the row 5 leaves
    // [0, 1000, 540], and the short third row ends in the base 1. A fourth row and coefficients
    // past the fourth are ignored, and null leaves 0.3.
    LensProfile r = parse_profile(R"({
        "name": "zoom", "calib_dimension": {"w": 1920, "h": 1080}, "focal_length": 10,
        "fisheye_params": {"camera_matrix": [[1000, 0, 960], [0, 1000, 540], [0, 0, 1]],
                           "distortion_coeffs": [0.1, 0.2, 0.3, 0.4]},
        "interpolations": {
            "24": {"focal_length": 24, "crop": 2},
            "70": {"focal_length": 70.5, "camera_matrix": [[3000, "x", 961], 5, [0, 3001], [9, 9, 9]],
                   "distortion_coeffs": [1, 2, null, 4, 5, 6]},
            "wide": {"focal_length": 1},
            "30": 5,
            "1e-6": {"focal_length": 1},
            "0.000001": {"focal_length": 2},
            "-2.5": {"identifier": "OTHER"},
            "-3": {"identifier": "MISSING"}
        }})");
    std::map<std::string, LensProfile, std::less<>> lookup;
    // OTHER is found by its identifier and takes the place of the base profile for that entry. Its
    // own interpolations are dropped, so lookups do not chain. MISSING is not found, and that
    // entry falls back to a copy of the base, named zoom.
    LensProfile other = parse_profile(R"({"name": "other", "interpolations": {"1": {}}})");
    lookup.emplace("OTHER", other);
    r.resolve_interpolations(lookup);

    std::vector<std::int64_t> keys;
    for (const auto& [k, v] : r.parsed_interpolations) keys.push_back(k);
    // Keys are the numbers times 1,000,000 as integers: -2.5 gives -2500000. Both 1e-6 and
    // 0.000001 give 1, so with the two dropped members, eight become five.
    EXPECT_EQ(keys, (std::vector<std::int64_t>{-3000000, -2500000, 1, 24000000, 70000000}));
    EXPECT_EQ(r.parsed_interpolations.at(1).focal_length, 2.0);  // the later member wins
    const LensProfile& tele = r.parsed_interpolations.at(70000000);
    EXPECT_EQ(tele.focal_length, 70.5);
    EXPECT_EQ(tele.fisheye_params.camera_matrix[0], (std::array<double, 3>{3000, 0, 961}));
    EXPECT_EQ(tele.fisheye_params.camera_matrix[1], (std::array<double, 3>{0, 1000, 540}));
    EXPECT_EQ(tele.fisheye_params.camera_matrix[2], (std::array<double, 3>{0, 3001, 1}));
    EXPECT_EQ(tele.fisheye_params.distortion_coeffs, (std::vector<double>{1, 2, 0.3, 4}));
    EXPECT_FALSE(tele.interpolations);
    EXPECT_FALSE(r.parsed_interpolations.at(24000000).crop);  // members other than the four are ignored
    EXPECT_EQ(r.parsed_interpolations.at(-2500000).name, "other");
    EXPECT_FALSE(r.parsed_interpolations.at(-2500000).interpolations);
    EXPECT_EQ(r.parsed_interpolations.at(-3000000).name, "zoom");

    // Resolved once: a second call changes nothing.
    const LensProfile once = r;
    // Other raw interpolations are put in for the second call and the old ones restored after it,
    // so the comparison would show a key 5000000 if that call had resolved them.
    r.interpolations = doc(R"({"5": {}})");
    r.resolve_interpolations(lookup);
    r.interpolations = once.interpolations;
    EXPECT_EQ(r, once);
}

TEST(ResolvedInterpolations, DigitalLensWidth) {
    // The width grows when the aspect fits the lens: superview takes 4:3, so 4000 x 1.3333 gives
    // 5333, and hyperview takes about 8:7, so 2028 x 1.5556 gives 3155. At other aspects the width
    // stays, yet the lens model is still renamed.
    struct Case {
        const char* lens;
        Dimensions before;
        std::uint64_t width_after;
        const char* lens_model;
    } cases[] = {
        {"gopro_hyperview", {2704, 2028}, 2704, "Hyperview"},
        {"gopro_hyperview", {2028, 1776}, 3155, "Hyperview"},
        {"gopro_superview", {4000, 3000}, 5333, "Superview"},
        {"gopro_superview", {1920, 1080}, 1920, "Superview"},
        {"opencv_fisheye", {4000, 3000}, 4000, "orig"},
    };
    for (const auto& c : cases) {
        LensProfile p;
        p.lens_model = "orig";
        p.digital_lens = c.lens;
        p.calib_dimension = c.before;
        p.resolve_interpolations(LensProfile::ProfileLookup{});
        EXPECT_EQ(p.calib_dimension.w, c.width_after) << c.lens;
        EXPECT_EQ(p.calib_dimension.h, c.before.h);
        EXPECT_EQ(p.lens_model, c.lens_model);
        // Without usable interpolations the correction runs again, but the aspect no longer fits.
        p.resolve_interpolations(LensProfile::ProfileLookup{});
        // By now the widened sizes are 3155x1776 and 5333x3000, both near 16:9, so they are not
        // widened twice.
        EXPECT_EQ(p.calib_dimension.w, c.width_after) << c.lens;
    }
}


// A profile destroyed while memory is exhausted (as an out-of-memory exception unwinds past a
// load) made nlohmann's destructor allocate the stack it flattens a container onto; the
// allocation threw from the destructor and ended the process. The profiles built until memory ran
// out are released without allocating, and the process goes on.
TEST(DerivedProfiles, ProfilesReleasedWhileMemoryIsExhaustedDoNotEndTheProcess) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature and GCC through __SANITIZE_ADDRESS__. The
// checks are nested because a preprocessor without __has_feature would fail to parse its use even
// behind an &&.
#define VX_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__) || defined(VX_ADDRESS_SANITIZER)
    GTEST_SKIP() << "needs an address-space limit (POSIX, no sanitizer shadow)";
#else
    LensProfile p = parse_profile(kBase);
    // The array goes into three raw members at different depths, so releasing a profile takes
    // apart nested containers, and the copies use up the limit quickly.
    JsonValue numbers = JsonValue::array();
    for (int i = 0; i < 40'000; ++i) numbers.push_back(i * 0.25);
    p.sync_settings = JsonValue{{"custom_sync_pattern", numbers}};
    p.compatible_settings.push_back(JsonValue{{"sync_settings", numbers}});
    p.interpolations = JsonValue{{"1.5", {{"camera_matrix", JsonValue::array({numbers})}}}};
    // The statement runs in a child process, so the lowered limit and the exhausted memory do not
    // reach other tests. The first number in statm is the present address space in pages; the
    // limit is that plus 256 MiB. The exit code tells the outcomes apart: 2 when the limit cannot
    // be set, 3 when ten or fewer copies were made, 0 for success.
    EXPECT_EXIT(
        {
            rlimit limit{};
            std::ifstream statm("/proc/self/statm");
            std::uint64_t pages = 0;
            statm >> pages;
            limit.rlim_cur = limit.rlim_max = pages * std::uint64_t(::sysconf(_SC_PAGESIZE)) + (std::uint64_t{256} << 20);
            if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
            std::list<LensProfile> copies;
            try {
                // A copy that fails throws before it joins the list, and the earlier ones stay, so
                // clear() has whole profiles to release.
                for (;;) copies.push_back(p);
            } catch (const std::bad_alloc&) {
            }
            const bool filled = copies.size() > 10;
            copies.clear();  // memory is still full when the first one goes
            std::_Exit(filled ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
}  // namespace vantorix::core
