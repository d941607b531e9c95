// Loading the compiled-in lens-profile tree and looking profiles up.

#include <vantorix/core/lens/lens_profile_database.hpp>

#include <vantorix/platform/log.hpp>
#include <vantorix/platform/system.hpp>
#include <vantorix/platform/utf8.hpp>

#include <korvel/util/crc32.hpp>
#include <korvel/util/float_text.hpp>
#include <korvel/util/text.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace vantorix::core {

namespace {

constexpr std::string_view kTarget = "vantorix_core::lens_profile_database";

std::string_view file_name(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string hex8(std::uint32_t v) { return fmt::format("{:08x}", v); }

std::string checksum_text(const LensProfile& p) {
    const auto& m = p.fisheye_params.camera_matrix;
    const auto& k = p.fisheye_params.distortion_coeffs;
    auto coeff = [&](std::size_t i) { return i < k.size() ? k[i] : 0.0; };
    auto f8 = [](double v) { return korvel::format_fixed(v, 8); };
    return p.identifier + "|" + std::to_string(p.calib_dimension.w) + std::to_string(p.calib_dimension.h) + "|" +
           f8(m[0][0]) + f8(m[1][1]) + "|" + f8(m[0][2]) + f8(m[1][2]) + "|" + f8(coeff(0)) + f8(coeff(1)) +
           f8(coeff(2)) + f8(coeff(3));
}

// The folder a user's lens profiles would live in; it is only reported, nothing is read from it,
// and nothing is created.
void report_lens_directory() {
    namespace fs = std::filesystem;
    std::optional<fs::path> exe_dir;
    const fs::path exe = vantorix::platform::path_from_utf8(vantorix::platform::executable_path());
    if (exe.has_parent_path()) exe_dir = exe.parent_path();

    auto resolve = [](const fs::path& p) -> std::optional<fs::path> {
        std::error_code e;
        fs::path c = fs::canonical(p, e);
        if (e) return std::nullopt;
        (void)fs::status(c, e);
        if (e) return std::nullopt;
        return c;
    };
    static constexpr std::string_view kCandidates[] = {"./resources/camera_presets/", "./camera_presets/",
                                                       "./lens_profiles/"};
    std::optional<fs::path> dir;
    for (std::string_view c : kCandidates) {
        if ((dir = resolve(fs::path(c)))) break;
        if (exe_dir && (dir = resolve(*exe_dir / fs::path(c)))) break;
    }
    if (!dir && exe_dir) dir = resolve(*exe_dir / "./camera_presets/");
    if (!dir) {
        const std::string exe_text =
            exe_dir ? "Some(" + korvel::debug_quoted(vantorix::platform::path_to_utf8(*exe_dir)) + ")" : std::string("None");
        VX_WARN(kTarget, "Unknown lens directory: {}, exe: {}", kCandidates[0], exe_text);
        dir = resolve(fs::path(kCandidates[0])).value_or(fs::path());
    }
    VX_INFO(kTarget, "Lens profiles directory: {}", korvel::escape_for_log(vantorix::platform::path_to_utf8(*dir)));
}

// Keys that interpolation members name as their base profile.
void referenced_ids(const LensProfile& p, std::set<std::string, std::less<>>& out) {
    if (!p.parsed_interpolations.empty() || !p.interpolations || !p.interpolations->is_object()) return;
    for (const auto& [name, v] : p.interpolations->get_ref<const JsonValue::object_t&>()) {
        if (!v.is_object()) continue;
        auto it = v.find("identifier");
        if (it != v.end() && it->is_string()) out.insert(it->get<std::string>());
    }
}

}  // namespace

void LensProfileDatabase::load_all() { load_all(embedded_lens_profiles()); }

void LensProfileDatabase::load_all(const EmbeddedProfileTree& tree) {
    if (log::enabled(log::Level::Info, kTarget)) report_lens_directory();
    const auto start = std::chrono::steady_clock::now();

    // Depth-first, each listing from its last entry to its first, folders before their contents.
    std::vector<const EmbeddedEntry*> stack;
    for (const auto& e : tree.root) stack.push_back(&e);
    while (!stack.empty()) {
        const EmbeddedEntry* e = stack.back();
        stack.pop_back();
        if (e->is_folder) {
            for (const auto& c : e->children) stack.push_back(&c);
            continue;
        }
        const std::string_view path = e->path;
        const std::string_view name = file_name(path);
        const bool is_json = name.ends_with(".json");
        const bool is_project = name.ends_with(".vantorix");
        if (!is_json && !is_project) continue;
        const std::string_view bytes = e->bytes();
        if (!platform::is_valid_utf8(bytes)) continue;

        if (is_project) {
            // A preset project is not parsed here; it is listed under its path.
            LensProfile placeholder;
            const auto dot = name.rfind('.');
            placeholder.name = std::string(dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot));
            placeholder.path_to_file = std::string(path);
            placeholder.checksum = hex8(korvel::crc32(path));
            profiles.insert_or_assign(std::string(path), std::move(placeholder));
            continue;
        }

        auto report = [&](const JsonError& error) {
            VX_ERROR(kTarget, "Error parsing lens profile: {}: {}", korvel::escape_for_log(path),
                     korvel::escape_for_log(error.text()));
        };
        auto parsed = LensProfile::from_json(bytes);
        if (!parsed) {
            report(parsed.error());
            continue;
        }
        parsed->path_to_file = std::string(path);
        std::vector<LensProfile> expanded;
        if (parsed->compatible_settings.empty()) {
            expanded.push_back(std::move(*parsed));  // nothing to expand: spare the copy
        } else if (auto e = parsed->expand_compatible_settings()) {
            expanded = std::move(*e);
        } else {
            report(e.error());
            continue;
        }
        for (auto& p : expanded) {
            std::string key = p.identifier.empty() ? std::string(path) : p.identifier;
            if (auto it = profiles.find(key); it != profiles.end()) {
                if (!loaded)
                    VX_WARN(kTarget, "Lens profile already present: {}, path_to_file: {} from {}",
                            korvel::escape_for_log(key), korvel::escape_for_log(path),
                            korvel::escape_for_log(it->second.path_to_file));
                continue;
            }
            if (p.fisheye_params.camera_matrix.size() >= 2) p.checksum = hex8(korvel::crc32(checksum_text(p)));
            profiles.emplace(std::move(key), std::move(p));
        }
    }

