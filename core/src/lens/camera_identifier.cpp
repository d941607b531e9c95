// The camera identifier of a parsed telemetry file.

#include <vantorix/core/lens/camera_identifier.hpp>

#include <vantorix/platform/log.hpp>

#include <korvel/input/telemetry_input.hpp>
#include <korvel/mp4/mp4.hpp>
#include <korvel/tags/tags.hpp>
#include <korvel/util/crc32.hpp>
#include <korvel/util/float_text.hpp>
#include <korvel/util/json.hpp>
#include <korvel/util/numeric.hpp>
#include <korvel/util/text.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace vantorix::core {

namespace {

constexpr std::string_view kTarget = "vantorix_core::camera_identifier";

// Makes one pass from left to right and does not look again at text it has put in: "a---b" with
// "--" replaced by "-" becomes "a--b". An empty search text has to return early, because it would
// match at the same position forever.
void replace_all(std::string& s, std::string_view what, std::string_view with) {
    if (what.empty()) return;
    std::string out;
    std::size_t pos = 0;
    while (true) {
        const auto hit = s.find(what, pos);
        if (hit == std::string::npos) break;
        out.append(s, pos, hit - pos);
        out.append(with);
        pos = hit + what.size();
    }
    out.append(s, pos, std::string::npos);
    s = std::move(out);
}

// These are the code points with the Unicode White_Space property, so no-break and ideographic
// spaces count too, whatever the locale.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the UTF-8 sequence that starts at s[i]; `len` gets its length (1 for a stray byte).
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The leading bits of the first byte give the length, and a sequence cut off by the end of the
    // text falls back to one byte. The bytes E3 80 80 give n = 3, start from 3 and shift in two
    // zero groups, which makes 0x3000. The length is at least 1, so trim_unicode moves forward on
    // each round.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    if (i + n > s.size()) n = 1;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    len = n;
    return cp;
}

std::string trim_unicode(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t len;
        if (!is_unicode_space(decode_at(s, begin, len))) break;
        begin += len;
    }
    std::size_t end = s.size();
    while (end > begin) {
        // Step back to the start of the last sequence.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        std::size_t len;
        const char32_t cp = decode_at(s, start, len);
        // The decoded sequence must end exactly at end. With a stray continuation byte after a
        // letter, the step back lands on the letter, whose length of 1 does not reach end, and
        // trimming stops.
        if (start + len != end || !is_unicode_space(cp)) break;
        end = start;
    }
    return std::string(s.substr(begin, end - begin));
}

std::string mm_text(double v) { return korvel::format_fixed(v, 2) + "mm"; }

const korvel::TagMap* group_of(const korvel::GroupedTagMap& map, const korvel::TagGroup& group) {
    auto it = map.find(group);
    return it == map.end() ? nullptr : &it->second;
}

const korvel::Json* member(const korvel::Json& obj, std::string_view name) {
    auto it = obj.find(name);
    return it == obj.end() ? nullptr : &*it;
}

// The first sample whose tags hold the group Default.
const korvel::TagMap* first_default_group(const std::vector<korvel::SampleInfo>& samples) {
    for (const auto& s : samples) {
        if (!s.tag_map) continue;
        if (const auto* g = group_of(*s.tag_map, korvel::TagGroup::Default)) return g;
    }
    return nullptr;
}

