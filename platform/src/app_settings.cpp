#include "vantorix/platform/app_settings.hpp"

#include "vantorix/platform/file.hpp"
#include "vantorix/platform/registry_hive.hpp"

#include <algorithm>
#include <vector>

namespace vantorix::platform {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

std::string unquote(std::string_view v) {
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::string(v);
    v = v.substr(1, v.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '\\' || i + 1 == v.size()) {
            out.push_back(v[i]);
            continue;
        }
        switch (v[++i]) {
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            default: out.push_back(v[i]); break;  // \\ and \" and anything else: the character
        }
    }
    return out;
}

// A settings hive holds a few strings; far larger files are not the application's.
constexpr std::uint64_t kMaxHiveBytes = 512ull << 20;

std::optional<std::vector<std::uint8_t>> read_small_file(const std::string& path) {
    auto file = File::open(path);
    if (!file) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[64 * 1024];
    for (;;) {
        auto n = file->read(chunk);
        if (!n) return std::nullopt;
        if (*n == 0) return bytes;
        if (bytes.size() + *n > kMaxHiveBytes) return std::nullopt;
        bytes.insert(bytes.end(), chunk, chunk + *n);
    }
}

}  // namespace

std::optional<std::string> read_store_package_setting(std::string_view local_app_data, std::string_view name) {
    std::string packages = std::string(local_app_data) + "/Packages/";
    std::replace(packages.begin(), packages.end(), '\\', '/');
    auto entries = list_directory(packages);
    if (!entries) return std::nullopt;
    // The first entry in the system's order whose name begins with the identity.
    const auto package = std::find_if(entries->begin(), entries->end(), [](const DirectoryEntry& e) {
        return e.name.starts_with(kStorePackageIdentity);
    });
    if (package == entries->end()) return std::nullopt;

    const auto bytes = read_small_file(packages + package->name + "/SystemAppData/Helium/User.dat");
    if (!bytes) return std::nullopt;
    const auto hive = RegistryHive::open(*bytes);
    if (!hive) return std::nullopt;
    const auto key = hive->find_key(hive->root(), "Software\\Vantorix\\Vantorix");
    if (!key) return std::nullopt;
    const auto value = hive->find_value(*key, name);
    if (!value) return std::nullopt;
    auto text = hive->read_string(*value);
    if (!text) return std::nullopt;
    return std::move(*text);
}

std::optional<std::string> find_ini_value(std::string_view text, std::string_view name) {
    std::optional<std::string> found;
    bool general = true;  // keys before the first section count as general ones
    while (!text.empty()) {
        const auto eol = text.find('\n');
        std::string_view line = trim(text.substr(0, eol));
        text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            general = line.back() == ']' && same_name(trim(line.substr(1, line.size() - 2)), "General");
            continue;
        }
        const auto eq = line.find('=');
        if (!general || eq == std::string_view::npos) continue;
        if (same_name(trim(line.substr(0, eq)), name)) found = unquote(trim(line.substr(eq + 1)));
    }
    return found;
}

bool is_absolute_path(std::string_view path) {
    if (posix_paths()) return !path.empty() && path.front() == '/';
    auto sep = [](char c) { return c == '\\' || c == '/'; };
    const bool drive = path.size() >= 3 && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z') && path[1] == ':' &&
                       sep(path[2]);
    const bool unc = path.size() >= 3 && sep(path[0]) && sep(path[1]) && !sep(path[2]);
    return drive || unc;
}

std::optional<std::string> app_executable_location() {
    auto exe = read_app_setting("exeLocation");
    if (!exe || !is_absolute_path(*exe) || !is_executable_file(*exe)) return std::nullopt;
    return exe;
}

}  // namespace vantorix::platform
