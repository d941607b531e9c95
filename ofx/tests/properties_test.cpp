// Typed property reads and writes, their trace lines byte for byte, the enumerations and the image
// descriptors.

#include "direct.hpp"
#include "vantorix/ofx/properties.hpp"
#include "vantorix/platform/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

namespace vantorix::ofx {
namespace {

// Checks property reads and writes by their result and by the trace line they leave. A test fills
// a host property set, opens a CaptureSink, calls a wrapper through the set's handle and compares
// the captured lines, in order, with text built around the set's address. Setup comes before the
// sink, so that the lines belong to the calls under test. Sets behind clips and images are checked
// the same way, and further tests cover enumeration texts, image descriptors and the formatters
// for numbers, quotes and pointers.
class Properties : public testing::Direct {
protected:
    // Filters by level and target, so that records from other parts of the library cannot upset
    // the exact line lists, and copies the messages in the order they were logged.
    std::vector<std::string> traces(const log::CaptureSink& capture) const {
        std::vector<std::string> out;
        for (const auto& e : capture.filter(log::Level::Debug, "ofx::property")) out.push_back(e.message);
        return out;
    }
    // The set's pointer as the trace writes it.
    std::string p(host::PropertySet& set) const { return format_pointer(set.handle()); }
};

// Reads trace as pointer, quoted name, index and the Ok or Err result; writes trace the value
// behind a left arrow. Each row pairs one call with the full line it must leave.
TEST_F(Properties, TraceLines) {
    host::PropertySet& set = host.create_property_set("args");
    const PropertySetHandle h = props_of(set);
    // Stored as the int 1 but traced as true, since the line shows the typed result and not the
    // raw host value.
    set.set("OfxImageEffectPropOpenGLEnabled", 1);
    set.set("OfxPropTime", 1.0);
    set.set("Half", 0.5);
    set.set("Big", 1e16);
    set.set("Small", 1.5e-5);
    set.set("Text", std::string("a\"b\\c\nd"));
    // An arbitrary address that is read back and printed as 0xbeef; nothing has to live there.
    set.set("OfxImageEffectPropOpenCLCommandQueue", reinterpret_cast<void*>(0xbeef));
    set.set("OfxPropChangeReason", std::string("OfxChangeTime"));
    // Two doubles fetched by one reader, which leaves a single line with index 0 and both fields.
    set.set_all("OfxImageEffectPropRenderScale", {0.5, 1.0});

    struct Case {
        // Returns whether the call ended as the row expects, so the rows for absent properties
        // negate has_value().
        std::function<bool()> op;
        std::string line;
    };
    // The address differs from run to run, so the expected lines get their prefix here and not as
    // literals.
    const std::string s = p(set);
    const Case cases[] = {
        {[&] { return get_bool_property(h, "OfxImageEffectPropOpenGLEnabled").has_value(); },
         s + ".\"OfxImageEffectPropOpenGLEnabled\"[0] -> Ok(true)"},
        {[&] { return get_double_property(h, "OfxPropTime").has_value(); }, s + ".\"OfxPropTime\"[0] -> Ok(1.0)"},
        {[&] { return get_double_property(h, "Half").has_value(); }, s + ".\"Half\"[0] -> Ok(0.5)"},
        {[&] { return get_double_property(h, "Big").has_value(); }, s + ".\"Big\"[0] -> Ok(1e16)"},
        {[&] { return get_double_property(h, "Small").has_value(); }, s + ".\"Small\"[0] -> Ok(1.5e-5)"},
        {[&] { return get_string_property(h, "Text").has_value(); }, s + ".\"Text\"[0] -> Ok(\"a\\\"b\\\\c\\nd\")"},
        {[&] { return get_opencl_command_queue(h).has_value(); },
         s + ".\"OfxImageEffectPropOpenCLCommandQueue\"[0] -> Ok(0xbeef)"},
        {[&] { return get_change_reason(h).has_value(); }, s + ".\"OfxPropChangeReason\"[0] -> Ok(\"OfxChangeTime\")"},
        {[&] { return get_render_scale(h).has_value(); },
         s + ".\"OfxImageEffectPropRenderScale\"[0] -> Ok(OfxPointD { x: 0.5, y: 1.0 })"},
        {[&] { return !get_int_property(h, "Missing").has_value(); }, s + ".\"Missing\"[0] -> Err(UnknownError)"},
        {[&] { return set_string_property(h, "OfxPropLabel", "Vantorix").has_value(); },
         s + ".\"OfxPropLabel\"[0] <- \"Vantorix\""},
        {[&] { return set_bool_property(h, "OfxImageEffectPropSupportsTiles", false).has_value(); },
         s + ".\"OfxImageEffectPropSupportsTiles\"[0] <- false"},
        {[&] { return set_double_property(h, "OfxParamPropDefault", 0.25).has_value(); },
         s + ".\"OfxParamPropDefault\"[0] <- 0.25"},
        {[&] { return set_double_property(h, "OfxParamPropDisplayMax", 100.0).has_value(); },
         s + ".\"OfxParamPropDisplayMax\"[0] <- 100.0"},
        {[&] {
             // The static-string writer puts an ampersand before the quoted value, while
             // set_string_property above does not; the two trace forms must stay distinct.
             return set_static_string_property(h, "OfxImageEffectPropSupportedContexts", 0, "OfxImageEffectContextFilter")
                 .has_value();
         },
         s + ".\"OfxImageEffectPropSupportedContexts\"[0] <- &\"OfxImageEffectContextFilter\""},
        {[&] { return set_region_of_definition(h, {0, 0, 1920, 1080}).has_value(); },
         s + ".\"OfxImageEffectPropRegionOfDefinition\"[0] <- OfxRectD { x1: 0.0, y1: 0.0, x2: 1920.0, y2: 1080.0 }"},
        {[&] { return set_render_thread_safety(h).has_value(); },
         s + ".\"OfxImageEffectPluginRenderThreadSafety\"[0] <- &\"OfxImageEffectRenderFullySafe\""},
        {[&] { return set_param_secret(h, true).has_value(); }, s + ".\"OfxParamPropSecret\"[0] <- true"},
        {[&] { return get_int_property(h, "Odd\x01\"name").has_value() == false; },
         s + ".\"Odd\\x01\\\"name\"[0] -> Err(UnknownError)"},
    };
    // A new sink per row means ElementsAre with one line also proves that the call traced nothing
    // else.
    for (const auto& c : cases) {
        log::CaptureSink capture;
        EXPECT_TRUE(c.op()) << c.line;
        EXPECT_THAT(traces(capture), ::testing::ElementsAre(c.line));
    }
    // What the writes sent.
    EXPECT_EQ(set.get_as<std::string>("OfxPropLabel"), "Vantorix");
    // The trace said false, but the host receives the int 0.
    EXPECT_EQ(set.get_as<int>("OfxImageEffectPropSupportsTiles"), 0);
    // One call and one trace line still send all four coordinates.
    EXPECT_EQ(set.get_all("OfxImageEffectPropRegionOfDefinition").size(), 4u);
}

TEST_F(Properties, ImageAndClipTraces) {
    host::Clip& clip_obj = effect->add_clip("Source");
    // The host derives the image bounds from this size, which is why 1920 and 1080 come back below
    // as x2 and y2.
    clip_obj.spec.width = 1920;
    clip_obj.spec.height = 1080;
    auto clip = clip_get_handle(handle, "Source");
    ASSERT_TRUE(clip);
    auto image = clip_get_image(*clip, 0.0);
    ASSERT_TRUE(image);
    log::CaptureSink capture;
    // The first star opens the Result, the second reaches the ImageHandle it holds.
    ASSERT_TRUE(get_int_n_property(**image, "OfxImagePropBounds"));
    ASSERT_TRUE(get_frame_range(*clip));
    ASSERT_TRUE(get_frame_rate(*clip));
    // The image and its clip are separate property sets, so their lines start with different
    // pointers.
    const std::string img = format_pointer((*image)->handle());
    const std::string clp = format_pointer(clip->props);
    EXPECT_THAT(traces(capture),
                ::testing::ElementsAre(img + ".\"OfxImagePropBounds\"[0] -> Ok(OfxRectI { x1: 0, y1: 0, x2: 1920, y2: 1080 })",
                                       clp + ".\"OfxImageEffectPropFrameRange\"[0] -> Ok(OfxRangeD { min: 0.0, max: 99.0 })",
                                       clp + ".\"OfxImageEffectPropFrameRate\"[0] -> Ok(25.0)"));
}

TEST_F(Properties, StatusOnReadIsTraced) {
    host::PropertySet& set = host.create_property_set("args");
    // The property does exist, so the error can come only from the injected status and not from a
    // missing value.
    set.set("OfxPropTime", 2.0);
    host.fail("propGetDouble", kOfxStatErrBadIndex);
    log::CaptureSink capture;
    EXPECT_EQ(get_double_property(props_of(set), "OfxPropTime").error(), BindingError::InvalidIndex);
    EXPECT_THAT(traces(capture), ::testing::ElementsAre(p(set) + ".\"OfxPropTime\"[0] -> Err(InvalidIndex)"));
}

TEST_F(Properties, NullFunctionsAndRefusedTexts) {
    // Both functions are removed before the load, so the handle made further down already works
    // without them.
    host.omit_function("propSetString");
    host.omit_function("propGetInt");
    load();
    host::PropertySet& set = host.create_property_set("args");
    set.set("OfxImagePropRowBytes", 64);
    set.set("Bad", std::string("\xc3\x28"));
    set.set("Null", static_cast<void*>(nullptr));
    const PropertySetHandle h = props_of(set);
    {
        // A write traces what it was about to send, then finds no function.
        log::CaptureSink capture;
        // Shows the order inside a write: the line comes first, the function test second. A trace
        // of a write is therefore no proof that the host received it.
        EXPECT_EQ(set_label(h, "x").error(), BindingError::SuiteNotInitialized);
        EXPECT_THAT(traces(capture), ::testing::ElementsAre(p(set) + ".\"OfxPropLabel\"[0] <- \"x\""));
    }
    {
        // A read without a function writes nothing.
        log::CaptureSink capture;
        // Reads test the function before tracing. The bool read fails too, because it goes through
        // propGetInt like the int read.
        EXPECT_EQ(get_int_property(h, "OfxImagePropRowBytes").error(), BindingError::SuiteNotInitialized);
        EXPECT_EQ(get_bool_property(h, "OfxImagePropRowBytes").error(), BindingError::SuiteNotInitialized);
        EXPECT_TRUE(traces(capture).empty());
    }
    {
        log::CaptureSink capture;
        // 0xc3 opens a two-byte sequence that 0x28 cannot continue. The refused text leaves no
        // line, so the list below holds the Null read alone.
        EXPECT_EQ(get_string_property(h, "Bad").error(), BindingError::InvalidResultEncoding);
        EXPECT_EQ(get_string_property(h, "Null"), "");
        EXPECT_THAT(traces(capture), ::testing::ElementsAre(p(set) + ".\"Null\"[0] -> Ok(\"\")"));
    }
    {
        // An interior byte 0: no trace and no call.
        host.clear_events();
        log::CaptureSink capture;
        // The explicit length of 3 keeps the zero byte inside the view. propSetString is still
        // omitted here, yet the encoding error wins, so the text is checked before both the trace
        // and the function test.
        EXPECT_EQ(set_string_property(h, "OfxPropLabel", std::string_view("a\0b", 3)).error(),
                  BindingError::InvalidNameEncoding);
        EXPECT_TRUE(traces(capture).empty());
    }
}

TEST_F(Properties, MultiElementWrites) {
    host::PropertySet& set = host.create_property_set("descriptor");
    const PropertySetHandle h = props_of(set);
    {
        // Fails only the element with index 1, so the write breaks off in the middle of the list.
        host.fail("propSetString", kOfxStatErrValue, "OfxImageEffectPropSupportedPixelDepths", 1);
        log::CaptureSink capture;
        EXPECT_EQ(set_supported_pixel_depths(h).error(), BindingError::InvalidValue);
        // Element 1 is traced although it fails, because the line precedes the call; element 2 is
        // never tried.
        EXPECT_THAT(traces(capture),
                    ::testing::ElementsAre(
                        p(set) + ".\"OfxImageEffectPropSupportedPixelDepths\"[0] <- &\"OfxBitDepthByte\"",
                        p(set) + ".\"OfxImageEffectPropSupportedPixelDepths\"[1] <- &\"OfxBitDepthShort\""));
        // Nothing is rolled back: the element sent before the failure stays in the host's set.
        EXPECT_EQ(set.get_all("OfxImageEffectPropSupportedPixelDepths").size(), 1u);
        host.clear_failures();
    }
    // The retry starts again at index 0 and overwrites the element left behind, giving three
    // entries and not four.
    ASSERT_TRUE(set_supported_pixel_depths(h));
    EXPECT_THAT(set.get_all("OfxImageEffectPropSupportedPixelDepths"),
                ::testing::ElementsAre(host::Value(std::string("OfxBitDepthByte")),
                                       host::Value(std::string("OfxBitDepthShort")),
                                       host::Value(std::string("OfxBitDepthFloat"))));
    // Opened after the depth writes, so the captured lines belong to the page children alone.
    log::CaptureSink capture;
    ASSERT_TRUE(set_page_children(h));
    const char* names[] = {"ProjectGroup",   "AdjustGroup",     "KeyframesGroup",
                           "ToggleOverview", "DontDrawOutside", "IncludeProjectData"};
    const auto lines = traces(capture);
    // Must be an ASSERT, since the loop indexes six lines.
    ASSERT_EQ(lines.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        // Each child is a write of its own with a rising index, traced without the ampersand that
        // the pixel depths carry.
        EXPECT_EQ(lines[i], fmt::format("{}.\"OfxParamPropPageChild\"[{}] <- \"{}\"", p(set), i, names[i]));
        EXPECT_EQ(set.get_as<std::string>("OfxParamPropPageChild", i), names[i]);
    }
}

TEST_F(Properties, Enumerations) {
    effect->add_clip("Source");
    auto clip = clip_get_handle(handle, "Source");
    auto image = clip_get_image(*clip, 0.0);
    ASSERT_TRUE(image);
    // The opaque image handle is the address of the host's own set, so the cast lets the test
    // change the depth of an image that is already open.
    host::PropertySet& img = *reinterpret_cast<host::PropertySet*>((*image)->handle());
    struct DepthCase {
        std::string text;
        std::optional<PixelDepth> depth;
    };
    // Matching is exact: other case, a trailing blank or an empty text is not found. The invalid
    // byte also gives EnumNotFound here, not the encoding error that get_string_property reports.
    const DepthCase depths[] = {
        {"OfxBitDepthNone", PixelDepth::None},   {"OfxBitDepthByte", PixelDepth::Byte},
        {"OfxBitDepthShort", PixelDepth::Short}, {"OfxBitDepthHalf", PixelDepth::Half},
        {"OfxBitDepthFloat", PixelDepth::Float}, {"ofxbitdepthfloat", std::nullopt},
        {"OfxBitDepthFloat ", std::nullopt},     {"", std::nullopt},
        {"OfxBitDepth\xff", std::nullopt},
    };
    for (const auto& c : depths) {
        img.set("OfxImageEffectPropPixelDepth", c.text);
        auto r = get_pixel_depth(**image);
        if (c.depth) {
            EXPECT_EQ(r, *c.depth) << c.text;
        } else {
            EXPECT_EQ(r.error(), BindingError::EnumNotFound) << c.text;
        }
    }
    // Pins the number as well as the name, so reordering the enumerators fails here.
    EXPECT_EQ(static_cast<int>(PixelDepth::Half), 3);
    host::PropertySet& in = host.create_property_set("in");
    struct ReasonCase {
        const char* text;
        std::optional<ChangeReason> reason;
    };
    // The last text extends a valid reason by one letter, so a prefix comparison would wrongly
    // accept it.
    const ReasonCase reasons[] = {{"OfxChangeUserEdited", ChangeReason::UserEdited},
                                  {"OfxChangePluginEdited", ChangeReason::PluginEdited},
                                  {"OfxChangeTime", ChangeReason::Time},
                                  {"OfxChangeTimes", std::nullopt}};
    for (const auto& c : reasons) {
        in.set("OfxPropChangeReason", std::string(c.text));
        auto r = get_change_reason(props_of(in));
        if (c.reason) {
            EXPECT_EQ(r, *c.reason) << c.text;
        } else {
            EXPECT_EQ(r.error(), BindingError::EnumNotFound) << c.text;
        }
    }
    // A failed read passes its own error on.
    in.erase("OfxPropChangeReason");
    // With the property erased the read itself fails, and its UnknownError must not be turned into
    // EnumNotFound.
    EXPECT_EQ(get_change_reason(props_of(in)).error(), BindingError::UnknownError);
}

TEST_F(Properties, ImageDescriptors) {
    struct Case {
        const char* what;
        host::ImageSpec spec;
        // A plain function pointer, so one loop can run the readers for all three depths.
        Result<ImageDescriptor> (*read)(const ImageHandle&);
        std::size_t bpp;
        bool valid;
    };
    // Arguments left out stay unset, which leaves the row length and bounds to the host; a row
    // sets them only to depart from the defaults.
    auto spec = [](int w, int h, const char* depth, std::optional<int> row = std::nullopt, bool null_data = false,
                   std::optional<OfxRectI> bounds = std::nullopt) {
        host::ImageSpec s;
        s.width = w;
        s.height = h;
        s.pixel_depth = depth;
        s.row_bytes = row;
        s.null_data = null_data;
        s.bounds = bounds;
        return s;
    };
    // A row must hold width times bytes per pixel, whatever its sign. For 16 byte-depth pixels
    // that is 64: 80 and -64 pass, -63 is one short. For floats it is 16 * 16 = 256, so 255 fails.
    // The rows with reversed bounds keep a valid 64, so the bounds alone cause the refusal.
    // INT_MAX minus INT_MIN is 4294967295, more than an int can hold.
    const Case cases[] = {
        {"u8", spec(16, 8, "OfxBitDepthByte"), &image_descriptor_u8, 4, true},
        {"u16", spec(16, 8, "OfxBitDepthShort"), &image_descriptor_u16, 8, true},
        {"f32", spec(16, 8, "OfxBitDepthFloat"), &image_descriptor_f32, 16, true},
        {"padded rows", spec(16, 8, "OfxBitDepthByte", 80), &image_descriptor_u8, 4, true},
        {"bottom-up rows", spec(16, 8, "OfxBitDepthByte", -64), &image_descriptor_u8, 4, true},
        {"empty image", spec(0, 0, "OfxBitDepthByte", 0, false, OfxRectI{5, 5, 5, 5}), &image_descriptor_u8, 4, false},
        {"null data", spec(16, 8, "OfxBitDepthByte", std::nullopt, true), &image_descriptor_u8, 4, false},
        {"short rows", spec(16, 8, "OfxBitDepthFloat", 255), &image_descriptor_f32, 16, false},
        {"short bottom-up rows", spec(16, 8, "OfxBitDepthByte", -63), &image_descriptor_u8, 4, false},
        {"negative width", spec(16, 8, "OfxBitDepthByte", 64, false, OfxRectI{10, 0, 0, 8}), &image_descriptor_u8, 4,
         false},
        {"negative height", spec(16, 8, "OfxBitDepthByte", 64, false, OfxRectI{0, 8, 16, 0}), &image_descriptor_u8, 4,
         false},
        {"width overflowing int", spec(16, 8, "OfxBitDepthByte", 64, false, OfxRectI{INT_MIN, 0, INT_MAX, 8}),
         &image_descriptor_u8, 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The case's label doubles as the clip name, so each case gets a clip and an image of its
        // own.
        host::Clip& clip_obj = effect->add_clip(c.what);
        clip_obj.spec = c.spec;
        auto clip = clip_get_handle(handle, c.what);
        ASSERT_TRUE(clip);
        auto image = clip_get_image(*clip, 0.0);
        ASSERT_TRUE(image);
        auto d = c.read(**image);
        if (!c.valid) {
            // Refused cases stop here, because there is no descriptor to read below.
            ASSERT_FALSE(d);
            EXPECT_EQ(d.error(), BindingError::InvalidValue);
            continue;
        }
        ASSERT_TRUE(d);
        EXPECT_EQ(d->bytes_per_pixel, c.bpp);
        // Without an explicit row length the host packs the rows: 16 shorts-depth pixels of 8
        // bytes give 128. A negative length is passed on with its sign.
        EXPECT_EQ(d->row_bytes, c.spec.row_bytes.value_or(c.spec.width * static_cast<int>(c.bpp)));
        EXPECT_EQ(d->bounds.x2, c.spec.width);
        // The pointer is the one the host gave, for bottom-up rows too; the descriptor does not
        // move it to another row.
        EXPECT_EQ(d->data, get_image_data(**image).value());
    }
}

TEST_F(Properties, DescriptorStopsAtTheFirstFailedRead) {
    effect->add_clip("Source");
    auto clip = clip_get_handle(handle, "Source");
    auto image = clip_get_image(*clip, 0.0);
    ASSERT_TRUE(image);
    // Injected once the image is open, so it hits the descriptor's reads and not the setup.
    host.fail("propGetIntN", kOfxStatErrBadHandle);
    log::CaptureSink capture;
    EXPECT_EQ(image_descriptor_u8(**image).error(), BindingError::InvalidHandle);
    const auto lines = traces(capture);
    // The bounds are read first; a single line proves that the failure ended the reads there.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::HasSubstr("\"OfxImagePropBounds\"[0] -> Err(InvalidHandle)"));
}

TEST_F(Properties, NoTraceBelowDebug) {
    host::PropertySet& set = host.create_property_set("args");
    set.set("OfxPropTime", 3.0);
    log::CaptureSink capture;
    // Info shuts out the Debug traces, but the read must still return its value and the write must
    // still reach the host.
    log::set_max_level(log::Level::Info);
    EXPECT_EQ(get_double_property(props_of(set), "OfxPropTime"), 3.0);
    EXPECT_TRUE(set_label(props_of(set), "y"));
    EXPECT_TRUE(capture.entries().empty());
    EXPECT_EQ(set.get_as<std::string>("OfxPropLabel"), "y");
}

TEST(TraceText, Doubles) {
    struct Case {
        double value;
        const char* text;
    };
    // Plain notation runs from 1e-4 up to, but not including, 1e16: 9.99e-5 and 1e16 take an
    // exponent, while 1e15 is written out. Whole numbers get a trailing .0, negative zero keeps
    // its sign, and the rows include the largest finite and the smallest subnormal double.
    const Case cases[] = {
        {1.0, "1.0"},        {0.5, "0.5"},        {-2.5, "-2.5"},   {0.0, "0.0"},
        {-0.0, "-0.0"},      {1e16, "1e16"},      {1.5e-5, "1.5e-5"}, {1e-4, "0.0001"},
        {9.99e-5, "9.99e-5"}, {1e15, "1000000000000000.0"}, {123456.789, "123456.789"}, {0.1, "0.1"},
        {1.7976931348623157e308, "1.7976931348623157e308"}, {5e-324, "5e-324"}, {-3e20, "-3e20"},
        {1920.0, "1920.0"},  {NAN, "NaN"},        {INFINITY, "inf"}, {-INFINITY, "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_double(c.value), c.text) << c.text;
    // The shortest form always reads back to the same double.
    std::mt19937_64 rng(7);
    // The fixed seed gives the same bit patterns on each run, so a failure can be repeated.
    for (int i = 0; i < 20000; ++i) {
        std::uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        // Random bits can form NaN, which never equals itself, or an infinity, whose text has
        // neither a point nor an exponent.
        if (!std::isfinite(v)) continue;
        const std::string text = format_double(v);
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
        // A point or an e keeps the text recognisable as a floating-point number, never as an int.
        EXPECT_NE(text.find_first_of(".e"), std::string::npos) << text;
    }
}

TEST(TraceText, Quoting) {
    EXPECT_EQ(quote_c_string("a\"b\\c\t\x7f\x80"), "\"a\\\"b\\\\c\\x09\\x7f\\x80\"");
    EXPECT_EQ(quote_text("a\"b\\c\t\n\r\x01"), "\"a\\\"b\\\\c\\t\\n\\r\\u{1}\"");
    // Null prints as 0x0, and other addresses as lower-case hex without padding.
    EXPECT_EQ(format_pointer(nullptr), "0x0");
    EXPECT_EQ(format_pointer(reinterpret_cast<void*>(0xABCDEF)), "0xabcdef");
}

}  // namespace
}  // namespace vantorix::ofx
