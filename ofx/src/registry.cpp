/*
 * Keeps the plugins offered to an OFX host and carries the host's calls to them. The registry is
 * built once, on first request, and each plugin record gets callbacks that know their own index. A
 * callback leads through set_host_entry or main_entry to registry_dispatch, which finds the entry
 * by module key and either stores the host or has dispatch_main_entry turn the action name into a
 * typed Action and run the plugin. setHost has to come before Load, since Load uses the host to
 * fetch the suites that later actions need. An entry's host and suites are guarded by its
 * state_mutex.
 */
#include "internal.hpp"
#include "vantorix/ofx/properties.hpp"
#include "vantorix/ofx/registry.hpp"
#include "vantorix/platform/log.hpp"
#include "vantorix/platform/type_name.hpp"
#include "vantorix/platform/utf8.hpp"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <typeinfo>
#include <mutex>
#include <utility>

namespace vantorix::ofx {

namespace {

// Registration and incoming calls are logged under the first target; action mapping, suite loading
// and execution under the second.
constexpr const char* kRegistryTarget = "ofx::registry";
constexpr const char* kPluginTarget = "ofx::plugin";

// Ties an action name to the number that build_action casts back to GlobalAction or
// ImageEffectAction. The code must therefore equal the enumerator's value, and it is unique only
// within its own table.
struct ActionRow {
    // The sv suffix on the literals keeps the trailing NUL in the length. A view made from a plain
    // const char* would stop before it, and add_action_mapping would refuse the row.
    std::string_view name;      // the registered name, NUL included
    std::string_view constant;  // the OFX constant's identifier, for the registration log
    std::string_view path;
    std::uint8_t code;
};

using namespace std::string_view_literals;

// Code 11 (InstanceEdit) has no name. Code 14's value carries the leading k, as the OFX headers
// spell it; the name without the k is deliberately not registered.
constexpr ActionRow kGlobalRows[] = {
    {"OfxActionLoad\0"sv, "kOfxActionLoad", "GlobalAction::Load", 0},
    {"OfxActionDescribe\0"sv, "kOfxActionDescribe", "GlobalAction::Describe", 1},
    {"OfxActionUnload\0"sv, "kOfxActionUnload", "GlobalAction::Unload", 2},
    {"OfxActionPurgeCaches\0"sv, "kOfxActionPurgeCaches", "GlobalAction::PurgeCaches", 3},
    {"OfxActionSyncPrivateData\0"sv, "kOfxActionSyncPrivateData", "GlobalAction::SyncPrivateData", 4},
    {"OfxActionCreateInstance\0"sv, "kOfxActionCreateInstance", "GlobalAction::CreateInstance", 5},
    {"OfxActionDestroyInstance\0"sv, "kOfxActionDestroyInstance", "GlobalAction::DestroyInstance", 6},
    {"OfxActionBeginInstanceChanged\0"sv, "kOfxActionBeginInstanceChanged", "GlobalAction::BeginInstanceChanged", 7},
    {"OfxActionInstanceChanged\0"sv, "kOfxActionInstanceChanged", "GlobalAction::InstanceChanged", 8},
    {"OfxActionEndInstanceChanged\0"sv, "kOfxActionEndInstanceChanged", "GlobalAction::EndInstanceChanged", 9},
    {"OfxActionBeginInstanceEdit\0"sv, "kOfxActionBeginInstanceEdit", "GlobalAction::BeginInstanceEdit", 10},
    {"OfxActionEndInstanceEdit\0"sv, "kOfxActionEndInstanceEdit", "GlobalAction::EndInstanceEdit", 12},
    {"OfxActionOpenGLContextAttached\0"sv, "kOfxActionOpenGLContextAttached", "GlobalAction::OpenGLContextAttached",
     13},
    {"kOfxActionOpenGLContextDetached\0"sv, "kOfxActionOpenGLContextDetached", "GlobalAction::OpenGLContextDetached",
     14},
    {"OfxActionDialog\0"sv, "kOfxActionDialog", "GlobalAction::Dialog", 15},
};

// BeginSequenceRender is registered before Render.
constexpr ActionRow kImageEffectRows[] = {
    {"OfxImageEffectActionGetRegionOfDefinition\0"sv, "kOfxImageEffectActionGetRegionOfDefinition",
     "ImageEffectAction::GetRegionOfDefinition", 0},
    {"OfxImageEffectActionGetRegionsOfInterest\0"sv, "kOfxImageEffectActionGetRegionsOfInterest",
     "ImageEffectAction::GetRegionsOfInterest", 1},
    {"OfxImageEffectActionGetTimeDomain\0"sv, "kOfxImageEffectActionGetTimeDomain", "ImageEffectAction::GetTimeDomain",
     2},
    {"OfxImageEffectActionGetFramesNeeded\0"sv, "kOfxImageEffectActionGetFramesNeeded",
     "ImageEffectAction::GetFramesNeeded", 3},
    {"OfxImageEffectActionGetClipPreferences\0"sv, "kOfxImageEffectActionGetClipPreferences",
     "ImageEffectAction::GetClipPreferences", 4},
    {"OfxImageEffectActionIsIdentity\0"sv, "kOfxImageEffectActionIsIdentity", "ImageEffectAction::IsIdentity", 5},
    {"OfxImageEffectActionBeginSequenceRender\0"sv, "kOfxImageEffectActionBeginSequenceRender",
     "ImageEffectAction::BeginSequenceRender", 7},
    {"OfxImageEffectActionRender\0"sv, "kOfxImageEffectActionRender", "ImageEffectAction::Render", 6},
    {"OfxImageEffectActionEndSequenceRender\0"sv, "kOfxImageEffectActionEndSequenceRender",
     "ImageEffectAction::EndSequenceRender", 8},
    {"OfxImageEffectActionDescribeInContext\0"sv, "kOfxImageEffectActionDescribeInContext",
     "ImageEffectAction::DescribeInContext", 9},
    {"OfxImageEffectActionGetInverseDistortion\0"sv, "kOfxImageEffectActionGetInverseDistortion",
     "ImageEffectAction::GetInverseDistortion", 10},
    {"OfxImageEffectActionInvokeHelp\0"sv, "kOfxImageEffectActionInvokeHelp", "ImageEffectAction::InvokeHelp", 11},
    {"OfxImageEffectActionInvokeAbout\0"sv, "kOfxImageEffectActionInvokeAbout", "ImageEffectAction::InvokeAbout", 12},
    {"OfxImageEffectActionVegasKeyframeUplift\0"sv, "kOfxImageEffectActionVegasKeyframeUplift",
     "ImageEffectAction::VegasKeyframeUplift", 13},
};

// Lets one build run; until it has finished, g_registry stays null.
std::once_flag g_once;
// The owner frees the registry when the library is unloaded (static destruction), so a host that
// loads and unloads the library again and again leaks nothing; the atomic serves the lookups.
std::unique_ptr<PluginRegistry> g_registry_owner;
// Stored with release after the registry is complete and loaded with acquire, so a thread that
// sees the pointer also sees the finished entries.
std::atomic<PluginRegistry*> g_registry{nullptr};

// Nothing may be thrown across into the host, and nothing caught is lost without a record: the
// exception's type and message go to the log.
void log_exception(std::string_view where) {
    // Must run inside a catch block: the bare throw raises the current exception again to learn
    // its type, and with none in flight it would end the process.
    try {
        throw;
    } catch (const std::exception& e) {
        VX_ERROR(kPluginTarget, "{}: caught {}: {}", where, platform::type_name(typeid(e)), e.what());
    } catch (...) {
        VX_ERROR(kPluginTarget, "{}: caught an exception of unknown type", where);
    }
}

// Each entry needs callbacks of its own, since the host calls them without telling which entry.
template <std::size_t I>
void set_host_callback(OfxHost* host) {
    set_host_entry(I, host);
}
template <std::size_t I>
OfxStatus main_entry_callback(const char* action, const void* handle, OfxPropertySetHandle in_args,
                              OfxPropertySetHandle out_args) {
    return main_entry(I, action, handle, in_args, out_args);
}
// Expands to &set_host_callback<0>, &set_host_callback<1> and so on, so slot i holds the function
// that reports index i.
template <std::size_t... I>
constexpr auto make_set_host_table(std::index_sequence<I...>) {
    return std::array<void (*)(OfxHost*), sizeof...(I)>{&set_host_callback<I>...};
}
template <std::size_t... I>
constexpr auto make_main_entry_table(std::index_sequence<I...>) {
    return std::array<OfxPluginEntryPoint*, sizeof...(I)>{&main_entry_callback<I>...};
}
// Both tables cover all kMaxPlugins slots, because template arguments are fixed at compile time
// while the number of definitions is known only at run time.
constexpr auto kSetHostCallbacks = make_set_host_table(std::make_index_sequence<kMaxPlugins>{});
constexpr auto kMainEntryCallbacks = make_main_entry_table(std::make_index_sequence<kMaxPlugins>{});

// Logs before adding, so a row that add_action_mapping refuses still appears in the log, next to
// the refusal.
void register_rows(ActionNameMap& map, std::span<const ActionRow> rows) {
    for (const auto& row : rows) {
        VX_DEBUG(kPluginTarget, "{} {}", row.constant, row.path);
        add_action_mapping(map, row.name, row.code);
    }
}

// Adds entries in definition order, so that i is at once the entry's position, its value in
// modules and the index built into its callbacks. Skipping a definition in this loop would break
// that match and send host calls to the wrong plugin.
std::unique_ptr<PluginRegistry> build(std::span<const PluginDefinition> definitions) {
    auto registry = std::make_unique<PluginRegistry>();
    // There are callbacks for kMaxPlugins entries only, so definitions past that number are left
    // out.
    const std::size_t count = std::min(definitions.size(), kMaxPlugins);
    for (std::size_t i = 0; i < count; ++i) {
        const auto& def = definitions[i];
        auto entry = std::make_unique<PluginEntry>();
        entry->plugin = def.create();
        // Read before the push_back below, so the size is the position this entry is about to
        // take, 0 for the first. Module keys have to differ, since a repeated one would lead
        // lookups to the later entry.
        registry->modules[def.module_key] = registry->entries.size();
        entry->identifier = def.identifier;
        entry->module_key = def.module_key;
        register_rows(entry->global_actions, kGlobalRows);
        register_rows(entry->image_effect_actions, kImageEffectRows);
        entry->index = registry->entries.size();
        entry->record.pluginApi = "OfxImageEffectPluginAPI";
        entry->record.apiVersion = 1;
        // Points into the entry's own string, so identifier must be set first and left alone
        // afterwards. Entries sit behind unique_ptr, so a growing vector moves neither the string
        // nor the record.
        entry->record.pluginIdentifier = entry->identifier.c_str();
        entry->record.pluginVersionMajor = def.version_major;
        entry->record.pluginVersionMinor = def.version_minor;
        entry->record.setHost = kSetHostCallbacks[i];
        entry->record.mainEntry = kMainEntryCallbacks[i];
        registry->entries.push_back(std::move(entry));
    }
    for (const auto& entry : registry->entries)
        VX_INFO(kRegistryTarget, "Registered plugin {}", plugin_entry_display(*entry));
    return registry;
}

// ---- Suite fetching ----

struct Snapshot {
    std::optional<OfxHost> host;
    std::shared_ptr<const HostSuites> suites;
};

// Copies host and suites under one shared lock, so an action works with a matching pair to its end
// even if another thread sets a new host or loads again. The shared_ptr keeps the suites alive
// without holding the lock while plugin code runs.
Snapshot snapshot(const PluginEntry& entry) {
    std::shared_lock lock(entry.state_mutex);
    return {entry.host, entry.suites};
}

// Asks the host for each suite in turn and stores the set in the entry only when the required ones
// are all there. A failure part way leaves entry.suites as it was.
Result<std::shared_ptr<const HostSuites>> fetch_suites(PluginEntry& entry, const std::optional<OfxHost>& host) {
    if (!host || host->fetchSuite == nullptr) return std::unexpected(BindingError::HostNotReady);
    VX_DEBUG(kPluginTarget, "Fetching suites");
    struct Row {
        std::string_view label;
        const char* name;
        int version;
        bool required;
    };
    // The order is part of the code: results are picked up by position below, so found[6] is
    // version 2 of the message suite. Add a row at the end, or shift those indexes with it.
    static constexpr Row kRows[] = {
        {"ImageEffect", "OfxImageEffectSuite", 1, true},
        {"Property", "OfxPropertySuite", 1, true},
        {"Parameter", "OfxParameterSuite", 1, true},
        {"Memory", "OfxMemorySuite", 1, true},
        {"MultiThread", "OfxMultiThreadSuite", 1, true},
        {"Message", "OfxMessageSuite", 1, true},
        {"Message", "OfxMessageSuite", 2, false},
        {"Progress", "OfxProgressSuite", 1, true},
        {"Progress", "OfxProgressSuite", 2, false},
        {"TimeLine", "OfxTimeLineSuite", 1, true},
        {"ParametricParameter", "OfxParametricParameterSuite", 1, false},
        {"ImageEffectOpenGLRender", "OfxImageEffectOpenGLRenderSuite", 1, false},
    };
    const void* found[std::size(kRows)] = {};
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
        const Row& row = kRows[i];
        // The host's own property set goes back as the first argument, as the OFX fetchSuite
        // signature asks.
        found[i] = host->fetchSuite(host->host, row.name, row.version);
        if (found[i] != nullptr) {
            VX_DEBUG(kPluginTarget, "Found suite '{}' at {}", row.label, format_pointer(found[i]));
        } else {
            VX_ERROR(kPluginTarget, "Failed to load {}", row.label);
            // A missing optional suite is logged at the same level, but loading goes on and its
            // table pointer stays null.
            if (row.required) return std::unexpected(BindingError::InvalidSuite);
        }
    }
    SuiteTables tables;
    // fetchSuite returns an untyped pointer and the cast checks nothing, so each type has to agree
    // with the name and version in the row of the same number.
    tables.image_effect = static_cast<const OfxImageEffectSuiteV1*>(found[0]);
    tables.property = static_cast<const OfxPropertySuiteV1*>(found[1]);
    tables.parameter = static_cast<const OfxParameterSuiteV1*>(found[2]);
    tables.memory = static_cast<const OfxMemorySuiteV1*>(found[3]);
    tables.multi_thread = static_cast<const OfxMultiThreadSuiteV1*>(found[4]);
    tables.message = static_cast<const OfxMessageSuiteV1*>(found[5]);
    tables.message_v2 = static_cast<const OfxMessageSuiteV2*>(found[6]);
    tables.progress = static_cast<const OfxProgressSuiteV1*>(found[7]);
    tables.progress_v2 = static_cast<const OfxProgressSuiteV2*>(found[8]);
    tables.timeline = static_cast<const OfxTimeLineSuiteV1*>(found[9]);
    tables.parametric_parameter = static_cast<const OfxParametricParameterSuiteV1*>(found[10]);
    tables.image_effect_opengl_render = static_cast<const OfxImageEffectOpenGLRenderSuiteV1*>(found[11]);
    auto suites = std::make_shared<const HostSuites>(HostSuites::from_tables(tables));
    {
        // Held for the assignment alone. The host calls above run unlocked, so a host that calls
        // setHost from within fetchSuite does not block on this mutex.
        std::unique_lock lock(entry.state_mutex);
        entry.suites = suites;
    }
    VX_INFO(kPluginTarget, "Loaded plugin");
    return suites;
}

// Joins the host's raw handle with the suite tables needed to use it. Without suites, as before
// the first successful Load, it fails with SuiteNotInitialized.
Result<ImageEffectHandle> effect_handle(const std::shared_ptr<const HostSuites>& suites, const void* handle) {
    if (!suites) return std::unexpected(BindingError::SuiteNotInitialized);
    // The host's handle is opaque: it is passed back to the host, never looked into.
    return ImageEffectHandle{static_cast<OfxImageEffectHandle>(const_cast<void*>(handle)), suites->property,
                             suites->image_effect, suites->parameter, suites->image_effect_opengl_render};
}

// The typed action for a code, or none for the registered names that get no typed form.
Result<std::optional<Action>> build_action(bool image_effect_map, std::uint8_t code, const MainEntryCall& call,
                                           const std::shared_ptr<const HostSuites>& suites) {
    using R = Result<std::optional<Action>>;
    // Of these three, only h tests suites. The other two dereference it directly, so they may run
    // only after h has succeeded.
    auto h = [&]() { return effect_handle(suites, call.handle); };
    auto in = [&]() { return PropertySetHandle{suites->property, call.in_args}; };
    auto out = [&]() { return PropertySetHandle{suites->property, call.out_args}; };
// Checks the handle before the action's braces are evaluated, which is what makes in() and out()
// valid there. It is variadic because the commas within those braces would otherwise split the
// argument, and it returns on both paths, so the cases need no break.
#define VX_WITH_HANDLE(...)                                        \
    do {                                                           \
        auto handle = h();                                         \
        if (!handle) return std::unexpected(handle.error());       \
        return R(std::optional<Action>(__VA_ARGS__));              \
    } while (0)
    // Codes overlap between the tables: 0 is GetRegionOfDefinition here but Load below, so the
    // flag has to say which enum applies.
    if (image_effect_map) {
        switch (static_cast<ImageEffectAction>(code)) {
            case ImageEffectAction::GetRegionOfDefinition:
                VX_WITH_HANDLE(action::GetRegionOfDefinition{*handle, {in()}, {out()}});
            case ImageEffectAction::GetRegionsOfInterest:
                VX_WITH_HANDLE(action::GetRegionsOfInterest{*handle, {in()}, {out()}});
            case ImageEffectAction::GetTimeDomain: VX_WITH_HANDLE(action::GetTimeDomain{*handle, {out()}});
            case ImageEffectAction::GetClipPreferences: VX_WITH_HANDLE(action::GetClipPreferences{*handle, {out()}});
            case ImageEffectAction::IsIdentity: VX_WITH_HANDLE(action::IsIdentity{*handle, {in()}, {out()}});
            case ImageEffectAction::Render: VX_WITH_HANDLE(action::Render{*handle, {in()}});
            case ImageEffectAction::BeginSequenceRender: VX_WITH_HANDLE(action::BeginSequenceRender{*handle, {in()}});
            case ImageEffectAction::EndSequenceRender: VX_WITH_HANDLE(action::EndSequenceRender{*handle, {in()}});
            case ImageEffectAction::DescribeInContext: VX_WITH_HANDLE(action::DescribeInContext{*handle, {in()}});
            // Registered names without a typed form, such as GetFramesNeeded or InvokeHelp, end
            // here and get the default reply from the caller.
            default: return R(std::nullopt);
        }
    }
    switch (static_cast<GlobalAction>(code)) {
        // Load and Unload are built without a handle. For Load this is essential: the suites do
        // not exist yet, so h would fail and they could never be fetched.
        case GlobalAction::Load: return R(std::optional<Action>(action::Load{}));
        case GlobalAction::Unload: return R(std::optional<Action>(action::Unload{}));
        case GlobalAction::Describe: VX_WITH_HANDLE(action::Describe{*handle});
        case GlobalAction::PurgeCaches: VX_WITH_HANDLE(action::PurgeCaches{*handle});
        case GlobalAction::SyncPrivateData: VX_WITH_HANDLE(action::SyncPrivateData{*handle});
        case GlobalAction::CreateInstance: VX_WITH_HANDLE(action::CreateInstance{*handle});
        case GlobalAction::DestroyInstance: VX_WITH_HANDLE(action::DestroyInstance{*handle});
        case GlobalAction::BeginInstanceChanged: VX_WITH_HANDLE(action::BeginInstanceChanged{*handle, {in()}});
        case GlobalAction::InstanceChanged: VX_WITH_HANDLE(action::InstanceChanged{*handle, {in()}});
        case GlobalAction::EndInstanceChanged: VX_WITH_HANDLE(action::EndInstanceChanged{*handle, {in()}});
        case GlobalAction::OpenGLContextAttached: VX_WITH_HANDLE(action::OpenGLContextAttached{*handle});
        case GlobalAction::OpenGLContextDetached: VX_WITH_HANDLE(action::OpenGLContextDetached{*handle});
        // BeginInstanceEdit, EndInstanceEdit and Dialog are registered but have no typed form.
        default: return R(std::nullopt);
    }
#undef VX_WITH_HANDLE
}

// Carries one host action from its name through code and typed Action to the plugin. Errors come
// back as BindingError; what the plugin itself throws is caught here, and other exceptions are
// left to registry_dispatch.
ActionResult dispatch_main_entry(PluginEntry& entry, const MainEntryCall& call) {
    // A null name is no action at all; it cannot be looked up or shown.
    if (call.action == nullptr) return std::unexpected(BindingError::InvalidAction);
    const std::string_view name(call.action);

    // Only valid UTF-8 is ever registered, so a name that is not finds nothing without a check.
    bool image_effect_map = false;
    // Stays empty when neither table has the name. Code 0 is a real action in both, so it could
    // not serve as the mark for not found.
    std::optional<std::uint8_t> code;
    // No name is in both tables, so the order of the two lookups does not change the result; the
    // branch taken also records which enum the code belongs to.
    if (auto it = entry.image_effect_actions.find(name); it != entry.image_effect_actions.end()) {
        image_effect_map = true;
        code = it->second;
    } else if (auto g = entry.global_actions.find(name); g != entry.global_actions.end()) {
        code = g->second;
    }
    // Names the binding does not handle get the OFX "not handled" reply, not a failure.
    if (!code) {
        VX_WARN(kPluginTarget, "map_action: No action matching {}", quote_c_string(name));
        return kOfxStatReplyDefault;
    }

    Snapshot state = snapshot(entry);
    auto built = build_action(image_effect_map, *code, call, state.suites);
    // An action that needs a handle but arrives before a successful Load stops here with
    // SuiteNotInitialized, and the host sees kOfxStatFailed.
    if (!built) return std::unexpected(built.error());
    // A known name without a typed form gets the same reply as an unknown one, and the plugin is
    // not asked.
    if (!*built) return kOfxStatReplyDefault;
    const Action& action = **built;
    VX_DEBUG(kPluginTarget, "Mapped action found: {}", action_debug(action));

    // The suites are fetched before the plugin sees Load and put into this call's snapshot, which
    // was taken too early to hold them. The plugin can therefore use them while handling Load.
    if (std::holds_alternative<action::Load>(action)) {
        auto suites = fetch_suites(entry, state.host);
        if (!suites) return std::unexpected(suites.error());
        state.suites = *suites;
    }
    // Only an Unload with no successful Load before it can stop here: Load has just filled both,
    // and the other actions needed suites for their handle. The plugin is not called, and the host
    // is told all is well.
    if (!state.host || !state.suites) return kOfxStatOK;

    // Wraps the host's own property set, so the plugin can query the host through the same
    // accessors as other sets.
    PluginContext context{PropertySetHandle{state.suites->property, state.host->host}, state.suites};
    // The value that remains if execute throws, so a throwing plugin counts as failed.
    ActionResult result = std::unexpected(BindingError::UnknownError);
    try {
        result = entry.plugin->execute(context, action);
    } catch (...) {
        // The action failed; what follows (releasing the instance record) still runs.
        log_exception(action_debug(action));
    }
    VX_DEBUG(kPluginTarget, "Executed {} of {} -> {}", action_debug(action), entry.module_key,
             action_result_debug(result));

    // Runs after execute, because the plugin may still use its instance record while handling
    // DestroyInstance, and also after a failure, so that the record is not leaked.
    if (const auto* destroy = std::get_if<action::DestroyInstance>(&action)) {
        auto address = instance_data_pointer(destroy->handle);
        // A failed lookup replaces the plugin's own result, even a successful one.
        if (!address) return std::unexpected(address.error());
        // Null means that no record is attached, so there is nothing to release or clear.
        if (*address != nullptr) {
            // From here on a failure to clear the property is only a warning, and the plugin's
            // result still goes to the host.
            release_instance_block(*address);
            // The host keeps the property; it must not go on holding the freed address.
            if (auto cleared = internal::clear_instance_data(destroy->handle); !cleared)
                VX_WARN(kPluginTarget, "Unable to clear OfxPropInstanceData: {}", binding_error_name(cleared.error()));
        }
    }
    return result;
}

// Gives null both before the registry is built and for an index past the end, so callers need a
// single test.
const PluginEntry* entry_at(std::size_t index) {
    const PluginRegistry* registry = current_registry();
    if (registry == nullptr || index >= registry->entries.size()) return nullptr;
    return registry->entries[index].get();
}

}  // namespace

