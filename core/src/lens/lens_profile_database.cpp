// Loading the compiled-in lens-profile tree and looking profiles up.

#include <vantorix/core/lens/lens_profile_database.hpp>

#include <vantorix/platform/log.hpp>
#include <vantorix/platform/system.hpp>
#include <vantorix/platform/utf8.hpp>

#include <korvel/util/crc32.hpp>
#include <korvel/util/float_text.hpp>
#include <korvel/util/text.hpp>

#include <algorithm>
#include <chrono>
#include <expected>
#include <iterator>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace vantorix::core {

namespace {

constexpr std::string_view kTarget = "vantorix_core::lens_profile_database";
constexpr std::string_view kPositionsSuffix = ".positions";

// Gives the part after the last slash: "A/B.json" becomes "B.json", and a path without a slash
// comes back whole. Only '/' counts as a separator. The result is a view into the argument and
// must not outlive it.
std::string_view file_name(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Pads to eight lower-case digits, so 0x1a2b becomes "00001a2b".
std::string hex8(std::uint32_t v) { return fmt::format("{:08x}", v); }

// Joins the identity and the calibration into the text that load_all hashes into the checksum. For
// identifier "a" at 1920 by 1080 it begins "a|19201080|", then the two focal lengths, the centre
// and four coefficients, each with eight decimals. The order and the precision are part of the
// checksum: changing either changes the checksums. The matrix must have at least two rows, which
// the caller checks.
std::string checksum_text(const LensProfile& p) {
    const auto& m = p.fisheye_params.camera_matrix;
    const auto& k = p.fisheye_params.distortion_coeffs;
    // A coefficient that is not there counts as 0.0, so a list of two hashes like the same list
    // with two zeros added. Coefficients after the fourth do not enter the text.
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
    // Stays empty when the executable's path has no parent; the lookups beside the executable are
    // then skipped.
    std::optional<fs::path> exe_dir;
    const fs::path exe = vantorix::platform::path_from_utf8(vantorix::platform::executable_path());
    if (exe.has_parent_path()) exe_dir = exe.parent_path();

    // The error_code overloads turn a missing or unreadable path into an empty result, where the
    // plain ones would throw.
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
    // Each name is tried in the working directory and then beside the executable before the next
    // name has its turn. So "./resources/camera_presets/" beside the executable wins over
    // "./camera_presets/" in the working directory.
    for (std::string_view c : kCandidates) {
        if ((dir = resolve(fs::path(c)))) break;
        if (exe_dir && (dir = resolve(*exe_dir / fs::path(c)))) break;
    }
    if (!dir && exe_dir) dir = resolve(*exe_dir / "./camera_presets/");
    if (!dir) {
        // Nothing is read from it, so its absence is no fault: the places looked in are named.
        std::error_code e;
        const fs::path cwd = fs::current_path(e);
        std::string where = korvel::escape_for_log(vantorix::platform::path_to_utf8(cwd));
        if (exe_dir) where += " and in " + korvel::escape_for_log(vantorix::platform::path_to_utf8(*exe_dir));
        VX_INFO(kTarget, "No lens profiles directory: looked for {}, {} and {} in {}", kCandidates[0], kCandidates[1],
                kCandidates[2], where);
        return;
    }
    VX_INFO(kTarget, "Lens profiles directory: {}", korvel::escape_for_log(vantorix::platform::path_to_utf8(*dir)));
}

// Keys that interpolation members name as their base profile.
void referenced_ids(const LensProfile& p, std::set<std::string, std::less<>>& out) {
    // A profile with parsed members, or whose interpolations are absent or no object, adds no
    // names.
    if (!p.parsed_interpolations.empty() || !p.interpolations || !p.interpolations->is_object()) return;
    for (const auto& [name, v] : p.interpolations->get_ref<const JsonValue::object_t&>()) {
        if (!v.is_object()) continue;
        auto it = v.find("identifier");
        if (it != v.end() && it->is_string()) out.insert(it->get<std::string>());
    }
}

// Depth-first, each listing from its last entry to its first, folders before their contents:
// `visit` is called with every file entry in that order.
template <class Visit>
void walk_files(const EmbeddedProfileTree& tree, Visit&& visit) {
    // An explicit stack takes the place of recursion, and popping from its end is what reverses
    // each listing. With a root of folder A (holding x and y), b and c, the visits are c, b, y, x.
    std::vector<const EmbeddedEntry*> stack;
    for (const auto& e : tree.root) stack.push_back(&e);
    while (!stack.empty()) {
        const EmbeddedEntry* e = stack.back();
        stack.pop_back();
        if (e->is_folder) {
            for (const auto& c : e->children) stack.push_back(&c);
        } else {
            visit(*e);
        }
    }
}

// A zoom's positions kept beside its profile ("X.positions" beside "X.json"): the frame's centre
// on the first line, then a line per position with its interpolation key, its focal length in mm,
// its focal length in pixels and the model's coefficients, as JSON numbers. They become the
// profile's `interpolations` member, exactly as if its file had carried them.
std::expected<JsonValue, std::string> positions_to_interpolations(std::string_view text) {
    // Cuts the next line off the front of the captured text. A last line without a newline is
    // returned whole and leaves the text empty, which ends the loop below.
    auto next_line = [&text]() {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        return line;
    };
    auto tokens = [](std::string_view line) {
        std::vector<std::string_view> out;
        // Runs of spaces yield no empty tokens. Only the space separates, so a tab or carriage
        // return stays inside its token and fails the character checks below.
        for (std::size_t at = 0; at < line.size();) {
            const auto end = std::min(line.find(' ', at), line.size());
            if (end > at) out.push_back(line.substr(at, end - at));
            at = end + 1;
        }
        return out;
    };
    const auto centre = tokens(next_line());
    if (centre.size() != 2 || centre[0].find_first_not_of("0123456789.") != std::string_view::npos ||
        centre[1].find_first_not_of("0123456789.") != std::string_view::npos)
        return std::unexpected(std::string("no frame centre on the first line"));
    std::string json = "{";
    std::size_t count = 0;
    while (!text.empty()) {
        const auto t = tokens(next_line());
        // Blank lines are passed over without counting, so the numbers in the error messages count
        // positions, not lines.
        if (t.empty()) continue;
        // The key and both focal lengths are required; the coefficients may be missing and then
        // give an empty list.
        if (t.size() < 3) return std::unexpected(fmt::format("position {} has {} values", count + 1, t.size()));
        // The values go into JSON text as they are: each must be a number's characters alone.
        for (const auto v : t)
            if (v.find_first_not_of("0123456789+-.eE") != std::string_view::npos)
                return std::unexpected(fmt::format("position {} has a value that is no number", count + 1));
        // The one pixel focal length serves both axes. With a centre of "960 540", the line "24
        // 24.0 1500 0.1" gives key "24", focal_length 24.0, camera_matrix [[1500, 0, 960], [0,
        // 1500, 540]] and distortion_coeffs [0.1].
        fmt::format_to(std::back_inserter(json), "{}\"{}\": {{\"focal_length\": {}, \"camera_matrix\": [[{}, 0, {}], [0, {}, {}]], \"distortion_coeffs\": [",
                       count ? ", " : "", t[0], t[1], t[2], centre[0], t[2], centre[1]);
        for (std::size_t i = 3; i < t.size(); ++i) fmt::format_to(std::back_inserter(json), "{}{}", i > 3 ? ", " : "", t[i]);
        json += "]}";
        ++count;
    }
    json += "}";
    // The parse also rejects values that pass the character check without being JSON numbers, such
    // as "1e" or "--2".
    auto value = json::parse(json);
    if (!value) return std::unexpected(value.error().text());
    return std::move(*value);
}

}  // namespace

void LensProfileDatabase::load_all() { load_all(embedded_lens_profiles()); }

// The cache of completed profiles is not copied: the copy has its own mutex and fills its own
// cache through whole().
LensProfileDatabase::LensProfileDatabase(const LensProfileDatabase& other)
    : profiles(other.profiles), loaded(other.loaded), positions_(other.positions_) {}

LensProfileDatabase& LensProfileDatabase::operator=(const LensProfileDatabase& other) {
    if (this == &other) return *this;
    profiles = other.profiles;
    loaded = other.loaded;
    positions_ = other.positions_;
    // The cached profiles were built from the old contents. Clearing the cache destroys them, so
    // pointers that find() returned for them end here.
    const std::lock_guard lock(whole_mutex_);
    whole_.clear();
    return *this;
}

// Adds to what is already loaded: a JSON profile whose key exists is left out, so the earlier one
// stays. The steps depend on their order: positions are gathered, files are read into the map, and
// only then are interpolations resolved, since a profile may name a base from any file.
void LensProfileDatabase::load_all(const EmbeddedProfileTree& tree) {
    // The report searches the file system, so it runs only when its message would be logged.
    if (log::enabled(log::Level::Info, kTarget)) report_lens_directory();
    const auto start = std::chrono::steady_clock::now();
    whole_.clear();

    // The positions kept apart from their profiles, by the profile's path less ".json".
    std::map<std::string_view, std::string_view, std::less<>> positions_texts;
    // This walk has to finish before profiles are read, because the order of a listing may put a
    // profile ahead of its positions. "A/Zoom.positions" is kept under "A/Zoom".
    walk_files(tree, [&](const EmbeddedEntry& e) {
        if (std::string_view path = e.path; path.ends_with(kPositionsSuffix))
            positions_texts.emplace(path.substr(0, path.size() - kPositionsSuffix.size()), e.bytes());
    });

    walk_files(tree, [&](const EmbeddedEntry& e) {
        const std::string_view path = e.path;
        const std::string_view name = file_name(path);
        const bool is_json = name.ends_with(".json");
        const bool is_project = name.ends_with(".vantorix");
        if (!is_json && !is_project) return;
        const std::string_view bytes = e.bytes();
        // Content that is not valid UTF-8 is passed over without a message, projects included.
        if (!platform::is_valid_utf8(bytes)) return;

        if (is_project) {
            // A preset project is not parsed here; it is listed under its path.
            LensProfile placeholder;
            // Drops the last extension: "Base.vantorix" is listed as "Base". A name whose only dot
            // comes first is kept whole, so it does not become empty.
            const auto dot = name.rfind('.');
            placeholder.name = std::string(dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot));
            placeholder.path_to_file = std::string(path);
            // The checksum is taken from the path, not from the project's content.
            placeholder.checksum = hex8(korvel::crc32(path));
            // A placeholder replaces an entry with the same key, whereas a JSON profile gives way
            // to one.
            profiles.insert_or_assign(std::string(path), std::move(placeholder));
            return;
        }

        auto report = [&](const JsonError& error) {
            VX_ERROR(kTarget, "Error parsing lens profile: {}: {}", korvel::escape_for_log(path),
                     korvel::escape_for_log(error.text()));
        };
        auto parsed = LensProfile::from_json(bytes);
        if (!parsed) {
            report(parsed.error());
            return;
        }
        // Set before the expansion so that the path is in place when the copies are made; it
        // replaces whatever path the JSON carried.
        parsed->path_to_file = std::string(path);
        std::vector<LensProfile> expanded;
        if (parsed->compatible_settings.empty()) {
            expanded.push_back(std::move(*parsed));  // nothing to expand: spare the copy
        } else if (auto copies = parsed->expand_compatible_settings()) {
            expanded = std::move(*copies);
        } else {
            report(copies.error());
            return;
        }
        // Removes the five characters of ".json" to match the keys gathered above; projects have
        // already returned by this point.
        const auto positions = positions_texts.find(path.substr(0, path.size() - 5));
        for (std::size_t index = 0; index < expanded.size(); ++index) {
            LensProfile& p = expanded[index];
            // Without an identifier the path is the key. Copies from one file that lack
            // identifiers share that key, and the first of them is kept.
            std::string key = p.identifier.empty() ? std::string(path) : p.identifier;
            if (auto it = profiles.find(key); it != profiles.end()) {
                // Duplicates are reported during the first load only; on a later load the profiles
                // already present are expected.
                if (!loaded)
                    VX_WARN(kTarget, "Lens profile already present: {}, path_to_file: {} from {}",
                            korvel::escape_for_log(key), korvel::escape_for_log(path),
                            korvel::escape_for_log(it->second.path_to_file));
                continue;
            }
            // checksum_text reads the second matrix row. With fewer than two rows the checksum
            // stays as the file gave it.
            if (p.fisheye_params.camera_matrix.size() >= 2) p.checksum = hex8(korvel::crc32(checksum_text(p)));
            // Only the source of the positions is stored; whole() reads it at the first lookup.
            // The index tells which expanded copy this is. This must come before the emplace,
            // which moves the key away.
            if (positions != positions_texts.end())
                positions_.insert_or_assign(key, PositionsSource{path, bytes, positions->second, index});
            profiles.emplace(std::move(key), std::move(p));
        }
    });

