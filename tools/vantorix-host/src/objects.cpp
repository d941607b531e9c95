/*
 * Holds the host's objects and the registry that tells which of them are alive. Constructors enter
 * an object under its address and kind and destructors take it out, so a handle can be checked
 * before it is turned back into a pointer. Effects own clips and parameter sets, and these own
 * their parts through unique pointers, so addresses given out as handles stay put while the lists
 * grow. Property sets guard their values with the one recursive host lock, which the registry
 * shares.
 */
#include "registry.hpp"
#include "vantorix/host/host.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vantorix::host {

// ---- Live-object registry ----

std::recursive_mutex& host_mutex() {
    // Made on first use, so code that runs during static initialization elsewhere finds it ready.
    static std::recursive_mutex mutex;
    return mutex;
}

namespace {
// Keyed by address and kind: an object and its first member share an address.
std::set<std::pair<const void*, ObjectKind>>& live_objects() {
    static std::set<std::pair<const void*, ObjectKind>> objects;
    return objects;
}
}  // namespace

void register_object(const void* address, ObjectKind kind) {
    std::lock_guard lock(host_mutex());
    live_objects().insert({address, kind});
}

void unregister_object(const void* address, ObjectKind kind) {
    std::lock_guard lock(host_mutex());
    live_objects().erase({address, kind});
}

// The address is compared and not dereferenced, so asking about a destroyed object is fine. The
// answer holds just while the caller keeps the host lock itself.
bool is_live(const void* address, ObjectKind kind) {
    std::lock_guard lock(host_mutex());
    return live_objects().contains({address, kind});
}

std::string show_value(const Value& v) {
    struct {
        std::string operator()(void* p) const { return fmt::format("{}", p); }
        std::string operator()(const std::string& s) const { return ofx::quote_c_string(s); }
        std::string operator()(double d) const { return fmt::format("{}", d); }
        std::string operator()(int i) const { return fmt::format("{}", i); }
    } show;
    return std::visit(show, v);
}

// ---- PropertySet ----

PropertySet::PropertySet(Host& host, std::string label) : host_(&host), label_(std::move(label)) {
    register_object(this, ObjectKind::PropertySet);
}

PropertySet::~PropertySet() { unregister_object(this, ObjectKind::PropertySet); }

void PropertySet::set(std::string_view name, Value value, int index) {
    std::lock_guard lock(host_mutex());
    // The entry is made before the index is checked: a negative index creates an empty list for a
    // new name and leaves an existing list as it was.
    auto& values = values_[std::string(name)];
    if (index < 0) return;
    // Gaps are filled with the new value itself: setting index 3 to 5 on the list [1] gives [1, 5,
    // 5, 5].
    if (values.size() <= static_cast<std::size_t>(index)) values.resize(static_cast<std::size_t>(index) + 1, value);
    values[static_cast<std::size_t>(index)] = std::move(value);
}

void PropertySet::set_all(std::string_view name, std::vector<Value> values) {
    std::lock_guard lock(host_mutex());
    values_[std::string(name)] = std::move(values);
}

void PropertySet::erase(std::string_view name) {
    std::lock_guard lock(host_mutex());
    if (auto it = values_.find(name); it != values_.end()) values_.erase(it);
}

bool PropertySet::has(std::string_view name) const {
    std::lock_guard lock(host_mutex());
    return values_.find(name) != values_.end();
}

std::optional<Value> PropertySet::get(std::string_view name, int index) const {
    std::lock_guard lock(host_mutex());
    auto it = values_.find(name);
    if (it == values_.end() || index < 0 || static_cast<std::size_t>(index) >= it->second.size()) return std::nullopt;
    // A copy, so the caller can go on using it after the lock is released.
    return it->second[static_cast<std::size_t>(index)];
}

std::vector<Value> PropertySet::get_all(std::string_view name) const {
    std::lock_guard lock(host_mutex());
    auto it = values_.find(name);
    return it == values_.end() ? std::vector<Value>{} : it->second;
}

std::vector<std::string> PropertySet::names() const {
    std::lock_guard lock(host_mutex());
    std::vector<std::string> out;
    for (const auto& [name, _] : values_) out.push_back(name);
    return out;
}

// ---- Parameters, clips, images, effects ----

Param::Param(Host& host, std::string type_, std::string name_)
    : type(std::move(type_)), name(std::move(name_)), props(host, "param:" + name) {
    // The kind of value chosen here decides how the parameter suite later reads and writes its
    // variadic argument. A type that is neither double nor string, such as OfxParamTypeBoolean,
    // starts as the int 0.
    if (type == "OfxParamTypeDouble")
        value = 0.0;
    else if (type == "OfxParamTypeString")
        value = std::string();
    else
        value = 0;
    props.set("OfxParamPropType", type);
    props.set("OfxPropName", name);
    register_object(this, ObjectKind::Param);
}

Param::~Param() { unregister_object(this, ObjectKind::Param); }

ParamSet::ParamSet(Host& host, std::string label) : props(host, std::move(label)) {
    register_object(this, ObjectKind::ParamSet);
}

ParamSet::~ParamSet() { unregister_object(this, ObjectKind::ParamSet); }

// Returns the first match, or null. The pointer survives later additions to the list, since each
// Param has its own allocation.
Param* ParamSet::find(std::string_view name) {
    for (auto& p : params)
        if (p->name == name) return p.get();
    return nullptr;
}

// The label is built from the member name, since the argument has been moved from by then; name
// must therefore be declared before props in the class.
Clip::Clip(Host& host, std::string name_) : name(std::move(name_)), props(host, "clip:" + name) {
    props.set("OfxPropName", name);
    props.set("OfxImageEffectPropPixelDepth", spec.pixel_depth);
    props.set("OfxImageEffectPropComponents", spec.components);
    props.set("OfxImageEffectPropFrameRate", 25.0);
    props.set_all("OfxImageEffectPropFrameRange", {0.0, 99.0});
    register_object(this, ObjectKind::Clip);
}

Clip::~Clip() { unregister_object(this, ObjectKind::Clip); }

// An image has no kind of its own in the registry: plug-ins get the handle of its props, which
// registers itself.
Image::Image(Host& host, std::string label) : props(host, std::move(label)) {}

Effect::Effect(Host& host, bool descriptor_, std::string label)
    : descriptor(descriptor_), props(host, label), params(host, label + ":params") {
    register_object(this, ObjectKind::Effect);
}

Effect::~Effect() { unregister_object(this, ObjectKind::Effect); }

// Adding a name twice gives back the clip already there, with its properties untouched.
Clip& Effect::add_clip(std::string name) {
    if (Clip* existing = find_clip(name)) return *existing;
    clips.push_back(std::make_unique<Clip>(props.host(), std::move(name)));
    return *clips.back();
}

Clip* Effect::find_clip(std::string_view name) {
    for (auto& c : clips)
        if (c->name == name) return c.get();
    return nullptr;
}

}  // namespace vantorix::host