    // Every profile resolves against the profiles as they were before this pass. Only the
    // profiles that interpolation members name are ever looked up, so only those are copied.
    std::set<std::string, std::less<>> wanted;
    for (const auto& [k, p] : profiles) referenced_ids(p, wanted);
    ProfileMap before;
    for (const auto& id : wanted)
        if (auto it = profiles.find(id); it != profiles.end()) before.emplace(it->first, it->second);
    for (auto& [k, p] : profiles) p.resolve_interpolations(before);

    if (log::enabled(log::Level::Info, kTarget)) {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
        VX_INFO(kTarget, "Loaded {} lens profiles in {}.{:03}ms", profiles.size(), us / 1000, us % 1000);
    }
    loaded = true;
}

void LensProfile::resolve_interpolations(const LensProfileDatabase& database) {
    resolve_interpolations(database.profiles);
}

const LensProfile* LensProfileDatabase::find(std::string_view key) const {
    auto it = profiles.find(key);
    return it == profiles.end() ? nullptr : &it->second;
}

const LensProfile* LensProfileDatabase::get_by_id(std::string_view id) const {
    if (id.empty()) return nullptr;
    if (const LensProfile* p = find(id)) return p;
    std::string needle(id);
    for (char& c : needle)
        if (c == '\\') c = '/';
    const LensProfile* partial = nullptr;
    std::string path;
    for (const auto& [k, p] : profiles) {
        path = p.path_to_file;
        for (char& c : path)
            if (c == '\\') c = '/';
        if (path.find(needle) == std::string::npos) continue;
        // A match of the whole file name (or of whole trailing path parts) beats a match inside
        // another name: "B.json" finds "A/B.json" before "AB.json".
        if (path == needle || (path.size() > needle.size() && path.ends_with(needle) &&
                               path[path.size() - needle.size() - 1] == '/'))
            return &p;
        if (!partial) partial = &p;
    }
    return partial;
}

}  // namespace vantorix::core
