/*
 * Defines one small struct per action and gathers them in the variant Action, which a Plugin
 * receives through execute together with a PluginContext. The macros generate the structs, so the
 * name text and the argument types of an action follow from a single token. An implementation
 * picks the active alternative, reads the handle and argument sets it carries, uses the context's
 * suites to talk to the host, and answers with an ActionResult. The argument types have to be
 * generated before the actions that contain them.
 */
#pragma once
// The typed actions handed to the plug-in object, and the interface it implements.

#include "vantorix/ofx/error.hpp"
#include "vantorix/ofx/suites.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace vantorix::ofx {

// Argument property sets of the actions; distinct types so that each action reads only its own.
#define VANTORIX_OFX_ARGS(Name)                                    \
    struct Name {                                                  \
        PropertySetHandle props;                                   \
        static constexpr std::string_view type_name = #Name;       \
    };
// Each line yields a wrapper around one property set plus its own name as text. The names must be
// an action name followed by InArgs or OutArgs, because the action macros below build exactly
// those identifiers by token pasting.
VANTORIX_OFX_ARGS(DescribeInContextInArgs)
VANTORIX_OFX_ARGS(GetRegionOfDefinitionInArgs)
VANTORIX_OFX_ARGS(GetRegionOfDefinitionOutArgs)
VANTORIX_OFX_ARGS(GetRegionsOfInterestInArgs)
VANTORIX_OFX_ARGS(GetRegionsOfInterestOutArgs)
VANTORIX_OFX_ARGS(BeginInstanceChangedInArgs)
VANTORIX_OFX_ARGS(InstanceChangedInArgs)
VANTORIX_OFX_ARGS(EndInstanceChangedInArgs)
VANTORIX_OFX_ARGS(BeginSequenceRenderInArgs)
VANTORIX_OFX_ARGS(RenderInArgs)
VANTORIX_OFX_ARGS(EndSequenceRenderInArgs)
VANTORIX_OFX_ARGS(GetClipPreferencesOutArgs)
VANTORIX_OFX_ARGS(GetTimeDomainOutArgs)
VANTORIX_OFX_ARGS(IsIdentityInArgs)
VANTORIX_OFX_ARGS(IsIdentityOutArgs)
#undef VANTORIX_OFX_ARGS

namespace action {
// Load and Unload concern the plug-in as a whole and carry no effect handle, so code that handles
// every alternative cannot assume a handle member.
struct Load { static constexpr std::string_view name = "Load"; };
struct Unload { static constexpr std::string_view name = "Unload"; };
// For actions with a handle and no argument sets. The name is taken from the struct's own token,
// so renaming an action changes its text too.
#define VANTORIX_OFX_ACTION_H(Name)                          \
    struct Name {                                            \
        static constexpr std::string_view name = #Name;      \
        ImageEffectHandle handle;                            \
    };
// Pastes the argument type from the action name: Render gets a member of type RenderInArgs. An
// action without a matching argument struct above does not compile.
#define VANTORIX_OFX_ACTION_HI(Name)                         \
    struct Name {                                            \
        static constexpr std::string_view name = #Name;      \
        ImageEffectHandle handle;                            \
        Name##InArgs in_args;                                \
    };
#define VANTORIX_OFX_ACTION_HO(Name)                         \
    struct Name {                                            \
        static constexpr std::string_view name = #Name;      \
        ImageEffectHandle handle;                            \
        Name##OutArgs out_args;                              \
    };
// For actions that both read arguments and write results; the host's answer is expected in
// out_args.
#define VANTORIX_OFX_ACTION_HIO(Name)                        \
    struct Name {                                            \
        static constexpr std::string_view name = #Name;      \
        ImageEffectHandle handle;                            \
        Name##InArgs in_args;                                \
        Name##OutArgs out_args;                              \
    };
// The macro chosen for an action decides which argument sets its code can reach. This list keeps
// the order of the variant below; a new action must be added in both places.
VANTORIX_OFX_ACTION_H(Describe)
VANTORIX_OFX_ACTION_HI(DescribeInContext)
VANTORIX_OFX_ACTION_H(CreateInstance)
VANTORIX_OFX_ACTION_H(DestroyInstance)
VANTORIX_OFX_ACTION_HIO(GetRegionOfDefinition)
VANTORIX_OFX_ACTION_HIO(GetRegionsOfInterest)
VANTORIX_OFX_ACTION_HI(BeginInstanceChanged)
VANTORIX_OFX_ACTION_HI(InstanceChanged)
VANTORIX_OFX_ACTION_HI(EndInstanceChanged)
VANTORIX_OFX_ACTION_H(SyncPrivateData)
VANTORIX_OFX_ACTION_H(PurgeCaches)
VANTORIX_OFX_ACTION_HI(BeginSequenceRender)
VANTORIX_OFX_ACTION_HI(Render)
VANTORIX_OFX_ACTION_HI(EndSequenceRender)
VANTORIX_OFX_ACTION_HO(GetClipPreferences)
VANTORIX_OFX_ACTION_HO(GetTimeDomain)
VANTORIX_OFX_ACTION_HIO(IsIdentity)
VANTORIX_OFX_ACTION_H(OpenGLContextAttached)
VANTORIX_OFX_ACTION_H(OpenGLContextDetached)
#undef VANTORIX_OFX_ACTION_H
#undef VANTORIX_OFX_ACTION_HI
#undef VANTORIX_OFX_ACTION_HO
#undef VANTORIX_OFX_ACTION_HIO
}  // namespace action

// In the order of the typed action's variants (index 0 Load … 20 OpenGLContextDetached).
using Action = std::variant<action::Load, action::Unload, action::Describe, action::DescribeInContext,
                            action::CreateInstance, action::DestroyInstance, action::GetRegionOfDefinition,
                            action::GetRegionsOfInterest, action::BeginInstanceChanged, action::InstanceChanged,
                            action::EndInstanceChanged, action::SyncPrivateData, action::PurgeCaches,
                            action::BeginSequenceRender, action::Render, action::EndSequenceRender,
                            action::GetClipPreferences, action::GetTimeDomain, action::IsIdentity,
                            action::OpenGLContextAttached, action::OpenGLContextDetached>;

// "Load", or e.g. "Render(ImageEffectHandle {...}, RenderInArgs {...})".
std::string action_debug(const Action& action);
// Every alternative has its name as a static constant, so a view of that constant stays valid
// after the action is gone.
std::string_view action_name(const Action& action);

// What execute gets besides the action: the host's own property set and the fetched suites.
struct PluginContext {
    PropertySetHandle host;
    // Shared and const: a copy of the context keeps the suites alive, and several calls can read
    // them at once without changing them.
    std::shared_ptr<const HostSuites> suites;
};

// The effect object behind one registry entry. Calls may overlap on several host threads; the
// object keeps its own state safe.
class Plugin {
public:
    // Virtual so that an implementation can be destroyed through a pointer to Plugin.
    virtual ~Plugin() = default;
    // A reply such as kOfxStatReplyDefault (14) is a value of the result, not an error; the error
    // side is for failures of the binding itself. Both parameters are references, so an
    // implementation should copy whatever it needs after the call returns.
    virtual ActionResult execute(const PluginContext& context, const Action& action) = 0;
};

}  // namespace vantorix::ofx
