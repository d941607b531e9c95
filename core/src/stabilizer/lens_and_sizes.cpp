// Lens profile loading and the frame sizes of a Stabilizer.

#include <vantorix/core/stabilizer/stabilizer.hpp>

#include "stabilizer_internal.hpp"

#include <vantorix/core/filesystem/filesystem.hpp>
#include <vantorix/platform/log.hpp>

#include <korvel/util/numeric.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace vantorix::core {
namespace {

constexpr std::string_view kTarget = "vantorix_core";

// nearest(a x 100 / max(b, 1)), limited to the u32 range: the percent aspect ratio of two sizes.
std::uint32_t percent_ratio(std::uint64_t a, std::uint64_t b) {
    const double r = korvel::round_half_away(static_cast<double>(a) * 100.0 / static_cast<double>(std::max<std::uint64_t>(b, 1)));
    return korvel::saturating_cast<std::uint32_t>(r);
}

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

std::optional<std::string> install_lens(LensProfile& lens, LensProfile parsed, const LensProfileDatabase& db,
                                       Dimensions video) {
    // Resolved first: an interpolation entry can carry values of its own.
    parsed.resolve_interpolations(db);
    auto why = parsed.implausible(video);
    if (!why) {
        lens = std::move(parsed);
        return std::nullopt;
    }
    VX_WARN(kTarget, "Lens profile refused: {}; the clip goes on without it", *why);
    lens.resolve_interpolations(db);
    return why;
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

std::expected<void, CoreError> Stabilizer::load_lens_profile(std::string_view text) {
    const std::string key = looks_like_local_path(text) ? filesystem::path_to_url(std::string(text)) : std::string(text);
    const Dimensions video = detail::video_dimensions(*this);

    const auto db = lens_db_->read();
    std::expected<void, CoreError> result;
    bool from_database = false;
    if (const LensProfile* hit = db->find(key)) {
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
    const std::uint32_t video_ratio = percent_ratio(vw, vh);

    const auto lens = lens_->write();
    const std::uint64_t cw = lens->calib_dimension.w, ch = lens->calib_dimension.h;
    // Only a lens and a video of opposite orientations are turned: a square video (or a profile
    // without a size) would otherwise rotate the profile on every load.
    const bool opposite = (cw > ch && vw < vh) || (cw < ch && vw > vh);
    if (opposite && (percent_ratio(ch, cw) == video_ratio || (ch == vw && cw == vh))) {
        VX_INFO(kTarget, "Lens profile swapped from {}x{} to {}x{} to match the video aspect", cw, ch, ch, cw);
        if (auto turned = lens->rotated()) *lens = std::move(*turned);
    }

    if (auto variants = lens->expand_compatible_settings(); variants && variants->size() > 1) {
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
            const auto same_ratio = [&](const LensProfile& v) { return percent_ratio(v.calib_dimension.w, v.calib_dimension.h) == video_ratio; };
            const auto same_fps = [&](const LensProfile& v) { return fps_percent(v.fps) == fps100; };
            const std::function<bool(const LensProfile&)> passes[] = {
                [&](const LensProfile& v) { return same_size(v) && same_fps(v); },
                [&](const LensProfile& v) { return same_ratio(v) && same_fps(v); },
                same_size,
                same_ratio,
            };
            for (const auto& pass : passes) {
                const auto it = std::find_if(variants->begin(), variants->end(), pass);
                if (it != variants->end()) {
                    chosen = &*it;
                    break;
                }
            }
        }
        if (chosen) {
            LensProfile copy = *chosen;
            *lens = std::move(copy);
        }
    }
    if (!from_database) lens->resolve_interpolations(*db);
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
