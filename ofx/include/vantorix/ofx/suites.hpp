#pragma once
// The fetched host suites and the typed handles that pair one host handle with the suites needed
// to act on it. Suite tables are copied once on Load and shared (atomically counted) by every
// handle built from them, so a handle stays usable after the bundle that made it is gone.

#include "vantorix/ofx/error.hpp"
#include "vantorix/ofx/ofx_api.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace vantorix::ofx {

template <class Suite>
using SharedSuite = std::shared_ptr<const Suite>;

// The raw tables the host returned from fetchSuite; a null member was not offered.
struct SuiteTables {
    const OfxImageEffectSuiteV1* image_effect = nullptr;
    const OfxPropertySuiteV1* property = nullptr;
    const OfxParameterSuiteV1* parameter = nullptr;
    const OfxMemorySuiteV1* memory = nullptr;
    const OfxMultiThreadSuiteV1* multi_thread = nullptr;
    const OfxMessageSuiteV1* message = nullptr;
    const OfxMessageSuiteV2* message_v2 = nullptr;
    const OfxProgressSuiteV1* progress = nullptr;
    const OfxProgressSuiteV2* progress_v2 = nullptr;
    const OfxTimeLineSuiteV1* timeline = nullptr;
    const OfxParametricParameterSuiteV1* parametric_parameter = nullptr;
    const OfxImageEffectOpenGLRenderSuiteV1* image_effect_opengl_render = nullptr;
};

struct HostSuites {
    SharedSuite<OfxImageEffectSuiteV1> image_effect;
    SharedSuite<OfxPropertySuiteV1> property;
    SharedSuite<OfxParameterSuiteV1> parameter;
    SharedSuite<OfxMemorySuiteV1> memory;
    SharedSuite<OfxMultiThreadSuiteV1> multi_thread;
    SharedSuite<OfxMessageSuiteV1> message;
    SharedSuite<OfxMessageSuiteV2> message_v2;  // optional
    SharedSuite<OfxProgressSuiteV1> progress;
    SharedSuite<OfxProgressSuiteV2> progress_v2;  // optional
    SharedSuite<OfxTimeLineSuiteV1> timeline;
    SharedSuite<OfxParametricParameterSuiteV1> parametric_parameter;  // optional
    SharedSuite<OfxImageEffectOpenGLRenderSuiteV1> image_effect_opengl_render;  // optional

    // Copies every table that is present; the host's tables are not read again.
    static HostSuites from_tables(const SuiteTables& tables);
};

struct PropertySetHandle {
    SharedSuite<OfxPropertySuiteV1> property;
    OfxPropertySetHandle handle = nullptr;
};

struct ImageEffectHandle {
    OfxImageEffectHandle effect = nullptr;
    SharedSuite<OfxPropertySuiteV1> property;
    SharedSuite<OfxImageEffectSuiteV1> image_effect;
    SharedSuite<OfxParameterSuiteV1> parameter;
    SharedSuite<OfxImageEffectOpenGLRenderSuiteV1> opengl_render;  // empty without the suite
};

struct ParamSetHandle {
    SharedSuite<OfxPropertySuiteV1> property;
    SharedSuite<OfxParameterSuiteV1> parameter;
    OfxParamSetHandle handle = nullptr;
};

enum class ParamKind : std::uint8_t { Boolean, String, Double, Integer, Choice };

// One instance parameter, typed by its value kind so that only the fitting value operations exist.
template <ParamKind Kind>
struct ParamHandle {
    SharedSuite<OfxPropertySuiteV1> property;
    SharedSuite<OfxParameterSuiteV1> parameter;
    OfxParamHandle handle = nullptr;
    OfxPropertySetHandle props = nullptr;
};
using BoolParamHandle = ParamHandle<ParamKind::Boolean>;
using StringParamHandle = ParamHandle<ParamKind::String>;
using DoubleParamHandle = ParamHandle<ParamKind::Double>;
using IntParamHandle = ParamHandle<ParamKind::Integer>;
using ChoiceParamHandle = ParamHandle<ParamKind::Choice>;

