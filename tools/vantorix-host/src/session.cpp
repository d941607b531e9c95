/*
 * Drives one plug-in through its actions as a host would: load, describe, create an instance,
 * render, destroy. Each action goes through run, which calls the plug-in's main entry, records the
 * status and, once the outermost call on the thread has returned, answers the parameters the
 * plug-in set. Argument property sets are created in the host for a call and destroyed after it,
 * so results are copied out in between. The descriptor is made when first needed and serves as the
 * model for instances, which take over its clip names, parameters and defaults.
 */
#include "vantorix/host/host.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace vantorix::host {

namespace {
// How deep the calling thread is in actions and host replies: edits the plug-in made are answered
// once its outermost call has returned. Per thread, since renders run on several at once.
thread_local int depth_ = 0;
}  // namespace

Session::Session(Host& host, const OfxPlugin& plugin) : host_(host), plugin_(plugin) {}

// Closes an instance the caller left open; after an explicit destroy_instance the flag is down and
// no second action is sent.
Session::~Session() {
    if (instance_open_) destroy_instance();
}

void Session::set_host() {
    if (plugin_.setHost != nullptr) plugin_.setHost(host_.ofx_host());
    host_.event("setHost");
}

OfxStatus Session::run(const char* action, const void* handle, PropertySet* in_args, PropertySet* out_args) {
    // A plug-in without a main entry gives -1, and nothing is recorded in the history.
    if (plugin_.mainEntry == nullptr) return -1;
    const std::string name = action ? action : "(null)";
    host_.record_call("mainEntry " + name);
    // Raised around the plug-in's code, so an action run from inside it on this thread sees a
    // depth above zero and leaves the edits to the outermost call.
    ++depth_;
    const OfxStatus status = plugin_.mainEntry(action, handle, in_args ? in_args->handle() : nullptr,
                                               out_args ? out_args->handle() : nullptr);
    --depth_;
    {
        // The scope gives the lock back before deliver_plugin_edits, which runs further actions
        // and takes the same mutex.
        std::lock_guard lock(history_mutex_);
        history_.push_back({name, status, host_.thread_index()});
    }
    host_.event(fmt::format("mainEntry {} -> {}", name, status_name(status)));
    // Hosts answer a parameter the plug-in set with an InstanceChanged once the call that set it
    // has returned; the replies may set parameters again, which are answered in turn.
    if (depth_ == 0) deliver_plugin_edits();
    return status;
}

// Works in rounds. If the reply for gain makes the plug-in set mix, that edit is not answered
// inside the reply but picked up by a later round. An empty batch ends the loop, and 64 rounds are
// the limit.
void Session::deliver_plugin_edits() {
    // A plug-in that answers every change with another one would never settle; a real host
    // stops too.
    for (int round = 0; round < 64; ++round) {
        const std::vector<Param*> edits = host_.take_plugin_edits();
        if (edits.empty()) return;
        for (Param* param : edits) {
            // An edit may point to a parameter of the descriptor or of an instance since replaced.
            // The pointer is compared with the current instance's parameters before it is used,
            // and skipped when it is not among them.
            if (instance_ == nullptr || std::find_if(instance_->params.params.begin(), instance_->params.params.end(),
                                                     [&](const auto& p) { return p.get() == param; }) ==
                                            instance_->params.params.end())
                continue;
            ++depth_;  // the rounds of this loop answer what the reply sets
            const OfxStatus status = instance_changed(param->name, "OfxChangePluginEdited");
            --depth_;
            // Taken after the reply, since the actions inside instance_changed lock the same
            // mutex.
            std::lock_guard lock(history_mutex_);
            plugin_edit_replies_.push_back(fmt::format("InstanceChanged {} -> {}", param->name, status_name(status)));
        }
    }
}

OfxStatus Session::get_region_of_definition(double time) {
    const void* handle = instance_ ? instance_->handle() : nullptr;
    PropertySet& in = host_.create_property_set("getRegionOfDefinition:inArgs");
    PropertySet& out = host_.create_property_set("getRegionOfDefinition:outArgs");
    in.set("OfxPropTime", time);
    in.set_all("OfxImageEffectPropRenderScale", {1.0, 1.0});
    const OfxStatus status = run("OfxImageEffectActionGetRegionOfDefinition", handle, &in, &out);
    // Dropped before the answer is read, so that a missing or malformed one does not leave the
    // region of an earlier call.
    last_region_.reset();
    const auto values = out.get_all("OfxImageEffectPropRegionOfDefinition");
    // The region counts just when it is exactly four doubles. Four ints, or three values, leave
    // last_region_ empty.
    if (values.size() == 4 && std::all_of(values.begin(), values.end(), [](const Value& v) { return std::holds_alternative<double>(v); }))
        last_region_ = OfxRectD{std::get<double>(values[0]), std::get<double>(values[1]), std::get<double>(values[2]),
                                std::get<double>(values[3])};
    host_.destroy_property_set(in);
    host_.destroy_property_set(out);
    return status;
}

