#pragma once
// The settings that the Vantorix desktop application stores for the current user. The plug-in
// reads two of them: "exeLocation" (the application's executable) and "lastProject" (the project
// it saved last). Nothing here ever writes a setting.
//
// Where they live depends on the system: on Linux the INI file
// $XDG_CONFIG_HOME/Vantorix/Vantorix.conf (~/.config when XDG_CONFIG_HOME is unset or relative),
// on Windows the string values (REG_SZ) of the registry key HKEY_CURRENT_USER\Software\Vantorix\Vantorix.
// Every call looks again; nothing is cached. All functions may be called from any thread at once
// and never log.

#include <optional>
#include <string>
#include <string_view>

namespace vantorix::platform {

// The setting's text, or none when no readable text value of that name is stored. Names compare
// without regard to ASCII case. A registry value ends at its first NUL; one of another type than
// REG_SZ, of zero bytes or holding an unpaired surrogate is not readable. Never fails.
std::optional<std::string> read_app_setting(std::string_view name);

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
