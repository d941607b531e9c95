/*
 * Keeps the test host's state and does the bookkeeping behind the plug-in's calls. A plug-in gets
 * suites through the C entry point, which finds the Host from the property set handle and asks it
 * for a table. The suite functions then come back to the Host to look up forced failures, log
 * calls, and register and release images. Test code sets the omissions and failure rules
 * beforehand and reads events, counts and rendered output afterwards. One recursive mutex guards
 * this state, so methods holding it can call each other; the image scale is per thread instead.
 */
#include "registry.hpp"
#include "vantorix/host/host.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace vantorix::host {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// The handle is a PropertySet's address, so it must be found live before the cast is followed. The
// set's own host answers, which keeps several hosts apart.
extern "C" const void* fetch_suite_entry(OfxPropertySetHandle host_props, const char* name, int version) {
    Lock lock(host_mutex());
    if (!is_live(host_props, ObjectKind::PropertySet) || name == nullptr) return nullptr;
    return reinterpret_cast<PropertySet*>(host_props)->host().fetch_suite(name, version);
}

}  // namespace

Host::Host() {
    Lock lock(host_mutex());
    properties_ = std::make_unique<PropertySet>(*this, "host");
    PropertySet& p = *properties_;
    p.set("OfxPropName", std::string("vantorix-host"));
    p.set("OfxPropLabel", std::string("Vantorix test host"));
    p.set_all("OfxPropAPIVersion", {1, 4});
    p.set("OfxImageEffectHostPropIsBackground", 0);
    p.set("OfxImageEffectPropSupportsMultipleClipDepths", 0);
    p.set("OfxImageEffectPropMultipleClipDepths", 0);
    p.set("OfxImageEffectPropSupportsMultiResolution", 1);
    p.set("OfxImageEffectPropSupportsTiles", 1);
    p.set("OfxImageEffectPropTemporalClipAccess", 1);
    // These are texts, unlike the int flags above. OpenCL support is announced later, by
    // enable_opencl.
    p.set("OfxImageEffectPropOpenGLRenderSupported", std::string("false"));
    p.set("OfxImageEffectPropOpenCLRenderSupported", std::string("false"));
    p.set("OfxImageEffectPropCudaRenderSupported", std::string("false"));
    p.set("OfxImageEffectPropMetalRenderSupported", std::string("false"));
    ofx_host_.host = p.handle();
    ofx_host_.fetchSuite = &fetch_suite_entry;
    // The host made last is the current one.
    current_host() = this;
}

Host::~Host() {
    Lock lock(host_mutex());
    // A host made later may have taken this place already, and its entry must survive this one's
    // end.
    if (current_host() == this) current_host() = nullptr;
}

void Host::omit_suite(std::string name, int version) {
    Lock lock(host_mutex());
    omitted_suites_.insert({std::move(name), version});
}

void Host::omit_function(std::string function) {
    Lock lock(host_mutex());
    omitted_functions_.insert(std::move(function));
}

void Host::fail(std::string function, OfxStatus status, std::optional<std::string> property, std::optional<int> index) {
    Lock lock(host_mutex());
    // Rules are tried in the order they were added, so a later rule never overrides an earlier one
    // that matches the same call; clear_failures comes first when a rule is to be replaced.
    failures_.push_back({std::move(function), std::move(property), index, status});
}

void Host::clear_failures() {
    Lock lock(host_mutex());
    failures_.clear();
}

void Host::set_abort(bool abort) {
    Lock lock(host_mutex());
    abort_ = abort;
}

Effect& Host::create_effect(bool descriptor, std::string label) {
    Lock lock(host_mutex());
    // Each effect has its own heap allocation, so the reference returned stays valid while the
    // vector grows, until destroy_effect.
    effects_.push_back(std::make_unique<Effect>(*this, descriptor, std::move(label)));
    return *effects_.back();
}

void Host::destroy_effect(Effect& effect) {
    Lock lock(host_mutex());
    std::erase_if(effects_, [&](const auto& e) { return e.get() == &effect; });
}

