/*
 * Collects the metadata of a RED clip, whose data may be split over several R3D segments with an
 * RMD side-car beside them, and returns one sample for the clip followed by one for each frame.
 * detect settles which files belong to the clip and stores them in natural order; parse then walks
 * that list and lets read_segment add the blocks of each file to one shared ClipState. That order
 * matters, because the first IMU timestamp met becomes time zero for later segments and frames are
 * appended as they are read. Side-car fields and per-frame motion readings are merged after the
 * last file, when the clip metadata is complete.
 */
#include "korvel/red/red.hpp"

#include "korvel/filesystem/filesystem.hpp"
#include "korvel/tags/tag_builders.hpp"
#include "korvel/util/buffered_reader.hpp"
#include "korvel/util/byte_cursor.hpp"
#include "korvel/util/float_text.hpp"
#include "korvel/util/search.hpp"
#include "korvel/util/text.hpp"
#include "vantorix/platform/file.hpp"
#include "vantorix/platform/log.hpp"
#include "vantorix/platform/utf8.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace korvel::red {

namespace {

constexpr std::string_view kTarget = "korvel::red";
constexpr std::size_t kBlockAlign = 4096;
constexpr std::size_t kReadBuffer = 128 * 1024;
// Counted from the start of the block the length sits at 94, but its 8 bytes of size and type are
// already consumed when scratch is filled, so the index is 86.
constexpr std::size_t kRdiLengthAt = 94 - 8;  // in the 4096 bytes read behind the header
// What is left of the 4096 bytes behind the two length bytes at 86 and 87: 4096 - 88 = 4008. A
// larger length would take subspan past the end of scratch.
constexpr std::size_t kRdiMax = 4008;
// An 8-byte timestamp, three 2-byte acceleration values and three 2-byte rotation values: 8 + 6 +
// 6 = 20.
constexpr std::size_t kImuRecord = 20;

// The RED2 branch of read_segment looks for this marker first and for kMarker2 when it is absent.
// Behind either one comes a two-byte big-endian length, then the clip metadata.
constexpr std::array<std::uint8_t, 16> kMarker1 = {'r', 'd', 'x', 2, 0, 0, 0, 0, 0, 0, 0, 1, 'R', 'E', 'D', ' '};
constexpr std::array<std::uint8_t, 16> kMarker2 = {'r', 'd', 'x', 1, 0, 0, 0, 0, 0, 0, 0, 5, 'R', 'E', 'D', 'T'};

// Changes A to Z and nothing else, so the bytes of multi-byte UTF-8 characters pass through
// intact.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

// One code point of UTF-8 at `i` (a stray byte counts as itself), moving `i` past it.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The high bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes. A continuation
    // byte in lead position fits none of the patterns and counts as one.
    const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the text is also taken as a single byte, which keeps i
    // within the string.
    if (n == 1 || i + n > s.size()) {
        ++i;
        return b;
    }
    char32_t c = n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    // Each further byte adds its low six bits: C3 A9 gives 3 << 6 | 0x29 = 0xE9.
    for (std::size_t k = 1; k < n; ++k) c = c << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    return c;
}

// Rounds up to whole 4096-byte units: 0 stays 0, 1 gives 4096 and 4097 gives 8192. The sum is made
// in 64 bits because a size near the 32-bit limit would otherwise wrap to a small number.
std::uint64_t padded(std::uint32_t size) { return (std::uint64_t(size) + kBlockAlign - 1) / kBlockAlign * kBlockAlign; }

// Needs at least four bytes; the span's size is not checked.
std::uint32_t be32(std::span<const std::uint8_t> b) {
    return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
}

// The stem beside `path` (its extension and last dot removed) when an entry of that name exists,
// a folder included.
std::optional<std::string> find_stem_entry(std::string_view path) {
    const std::string name = filesystem::get_filename(path);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    // Cuts as many characters off the path as the name has from its last dot on: "clips/A001.mov"
    // loses 4 and becomes "clips/A001".
    const std::string stem_path(path.substr(0, path.size() - (name.size() - dot)));
    if (vantorix::platform::file_type(stem_path) != vantorix::platform::FileType::Missing) return stem_path;
    const std::string stem = name.substr(0, dot);
    // Reached when the platform does not know the stem path; the folder listing may still have an
    // entry of that name.
    for (auto& [entry, full] : filesystem::list_folder(filesystem::get_folder(path)))
        if (entry == stem) return full;
    return std::nullopt;
}