// Accepts a name with exactly one NUL, at its end: "Abc\0" is stored as "Abc", while "Abc",
// "A\0bc\0" and an empty name are logged and dropped. The NUL is not stored, because lookups use a
// view of the host's C string, which ends before it.
void add_action_mapping(ActionNameMap& map, std::string_view name, std::uint8_t code) {
    // The empty test has to stay first, since back() on an empty view is undefined.
    if (name.empty() || name.back() != '\0' || name.substr(0, name.size() - 1).find('\0') != std::string_view::npos) {
        // The bytes are printed as decimal numbers, which also shows a misplaced NUL: "Ab" without
        // its terminator gives [65, 98].
        VX_ERROR(kPluginTarget, "Was unable to add [{}] key, this is a bug",
                 fmt::join(reinterpret_cast<const unsigned char*>(name.data()),
                           reinterpret_cast<const unsigned char*>(name.data()) + name.size(), ", "));
        return;
    }
    const std::string_view text = name.substr(0, name.size() - 1);
    if (!platform::is_valid_utf8(text)) return;
    // If a name is added twice, the later code wins.
    map.insert_or_assign(std::string(text), code);
}

// Only the definitions of the call that builds count; later calls get the same registry whatever
// they pass. Threads that arrive during the build wait for it, and if it throws, the next call
// tries again.
const PluginRegistry& build_registry(std::span<const PluginDefinition> definitions) {
    std::call_once(g_once, [&] {
        g_registry_owner = build(definitions);
        // Published only once the owner holds the finished registry, so readers see null or a
        // complete one.
        g_registry.store(g_registry_owner.get(), std::memory_order_release);
    });
    return *g_registry.load(std::memory_order_acquire);
}