// The value a parameter kind reads and writes: bool, std::string, double, int, and for a choice
// the int index of the chosen option.
template <ParamKind Kind>
struct ParamValueOf {
    using type = int;
};
template <>
struct ParamValueOf<ParamKind::Boolean> {
    using type = bool;
};
template <>
struct ParamValueOf<ParamKind::String> {
    using type = std::string;
};
template <>
struct ParamValueOf<ParamKind::Double> {
    using type = double;
};
template <ParamKind Kind>
using ParamValue = typename ParamValueOf<Kind>::type;
// What a setter takes: a view for strings (copied and NUL-checked before the call), else the value.
template <ParamKind Kind>
using ParamArgument = std::conditional_t<Kind == ParamKind::String, std::string_view, ParamValue<Kind>>;

struct ClipHandle {
    SharedSuite<OfxPropertySuiteV1> property;
    SharedSuite<OfxImageEffectSuiteV1> image_effect;
    OfxImageClipHandle handle = nullptr;
    OfxPropertySetHandle props = nullptr;
    SharedSuite<OfxImageEffectOpenGLRenderSuiteV1> opengl_render;  // may be empty
};

// A fetched image or texture. It goes back to the host (clipReleaseImage or clipFreeTexture) when
// it is destroyed, which happens once: it is only ever held through shared ownership.
class ImageHandle {
public:
    ImageHandle(SharedSuite<OfxPropertySuiteV1> property, SharedSuite<OfxImageEffectSuiteV1> image_effect,
                OfxPropertySetHandle handle, SharedSuite<OfxImageEffectOpenGLRenderSuiteV1> opengl_render,
                bool is_texture);
    ~ImageHandle();
    ImageHandle(const ImageHandle&) = delete;
    ImageHandle& operator=(const ImageHandle&) = delete;

    const SharedSuite<OfxPropertySuiteV1>& property() const { return property_; }
    OfxPropertySetHandle handle() const { return handle_; }
    bool is_texture() const { return is_texture_; }

private:
    SharedSuite<OfxPropertySuiteV1> property_;
    SharedSuite<OfxImageEffectSuiteV1> image_effect_;
    OfxPropertySetHandle handle_;
    SharedSuite<OfxImageEffectOpenGLRenderSuiteV1> opengl_render_;
    bool is_texture_;
};

using SharedImage = std::shared_ptr<const ImageHandle>;

// A shared cell around a writable image: any number of readers, or one writer. Asking for access
// that conflicts with access already held is refused (UnknownError), never a stop or a wait.
class ImageCell {
public:
    class Read {
    public:
        Read(Read&& other) noexcept : cell_(std::exchange(other.cell_, nullptr)) {}
        Read& operator=(Read&&) = delete;
        ~Read();
        const ImageHandle& operator*() const { return cell_->image_; }
        const ImageHandle* operator->() const { return &cell_->image_; }

    private:
        friend class ImageCell;
        explicit Read(ImageCell* cell) : cell_(cell) {}
        ImageCell* cell_;
    };
    class Write {
    public:
        Write(Write&& other) noexcept : cell_(std::exchange(other.cell_, nullptr)) {}
        Write& operator=(Write&&) = delete;
        ~Write();
        ImageHandle& operator*() const { return cell_->image_; }
        ImageHandle* operator->() const { return &cell_->image_; }

    private:
        friend class ImageCell;
        explicit Write(ImageCell* cell) : cell_(cell) {}
        ImageCell* cell_;
    };

    template <class... A>
    explicit ImageCell(A&&... args) : image_(std::forward<A>(args)...) {}

    Result<Read> borrow();
    Result<Write> borrow_mut();

private:
    ImageHandle image_;
    std::atomic<int> state_{0};  // readers held, or -1 while written
};

using SharedImageMut = std::shared_ptr<ImageCell>;

