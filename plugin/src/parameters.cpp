/*
 * Checks the parameter table at compile time and writes it to the host's descriptor.
 * describe_in_context defines the clips, then walks kParams in order: define creates the parameter
 * of a row and returns its property set, which write_properties fills in the sequence the row's
 * WriteOrder names. The first error ends the walk and is returned. Table order is definition
 * order, so a group's row stands before the rows that name it as parent.
 */
#include "parameters.hpp"

#include "vantorix/ofx/properties.hpp"

#include <array>
#include <functional>
#include <vector>

namespace vantorix::plugin {

namespace {

using T = ParamType;
using O = WriteOrder;

// What the derived lists rely on, checked where the table is compiled: the handlers find a row by
// its name and a keyframe parameter by its kind, and an adjustment added without its edit or its
// handle would silently do nothing. `unique_by`: no two rows share a key (rows without one aside).
template <class Key>
constexpr bool unique_by(Key key) {
    // Each pair is compared once, as j starts after i: 32 rows give 496 comparisons, all made by
    // the compiler.
    for (std::size_t i = 0; i < kParams.size(); ++i)
        for (std::size_t j = i + 1; j < kParams.size(); ++j)
            if (auto a = key(kParams[i]), b = key(kParams[j]); a && b && *a == *b) return false;
    return true;
}
// A double's handle may live in either of two places: FOV keeps it through its keyframe kind,
// InputRotation through its handle slot. What counts for the edit is that `on_edit` is set, not
// what it holds: both rows carry an empty Recompute{} and pass.
constexpr bool adjustments_complete() {
    for (const ParamRow& row : kParams) {
        const bool kept = row.keyframe || !std::holds_alternative<std::monostate>(row.handle);
        if ((row.type == T::Double && (!row.on_edit || !kept)) || (row.keyframe && row.type != T::Double)) return false;
    }
    return true;
}
static_assert(unique_by([](const ParamRow& row) { return std::optional(row.name); }), "two rows of one name");
static_assert(unique_by([](const ParamRow& row) { return row.keyframe ? std::optional(row.keyframe->kind) : std::nullopt; }),
              "two parameters of one keyframe kind");
static_assert(adjustments_complete(), "a double parameter needs its edit and its handle; only doubles are keyframes");
// A double's range is its own (by name) and gives its display range and its keyframes' scale.
constexpr bool ranges_complete() {
    for (const ParamRow& row : kParams) {
        // Checked both ways: a double without a range fails, and so does another type that has
        // one.
        if ((row.type == T::Double) != row.range.has_value()) return false;
        if (!row.range) continue;
        // The default is in host units, like the bounds: LensCorrectionStrength has 100.0, a
        // percentage. The negated comparison also turns down a NaN default.
        if (row.range->name != row.name || row.display_min != row.range->min || row.display_max != row.range->max ||
            !(row.range->min <= row.default_value && row.default_value <= row.range->max))
            return false;
        // The keyframe carries its own copy of the range, which must equal the row's. A double
        // without a keyframe, such as InputRotation, needs a range that names no kind.
        if (row.keyframe && (row.keyframe->range != *row.range || row.range->kind != row.keyframe->kind)) return false;
        if (!row.keyframe && row.range->kind) return false;
    }
    return true;
}
static_assert(ranges_complete(), "a double parameter needs its own range, holding its default, of its keyframe kind");
// Every range is some parameter's.
constexpr bool ranges_used() {
    // The opposite direction to ranges_complete: starting from the engine's list, it finds a range
    // that was added there without a row. The comparison is by value, since rows hold copies.
    for (const core::ParameterRange* r : core::parameter_ranges::kAll) {
        bool used = false;
        for (const ParamRow& row : kParams) used = used || (row.range && *row.range == *r);
        if (!used) return false;
    }
    return true;
}
static_assert(ranges_used(), "a range no parameter declares");
// kLoadCurrentRow is a plain index, so a row inserted before the button shifts it; without this
// check describe_in_context would leave out the wrong parameter.
static_assert(kParams[kLoadCurrentRow].name == "LoadCurrent");

// The page is the one type whose row name is not passed on.
ofx::Result<ofx::PropertySetHandle> define(const ofx::ParamSetHandle& params, const ParamRow& row) {
    switch (row.type) {
        case T::Group: return ofx::define_group_param(params, row.name);
        case T::String: return ofx::define_string_param(params, row.name);
        case T::PushButton: return ofx::define_push_button_param(params, row.name);
        case T::Boolean: return ofx::define_boolean_param(params, row.name);
        case T::Double: return ofx::define_double_param(params, row.name);
        case T::Page: return ofx::define_page_param(params);
    }
    // Reached only by a value outside the enumeration, as every enumerator returns above.
    return std::unexpected(ofx::BindingError::InvalidValue);
}

// The property writes of one row, in its order. Only the script name may fail without ending
// the description: hosts that do not script parameters refuse it.
ofx::Result<void> write_properties(const ofx::PropertySetHandle& p, const ParamRow& row) {
    // An empty text counts as success and writes nothing, so one order serves rows with and
    // without it: PositionX has no hint, ToggleOverview no parent. The steps hold references to
    // `p`, `row` and these lambdas, so they must run before this function returns.
    auto label = [&]() -> ofx::Result<void> { return row.label.empty() ? ofx::Result<void>{} : ofx::set_label(p, row.label); };
    auto hint = [&]() -> ofx::Result<void> {
        return row.hint.empty() ? ofx::Result<void>{} : ofx::set_string_property(p, "OfxParamPropHint", row.hint);
    };
    auto script = [&]() -> ofx::Result<void> {
        if (row.script_name) (void)ofx::set_string_property(p, "OfxParamPropScriptName", row.name);
        return {};
    };
    auto parent = [&]() -> ofx::Result<void> {
        return row.parent.empty() ? ofx::Result<void>{} : ofx::set_string_property(p, "OfxParamPropParent", row.parent);
    };
    using Step = std::function<ofx::Result<void>()>;
    std::vector<Step> steps;
    // An order also decides which fields are used at all. Hidden ignores label, hint and parent,
    // Status has no script name step, and only Double writes default_value, so filling such a
    // field in a row of another order has no effect.
    switch (row.order) {
        case O::Hidden:
            steps = {[&] { return ofx::set_param_secret(p, true); }, script};
            break;
        case O::Double:
            steps = {[&] { return ofx::set_double_property(p, "OfxParamPropDefault", row.default_value); },
                     [&] { return ofx::set_double_property(p, "OfxParamPropDisplayMin", row.display_min); },
                     [&] { return ofx::set_double_property(p, "OfxParamPropDisplayMax", row.display_max); },
                     label, hint, script, parent};
            break;
        case O::SingleLine: steps = {[&] { return ofx::set_string_mode_single_line(p); }, label, hint, script, parent}; break;
        case O::Status: steps = {label, hint, [&] { return ofx::set_descriptor_enabled(p, false); }, parent}; break;
        case O::ScriptFirst: steps = {label, script, hint, parent}; break;
        case O::Plain: steps = {label, hint, script, parent}; break;
    }
    // The "Main" row has only empty texts, so its Plain steps write nothing and this is its one
    // real write. As the last row it comes after the other parameters are defined.
    if (row.type == T::Page) steps.push_back([&] { return ofx::set_page_children(p); });
    for (const auto& step : steps)
        if (auto r = step(); !r) return r;
    return {};
}

}  // namespace

ofx::ActionResult describe_in_context(const ofx::ImageEffectHandle& descriptor, bool with_load_current) {
    for (const char* clip : {"Output", "Source"}) {
        auto props = ofx::define_clip(descriptor, clip);
        if (!props) return std::unexpected(props.error());
        if (auto r = ofx::set_supported_components(*props); !r) return std::unexpected(r.error());
    }
    auto params = ofx::effect_param_set(descriptor);
    if (!params) return std::unexpected(params.error());
    for (std::size_t i = 0; i < kParams.size(); ++i) {
        // Without the button 31 of the 32 rows are defined, and the others keep their order.
        if (i == kLoadCurrentRow && !with_load_current) continue;
        auto props = define(*params, kParams[i]);
        if (!props) return std::unexpected(props.error());
        if (auto r = write_properties(*props, kParams[i]); !r) return std::unexpected(r.error());
    }
    return ofx::kOfxStatOK;
}

}  // namespace vantorix::plugin
