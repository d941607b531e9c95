#pragma once
// The settings that the Vantorix desktop application stores for the current user. The plug-in
// reads two of them: "exeLocation" (the application's executable) and "lastProject" (the project
// it saved last). Nothing here ever writes a setting.
//
// Where they live depends on the system: on Linux the INI file
// $XDG_CONFIG_HOME/Vantorix/Vantorix.conf (~/.config when XDG_CONFIG_HOME is unset or relative),
// on Windows the private registry hive of the application's store package when that package is
// installed for the user (see read_store_package_setting), else the string values (REG_SZ) of the
// registry key HKEY_CURRENT_USER\Software\Vantorix\Vantorix.
// Every call looks again; nothing is cached. All functions may be called from any thread at once
// and never log.

#include <optional>
#include <string>
#include <string_view>

namespace vantorix::platform {

// The setting's text, or none when no readable text value of that name is stored. Names compare
// without regard to ASCII case. A registry value ends at its first NUL; one of another type than
// REG_SZ, of zero bytes or holding an unpaired surrogate is not readable. On Windows a value found
// in the store package's hive wins, even when it is empty. Never fails.
std::optional<std::string> read_app_setting(std::string_view name);

// The start of the name of the desktop application's store package folder (the package family
// name is this text followed by the publisher's hash).
inline constexpr std::string_view kStorePackageIdentity = "Vantorix.VantorixDesktop_";

// The setting `name` from the store package's private hive: the first entry of
// `<local_app_data>/Packages/` (backslashes taken as slashes) whose name begins with
// kStorePackageIdentity, its file "SystemAppData/Helium/User.dat", the key
// Software\Vantorix\Vantorix below the hive's root and the value `name` there (key and value
// names compared without regard to case). Only REG_SZ and REG_EXPAND_SZ values count, the latter
// unexpanded; the text ends at the first NUL, an unpaired surrogate becomes U+FFFD. None when any
// of it is missing, unreadable or damaged. Reads the folder and the file anew on every call;
// never writes or logs. Windows reads its settings through it; it is portable for its tests.
std::optional<std::string> read_store_package_setting(std::string_view local_app_data, std::string_view name);

// "exeLocation", but only when it is an absolute path naming an existing regular file that the
// user may execute; none otherwise (a stored relative path or a folder is never launched).
std::optional<std::string> app_executable_location();

// True when `path` is absolute by the rules of this system.
bool is_absolute_path(std::string_view path);

// The settings file of this system, when the system keeps the settings in a file; none when it
// cannot be located (no home folder) or the system keeps them elsewhere.
std::optional<std::string> app_settings_file();

// The value of `name` in the INI text: keys of the [General] section or before any section, the
// last one of a name winning; a value in double quotes is unquoted and its backslash escapes
// (\\ \" \n \r \t) resolved, an unquoted value is trimmed. None when the key is absent.
std::optional<std::string> find_ini_value(std::string_view text, std::string_view name);

}  // namespace vantorix::platform