// Entries that are opened must be regular files; paths the system does not know belong to an
// installed file layer, which decides.
bool openable(const std::string& full) {
    const auto t = vantorix::platform::file_type(full);
    return t == vantorix::platform::FileType::Missing || t == vantorix::platform::FileType::Regular;
}

// Filled across all files of a clip and consumed by parse, so a value set by one segment is seen
// by the next.
struct ClipState {
    GroupedTagMap clip;
    std::vector<SampleInfo> frames;
    Vec_TimeVector3_f64 accel, gyro;
    // Set by the first record of the clip and kept from then on, so the times of later segments
    // continue on the same clock.
    std::optional<std::uint64_t> first_imu;
    std::string text;
    std::map<std::string, std::string> rmd;
};

// Splits a payload into 20-byte records. One cut off behind its acceleration still adds that
// reading, without a matching rotation.
void read_imu(std::span<const std::uint8_t> payload, ClipState& s) {
    // The unsigned subtraction cannot wrap: the body returns unless all 20 bytes of a record were
    // there, so at stays within the payload.
    for (std::size_t at = 0; payload.size() - at >= 8; at += kImuRecord) {
        ByteCursor c(payload.subspan(at));
        const std::uint64_t ts = *c.read_u64_be();
        if (!s.first_imu) s.first_imu = ts;
        // A signed difference: a record earlier than the first gives a negative time.
        const double t = static_cast<double>(static_cast<std::int64_t>(ts - *s.first_imu)) / 1e6;
        if (c.remaining() < 6) return;
        std::array<double, 3> a{};
        // The raw value is negated as an int and then narrowed to 16 bits, so 0x0064 becomes -1.0
        // and 0xFF9C becomes 1.0. The raw value 0x8000 has no positive counterpart and stays at
        // -327.68.
        for (double& v : a) v = static_cast<double>(static_cast<std::int16_t>(-*c.read_u16_be())) / 100.0;
        s.accel.push_back({t, a[0], a[1], a[2]});
        if (c.remaining() < 6) return;
        std::array<double, 3> g{};
        for (double& v : g) v = static_cast<double>(*c.read_i16_be()) / 10.0;
        s.gyro.push_back({t, g[0], g[1], g[2]});
    }
}

std::optional<std::size_t> find_marker(std::span<const std::uint8_t> block, const std::array<std::uint8_t, 16>& m) {
    const auto it = std::search(block.begin(), block.end(), m.begin(), m.end());
    if (it == block.end()) return std::nullopt;
    return static_cast<std::size_t>(it - block.begin());
}