// ---- Bundle and effect handle ----

Result<PropertySetHandle> effect_property_set(const ImageEffectHandle& effect);
Result<ParamSetHandle> effect_param_set(const ImageEffectHandle& effect);
Result<PropertySetHandle> define_clip(const ImageEffectHandle& descriptor, const char* name);
Result<ClipHandle> clip_get_handle(const ImageEffectHandle& effect, const char* name);
Result<bool> effect_abort(const ImageEffectHandle& effect);

// ---- Instance record ----

// The heap block that holds the plug-in's instance record; it carries its own release, since the
// binding does not know the record's type.
struct InstanceBlock {
    void (*release)(InstanceBlock* block);
};

template <class T>
struct TypedInstanceBlock : InstanceBlock {
    T value;
    explicit TypedInstanceBlock(T&& v) : InstanceBlock{&TypedInstanceBlock::destroy}, value(std::move(v)) {}
    static void destroy(InstanceBlock* block) { delete static_cast<TypedInstanceBlock*>(block); }
};

// Stores the block's address in "OfxPropInstanceData". On any failure the block is released.
Result<void> store_instance_block(const ImageEffectHandle& effect, InstanceBlock* block);

template <class T>
Result<void> set_instance_data(const ImageEffectHandle& effect, T record) {
    return store_instance_block(effect, new TypedInstanceBlock<T>(std::move(record)));
}

// The address stored in "OfxPropInstanceData" (null when nothing was stored); takes nothing over.
Result<void*> instance_data_pointer(const ImageEffectHandle& effect);

// The record stored by set_instance_data<T>, or null when nothing was stored.
template <class T>
Result<T*> instance_data(const ImageEffectHandle& effect) {
    auto address = instance_data_pointer(effect);
    if (!address) return std::unexpected(address.error());
    if (*address == nullptr) return static_cast<T*>(nullptr);
    return &static_cast<TypedInstanceBlock<T>*>(static_cast<InstanceBlock*>(*address))->value;
}

// Releases a block stored by store_instance_block (null is ignored).
void release_instance_block(void* address);

// ---- Parameter set ----

template <ParamKind Kind>
Result<ParamHandle<Kind>> get_param_handle(const ParamSetHandle& params, std::string_view name);
extern template Result<BoolParamHandle> get_param_handle(const ParamSetHandle&, std::string_view);
extern template Result<StringParamHandle> get_param_handle(const ParamSetHandle&, std::string_view);
extern template Result<DoubleParamHandle> get_param_handle(const ParamSetHandle&, std::string_view);
extern template Result<IntParamHandle> get_param_handle(const ParamSetHandle&, std::string_view);
extern template Result<ChoiceParamHandle> get_param_handle(const ParamSetHandle&, std::string_view);

Result<PropertySetHandle> define_double_param(const ParamSetHandle& params, std::string_view name);
Result<PropertySetHandle> define_boolean_param(const ParamSetHandle& params, std::string_view name);
Result<PropertySetHandle> define_string_param(const ParamSetHandle& params, std::string_view name);
Result<PropertySetHandle> define_group_param(const ParamSetHandle& params, std::string_view name);
Result<PropertySetHandle> define_push_button_param(const ParamSetHandle& params, std::string_view name);
Result<PropertySetHandle> define_page_param(const ParamSetHandle& params);

// ---- Parameter values ----
//
// One typed wrapper per parameter-suite call the plug-in makes, for every value kind. Each tests
// the suite function first (null: SuiteNotInitialized, no call), maps a failing host status
// (9 InvalidHandle, 10 InvalidIndex, 11 InvalidValue, else UnknownError) and reads its out-value
// only on success. Strings follow the text rules: a value holding a byte 0 is InvalidNameEncoding
// before any call; a host text that is not UTF-8 is InvalidResultEncoding; a null host text reads
// as empty. Values are copied at once: nothing returned points into host memory.

