/*
 * Builds the conditions the platform tests need on a POSIX system: special files, permission bits,
 * a private settings store and a thread count. What cannot be arranged comes back as an error
 * text, so a test can leave that fixture out. The settings store is a folder of its own under the
 * temporary folder, with XDG_CONFIG_HOME pointed at it. Its writes go through a map that is turned
 * into the whole INI file again each time. The two functions in detail are what ScopedEnvironment
 * saves and restores variables with.
 */
#include "vantorix/platform/testing/fixtures.hpp"

#include "../src/environment.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

#include <sys/stat.h>
#include <unistd.h>

namespace vantorix::platform::testing {
namespace {


// A value as the INI writer stores it: in double quotes, with backslash escapes.
std::string ini_quoted(std::string_view value) {
    // The text a"b comes out as "a\"b", and a tab as a backslash and t. Other bytes, UTF-8
    // included, pass unchanged.
    std::string out = "\"";
    for (char c : value) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out.push_back(c); break;
        }
    }
    return out + '"';
}

}  // namespace

std::expected<void, std::string> make_fifo(const std::filesystem::path& path) {
    if (::mkfifo(path.c_str(), 0600) != 0) return std::unexpected(std::string("mkfifo: ") + std::strerror(errno));
    return {};
}

std::expected<void, std::string> make_unreadable(const std::filesystem::path& path) {
    // Root reads a file whatever its mode, so chmod would succeed here and the file would still
    // open.
    if (::geteuid() == 0) return std::unexpected("running as root, which may read every file");
    if (::chmod(path.c_str(), 0) != 0) return std::unexpected(std::string("chmod: ") + std::strerror(errno));
    return {};
}

std::expected<void, std::string> set_executable(const std::filesystem::path& path, bool executable) {
    if (::chmod(path.c_str(), executable ? 0755 : 0644) != 0)
        return std::unexpected(std::string("chmod: ") + std::strerror(errno));
    return {};
}

struct AppSettingsStore::State {
    std::filesystem::path root;
    ScopedEnvironment environment;
    std::map<std::string, std::string, std::less<>> values;
};

std::expected<std::unique_ptr<AppSettingsStore>, std::string> AppSettingsStore::open() {
    auto state = std::make_unique<State>();
    std::error_code ec;
    state->root = std::filesystem::temp_directory_path(ec) / ("vx_app_settings_" + std::to_string(::getpid()));
    if (ec) return std::unexpected("no temporary folder: " + ec.message());
    std::filesystem::remove_all(state->root, ec);
    std::filesystem::create_directories(state->root / "Vantorix", ec);
    if (ec) return std::unexpected("cannot make " + state->root.string() + ": " + ec.message());
    state->environment.set("XDG_CONFIG_HOME", state->root.string());
    return std::unique_ptr<AppSettingsStore>(new AppSettingsStore(std::move(state)));
}

AppSettingsStore::AppSettingsStore(std::unique_ptr<State> state) : state_(std::move(state)) {}

AppSettingsStore::~AppSettingsStore() {
    std::error_code ec;
    // The folder goes first. XDG_CONFIG_HOME gets its old value back after this body, when state_
    // and the ScopedEnvironment in it are destroyed.
    std::filesystem::remove_all(state_->root, ec);
}

std::expected<void, std::string> AppSettingsStore::write(std::string_view name, std::string_view value) {
    // The map keeps earlier names, so writing a second setting does not lose the first, and
    // writing a name again replaces its value.
    state_->values.insert_or_assign(std::string(name), std::string(value));
    std::string text = "[General]\n";
    for (const auto& [n, v] : state_->values) text += n + '=' + ini_quoted(v) + '\n';
    std::ofstream out(state_->root / "Vantorix" / "Vantorix.conf", std::ios::binary | std::ios::trunc);
    out << text;
    // One check covers all: a failed open or write leaves the stream in a failed state, which
    // flush hands back.
    if (!out.flush()) return std::unexpected("cannot write the settings file");
    return {};
}

std::expected<void, std::string> AppSettingsStore::write_registry(std::string_view, std::uint32_t,
                                                                  std::span<const std::uint8_t>) {
    return std::unexpected("this system keeps the settings in a file, not in a registry");
}

std::expected<std::size_t, std::string> thread_count() {
    std::error_code ec;
    std::size_t n = 0;
    // Each entry of the folder is one thread of this process. On an error increment makes the
    // iterator the end one, and ec tells this from a finished list.
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        ++n;
    if (ec || n == 0) return std::unexpected("no thread list in /proc/self/task: " + ec.message());
    return n;
}

namespace detail {

std::optional<std::string> get_variable(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    // A variable set to nothing gives an empty string, an unset one gives none, so restoring can
    // tell them apart.
    return v ? std::optional<std::string>(v) : std::nullopt;
}

void set_variable(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

}  // namespace detail

}  // namespace vantorix::platform::testing
