#include "vantorix/host/host.hpp"

#include <fmt/format.h>

namespace vantorix::host {

Session::Session(Host& host, const OfxPlugin& plugin) : host_(host), plugin_(plugin) {}

void Session::set_host() {
    if (plugin_.setHost != nullptr) plugin_.setHost(host_.ofx_host());
    host_.event("setHost");
}

OfxStatus Session::run(const char* action, const void* handle, PropertySet* in_args, PropertySet* out_args) {
    if (plugin_.mainEntry == nullptr) return -1;
    const OfxStatus status = plugin_.mainEntry(action, handle, in_args ? in_args->handle() : nullptr,
                                               out_args ? out_args->handle() : nullptr);
    history_.push_back({action ? action : "(null)", status});
    host_.event(fmt::format("mainEntry {} -> {}", action ? action : "(null)", status_name(status)));
    return status;
}

OfxStatus Session::load() { return run("OfxActionLoad"); }
OfxStatus Session::unload() { return run("OfxActionUnload"); }

Effect& Session::ensure_descriptor() {
    if (descriptor_ == nullptr) {
        descriptor_ = &host_.create_effect(true, "descriptor");
        descriptor_->props.set("OfxPropType", std::string("OfxTypeImageEffect"));
        descriptor_->props.set("OfxPluginPropFilePath", std::string("/usr/OFX/Plugins/Vantorix.ofx.bundle"));
        descriptor_->props.set("OfxImageEffectPropContext", std::string("OfxImageEffectContextFilter"));
    }
    return *descriptor_;
}

OfxStatus Session::describe() { return run("OfxActionDescribe", ensure_descriptor().handle()); }

OfxStatus Session::describe_in_context(const std::string& context) {
    Effect& descriptor = ensure_descriptor();
    PropertySet& in = host_.create_property_set("describeInContext:inArgs");
    in.set("OfxImageEffectPropContext", context);
    const OfxStatus status = run("OfxImageEffectActionDescribeInContext", descriptor.handle(), &in);
    host_.destroy_property_set(in);
    return status;
}

OfxStatus Session::create_instance() {
    Effect& descriptor = ensure_descriptor();
    Effect& instance = host_.create_effect(false, "instance");
    instance.props.set("OfxPropType", std::string("OfxTypeImageEffectInstance"));
    instance.props.set("OfxImageEffectPropContext", std::string("OfxImageEffectContextFilter"));
    instance.props.set("OfxPropInstanceData", static_cast<void*>(nullptr));
    instance.props.set("OfxPluginPropFilePath", std::string("/usr/OFX/Plugins/Vantorix.ofx.bundle"));
    if (descriptor.clips.empty()) {
        instance.add_clip("Source");
        instance.add_clip("Output");
    }
    for (const auto& clip : descriptor.clips) instance.add_clip(clip->name);
    for (const auto& param : descriptor.params.params)
        instance.params.params.push_back(std::make_unique<Param>(host_, param->type, param->name));
    instance_ = &instance;
    return run("OfxActionCreateInstance", instance.handle());
}

OfxStatus Session::destroy_instance() {
    // The instance itself stays with the host until it is replaced, so that tests can look at it.
    return run("OfxActionDestroyInstance", instance_ ? instance_->handle() : nullptr);
}

OfxStatus Session::purge_caches() { return run("OfxActionPurgeCaches", instance_ ? instance_->handle() : nullptr); }

OfxStatus Session::run_named(std::string_view name) {
    if (name == "Load") return load();
    if (name == "Unload") return unload();
    if (name == "Describe") return describe();
    if (name == "DescribeInContext") return describe_in_context();
    if (name == "CreateInstance") return create_instance();
    if (name == "DestroyInstance") return destroy_instance();
    if (name == "PurgeCaches") return purge_caches();
    const std::string action(name);
    const void* handle = instance_ ? static_cast<const void*>(instance_->handle())
                                   : static_cast<const void*>(ensure_descriptor().handle());
    PropertySet& in = host_.create_property_set("inArgs");
    PropertySet& out = host_.create_property_set("outArgs");
    in.set("OfxPropTime", 0.0);
    in.set_all("OfxImageEffectPropRenderScale", {1.0, 1.0});
    const OfxStatus status = run(action.c_str(), handle, &in, &out);
    host_.destroy_property_set(in);
    host_.destroy_property_set(out);
    return status;
}

}  // namespace vantorix::host