PropertySet& Host::create_property_set(std::string label) {
    Lock lock(host_mutex());
    property_sets_.push_back(std::make_unique<PropertySet>(*this, std::move(label)));
    return *property_sets_.back();
}

void Host::destroy_property_set(PropertySet& set) {
    Lock lock(host_mutex());
    std::erase_if(property_sets_, [&](const auto& p) { return p.get() == &set; });
}

std::vector<std::string> Host::events() const {
    Lock lock(host_mutex());
    return events_;
}

void Host::clear_events() {
    Lock lock(host_mutex());
    events_.clear();
}

ImageCounts Host::image_counts() const {
    Lock lock(host_mutex());
    return counts_;
}

std::size_t Host::live_images() const {
    Lock lock(host_mutex());
    return images_.size();
}

std::vector<std::string> Host::messages() const {
    Lock lock(host_mutex());
    return messages_;
}

void Host::event(std::string text) {
    Lock lock(host_mutex());
    events_.push_back(std::move(text));
}

void Host::add_message(std::string text) {
    Lock lock(host_mutex());
    // The event copies the text before the next line moves it away.
    events_.push_back("message " + text);
    messages_.push_back(std::move(text));
}

int Host::thread_index() const {
    Lock lock(host_mutex());
    const auto id = std::this_thread::get_id();
    auto it = thread_numbers_.find(id);
    // The size is read before the insertion, so the first thread gets 1 and the next new one 2.
    // Entries are not removed, and a thread that reuses an ended thread's id also gets its number.
    if (it == thread_numbers_.end()) it = thread_numbers_.emplace(id, static_cast<int>(thread_numbers_.size()) + 1).first;
    return it->second;
}

void Host::record_call(std::string what) const {
    Lock lock(host_mutex());
    calls_.push_back({thread_index(), std::move(what)});
}

std::vector<ThreadCall> Host::thread_calls() const {
    Lock lock(host_mutex());
    return calls_;
}

void Host::clear_thread_calls() {
    Lock lock(host_mutex());
    calls_.clear();
}

void Host::note_plugin_edit(Param& param) {
    Lock lock(host_mutex());
    // Edits of A, B and then A again leave A, B: the first edit sets the place. The pointers are
    // borrowed, so a parameter must outlive its stay in this list.
    if (std::find(plugin_edits_.begin(), plugin_edits_.end(), &param) == plugin_edits_.end()) plugin_edits_.push_back(&param);
}

std::vector<Param*> Host::take_plugin_edits() {
    Lock lock(host_mutex());
    return std::exchange(plugin_edits_, {});
}

std::optional<OfxStatus> Host::failure_for(std::string_view function, std::string_view property, int index) const {
    Lock lock(host_mutex());
    // Every suite function asks here first, so this is where the thread record is kept.
    record_call(std::string(function));
    // The first matching rule decides. A rule without a property or index matches any; one for
    // index 0 does not match a call that passes no index, since that arrives as -1.
    for (const auto& rule : failures_) {
        if (rule.function != function) continue;
        if (rule.property && *rule.property != property) continue;
        if (rule.index && *rule.index != index) continue;
        return rule.status;
    }
    return std::nullopt;
}

const void* Host::fetch_suite(std::string_view name, int version) {
    Lock lock(host_mutex());
    // Version 0 is the entry that omit_suite stores for all versions, so both keys are looked up.
    const bool left_out = omitted_suites_.contains({std::string(name), version}) ||
                          omitted_suites_.contains({std::string(name), 0});
    std::shared_ptr<void> suite = left_out ? nullptr : make_suite(*this, name, version);
    event(fmt::format("fetchSuite {} v{} -> {}", ofx::quote_c_string(name), version, suite ? "served" : "not offered"));
    if (!suite) return nullptr;
    // The plug-in gets a bare pointer, so this share keeps the table alive after the local one
    // goes.
    tables_.push_back(suite);
    return suite.get();
}

namespace {
// Renders on several threads can each have their own scale, and no lock is needed to read it.
thread_local std::optional<OfxPointD> t_image_scale;
}  // namespace

