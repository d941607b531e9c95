// Lens profile loading and the frame sizes of a Stabilizer.

#include <vantorix/core/stabilizer/stabilizer.hpp>

#include "stabilizer_internal.hpp"

#include <vantorix/core/filesystem/filesystem.hpp>
#include <vantorix/core/lens/lens_profile_database.hpp>
#include <vantorix/platform/log.hpp>

#include <korvel/util/numeric.hpp>
#include <korvel/util/text.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace vantorix::core {
namespace {

constexpr std::string_view kTarget = "vantorix_core";

std::int32_t fps_percent(double fps) { return korvel::round_saturating<std::int32_t>(fps * 100.0); }

bool looks_like_local_path(std::string_view t) {
    if (t.empty()) return false;
    const bool path = t[0] == '/' || t[0] == '\\' || (t.size() >= 4 && t[1] == ':');
    return path && t.find("://") == std::string_view::npos && !t.starts_with('{');
}

// A file-name ending compared without regard to ASCII case.
bool ends_with_json(std::string_view t) {
    constexpr std::string_view kJson = ".json";
    if (t.size() < kJson.size()) return false;
    const auto tail = t.substr(t.size() - kJson.size());
    return std::equal(tail.begin(), tail.end(), kJson.begin(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
    });
}

// The parser's message up to the first quoted excerpt of the text: the error reaches a message box,
// and a profile file is outside input.
json::JsonError without_excerpt(json::JsonError e) {
    const auto cut = e.message.find_first_of("`\"'");
    if (cut != std::string::npos) {
        e.message.resize(cut);
        while (!e.message.empty() && (e.message.back() == ' ' || e.message.back() == ':')) e.message.pop_back();
    }
    return e;
}

// Parses profile text into `lens` (left unchanged on a parse error) and checks what a usable
// profile needs.
std::expected<void, CoreError> install_parsed(LensProfile& lens, std::string_view text, Dimensions video) {
    auto parsed = LensProfile::from_json(text);
    if (!parsed) return std::unexpected(CoreError(without_excerpt(std::move(parsed.error()))));
    if (auto why = parsed->implausible(video)) {
        VX_WARN(kTarget, "Lens profile refused: {}; the clip goes on without it", *why);
        return std::unexpected(CoreError(json::JsonError{"lens profile refused: " + *why}));
    }
    lens = std::move(*parsed);
    lens.official = true;
    const bool usable = !lens.calibrator_version.empty() && !lens.fisheye_params.camera_matrix.empty() &&
                        lens.calib_dimension.w != 0 && lens.calib_dimension.h != 0;
    if (!usable) return std::unexpected(CoreError(CoreError::InvalidData{}));
    return {};
}

// Width over height; 0 for a missing size.
double aspect(std::uint64_t w, std::uint64_t h) {
    return w == 0 || h == 0 ? 0.0 : static_cast<double>(w) / static_cast<double>(h);
}

// Cameras record frames a few tenths of a percent off their crop's aspect (848 x 480 is 1.767,
// 1920 x 1088 is 1.765, 16:9 is 1.778): a setting serves a video within one percent of its
// aspect.
constexpr double kAspectTolerance = 0.01;

bool aspect_fits(double setting, double video) {
    return setting > 0.0 && video > 0.0 && std::fabs(setting / video - 1.0) <= kAspectTolerance;
}

// The frame sizes of a profile's compatible settings.
std::vector<Dimensions> setting_sizes(const LensProfile& p) {
    std::vector<Dimensions> out;
    for (const auto& e : p.compatible_settings) {
        if (!e.is_object()) continue;
        const JsonValue *w = nullptr, *h = nullptr;
        for (const auto& [k, v] : e.get_ref<const JsonValue::object_t&>()) {
            if (k == "width") w = &v;
            if (k == "height") h = &v;
        }
        if (w && h && w->is_number_unsigned() && h->is_number_unsigned())
            out.push_back({w->get<std::uint64_t>(), h->get<std::uint64_t>()});
    }
    return out;
}

// The collection's keys start with this: no camera identifier does.
constexpr std::string_view kCollectionPrefix = "lensdb:";

// A profile named by its path inside the collection ("Sony/E_PZ_16-50mm....json"): the whole
// path, or whole trailing parts of it.
const LensProfile* collection_file(const LensProfileDatabase& db, std::string_view path) {
    if (!ends_with_json(path)) return nullptr;
    const LensProfile* hit = db.get_by_id(path);
    if (!hit) return nullptr;
    std::string wanted(path), found = hit->path_to_file;
    std::ranges::replace(wanted, '\\', '/');
    std::ranges::replace(found, '\\', '/');
    const bool whole = found == wanted || (found.size() > wanted.size() && found.ends_with(wanted) &&
                                           found[found.size() - wanted.size() - 1] == '/');
    return whole ? hit : nullptr;
}

// The same calibration: what a copy of a collection file must still hold to be that profile.
bool same_calibration(const LensProfile& a, const LensProfile& b) {
    return a.calib_dimension.w == b.calib_dimension.w && a.calib_dimension.h == b.calib_dimension.h &&
           a.distortion_model == b.distortion_model && a.fisheye_params.camera_matrix == b.fisheye_params.camera_matrix &&
           a.fisheye_params.distortion_coeffs == b.fisheye_params.distortion_coeffs;
}

// The collection's profiles are in the lens database library's measure of a frame: between its
// outermost pixel centres, n - 1 for n pixels, its diagonal standing for the sensor's. The
// engine scales a profile with the frame (n pixels) and a crop copy keeps its profile's focal
// length, so a collection profile served to a video of another size (or through a crop copy)
// is recalibrated for the video's own frame: the library's diagonal of the video over that of
// the calibrated frame, times the crop's share of the calibrated frame.
void in_library_measure(LensProfile& lens, const Dimensions& calibrated, std::uint64_t vw, std::uint64_t vh) {
    const std::uint64_t cw = lens.calib_dimension.w, ch = lens.calib_dimension.h;
    const std::uint64_t bw = calibrated.w, bh = calibrated.h;
    if (!lens.identifier.starts_with(kCollectionPrefix) || vw < 2 || vh < 2 || cw < 2 || ch < 2 || bw < 2 || bh < 2) return;
    if ((cw == vw && ch == vh && bw == cw && bh == ch) || !aspect_fits(aspect(cw, ch), aspect(vw, vh))) return;
    // (std::hypot would ask for a newer C library than the bundle's floor; frame sizes are far
    // from overflowing the squares.)
    const auto diagonal = [](std::uint64_t w, std::uint64_t h, double less) {
        const double x = static_cast<double>(w) - less, y = static_cast<double>(h) - less;
        return std::sqrt(x * x + y * y);
    };
    // The focal length the library gives the video, over the profile's, over the engine's resize.
    const double library = diagonal(vw, vh, 1.0) / diagonal(bw, bh, 1.0) * (diagonal(bw, bh, 0.0) / diagonal(cw, ch, 0.0));
    const double engine = static_cast<double>(vw) / static_cast<double>(cw);
    if (auto framed = lens.framed(vw, vh, library / engine)) lens = std::move(*framed);
}

// How a log line names a profile: its identifier, else its name, else its file.
std::string profile_name(const LensProfile& p) {
    if (!p.identifier.empty()) return p.identifier;
    if (!p.name.empty()) return p.name;
    return p.path_to_file.empty() ? std::string("without a name") : p.path_to_file;
}

std::uint64_t scaled(std::uint64_t v, double f) { return korvel::saturating_cast<std::uint64_t>(std::trunc(static_cast<double>(v) * f)); }

std::uint32_t to_u32(std::uint64_t v) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

namespace detail {

std::string lens_lookup_key(const CameraIdentifier& camera) {
    auto replace_all = [](std::string s, std::string_view from, std::string_view to) {
        for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
            s.replace(at, from.size(), to);
        return s;
    };
    return replace_all(replace_all(camera.identifier, "hero12", "hero11"), "hero11blackmini", "hero11black");
}

std::optional<LensRefused> install_lens(LensProfile& lens, LensProfile parsed, const LensProfileDatabase& db,
                                       Dimensions video) {
    // Resolved first: an interpolation entry can carry values of its own.
    std::optional<LensRefused> refused;
    if (auto resolved = parsed.resolve_interpolations(db); !resolved)
        refused = LensRefused{resolved.error().message, true};
    else if (auto why = parsed.implausible(video))
        refused = LensRefused{std::move(*why)};
    if (!refused) {
        lens = std::move(parsed);
        return std::nullopt;
    }
    VX_WARN(kTarget, "Lens profile refused: {}; the clip goes on without it", refused->why);
    (void)lens.resolve_interpolations(db);  // the profile in place was resolved within its budget before
    return refused;
}

Dimensions video_dimensions(const Stabilizer& s) {
    const auto p = s.params().read();
    return {p->video_size.first, p->video_size.second};
}

void ensure_database_loaded(platform::RwLocked<LensProfileDatabase>& db) {
    if (db.read()->loaded) return;
    const auto w = db.write();
    // Another thread may have loaded it between the two locks.
    if (!w->loaded) w->load_all();
}

}  // namespace detail

namespace {
// The sentence the user reads when a named profile does not load: which profile as the user named
// it (a key or path, cut at 200 bytes on a UTF-8 boundary; a profile's own text is not quoted) and
// why, in words.
std::string lens_failure_notice(std::string_view text, const CoreError& error) {
    constexpr std::size_t kShown = 200;
    std::string_view named = text.substr(0, kShown);
    while (named.size() < text.size() && !named.empty() && (static_cast<unsigned char>(text[named.size()]) & 0xC0) == 0x80)
        named.remove_suffix(1);
    const std::string which = text.starts_with('{') ? std::string("The lens profile given as text")
                                                    : "The lens profile " + korvel::escape_for_log(named) +
                                                          (named.size() < text.size() ? "…" : "");
    const auto* fs = error.get_if<CoreError::FilesystemError>();
    const bool no_such = fs && fs->error.get_if<FilesystemError::InvalidPath>();
    const std::string cause = text.starts_with(kCollectionPrefix) && no_such ? "not in the lens collection"
                              : no_such ? "neither a key of the lens collection nor the path of a .json file"
                                        : error.cause();
    return fmt::format("{} failed to load ({}): the clip keeps the lens it had.", which, cause);
}
}  // namespace

std::expected<void, CoreError> Stabilizer::load_lens_profile(std::string_view text) {
    const std::string key = looks_like_local_path(text) ? filesystem::path_to_url(std::string(text)) : std::string(text);
    const Dimensions video = detail::video_dimensions(*this);

    // A key, a path inside the collection or a collection profile's own file all need the
    // collection, whatever the clip is.
    detail::ensure_database_loaded(*lens_db_);
    const auto db = lens_db_->read();
    std::expected<void, CoreError> result;
    bool from_database = false;
    const LensProfile* hit = db->find(key);
    if (!hit && !key.starts_with('{') && !looks_like_local_path(key) && key.find("://") == std::string::npos)
        hit = collection_file(*db, key);
    if (hit) {
        LensProfile copy = *hit;
        *lens_->write() = std::move(copy);
        from_database = true;
    } else if (key.starts_with('{')) {
        result = install_parsed(*lens_->write(), key, video);
    } else if (!ends_with_json(key)) {
        // Only lens-profile files are read: a location from a host project must not make the
        // engine read any file it names.
        result = std::unexpected(CoreError(FilesystemError(FilesystemError::InvalidPath{key})));
    } else {
        const auto lens = lens_->write();
        auto content = filesystem::read_to_string(key);
        if (!content)
            result = std::unexpected(CoreError(std::move(content.error())));
        else
            result = install_parsed(*lens, *content, video);
    }
    if (result && !from_database) {
        // A collection profile's own file (saved, or its text pasted) is that profile: a zoom's
        // file carries its first calibration only, the collection keeps its positions apart.
        const auto lens = lens_->write();
        if (const LensProfile* whole = db->find(lens->identifier); whole && lens->identifier.starts_with(kCollectionPrefix) &&
                                                                    !lens->interpolations && same_calibration(*whole, *lens)) {
            std::string path = std::move(lens->path_to_file);
            *lens = *whole;
            lens->official = true;
            if (!path.empty()) lens->path_to_file = std::move(path);
            from_database = true;
        }
    }

    std::uint64_t vw = 0, vh = 0;
    std::int32_t fps100 = 0;
    std::string id;
    {
        const auto p = params_->read();
        vw = p->video_size.first;
        vh = p->video_size.second;
        fps100 = fps_percent(p->fps);
        const auto camera = camera_id_->read();
        if (*camera) id = detail::lens_lookup_key(**camera);
    }
    const double video_aspect = aspect(vw, vh);

    const auto lens = lens_->write();
    const std::uint64_t cw = lens->calib_dimension.w, ch = lens->calib_dimension.h;
    // Only a lens and a video of opposite orientations are turned: a square video (or a profile
    // without a size) would otherwise rotate the profile on every load. A crop copy of the
    // video's aspect turns its profile too (a portrait video of a 3:2 camera is 9:16).
    const bool opposite = (cw > ch && vw < vh) || (cw < ch && vw > vh);
    if (opposite && (aspect_fits(aspect(ch, cw), video_aspect) || (ch == vw && cw == vh) ||
                     std::ranges::any_of(setting_sizes(*lens), [&](const Dimensions& d) {
                         return aspect_fits(aspect(d.h, d.w), video_aspect);
                     }))) {
        VX_INFO(kTarget, "Lens profile swapped from {}x{} to {}x{} to match the video aspect", cw, ch, ch, cw);
        if (auto turned = lens->rotated()) *lens = std::move(*turned);
    }

    const Dimensions calibrated = lens->calib_dimension;
    const std::string served = profile_name(*lens);
    bool copy_chosen = false;
    // A profile whose copies would pass its budget (a crafted one) is not kept half-derived.
    const auto too_large = [&](const json::JsonError& e) {
        const std::string file = key.starts_with('{') ? std::string() : korvel::escape_for_log(filesystem::url_to_path(key)) + ": ";
        result = std::unexpected(CoreError(json::JsonError{file + "lens profile refused: " + e.message}));
        *lens = LensProfile{};
    };
    auto variants = lens->expand_compatible_settings();
    if (!variants) too_large(variants.error());
    if (variants && variants->size() > 1) {
        const LensProfile* chosen = nullptr;
        bool keep = false;
        if (!id.empty()) {
            if (lens->identifier == id) {
                keep = true;
            } else {
                const auto it = std::find_if(variants->begin(), variants->end(), [&](const LensProfile& v) { return v.identifier == id; });
                if (it != variants->end()) chosen = &*it;
            }
        }
        if (!keep && !chosen) {
            const auto same_size = [&](const LensProfile& v) { return v.calib_dimension.w == vw && v.calib_dimension.h == vh; };
            const auto same_ratio = [&](const LensProfile& v) {
                return aspect_fits(aspect(v.calib_dimension.w, v.calib_dimension.h), video_aspect);
            };
            const auto same_fps = [&](const LensProfile& v) { return fps_percent(v.fps) == fps100; };
            const std::function<bool(const LensProfile&)> passes[] = {
                [&](const LensProfile& v) { return same_size(v) && same_fps(v); },
                [&](const LensProfile& v) { return same_ratio(v) && same_fps(v); },
                same_size,
                same_ratio,
            };
            // Of the settings a pass admits, the one nearest the video's aspect.
            const auto off = [&](const LensProfile& v) {
                return std::fabs(std::log(aspect(v.calib_dimension.w, v.calib_dimension.h) / video_aspect));
            };
            for (const auto& pass : passes) {
                for (const LensProfile& v : *variants)
                    if (pass(v) && (!chosen || off(v) < off(*chosen))) chosen = &v;
                if (chosen) break;
            }
        }
        if (chosen) {
            copy_chosen = chosen != &variants->front();
            LensProfile copy = *chosen;
            *lens = std::move(copy);
        }
    }
    if (!from_database)
        if (auto resolved = lens->resolve_interpolations(*db); !resolved) too_large(resolved.error());
    const Dimensions setting = lens->calib_dimension;
    if (from_database && result) in_library_measure(*lens, calibrated, vw, vh);

    if (result) {
        VX_INFO(kTarget, "Lens profile {}{} ({}x{}) serves the {}x{} video", korvel::escape_for_log(served),
                copy_chosen ? " (its setting " + korvel::escape_for_log(lens->identifier) + ")" : std::string(),
                setting.w, setting.h, vw, vh);
    } else {
        detail::warn_load_notice(*this, kTarget, lens_failure_notice(text, result.error()));
    }
    return result;
}

void Stabilizer::set_video_size(std::uint64_t width, std::uint64_t height) {
    {
        const auto p = params_->write();
        p->size = {width, height};
        const auto [rw, rh] = p->requested_output_size;
        const double f = static_cast<double>(width) / static_cast<double>(rw);
        p->output_size = {scaled(rw, f), scaled(rh, f)};
    }
    apply_sizes();
}

void Stabilizer::set_output_size(std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0) return;
    {
        auto p = params_->upgradable();
        const double f = static_cast<double>(p->size.first) / static_cast<double>(width);
        const StabilizationParams::Size candidate{scaled(width, f), scaled(height, f)};
        if (candidate == p->output_size && p->requested_output_size == StabilizationParams::Size{width, height}) return;
        auto& w = p.upgrade();
        w.output_size = candidate;
        w.requested_output_size = {width, height};
    }
    apply_sizes();
}

void Stabilizer::apply_sizes() {
    StabilizationParams::Size size, output;
    {
        const auto p = params_->read();
        size = p->size;
        output = p->output_size;
    }
    if (size.first == 0 || size.second == 0 || output.first == 0 || output.second == 0) return;
    {
        const auto s = stabilization_->write();
        s->backend = {BackendKind::None, 0};
        s->size = {to_u32(size.first), to_u32(size.second)};
        s->output_size = {to_u32(output.first), to_u32(output.second)};
        if (s->kernel_flags & 8) s->canvas.allocate(size.first, size.second, output.first, output.second);
        s->frame_transforms.clear();
    }
    lens_->write()->optimal_fov.reset();
    invalidate_smoothing_and_zoom();
}

}  // namespace vantorix::core
