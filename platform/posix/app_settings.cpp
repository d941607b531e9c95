// The desktop application's settings on POSIX systems: one INI file per user.
#if !defined(_WIN32)

#include "vantorix/platform/app_settings.hpp"

#include "vantorix/platform/file.hpp"
#include "vantorix/platform/utf8.hpp"

#include <vector>

namespace vantorix::platform {
namespace {

// A settings file is a few lines; anything larger is not one the application wrote.
constexpr std::uint64_t kMaxSettingsBytes = 1 << 20;

std::optional<std::string> read_small_file(const std::string& path) {
    auto file = File::open(path);
    if (!file) return std::nullopt;
    auto size = file->size();
    if (!size || *size > kMaxSettingsBytes) return std::nullopt;
    std::string text(std::size_t(*size), '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        auto n = file->read(std::span(reinterpret_cast<std::uint8_t*>(text.data()) + filled, text.size() - filled));
        if (!n) return std::nullopt;
        if (*n == 0) break;
        filled += *n;
    }
    text.resize(filled);
    return text;
}

}  // namespace

std::optional<std::string> app_settings_file() {
    // A relative XDG_CONFIG_HOME is to be ignored, as the base-directory rules say.
    std::string base;
    if (auto xdg = environment("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
        base = *xdg;
    } else {
        auto home = environment("HOME");
        if (!home || home->empty()) return std::nullopt;
        base = *home + "/.config";
    }
    return base + "/Vantorix/Vantorix.conf";
}

std::optional<std::string> read_app_setting(std::string_view name) {
    const auto path = app_settings_file();
    if (!path) return std::nullopt;
    const auto text = read_small_file(*path);
    if (!text) return std::nullopt;
    auto value = find_ini_value(*text, name);
    if (value && !is_valid_utf8(*value)) return std::nullopt;  // not a readable text
    return value;
}

}  // namespace vantorix::platform

#endif
