/*
 * Builds effect handles straight from a test host's suite tables, so the handle functions can be
 * tested without a plug-in entry. fetch_all asks the host for the suites and wraps the tables in
 * one shared bundle; the fixture's load then builds an effect handle from four members of that
 * bundle. A handle keeps the tables it was built with, so a suite the host drops later is noticed
 * only after another load.
 */
#pragma once
// Suites fetched straight from a test host, without the dispatcher, for the handle and property
// operations.

#include "vantorix/host/host.hpp"
#include "vantorix/ofx/suites.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace vantorix::ofx::testing {

// Pointers are stored as the host returns them, with no check here, so a test can also load a host
// that has gaps.
inline std::shared_ptr<const HostSuites> fetch_all(host::Host& host) {
    OfxHost* h = host.ofx_host();
    auto get = [&](const char* name, int version) { return h->fetchSuite(h->host, name, version); };
    SuiteTables t;
    t.image_effect = static_cast<const OfxImageEffectSuiteV1*>(get("OfxImageEffectSuite", 1));
    t.property = static_cast<const OfxPropertySuiteV1*>(get("OfxPropertySuite", 1));
    t.parameter = static_cast<const OfxParameterSuiteV1*>(get("OfxParameterSuite", 1));
    t.memory = static_cast<const OfxMemorySuiteV1*>(get("OfxMemorySuite", 1));
    t.multi_thread = static_cast<const OfxMultiThreadSuiteV1*>(get("OfxMultiThreadSuite", 1));
    t.message = static_cast<const OfxMessageSuiteV1*>(get("OfxMessageSuite", 1));
    t.message_v2 = static_cast<const OfxMessageSuiteV2*>(get("OfxMessageSuite", 2));
    t.progress = static_cast<const OfxProgressSuiteV1*>(get("OfxProgressSuite", 1));
    t.progress_v2 = static_cast<const OfxProgressSuiteV2*>(get("OfxProgressSuite", 2));
    t.timeline = static_cast<const OfxTimeLineSuiteV1*>(get("OfxTimeLineSuite", 1));
    t.parametric_parameter = static_cast<const OfxParametricParameterSuiteV1*>(get("OfxParametricParameterSuite", 1));
    t.image_effect_opengl_render =
        static_cast<const OfxImageEffectOpenGLRenderSuiteV1*>(get("OfxImageEffectOpenGLRenderSuite", 1));
    return std::make_shared<const HostSuites>(HostSuites::from_tables(t));
}

class Direct : public ::testing::Test {
protected:
    // Tests that change what the host serves call this again afterwards.
    void load() {
        suites = fetch_all(host);
        // The effect is made once, so a repeated load keeps its parameters, clips and stored data
        // and replaces just the suites and the handle.
        if (effect == nullptr) {
            effect = &host.create_effect(false, "fx");
            effect->props.set("OfxPropInstanceData", static_cast<void*>(nullptr));
        }
        handle = ImageEffectHandle{effect->handle(), suites->property, suites->image_effect, suites->parameter,
                                   suites->image_effect_opengl_render};
    }
    void SetUp() override { load(); }

    PropertySetHandle props_of(host::PropertySet& set) const { return PropertySetHandle{suites->property, set.handle()}; }

    host::Host host;
    std::shared_ptr<const HostSuites> suites;
    host::Effect* effect = nullptr;
    ImageEffectHandle handle;
};

}  // namespace vantorix::ofx::testing
