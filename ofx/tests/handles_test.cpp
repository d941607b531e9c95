// Handle operations against the test host's suites: the status rule, the name and text rules,
// definitions, parameter values, clips, and the single release of images and textures.

#include "direct.hpp"
#include "test_plugin.hpp"
#include "vantorix/ofx/properties.hpp"
#include "vantorix/platform/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vantorix::ofx {
namespace {

using Handles = testing::Direct;

// Three statuses have errors of their own; the other non-zero ones tried here become UnknownError.
// That includes replies such as kOfxStatReplyYes and bare numbers such as 20 and -1.
TEST_F(Handles, StatusRule) {
    struct Case {
        OfxStatus status;
        BindingError error;
    };
    const Case cases[] = {
        {kOfxStatErrBadHandle, BindingError::InvalidHandle}, {kOfxStatErrBadIndex, BindingError::InvalidIndex},
        {kOfxStatErrValue, BindingError::InvalidValue},      {kOfxStatFailed, BindingError::UnknownError},
        {kOfxStatErrMemory, BindingError::UnknownError},     {kOfxStatReplyYes, BindingError::UnknownError},
        {kOfxStatReplyDefault, BindingError::UnknownError},  {20, BindingError::UnknownError},
        {-1, BindingError::UnknownError},
    };
    for (const auto& c : cases) {
        // Removes the previous round's failure, so just the current status applies.
        host.clear_failures();
        host.fail("getParamSet", c.status);
        auto r = effect_param_set(handle);
        ASSERT_FALSE(r) << c.status;
        EXPECT_EQ(r.error(), c.error) << c.status;
    }
    host.clear_failures();
    EXPECT_TRUE(effect_param_set(handle));
}

// A null entry in a suite table gives SuiteNotInitialized instead of a call through a null
// pointer.
TEST_F(Handles, NullSuiteFunctionIsNotCalled) {
    host.omit_function("getParamSet");
    host.omit_function("abort");
    // The handle from SetUp was built from the complete tables, so it has to be rebuilt.
    load();
    auto r = effect_param_set(handle);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), BindingError::SuiteNotInitialized);
    EXPECT_EQ(effect_abort(handle).error(), BindingError::SuiteNotInitialized);
    EXPECT_TRUE(effect_property_set(handle));  // the rest of the table still works
}

// A handle holds its own shares of the suites, so it goes on working after the bundle is gone.
TEST_F(Handles, SharesOutliveTheBundle) {
    suites.reset();
    auto props = effect_property_set(handle);
    ASSERT_TRUE(props);
    EXPECT_EQ(props->handle, effect->props.handle());
    EXPECT_EQ(handle.property.use_count(), 2);  // the handle's and the new property set's
}

// A fresh entry has no suites, so no handle can be made even for a valid effect.
TEST_F(Handles, ImageEffectHandleBeforeLoad) {
    PluginEntry entry;
    auto r = image_effect_handle_new(entry, effect->handle());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), BindingError::SuiteNotInitialized);
}

TEST_F(Handles, Definitions) {
    auto params = effect_param_set(handle);
    ASSERT_TRUE(params);
    struct Case {
        // The define functions share one signature, so a table of pointers can drive them all.
        Result<PropertySetHandle> (*define)(const ParamSetHandle&, std::string_view);
        const char* name;
        const char* type;
    };
    const Case cases[] = {
        {&define_double_param, "Fov", "OfxParamTypeDouble"},
        {&define_boolean_param, "Toggle", "OfxParamTypeBoolean"},
        {&define_string_param, "Path", "OfxParamTypeString"},
        {&define_group_param, "Group", "OfxParamTypeGroup"},
        {&define_push_button_param, "Button", "OfxParamTypePushButton"},
    };
    for (const auto& c : cases) {
        auto props = c.define(*params, c.name);
        ASSERT_TRUE(props) << c.name;
        host::Param* p = effect->params.find(c.name);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->type, c.type);
        EXPECT_EQ(props->handle, p->props.handle());
        // A name with a byte 0 never reaches the host.
        auto bad = c.define(*params, std::string_view("Bad\0Name", 8));
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error(), BindingError::InvalidNameEncoding);
    }
    // The refused names added nothing: five good definitions give five parameters. This must be
    // counted before the page adds a sixth.
    EXPECT_EQ(effect->params.params.size(), std::size(cases));
    // Takes no name from the caller; the page is called Main.
    auto page = define_page_param(*params);
    ASSERT_TRUE(page);
    ASSERT_NE(effect->params.find("Main"), nullptr);
    EXPECT_EQ(effect->params.find("Main")->type, "OfxParamTypePage");

    auto clip = define_clip(handle, "Source");
    ASSERT_TRUE(clip);
    ASSERT_NE(effect->find_clip("Source"), nullptr);
    EXPECT_EQ(clip->handle, effect->find_clip("Source")->props.handle());
}

