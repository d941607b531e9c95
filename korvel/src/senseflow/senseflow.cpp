/*
 * Decodes a binary SenseFlow log, a 512-byte header followed by packets, into one sample. The
 * header supplies the log frequency, ranges and time offsets; each packet is a sync pair, a flags
 * byte, the sections those flags select and a checksum. Packet times come from counting: the clock
 * T moves on by one period for each packet whose checksum matches. The sensor series are collected
 * over the whole log and then turned into tags by witmotion::logger_tags, with the header fields
 * added as metadata.
 */
#include "korvel/senseflow/senseflow.hpp"

#include "korvel/util/repeat_limit.hpp"

#include "korvel/util/buffered_reader.hpp"
#include "korvel/util/byte_cursor.hpp"
#include "korvel/util/datetime.hpp"
#include "korvel/util/hex.hpp"
#include "korvel/util/repeat_limit.hpp"
#include "korvel/util/search.hpp"
#include "korvel/util/text.hpp"
#include "korvel/witmotion/witmotion.hpp"
#include "vantorix/platform/log.hpp"
#include "vantorix/platform/utf8.hpp"

#include <array>
#include <cmath>

namespace korvel::senseflow {

namespace {

constexpr std::string_view kTarget = "korvel::senseflow::binary";
constexpr std::size_t kHeaderSize = 512;
// 2 to the power of -15, which brings a signed 16-bit value into the range from -1 up to just
// below 1. With a range of 4, a raw 16384 becomes 0.5 * 4 = 2.
constexpr double kStep = 0x1p-15;
// The sine and cosine of 45 degrees, half of the 90-degree turn applied to the attitude below.
constexpr double kSqrtHalf = 0.7071067811865476;

// The header fields, by offset.
struct Header {
    // A view, so the buffer holding the header has to outlive this object.
    std::span<const std::uint8_t> bytes;
    template <typename T>
    T at(std::size_t offset) const {
        ByteCursor c(bytes.subspan(offset, sizeof(T)));
        return *c.read_le<T>();  // every offset lies inside the 512 bytes
    }
    // Takes exactly n bytes and does not stop at a zero byte.
    std::string text(std::size_t offset, std::size_t n) const {
        return {reinterpret_cast<const char*>(bytes.data() + offset), n};
    }
};

// A metadata float: null when it is not finite.
Json number(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

struct Section {
    std::uint8_t bit;
    std::size_t size;
};
// The sections in payload order, which the decoding in binary::parse must follow. Together they
// take 6 + 6 + 6 + 8 + 12 + 2 = 40 bytes, the size of the payload buffer there.
constexpr std::array<Section, 6> kSections = {{{0x01, 6}, {0x02, 6}, {0x04, 6}, {0x08, 8}, {0x10, 12}, {0x20, 2}}};

// Flags of 0x09 select 6 + 8 = 14 bytes. Bits that are not in the table add nothing.
std::size_t payload_size(std::uint8_t flags) {
    std::size_t n = 0;
    for (const auto& s : kSections)
        if (flags & s.bit) n += s.size;
    return n;
}

}  // namespace

bool detect(std::span<const std::uint8_t> window) {
    return window.size() >= 13 && contains_bytes(window.first(12), "SenseFlow");
}

IoResult<std::vector<SampleInfo>> parse(Stream& stream, CancelFlag cancel) {
    cancel.reset();
    return binary::parse(stream);
}

IoResult<std::vector<SampleInfo>> binary::parse(Stream& stream) {
    BufferedReader reader(stream, 8 * 1024);
    std::array<std::uint8_t, kHeaderSize> raw{};
    // A log shorter than its header is an error, unlike one cut off among its packets.
    if (auto r = reader.read_exact(raw); !r) return std::unexpected(r.error());
    const Header h{raw};

    const std::string orientation_bytes = h.text(60, 4);
    // The orientation goes on into the tags as text, so bytes that are not valid UTF-8 are
    // replaced by a default.
    const std::string orientation = vantorix::platform::is_valid_utf8(orientation_bytes) ? orientation_bytes : "XYZ";
    // The year is stored as an offset from 2000, so 24 means 2024. A date that does not exist
    // falls back to the default fields.
    DateTimeFields created{2000 + raw[64], raw[65], raw[66], raw[67], raw[68], raw[69], 0};
    if (!is_valid_datetime(created)) created = DateTimeFields{};

    const auto log_freq = h.at<std::uint32_t>(92);
    // Every packet time would be NaN.
    if (log_freq == 0) return std::unexpected(IoError::invalid_data("the log frequency is 0"));
    // Signed milliseconds, divided by 1000 where they are added to the packet time.
    const auto accl_offset = h.at<std::int32_t>(148), gyro_offset = h.at<std::int32_t>(160),
               magn_offset = h.at<std::int32_t>(172);
    const double accl_range = h.at<std::uint32_t>(152), gyro_range = h.at<std::uint32_t>(164);
    const double period = 1.0 / log_freq;

    Json meta = Json::object();
    meta["brand"] = h.text(0, 12);
    meta["version"] = h.text(12, 4);
    meta["created_at"] = format_datetime(created);
    meta["log_freq"] = log_freq;
    meta["accl_odr"] = h.at<std::uint16_t>(144);
    meta["accl_max_bandwidth"] = h.at<std::uint16_t>(146);
    meta["accl_timeoffset"] = accl_offset;
    meta["accl_range"] = number(accl_range);
    meta["gyro_odr"] = h.at<std::uint16_t>(156);
    meta["gyro_max_bandwidth"] = h.at<std::uint16_t>(158);
    meta["gyro_timeoffset"] = gyro_offset;
    meta["gyro_range"] = number(gyro_range);
    meta["magn_odr"] = h.at<std::uint16_t>(168);
    meta["magn_max_bandwidth"] = h.at<std::uint16_t>(170);
    meta["magn_timeoffset"] = magn_offset;
    meta["magn_range"] = number(h.at<std::uint32_t>(176) / 1000.0);
    meta["timestamp_step"] = number(period);
    Json v = Json::object();
    v["w"] = number(h.at<float>(76));
    v["x"] = number(h.at<float>(80));
    v["y"] = number(h.at<float>(84));
    v["z"] = number(h.at<float>(88));
    meta["init quat"] = Json{{"t", 0.0}, {"v", std::move(v)}};

    Vec_TimeVector3_f64 accl, gyro, angle;
    Vec_TimeVector3_i64f64 magn;
    Vec_TimeQuaternion_f64 quat;
    // The clock is advanced before a packet is decoded, so starting one period early puts the
    // first good packet at 0.
    double T = -period;
    // Large enough for all six sections at once, so whatever the flags are, the part taken from it
    // fits.
    std::array<std::uint8_t, 40> payload{};
    RepeatLimit bad_checksums;
    for (;;) {
        std::uint8_t sync[2];
        if (!reader.read_exact(sync)) break;
        // A pair that is not AA 55 moves the search on by one byte: its second byte may start one.
        bool found = true;
        // In AA AA 55 the first pair fails, the second AA moves to the front and the next byte
        // completes the pair. Reading two fresh bytes instead would miss it.
        while (!(sync[0] == 0xAA && sync[1] == 0x55)) {
            sync[0] = sync[1];
            if (!reader.read_exact(std::span(sync + 1, 1))) {
                found = false;
                break;
            }
        }
        if (!found) break;
        std::uint8_t flags = 0;
        if (auto r = reader.read_exact(std::span(&flags, 1)); !r) {
            // The data ending right after a sync pair ends the log like a cut packet does.
            if (r.error().kind == IoErrorKind::UnexpectedEof) break;
            return std::unexpected(r.error());
        }
        const std::size_t n = payload_size(flags);
        const auto body = std::span(payload).first(n);
        // A packet cut short goes back to the sync search, which ends the loop when too few bytes
        // are left.
        if (!reader.read_exact(body)) continue;
        std::uint8_t stored = 0;
        if (!reader.read_exact(std::span(&stored, 1))) continue;
        std::uint8_t sum = 0;
        // The sum covers the payload without sync or flags and keeps its low 8 bits: 200 + 100
        // gives 44.
        for (std::uint8_t b : body) sum = static_cast<std::uint8_t>(sum + b);
        if (sum != stored) {
            // The read goes on without the packet: a warning, not an error.
            if (bad_checksums.admit())
                VX_WARN(kTarget, "Invalid checksum! {} != {} | {}(the packet is dropped)", sum, stored, to_hex(body));
            continue;
        }
        // Placed behind the checksum test, so a dropped packet does not move the clock.
        T += period;
        ByteCursor c(body);
        // n was computed from these flags, so every section is inside the payload.
        const auto i16 = [&c] { return static_cast<double>(*c.read_i16_le()); };
        if (flags & 0x01) {
            // The three reads run from left to right because they are separate declarators. As
            // arguments of one function call their order would not be fixed and the axes could be
            // swapped.
            const double x = i16(), y = i16(), z = i16();
            accl.push_back({accl_offset / 1000.0 + T, x * kStep * accl_range, y * kStep * accl_range,
                            z * kStep * accl_range});
        }
        if (flags & 0x02) {
            const double x = i16(), y = i16(), z = i16();
            gyro.push_back({gyro_offset / 1000.0 + T, x * kStep * gyro_range, y * kStep * gyro_range,
                            z * kStep * gyro_range});
        }
        if (flags & 0x04) {
            // Kept as whole raw counts; the magnetometer range goes into the metadata and is not
            // applied here.
            const std::int64_t x = *c.read_i16_le(), y = *c.read_i16_le(), z = *c.read_i16_le();
            magn.push_back({magn_offset / 1000.0 + T, x, y, z});
        }
        if (flags & 0x08) {
            // An identity attitude of (1, 0, 0, 0) comes out as about (0.707, 0, 0, -0.707). Its
            // time is pushed in milliseconds, while the other series use seconds.
            const double a = i16() * kStep, b = i16() * kStep, cc = i16() * kStep, d = i16() * kStep;
            // The stored attitude turned by -90 degrees about Z: (a, b, c, d) * (s, 0, 0, -s).
            quat.push_back({T * 1000.0, {kSqrtHalf * (a + d), kSqrtHalf * (b - cc), kSqrtHalf * (b + cc),
                                         kSqrtHalf * (d - a)}});
        }
        // Half of the value range stands for 180 degrees, so a raw -16384 is -90. Of the section's
        // 12 bytes the first 6 are decoded and the rest skipped.
        if (flags & 0x10) {
            const double x = i16(), y = i16(), z = i16();
            angle.push_back({T, x * kStep * 180.0, y * kStep * 180.0, z * kStep * 180.0});
            (void)c.skip(6);
        }
    }

    // Runs once the loop has ended, when the count of dropped packets is final.
    bad_checksums.flush(vantorix::log::Level::Warn, kTarget, "Packets dropped for an invalid checksum");
    GroupedTagMap map = witmotion::logger_tags(
        std::move(accl), std::move(gyro), orientation, std::move(magn), std::move(angle),
        TagValue::decoded<Vec_TimeQuaternion_f64>(format_debug<Vec_TimeQuaternion_f64>, std::move(quat)));
    insert_tag(map, TagDescription{TagGroup::Default, TagKey::Metadata, std::nullopt, "Metadata",
                                   TagValue::decoded<Json>(format_json, std::move(meta))});
    std::vector<SampleInfo> out(1);
    out[0].tag_map = std::move(map);
    out[0].duration_ms = T;  // seconds
    return out;
}

}  // namespace korvel::senseflow
