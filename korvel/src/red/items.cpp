// The typed metadata items of the clip header and of the per-frame blocks.

#include "korvel/cooke/bin.hpp"
#include "korvel/red/red.hpp"
#include "korvel/tags/tag_builders.hpp"
#include "korvel/util/byte_cursor.hpp"

#include <array>
#include <cmath>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <vantorix/platform/utf8.hpp>

namespace korvel::red {

namespace {

struct KeyName {
    std::uint8_t id;
    std::string_view name;
};
// The names become the keys of the metadata object, and the decoding below compares against some
// of them, such as "camera_model" and "focal_length". Renaming an entry here means changing those
// comparisons as well.
constexpr KeyName kKeys[] = {
    {0x06, "camera_pin"},
    {0x08, "exposure_time"},
    {0x0D, "white_balance_kelvin"},
    {0x0E, "white_balance_tint"},
    {0x0F, "saturation"},
    {0x11, "brightness"},
    {0x13, "contrast"},
    {0x19, "camera_id"},
    {0x1A, "reel_id"},
    {0x1B, "clip_id"},
    {0x23, "local_date"},
    {0x24, "local_time"},
    {0x25, "camera_firmware_version"},
    {0x30, "gmt_date"},
    {0x31, "gmt_time"},
    {0x39, "lens_cooke_i_static"},
    {0x3A, "lens_cooke_i_dynamic"},
    {0x3B, "iso"},
    {0x56, "file_name"},
    {0x65, "firmware_revision"},
    {0x66, "record_framerate"},
    {0x6B, "focal_length"},
    {0x6C, "focus_distance"},
    {0x6E, "lens_brand"},
    {0x70, "lens_name"},
    {0x71, "camera_network_name"},
    {0x74, "lens_focus_distance_near"},
    {0x75, "lens_focus_distance_far"},
    {0x76, "user_production_name"},
    {0x77, "user_director"},
    {0x78, "user_director_of_photography"},
    {0x79, "user_copyright"},
    {0x7A, "user_unit"},
    {0x7B, "user_location"},
    {0x7C, "user_camera_operator"},
    {0x7D, "user_scene"},
    {0x7E, "user_take"},
    {0x7F, "camera_acceleration"},
    {0x80, "camera_rotation"},
    {0x86, "resolution_format_name"},
    {0x9D, "lens_serial_number"},
    {0x9E, "lens_owner"},
    {0xA0, "camera_model"},
    {0xA1, "sensor_name"},
    {0xAB, "3d_lut1"},
    {0xB0, "fps"},
    {0xBE, "redcode"},
    {0xBF, "record_fps"},
    {0xC1, "3d_lut2"},
};

struct PixelPitch {
    std::string_view model;
    std::uint32_t pitch;
};
// Models are matched by their exact text; one not listed gets no pixel pitch tag. The one number
// serves both axes, so "Raven" gives {5000, 5000}.
constexpr PixelPitch kPixelPitch[] = {
    {"Raven", 5000},
    {"KOMODO 6K", 4400},
    {"V-RAPTOR 8K VV", 5000},
    {"V-RAPTOR 8K S35", 3200},
    {"DSMC2 DRAGON-X 6K S35", 5000},
};

// An unknown id keeps its item under a hexadecimal name without padding: 0x07 becomes "0x7".
std::string key_name(std::uint8_t id) {
    for (const KeyName& k : kKeys)
        if (k.id == id) return std::string(k.name);
    return fmt::format("0x{:x}", id);
}

// JSON has no notation for NaN or infinity, so these become null.
Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// Value i of an item's values area by its type; none for an unsupported type.
IoResult<std::optional<Json>> value_at(std::uint8_t type, std::span<const std::uint8_t> values, std::size_t i) {
    const auto at = [&](std::size_t width) -> IoResult<ByteCursor> {
        // Value i needs (i + 1) × width bytes: the third 16-bit value needs 6, and an area of 5
        // fails. Bytes beyond the values asked for are ignored.
        if (width * i + width > values.size()) return std::unexpected(IoError::unexpected_eof());
        return ByteCursor(values.subspan(width * i, width));
    };
    switch (type) {
        case 0x10: {
            // Text takes the whole area whatever `i` is; text that is not valid UTF-8 becomes an
            // empty string rather than an error.
            const std::string_view text(reinterpret_cast<const char*>(values.data()), values.size());
            return Json(vantorix::platform::is_valid_utf8(text) ? std::string(text) : std::string());
        }
        case 0x20: {
            auto c = at(4);
            if (!c) return std::unexpected(c.error());
            return finite_or_null(*c->read_f32_be());
        }
        case 0x30: {
            auto c = at(1);
            if (!c) return std::unexpected(c.error());
            return Json(*c->read_u8());
        }
        case 0x40: {
            auto c = at(2);
            if (!c) return std::unexpected(c.error());
            return Json(*c->read_i16_be());
        }
        case 0x60: {
            auto c = at(4);
            if (!c) return std::unexpected(c.error());
            return Json(*c->read_u32_be());
        }
        default: return std::optional<Json>{};
    }
}

// `is_number_integer` is also true for unsigned values, so the unsigned test has to come first.
// Strings, null and arrays give none.
std::optional<double> json_number(const Json& j) {
    if (j.is_number_unsigned()) return static_cast<double>(j.get<std::uint64_t>());
    if (j.is_number_integer()) return static_cast<double>(j.get<std::int64_t>());
    if (j.is_number_float()) return j.get<double>();
    return std::nullopt;
}

}  // namespace

// Items are handed to `visit` one by one as they are decoded, so those before a damaged item have
// already been delivered when the error comes back. `reader` may have changed by then too.
IoResult<void> decode_red_items(RedReader& reader, std::span<const std::uint8_t> data,
                                const std::function<void(RedItem&&)>& visit) {
    std::size_t pos = 0;
    while (data.size() - pos >= 2) {
        // The big-endian size counts its own two bytes and the type and key bytes. A size of 8
        // therefore leaves 4 bytes of values, enough for one 32-bit float.
        const std::size_t size = std::size_t(data[pos]) << 8 | data[pos + 1];
        // A size of 0 to 2 ends the list without an error, so zero bytes after the last item are
        // accepted. Size 3 is an error, because the key byte would be missing.
        if (size < 3) break;
        // The type and key bytes must be there, and the whole item.
        if (size < 4 || size > data.size() - pos) return std::unexpected(IoError::unexpected_eof());
        RedItem item;
        item.type = data[pos + 2];
        item.key_id = data[pos + 3];
        item.key = key_name(item.key_id);
        const auto values = data.subspan(pos + 4, size - 4);
        // Moved on before decoding, so that the `continue` for lens records cannot visit the same
        // item again.
        pos += size;

        // If the bytes do not parse as lens records, the item falls through and is decoded by its
        // type like any other.
        if (item.key.starts_with("lens_cooke")) {
            if (auto records = cooke::parse_cooke_binary(values)) {
                item.value = Json::array();
                for (auto& r : *records) item.value.push_back(std::move(r));
                visit(std::move(item));
                continue;
            }
        }
        // The two motion items carry three values; from every other item only the first is taken,
        // even if its area holds more.
        const std::size_t count = item.key == "camera_rotation" || item.key == "camera_acceleration" ? 3 : 1;
        Json decoded = Json::array();
        for (std::size_t i = 0; i < count; ++i) {
            auto v = value_at(item.type, values, i);
            if (!v) return std::unexpected(v.error());
            // An unsupported type leaves `decoded` empty and the reader's fields untouched; the
            // item is still visited, with an empty array as its value.
            if (!*v) continue;
            if (item.key == "camera_model") {
                // The model is kept in the reader so that later blocks without this item can still
                // use it. A value that is not text clears it.
                if ((*v)->is_string()) reader.camera_model = (*v)->get<std::string>();
                else reader.camera_model.reset();
            } else if (item.key == "record_framerate") {
                reader.record_framerate = json_number(**v);
            }
            decoded.push_back(std::move(**v));
        }
        // A single value stands by itself, while three stay an array: an `iso` item gives 800, a
        // rotation gives [x, y, z].
        item.value = decoded.size() == 1 ? std::move(decoded[0]) : std::move(decoded);
        visit(std::move(item));
    }
    return {};
}

// Tags are written only after the whole block has decoded, so an error leaves `target` unchanged.
// The plain JSON goes in as one tag, and a few items get typed tags besides.
IoResult<void> parse_red_metadata(RedReader& reader, std::span<const std::uint8_t> data, GroupedTagMap& target) {
    Json metadata = Json::object();
    // When a key occurs twice in a block, the later value replaces the earlier one.
    auto decoded = decode_red_items(reader, data, [&](RedItem&& item) { metadata[item.key] = std::move(item.value); });
    if (!decoded) return decoded;
    // A block without items adds nothing, not even a pixel pitch for a model remembered from an
    // earlier block.
    if (metadata.empty()) return {};

    if (auto it = metadata.find("focal_length"); it != metadata.end())
        if (auto f = json_number(*it))
            insert_tag(target, TagDescription{TagGroup::Lens, TagKey::FocalLength, std::nullopt, "Focal length",
                                              TagValue::decoded<float>(format_debug<float>, static_cast<float>(*f))});
    if (auto it = metadata.find("lens_name"); it != metadata.end() && it->is_string())
        insert_tag(target, parsed_tag(TagGroup::Lens, TagKey::Name, "Lens name", it->get<std::string>()));
    // This reads the reader and not `metadata`, so the model may come from an earlier call with
    // the same reader.
    if (reader.camera_model)
        for (const PixelPitch& p : kPixelPitch)
            if (p.model == *reader.camera_model)
                insert_tag(target, parsed_tag(TagGroup::Imager, TagKey::PixelPitch, "Pixel pitch", u32x2{p.pitch, p.pitch}));
    // This has to be the last insertion, since it moves `metadata` away and the lookups above read
    // from it.
    insert_tag(target, parsed_tag(TagGroup::Default, TagKey::Metadata, "Metadata", std::move(metadata)));
    return {};
}

}  // namespace korvel::red