const PluginRegistry* current_registry() { return g_registry.load(std::memory_order_acquire); }

// Builds the registry if need be, so the host may ask for the count or for a plugin first.
int number_of_plugins(std::span<const PluginDefinition> definitions) {
    return static_cast<int>(build_registry(definitions).entries.size());
}

// The record lives inside its entry, so the host may keep the pointer until the library is
// unloaded.
OfxPlugin* get_plugin(std::span<const PluginDefinition> definitions, int nth) {
    const PluginRegistry& registry = build_registry(definitions);
    // With two entries, 0 and 1 give a record, while 2 and -1 give null.
    if (nth < 0 || static_cast<std::size_t>(nth) >= registry.entries.size()) return nullptr;
    return &registry.entries[static_cast<std::size_t>(nth)]->record;
}

// Gives a line such as module:demo id:"demo" index:0.
std::string plugin_entry_display(const PluginEntry& entry) {
    return fmt::format("module:{} id:{} index:{}", entry.module_key, quote_c_string(entry.identifier), entry.index);
}

// Prints addresses and never follows them: this runs before the action name has been tested for
// null.
std::string registry_call_debug(const RegistryCall& call) {
    if (const auto* set = std::get_if<SetHostCall>(&call))
        return fmt::format("SetHost {{ host: OfxHost {{ host: {}, fetchSuite: {} }} }}", format_pointer(set->host.host),
                           format_pointer(reinterpret_cast<const void*>(set->host.fetchSuite)));
    const auto& m = std::get<MainEntryCall>(call);
    return fmt::format("MainEntry {{ action: {}, handle: {}, in_args: {}, out_args: {} }}", format_pointer(m.action),
                       format_pointer(m.handle), format_pointer(m.in_args), format_pointer(m.out_args));
}

