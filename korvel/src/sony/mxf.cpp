/*
 * Walks an MXF stream as key, length and value records and turns its ancillary data elements into
 * timed telemetry samples. mxf::parse drives the loop: picture descriptors go through
 * read_mxf_local_set to supply a frame rate, ancillary elements go through read_mxf_anc_payload
 * and then parse_rtmd, and other records are skipped. The frame rate and sample counter are
 * carried from record to record, so timing depends on file order. When a key lacks the expected
 * prefix, resynchronise_mxf searches for the next one.
 */
#include "korvel/sony/mxf.hpp"

#include "korvel/sony/rtmd.hpp"
#include "korvel/util/buffered_reader.hpp"
#include "korvel/util/hex.hpp"
#include "vantorix/platform/log.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string_view>

namespace korvel::sony {

namespace {

constexpr std::string_view kTarget = "korvel::sony::mxf";

enum class Width : std::uint8_t { U8, U16, U32, U64, Rational };

// Ties a local tag to its output key and to the number of bytes read for it. For a listed tag this
// width, not the length field, decides how far read_mxf_local_set advances.
struct Property {
    std::uint16_t tag;
    MxfProperty key;
    Width width;
};

constexpr Property kProperties[] = {
    {0x0202, MxfProperty::Duration, Width::U64},
    {0x1502, MxfProperty::RoundedTimecodeBase, Width::U16},
    {0x1501, MxfProperty::StartTimecode, Width::U64},
    {0x1503, MxfProperty::DropFrame, Width::U8},
    {0x3001, MxfProperty::SampleRate, Width::Rational},
    {0x3002, MxfProperty::ContainerDuration, Width::U64},
    {0x3202, MxfProperty::StoredHeight, Width::U32},
    {0x3203, MxfProperty::StoredWidth, Width::U32},
    {0x3204, MxfProperty::SampledHeight, Width::U32},
    {0x3205, MxfProperty::SampledWidth, Width::U32},
    {0x3206, MxfProperty::SampledXOffset, Width::U32},
    {0x3207, MxfProperty::SampledYOffset, Width::U32},
    {0x3208, MxfProperty::DisplayHeight, Width::U32},
    {0x3209, MxfProperty::DisplayWidth, Width::U32},
    {0x320A, MxfProperty::DisplayXOffset, Width::U32},
    {0x320B, MxfProperty::DisplayYOffset, Width::U32},
    {0x320E, MxfProperty::AspectRatio, Width::Rational},
    {0x3306, MxfProperty::ColorRange, Width::U32},
};

std::size_t width_bytes(Width w) {
    switch (w) {
        case Width::U8: return 1;
        case Width::U16: return 2;
        case Width::U32: return 4;
        // Covers U64 and also Rational, which is two 4-byte integers.
        default: return 8;
    }
}

// Assembles n big-endian bytes, so 01 00 gives 256. There is no bounds check: callers must ensure
// that at + n fits in the span, and n must not exceed 8 or the high bytes are shifted out.
std::uint64_t be(std::span<const std::uint8_t> b, std::size_t at, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | b[at + i];
    return v;
}

// Keeps zero, negative and non-finite rates out of the division 1000.0 / frame_rate.
bool is_rate(double r) { return std::isfinite(r) && r > 0.0; }

}  // namespace

std::optional<double> mxf_frame_rate_tag(const GroupedTagMap& map) {
    auto group = map.find(TagGroup::Default);
    if (group == map.end()) return std::nullopt;
    auto tag = group->second.find(TagKey::FrameRate);
    if (tag == group->second.end()) return std::nullopt;
    const TagValue& v = tag->second.value;
    std::optional<double> rate;
    // The tag table stores this value as double; float is accepted as well. A failed decode leaves
    // rate empty, and the caller keeps its earlier rate.
    if (const auto* d = v.lazy_as<double>()) {
        const double x = d->get();
        if (!d->parse_failed()) rate = x;
    } else if (const auto* f = v.lazy_as<float>()) {
        const float x = f->get();
        if (!f->parse_failed()) rate = static_cast<double>(x);
    }
    return rate;
}

// Scans byte by byte for 06 0E 2B 34 and leaves the reader on the 06, ready for a whole key to be
// read. False means the data ran out; an error means a seek failed.
IoResult<bool> resynchronise_mxf(BufferedReader& reader) {
    std::array<std::uint8_t, 1> one{};
    std::array<std::uint8_t, 3> three{};
    for (;;) {
        if (!reader.read_exact(one)) return false;
        if (one[0] != 0x06) continue;
        if (!reader.read_exact(three)) return false;
        if (three[0] == 0x0E && three[1] == 0x2B && three[2] == 0x34) {
            if (auto r = reader.seek_relative(-4); !r) return std::unexpected(r.error());
            return true;
        }
        // Steps back over the three bytes so that a label starting among them is still found. In
        // 06 06 0E 2B 34 the first 06 fails, and the second one then matches.
        if (auto r = reader.seek_relative(-3); !r) return std::unexpected(r.error());
    }
}

// A first byte below 0x80 is the length itself. Otherwise its low seven bits count the length
// bytes that follow: 83 00 01 00 means three bytes, giving 256. A lone 0x80 gives 0.
IoResult<std::uint64_t> read_mxf_ber_length(BufferedReader& reader) {
    std::array<std::uint8_t, 8> b{};
    if (auto r = reader.read_exact(std::span(b).first(1)); !r) return std::unexpected(r.error());
    if (b[0] < 0x80) return b[0];
    const std::size_t n = b[0] & 0x7F;
    if (n > 8) return std::unexpected(IoError::invalid_data("MXF length of more than 8 bytes"));
    if (auto r = reader.read_exact(std::span(b).first(n)); !r) return std::unexpected(r.error());
    return be(b, 0, n);
}

IoResult<MxfPropertyMap> read_mxf_local_set(std::span<const std::uint8_t> bytes) {
    MxfPropertyMap map;
    std::size_t pos = 0;
    const std::size_t n = bytes.size();
    while (pos < n) {
        if (n - pos < 4) return std::unexpected(IoError::unexpected_eof());
        const auto tag = static_cast<std::uint16_t>(be(bytes, pos, 2));
        const auto length = static_cast<std::size_t>(be(bytes, pos + 2, 2));
        const Property* prop = std::find_if(std::begin(kProperties), std::end(kProperties),
                                            [&](const Property& p) { return p.tag == tag; });
        if (prop == std::end(kProperties)) {
            // An unlisted property is skipped by its own length. If that runs past the end, the
            // loop simply finishes and the properties read so far are returned.
            pos += 4 + length;
            continue;
        }
        const std::size_t w = width_bytes(prop->width);
        if (n - pos - 4 < w) return std::unexpected(IoError::unexpected_eof());
        if (prop->width == Width::Rational) {
            const double q = static_cast<double>(be(bytes, pos + 4, 4)) / static_cast<double>(be(bytes, pos + 8, 4));
            // A zero denominator gives infinity or NaN, stored as null, which the is_number test
            // in parse later rejects. 30000 over 1001 is stored as about 29.97.
            map[prop->key] = std::isfinite(q) ? Json(q) : Json(nullptr);
        } else {
            map[prop->key] = be(bytes, pos + 4, w);
        }
        pos += 4 + w;
    }
    return map;
}

IoResult<std::vector<std::uint8_t>> read_mxf_anc_payload(std::span<const std::uint8_t> bytes) {
    const std::size_t n = bytes.size();
    if (n < 2) return std::unexpected(IoError::unexpected_eof());
    const auto count = static_cast<std::size_t>(be(bytes, 0, 2));
    // Each packet needs at least its 14-byte header, so an impossible count is refused before
    // anything is reserved.
    if (count * 14 > n) return std::unexpected(IoError::unexpected_eof());
    std::vector<std::uint8_t> out;
    out.reserve(n);
    std::size_t pos = 2;
    for (std::size_t i = 0; i < count; ++i) {
        // pos may have jumped past the end after the previous packet, so pos > n is tested first;
        // otherwise n - pos would wrap around to a huge value.
        if (pos > n || n - pos < 14) return std::unexpected(IoError::unexpected_eof());
        const auto sample_count = static_cast<std::size_t>(be(bytes, pos + 4, 2));
        const auto payload_size =
            static_cast<std::size_t>(static_cast<std::uint32_t>(be(bytes, pos + 6, 4) * be(bytes, pos + 10, 4)));
        pos += 14;
        // sample_count is the useful length, payload_size the space occupied. With 100 and 104,
        // bytes 4 to 99 are appended, 96 in total, and pos still moves on by 104.
        const std::size_t take = std::min({sample_count, n - pos, payload_size});
        if (take >= 4 && bytes[pos] == 0x43 && bytes[pos + 1] == 0x05)
            out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                       bytes.begin() + static_cast<std::ptrdiff_t>(pos + take));
        pos += payload_size;
    }
    return out;
}