OfxStatus Session::instance_changed(const std::string& name, const std::string& reason, double time) {
    const void* handle = instance_ ? instance_->handle() : nullptr;
    PropertySet& begin = host_.create_property_set("beginInstanceChanged:inArgs");
    begin.set("OfxPropChangeReason", reason);
    PropertySet& in = host_.create_property_set("instanceChanged:inArgs");
    in.set("OfxPropType", std::string("OfxTypeParameter"));
    in.set("OfxPropName", name);
    in.set("OfxPropChangeReason", reason);
    in.set("OfxPropTime", time);
    in.set_all("OfxImageEffectPropRenderScale", {1.0, 1.0});
    ++depth_;  // the three calls are one change: what the plug-in sets in them is answered after
    run("OfxActionBeginInstanceChanged", handle, &begin);
    const OfxStatus status = run("OfxActionInstanceChanged", handle, &in);
    // Begin and End get the same argument set, so it has to outlive all three calls.
    run("OfxActionEndInstanceChanged", handle, &begin);
    --depth_;
    host_.destroy_property_set(in);
    host_.destroy_property_set(begin);
    // The runs above saw a raised depth and left the edits alone, so a top-level change answers
    // them here. Called from deliver_plugin_edits the depth is still above zero, and that loop
    // goes on with them instead of a nested one.
    if (depth_ == 0) deliver_plugin_edits();
    return status;
}

OfxStatus Session::user_edit(const std::string& name, std::optional<Value> value) {
    if (instance_ != nullptr && value) {
        // The value is written directly and not noted as a plug-in edit, so it is reported once,
        // as the user's. An unknown name or an absent value changes nothing here, but the action
        // is still sent.
        if (Param* p = instance_->params.find(name)) p->value = *value;
    }
    return instance_changed(name, "OfxChangeUserEdited");
}

OfxStatus Session::load() { return run("OfxActionLoad"); }
OfxStatus Session::unload() { return run("OfxActionUnload"); }