// Walks the blocks of one file, each starting with a big-endian size and a four-byte type and
// taking up a multiple of 4096 bytes. What it finds goes into s, and it stays there even when a
// later block fails.
IoResult<void> read_segment(RedReader& reader, const std::string& path, ClipState& s, const ProgressCallback& progress,
                            const CancelFlag& cancel) {
    auto opened = filesystem::open_file(path);
    if (!opened) return std::unexpected(opened.error());
    BufferedReader in(*opened->stream, kReadBuffer);
    std::vector<std::uint8_t> block;
    std::array<std::uint8_t, kBlockAlign> scratch{};
    for (;;) {
        std::array<std::uint8_t, 4> size_bytes{}, type{};
        // Running out of data here is the normal end of a segment, whereas a cut inside the type
        // that follows is an error.
        if (!in.read_exact(size_bytes)) return {};
        if (auto r = in.read_exact(type); !r) return std::unexpected(r.error());
        const std::uint32_t size = be32(size_bytes);
        const std::uint64_t p = padded(size);
        // A size of 0 would never move on.
        if (p == 0) return {};
        const auto is = [&](const char (&t)[5]) { return std::memcmp(type.data(), t, 4) == 0; };
        if (is("RDI\x01")) {
            if (auto r = in.read_exact(scratch); !r) return std::unexpected(r.error());
            // 8 header bytes and 4096 more have been consumed, 4104 in all. For a block of exactly
            // 4096 bytes the seek is -8, back to the start of the next block.
            if (auto r = in.seek_relative(static_cast<std::int64_t>(p) - 4104); !r) return std::unexpected(r.error());
            const std::size_t n = std::size_t(scratch[kRdiLengthAt]) << 8 | scratch[kRdiLengthAt + 1];
            GroupedTagMap tags;
            // A length past the 4096 bytes read leaves the frame's sample empty.
            if (n <= kRdiMax) (void)parse_red_metadata(reader, std::span(scratch).subspan(kRdiLengthAt + 2, n), tags);
            s.frames.push_back(SampleInfo{std::move(tags), 0, 0, 0.0, 0.0});
        } else if (is("RDX\x01") || is("RDX\x02") || is("RED2")) {
            // The whole padded block, once it is known to be in the file.
            const auto here = in.position();
            if (!here) return std::unexpected(here.error());
            // *here - 8 is the start of the block. Testing p against the file size first keeps the
            // subtraction from wrapping, and the whole check bounds the allocation below by the
            // size of the file.
            if (p > opened->size || *here - 8 > opened->size - p) return std::unexpected(IoError::unexpected_eof());
            // Steps back over the header so that offsets into block count from its start, as the
            // payload offset of 4096 needs.
            if (auto r = in.seek_relative(-8); !r) return std::unexpected(r.error());
            block.resize(static_cast<std::size_t>(p));
            if (auto r = in.read_exact(block); !r) return std::unexpected(r.error());
            if (is("RED2")) {
                if (p > 126) {
                    auto m = find_marker(block, kMarker1);
                    if (!m) m = find_marker(block, kMarker2);
                    // A match covers 16 bytes inside the block, so the subtraction cannot wrap;
                    // two more bytes are needed for the length.
                    if (m && block.size() - *m - 16 >= 2) {
                        const std::size_t n = std::size_t(block[*m + 16]) << 8 | block[*m + 17];
                        const std::size_t start = *m + 18;
                        // A length past the block skips the clip metadata.
                        if (n <= block.size() - start)
                            (void)parse_red_metadata(reader, std::span(block).subspan(start, n), s.clip);
                    }
                }
            } else if (p >= kBlockAlign + 1) {
                // p is a multiple of 4096, so passing the test above means at least 8192 and a
                // size over 4096. The unpadded size leaves the filler out: a size of 5000 gives a
                // payload of 904 bytes.
                const auto payload = std::span(block).subspan(kBlockAlign, size - kBlockAlign);
                if (is("RDX\x01")) {
                    const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
                    // Each block is checked by itself, and one that is not valid UTF-8 adds
                    // nothing while the others are kept.
                    if (vantorix::platform::is_valid_utf8(text)) s.text += text;
                } else {
                    read_imu(payload, s);
                }
            }
        } else {
            if (auto r = in.seek_relative(static_cast<std::int64_t>(p) - 8); !r) return std::unexpected(r.error());
        }
        // Cancelling is not an error: the blocks gathered so far stay in s and parse builds its
        // result from them.
        if (is_cancelled(cancel)) return {};
        // A size of 0 would make the division meaningless. The fraction is for this file alone, so
        // it starts over with the next segment.
        if (opened->size != 0) {
            auto pos = in.position();
            if (!pos) return std::unexpected(pos.error());
            if (progress) progress(static_cast<double>(*pos) / static_cast<double>(opened->size));
        }
    }
}

// The side-car's fields into the clip metadata object: the fit type as a stretch factor, the
// others as texts.
void merge_sidecar(Json& metadata, const std::map<std::string, std::string>& rmd) {
    // A side-car value replaces a metadata entry of the same name.
    for (const auto& [name, value] : rmd) {
        if (name != "fittype") {
            metadata[name] = value;
            continue;
        }
        // "Fit Width 1.3x" becomes a horizontal_stretch of 1.3, and a "Fit Height " text sets
        // vertical_stretch instead. Any other fit type is left out.
        const bool width = value.starts_with("Fit Width ");
        if (!width && !value.starts_with("Fit Height ")) continue;
        std::string rest = value;
        for (std::string_view cut : {"Fit Width ", "Fit Height ", "x"})
            for (auto at = rest.find(cut); at != std::string::npos; at = rest.find(cut)) rest.erase(at, cut.size());
        // Text that is no number adds no entry, while an infinite or NaN factor is stored as null.
        if (auto f = parse_f64(rest))
            metadata[width ? "horizontal_stretch" : "vertical_stretch"] = std::isfinite(*f) ? Json(*f) : Json(nullptr);
    }
}

}  // namespace

