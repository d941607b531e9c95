/*
 * Wraps the host's OpenFX C suites in calls that return a `Result` instead of a raw status code.
 * `HostSuites::from_tables` copies the host's function tables into shared pointers, and the
 * handles passed around afterwards carry those pointers, so each operation tests that its suite is
 * present before using it. Most host calls go through `call`, which turns a null entry or a
 * failing status into a `BindingError`. Effects lead to property sets, parameter sets and clips;
 * parameter sets lead to typed parameters, and clips lead to images or textures that go back to
 * the host when their owner is destroyed.
 */
#include "internal.hpp"
#include "vantorix/ofx/properties.hpp"
#include "vantorix/ofx/suites.hpp"
#include "vantorix/platform/log.hpp"
#include "vantorix/platform/utf8.hpp"

#include <cstring>

namespace vantorix::ofx {

namespace {

constexpr const char* kHandleTarget = "ofx::handle";

// The copy is shallow: the new table belongs to the shared pointer, but its entries still point at
// the host's functions. A null table becomes an empty pointer, which later code reads as "suite
// not offered".
template <class Suite>
SharedSuite<Suite> copy_table(const Suite* table) {
    if (table == nullptr) return nullptr;
    return std::make_shared<const Suite>(*table);
}

// Calls a suite function after the null test of the status rule.
template <class Fn, class... A>
Result<void> call(Fn fn, A&&... args) {
    // A table can be present and still have an empty entry, so this test comes in addition to the
    // callers' own tests for the table. Both cases give the same error.
    if (fn == nullptr) return std::unexpected(BindingError::SuiteNotInitialized);
    return check_status(fn(std::forward<A>(args)...));
}

// Shared by the `define_*_param` functions, which differ in the type string, and returns the
// property set the host made for the new parameter. The name is checked first, so a bad name is
// reported even when the parameter suite is missing.
Result<PropertySetHandle> define_param(const ParamSetHandle& params, const char* type, std::string_view name) {
    auto text = to_host_text(name);
    if (!text) return std::unexpected(text.error());
    if (!params.parameter) return std::unexpected(BindingError::SuiteNotInitialized);
    // Out-parameter filled by the host; it is used only after `call` has reported success.
    OfxPropertySetHandle props = nullptr;
    // `text` owns the terminated copy and lives until the function returns, so the pointer from
    // `c_str()` stays valid throughout the host call.
    if (auto r = call(params.parameter->paramDefine, params.handle, type, text->c_str(), &props); !r)
        return std::unexpected(r.error());
    return PropertySetHandle{params.property, props};
}

// Asks the host again on each call instead of caching the set. The instance data functions below
// all begin here.
Result<OfxPropertySetHandle> effect_props(const ImageEffectHandle& effect) {
    if (!effect.image_effect) return std::unexpected(BindingError::SuiteNotInitialized);
    OfxPropertySetHandle props = nullptr;
    if (auto r = call(effect.image_effect->getPropertySet, effect.effect, &props); !r) return std::unexpected(r.error());
    return props;
}

// Gives back a raw image handle that nothing owns yet. The caller must wrap it at once so that
// `clipReleaseImage` is eventually called for it.
Result<OfxPropertySetHandle> fetch_image(const ClipHandle& clip, OfxTime time) {
    if (!clip.image_effect) return std::unexpected(BindingError::SuiteNotInitialized);
    OfxPropertySetHandle image = nullptr;
    // The null argument is the optional region, so no particular area is requested.
    if (auto r = call(clip.image_effect->clipGetImage, clip.handle, time, nullptr, &image); !r)
        return std::unexpected(r.error());
    return image;
}

// Texture counterpart of `fetch_image`. A host without the OpenGL suite gives `InvalidSuite`,
// whereas a suite that lacks the function gives `SuiteNotInitialized` through `call`.
Result<OfxPropertySetHandle> fetch_texture(const ClipHandle& clip, OfxTime time, std::optional<OfxRectD> region) {
    if (!clip.opengl_render) return std::unexpected(BindingError::InvalidSuite);
    OfxPropertySetHandle texture = nullptr;
    // Points into the by-value `region` parameter, which outlives the host call. An empty optional
    // becomes null, meaning no particular area.
    const OfxRectD* area = region ? &*region : nullptr;
    // The first null is the optional texture format, which leaves that choice to the host.
    if (auto r = call(clip.opengl_render->clipLoadTexture, clip.handle, time, nullptr, area, &texture); !r)
        return std::unexpected(r.error());
    return texture;
}

}  // namespace

// Each table is copied independently, so an absent suite leaves just its own member empty and the
// error appears when an operation needs that suite.
HostSuites HostSuites::from_tables(const SuiteTables& t) {
    HostSuites s;
    s.image_effect = copy_table(t.image_effect);
    s.property = copy_table(t.property);
    s.parameter = copy_table(t.parameter);
    s.memory = copy_table(t.memory);
    s.multi_thread = copy_table(t.multi_thread);
    s.message = copy_table(t.message);
    s.message_v2 = copy_table(t.message_v2);
    s.progress = copy_table(t.progress);
    s.progress_v2 = copy_table(t.progress_v2);
    s.timeline = copy_table(t.timeline);
    s.parametric_parameter = copy_table(t.parametric_parameter);
    s.image_effect_opengl_render = copy_table(t.image_effect_opengl_render);
    return s;
}

// ---- Image handles ----

ImageHandle::ImageHandle(SharedSuite<OfxPropertySuiteV1> property, SharedSuite<OfxImageEffectSuiteV1> image_effect,
                         OfxPropertySetHandle handle, SharedSuite<OfxImageEffectOpenGLRenderSuiteV1> opengl_render,
                         bool is_texture)
    : property_(std::move(property)),
      image_effect_(std::move(image_effect)),
      handle_(handle),
      opengl_render_(std::move(opengl_render)),
      is_texture_(is_texture) {}

// Hands the image back to the host exactly once, when its owner goes away. The flag set at
// construction picks the matching call: textures go to `clipFreeTexture`, plain images to
// `clipReleaseImage`. A destructor can't return an error, so the outcome is collected in
// `released` and logged.
ImageHandle::~ImageHandle() {
    VX_DEBUG(kHandleTarget, "Releasing data for ImageHandle {}", format_pointer(handle_));
    Result<void> released;
    if (is_texture_) {
        if (!opengl_render_)
            released = std::unexpected(BindingError::InvalidSuite);
        else
            released = call(opengl_render_->clipFreeTexture, handle_);
    } else {
        if (!image_effect_)
            released = std::unexpected(BindingError::SuiteNotInitialized);
        else
            released = call(image_effect_->clipReleaseImage, handle_);
    }
    // A refused release is reported, never retried and never fatal.
    if (!released)
        VX_ERROR(kHandleTarget, "Unable to drop image handle. This is likely a bug: {}",
                 binding_error_name(released.error()));
}

// Gives back one reader's share, for example 3 becomes 2. A guard without a cell holds no share
// and must leave the count alone.
ImageCell::Read::~Read() {
    if (cell_ != nullptr) cell_->state_.fetch_sub(1, std::memory_order_acq_rel);
}

// A plain store is enough here: while the state is -1, `borrow` refuses negative values and
// `borrow_mut` expects 0, so no other borrower can change it. The release order makes the writer's
// changes visible to the next borrower that acquires.
ImageCell::Write::~Write() {
    if (cell_ != nullptr) cell_->state_.store(0, std::memory_order_release);
}

// `state_` is 0 when free, a positive count of readers, or -1 for a single writer. A reader is
// refused at once while a writer holds the cell; nothing here waits for it to finish.
Result<ImageCell::Read> ImageCell::borrow() {
    int state = state_.load(std::memory_order_acquire);
    // A failed exchange reloads `state` with the current value, so the writer test runs again on
    // each pass. With two readers, the exchange moves 2 to 3; if another reader got there first,
    // the next pass tries 3 to 4.
    do {
        if (state < 0) return std::unexpected(BindingError::UnknownError);
    } while (!state_.compare_exchange_weak(state, state + 1, std::memory_order_acq_rel));
    return Read(this);
}

// Succeeds only from 0, so one live reader or another writer is enough to refuse it. The strong
// exchange matters because there is no loop: a spurious failure of the weak form would refuse a
// free cell.
Result<ImageCell::Write> ImageCell::borrow_mut() {
    int expected = 0;
    if (!state_.compare_exchange_strong(expected, -1, std::memory_order_acq_rel))
        return std::unexpected(BindingError::UnknownError);
    return Write(this);
}

// ---- Effect ----

Result<PropertySetHandle> effect_property_set(const ImageEffectHandle& effect) {
    auto props = effect_props(effect);
    if (!props) return std::unexpected(props.error());
    return PropertySetHandle{effect.property, *props};
}

// The parameter suite is passed along untested. If it is absent this still succeeds, and
// `define_param` or `get_param_handle` reports the error later.
Result<ParamSetHandle> effect_param_set(const ImageEffectHandle& effect) {
    if (!effect.image_effect) return std::unexpected(BindingError::SuiteNotInitialized);
    OfxParamSetHandle params = nullptr;
    if (auto r = call(effect.image_effect->getParamSet, effect.effect, &params); !r) return std::unexpected(r.error());
    return ParamSetHandle{effect.property, effect.parameter, params};
}

// Meant for the describe stage: it declares a clip and returns the property set on which the
// caller configures it. `name` goes to the host as it is, so it must be NUL-terminated.
Result<PropertySetHandle> define_clip(const ImageEffectHandle& descriptor, const char* name) {
    if (!descriptor.image_effect) return std::unexpected(BindingError::SuiteNotInitialized);
    OfxPropertySetHandle props = nullptr;
    if (auto r = call(descriptor.image_effect->clipDefine, descriptor.effect, name, &props); !r)
        return std::unexpected(r.error());
    return PropertySetHandle{descriptor.property, props};
}

// The host fills in both the clip and its property set. The image and OpenGL suites travel in the
// returned handle, because fetching and later releasing images depends on them.
Result<ClipHandle> clip_get_handle(const ImageEffectHandle& effect, const char* name) {
    if (!effect.image_effect) return std::unexpected(BindingError::SuiteNotInitialized);
    OfxImageClipHandle clip = nullptr;
    OfxPropertySetHandle props = nullptr;
    if (auto r = call(effect.image_effect->clipGetHandle, effect.effect, name, &clip, &props); !r)
        return std::unexpected(r.error());
    return ClipHandle{effect.property, effect.image_effect, clip, props, effect.opengl_render};
}

// `abort` returns a flag and not a status, so it can't go through `call`, which would read the
// answer 1 as a failed status. The null test for the entry is therefore made here.
Result<bool> effect_abort(const ImageEffectHandle& effect) {
    if (!effect.image_effect || effect.image_effect->abort == nullptr)
        return std::unexpected(BindingError::SuiteNotInitialized);
    return effect.image_effect->abort(effect.effect) != 0;
}

// ---- Instance record ----

Result<void> store_instance_block(const ImageEffectHandle& effect, InstanceBlock* block) {
    auto props = effect_props(effect);
    Result<void> stored = props ? Result<void>{} : std::unexpected(props.error());
    if (stored) {
        if (!effect.property)
            stored = std::unexpected(BindingError::SuiteNotInitialized);
        else
            stored = call(effect.property->propSetPointer, *props, "OfxPropInstanceData", 0,
                          static_cast<void*>(block));
    }
    // The caller handed the record over: whichever step failed, it is released here.
    if (!stored) block->release(block);
    return stored;
}

// Returns the stored address without taking ownership. The result can be null with no error, so
// callers must test it before use.
Result<void*> instance_data_pointer(const ImageEffectHandle& effect) {
    auto props = effect_props(effect);
    if (!props) return std::unexpected(props.error());
    if (!effect.property) return std::unexpected(BindingError::SuiteNotInitialized);
    void* address = nullptr;
    if (auto r = call(effect.property->propGetPointer, *props, "OfxPropInstanceData", 0, &address); !r)
        return std::unexpected(r.error());
    return address;
}

// The address must be one that `store_instance_block` stored, since the cast back from `void*`
// checks nothing. Null is accepted and ignored. The record is destroyed through its own `release`
// function, so this code needn't know what the record contains.
void release_instance_block(void* address) {
    if (address == nullptr) return;
    auto* block = static_cast<InstanceBlock*>(address);
    block->release(block);
}

// Overwrites the stored address with null but doesn't free the record. Whoever clears it must
// already hold the address, or the record can no longer be reached through the property.
Result<void> internal::clear_instance_data(const ImageEffectHandle& effect) {
    auto props = effect_props(effect);
    if (!props) return std::unexpected(props.error());
    if (!effect.property) return std::unexpected(BindingError::SuiteNotInitialized);
    return call(effect.property->propSetPointer, *props, "OfxPropInstanceData", 0, static_cast<void*>(nullptr));
}

// ---- Parameter set ----

template <ParamKind Kind>
Result<ParamHandle<Kind>> get_param_handle(const ParamSetHandle& params, std::string_view name) {
    auto text = to_host_text(name);
    if (!text) return std::unexpected(text.error());
    if (!params.parameter) return std::unexpected(BindingError::SuiteNotInitialized);
    OfxParamHandle param = nullptr;
    OfxPropertySetHandle props = nullptr;
    if (auto r = call(params.parameter->paramGetHandle, params.handle, text->c_str(), &param, &props); !r)
        return std::unexpected(r.error());
    return ParamHandle<Kind>{params.property, params.parameter, param, props};
}
// `Kind` is deduced from the return type. The template body is in this source file, so a kind used
// from elsewhere needs its own line here to link.
template Result<BoolParamHandle> get_param_handle(const ParamSetHandle&, std::string_view);
template Result<StringParamHandle> get_param_handle(const ParamSetHandle&, std::string_view);
template Result<DoubleParamHandle> get_param_handle(const ParamSetHandle&, std::string_view);
template Result<IntParamHandle> get_param_handle(const ParamSetHandle&, std::string_view);
template Result<ChoiceParamHandle> get_param_handle(const ParamSetHandle&, std::string_view);

Result<PropertySetHandle> define_double_param(const ParamSetHandle& p, std::string_view name) {
    return define_param(p, "OfxParamTypeDouble", name);
}
Result<PropertySetHandle> define_boolean_param(const ParamSetHandle& p, std::string_view name) {
    return define_param(p, "OfxParamTypeBoolean", name);
}
Result<PropertySetHandle> define_string_param(const ParamSetHandle& p, std::string_view name) {
    return define_param(p, "OfxParamTypeString", name);
}
Result<PropertySetHandle> define_group_param(const ParamSetHandle& p, std::string_view name) {
    return define_param(p, "OfxParamTypeGroup", name);
}
Result<PropertySetHandle> define_push_button_param(const ParamSetHandle& p, std::string_view name) {
    return define_param(p, "OfxParamTypePushButton", name);
}
// The name is fixed, so callers choose no name for the page.
Result<PropertySetHandle> define_page_param(const ParamSetHandle& p) { return define_param(p, "OfxParamTypePage", "Main"); }

// ---- Parameter values ----

namespace {

// The type the host's variadic value functions read or write for a kind.
template <ParamKind Kind>
using HostValue = std::conditional_t<Kind == ParamKind::Double, double,
                                     std::conditional_t<Kind == ParamKind::String, char*, int>>;

// Booleans arrive as an int and any nonzero value counts as true, so 2 reads as true. Strings are
// copied and checked by `from_host_text`, which is the one conversion here that can fail.
template <ParamKind Kind>
Result<ParamValue<Kind>> from_host_value(HostValue<Kind> value) {
    if constexpr (Kind == ParamKind::String)
        return from_host_text(value);
    else if constexpr (Kind == ParamKind::Boolean)
        return value != 0;
    else
        return value;
}

// Runs `set(host value)` with the value in the form the host reads: 1 or 0 for a boolean, a
// NUL-terminated copy for a string (refused with a byte 0 inside, before any call).
template <ParamKind Kind, class Set>
Result<void> with_host_value(ParamArgument<Kind> value, Set set) {
    // The copy must outlive `set`, which hands its pointer to the host; both happen inside this
    // branch.
    if constexpr (Kind == ParamKind::String) {
        auto text = to_host_text(value);
        if (!text) return std::unexpected(text.error());
        return set(static_cast<const char*>(text->c_str()));
    } else if constexpr (Kind == ParamKind::Boolean) {
        return set(value ? 1 : 0);
    } else {
        return set(value);
    }
}

}  // namespace

// The host function is variadic, so the compiler can't check the pointer's type. `HostValue` has
// to match what the host writes: a double, a `char*`, or an int for the other kinds.
template <ParamKind Kind>
Result<ParamValue<Kind>> param_get_value(const ParamHandle<Kind>& param) {
    if (!param.parameter) return std::unexpected(BindingError::SuiteNotInitialized);
    // Starts as zero or null, so a string the host leaves unset reads as empty text.
    HostValue<Kind> value{};
    if (auto r = call(param.parameter->paramGetValue, param.handle, &value); !r) return std::unexpected(r.error());
    return from_host_value<Kind>(value);
}

template <ParamKind Kind>
Result<ParamValue<Kind>> param_get_value_at_time(const ParamHandle<Kind>& param, OfxTime time) {
    if (!param.parameter) return std::unexpected(BindingError::SuiteNotInitialized);
    HostValue<Kind> value{};
    if (auto r = call(param.parameter->paramGetValueAtTime, param.handle, time, &value); !r)
        return std::unexpected(r.error());
    return from_host_value<Kind>(value);
}

// The value is converted before the suite is tested, so a string containing a byte 0 gives its
// encoding error even when the parameter suite is missing.
template <ParamKind Kind>
Result<void> param_set_value(const ParamHandle<Kind>& param, ParamArgument<Kind> value) {
    return with_host_value<Kind>(value, [&](auto host_value) -> Result<void> {
        if (!param.parameter) return std::unexpected(BindingError::SuiteNotInitialized);
        return call(param.parameter->paramSetValue, param.handle, host_value);
    });
}

template <ParamKind Kind>
Result<void> param_set_value_at_time(const ParamHandle<Kind>& param, OfxTime time, ParamArgument<Kind> value) {
    // The lambda receives an int, a double or a `const char*`, types that pass through the host's
    // variadic arguments unchanged.
    return with_host_value<Kind>(value, [&](auto host_value) -> Result<void> {
        if (!param.parameter) return std::unexpected(BindingError::SuiteNotInitialized);
        return call(param.parameter->paramSetValueAtTime, param.handle, time, host_value);
    });
}

template <ParamKind Kind>
Result<void> param_delete_all_keys(const ParamHandle<Kind>& param) {
    if (!param.parameter) return std::unexpected(BindingError::SuiteNotInitialized);
    return call(param.parameter->paramDeleteAllKeys, param.handle);
}

template <ParamKind Kind>
Result<unsigned int> param_get_num_keys(const ParamHandle<Kind>& param) {
    if (!param.parameter) return std::unexpected(BindingError::SuiteNotInitialized);
    unsigned int count = 0;
    if (auto r = call(param.parameter->paramGetNumKeys, param.handle, &count); !r) return std::unexpected(r.error());
    return count;
}

// Instantiates the six value functions for one kind. A new parameter kind needs a line below as
// well as a suitable `HostValue`.
#define VANTORIX_OFX_PARAM_VALUE_INSTANCES(K)                                                        \
    template Result<ParamValue<K>> param_get_value(const ParamHandle<K>&);                           \
    template Result<ParamValue<K>> param_get_value_at_time(const ParamHandle<K>&, OfxTime);          \
    template Result<void> param_set_value(const ParamHandle<K>&, ParamArgument<K>);                  \
    template Result<void> param_set_value_at_time(const ParamHandle<K>&, OfxTime, ParamArgument<K>); \
    template Result<void> param_delete_all_keys(const ParamHandle<K>&);                              \
    template Result<unsigned int> param_get_num_keys(const ParamHandle<K>&);
VANTORIX_OFX_PARAM_VALUE_INSTANCES(ParamKind::Boolean)
VANTORIX_OFX_PARAM_VALUE_INSTANCES(ParamKind::String)
VANTORIX_OFX_PARAM_VALUE_INSTANCES(ParamKind::Double)
VANTORIX_OFX_PARAM_VALUE_INSTANCES(ParamKind::Integer)
VANTORIX_OFX_PARAM_VALUE_INSTANCES(ParamKind::Choice)
#undef VANTORIX_OFX_PARAM_VALUE_INSTANCES

Result<bool> param_get_bool(const BoolParamHandle& param) { return param_get_value(param); }
Result<bool> param_get_bool_at_time(const BoolParamHandle& param, OfxTime time) {
    return param_get_value_at_time(param, time);
}
Result<void> param_set_bool(const BoolParamHandle& param, bool value) { return param_set_value(param, value); }
Result<std::string> param_get_string(const StringParamHandle& param) { return param_get_value(param); }
Result<void> param_set_string(const StringParamHandle& param, std::string value) {
    return param_set_value<ParamKind::String>(param, value);
}
Result<double> param_get_double_at_time(const DoubleParamHandle& param, OfxTime time) {
    return param_get_value_at_time(param, time);
}

// ---- Clip ----

Result<OfxRectD> clip_region_of_definition(const ClipHandle& clip, OfxTime time) {
    if (!clip.image_effect) return std::unexpected(BindingError::SuiteNotInitialized);
    OfxRectD rect{};
    if (auto r = call(clip.image_effect->clipGetRegionOfDefinition, clip.handle, time, &rect); !r)
        return std::unexpected(r.error());
    return rect;
}

// The returned shared pointer owns the host image: dropping the last copy runs `~ImageHandle`. The
// final `false` marks it as a plain image, so it goes back through `clipReleaseImage`.
Result<SharedImage> clip_get_image(const ClipHandle& clip, OfxTime time) {
    auto image = fetch_image(clip, time);
    if (!image) return std::unexpected(image.error());
    return std::make_shared<const ImageHandle>(clip.property, clip.image_effect, *image, clip.opengl_render, false);
}

// Fetches in the same way as `clip_get_image` but returns an `ImageCell`, where access goes
// through `borrow` or `borrow_mut`: several readers or one writer at a time.
Result<SharedImageMut> clip_get_image_mut(const ClipHandle& clip, OfxTime time) {
    auto image = fetch_image(clip, time);
    if (!image) return std::unexpected(image.error());
    return std::make_shared<ImageCell>(clip.property, clip.image_effect, *image, clip.opengl_render, false);
}

// The final `true` makes the destructor use `clipFreeTexture`. The OpenGL suite is kept in the
// handle for that later call.
Result<SharedImage> clip_load_texture(const ClipHandle& clip, OfxTime time, std::optional<OfxRectD> region) {
    auto texture = fetch_texture(clip, time, region);
    if (!texture) return std::unexpected(texture.error());
    return std::make_shared<const ImageHandle>(clip.property, clip.image_effect, *texture, clip.opengl_render, true);
}

Result<SharedImageMut> clip_load_texture_mut(const ClipHandle& clip, OfxTime time, std::optional<OfxRectD> region) {
    auto texture = fetch_texture(clip, time, region);
    if (!texture) return std::unexpected(texture.error());
    return std::make_shared<ImageCell>(clip.property, clip.image_effect, *texture, clip.opengl_render, true);
}

// ---- Text rules ----

Result<std::string> to_host_text(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::unexpected(BindingError::InvalidNameEncoding);
    return std::string(text);
}

// Copies up to the terminator, so the result doesn't depend on the host's buffer afterwards. Null
// becomes an empty string, and bytes that aren't valid UTF-8 are an error, not something to
// repair.
Result<std::string> from_host_text(const char* text) {
    if (text == nullptr) return std::string();
    std::string copy(text);
    if (!platform::is_valid_utf8(copy)) return std::unexpected(BindingError::InvalidResultEncoding);
    return copy;
}

}  // namespace vantorix::ofx