// Describe, describe-in-context and instance creation share this one descriptor, so what the
// plug-in defines in the first two is there for the third.
Effect& Session::ensure_descriptor() {
    if (descriptor_ == nullptr) {
        descriptor_ = &host_.create_effect(true, "descriptor");
        descriptor_->props.set("OfxPropType", std::string("OfxTypeImageEffect"));
        descriptor_->props.set("OfxPluginPropFilePath", plugin_file_path_);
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
    instance.props.set("OfxPluginPropFilePath", plugin_file_path_);
    // A descriptor that defined no clips still gets an instance with one input and one output, so
    // that render finds an "Output" to size its window by.
    if (descriptor.clips.empty()) {
        instance.add_clip("Source");
        instance.add_clip("Output");
    }
    // The name alone is carried over; the new Clip starts with its own spec and properties.
    for (const auto& clip : descriptor.clips) instance.add_clip(clip->name);
    for (const auto& param : descriptor.params.params) {
        instance.params.params.push_back(std::make_unique<Param>(host_, param->type, param->name));
        Param& made = *instance.params.params.back();
        // A new instance starts at the defaults its descriptor declares, as hosts make it, unless
        // a saved value is given; a default of another type than the parameter's is not taken.
        if (auto declared = param->props.get("OfxParamPropDefault"); declared && declared->index() == made.value.index())
            made.value = *declared;
        // Comes after the default so that the saved value wins. It is looked up by parameter name.
        if (auto saved = saved_values_.find(param->name); saved != saved_values_.end()) made.value = saved->second;
    }
    // Set before the action runs: parameters the plug-in sets while creating the instance are
    // answered at the end of run, and deliver_plugin_edits skips those that are not in instance_.
    instance_ = &instance;
    instance_open_ = true;
    return run("OfxActionCreateInstance", instance.handle());
}

OfxStatus Session::destroy_instance() {
    // The instance itself stays with the host until it is replaced, so that tests can look at it.
    instance_open_ = false;
    return run("OfxActionDestroyInstance", instance_ ? instance_->handle() : nullptr);
}

OfxStatus Session::purge_caches() { return run("OfxActionPurgeCaches", instance_ ? instance_->handle() : nullptr); }

RenderResult Session::render(const RenderArgs& args) {
    const void* handle = instance_ ? instance_->handle() : nullptr;
    const std::optional<OfxPointD> image_scale =
        args.images_at_scale ? std::optional(args.render_scale) : std::nullopt;
    OfxRectI window{0, 0, 0, 0};
    // A window given by the caller is used as it stands, without scaling. With neither a window
    // nor an "Output" clip it stays empty at 0, 0, 0, 0.
    if (args.render_window) {
        window = *args.render_window;
    } else if (instance_ != nullptr) {
        if (Clip* output = instance_->find_clip("Output")) {
            const OfxRectI b = output->spec.bounds.value_or(OfxRectI{0, 0, output->spec.width, output->spec.height});
            // The window is in the images' pixels: scaled with them (rounded outwards).
            const OfxPointD s = image_scale.value_or(OfxPointD{1.0, 1.0});
            // The rounding matches image_spec_at, so the window covers the scaled image: 101 by 51
            // pixels at scale 0.5 gives 0, 0, 51, 26.
            window = {int(std::floor(b.x1 * s.x)), int(std::floor(b.y1 * s.y)), int(std::ceil(b.x2 * s.x)),
                      int(std::ceil(b.y2 * s.y))};
        }
    }
    PropertySet& in = host_.create_property_set("render:inArgs");
    in.set("OfxPropTime", args.time);
    // The C++ type picks the kind of property: doubles for the scale, ints for the window below. A
    // plug-in that asks for the other kind gets kOfxStatErrValue.
    in.set_all("OfxImageEffectPropRenderScale", {args.render_scale.x, args.render_scale.y});
    in.set_all("OfxImageEffectPropRenderWindow", {window.x1, window.y1, window.x2, window.y2});
    in.set("OfxImageEffectPropFieldToRender", args.field);
    in.set("OfxImageEffectPropOpenGLEnabled", args.opengl_enabled);
    in.set("OfxImageEffectPropOpenCLEnabled", args.opencl_enabled);
    in.set("OfxImageEffectPropCudaEnabled", args.cuda_enabled);
    in.set("OfxImageEffectPropMetalEnabled", args.metal_enabled);
    // The queue goes in just when the caller wants OpenCL and the host has it enabled.
    const bool opencl = args.opencl_enabled && host_.opencl_enabled();
    if (opencl) in.set("OfxImageEffectPropOpenCLCommandQueue", host_.opencl_queue());
    in.set("OfxImageEffectPropSequentialRenderStatus", 0);
    in.set("OfxImageEffectPropInteractiveRenderStatus", 0);
    // A frame from an earlier render on this thread that the caller never took is not this one's.
    (void)host_.take_rendered();
    (void)host_.take_source_fetches();
    RenderResult result;
    // Both settings are per thread and are read when the plug-in fetches an image. They have to be
    // in place before the action and are put back straight after it, so that later fetches on this
    // thread are ordinary ones.
    Host::set_opencl_render_on_this_thread(opencl);
    Host::set_image_scale_on_this_thread(image_scale);
    result.status = run("OfxImageEffectActionRender", handle, &in);
    Host::set_image_scale_on_this_thread(std::nullopt);
    Host::set_opencl_render_on_this_thread(false);
    result.output = host_.take_rendered();
    result.source_fetches = host_.take_source_fetches();
    host_.destroy_property_set(in);
    return result;
}

// Short names map to the methods with their full set-up. Another name is sent to the plug-in as
// the action itself, with time 0 and scale 1 as general arguments, which lets a caller try actions
// the session has no method for.
OfxStatus Session::run_named(std::string_view name) {
    if (name == "Load") return load();
    if (name == "Unload") return unload();
    if (name == "Describe") return describe();
    if (name == "DescribeInContext") return describe_in_context();
    if (name == "CreateInstance") return create_instance();
    if (name == "DestroyInstance") return destroy_instance();
    if (name == "PurgeCaches") return purge_caches();
    if (name == "GetRegionOfDefinition") return get_region_of_definition();
    if (name == "Render" || name == "OfxImageEffectActionRender") return render({}).status;
    // The entry point wants a null-terminated string, which a string_view does not promise.
    const std::string action(name);
    // Without an instance the descriptor stands in, and is created here if need be.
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