    // Every profile resolves against the profiles as they were before this pass. Only the
    // profiles that interpolation members name are ever looked up, so only those are copied.
    std::set<std::string, std::less<>> wanted;
    for (const auto& [k, p] : profiles) referenced_ids(p, wanted);
    ProfileMap before;
    for (const auto& id : wanted)
        if (auto it = profiles.find(id); it != profiles.end()) before.emplace(it->first, it->second);
    // A failure is logged and the profile stays in the map.
    for (auto& [k, p] : profiles)
        if (auto resolved = p.resolve_interpolations(before); !resolved)
            VX_ERROR(kTarget, "Error resolving lens profile {}: {}", korvel::escape_for_log(p.path_to_file),
                     resolved.error().message);

    if (log::enabled(log::Level::Info, kTarget)) {
        // Whole milliseconds and a three-digit remainder: 5007 microseconds print as 5.007ms.
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
        VX_INFO(kTarget, "Loaded {} lens profiles in {}.{:03}ms", profiles.size(), us / 1000, us % 1000);
    }
    loaded = true;
}

// Base profiles are looked up through find(), so one whose positions are kept apart arrives with
// them.
std::expected<void, JsonError> LensProfile::resolve_interpolations(const LensProfileDatabase& database) {
    return resolve_interpolations([&](std::string_view key) { return database.find(key); });
}