// The common path for both kinds of host call, logged before anything can fail. PluginNotFound
// covers a registry that is not built as well as an unknown key.
ActionResult registry_dispatch(std::string_view module_key, const RegistryCall& call) {
    VX_INFO(kRegistryTarget, "{}:{}", module_key, registry_call_debug(call));
    const PluginRegistry* registry = current_registry();
    if (registry == nullptr) return std::unexpected(BindingError::PluginNotFound);
    auto it = registry->modules.find(module_key);
    if (it == registry->modules.end()) return std::unexpected(BindingError::PluginNotFound);
    // The registry is const, but unique_ptr does not extend that to the entry it points to, so
    // host and suites can still be changed here.
    PluginEntry& entry = *registry->entries[it->second];
    if (const auto* set = std::get_if<SetHostCall>(&call)) {
        // Exclusive, since snapshot may be reading host on another thread.
        std::unique_lock lock(entry.state_mutex);
        // Stores a copy, so the host's struct need not outlive the setHost call. Suites fetched
        // earlier stay in place until the next Load.
        entry.host = set->host;
        return kOfxStatOK;
    }
    // Exceptions from execute are caught further in; this takes what the binding's own steps
    // throw, such as a failed allocation.
    try {
        return dispatch_main_entry(entry, std::get<MainEntryCall>(call));
    } catch (...) {
        log_exception("mainEntry");
        return std::unexpected(BindingError::UnknownError);
    }
}