// Compares by code point until the two sides differ. If both have a digit there, the digits from
// that point on are compared as numbers, which puts "a2" before "a10" because 2 < 10.
std::strong_ordering natural_compare(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        std::size_t ni = i, nj = j;
        const char32_t ca = next_code_point(a, ni), cb = next_code_point(b, nj);
        if (ca == cb) {
            i = ni, j = nj;
            continue;
        }
        if (is_ascii_digit(ca) && is_ascii_digit(cb)) {
            const auto run = [](std::string_view s, std::size_t& k) {
                std::uint32_t v = 0;
                while (k < s.size() && is_ascii_digit(static_cast<unsigned char>(s[k]))) v = v * 10 + std::uint32_t(s[k++] - '0');
                return v;
            };
            const std::uint32_t va = run(a, i), vb = run(b, j);
            // Runs such as 01 and 1 have the same value and decide nothing, so the comparison goes
            // on behind them.
            if (va != vb) return va <=> vb;
            // The characters behind equal runs are passed over uncompared.
            if (i < a.size()) next_code_point(a, i);
            if (j < b.size()) next_code_point(b, j);
            continue;
        }
        return ca <=> cb;
    }
    // One side has run out, so the plain byte order of the whole strings decides. A string that is
    // a prefix of the other comes first.
    return a.compare(b) <=> 0;
}

// Finds the files that belong with path by its name up to the last underscore. The result can be
// empty, which detect relies on when it tries a stem entry.
R3dSegments find_r3d_segments(std::string_view path) {
    const std::string name = filesystem::get_filename(path);
    R3dSegments out;
    if (const auto p = name.rfind('_'); p != std::string::npos) {
        // For "A001_C002_001.R3D" the prefix is "A001_C002_" and the side-car is "a001_c002.rmd".
        // The prefix must match in case, while the extension and the side-car name may differ in
        // it.
        const std::string prefix = name.substr(0, p + 1);
        const std::string sidecar = lower(name.substr(0, p) + ".rmd");
        const auto listing = filesystem::list_folder(filesystem::get_folder(path));
        if (listing.empty()) VX_WARN(kTarget, "Failed to read directory of file {}", escape_for_log(path));
        for (const auto& [entry, full] : listing) {
            const std::string low = lower(entry);
            if (((entry.starts_with(prefix) && low.ends_with(".r3d")) || low == sidecar) && openable(full))
                out.push_back(full);
        }
    }
    if (out.empty()) {
        // With no match in the listing, a path that itself ends in r3d is still taken as a clip of
        // one file.
        if (const std::string low = lower(name); low.size() > 2 && low.ends_with("r3d")) out.emplace_back(path);
    }
    // parse reads the files in this order. The place of the side-car in it does not matter, since
    // its fields are applied after the loop.
    std::stable_sort(out.begin(), out.end(), [](const std::string& x, const std::string& y) { return natural_compare(x, y) < 0; });
    return out;
}

// Accepts an R3D file by its content, and another file by an R3D or a stem entry found beside it.
std::optional<RedReader> detect(std::span<const std::uint8_t> window, std::string_view path_bytes) {
    const std::string_view path = vantorix::platform::is_valid_utf8(path_bytes) ? path_bytes : std::string_view();
    const std::string ext = filesystem::get_extension(path);
    if (ext == "r3d") {
        // The first block's type follows its four size bytes, hence the offset of 4.
        if (window.size() <= 8 || std::memcmp(window.data() + 4, "RED2", 4) != 0) return std::nullopt;
        return RedReader{std::nullopt, std::nullopt, find_r3d_segments(path)};
    }
    if (auto r3d = filesystem::find_sidecar_file(path, "R3D")) return RedReader{std::nullopt, std::nullopt, find_r3d_segments(*r3d)};
    if (auto stem = find_stem_entry(path)) {
        // A name such as "A001_C002_001.R3D.mov" leads here: its stem is the segment itself, from
        // which the other segments are found.
        auto files = find_r3d_segments(*stem);
        if (!files.empty()) return RedReader{std::nullopt, std::nullopt, std::move(files)};
    }
    return std::nullopt;
}