// paramGetValue: the current (or, for an animated parameter, the host's current-time) value.
template <ParamKind Kind>
Result<ParamValue<Kind>> param_get_value(const ParamHandle<Kind>& param);
// paramGetValueAtTime: the value at `time` (frames).
template <ParamKind Kind>
Result<ParamValue<Kind>> param_get_value_at_time(const ParamHandle<Kind>& param, OfxTime time);
// paramSetValue. The host answers with a "plug-in edited" InstanceChanged.
template <ParamKind Kind>
Result<void> param_set_value(const ParamHandle<Kind>& param, ParamArgument<Kind> value);
// paramSetValueAtTime: sets (or adds) the key at `time`.
template <ParamKind Kind>
Result<void> param_set_value_at_time(const ParamHandle<Kind>& param, OfxTime time, ParamArgument<Kind> value);
// paramDeleteAllKeys: the parameter keeps its current value and is no longer animated.
template <ParamKind Kind>
Result<void> param_delete_all_keys(const ParamHandle<Kind>& param);
// paramGetNumKeys: the number of keys (0 for a parameter that is not animated).
template <ParamKind Kind>
Result<unsigned int> param_get_num_keys(const ParamHandle<Kind>& param);

#define VANTORIX_OFX_PARAM_VALUE_EXTERN(K)                                                                  \
    extern template Result<ParamValue<K>> param_get_value(const ParamHandle<K>&);                           \
    extern template Result<ParamValue<K>> param_get_value_at_time(const ParamHandle<K>&, OfxTime);          \
    extern template Result<void> param_set_value(const ParamHandle<K>&, ParamArgument<K>);                  \
    extern template Result<void> param_set_value_at_time(const ParamHandle<K>&, OfxTime, ParamArgument<K>); \
    extern template Result<void> param_delete_all_keys(const ParamHandle<K>&);                              \
    extern template Result<unsigned int> param_get_num_keys(const ParamHandle<K>&);
VANTORIX_OFX_PARAM_VALUE_EXTERN(ParamKind::Boolean)
VANTORIX_OFX_PARAM_VALUE_EXTERN(ParamKind::String)
VANTORIX_OFX_PARAM_VALUE_EXTERN(ParamKind::Double)
VANTORIX_OFX_PARAM_VALUE_EXTERN(ParamKind::Integer)
VANTORIX_OFX_PARAM_VALUE_EXTERN(ParamKind::Choice)
#undef VANTORIX_OFX_PARAM_VALUE_EXTERN

// The older names, kept for their callers: the same calls as the typed wrappers above.

Result<bool> param_get_bool(const BoolParamHandle& param);
Result<bool> param_get_bool_at_time(const BoolParamHandle& param, OfxTime time);
Result<void> param_set_bool(const BoolParamHandle& param, bool value);
Result<std::string> param_get_string(const StringParamHandle& param);
Result<void> param_set_string(const StringParamHandle& param, std::string value);
Result<double> param_get_double_at_time(const DoubleParamHandle& param, OfxTime time);

// ---- Clip ----

Result<OfxRectD> clip_region_of_definition(const ClipHandle& clip, OfxTime time);
Result<SharedImage> clip_get_image(const ClipHandle& clip, OfxTime time);
Result<SharedImageMut> clip_get_image_mut(const ClipHandle& clip, OfxTime time);
Result<SharedImage> clip_load_texture(const ClipHandle& clip, OfxTime time,
                                      std::optional<OfxRectD> region = std::nullopt);
Result<SharedImageMut> clip_load_texture_mut(const ClipHandle& clip, OfxTime time,
                                             std::optional<OfxRectD> region = std::nullopt);

// ---- Helpers shared by the binding's operations ----

// Text handed to the host: NUL-terminated copy, refused when it holds a byte 0.
Result<std::string> to_host_text(std::string_view text);
// Text from the host: copied at once; null reads as empty; must be UTF-8.
Result<std::string> from_host_text(const char* text);

}  // namespace vantorix::ofx
