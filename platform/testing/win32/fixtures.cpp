/*
 * Builds the conditions the platform tests need on Windows, and gives an error text for those that
 * Windows has no counterpart of. The settings store makes a scratch key and has HKEY_CURRENT_USER
 * redirected to it for this process, so that code under test reads and writes there without
 * knowing. It also points LOCALAPPDATA elsewhere, and its destructor undoes both. Text is UTF-8 on
 * the outside and is converted by widen and narrow at each system call.
 */
#include "vantorix/platform/testing/fixtures.hpp"

#include "../src/environment.hpp"

#include <windows.h>
#include <tlhelp32.h>

#include <climits>

namespace vantorix::platform::testing {
namespace {

constexpr wchar_t kSettingsKey[] = L"Software\\Vantorix\\Vantorix";

// The first call asks for the length, the second converts. Empty text returns early, because the
// system call treats a length of 0 as an error. Text too long for an int also gives an empty
// result.
std::wstring widen(std::string_view text) {
    if (text.empty() || text.size() > std::size_t(INT_MAX)) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(std::size_t(n > 0 ? n : 0), L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view text) {
    if (text.empty() || text.size() > std::size_t(INT_MAX)) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(n > 0 ? n : 0), '\0');
    if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string failure(const char* what, LSTATUS status) {
    return std::string(what) + " failed (os error " + std::to_string(status) + ")";
}

}  // namespace

std::expected<void, std::string> make_fifo(const std::filesystem::path&) {
    return std::unexpected("Windows file systems hold no FIFOs");
}

std::expected<void, std::string> make_unreadable(const std::filesystem::path&) {
    // A denying ACL would do on Windows itself, but Wine does not enforce access rights.
    return std::unexpected("access rights are not taken away on Windows");
}

std::expected<void, std::string> set_executable(const std::filesystem::path&, bool) {
    return std::unexpected("Windows files carry no right to run them");
}

struct AppSettingsStore::State {
    std::wstring scratch;  // below the real HKEY_CURRENT_USER
    HKEY root = nullptr;   // the scratch key, standing in for HKEY_CURRENT_USER
    // LOCALAPPDATA as it was: the store points it at a folder that holds no store package, so an
    // installed desktop application's own hive stays out of the tests.
    std::optional<std::string> local_app_data;
};

std::expected<std::unique_ptr<AppSettingsStore>, std::string> AppSettingsStore::open() {
    auto state = std::make_unique<State>();
    // The process id keeps test programs that run at the same time apart.
    state->scratch = L"Software\\Vantorix tests\\" + std::to_wstring(::GetCurrentProcessId());
    ::RegDeleteTreeW(HKEY_CURRENT_USER, state->scratch.c_str());  // left by a crashed run
    LSTATUS s = ::RegCreateKeyExW(HKEY_CURRENT_USER, state->scratch.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &state->root, nullptr);
    if (s != ERROR_SUCCESS) return std::unexpected(failure("RegCreateKeyExW", s));
    // From here on HKEY_CURRENT_USER means the scratch key in this process. If the call fails, the
    // key must be closed and deleted by hand, as State has no destructor to do it.
    s = ::RegOverridePredefKey(HKEY_CURRENT_USER, state->root);
    if (s != ERROR_SUCCESS) {
        ::RegCloseKey(state->root);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, state->scratch.c_str());
        return std::unexpected(failure("RegOverridePredefKey", s));
    }
    // Saved after the last step that can return an error: the old value is put back by the store's
    // destructor, which runs only for a store that was made.
    state->local_app_data = detail::get_variable("LOCALAPPDATA");
    wchar_t temp[MAX_PATH + 1] = {};
    // The length comes without the NUL. A result above MAX_PATH is the size a larger buffer would
    // need, with no path written, so the path is then taken as empty.
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
    detail::set_variable("LOCALAPPDATA", narrow(std::wstring_view(temp, n <= MAX_PATH ? n : 0)) + "vantorix-tests-no-packages-" +
                                             std::to_string(::GetCurrentProcessId()));
    return std::unique_ptr<AppSettingsStore>(new AppSettingsStore(std::move(state)));
}

AppSettingsStore::AppSettingsStore(std::unique_ptr<State> state) : state_(std::move(state)) {}

AppSettingsStore::~AppSettingsStore() {
    // The override has to end before the tree is deleted: the scratch path is relative to the real
    // HKEY_CURRENT_USER and would otherwise be looked for below the scratch key itself.
    detail::set_variable("LOCALAPPDATA", state_->local_app_data);
    ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    ::RegCloseKey(state_->root);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, state_->scratch.c_str());
}

std::expected<void, std::string> AppSettingsStore::write(std::string_view name, std::string_view value) {
    const std::wstring text = widen(value);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.c_str());
    // The 1 adds the terminating NUL that REG_SZ data carries: ab is stored as 6 bytes, the empty
    // text as 2.
    return write_registry(name, REG_SZ, std::span(bytes, (text.size() + 1) * sizeof(wchar_t)));
}

std::expected<void, std::string> AppSettingsStore::write_registry(std::string_view name, std::uint32_t type,
                                                                  std::span<const std::uint8_t> data) {
    // The settings key is volatile because its parent, the scratch key, is: the registry refuses a
    // lasting key below a volatile one.
    HKEY key = nullptr;
    // Through HKEY_CURRENT_USER, as the application writes it: the override sends it to the scratch key.
    LSTATUS s = ::RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr);
    if (s != ERROR_SUCCESS) return std::unexpected(failure("RegCreateKeyExW", s));
    // The bytes go in as given, with no NUL added, so a test can store text without its end or
    // with an odd length.
    s = ::RegSetValueExW(key, widen(name).c_str(), 0, type, data.data(), DWORD(data.size()));
    ::RegCloseKey(key);
    if (s != ERROR_SUCCESS) return std::unexpected(failure("RegSetValueExW", s));
    return {};
}

std::expected<std::size_t, std::string> thread_count() {
    // A thread snapshot covers the whole system whatever process id is passed, so the loop counts
    // by owner.
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return std::unexpected(failure("CreateToolhelp32Snapshot", LSTATUS(::GetLastError())));
    const DWORD self = ::GetCurrentProcessId();
    std::size_t n = 0;
    THREADENTRY32 entry{};
    // Thread32First fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == self) ++n;
    ::CloseHandle(snapshot);
    if (n == 0) return std::unexpected(std::string("the thread list names no thread of this process"));
    return n;
}

namespace detail {

std::optional<std::string> get_variable(const std::string& name) {
    const std::wstring wide = widen(name);
    const DWORD needed = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    // The size includes the NUL, so a variable set to nothing gives 1, and 0 means there is none.
    if (needed == 0) return std::nullopt;
    std::wstring value(needed, L'\0');
    const DWORD got = ::GetEnvironmentVariableW(wide.c_str(), value.data(), needed);
    // On success the length comes without the NUL: for abc needed is 4 and got is 3. A got that is
    // not smaller means the value grew between the two calls, and the result is then empty.
    value.resize(got < needed ? got : 0);
    return narrow(value);
}

void set_variable(const std::string& name, const std::optional<std::string>& value) {
    ::SetEnvironmentVariableW(widen(name).c_str(), value ? widen(*value).c_str() : nullptr);
}

}  // namespace detail

}  // namespace vantorix::platform::testing