// The tags are applied in a fixed order and later ones build on earlier results: EISE only fills
// what EISA left empty, ZFOV reads the lens name that VFOV produced, and PRJT has the last word.
void gopro_rules(CameraIdentifier& id, const std::vector<korvel::SampleInfo>& samples) {
    const korvel::TagMap* map = first_default_group(samples);
    if (!map) return;
    using korvel::TagKey;
    // "N" and "Y" gain the prefix "EIS-", while "N/A" leaves additional as it was, so that EISE
    // can still supply it.
    if (const auto* eisa = korvel::tag_value_as<std::string>(*map, TagKey::unknown(korvel::mp4::fourcc("EISA")))) {
        if (eisa->empty())
            id.additional.clear();
        else if (*eisa == "N" || *eisa == "Y")
            id.additional = "EIS-" + *eisa;
        else if (*eisa != "N/A")
            id.additional = *eisa;
    }
    if (const auto* eise = korvel::tag_value_as<std::string>(*map, TagKey::unknown(korvel::mp4::fourcc("EISE"))))
        if (id.additional.empty()) id.additional = "EIS-" + *eise;
    // Placed after both tags, so that an "N" from either one ends up as "NO-EIS".
    if (id.additional == "EIS-N") id.additional = "NO-EIS";
    if (const auto* vfov = korvel::tag_value_as<std::string>(*map, TagKey::unknown(korvel::mp4::fourcc("VFOV")))) {
        static constexpr std::pair<char, const char*> kCodes[] = {{'H', "Hyper"},  {'L', "Linear"}, {'M', "Medium"},
                                                                  {'N', "Narrow"}, {'S', "Super"},  {'W', "Wide"},
                                                                  {'X', "Max"}};
        // The raw text is stored first, so a longer value or a letter that is not in the table is
        // kept unchanged.
        id.lens_info = *vfov;
        if (vfov->size() == 1)
            for (const auto& [code, name] : kCodes)
                if ((*vfov)[0] == code) id.lens_info = name;
    }
    // For example, VFOV "L" becomes "Linear", and a ZFOV of 75 then turns it into "Narrow"; at 80
    // or more it stays "Linear".
    if (const auto* zfov = korvel::tag_value_as<float>(*map, TagKey::unknown(korvel::mp4::fourcc("ZFOV"))))
        if (id.lens_info == "Linear" && *zfov < 80.0f) id.lens_info = "Narrow";
    if (const auto* prjt = korvel::tag_value_as<std::string>(*map, TagKey::unknown(korvel::mp4::fourcc("PRJT"))))
        if (*prjt == "GPMW") id.lens_info = "Max Wide";
}

void insta360_rules(CameraIdentifier& id, const std::vector<korvel::SampleInfo>& samples) {
    const korvel::TagMap* map = first_default_group(samples);
    if (!map) return;
    const korvel::Json* md = korvel::tag_value_as<korvel::Json>(*map, korvel::TagKey::Metadata);
    if (!md || !md->is_object()) return;
    if (const auto* t = member(*md, "fov_type"); t && t->is_string()) {
        id.lens_info = t->get<std::string>();
        // Removes the prefix from the type name, so "FovTypeWide" would leave "Wide".
        replace_all(id.lens_info, "FovType", "");
    }
    if (const auto* f = member(*md, "fov"); f && f->is_number()) {
        const double fov = f->get<double>();
        // Appended to the type found above, so the order of the two steps matters: "Wide" and 100
        // give "Wide 100". Without a type the text starts with a space, which assemble_identifier
        // removes. Zero, negative and NaN angles add nothing.
        if (fov > 0.0) id.lens_info += " " + korvel::format_fixed(fov, 0);
    }
    if (const auto* e = member(*md, "is_flowstate_online"); e && e->is_boolean())
        id.additional = e->get<bool>() ? "EIS" : "NO-EIS";
}

