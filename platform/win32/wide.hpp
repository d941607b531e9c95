#pragma once
// UTF-8 <-> UTF-16 for the wide Windows API, and Windows error codes in the shared kinds.

#include "vantorix/platform/file.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vantorix::platform::win32 {

// UTF-16 from UTF-8; none when `text` is not valid UTF-8 (a path must not be guessed at).
std::optional<std::wstring> widen(std::string_view text);
// UTF-8 from UTF-16; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view text);

// The file of a loaded module (null: the program); empty when the system gives none.
std::wstring module_file_name(void* module);

// The system's text for `code` (GetLastError's), without the trailing line break.
std::string error_text(unsigned long code);
// `code` in the kinds every system shares, with the message "<what>: <text> (os error <code>)".
OsError os_error(unsigned long code, std::string_view what);
OsError invalid_path(std::string_view what);

}  // namespace vantorix::platform::win32