// An error in any segment fails the whole clip, while a side-car that cannot be read just adds no
// fields.
IoResult<std::vector<SampleInfo>> parse(RedReader& reader, const ProgressCallback& progress, const CancelFlag& cancel) {
    ClipState s;
    for (const std::string& path : reader.files) {
        if (filesystem::get_extension(path) == "rmd") {
            for (auto& [k, v] : parse_rmd_xml(path)) s.rmd[k] = std::move(v);
            continue;
        }
        if (auto r = read_segment(reader, path, s, progress, cancel); !r) return std::unexpected(r.error());
    }

    using G = TagGroup;
    using K = TagKey;
    if (!s.text.empty()) insert_tag(s.clip, parsed_tag(G::Default, K::custom("CSV"), "Custom CSV data", std::move(s.text)));
    if (!s.rmd.empty()) {
        if (auto it = s.rmd.find("lens"); it != s.rmd.end())
            insert_tag(s.clip, parsed_tag(G::Lens, K::Name, "Lens name", it->second));
        // The fields have a place to go only if the clip already has a metadata object; without
        // one, the lens name above is all that is kept of the side-car.
        if (auto it = s.clip.find(G::Default); it != s.clip.end())
            if (Json* meta = tag_value_as<Json>(it->second, K::Metadata); meta && meta->is_object()) merge_sidecar(*meta, s.rmd);
    }
    // Cameras without IMU blocks carry one reading per frame; without a frame rate there is no
    // time step for them, so they are left out.
    if (s.accel.empty() && s.gyro.empty() && !s.frames.empty() && reader.record_framerate && *reader.record_framerate != 0) {
        double t = 0.0;
        const auto triple = [](const Json& j) {
            std::array<double, 3> v{};
            // A component that is not a number counts as 0. Both callers have checked that the
            // array holds three.
            for (std::size_t i = 0; i < 3; ++i) v[i] = j[i].is_number() ? j[i].get<double>() : 0.0;
            return v;
        };
        for (const SampleInfo& f : s.frames) {
            // read_segment gives each frame a tag map, if need be an empty one, so the dereference
            // holds.
            const Json* meta = tag_value_as<Json>(*f.tag_map, G::Default, K::Metadata);
            if (!meta) continue;
            if (meta->is_object()) {
                if (auto a = meta->find("camera_acceleration"); a != meta->end() && a->is_array() && a->size() == 3) {
                    const auto v = triple(*a);
                    // The sign is turned as in read_imu, so both sources give acceleration in the
                    // same sense.
                    s.accel.push_back({t, -v[0], -v[1], -v[2]});
                }
                if (auto r = meta->find("camera_rotation"); r != meta->end() && r->is_array() && r->size() == 3) {
                    const auto v = triple(*r);
                    s.gyro.push_back({t, v[0], v[1], v[2]});
                }
            }
            // At 25 frames per second the readings are stamped 0, 0.04 and 0.08 seconds.
            t += 1.0 / *reader.record_framerate;
        }
    }
    insert_imu_series(s.clip, std::move(s.accel), std::move(s.gyro), "m/s²", "deg/s");
    if (reader.record_framerate)
        insert_tag(s.clip, TagDescription{G::Default, K::FrameRate, std::nullopt, "Frame rate",
                                          TagValue::decoded<double>(format_display<double>, *reader.record_framerate)});
    insert_imu_orientation(s.clip, "zyx", false);

    std::vector<SampleInfo> out;
    out.reserve(s.frames.size() + 1);
    // The clip's own sample comes first, so the result has one element even when no frames were
    // found.
    out.push_back(SampleInfo{std::move(s.clip), 0, 0, 0.0, 0.0});
    for (auto& f : s.frames) out.push_back(std::move(f));
    return out;
}

}  // namespace korvel::red
