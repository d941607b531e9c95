// The WitMotion packet stream: 55, type, 8 data bytes, checksum; packets back to back.

#include "korvel/util/byte_cursor.hpp"
#include "korvel/util/datetime.hpp"
#include "korvel/util/hex.hpp"
#include "korvel/witmotion/witmotion.hpp"
#include "vantorix/platform/log.hpp"

namespace korvel::witmotion::binary {

namespace {

constexpr std::string_view kTarget = "korvel::witmotion::binary";

// Full-scale values of the datasheet: w / 32768 * full scale.
constexpr double kAccelFullScale = 16.0;   // g
constexpr double kGyroFullScale = 2000.0;  // deg/s
constexpr double kAngleFullScale = 180.0;  // deg
// A power of two, so the product with a 16-bit word is exact. A raw word of 16384 gives 0.5, which
// is 8 g on the accelerometer scale; -32768 gives exactly minus full scale and 32767 falls just
// short of it.
constexpr double kStep = 0x1p-15;

struct Words {
    std::int16_t w[4];
};

Words words(const std::array<std::uint8_t, 8>& data) {
    ByteCursor c(data);
    Words out{};
    for (auto& w : out.w) w = *c.read_i16_le();  // 8 bytes hold exactly four words
    return out;
}

TimeVector3<double> scaled(double t, const Words& w, double full_scale) {
    return {t, w.w[0] * kStep * full_scale, w.w[1] * kStep * full_scale, w.w[2] * kStep * full_scale};
}

}  // namespace

// The caller has already read the two header bytes; this reads the remaining nine of the 11-byte
// packet. The checksum is the sum of the other ten bytes modulo 256: type 0x51 with eight zero
// bytes needs 0x55 + 0x51 = 0xA6. On a mismatch the whole packet is consumed, so the next read
// starts right after it.
IoResult<std::array<std::uint8_t, 8>> checksum(std::uint16_t header, BufferedReader& reader) {
    std::array<std::uint8_t, 8> data{};
    if (auto r = reader.read_exact(data); !r) return std::unexpected(r.error());
    std::uint8_t stored = 0;
    if (auto r = reader.read_exact(std::span(&stored, 1)); !r) return std::unexpected(r.error());
    std::uint8_t sum = static_cast<std::uint8_t>(0x55 + (header & 0xFF));
    for (std::uint8_t b : data) sum = static_cast<std::uint8_t>(sum + b);
    if (sum != stored) {
        VX_ERROR(kTarget, "Invalid checksum! {} != {} | {:04x} {}", sum, stored, header, to_hex(data));
        return std::unexpected(IoError{IoErrorKind::InvalidData, ""});
    }
    return data;
}

IoResult<std::vector<SampleInfo>> parse(Stream& stream) {
    BufferedReader reader(stream, 8 * 1024);
    // One step below zero, so that without date packets the first acceleration packet brings the
    // clock to 0.0.
    double clock = -0.005;
    double time_base = 0.0;
    bool time_seen = false;
    Vec_TimeVector3_f64 accl, gyro, angle;
    Vec_TimeVector3_i64f64 magn;
    Vec_TimeQuaternion_f64 quat;

    for (;;) {
        std::uint8_t head[2];
        if (!reader.read_exact(head)) break;
        const auto header = static_cast<std::uint16_t>(head[0] << 8 | head[1]);
        const bool known = head[0] == 0x55 && ((head[1] >= 0x50 && head[1] <= 0x54) || head[1] == 0x59);
        // Just two bytes are dropped here, and realigning relies on the odd packet length: entered
        // one byte late, the pairs start at offsets 1, 3, 5, 7, 9 and then 11, the next header,
        // provided none of the earlier pairs looks known.
        if (!known) {
            VX_WARN(kTarget, "Unknown tag! 0x{:02x}", header);
            continue;
        }
        auto data = checksum(header, reader);
        if (!data) continue;
        const Words w = words(*data);
        switch (head[1]) {
            case 0x50: {
                const auto& d = *data;
                // Milliseconds are little-endian: bytes 0xF4, 0x01 give 0x01F4 = 500.
                const auto ms = unix_ms({2000 + d[0], d[1], d[2], d[3], d[4], d[5], d[6] | d[7] << 8});
                if (ms) {
                    const double absolute = static_cast<double>(*ms) / 1000.0;
                    // 0.0 means unset. The first valid date becomes the zero of the clock; a date
                    // 2.5 s later sets the clock to 2.5.
                    if (time_base == 0.0) time_base = absolute;
                    clock = absolute - time_base;
                } else if (time_base == 0.0) {
                    // Until a valid date sets the base, an invalid one restarts the clock at 0.
                    // Once it is set, an invalid date leaves the clock where it is.
                    clock = 0.0;
                }
                // Set after an invalid date too: from here on acceleration packets no longer
                // advance the clock.
                time_seen = true;
                break;
            }
            case 0x51:
                if (!time_seen) clock += 0.005;
                accl.push_back(scaled(clock, w, kAccelFullScale));
                break;
            case 0x52: gyro.push_back(scaled(clock, w, kGyroFullScale)); break;
            case 0x53: angle.push_back(scaled(clock, w, kAngleFullScale)); break;
            case 0x54: magn.push_back({clock, w.w[0], w.w[1], w.w[2]}); break;
            case 0x59:
                // Times in this series are milliseconds: clock 0.25 is stored as 250.
                quat.push_back({clock * 1000.0, {w.w[0] * kStep, w.w[1] * kStep, w.w[2] * kStep, w.w[3] * kStep}});
                break;
        }
    }

    std::vector<SampleInfo> out(1);
    out[0].tag_map = logger_tags(std::move(accl), std::move(gyro), "ZYx", std::move(magn), std::move(angle),
                                 TagValue::decoded<Vec_TimeQuaternion_f64>(format_debug<Vec_TimeQuaternion_f64>,
                                                                           std::move(quat)));
    out[0].timestamp_ms = time_base;  // seconds, as the other WitMotion readers
    out[0].duration_ms = clock;
    return out;
}

}  // namespace korvel::witmotion::binary