TEST_F(Handles, ParameterValues) {
    // Puts the parameters into the host directly, so this test does not rest on the define
    // functions.
    for (auto [type, name] : {std::pair{"OfxParamTypeBoolean", "Flag"}, {"OfxParamTypeString", "Path"},
                              {"OfxParamTypeDouble", "Fov"}})
        effect->params.params.push_back(std::make_unique<host::Param>(host, type, name));
    auto params = effect_param_set(handle);
    ASSERT_TRUE(params);

    auto flag = get_param_handle<ParamKind::Boolean>(*params, "Flag");
    ASSERT_TRUE(flag);
    EXPECT_EQ(flag->props, effect->params.find("Flag")->props.handle());
    EXPECT_EQ(param_get_bool(*flag), false);
    ASSERT_TRUE(param_set_bool(*flag, true));
    // The host keeps a Boolean as an int, so true arrives as 1.
    EXPECT_EQ(std::get<int>(effect->params.find("Flag")->value), 1);
    EXPECT_EQ(param_get_bool(*flag), true);
    // The key of 0 gives false at time 5, though the plain value is still 1.
    effect->params.find("Flag")->keys[5.0] = 0;
    EXPECT_EQ(param_get_bool_at_time(*flag, 5.0), false);
    effect->params.find("Flag")->value = 7;  // any non-zero int is true
    EXPECT_EQ(param_get_bool(*flag), true);

    auto path = get_param_handle<ParamKind::String>(*params, "Path");
    ASSERT_TRUE(path);
    ASSERT_TRUE(param_set_string(*path, "/clips/a.mp4"));
    EXPECT_EQ(param_get_string(*path), "/clips/a.mp4");
    // A C string would end at the zero byte and lose the b, so the text is refused and the old
    // path stays in place.
    auto nul = param_set_string(*path, std::string("a\0b", 3));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error(), BindingError::InvalidNameEncoding);
    EXPECT_EQ(std::get<std::string>(effect->params.find("Path")->value), "/clips/a.mp4");
    // A null string from the host reads as empty text, not as an error.
    effect->params.find("Path")->value = static_cast<void*>(nullptr);
    EXPECT_EQ(param_get_string(*path), "");
    // 0xc3 opens a two-byte UTF-8 sequence that is never completed, so the read fails instead of
    // returning broken text.
    effect->params.find("Path")->value = std::string("caf\xc3");
    EXPECT_EQ(param_get_string(*path).error(), BindingError::InvalidResultEncoding);

    auto fov = get_param_handle<ParamKind::Double>(*params, "Fov");
    ASSERT_TRUE(fov);
    effect->params.find("Fov")->value = 1.25;
    // Time 10 has a key and gives 2.5; time 0 has none and gives the plain value 1.25.
    effect->params.find("Fov")->keys[10.0] = 2.5;
    EXPECT_EQ(param_get_double_at_time(*fov, 0.0), 1.25);
    EXPECT_EQ(param_get_double_at_time(*fov, 10.0), 2.5);

    host.fail("paramGetHandle", kOfxStatErrBadHandle);
    EXPECT_EQ(get_param_handle<ParamKind::Double>(*params, std::string_view("F\0ov", 4)).error(),
              BindingError::InvalidNameEncoding);  // refused before the call the host would fail
    EXPECT_EQ(get_param_handle<ParamKind::Double>(*params, "Fov").error(), BindingError::InvalidHandle);
    host.clear_failures();
    // Here the host itself rejects the unknown name, which maps to UnknownError; a missing clip
    // gives InvalidIndex instead.
    EXPECT_EQ(get_param_handle<ParamKind::Double>(*params, "Missing").error(), BindingError::UnknownError);
}

// Having no data is a success that holds null, so a caller must check the result and then the
// pointer.
TEST_F(Handles, InstanceDataPointerWhenNothingStored) {
    auto address = instance_data_pointer(handle);
    ASSERT_TRUE(address);
    EXPECT_EQ(*address, nullptr);
    auto typed = instance_data<int>(handle);
    ASSERT_TRUE(typed);
    EXPECT_EQ(*typed, nullptr);
}

TEST_F(Handles, StoredRecordIsReachable) {
    ASSERT_TRUE(set_instance_data(handle, std::string("record")));
    auto record = instance_data<std::string>(handle);
    ASSERT_TRUE(record);
    ASSERT_NE(*record, nullptr);
    EXPECT_EQ(**record, "record");
    // No DestroyInstance is dispatched here, so the test has to free the block itself.
    release_instance_block(*instance_data_pointer(handle));
}

TEST_F(Handles, ClipsAndRegion) {
    effect->add_clip("Source").region_of_definition = {0, 0, 1920, 1080};
    auto clip = clip_get_handle(handle, "Source");
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->props, effect->find_clip("Source")->props.handle());
    auto rod = clip_region_of_definition(*clip, 0.0);
    ASSERT_TRUE(rod);
    EXPECT_EQ(rod->x2, 1920);
    EXPECT_EQ(rod->y2, 1080);
    EXPECT_EQ(clip_get_handle(handle, "Missing").error(), BindingError::InvalidIndex);
}