void sony_rules(CameraIdentifier& id, const std::vector<korvel::SampleInfo>& samples) {
    // Only the first sample is consulted; if it has no tags, the lens stays unknown and no
    // identifier is built.
    if (samples.empty() || !samples.front().tag_map) return;
    const auto& tags = *samples.front().tag_map;
    if (const auto* fl = korvel::tag_value_as<float>(tags, korvel::TagGroup::Lens, korvel::TagKey::FocalLength)) {
        id.lens_info = mm_text(static_cast<double>(*fl));
        id.focal_length = static_cast<double>(*fl);
    }
    const auto* ld =
        korvel::tag_value_as<korvel::Json>(tags, korvel::TagGroup::custom("LensDistortion"), korvel::TagKey::Data);
    // The distortion record is a substitute for lenses that report no focal length, so it is
    // ignored once lens_info is set.
    if (!ld || !id.lens_info.empty() || !ld->is_object()) return;
    const auto* focal = member(*ld, "focal_length_nm");
    if (!focal) return;
    const auto* height = member(*ld, "effective_sensor_height_nm");
    const auto* unk1 = member(*ld, "unk1");
    const auto* scale = member(*ld, "coeff_scale");
    const auto* coeffs = member(*ld, "coeffs");
    // All five members are required, since a fingerprint made from fewer would not be comparable
    // with the others.
    if (!height || !unk1 || !scale || !coeffs) return;
    // The fingerprint of the lens-distortion record: a CRC of a fixed compact form of its values.
    korvel::Json fp = korvel::Json::object();
    // The checksum is taken over the text, so key names, nesting and number format are all part of
    // the result: any change here gives the same lens a different identifier. The keys are
    // numbered afresh, and the record's own unk1 goes under "unk2".
    fp["unk1"] = korvel::Json::array({*focal, *height});
    fp["unk2"] = *unk1;
    fp["unk3"] = *scale;
    fp["unk4"] = *coeffs;
    id.lens_info = std::to_string(korvel::crc32(korvel::write_json_compact(fp)));
}

void generic_rules(CameraIdentifier& id, const std::vector<korvel::SampleInfo>& samples) {
    for (std::size_t i = 0; i < samples.size() && i < 2; ++i) {
        // The second sample is only a fallback for a first one that left lens_info empty. The
        // "wide" preset from from_metadata counts as filled.
        if (i == 1 && !id.lens_info.empty()) break;
        if (!samples[i].tag_map) continue;
        const auto& tags = *samples[i].tag_map;
        // Sources are read from weakest to strongest, each overwriting lens_info: the focal length
        // tag, then the metadata's lens_info, then its focal_length.
        if (const auto* fl = korvel::tag_value_as<float>(tags, korvel::TagGroup::Lens, korvel::TagKey::FocalLength)) {
            id.lens_info = mm_text(static_cast<double>(*fl));
            id.focal_length = static_cast<double>(*fl);
        }
        if (id.brand != "Runcam")
            if (const auto* name = korvel::tag_value_as<std::string>(tags, korvel::TagGroup::Lens, korvel::TagKey::Name))
                id.lens_model = *name;
        const auto* md = korvel::tag_value_as<korvel::Json>(tags, korvel::TagGroup::Default, korvel::TagKey::Metadata);
        if (!md) continue;
        VX_DEBUG(kTarget, "Camera ID Brand: {}, Model: {}, Metadata: {}", korvel::escape_for_log(id.brand),
                 korvel::escape_for_log(id.model), korvel::escape_for_log(korvel::write_json_compact(*md)));
        if (!md->is_object()) continue;
        if (const auto* v = member(*md, "lens_info"); v && v->is_string()) id.lens_info = v->get<std::string>();
        if (const auto* v = member(*md, "focal_length")) {
            if (v->is_number()) {
                id.lens_info = mm_text(v->get<double>());
                id.focal_length = v->get<double>();
            } else if (v->is_string()) {
                // The text is kept as written for the identifier, and only a copy loses its unit
                // for the number: "24mm" stays "24mm" in lens_info while "24" is parsed. A numeric
                // focal length gets two decimals through mm_text instead.
                id.lens_info = v->get<std::string>();
                std::string digits = id.lens_info;
                replace_all(digits, "mm", "");
                id.focal_length = korvel::parse_f64(digits);
            }
        }
        // Overrides the name taken from the lens tag above, and applies to every brand that
        // reaches this function.
        if (const auto* v = member(*md, "lens_type"); v && v->is_string()) id.lens_model = v->get<std::string>();
        if (const auto* v = member(*md, "resolution_format_name"); v && v->is_string())
            id.camera_setting = v->get<std::string>();
    }
}

// Changes only the letters A to Z and leaves other bytes, including those of UTF-8 sequences, as
// they are, independent of the locale.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