// Uses the suites stored at the moment of the call, so before a successful Load it returns
// SuiteNotInitialized.
Result<ImageEffectHandle> image_effect_handle_new(const PluginEntry& entry, OfxImageEffectHandle effect) {
    return effect_handle(snapshot(entry).suites, effect);
}

void set_host_entry(std::size_t index, OfxHost* host) {
    try {
        const PluginEntry* entry = entry_at(index);
        // A null host is ignored and leaves the one stored before in place.
        if (entry == nullptr || host == nullptr) return;
        (void)registry_dispatch(entry->module_key, SetHostCall{*host});
    } catch (...) {
        // setHost returns nothing, so the log is the only place where a failure shows.
        log_exception("setHost");
    }
}

OfxStatus main_entry(std::size_t index, const char* action, const void* handle, OfxPropertySetHandle in_args,
                     OfxPropertySetHandle out_args) {
    // A binding failure is the OFX status for a failed action: hosts know no other.
    try {
        const PluginEntry* entry = entry_at(index);
        if (entry == nullptr) return kOfxStatFailed;
        auto result = registry_dispatch(entry->module_key, MainEntryCall{action, handle, in_args, out_args});
        // A status from the dispatch passes through unchanged, kOfxStatReplyDefault included,
        // while an error such as InvalidSuite becomes kOfxStatFailed. Which error it was is not
        // passed on to the host.
        return result ? *result : kOfxStatFailed;
    } catch (...) {
        log_exception("mainEntry");
        return kOfxStatFailed;
    }
}

}  // namespace vantorix::ofx
