// The RMD side-car: fixed fields found by their exact attribute pattern, no XML parse.

#include "korvel/filesystem/filesystem.hpp"
#include "korvel/mp4/helpers.hpp"
#include "korvel/red/red.hpp"
#include "korvel/util/float_text.hpp"

#include <charconv>
#include <fmt/format.h>

namespace korvel::red {

namespace {

// A side-car is a small XML text; anything far larger is not one.
constexpr std::uint64_t kMaxSidecar = 16 * 1024 * 1024;

// One element to look for. The type has to equal the attribute in the text exactly, because both
// strings go into the search pattern.
struct Field {
    std::string_view name;
    std::string_view type;
};
constexpr Field kFields[] = {
    {"fittype", "string"},         {"unit", "string"},
    {"location", "string"},        {"focal_length", "string"},
    {"production_name", "string"}, {"aperture", "string"},
    {"director", "string"},        {"camera_operator", "string"},
    {"focus_distance", "string"},  {"copyright", "string"},
    {"director_of_photography", "string"}, {"take", "string"},
    {"lens", "string"},            {"scene", "string"},
    {"shot", "string"},            {"label", "string"},
    {"video_slate_position", "int"}, {"poster_frame", "int"},
    {"added_r3d_markers", "bool"},
};

// The search resumes behind the inserted text, so a replacement is not scanned again. from must
// not be empty, or the loop would not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
    // std::from_chars does not accept a leading plus sign, so it is removed first.
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint32_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Digits followed by anything else, or a value over 32 bits, give no number.
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

std::map<std::string, std::string> parse_rmd_text(std::span<const std::uint8_t> text) {
    std::map<std::string, std::string> map;
    for (const Field& f : kFields) {
        const std::string pattern = fmt::format("<{} type=\"{}\" value=\"", f.name, f.type);
        auto value = find_between(text, pattern, '"', 0);
        // A missing or empty field gets no entry, so a caller finds either a text or nothing.
        if (!value || value->empty()) continue;
        replace_all(*value, "&quot;", "\"");
        replace_all(*value, "&amp;", "&");
        replace_all(*value, "&lt;", "<");
        replace_all(*value, "&gt;", ">");
        map[std::string(f.name)] = std::move(*value);
    }
    const std::string_view head = "<frame_rate_override num=\"";
    if (auto num = find_between(text, head, '"', 0)) {
        // The second pattern repeats the numerator just found, which ties the denominator to an
        // element with that same num. 24000 over 1001 is stored as "23.976"; a zero on either side
        // leaves the entry out.
        if (auto den = find_between(text, fmt::format("{}{}\" den=\"", head, *num), '"', 0)) {
            const auto n = parse_u32(*num), d = parse_u32(*den);
            if (n && d && *n != 0 && *d != 0)
                map["frame_rate_override"] = format_fixed(static_cast<double>(*n) / static_cast<double>(*d), 3);
        }
    }
    return map;
}

std::map<std::string, std::string> parse_rmd_xml(std::string_view path) {
    auto bytes = filesystem::read_whole_file(path, kMaxSidecar);
    // An unreadable side-car gives an empty map, so the clip is parsed without it.
    if (!bytes) return {};
    return parse_rmd_text(*bytes);
}

}  // namespace korvel::red
