#pragma once
// The process-wide registry of plug-ins behind the two OFX exports, and the dispatcher that every
// setHost and mainEntry call goes through.

#include "vantorix/ofx/action.hpp"
#include "vantorix/ofx/error.hpp"
#include "vantorix/ofx/ofx_api.hpp"
#include "vantorix/ofx/suites.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace vantorix::ofx {

enum class GlobalAction : std::uint8_t {
    Load = 0,
    Describe = 1,
    Unload = 2,
    PurgeCaches = 3,
    SyncPrivateData = 4,
    CreateInstance = 5,
    DestroyInstance = 6,
    BeginInstanceChanged = 7,
    InstanceChanged = 8,
    EndInstanceChanged = 9,
    BeginInstanceEdit = 10,
    InstanceEdit = 11,
    EndInstanceEdit = 12,
    OpenGLContextAttached = 13,
    OpenGLContextDetached = 14,
    Dialog = 15,
};

enum class ImageEffectAction : std::uint8_t {
    GetRegionOfDefinition = 0,
    GetRegionsOfInterest = 1,
    GetTimeDomain = 2,
    GetFramesNeeded = 3,
    GetClipPreferences = 4,
    IsIdentity = 5,
    Render = 6,
    BeginSequenceRender = 7,
    EndSequenceRender = 8,
    DescribeInContext = 9,
    GetInverseDistortion = 10,
    InvokeHelp = 11,
    InvokeAbout = 12,
    VegasKeyframeUplift = 13,
};

// Hashes names so that a std::string_view finds a std::string key without a copy.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
};

// OFX action name (exact bytes, no NUL) to a one-byte action code. Looked up on every mainEntry
// call, hence hashed.
using ActionNameMap = std::unordered_map<std::string, std::uint8_t, NameHash, std::equal_to<>>;

// Registers `name` (bytes that must end in their only NUL) with `code`.
void add_action_mapping(ActionNameMap& map, std::string_view name_with_nul, std::uint8_t code);

// What a library registers: one entry per definition, in order.
struct PluginDefinition {
    const char* module_key;
    const char* identifier;  // reverse-domain plug-in identifier
    unsigned int version_major;
    unsigned int version_minor;
    std::unique_ptr<Plugin> (*create)();
};

struct PluginEntry {
    std::optional<OfxHost> host;
    std::string identifier;  // NUL-terminated through std::string's own terminator
    std::string module_key;
    std::unique_ptr<Plugin> plugin;
    ActionNameMap global_actions;
    ActionNameMap image_effect_actions;
    std::size_t index = 0;
    std::shared_ptr<const HostSuites> suites;
    OfxPlugin record{};

    // Host and suites are written by setHost and Load, read by every call.
    mutable std::shared_mutex state_mutex;
};

struct PluginRegistry {
    std::vector<std::unique_ptr<PluginEntry>> entries;  // never changed once built
    std::map<std::string, std::size_t, std::less<>> modules;
};

// The most entries one library can register (each needs its own pair of callbacks).
inline constexpr std::size_t kMaxPlugins = 4;

// Builds the process-wide registry from `definitions` on the first call; later calls return the
// registry built then.
const PluginRegistry& build_registry(std::span<const PluginDefinition> definitions);
// The registry if it has been built, else null.
const PluginRegistry* current_registry();

// The bodies of OfxGetNumberOfPlugins and OfxGetPlugin (null outside 0 … count-1).
int number_of_plugins(std::span<const PluginDefinition> definitions);
OfxPlugin* get_plugin(std::span<const PluginDefinition> definitions, int nth);

// "module:<key> id:"<identifier>" index:<n>".
std::string plugin_entry_display(const PluginEntry& entry);

struct SetHostCall {
    OfxHost host;
};
struct MainEntryCall {
    const char* action;
    const void* handle;
    OfxPropertySetHandle in_args;
    OfxPropertySetHandle out_args;
};
using RegistryCall = std::variant<SetHostCall, MainEntryCall>;

std::string registry_call_debug(const RegistryCall& call);

ActionResult registry_dispatch(std::string_view module_key, const RegistryCall& call);

// The record's callbacks: they forward to registry_dispatch with their entry's module key and
// never let an exception out (any failure is the status kOfxStatFailed; a caught exception is logged).
void set_host_entry(std::size_t index, OfxHost* host);
OfxStatus main_entry(std::size_t index, const char* action, const void* handle, OfxPropertySetHandle in_args,
                     OfxPropertySetHandle out_args);

// An ImageEffectHandle over `effect` with shares of the entry's suites; SuiteNotInitialized before
// a successful Load.
Result<ImageEffectHandle> image_effect_handle_new(const PluginEntry& entry, OfxImageEffectHandle effect);

}  // namespace vantorix::ofx