void Host::set_image_scale_on_this_thread(std::optional<OfxPointD> scale) { t_image_scale = scale; }
std::optional<OfxPointD> Host::image_scale_on_this_thread() { return t_image_scale; }

int Host::take_source_fetches() {
    Lock lock(host_mutex());
    // After three source fetches this gives 3, then 0 on the next call. A thread that fetched
    // nothing gets a fresh zero entry.
    return std::exchange(source_fetches_[thread_index()], 0);
}

Image& Host::add_image(std::unique_ptr<Image> image) {
    Lock lock(host_mutex());
    // Taken before the pointer is moved into the map; the image itself stays where it is on the
    // heap.
    Image& ref = *image;
    if (image->texture)
        ++counts_.textures_loaded;
    else
        ++counts_.images_fetched;
    if (!image->output) ++source_fetches_[image->thread];
    // The key is the handle the plug-in will hand back on release.
    images_[ref.props.handle()] = std::move(image);
    return ref;
}

bool Host::release_image(OfxPropertySetHandle handle, bool texture) {
    Lock lock(host_mutex());
    auto it = images_.find(handle);
    // An image must go back the way it came: textures through clipFreeTexture, images through
    // clipReleaseImage, each once.
    if (it == images_.end() || it->second->texture != texture) {
        // The image, if there is one, stays live, so a texture wrongly given to clipReleaseImage
        // can still be freed properly.
        ++counts_.bad_releases;
        event(fmt::format("{} of a handle that is not live", texture ? "clipFreeTexture" : "clipReleaseImage"));
        return false;
    }
    event(fmt::format("{} {}", texture ? "clipFreeTexture" : "clipReleaseImage", it->second->props.label()));
    // Must come before the pixels are moved out below, because an OpenCL output is read back here.
    release_opencl_memory(*it->second);
    if (Image& image = *it->second; image.kept_by) {
        // The buffer goes back to its clip for reuse, so such an output never reaches
        // take_rendered.
        image.kept_by->free.push_back(std::move(image.pixels));
    } else if (image.output && !image.texture) {
        const int row_bytes = image.props.get_as<int>("OfxImagePropRowBytes").value_or(0);
        const double time = image.props.get_as<double>("OfxPropTime").value_or(0.0);
        // Replaces an earlier output under the same number that has not been taken yet.
        rendered_[image.thread] = RenderedImage{image.spec, row_bytes, time, std::move(image.pixels)};
    }
    if (texture)
        ++counts_.textures_freed;
    else
        ++counts_.images_released;
    // Comes last because the image is used up to here. The handle is dead afterwards, so a second
    // release counts as a bad one.
    images_.erase(it);
    return true;
}

std::optional<RenderedImage> Host::take_rendered() {
    Lock lock(host_mutex());
    auto it = rendered_.find(thread_index());
    if (it == rendered_.end()) return std::nullopt;
    RenderedImage image = std::move(it->second);
    // Each output is handed over once; asking again without a new release gives none.
    rendered_.erase(it);
    return image;
}

std::string status_name(OfxStatus status) {
    // A name's position is its status value, so the order matters: 14 gives kOfxStatReplyDefault,
    // while 15 and -1 fall through to the plain number.
    static constexpr const char* kNames[] = {
        "kOfxStatOK",           "kOfxStatFailed",          "kOfxStatErrFatal",     "kOfxStatErrUnknown",
        "kOfxStatErrMissingHostFeature", "kOfxStatErrUnsupported", "kOfxStatErrExists", "kOfxStatErrFormat",
        "kOfxStatErrMemory",    "kOfxStatErrBadHandle",    "kOfxStatErrBadIndex",  "kOfxStatErrValue",
        "kOfxStatReplyYes",     "kOfxStatReplyNo",         "kOfxStatReplyDefault",
    };
    if (status >= 0 && status < static_cast<OfxStatus>(std::size(kNames))) return kNames[status];
    // The image-effect API's own.
    if (status == 1000) return "kOfxStatErrImageFormat";
    if (status == 1001) return "kOfxStatGPUOutOfMemory";
    if (status == 1002) return "kOfxStatGPURenderFailed";
    return fmt::format("{}", status);
}

}  // namespace vantorix::host