void CameraIdentifier::assemble_identifier() {
    identifier.clear();
    // Without a brand, model or lens the identifier stays empty. An empty lens_model or additional
    // is allowed, and the clean-up below removes the hyphens it leaves.
    if (brand.empty() || model.empty() || lens_info.empty()) return;
    // These two brands always get rate 0, so their identifier is the same at every frame rate; the
    // fps field itself keeps the real value.
    const std::uint64_t rate = (brand == "RED" || brand == "RED RAW") ? 0 : fps;
    std::string text = brand + "-" + model + "-" + lens_model + "-" + lens_info + "-" + std::to_string(video_width) + "x" +
                       std::to_string(video_height) + "@" + std::to_string(rate) + "-" + additional;
    // Spaces go first because removing them can bring hyphens together. Brand "A", model "B C",
    // lens "wide", 1920x1080, fps 29970 and the rest empty give "A-B C--wide-1920x1080@29970-",
    // which ends as "A-BC-wide-1920x1080@29970".
    replace_all(text, " ", "");
    replace_all(text, "--", "-");
    // A second pass is needed because one pass only turns "---" into "--". Together the two reduce
    // runs of up to four hyphens to one.
    replace_all(text, "--", "-");
    const auto first = text.find_first_not_of(" -");
    if (first == std::string::npos) return;
    const auto last = text.find_last_not_of(" -");
    identifier = text.substr(first, last - first + 1);
}

std::string CameraIdentifier::debug_string() const {
    auto q = [](const std::string& s) { return korvel::debug_quoted(s); };
    // Doubled braces print as single ones, and the placeholders are filled by position, so the
    // arguments must keep the order of the labels.
    return fmt::format(
        "CameraIdentifier {{\n    brand: {},\n    model: {},\n    lens_model: {},\n    lens_info: {},\n"
        "    focal_length: {},\n    camera_setting: {},\n    fps: {},\n    video_width: {},\n    video_height: {},\n"
        "    additional: {},\n    identifier: {},\n}}",
        q(brand), q(model), q(lens_model), q(lens_info),
        focal_length ? "Some(" + korvel::format_f64_debug(*focal_length) + ")" : std::string("None"), q(camera_setting),
        fps, video_width, video_height, q(additional), q(identifier));
}

CameraIdentifier CameraIdentifier::from_metadata(const korvel::TelemetryInput& input, std::uint64_t video_width,
                                                 std::uint64_t video_height, double fps) {
    CameraIdentifier id;
    // The rate is held in thousandths of a frame per second: 29.97 becomes 29970.
    id.fps = korvel::round_saturating<std::uint64_t>(fps * 1000.0);
    id.brand = input.camera_brand();
    id.model = input.camera_model().value_or(std::string());
    id.video_width = video_width;
    id.video_height = video_height;
    const std::string lower = ascii_lower(id.brand);
    // Set before the rules run, so a lens found in the samples can still replace it.
    if (lower == "caddx" || lower == "runcam") id.lens_info = "wide";
    if (!id.brand.empty()) {
        // Keeps the brand from appearing twice in the identifier: brand "Acme" with model "Acme
        // X1" leaves " X1", trimmed to "X1". A model that is just the brand becomes empty, and
        // then no identifier is built.
        replace_all(id.model, id.brand, "");
        id.model = trim_unicode(id.model);
    }
    if (input.samples) {
        const auto& samples = *input.samples;
        // The brand is compared exactly, including case; any other spelling is handled by
        // generic_rules.
        if (id.brand == "GoPro")
            gopro_rules(id, samples);
        else if (id.brand == "Insta360")
            insta360_rules(id, samples);
        else if (id.brand == "Sony")
            sony_rules(id, samples);
        else
            generic_rules(id, samples);
    }
    // Must come after the rules, as it reads the fields they fill in and is not updated by later
    // changes.
    id.assemble_identifier();
    // The level is tested first so that the long text is built only when it will be logged.
    if (log::enabled(log::Level::Info, kTarget)) VX_INFO(kTarget, "{}", id.debug_string());
    return id;
}

}  // namespace vantorix::core
