// The desktop application's settings on Windows: string values of its key in the private hive of
// its store package when one is installed, else in the current user's registry.

#include "vantorix/platform/app_settings.hpp"

#include "wide.hpp"

#include <windows.h>

#include <climits>
#include <vector>

namespace vantorix::platform {
namespace {

constexpr wchar_t kSettingsKey[] = L"Software\\Vantorix\\Vantorix";

// A setting is a path or a few words; a larger value is not one the application wrote.
constexpr DWORD kMaxValueBytes = 64 * 1024;

class Key {
public:
    explicit Key(HKEY handle) : handle_(handle) {}
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { ::RegCloseKey(handle_); }
    HKEY get() const { return handle_; }

private:
    HKEY handle_;
};

// UTF-8 from UTF-16, none when the text holds an unpaired surrogate.
std::optional<std::string> narrow_strict(std::wstring_view text) {
    if (text.empty()) return std::string();
    if (text.size() > std::size_t(INT_MAX)) return std::nullopt;
    const int n = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), int(text.size()), nullptr, 0,
                                        nullptr, nullptr);
    if (n <= 0) return std::nullopt;
    std::string out(std::size_t(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), int(text.size()), out.data(), n, nullptr,
                          nullptr);
    return out;
}

// LOCALAPPDATA as UTF-8; the empty text when it is unset or not valid UTF-16.
std::string local_app_data() {
    const DWORD needed = ::GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
    if (needed == 0) return {};
    std::wstring value(needed, L'\0');
    const DWORD got = ::GetEnvironmentVariableW(L"LOCALAPPDATA", value.data(), needed);
    if (got >= needed) return {};  // changed meanwhile
    value.resize(got);
    return narrow_strict(value).value_or(std::string());
}

}  // namespace

std::optional<std::string> app_settings_file() { return std::nullopt; }

std::optional<std::string> read_app_setting(std::string_view name) {
    // A store-packaged application writes into its private hive; that one wins, even when empty.
    if (auto packaged = read_store_package_setting(local_app_data(), name)) return packaged;

    const auto wide_name = win32::widen(name);
    if (!wide_name) return std::nullopt;
    HKEY handle = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &handle) != ERROR_SUCCESS) return std::nullopt;
    const Key key(handle);

    // The size first, then the data: the value may change in between, so the second query's size
    // and type are the ones that count.
    DWORD size = 0;
    if (::RegQueryValueExW(key.get(), wide_name->c_str(), nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS ||
        size == 0 || size > kMaxValueBytes)
        return std::nullopt;
    std::vector<BYTE> data(size);
    DWORD type = 0;
    if (::RegQueryValueExW(key.get(), wide_name->c_str(), nullptr, &type, data.data(), &size) != ERROR_SUCCESS ||
        type != REG_SZ || size > data.size())
        return std::nullopt;

    // UTF-16 code units up to the first NUL: the terminator, when the writer stored one. A value
    // written without it keeps its last character.
    std::wstring text(size / 2, L'\0');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = wchar_t(data[2 * i] | (data[2 * i + 1] << 8));
    if (const auto nul = text.find(L'\0'); nul != std::wstring::npos) text.resize(nul);
    return narrow_strict(text);
}

}  // namespace vantorix::platform