namespace mxf {

IoResult<std::vector<SampleInfo>> parse(Stream& stream, std::uint64_t size, const ProgressCallback& progress,
                                        const CancelFlag& cancel) {
    auto start = stream.position();
    if (!start) return std::unexpected(start.error());
    // The end is measured from the stream itself and used for bounds, while the size argument only
    // scales progress. The starting position is restored before buffering begins.
    auto end = stream.seek(0, SeekFrom::End);
    if (!end) return std::unexpected(end.error());
    if (auto r = stream.seek(static_cast<std::int64_t>(*start), SeekFrom::Start); !r) return std::unexpected(r.error());

    BufferedReader reader(stream, 128 * 1024);
    const std::uint64_t length = *end;
    double frame_rate = 25.0;
    std::uint64_t counter = 0;
    std::vector<SampleInfo> samples;
    std::array<std::uint8_t, 16> key{};
    std::vector<std::uint8_t> value;

    for (;;) {
        if (!reader.read_exact(key)) break;
        if (std::memcmp(key.data(), kMxfLabelPrefix.data(), 4) != 0) {
            auto here = reader.position();
            if (!here) return std::unexpected(here.error());
            VX_WARN(kTarget, "Unknown ID {} at 0x{:08x}", to_hex(key), *here - 16);
            auto found = resynchronise_mxf(reader);
            if (!found) return std::unexpected(found.error());
            if (!*found) break;
            continue;
        }
        auto len = read_mxf_ber_length(reader);
        if (!len) return std::unexpected(len.error());
        // Cancelling is not an error: the samples gathered so far are returned.
        if (is_cancelled(cancel)) break;
        auto here = reader.position();
        if (!here) return std::unexpected(here.error());
        if (size != 0 && progress) progress(static_cast<double>(*here) / static_cast<double>(size));
        const std::uint64_t left = length > *here ? length - *here : 0;

        const bool descriptor = key == kMxfCdciDescriptor || key == kMxfRgbaDescriptor;
        if (descriptor || key == kMxfAncElement) {
            // Compared with the bytes that exist before any buffer is sized from it.
            if (*len > left) return std::unexpected(IoError::unexpected_eof());
            value.resize(static_cast<std::size_t>(*len));
            if (auto r = reader.read_exact(value); !r) return std::unexpected(r.error());
            if (descriptor) {
                // A descriptor that cannot be decoded is ignored, and the current frame rate stays
                // in force.
                if (auto set = read_mxf_local_set(value)) {
                    auto rate = set->find(MxfProperty::SampleRate);
                    if (rate != set->end() && rate->second.is_number() && is_rate(rate->second.get<double>()))
                        frame_rate = rate->second.get<double>();
                }
                continue;
            }
            auto payload = read_mxf_anc_payload(value);
            if (!payload) return std::unexpected(payload.error());
            auto tags = parse_rtmd(*payload);
            // A payload whose tags fail to parse yields no sample and does not advance counter, so
            // indexes stay consecutive.
            if (!tags) continue;
            // Must run before tags is moved into the sample. A rate in the tags overrides the
            // descriptor's and stays in force for later samples. At 25 frames per second the
            // duration is 40 ms, so the sample with counter 2 starts at 80 ms.
            if (auto rate = mxf_frame_rate_tag(*tags); rate && is_rate(*rate)) frame_rate = *rate;
            const double duration = 1000.0 / frame_rate;
            samples.push_back(
                SampleInfo{std::move(*tags), counter, 0, static_cast<double>(counter) * duration, duration});
            ++counter;
            continue;
        }
        // An unsigned forward move; one past the end ends the walk as the end of the data does.
        if (*len > left) break;
        if (auto r = reader.seek_relative(static_cast<std::int64_t>(*len)); !r) return std::unexpected(r.error());
    }
    return samples;
}

}  // namespace mxf
}  // namespace korvel::sony