// Gives the stored profile itself when it has no separate positions, otherwise a completed copy
// that is built once and cached. The first case returns the address of the argument, so callers
// must pass the map's own element.
const LensProfile* LensProfileDatabase::whole(const std::string& key, const LensProfile& stored) const {
    const auto source = positions_.find(key);
    if (source == positions_.end()) return &stored;
    // Held while the copy is built, so a second thread asking for the same key waits and then
    // finds it cached. Profiles without separate positions never reach the lock.
    const std::lock_guard lock(whole_mutex_);
    if (auto it = whole_.find(key); it != whole_.end()) return it->second.get();
    const PositionsSource& s = source->second;
    // Caches a plain copy of the stored profile, so the lookup still succeeds and the error is
    // logged once instead of at every call.
    auto fail = [&](const std::string& why) {
        VX_ERROR(kTarget, "Error reading the interpolation positions of {}: {}", korvel::escape_for_log(s.path),
                 korvel::escape_for_log(why));
        return whole_.emplace(key, std::make_unique<LensProfile>(stored)).first->second.get();
    };
    auto interpolations = positions_to_interpolations(s.positions_text);
    if (!interpolations) return fail(interpolations.error());
    // The file's profile with its positions, expanded as the loader did: a resized copy has its
    // positions resized with it.
    auto file = LensProfile::from_json(s.profile_text);
    if (!file) return fail(file.error().text());
    file->interpolations = std::move(*interpolations);
    auto expanded = file->compatible_settings.empty() ? std::expected<std::vector<LensProfile>, JsonError>(
                                                            std::vector<LensProfile>{std::move(*file)})
                                                      : file->expand_compatible_settings();
    if (!expanded) return fail(expanded.error().text());
    if (s.expansion_index >= expanded->size()) return fail("its profile no longer has that setting");
    // Starts from the stored profile to keep the path and checksum that the loader set; only the
    // interpolations come from the file read again.
    auto p = std::make_unique<LensProfile>(stored);
    p->interpolations = std::move((*expanded)[s.expansion_index].interpolations);
    // Resolving against the map instead of the database keeps this from re-entering whole()
    // through find() while the lock is held.
    if (auto resolved = p->resolve_interpolations(profiles); !resolved) return fail(resolved.error().message);
    return whole_.emplace(key, std::move(p)).first->second.get();
}

const LensProfile* LensProfileDatabase::find(std::string_view key) const {
    auto it = profiles.find(key);
    return it == profiles.end() ? nullptr : whole(it->first, it->second);
}

// Tries the exact key first, then searches the file paths for the text. An empty id must return
// early, since it would be found inside every path.
const LensProfile* LensProfileDatabase::get_by_id(std::string_view id) const {
    if (id.empty()) return nullptr;
    if (const LensProfile* p = find(id)) return p;
    // Both sides are compared with forward slashes, so "A\B.json" finds "A/B.json".
    std::string needle(id);
    for (char& c : needle)
        if (c == '\\') c = '/';
    const std::string* partial = nullptr;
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
            return whole(k, p);
        // The first partial match in key order is only remembered, because a later entry may still
        // match a whole name.
        if (!partial) partial = &k;
    }
    return partial ? whole(*partial, profiles.find(*partial)->second) : nullptr;
}

}  // namespace vantorix::core
