#pragma once
// Fixtures that only some systems can make, or that each system makes its own way (tests link
// this, programs never do). Each returns the reason when the system cannot make it, so a test
// leaves that case out and says why instead of failing.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorix::platform::testing {

// A FIFO (named pipe) at `path`.
std::expected<void, std::string> make_fifo(const std::filesystem::path& path);

// Takes every access right from the existing file `path`, so that opening it is refused.
std::expected<void, std::string> make_unreadable(const std::filesystem::path& path);

// A symbolic link at `link` to `target`.
std::expected<void, std::string> make_symlink(const std::filesystem::path& target, const std::filesystem::path& link);

// Makes the existing file `path` runnable by the current user, or not. Windows has no such right
// (a regular file counts as runnable there): the reason.
std::expected<void, std::string> set_executable(const std::filesystem::path& path, bool executable);

// `utf8_path` made absolute by this system's rules, with its own separators, as UTF-8: on Windows a
// drive-less path such as the recordings' folder "/work/shared/data" gets the current drive.
std::string system_absolute_path(const std::string& utf8_path);

// Environment variables changed for the holder's lifetime: the values they had before come back
// when it is destroyed. Names and values are UTF-8. Not for tests that run threads meanwhile.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment();
    // Sets `name` to `value`, or removes it when `value` is none.
    void set(const std::string& name, const std::optional<std::string>& value);

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The desktop application's settings store, moved for the holder's lifetime to a scratch place
// of this process, so tests run in parallel and leave the user's settings alone: on POSIX the
// INI file under a temporary XDG_CONFIG_HOME, on Windows a scratch registry key that stands in
// for HKEY_CURRENT_USER (RegOverridePredefKey) and is deleted afterwards, with LOCALAPPDATA pointed
// at a folder that holds no store package (restored afterwards). One at a time.
class AppSettingsStore {
public:
    // The reason when the store cannot be moved.
    static std::expected<std::unique_ptr<AppSettingsStore>, std::string> open();
    ~AppSettingsStore();
    AppSettingsStore(const AppSettingsStore&) = delete;
    AppSettingsStore& operator=(const AppSettingsStore&) = delete;

    // Stores `value` as the desktop application does: a [General] key of the INI file, or a REG_SZ
    // value with its terminating NUL.
    std::expected<void, std::string> write(std::string_view name, std::string_view value);
    // Windows only: a value of the application's key with exactly these bytes and this type.
    std::expected<void, std::string> write_registry(std::string_view name, std::uint32_t type,
                                                    std::span<const std::uint8_t> data);

    struct State;

private:
    explicit AppSettingsStore(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The number of threads this process has now, or the reason when the system cannot count them.
std::expected<std::size_t, std::string> thread_count();

// Prints "fixture left out: <what>: <reason>" to the test's output.
void report_missing_fixture(const std::string& what, const std::string& reason);

}  // namespace vantorix::platform::testing