// The host counts images and textures apart, so the totals at the end also show that each kind
// went back through its own release function.
TEST_F(Handles, ImagesReleasedOnceAfterTheLastOwner) {
    effect->add_clip("Source");
    auto clip = clip_get_handle(handle, "Source");
    ASSERT_TRUE(clip);
    log::CaptureSink capture;
    {
        auto image = clip_get_image(*clip, 0.0);
        ASSERT_TRUE(image);
        const void* raw = (*image)->handle();
        // A second owner: dropping the first one must not release the image yet.
        SharedImage second = *image;
        image->reset();
        EXPECT_EQ(host.image_counts().images_released, 0);
        second.reset();
        EXPECT_EQ(host.image_counts().images_released, 1);
        EXPECT_TRUE(capture.contains("Releasing data for ImageHandle " + format_pointer(raw)));
    }
    {
        auto texture = clip_load_texture(*clip, 0.0, OfxRectD{0, 0, 8, 8});
        ASSERT_TRUE(texture);
        EXPECT_TRUE((*texture)->is_texture());
    }
    {
        auto writable = clip_get_image_mut(*clip, 0.0);
        ASSERT_TRUE(writable);
        // While this write borrow is held, a second write borrow and a read borrow are both
        // refused.
        auto write = (*writable)->borrow_mut();
        ASSERT_TRUE(write);
        EXPECT_FALSE((*writable)->borrow_mut());
        EXPECT_FALSE((*writable)->borrow());
    }
    {
        auto writable = clip_load_texture_mut(*clip, 0.0);
        ASSERT_TRUE(writable);
        // Read borrows may overlap, but together they keep a write borrow out.
        auto r1 = (*writable)->borrow();
        auto r2 = (*writable)->borrow();
        EXPECT_TRUE(r1 && r2);
        EXPECT_FALSE((*writable)->borrow_mut());
    }
    const auto counts = host.image_counts();
    // The blocks above made one read-only and one writable fetch of each kind, hence two of each.
    EXPECT_EQ(counts.images_fetched, 2);
    EXPECT_EQ(counts.images_released, 2);
    EXPECT_EQ(counts.textures_loaded, 2);
    EXPECT_EQ(counts.textures_freed, 2);
    EXPECT_EQ(counts.bad_releases, 0);
    EXPECT_EQ(host.live_images(), 0u);
}

// A missing suite gives InvalidSuite, while a suite that is present with a null function gives
// SuiteNotInitialized, as in the next test. Images do not depend on the OpenGL suite.
TEST_F(Handles, TexturesWithoutTheOpenGLSuite) {
    host.omit_suite("OfxImageEffectOpenGLRenderSuite");
    load();
    effect->add_clip("Source");
    auto clip = clip_get_handle(handle, "Source");
    ASSERT_TRUE(clip);
    EXPECT_FALSE(clip->opengl_render);
    EXPECT_EQ(clip_load_texture(*clip, 0.0).error(), BindingError::InvalidSuite);
    EXPECT_EQ(clip_load_texture_mut(*clip, 0.0).error(), BindingError::InvalidSuite);
    EXPECT_EQ(host.image_counts().textures_loaded, 0);
    // The returned image is a temporary, so it is released at the end of this statement.
    EXPECT_TRUE(clip_get_image(*clip, 0.0));
    EXPECT_EQ(host.image_counts().images_released, 1);
}

TEST_F(Handles, NullTextureLoaderIsNotCalled) {
    host.omit_function("clipLoadTexture");
    load();
    effect->add_clip("Source");
    auto clip = clip_get_handle(handle, "Source");
    EXPECT_EQ(clip_load_texture(*clip, 0.0).error(), BindingError::SuiteNotInitialized);
}

// A refused fetch creates no owner and so nothing to release. A refused release happens as the
// last owner goes out of scope, where no error can be returned, so it is logged.
TEST_F(Handles, RefusedFetchAndRefusedRelease) {
    effect->add_clip("Source");
    auto clip = clip_get_handle(handle, "Source");
    ASSERT_TRUE(clip);
    host.fail("clipGetImage", kOfxStatFailed);
    EXPECT_EQ(clip_get_image(*clip, 3.0).error(), BindingError::UnknownError);
    host.clear_failures();
    EXPECT_EQ(host.image_counts().images_fetched, 0);

    log::CaptureSink capture;
    host.fail("clipReleaseImage", kOfxStatErrBadHandle);
    {
        auto image = clip_get_image(*clip, 0.0);
        ASSERT_TRUE(image);
    }
    const auto errors = capture.filter(log::Level::Error, "ofx::handle");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message, "Unable to drop image handle. This is likely a bug: InvalidHandle");
    // Not tried again; the host still holds the image.
    EXPECT_EQ(host.image_counts().images_released, 0);
    EXPECT_EQ(host.live_images(), 1u);
}

TEST_F(Handles, Abort) {
    // The result holds a value here: false means the host has not asked to stop, not that the call
    // failed.
    EXPECT_EQ(effect_abort(handle), false);
    host.set_abort(true);
    EXPECT_EQ(effect_abort(handle), true);
}

}  // namespace
}  // namespace vantorix::ofx
